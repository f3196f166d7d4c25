/*
 * Checks how the store's SQLite file is created, upgraded to version 7, refused or left alone.
 * Most tests first put a file of a given state on disk, then let a TempChatStore open it and
 * compare the schema, the rows or the file bytes with what is expected. Opening happens on first
 * use, so the file must be written before the first query or db() call. Where bytes are compared
 * or the file is reopened directly, the store is reset first so that its connection is closed. The
 * last tests cover the cascades, the column helper and the desktop factory.
 */
#include "core/AppPaths.h"
#include "core/ChatStore.h"
#include "support/TempChatStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <map>

#include <sqlite3.h>

#include <gtest/gtest.h>

namespace {

// Lists one query's rows, the columns of each joined by "|".
QStringList rows(SqliteConnection& c, std::string_view sql) {
    QStringList result;
    auto statement = c.prepare(sql);
    while (statement.step()) {
        QStringList columns;
        for (int i = 0; i < statement.columnCount(); ++i) {
            // Null is spelled out so that it differs from empty text, which would leave nothing
            // between the bars. Numbers come back as text too, so callers can compare whole rows
            // as strings.
            columns << (statement.isNull(i) ? QStringLiteral("NULL") : statement.columnText(i));
        }
        result << columns.join(QLatin1Char('|'));
    }
    return result;
}

// The table name is pasted into the SQL, so pass only fixed names. Ordering by cid gives the order
// of declaration, with columns added by an upgrade at the end.
QStringList columnsOf(SqliteConnection& c, const char* table) {
    return rows(c, std::string("SELECT name FROM pragma_table_info('") + table + "') ORDER BY cid");
}

// Schema objects in creation order, without SQLite's own.
QStringList schemaObjects(SqliteConnection& c) {
    // The filter hides sqlite_sequence, which AUTOINCREMENT brings, and the automatic indexes
    // behind keys such as the one of settings.
    return rows(c, "SELECT type || ':' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
                   "ORDER BY rowid");
}

// The folder is made first because SQLite creates a missing file but not a missing folder. The
// connection closes on return, so the store later opens the file with nobody else on it.
void writeDatabase(const QString& path, std::initializer_list<std::string_view> statements) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SqliteConnection c(path);
    c.execAll(statements);
}

QByteArray fileDigest(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The digest of every file beside (and including) the database file, by name.
std::map<QString, QByteArray> folderDigests(const QString& databasePath) {
    // The "-wal" and "-shm" files lie in the same folder, so comparing two of these maps also
    // shows a file that appeared or vanished, not only changed bytes.
    const QDir folder = QFileInfo(databasePath).absoluteDir();
    std::map<QString, QByteArray> digests;
    for (const QString& name : folder.entryList(QDir::Files)) {
        digests[name] = fileDigest(folder.filePath(name));
    }
    return digests;
}

// A version-1 file with a chat of two messages.
void writeVersionOne(const QString& path) {
    // Ids and times are fixed so that the upgrade test can compare whole rows. The version is set
    // explicitly because SQLite starts a new file at 0, which the store takes for one without a
    // schema.
    writeDatabase(
        path,
        {
            "CREATE TABLE providers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
            "protocol TEXT NOT NULL, base_url TEXT NOT NULL, model TEXT NOT NULL)",
            "CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
            "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, model TEXT NOT NULL, "
            "updated_at INTEGER NOT NULL)",
            "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
            "topic_id INTEGER NOT NULL REFERENCES topics(id) ON DELETE CASCADE, role TEXT NOT "
            "NULL, "
            "content TEXT NOT NULL, created_at INTEGER NOT NULL)",
            "CREATE INDEX messages_topic ON messages(topic_id, id)",
            "INSERT INTO providers VALUES (1, 'Mine', 'openai', 'https://api.example.com/v1', "
            "'m1')",
            "INSERT INTO topics VALUES (1, 'Hello', 1, 'm1', 1700000000000)",
            "INSERT INTO messages VALUES (1, 1, 'user', 'hi', 1700000000001)",
            "INSERT INTO messages VALUES (2, 1, 'assistant', 'hello', 1700000000002)",
            "PRAGMA user_version = 1",
        });
}

// The order for a newly created file. An upgraded file ends up with the same eleven objects in
// another order, since its old tables come first.
const QStringList freshObjects = {
    "table:providers",        "table:projects",          "table:knowledge_documents",
    "table:knowledge_chunks", "index:knowledge_project", "table:topics",
    "table:messages",         "index:messages_topic",    "table:settings",
    "table:model_prompts",    "index:topics_project",
};

} // namespace

TEST(ChatStoreSchema, AMissingFileIsCreatedAtVersionSevenWithTheWholeSchema) {
    TempChatStore t;
    // Constructing the store leaves the disk alone; the file appears with the first db() call.
    EXPECT_FALSE(QFile::exists(t.databasePath()));
    Database* database = await(t.store->db());
    EXPECT_EQ(database->path(), t.databasePath());
    EXPECT_TRUE(QFile::exists(t.databasePath()));
    t.query([](SqliteConnection& c) {
        EXPECT_EQ(c.queryInt64("PRAGMA user_version"), 7);
        EXPECT_EQ(schemaObjects(c), freshObjects);
        EXPECT_EQ(columnsOf(c, "providers").join(','), "id,name,protocol,base_url,model,preset_id");
        EXPECT_EQ(columnsOf(c, "topics").join(','),
                  "id,title,provider_id,model,updated_at,project_id,pinned_at");
        // Here the provider columns stand right after created_at, while an upgraded file has them
        // after the token counts. Code that reads columns by position would therefore break on one
        // of the two.
        EXPECT_EQ(columnsOf(c, "messages").join(','),
                  "id,topic_id,role,content,created_at,provider_id,provider_name,"
                  "provider_preset_id,model_id,first_token_ms,total_ms,input_tokens,"
                  "output_tokens,search_sources,attachments,knowledge_sources");
        EXPECT_EQ(columnsOf(c, "settings").join(','), "key,value");
        EXPECT_EQ(columnsOf(c, "model_prompts").join(','), "provider_id,model,prompt");
        EXPECT_EQ(columnsOf(c, "projects").join(','), "id,name,instructions,memory");
        EXPECT_EQ(columnsOf(c, "knowledge_documents").join(','),
                  "id,project_id,name,content,characters,bytes");
        EXPECT_EQ(columnsOf(c, "knowledge_chunks").join(','), "document_id,position,content");
        // Constraints: type|notnull|default|pk of the columns that carry one.
        EXPECT_EQ(rows(c,
                       "SELECT name || '|' || type || '|' || \"notnull\" || '|' || "
                       "coalesce(dflt_value, '-') || '|' || pk FROM pragma_table_info('topics')"),
                  QStringList({"id|INTEGER|0|-|1", "title|TEXT|1|-|0", "provider_id|INTEGER|0|-|0",
                               "model|TEXT|1|-|0", "updated_at|INTEGER|1|-|0",
                               "project_id|INTEGER|0|-|0", "pinned_at|INTEGER|1|0|0"}));
        // The pk value is a column's place in the primary key, so 1 and 2 mean the key is the pair
        // of document and position.
        EXPECT_EQ(
            rows(c, "SELECT name, pk FROM pragma_table_info('knowledge_chunks') WHERE pk > 0"),
            QStringList({"document_id|1", "position|2"}));
        // Each line reads child>parent.column:action. Messages refer only to topics: their
        // provider_id is no foreign key, so deleting a provider doesn't touch them.
        EXPECT_EQ(rows(c, "SELECT m.name || '>' || f.\"table\" || '.' || f.\"to\" || ':' || "
                          "f.on_delete FROM sqlite_schema m, pragma_foreign_key_list(m.name) f "
                          "WHERE m.type = 'table' ORDER BY m.name, f.\"from\""),
                  QStringList({"knowledge_chunks>knowledge_documents.id:CASCADE",
                               "knowledge_documents>projects.id:CASCADE",
                               "messages>topics.id:CASCADE", "model_prompts>providers.id:CASCADE",
                               "topics>projects.id:SET NULL", "topics>providers.id:SET NULL"}));
    });
}

TEST(ChatStoreSchema, EveryConnectionIsDurable) {
    TempChatStore t;
    const auto pragmas = t.query([](SqliteConnection& c) {
        return rows(c, "SELECT (SELECT foreign_keys FROM pragma_foreign_keys) || ',' || "
                       "(SELECT journal_mode FROM pragma_journal_mode) || ',' || "
                       "(SELECT synchronous FROM pragma_synchronous) || ',' || "
                       "(SELECT timeout FROM pragma_busy_timeout)");
    });
    // Foreign keys on, write-ahead log, synchronous 2 (FULL, which syncs the log at each commit)
    // and a wait of 5000 ms for a lock. SQLite keeps foreign_keys, synchronous and the timeout per
    // connection, not in the file, so they must be set at every opening.
    EXPECT_EQ(pragmas, QStringList({"1,wal,2,5000"}));
}

TEST(ChatStoreSchema, AVersionOneFileGetsEveryPieceInOrderAndKeepsItsRows) {
    TempChatStore t;
    writeVersionOne(t.databasePath());
    t.query([](SqliteConnection& c) {
        EXPECT_EQ(c.queryInt64("PRAGMA user_version"), 7);
        // The four objects of version 1 keep their places and the others follow in the order the
        // upgrade adds them.
        EXPECT_EQ(
            schemaObjects(c),
            QStringList({"table:providers", "table:topics", "table:messages",
                         "index:messages_topic", "table:settings", "table:model_prompts",
                         "table:projects", "table:knowledge_documents", "table:knowledge_chunks",
                         "index:knowledge_project", "index:topics_project"}));
        EXPECT_EQ(columnsOf(c, "providers").join(','), "id,name,protocol,base_url,model,preset_id");
        EXPECT_EQ(columnsOf(c, "topics").join(','),
                  "id,title,provider_id,model,updated_at,project_id,pinned_at");
        // ALTER TABLE appends columns, so this list shows the order of the steps: model and
        // timings, then the provider, then sources and attachments.
        EXPECT_EQ(columnsOf(c, "messages").join(','),
                  "id,topic_id,role,content,created_at,model_id,first_token_ms,total_ms,"
                  "input_tokens,output_tokens,provider_id,provider_name,provider_preset_id,"
                  "search_sources,attachments,knowledge_sources");
        EXPECT_EQ(rows(c, "SELECT * FROM providers"),
                  QStringList({"1|Mine|openai|https://api.example.com/v1|m1|NULL"}));
        // The old topic gets no project but a pinned_at of 0: that column is NOT NULL, and SQLite
        // adds such a column only with a default that isn't null.
        EXPECT_EQ(rows(c, "SELECT * FROM topics"),
                  QStringList({"1|Hello|1|m1|1700000000000|NULL|0"}));
        // Five values from the old row and eleven nulls for the added columns, sixteen in all.
        EXPECT_EQ(rows(c, "SELECT * FROM messages ORDER BY id"),
                  QStringList({"1|1|user|hi|1700000000001|NULL|NULL|NULL|NULL|NULL|NULL|NULL|"
                               "NULL|NULL|NULL|NULL",
                               "2|1|assistant|hello|1700000000002|NULL|NULL|NULL|NULL|NULL|NULL|"
                               "NULL|NULL|NULL|NULL|NULL"}));
    });
}

TEST(ChatStoreSchema, AVersionSixFileWithKnowledgeSourcesGetsOnlyTheMissingPieces) {
    TempChatStore t;
    // This file already has knowledge_sources but lacks the project tables, the two topic columns
    // and both newer indexes. A plain ALTER TABLE for knowledge_sources would fail on the
    // duplicate name, so the upgrade has to look before it adds.
    writeDatabase(
        t.databasePath(),
        {"CREATE TABLE providers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
         "protocol TEXT NOT NULL, base_url TEXT NOT NULL, model TEXT NOT NULL, preset_id TEXT)",
         "CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
         "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, "
         "model TEXT NOT NULL, updated_at INTEGER NOT NULL)",
         "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, "
         "topic_id INTEGER NOT NULL REFERENCES topics(id) ON DELETE CASCADE, "
         "role TEXT NOT NULL, content TEXT NOT NULL, created_at INTEGER NOT NULL, "
         "model_id TEXT, first_token_ms INTEGER, total_ms INTEGER, input_tokens INTEGER, "
         "output_tokens INTEGER, provider_id INTEGER, provider_name TEXT, "
         "provider_preset_id TEXT, search_sources TEXT, attachments TEXT, "
         "knowledge_sources TEXT)",
         "CREATE INDEX messages_topic ON messages(topic_id, id)",
         "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
         "CREATE TABLE model_prompts (provider_id INTEGER NOT NULL REFERENCES providers(id) "
         "ON DELETE CASCADE, model TEXT NOT NULL, prompt TEXT NOT NULL, "
         "PRIMARY KEY(provider_id, model))",
         "INSERT INTO topics VALUES (4, 'Chat', NULL, 'm', 5)",
         "INSERT INTO messages (topic_id, role, content, created_at, knowledge_sources) "
         "VALUES (4, 'assistant', 'a', 6, '[]')",
         "INSERT INTO settings VALUES ('search_enabled', '1')", "PRAGMA user_version = 6"});
    t.query([](SqliteConnection& c) {
        EXPECT_EQ(c.queryInt64("PRAGMA user_version"), 7);
        EXPECT_EQ(columnsOf(c, "topics").join(','),
                  "id,title,provider_id,model,updated_at,project_id,pinned_at");
        // Still sixteen, as in the file written above: nothing was added twice.
        EXPECT_EQ(columnsOf(c, "messages").size(), 16);
        EXPECT_EQ(rows(c, "SELECT knowledge_sources FROM messages"), QStringList({"[]"}));
        EXPECT_EQ(rows(c, "SELECT pinned_at FROM topics"), QStringList({"0"}));
        EXPECT_EQ(c.queryText("SELECT value FROM settings"), QStringLiteral("1"));
        // Six objects were there before, five tables and an index; the upgrade adds three tables
        // and two indexes.
        EXPECT_EQ(schemaObjects(c).size(), 11);
    });
}

TEST(ChatStoreSchema, ANewerFileIsRefusedUnchangedWhileTheCauseLasts) {
    // The three states a newer file can be found in: no log at all, log mode after a clean close,
    // and log mode with commits still waiting in the log.
    enum class Journal { rollback, wal, walWithLog };
    for (const Journal journal : {Journal::rollback, Journal::wal, Journal::walWithLog}) {
        SCOPED_TRACE(int(journal));
        TempChatStore t;
        {
            QDir().mkpath(QFileInfo(t.databasePath()).absolutePath());
            SqliteConnection c(t.databasePath());
            // The table and its first row are committed before the switch to WAL, so they are in
            // the main file in all three cases.
            c.execAll({"CREATE TABLE future (x)", "INSERT INTO future VALUES (1)",
                       journal == Journal::rollback ? "PRAGMA journal_mode = DELETE"
                                                    : "PRAGMA journal_mode = WAL"});
            if (journal == Journal::walWithLog) {
                // The last commits stay in the log and its index, as after a crash.
                sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            }
            // In the walWithLog case this row and the version 8 exist only in the log. The main
            // file alone still says version 0, so the store must read the log to see that the file
            // is newer.
            c.execAll({"INSERT INTO future VALUES (2)", "PRAGMA user_version = 8"});
        }
        if (journal == Journal::walWithLog) {
            // Makes sure the setup worked; without a log left behind this case would only repeat
            // the one before it.
            ASSERT_GT(QFileInfo(t.databasePath() + QStringLiteral("-wal")).size(), 0);
            ASSERT_TRUE(QFileInfo::exists(t.databasePath() + QStringLiteral("-shm")));
        }
        const std::map<QString, QByteArray> before = folderDigests(t.databasePath());
        // The second round shows that the same store refuses again rather than going on with a
        // half-opened database.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                // Any call that needs the database would do; reading a setting makes the store
                // open it.
                await(t.store->setting(QStringLiteral("search_enabled")));
                FAIL() << "a version-8 file was opened";
            } catch (const DatabaseVersionException& error) {
                EXPECT_TRUE(
                    error.message().contains(QStringLiteral("can't change version from 8 to 7")));
                EXPECT_TRUE(error.message().contains(t.databasePath()));
            }
        }
        // Closing the last connection normally moves the log into the main file and deletes it.
        // Comparing only after the close therefore covers that moment as well.
        t.store.reset();
        EXPECT_EQ(folderDigests(t.databasePath()), before);
    }
}

TEST(ChatStoreSchema, AFileThatIsNoDatabaseOrIsDamagedFailsNamingItAndStaysUnchanged) {
    // A valid file to damage: its first page holds the schema.
    QByteArray valid;
    {
        TempChatStore source;
        // Any write will do here: it makes the store create the file with its full schema.
        await(source.store->saveSetting(QStringLiteral("k"), QStringLiteral("v")));
        // Leaving WAL moves the log into the main file, so the bytes read below are a complete
        // database by themselves.
        source.query([](SqliteConnection& c) { c.exec("PRAGMA journal_mode = DELETE"); });
        source.store.reset();
        QFile file(source.databasePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        valid = file.readAll();
    }
    QByteArray schemaPageBroken = valid;
    // The first 100 bytes are the SQLite header and stay intact; the rest of the first 4096-byte
    // page is overwritten. The file still passes for a database until its schema is read.
    for (int i = 100; i < 4096; ++i) {
        schemaPageBroken[i] = char(0xA5);
    }
    QByteArray headerBroken = valid;
    // Bytes 16 and 17 hold the page size, high byte first, so 4096 is stored as 10 00 and becomes
    // 03 00, or 768.
    headerBroken[16] = char(0x03); // page size 0x0300 is no power of two
    // The damage is met at different depths: no SQLite header at all, an impossible header value,
    // an unreadable schema, and a file of 60 bytes that ends inside the 100-byte header.
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"text", QByteArray("this is a note, not a database\n").repeated(200)},
        {"header", headerBroken},
        {"schema page", schemaPageBroken},
        {"truncated header", valid.left(60)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        TempChatStore t;
        QDir().mkpath(QFileInfo(t.databasePath()).absolutePath());
        {
            QFile file(t.databasePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(item.content);
        }
        try {
            await(t.store->db());
            FAIL() << "a damaged file was opened";
        } catch (const DatabaseException& error) {
            EXPECT_TRUE(error.message().contains(t.databasePath())) << error.what();
            // The version error is caught by this handler too, being derived from
            // DatabaseException. A damaged file must not be reported as one from a newer version.
            EXPECT_FALSE(dynamic_cast<const DatabaseVersionException*>(&error));
        }
        t.store.reset();
        QFile file(t.databasePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), item.content);
        // No journal, log or backup copy may be left beside the refused file.
        EXPECT_EQ(QDir(QFileInfo(t.databasePath()).absolutePath()).entryList(QDir::Files),
                  QStringList({"model_chat.db"}));
    }
}

TEST(ChatStoreSchema, AFailingUpgradeRollsBackEverythingAndKeepsTheVersion) {
    TempChatStore t;
    // A version-1 file without its messages table: the upgrade fails after adding a column and
    // two tables.
    writeDatabase(
        t.databasePath(),
        {"CREATE TABLE providers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
         "protocol TEXT NOT NULL, base_url TEXT NOT NULL, model TEXT NOT NULL)",
         "INSERT INTO providers VALUES (1, 'Mine', 'openai', 'https://x.example', 'm')",
         "PRAGMA user_version = 1"});
    // The second attempt has to start from the same version-1 file and fail in the same way, since
    // the first one left nothing behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            await(t.store->db());
            FAIL() << "an upgrade over a missing table succeeded";
        } catch (const DatabaseException& error) {
            EXPECT_TRUE(error.message().contains(QStringLiteral("no such table")));
        }
    }
    t.store.reset();
    // Opened directly and read-only, because going through the store would start the upgrade
    // again.
    SqliteConnection c(t.databasePath(), SqliteConnection::Mode::readOnly);
    EXPECT_EQ(c.queryInt64("PRAGMA user_version"), 1);
    EXPECT_EQ(schemaObjects(c), QStringList({"table:providers"}));
    // Five columns means that the preset_id added before the failure is gone. SQLite rolls back
    // schema changes and user_version along with the rest of a transaction.
    EXPECT_EQ(columnsOf(c, "providers").size(), 5);
    EXPECT_EQ(rows(c, "SELECT name FROM providers"), QStringList({"Mine"}));
}

TEST(ChatStoreSchema, AFailingCreationLeavesNoTables) {
    TempChatStore t;
    // An unversioned file that already has one of the tables: the plain CREATE TABLE fails.
    writeDatabase(t.databasePath(), {"CREATE TABLE topics (x)"});
    EXPECT_THROW(await(t.store->db()), DatabaseException);
    t.store.reset();
    SqliteConnection c(t.databasePath(), SqliteConnection::Mode::readOnly);
    EXPECT_EQ(c.queryInt64("PRAGMA user_version"), 0);
    // A new file gets providers, projects and the knowledge tables before topics, so these had
    // been created when the clash came and must have been rolled back.
    EXPECT_EQ(schemaObjects(c), QStringList({"table:topics"}));
}

TEST(ChatStoreSchema, DeletionsCascadeAsTheOtherStoresRelyOn) {
    TempChatStore t;
    t.query([](SqliteConnection& c) {
        // Topic 1 belongs to the project and has two messages, topic 2 has no project and one
        // message; both use the provider. The document has two chunks.
        c.execAll({
            "INSERT INTO providers (id, name, protocol, base_url, model) VALUES (1, 'P', 'o', 'u', "
            "'m')",
            "INSERT INTO projects (id, name) VALUES (1, 'Work')",
            "INSERT INTO topics (id, title, provider_id, model, updated_at, project_id) "
            "VALUES (1, 'a', 1, 'm', 1, 1), (2, 'b', 1, 'm', 1, NULL)",
            "INSERT INTO messages (topic_id, role, content, created_at) VALUES (1, 'user', 'x', "
            "1), "
            "(1, 'assistant', 'y', 2), (2, 'user', 'z', 3)",
            "INSERT INTO knowledge_documents (id, project_id, name, content, characters, bytes) "
            "VALUES (1, 1, 'doc', 'text', 4, 4)",
            "INSERT INTO knowledge_chunks VALUES (1, 0, 'te'), (1, 1, 'xt')",
            "INSERT INTO model_prompts VALUES (1, 'm', 'be brief')",
        });
        // Takes the one message of topic 2 along and leaves two of the three.
        c.exec("DELETE FROM topics WHERE id = 2");
        EXPECT_EQ(c.queryInt64("SELECT count(*) FROM messages"), 2);
        // The delete travels two steps, from project to document and from document to chunks. The
        // topic only loses its link, so the chat outlives its project.
        c.exec("DELETE FROM projects WHERE id = 1");
        EXPECT_EQ(c.queryInt64("SELECT count(*) FROM knowledge_documents"), 0);
        EXPECT_EQ(c.queryInt64("SELECT count(*) FROM knowledge_chunks"), 0);
        EXPECT_EQ(rows(c, "SELECT id, project_id FROM topics"), QStringList({"1|NULL"}));
        c.exec("DELETE FROM providers WHERE id = 1");
        EXPECT_EQ(c.queryInt64("SELECT count(*) FROM model_prompts"), 0);
        EXPECT_EQ(rows(c, "SELECT provider_id FROM topics"), QStringList({"NULL"}));
        // Deleting the provider removed its prompt and cleared the topic's link, but the
        // conversation itself stays.
        EXPECT_EQ(c.queryInt64("SELECT count(*) FROM messages"), 2);
    });
}

TEST(ChatStoreSchema, AddMissingColumnsAddsOnlyAbsentColumnsAndRefusesForeignNames) {
    QTemporaryDir dir;
    SqliteConnection c(dir.filePath(QStringLiteral("x.db")));
    c.exec("CREATE TABLE t (a TEXT)");
    // Only names are compared: "a" exists as TEXT, so the request for INTEGER NOT NULL is skipped
    // and its type stays as it was.
    addMissingColumns(c, "t", {{"a", "INTEGER NOT NULL"}, {"c", "TEXT"}, {"d", "INTEGER"}});
    EXPECT_EQ(rows(c, "SELECT name || ':' || type FROM pragma_table_info('t')"),
              QStringList({"a:TEXT", "c:TEXT", "d:INTEGER"}));
    // Table and column names can't be bound as SQL parameters and have to be part of the statement
    // text, so anything but a plain name is refused.
    EXPECT_THROW(addMissingColumns(c, "t; DROP TABLE t", {{"e", "TEXT"}}), StateError);
    EXPECT_THROW(addMissingColumns(c, "t", {{"e TEXT, f", "TEXT"}}), StateError);
    // Still a, c and d: neither refused call added a column.
    EXPECT_EQ(columnsOf(c, "t").size(), 3);
}

TEST(ChatStoreSchema, TheDesktopFactoryOpensUnderTheApplicationSupportFolder) {
    QTemporaryDir dir;
    // The folders and the installed factory are shared by the whole process, so both are put back
    // for the tests that follow.
    const auto saved = appPaths::folders();
    appPaths::configure({dir.path(), dir.path(), QString()});
    // Must come after configure, because the factory takes its folder from the application paths.
    configureDesktopSqlite();
    const auto installed = installedDatabaseFactory();
    installDatabaseFactory(nullptr);
    appPaths::configure(saved);
    // Checked only after the shared state is restored, since a failing ASSERT leaves the test at
    // once.
    ASSERT_TRUE(installed);
    // The factory still names the temporary folder although the paths have been set back, so it
    // fixed its folder when it was installed.
    EXPECT_EQ(installed->databasesPath(), QDir(dir.path()).filePath(QStringLiteral("databases")));

    // A store over that factory opens model_chat.db there.
    ChatStore store(installed);
    Database* database = await(store.db());
    EXPECT_EQ(database->path(),
              QDir(dir.path()).filePath(QStringLiteral("databases/model_chat.db")));
    // Compares addresses: both calls must give the same shared store, not a new one each time.
    EXPECT_EQ(&ChatStore::instance(), &ChatStore::instance());
}
