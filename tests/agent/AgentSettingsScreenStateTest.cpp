/*
 * Checks the agent settings page's state on real preferences over fake storage, and on a fake page
 * host. Switching the agent on or off goes through the preferences to the settings store, and the
 * tests compare both ends as well as the busy and error flags. Opening the history waits for that
 * page's answer, and a chat request in it closes this page with the same request.
 */
#include "agent/AgentSettingsScreenState.h"

#include "core/AppPreferences.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSettingsStore.h"
#include "support/FakeSystemAppearance.h"
#include "support/ManualClock.h"
#include "support/SequenceUuids.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>

namespace {

// Builds a request around a new task. The id source and clock are made afresh for each call, as
// the tests tell requests apart by their goal alone.
AgentChatRequest agentSettingsRequest(const QString& goal) {
    SequenceUuids uuids;
    ManualClock clock;
    AgentTask::NewTask fields;
    fields.goal = goal;
    return AgentChatRequest{AgentTask(std::move(fields), uuids, clock)};
}

class AgentSettingsScreenStateTest : public ::testing::Test {
protected:
    FakeSettingsStore settings;
    FakeSystemAppearance system;
    FakeMessenger messenger;
    // Built from the three fakes above, so they must stay declared before it. The same holds for
    // state, which needs host and preferences.
    AppPreferences preferences{settings, system, messenger};
    FakePageHost host;
    std::unique_ptr<AgentSettingsScreenState> state =
        std::make_unique<AgentSettingsScreenState>(host, preferences);
};

TEST_F(AgentSettingsScreenStateTest, TheSwitchIsStoredAndThePageFollowsThePreferences) {
    int changes = 0;
    QObject::connect(state.get(), &AgentSettingsScreenState::changed, [&] { ++changes; });
    // On comes before off, so that the second pass changes a stored "1" to "0" and doesn't just
    // confirm the initial value.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        changes = 0;
        state->toggle(enabled);
        EXPECT_EQ(preferences.agentEnabled(), enabled);
        EXPECT_EQ(settings.values[settingsKeys::agentEnabled], enabled ? "1" : "0");
        EXPECT_FALSE(state->busy());
        EXPECT_FALSE(state->error());
        // busy on, the preference's own notice, busy off
        EXPECT_GE(changes, 3);
    }
}

TEST_F(AgentSettingsScreenStateTest, AFailedSaveShowsTheErrorAndKeepsTheStoredValue) {
    settings.failWrites = true;
    state->toggle(true);
    EXPECT_FALSE(preferences.agentEnabled());
    // Uses count because operator[] would insert the missing key and hide that nothing was
    // written.
    EXPECT_EQ(settings.values.count(settingsKeys::agentEnabled), 0U);
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->error(), HostText::key("i18n.agent_save_failed"));

    // The next attempt starts clean and succeeds.
    settings.failWrites = false;
    state->toggle(true);
    EXPECT_TRUE(preferences.agentEnabled());
    EXPECT_FALSE(state->error());
}

TEST_F(AgentSettingsScreenStateTest, ARequestFromTheHistoryClosesThePageAPlainReturnDoesNot) {
    // No answer is queued for this first visit, so the history returns without a request and the
    // page stays open.
    state->openHistory();
    EXPECT_EQ(host.openedCount<AgentHistoryPageRequest>(), 1);
    EXPECT_TRUE(host.closedWith.empty());

    host.pageAnswers.push_back(std::any(agentSettingsRequest("report")));
    state->openHistory();
    ASSERT_EQ(host.closedWith.size(), 1U);
    const auto* passed = std::any_cast<AgentChatRequest>(&host.closedWith.front());
    ASSERT_NE(passed, nullptr);
    EXPECT_EQ(passed->task.goal, "report");
}

TEST_F(AgentSettingsScreenStateTest, APageLeftWhileTheHistoryIsOpenPassesNothingOn) {
    host.holdAnswers = true;
    state->openHistory();
    // Destroys the state while its call still waits for the history, so the answer released next
    // must not reach the host as a close.
    state.reset();
    host.releaseHeld(std::any(agentSettingsRequest("late")));
    EXPECT_TRUE(host.closedWith.empty());
}

} // namespace
