// The entries of the chat's more menu, in order, and when its project entry is offered.
#pragma once

#include <QString>

#include <vector>

struct ChatHomeFields;

enum class ChatMoreAction { newTopic, model, project, messages, settings };

struct ChatMoreEntry final {
    ChatMoreAction action;
    QString labelKey;

    friend bool operator==(const ChatMoreEntry&, const ChatMoreEntry&) = default;
};

// The project entry shows only when offered, reading "move" for a chat already in a project.
std::vector<ChatMoreEntry> chatMoreEntries(bool projectOffered, bool inProject);

// A reply, send, attachment import, recording or transcription runs: the chat shown may not
// change its project now.
bool chatWorkRunning(const ChatHomeFields& fields);
// Neither the first load nor such work runs.
bool projectEntryOffered(const ChatHomeFields& fields);
