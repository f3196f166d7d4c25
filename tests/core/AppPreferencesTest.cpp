/*
 * Checks how the app's preferences are read from a settings store, kept in memory, written back
 * and announced through the changed signal. Most tests run on one fixture with fakes for the
 * store, the system's looks and locales, and the messenger to the watch; a few use a store that
 * fails or a real database. Two things recur: a setter writes first and changes its value and
 * notifies after that, and a language change also switches the texts of I18n. Those texts and the
 * asset folders are shared by the whole process, so tests reset them before and after.
 */
#include "core/AppPreferences.h"

#include "core/AppPaths.h"
#include "core/ArgumentError.h"
#include "core/Json.h"
#include "core/Platform.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "watch/WatchChannels.h"

#include "support/Async.h"
#include "support/CodecBytes.h"
#include "support/FakeMessenger.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/PlatformGuard.h"
#include "support/TempChatStore.h"

#include <QFileInfo>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The preferences start out unloaded, so a test that needs stored values fills the store and
// awaits load() itself.
class AppPreferencesTest : public ::testing::Test {
protected:
    // Points the assets folder at the project's own assets, where the text tables are read from,
    // and forgets the language an earlier test may have left behind.
    void SetUp() override {
        saved = appPaths::folders();
        appPaths::configure({saved.applicationSupport, saved.temporary, TAVRINE_ASSETS_DIR});
        I18n::resetForTesting();
    }
    // Undoes SetUp for the tests that follow in the same process, also when a test has configured
    // other folders in between.
    void TearDown() override {
        I18n::resetForTesting();
        appPaths::configure(saved);
    }

    // The language arguments of every "syncPreferences" sent to the watch side.
    std::vector<std::string> watchLanguages() const {
        std::vector<std::string> languages;
        for (const auto& sent : messenger.sent) {
            // The messenger records messages of every channel; those meant for others are passed
            // over before decoding.
            if (sent.channel != watchChannels::companion::name) {
                continue;
            }
            const auto call = embed::codec::decodeCall(testsupport::asCodecBytes(sent.message));
            if (call && call->method == "syncPreferences") {
                // A call without a language enters the list as an empty string, so it shows up in
                // a comparison instead of going unnoticed.
                languages.push_back(call->arguments.value("language", ""));
            }
        }
        return languages;
    }

    appPaths::Folders saved;
    FakeSettingsStore store;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    // Built from the three fakes above, so it has to stay below them: members are made in this
    // order and destroyed in reverse.
    AppPreferences preferences{store, system, messenger};
};

TEST_F(AppPreferencesTest, DefaultsHoldUntilLoaded) {
    EXPECT_FALSE(preferences.autoReadReplies());
    EXPECT_FALSE(preferences.agentEnabled());
    EXPECT_FALSE(preferences.simpleMessageInfo());
    // Both windows have the same default, though they are stored and set separately.
    EXPECT_EQ(preferences.contextWindowTokens(), 32768);
    EXPECT_EQ(preferences.agentContextWindowTokens(), 32768);
    EXPECT_EQ(preferences.language(), AppLanguage::zh);
    EXPECT_EQ(preferences.skin(), AppSkin::blue);
    EXPECT_EQ(preferences.appearance(), AppAppearance::system);
    // The full mode shows every item from the start, the simple mode just copy and speech.
    for (const ChatInfoField item : chatInfoField::all) {
        EXPECT_TRUE(preferences.chatInfoVisible().at(item));
        EXPECT_EQ(preferences.simpleChatInfoVisible().at(item),
                  item == ChatInfoField::copy || item == ChatInfoField::speech);
    }
}

TEST_F(AppPreferencesTest, LoadReadsEveryStoredPreference) {
    store.values = {{"app_language", "en"},
                    {"agent_enabled", "1"},
                    {"chat_context_window_tokens", "65536"},
                    {"agent_context_window_tokens", "1048576"},
                    {"chat_info_simple", "1"},
                    {"voice_auto_read", "1"},
                    {"app_skin", "violet"},
                    {"app_appearance", "dark"},
                    {"chat_info_tokens", "0"},
                    {"chat_info_simple_modelId", "1"}};
    // Ten values change in one load, but listeners hear of it once, after all of them are in
    // place.
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    await(preferences.load());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(preferences.language(), AppLanguage::en);
    // Loading does more than fill the fields: I18n takes over the language, and its texts are in
    // English from here on.
    EXPECT_EQ(I18n::mode(), AppLanguage::en);
    EXPECT_EQ(T("i18n.dark"), "Dark");
    EXPECT_TRUE(preferences.agentEnabled());
    EXPECT_EQ(preferences.contextWindowTokens(), 65536);
    EXPECT_EQ(preferences.agentContextWindowTokens(), 1048576);
    EXPECT_TRUE(preferences.simpleMessageInfo());
    EXPECT_TRUE(preferences.autoReadReplies());
    EXPECT_EQ(preferences.skin(), AppSkin::violet);
    EXPECT_EQ(preferences.appearance(), AppAppearance::dark);
    // Each stored item departs from its default: tokens is hidden in the full mode, and modelId is
    // added to the simple one.
    EXPECT_FALSE(preferences.chatInfoVisible().at(ChatInfoField::tokens));
    EXPECT_TRUE(preferences.simpleChatInfoVisible().at(ChatInfoField::modelId));
    // Simple mode is on, so its map decides.
    EXPECT_TRUE(preferences.showChatInfo(ChatInfoField::modelId));
    // Nothing is stored for tokens in the simple mode, so its default there holds, which is
    // hidden.
    EXPECT_TRUE(preferences.showChatInfo(ChatInfoField::tokens) == false);
}

TEST_F(AppPreferencesTest, UnknownStoredValuesReadAsTheirDefaults) {
    // Near misses that must not be repaired. "ZH-tw" and "Dark" have the wrong case, "true" and
    // "yes" are not "1", " 1" is not trimmed, and 65535 is one short of the accepted 65536.
    store.values = {{"app_language", "ZH-tw"},
                    {"agent_enabled", "true"},
                    {"chat_context_window_tokens", "65535"},
                    {"agent_context_window_tokens", "abc"},
                    {"chat_info_simple", "yes"},
                    {"voice_auto_read", " 1"},
                    {"app_skin", "pink"},
                    {"app_appearance", "Dark"},
                    {"chat_info_tokens", "yes"},
                    {"chat_info_simple_speech", "0"},
                    {"chat_info_simple_tokens", "true"}};
    await(preferences.load());
    // A stored language that is not known reads as system. With no language stored the result is
    // zh, so the two cases differ.
    EXPECT_EQ(preferences.language(), AppLanguage::system);
    EXPECT_FALSE(preferences.agentEnabled());
    EXPECT_EQ(preferences.contextWindowTokens(), 32768);
    EXPECT_EQ(preferences.agentContextWindowTokens(), 32768);
    EXPECT_FALSE(preferences.simpleMessageInfo());
    EXPECT_FALSE(preferences.autoReadReplies());
    EXPECT_EQ(preferences.skin(), AppSkin::blue);
    EXPECT_EQ(preferences.appearance(), AppAppearance::system);
    // Only "0" hides in the full mode; only "1" shows a stored simple-mode item.
    EXPECT_TRUE(preferences.chatInfoVisible().at(ChatInfoField::tokens));
    // No value is stored for copy, so its default keeps it visible. A stored value other than "1"
    // hides an item, as speech and tokens show below.
    EXPECT_TRUE(preferences.simpleChatInfoVisible().at(ChatInfoField::copy));
    EXPECT_FALSE(preferences.simpleChatInfoVisible().at(ChatInfoField::speech));
    EXPECT_FALSE(preferences.simpleChatInfoVisible().at(ChatInfoField::tokens));
}

TEST_F(AppPreferencesTest, LoadReadsEveryPreferenceInOneRead) {
    store.values = {{"app_language", "en"}, {"app_skin", "teal"}, {"chat_info_simple_copy", "0"}};
    await(preferences.load());
    // The language and all the rest come from one batch read, with no single reads beside it. A
    // new preference has to join the batch to keep this.
    EXPECT_EQ(store.batchReads, 1);
    EXPECT_EQ(store.reads, 0);
    EXPECT_EQ(preferences.language(), AppLanguage::en);
    EXPECT_EQ(preferences.skin(), AppSkin::teal);
    EXPECT_FALSE(preferences.simpleChatInfoVisible().at(ChatInfoField::copy));
}

// Reading the language alone forgives a store that fails, so the app can still show texts. The
// full load does not forgive it.
TEST_F(AppPreferencesTest, AnUnreadableLanguageFallsBackToSimplifiedChinese) {
    class FailingReads final : public SettingsStore {
    public:
        QCoro::Task<std::optional<QString>> setting(const QString&) override {
            throw StateError("database is locked");
            // Not reached, but a co_return makes the function a coroutine. The exception is then
            // kept in the task and comes out where the task is awaited, not at the call.
            co_return std::nullopt;
        }
        QCoro::Task<QHash<QString, QString>> settings(QStringList) override {
            throw StateError("database is locked");
            co_return {};
        }
        QCoro::Task<> saveSetting(const QString&, const QString&) override { co_return; }
        QCoro::Task<> deleteSetting(const QString&) override { co_return; }
    } failing;
    AppPreferences unreadable(failing, system, messenger);
    await(unreadable.loadLocalization());
    EXPECT_EQ(unreadable.language(), AppLanguage::zh);
    // The fallback is complete: the text tables are loaded even though the setting could not be
    // read.
    EXPECT_TRUE(I18n::loaded());
    // A failing read in the rest of load passes on.
    EXPECT_THROW(await(unreadable.load()), StateError);
}

// Asking for the language at the first start must not leave a database file behind as a side
// effect.
TEST_F(AppPreferencesTest, AFreshProfileIsNotCreatedForItsLanguageButAStoredOneIsRead) {
    TempChatStore profile;
    AppPreferences fresh(*profile.store, system, messenger);
    await(fresh.loadLocalization());
    EXPECT_EQ(fresh.language(), AppLanguage::zh);
    EXPECT_TRUE(I18n::loaded());
    // The read found no profile and made none; the default language is used instead.
    EXPECT_FALSE(QFileInfo::exists(profile.databasePath()));

    // This write creates the profile. A second AppPreferences then shows that a file which exists
    // is read.
    await(profile.store->saveSetting(settingsKeys::appLanguage, QStringLiteral("en")));
    AppPreferences stored(*profile.store, system, messenger);
    await(stored.loadLocalization());
    EXPECT_EQ(stored.language(), AppLanguage::en);
}

TEST_F(AppPreferencesTest, AMissingTablePassesOutOfLoadLocalization) {
    // Replaces the folder from SetUp with one that has no tables; TearDown puts the saved folders
    // back.
    appPaths::configure({saved.applicationSupport, saved.temporary, "/nonexistent-assets"});
    // A failed read of the setting has a fallback, but without its tables the app has no texts to
    // show, so this error reaches the caller.
    EXPECT_THROW(await(preferences.loadLocalization()), AppException);
}

TEST_F(AppPreferencesTest, SettersWriteThenChangeAndNotify) {
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    await(preferences.setAutoReadReplies(true));
    await(preferences.setAgentEnabled(true));
    await(preferences.setSimpleMessageInfo(true));
    await(preferences.setContextWindowTokens(131072));
    await(preferences.setAgentContextWindowTokens(8192));
    await(preferences.setSkin(AppSkin::wechat));
    await(preferences.setAppearance(AppAppearance::light));
    await(preferences.setLanguage(AppLanguage::zhTW));
    // Eight setters with new values give eight signals, one for each.
    EXPECT_EQ(spy.count(), 8);
    // The stored forms: "1" for true, decimal digits for the windows and the id for a choice, such
    // as "zh-TW" for zhTW. Comparing the whole map also catches a key that should not have been
    // written.
    const std::map<QString, QString> expected = {{"voice_auto_read", "1"},
                                                 {"agent_enabled", "1"},
                                                 {"chat_info_simple", "1"},
                                                 {"chat_context_window_tokens", "131072"},
                                                 {"agent_context_window_tokens", "8192"},
                                                 {"app_skin", "wechat"},
                                                 {"app_appearance", "light"},
                                                 {"app_language", "zh-TW"}};
    EXPECT_EQ(store.values, expected);
    EXPECT_TRUE(preferences.autoReadReplies());
    EXPECT_EQ(preferences.contextWindowTokens(), 131072);
    EXPECT_EQ(preferences.agentContextWindowTokens(), 8192);
    EXPECT_EQ(preferences.skin(), AppSkin::wechat);
    EXPECT_EQ(preferences.language(), AppLanguage::zhTW);
    await(preferences.setSimpleMessageInfo(false));
    // False is stored as "0"; the key is not removed.
    EXPECT_EQ(store.values["chat_info_simple"], "0");
}

TEST_F(AppPreferencesTest, AFailedWriteChangesNothingAndNotifiesNoOne) {
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    // With every write failing, a setter that changed its value or notified before writing would
    // be caught by the checks below.
    store.failWrites = true;
    EXPECT_THROW(await(preferences.setAgentEnabled(true)), StateError);
    EXPECT_THROW(await(preferences.setContextWindowTokens(65536)), StateError);
    EXPECT_THROW(await(preferences.setLanguage(AppLanguage::en)), StateError);
    EXPECT_THROW(await(preferences.setAppearance(AppAppearance::dark)), StateError);
    EXPECT_THROW(await(preferences.setChatInfoVisible(ChatInfoField::copy, false)), StateError);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(preferences.agentEnabled());
    EXPECT_EQ(preferences.contextWindowTokens(), 32768);
    EXPECT_EQ(preferences.language(), AppLanguage::zh);
    // load() has not run, so I18n still has its own starting mode, system, while the preference
    // has its default, zh. The failed setLanguage must leave both as they were.
    EXPECT_EQ(I18n::mode(), AppLanguage::system);
    EXPECT_EQ(preferences.appearance(), AppAppearance::system);
    EXPECT_TRUE(preferences.chatInfoVisible().at(ChatInfoField::copy));
}

TEST_F(AppPreferencesTest, AWindowOutsideTheSetFailsBeforeAnythingIsWritten) {
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    // Put straight into the fake's map, so it does not count as a write and the count below can be
    // 0.
    store.values["chat_context_window_tokens"] = "16384";
    // A value between two windows, zero, the negative of the accepted 8192, one less than the
    // default 32768, and twice the 1048576 that load accepts.
    for (const int bad : {10000, 0, -8192, 32767, 2097152}) {
        // Caught by hand because the error's name is checked too; getting past the await without
        // an error is reported as a failure.
        try {
            await(preferences.setContextWindowTokens(bad));
            ADD_FAILURE() << bad << " was accepted";
        } catch (const ArgumentError& error) {
            EXPECT_EQ(error.name(), "value");
        }
        EXPECT_THROW(await(preferences.setAgentContextWindowTokens(bad)), ArgumentError);
    }
    // The range is checked before the store is touched, so the earlier choice is still there.
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(store.values["chat_context_window_tokens"], "16384");
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(AppPreferencesTest, ChatInfoVisibilityWritesOnlyTheModeInForce) {
    // Simple mode is off at first, so the change goes to the key of the full mode.
    await(preferences.setChatInfoVisible(ChatInfoField::tokens, false));
    EXPECT_EQ(store.values["chat_info_tokens"], "0");
    EXPECT_FALSE(preferences.showChatInfo(ChatInfoField::tokens));

    await(preferences.setSimpleMessageInfo(true));
    // The same setter now writes under the simple mode's key. The full mode's key does not appear,
    // and its map keeps the default.
    await(preferences.setChatInfoVisible(ChatInfoField::modelId, true));
    EXPECT_EQ(store.values["chat_info_simple_modelId"], "1");
    EXPECT_EQ(store.values.count("chat_info_modelId"), 0u);
    EXPECT_TRUE(preferences.chatInfoVisible().at(ChatInfoField::modelId));
    EXPECT_TRUE(preferences.simpleChatInfoVisible().at(ChatInfoField::modelId));
    EXPECT_TRUE(preferences.showChatInfo(ChatInfoField::modelId));
    // totalTime and copy were not set here, so they follow the simple mode's defaults: hidden and
    // shown.
    EXPECT_FALSE(preferences.showChatInfo(ChatInfoField::totalTime));
    EXPECT_TRUE(preferences.showChatInfo(ChatInfoField::copy));
}

TEST_F(AppPreferencesTest, DarkFollowsTheAppearanceAndThePlatform) {
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    EXPECT_FALSE(preferences.dark());
    // The appearance is system by default, so a change of the platform is passed on at once, with
    // a signal of its own.
    system.setDark(true);
    EXPECT_TRUE(preferences.dark());
    EXPECT_EQ(spy.count(), 1);
    // A dark app needs light icons in the status bar and a black navigation bar; a light one gets
    // the pale grey checked below.
    EXPECT_TRUE(preferences.systemBarStyle().lightStatusIcons);
    EXPECT_EQ(preferences.systemBarStyle().navigationBarColor, QColor(Qt::black));
    await(preferences.setAppearance(AppAppearance::light));
    // The platform is still dark here, but a chosen appearance wins over it. The last lines check
    // the opposite case.
    EXPECT_FALSE(preferences.dark());
    EXPECT_EQ(preferences.systemBarStyle().navigationBarColor, QColor(0xF2, 0xF2, 0xF7));
    system.setDark(false);
    await(preferences.setAppearance(AppAppearance::dark));
    EXPECT_TRUE(preferences.dark());
}

TEST_F(AppPreferencesTest, LocaleForcesOnlyAChosenLanguage) {
    // Not loaded yet, so this is the locale of the default language, zh.
    EXPECT_EQ(preferences.locale()->name(), "zh_CN");
    await(preferences.setLanguage(AppLanguage::zhTW));
    EXPECT_EQ(preferences.locale()->script(), QLocale::TraditionalChineseScript);
    EXPECT_EQ(preferences.locale()->territory(), QLocale::Taiwan);
    await(preferences.setLanguage(AppLanguage::en));
    EXPECT_EQ(preferences.locale()->language(), QLocale::English);
    // System gives no locale at all, which leaves the choice to the platform instead of forcing
    // one.
    await(preferences.setLanguage(AppLanguage::system));
    EXPECT_FALSE(preferences.locale().has_value());
}

TEST_F(AppPreferencesTest, SwitchingTheLanguageChangesTextsAtOnceAndNotifiesOnce) {
    await(preferences.load());
    // The store is empty, so loading settles on Simplified Chinese.
    EXPECT_EQ(T("i18n.light"), "浅色");
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    int textsSeen = 0;
    QString seen;
    // The text is read inside the slot. It is new there only if I18n has switched before the
    // signal goes out; notifying first would make listeners redraw with the old texts.
    QObject::connect(&preferences, &AppPreferences::changed, [&] {
        ++textsSeen;
        seen = T("i18n.light");
    });
    await(preferences.setLanguage(AppLanguage::en));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(seen, "Light");
    await(preferences.setLanguage(AppLanguage::zhTW));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(seen, "淺色");
    EXPECT_EQ(textsSeen, 2);
}

TEST_F(AppPreferencesTest, PlatformLocalesMatterOnlyWhileTheLanguageIsSystem) {
    await(preferences.load());
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    // The language is zh by choice or default, so new platform locales change no text and send no
    // signal.
    system.setLocales({"en-US"}, "en");
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(T("i18n.light"), "浅色");

    // The locales that arrived earlier were not lost: switching to system resolves en-US right
    // away.
    await(preferences.setLanguage(AppLanguage::system));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(T("i18n.light"), "Light");
    // While the language is system, a change of locales is a change of language, with its signal.
    // Hant in the tag leads to the traditional texts.
    system.setLocales({"zh-Hant-HK"}, "zh");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(T("i18n.light"), "淺色");
}

TEST_F(AppPreferencesTest, TheWatchHearsTheResolvedLanguageOnPhonesOnly) {
    // Up to the guard below the test runs as the desktop it is built on, where neither a change
    // nor a resume sends anything to the watch.
    await(preferences.load());
    await(preferences.setLanguage(AppLanguage::en));
    system.resume();
    EXPECT_TRUE(watchLanguages().empty());

    PlatformGuard phone(PlatformKind::iOS);
    await(preferences.setLanguage(AppLanguage::zhTW));
    await(preferences.setLanguage(AppLanguage::en));
    system.resume();
    await(preferences.setLanguage(AppLanguage::system));
    system.setLocales({"en-GB"}, "en");
    // In order: zhTW is sent as plain "zh", English as "en", the resume repeats "en", system
    // resolves to "zh" by the fake's first locales, and the new locales give "en". The watch is
    // told a resolved language, not the word system.
    EXPECT_EQ(watchLanguages(), (std::vector<std::string>{"zh", "en", "en", "zh", "en"}));
}

TEST_F(AppPreferencesTest, AWatchSideThatFailsIsIgnored) {
    PlatformGuard phone(PlatformKind::android);
    // The other side answers at once with the single byte 0xFF. The language change must still go
    // through and notify once, with no error for the caller.
    messenger.hostHandlers[watchChannels::companion::name] =
        [](const QByteArray&, BinaryMessenger::Reply reply) { reply(QByteArray("\xff", 1)); };
    QSignalSpy spy(&preferences, &AppPreferences::changed);
    await(preferences.setLanguage(AppLanguage::en));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(preferences.language(), AppLanguage::en);
}

// The ids are the strings that end up in the store, so changing one would lose the choices already
// saved. The labels are text keys, to be translated where they are shown.
TEST(AppSkin, IdsLabelsAndColours) {
    EXPECT_EQ(appSkin::id(AppSkin::wechat), "wechat");
    EXPECT_EQ(appSkin::label(AppSkin::blue), "i18n.classic_blue");
    EXPECT_EQ(appSkin::color(AppSkin::teal), QColor(0x00, 0x8C, 0x83));
    EXPECT_EQ(appSkin::color(AppSkin::violet).name(), "#7654d6");
    EXPECT_EQ(appAppearance::name(AppAppearance::dark), "dark");
    EXPECT_EQ(appAppearance::label(AppAppearance::system), "i18n.follow_system");
}

} // namespace

#include "support/TempChatStore.h"

namespace {

// The same round trip over a real database file. It does not use the fixture, so it sets up the
// folders and I18n itself and puts them back at the end.
TEST(AppPreferencesOverTheStore, ChoicesSurviveAReopen) {
    const appPaths::Folders saved = appPaths::folders();
    appPaths::configure({saved.applicationSupport, saved.temporary, TAVRINE_ASSETS_DIR});
    I18n::resetForTesting();
    TempChatStore temp;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    {
        // Lives in a block of its own, so it is gone before the store is reopened and nothing can
        // be carried over in memory.
        AppPreferences preferences(*temp.store, system, messenger);
        await(preferences.load());
        await(preferences.setLanguage(AppLanguage::en));
        await(preferences.setContextWindowTokens(262144));
        await(preferences.setSkin(AppSkin::teal));
        await(preferences.setSimpleMessageInfo(true));
        // Simple mode was switched on just before, so this is written for the simple mode. In the
        // other order it would go to the full mode, where tokens is visible anyway.
        await(preferences.setChatInfoVisible(ChatInfoField::tokens, true));
    }
    temp.reopen();
    // Forgets English, so the text checked below has to come from what the second load reads.
    I18n::resetForTesting();
    AppPreferences reloaded(*temp.store, system, messenger);
    await(reloaded.load());
    EXPECT_EQ(reloaded.language(), AppLanguage::en);
    EXPECT_EQ(T("i18n.teal"), "Teal");
    EXPECT_EQ(reloaded.contextWindowTokens(), 262144);
    EXPECT_EQ(reloaded.skin(), AppSkin::teal);
    // By default the simple mode hides tokens, so the stored choice has come back. modelId being
    // hidden shows that simple mode itself was kept, as the full mode would show it.
    EXPECT_TRUE(reloaded.showChatInfo(ChatInfoField::tokens));
    EXPECT_FALSE(reloaded.showChatInfo(ChatInfoField::modelId));
    I18n::resetForTesting();
    appPaths::configure(saved);
}

} // namespace
