/*
 * Checks that two answers gathered across all chats, the library's files and the ids of searched
 * topics, are kept between calls and still follow each change to their data. A SQLite trace
 * callback counts statements that read the messages table, and scansOf reports the count for one
 * piece of work. A single long test changes the data step by step, through the store, a second
 * connection and raw SQL, so each expectation builds on the rows left by the steps before it.
 */
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/FakeSecretStore.h"
#include "support/TempChatStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string_view>

namespace {

using testsupport::numberedAttachment;

// Counts the statements that read the messages table.
int countMessageScans(unsigned, void* context, void* statement, void*) {
    // Matches the statement's text as it was prepared, so the count depends on the exact spelling
    // "FROM messages".
    const std::string_view sql(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    if (sql.find("FROM messages") != std::string_view::npos) {
        ++*static_cast<int*>(context);
    }
    return 0;
}

class KeptCrossChatScans : public ::testing::Test {
protected:
    void SetUp() override {
        store().setSecretStore(std::make_shared<FakeSecretStore>());
        store().setAttachmentStore(
            std::make_shared<AttachmentStore>(temp.dir.filePath("chat_attachments")));
        // The trace belongs to one connection, so it is installed in a job that receives the
        // store's own. It gets the address of scans as its context.
        auto trace = [this](SqliteConnection& c) {
            sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, countMessageScans, &scans);
        };
        temp.query(trace);
    }
    // The callback must be removed while scans still exists: scans is declared after temp, so its
    // lifetime ends before the store is closed.
    void TearDown() override {
        auto untrace = [](SqliteConnection& c) {
            sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
        };
        temp.query(untrace);
    }

    ChatStore& store() { return *temp.store; }
    qint64 addMessage(qint64 topic, NewMessageDetails details) {
        return await(store().addMessage(topic, QStringLiteral("user"), QStringLiteral("hi"),
                                        QStringLiteral("m"), ProviderConfig(), details));
    }
    // The messages-table statements run by `call`.
    template <typename F> int scansOf(F call) {
        // The call must wait for its jobs to finish, as the lambdas here do through await;
        // otherwise the count would be read while statements are still running.
        scans = 0;
        call();
        return scans;
    }

    TempChatStore temp;
    int scans = 0; // read and written on the database thread only while a job runs
};

TEST_F(KeptCrossChatScans, KeptResultsFollowEveryChangeOfWhatTheyRead) {
    const qint64 a = temp.addTopic(QStringLiteral("A"));
    const qint64 b = temp.addTopic(QStringLiteral("B"));
    NewMessageDetails withFile;
    withFile.attachments = {numberedAttachment(1)};
    const qint64 first = addMessage(a, withFile);
    const auto library = [this] { return await(store().libraryFiles()); };
    const auto searched = [this] { return await(store().searchedTopicIds()); };
    // This call and the next one do the first reading. The zero counts below hold only because
    // both answers have been asked for once.
    ASSERT_EQ(library().size(), 1);
    EXPECT_EQ(searched(), QSet<qint64>());

    // Read again, pinned and renamed: no scan, and the new title.
    EXPECT_EQ(scansOf([&] {
                  library();
                  searched();
              }),
              0);
    await(store().pinTopic(a, true));
    EXPECT_EQ(scansOf([&] { EXPECT_EQ(searched(), QSet<qint64>()); }), 0);
    TopicChanges rename;
    rename.title = QStringLiteral("Renamed");
    await(store().updateTopic(a, rename));
    EXPECT_EQ(scansOf([&] {
                  const auto files = library();
                  // A failed ASSERT_EQ leaves just this lambda, which is enough to protect
                  // files[0].
                  ASSERT_EQ(files.size(), 1);
                  EXPECT_EQ(files[0].topicTitle, QStringLiteral("Renamed"));
                  EXPECT_EQ(files[0].messageId, first);
              }),
              0);

    // A message with web sources and a file changes both answers.
    NewMessageDetails withSources;
    withSources.searchSources = {{QStringLiteral("t"), QStringLiteral("https://example.com/"),
                                  QStringLiteral("e"), std::nullopt}};
    withSources.attachments = {numberedAttachment(2)};
    const qint64 second = addMessage(b, withSources);
    EXPECT_EQ(searched(), QSet<qint64>{b});
    const auto files = library();
    ASSERT_EQ(files.size(), 2);
    // The newer message's file comes first, although it belongs to the other chat.
    EXPECT_EQ(files[0].messageId, second);
    EXPECT_EQ(files[0].topicTitle, QStringLiteral("B"));

    // A watch search setting needs no message scan.
    const qint64 watched = temp.addTopic(QStringLiteral("W"));
    await(store().saveSetting(settingsKeys::watchSearchTopic(watched), QString::number(watched)));
    EXPECT_EQ(scansOf([&] { EXPECT_EQ(searched(), (QSet<qint64>{b, watched})); }), 0);

    // Another connection's write is seen.
    {
        // The date lies far ahead so that this file sorts to the front of the library, and one
        // empty object in search_sources is enough to make chat A a searched one. The block closes
        // the connection before the answers are read.
        SqliteConnection other(temp.databasePath());
        other.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments, "
                      "search_sources) VALUES (?, 'user', 'x', 9999999999999, ?, '[{}]')",
                      a, ChatAttachment::encode({numberedAttachment(3)}));
    }
    // The parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(searched(), (QSet<qint64>{a, b, watched}));
    ASSERT_EQ(library().size(), 3);
    EXPECT_EQ(library()[0].attachment, numberedAttachment(3));

    // A deleted chat takes its rows along.
    auto removeB = [b](SqliteConnection& c) { c.execute("DELETE FROM topics WHERE id = ?", b); };
    // Only the topic row is named, past the store's own methods. The library drops from 3 files to
    // 2 because B's message goes with its chat.
    temp.query(removeB);
    EXPECT_EQ(searched(), (QSet<qint64>{a, watched}));
    EXPECT_EQ(library().size(), 2);

    // Clearing empties whole tables, which the update hook does not report.
    await(store().clearAllData());
    // The watched chat is gone as well, though it was listed through a setting and not through a
    // message.
    EXPECT_EQ(searched(), QSet<qint64>());
    EXPECT_TRUE(library().isEmpty());
}

} // namespace
