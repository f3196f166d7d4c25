// The rows of the agent's task history: one per stored task, in the order given. Only the rows
// a view asks for are composed, so a long history costs no more than the screenful in view.
#pragma once

#include "agent/AgentTask.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

class AgentHistoryModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        goalRole = Qt::UserRole + 1, // the task's goal as one line
        subtitleRole,                // its status and model
    };

    using QAbstractListModel::QAbstractListModel;

    void setTasks(std::vector<std::shared_ptr<AgentTask>> tasks);
    const std::vector<std::shared_ptr<AgentTask>>& tasks() const { return tasks_; }
    const std::shared_ptr<AgentTask>& taskAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<std::shared_ptr<AgentTask>> tasks_;
};
