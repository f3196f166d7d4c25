// The agent's runner as the chat sees it for now: which run is in progress in the process.
// The run itself comes with the agent.
#pragma once

#include "agent/AgentTask.h"

#include <optional>

class AgentStore;

class AgentRunner {
public:
    explicit AgentRunner(AgentStore& store);
    AgentRunner(const AgentRunner&) = delete;
    AgentRunner& operator=(const AgentRunner&) = delete;
    virtual ~AgentRunner();

    // Asks the run to stop at its next step; the task ends paused. Nothing to do while no run
    // exists.
    virtual void pause() {}

    // The runner whose run is in progress anywhere in the process, or null. UI thread only.
    static AgentRunner* active();
    // Set at the start of a run and cleared at its end; tests set and reset it directly.
    static void setActive(AgentRunner* runner);

    // The task of the current or last run, when there was one.
    const std::optional<AgentTask>& task() const { return task_; }
    void setTask(AgentTask task) { task_ = std::move(task); }

private:
    AgentStore* store_;
    std::optional<AgentTask> task_;
};
