// The chat list at scale, each figure beside its bare floor in one run: typing a ten-character
// history query on the fake clock (one store search, the match rows shown) against the search's
// statement run bare through the SQLite C API on the same file of 100,000 messages; one change of
// the search field with 10 and with 10,000 chats listed; and a whole load of the panel at 280 x 800
// against the five bare store reads; and importing a text file just under the store's limit into a
// project, with the UI thread's stalls, against a bare read, strict decode and addKnowledge of the
// same file.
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
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int topicCount = 10'000;
constexpr int messagesPerTopic = 10;
constexpr int needleEvery = 1'500; // messages holding the query
const QString query = QStringLiteral("zq-needle9");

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
    for (auto _ : state) {
        std::vector<std::pair<bareSqlite::BareTopic, std::string>> matches;
        sqlite3_bind_text(row, 1, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        sqlite3_bind_text(row, 2, pattern.c_str(), int(pattern.size()), SQLITE_STATIC);
        while (sqlite3_step(row) == SQLITE_ROW) {
            matches.emplace_back(bareSqlite::bareTopic(row), bareSqlite::text(row, 8));
        }
        sqlite3_reset(row);
        hits = matches.size();
    }
    sqlite3_finalize(row);
    sqlite3_close_v2(db);
    expectResult(int(hits), f.needles, "bare search hits");
}
BENCHMARK(bareSearch)->Unit(benchmark::kMillisecond);

void typedSearch(benchmark::State& state) {
    Fixture& f = fixture();
    CountingStore store(*f.store);
    Panel panel(store, store.loads);
    for (auto _ : state) {
        const int before = store.searches;
        for (int typed = 1; typed <= query.size(); ++typed) {
            panel.screen->state().setQuery(query.left(typed));
            panel.clock.advance(typed < query.size() ? 100 : 250);
        }
        panel.waitForSearch();
        expectResult(store.searches, before + 1, "one store search per typed query");
        state.PauseTiming();
        expectResult(int(panel.screen->list()->model()->rowCount()), f.needles, "match rows");
        panel.screen->state().setQuery({});
        panel.clock.advance(250);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(typedSearch)->Unit(benchmark::kMillisecond);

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

void bareReads(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t topics = 0;
    for (auto _ : state) {
        topics = drive(f.store->topics()).size();
        benchmark::DoNotOptimize(drive(f.store->projects()));
        benchmark::DoNotOptimize(drive(f.store->providers()));
        benchmark::DoNotOptimize(drive(f.store->watchTopicIds()));
        benchmark::DoNotOptimize(drive(f.store->searchedTopicIds()));
    }
    expectResult(int(topics), topicCount, "chats read");
}
BENCHMARK(bareReads)->Unit(benchmark::kMillisecond);

void panelLoad(benchmark::State& state) {
    Fixture& f = fixture();
    CountingStore store(*f.store);
    std::size_t rows = 0;
    for (auto _ : state) {
        Panel panel(store, store.loads);
        rows = std::size_t(panel.screen->list()->model()->rowCount());
    }
    expectResult(int(rows), topicCount, "rows listed");
}
BENCHMARK(panelLoad)->Unit(benchmark::kMillisecond);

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

void bareImport(benchmark::State& state) {
    ImportFile& file = importFile();
    ChatStore& store = *fixture().store;
    for (auto _ : state) {
        QFile input(file.path);
        expectTrue(input.open(QIODevice::ReadOnly), "file opened");
        const std::optional<QString> text = text::decodeUtf8Strict(input.readAll());
        expectTrue(text.has_value(), "valid UTF-8");
        drive(store.addKnowledge(file.projectId, QStringLiteral("notes.txt"), *text));
        state.PauseTiming();
        expectStoredAndRemove(store, file.projectId);
        state.ResumeTiming();
    }
}
BENCHMARK(bareImport)->Unit(benchmark::kMillisecond);

void editorImport(benchmark::State& state) {
    ImportFile& file = importFile();
    FakePageHost host;
    FakeFileDialogs files;
    ProjectScreenState editor(*fixture().store, host, files,
                              ChatProject{file.projectId, QStringLiteral("Import"), {}, {}});
    UiStallProbe probe(0);
    for (auto _ : state) {
        files.picked = {file.path};
        probe.start();
        editor.importFile();
        while (editor.fields().busy) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        probe.stop();
        state.PauseTiming();
        expectTrue(!editor.fields().error, "no error shown");
        expectResult(int(editor.fields().documents.size()), 1, "the editor lists the document");
        expectStoredAndRemove(*fixture().store, file.projectId);
        state.ResumeTiming();
    }
    probe.gaps().report(state, "ui_stall");
}
BENCHMARK(editorImport)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
