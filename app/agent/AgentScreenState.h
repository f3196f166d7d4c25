// The controller of the agent's task history: every stored task, newest first, each opened on
// its own page and each deletable while no run is in progress. A request a task page returns
// closes the history with it.
#pragma once

#include "agent/AgentHistoryModel.h"
#include "agent/AgentStore.h"
#include "agent/AgentTask.h"
#include "core/Generation.h"
#include "core/PageHost.h"

#include <QObject>

#include <QCoroTask>

#include <memory>
#include <optional>

class AgentScreenState final : public QObject {
    Q_OBJECT
public:
    // host outlives the controller. Loads the list at once.
    AgentScreenState(PageHost& host, AgentStore store, QObject* parent = nullptr);
    ~AgentScreenState() override;

    AgentStore& store() { return store_; }
    // Whether a list has been loaded; until then the page shows its spinner.
    bool loaded() const { return loaded_; }
    // The list of the last good load.
    AgentHistoryModel& tasks() { return tasks_; }
    const std::optional<HostText>& error() const { return error_; }

    // (Re)loads the list; a failure keeps the last good one.
    void load();
    // Opens the task's page; the list reloads when it closes without a request.
    void open(std::shared_ptr<AgentTask> task);
    // Deletes the task after the user confirmed, unless a run has started meanwhile.
    void deleteTask(std::shared_ptr<AgentTask> task);

signals:
    void changed();

private:
    QCoro::Task<> reload();
    QCoro::Task<> openTask(std::shared_ptr<AgentTask> task);
    QCoro::Task<> confirmDelete(std::shared_ptr<AgentTask> task);

    PageHost& host_;
    AgentStore store_;
    AgentHistoryModel tasks_;
    bool loaded_ = false;
    std::optional<HostText> error_;
    Generation generation_;
};
