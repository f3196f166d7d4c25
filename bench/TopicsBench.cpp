// The chat list at scale, each figure beside its bare floor in one run: typing a ten-character
// history query on the fake clock (one store search, the match rows shown) against one bare
// search on the same file of 100,000 messages; one change of the search field with 10 and
// with 10,000 chats listed; and a whole load of the panel at 280 x 800 against the five bare
// store reads; and importing a 2 MiB text file into a project, with the UI thread's longest
// stall, against a bare read, strict decode and addKnowledge of the same file.
#include "chat/ProjectScreenState.h"
#include "chat/TopicListStore.h"
#include "chat/widgets/TopicScreen.h"
#include "core/ChatStore.h"
#include "core/Errors.h"
#include "core/ProjectKnowledge.h"
#include "core/Sqlite.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeFileDialogs.h"
#include "support/FakePageHost.h"
#include "support/ManualClock.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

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

struct Fixture {
    QTemporaryDir dir;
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

void bareSearch(benchmark::State& state) {
    Fixture& f = fixture();
    std::size_t hits = 0;
    for (auto _ : state) {
        hits = drive(f.store->searchHistory(query, std::nullopt, false)).size();
    }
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

// A file of exactly 2 MiB of text. The store refuses a text that long (it keeps at most
// 200,000 units), so both sides run every step and end at the store's own check.
struct ImportFile {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("notes.txt"));
    qint64 projectId;

    ImportFile() {
        QFile file(path);
        expectTrue(file.open(QIODevice::WriteOnly), "file written");
        QByteArray line("A line of notes about the trip, the trains and the weather.\n");
        QByteArray bytes;
        while (bytes.size() + line.size() <= knowledgeLimits::contentBytes) {
            bytes += line;
        }
        bytes += QByteArray(knowledgeLimits::contentBytes - bytes.size(), 'x');
        file.write(bytes);
        projectId = drive(fixture().store->saveProject(QStringLiteral("Import"), {}, {}));
    }
};

ImportFile& importFile() {
    static ImportFile instance;
    return instance;
}

void bareImport(benchmark::State& state) {
    ImportFile& file = importFile();
    ChatStore& store = *fixture().store;
    bool refused = false;
    for (auto _ : state) {
        QFile input(file.path);
        expectTrue(input.open(QIODevice::ReadOnly), "file opened");
        const std::optional<QString> text = text::decodeUtf8Strict(input.readAll());
        expectTrue(text.has_value(), "valid UTF-8");
        try {
            drive(store.addKnowledge(file.projectId, QStringLiteral("notes.txt"), *text));
        } catch (const FormatException&) {
            refused = true;
        }
    }
    expectTrue(refused, "the store checked the text");
}
BENCHMARK(bareImport)->Unit(benchmark::kMillisecond);

void editorImport(benchmark::State& state) {
    ImportFile& file = importFile();
    FakePageHost host;
    FakeFileDialogs files;
    ProjectScreenState editor(*fixture().store, host, files,
                              ChatProject{file.projectId, QStringLiteral("Import"), {}, {}});
    // The longest time between two turns of the UI thread's event loop during the imports.
    qint64 longestStallMs = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setInterval(0);
    QObject::connect(&ticks, &QTimer::timeout,
                     [&] { longestStallMs = std::max(longestStallMs, sinceTick.restart()); });
    for (auto _ : state) {
        files.picked = {file.path};
        sinceTick.start();
        ticks.start();
        editor.importFile();
        while (editor.fields().busy) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        ticks.stop();
        expectResult(editor.fields().error.value_or(QString()),
                     T(QStringLiteral("i18n.knowledge_invalid")), "the store checked the text");
    }
    state.counters["longest_ui_stall_ms"] = double(longestStallMs);
}
BENCHMARK(editorImport)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
