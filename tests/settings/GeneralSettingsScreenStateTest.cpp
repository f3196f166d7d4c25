/*
 * Drives the state behind the general settings page with fakes for the host, the messenger and the
 * system appearance, and checks what it stores, shows and announces. A base fixture points the app
 * at the real text tables. One derived fixture keeps settings in memory, so that writes can be
 * counted or refused; the other uses a database, so that clearing and overlapping writes take
 * their real path. A test queues the host's answers first, because the host hands them out while
 * an operation runs, then awaits the operation and compares preferences, store and the number of
 * changed signals.
 */
#include "settings/GeneralSettingsScreenState.h"

#include "core/AppPaths.h"
#include "core/AppPreferences.h"
#include "core/ChatStore.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"

#include "support/Async.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Pending;

using testsupport::ended;

// The preferences over a store of the test's choice, with the real tables.
class GeneralSettingsFixture : public testing::Test {
protected:
    // The folders are shared by the whole process, so the old ones are kept for TearDown to put
    // back. Only the assets folder is replaced; the other two pass through unchanged. The texts
    // are reset after the switch, so that later lookups start from the new folder.
    void SetUp() override {
        saved = appPaths::folders();
        appPaths::configure({saved.applicationSupport, saved.temporary, TAVRINE_ASSETS_DIR});
        I18n::resetForTesting();
    }
    void TearDown() override {
        I18n::resetForTesting();
        appPaths::configure(saved);
    }

    appPaths::Folders saved;
    // The derived fixtures hand these to AppPreferences and to the state by name. As base members
    // they are built before the derived ones and destroyed after them, so moving them down a class
    // would need care with the order.
    FakeSystemAppearance system;
    FakeMessenger messenger;
    FakePageHost host;
};

// The language choice over a store in memory, whose writes can be counted and made to fail.
class GeneralSettingsLanguage : public GeneralSettingsFixture {
protected:
    FakeSettingsStore store;
    // Must stay below the store and above the state, since members are built in the order of
    // declaration and each of these takes the one before it.
    AppPreferences preferences{store, system, messenger};
    // Held by pointer so that a test can destroy the page's state while one of its operations is
    // still waiting. The callback can be a constant here because no test on this fixture opens the
    // privacy page.
    std::unique_ptr<GeneralSettingsScreenState> state =
        std::make_unique<GeneralSettingsScreenState>(preferences, host, [] { return true; });
};

TEST_F(GeneralSettingsLanguage, EveryLanguageHasItsNameAndSystemIsLookedUp) {
    // The three real languages are named in their own script whatever the interface language is;
    // only the entry for following the system goes through the text tables.
    const std::pair<AppLanguage, QString> cases[] = {
        {AppLanguage::system, T(QStringLiteral("i18n.follow_system"))},
        {AppLanguage::zh, QStringLiteral("简体中文")},
        {AppLanguage::zhTW, QStringLiteral("繁體中文")},
        {AppLanguage::en, QStringLiteral("English")},
    };
    for (const auto& [language, name] : cases) {
        EXPECT_EQ(GeneralSettingsScreenState::languageName(language), name);
    }
}

TEST_F(GeneralSettingsLanguage, TheListOffersTheFourLanguagesInOrderWithCancel) {
    await(state->chooseLanguage());
    ASSERT_EQ(host.actionLists.size(), 1u);
    const HostActionList& list = host.actionLists[0];
    EXPECT_EQ(list.title, HostText::key(QStringLiteral("i18n.language")));
    EXPECT_EQ(list.cancel, HostText::key(QStringLiteral("i18n.cancel")));
    // Key entries are translated by whoever shows the list, plain ones are shown as they are. The
    // position in this list is also the number the host answers with, so a new order changes what
    // a choice means.
    const std::vector<HostAction> expected{
        {HostText::key(QStringLiteral("i18n.follow_system"))},
        {HostText::plain(QStringLiteral("简体中文"))},
        {HostText::plain(QStringLiteral("繁體中文"))},
        {HostText::plain(QStringLiteral("English"))},
    };
    EXPECT_EQ(list.entries, expected);
}

TEST_F(GeneralSettingsLanguage, AChoiceIsStoredShownAndRefreshesThePage) {
    struct Case {
        int entry;
        AppLanguage language;
        const char* code;
        QString detail;
    };
    // The entry is a position in the list, not a value of the enum: 3 is English. With Simplified
    // Chinese in force at the start, the order 3, 2, 1, 0 makes every step a real change, so no
    // step can pass on a value left by the one before.
    const Case cases[] = {
        {3, AppLanguage::en, "en", QStringLiteral("English")},
        {2, AppLanguage::zhTW, "zh-TW", QStringLiteral("繁體中文")},
        {1, AppLanguage::zh, "zh", QStringLiteral("简体中文")},
        {0, AppLanguage::system, "system",
         GeneralSettingsScreenState::languageName(AppLanguage::system)},
    };
    QSignalSpy refreshes(state.get(), &GeneralSettingsScreenState::changed);
    for (const Case& c : cases) {
        host.actionListAnswers = {c.entry};
        await(state->chooseLanguage());
        EXPECT_EQ(preferences.language(), c.language);
        EXPECT_EQ(store.values.at(QStringLiteral("app_language")), QString::fromLatin1(c.code));
        EXPECT_EQ(state->languageDetail(), c.detail);
    }
    // One signal for each of the four choices, none extra from the store or the preferences.
    EXPECT_EQ(refreshes.count(), 4);
}

// Choosing the current language again is not skipped: entry 3 twice gives two writes.
TEST_F(GeneralSettingsLanguage, TheLanguageInForceIsStoredAgain) {
    host.actionListAnswers = {3, 3};
    await(state->chooseLanguage());
    await(state->chooseLanguage());
    EXPECT_EQ(store.writes, 2);
}

TEST_F(GeneralSettingsLanguage, ACancelOrADismissalWritesNothing) {
    QSignalSpy refreshes(state.get(), &GeneralSettingsScreenState::changed);
    // None stands for both: the fake host answers a cancel and a dismissal alike.
    host.actionListAnswers = {std::nullopt, 4, -1};
    // The list has entries 0 to 3, so 4 lies just past its end and -1 just before its start. Both
    // must be dropped like a cancel instead of being turned into a language.
    for (int i = 0; i < 3; ++i) {
        await(state->chooseLanguage());
    }
    EXPECT_EQ(store.writes, 0);
    EXPECT_EQ(refreshes.count(), 0);
    // Simplified Chinese is the value in force while nothing has been stored or chosen.
    EXPECT_EQ(preferences.language(), AppLanguage::zh);
}

// The write is attempted before anything is shown, so a refusal leaves the old value and its label
// in place. It ends quietly inside the operation: no signal, no alert and no snack bar.
TEST_F(GeneralSettingsLanguage, AFailedWriteShowsNothingKeepsTheValueAndDoesNotRefresh) {
    QSignalSpy refreshes(state.get(), &GeneralSettingsScreenState::changed);
    store.failWrites = true;
    host.actionListAnswers = {3};
    await(state->chooseLanguage());
    EXPECT_EQ(preferences.language(), AppLanguage::zh);
    EXPECT_EQ(state->languageDetail(), QStringLiteral("简体中文"));
    EXPECT_EQ(refreshes.count(), 0);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(GeneralSettingsLanguage, AChoiceAfterThePageClosedWritesNothing) {
    // Holding the answers keeps the list open, so the operation stays suspended until releaseHeld.
    host.holdAnswers = true;
    Pending<bool> choosing(ended(state->chooseLanguage()));
    ASSERT_EQ(host.heldCount(), 1);
    // The state dies while its coroutine waits for the list. The answer 3 then resumes the
    // coroutine, which has to notice this and end without a write.
    state.reset();
    host.releaseHeld(3);
    ASSERT_TRUE(choosing.done());
    EXPECT_EQ(store.writes, 0);
}

TEST_F(GeneralSettingsLanguage, AnUnknownStoredLanguageFallsBackAndShowsThatLanguagesName) {
    // A code that is not recognised reads as following the system, unlike a missing one, which
    // gives Simplified Chinese. The value is planted directly in the store, so load has to run
    // before the preferences see it.
    for (const char* stored : {"fr", ""}) {
        store.values[QStringLiteral("app_language")] = QString::fromLatin1(stored);
        await(preferences.load());
        EXPECT_EQ(state->languageDetail(),
                  GeneralSettingsScreenState::languageName(preferences.language()))
            << stored;
        EXPECT_EQ(state->languageDetail(), T(QStringLiteral("i18n.follow_system"))) << stored;
    }
}

// Only the appearance page can change something this page shows, so only its return brings a
// signal.
TEST_F(GeneralSettingsLanguage, TheAppearanceAndAboutPagesOpenAndTheAppearanceRefreshesAfter) {
    QSignalSpy refreshes(state.get(), &GeneralSettingsScreenState::changed);
    await(state->openAbout());
    EXPECT_EQ(host.openedCount<AboutRequest>(), 1);
    EXPECT_EQ(refreshes.count(), 0);
    await(state->openAppearance());
    EXPECT_EQ(host.openedCount<AppearanceRequest>(), 1);
    EXPECT_EQ(refreshes.count(), 1);
    // The label is the key itself, not the translated text, unlike languageDetail.
    EXPECT_EQ(state->appearanceLabel(), QStringLiteral("i18n.follow_system"));
}

// The privacy page over a real settings file.
class GeneralSettingsPrivacy : public GeneralSettingsFixture {
protected:
    TempChatStore temp;
    AppPreferences preferences{*temp.store, system, messenger};
    int idleChecks = 0;
    // Counts its calls and answers false, so a test can tell that the privacy request carries this
    // very callback and that nobody asked it too early.
    GeneralSettingsScreenState state{preferences, host, [this] {
                                         ++idleChecks;
                                         return false;
                                     }};
};

TEST_F(GeneralSettingsPrivacy, AfterClearingAllDataTheDefaultsShowAtOnce) {
    // All three values are moved away from their defaults, so that finding the defaults later
    // proves a reload.
    await(preferences.setLanguage(AppLanguage::en));
    await(preferences.setAppearance(AppAppearance::dark));
    await(preferences.setSkin(AppSkin::violet));
    ASSERT_EQ(state.languageDetail(), QStringLiteral("English"));
    ChatStore& store = *temp.store;
    // Plays the privacy page: it clears the store and answers true, which is the sign for the
    // state to load the preferences again. The coroutine reads its capture through the lambda
    // object, so that object has to live in the host until the task ends.
    host.pageAnswer = [&store](const std::any&) -> QCoro::Task<std::any> {
        auto clearing = store.clearAllData();
        co_await std::move(clearing);
        co_return std::any(true);
    };
    QSignalSpy refreshes(&state, &GeneralSettingsScreenState::changed);
    await(state.openPrivacy());
    const auto* request = host.lastOpened<PrivacyRequest>();
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->canClearData);
    EXPECT_FALSE(request->canClearData());
    // The single call is the one made just above; opening the page did not ask by itself.
    EXPECT_EQ(idleChecks, 1);
    EXPECT_EQ(refreshes.count(), 1);
    EXPECT_EQ(state.languageDetail(), QStringLiteral("简体中文"));
    EXPECT_EQ(state.appearanceLabel(), QStringLiteral("i18n.follow_system"));
    EXPECT_EQ(preferences.skin(), AppSkin::blue);
}

TEST_F(GeneralSettingsPrivacy, WithoutAClearingThePreferencesAreNotReadAgain) {
    await(preferences.setLanguage(AppLanguage::en));
    // Written behind the preferences' back: a reload would show it.
    await(temp.store->saveSetting(QStringLiteral("app_language"), QStringLiteral("zh-TW")));
    QSignalSpy refreshes(&state, &GeneralSettingsScreenState::changed);
    // Closing without a result and answering false both mean that nothing was cleared.
    for (const std::any& answer : {std::any(), std::any(false)}) {
        host.pageAnswers = {answer};
        await(state.openPrivacy());
    }
    // The store holds zh-TW by now, so English shows that the value in memory was kept.
    EXPECT_EQ(preferences.language(), AppLanguage::en);
    EXPECT_EQ(refreshes.count(), 0);
}

TEST_F(GeneralSettingsPrivacy, TwoQuickChoicesLeaveTheLastOneStoredAndShown) {
    // The second list opens while the first write is still on the store's worker.
    host.actionListAnswers = {3, 2};
    // Both operations start before either is waited for, so their writes overlap. Entry 3 is
    // English and entry 2 Traditional Chinese; the later choice has to win in memory and in the
    // store.
    Pending<bool> first(ended(state.chooseLanguage()));
    Pending<bool> second(ended(state.chooseLanguage()));
    ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
    EXPECT_EQ(preferences.language(), AppLanguage::zhTW);
    EXPECT_EQ(state.languageDetail(), QStringLiteral("繁體中文"));
    // Read from the store itself, since the preferences could show the right language over a wrong
    // row.
    EXPECT_EQ(await(temp.store->setting(QStringLiteral("app_language"))),
              std::optional<QString>(QStringLiteral("zh-TW")));
}

} // namespace
