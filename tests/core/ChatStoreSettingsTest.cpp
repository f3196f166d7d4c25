#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/TempChatStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class ChatStoreSettings : public ::testing::Test {
protected:
    // The order of these members matters, as each is initialised from the one before. The
    // reference stays bound to the first store object, so tests that call reopen() go through
    // t.store afterwards.
    TempChatStore t;
    ChatStore& store = *t.store;
    QSignalSpy changes{&store.watchConfigurationChanges(), &ConfigurationChanges::changed};

    // Events are queued, so the event loop has to run before the spy can see them. The count
    // covers everything since the last changes.clear().
    int eventsAfterDelivery() {
        QCoreApplication::processEvents();
        return int(changes.count());
    }
};

} // namespace

TEST_F(ChatStoreSettings, AbsentEmptyAndReplacedValues) {
    EXPECT_EQ(await(store.setting(QStringLiteral("never_written"))), std::nullopt);
    await(store.saveSetting(QStringLiteral("global_prompt"), QString()));
    // An empty value is a stored value: the result holds an empty string, which is not equal to
    // nullopt.
    EXPECT_EQ(await(store.setting(QStringLiteral("global_prompt"))), QString());
    await(store.saveSetting(QStringLiteral("global_prompt"), QString::fromUtf8("简短 ✓")));
    EXPECT_EQ(await(store.setting(QStringLiteral("global_prompt"))), QString::fromUtf8("简短 ✓"));
    // Saving the key twice must leave one row, so the second save replaced the first.
    EXPECT_EQ(
        t.query([](SqliteConnection& c) { return c.queryInt64("SELECT count(*) FROM settings"); }),
        1);
    await(store.deleteSetting(QStringLiteral("global_prompt")));
    EXPECT_EQ(await(store.setting(QStringLiteral("global_prompt"))), std::nullopt);
    await(store.deleteSetting(QStringLiteral("global_prompt"))); // deleting nothing is fine
    // Keys are exact: no pattern meaning, no case folding.
    await(store.saveSetting(QStringLiteral("a_%"), QStringLiteral("1")));
    EXPECT_EQ(await(store.setting(QStringLiteral("a_x"))), std::nullopt);
    // SQLite's LIKE ignores ASCII case, so a lookup by pattern would find "a_%" here.
    EXPECT_EQ(await(store.setting(QStringLiteral("A_%"))), std::nullopt);
}

TEST_F(ChatStoreSettings, SeveralKeysReadTogetherGiveThoseWithARow) {
    await(store.saveSetting(QStringLiteral("a"), QStringLiteral("1")));
    await(store.saveSetting(QStringLiteral("b"), QString()));
    const QHash<QString, QString> expected{{QStringLiteral("a"), QStringLiteral("1")},
                                           {QStringLiteral("b"), QString()}};
    // "b" is in the result although its value is empty. "c" has no row and "A" differs in case, so
    // both are left out instead of appearing with empty values.
    EXPECT_EQ(await(store.settings({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                    QStringLiteral("A")})),
              expected);
    EXPECT_TRUE(await(store.settings({})).isEmpty());

    // More keys than one statement takes.
    QStringList many;
    for (int i = 0; i < 600; ++i) {
        many.push_back(QStringLiteral("k%1").arg(i));
    }
    // Put last, behind 600 keys without a row, so it is found only if the final group of keys is
    // read too.
    many.push_back(QStringLiteral("a"));
    const QHash<QString, QString> found = await(store.settings(many));
    EXPECT_EQ(found, (QHash<QString, QString>{{QStringLiteral("a"), QStringLiteral("1")}}));
    // Writes k0, k7 and so on up to k595. putSetting() works on the connection it is given, so all
    // these rows belong to one transaction.
    auto fill = [](SqliteConnection& c) {
        for (int i = 0; i < 600; i += 7) {
            ChatStore::putSetting(c, QStringLiteral("k%1").arg(i), QString::number(i));
        }
    };
    await(store.transaction(fill));
    const QHash<QString, QString> filled = await(store.settings(many));
    // 600 / 7 is 85 in integer division, plus one for k0 makes 86 rows, plus one for "a" makes 87.
    EXPECT_EQ(filled.size(), 600 / 7 + 1 + 1);
    EXPECT_EQ(filled.value(QStringLiteral("k595")), QStringLiteral("595"));
}

TEST_F(ChatStoreSettings, ValuesSurviveReopening) {
    await(store.saveSetting(QStringLiteral("memory_profile"), QStringLiteral("likes tea")));
    // Reopening leaves the file as the only source, so a value held just in memory would be lost
    // here.
    t.reopen();
    EXPECT_EQ(await(t.store->setting(QStringLiteral("memory_profile"))),
              QStringLiteral("likes tea"));
}

TEST_F(ChatStoreSettings, ExactlySixKeysFireOneEventPerSaveAfterTheWrite) {
    for (const QLatin1String key : settingsKeys::configurationChangeKeys) {
        SCOPED_TRACE(key.data());
        // Cleared for each key, so an event from the previous key cannot stand in for a missing
        // one.
        changes.clear();
        await(store.saveSetting(key, QStringLiteral("1")));
        // Delivered asynchronously: not yet when the save completes.
        EXPECT_EQ(changes.count(), 0);
        EXPECT_EQ(eventsAfterDelivery(), 1);
    }
    changes.clear();
    await(store.saveSetting(QStringLiteral("search_enabled"), QStringLiteral("1")));
    // The second save stores the same value and still fires: events follow saves, not differences.
    await(store.saveSetting(QStringLiteral("search_enabled"), QStringLiteral("1")));
    EXPECT_EQ(eventsAfterDelivery(), 2);

    changes.clear();
    // Three cases without an event: a key that is not on the list, a key that merely begins like
    // one that is, and the deletion of a key that fires when saved.
    await(store.saveSetting(QStringLiteral("memory_enabled"), QStringLiteral("1")));
    await(store.saveSetting(QStringLiteral("search_enabled_extra"), QStringLiteral("1")));
    await(store.deleteSetting(QStringLiteral("search_enabled")));
    EXPECT_EQ(eventsAfterDelivery(), 0);
}

TEST_F(ChatStoreSettings, AFailedWriteFiresNothingAndKeepsTheOldValue) {
    await(store.saveSetting(QStringLiteral("search_enabled"), QStringLiteral("0")));
    // The event of this first save must be delivered before the clear, or it would arrive later
    // and be counted against the failed writes.
    EXPECT_EQ(eventsAfterDelivery(), 1);
    changes.clear();
    // From here SQLite refuses writes on this connection but still answers reads, which the last
    // check needs.
    t.query([](SqliteConnection& c) { c.exec("PRAGMA query_only = 1"); });
    EXPECT_THROW(await(store.saveSetting(QStringLiteral("search_enabled"), QStringLiteral("1"))),
                 DatabaseException);
    EXPECT_THROW(await(store.deleteSetting(QStringLiteral("search_enabled"))), DatabaseException);
    EXPECT_EQ(eventsAfterDelivery(), 0);
    EXPECT_EQ(await(store.setting(QStringLiteral("search_enabled"))), QStringLiteral("0"));
}

TEST_F(ChatStoreSettings, AFullDiskFailsTheWriteAndKeepsEverythingStoredBefore) {
    for (int i = 0; i < 20; ++i) {
        // Twenty values of 200 characters give the file some content that the failed write could
        // damage.
        await(store.saveSetting(QStringLiteral("kept_%1").arg(i), QString(200, QLatin1Char('k'))));
    }
    t.query([](SqliteConnection& c) {
        const auto pages = c.queryInt64("PRAGMA page_count").value_or(0);
        c.queryInt64(("PRAGMA max_page_count = " + std::to_string(pages)).c_str());
    });
    try {
        // 1 << 20 is 1,048,576 characters, far more than the free space in the existing pages
        // could take.
        await(store.saveSetting(QStringLiteral("huge"), QString(1 << 20, QLatin1Char('x'))));
        FAIL() << "the write fitted";
    } catch (const DatabaseException& error) {
        EXPECT_EQ(error.primaryCode(), 13); // SQLITE_FULL
    }
    EXPECT_EQ(await(store.setting(QStringLiteral("huge"))), std::nullopt);
    // In the same process and after reopening: every earlier row intact and the file sound.
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(await(t.store->setting(QStringLiteral("kept_%1").arg(i))),
                      QString(200, QLatin1Char('k')));
        }
        EXPECT_EQ(
            t.query([](SqliteConnection& c) { return c.queryText("PRAGMA integrity_check"); }),
            QStringLiteral("ok"));
        t.reopen();
    }
}

TEST_F(ChatStoreSettings, SettingHelpersShareTheCallersTransaction) {
    // A transaction job that reads and writes settings and then fails leaves no trace.
    await(store.saveSetting(QStringLiteral("memory_revision"), QStringLiteral("4")));
    // The insert itself succeeds and the throw comes after it, so the old value can return only
    // through a rollback. The exception reaches the caller with its own type.
    EXPECT_THROW(await(store.transaction([](SqliteConnection& c) {
                     c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)",
                               QStringLiteral("memory_revision"), QStringLiteral("5"));
                     throw FormatException(QStringLiteral("stop"));
                 })),
                 FormatException);
    EXPECT_EQ(await(store.setting(QStringLiteral("memory_revision"))), QStringLiteral("4"));
}

TEST(SettingValues, NumbersAndCountersReadOnlyDecimalIntegers) {
    using namespace settingValues;
    const auto v = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };

    EXPECT_EQ(number(std::nullopt), std::nullopt);
    EXPECT_EQ(number(v("42")), 42);
    EXPECT_EQ(number(v("-7")), -7);
    EXPECT_EQ(number(v("9223372036854775807")), INT64_MAX);
    // Everything but an optional minus and ASCII digits is refused, including blanks at either end
    // and digits of other scripts. The last entry is INT64_MAX plus one and gives nothing instead
    // of wrapping round.
    for (const char* bad :
         {"", "-", "4 2", " 42", "42 ", "0x10", "1e3", "4.0", "٤٢", "9223372036854775808"}) {
        EXPECT_EQ(number(v(bad)), std::nullopt) << bad;
    }
    // A counter reads as 0 when the text is absent or not a number, so callers need no separate
    // case for a first use.
    EXPECT_EQ(counter(v("x")), 0);
    EXPECT_EQ(counter(std::nullopt), 0);
    EXPECT_EQ(counter(v("12")), 12);
}

TEST(SettingsKeys, FamiliesJoinTheirIds) {
    using namespace settingsKeys;
    // These strings are the keys of stored rows. Changing a builder would leave rows written under
    // the former spelling unreachable.
    EXPECT_EQ(chatDraftNew(0), QStringLiteral("chat_draft:new:0"));
    EXPECT_EQ(chatDraftTopic(12), QStringLiteral("chat_draft:topic:12"));
    EXPECT_EQ(memoryCursor(3), QStringLiteral("memory_cursor_3"));
    EXPECT_EQ(agentNote(QStringLiteral("t"), QStringLiteral("a.md"), 9),
              QStringLiteral("agent_note:t:a.md:9"));
    // Read as a glob, this covers every note of "t", for instance "agent_note:t:a.md:9" above.
    EXPECT_EQ(agentNotesPattern(QStringLiteral("t")), QStringLiteral("agent_note:t:*"));
    EXPECT_EQ(chatInfoSimpleItem(QStringLiteral("copy")), QStringLiteral("chat_info_simple_copy"));
}

TEST(ChatStoreOpen, ConcurrentFirstCallsShareOneOpen) {
    TempChatStore t;
    auto both = [&]() -> QCoro::Task<bool> {
        // QCoro tasks start when called, so all three are under way before the first co_await, and
        // the later two meet an open that has begun but need not be finished.
        auto first = t.store->db();
        auto read = t.store->setting(QStringLiteral("search_enabled"));
        auto second = t.store->db();
        Database* a = co_await std::move(first);
        const auto value = co_await std::move(read);
        Database* b = co_await std::move(second);
        // Equal pointers show that the second call joined the first open instead of making another
        // database.
        co_return a == b && !value.has_value();
    };
    EXPECT_TRUE(await(both()));
}

// Operations issued while the database is still opening run in the order they were issued,
// the one that started the open included.
TEST(ChatStoreOpen, TheFirstOperationsOfAFreshStoreRunInTheOrderIssued) {
    const QString key = QStringLiteral("global_prompt");
    // The order could come out right by luck, as it depends on timing, so it is tried on 50 fresh
    // stores.
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE(run);
        TempChatStore t;
        auto issue =
            [&]() -> QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> {
            auto first = t.store->saveSetting(key, QStringLiteral("first"));
            auto second = t.store->saveSetting(key, QStringLiteral("second"));
            auto read = t.store->setting(key);
            co_await std::move(first);
            co_await std::move(second);
            const std::optional<QString> seen = co_await std::move(read);
            // The two results catch different mistakes: seen would be wrong if the read overtook a
            // save, and stored would be "first" if the two saves had changed places.
            co_return std::make_pair(seen, co_await t.store->setting(key));
        };
        const auto [seen, stored] = await(issue());
        EXPECT_EQ(seen, QStringLiteral("second"));
        EXPECT_EQ(stored, QStringLiteral("second"));
    }
}

// A fresh profile is known to hold no settings until anything asks for the database; a file
// left from before (or its write-ahead log alone) is never taken for empty.
TEST(ChatStoreKnownEmpty, OnlyAProfileWithoutADatabaseThatNothingHasOpened) {
    {
        TempChatStore fresh;
        // Must be asked before the first read, since that read opens the database and ends the
        // known-empty state.
        EXPECT_TRUE(fresh.store->knownEmpty());
        EXPECT_EQ(await(fresh.store->setting(QStringLiteral("app_language"))), std::nullopt);
        EXPECT_FALSE(fresh.store->knownEmpty());
        // Another store over the same folder finds the file that the first created.
        ChatStore second(fresh.dir.path());
        EXPECT_FALSE(second.knownEmpty());
    }
    {
        TempChatStore walOnly;
        // The folder has to be made by hand, as this store has not opened anything that would
        // create it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(walOnly.databasePath()).absolutePath()));
        // An empty log file without the database beside it is enough: data may sit in the log
        // alone, so its presence rules out a known-empty profile.
        QFile wal(walOnly.databasePath() + QStringLiteral("-wal"));
        ASSERT_TRUE(wal.open(QIODevice::WriteOnly));
        wal.close();
        EXPECT_FALSE(walOnly.store->knownEmpty());
    }
    {
        // Once the database has been asked for, the store is not taken for empty, even before
        // the open has created the file.
        TempChatStore asked;
        auto factory = std::make_shared<DatabaseFactory>(asked.dir.filePath("databases"));
        ChatStore store(factory);
        EXPECT_TRUE(store.knownEmpty());
        // Not awaited yet, so the check that follows sees the state while the open may still be
        // running. The task is awaited before the block ends, which lets the open finish while the
        // store exists.
        auto open = store.db();
        EXPECT_FALSE(store.knownEmpty());
        (void)await(std::move(open));
    }
}

TEST_F(ChatStoreSettings, ClosingWritesWhatIsQueuedAndALaterCallOpensTheFileAgain) {
    const QString key = QStringLiteral("global_prompt");
    const QString value = QStringLiteral("written at exit");
    // This read opens the connection first, so that the save below is queued on an open one.
    EXPECT_EQ(await(store.setting(key)), std::nullopt);
    // Queued on the open connection, never awaited: nothing resumes after the event loop ends.
    auto queued = store.saveSetting(key, value);
    store.close();
    // A second store on the same folder has to read from the file, which proves that close() got
    // the value written and not just remembered.
    ChatStore other(t.dir.path());
    EXPECT_EQ(await(other.setting(key)), value);
    // The closed store opens the file again by itself on the next call.
    EXPECT_EQ(await(store.setting(key)), value);
}
