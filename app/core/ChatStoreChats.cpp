// Chats and their messages: the list of chats, a chat's messages with their JSON columns, and
// the writes that store a message, create a chat with its first message and change a chat.
#include "core/ChatStore.h"

#include "core/Clock.h"
#include "core/MessageRow.h"
#include "core/ProviderPreset.h"
#include "i18n/I18n.h"

#include <QStringList>

#include <sqlite3.h>

namespace {

// Each ChatStore operation here packs its SQL into a lambda over the connection and awaits it
// through run, or through transaction when several writes belong together. Clock readings and the
// other inputs are settled before the lambda and captured by value. Rows become structs by column
// position, so a select's column list and the indexes in its reader have to change together. A
// type error in a message row leaves messages() as a ChatDataException that names the row.
constexpr std::string_view selectTopics =
    "SELECT id, title, provider_id, model, updated_at, project_id, pinned_at FROM topics "
    "ORDER BY pinned_at DESC, updated_at DESC, id DESC";
// Sorted by id and not by created_at, so a clock that was set back cannot reorder a chat.
constexpr std::string_view selectMessages =
    "SELECT id, topic_id, created_at, provider_id, role, content, provider_name, "
    "provider_preset_id, model_id, first_token_ms, total_ms, input_tokens, output_tokens, "
    "search_sources, attachments, knowledge_sources FROM messages WHERE topic_id = ? "
    "ORDER BY id";
constexpr std::string_view insertTopic =
    "INSERT INTO topics (title, provider_id, model, updated_at, project_id) VALUES (?, ?, ?, ?, ?)";
// Comparing the old title inside the UPDATE makes check and write one step, so no other rename can
// slip in between.
constexpr std::string_view renameIfUnchanged =
    "UPDATE topics SET title = ? WHERE id = ? AND title = ?";

// Integer columns of a message row are read only when SQLite holds an integer there.
qint64 integerColumn(const SqliteStatement& row, int column, const char* name) {
    // The type is asked before the value is read, because SQLite converts silently: text "12abc"
    // would come back as 12, and NULL as 0.
    if (sqlite3_column_type(row.handle(), column) != SQLITE_INTEGER) {
        throw TypeError(QStringLiteral("messages.%1 is not an integer").arg(QLatin1String(name)));
    }
    return row.columnInt64(column);
}

// Keeps NULL apart from a stored 0: NULL gives nullopt, 0 gives 0, and text or a real number
// throws.
std::optional<qint64> optionalIntegerColumn(const SqliteStatement& row, int column,
                                            const char* name) {
    const int type = sqlite3_column_type(row.handle(), column);
    if (type == SQLITE_NULL) {
        return std::nullopt;
    }
    if (type != SQLITE_INTEGER) {
        throw TypeError(
            QStringLiteral("messages.%1 is not an integer or NULL").arg(QLatin1String(name)));
    }
    return row.columnInt64(column);
}

// A strict JSON array column read straight from SQLite's UTF-8 bytes (no QString round
// trip): NULL is the empty list, anything but an array of valid elements throws TypeError.
template <typename Record>
QList<Record> jsonListColumn(const SqliteStatement& row, int column, const char* name) {
    if (row.isNull(column)) {
        return {};
    }
    // The view borrows SQLite's own memory, which the next step or a conversion of the column may
    // release, so it is parsed before the row moves on.
    const std::string_view bytes = row.columnUtf8(column);
    std::optional<QList<Record>> records =
        json::parseRecords<Record>(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!records) {
        throw TypeError(QStringLiteral("messages.%1 is not a JSON array").arg(QLatin1String(name)));
    }
    return std::move(*records);
}

ChatMessage readMessage(const SqliteStatement& row) {
    ChatMessage message;
    message.id = integerColumn(row, 0, "id");
    // Called for the check alone: the value is dropped, yet a row with a damaged topic_id,
    // created_at or provider_id still fails to read.
    integerColumn(row, 1, "topic_id");
    integerColumn(row, 2, "created_at");
    optionalIntegerColumn(row, 3, "provider_id");
    message.role = row.columnText(4);
    message.content = row.columnText(5);
    message.providerName = row.columnOptionalText(6);
    message.providerPresetId = row.columnOptionalText(7);
    message.modelId = row.columnOptionalText(8);
    message.firstTokenMs = optionalIntegerColumn(row, 9, "first_token_ms");
    message.totalMs = optionalIntegerColumn(row, 10, "total_ms");
    message.inputTokens = optionalIntegerColumn(row, 11, "input_tokens");
    message.outputTokens = optionalIntegerColumn(row, 12, "output_tokens");
    if (!row.isNull(13)) {
        const std::string_view sources = row.columnUtf8(13);
        message.searchSources =
            SearchSource::decodeUtf8(QByteArrayView(sources.data(), qsizetype(sources.size())));
    }
    // One damaged attachments value must not make its whole chat unreadable.
    try {
        message.attachments = jsonListColumn<ChatAttachment>(row, 14, "attachments");
    } catch (const TypeError&) {
        // The throw comes before the assignment, so attachments keeps its initial value and this
        // flag alone tells a damaged column from a message without files. deleteTopic refuses to
        // delete a chat that has such a message.
        message.attachmentsUnreadable = true;
    }
    // Outside the try block on purpose of strictness: a damaged value here fails the row, and with
    // it the whole messages() call.
    message.knowledgeSources = jsonListColumn<KnowledgeSource>(row, 15, "knowledge_sources");
    return message;
}

} // namespace

// The translated text gets only the message id; the technical detail stays apart in detail_.
ChatDataException::ChatDataException(qint64 messageId, const QString& detail)
    : FormatException(F(QStringLiteral("i18n.chat_message_damaged"), {QString::number(messageId)}))
    , messageId_(messageId)
    , detail_(detail) {}

ChatTopic ChatStore::readTopic(const SqliteStatement& row) {
    ChatTopic topic;
    topic.id = row.columnInt64(0);
    topic.title = row.columnText(1);
    topic.providerId = row.columnOptionalInt64(2);
    topic.model = row.columnText(3);
    topic.updatedAt = row.columnInt64(4);
    topic.projectId = row.columnOptionalInt64(5);
    // An unpinned chat has NULL here and reads as 0. SQLite sorts NULL lowest, so the descending
    // order of selectTopics puts unpinned chats after the pinned ones.
    topic.pinnedAt = row.columnOptionalInt64(6).value_or(0);
    return topic;
}

QCoro::Task<std::vector<ChatTopic>> ChatStore::topics() {
    auto job = [](SqliteConnection& connection) {
        return connection.queryRows(selectTopics, &ChatStore::readTopic);
    };
    co_return co_await run(job);
}

// All or nothing: the first damaged row throws and the messages read so far are dropped. A topic
// id without messages gives an empty vector.
QCoro::Task<std::vector<ChatMessage>> ChatStore::messages(qint64 topicId) {
    auto job = [topicId](SqliteConnection& connection) {
        std::vector<ChatMessage> result;
        auto row = connection.prepare(selectMessages);
        row.bind(1, topicId);
        while (row.step()) {
            try {
                result.push_back(readMessage(row));
            } catch (const TypeError& error) {
                // The id itself may be what is damaged: name the row as SQLite sees it.
                throw ChatDataException(sqlite3_column_int64(row.handle(), 0), error.message());
            }
        }
        return result;
    };
    co_return co_await run(job);
}

QCoro::Task<qint64> ChatStore::addMessage(qint64 topicId, QString role, QString content,
                                          QString modelId, ProviderConfig provider,
                                          NewMessageDetails details) {
    MessageRow row = MessageRow::added(topicId, std::move(role), std::move(content),
                                       std::move(modelId), provider, details, clock().nowMs());
    row.setAttachments(details.attachments);
    const std::optional<QString> draftKey = details.draftKey;
    auto job = [row, draftKey](SqliteConnection& connection) {
        const qint64 id = row.insert(connection);
        if (draftKey) {
            ChatStore::removeSetting(connection, *draftKey);
        }
        return id;
    };
    // One transaction covers the insert and the draft's removal, so a failure cannot leave a sent
    // message that is still a draft, or lose the draft without storing the message.
    co_return co_await transaction(job);
}

QCoro::Task<qint64> ChatStore::createTopicWithMessage(ProviderConfig provider, QString model,
                                                      QString content, NewTopicDetails details) {
    QString titleSource = content;
    // Without text the file names stand in: a.png and b.pdf give "a.png, b.pdf" as the source of
    // the title.
    if (titleSource.isEmpty()) {
        QStringList names;
        for (const ChatAttachment& attachment : details.attachments) {
            names.append(attachment.name);
        }
        titleSource = names.join(QStringLiteral(", "));
    }
    const QString title = initialTopicTitle(titleSource);
    MessageRow row;
    row.role = QStringLiteral("user");
    // The move empties content, so titleSource has to be copied from it earlier.
    row.content = std::move(content);
    row.createdAt = clock().nowMs();
    row.setService(provider);
    row.modelId = model;
    row.setAttachments(details.attachments);
    const std::optional<QString> draftKey = details.draftKey;
    const std::optional<qint64> projectId = details.projectId;
    // Mutable because the lambda's own copy of row gets its topicId only once the topic is
    // inserted.
    auto job = [title, row, draftKey, projectId](SqliteConnection& connection) mutable {
        connection.execute(insertTopic, title, row.providerId, row.modelId, row.createdAt,
                           projectId);
        // Read before the message is inserted, since that insert replaces the connection's last
        // row id: with topic 7 and message 40, reading later would give 40.
        row.topicId = connection.lastInsertRowId();
        row.insert(connection);
        if (draftKey) {
            ChatStore::removeSetting(connection, *draftKey);
        }
        return row.topicId;
    };
    co_return co_await transaction(job);
}

// Unset fields keep their columns, but updated_at is written on every call, so even empty changes
// move the chat up among those with the same pinned_at.
QCoro::Task<> ChatStore::updateTopic(qint64 topicId, TopicChanges changes) {
    // Only our own column names are spliced; every value is bound.
    std::string sql = "UPDATE topics SET updated_at = ?";
    if (changes.title) {
        sql += ", title = ?";
    }
    if (changes.providerId) {
        sql += ", provider_id = ?";
    }
    if (changes.model) {
        sql += ", model = ?";
    }
    sql += " WHERE id = ?";
    const qint64 now = clock().nowMs();
    auto job = [sql, changes, now, topicId](SqliteConnection& connection) {
        auto update = connection.prepare(sql);
        // Binding repeats the order in which the columns were spliced. With only model set, now is
        // 1, the model 2 and topicId 3; a new field needs its branch at the same place in both
        // sequences.
        int index = 0;
        update.bind(++index, now);
        if (changes.title) {
            update.bind(++index, *changes.title);
        }
        if (changes.providerId) {
            update.bind(++index, *changes.providerId);
        }
        if (changes.model) {
            update.bind(++index, *changes.model);
        }
        update.bind(++index, topicId);
        update.run();
    };
    co_await run(job);
}

QCoro::Task<bool> ChatStore::updateTopicTitleIfUnchanged(qint64 topicId, QString expectedTitle,
                                                         QString newTitle) {
    auto job = [topicId, expectedTitle, newTitle](SqliteConnection& connection) {
        // The count is 0 when the title has changed meanwhile or the chat is gone, which gives
        // false. updated_at is left alone, so this rename does not move the chat in the list.
        return connection.execute(renameIfUnchanged, newTitle, topicId, expectedTitle) == 1;
    };
    co_return co_await run(job);
}
