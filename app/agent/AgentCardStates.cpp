/*
 * Holds one entry per task id in a map, made on first access and removed by keepOnly. References
 * returned by progress and actions survive the addition of other tasks, but dangle once keepOnly
 * drops their task.
 */
#include "agent/AgentCardStates.h"

#include <QSet>

AgentCardStates::AgentCardStates(AgentTaskActionsParts parts)
    : parts_(parts) {}

AgentCardStates::~AgentCardStates() = default;

AgentProgressState& AgentCardStates::progress(const QString& taskId) {
    return entries_[taskId].progress;
}

AgentTaskActionsState& AgentCardStates::actions(AgentTaskActionsInputs inputs) {
    // inputs.task must not be null. The entry may already exist through progress without any
    // actions, hence the separate test below.
    Entry& entry = entries_[inputs.task->id];
    if (entry.actions) {
        entry.actions->setInputs(std::move(inputs));
    } else {
        entry.actions = std::make_unique<AgentTaskActionsState>(parts_, std::move(inputs));
    }
    return *entry.actions;
}

void AgentCardStates::keepOnly(const QStringList& taskIds) {
    const QSet<QString> kept(taskIds.begin(), taskIds.end());
    std::erase_if(entries_, [&kept](const auto& entry) { return !kept.contains(entry.first); });
}

bool AgentCardStates::holds(const QString& taskId) const {
    return entries_.contains(taskId);
}
