// The context window page and the memory page over a real SQLite file: a window chosen through
// the page (click, write, check mark moved, rows repainted) against a bare preference write of
// the same value and one repaint of the same rows; and the memory page's load of an
// 800-code-point profile against the three bare store reads awaited together. Each pair runs in
// one program, so the figures compare as ratios.
#include "chat/ChatContext.h"
#include "chat/ChatContextScreenState.h"
#include "chat/widgets/ChatContextScreen.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "settings/MemorySettingsScreenState.h"
#include "ui/IosCheckMark.h"
#include "ui/IosKit.h"
#include "ui/KitGlyph.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/TempChatStore.h"
#include "support/ViewBenchMain.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

namespace {

constexpr QSize pageSize{520, 900};
constexpr std::array<int, 2> chosen{8192, 16384};

struct Preferences {
    TempChatStore temp;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    AppPreferences preferences{*temp.store, appearance, messenger};
};

int indexOf(int window) {
    return int(std::find(ChatContext::windows.begin(), ChatContext::windows.end(), window) -
               ChatContext::windows.begin());
}

void clickRow(QWidget* row) {
    const QPointF centre = QRectF(row->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, row->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, row->mapToGlobal(centre),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &press);
    QCoreApplication::sendEvent(row, &release);
}

void windowThroughPage(benchmark::State& state) {
    Preferences setup;
    ChatContextScreen page(
        false, {setup.preferences, [](QWidget*) { return std::make_unique<FakePageHost>(); }});
    page.resize(pageSize);
    page.show();
    QWidget* rows = page.windowRows().front()->parentWidget();
    std::size_t turn = 0;
    for (auto _ : state) {
        const int index = indexOf(chosen[turn++ % chosen.size()]);
        clickRow(page.windowRows()[index]);
        while (page.state().saving() || !page.checkMarks()[index]->isVisibleTo(&page)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        rows->repaint();
    }
    expectResult(setup.preferences.contextWindowTokens(), chosen[(turn - 1) % chosen.size()],
                 "the chosen window");
}
BENCHMARK(windowThroughPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same write and the same rows, with the check mark moved by hand.
void bareWindowWrite(benchmark::State& state) {
    Preferences setup;
    QWidget page;
    page.resize(pageSize);
    auto* column = new QVBoxLayout(&page);
    auto* rows = new IosSection(QStringLiteral("i18n.context_budget"));
    QList<KitGlyph*> marks;
    for (const int window : ChatContext::windows) {
        KitGlyph* mark = iosCheckMark();
        marks.append(mark);
        rows->addChild(new IosRow({.title = ChatContext::windowLabel(window), .trailing = mark}));
    }
    column->addWidget(rows);
    column->addStretch();
    page.show();
    std::size_t turn = 0;
    for (auto _ : state) {
        const int window = chosen[turn++ % chosen.size()];
        drive(setup.preferences.setContextWindowTokens(window));
        for (int i = 0; i < marks.size(); ++i) {
            marks[i]->setVisible(ChatContext::windows[std::size_t(i)] ==
                                 setup.preferences.contextWindowTokens());
        }
        rows->box()->repaint();
    }
    expectResult(setup.preferences.contextWindowTokens(), chosen[(turn - 1) % chosen.size()],
                 "the written window");
}
BENCHMARK(bareWindowWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A store with memory on and a profile of 800 code points, a quarter of them outside the Basic
// Multilingual Plane.
TempChatStore& memoryStore() {
    static const std::unique_ptr<TempChatStore> temp = [] {
        auto made = std::make_unique<TempChatStore>();
        QString profile;
        for (int i = 0; i < 160; ++i) {
            profile += QStringLiteral("ab c\U0001F600");
        }
        drive(made->store->setMemoryEnabled(true));
        drive(made->store->saveMemoryProfile(profile));
        return made;
    }();
    return *temp;
}

void memoryPageLoad(benchmark::State& state) {
    ChatStore& store = *memoryStore().store;
    FakePageHost host;
    MemorySettingsScreenState page(store, host);
    for (auto _ : state) {
        drive(page.load());
    }
    expectResult(page.fields().profile.size(), qsizetype(960), "the profile's UTF-16 units");
    expectTrue(page.fields().loaded && page.fields().memoryEnabled, "the loaded switches");
}
BENCHMARK(memoryPageLoad)->Unit(benchmark::kMicrosecond)->UseRealTime();

void bareMemoryReads(benchmark::State& state) {
    ChatStore& store = *memoryStore().store;
    qsizetype units = 0;
    bool enabled = false;
    for (auto _ : state) {
        auto readingEnabled = store.memoryEnabled();
        auto readingDefault = store.memoryInGlobalPrompt();
        auto readingProfile = store.memoryProfile();
        enabled = drive(std::move(readingEnabled));
        benchmark::DoNotOptimize(drive(std::move(readingDefault)));
        units = drive(std::move(readingProfile)).size();
    }
    expectResult(units, qsizetype(960), "the profile's UTF-16 units");
    expectTrue(enabled, "memory on");
}
BENCHMARK(bareMemoryReads)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
