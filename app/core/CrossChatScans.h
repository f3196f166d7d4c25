// The two cross-chat scans of the chat list and the library of stored files, kept with the
// connection until what they read may have changed, so that a list load does not scan every
// message. A kept result goes when the update hook reports a change of messages, a deleted
// chat or a changed setting, when another connection has written (PRAGMA data_version), or on
// drop() (whole-table deletes, which the update hook does not report). Chat titles are joined
// when read, so a rename or a pin keeps everything. Lives on the database thread.
#pragma once

#include "core/ChatAttachment.h"

#include <QList>
#include <QSet>

#include <optional>
#include <vector>

class SqliteConnection;
struct sqlite3;

class CrossChatScans final {
public:
    // Takes the connection's update hook (the only user of it) until destroyed.
    explicit CrossChatScans(SqliteConnection& connection);
    ~CrossChatScans();
    CrossChatScans(const CrossChatScans&) = delete;
    CrossChatScans& operator=(const CrossChatScans&) = delete;

    // Chats with stored web sources or a watch search setting.
    QSet<qint64> searchedTopicIds(SqliteConnection& connection);
    // Every attachment of every message, newest message first, with its chat's current title.
    // A damaged attachments value fails the call and nothing is kept.
    QList<StoredChatFile> libraryFiles(SqliteConnection& connection);
    void drop() noexcept;

private:
    struct LibraryRow {
        qint64 messageId = 0;
        qint64 topicId = 0;
        qint64 createdAt = 0;
        QList<ChatAttachment> attachments;
    };

    static void changed(void* self, int operation, const char* database, const char* table,
                        long long rowId);
    void dropIfAnotherConnectionWrote(SqliteConnection& connection);

    sqlite3* db_;
    std::optional<long long> dataVersion_;
    std::optional<QSet<qint64>> searchedInMessages_;
    std::optional<QSet<qint64>> searchedInSettings_;
    std::optional<std::vector<LibraryRow>> library_;
};
