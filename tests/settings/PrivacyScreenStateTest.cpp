/*
 * Tests the clearing of local data, the diagnostics choice and the policy link of a privacy page,
 * using a temporary store and a fake host. Clearing goes through a busy check, a question, a
 * second busy check and then the deletion, and the tests step in at each of these points by
 * holding the host's answer or parking the database. A row written in SetUp tells whether anything
 * was deleted, while the host records the questions asked and the result the page closed with. The
 * active agent runner is shared beyond a single test, so tests that set it put it back to null.
 */
#include "settings/PrivacyScreenState.h"

#include "agent/AgentStore.h"
#include "core/AttachmentStore.h"
#include "core/Errors.h"
#include "core/MakerSite.h"
#include "core/SettingsKeys.h"
#include "core/UmengDiagnostics.h"

#include "support/Async.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/WatchedChatStore.h"

#include <gtest/gtest.h>

#include <memory>

using testsupport::Pending;

namespace {

using testsupport::ended;

// These are positions in the alert's action list, where cancel comes first and clear second. If
// the order of the actions changes, the two constants must change with it.
constexpr int cancelAnswer = 0;
constexpr int clearAnswer = 1;

// The members are declared in order of dependence: the runner uses the agent store, and the state
// uses the host and diagnostics. Members are destroyed in reverse, so the state goes first, while
// everything it was given still exists.
class PrivacyScreenStateTest : public WatchedChatStoreTest {
protected:
    void SetUp() override {
        WatchedChatStoreTest::SetUp();
        // Never the application's own folder.
        store().setAttachmentStore(std::make_shared<AttachmentStore>(
            temp.dir.filePath(QStringLiteral("chat_attachments"))));
        // This row is the marker that nothingDeleted() looks for. It also gives the trigger in
        // refuseClearing() a row to fire on, as SQLite triggers run once for each affected row.
        await(store().saveSetting(QStringLiteral("kept"), QStringLiteral("yes")));
    }
    // The state is tied to the diagnostics object that exists at this moment, so a test that
    // replaces diagnostics must do so before calling make(). canClear is read through the lambda
    // at each check and may change later.
    PrivacyScreenState& make() {
        state = std::make_unique<PrivacyScreenState>(store(), *diagnostics, host,
                                                     [this] { return canClear; });
        return *state;
    }
    // The row written in SetUp is still there.
    bool nothingDeleted() { return settingRow(QStringLiteral("kept")).has_value(); }
    // Makes the deletion fail inside the database, so the error takes the same path as a real one.
    void refuseClearing() {
        auto trap = [](SqliteConnection& c) {
            c.exec("CREATE TRIGGER refuse BEFORE DELETE ON settings BEGIN "
                   "SELECT RAISE(ABORT, 'injected'); END");
        };
        temp.query(trap);
    }

    FakePageHost host;
    FakeMessenger messenger;
    std::unique_ptr<UmengDiagnostics> diagnostics =
        std::make_unique<UmengDiagnostics>(store(), messenger);
    AgentStore agents{store()};
    PausingAgentRunner runner{agents};
    bool canClear = true;
    std::unique_ptr<PrivacyScreenState> state;
};

TEST_F(PrivacyScreenStateTest, StartsIdleWithoutAMessage) {
    EXPECT_FALSE(make().fields().clearing);
    EXPECT_FALSE(state->fields().errorText);
}

// Each case turns on just one of the two reasons, which shows that either is enough by itself. The
// empty alert list shows that the check comes before the question.
TEST_F(PrivacyScreenStateTest, BusyAtTheClickRefusesAtOnceWithoutAQuestion) {
    const struct {
        const char* name;
        bool replying;
        bool agentRunning;
    } cases[] = {{"a reply streams", true, false}, {"an agent runs", false, true}};
    for (const auto& row : cases) {
        canClear = !row.replying;
        AgentRunner::setActive(row.agentRunning ? &runner : nullptr);
        await(make().clear());
        EXPECT_EQ(state->fields().errorText, QStringLiteral("i18n.stop_the_reply_or_wait"))
            << row.name;
        EXPECT_TRUE(host.alerts.empty()) << row.name;
        EXPECT_TRUE(nothingDeleted()) << row.name;
    }
    // The active runner is kept outside the fixture. Left set, it would point to a destroyed
    // member once this test ends.
    AgentRunner::setActive(nullptr);
}

// The three desktop platforms share one text and the two mobile ones another. Each pass answers
// with cancel, so nothing is deleted between cases.
TEST_F(PrivacyScreenStateTest, TheQuestionNamesWhatGoesInThePlatformsWords) {
    const struct {
        PlatformKind platform;
        const char* text;
    } cases[] = {{PlatformKind::windows, "i18n.topics_messages_service_settings_api"},
                 {PlatformKind::linuxDesktop, "i18n.topics_messages_service_settings_api"},
                 {PlatformKind::macOS, "i18n.topics_messages_service_settings_api"},
                 {PlatformKind::android, "i18n.chats_service_settings_api_keys"},
                 {PlatformKind::iOS, "i18n.chats_service_settings_api_keys"}};
    for (const auto& row : cases) {
        const PlatformGuard platform(row.platform);
        host.alerts.clear();
        host.alertAnswers.push_back(cancelAnswer);
        await(make().clear());
        ASSERT_EQ(host.alerts.size(), 1u);
        const HostAlert& alert = host.alerts[0];
        EXPECT_EQ(alert.title, HostText::key(QStringLiteral("i18n.clear_local_data")));
        EXPECT_EQ(alert.text, HostText::key(QString::fromLatin1(row.text)));
        ASSERT_EQ(alert.actions.size(), 2u);
        EXPECT_EQ(alert.actions[0], (HostAction{HostText::key(QStringLiteral("i18n.cancel"))}));
        EXPECT_EQ(alert.actions[1],
                  (HostAction{HostText::key(QStringLiteral("i18n.clear")), true}));
    }
}

// The refused first call exists only to leave a message behind. Cancelling and dismissing, the
// latter given as an empty optional, both leave it alone: the message goes away only when a
// clearing is confirmed.
TEST_F(PrivacyScreenStateTest, CancelOrDismissDeletesNothingAndKeepsAnEarlierMessage) {
    canClear = false;
    make();
    await(state->clear());
    canClear = true;
    for (const std::optional<int> answer :
         {std::optional<int>(cancelAnswer), std::optional<int>()}) {
        host.alertAnswers.push_back(answer);
        await(state->clear());
        EXPECT_TRUE(nothingDeleted());
        EXPECT_EQ(state->fields().errorText, QStringLiteral("i18n.stop_the_reply_or_wait"));
        EXPECT_FALSE(state->fields().clearing);
    }
    // Two questions for three calls, because the refused one never asked.
    EXPECT_EQ(host.alerts.size(), 2u);
    EXPECT_TRUE(host.closedWith.empty());
}

// The answer can arrive long after the click, so the busy check is made again once the user
// confirms. Here the page is idle at the click, which gets the question shown, and becomes busy
// before the answer is released.
TEST_F(PrivacyScreenStateTest, ABusyChatOrAgentAfterTheQuestionStopsTheConfirmedClearing) {
    const struct {
        const char* name;
        bool replying;
        bool agentRunning;
    } cases[] = {{"a reply started", true, false}, {"an agent run started", false, true}};
    for (const auto& row : cases) {
        canClear = true;
        host.holdAnswers = true;
        make();
        Pending<bool> clearing(ended(state->clear()));
        ASSERT_EQ(host.heldCount(), 1) << row.name;
        canClear = !row.replying;
        AgentRunner::setActive(row.agentRunning ? &runner : nullptr);
        host.releaseHeld(clearAnswer);
        // The refusal is complete as soon as the answer is released, without any polling, because
        // no database work has begun.
        EXPECT_TRUE(clearing.done()) << row.name;
        EXPECT_EQ(state->fields().errorText, QStringLiteral("i18n.stop_the_reply_or_wait"))
            << row.name;
        EXPECT_FALSE(state->fields().clearing) << row.name;
        EXPECT_TRUE(nothingDeleted()) << row.name;
        AgentRunner::setActive(nullptr);
    }
}

// A confirmed clearing removes the marker row, drops the earlier refusal message and closes the
// page once with a bool of true.
TEST_F(PrivacyScreenStateTest, AConfirmedClearingEmptiesTheStoreAndClosesWithTrue) {
    canClear = false;
    await(make().clear()); // an earlier refusal, cleared by the clearing
    canClear = true;
    host.alertAnswers.push_back(clearAnswer);
    await(state->clear());
    EXPECT_FALSE(nothingDeleted());
    ASSERT_EQ(host.closedWith.size(), 1u);
    const auto* closed = std::any_cast<bool>(&host.closedWith[0]);
    ASSERT_NE(closed, nullptr);
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(state->fields().clearing);
    EXPECT_FALSE(state->fields().errorText);
}

// After the failure the page stays open with a message and the clearing flag is released. The
// second call is answered with cancel, as seeing the question again is enough to show that the
// page is usable.
TEST_F(PrivacyScreenStateTest, AFailedClearingSaysSoAndCanBeTriedAgain) {
    refuseClearing();
    host.alertAnswers.push_back(clearAnswer);
    await(make().clear());
    EXPECT_EQ(state->fields().errorText, QStringLiteral("i18n.could_not_finish_clearing_data"));
    EXPECT_FALSE(state->fields().clearing);
    EXPECT_TRUE(host.closedWith.empty());

    host.alertAnswers.push_back(cancelAnswer);
    await(state->clear());
    EXPECT_EQ(host.alerts.size(), 2u); // usable again
}

TEST_F(PrivacyScreenStateTest, ASecondClickWhileClearingRunsAsksNothingAndClearsOnce) {
    host.holdAnswers = true;
    make();
    Pending<bool> first(ended(state->clear()));
    ASSERT_EQ(host.heldCount(), 1);
    {
        // The database waits, so the clearing is still under way after the answer.
        ParkedDatabase parked(store());
        host.releaseHeld(clearAnswer);
        EXPECT_TRUE(state->fields().clearing);
        EXPECT_FALSE(first.done());
        await(state->clear());
        EXPECT_EQ(host.heldCount(), 0);
        EXPECT_EQ(host.alerts.size(), 1u);
    }
    // The wait sits outside the block because the clearing can finish only after the database is
    // let go.
    ASSERT_TRUE(spinUntil([&] { return first.done(); }));
    EXPECT_FALSE(first.failed());
    EXPECT_EQ(host.closedWith.size(), 1u);
}

// Closing the page does not call off a deletion that has begun. The state is destroyed while its
// coroutine waits for the database; the data still goes, and the host is not asked to close a page
// that is already gone.
TEST_F(PrivacyScreenStateTest, APageClosedDuringClearingLetsItFinishAndTouchesNothing) {
    host.holdAnswers = true;
    make();
    Pending<bool> clearing(ended(state->clear()));
    {
        ParkedDatabase parked(store());
        host.releaseHeld(clearAnswer);
        ASSERT_TRUE(state->fields().clearing);
        state.reset();
    }
    ASSERT_TRUE(spinUntil([&] { return clearing.done(); }));
    EXPECT_FALSE(nothingDeleted());
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(PrivacyScreenStateTest, TheDiagnosticsChoiceIsStoredAndAFailureSaysSo) {
    // The platform is set before the diagnostics object is built again, so that it is created
    // under Android.
    const PlatformGuard phone(PlatformKind::android);
    diagnostics = std::make_unique<UmengDiagnostics>(store(), messenger);
    bool failWrite = false;
    QStringList written;
    diagnostics->preferenceReader = []() -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    // This hook refers to local variables of the test although the diagnostics object belongs to
    // the fixture, so it may be called only while the test body runs.
    diagnostics->writeStoredPreference = [&](QString value) -> QCoro::Task<> {
        if (failWrite) {
            throw StateError(QStringLiteral("refused"));
        }
        written.append(value);
        co_return;
    };
    diagnostics->initializer = []() -> QCoro::Task<> { co_return; };
    diagnostics->collectionSwitch = [](bool) -> QCoro::Task<> { co_return; };
    make();
    await(state->chooseDiagnostics(false));
    EXPECT_EQ(diagnostics->enabled(), false);
    // Choosing false writes the text "0" exactly once.
    EXPECT_EQ(written, QStringList{QStringLiteral("0")});
    EXPECT_FALSE(state->fields().errorText);

    // From here the write throws StateError. The page turns that into its own message, and the
    // exception does not reach the await.
    failWrite = true;
    await(state->chooseDiagnostics(true));
    EXPECT_EQ(state->fields().errorText, QStringLiteral("i18n.umeng_start_failed"));
}

// Both passes expect the same outcome: the address reaches the host, and a host that cannot open
// it causes no alert, snack bar or error text.
TEST_F(PrivacyScreenStateTest, ThePolicyOpensInTheBrowserAndARefusalIsNotReported) {
    EXPECT_EQ(PrivacyScreenState::policyUrl(), QStringLiteral("https://") + makerSite::host +
                                                   QStringLiteral("/app/tavrine/privacy"));
    for (const bool opens : {true, false}) {
        host.linksOpen = opens;
        make().openPolicy();
        EXPECT_EQ(host.links.back(), PrivacyScreenState::policyUrl());
        EXPECT_TRUE(host.alerts.empty());
        EXPECT_TRUE(host.snackBars.empty());
        EXPECT_FALSE(state->fields().errorText);
    }
}

} // namespace
