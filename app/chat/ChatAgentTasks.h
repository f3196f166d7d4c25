// The agent tasks of the chat shown: what each task's card shows beside the task itself, and
// the updates of runs started elsewhere (the task page, another chat) that keep the cards live.
#pragma once

#include "agent/AgentTask.h"

#include <QString>

#include <memory>
#include <optional>

class AgentRunner;
class ChatHomeState;
struct ChatHomeFields;

// The run in progress anywhere in the process, as the cards see it.
struct ChatAgentRun {
    bool active = false;
    std::optional<QString> taskId;

    static ChatAgentRun of(const AgentRunner* runner);
};

// What the chat decides for one task's card.
struct ChatAgentCardView {
    // A run of this very task is in progress.
    bool live = false;
    // The card offers to resume: the task answers the last message and nothing runs.
    bool resumeOffered = false;
    // The chat's service or model is no longer the task's.
    bool selectionChanged = false;
    // The running reply's time belongs to this task's chat.
    bool elapsed = false;
};

ChatAgentCardView chatAgentCardView(const AgentTask& task, const ChatHomeFields& fields,
                                    const ChatAgentRun& run);

class ChatAgentTasks final {
public:
    explicit ChatAgentTasks(ChatHomeState& state);

    // A saved change of any run. Only tasks of the chat shown that this screen's own turn does
    // not run change the cards; once no run is left, the chat reloads to show what it stored.
    void taskUpdated(const std::shared_ptr<AgentTask>& task);

private:
    ChatHomeState& state_;
};
