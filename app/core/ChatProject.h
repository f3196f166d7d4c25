// A project (a row of projects), one hit of the history search, and one document of its knowledge
// base as listed.
#pragma once

#include "core/ChatTopic.h"

#include <QString>

#include <optional>

struct ChatProject {
    qint64 id = 0;
    QString name;
    QString instructions;
    QString memory; // facts about the user for this project, sent as data

    friend bool operator==(const ChatProject&, const ChatProject&) = default;
};

// One hit of the history search: a chat with the matching message, or without one when only
// the chat's title matched.
struct HistoryMatch {
    ChatTopic topic;
    std::optional<qint64> matchId;
    QString excerpt;

    friend bool operator==(const HistoryMatch&, const HistoryMatch&) = default;
};

struct KnowledgeDocument {
    qint64 id = 0;
    QString name;
    qint64 characters = 0; // code points of the content

    friend bool operator==(const KnowledgeDocument&, const KnowledgeDocument&) = default;
};
