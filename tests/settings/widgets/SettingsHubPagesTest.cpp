/*
 * Checks the settings pages: the hub, general, appearance, about and licences. Most tests build
 * one page with a fake host that records what the page opens, copies, says or closes with. Two
 * others put real pages on the page stack of the real root view, to see that a changed preference
 * reaches the pages already open. Everything rests on preferences over a temporary store, while
 * folders, texts and licences are application-wide state that is set up before each test and put
 * back after it. The gallery at the end saves each page in several looks.
 */
#include "settings/widgets/AboutScreen.h"
#include "settings/widgets/AppearanceScreen.h"
#include "settings/widgets/GeneralSettingsScreen.h"
#include "settings/widgets/LicensesScreen.h"
#include "settings/widgets/ModelChatApp.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "settings/widgets/SettingsScreen.h"

#include "core/AppPaths.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/Launch.h"
#include "core/LicenseRegistry.h"
#include "core/Logging.h"
#include "i18n/I18n.h"
#include "settings/AppearanceScreenState.h"
#include "settings/GeneralSettingsScreenState.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActionList.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/Async.h"
#include "support/FakeAppVersion.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"
#include "support/widgets/RowValue.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::valueOf;

// Returns the text as shown, not its key, so a test can see whether the title was translated
// again. The page must contain a settings frame.
QString titleOf(QWidget* page) {
    return page->findChild<SettingsPageFrame*>()->appBar()->titleText()->text();
}

using testsupport::click;

class SettingsHubPages : public testing::Test {
protected:
    void SetUp() override {
        // Read before configure() replaces the folders, so that TearDown can put them back.
        saved = appPaths::folders();
        appPaths::configure({temp.dir.path(), temp.dir.path(), TAVRINE_ASSETS_DIR});
        I18n::resetForTesting();
        // Waits for the load to finish, so pages built by a test find their texts at once.
        await(preferences.loadLocalization());
        // The registry is shared by the whole process. Clearing it first keeps entries from an
        // earlier test out of the list, and registering twice from doubling them.
        licenseRegistry::clearForTesting();
        licenseRegistry::registerApplicationLicenses();
    }
    void TearDown() override {
        licenseRegistry::clearForTesting();
        I18n::resetForTesting();
        appPaths::configure(saved);
        // A test may have switched to dark, so the next one starts again from the light blue
        // theme.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, false));
    }

    // Every page's host is a recording fake; fake is the last one made.
    HubPageParts parts() {
        return {preferences, versions, links, clipboard, [this](QWidget*) {
                    auto host = std::make_unique<FakePageHost>();
                    // The address has to be taken before the move empties the pointer. The page
                    // owns the host, so fake may be used only while that page lives.
                    fake = host.get();
                    return std::unique_ptr<PageHost>(std::move(host));
                }};
    }
    // Sizes and shows a page and waits until its window is really on screen, so that clicks meet
    // rows that have been laid out. The caller keeps the ownership.
    template <typename Page> std::unique_ptr<Page> shown(std::unique_ptr<Page> page) {
        page->resize(520, 760);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        return page;
    }

    appPaths::Folders saved;
    // This store and the two fakes below are handed to the preferences when those are built, so
    // they must stay above them.
    TempChatStore temp;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    AppPreferences preferences{*temp.store, system, messenger};
    FakeAppVersion versions;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    // Null until a page asks for its host, and never set by the tests that use real hosts.
    FakePageHost* fake = nullptr;
};

TEST_F(SettingsHubPages, TheHubShowsSevenRowsOnTheDesktopAndEightOnPhones) {
    const QStringList desktop{
        "i18n.resource_library", "i18n.model_settings",   "i18n.agent_title", "i18n.voice_services",
        "i18n.web_search",       "i18n.message_settings", "i18n.general"};
    QStringList phone = desktop;
    // Position 5 puts the watch row between web search and the message settings, which makes eight
    // rows instead of seven.
    phone.insert(5, QStringLiteral("i18n.watch"));
    struct Case {
        PlatformKind platform;
        // Only a reference: both lists are locals of the test and outlive the loop.
        const QStringList& titles;
    };
    for (const Case& c : {Case{PlatformKind::windows, desktop}, Case{PlatformKind::macOS, desktop},
                          Case{PlatformKind::linuxDesktop, desktop},
                          Case{PlatformKind::android, phone}, Case{PlatformKind::iOS, phone}}) {
        // Set before the hub is built in each round, so that its rows are made for that platform.
        const PlatformGuard platform(c.platform);
        SettingsScreen hub(parts(), [] { return true; });
        QStringList titles;
        for (IosRow* row : hub.rows()) {
            // Keys are compared instead of texts, so the result does not depend on the language.
            titles.append(row->titleText()->key());
            EXPECT_TRUE(row->tappable());
        }
        EXPECT_EQ(titles, c.titles) << int(c.platform);
        EXPECT_EQ(hub.frame()->appBar()->titleText()->key(), QStringLiteral("i18n.settings"));
    }
}

TEST_F(SettingsHubPages, ATapOnARowOpensItsPageAndALocatedFileClosesTheHub) {
    const auto hub = shown(std::make_unique<SettingsScreen>(parts(), [] { return true; }));
    // Row 0 is left for the end, because its answer is what can close the hub.
    for (int index = 1; index < hub->rows().size(); ++index) {
        click(hub->rows()[index]);
        // A page opens asynchronously, so each click waits for its own entry. As row 0 is skipped,
        // the index is also the number of clicks: after row 3 there are three opened pages.
        ASSERT_TRUE(spinUntil([&] { return int(fake->opened.size()) == index; }));
    }
    EXPECT_TRUE(fake->closedWith.empty());
    StoredChatFile file;
    file.messageId = 9;
    // The fake host gives this as the outcome of the next opened page, as if the library had
    // located a file.
    fake->pageAnswers = {file};
    click(hub->rows()[0]);
    ASSERT_TRUE(spinUntil([&] { return !fake->closedWith.empty(); }));
    // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
    // result type fails the check below.
    const auto* result = std::any_cast<SettingsHubResult>(&fake->closedWith[0]);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::get<StoredChatFile>(*result).messageId, 9);
}

// The real root view with the hub, the general page and the appearance page on its page stack.
class SettingsHubInTheRootView : public SettingsHubPages {
protected:
    SettingsHubInTheRootView() {
        // A tapped row sends a request to its page's host, which looks it up in this table and
        // pushes the route. The permission to clear data is passed along from request to page.
        table.add<SettingsHubRequest>([this](const SettingsHubRequest& request) {
            return settingsHubRoute(stackParts(), request.canClearData);
        });
        table.add<GeneralSettingsRequest>([this](const GeneralSettingsRequest& request) {
            return generalSettingsRoute(stackParts(), request.canClearData);
        });
        table.add<AppearanceRequest>(
            [this](const AppearanceRequest&) { return appearanceRoute(stackParts()); });
    }
    // Like parts(), but each page gets a working host on the shared table, so one page can really
    // open the next.
    HubPageParts stackParts() {
        return {preferences, versions, links, clipboard, [this](QWidget* page) {
                    return std::unique_ptr<PageHost>(
                        new WidgetPageHost(page, table, links, clipboard, clock));
                }};
    }
    // A root view with nothing to wait for: initialising ends at once and the home page reports
    // ready before it is even returned. It refers to fixture members, so the view must not outlive
    // the test.
    RootViewSetup setup() {
        RootViewSetup result;
        // A function and not a value, so the palette can be worked out anew from the preferences
        // after a change.
        result.palette = [this] { return paletteOf(preferences); };
        result.initialize = []() -> QCoro::Task<> { co_return; };
        result.home = [](std::function<void()> onReady) -> QWidget* {
            onReady();
            return new QWidget;
        };
        result.clock = &clock;
        result.timers = &clock;
        return result;
    }
    // Waits until the top page has the wanted type, since a click opens it a little later. It
    // gives null when that does not happen in time, so callers check before use.
    template <typename Page> Page* top(ModelChatApp& app) {
        Page* page = nullptr;
        spinUntil([&] { return (page = qobject_cast<Page*>(app.pages()->topPage())) != nullptr; });
        return page;
    }

    PageTable table;
    ManualClock clock;
};

TEST_F(SettingsHubInTheRootView, ChoosingALanguageRetextsEveryOpenPageAtOnce) {
    ModelChatApp app(setup());
    // Connects the root view to the preferences' change signal, the path by which a new language
    // or mode gets to the open pages.
    app.listenTo(&preferences, &AppPreferences::changed);
    app.resize(900, 700);
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app));
    app.pages()->push(settingsHubRoute(stackParts(), [] { return true; }), nullptr, {});
    auto* hub = top<SettingsScreen>(app);
    ASSERT_NE(hub, nullptr);
    // General is the last row on each platform, so this holds with or without the watch row.
    click(hub->rows().last());
    auto* general = top<GeneralSettingsScreen>(app);
    ASSERT_NE(general, nullptr);
    // Nothing has been chosen yet, so this is the default language.
    EXPECT_EQ(valueOf(general->languageRow())->text(), QStringLiteral("简体中文"));
    click(general->appearanceRow());
    auto* appearance = top<AppearanceScreen>(app);
    ASSERT_NE(appearance, nullptr);
    // Three pages are now stacked, and the hub at the bottom shows its title in Chinese.
    EXPECT_EQ(titleOf(hub), QStringLiteral("设置"));

    // The general page's list, under the appearance page: English.
    launch(logSettings, "choosing",
           [state = &general->state()] { return state->chooseLanguage(); });
    // The choice was started through the page's state, because the general page is covered and its
    // row cannot be clicked. It stays pending until an entry of the list is tapped.
    IosActionList* list = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (list = app.findChild<IosActionList*>()) != nullptr; }));
    ASSERT_EQ(list->entries().size(), 4u);
    // The fourth and last entry is English.
    click(list->entries()[3]);
    ASSERT_TRUE(spinUntil([&] { return preferences.language() == AppLanguage::en; }));
    // Read back from the store itself, which shows that the choice was saved and not just held in
    // memory.
    EXPECT_EQ(await(temp.store->setting(QStringLiteral("app_language"))),
              std::optional<QString>(QStringLiteral("en")));
    // These are the same page objects as before the choice, so their texts changed in place, also
    // on the two covered pages.
    EXPECT_EQ(titleOf(hub), QStringLiteral("Settings"));
    EXPECT_EQ(titleOf(general), QStringLiteral("General"));
    EXPECT_EQ(titleOf(appearance), QStringLiteral("Appearance and skin"));
    EXPECT_EQ(hub->rows()[0]->titleText()->text(), QStringLiteral("File library"));
    EXPECT_EQ(valueOf(general->languageRow())->text(), QStringLiteral("English"));
    // The first check ties the row to the current translation. The second fixes the words, which
    // would catch a lookup that returned the wrong language for both.
    EXPECT_EQ(valueOf(appearance->modeRow())->text(), T(QStringLiteral("i18n.follow_system")));
    EXPECT_EQ(valueOf(appearance->modeRow())->text(), QStringLiteral("Follow System"));

    // A cancelled list writes nothing.
    launch(logSettings, "choosing",
           [state = &general->state()] { return state->chooseLanguage(); });
    ASSERT_TRUE(spinUntil([&] { return (list = app.findChild<IosActionList*>()) != nullptr; }));
    click(list->cancelButton());
    // Lets the closed list be deleted before the language is checked once more.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(preferences.language(), AppLanguage::en);
}

TEST_F(SettingsHubInTheRootView, ADarkModeReachesTheWholeApplication) {
    ModelChatApp app(setup());
    app.listenTo(&preferences, &AppPreferences::changed);
    app.resize(900, 700);
    app.show();
    app.pages()->push(appearanceRoute(stackParts()), nullptr, {});
    auto* appearance = top<AppearanceScreen>(app);
    ASSERT_NE(appearance, nullptr);
    // Called on the state, so the test does not depend on where the mode row lies.
    launch(logSettings, "mode", [state = &appearance->state()] { return state->chooseMode(); });
    IosActionList* list = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (list = app.findChild<IosActionList*>()) != nullptr; }));
    // The third entry is dark.
    click(list->entries()[2]);
    ASSERT_TRUE(spinUntil([&] { return preferences.appearance() == AppAppearance::dark; }));
    // The global palette has changed, not only the stored preference: the change signal made the
    // root view apply the theme again.
    EXPECT_TRUE(IosColors::current().dark);
    EXPECT_EQ(valueOf(appearance->modeRow())->key(), QStringLiteral("i18n.dark"));
}

TEST_F(SettingsHubPages, AfterClearingAllDataTheGeneralPageShowsTheDefaults) {
    // Both values differ from the defaults and are set before the page is built, so a return to
    // the defaults is visible.
    await(preferences.setLanguage(AppLanguage::en));
    await(preferences.setAppearance(AppAppearance::dark));
    const auto page = shown(std::make_unique<GeneralSettingsScreen>(parts(), [] { return true; }));
    EXPECT_EQ(valueOf(page->languageRow())->text(), QStringLiteral("English"));
    EXPECT_EQ(valueOf(page->appearanceRow())->key(), QStringLiteral("i18n.dark"));
    ChatStore& store = *temp.store;
    // Runs in place of the privacy page: it empties the store and then answers. The lambda is kept
    // in the fake host, so its captured reference stays valid while the coroutine is suspended.
    fake->pageAnswer = [&store](const std::any&) -> QCoro::Task<std::any> {
        auto clearing = store.clearAllData();
        co_await std::move(clearing);
        // The answer true tells the general page that the data was cleared.
        co_return std::any(true);
    };
    // The data goes from the store directly, not through the preferences, so the rows show the
    // defaults only once those have caught up. Hence the wait below.
    click(page->privacyRow());
    ASSERT_TRUE(spinUntil(
        [&] { return valueOf(page->languageRow())->text() == QStringLiteral("简体中文"); }));
    EXPECT_EQ(valueOf(page->appearanceRow())->key(), QStringLiteral("i18n.follow_system"));
}

TEST_F(SettingsHubPages, TheAboutPageShowsTheVersionOrDotsForGood) {
    // The version as the application reports it, and the two texts expected in the rows.
    struct Case {
        std::optional<QString> version;
        QString shown;
        QString build;
    };
    const QString dots = QStringLiteral("…");
    // A version is split at the plus sign: 1.2.2+118 gives 1.2.2 and build 118. Without a plus
    // only the build stays at dots, and without a version both do.
    for (const Case& c :
         {Case{QStringLiteral("1.2.2+118"), QStringLiteral("1.2.2"), QStringLiteral("118")},
          Case{QStringLiteral("1.2.2"), QStringLiteral("1.2.2"), dots},
          Case{std::nullopt, dots, dots}}) {
        versions.version = c.version;
        // The fake is shared by all three rounds and its counter keeps growing, so each round
        // compares with the count from before its own page.
        const int asked = versions.asked;
        const auto page = shown(std::make_unique<AboutScreen>(parts()));
        ASSERT_TRUE(spinUntil([&] { return versions.asked == asked + 1; }));
        // Being asked is not yet being answered: this lets the reply reach the labels, and in the
        // last case shows that the dots remain.
        QApplication::processEvents();
        EXPECT_EQ(valueOf(page->versionRow())->text(), c.shown);
        EXPECT_EQ(valueOf(page->buildRow())->text(), c.build);
        EXPECT_EQ(page->linkRows().size(), 5);
    }
}

TEST_F(SettingsHubPages, TheAboutLinksOpenOrSayWhyNot) {
    const auto page = shown(std::make_unique<AboutScreen>(parts()));
    // In order: the website, the wishes page, the key guide, the mail address and the licences.
    const QList<IosRow*> rows = page->linkRows();
    EXPECT_EQ(valueOf(rows[0])->text(), QStringLiteral("tavrine.example.org/app/tavrine"));
    EXPECT_EQ(valueOf(rows[3])->text(), QStringLiteral("hello@tavrine.example.org"));
    click(rows[0]);
    click(rows[1]);
    ASSERT_EQ(links.opened.size(), 2);
    EXPECT_EQ(links.opened[1].toString(),
              QStringLiteral("https://tavrine.example.org/app/tavrine/wishes"));
    EXPECT_TRUE(fake->snackBars.empty());
    // From here on the opener reports failure, so the same row that worked above has to show a
    // message instead.
    links.opens = false;
    click(rows[0]);
    EXPECT_EQ(fake->snackBars,
              std::vector{HostText::key(QStringLiteral("i18n.could_not_open_a_browser"))});
    // The mail row copies its address instead of opening a link, so it works although the opener
    // still fails. Its message is the second one.
    click(rows[3]);
    ASSERT_TRUE(spinUntil([&] { return fake->snackBars.size() == 2; }));
    EXPECT_EQ(fake->copied, QStringList{QStringLiteral("hello@tavrine.example.org")});
    EXPECT_EQ(fake->snackBars[1], HostText::key(QStringLiteral("i18n.email_address_copied")));
    EXPECT_EQ(rows[2]->titleText()->key(), QStringLiteral("i18n.api_key_guide"));
    EXPECT_TRUE(rows[2]->tappable());
    // The last row is no link at all but opens the licences page inside the application.
    click(rows[4]);
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<LicensesRequest>() == 1; }));
}

TEST_F(SettingsHubPages, TheLicencesListTheRegisteredTextsAndTheLinkedLibraries) {
    // Added after the application's own licences from SetUp, so it comes third. Its empty text
    // stands for a licence whose file could not be read.
    licenseRegistry::addCollector([] {
        return QList<LicenseEntry>{{QStringLiteral("Lost package"), QString()}};
    });
    const auto page = shown(std::make_unique<LicensesScreen>(
        LicensesRequest{QStringLiteral("Tavrine"), QStringLiteral("1.2.2")}, parts().host));
    QStringList entries;
    for (IosRow* row : page->entryRows()) {
        entries.append(row->titleText()->key());
    }
    EXPECT_EQ(entries, (QStringList{"Image compression", "WenQuanYi Micro Hei", "Lost package"}));
    // A text missing from the assets says so and opens nothing.
    IosRow* lost = page->entryRows()[2];
    ASSERT_NE(lost->subtitleText(), nullptr);
    EXPECT_EQ(lost->subtitleText()->key(), QStringLiteral("i18n.licence_text_missing"));
    EXPECT_FALSE(lost->tappable());
    // Entries start folded, with no text widget. The first tap on a row unfolds its text and the
    // second folds it again.
    EXPECT_EQ(page->shownText(0), nullptr);
    click(page->entryRows()[0]);
    ASSERT_NE(page->shownText(0), nullptr);
    // The licence text itself serves as the label's key, so it can be compared directly.
    EXPECT_EQ(page->shownText(0)->key(), licenseRegistry::applicationLicenses()[0].text);
    click(page->entryRows()[0]);
    EXPECT_EQ(page->shownText(0), nullptr);
    QStringList libraries;
    for (IosRow* row : page->libraryRows()) {
        libraries.append(row->titleText()->key());
    }
    // Only these names are required, in no particular order, so a further library does not break
    // the test.
    for (const char* name : {"Qt 6", "QCoro", "SQLite", "libcurl", "cmark-gfm"}) {
        EXPECT_TRUE(libraries.contains(QString::fromLatin1(name))) << name;
    }
}

// ---- frames for a look by eye ---------------------------------------------------------------

struct HubLook {
    PaletteSkin skin;
    bool dark;
    // Becomes the end of the picture's file name, so it must differ for each look.
    const char* name;
};
const HubLook hubLooks[] = {{PaletteSkin::blue, false, "light"},
                            {PaletteSkin::blue, true, "dark"},
                            {PaletteSkin::wechat, false, "wechat"}};

class SettingsHubGallery : public SettingsHubPages {
protected:
    // Saves one picture of a page for each look. A function is passed instead of a page, because
    // the page has to be built anew after each theme change.
    template <typename Make> void frame(const QString& name, Make make) {
        for (const HubLook& look : hubLooks) {
            applyAppTheme(IosColors::resolve(look.skin, look.dark));
            QWidget window;
            window.resize(560, 760);
            auto* column = new QVBoxLayout(&window);
            column->setContentsMargins(0, 0, 0, 0);
            // Adding the page gives it to the window as a child, so it is deleted with the window
            // at the end of the round.
            column->addWidget(make());
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            // Pending layout and paint work is finished first, so the picture shows the page in
            // its final state.
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            frames.hold();
            frames.save(window.grab().toImage(), name + QLatin1Char('-') + look.name);
        }
    }
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(SettingsHubGallery, EveryPageInEachLook) {
    await(preferences.setLanguage(AppLanguage::en));
    frame(QStringLiteral("settings-hub"),
          [this] { return new SettingsScreen(parts(), [] { return true; }); });
    frame(QStringLiteral("general-en"),
          [this] { return new GeneralSettingsScreen(parts(), [] { return true; }); });
    frame(QStringLiteral("appearance"), [this] { return new AppearanceScreen(parts()); });
    frame(QStringLiteral("about"), [this] { return new AboutScreen(parts()); });
    frame(QStringLiteral("licences"), [this] {
        auto* page =
            new LicensesScreen({QStringLiteral("Tavrine"), QStringLiteral("1.2.2")}, parts().host);
        // Unfolds the first licence so that the picture also shows a text.
        page->toggle(0);
        return page;
    });
    // Switched only after the English pictures are saved. The page is then built once more, so
    // general exists in both languages and the test yields 18 pictures, six pages in three looks.
    await(preferences.setLanguage(AppLanguage::zh));
    frame(QStringLiteral("general-zh"),
          [this] { return new GeneralSettingsScreen(parts(), [] { return true; }); });
}

} // namespace
