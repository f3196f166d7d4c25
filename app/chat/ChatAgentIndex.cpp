#include "chat/ChatAgentIndex.h"

ChatAgentIndex::ChatAgentIndex(Tasks tasks)
    : byUser_(std::move(tasks)) {
    for (const auto& [userMessageId, task] : byUser_) {
        if (task->answerMessageId) {
            byAnswer_.emplace(*task->answerMessageId, task);
        }
    }
}

std::vector<std::shared_ptr<AgentTask>> ChatAgentIndex::cardsFor(qint64 messageId) const {
    std::vector<std::shared_ptr<AgentTask>> cards;
    // A live task is read as it is now: its answer may have been stored since the index was
    // built, and then its card has moved.
    if (const auto asked = byUser_.find(messageId);
        asked != byUser_.end() && !asked->second->answerMessageId) {
        cards.push_back(asked->second);
    }
    const auto [first, last] = byAnswer_.equal_range(messageId);
    for (auto it = first; it != last; ++it) {
        if (it->second->answerMessageId == messageId) {
            cards.push_back(it->second);
        }
    }
    return cards;
}
