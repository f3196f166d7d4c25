// A language change with the hub, the general page and the appearance page open in the real
// root view, against building the same three pages once in the new language. Both run in one
// program, so the figures compare as a ratio.
#include "core/AppPreferences.h"
#include "i18n/I18n.h"
#include "settings/widgets/AppearanceScreen.h"
#include "settings/widgets/GeneralSettingsScreen.h"
#include "settings/widgets/ModelChatApp.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "settings/widgets/SettingsScreen.h"
#include "ui/AppTheme.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakeAppVersion.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QLayout>

#include <benchmark/benchmark.h>

namespace {

// Times two ways to get three settings pages into another language: changing it under open pages,
// and building them afresh. Both take their parts from Fixture and their language from next, and
// both force the layout and flush deferred deletions inside the timed part. After the loop each
// compares the hub's title with the current language's text, which shows that the switch reached
// the page.
constexpr QSize windowSize{900, 700};

// What every page is built from; the preferences over a store in memory.
struct Fixture {
    FakeSettingsStore store;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    // Built from the three fakes above, so it must stay declared after them: members are
    // initialised in declaration order.
    AppPreferences preferences{store, system, messenger};
    FakeAppVersion versions;
    FakeLinkOpener links;
    FakeClipboard clipboard;

    // Starting in Chinese makes the first switch, to English at iteration 0, a real change.
    Fixture() { drive(I18n::load(AppLanguage::zh)); }
    HubPageParts parts() {
        return {preferences, versions, links, clipboard,
                [](QWidget*) { return std::make_unique<FakePageHost>(); }};
    }
};

QString titleOf(QWidget* page) {
    return page->findChild<SettingsPageFrame*>()->appBar()->titleText()->text();
}

// The language the iteration switches to: English and Simplified Chinese in turn.
AppLanguage next(int iteration) {
    return iteration % 2 == 0 ? AppLanguage::en : AppLanguage::zh;
}

void languageChangeWithThreePagesOpen(benchmark::State& state) {
    Fixture fixture;
    RootViewSetup setup;
    // The callback refers to the fixture, which is declared before the app and so is destroyed
    // after it.
    setup.palette = [&fixture] { return paletteOf(fixture.preferences); };
    setup.initialize = []() -> QCoro::Task<> { co_return; };
    setup.home = [](std::function<void()> onReady) -> QWidget* {
        onReady();
        return new QWidget;
    };
    ModelChatApp app(std::move(setup));
    app.listenTo(&fixture.preferences, &AppPreferences::changed);
    app.resize(windowSize);
    const auto canClear = [] { return true; };
    app.pages()->push(settingsHubRoute(fixture.parts(), canClear), nullptr, {});
    app.pages()->push(generalSettingsRoute(fixture.parts(), canClear), nullptr, {});
    app.pages()->push(appearanceRoute(fixture.parts()), nullptr, {});
    QList<QWidget*> pages;
    for (QWidget* page : app.findChildren<QWidget*>()) {
        if (qobject_cast<SettingsScreen*>(page) || qobject_cast<GeneralSettingsScreen*>(page) ||
            qobject_cast<AppearanceScreen*>(page)) {
            pages.append(page);
        }
    }
    expectResult(pages.size(), qsizetype(3), "the open pages");
    int iteration = 0;
    for (auto _ : state) {
        drive(fixture.preferences.setLanguage(next(iteration++)));
        for (QWidget* page : pages) {
            // Forces the pending layout now; left to a posted event, its cost could fall outside
            // the iteration.
            page->layout()->activate();
        }
        // Deletes what was handed to deleteLater in this round, so that old widgets are paid for
        // here and do not pile up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The lookup follows the language set last, so the check holds for odd and even iteration
    // counts: three end in English, four in Chinese.
    const QString expected = I18n::lookup(QStringLiteral("i18n.settings"));
    expectResult(titleOf(app.pages()->findChild<SettingsScreen*>()), expected, "the hub's title");
}
BENCHMARK(languageChangeWithThreePagesOpen)->Unit(benchmark::kMicrosecond)->UseRealTime();

void buildThreePagesInTheNewLanguage(benchmark::State& state) {
    Fixture fixture;
    const auto canClear = [] { return true; };
    int iteration = 0;
    QString title;
    for (auto _ : state) {
        const AppLanguage language = next(iteration++);
        state.PauseTiming();
        // Switched while the clock is stopped, so that the figure holds only the pages' own cost.
        I18n::setMode(language);
        state.ResumeTiming();
        // Owns the three pages as their parent and deletes them when it leaves scope, so each
        // iteration's time includes their removal.
        QWidget window;
        window.resize(windowSize);
        auto* hub = new SettingsScreen(fixture.parts(), canClear, &window);
        auto* general = new GeneralSettingsScreen(fixture.parts(), canClear, &window);
        auto* appearance = new AppearanceScreen(fixture.parts(), &window);
        for (QWidget* page : {static_cast<QWidget*>(hub), static_cast<QWidget*>(general),
                              static_cast<QWidget*>(appearance)}) {
            // The window has no layout, so each page gets its size by hand.
            page->resize(windowSize);
            page->layout()->activate();
        }
        title = titleOf(hub);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    expectResult(title, I18n::lookup(QStringLiteral("i18n.settings")), "the hub's title");
}
BENCHMARK(buildThreePagesInTheNewLanguage)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
