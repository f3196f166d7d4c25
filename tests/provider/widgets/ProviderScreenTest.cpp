/*
 * Checks the provider settings page: its service list, preset sections, navigation, badges and
 * platform differences. Services are saved to a temporary store first, then a page is built and
 * shown, and the tests wait for its first read before looking at rows. Most tests use a recording
 * host that only notes which requests the page made, while the gallery test uses a page stack so
 * that the action list and the alert really appear. Rows list the newest service first, so row
 * indexes run against the order in which services were added.
 */
#include "provider/widgets/ProviderScreen.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "provider/ProviderScreenState.h"
#include "provider/widgets/ProviderBadge.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActionList.h"
#include "ui/IosAlert.h"
#include "ui/IosKit.h"
#include "ui/WidgetPageHost.h"

#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/ManualClock.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/TestStorefront.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/RowValue.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::u;

using testsupport::rowsOf;

// Collects the titles' keys rather than their shown texts, so expectations don't depend on the
// language.
QStringList titlesOf(IosSection* section) {
    QStringList titles;
    for (IosRow* row : rowsOf(section)) {
        titles.append(row->titleText()->key());
    }
    return titles;
}

using testsupport::click;

class ProviderScreenTest : public testing::Test {
protected:
    // Must be in place before add() runs, since each service is saved together with a key.
    ProviderScreenTest() { temp.store->setSecretStore(std::make_shared<FakeSecretStore>()); }

    // The page over a recording host, or over the window's own host when real is set.
    std::unique_ptr<ProviderScreen> page(bool real = false) {
        SettingsPageParts parts{
            *temp.store, [this, real](QWidget* page) {
                if (real) {
                    return std::unique_ptr<PageHost>(
                        std::make_unique<WidgetPageHost>(page, pages, links, clipboard, clock));
                }
                auto host = std::make_unique<FakePageHost>();
                // Borrowed: the host is handed over to the page, so this pointer is good only
                // while that page lives, and a later page replaces it.
                fake = host.get();
                return std::unique_ptr<PageHost>(std::move(host));
            }};
        auto screen = std::make_unique<ProviderScreen>(parts, storefront.policy);
        screen->resize(520, 900);
        return screen;
    }
    // Shows the page and waits until its first read arrived.
    void showLoaded(ProviderScreen& screen, int services) {
        // Waiting for rows would not do for an empty list, which has none before or after the
        // read, so the change signal is counted instead.
        int reads = 0;
        const QMetaObject::Connection counting = QObject::connect(
            &screen.state(), &ProviderScreenState::providersChanged, [&] { ++reads; });
        screen.show();
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
        ASSERT_TRUE(spinUntil([&] { return reads > 0; }));
        // The lambda refers to the local counter, so it must be disconnected before this function
        // returns.
        QObject::disconnect(counting);
        ASSERT_EQ(int(rowsOf(screen.servicesSection()).size()), services);
    }
    // Blocks until the save is done, so services are stored in the order of the calls.
    qint64 add(ProviderConfig config) { return await(temp.store->saveProvider(config, u("sk"))); }
    // One from a preset, one matching a preset by address and name, one custom.
    void addThree() {
        // Dereferenced without a check, so the preset table must contain this id.
        const ProviderPreset& deepseek = *presetById(u("deepseek"));
        add({0, u("Custom service"), u("https://llm.example.com/v1"), u("house-model"),
             ApiProtocol::anthropic, std::nullopt});
        // Saved under the preset's translated name and without a preset id, which leaves address
        // and name as the only link to the preset.
        add({0, T(deepseek.name), deepseek.baseUrl, u("deepseek-chat"), deepseek.protocol,
             std::nullopt});
        add({0, u("My Gemini"), presetById(u("gemini"))->baseUrl, u("gemini-flash"),
             ApiProtocol::openAi, u("gemini")});
    }

    // The shipped tables and icons, so that badges and names show as in the application.
    const EnglishTexts english;
    // The default for these tests; a guard made inside a test takes over for its own scope.
    PlatformGuard linux{PlatformKind::linuxDesktop};
    TempChatStore temp;
    TestStorefront storefront;
    FakePageHost* fake = nullptr;
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
};

TEST_F(ProviderScreenTest, WithoutServicesOnlyTheEmptyLineShowsAndThePresetsAreThere) {
    auto screen = page();
    // The empty line is there from construction, so the page isn't blank while the store is being
    // read.
    EXPECT_TRUE(screen->servicesSection()->findChild<QWidget*>(u("no-services")))
        << "before the first read";
    showLoaded(*screen, 0);
    IosSection* services = screen->servicesSection();
    EXPECT_EQ(services->headerText()->key(), u("i18n.my_services"));
    EXPECT_EQ(services->footerText()->key(), u("i18n.keys_stay_in_secure_local"));
    EXPECT_TRUE(rowsOf(services).isEmpty());
    EXPECT_TRUE(services->isVisible()) << "the list rebuilt after the read is on screen";
    ASSERT_EQ(screen->presetSections().size(), 3);
    const int counts[] = {9, 7, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rowsOf(screen->presetSections()[i]).size(), counts[i]);
    }
    EXPECT_EQ(titlesOf(screen->otherSection()), QStringList{u("i18n.custom_api_json_import")})
        << "no scan row on Linux";
    // A window taller than the page leaves the rows their own height.
    screen->resize(520, 3000);
    // The new size reaches the rows only once the pending layout events have run.
    QApplication::processEvents();
    for (IosRow* row : screen->findChildren<IosRow*>()) {
        // Rows that shared out the spare height of the 3000 high window would exceed this bound.
        EXPECT_LT(row->height(), 2 * IosStyle::row::minHeight)
            << row->titleText()->key().toStdString();
    }
}

TEST_F(ProviderScreenTest, RowsOpenTheEditorAndTheMoreButtonTakesItsOwnClick) {
    addThree();
    auto screen = page();
    showLoaded(*screen, 3);
    // Newest first: row 0 is the Gemini service, row 1 DeepSeek and row 2 the custom one.
    const QList<IosRow*> rows = rowsOf(screen->servicesSection());
    EXPECT_EQ(rows[0]->titleText()->key(), u("My Gemini"));
    EXPECT_EQ(rows[0]->subtitleText()->text(),
              u("gemini-flash \u00B7 ") + T(u("i18n.openai_compatible")));
    EXPECT_EQ(rows[2]->subtitleText()->text(), u("house-model \u00B7 Claude Messages"));

    click(rows[2]);
    // The editor isn't requested within the click itself, so the count is polled.
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<ProviderEditorRequest>() == 1; }));
    EXPECT_EQ(fake->lastOpened<ProviderEditorRequest>()->config->name, u("Custom service"));

    // The button lies inside the row. A click that also reached the row would open a second
    // editor, which the unchanged count below rules out.
    click(rows[1]->findChild<IosNavButton*>(u("service-more")));
    ASSERT_TRUE(spinUntil([&] { return fake->actionLists.size() == 1; }));
    EXPECT_EQ(fake->openedCount<ProviderEditorRequest>(), 1) << "the row did not take the click";

    click(rowsOf(screen->presetSections()[1]).front());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<ProviderEditorRequest>() == 2; }));
    EXPECT_EQ(fake->lastOpened<ProviderEditorRequest>()->preset->id, u("openai"));

    // The last row of this section starts from nothing, so its request carries neither a preset
    // nor a config.
    click(rowsOf(screen->otherSection()).back());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<ProviderEditorRequest>() == 3; }));
    EXPECT_FALSE(fake->lastOpened<ProviderEditorRequest>()->preset);
    EXPECT_FALSE(fake->lastOpened<ProviderEditorRequest>()->config);

    // Only a starting value; the loop picks the section by its header key and skips sections
    // without a header.
    IosSection* chat = screen->findChildren<IosSection*>().at(0);
    for (IosSection* section : screen->findChildren<IosSection*>()) {
        if (section->headerText() && section->headerText()->key() == u("i18n.chat_settings")) {
            chat = section;
        }
    }
    click(rowsOf(chat).front());
    ASSERT_TRUE(spinUntil([&] { return fake->openedCount<PromptSettingsRequest>() == 1; }));

    click(screen->frame()->appBar()->findChild<IosNavButton*>());
    // The page closes with a bool telling whether services changed; here nothing was saved or
    // deleted, so it is false.
    ASSERT_EQ(fake->closedWith.size(), 1u);
    EXPECT_FALSE(std::any_cast<bool>(fake->closedWith[0]));
}

TEST_F(ProviderScreenTest, BadgesShowThePresetIconByIdOrByAddressAndNameElseTheLetter) {
    addThree();
    // This name is itself a translation key, so the row shows the translation, as checked at the
    // end.
    add({0, u("i18n.cancel"), u("https://rtl.example/v1"), u("m"), ApiProtocol::openAi,
         std::nullopt});
    add({0, u("\U0001F680 Rocket"), u("https://emoji.example/v1"), u("m"), ApiProtocol::openAi,
         std::nullopt});
    add({0, QString(300, QLatin1Char('L')), u("https://long.example/v1"), u("m"),
         ApiProtocol::openAi, std::nullopt});
    add({0, u("مساعد ذكي"), u("https://rtl.example/v1"), u("m"), ApiProtocol::openAi,
         std::nullopt});
    auto screen = page();
    showLoaded(*screen, 7);
    const QList<IosRow*> rows = rowsOf(screen->servicesSection());
    // Newest first: the Arabic name, the long name, the rocket and the key-like name show letters,
    // then Gemini matches by id and DeepSeek by address and name, and the custom service shows a
    // letter again.
    const bool icons[] = {false, false, false, false, true, true, false};
    for (int i = 0; i < rows.size(); ++i) {
        auto* badge = rows[i]->findChild<ProviderBadge*>();
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->showsIcon(), icons[i]) << rows[i]->titleText()->key().toStdString();
        EXPECT_EQ(badge->edge(), 30);
    }
    // The rocket takes two UTF-16 units, so cutting the name after one QChar would leave half a
    // character.
    EXPECT_EQ(ProviderBadge::letterFor(u("\U0001F680 Rocket")), u("\U0001F680"));
    EXPECT_EQ(ProviderBadge::letterFor(rows[0]->titleText()->key()), u("\u0645"));
    // The label is narrower than its full text needs, since 300 letters don't fit into the 520
    // wide page.
    EXPECT_LT(rows[1]->titleText()->width(), rows[1]->titleText()->sizeHint().width())
        << "a long name is cut";
    EXPECT_EQ(rows[3]->titleText()->text(), T(u("i18n.cancel"))) << "a name that is a key";
}

TEST_F(ProviderScreenTest, MacOSOffersTheScanRowAndPhonesTheirOwnFooter) {
    const struct {
        PlatformKind platform;
        int otherRows;
        const char* footer;
    } cases[] = {
        {PlatformKind::windows, 1, "i18n.keys_stay_in_secure_local"},
        {PlatformKind::macOS, 2, "i18n.keys_stay_in_secure_local"},
        {PlatformKind::iOS, 2, "i18n.keys_stay_in_secure_phone"},
    };
    for (const auto& c : cases) {
        // Set before the page is built, because the rows and the footer are checked without any
        // later update.
        const PlatformGuard platform(c.platform);
        auto screen = page();
        EXPECT_EQ(rowsOf(screen->otherSection()).size(), c.otherRows);
        EXPECT_EQ(screen->servicesSection()->footerText()->key(), u(c.footer));
        if (c.otherRows == 2) {
            // Where there are two rows, the scan row comes first and the custom one last.
            click(rowsOf(screen->otherSection()).front());
            ASSERT_TRUE(
                spinUntil([&] { return fake->openedCount<ProviderServiceScanRequest>() == 1; }));
        }
    }
}

TEST_F(ProviderScreenTest, ShotsOfTheEmptyAndFullListTheActionListAndTheDeleteAlert) {
    const GalleryFrames frames{};
    const IosPalette saved = IosColors::current();
    for (const bool dark : {false, true}) {
        const char* look = dark ? "dark" : "light";
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        {
            // This page is gone at the end of the block, before the services for the next shots
            // are added.
            auto screen = page();
            screen->resize(520, 2300);
            showLoaded(*screen, 0);
            frames.hold();
            frames.save(screen->grab().toImage(), u("services-empty-%1").arg(look));
        }
        // Added anew for each look and deleted at the end of the pass, because the next pass again
        // begins with an empty list.
        addThree();
        // A page stack with real hosts, so that the action list and the alert become widgets that
        // can be found and grabbed.
        PageStack stack(new QWidget);
        stack.resize(520, 900);
        stack.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
        stack.push(providerScreenRoute({*temp.store,
                                        [this](QWidget* page) -> std::unique_ptr<PageHost> {
                                            return std::make_unique<WidgetPageHost>(
                                                page, pages, links, clipboard, clock);
                                        }},
                                       storefront.policy),
                   nullptr, [](std::optional<bool>) {});
        auto* screen = qobject_cast<ProviderScreen*>(stack.topPage());
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(spinUntil([&] { return rowsOf(screen->servicesSection()).size() == 3; }));
        // Removes widgets that are only waiting for deletion, so they don't show up in the shot.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frames.hold();
        frames.save(stack.grab().toImage(), u("services-three-%1").arg(look));

        // Row 1 is DeepSeek, whose name the alert must mention below.
        click(rowsOf(screen->servicesSection())[1]->findChild<IosNavButton*>(u("service-more")));
        IosActionList* list = nullptr;
        // The assignment is intended: polling ends with the first non-null result, which stays in
        // the variable.
        ASSERT_TRUE(spinUntil([&] { return (list = stack.findChild<IosActionList*>()); }));
        EXPECT_EQ(list->entries().size(), 2u);
        frames.hold();
        frames.save(stack.grab().toImage(), u("services-actions-%1").arg(look));
        click(list->entries()[1]);
        IosAlert* alert = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (alert = stack.findChild<IosAlert*>()); }));
        EXPECT_TRUE(alert->bodyText()->shownText().contains(T(presetById(u("deepseek"))->name)));
        frames.hold();
        frames.save(stack.grab().toImage(), u("services-delete-alert-%1").arg(look));
        click(alert->actions()[0]); // cancel
        ASSERT_TRUE(spinUntil([&] {
            // A closed alert is still found as a child until its deferred deletion runs, so each
            // poll delivers those events.
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return stack.findChild<IosAlert*>() == nullptr;
        }));
        // Cancelling must leave all three services stored and the page unchanged.
        EXPECT_EQ(await(temp.store->providers()).size(), 3u);
        EXPECT_FALSE(screen->state().changed());
        for (const ProviderConfig& service : await(temp.store->providers())) {
            await(temp.store->deleteProvider(service.id));
        }
    }
    applyAppTheme(saved);
}

} // namespace
