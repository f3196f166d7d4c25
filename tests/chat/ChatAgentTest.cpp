/*
 * Runs agent turns through a complete chat home state and compares three views of the outcome: the
 * fields the screen shows, the messages and tasks in the database, and the active runner. Model
 * answers are queued on the fixture before a send, or the turn is held so that a test can stop,
 * release or inspect the run halfway. Many cases start from a chat whose task was paused that way
 * and then continue, retry or resume it. The tests at the end need no chat state: they check how a
 * task's card is derived from plain values and under which message it is placed.
 */
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "chat/ChatAgentIndex.h"
#include "chat/ChatAgentTasks.h"
#include "chat/ChatDraftBinding.h"
#include "core/AppPreferences.h"
#include "core/ProviderPreset.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <algorithm>
#include <functional>

namespace {

using testsupport::u;

// Fixture with one service and agent mode switched on. Its helpers fall into two groups: those
// that drive a turn, and those that read the database back, so that a test can tell what was
// stored from what is merely shown.
class ChatAgentTest : public ChatHomeFixture {
public:
    void SetUp() override {
        // The service and the agent setting are stored before the first load, so the state under
        // test starts with both already in place.
        serviceId = addService();
        await(preferences->setAgentEnabled(true));
        loadFirst();
    }
    // Sends the text in the chat shown (a new chat for the draft) and waits for the turn's end.
    void sendAndWait(const QString& text) {
        type(text);
        await(state->send());
    }
    // Sends without waiting: the test acts while the agent's turn is held.
    QCoro::Task<> sendHeld(const QString& text) {
        // The hold has to be queued before the send, because the turn takes its scripted outcome
        // as soon as the run asks for one.
        agentTurns->addHold();
        type(text);
        // A QCoro task starts running when it is called, so the send is already under way while
        // the next line spins the event loop until the turn is held.
        QCoro::Task<> sending = state->send();
        EXPECT_TRUE(spinUntil([&] { return agentTurns->holding(); }));
        // The caller owns the unfinished send. It must end the hold, by a stop, a release of the
        // turn or a release of the state, before awaiting it; otherwise the await has nothing to
        // wake it.
        return sending;
    }
    std::map<qint64, std::shared_ptr<AgentTask>> storedTasks(qint64 topicId) {
        // A separate store object reads the database, so a task that exists just in the shown
        // fields does not count as stored.
        AgentStore agents(store());
        return await(agents.forTopic(topicId));
    }
    // The size check is EXPECT because ASSERT cannot be used in a function that returns a value.
    // With no task the result is null, so tests that read it at once rely on the task being there;
    // with several, the one with the lowest key comes back.
    std::shared_ptr<AgentTask> onlyTask(qint64 topicId) {
        auto tasks = storedTasks(topicId);
        EXPECT_EQ(tasks.size(), 1u);
        return tasks.empty() ? nullptr : tasks.begin()->second;
    }
    // Needs a chat to be shown: the draft has no current topic, and the optional is dereferenced
    // without a check.
    qint64 shownId() const { return fields().currentTopic->id; }
    // A chat whose agent task was stopped while its model turn was held.
    qint64 pausedChat() {
        auto sending = sendHeld(u("write it"));
        // The stop comes before the await because it is what ends the held turn. What remains is
        // one user message, no answer and a paused task, the starting point of most tests below.
        state->stopReply();
        await(std::move(sending));
        return shownId();
    }
    // Counts every stored message that is not the user's. A chat with a question and no answer
    // gives 0, which is how the tests show that a stopped run stored no partial reply.
    int assistantMessages(qint64 topicId) {
        int count = 0;
        for (const ChatMessage& message : storedMessages(topicId)) {
            count += message.isUser() ? 0 : 1;
        }
        return count;
    }

    qint64 serviceId = 0;
};

} // namespace

TEST_F(ChatAgentTest, ACompletedTaskAnswersOnceWithTheTaskItMadeForTheMessage) {
    // Reading aloud is switched on so that the end of the test can check that the agent's answer
    // is played once, with the id of the stored message.
    await(preferences->setAutoReadReplies(true));
    agentTurns->addText(u("The answer"));
    bool searched = false;
    // The flag latches over all state changes. A search that started and ended within the turn
    // would be gone from the fields by the time the send returns, so a check at the end alone
    // would miss it.
    QObject::connect(state.get(), &ChatHomeState::changed, state.get(),
                     [&](ChatChanges) { searched = searched || fields().searching; });
    // Web search is enabled on purpose: the agent turn must still not start the chat's own search,
    // as the check of the latched flag shows further down.
    state->update(ChatChange::lists, [](ChatHomeFields& f) { f.webSearchEnabled = true; });
    sendAndWait(u("Plan my week"));

    const qint64 topicId = shownId();
    const std::vector<ChatMessage> messages = storedMessages(topicId);
    // Stops the test here if the count is wrong, since the lines below index both messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, u("The answer"));
    const std::shared_ptr<AgentTask> task = onlyTask(topicId);
    ASSERT_TRUE(task);
    const ProviderConfig& service = *fields().allowedProvider(serviceId);
    EXPECT_EQ(task->status, AgentTask::completed);
    // The task links both ends of the turn: the user message it was made for and the answer it led
    // to. The card's place in the chat is worked out from these two ids.
    EXPECT_EQ(task->answerMessageId, messages[1].id);
    EXPECT_EQ(task->endpoint, service.baseUrl);
    EXPECT_EQ(task->goal, messages[0].titleContent());
    EXPECT_EQ(task->model, u("m1"));
    EXPECT_EQ(task->projectId, fields().currentTopic->projectId);
    EXPECT_EQ(task->protocol, service.protocol);
    EXPECT_EQ(task->providerId, serviceId);
    EXPECT_EQ(task->providerName, service.name);
    const std::optional<ProviderPreset> preset = presetForProvider(service);
    // A service need not match a preset, so the expected id is empty in that case instead of being
    // a fixed value.
    EXPECT_EQ(task->providerPresetId, preset ? std::optional(preset->id) : std::nullopt);
    EXPECT_EQ(task->topicId, topicId);
    EXPECT_EQ(task->userMessageId, messages[0].id);
    EXPECT_EQ(agentTurns->requests.size(), 1u);

    // The chat shows what the agent stored, and nothing of a streamed reply.
    EXPECT_EQ(fields().messages.size(), 2u);
    ASSERT_EQ(fields().agentTasks.count(messages[0].id), 1u);
    EXPECT_EQ(fields().agentTasks.at(messages[0].id)->answerMessageId, messages[1].id);
    EXPECT_FALSE(searched);
    EXPECT_FALSE(fields().errorText);
    EXPECT_FALSE(fields().replying);
    ASSERT_EQ(readAloud.played.size(), 1u);
    EXPECT_EQ(readAloud.played[0].messageId, messages[1].id);
}

TEST_F(ChatAgentTest, AnAgentReplyGoesToTheServiceInItsProtocolsToolTurns) {
    // Lets the turns go to the test server instead of the scripted answers, so that the request
    // body itself can be examined. It has to be set before the first send.
    agentTurnsFromService = true;
    struct Case {
        ApiProtocol protocol;
        QByteArray path;
        QByteArray answer;
    };
    const Case cases[] = {
        {ApiProtocol::openAi, "/v1/chat/completions",
         R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Final answer"}}],"usage":{"prompt_tokens":20,"completion_tokens":5}})"},
        {ApiProtocol::anthropic, "/v1/messages",
         R"({"stop_reason":"end_turn","content":[{"type":"text","text":"Final answer"}],"usage":{"input_tokens":20,"output_tokens":5}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.protocol));
        // Each case adds its own service, since the protocol belongs to the service and decides
        // both the path and the shape of the answer.
        const qint64 service = addService(c.protocol);
        await(state->newTopic());
        // The load follows the storing of the service and precedes its choice for the draft, so
        // the id chosen below refers to a service the state has had the chance to read.
        await(state->load());
        state->update(ChatChange::shown, [&](ChatHomeFields& f) { f.draftProviderId = service; });
        // By path, not in turn: the previous case's title request, which nothing awaits, may
        // still reach the server after this case began.
        server.route(c.path, testsupport::Reply::json(200, c.answer));
        // Remembers how many requests came from earlier cases. If 2 were recorded before, the
        // search below starts at the third, so an old request to the same path cannot satisfy this
        // case.
        const qsizetype before = server.requests().size();
        sendAndWait(u("What is the answer?"));
        const std::vector<ChatMessage> messages = storedMessages(shownId());
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[1].content, u("Final answer"));
        EXPECT_EQ(onlyTask(shownId())->protocol, c.protocol);
        // The list is copied once, so the iterators of the search and the comparison with the end
        // belong to the same container even if another request arrives.
        const QList<testsupport::RecordedRequest> requests = server.requests();
        const auto turn = std::find_if(requests.begin() + before, requests.end(),
                                       [&](const auto& r) { return r.path() == c.path; });
        ASSERT_NE(turn, requests.end());
        const Json body = testsupport::parsed(turn->body);
        EXPECT_TRUE(body.contains("tools")) << "a tool turn, not a streamed reply";
    }
}

TEST_F(ChatAgentTest, TheRunningTaskShowsLiveAndItsAnswerReplacesTheLiveText) {
    auto sending = sendHeld(u("Plan my week"));
    // While the turn is held no answer is stored, so the last message is the user's, and its id is
    // the key under which the live task is shown.
    const qint64 userId = fields().messages.back().id;
    ASSERT_EQ(fields().agentTasks.count(userId), 1u);
    const std::shared_ptr<AgentTask> live = fields().agentTasks.at(userId);
    EXPECT_EQ(live->status, AgentTask::running);
    // Compares the pointers, not the contents: the card shares the runner's own task object, so
    // progress made by the runner is visible without a copy being passed on.
    EXPECT_EQ(live, AgentRunner::active()->task());
    EXPECT_TRUE(state->streamingText().isEmpty());
    EXPECT_TRUE(fields().replying);

    // The live text is replaced whole, also by a text of the same length or a shorter one.
    int told = 0;
    QObject::connect(state.get(), &ChatHomeState::streamingTextChanged, state.get(),
                     [&] { ++told; });
    for (const QString& text : {u("abcdef"), u("uvwxyz"), u("ab"), u("abcdefgh")}) {
        state->replaceStreamingText(text);
        EXPECT_EQ(state->streamingText(), text);
    }
    // The four texts above differ from their predecessors and give four signals. This fifth call
    // repeats the current text and must give none, so the count stays at 4.
    state->replaceStreamingText(u("abcdefgh"));
    EXPECT_EQ(told, 4);

    // A turn with content and no tool calls is a final answer, so releasing it completes the run
    // instead of starting another step.
    ModelToolTurn turn;
    turn.content = u("Done");
    turn.assistantMessage = Json{{"role", "assistant"}, {"content", "Done"}};
    // Time passes between the send and the answer. If the chat timed this reply as it does a
    // streamed one, the delay would give it a first token time; the check at the end expects none.
    clock.advance(700);
    agentTurns->release({turn, nullptr, false});
    await(std::move(sending));
    const std::vector<ChatMessage> messages = storedMessages(shownId());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].content, u("Done"));
    EXPECT_EQ(messages[1].firstTokenMs, std::nullopt) << "the agent's store dates its own answer";
}

// Stopping is not an error: the task is kept as paused, no error or retry action is shown, and
// both the active runner and the state's own runner are gone, so the card can offer to resume.
TEST_F(ChatAgentTest, AStopPausesTheRunWithoutAFailureAndTheCardOffersResume) {
    const qint64 topicId = pausedChat();
    const std::shared_ptr<AgentTask> task = onlyTask(topicId);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(fields().errorText);
    EXPECT_EQ(fields().errorAction, ChatErrorAction::none);
    EXPECT_EQ(assistantMessages(topicId), 0);
    EXPECT_EQ(AgentRunner::active(), nullptr);
    EXPECT_FALSE(state->replyRunner());
    ASSERT_EQ(fields().agentTasks.size(), 1u);
    // The view is asked for with no runner at all, which is the situation after a stop. The task
    // still matches the chat's service and model, so no changed selection is reported.
    const ChatAgentCardView view = chatAgentCardView(*fields().agentTasks.begin()->second, fields(),
                                                     ChatAgentRun::of(nullptr));
    EXPECT_TRUE(view.resumeOffered);
    EXPECT_FALSE(view.live);
    EXPECT_FALSE(view.selectionChanged);
}

// Covers the gap between the moment a turn is marked as replying and the moment its runner is
// made. A stop in that gap must leave no runner behind, whether the retry would make a task or
// reuse a stored one.
TEST_F(ChatAgentTest, AStopBeforeTheRunStartsNoRun) {
    struct Case {
        const char* name;
        bool storedTask;
    };
    for (const Case& c : {Case{"new task", false}, Case{"stored task", true}}) {
        SCOPED_TRACE(c.name);
        if (c.storedTask) {
            pausedChat();
        } else {
            agentTurns->addText(u("first answer"));
            sendAndWait(u("first"));
            // A chat whose last message is unanswered: the retry makes a new task.
            await(store().addMessage(shownId(), u("user"), u("again"), u("m1"),
                                     *fields().allowedProvider(serviceId)));
            // The message was written straight to the store, so the chat is shown again to bring
            // it into the fields that the retry works from.
            show(shownId());
        }
        // Taken after the setup, which makes runners of its own; the retry must not raise this
        // number.
        const std::size_t made = agentRunnersMade.size();
        // The turn's chat list refresh waits behind the parked database: the stop comes then.
        std::unique_ptr<ParkedDatabase> parked;
        QObject::connect(
            state.get(), &ChatHomeState::changed, state.get(), [&](ChatChanges groups) {
                // The test for an empty pointer parks the database once. Later turn changes in the
                // same retry would otherwise replace it and park again.
                if (groups.testFlag(ChatChange::turn) && fields().replying && !parked) {
                    parked = std::make_unique<ParkedDatabase>(store());
                }
            });
        QCoro::Task<> retrying = state->retryReply();
        ASSERT_TRUE(spinUntil([&] { return parked != nullptr; }));
        state->stopReply();
        // Frees the database before the await. The retry is waiting for it and could not finish
        // while it stays parked.
        parked.reset();
        await(std::move(retrying));
        EXPECT_EQ(agentRunnersMade.size(), made);
        // The outcomes differ because a stored task is itself the way back: it stays paused
        // without an error. With no task for the new message, the chat has to show the stop and
        // offer a retry.
        if (c.storedTask) {
            EXPECT_FALSE(fields().errorText);
            EXPECT_EQ(onlyTask(shownId())->status, AgentTask::paused);
        } else {
            ASSERT_TRUE(fields().errorText);
            EXPECT_EQ(fields().errorText->text, u("i18n.reply_stopped"));
            EXPECT_EQ(fields().errorAction, ChatErrorAction::retry);
            EXPECT_EQ(storedTasks(shownId()).size(), 1u) << "only the first message's task";
        }
        // The handler refers to locals of this loop pass. It is cut off before they go out of
        // scope, and before the next line changes the state and would call it again.
        state->disconnect(state.get());
        await(state->newTopic());
    }
}

TEST_F(ChatAgentTest, ContinueResumesTheMatchingTaskOfTheLastMessageWithoutStoringTheWord) {
    const qint64 topicId = pausedChat();
    const QString taskId = onlyTask(topicId)->id;
    agentTurns->addText(u("Finished"));
    // Spaces, the capital and the exclamation mark must not matter. The text is taken as the
    // command to continue, so it is not stored as a message and the paused task completes under
    // its old id.
    sendAndWait(u("  Continue! "));
    const std::vector<ChatMessage> messages = storedMessages(topicId);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].content, u("write it"));
    EXPECT_EQ(messages[1].content, u("Finished"));
    const std::shared_ptr<AgentTask> task = onlyTask(topicId);
    EXPECT_EQ(task->id, taskId);
    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_TRUE(fields().composerText.isEmpty());
    EXPECT_TRUE(fields().draftReady);
    // The composer was typed into, so a draft could have been saved. Its setting must be gone, or
    // the word would return with the next load.
    EXPECT_FALSE(storedSetting(state->drafts().draftKey()));
}

// The counterpart of the previous test: when the text is more than the word, agent mode is off, or
// the paused task no longer fits the chat, the text is an ordinary message.
TEST_F(ChatAgentTest, ContinueIsSentAsAMessageWhenNoTaskOfTheLastMessageMatches) {
    using T = ChatAgentTest;
    struct Case {
        const char* name;
        QString word;
        std::function<void(T&, qint64 topicId)> change;
    };
    const Case cases[] = {
        {"not the word", u("continue please"), [](T&, qint64) {}},
        {"agent mode off", u("continue"),
         [](T& t, qint64) {
             await(t.preferences->setAgentEnabled(false));
             // Without agent mode the reply comes from the service, so an answer is queued on the
             // server; the scripted agent text stays unused in this case.
             t.server.enqueue(replyOf(ApiProtocol::openAi, {u("A reply")}));
         }},
        {"the chat's model changed", u("继续。"),
         [](T& t, qint64 topicId) {
             // The paused task was made with model m1. Moving the chat to m2 breaks the match, so
             // even the Chinese word for continue, with its full stop, is sent as text.
             await(t.store().updateTopic(topicId, TopicChanges{{}, {}, u("m2")}));
             t.show(topicId);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated in each pass because one case switches agent mode off, and the paused chat
        // needs it on.
        await(preferences->setAgentEnabled(true));
        const qint64 topicId = pausedChat();
        c.change(*this, topicId);
        agentTurns->addText(u("A reply"));
        sendAndWait(c.word);
        const std::vector<ChatMessage> messages = storedMessages(topicId);
        ASSERT_GE(messages.size(), 2u);
        // Index 1 holds the word as typed, right after the first question. Had the task been
        // resumed, its answer would stand here instead.
        EXPECT_EQ(messages[1].content, c.word);
        // Drops an answer the case did not use, which the next pass would otherwise receive in
        // place of its own.
        agentTurns->answers.clear();
        await(state->newTopic());
    }
}

TEST_F(ChatAgentTest, ARetryReusesTheMatchingTaskAndMakesANewOneOtherwise) {
    const qint64 topicId = pausedChat();
    const QString pausedId = onlyTask(topicId)->id;
    // The service moved: the stored task no longer matches it.
    ProviderConfig moved = *fields().allowedProvider(serviceId);
    // A changed address is enough to break the match between the stored task and its service; the
    // provider id stays the same.
    moved.baseUrl = QString::fromLatin1(server.url("/v2"));
    await(store().saveProvider(moved, u("sk-chat")));
    show(topicId);
    agentTurns->addText(u("Anew"));
    await(state->retryReply());
    // There is still exactly one task for the chat: the new one has taken the place of the paused
    // one for the same user message, with a new id and the new address.
    const std::shared_ptr<AgentTask> task = onlyTask(topicId);
    EXPECT_NE(task->id, pausedId);
    EXPECT_EQ(task->endpoint, moved.baseUrl);
    EXPECT_EQ(task->status, AgentTask::completed);
}

// Each case breaks one condition of a resume and expects no runner and an unchanged paused task.
// The same task is then resumed with all conditions met, which shows that the refusals had no
// lasting effect.
TEST_F(ChatAgentTest, ResumeAgentActsOnlyInAgentModeForATaskOfTheChatShownWhileNothingRuns) {
    const qint64 topicId = pausedChat();
    const std::shared_ptr<AgentTask> task = onlyTask(topicId);
    using T = ChatAgentTest;
    struct Case {
        const char* name;
        std::function<std::shared_ptr<AgentTask>(T&)> arrange;
    };
    const Case cases[] = {
        {"agent mode off",
         [&](T& t) {
             await(t.preferences->setAgentEnabled(false));
             return task;
         }},
        {"a task of another chat",
         [&](T&) {
             // Works on a copy, since the original is needed unchanged for the cases that follow
             // and for the final resume.
             auto other = std::make_shared<AgentTask>(*task);
             other->topicId = topicId + 1;
             return other;
         }},
        {"a send in progress",
         [&](T& t) {
             t.state->update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = true; });
             return task;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<AgentTask> asked = c.arrange(*this);
        const std::size_t made = agentRunnersMade.size();
        await(state->resumeAgent(asked));
        EXPECT_EQ(agentRunnersMade.size(), made);
        EXPECT_EQ(onlyTask(topicId)->status, AgentTask::paused);
        // Both resets run after every case, whichever condition it broke, so each case starts from
        // an idle chat in agent mode.
        state->update(ChatChange::turn, [](ChatHomeFields& f) { f.sending = false; });
        await(preferences->setAgentEnabled(true));
    }
    agentTurns->addText(u("Resumed"));
    await(state->resumeAgent(task));
    EXPECT_EQ(onlyTask(topicId)->id, task->id);
    EXPECT_EQ(onlyTask(topicId)->status, AgentTask::completed);
}

TEST_F(ChatAgentTest, ARunElsewhereFailsTheTurnWithTheRunnersBusyFailure) {
    const qint64 topicId = pausedChat();
    AgentStore agents(store());
    // This runner is not made through the state, so the chat does not know it as its own reply; it
    // stands for a run on some other page.
    PausingAgentRunner elsewhere(agents);
    // Started on another page; the retry's refusal row lets the retry through.
    AgentRunner::setActive(&elsewhere);
    agentTurns->addText(u("never"));
    await(state->retryReply());
    // The active runner is a plain pointer shared by the whole process. It is cleared before the
    // local runner is destroyed, so that no later test finds a dangling one.
    AgentRunner::setActive(nullptr);
    ASSERT_TRUE(fields().errorText);
    EXPECT_EQ(fields().errorAction, ChatErrorAction::request);
    EXPECT_EQ(onlyTask(topicId)->status, AgentTask::paused);
    EXPECT_EQ(assistantMessages(topicId), 0);
}

TEST_F(ChatAgentTest, TheReleaseDuringARunStoresThePausedTaskAndNoMessageOfTheChat) {
    auto sending = sendHeld(u("Plan my week"));
    const qint64 topicId = shownId();
    state->release();
    await(std::move(sending));
    // The run may still be winding down when the send has returned, so the test waits for the
    // active runner to vanish before it reads the stored status.
    ASSERT_TRUE(spinUntil([] { return AgentRunner::active() == nullptr; }));
    EXPECT_EQ(onlyTask(topicId)->status, AgentTask::paused);
    EXPECT_EQ(assistantMessages(topicId), 0);
}

TEST_F(ChatAgentTest, UpdatesOfOtherRunsChangeOnlyTheCardsOfTheChatShown) {
    const qint64 topicId = pausedChat();
    const qint64 userId = fields().messages.front().id;
    // The lifecycle object is what connects the process-wide task updates to this chat state.
    // Updates have an effect between its start and its release, and the end of the test checks the
    // latter.
    ChatLifecycle lifecycle(state, lifecycleDeps());
    lifecycle.start();
    await(state->load());
    const std::shared_ptr<AgentTask> shownTask = fields().agentTasks.at(userId);
    using T = ChatAgentTest;
    struct Case {
        const char* name;
        std::function<void(AgentTask&, T&)> change;
    };
    const Case ignored[] = {
        {"another chat", [](AgentTask& t, T&) { t.topicId = *t.topicId + 1; }},
        {"no user message", [](AgentTask& t, T&) { t.userMessageId.reset(); }},
        {"the own runner's task",
         [](AgentTask& t, T& f) {
             // Gives the state a runner that holds the same task. An update about it must then be
             // ignored here, although chat and message ids fit.
             auto own = AgentRunner::create(f.agentServices());
             own->setTask(std::make_shared<AgentTask>(t));
             f.state->replyRunner() = own;
         }},
    };
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        // A new object for each case makes the pointer comparison below meaningful: if the update
        // were wrongly accepted, the shown pointer would change even with equal contents.
        auto update = std::make_shared<AgentTask>(*shownTask);
        c.change(*update, *this);
        emit AgentRunner::updates().updated(update);
        EXPECT_EQ(fields().agentTasks.at(userId), shownTask);
        state->replyRunner().reset();
    }

    // A message stored meanwhile shows with the reload that the last update starts.
    await(store().addMessage(topicId, u("assistant"), u("stored elsewhere"), u("m1"),
                             *fields().allowedProvider(serviceId)));
    auto update = std::make_shared<AgentTask>(*shownTask);
    update->status = AgentTask::running;
    int changedTask = 0;
    QObject::connect(state.get(), &ChatHomeState::agentTaskChanged, state.get(),
                     [&](const QString& id) { changedTask += id == update->id ? 1 : 0; });
    emit AgentRunner::updates().updated(update);
    EXPECT_EQ(fields().agentTasks.at(userId), update);
    EXPECT_EQ(changedTask, 1);
    // The new card is there at once, but the reload runs asynchronously, so the second message has
    // to be waited for.
    ASSERT_TRUE(spinUntil([&] { return fields().messages.size() == 2; }));

    lifecycle.release();
    auto late = std::make_shared<AgentTask>(*update);
    emit AgentRunner::updates().updated(late);
    EXPECT_NE(fields().agentTasks.at(userId), late);
}

// Each row changes one aspect of a matching task, chat and run, then checks the four flags of the
// card. No database or event loop is involved, because the view depends on its three arguments
// alone.
TEST(ChatAgentCardViewTest, LiveResumeSelectionAndElapsedFollowTheChatAndTheRun) {
    ProviderConfig service{
        7, u("S"), u("https://a.example/v1"), u("m"), ApiProtocol::openAi, std::nullopt};
    // Task, chat and service agree on service id 7, model m, the address, chat 3 and message 20. A
    // flag that differs from the idle row is therefore due to that row's own change.
    AgentTask::NewTask fields;
    fields.endpoint = service.baseUrl;
    fields.model = u("m");
    fields.providerId = 7;
    fields.topicId = 3;
    fields.userMessageId = 20;
    AgentTask base(fields);
    ChatHomeFields chat;
    chat.providers = {service};
    chat.currentTopic = ChatTopic{};
    chat.currentTopic->id = 3;
    chat.currentTopic->providerId = 7;
    chat.currentTopic->model = u("m");
    ChatMessage last;
    last.id = 20;
    chat.messages = {last};

    struct Case {
        const char* name;
        std::function<void(AgentTask&, ChatHomeFields&, ChatAgentRun&)> change;
        ChatAgentCardView expected;
    };
    // The expected flags stand in the order live, resume offered, selection changed, elapsed.
    const Case cases[] = {
        {"idle, last message",
         [](AgentTask&, ChatHomeFields&, ChatAgentRun&) {},
         {false, true, false, false}},
        {"running here",
         [](AgentTask& t, ChatHomeFields& f, ChatAgentRun& r) {
             t.status = AgentTask::running;
             r = {true, t.id};
             f.replying = true;
             f.replyingTopicId = 3;
         },
         {true, false, false, true}},
        {"another task runs",
         [](AgentTask& t, ChatHomeFields&, ChatAgentRun& r) {
             t.status = AgentTask::running;
             // The status says running, but the active run has another id. The card is then not
             // live, and resuming is not offered either while something else runs.
             r = {true, u("other")};
         },
         {false, false, false, false}},
        {"a reply of another chat",
         [](AgentTask&, ChatHomeFields& f, ChatAgentRun&) {
             f.replying = true;
             // The reply belongs to chat 4 while chat 3 is shown. It still blocks the resume,
             // since the chat state handles one reply at a time.
             f.replyingTopicId = 4;
         },
         {false, false, false, false}},
        {"not the last message",
         [](AgentTask& t, ChatHomeFields&, ChatAgentRun&) { t.userMessageId = 19; },
         {false, false, false, false}},
        {"another model",
         [](AgentTask&, ChatHomeFields& f, ChatAgentRun&) { f.currentTopic->model = u("n"); },
         {false, true, true, false}},
        {"a chat without a model uses its service's",
         [](AgentTask&, ChatHomeFields& f, ChatAgentRun&) { f.currentTopic->model.clear(); },
         {false, true, false, false}},
        {"another protocol",
         [](AgentTask& t, ChatHomeFields&, ChatAgentRun&) { t.protocol = ApiProtocol::anthropic; },
         {false, true, true, false}},
        {"another endpoint",
         [](AgentTask& t, ChatHomeFields&, ChatAgentRun&) { t.endpoint = u("https://b/v1"); },
         {false, true, true, false}},
        {"no endpoint recorded",
         [](AgentTask& t, ChatHomeFields&, ChatAgentRun&) { t.endpoint.clear(); },
         {false, true, false, false}},
        {"service missing: protocol and endpoint not compared",
         [](AgentTask& t, ChatHomeFields& f, ChatAgentRun&) {
             f.providers.clear();
             t.protocol = ApiProtocol::anthropic;
             t.endpoint = u("https://b/v1");
         },
         {false, true, false, false}},
        {"service missing, another service id",
         [](AgentTask&, ChatHomeFields& f, ChatAgentRun&) {
             f.providers.clear();
             // With the service gone, its id can still be compared: 8 against the task's 7 counts
             // as a changed selection, whereas the row above keeps 7 and does not.
             f.currentTopic->providerId = 8;
         },
         {false, true, true, false}},
        {"the draft's choice",
         [](AgentTask&, ChatHomeFields& f, ChatAgentRun&) {
             f.currentTopic.reset();
             f.draftProviderId = 7;
             f.draftModel = u("n");
         },
         {false, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets fresh copies, so changes do not add up from one row to the next.
        AgentTask task = base;
        ChatHomeFields f = chat;
        ChatAgentRun run;
        c.change(task, f, run);
        const ChatAgentCardView view = chatAgentCardView(task, f, run);
        EXPECT_EQ(view.live, c.expected.live);
        EXPECT_EQ(view.resumeOffered, c.expected.resumeOffered);
        EXPECT_EQ(view.selectionChanged, c.expected.selectionChanged);
        EXPECT_EQ(view.elapsed, c.expected.elapsed);
    }
}

TEST(ChatAgentIndexTest, ACardSitsUnderItsUserMessageUntilTheAnswerIsStored) {
    auto waiting = std::make_shared<AgentTask>(AgentTask::NewTask{});
    waiting->userMessageId = 1;
    auto answered = std::make_shared<AgentTask>(AgentTask::NewTask{});
    answered->userMessageId = 3;
    answered->answerMessageId = 4;
    // Tasks are keyed by user message. For an answered task the card is found under the answer, 4,
    // and no longer under its question, 3.
    const ChatAgentIndex index({{1, waiting}, {3, answered}});
    EXPECT_EQ(index.cardsFor(1), std::vector{waiting});
    EXPECT_TRUE(index.cardsFor(2).empty());
    EXPECT_TRUE(index.cardsFor(3).empty());
    EXPECT_EQ(index.cardsFor(4), std::vector{answered});
    // The live task's answer was stored after the index was made: the card has moved.
    waiting->answerMessageId = 2;
    // The index keeps the shared task and looks at its answer id at the time of the call. No
    // rebuild is needed for the card to leave message 1.
    EXPECT_TRUE(index.cardsFor(1).empty());
}
