// The local states of the agent cards of the chat shown, one set per task id, so that a card
// keeps its expanded steps and its controls' choice while the chat rebuilds its list. States of
// tasks that leave the list are dropped, so a task shown again starts afresh.
#pragma once

#include "agent/AgentTaskActionsState.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// The progress view's own state.
struct AgentProgressState {
    bool expanded = false; // every step instead of the recent ones
};

class AgentCardStates final {
public:
    // parts outlive the states.
    explicit AgentCardStates(AgentTaskActionsParts parts);
    ~AgentCardStates();

    AgentProgressState& progress(const QString& taskId);
    // The controls' state of inputs.task, made on first use; later calls pass on the inputs.
    AgentTaskActionsState& actions(AgentTaskActionsInputs inputs);

    // Keeps the states of these tasks only: the list the chat shows now.
    void keepOnly(const QStringList& taskIds);
    bool holds(const QString& taskId) const;

private:
    struct Entry {
        AgentProgressState progress;
        std::unique_ptr<AgentTaskActionsState> actions;
    };

    AgentTaskActionsParts parts_;
    std::map<QString, Entry> entries_;
};
