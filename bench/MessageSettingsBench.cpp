// The message settings and privacy pages. A preference change with the message settings page
// open against building the same rows once; clearing a profile of 10,000 chats with 100,000
// messages from the privacy page against a bare ChatStore::clearAllData, with the stretches the UI
// thread went without handling events while the page cleared (99th percentile and maximum). Each
// pair runs in one program, so the figures compare as ratios.
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/UmengDiagnostics.h"
#include "settings/MessageSettingsScreenState.h"
#include "settings/PrivacyScreenState.h"
#include "settings/widgets/MessageSettingsScreen.h"
#include "settings/widgets/PrivacyScreen.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/TempChatStore.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr QSize pageSize{640, 1400};
constexpr int chats = 10'000;
constexpr int messagesPerChat = 10;
// The memory switch, the memory row, the agent row, two switches, simple mode and the seven
// info items.
constexpr qsizetype messageRows = 2 + 3 + 1 + 7;

struct MessagePage {
    TempChatStore temp;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    AppPreferences preferences{*temp.store, appearance, messenger};
};

MessagePage& messagePage() {
    static const std::unique_ptr<MessagePage> made = [] {
        auto page = std::make_unique<MessagePage>();
        page->temp.store->setSecretStore(std::make_shared<FakeSecretStore>());
        drive(page->preferences.load());
        return page;
    }();
    return *made;
}

MessageSettingsRequest chatRequest() {
    return {[] { return true; }, []() -> QCoro::Task<bool> { co_return true; },
            []() -> QCoro::Task<> { co_return; }};
}

qsizetype shownRows(const QWidget& page) {
    qsizetype rows = 0;
    for (const IosRow* row : page.findChildren<IosRow*>()) {
        rows += row->isVisibleTo(&page) ? 1 : 0;
    }
    return rows;
}

void preferenceChangeRerender(benchmark::State& state) {
    MessagePage& fixture = messagePage();
    MessageSettingsScreen screen(
        {*fixture.temp.store, [](QWidget*) { return std::make_unique<FakePageHost>(); }},
        fixture.preferences, chatRequest());
    screen.resize(pageSize);
    screen.show();
    while (screen.state().fields().loadingSearch || !screen.state().fields().chatUsesMemory) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    for (auto _ : state) {
        emit fixture.preferences.changed();
        screen.layout()->activate();
        // The rows replaced go with this render.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    expectResult(shownRows(screen), messageRows, "the page's rows");
}
BENCHMARK(preferenceChangeRerender)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same sections, rows and switches built once, without the page or its controller.
void bareRowsOnce(benchmark::State& state) {
    qsizetype rows = 0;
    for (auto _ : state) {
        QWidget page;
        page.resize(pageSize);
        auto* column = new QVBoxLayout(&page);
        const auto switchRow = [](IosSection* section, const QString& title) {
            section->addChild(new IosRow({.title = title, .trailing = new IosSwitch(true)}));
        };
        auto* memory = new IosSection;
        switchRow(memory, QStringLiteral("i18n.memory_chat_toggle"));
        memory->addChild(new IosRow({.title = QStringLiteral("i18n.memory"),
                                     .subtitle = QStringLiteral("i18n.memory_settings_summary"),
                                     .chevron = true}));
        column->addWidget(memory);
        auto* features = new IosSection(QStringLiteral("i18n.chat_features"),
                                        QStringLiteral("i18n.chat_features_scope"));
        features->addChild(new IosRow({.title = QStringLiteral("i18n.agent_title"),
                                       .trailing = rowValue(QStringLiteral("i18n.agent_off")),
                                       .chevron = true}));
        switchRow(features, QStringLiteral("i18n.web_search"));
        switchRow(features, QStringLiteral("i18n.read_replies_aloud_automatically"));
        column->addWidget(features);
        auto* info = new IosSection(QStringLiteral("i18n.message_info"),
                                    QStringLiteral("i18n.message_info_modes_detail"));
        switchRow(info, QStringLiteral("i18n.simple_mode"));
        for (const ChatInfoField item : chatInfoField::all) {
            switchRow(info, chatInfoField::labelKey(item));
        }
        column->addWidget(info);
        column->activate();
        rows = page.findChildren<IosRow*>().size();
    }
    expectResult(rows, messageRows, "the bare rows");
}
BENCHMARK(bareRowsOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A fresh profile of the clearing benchmarks: the chats and their messages, written in one
// transaction.
std::unique_ptr<TempChatStore> profile() {
    auto temp = std::make_unique<TempChatStore>();
    temp->store->setSecretStore(std::make_shared<FakeSecretStore>());
    temp->store->setAttachmentStore(
        std::make_shared<AttachmentStore>(temp->dir.filePath(QStringLiteral("chat_attachments"))));
    auto fill = [](SqliteConnection& c) {
        for (int chat = 1; chat <= chats; ++chat) {
            c.execute("INSERT INTO topics (id, title, model, updated_at) VALUES (?, 't', 'm', 1)",
                      qint64(chat));
            for (int message = 0; message < messagesPerChat; ++message) {
                c.execute("INSERT INTO messages (topic_id, role, content, created_at) VALUES "
                          "(?, 'user', 'a message of a few words', 1)",
                          qint64(chat));
            }
        }
    };
    drive(temp->store->transaction(fill));
    return temp;
}

qint64 countRows(TempChatStore& temp, const char* table) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    auto job = [sql](SqliteConnection& c) {
        auto rows = c.prepare(sql);
        rows.step();
        return rows.columnInt64(0);
    };
    return drive(temp.store->run(job));
}

void expectEmpty(TempChatStore& temp) {
    expectResult(countRows(temp, "messages") + countRows(temp, "topics"), qint64(0),
                 "rows left after clearing");
}

// Clears a fresh profile from the page; with watch set, records the longest time between two
// turns of the event loop while it clears.
void clearThroughThePage(benchmark::State& state, bool watch) {
    FakeMessenger messenger;
    UiStalls blocks;
    std::unique_ptr<TempChatStore> temp;
    for (auto _ : state) {
        state.PauseTiming();
        temp = profile();
        UmengDiagnostics diagnostics(*temp->store, messenger);
        FakePageHost* host = nullptr;
        PrivacyScreen screen({*temp->store,
                              [&host](QWidget*) {
                                  auto made = std::make_unique<FakePageHost>();
                                  host = made.get();
                                  return made;
                              }},
                             diagnostics, PrivacyRequest{[] { return true; }});
        screen.resize(pageSize);
        screen.show();
        QCoreApplication::processEvents();
        host->alertAnswers.push_back(1);
        QElapsedTimer sinceTurn;
        QTimer beat;
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            blocks.add(double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        state.ResumeTiming();
        if (watch) {
            sinceTurn.start();
            beat.start();
        }
        drive(screen.state().clear());
        beat.stop();
        state.PauseTiming();
        expectTrue(host->closedWith.size() == 1, "the page closed with true");
        expectEmpty(*temp);
        state.ResumeTiming();
    }
    if (watch) {
        // Reported, not enforced: a loaded machine can stall a thread for reasons of its own.
        blocks.report(state, "ui_block");
    }
}

void clearFromThePage(benchmark::State& state) {
    clearThroughThePage(state, false);
}
BENCHMARK(clearFromThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same, watching the UI thread; the beat's own turns make its time no figure to compare.
void clearFromThePageWatchingTheUiThread(benchmark::State& state) {
    clearThroughThePage(state, true);
}
BENCHMARK(clearFromThePageWatchingTheUiThread)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void bareClearAllData(benchmark::State& state) {
    std::unique_ptr<TempChatStore> temp;
    for (auto _ : state) {
        state.PauseTiming();
        temp = profile();
        state.ResumeTiming();
        drive(temp->store->clearAllData());
        state.PauseTiming();
        expectEmpty(*temp);
        state.ResumeTiming();
    }
}
BENCHMARK(bareClearAllData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
