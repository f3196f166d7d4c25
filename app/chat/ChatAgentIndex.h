// Which agent cards sit under which message: a task's card stays under its user message until
// the answer is stored, then moves under the answer. Built once per set of tasks, so that each
// row finds its cards by lookup instead of a scan of every task.
#pragma once

#include "agent/AgentTask.h"

#include <QtGlobal>

#include <map>
#include <memory>
#include <vector>

class ChatAgentIndex final {
public:
    using Tasks = std::map<qint64, std::shared_ptr<AgentTask>>; // by user message id

    ChatAgentIndex() = default;
    explicit ChatAgentIndex(Tasks tasks);

    // The tasks whose cards follow the message, in order of their user messages.
    std::vector<std::shared_ptr<AgentTask>> cardsFor(qint64 messageId) const;

private:
    Tasks byUser_;
    std::multimap<qint64, std::shared_ptr<AgentTask>> byAnswer_;
};
