// The database thread against the bare SQLite C API doing the same work on the calling thread:
// one awaited read, a thousand reads issued together, creating a version-7 file and upgrading
// a version-1 file with 10,000 messages; and the preferences load against one awaited read.
#include "core/AppPaths.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "support/BareSqlite.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeMessenger.h"
#include "support/FakeSystemAppearance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <utility>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using bareSqlite::check;
using bareSqlite::exec;

// Measures store operations in pairs: one benchmark awaits the store, its partner does matching
// work through SQLite calls on a connection from openBare. The fixtures write their rows through
// the store, and the bare side then opens the same database file by its path. The first-open
// benchmarks instead start each iteration from an empty folder or from a copy of a prepared old
// file, and read the schema version back afterwards. Checks on the values read follow the timed
// loops, so a benchmark that read nothing fails rather than looking fast.
sqlite3* openBare(const QString& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr),
          db);
    // Foreign keys, the busy timeout and the synchronous level belong to the connection, not to
    // the file, so each open has to set them again. Only the WAL mode stays recorded in the file.
    exec(db, "PRAGMA foreign_keys = ON");
    // Set before the switch to WAL, so that a lock held by another connection is waited for up to
    // 5 seconds instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = FULL");
    return db;
}

void reportMedian(benchmark::State& state, std::vector<double>& micros) {
    // Without samples the index below would point past the end of the vector.
    if (micros.empty()) {
        return;
    }
    // Sorts the caller's samples in place, so their time order is lost afterwards.
    std::sort(micros.begin(), micros.end());
    // With an even count this is the upper of the two middle values: 10 samples give index 5 for
    // the median and index 9 for the 90th percentile. A single sample serves as both.
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

// A store with 1,000 settings rows.
struct SettingsFixture {
    // Declared before the store, which takes its path. Members are destroyed in reverse order, so
    // the store goes before its folder is removed.
    QTemporaryDir dir;
    ChatStore store{dir.path()};
    SettingsFixture() {
        auto job = [](SqliteConnection& c) {
            for (int i = 0; i < 1000; ++i) {
                c.execute("INSERT INTO settings (key, value) VALUES (?, ?)",
                          QStringLiteral("key_%1").arg(i), QStringLiteral("value %1").arg(i));
            }
        };
        // All 1,000 rows share one commit, and drive waits for it, so a bare connection opened
        // after the constructor sees them.
        drive(store.transaction(job));
    }
    // Has to match the place where the store keeps its file. At a wrong path openBare could create
    // an empty database, and preparing the query would then fail for lack of a settings table.
    QString path() const { return dir.filePath(QStringLiteral("databases/model_chat.db")); }
};

// The key is the table's primary key, so a lookup gives one row or none.
constexpr const char* selectSetting = "SELECT value FROM settings WHERE key = ? LIMIT 1";

// Runs a prepared one-key query and leaves the statement ready for the next call. A missing row
// gives a null string, while a stored empty value gives an empty string that is not null; callers
// count hits with isNull and depend on that difference.
QString bareRead(sqlite3* db, sqlite3_stmt* statement, const QByteArray& key) {
    // SQLITE_STATIC means that SQLite keeps the pointer and makes no copy, so key must stay alive
    // until the bindings are cleared below.
    sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_STATIC);
    QString value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // Copies the text at once, because SQLite's pointer is only valid until the statement is
        // stepped or reset.
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                  sqlite3_column_bytes(statement, 0));
    }
    // Reset reports the error of the step before it, so a failed read is caught here and does not
    // pass as a missing row.
    check(sqlite3_reset(statement), db);
    // A reset keeps the bindings; clearing them drops the pointer to the caller's key.
    sqlite3_clear_bindings(statement);
    return value;
}

// Takes its own time for each read besides the library's mean, so that the median and the 90th
// percentile can be reported. The end time is taken before push_back runs, which keeps the growth
// of the vector out of these samples.
void awaitedRead(benchmark::State& state) {
    SettingsFixture fixture;
    const QString key = QStringLiteral("key_500");
    std::vector<double> micros;
    std::optional<QString> value;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        value = drive(fixture.store.setting(key));
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    expectResult(value.value_or(QString()), QStringLiteral("value 500"), "setting read");
    reportMedian(state, micros);
}
BENCHMARK(awaitedRead)->Unit(benchmark::kMicrosecond);

// Reads the same row as awaitedRead from a file filled the same way. The statement is prepared
// once outside the loop, so the samples hold only the key conversion, the step, the copy of the
// value and the reset.
void bareReadOneThread(benchmark::State& state) {
    SettingsFixture fixture;
    sqlite3* db = openBare(fixture.path());
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, selectSetting, -1, &statement, nullptr), db);
    const QByteArray key = QByteArrayLiteral("key_500");
    std::vector<double> micros;
    QString value;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The same key text conversion as the store does.
        value = bareRead(db, statement, QString::fromLatin1(key).toUtf8());
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    expectResult(value, QStringLiteral("value 500"), "bare setting read");
    reportMedian(state, micros);
    // The statement goes first, because sqlite3_close_v2 keeps a connection alive while statements
    // on it remain.
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}
BENCHMARK(bareReadOneThread)->Unit(benchmark::kMicrosecond);

// QCoro tasks start when they are called, so the first loop issues all 1,000 reads before the
// second awaits any. Awaiting inside the first loop would turn them into single reads one after
// another. The store is taken by reference and must outlive the task, which holds as the caller
// drives it to its end.
QCoro::Task<int> thousandTogether(ChatStore& store) {
    std::vector<QCoro::Task<std::optional<QString>>> reads;
    reads.reserve(1000);
    for (int i = 0; i < 1000; ++i) {
        reads.push_back(store.setting(QStringLiteral("key_%1").arg(i)));
    }
    int found = 0;
    for (auto& read : reads) {
        // Counts the keys that had a row, so a complete run gives 1,000.
        found += (co_await std::move(read)).has_value() ? 1 : 0;
    }
    co_return found;
}

void thousandReadsTogether(benchmark::State& state) {
    SettingsFixture fixture;
    int found = 0;
    for (auto _ : state) {
        found = drive(thousandTogether(fixture.store));
    }
    expectResult(found, 1000, "rows read together");
}
// The process CPU time includes the work of other threads, which the calling thread's own time
// would miss. Real time decides how many iterations run.
BENCHMARK(thousandReadsTogether)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void thousandReadsBare(benchmark::State& state) {
    SettingsFixture fixture;
    sqlite3* db = openBare(fixture.path());
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, selectSetting, -1, &statement, nullptr), db);
    int found = 0;
    for (auto _ : state) {
        // Starts again in each iteration, so the check after the loop sees the count of the last
        // one, not a sum.
        found = 0;
        for (int i = 0; i < 1000; ++i) {
            // The temporary key bytes live until the end of this whole expression, long enough for
            // the pointer that bareRead binds.
            found +=
                bareRead(db, statement, QStringLiteral("key_%1").arg(i).toUtf8()).isNull() ? 0 : 1;
        }
        benchmark::DoNotOptimize(std::as_const(found));
    }
    expectResult(found, 1000, "bare rows read");
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}
// Measured in the same way as thousandReadsTogether, so that the figures can be compared.
BENCHMARK(thousandReadsBare)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Reads the version through a connection of its own, so it sees only what was committed to the
// file. A file that openBare had to create has version 0 and fails the callers' check for 7.
int userVersion(const QString& path) {
    sqlite3* db = openBare(path);
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr), db);
    check(sqlite3_step(statement), db);
    const int version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
    return version;
}

// The statements of the version-7 create step, as the store runs them.
constexpr const char* createStatements[] = {
    "CREATE TABLE providers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "protocol TEXT NOT NULL, base_url TEXT NOT NULL, model TEXT NOT NULL, preset_id TEXT)",
    "CREATE TABLE IF NOT EXISTS projects (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
    "NULL, instructions TEXT NOT NULL DEFAULT '', memory TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS knowledge_documents (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "project_id INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE, name TEXT NOT NULL, "
    "content TEXT NOT NULL, characters INTEGER NOT NULL, bytes INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS knowledge_chunks (document_id INTEGER NOT NULL REFERENCES "
    "knowledge_documents(id) ON DELETE CASCADE, position INTEGER NOT NULL, content TEXT NOT "
    "NULL, PRIMARY KEY(document_id, position))",
    "CREATE INDEX IF NOT EXISTS knowledge_project ON knowledge_documents(project_id)",
    "CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
    "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, model TEXT NOT NULL, "
    "updated_at INTEGER NOT NULL, project_id INTEGER REFERENCES projects(id) ON DELETE SET "
    "NULL, pinned_at INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, topic_id INTEGER NOT NULL "
    "REFERENCES topics(id) ON DELETE CASCADE, role TEXT NOT NULL, content TEXT NOT NULL, "
    "created_at INTEGER NOT NULL, provider_id INTEGER, provider_name TEXT, provider_preset_id "
    "TEXT, model_id TEXT, first_token_ms INTEGER, total_ms INTEGER, input_tokens INTEGER, "
    "output_tokens INTEGER, search_sources TEXT, attachments TEXT, knowledge_sources TEXT)",
    "CREATE INDEX messages_topic ON messages(topic_id, id)",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS model_prompts (provider_id INTEGER NOT NULL REFERENCES "
    "providers(id) ON DELETE CASCADE, model TEXT NOT NULL, prompt TEXT NOT NULL, PRIMARY "
    "KEY(provider_id, model))",
    "CREATE INDEX topics_project ON topics(project_id)",
};

// Times the store's first open over a fresh folder that holds a copy of seed, when given.
void firstOpen(benchmark::State& state, const std::optional<QString>& seed) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        if (seed) {
            // QFile::copy does not create folders, so the store's subfolder must exist before the
            // seed is copied into it.
            QDir().mkpath(dir->filePath(QStringLiteral("databases")));
            QFile::copy(*seed, dir->filePath(QStringLiteral("databases/model_chat.db")));
        }
        auto store = std::make_unique<ChatStore>(dir->path());
        state.ResumeTiming();
        // The only timed step: awaiting db() until the database is open, with any creation or
        // upgrade that this takes.
        benchmark::DoNotOptimize(drive(store->db()));
        state.PauseTiming();
        expectResult(userVersion(dir->filePath(QStringLiteral("databases/model_chat.db"))), 7,
                     "opened version");
        // The store goes before the folder, so that its file is no longer in use when the folder
        // is removed.
        store.reset();
        dir.reset();
        // The timer must run again before the iteration ends, since the next one begins by pausing
        // it.
        state.ResumeTiming();
    }
}

void createVersionSeven(benchmark::State& state) {
    // Without a seed the folder is empty, so the open has to create the whole schema.
    firstOpen(state, std::nullopt);
}
BENCHMARK(createVersionSeven)->Unit(benchmark::kMillisecond);

// Times opening a bare connection to a fresh file (a copy of seed, when given) and the work
// done on it; making and removing the file are not timed.
template <typename Work>
void bareFirstOpen(benchmark::State& state, const std::optional<QString>& seed, Work work) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        const QString path = dir->filePath(QStringLiteral("model_chat.db"));
        if (seed) {
            QFile::copy(*seed, path);
        }
        state.ResumeTiming();
        sqlite3* db = openBare(path);
        work(db);
        state.PauseTiming();
        // Closed before the version is read, so userVersion works on what this connection left in
        // the file.
        sqlite3_close_v2(db);
        expectResult(userVersion(path), 7, "bare version");
        dir.reset();
        state.ResumeTiming();
    }
}

void createVersionSevenBare(benchmark::State& state) {
    bareFirstOpen(state, std::nullopt, [](sqlite3* db) {
        // The tables and the version number commit together, so a failure halfway leaves no
        // half-made schema marked as version 7.
        exec(db, "BEGIN IMMEDIATE");
        for (const char* sql : createStatements) {
            exec(db, sql);
        }
        exec(db, "PRAGMA user_version = 7");
        exec(db, "COMMIT");
    });
}
BENCHMARK(createVersionSevenBare)->Unit(benchmark::kMillisecond);

// A version-1 file with 100 chats of 100 messages each, made once and copied per iteration.
const QString& versionOneTemplate() {
    // Both statics last until the program ends, and the folder is made first because the path lies
    // in it. Later calls return the path without building the file again.
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("v1.db"));
        sqlite3* db = nullptr;
        // Opened without openBare, so the file keeps SQLite's default journal mode instead of WAL,
        // and the copies start from there too.
        check(sqlite3_open(file.toUtf8().constData(), &db), db);
        exec(db, "CREATE TABLE providers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT "
                 "NULL, protocol TEXT NOT NULL, base_url TEXT NOT NULL, model TEXT NOT NULL)");
        exec(db, "CREATE TABLE topics (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, "
                 "provider_id INTEGER REFERENCES providers(id) ON DELETE SET NULL, model TEXT NOT "
                 "NULL, updated_at INTEGER NOT NULL)");
        exec(db, "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, topic_id INTEGER "
                 "NOT NULL REFERENCES topics(id) ON DELETE CASCADE, role TEXT NOT NULL, content "
                 "TEXT NOT NULL, created_at INTEGER NOT NULL)");
        exec(db, "CREATE INDEX messages_topic ON messages(topic_id, id)");
        exec(db, "BEGIN");
        exec(db, "INSERT INTO providers VALUES (1, 'P', 'openai', 'https://x.example', 'm')");
        // The number serves as both id and update time: chat 7 gets id 7 and updated_at 7.
        for (int t = 1; t <= 100; ++t) {
            exec(db, QStringLiteral("INSERT INTO topics VALUES (%1, 'chat', 1, 'm', %1)")
                         .arg(t)
                         .toUtf8()
                         .constData());
        }
        // The recursion counts from 0 to 9,999, and the integer division spreads the rows: 0 to 99
        // go to chat 1, 100 to 199 to chat 2, and 9,999 to chat 100.
        exec(db, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                 "INSERT INTO messages (topic_id, role, content, created_at) SELECT i / 100 + 1, "
                 "'user', printf('message %d with some ordinary length of text', i), i FROM n");
        exec(db, "COMMIT");
        // Without this the file would keep the default version 0 and not count as version 1.
        exec(db, "PRAGMA user_version = 1");
        // Closed before the path is handed out, because QFile::copy takes only this one file and
        // everything must be in it.
        sqlite3_close(db);
        return file;
    }();
    return path;
}

void upgradeVersionOne(benchmark::State& state) {
    // The template is an argument, so even its first build is finished before firstOpen starts its
    // loop.
    firstOpen(state, versionOneTemplate());
}
BENCHMARK(upgradeVersionOne)->Unit(benchmark::kMillisecond);

// Looks through the rows of table_info, where column 1 holds the name. The comparison is
// case-sensitive, and a table that does not exist gives no rows and thus false.
bool hasColumn(sqlite3* db, const char* table, const char* column) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray sql = QByteArray("PRAGMA table_info(") + table + ")";
    check(sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr), db);
    bool found = false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        found |= std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)),
                             column) == 0;
    }
    sqlite3_finalize(statement);
    return found;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a duplicate, so the column is looked up
// first. That lookup is part of the timed upgrade.
void addColumnBare(sqlite3* db, const char* table, const char* column, const char* definition) {
    if (!hasColumn(db, table, column)) {
        exec(db, (QByteArray("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition)
                     .constData());
    }
}

// The version-1 to version-7 steps the store runs.
void upgradeBare(sqlite3* db) {
    // The result is dropped; only the cost of reading the version counts here.
    exec(db, "PRAGMA user_version");
    // Takes the write lock at the start, and keeps all steps in one transaction, so the file ends
    // up either fully upgraded or unchanged.
    exec(db, "BEGIN IMMEDIATE");
    addColumnBare(db, "providers", "preset_id", "TEXT");
    // Entries 8 and 9 are the settings and model_prompts tables. The entries are picked by
    // position, so a statement inserted earlier in the list would shift these numbers and those in
    // the loop below.
    exec(db, createStatements[8]);
    exec(db, createStatements[9]);
    for (const char* column :
         {"model_id", "first_token_ms", "total_ms", "input_tokens", "output_tokens"}) {
        // Only model_id holds text; the others, such as first_token_ms, become INTEGER.
        addColumnBare(db, "messages", column,
                      std::strcmp(column, "model_id") == 0 ? "TEXT" : "INTEGER");
    }
    addColumnBare(db, "messages", "provider_id", "INTEGER");
    addColumnBare(db, "messages", "provider_name", "TEXT");
    addColumnBare(db, "messages", "provider_preset_id", "TEXT");
    addColumnBare(db, "messages", "search_sources", "TEXT");
    addColumnBare(db, "messages", "attachments", "TEXT");
    // Entries 1 to 4 make projects, the two knowledge tables and the index on the documents, in
    // that order, as the index needs its table.
    for (int i = 1; i <= 4; ++i) {
        exec(db, createStatements[i]);
    }
    // With foreign keys on, SQLite accepts an added REFERENCES column only if its default is NULL,
    // so the existing chats start without a project.
    addColumnBare(db, "topics", "project_id", "INTEGER REFERENCES projects(id) ON DELETE SET NULL");
    // A NOT NULL column needs a default here, because the 100 existing chats must get a value.
    addColumnBare(db, "topics", "pinned_at", "INTEGER NOT NULL DEFAULT 0");
    addColumnBare(db, "messages", "knowledge_sources", "TEXT");
    // Can only run once project_id has been added above.
    exec(db, "CREATE INDEX IF NOT EXISTS topics_project ON topics(project_id)");
    // The version is part of the transaction, so 7 becomes visible only together with the new
    // columns and tables.
    exec(db, "PRAGMA user_version = 7");
    exec(db, "COMMIT");
}

void upgradeVersionOneBare(benchmark::State& state) {
    bareFirstOpen(state, versionOneTemplate(), upgradeBare);
}
BENCHMARK(upgradeVersionOneBare)->Unit(benchmark::kMillisecond);

// The preferences over the 1,000 settings with a few of their own, the text tables loaded once
// before timing (as at start-up, where they are loaded before the preferences).
struct PreferencesFixture {
    // The preferences are built from the store, platform and messenger, so those must stay
    // declared before them; they are also destroyed after them.
    SettingsFixture settings;
    QTemporaryDir assets;
    FakeSystemAppearance platform;
    FakeMessenger messenger;
    AppPreferences preferences{settings.store, platform, messenger};

    PreferencesFixture() {
        QDir(assets.path()).mkpath(QStringLiteral("i18n"));
        for (const char* code : {"zh", "zh-TW", "en"}) {
            QFile table(assets.filePath(QStringLiteral("i18n/%1.json").arg(QLatin1String(code))));
            table.open(QIODevice::WriteOnly);
            table.write(R"({"i18n.ok": "OK"})");
        }
        // Points the paths at this fixture's tables, which must be written and configured before
        // the load at the end of the constructor.
        appPaths::configure({assets.path(), assets.path(), assets.path()});
        // These two are the only preference keys with a stored value, as the 1,000 filler rows use
        // other names. The read benchmarks below therefore expect 2 hits.
        drive(settings.store.saveSetting(QStringLiteral("app_skin"), QStringLiteral("teal")));
        drive(settings.store.saveSetting(QStringLiteral("app_language"), QStringLiteral("en")));
        // This first load is not timed, so the benchmarks measure a repeated one.
        drive(preferences.load());
    }
};

// Times whole loads on the same object, each awaited before the next begins. The final check needs
// the stored skin and language to have arrived.
void preferencesLoad(benchmark::State& state) {
    PreferencesFixture fixture;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        drive(fixture.preferences.load());
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    expectTrue(fixture.preferences.skin() == AppSkin::teal &&
                   fixture.preferences.language() == AppLanguage::en,
               "loaded preferences");
    reportMedian(state, micros);
}
BENCHMARK(preferencesLoad)->Unit(benchmark::kMicrosecond);

// The keys the preferences load reads.
QStringList preferenceKeys() {
    // Eight fixed keys and two for each of the seven items give 22. The list has to follow the
    // load by hand, or the comparison with it no longer holds.
    QStringList keys{QStringLiteral("app_language"),
                     QStringLiteral("agent_enabled"),
                     QStringLiteral("chat_context_window_tokens"),
                     QStringLiteral("agent_context_window_tokens"),
                     QStringLiteral("chat_info_simple"),
                     QStringLiteral("voice_auto_read"),
                     QStringLiteral("app_skin"),
                     QStringLiteral("app_appearance")};
    for (const char* item :
         {"modelId", "firstFrame", "totalTime", "tokens", "characters", "copy", "speech"}) {
        // The item "copy" gives chat_info_copy and chat_info_simple_copy.
        keys.push_back(QStringLiteral("chat_info_") + QLatin1String(item));
        keys.push_back(QStringLiteral("chat_info_simple_") + QLatin1String(item));
    }
    return keys;
}

// The same keys read one awaited read after another, as the load once did.
void preferencesReadOneByOne(benchmark::State& state) {
    PreferencesFixture fixture;
    const QStringList keys = preferenceKeys();
    std::vector<double> micros;
    int found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = 0;
        for (const QString& key : keys) {
            // Each read is driven to its end before the next is issued, so one sample holds 22
            // separate waits. Most keys have no row and count as 0.
            found += drive(fixture.settings.store.setting(key)).has_value() ? 1 : 0;
        }
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    expectResult(found, 2, "stored preferences");
    state.counters["reads"] = double(keys.size());
    reportMedian(state, micros);
}
BENCHMARK(preferencesReadOneByOne)->Unit(benchmark::kMicrosecond);

// The floor of the load's own work: the same keys read in one transaction through the C API on
// the calling thread, without a thread hop. The load costs at least this plus one awaited read.
void preferencesReadsBare(benchmark::State& state) {
    PreferencesFixture fixture;
    sqlite3* db = openBare(fixture.settings.path());
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, selectSetting, -1, &statement, nullptr), db);
    const QStringList keys = preferenceKeys();
    std::vector<double> micros;
    int found = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        found = 0;
        // The 22 reads share one read transaction; without it each would begin and end its own.
        // bareRead resets the statement each time, so none is still active at the COMMIT.
        exec(db, "BEGIN");
        for (const QString& key : keys) {
            found += bareRead(db, statement, key.toUtf8()).isNull() ? 0 : 1;
        }
        exec(db, "COMMIT");
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    expectResult(found, 2, "bare stored preferences");
    reportMedian(state, micros);
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}
BENCHMARK(preferencesReadsBare)->Unit(benchmark::kMicrosecond);

// A store of about 100 MB (75,000 messages of 1 KB in 750 chats), made once per run.
struct LargeStore {
    // The folder outlives the store, which is local to the constructor and gone when it returns.
    // Later opens therefore start from a file that this store no longer uses.
    QTemporaryDir dir;
    LargeStore() {
        ChatStore store(dir.path());
        auto job = [](SqliteConnection& c) {
            // Built once and bound to every message: 75,000 times 1,000 characters is 75 MB of
            // text, and the overhead of rows, pages and index comes on top.
            const QString content(1000, QLatin1Char('m'));
            for (int chat = 0; chat < 750; ++chat) {
                c.execute("INSERT INTO topics (title, model, updated_at) VALUES (?, 'm', 1)",
                          QStringLiteral("chat %1").arg(chat));
                const qint64 topic = c.lastInsertRowId();
                for (int i = 0; i < 100; ++i) {
                    c.execute("INSERT INTO messages (topic_id, role, content, created_at) "
                              "VALUES (?, 'user', ?, 1)",
                              topic, content);
                }
            }
        };
        drive(store.transaction(job));
    }
    QString path() const { return dir.filePath(QStringLiteral("databases/model_chat.db")); }
    // Built on the first call and kept until the program ends. Both benchmarks below use it, so
    // neither may change its rows.
    static LargeStore& shared() {
        static LargeStore store;
        return store;
    }
};

// What the damage check at every open costs on a 100 MB store: the bare check alone, and the
// store's whole open with it (the file is warm in the page cache, as at a restart).
void quickCheckHundredMegabytes(benchmark::State& state) {
    LargeStore& large = LargeStore::shared();
    const qint64 bytes = QFileInfo(large.path()).size();
    // Only the main file is measured, so this also fails if a large part of the data had stayed in
    // the log.
    expectTrue(bytes > 95'000'000, "a store of about 100 MB");
    sqlite3* db = openBare(large.path());
    QString verdict;
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        // Prepared inside the loop, so preparing and finalizing the statement count as part of the
        // check.
        check(sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &statement, nullptr), db);
        // An intact file gives a single row with "ok". Otherwise the first row describes a
        // problem, and reading that one row is enough to fail the check below.
        if (sqlite3_step(statement) == SQLITE_ROW) {
            verdict =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    expectResult(verdict, QStringLiteral("ok"), "quick_check");
    // In decimal megabytes: 100,000,000 bytes are reported as 100.
    state.counters["store_mb"] = double(bytes) / 1e6;
}
BENCHMARK(quickCheckHundredMegabytes)->Unit(benchmark::kMillisecond);

void storeOpenHundredMegabytes(benchmark::State& state) {
    LargeStore& large = LargeStore::shared();
    qint64 chats = 0;
    for (auto _ : state) {
        // A new store over the same folder in each iteration. It is built inside the timed part
        // and destroyed at the end of the body, after timing has resumed, so both count, unlike in
        // firstOpen.
        ChatStore store(large.dir.path());
        benchmark::DoNotOptimize(drive(store.db()));
        state.PauseTiming();
        // Reading the chats is not timed; finding all 750 shows that the filled file was opened
        // and not a new one.
        chats = qint64(drive(store.topics()).size());
        state.ResumeTiming();
    }
    expectResult(chats, qint64(750), "chats read after the open");
}
BENCHMARK(storeOpenHundredMegabytes)->Unit(benchmark::kMillisecond);

} // namespace
