// The chat list at scale, each figure beside its bare floor in one run: typing a ten-character
// history query on the fake clock (one store search, the match rows shown) against the search's
// statement run bare through the SQLite C API on the same file of 100,000 messages; one change of
// the search field with 10 and with 10,000 chats listed; a whole load of the panel at 280 x 800
// against its five reads done bare through the SQLite C API; and importing a text file just under
// the store's limit into a project, with the UI thread's stalls, against the same file read,
// decoded, cut into windows and stored through the SQLite C API. The CPU column of the sides that
// use the store is the whole process's, its database thread included.
#include "chat/ProjectScreenState.h"
#include "chat/TopicListStore.h"
#include "chat/widgets/TopicScreen.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/ProjectKnowledge.h"
#include "core/Sqlite.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "support/BareChatList.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeFileDialogs.h"
#include "support/FakePageHost.h"
#include "support/ManualClock.h"
#include "support/SideCost.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int topicCount = 10'000;
constexpr int messagesPerTopic = 10;
constexpr int needleEvery = 1'500; // messages holding the query
const QString query = QStringLiteral("zq-needle9");

// Each bare side's cost in this run, which the side measured against it reports against.
SideCost bareSearchCost, bareReadsCost, bareImportCost;

// The real store, with its searches and finished loads counted.
class CountingStore final : public TopicListStore {
public:
    explicit CountingStore(ChatStore& store)
        : real_(store) {}

    QCoro::Task<std::vector<ChatTopic>> topics() override { return real_.topics(); }
    QCoro::Task<std::vector<ChatProject>> projects() override { return real_.projects(); }
    QCoro::Task<std::vector<ProviderConfig>> providers() override { return real_.providers(); }
    QCoro::Task<QSet<qint64>> watchTopicIds() override { return real_.watchTopicIds(); }
    QCoro::Task<QSet<qint64>> searchedTopicIds() override {
        auto reading = real_.searchedTopicIds();
        QSet<qint64> ids = co_await std::move(reading);
        ++loads;
        co_return ids;
    }
    QCoro::Task<std::vector<HistoryMatch>> searchHistory(QString text,
                                                         std::optional<qint64> projectId,
                                                         bool ungroupedOnly,
                                                         DatabaseCancellation cancel) override {
        ++searches;
        return real_.searchHistory(std::move(text), projectId, ungroupedOnly, std::move(cancel));
    }
    QCoro::Task<> pinTopic(qint64, bool) override { co_return; }
    QCoro::Task<> moveTopic(qint64, std::optional<qint64>) override { co_return; }
    QCoro::Task<> renameTopic(qint64, QString) override { co_return; }
    QCoro::Task<> deleteTopic(qint64) override { co_return; }

    int loads = 0;
    int searches = 0;

private:
    ChatTopicListStore real_;
};

// The store's history search for a query that holds no LIKE wildcard, in any chat.
constexpr const char* bareHistorySearch =
    "SELECT t.id, t.title, t.provider_id, t.model, t.updated_at, t.project_id, t.pinned_at, "
    "m.id AS match_id, m.content AS match_content FROM topics t LEFT JOIN messages m "
    "ON m.topic_id = t.id AND m.content LIKE ? ESCAPE '\\' "
    "WHERE (t.title LIKE ? ESCAPE '\\' OR m.id IS NOT NULL) "
    "ORDER BY t.pinned_at DESC, t.updated_at DESC, t.id DESC, m.id DESC LIMIT 100";

struct Fixture {
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("databases/model_chat.db")); }
    std::unique_ptr<ChatStore> store = std::make_unique<ChatStore>(dir.path());
    int needles = 0;

    Fixture() {
        auto fill = [this](SqliteConnection& c) {
            c.exec("BEGIN");
            int index = 0;
            insertChats(c, topicCount, messagesPerTopic, [&](int, int) {
                QString text = QStringLiteral("Message %1 ").arg(index);
                while (text.size() < 500) {
                    text += QStringLiteral("of a long history about the weather and the week. ");
                }
                if (index++ % needleEvery == 0) {
                    text += query;
                    ++needles;
                }
                return text;
            });
            for (int p = 0; p < 50; ++p) {
                c.execute("INSERT INTO projects (name, instructions, memory) VALUES (?, '', '')",
                          QStringLiteral("Project %1").arg(p));
            }
            for (int s = 0; s < 20; ++s) {
                c.execute("INSERT INTO providers (name, protocol, base_url, model) "
                          "VALUES (?, 'openai_chat', 'https://api.example.com/v1', 'm')",
                          QStringLiteral("Service %1").arg(s));
            }
            c.exec("COMMIT");
            return true;
        };
        drive(store->run(fill));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// The panel in a window of the sidebar's size, loaded.
struct Panel {
    ManualClock clock;
    FakePageHost host;
    QWidget window;
    TopicScreen* screen;

    explicit Panel(TopicListStore& store, const int& loads) {
        window.resize(280, 800);
        const int before = loads;
        screen = new TopicScreen({store, clock, host, {}}, {}, {true}, &window);
        screen->resize(window.size());
        window.show();
        while (loads == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
    }
    void waitForSearch() {
        while (screen->state().fields().searching) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
    }
};

// The search's statement through the SQLite C API on a connection of its own, each row copied
// out: what any client of the same file pays for the same answer.
void bareSearch(benchmark::State& state) {
    Fixture& f = fixture();
    sqlite3* db = nullptr;
    bareSqlite::check(
        sqlite3_open_v2(f.path().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    sqlite3_stmt* row = nullptr;
    bareSqlite::check(sqlite3_prepare_v2(db, bareHistorySearch, -1, &row, nullptr), db);
    const std::string pattern = "%" + query.toStdString() + "%";
    std::size_t hits = 0;
    SideCost cost;
    for (auto _ : state) {
        cost.start();
        std::vector<std::pair<bareSqlite::BareTopic, std::string>> matches;
        sqlite3_bind_text(row, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        sqlite3_bind_text(row, 2, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        while (sqlite3_step(row) == SQLITE_ROW) {
            matches.emplace_back(bareSqlite::bareTopic(row), bareSqlite::text(row, 8));
        }
        sqlite3_reset(row);
        hits = matches.size();
        cost.stop();
    }
    sqlite3_finalize(row);
    sqlite3_close_v2(db);
    expectResult(int(hits), f.needles, "bare search hits");
    bareSearchCost = cost;
}
BENCHMARK(bareSearch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void typedSearch(benchmark::State& state) {
    Fixture& f = fixture();
    CountingStore store(*f.store);
    Panel panel(store, store.loads);
    SideCost cost;
    for (auto _ : state) {
        const int before = store.searches;
        cost.start();
        for (int typed = 1; typed <= query.size(); ++typed) {
            panel.screen->state().setQuery(query.left(typed));
            panel.clock.advance(typed < query.size() ? 100 : 250);
        }
        panel.waitForSearch();
        cost.stop();
        expectResult(store.searches, before + 1, "one store search per typed query");
        state.PauseTiming();
        expectResult(int(panel.screen->list()->model()->rowCount()), f.needles, "match rows");
        panel.screen->state().setQuery({});
        panel.clock.advance(250);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    cost.report(state, "search", bareSearchCost);
}
BENCHMARK(typedSearch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// In-memory answers, so that only the panel's own work is measured.
class ListedStore final : public TopicListStore {
public:
    explicit ListedStore(int count) {
        for (int id = 1; id <= count; ++id) {
            chats_.push_back({id, QStringLiteral("Chat %1").arg(id), 1, "m", id, {}, 0});
        }
    }
    QCoro::Task<std::vector<ChatTopic>> topics() override { return answer(chats_); }
    QCoro::Task<std::vector<ChatProject>> projects() override {
        return answer(std::vector<ChatProject>{});
    }
    QCoro::Task<std::vector<ProviderConfig>> providers() override {
        return answer(std::vector<ProviderConfig>{});
    }
    QCoro::Task<QSet<qint64>> watchTopicIds() override { return answer(QSet<qint64>{}); }
    QCoro::Task<QSet<qint64>> searchedTopicIds() override {
        ++loads;
        return answer(QSet<qint64>{});
    }
    QCoro::Task<std::vector<HistoryMatch>> searchHistory(QString, std::optional<qint64>, bool,
                                                         DatabaseCancellation) override {
        return answer(std::vector<HistoryMatch>{});
    }
    QCoro::Task<> pinTopic(qint64, bool) override { co_return; }
    QCoro::Task<> moveTopic(qint64, std::optional<qint64>) override { co_return; }
    QCoro::Task<> renameTopic(qint64, QString) override { co_return; }
    QCoro::Task<> deleteTopic(qint64) override { co_return; }

    int loads = 0;

private:
    template <typename T> static QCoro::Task<T> answer(T value) { co_return value; }
    std::vector<ChatTopic> chats_;
};

void fieldChange(benchmark::State& state) {
    ListedStore store(int(state.range(0)));
    Panel panel(store, store.loads);
    expectResult(int(panel.screen->state().fields().topics.size()), int(state.range(0)),
                 "chats listed");
    int round = 0;
    for (auto _ : state) {
        panel.screen->state().setQuery(round++ % 2 ? QStringLiteral("a") : QStringLiteral("b"));
        QCoreApplication::processEvents();
    }
    expectTrue(panel.screen->state().body() == TopicBody::spinner, "the spinner shows");
}
BENCHMARK(fieldChange)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The panel's five reads done bare: the store's statements through the SQLite C API on a
// connection of their own, every row copied out. The store keeps the scan of the chats searched
// on the web until another connection writes, so the bare side scans the messages once too.
class BarePanelReads final {
public:
    explicit BarePanelReads(const QString& path) {
        bareSqlite::check(
            sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READONLY, nullptr), db_);
        prepare(topics_, bareSqlite::selectTopics);
        prepare(projects_, "SELECT id, name, instructions, memory FROM projects ORDER BY id DESC");
        prepare(providers_, "SELECT id, name, base_url, model, protocol, preset_id FROM providers "
                            "ORDER BY id DESC");
        prepare(watched_, "SELECT value FROM settings WHERE key = 'watch_topic_id' "
                          "OR key LIKE 'watch_conversation_%'");
        prepare(searchedInSettings_,
                "SELECT value FROM settings WHERE key LIKE 'watch_search_topic_%'");
        sqlite3_stmt* searchedInMessages = nullptr;
        prepare(searchedInMessages,
                "SELECT DISTINCT topic_id FROM messages WHERE search_sources IS NOT NULL AND "
                "search_sources != '[]' AND search_sources != ''");
        while (sqlite3_step(searchedInMessages) == SQLITE_ROW) {
            searchedInMessages_.push_back(sqlite3_column_int64(searchedInMessages, 0));
        }
        sqlite3_finalize(searchedInMessages);
    }
    ~BarePanelReads() {
        for (sqlite3_stmt* statement :
             {topics_, projects_, providers_, watched_, searchedInSettings_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    BarePanelReads(const BarePanelReads&) = delete;
    BarePanelReads& operator=(const BarePanelReads&) = delete;

    // The number of chats, projects and services read.
    std::size_t run() {
        std::vector<bareSqlite::BareTopic> topics;
        while (sqlite3_step(topics_) == SQLITE_ROW) {
            topics.push_back(bareSqlite::bareTopic(topics_));
        }
        sqlite3_reset(topics_);
        const std::size_t projects = columns(projects_, 4).size() / 4;
        const std::size_t providers = columns(providers_, 6).size() / 6;
        std::vector<std::string> ids = columns(watched_, 1);
        std::vector<std::string> searched = columns(searchedInSettings_, 1);
        benchmark::DoNotOptimize(ids);
        benchmark::DoNotOptimize(searched);
        benchmark::DoNotOptimize(searchedInMessages_);
        return topics.size() + projects + providers;
    }

private:
    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }
    static std::vector<std::string> columns(sqlite3_stmt* statement, int count) {
        std::vector<std::string> values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < count; ++column) {
                values.push_back(bareSqlite::text(statement, column));
            }
        }
        sqlite3_reset(statement);
        return values;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* topics_ = nullptr;
    sqlite3_stmt* projects_ = nullptr;
    sqlite3_stmt* providers_ = nullptr;
    sqlite3_stmt* watched_ = nullptr;
    sqlite3_stmt* searchedInSettings_ = nullptr;
    std::vector<std::int64_t> searchedInMessages_;
};

void bareReads(benchmark::State& state) {
    Fixture& f = fixture();
    BarePanelReads bare(f.path());
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        rows = cost.measure([&] { return bare.run(); });
    }
    expectResult(int(rows), topicCount + 50 + 20, "chats, projects and services read");
    bareReadsCost = cost;
}
BENCHMARK(bareReads)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void panelLoad(benchmark::State& state) {
    Fixture& f = fixture();
    CountingStore store(*f.store);
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        // The panel's removal counts too.
        const SideCost::Stretch stretch(cost);
        Panel panel(store, store.loads);
        rows = std::size_t(panel.screen->list()->model()->rowCount());
    }
    expectResult(int(rows), topicCount, "rows listed");
    cost.report(state, "load", bareReadsCost);
}
BENCHMARK(panelLoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A text file just under the store's limit. A document keeps at most 200,000 UTF-16 units in
// at most 2 MiB of UTF-8, and the units bind first: written in three-byte characters it is the
// largest file the store takes, about 600 KB.
struct ImportFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("notes.txt"));
    qint64 projectId;

    ImportFile() {
        QFile file(path);
        expectTrue(file.open(QIODevice::WriteOnly), "file written");
        const QString line = QStringLiteral("关于旅行、火车和天气的一行笔记，还有明天的安排。\n");
        QString text;
        while (text.size() + line.size() < knowledgeLimits::contentUnits) {
            text += line;
        }
        file.write(text.toUtf8());
        projectId = drive(fixture().store->saveProject(QStringLiteral("Import"), {}, {}));
    }
};

ImportFile& importFile() {
    static ImportFile instance;
    return instance;
}

// The one document the import stored, removed again for the next round.
void expectStoredAndRemove(ChatStore& store, qint64 projectId) {
    const std::vector<KnowledgeDocument> documents = drive(store.knowledgeDocuments(projectId));
    expectResult(int(documents.size()), 1, "the document was stored");
    expectTrue(documents.front().name == QStringLiteral("notes.txt"), "under its file's name");
    drive(store.deleteKnowledge(documents.front().id));
}

// The import done bare: the file read and strictly decoded, the document checked and cut into
// the same windows by the same functions, and the store's statements run through the SQLite C
// API in one transaction on a connection of its own, as durable as the store's.
class BareKnowledgeImport final {
public:
    explicit BareKnowledgeImport(const QString& path) {
        bareSqlite::check(
            sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_);
        sqlite3_busy_timeout(db_, 5000);
        bareSqlite::exec(db_, "PRAGMA foreign_keys = ON");
        bareSqlite::exec(db_, "PRAGMA synchronous = FULL");
        prepare(capacity_, "SELECT COUNT(*), COALESCE(SUM(bytes),0) FROM knowledge_documents "
                           "WHERE project_id = ?");
        prepare(document_, "INSERT INTO knowledge_documents (project_id, name, content, "
                           "characters, bytes) VALUES (?, ?, ?, ?, ?)");
        prepare(chunk_,
                "INSERT INTO knowledge_chunks (document_id, position, content) VALUES (?, ?, ?)");
    }
    ~BareKnowledgeImport() {
        for (sqlite3_stmt* statement : {capacity_, document_, chunk_}) {
            sqlite3_finalize(statement);
        }
        sqlite3_close_v2(db_);
    }
    BareKnowledgeImport(const BareKnowledgeImport&) = delete;
    BareKnowledgeImport& operator=(const BareKnowledgeImport&) = delete;

    void run(const QString& filePath, std::int64_t projectId, const QString& name) {
        QFile input(filePath);
        expectTrue(input.open(QIODevice::ReadOnly), "file opened");
        const std::optional<QString> text = text::decodeUtf8Strict(input.readAll());
        expectTrue(text.has_value(), "valid UTF-8");
        validateKnowledgeDocument(name, *text);
        const QStringList windows = knowledgeChunks(*text);
        const QByteArray utf8 = text->toUtf8();
        const QByteArray nameUtf8 = name.toUtf8();
        bareSqlite::exec(db_, "BEGIN IMMEDIATE");
        sqlite3_bind_int64(capacity_, 1, projectId);
        bareSqlite::check(sqlite3_step(capacity_), db_);
        const std::int64_t count = sqlite3_column_int64(capacity_, 0);
        const std::int64_t used = sqlite3_column_int64(capacity_, 1);
        sqlite3_reset(capacity_);
        expectTrue(count < knowledgeLimits::documentsPerProject &&
                       used + utf8.size() <= knowledgeLimits::bytesPerProject,
                   "room in the project");
        sqlite3_bind_int64(document_, 1, projectId);
        sqlite3_bind_text(document_, 2, nameUtf8.constData(), int(nameUtf8.size()), SQLITE_STATIC);
        sqlite3_bind_text(document_, 3, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        sqlite3_bind_int64(document_, 4, text::codePointLength(*text));
        sqlite3_bind_int64(document_, 5, utf8.size());
        bareSqlite::check(sqlite3_step(document_), db_);
        sqlite3_reset(document_);
        const std::int64_t documentId = sqlite3_last_insert_rowid(db_);
        for (qsizetype position = 0; position < windows.size(); ++position) {
            const QByteArray window = windows.at(position).toUtf8();
            sqlite3_bind_int64(chunk_, 1, documentId);
            sqlite3_bind_int64(chunk_, 2, position);
            sqlite3_bind_text(chunk_, 3, window.constData(), int(window.size()), SQLITE_STATIC);
            bareSqlite::check(sqlite3_step(chunk_), db_);
            sqlite3_reset(chunk_);
        }
        bareSqlite::exec(db_, "COMMIT");
    }

private:
    void prepare(sqlite3_stmt*& statement, const char* sql) {
        bareSqlite::check(
            sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db_);
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* capacity_ = nullptr;
    sqlite3_stmt* document_ = nullptr;
    sqlite3_stmt* chunk_ = nullptr;
};

void bareImport(benchmark::State& state) {
    ImportFile& file = importFile();
    BareKnowledgeImport bare(fixture().path());
    SideCost cost;
    for (auto _ : state) {
        cost.measure([&] { bare.run(file.path, file.projectId, QStringLiteral("notes.txt")); });
        state.PauseTiming();
        expectStoredAndRemove(*fixture().store, file.projectId);
        state.ResumeTiming();
    }
    bareImportCost = cost;
}
BENCHMARK(bareImport)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void editorImport(benchmark::State& state) {
    ImportFile& file = importFile();
    FakePageHost host;
    FakeFileDialogs files;
    ProjectScreenState editor(*fixture().store, host, files,
                              ChatProject{file.projectId, QStringLiteral("Import"), {}, {}});
    // A 1 ms tick, not a spinning one, so that the probe's own turns hardly count in the
    // import's processor time.
    UiStallProbe probe;
    SideCost cost;
    for (auto _ : state) {
        files.picked = {file.path};
        probe.start();
        cost.start();
        editor.importFile();
        while (editor.fields().busy) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        cost.stop();
        probe.stop();
        state.PauseTiming();
        expectTrue(!editor.fields().error, "no error shown");
        expectResult(int(editor.fields().documents.size()), 1, "the editor lists the document");
        expectStoredAndRemove(*fixture().store, file.projectId);
        state.ResumeTiming();
    }
    probe.gaps().report(state, "ui_stall");
    cost.report(state, "import", bareImportCost);
}
BENCHMARK(editorImport)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
