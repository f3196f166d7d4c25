// A reload of the chat controller against its reads done bare (the same statements through the
// SQLite C API on the calling thread): 10,000 chats, 50 projects, 19 model services and a shown
// chat of 1,000 messages. The CPU column is the whole process's, the database thread included;
// the reload's line also gives its wall and processor time as ratios to the bare reads'.
// Freed memory stays in the process, so that neither side's figure is the page faults of its
// heap.
#include "chat/ChatHomeState.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "support/BareChatReload.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/FakeChatHost.h"
#include "support/FakeMessenger.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/KeepFreedMemory.h"
#include "support/RecordingChatViewPorts.h"
#include "support/SequenceUuids.h"
#include "support/SideCost.h"
#include "support/TempChatStore.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Times ChatHomeState::load against the same reads made through BareChatReload, both over one
// database file. main fills a World once and publishes it through the global pointer, so the two
// benchmarks share the store and the shown chat. BM_BareReads leaves its cost in bareCost and
// BM_ControllerReload hands that to its report, so the bare reads have to run first. The counts
// checked after each timed loop tie the figures to the full set of chats and messages.
constexpr int kChats = 10'000;
constexpr int kProjects = 50;
constexpr int kServices = 19;
constexpr int kMessages = 1000;

struct World {
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    SequenceUuids uuids;
    FakeChatHost host;
    RecordingScroll scroll;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    // Declared after the store, appearance and messenger it is built from, so it is destroyed
    // before them.
    std::unique_ptr<AppPreferences> preferences;
    qint64 shownChat = 0;
};

World* world = nullptr;
// The bare reads' cost in this run, which the controller's reload is reported against.
SideCost bareCost;

void buildWorld(World& w) {
    ChatStore& store = *w.temp.store;
    store.setSecretStore(w.secrets);
    w.preferences = std::make_unique<AppPreferences>(store, w.appearance, w.messenger);
    drive(w.preferences->load());
    qint64 service = 0;
    for (int i = 0; i < kServices; ++i) {
        ProviderConfig config;
        config.name = QStringLiteral("Service %1").arg(i);
        config.baseUrl = QStringLiteral("https://api%1.example.com/v1").arg(i);
        config.model = QStringLiteral("m");
        service = drive(store.saveProvider(config, QStringLiteral("sk-%1").arg(i)));
    }
    auto fill = [service](SqliteConnection& c) {
        // One transaction spares a commit for each of the more than 20,000 rows inserted here.
        c.exec("BEGIN");
        for (int p = 0; p < kProjects; ++p) {
            c.execute("INSERT INTO projects (name) VALUES (?)",
                      QStringLiteral("Project %1").arg(p));
        }
        // 9,999 chats of one message and then one of 1,000 make the 10,000 chats checked later.
        // The long chat goes in last so that it can be found from the last insert.
        insertChats(c, kChats - 1, 1, [](int t, int) { return QStringLiteral("chat %1").arg(t); });
        insertChats(c, 1, kMessages,
                    [](int, int m) { return QStringLiteral("message number %1").arg(m); });
        // Taken as a message id: the last row inserted before this line must be a message of the
        // long chat, or the lookup finds the wrong topic.
        const qint64 last = c.lastInsertRowId();
        const qint64 topic =
            c.queryInt64("SELECT topic_id FROM messages WHERE id = ?", last).value_or(0);
        c.execute("UPDATE topics SET provider_id = ?, updated_at = 99999 WHERE id = ?", service,
                  topic);
        c.exec("COMMIT");
        return topic;
    };
    w.shownChat = w.temp.query(fill);
}

void BM_ControllerReload(benchmark::State& state) {
    World& w = *world;
    ChatStore& store = *w.temp.store;
    // The client factory returns a null pointer, which is enough here because the benchmark loads
    // the controller and sends nothing to a model.
    ChatHomeDeps deps{
        store,
        w.uuids,
        w.host,
        w.scroll,
        *w.preferences,
        systemClock(),
        systemTimers(),
        [](const ProviderConfig&, const QString&) { return std::shared_ptr<ModelApiClient>(); }};
    std::shared_ptr<ChatHomeState> home = ChatHomeState::create(std::move(deps));
    drive(home->load());
    for (const ChatTopic& topic : drive(store.topics())) {
        if (topic.id == w.shownChat) {
            home->update(ChatChange::shown, [&](ChatHomeFields& f) { f.currentTopic = topic; });
        }
    }
    // Loads again with the long chat as the current topic, so the first timed reload is not also
    // the first load of its messages.
    drive(home->load());
    SideCost cost;
    for (auto _ : state) {
        cost.measure([&] { drive(home->load()); });
    }
    expectResult(home->fields().topics.size(), std::size_t(kChats), "chats shown");
    expectResult(home->fields().messages.size(), std::size_t(kMessages), "messages shown");
    expectResult(home->fields().projects.size(), std::size_t(kProjects), "projects shown");
    expectResult(home->fields().providers.size(), std::size_t(kServices), "services shown");
    expectTrue(!home->fields().errorText, "no error card");
    cost.report(state, "reload", bareCost);
    home->release();
}

void BM_BareReads(benchmark::State& state) {
    World& w = *world;
    BareChatReload bare(w.temp.databasePath());
    std::size_t rows = 0;
    SideCost cost;
    for (auto _ : state) {
        rows = cost.measure([&] { return bare.run(w.shownChat); });
    }
    // 10,000 chats and 1,000 messages make 11,000; projects and services are not part of this
    // count.
    expectResult(rows, std::size_t(kChats + kMessages), "rows read");
    // The library may call this function several times with growing iteration counts. Each call
    // overwrites the cost, so the one from the last call remains.
    bareCost = cost;
}

// Benchmarks run in the order they are registered, so this line has to stay above the reload's.
BENCHMARK(BM_BareReads)->Unit(benchmark::kMillisecond)->MinTime(2.0)->MeasureProcessCPUTime();
BENCHMARK(BM_ControllerReload)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    keepFreedMemory();
    QCoreApplication application(argc, argv);
    EnglishTexts texts;
    World built;
    buildWorld(built);
    // Published only once it is filled, and cleared before built is destroyed at the end of main.
    world = &built;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    world = nullptr;
    return 0;
}
