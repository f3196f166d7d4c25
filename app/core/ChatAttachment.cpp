#include "core/ChatAttachment.h"

#include "i18n/I18n.h"

bool ChatAttachment::isPdf() const {
    return mimeType == u"application/pdf";
}

bool ChatAttachment::isGenericFile() const {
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
    Json array = Json::array();
    for (const auto& attachment : attachments) {
        array.push_back(attachment.toJson());
    }
    return QString::fromUtf8(json::dump(array));
}

QList<ChatAttachment> ChatAttachment::decode(const std::optional<QString>& json) {
    if (!json) {
        return {};
    }
    const auto parsed = json::parse(json->toUtf8());
    if (!parsed || !parsed->is_array()) {
        throw TypeError(QStringLiteral("attachments must be a JSON array"));
    }
    QList<ChatAttachment> result;
    result.reserve(static_cast<qsizetype>(parsed->size()));
    for (const auto& element : *parsed) {
        result.append(fromJson(element));
    }
    return result;
}

AttachmentException::AttachmentException(QString key)
    : AppException(T(key))
    , key_(std::move(key)) {}
