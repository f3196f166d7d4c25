/*
 * Stored tasks are exposed to Qt views as a flat list, with text worked out on request from the
 * task itself. The list is replaced only as a whole, between the two reset calls, so views drop
 * their old indexes.
 */
#include "agent/AgentHistoryModel.h"

#include "agent/AgentPresentation.h"

void AgentHistoryModel::setTasks(std::vector<std::shared_ptr<AgentTask>> tasks) {
    beginResetModel();
    tasks_ = std::move(tasks);
    endResetModel();
}

const std::shared_ptr<AgentTask>& AgentHistoryModel::taskAt(int row) const {
    // A row out of range, negative ones included after the cast, makes at() throw.
    return tasks_.at(static_cast<std::size_t>(row));
}

int AgentHistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(tasks_.size());
}

QVariant AgentHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return {};
    }
    const AgentTask& task = *taskAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case goalRole: {
        // A goal of many lines shows as one; the row cuts it to its width.
        QString goal = task.goal;
        for (QChar& c : goal) {
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                c = QLatin1Char(' ');
            }
        }
        return goal;
    }
    case subtitleRole:
        return agentStatus(task) + QStringLiteral(" · ") + task.model;
    default:
        return {};
    }
}
