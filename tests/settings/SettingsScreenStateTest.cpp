/*
 * Tests the settings hub. open() opens the page for an entry on the fake host, waits for its
 * answer and closes the hub with that answer if it is a result this entry can give. Answers travel
 * as std::any, first from the page to the hub and then into host.closedWith. The hub also hands
 * its idle check on to the pages that need it, and an answer that arrives after the hub was
 * destroyed must have no effect.
 */
#include "settings/SettingsScreenState.h"

#include "core/PageRequests.h"

#include "support/Async.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::Pending;

using testsupport::ended;

// The values are fixed, so a test can call this again to get an equal file to compare with.
StoredChatFile storedFile() {
    StoredChatFile file;
    file.attachment.name = QStringLiteral("notes.txt");
    file.topicId = 7;
    file.messageId = 42;
    return file;
}

AgentChatRequest agentRequest() {
    AgentTask::NewTask fields;
    fields.goal = QStringLiteral("Sum up the week");
    // The true ends up as switchModel, which a test reads back together with the goal to see that
    // both came through.
    return AgentChatRequest{AgentTask(std::move(fields)), true};
}

class SettingsHubState : public testing::Test {
protected:
    // Returns once the page has answered. Unless a test scripts an answer, the page closes with
    // nothing.
    void open(SettingsHubEntry entry) { await(state->open(entry)); }
    // The hub's results so far, the empty closes left out.
    std::vector<SettingsHubResult> results() const {
        std::vector<SettingsHubResult> found;
        for (const std::any& closed : host.closedWith) {
            // The hub must close with the SettingsHubResult variant itself. A bare StoredChatFile
            // or AgentChatRequest gives null here and would be missing from the list.
            if (const auto* result = std::any_cast<SettingsHubResult>(&closed)) {
                found.push_back(*result);
            }
        }
        return found;
    }

    FakePageHost host;
    int idleChecks = 0;
    bool idle = true;
    // Declared after host, idleChecks and idle, which it reaches through a reference and the
    // callback, so it is destroyed before them.
    std::unique_ptr<SettingsScreenState> state =
        std::make_unique<SettingsScreenState>(host, [this] {
            ++idleChecks;
            return idle;
        });
};

TEST_F(SettingsHubState, TheWatchEntryShowsOnPhonesOnlyAfterWebSearch) {
    using E = SettingsHubEntry;
    const std::vector<E> desktop{E::modelSettings, E::agent,           E::voice,
                                 E::webSearch,     E::messageSettings, E::general};
    // The desktop list with watch put in after webSearch. The library entry belongs to neither
    // list.
    const std::vector<E> phone{E::modelSettings, E::agent,           E::voice,  E::webSearch,
                               E::watch,         E::messageSettings, E::general};
    struct Case {
        PlatformKind platform;
        const std::vector<E>& expected;
    };
    for (const Case& c : {Case{PlatformKind::windows, desktop}, Case{PlatformKind::macOS, desktop},
                          Case{PlatformKind::linuxDesktop, desktop},
                          Case{PlatformKind::android, phone}, Case{PlatformKind::iOS, phone}}) {
        const PlatformGuard platform(c.platform);
        EXPECT_EQ(settingsHub::secondSection(), c.expected) << int(c.platform);
    }
}

TEST_F(SettingsHubState, EveryEntryOpensItsOwnPage) {
    using E = SettingsHubEntry;
    struct Case {
        E entry;
        // The request type is a template argument, so each row needs its own function to name it.
        std::function<int(const FakePageHost&)> count;
    };
    const Case cases[] = {
        {E::library, [](const FakePageHost& h) { return h.openedCount<ResourceLibraryRequest>(); }},
        {E::modelSettings,
         [](const FakePageHost& h) { return h.openedCount<ModelSettingsRequest>(); }},
        {E::agent, [](const FakePageHost& h) { return h.openedCount<AgentSettingsRequest>(); }},
        {E::voice, [](const FakePageHost& h) { return h.openedCount<VoiceSettingsRequest>(); }},
        {E::webSearch,
         [](const FakePageHost& h) { return h.openedCount<SearchSettingsRequest>(); }},
        {E::watch, [](const FakePageHost& h) { return h.openedCount<WatchSettingsRequest>(); }},
        {E::messageSettings,
         [](const FakePageHost& h) { return h.openedCount<MessageSettingsRequest>(); }},
        {E::general, [](const FakePageHost& h) { return h.openedCount<GeneralSettingsRequest>(); }},
    };
    for (const Case& c : cases) {
        const std::size_t before = host.opened.size();
        open(c.entry);
        // One page more in total and exactly one of the expected type: together they show that an
        // entry opens neither a second page nor the page of another entry.
        EXPECT_EQ(host.opened.size(), before + 1) << int(c.entry);
        EXPECT_EQ(c.count(host), 1) << int(c.entry);
    }
    EXPECT_TRUE(host.closedWith.empty()) << "no page answered: the hub stays open";
}

TEST_F(SettingsHubState, ALocatedFileClosesTheHubWithIt) {
    // The page answers with the bare file; the hub wraps it in its own result type before it
    // closes.
    host.pageAnswers = {storedFile()};
    open(SettingsHubEntry::library);
    const std::vector<SettingsHubResult> closed = results();
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<StoredChatFile>(closed[0]));
    EXPECT_EQ(std::get<StoredChatFile>(closed[0]), storedFile());
}

TEST_F(SettingsHubState, AnAgentRequestFromEitherAgentPageClosesTheHubWithIt) {
    for (const SettingsHubEntry entry :
         {SettingsHubEntry::agent, SettingsHubEntry::messageSettings}) {
        // Both rounds use the same host, so the close of the first round has to go before the
        // second is counted.
        host.closedWith.clear();
        host.pageAnswers = {agentRequest()};
        open(entry);
        const std::vector<SettingsHubResult> closed = results();
        ASSERT_EQ(closed.size(), 1u) << int(entry);
        ASSERT_TRUE(std::holds_alternative<AgentChatRequest>(closed[0]));
        EXPECT_TRUE(std::get<AgentChatRequest>(closed[0]).switchModel);
        EXPECT_EQ(std::get<AgentChatRequest>(closed[0]).task.goal,
                  QStringLiteral("Sum up the week"));
    }
}

TEST_F(SettingsHubState, GoingBackFromAPageOrAnAnswerOfAnotherKindLeavesTheHubOpen) {
    // The library answering nothing (its back button), and a page answering something that is
    // not its request's result.
    struct Case {
        SettingsHubEntry entry;
        std::any answer;
    };
    // The last two rows cross the answers: an agent request from the library and a file from the
    // agent page. Both types can close the hub, but not from that entry, so the type is checked
    // for each entry.
    const Case cases[] = {
        {SettingsHubEntry::library, {}},         {SettingsHubEntry::agent, {}},
        {SettingsHubEntry::messageSettings, {}}, {SettingsHubEntry::library, agentRequest()},
        {SettingsHubEntry::agent, storedFile()},
    };
    for (const Case& c : cases) {
        host.pageAnswers = {c.answer};
        open(c.entry);
    }
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SettingsHubState, AnAnswerAfterTheHubClosedTouchesNothing) {
    struct Case {
        SettingsHubEntry entry;
        std::any answer;
    };
    const Case cases[] = {{SettingsHubEntry::library, storedFile()},
                          {SettingsHubEntry::agent, agentRequest()},
                          {SettingsHubEntry::messageSettings, agentRequest()}};
    for (const Case& c : cases) {
        // Each round destroys its hub, so each starts with a new one.
        state = std::make_unique<SettingsScreenState>(host, [] { return true; });
        host.holdAnswers = true;
        Pending<bool> opening(ended(state->open(c.entry)));
        ASSERT_EQ(host.heldCount(), 1);
        // The hub goes while open() still waits for the page. The host stays alive, so a close
        // made after resuming would be recorded and fail the check at the end.
        state.reset();
        host.holdAnswers = false;
        host.releaseHeld(c.answer);
        // The waiting task must still run to its end, without an error, when its hub is gone.
        ASSERT_TRUE(opening.done());
        EXPECT_FALSE(opening.failed());
    }
    EXPECT_TRUE(host.closedWith.empty());
}

TEST_F(SettingsHubState, MessageSettingsGetTheIdleCheckAsTheSearchSwitchAndNoMemorySwitch) {
    open(SettingsHubEntry::messageSettings);
    const auto* request = host.lastOpened<MessageSettingsRequest>();
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->canChangeSearch);
    EXPECT_FALSE(request->chatUsesMemory);
    EXPECT_FALSE(request->toggleChatMemory);
    // The check itself is handed on, asked when the page needs it.
    EXPECT_EQ(idleChecks, 0);
    for (const bool now : {true, false}) {
        // Changed after the request was made, so the page must get the current value and not one
        // stored when it was opened.
        idle = now;
        EXPECT_EQ(request->canChangeSearch(), now);
    }
    open(SettingsHubEntry::general);
    const auto* general = host.lastOpened<GeneralSettingsRequest>();
    ASSERT_NE(general, nullptr);
    ASSERT_TRUE(general->canClearData);
    // idle is still false from the last round of the loop.
    EXPECT_FALSE(general->canClearData());
    // Two calls from the loop and one from canClearData(); opening the two pages adds none.
    EXPECT_EQ(idleChecks, 3);
}

TEST_F(SettingsHubState, TheBackButtonClosesWithNothing) {
    state->back();
    ASSERT_EQ(host.closedWith.size(), 1u);
    // Read from closedWith directly, because results() leaves empty closes out.
    EXPECT_FALSE(host.closedWith[0].has_value());
}

} // namespace
