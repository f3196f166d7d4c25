// A file attached to a message or draft, its stored JSON form, and the failure every
// attachment operation reports with a localisation key.
#pragma once

#include "core/Errors.h"
#include "core/Json.h"

#include <QList>
#include <QString>

#include <optional>

struct ChatAttachment {
    QString name;     // display name: the imported file's base name, control characters removed
    QString fileName; // the stored file's name in the attachment folder
    QString mimeType;
    qint64 size = 0; // the stored file's length in bytes
    qint64 estimatedTokens = 0;

    bool isPdf() const;
    // Neither an image, nor PDF, nor plain text.
    bool isGenericFile() const;

    // {"name", "fileName", "mimeType", "size", "estimatedTokens"}, in this order.
    Json toJson() const;
    // Throws TypeError unless the object has all five members with the right types.
    static ChatAttachment fromJson(const Json& object);

    // None for an empty list (stored as NULL), else the JSON array.
    static std::optional<QString> encode(const QList<ChatAttachment>& attachments);
    // None gives the empty list; anything but an array of valid objects throws TypeError.
    static QList<ChatAttachment> decode(const std::optional<QString>& json);

    friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// One attachment as the library of stored files lists it.
struct StoredChatFile {
    ChatAttachment attachment;
    qint64 topicId = 0;
    QString topicTitle;
    qint64 messageId = 0;
    qint64 createdAt = 0; // the message's time, ms since the epoch

    friend bool operator==(const StoredChatFile&, const StoredChatFile&) = default;
};

// Its text is T(key).
class AttachmentException : public AppException {
public:
    explicit AttachmentException(QString key);
    const QString& key() const noexcept { return key_; }

private:
    QString key_;
};
