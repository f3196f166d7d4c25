/*
 * Builds a new row of the messages table, stores it, and converts it to JSON and back. added fills
 * the row from a reply's details and has the setters encode the source lists into column text.
 * insert binds that text as it stands, and toJson and fromJson carry it as strings, not as nested
 * arrays. The row has no id of its own: the database assigns one, and insert returns it.
 */
#include "core/MessageRow.h"

#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/ProviderPreset.h"
#include "core/Sqlite.h"

#include <string_view>

namespace {

// The fifteen columns, the fifteen placeholders and the arguments of bindAll in insert follow one
// order. A new column has to take the same position in all three, or values land in the wrong
// columns.
constexpr std::string_view insertMessage =
    "INSERT INTO messages (topic_id, role, content, created_at, provider_id, provider_name, "
    "provider_preset_id, model_id, first_token_ms, total_ms, input_tokens, output_tokens, "
    "search_sources, attachments, knowledge_sources) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr std::string_view touchTopic = "UPDATE topics SET updated_at = ? WHERE id = ?";

// An absent value leaves its key out instead of writing null. The test is for presence, not for
// zero, so a token count of 0 is still written as 0.
void putOptional(Json& object, const char* key, const std::optional<qint64>& value) {
    if (value) {
        object[key] = *value;
    }
}

void putOptional(Json& object, const char* key, const std::optional<QString>& value) {
    if (value) {
        object[key] = json::toStd(*value);
    }
}

// A JSON column as stored: its text must be a JSON array of the column's records.
template <typename Record>
std::optional<QString> checkedColumn(const Json& object, std::string_view key) {
    // The records are parsed only as a check and then dropped. The original text is returned, so a
    // valid column passes through unchanged, and an absent one stays none.
    std::optional<QString> text = json::optionalString(object, key);
    if (text && !json::parseRecords<Record>(text->toUtf8())) {
        throw TypeError(QStringLiteral("%1 is not a JSON array").arg(QLatin1String(key)));
    }
    return text;
}

} // namespace

MessageRow MessageRow::added(qint64 topicId, QString role, QString content, QString modelId,
                             const ProviderConfig& provider, const NewMessageDetails& details,
                             qint64 createdAt) {
    MessageRow row;
    row.topicId = topicId;
    row.role = std::move(role);
    row.content = std::move(content);
    row.createdAt = createdAt;
    row.setService(provider);
    row.modelId = std::move(modelId);
    row.firstTokenMs = details.firstTokenMs;
    row.totalMs = details.totalMs;
    row.inputTokens = details.inputTokens;
    row.outputTokens = details.outputTokens;
    row.setSearchSources(details.searchSources);
    row.setKnowledgeSources(details.knowledgeSources);
    return row;
}

void MessageRow::setService(const ProviderConfig& provider) {
    providerId = provider.id != 0 ? std::optional<qint64>(provider.id) : std::nullopt;
    providerName = provider.name;
    // Cleared first because the row may already hold another service's preset. If the new service
    // matches no preset, the old id would otherwise stay beside the new name.
    providerPresetId.reset();
    if (const auto preset = presetForProvider(provider)) {
        providerPresetId = preset->id;
    }
}

void MessageRow::setSearchSources(const QList<SearchSource>& sources) {
    // The empty list is turned into none here, before encoding; for knowledge sources
    // KnowledgeSource::encode makes that choice itself.
    searchSources =
        sources.isEmpty() ? std::nullopt : std::optional<QString>(SearchSource::encode(sources));
}

void MessageRow::setAttachments(const QList<ChatAttachment>& list) {
    attachments = ChatAttachment::encode(list);
}

void MessageRow::setKnowledgeSources(const QList<KnowledgeSource>& sources) {
    knowledgeSources = KnowledgeSource::encode(sources);
}

// Makes two writes, the message and its chat's time, and opens no transaction itself. A caller
// that needs both or neither has to hold one around this call.
qint64 MessageRow::insert(SqliteConnection& connection) const {
    auto statement = connection.prepare(insertMessage);
    statement.bindAll(topicId, role, content, createdAt, providerId, providerName, providerPresetId,
                      modelId, firstTokenMs, totalMs, inputTokens, outputTokens, searchSources,
                      attachments, knowledgeSources);
    statement.run();
    // Read straight after the insert, before another insert on this connection can replace the
    // value.
    const qint64 id = connection.lastInsertRowId();
    // The time comes first and the id second, as in the statement's placeholders. The time is the
    // row's own createdAt, not the current clock: a row created at 500 and stored at 900 sets
    // updated_at to 500.
    connection.execute(touchTopic, createdAt, topicId);
    return id;
}

Json MessageRow::toJson() const {
    Json object = Json::object();
    object["topicId"] = topicId;
    object["role"] = json::toStd(role);
    object["content"] = json::toStd(content);
    object["createdAt"] = createdAt;
    putOptional(object, "providerId", providerId);
    object["providerName"] = json::toStd(providerName);
    putOptional(object, "providerPresetId", providerPresetId);
    object["modelId"] = json::toStd(modelId);
    putOptional(object, "firstTokenMs", firstTokenMs);
    putOptional(object, "totalMs", totalMs);
    putOptional(object, "inputTokens", inputTokens);
    putOptional(object, "outputTokens", outputTokens);
    putOptional(object, "searchSources", searchSources);
    putOptional(object, "attachments", attachments);
    putOptional(object, "knowledgeSources", knowledgeSources);
    return object;
}

MessageRow MessageRow::fromJson(const Json& object) {
    // Checked before any member is read, so an array or a bare value is reported as a wrong row
    // and not as a missing member.
    if (!object.is_object()) {
        throw TypeError(QStringLiteral("a message row must be an object"));
    }
    MessageRow row;
    row.topicId = json::requireInt(object, "topicId");
    row.role = json::requireString(object, "role");
    row.content = json::requireString(object, "content");
    row.createdAt = json::requireInt(object, "createdAt");
    row.providerId = json::optionalInt(object, "providerId");
    row.providerName = json::requireString(object, "providerName");
    row.providerPresetId = json::optionalString(object, "providerPresetId");
    row.modelId = json::requireString(object, "modelId");
    row.firstTokenMs = json::optionalInt(object, "firstTokenMs");
    row.totalMs = json::optionalInt(object, "totalMs");
    row.inputTokens = json::optionalInt(object, "inputTokens");
    row.outputTokens = json::optionalInt(object, "outputTokens");
    // Damaged sources only empty the sources when read; the other two columns fail the read.
    row.searchSources = json::optionalString(object, "searchSources");
    row.attachments = checkedColumn<ChatAttachment>(object, "attachments");
    row.knowledgeSources = checkedColumn<KnowledgeSource>(object, "knowledgeSources");
    return row;
}
