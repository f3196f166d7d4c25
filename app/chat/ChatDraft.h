// The unsent text and attachments of one chat or one new-chat slot, and the settings key that
// names the slot.
#pragma once

#include "core/ChatAttachment.h"

#include <QList>
#include <QString>

#include <optional>

struct ChatDraft {
    QString text;
    QList<ChatAttachment> attachments;

    // No text at all and no attachments (a text of blanks is not empty).
    bool isEmpty() const { return text.isEmpty() && attachments.isEmpty(); }

    // {"text", "attachments": [...]}.
    QString encode() const;
    // None gives the empty draft; anything but an object with a "text" string and an
    // "attachments" array of complete attachments throws TypeError.
    static ChatDraft decode(const std::optional<QString>& stored);

    friend bool operator==(const ChatDraft&, const ChatDraft&) = default;
};

// "chat_draft:topic:<topicId>" when a chat is given, else "chat_draft:new:<projectId or 0>".
QString chatDraftKey(std::optional<qint64> topicId = std::nullopt,
                     std::optional<qint64> projectId = std::nullopt);
// Matches ^chat_draft:(topic:[1-9][0-9]*|new:[0-9]+)$.
bool isValidChatDraftKey(const QString& key);
