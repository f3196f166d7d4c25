/*
 * Builds a message from a database row, checking column types strictly where a wrong value must
 * not slip through. The helpers read one column each and name it in the TypeError they throw.
 * fromMap fills a local message, so a failure on any column gives the caller no half-read result.
 */
#include "core/ChatMessage.h"

#include "core/Errors.h"

#include <QStringList>

namespace {

// Looks at the stored type, not at whether the value converts: a text "3" or a real 3.0 is
// refused, although toLongLong would accept both.
bool isInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// An absent column gives an invalid QVariant, which has none of the integer types and so throws
// like a wrong type.
qint64 requireInteger(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (!isInteger(value)) {
        throw TypeError(QStringLiteral("messages.%1 must be an integer").arg(column));
    }
    return value.toLongLong();
}

std::optional<qint64> optionalInteger(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    // True for an absent column as well as for NULL, so neither counts as an error; only a present
    // value of another type does.
    if (value.isNull()) {
        return std::nullopt;
    }
    if (!isInteger(value)) {
        throw TypeError(QStringLiteral("messages.%1 must be an integer or NULL").arg(column));
    }
    return value.toLongLong();
}

std::optional<QString> optionalColumn(const QVariantMap& row, const QString& column) {
    const QVariant value = row.value(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

QString ChatMessage::titleContent() const {
    if (!content.isEmpty()) {
        return content;
    }
    QStringList names;
    names.reserve(attachments.size());
    for (const ChatAttachment& attachment : attachments) {
        names.append(attachment.name);
    }
    return names.join(QStringLiteral(", "));
}

ChatMessage ChatMessage::fromMap(const QVariantMap& row) {
    ChatMessage message;
    message.id = requireInteger(row, QStringLiteral("id"));
    // The results of these three calls are dropped: the message has no such fields, and the calls
    // serve only to reject a damaged row.
    requireInteger(row, QStringLiteral("topic_id"));
    requireInteger(row, QStringLiteral("created_at"));
    optionalInteger(row, QStringLiteral("provider_id"));
    message.role = row.value(QStringLiteral("role")).toString();
    message.content = row.value(QStringLiteral("content")).toString();
    message.providerName = optionalColumn(row, QStringLiteral("provider_name"));
    message.providerPresetId = optionalColumn(row, QStringLiteral("provider_preset_id"));
    message.modelId = optionalColumn(row, QStringLiteral("model_id"));
    message.firstTokenMs = optionalInteger(row, QStringLiteral("first_token_ms"));
    message.totalMs = optionalInteger(row, QStringLiteral("total_ms"));
    message.inputTokens = optionalInteger(row, QStringLiteral("input_tokens"));
    message.outputTokens = optionalInteger(row, QStringLiteral("output_tokens"));
    // Damaged sources come back empty here, while the two decodes below throw on damage. This
    // function leaves attachmentsUnreadable at false.
    message.searchSources =
        SearchSource::decode(optionalColumn(row, QStringLiteral("search_sources")));
    message.attachments =
        ChatAttachment::decode(optionalColumn(row, QStringLiteral("attachments")));
    message.knowledgeSources =
        KnowledgeSource::decode(optionalColumn(row, QStringLiteral("knowledge_sources")));
    return message;
}
