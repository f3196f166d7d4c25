// Store operations across tables: deleting a chat with everything that hangs on it, clearing all
// data, the orphan file sweep, the library of stored files and the chat list's id sets.
#include "core/ChatStore.h"

#include "chat/ChatDraft.h"
#include "core/AttachmentStore.h"
#include "core/CrossChatScans.h"
#include "core/MethodChannel.h"
#include "core/Platform.h"
#include "core/ReplyRecovery.h"
#include "core/SettingsKeys.h"
#include "core/Uuid.h"
#include "core/WrittenSecrets.h"
#include "platform/SecretStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace {

// The attachments of a stored draft, or none when the value is not a draft.
std::optional<QList<ChatAttachment>> draftAttachments(const QString& value) {
    try {
        return ChatDraft::decode(value).attachments;
    } catch (const AppException&) {
        return std::nullopt;
    }
}

struct TaskRow {
    QString key;
    QString id;
};

struct TopicBelongings {
    QList<ChatAttachment> files;
};

// The agent task rows of a chat. Read inside the deleting transaction, so that a task saved
// while the chat's messages were read goes with it too.
std::vector<TaskRow> chatTaskRows(SqliteConnection& connection, qint64 topicId) {
    std::vector<TaskRow> tasks;
    auto rows = connection.prepare("SELECT key, value FROM settings WHERE key GLOB ?");
    rows.bind(1, QString(settingsKeys::agentTaskPattern));
    while (rows.step()) {
        const auto object = json::parse(rows.columnText(1).toUtf8());
        if (!object || !object->is_object()) {
            continue;
        }
        const auto topic = object->find("topicId");
        const auto id = object->find("id");
        if (topic == object->end() || id == object->end() || !id->is_string() ||
            json::asInt(*topic) != topicId) {
            continue;
        }
        tasks.push_back({rows.columnText(0), json::toQString(id->get<std::string>())});
    }
    return tasks;
}

// The secure-store entries the database names: every model service's, every saved search and
// speech service's, readable or not as a whole list, and every entry ever written, once each.
std::vector<QString> secretEntryNames(SqliteConnection& connection) {
    std::vector<QString> names = connection.queryRows(
        "SELECT id FROM providers ORDER BY id",
        [](const SqliteStatement& row) { return secretEntries::provider(row.columnInt64(0)); });
    for (QString& written : writtenSecrets::names(connection)) {
        names.push_back(std::move(written));
    }
    const auto collect = [&](const QString& key, QString (*entry)(const QString&)) {
        const std::optional<QString> stored = ChatStore::settingValue(connection, key);
        if (!stored) {
            return;
        }
        const auto list = json::parse(stored->toUtf8());
        if (!list || !list->is_array()) {
            return;
        }
        for (const Json& element : *list) {
            if (!element.is_object()) {
                continue;
            }
            const auto id = element.find("id");
            if (id != element.end() && id->is_string()) {
                names.push_back(entry(json::toQString(id->get<std::string>())));
            }
        }
    };
    collect(settingsKeys::searchProviders, &secretEntries::search);
    collect(settingsKeys::voiceProviders, &secretEntries::voice);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Deleted content is overwritten with zeros while it lives; the setting is the connection's.
class SecureDeletes final {
public:
    explicit SecureDeletes(SqliteConnection& connection)
        : connection_(connection) {
        connection_.exec("PRAGMA secure_delete = ON");
    }
    ~SecureDeletes() {
        try {
            connection_.exec("PRAGMA secure_delete = OFF");
        } catch (const AppException&) {
            // Only slower deletes follow; nothing is lost.
        }
    }
    SecureDeletes(const SecureDeletes&) = delete;
    SecureDeletes& operator=(const SecureDeletes&) = delete;

private:
    SqliteConnection& connection_;
};

// A write transaction of its own with the connection's foreign keys off. With them on, SQLite
// empties a table row by row and looks up every row's dependants; a clear empties every table
// at once, so nothing is left to keep consistent and the deletes take SQLite's whole-table
// path. SQLite ignores the setting inside a transaction: it goes off before BEGIN and back on
// after the commit or the rollback.
class TransactionWithoutForeignKeys final {
public:
    explicit TransactionWithoutForeignKeys(SqliteConnection& connection)
        : connection_(connection) {
        connection_.exec("PRAGMA foreign_keys = OFF");
        try {
            connection_.exec("BEGIN IMMEDIATE");
        } catch (...) {
            turnForeignKeysOn();
            throw;
        }
    }
    ~TransactionWithoutForeignKeys() {
        if (connection_.inTransaction()) {
            sqlite3_exec(connection_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        turnForeignKeysOn();
    }
    TransactionWithoutForeignKeys(const TransactionWithoutForeignKeys&) = delete;
    TransactionWithoutForeignKeys& operator=(const TransactionWithoutForeignKeys&) = delete;

    void commit() { connection_.exec("COMMIT"); }

private:
    void turnForeignKeysOn() noexcept {
        try {
            connection_.exec("PRAGMA foreign_keys = ON");
        } catch (const AppException&) {
            // Outside a transaction the setting is a flag of the connection; it does not fail.
        }
    }

    SqliteConnection& connection_;
};

// Pages freed before the clear still hold what was deleted then: the file is rebuilt without
// them, and the write-ahead log, which holds older copies of every page it touched, is folded
// in and cut to nothing.
void leaveNothingReadable(SqliteConnection& connection) {
    if (connection.queryInt64("PRAGMA freelist_count").value_or(0) > 0) {
        connection.exec("VACUUM");
    }
    auto checkpoint = connection.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
    if (checkpoint.step() && checkpoint.columnInt64(0) != 0) {
        throw StateError(QStringLiteral("the write-ahead log is in use and was not emptied"));
    }
}

std::optional<qint64> integerValue(const QString& value) {
    return settingValues::number(value);
}

} // namespace

AttachmentStore& ChatStore::attachmentStore() {
    return attachmentStore_ ? *attachmentStore_ : AttachmentStore::instance();
}

void ChatStore::setAttachmentStore(std::shared_ptr<AttachmentStore> store) {
    attachmentStore_ = std::move(store);
}

QCoro::Task<> ChatStore::deleteTopic(qint64 topicId) {
    const QString draftKey = settingsKeys::chatDraftTopic(topicId);
    auto read = [draftKey](SqliteConnection& connection) {
        TopicBelongings belongings;
        // An unreadable draft counts as an empty one.
        if (auto draft = settingValue(connection, draftKey)) {
            belongings.files = draftAttachments(*draft).value_or(QList<ChatAttachment>());
        }
        return belongings;
    };
    TopicBelongings belongings = co_await run(read);
    // A message that cannot be read fails here, before anything is deleted: attachments that do
    // not decode name files that could not be deleted with the chat.
    const std::vector<ChatMessage> stored = co_await messages(topicId);
    for (const ChatMessage& message : stored) {
        if (message.attachmentsUnreadable) {
            throw ChatDataException(message.id, QStringLiteral("attachments do not decode"));
        }
        belongings.files += message.attachments;
    }

    auto remove = [topicId, draftKey](SqliteConnection& connection) {
        std::vector<TaskRow> tasks = chatTaskRows(connection, topicId);
        connection.execute("DELETE FROM topics WHERE id = ?", topicId);
        removeSetting(connection, draftKey);
        removeSetting(connection, replyRecovery::key(topicId));
        for (const TaskRow& task : tasks) {
            removeSetting(connection, task.key);
            // Only an id of the UUID form goes into the pattern, so no GLOB metacharacter can
            // widen it to other tasks' links.
            if (isLowerCaseUuidV4(task.id)) {
                connection.execute("DELETE FROM settings WHERE key GLOB ?",
                                   settingsKeys::agentNotesPattern(task.id));
            }
        }
        return tasks;
    };
    const std::vector<TaskRow> tasks = co_await transaction(remove);

    for (const TaskRow& task : tasks) {
        co_await attachmentStore().deleteAgentTask(task.id);
    }
    co_await deleteSetting(settingsKeys::watchSearchTopic(topicId));
    co_await deleteSetting(settingsKeys::memoryCursor(topicId));
    co_await deleteSetting(settingsKeys::memoryTopic(topicId));
    co_await deleteStoredFiles(belongings.files);
}

QCoro::Task<> ChatStore::deleteStoredFiles(QList<ChatAttachment> files) {
    files.removeIf([](const ChatAttachment& attachment) {
        return !AttachmentStore::isValidFileName(attachment.fileName);
    });
    co_await attachmentStore().deleteAttachments(files);
}

QCoro::Task<> ChatStore::clearAllData() {
    if (!platform::isDesktopApp()) {
        // The phone's share intake drops what it holds; an absent handler is no failure.
        MethodChannel channel(applicationMessenger(), QStringLiteral("orvalis/incoming_share"));
        const MethodResponse response = co_await channel.invokeMethod(QStringLiteral("clear"));
        if (response.kind == MethodResponse::Kind::error) {
            throw StateError(response.message.value_or(response.code));
        }
    }
    auto collect = [](SqliteConnection& connection) { return secretEntryNames(connection); };
    const std::vector<QString> entries = co_await run(collect);
    // The keys go while the tables still name them: a failure part-way leaves every name in
    // place for the retry, and removing an entry that is already gone is no failure.
    for (const QString& entry : entries) {
        co_await secretStore().remove(entry);
    }

    auto empty = [](SqliteConnection& connection) {
        TransactionWithoutForeignKeys transaction(connection);
        const SecureDeletes overwritten(connection);
        connection.state<CrossChatScans>().drop(); // whole-table deletes pass the update hook
        // Without foreign keys nothing cascades: every table is named.
        connection.execAll({"DELETE FROM messages", "DELETE FROM topics",
                            "DELETE FROM knowledge_chunks", "DELETE FROM knowledge_documents",
                            "DELETE FROM projects", "DELETE FROM model_prompts",
                            "DELETE FROM settings", "DELETE FROM providers"});
        transaction.commit();
    };
    co_await run(empty);
    auto compact = [](SqliteConnection& connection) { leaveNothingReadable(connection); };
    co_await run(compact);

    co_await attachmentStore().clear();
}

QCoro::Task<> ChatStore::removeOrphanAttachments(qint64 cutoffMs) {
    const QString draftPattern = settingsKeys::chatDraftPattern;
    auto collect = [draftPattern](SqliteConnection& connection) -> std::optional<QSet<QString>> {
        QSet<QString> referenced;
        {
            auto rows = connection.prepare(
                "SELECT attachments FROM messages WHERE attachments IS NOT NULL");
            while (rows.step()) {
                for (const ChatAttachment& attachment :
                     ChatAttachment::decode(rows.columnText(0))) {
                    referenced.insert(attachment.fileName);
                }
            }
        }
        auto rows = connection.prepare("SELECT value FROM settings WHERE key GLOB ?");
        rows.bind(1, draftPattern);
        while (rows.step()) {
            const auto attachments = draftAttachments(rows.columnText(0));
            if (!attachments) {
                return std::nullopt; // a draft we cannot read might reference anything
            }
            for (const ChatAttachment& attachment : *attachments) {
                referenced.insert(attachment.fileName);
            }
        }
        return referenced;
    };
    const std::optional<QSet<QString>> referenced = co_await run(collect);
    if (!referenced) {
        co_return;
    }
    co_await attachmentStore().removeOrphans(*referenced, cutoffMs);
}

QCoro::Task<QList<StoredChatFile>> ChatStore::libraryFiles() {
    auto job = [](SqliteConnection& connection) {
        return connection.state<CrossChatScans>().libraryFiles(connection);
    };
    co_return co_await run(job);
}

QCoro::Task<QSet<qint64>> ChatStore::searchedTopicIds() {
    auto job = [](SqliteConnection& connection) {
        return connection.state<CrossChatScans>().searchedTopicIds(connection);
    };
    co_return co_await run(job);
}

QCoro::Task<QSet<qint64>> ChatStore::watchTopicIds() {
    auto job = [](SqliteConnection& connection) {
        QSet<qint64> ids;
        auto rows = connection.prepare("SELECT value FROM settings WHERE key = 'watch_topic_id' "
                                       "OR key LIKE 'watch_conversation_%'");
        while (rows.step()) {
            if (auto id = integerValue(rows.columnText(0))) {
                ids.insert(*id);
            }
        }
        return ids;
    };
    co_return co_await run(job);
}
