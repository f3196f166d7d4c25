/*
 * Saves a streaming reply in the settings table and turns leftovers into messages later. keep
 * writes the reply as JSON under its chat's key, storeReply inserts the finished message and
 * deletes that row, and recover goes through the rows that no storeReply removed. All database
 * work runs in jobs handed to the ChatStore, and both functions that insert messages do it in a
 * transaction together with the deletion.
 */
#include "core/ReplyRecovery.h"

#include "core/Clock.h"
#include "core/FailureLog.h"
#include "core/Logging.h"
#include "core/MessageRow.h"

#include <utility>
#include <vector>

namespace {

const QString assistantRole = QStringLiteral("assistant");

// The time is read from the store's clock at each call, so every keep dates the row anew.
MessageRow replyRow(const ChatStore& store, qint64 topicId, QString content, QString modelId,
                    const ProviderConfig& provider, const NewMessageDetails& details) {
    return MessageRow::added(topicId, assistantRole, std::move(content), std::move(modelId),
                             provider, details, store.clock().nowMs());
}

} // namespace

namespace replyRecovery {

QString key(qint64 topicId) {
    return keyPrefix + QString::number(topicId);
}

// The texts and details are taken by value because the coroutine may outlive the caller's
// arguments. The store is only referenced and must outlive the task.
QCoro::Task<> keep(ChatStore& store, qint64 topicId, QString content, QString modelId,
                   ProviderConfig provider, NewMessageDetails details) {
    const MessageRow row =
        replyRow(store, topicId, std::move(content), std::move(modelId), provider, details);
    // Encoded on the database thread: a long reply is not copied again on the UI thread.
    auto job = [row](SqliteConnection& connection) {
        ChatStore::putSetting(connection, key(row.topicId),
                              QString::fromUtf8(json::dump(row.toJson())));
    };
    co_await store.run(job);
}

QCoro::Task<qint64> storeReply(ChatStore& store, qint64 topicId, QString content, QString modelId,
                               ProviderConfig provider, NewMessageDetails details) {
    const MessageRow row =
        replyRow(store, topicId, std::move(content), std::move(modelId), provider, details);
    // Insert and removal succeed or fail together. If the row could outlive the stored message,
    // recover would add the same reply a second time.
    auto job = [row](SqliteConnection& connection) {
        const qint64 id = row.insert(connection);
        ChatStore::removeSetting(connection, key(row.topicId));
        return id;
    };
    co_return co_await store.transaction(job);
}

QCoro::Task<int> recover(ChatStore& store) {
    auto job = [](SqliteConnection& connection) {
        std::vector<std::pair<QString, QString>> rows;
        {
            // In GLOB the underscores of the prefix are literal; LIKE would let each match any
            // character. The rows are collected first and the statement ends with this block,
            // before the loop deletes from the same table.
            auto select = connection.prepare("SELECT key, value FROM settings WHERE key GLOB ?");
            select.bind(1, keyPrefix + QLatin1Char('*'));
            while (select.step()) {
                rows.emplace_back(select.columnText(0), select.columnText(1));
            }
        }
        int stored = 0;
        for (const auto& [rowKey, value] : rows) {
            bool number = false;
            // "reply_recovery_42" gives chat 42. A tail that is not a number is treated like a
            // chat that no longer exists.
            const qint64 topicId = rowKey.mid(keyPrefix.size()).toLongLong(&number);
            if (!number || !connection.queryInt64("SELECT id FROM topics WHERE id = ?", topicId)) {
                // Nothing left to attach it to.
                ChatStore::removeSetting(connection, rowKey);
                continue;
            }
            MessageRow row;
            try {
                const std::optional<Json> object = json::parse(value.toUtf8());
                // Text that is not JSON is passed on as a null value, so fromJson judges both
                // cases. A TypeError skips this row alone and the others are still recovered.
                row = MessageRow::fromJson(object ? *object : Json());
            } catch (const TypeError&) {
                logSwallowed(logStore(), "reply recovery", std::current_exception());
                continue;
            }
            // The key, whose chat was just checked, decides where the reply goes, whatever chat or
            // role the JSON names.
            row.topicId = topicId;
            row.role = assistantRole;
            // An empty reply makes no message and is not counted, but its row is still removed
            // below.
            if (!row.content.isEmpty()) {
                row.insert(connection);
                ++stored;
            }
            ChatStore::removeSetting(connection, rowKey);
        }
        return stored;
    };
    co_return co_await store.transaction(job);
}

} // namespace replyRecovery
