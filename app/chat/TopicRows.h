// The pure rules of the chat list: which chats a filter shows, the filter's name, a chat row's
// subtitle and the actions a chat offers.
#pragma once

#include "chat/ProjectSelection.h"
#include "core/ChatProject.h"
#include "core/ChatTopic.h"
#include "core/ProviderConfig.h"

#include <QString>

#include <optional>
#include <vector>

// The chats the filter shows, in the order given.
std::vector<ChatTopic> visibleTopics(const std::vector<ChatTopic>& topics,
                                     const ProjectSelection& selection);

// The filter's name: a key for all chats and the chats outside projects, else the project's
// name (empty once the project is gone).
QString filterName(const ProjectSelection& selection, const std::vector<ChatProject>& projects);

// A pin time of at least 1 marks a pinned chat, for the subtitle and the pin action alike.
inline bool isPinned(const ChatTopic& topic) {
    return topic.pinnedAt >= 1;
}

// "Pinned · project · service · model", each piece as the row shows it, already translated.
QString topicSubtitle(const ChatTopic& topic, const std::vector<ChatProject>& projects,
                      const std::vector<ProviderConfig>& providers);

enum class TopicAction { pin, move, rename, remove };

struct TopicActionEntry {
    TopicAction action;
    QString labelKey;
    bool destructive = false;

    friend bool operator==(const TopicActionEntry&, const TopicActionEntry&) = default;
};

// The chat's actions in their order; the chat whose reply runs cannot be moved.
std::vector<TopicActionEntry> topicActions(const ChatTopic& topic,
                                           std::optional<qint64> replyingTopicId);
