/*
 * Answers two questions that span all chats, which chats have searched the web and which files
 * they hold, from results kept in memory between calls. Each public read first compares SQLite's
 * data version, then rescans only the parts that are empty, and builds its answer from the kept
 * parts. SQLite's update hook empties those parts as rows change on this connection, so the object
 * must stay at one address while the hook is set.
 */
#include "core/CrossChatScans.h"

#include "core/SettingsKeys.h"
#include "core/Sqlite.h"

#include <QHash>

#include <sqlite3.h>

#include <string_view>

namespace {

constexpr std::string_view selectSearchedInMessages =
    "SELECT DISTINCT topic_id FROM messages WHERE search_sources IS NOT NULL AND "
    "search_sources != '[]' AND search_sources != ''";
constexpr std::string_view selectSearchedInSettings =
    "SELECT value FROM settings WHERE key LIKE 'watch_search_topic_%'";
constexpr std::string_view selectLibraryRows =
    "SELECT id, topic_id, created_at, attachments FROM messages WHERE attachments IS NOT NULL "
    "ORDER BY created_at DESC, id DESC";
constexpr std::string_view selectTitle = "SELECT title FROM topics WHERE id = ?";

} // namespace

CrossChatScans::CrossChatScans(SqliteConnection& connection)
    : db_(connection.handle()) {
    sqlite3_update_hook(db_, &CrossChatScans::changed, this);
}

CrossChatScans::~CrossChatScans() {
    // The hook holds a raw pointer to this object, so it is cleared here, while the connection
    // must still be open.
    sqlite3_update_hook(db_, nullptr, nullptr);
}

// SQLite calls this in the middle of a writing statement and forbids using the connection here, so
// it only empties results and the next read rescans.
void CrossChatScans::changed(void* self, int operation, const char*, const char* table, long long) {
    auto* scans = static_cast<CrossChatScans*>(self);
    const std::string_view name(table);
    // A deleted chat takes its messages along by cascade.
    if (name == "messages" || (name == "topics" && operation == SQLITE_DELETE)) {
        scans->searchedInMessages_.reset();
        scans->library_.reset();
    } else if (name == "settings") {
        scans->searchedInSettings_.reset();
    }
}

void CrossChatScans::drop() noexcept {
    searchedInMessages_.reset();
    searchedInSettings_.reset();
    library_.reset();
}

// The data version moves only when another connection commits. It is read before the scans, so a
// commit that lands in between shows as a new number on the next call.
void CrossChatScans::dropIfAnotherConnectionWrote(SqliteConnection& connection) {
    const long long version = connection.queryInt64("PRAGMA data_version").value_or(0);
    if (dataVersion_ != version) {
        drop();
        dataVersion_ = version;
    }
}

QSet<qint64> CrossChatScans::searchedTopicIds(SqliteConnection& connection) {
    dropIfAnotherConnectionWrote(connection);
    if (!searchedInMessages_) {
        QSet<qint64> ids;
        auto rows = connection.prepare(selectSearchedInMessages);
        while (rows.step()) {
            ids.insert(rows.columnInt64(0));
        }
        searchedInMessages_ = std::move(ids);
    }
    if (!searchedInSettings_) {
        QSet<qint64> ids;
        auto rows = connection.prepare(selectSearchedInSettings);
        while (rows.step()) {
            if (auto id = settingValues::number(rows.columnText(0))) {
                ids.insert(*id);
            }
        }
        searchedInSettings_ = std::move(ids);
    }
    // United in a copy, so the kept set stays free of settings ids: {3, 7} and {7, 9} give {3, 7,
    // 9}.
    QSet<qint64> ids = *searchedInMessages_;
    ids.unite(*searchedInSettings_);
    return ids;
}

QList<StoredChatFile> CrossChatScans::libraryFiles(SqliteConnection& connection) {
    dropIfAnotherConnectionWrote(connection);
    if (!library_) {
        std::vector<LibraryRow> rows;
        auto row = connection.prepare(selectLibraryRows);
        while (row.step()) {
            rows.push_back({row.columnInt64(0), row.columnInt64(1), row.columnInt64(2),
                            ChatAttachment::decode(row.columnText(3))});
        }
        // Stored only after the last row, so a decode that throws leaves nothing half filled.
        library_ = std::move(rows);
    }
    // A message whose chat row is missing is left out, as a join with the chats would.
    QHash<qint64, std::optional<QString>> titles;
    QList<StoredChatFile> files;
    for (const LibraryRow& row : *library_) {
        auto title = titles.find(row.topicId);
        if (title == titles.end()) {
            // A missing title is remembered too, so each chat costs one query per call however
            // many messages it has.
            title = titles.insert(row.topicId, connection.queryText(selectTitle, row.topicId));
        }
        if (!*title) {
            continue;
        }
        for (const ChatAttachment& attachment : row.attachments) {
            files.append({attachment, row.topicId, **title, row.messageId, row.createdAt});
        }
    }
    return files;
}
