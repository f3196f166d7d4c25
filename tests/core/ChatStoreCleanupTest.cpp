/*
 * Checks what deleting a chat, clearing the store and sweeping orphans remove from the database,
 * the attachment folder and the key store, and what they leave. Tests lay out rows, settings and
 * files, run one store operation through await, then look at the places it should have changed.
 * Two orders matter. A chat's messages must prove readable before anything of the chat goes, and a
 * clear removes keys before it empties the tables that name them, so that a failed clear can be
 * repeated.
 */
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "support/Async.h"
#include "support/AttachmentFiles.h"
#include "support/FakeSecretStore.h"
#include "support/KeychainChatStore.h"
#include "support/RefusedSetting.h"
#include "support/SecretService.h"
#include "support/TempChatStore.h"
#include "voice/VoiceProviderConfig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

namespace {

const QString taskA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString taskB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

using testsupport::numberedAttachment;

// Builds the stored form of a draft, where the attachments sit under their own key as a JSON
// array. Deletion and sweep find a draft's files through that key.
QString draftJson(const QList<ChatAttachment>& attachments) {
    Json list = Json::array();
    for (const ChatAttachment& a : attachments) {
        list.push_back(a.toJson());
    }
    return QString::fromUtf8(json::dump(Json{{"text", "draft"}, {"attachments", list}}));
}

// Gives the store a fake key store and an attachment folder inside the temporary directory. The
// fixture shares ownership of both, so tests can plant keys and files and look at them without
// going through the store.
class ChatStoreCleanup : public ::testing::Test {
protected:
    void SetUp() override {
        store().setSecretStore(secrets);
        attachments = std::make_shared<AttachmentStore>(temp.dir.filePath("chat_attachments"));
        store().setAttachmentStore(attachments);
        QDir().mkpath(attachments->agentDirectory());
    }

    ChatStore& store() { return *temp.store; }

    // Inserts past the store so that a test can choose the time and put damaged text in the JSON
    // columns. The returned row id is what the library listing is compared with.
    qint64 addMessage(qint64 topic, qint64 createdAt, std::optional<QString> files,
                      std::optional<QString> search = std::nullopt) {
        auto job = [=](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments, "
                      "search_sources) VALUES (?, 'user', 'hi', ?, ?, ?)",
                      topic, createdAt, files, search);
            return c.lastInsertRowId();
        };
        return temp.query(job);
    }
    void put(const QString& key, const QString& value) { await(store().saveSetting(key, value)); }
    std::optional<QString> get(const QString& key) { return await(store().setting(key)); }
    // Creates the file that the attachment refers to and dates it ageMs before now: 3'600'000
    // makes it an hour old, zero makes it too recent for a sweep with an earlier cutoff.
    QString touch(const ChatAttachment& a, qint64 ageMs = 0) {
        const QString path = attachments->file(a);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("abc");
        file.flush(); // a later flush would stamp the file with the current time
        file.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMs),
                         QFileDevice::FileModificationTime);
        return path;
    }
    // A table name cannot be bound as a parameter, so it is joined into the SQL. Callers pass
    // fixed names or names read from the schema.
    qint64 count(const char* table) {
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        auto job = [sql](SqliteConnection& c) {
            auto s = c.prepare(sql);
            s.step();
            return s.columnInt64(0);
        };
        return temp.query(job);
    }

    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<AttachmentStore> attachments;
};

TEST_F(ChatStoreCleanup, DeletingAChatTakesItsDraftFilesTasksNotesAndSettingsAndNothingElse) {
    const qint64 chat = temp.addTopic(QStringLiteral("gone"));
    const qint64 other = temp.addTopic(QStringLiteral("stays"));
    // No file is shared between owners: 1 and 2 belong to the deleted chat, 3 to the other one, 4
    // to the chat's draft and 5 to the draft of a new chat. A file that is wrongly gone or kept
    // thus points to its owner.
    addMessage(chat, 10, ChatAttachment::encode({numberedAttachment(1), numberedAttachment(2)}));
    addMessage(other, 11, ChatAttachment::encode({numberedAttachment(3)}));
    const QString f1 = touch(numberedAttachment(1)), f2 = touch(numberedAttachment(2)),
                  f3 = touch(numberedAttachment(3));
    const QString draftFile = touch(numberedAttachment(4)),
                  newDraftFile = touch(numberedAttachment(5));
    put(settingsKeys::chatDraftTopic(chat), draftJson({numberedAttachment(4)}));
    put(settingsKeys::chatDraftNew(0), draftJson({numberedAttachment(5)}));

    auto projectJob = [](SqliteConnection& c) {
        c.execute("INSERT INTO projects (name) VALUES ('p')");
        c.execute("INSERT INTO knowledge_documents (project_id, name, content, characters, bytes) "
                  "VALUES (1, 'note', 'x', 1, 1)");
    };
    temp.query(projectJob);
    // The topicId inside the JSON ties a task to its chat, while the task's id leads to its notes
    // and its folder.
    const auto task = [](const QString& id, qint64 topic) {
        return QString::fromUtf8(json::dump(Json{{"id", json::toStd(id)}, {"topicId", topic}}));
    };
    put(settingsKeys::agentTask(taskA), task(taskA, chat));
    put(settingsKeys::agentNote(taskA, QStringLiteral("a.md"), 1), QStringLiteral("1"));
    put(settingsKeys::agentTask(taskB), task(taskB, other));
    put(settingsKeys::agentNote(taskB, QStringLiteral("b.md"), 1), QStringLiteral("1"));
    // A hostile id: its row names the chat, but its "*" must not reach a note pattern.
    put(settingsKeys::agentTask(QStringLiteral("*")), task(QStringLiteral("*"), chat));
    // This row names the deleted chat, but its id is a number instead of text, so it must stay.
    // The unreadable row after it must neither go nor stop the deletion.
    put(QStringLiteral("agent_task:numeric"),
        QStringLiteral("{\"id\":7,\"topicId\":%1}").arg(chat));
    put(QStringLiteral("agent_task:broken"), QStringLiteral("not json"));
    // Both tasks get a folder, so the checks below can tell removing one task's folder from
    // emptying the whole agent directory.
    QDir().mkpath(attachments->agentDirectory() + "/" + taskA);
    QDir().mkpath(attachments->agentDirectory() + "/" + taskB);
    for (const QString& key : {settingsKeys::watchSearchTopic(chat),
                               settingsKeys::memoryCursor(chat), settingsKeys::memoryTopic(chat)}) {
        put(key, QString::number(chat));
    }

    await(store().deleteTopic(chat));

    // The chat and the message that remain belong to the other topic. The document hangs on a
    // project, not on a chat, so it has to stay as well.
    EXPECT_EQ(count("topics"), 1);
    EXPECT_EQ(count("messages"), 1);
    EXPECT_EQ(count("knowledge_documents"), 1);
    EXPECT_FALSE(get(settingsKeys::chatDraftTopic(chat)));
    EXPECT_TRUE(get(settingsKeys::chatDraftNew(0)));
    EXPECT_FALSE(get(settingsKeys::agentTask(taskA)));
    EXPECT_FALSE(get(settingsKeys::agentNote(taskA, QStringLiteral("a.md"), 1)));
    EXPECT_FALSE(get(settingsKeys::agentTask(QStringLiteral("*"))));
    EXPECT_TRUE(get(settingsKeys::agentTask(taskB)));
    EXPECT_TRUE(get(settingsKeys::agentNote(taskB, QStringLiteral("b.md"), 1)));
    EXPECT_TRUE(get(QStringLiteral("agent_task:numeric")));
    EXPECT_TRUE(get(QStringLiteral("agent_task:broken")));
    EXPECT_FALSE(QDir(attachments->agentDirectory() + "/" + taskA).exists());
    EXPECT_TRUE(QDir(attachments->agentDirectory() + "/" + taskB).exists());
    EXPECT_FALSE(get(settingsKeys::watchSearchTopic(chat)));
    EXPECT_FALSE(get(settingsKeys::memoryCursor(chat)));
    EXPECT_FALSE(get(settingsKeys::memoryTopic(chat)));
    EXPECT_FALSE(QFile::exists(f1));
    EXPECT_FALSE(QFile::exists(f2));
    EXPECT_FALSE(QFile::exists(draftFile));
    EXPECT_TRUE(QFile::exists(f3));
    EXPECT_TRUE(QFile::exists(newDraftFile));
}

// A stored name that the attachment store never gave out may point anywhere: it is left alone,
// and the chat's own files still go.
TEST_F(ChatStoreCleanup, AFileNameThatIsNotOursIsSkippedAndTheRestAreDeleted) {
    const QString outside = temp.dir.filePath(QStringLiteral("outside.txt"));
    const QString beside = QDir(attachments->directory()).filePath(QStringLiteral("notes.txt"));
    for (const QString& path : {outside, beside}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    // Starts from an attachment with an accepted name and swaps the file name alone, so nothing
    // else can be the reason for a skip.
    const auto named = [](int n, const QString& fileName) {
        ChatAttachment a = numberedAttachment(n);
        a.fileName = fileName;
        return a;
    };
    const qint64 chat = temp.addTopic(QStringLiteral("t"));
    // Seen from the attachment folder, ../outside.txt is the file made above in the temporary
    // directory. The good attachment in the same list shows that one bad name does not end the
    // work.
    addMessage(chat, 1,
               ChatAttachment::encode(
                   {named(7, QStringLiteral("../outside.txt")), numberedAttachment(1)}));
    // This name stays inside the folder, so a check for paths that lead out would not catch it.
    // The form of the name has to decide.
    addMessage(chat, 2, ChatAttachment::encode({named(8, QStringLiteral("notes.txt"))}));
    // A name that is right except for a line break at its end must be skipped without harm to the
    // next entry. In PCRE, which QRegularExpression uses, $ also matches before a final line
    // break, so a pattern that ends in it would let this name pass.
    put(settingsKeys::chatDraftTopic(chat),
        draftJson(
            {named(9, numberedAttachment(1).fileName + QLatin1Char('\n')), numberedAttachment(2)}));
    const QString mine = touch(numberedAttachment(1)), draftFile = touch(numberedAttachment(2));

    await(store().deleteTopic(chat));

    EXPECT_EQ(count("topics"), 0);
    EXPECT_FALSE(QFile::exists(mine));
    EXPECT_FALSE(QFile::exists(draftFile));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(QFile::exists(beside));
}

TEST_F(ChatStoreCleanup, AnUnreadableDraftCountsAsEmpty) {
    const qint64 chat = temp.addTopic(QStringLiteral("t"));
    // A draft that cannot be parsed yields no files and goes with its chat, whereas a damaged
    // message stops the deletion, as the next test shows.
    put(settingsKeys::chatDraftTopic(chat), QStringLiteral("{broken"));
    await(store().deleteTopic(chat));
    EXPECT_EQ(count("topics"), 0);
    EXPECT_FALSE(get(settingsKeys::chatDraftTopic(chat)));
}

TEST_F(ChatStoreCleanup, AChatWithADamagedMessageIsNotTouched) {
    for (const char* damaged : {"{\"not\":\"a list\"}", "[{\"name\":1}]", "garbage"}) {
        // Each kind of damage gets a new database, so the chat is always id 1. The attachment
        // store is the fixture's, and touch() writes the file anew in each round.
        TempChatStore fresh;
        fresh.store->setSecretStore(secrets);
        fresh.store->setAttachmentStore(attachments);
        auto setup = [damaged](SqliteConnection& c) {
            c.execute("INSERT INTO topics (title, model, updated_at) VALUES ('t', 'm', 1)");
            // The readable message comes first: its file would already be gone if files were
            // deleted while later rows were still being read.
            c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments) "
                      "VALUES (1, 'user', 'a', 1, ?)",
                      ChatAttachment::encode({numberedAttachment(1)}));
            c.execute("INSERT INTO messages (topic_id, role, content, created_at, attachments) "
                      "VALUES (1, 'user', 'b', 2, ?)",
                      QString::fromUtf8(damaged));
            c.execute("INSERT INTO settings (key, value) VALUES ('memory_topic_1', 'x')");
        };
        fresh.query(setup);
        const QString file = touch(numberedAttachment(1));
        EXPECT_THROW(await(fresh.store->deleteTopic(1)), AppException) << damaged;
        // One chat, two messages and one setting make 4. A lower sum means that something was
        // removed before the damage was noticed.
        auto rows = [](SqliteConnection& c) {
            auto s = c.prepare("SELECT (SELECT COUNT(*) FROM topics) + (SELECT COUNT(*) FROM "
                               "messages) + (SELECT COUNT(*) FROM settings)");
            s.step();
            return s.columnInt64(0);
        };
        EXPECT_EQ(fresh.query(rows), 4) << damaged;
        EXPECT_TRUE(QFile::exists(file));
    }
}

TEST_F(ChatStoreCleanup, DamagedKnowledgeSourcesAlsoStopTheDeletion) {
    const qint64 chat = temp.addTopic(QStringLiteral("t"));
    // Knowledge sources name no files to delete, yet the whole message has to be readable before
    // its chat may go.
    auto job = [chat](SqliteConnection& c) {
        c.execute("INSERT INTO messages (topic_id, role, content, created_at, knowledge_sources) "
                  "VALUES (?, 'assistant', 'a', 1, '{oops')",
                  chat);
    };
    temp.query(job);
    EXPECT_THROW(await(store().deleteTopic(chat)), AppException);
    EXPECT_EQ(count("topics"), 1);
}

// Rows, keys and files of a populated store, for the clearing tests.
struct Populated {
    QString file;
};

class ChatStoreClear : public ChatStoreCleanup {
protected:
    // Puts at least one row in each table that the clear tests name, with children tied to project
    // 1, document 1, provider 1 and chat 1. The failure test relies on the numbers, such as two
    // services and three settings, so a row added here changes what it must expect.
    Populated populate() {
        auto job = [](SqliteConnection& c) {
            c.execAll(
                {"INSERT INTO providers (name, protocol, base_url, model) VALUES "
                 "('a', 'openai_chat', 'https://a.example', 'm')",
                 "INSERT INTO providers (name, protocol, base_url, model) VALUES "
                 "('b', 'openai_chat', 'https://b.example', 'm')",
                 "INSERT INTO projects (name) VALUES ('p')",
                 "INSERT INTO knowledge_documents (project_id, name, content, characters, "
                 "bytes) VALUES (1, 'd', 'x', 1, 1)",
                 "INSERT INTO knowledge_chunks (document_id, position, content) VALUES "
                 "(1, 0, 'x')",
                 "INSERT INTO model_prompts (provider_id, model, prompt) VALUES (1, 'm', 'p')",
                 "INSERT INTO topics (title, model, updated_at, project_id) VALUES "
                 "('t', 'm', 1, 1)",
                 "INSERT INTO messages (topic_id, role, content, created_at) VALUES "
                 "(1, 'user', 'x', 1)"});
        };
        temp.query(job);
        // The entry without an id stands between two good ones, so s2 is found only if the broken
        // entry is skipped instead of ending the search.
        put(settingsKeys::searchProviders,
            QStringLiteral("[{\"id\":\"s1\"},{\"broken\":true},{\"id\":\"s2\"}]"));
        put(settingsKeys::voiceProviders, QStringLiteral("[{\"id\":\"v1\"}]"));
        put(settingsKeys::chatDraftEpoch, QStringLiteral("epoch"));
        return {touch(numberedAttachment(1))};
    }
};

TEST_F(ChatStoreClear, EmptiesEveryTableDeletesTheNamedKeysAndTheFolder) {
    populate();
    // The first five match ids that populate() put in the tables and settings. The last is named
    // by nothing in the database and has to survive.
    for (const char* entry :
         {"provider_1", "provider_2", "search_s1", "search_s2", "voice_v1", "someone_else"}) {
        secrets->values[QString::fromUtf8(entry)] = QStringLiteral("k");
    }
    await(store().clearAllData());
    for (const char* table : {"messages", "topics", "projects", "knowledge_documents",
                              "knowledge_chunks", "model_prompts", "settings", "providers"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    // Nothing cascades during the clear, so a table added later must be named there too.
    auto tables = [](SqliteConnection& c) {
        // Reads the table names from the schema, so a new table that populate() fills is checked
        // without being added to the list above. sqlite_sequence is SQLite's own record of
        // AUTOINCREMENT counters and may keep rows.
        return c.queryRows("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                           "name <> 'sqlite_sequence'",
                           [](const SqliteStatement& row) { return row.columnText(0); });
    };
    for (const QString& table : temp.query(tables)) {
        EXPECT_EQ(count(table.toUtf8().constData()), 0) << table.toStdString();
    }
    EXPECT_EQ(secrets->values.size(), 1u); // only entries the database named
    EXPECT_TRUE(secrets->values.contains(QStringLiteral("someone_else")));
    EXPECT_FALSE(QDir(attachments->directory()).exists());
    EXPECT_FALSE(get(settingsKeys::chatDraftEpoch));
}

// The keys go before the tables are emptied, so only they are gone after a failed transaction.
TEST_F(ChatStoreClear, AFailureInsideTheTransactionLeavesEveryTableAndFileInPlace) {
    const Populated populated = populate();
    secrets->values[QStringLiteral("provider_1")] = QStringLiteral("k");
    // The trigger fires for a deleted row, so it needs the services that populate() inserted.
    // RAISE(ABORT) then fails the clear while its transaction is open.
    auto trap = [](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse BEFORE DELETE ON providers BEGIN "
               "SELECT RAISE(ABORT, 'injected'); END");
    };
    temp.query(trap);
    EXPECT_THROW(await(store().clearAllData()), DatabaseException);
    // Whatever had been emptied before the trigger fired must be back, which takes one transaction
    // around all the tables.
    EXPECT_EQ(count("providers"), 2);
    EXPECT_EQ(count("messages"), 1);
    EXPECT_EQ(count("topics"), 1);
    EXPECT_EQ(count("knowledge_documents"), 1);
    EXPECT_EQ(count("knowledge_chunks"), 1);
    EXPECT_EQ(count("model_prompts"), 1);
    EXPECT_EQ(count("settings"), 3);
    EXPECT_FALSE(secrets->values.contains(QStringLiteral("provider_1")));
    // Files may go only once the transaction has succeeded, since rows that were kept can still
    // refer to them.
    EXPECT_TRUE(QFile::exists(populated.file));
}

// The clear empties the tables with foreign keys off; whether it fails or commits, a chat
// deleted afterwards still takes its messages along and a message needs its chat.
TEST_F(ChatStoreClear, ForeignKeysHoldAgainAfterAClearThatFailsOrSucceeds) {
    const auto expectForeignKeysHold = [this] {
        auto cascade = [](SqliteConnection& c) {
            c.exec("INSERT INTO topics (title, model, updated_at) VALUES ('later', 'm', 1)");
            const qint64 chat = c.lastInsertRowId();
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                      "VALUES (?, 'user', 'x', 1)",
                      chat);
            c.execute("DELETE FROM topics WHERE id = ?", chat);
            // A count of 0 means the cascade worked. The -1 stands for no result at all, which
            // therefore cannot pass for success.
            return c.queryInt64("SELECT COUNT(*) FROM messages WHERE topic_id = ?", chat)
                .value_or(-1);
        };
        EXPECT_EQ(temp.query(cascade), 0);
        auto dangling = [](SqliteConnection& c) {
            return c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                             "VALUES (999999, 'user', 'x', 1)");
        };
        EXPECT_THROW(temp.query(dangling), DatabaseException);
    };
    populate();
    auto trap = [](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse BEFORE DELETE ON providers BEGIN "
               "SELECT RAISE(ABORT, 'injected'); END");
    };
    temp.query(trap);
    EXPECT_THROW(await(store().clearAllData()), DatabaseException);
    expectForeignKeysHold();

    // With the trigger gone the same store can be cleared, which covers the path that commits. The
    // empty messages table confirms that this clear went through.
    auto untrap = [](SqliteConnection& c) { c.exec("DROP TRIGGER refuse"); };
    temp.query(untrap);
    await(store().clearAllData());
    EXPECT_EQ(count("messages"), 0);
    expectForeignKeysHold();
}

TEST_F(ChatStoreClear, AKeyStoreFailureKeepsTheTablesSoThatARetryRemovesEveryKey) {
    const Populated populated = populate();
    const QStringList entries{QStringLiteral("provider_1"), QStringLiteral("provider_2"),
                              QStringLiteral("search_s1")};
    for (const QString& entry : entries) {
        secrets->values[entry] = QStringLiteral("k");
    }
    // The fake then refuses removals as well, so the clear stops before any table is emptied.
    secrets->failWrites = true;
    EXPECT_THROW(await(store().clearAllData()), SecretStoreException);
    EXPECT_EQ(count("providers"), 2) << "the tables still name the keys";
    EXPECT_TRUE(QFile::exists(populated.file));

    // The second run starts from the same rows, which still name the keys. Had the first run
    // emptied the tables, the link from service to key would be lost.
    secrets->failWrites = false;
    await(store().clearAllData());
    for (const QString& entry : entries) {
        EXPECT_FALSE(secrets->values.contains(entry)) << entry.toStdString();
    }
    EXPECT_EQ(count("providers"), 0);
    EXPECT_FALSE(QFile::exists(populated.file));
}

// An operation that wrote a key and then failed leaves an entry that no table names any more.
TEST_F(ChatStoreClear, KeysThatFailedOperationsLeftBehindAreRemovedToo) {
    const ProviderConfig model{0,
                               QStringLiteral("m"),
                               QStringLiteral("https://m.example/v1"),
                               QStringLiteral("m1"),
                               ApiProtocol::openAi,
                               std::nullopt};
    SearchProviderConfig search;
    search.id = QStringLiteral("s9");
    search.name = QStringLiteral("s");
    search.endpoint = QStringLiteral("https://s.example/search");
    const VoiceProviderConfig voice{QStringLiteral("v9"),    QStringLiteral("v"),
                                    VoiceProtocol::openAi,   QStringLiteral("https://v.example/v1"),
                                    QStringLiteral("asr"),   QStringLiteral("tts"),
                                    QStringLiteral("alloy"), std::nullopt};
    // The function runs one operation up to its failure, and entry is the key that this leaves in
    // the key store. Entries are worked out when the table is built, before any function runs, so
    // provider(1) relies on the saved service getting id 1 in a fresh database.
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString entry;
    };
    const Case cases[] = {
        {"a deletion whose key removal failed",
         [&] {
             const qint64 id = await(store().saveProvider(model, QStringLiteral("sk-m")));
             // The switch is set back before the lambda ends, as the later cases have to write
             // their keys.
             secrets->failWrites = true;
             EXPECT_THROW(await(store().deleteProvider(id)), SecretStoreException);
             secrets->failWrites = false;
         },
         secretEntries::provider(1)},
        {"a search service whose list was refused",
         [&] {
             // The key is written before the list is saved, so refusing the list leaves the key
             // alone in the key store. The refusal is a local object and is gone before the clear
             // runs.
             const RefusedSetting refused(temp, settingsKeys::searchProviders);
             EXPECT_THROW(await(store().saveSearchProvider(search, QStringLiteral("sk-s"))),
                          DatabaseException);
         },
         secretEntries::search(search.id)},
        {"a speech service whose list was refused",
         [&] {
             const RefusedSetting refused(temp, settingsKeys::voiceProviders);
             EXPECT_THROW(await(store().saveVoiceProvider(voice, QStringLiteral("sk-v"))),
                          DatabaseException);
         },
         secretEntries::voice(voice.id)},
    };
    for (const Case& c : cases) {
        c.fail();
        EXPECT_TRUE(secrets->values.contains(c.entry)) << c.name << ": left behind";
    }
    // One clear has to remove the three leftovers together. As no list names them, the tables
    // alone are not enough to find them.
    await(store().clearAllData());
    for (const Case& c : cases) {
        EXPECT_FALSE(secrets->values.contains(c.entry)) << c.name;
    }
    EXPECT_EQ(count("settings"), 0);
}

// Cleared rows are overwritten, not only unlinked: neither the file's free pages nor its
// write-ahead log keep a text that was stored before the clear.
TEST_F(ChatStoreClear, ClearedTextIsReadableNowhereInTheFileOrItsLog) {
    // Random markers will not occur in the file by chance. Two are needed because a text can rest
    // in two places: the log before a checkpoint and the database file after one.
    const QByteArray inFile = "marker-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const QByteArray inLog = "marker-" + QUuid::createUuid().toByteArray(QUuid::Id128);
    const qint64 chat = temp.addTopic(QStringLiteral("t"));
    const auto write = [&](const QByteArray& text) {
        auto job = [chat, text](SqliteConnection& c) {
            c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                      "VALUES (?, 'user', ?, 1)",
                      chat, QString::fromUtf8(text));
        };
        temp.query(job);
    };
    write(inFile);
    // TRUNCATE copies the log into the database file and cuts the log to nothing. The first marker
    // therefore lies in the file and the second, written afterwards, in the log.
    auto checkpoint = [](SqliteConnection& c) { c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); };
    temp.query(checkpoint);
    write(inLog);
    // A file that cannot be opened reads as empty. That suits the log, which may be absent, and
    // then holds no marker either.
    const auto bytes = [&](const QString& suffix) {
        QFile file(temp.databasePath() + suffix);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Without these two, the absence found after the clear would prove nothing, as the markers
    // might never have been where the test looks.
    ASSERT_TRUE(bytes(QString()).contains(inFile));
    ASSERT_TRUE(bytes(QStringLiteral("-wal")).contains(inLog));

    await(store().clearAllData());
    // Both markers are sought in both files, since clearing may itself move pages from the log to
    // the database file.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        const QByteArray raw = bytes(suffix);
        EXPECT_FALSE(raw.contains(inFile)) << suffix.toStdString();
        EXPECT_FALSE(raw.contains(inLog)) << suffix.toStdString();
    }
}

using ChatStoreClearKeychain = KeychainChatStoreTest;

TEST_F(ChatStoreClearKeychain, TheSecretServiceKeepsNoneOfTheApplicationsEntries) {
    temp.store->setAttachmentStore(
        std::make_shared<AttachmentStore>(temp.dir.filePath("chat_attachments")));
    auto job = [](SqliteConnection& c) {
        c.exec("INSERT INTO providers (name, protocol, base_url, model) VALUES "
               "('a', 'openai_chat', 'https://a.example', 'm')");
    };
    temp.query(job);
    await(
        temp.store->saveSetting(settingsKeys::searchProviders, QStringLiteral("[{\"id\":\"s\"}]")));
    // These two keys belong to services that the database still names: the row with id 1 and the
    // search entry s.
    await(keychain->write(secretEntries::provider(1), QStringLiteral("sk-one")));
    await(keychain->write(secretEntries::search(QStringLiteral("s")), QStringLiteral("sk-two")));
    // A service whose row went while its key stayed, as a deletion that failed part-way leaves.
    const ProviderConfig lost{0,
                              QStringLiteral("lost"),
                              QStringLiteral("https://l.example/v1"),
                              QStringLiteral("m"),
                              ApiProtocol::openAi,
                              std::nullopt};
    // Saving through the store writes both row and key. Deleting the row by SQL afterwards leaves
    // the key with nothing to name it.
    const qint64 lostId = await(temp.store->saveProvider(lost, QStringLiteral("sk-three")));
    auto dropRow = [lostId](SqliteConnection& c) {
        c.execute("DELETE FROM providers WHERE id = ?", lostId);
    };
    temp.query(dropRow);

    // Looks the entries up through a separate search instead of the keychain object, so the check
    // does not rest on the class that wrote them.
    const auto entries = [this] { return testsupport::secretToolSearch(serviceName); };
    ASSERT_TRUE(entries().contains(secretEntries::provider(1)));
    ASSERT_TRUE(entries().contains(secretEntries::provider(lostId)));

    await(temp.store->clearAllData());
    const QString after = entries();
    EXPECT_FALSE(after.contains(secretEntries::provider(1)));
    EXPECT_FALSE(after.contains(secretEntries::provider(lostId)));
    EXPECT_FALSE(after.contains(secretEntries::search(QStringLiteral("s"))));
    EXPECT_FALSE(await(keychain->read(secretEntries::provider(1))));
}

TEST_F(ChatStoreCleanup, TheOrphanSweepKeepsReferencedAndRecentFiles) {
    const qint64 chat = temp.addTopic(QStringLiteral("t"));
    addMessage(chat, 1, ChatAttachment::encode({numberedAttachment(1)}));
    put(settingsKeys::chatDraftNew(0), draftJson({numberedAttachment(2)}));
    // The cutoff below lies 60'000 ms before now. Files dated an hour back are older than that and
    // go unless a message or a draft names them. File 4 has no reference either and stays for its
    // age alone.
    const qint64 hour = 3600000;
    const QString byMessage = touch(numberedAttachment(1), hour),
                  byDraft = touch(numberedAttachment(2), hour);
    const QString orphan = touch(numberedAttachment(3), hour),
                  recent = touch(numberedAttachment(4));
    await(store().removeOrphanAttachments(QDateTime::currentMSecsSinceEpoch() - 60000));
    EXPECT_TRUE(QFile::exists(byMessage));
    EXPECT_TRUE(QFile::exists(byDraft));
    EXPECT_FALSE(QFile::exists(orphan));
    EXPECT_TRUE(QFile::exists(recent));
}

TEST_F(ChatStoreCleanup, TheOrphanSweepDeletesNothingWhenAReferenceCannotBeRead) {
    const QString orphan = touch(numberedAttachment(3), 3600000);
    // A draft without its attachment list could hide a reference, so the sweep ends without
    // deleting and without an exception. The cutoff is the present, so the hour-old file would
    // otherwise go.
    put(settingsKeys::chatDraftTopic(9), QStringLiteral("{\"text\":\"no attachments key\"}"));
    await(store().removeOrphanAttachments(QDateTime::currentMSecsSinceEpoch()));
    EXPECT_TRUE(QFile::exists(orphan));

    // With the draft out of the way, the damaged message is the one reason left. Here the sweep
    // throws instead of ending quietly, and again deletes nothing.
    await(store().deleteSetting(settingsKeys::chatDraftTopic(9)));
    addMessage(temp.addTopic(QStringLiteral("t")), 1, QStringLiteral("[1]"));
    EXPECT_THROW(await(store().removeOrphanAttachments(QDateTime::currentMSecsSinceEpoch())),
                 AppException);
    EXPECT_TRUE(QFile::exists(orphan));
}

TEST_F(ChatStoreCleanup, TheLibraryListsNewestMessagesFirstAndEachMessagesFilesInOrder) {
    const qint64 first = temp.addTopic(QStringLiteral("First"));
    const qint64 second = temp.addTopic(QStringLiteral("Second"));
    const qint64 older = addMessage(first, 100, ChatAttachment::encode({numberedAttachment(1)}));
    addMessage(first, 150, std::nullopt);
    const qint64 newer = addMessage(
        second, 200, ChatAttachment::encode({numberedAttachment(2), numberedAttachment(3)}));
    const qint64 sameTime = addMessage(first, 200, ChatAttachment::encode({numberedAttachment(4)}));

    const QList<StoredChatFile> files = await(store().libraryFiles());
    // The two messages at 200 tie and the higher id goes first, so file 4 precedes files 2 and 3,
    // which keep their order within their message. The message at 150 has no files and adds no
    // entry.
    const QList<StoredChatFile> expected{
        {numberedAttachment(4), first, QStringLiteral("First"), sameTime, 200},
        {numberedAttachment(2), second, QStringLiteral("Second"), newer, 200},
        {numberedAttachment(3), second, QStringLiteral("Second"), newer, 200},
        {numberedAttachment(1), first, QStringLiteral("First"), older, 100}};
    EXPECT_EQ(files, expected);

    // An object instead of a list in one message fails the whole listing, so a damaged message is
    // not silently left out.
    addMessage(first, 300, QStringLiteral("{}"));
    EXPECT_THROW(await(store().libraryFiles()), AppException);
}

TEST_F(ChatStoreCleanup, SearchedAndWatchChatsComeFromMessagesAndWatchSettings) {
    const qint64 a = temp.addTopic(QStringLiteral("a")), b = temp.addTopic(QStringLiteral("b"));
    const qint64 c = temp.addTopic(QStringLiteral("c"));
    // Chat a has two messages with sources but appears once, as the result is a set. The empty
    // list and the empty text in b do not count as a search, and c is found by its setting alone.
    addMessage(a, 1, std::nullopt, QStringLiteral("[{\"url\":\"https://x\"}]"));
    addMessage(a, 2, std::nullopt, QStringLiteral("[{\"url\":\"https://y\"}]"));
    addMessage(b, 3, std::nullopt, QStringLiteral("[]"));
    addMessage(b, 4, std::nullopt, QString());
    put(settingsKeys::watchSearchTopic(c), QString::number(c));
    // A value that is not a number is skipped: neither the 99 from the key nor an error comes
    // through.
    put(settingsKeys::watchSearchTopic(99), QStringLiteral("not a number"));
    EXPECT_EQ(await(store().searchedTopicIds()), (QSet<qint64>{a, c}));

    // The empty setting adds nothing, and neither does the conversation whose value is no number,
    // so b is the sole result at first. Once the setting holds a, the two sources are joined.
    put(settingsKeys::watchTopicId, QString());
    put(settingsKeys::watchConversation(QStringLiteral("conv-1")), QString::number(b));
    put(settingsKeys::watchConversation(QStringLiteral("conv-2")), QStringLiteral("x"));
    EXPECT_EQ(await(store().watchTopicIds()), (QSet<qint64>{b}));
    put(settingsKeys::watchTopicId, QString::number(a));
    EXPECT_EQ(await(store().watchTopicIds()), (QSet<qint64>{a, b}));
}

} // namespace
