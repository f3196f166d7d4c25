// The watch settings page offscreen with the platform set to phone: what it shows for each
// watch status, where its rows lead, and its frames in light and dark for a look by eye.
#include "watch/widgets/WatchSettingsScreen.h"

#include "api/ModelApiClient.h"
#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "settings/widgets/SettingsPageFrame.h"
#include "ui/AppTheme.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/IosSwitch.h"
#include "watch/WatchChannels.h"
#include "watch/WatchSettingsScreenState.h"

#include "support/EnglishTexts.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakePageHost.h"
#include "support/FakeSecretStore.h"
#include "support/FakeWatchSide.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using testsupport::click;

namespace {

const QString& watchPageChannel = watchChannels::companion::name;

// Two watches are connected and one lacks the app, so the page should show exactly one install
// row, labelled with the name from the single `missing` entry.
const Json wearOsOneMissing{
    {"platform", "android"},
    {"connected", 2},
    {"missing", Json::array({Json{{"id", "n1"}, {"name", "Pixel Watch 3"}}})}};
// `missing` is filled on purpose: the Apple test expects no install rows even so, which an empty
// list could not prove.
const Json appleNotInstalled{
    {"platform", "apple"},
    {"connected", 2},
    {"installed", false},
    {"missing", Json::array({Json{{"id", "w1"}, {"name", "Apple Watch"}}})}};

// Shared ground for the page tests: a temporary chat store, a fake watch channel and a fake page
// host. A test first sets up the channel and the store, then calls show(), because the page makes
// its first reads there. After that it clicks rows and checks texts on the page, requests on
// `side` and opened pages or alerts on `host`.
class WatchSettingsScreenTest : public ::testing::Test {
protected:
    // The channel is served before each test, so a test that wants no handler has to unserve it
    // before show().
    void SetUp() override {
        temp.store->setSecretStore(secrets);
        side.serve(watchPageChannel);
    }

    WatchPageParts parts() {
        // The lambdas capture the fixture, so the page must not outlive it; the tests keep the
        // window in a local variable for that. The host factory hands ownership to its caller and
        // keeps only a raw pointer.
        return {*temp.store, side.messenger, lifecycle,
                [](const ProviderConfig& config, const QString& key) {
                    return std::make_shared<ModelApiClient>(config, key);
                },
                [this](QWidget*) {
                    auto made = std::make_unique<FakePageHost>();
                    host = made.get();
                    return made;
                }};
    }
    // Call this before show(), or the page's first status request goes out without this reply in
    // place.
    void status(const Json& reply) {
        side.answer(watchPageChannel, "watchStatus", FakeWatchSide::success(reply));
    }
    // The page shown in a phone-sized window, its first reads done.
    std::unique_ptr<QWidget> show(WatchSettingsScreen*& screen) {
        // Adding the screen to the layout makes it a child of this window. The `screen` handed
        // back is therefore not owned by the caller and dangles once the returned window is
        // destroyed.
        auto window = std::make_unique<QWidget>();
        window->resize(420, 900);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        screen = new WatchSettingsScreen(parts());
        column->addWidget(screen);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(*screen);
        return window;
    }
    static void settle(WatchSettingsScreen& screen) {
        // The checking test comes through here with its status reply still held, so this relies on
        // load() finishing without waiting for that reply. The rounds after it let events run that
        // earlier events have posted.
        await(screen.state().load());
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
    }
    static QString statusOf(const WatchSettingsScreen& screen) {
        return screen.statusRow()->subtitleText()->key();
    }
    static QString valueOf(IosRow* row) {
        // The value is taken to be the last ElidedText in child order, after the title. A row with
        // fewer than two such texts has no value and gives an empty string.
        const QList<ElidedText*> texts = row->findChildren<ElidedText*>();
        return texts.size() < 2 ? QString() : texts.back()->key();
    }
    qint64 addService() {
        return await(temp.store->saveProvider(
            {0, QStringLiteral("Phone AI"), QStringLiteral("https://a.example/v1"),
             QStringLiteral("model-a"), ApiProtocol::openAi, std::nullopt},
            QStringLiteral("sk")));
    }

    // Declared first, so it is built before the other members and destroyed after them; they all
    // live with the platform set to phone.
    PlatformGuard phone{PlatformKind::android};
    TempChatStore temp;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    FakeWatchSide side;
    FakeAppLifecycle lifecycle;
    // Null until the page calls the host factory, and dangling after the page is gone, so read it
    // only while the window lives.
    FakePageHost* host = nullptr;
};

TEST_F(WatchSettingsScreenTest, WithoutAHandlerTheStatusSaysSoAndTheOtherRowsStillWork) {
    side.unserve(watchPageChannel);
    addService();
    WatchSettingsScreen* screen = nullptr;
    auto window = show(screen);
    EXPECT_EQ(screen->frame()->appBar()->titleText()->key(), QStringLiteral("i18n.watch"));
    EXPECT_EQ(statusOf(*screen),
              T(QStringLiteral("i18n.watch_installation_guidance_is_unavailable")));
    EXPECT_EQ(screen->spinner(), nullptr);
    EXPECT_TRUE(screen->installRows().isEmpty());
    EXPECT_EQ(valueOf(screen->modelRow()), QStringLiteral("Phone AI · model-a"));
    click(screen->modelRow());
    // The condition dereferences `host` on its first poll, so the page must have made its host by
    // then.
    ASSERT_TRUE(spinUntil([&] { return host->openedCount<ChatModelSelectorRequest>() == 1; }));
    click(screen->voiceRow());
    ASSERT_TRUE(spinUntil([&] { return host->openedCount<VoiceSettingsRequest>() == 1; }));
}

TEST_F(WatchSettingsScreenTest, AWearOsWatchMissingTheAppHasARowThatOpensItsStorePage) {
    status(wearOsOneMissing);
    WatchSettingsScreen* screen = nullptr;
    auto window = show(screen);
    EXPECT_EQ(statusOf(*screen), QStringLiteral("i18n.a_connected_watch_needs"));
    EXPECT_EQ(screen->companionSection()->footerText()->key(),
              QStringLiteral("i18n.after_bluetooth_pairing_finish_connecting"));
    EXPECT_EQ(screen->chatSection()->footerText()->key(),
              QStringLiteral("i18n.use_the_phone_network_first"));
    EXPECT_EQ(screen->voiceSection()->footerText()->key(),
              QStringLiteral("i18n.voice_transcription_setup_hint"));
    ASSERT_EQ(screen->installRows().size(), 1);
    EXPECT_EQ(screen->installRows()[0]->titleText()->key(),
              QStringLiteral("i18n.install_on_watch"));
    EXPECT_EQ(valueOf(screen->installRows()[0]), QStringLiteral("Pixel Watch 3"));

    // Holding the reply keeps the store request pending, which gives the test time to see the row
    // disabled.
    side.hold(watchPageChannel, "openWatchStore");
    click(screen->installRows()[0]);
    ASSERT_TRUE(spinUntil([&] { return side.held.size() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return !screen->installRows()[0]->isEnabled(); }));
    // This second tap lands while the row is disabled, so the request count below must stay at 1.
    click(screen->installRows()[0]);
    EXPECT_EQ(side.argumentsOf(watchPageChannel, "openWatchStore").size(), 1u);
    // Released without a success reply: the page is expected to raise one alert and to have the
    // row enabled again by the time that alert exists.
    side.release();
    ASSERT_TRUE(spinUntil([&] { return host->alerts.size() == 1; }));
    EXPECT_TRUE(screen->installRows()[0]->isEnabled());
    EXPECT_EQ(screen->modelRow() != nullptr, true);
    // No provider was saved in this test, so the model row shows the hint instead of a service
    // name.
    EXPECT_EQ(valueOf(screen->modelRow()),
              T(QStringLiteral("i18n.configure_a_model_provider_first")));
}

TEST_F(WatchSettingsScreenTest, AnAppleWatchShowsItsTextsAndNoInstallRows) {
    // Overrides the fixture's phone platform for this test. It is declared before the window, so
    // the page is built and destroyed under it.
    const PlatformGuard iPhone(PlatformKind::iOS);
    status(appleNotInstalled);
    WatchSettingsScreen* screen = nullptr;
    auto window = show(screen);
    EXPECT_EQ(statusOf(*screen), QStringLiteral("i18n.tavrine_is_not_installed"));
    EXPECT_TRUE(screen->installRows().isEmpty()) << "whatever missing holds";
    EXPECT_EQ(screen->companionSection()->footerText()->key(),
              QStringLiteral("i18n.install_tavrine_for_apple"));
    EXPECT_EQ(screen->chatSection()->footerText()->key(),
              QStringLiteral("i18n.apple_watch_requests_voice"));
    EXPECT_EQ(screen->voiceSection()->footerText()->key(),
              QStringLiteral("i18n.apple_watch_system_voice_hint"));
}

TEST_F(WatchSettingsScreenTest, TheFirstFrameChecksWithASpinnerAndATapChecksAgain) {
    // Set before show(), so the page's first request stays unanswered and the checking state can
    // be seen.
    side.hold(watchPageChannel, "watchStatus");
    WatchSettingsScreen* screen = nullptr;
    auto window = show(screen);
    EXPECT_EQ(statusOf(*screen), QStringLiteral("i18n.checking_connected_watches"));
    EXPECT_NE(screen->spinner(), nullptr);
    click(screen->statusRow());
    // One request came from loading and one from the tap, which makes 2: a tap is not swallowed
    // while a check is running.
    ASSERT_TRUE(spinUntil([&] { return side.held.size() == 2; })) << "a tap while checking";
    // Each held request gets its own reply. With one watch connected and no `missing` entry, the
    // status becomes installed on all.
    side.release(FakeWatchSide::success(Json{{"connected", 1}}));
    side.release(FakeWatchSide::success(Json{{"connected", 1}}));
    ASSERT_TRUE(spinUntil([&] { return screen->spinner() == nullptr; }));
    EXPECT_EQ(statusOf(*screen), QStringLiteral("i18n.app_installed_on_all_connected"));
}

TEST_F(WatchSettingsScreenTest, TheSpeakSwitchStoresTheSetting) {
    status(Json{{"connected", 0}});
    WatchSettingsScreen* screen = nullptr;
    auto window = show(screen);
    EXPECT_FALSE(screen->speakSwitch()->isOn());
    click(screen->speakSwitch());
    // The state, the stored value and the switch are checked one after another; the switch gets
    // its own wait because it may follow the state later.
    ASSERT_TRUE(spinUntil([&] { return screen->state().speakReplies(); }));
    EXPECT_EQ(await(temp.store->setting(settingsKeys::watchTtsEnabled)), QStringLiteral("1"));
    ASSERT_TRUE(spinUntil([&] { return screen->speakSwitch()->isOn(); }));
}

// ---- frames for a look by eye ---------------------------------------------------------------

class WatchSettingsGallery : public WatchSettingsScreenTest {
protected:
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(WatchSettingsGallery, ThePageWhileCheckingMissingInstalledAndWithoutAHandler) {
    // Saved once ahead of the loops, so every frame has a configured service and the speak setting
    // stored as on.
    addService();
    await(temp.store->saveSetting(settingsKeys::watchTtsEnabled, QStringLiteral("1")));
    const struct {
        const char* name;
        // Json() gives an optional that holds a null, which differs from an empty optional. The
        // loop therefore tests for empty first and only then dereferences it.
        std::optional<Json> reply; // none: checking; a null: no handler
        PlatformKind platform;
    } states[] = {{"checking", std::nullopt, PlatformKind::android},
                  {"wear-missing", wearOsOneMissing, PlatformKind::android},
                  {"apple-installed",
                   Json{{"platform", "apple"}, {"connected", 1}, {"installed", true}},
                   PlatformKind::iOS},
                  {"no-handler", Json(), PlatformKind::android}};
    for (const GalleryLook& look : galleryLooks) {
        // The theme is applied before the pages of this look are built.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        for (const auto& s : states) {
            SCOPED_TRACE(s.name);
            const PlatformGuard platform(s.platform);
            // Served again on each pass because the no-handler state, last in the list, leaves the
            // channel unserved for the next look.
            side.serve(watchPageChannel);
            side.held.clear();
            if (!s.reply) {
                side.hold(watchPageChannel, "watchStatus");
            } else if (s.reply->is_null()) {
                side.unserve(watchPageChannel);
            } else {
                // A new fake drops the hold that the checking state left on watchStatus; otherwise
                // wear-missing would never get its reply. The previous page is already destroyed
                // here, and the next one takes its messenger from the new fake.
                side = FakeWatchSide();
                side.serve(watchPageChannel);
                status(*s.reply);
            }
            WatchSettingsScreen* screen = nullptr;
            auto window = show(screen);
            frames.hold();
            frames.save(window->grab().toImage(),
                        QStringLiteral("watch-settings-%1-%2").arg(s.name, look.name));
            // A spinner is expected exactly when there is no reply, so only in the checking state;
            // no-handler has a null reply and must show none.
            EXPECT_EQ(screen->spinner() != nullptr, !s.reply);
            // The page goes first, then the request it left unanswered is dropped, so nothing
            // pending carries over into the next state.
            window.reset();
            side.held.clear();
        }
    }
    // The style sheet belongs to the whole application and would otherwise carry over to later
    // tests in the same process.
    qApp->setStyleSheet(QString());
}

} // namespace
