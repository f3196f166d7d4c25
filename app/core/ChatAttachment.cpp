/*
 * Sorts attachments by MIME type and turns lists of them into the JSON text of a nullable column
 * and back. A missing text and an empty list stand for each other, so encode never writes an empty
 * array.
 */
#include "core/ChatAttachment.h"

#include "i18n/I18n.h"

bool ChatAttachment::isPdf() const {
    return mimeType == u"application/pdf";
}

bool ChatAttachment::isGenericFile() const {
    // Images are matched by prefix, the other two by the whole string, and case counts. An empty
    // type therefore comes out as generic.
    return !mimeType.startsWith(u"image/") && !isPdf() && mimeType != u"text/plain";
}

Json ChatAttachment::toJson() const {
    Json object = Json::object();
    object["name"] = json::toStd(name);
    object["fileName"] = json::toStd(fileName);
    object["mimeType"] = json::toStd(mimeType);
    object["size"] = size;
    object["estimatedTokens"] = estimatedTokens;
    return object;
}

ChatAttachment ChatAttachment::fromJson(const Json& object) {
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("an attachment must be an object"));
    }
    ChatAttachment attachment;
    attachment.name = json::requireString(object, "name");
    attachment.fileName = json::requireString(object, "fileName");
    attachment.mimeType = json::requireString(object, "mimeType");
    attachment.size = json::requireInt(object, "size");
    attachment.estimatedTokens = json::requireInt(object, "estimatedTokens");
    return attachment;
}

std::optional<QString> ChatAttachment::encode(const QList<ChatAttachment>& attachments) {
    if (attachments.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8(json::dump(json::writeRecords(attachments)));
}

QList<ChatAttachment> ChatAttachment::decode(const std::optional<QString>& json) {
    if (!json) {
        return {};
    }
    std::optional<QList<ChatAttachment>> attachments =
        json::parseRecords<ChatAttachment>(json->toUtf8());
    // Text that is no array fails here instead of reading as an empty list, so damage is not
    // mistaken for a message without files.
    if (!attachments) {
        throw TypeError(QStringLiteral("attachments must be a JSON array"));
    }
    return std::move(*attachments);
}

// The base class is initialised before key_, so T(key) reads the key before it is moved from.
AttachmentException::AttachmentException(QString key)
    : AppException(T(key))
    , key_(std::move(key)) {}
