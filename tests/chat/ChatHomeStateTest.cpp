/*
 * Checks when the chat state allows an action and how it tells listeners about changes. Clearing
 * data is refused while any of the listed kinds of work is under way, whereas changing the web
 * search is held back by fewer of them. Fields change through update(), which names the groups
 * concerned in one signal, while the streaming text and the elapsed time have signals of their
 * own. SetUp loads the state, so each test begins idle.
 */
#include "chat/ChatHomeState.h"
#include "agent/AgentStore.h"
#include "support/ChatHomeFixture.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <functional>

namespace {

using testsupport::u;

class ChatHomeStateTest : public ChatHomeFixture {
public:
    void SetUp() override {
        (void)addService();
        loadFirst();
        ASSERT_TRUE(fields().draftReady);
    }
    // Reports the busy group whatever the function changes, so it suits the busy flags; speech
    // fields go through update() with their own group.
    void raise(std::function<void(ChatHomeFields&)> change) {
        state->update(ChatChange::busy, std::move(change));
    }
};

} // namespace

TEST_F(ChatHomeStateTest, ClearingDataWaitsForEveryRunningPieceOfWork) {
    EXPECT_TRUE(state->canClearData()) << "idle";
    // Each case starts one kind of work and hands back the function that ends it, so the loop
    // below can treat timers, queues, clients and flags alike.
    struct Case {
        const char* name;
        // Makes the condition hold, and returns what ends it.
        std::function<std::function<void()>(ChatHomeStateTest&)> hold;
    };
    using T = ChatHomeStateTest;
    // Builds the case for a plain flag: the outer call picks the field, the next one sets it, and
    // the function returned clears it. That last function refers to the fixture and must not
    // outlive the test.
    const auto flag = [](bool ChatHomeFields::*field) {
        return [field](T& t) -> std::function<void()> {
            t.raise([field](ChatHomeFields& f) { f.*field = true; });
            return [&t, field] { t.raise([field](ChatHomeFields& f) { f.*field = false; }); };
        };
    };
    const Case cases[] = {
        {"a pending 350 ms save",
         [](T& t) -> std::function<void()> {
             t.type(u("typed"));
             return [&t] {
                 // Advancing the clock ends only the wait. The timer then queues a write, which
                 // blocks clearing as well, so the case is over once the store has nothing
                 // pending.
                 t.clock.advance(ChatHomeState::draftSaveDelayMs);
                 ASSERT_TRUE(spinUntil([&] { return t.state->draftStore().pending() == 0; }));
             };
         }},
        {"a queued draft write",
         [](T& t) -> std::function<void()> {
             // Held by a shared pointer because std::function needs a copyable callable and a
             // QCoro task can only be moved. The write stays pending until the end function awaits
             // it.
             auto write = std::make_shared<QCoro::Task<>>(
                 t.state->draftStore().save(chatDraftKey(), ChatDraft{u("x"), {}}));
             return [write] { await(std::move(*write)); };
         }},
        {"an open title request",
         [](T& t) -> std::function<void()> {
             // Being in the list is enough to count as an open request; nothing is sent, and
             // emptying the list ends it.
             t.state->titleClients().push_back(
                 t.state->deps().replyClients(t.fields().providers.front(), u("sk-chat")));
             return [&t] { t.state->titleClients().clear(); };
         }},
        {"read-aloud loading",
         [](T& t) -> std::function<void()> {
             t.state->update(ChatChange::speech, [](ChatHomeFields& f) {
                 f.speechState = SpeechPlaybackState::loading;
             });
             return [&t] {
                 t.state->update(ChatChange::speech, [](ChatHomeFields& f) {
                     f.speechState = SpeechPlaybackState::idle;
                 });
             };
         }},
        {"a queued memory merge",
         [](T& t) -> std::function<void()> {
             // Even a merge without content is queued and counts until it has been awaited.
             auto merge = std::make_shared<QCoro::Task<>>(t.state->memory().schedule({}, {}));
             return [merge] { await(std::move(*merge)); };
         }},
        {"an agent run anywhere",
         [](T& t) -> std::function<void()> {
             auto agents = std::make_shared<AgentStore>(t.store());
             auto runner = std::make_shared<PausingAgentRunner>(*agents);
             AgentRunner::setActive(runner.get());
             // The captures keep the runner and its store alive while the runner is registered.
             // Clearing the registration matters because it is not tied to this state and would
             // otherwise block the later cases.
             return [agents, runner] { AgentRunner::setActive(nullptr); };
         }},
        {"importingShare", flag(&ChatHomeFields::importingShare)},
        {"attaching", flag(&ChatHomeFields::attaching)},
        {"switching", flag(&ChatHomeFields::switching)},
        {"replying", flag(&ChatHomeFields::replying)},
        {"watchProcessing", flag(&ChatHomeFields::watchProcessing)},
        {"sending", flag(&ChatHomeFields::sending)},
        {"isRecording", flag(&ChatHomeFields::isRecording)},
        {"transcribing", flag(&ChatHomeFields::transcribing)},
    };
    for (const Case& c : cases) {
        // The end function runs before the next case starts, so each piece of work must block by
        // itself; the second check catches a case that leaves something behind.
        const std::function<void()> end = c.hold(*this);
        EXPECT_FALSE(state->canClearData()) << c.name;
        end();
        EXPECT_TRUE(state->canClearData()) << "after " << c.name;
    }
}

TEST_F(ChatHomeStateTest, WebSearchMayChangeUnlessAReplyASendOrVoiceInputRuns) {
    struct Case {
        bool ChatHomeFields::*field;
        bool allowed;
    };
    // The last four block clearing data but leave the search free to change, so the two rules must
    // not be merged into one.
    const Case cases[] = {
        {&ChatHomeFields::replying, false},       {&ChatHomeFields::sending, false},
        {&ChatHomeFields::isRecording, false},    {&ChatHomeFields::transcribing, false},
        {&ChatHomeFields::attaching, true},       {&ChatHomeFields::switching, true},
        {&ChatHomeFields::watchProcessing, true}, {&ChatHomeFields::importingShare, true},
    };
    EXPECT_TRUE(state->canChangeSearch());
    for (const Case& c : cases) {
        raise([&](ChatHomeFields& f) { f.*c.field = true; });
        EXPECT_EQ(state->canChangeSearch(), c.allowed);
        raise([&](ChatHomeFields& f) { f.*c.field = false; });
    }
}

TEST_F(ChatHomeStateTest, LiveValuesTellOnlyTheirChanges) {
    int texts = 0;
    int times = 0;
    QObject::connect(state.get(), &ChatHomeState::streamingTextChanged, [&] { ++texts; });
    QObject::connect(state.get(), &ChatHomeState::elapsedMsChanged, [&] { ++times; });
    std::vector<ChatChanges> changes;
    QObject::connect(state.get(), &ChatHomeState::changed,
                     [&](ChatChanges groups) { changes.push_back(groups); });
    state->setStreamingText(u("He"));
    // Setting the same text again sends no signal: "He", "Hello" and the empty text make three
    // signals out of four calls. The times 50, 50 and 100 make two in the same way.
    state->setStreamingText(u("He"));
    state->setStreamingText(u("Hello"));
    EXPECT_EQ(state->streamingText(), u("Hello"));
    state->setStreamingText(QString());
    EXPECT_EQ(texts, 3);
    state->setElapsedMs(50);
    state->setElapsedMs(50);
    state->setElapsedMs(100);
    EXPECT_EQ(times, 2);
    EXPECT_TRUE(changes.empty()) << "no page-wide change for a chunk or a tick";
}

TEST_F(ChatHomeStateTest, AStateChangeIsOneNotificationNamingItsGroups) {
    std::vector<ChatChanges> changes;
    QObject::connect(state.get(), &ChatHomeState::changed,
                     [&](ChatChanges groups) { changes.push_back(groups); });
    await(state->newTopic());
    ASSERT_FALSE(changes.empty());
    ChatChanges all;
    // Joins the groups of all notifications, so the test does not depend on how newTopic() divides
    // them among its updates.
    for (ChatChanges groups : changes) {
        all |= groups;
    }
    EXPECT_TRUE(all.testFlag(ChatChange::shown));
    EXPECT_TRUE(all.testFlag(ChatChange::busy));
    EXPECT_TRUE(all.testFlag(ChatChange::composer));
}
