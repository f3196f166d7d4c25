/*
 * Drives the state behind the page that picks a context window, once for the chat and once for the
 * agent, with real preferences over a temporary store and a fake page host. A test calls select(),
 * awaits the task it returns, and then compares the stored setting, the value in the preferences
 * and the alerts the host recorded. RefusedSetting makes the write of one key fail, and the later
 * tests overlap two choices or destroy the state while its write is still running.
 */
#include "chat/ChatContextScreenState.h"

#include "chat/ChatContext.h"
#include "core/AppPreferences.h"
#include "core/SettingsKeys.h"

#include "support/EnglishTexts.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/RefusedSetting.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/Utf8.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>

namespace {

using testsupport::u;

class ChatContextScreenStateTest : public testing::Test {
protected:
    // Reads the store directly, past the preferences, so a test sees what was really written. The
    // tests expect nullopt for a key that no write has reached.
    std::optional<QString> stored(QLatin1String key) {
        const QString name = key;
        return await(temp.store->setting(name));
    }
    // Writes behind the back of the preferences, so a test has to call preferences.load() before
    // they can show the value.
    void store(QLatin1String key, const char* value) {
        await(temp.store->saveSetting(key, u(value)));
    }
    static QLatin1String keyOf(bool forAgent) {
        return forAgent ? settingsKeys::agentContextWindowTokens
                        : settingsKeys::chatContextWindowTokens;
    }

    const EnglishTexts english; // the preferences load the language's tables
    TempChatStore temp;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    // Built from the store, appearance and messenger, which must therefore stay declared above it;
    // being declared later, it is also destroyed before them.
    AppPreferences preferences{*temp.store, appearance, messenger};
    FakePageHost host;
};

TEST_F(ChatContextScreenStateTest, TheLabelsReadFrom8KTo1M) {
    QStringList labels;
    for (const int window : ChatContext::windows) {
        labels.append(ChatContext::windowLabel(window));
    }
    EXPECT_EQ(labels,
              (QStringList{u("8K Token"), u("16K Token"), u("32K Token"), u("64K Token"),
                           u("128K Token"), u("256K Token"), u("512K Token"), u("1M Token")}));
}

TEST_F(ChatContextScreenStateTest, EachPageStartsAt32KAndWritesOnlyItsOwnKey) {
    await(preferences.load());
    for (const bool forAgent : {false, true}) {
        SCOPED_TRACE(forAgent ? "agent" : "chat");
        const QLatin1String own = keyOf(forAgent);
        const QLatin1String other = keyOf(!forAgent);
        // Taken before the write because the other key is not always empty: in the agent's pass
        // the chat's key already holds 131072 from the pass before.
        const std::optional<QString> otherBefore = stored(other);
        ChatContextScreenState state(forAgent, preferences, host);
        EXPECT_EQ(state.currentWindow(), 32768) << "the default";
        QSignalSpy savingChanges(&state, &ChatContextScreenState::savingChanged);
        await(state.select(131072));
        EXPECT_EQ(stored(own), u("131072"));
        EXPECT_EQ(stored(other), otherBefore) << "the other page's key is left alone";
        EXPECT_EQ(state.currentWindow(), 131072);
        EXPECT_FALSE(state.saving());
        // One change when saving begins and one when it ends.
        EXPECT_EQ(savingChanges.count(), 2);
        EXPECT_TRUE(host.alerts.empty());
    }
    EXPECT_EQ(preferences.contextWindowTokens(), 131072);
    EXPECT_EQ(preferences.agentContextWindowTokens(), 131072);
}

TEST_F(ChatContextScreenStateTest, AStoredWindowOutsideTheListCountsAsTheDefault) {
    // 12345 is a valid number but no listed window, while 524288 is listed and proves that a
    // stored value does get through.
    const struct {
        const char* name;
        const char* stored;
        int shown;
    } cases[] = {
        {"not a window", "12345", 32768},
        {"not a number", "big", 32768},
        {"negative", "-8192", 32768},
        {"a window", "524288", 524288},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(settingsKeys::chatContextWindowTokens, c.stored);
        store(settingsKeys::agentContextWindowTokens, c.stored);
        // Each case overwrites both keys, and the preferences pick up the new text only by loading
        // again.
        await(preferences.load());
        for (const bool forAgent : {false, true}) {
            EXPECT_EQ(ChatContextScreenState(forAgent, preferences, host).currentWindow(), c.shown);
        }
    }
}

TEST_F(ChatContextScreenStateTest, AFailedWriteIsToldAndTheWindowStays) {
    for (const bool forAgent : {false, true}) {
        SCOPED_TRACE(forAgent ? "agent" : "chat");
        host.alerts.clear();
        ChatContextScreenState state(forAgent, preferences, host);
        {
            // The block confines the refusal to this one write, so it is over before the checks
            // below and the next pass.
            const RefusedSetting refused(temp, keyOf(forAgent));
            await(state.select(8192));
        }
        // Asserted rather than expected, since the lines below index the first alert.
        ASSERT_EQ(host.alerts.size(), 1u);
        EXPECT_FALSE(host.alerts[0].title.has_value()) << "an alert without title";
        EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.could_not_save_context_settings")));
        ASSERT_EQ(host.alerts[0].actions.size(), 1u);
        EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(u("i18n.ok")));
        EXPECT_EQ(state.currentWindow(), 32768);
        EXPECT_EQ(stored(keyOf(forAgent)), std::nullopt);
        EXPECT_FALSE(state.saving());
    }
}

TEST_F(ChatContextScreenStateTest, SavingStaysUntilTheFailureAlertIsClosed) {
    ChatContextScreenState state(false, preferences, host);
    // Keeps the alert unanswered, so the task of the failed choice stays suspended until
    // releaseHeld().
    host.holdAnswers = true;
    const RefusedSetting refused(temp, settingsKeys::chatContextWindowTokens);
    auto selecting = state.select(8192);
    // The task cannot be awaited yet, as it waits for the alert's answer; spinning until the alert
    // is held gets the test to the moment between failure and answer.
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    EXPECT_TRUE(state.saving());
    auto ignored = state.select(16384);
    // Must come before the awaits, or the first one would wait for an answer that nobody gives.
    host.releaseHeld();
    await(std::move(selecting));
    await(std::move(ignored));
    EXPECT_FALSE(state.saving());
    // The key is still refused here, so a second choice that tried to write would have failed too
    // and raised another alert.
    EXPECT_EQ(host.alerts.size(), 1u) << "the second choice was ignored";
}

TEST_F(ChatContextScreenStateTest, TwoQuickChoicesWriteOnce) {
    ChatContextScreenState state(false, preferences, host);
    QSignalSpy changes(&preferences, &AppPreferences::changed);
    auto first = state.select(65536);
    // Made before the first task is awaited, so it meets a save in progress and is dropped: the
    // first choice wins, not the latest.
    auto second = state.select(8192);
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(stored(settingsKeys::chatContextWindowTokens), u("65536"));
    EXPECT_EQ(state.currentWindow(), 65536);
}

TEST_F(ChatContextScreenStateTest, AWriteOutlivesItsPageAndShowsNoAlert) {
    // The failing pass has to run first. It expects the default 32768, which the succeeding pass
    // replaces with 262144 in the same preferences.
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "failing" : "succeeding");
        host.alerts.clear();
        std::optional<RefusedSetting> refused;
        if (fails) {
            refused.emplace(temp, settingsKeys::chatContextWindowTokens);
        }
        auto state = std::make_unique<ChatContextScreenState>(false, preferences, host);
        auto selecting = state->select(262144);
        // The task is held apart from the state, so it can still be awaited, but after this line
        // it must not touch the state any more.
        state.reset(); // the page closed while the write runs
        await(std::move(selecting));
        EXPECT_TRUE(host.alerts.empty());
        EXPECT_EQ(preferences.contextWindowTokens(), fails ? 32768 : 262144);
    }
}

// A window outside the list is not dropped quietly: it raises an alert just as a failed write
// does, but leaves the key unwritten and saving off.
TEST_F(ChatContextScreenStateTest, AnUnknownWindowIsRefusedUnwritten) {
    ChatContextScreenState state(true, preferences, host);
    await(state.select(12345));
    EXPECT_EQ(host.alerts.size(), 1u);
    EXPECT_EQ(stored(settingsKeys::agentContextWindowTokens), std::nullopt);
    EXPECT_FALSE(state.saving());
}

TEST_F(ChatContextScreenStateTest, BackClosesWithoutAResult) {
    ChatContextScreenState state(false, preferences, host);
    state.back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    // The host records one optional per close, and an empty one means the page returned no result.
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
