// The search settings pages: opening the list page over a real SQLite file with 100 saved and
// 20 derived services against the two bare store reads plus the same rows, and a test search
// through the editor against a bare client search of the same word and answer. Each pair runs
// in one program, so the figures compare as ratios.
#include "core/ChatStore.h"
#include "core/SettingsKeys.h"
#include "search/SearchClient.h"
#include "search/SearchServiceEditorState.h"
#include "search/SearchSettingsScreenState.h"
#include "search/widgets/SearchPageKit.h"
#include "search/widgets/SearchSettingsScreen.h"
#include "ui/IosCheckMark.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeClipboard.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/LoopbackServer.h"
#include "support/TempChatStore.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

constexpr int savedServices = 100;
constexpr int modelServices = 20;
constexpr QSize pageSize{640, 900};

// A store with the services of the list benchmarks, made once.
TempChatStore& listStore() {
    // A function-local static is filled on the first call and kept until the program ends. Both
    // list benchmarks, and the repeated calls the library makes to find an iteration count, read
    // the same rows, and the callers fetch it before their loops so that filling it is not timed.
    static const std::unique_ptr<TempChatStore> temp = [] {
        auto made = std::make_unique<TempChatStore>();
        made->store->setSecretStore(std::make_shared<FakeSecretStore>());
        // These are saved as model providers, not as search services; the 20 extra rows that both
        // benchmarks expect come from them.
        for (int i = 0; i < modelServices; ++i) {
            ProviderConfig model{0,
                                 QStringLiteral("DeepSeek ") + QString::number(i),
                                 QStringLiteral("https://api.deepseek.com"),
                                 QStringLiteral("deepseek-chat"),
                                 ApiProtocol::openAi,
                                 std::nullopt};
            drive(made->store->saveProvider(model, QStringLiteral("sk-model")));
        }
        for (int i = 0; i < savedServices; ++i) {
            SearchProviderConfig service;
            // Ids run from 1000 to 1099, so each saved service has its own.
            service.id = QString::number(1000 + i);
            service.name = QStringLiteral("Search service ") + QString::number(i);
            // Takes the first three kinds in turn, so the rows differ in label and endpoint.
            service.service = searchService::all[std::size_t(i % 3)];
            service.endpoint = searchService::defaultEndpoint(service.service);
            drive(made->store->saveSearchProvider(service, QStringLiteral("sk-search")));
        }
        return made;
    }();
    return *temp;
}

// Supplies the page with real search clients but with fake hosts; the factory moves the config and
// key on, so each client receives its own.
SearchPageParts parts(ChatStore& store, Clipboard& clipboard) {
    return {store, clipboard,
            [](SearchProviderConfig config, QString key) {
                return std::make_unique<SearchClient>(std::move(config), std::move(key));
            },
            [](QWidget*) { return std::make_unique<FakePageHost>(); }};
}

// Runs queued work until the page has its rows.
void settle(const SearchSettingsScreen& screen) {
    while (screen.state().fields().loading) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void listPage(benchmark::State& state) {
    ChatStore& store = *listStore().store;
    FakeClipboard clipboard;
    qsizetype rows = 0;
    for (auto _ : state) {
        SearchSettingsScreen screen(parts(store, clipboard));
        screen.resize(pageSize);
        settle(screen);
        // The screen is never shown, so its layout would otherwise wait for an event; activating
        // it puts the layout work into the measured time.
        screen.layout()->activate();
        rows = screen.rows().size();
        // Objects released with deleteLater go only when their event is delivered. Sending those
        // events here keeps them from piling up from one iteration to the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // 100 saved and 20 derived services, with the default service's row and the row that adds one,
    // make 122.
    expectResult(rows, qsizetype(savedServices + modelServices + 2), "the list's rows");
}
// Real time is used because settle sleeps while the load is pending, and sleeping does not show in
// this thread's CPU time.
BENCHMARK(listPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same reads and rows without the page and its controller.
void bareListReadsAndRows(benchmark::State& state) {
    ChatStore& store = *listStore().store;
    qsizetype rows = 0;
    for (auto _ : state) {
        // The two reads run one after the other, each driven to its end before any widget is made.
        const QList<SearchProviderConfig> services = drive(store.searchProviders());
        const std::optional<SearchProviderConfig> selected = drive(store.selectedSearchProvider());
        QWidget page;
        page.resize(pageSize);
        auto* column = new QVBoxLayout(&page);
        auto* defaults = new IosSection;
        defaults->addChild(new IosRow({.title = QStringLiteral("i18n.default_search_service"),
                                       .trailing = searchPageKit::rowValue(selected->name),
                                       .chevron = true}));
        column->addWidget(defaults);
        auto* list = new IosSection(QStringLiteral("i18n.search_services"));
        for (const SearchProviderConfig& service : services) {
            QList<QWidget*> trailing{
                searchPageKit::rowValue(searchService::label(service.service))};
            // The mark is added to the trailing widgets before the row is built, and just for the
            // service whose id matches the selected one.
            if (service.id == selected->id) {
                trailing.append(iosCheckMark());
            }
            list->addChild(new IosRow({.title = service.name,
                                       .trailing = searchPageKit::trailing(trailing),
                                       .chevron = true}));
        }
        list->addChild(new IosRow({.title = QStringLiteral("i18n.add_search_service")}));
        column->addWidget(list);
        column->activate();
        // The search is recursive, so it finds the rows of both sections: one in the first, and
        // 120 and the add row in the second, the same 122 as on the page.
        rows = page.findChildren<IosRow*>().size();
    }
    expectResult(rows, qsizetype(savedServices + modelServices + 2), "the bare rows");
}
BENCHMARK(bareListReadsAndRows)->Unit(benchmark::kMillisecond)->UseRealTime();

const QByteArray answer = R"({"results":[{"url":"https://a.example/","title":"A","content":"s"},)"
                          R"({"url":"https://b.example/","title":"B","content":"t"}]})";

// One server serves both search benchmarks and stays up until the program ends, so the address
// handed out stays valid between them.
LoopbackServer& searchServer() {
    static LoopbackServer server;
    return server;
}

// Called by both search benchmarks, and again for each of their runs, so the flag makes sure the
// route is registered once on the shared server.
SearchProviderConfig servedService() {
    static bool routed = false;
    if (!routed) {
        searchServer().route("/search", Reply::json(200, answer));
        routed = true;
    }
    SearchProviderConfig config;
    config.id = QStringLiteral("7");
    config.name = QStringLiteral("Bench");
    config.service = SearchService::tavily;
    config.endpoint = QString::fromLatin1(searchServer().url("/search"));
    return config;
}

void editorTestSearch(benchmark::State& state) {
    TempChatStore temp;
    temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
    FakePageHost host;
    FakeClipboard clipboard;
    SearchClientFactory clients = [](SearchProviderConfig config, QString key) {
        return std::make_unique<SearchClient>(std::move(config), std::move(key));
    };
    SearchServiceEditorState editor(servedService(), *temp.store, host, clipboard, clients);
    // Set once before the loop, with the same key as the bare client uses, so typing it is not
    // part of the timing.
    editor.setKeyField(QStringLiteral("sk-bench"));
    for (auto _ : state) {
        drive(editor.test());
    }
    // Looks at the latest alert, so it is the outcome of the last test that is checked; a failed
    // search would leave a different text there.
    expectResult(host.alerts.back().text.text,
                 QStringLiteral("i18n.search_succeeded_the_configuration_works"), "the test");
}
// Most of a search is waiting for the loopback reply, which real time includes and CPU time would
// leave out.
BENCHMARK(editorTestSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void bareClientSearch(benchmark::State& state) {
    const SearchProviderConfig config = servedService();
    qsizetype sources = 0;
    for (auto _ : state) {
        // The client is built inside the loop, so its construction and teardown are counted along
        // with the request.
        SearchClient client(config, QStringLiteral("sk-bench"));
        sources = drive(client.search(QStringLiteral("news"))).sources.size();
    }
    // The canned answer holds two results, so two sources show that the reply was parsed and not
    // merely received.
    expectResult(sources, qsizetype(2), "the sources");
}
BENCHMARK(bareClientSearch)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
