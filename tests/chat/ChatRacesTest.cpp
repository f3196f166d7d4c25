/*
 * Interleaves a send, a load or a stream with something else the user does, and checks that
 * neither side damages the other. Each test stops the slow work at a known point (a parked store,
 * a held answer, a delayed or stalled reply), acts in between, then lets it go on and awaits its
 * end. Results are read from both the state's fields and the store, because the view and what is
 * saved may rightly differ. Time on the fixture's clock moves only when a test advances it, while
 * the reply delays are real.
 */
#include "agent/AgentStore.h"
#include "chat/ChatDraftBinding.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/HeldAnswers.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

using testsupport::Reply;

namespace {

using testsupport::u;

class ChatRacesTest : public ChatHomeFixture {
public:
    void SetUp() override {
        (void)addService();
        // Comes after the service is stored, so the load finds it and a send has a service to use.
        loadFirst();
    }
    // Writes the chunks as server-sent events but no closing [DONE]. The caller decides how the
    // stream goes on: with a delay and more data, or with a stall that never ends.
    static Reply streamHead(const QStringList& chunks) {
        Reply reply;
        reply.status(200).header("Content-Type", "text/event-stream");
        for (const QString& chunk : chunks) {
            reply.body("data: " + testsupport::openAiDelta(chunk) + "\n\n");
        }
        return reply;
    }
    // Counts over all chats in the store, so a message saved under an unexpected chat is noticed
    // too.
    qint64 storedCount() {
        qint64 count = 0;
        for (const ChatTopic& topic : await(store().topics())) {
            count += qint64(storedMessages(topic.id).size());
        }
        return count;
    }
};

} // namespace

TEST_F(ChatRacesTest, AnotherChatShownWhileTheSystemPromptIsReadDropsTheSendSilently) {
    const ChatAttachment file = files.write(u("note.txt"), u("text/plain"), "n", "txt");
    type(u("hello"));
    state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = {file}; });
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto sending = state->send();
    // The send waits for the store; meanwhile the user shows another draft.
    state->update(ChatChange::shown, [](ChatHomeFields& f) { ++f.chatGeneration; });
    // Lets the store answer only now, after the generation has changed. The send finds on resuming
    // that another view is shown and must give up without touching text, attachments or error.
    parked.reset();
    await(std::move(sending));
    EXPECT_EQ(storedCount(), 0);
    EXPECT_EQ(fields().composerText, u("hello"));
    EXPECT_EQ(fields().attachments.size(), 1);
    EXPECT_FALSE(fields().errorText);
    EXPECT_FALSE(fields().sending);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(ChatRacesTest, TypingWhileTheMessageIsStoredWritesNoDraftAndTheComposerEndsEmpty) {
    server.enqueue(replyOf(ApiProtocol::openAi, {u("ok")}));
    bool typed = false;
    QObject::connect(state.get(), &ChatHomeState::changed, [&](ChatChanges groups) {
        // Matches the moment during the send when the composer changes while its draft is not
        // ready. Typing then must not start a draft save.
        if (groups.testFlag(ChatChange::composer) && !fields().draftReady && fields().sending &&
            !typed) {
            // Set before typing, because typing changes the composer and can bring the signal back
            // into this handler.
            typed = true;
            type(u("typed meanwhile"));
            EXPECT_FALSE(state->drafts().savePending());
        }
    });
    type(u("the message"));
    await(state->send());
    ASSERT_TRUE(typed);
    ASSERT_TRUE(fields().currentTopic);
    EXPECT_EQ(fields().composerText, QString());
    // Moves past the full save delay, so a save wrongly left pending would have run by now. Both
    // keys are checked: the new chat's own and the one used without a chat.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    EXPECT_FALSE(storedSetting(chatDraftKey(fields().currentTopic->id)));
    EXPECT_FALSE(storedSetting(chatDraftKey()));
}

TEST_F(ChatRacesTest, ANewChatDuringAStreamLeavesTheDraftAloneAndTheReplyFindsItsChat) {
    // The second chunk comes a second after the first: long enough for the new chat.
    server.enqueue(streamHead({u("A")})
                       .delay(1000)
                       .body("data: " + testsupport::openAiDelta(u("B")) + "\n\n")
                       .body("data: [DONE]\n\n"));
    type(u("question"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("A"); }));
    // Read before newTopic(), which clears the current chat; the id is needed to find the stored
    // reply later.
    const qint64 chat = fields().currentTopic->id;
    await(state->newTopic());
    EXPECT_FALSE(fields().currentTopic);
    QStringList shownAfterSwitch;
    QObject::connect(state.get(), &ChatHomeState::streamingTextChanged,
                     [&] { shownAfterSwitch.append(state->streamingText()); });
    clock.advance(ChatHomeState::tickerMs);
    EXPECT_EQ(state->elapsedMs(), ChatHomeState::tickerMs) << "the time still ticks";
    await(std::move(sending));
    // At most one signal may come, and only to empty the text. Seeing "AB" here would mean that
    // the old chat's reply leaked into the new draft.
    EXPECT_TRUE(shownAfterSwitch.isEmpty() || shownAfterSwitch == QStringList{QString()});
    EXPECT_EQ(storedMessages(chat).back().content, u("AB"));
    EXPECT_FALSE(fields().currentTopic);
    EXPECT_TRUE(fields().messages.empty()) << "the draft's view is left alone";
    ASSERT_EQ(fields().topics.size(), 1u);
    EXPECT_EQ(fields().topics.front().id, chat);
}

TEST_F(ChatRacesTest, ANewChatMadeWhileALoadReadsKeepsEverythingTypedInItsComposer) {
    // Phones ask the watch while a load reads, which lets the test hold the load there.
    PlatformGuard phone(PlatformKind::android);
    server.enqueue(replyOf(ApiProtocol::openAi, {u("ok")}));
    type(u("question"));
    await(state->send());
    ASSERT_TRUE(fields().currentTopic);
    HeldAnswers<std::optional<bool>> probe;
    heldWatchProbe = &probe;
    auto loading = state->load();
    // Waits until the load has really reached the probe; a new chat made earlier would not fall
    // inside the load.
    ASSERT_TRUE(spinUntil([&] { return probe.waiting() == 1; }));
    await(state->newTopic());
    ASSERT_FALSE(fields().currentTopic);
    ASSERT_TRUE(fields().draftReady);
    QString typed = u("typed");
    type(typed);
    // Keys typed whenever the composer is read again would be overwritten by what it reads.
    int rereads = 0;
    QObject::connect(state.get(), &ChatHomeState::changed, [&](ChatChanges groups) {
        // The counter rises at every reread, but text is typed only at the first, so the handler
        // does not feed itself.
        if (groups.testFlag(ChatChange::composer) && !fields().draftReady && rereads++ == 0) {
            typed = u("typed and more");
            type(typed);
        }
    });
    probe.answer(std::nullopt);
    await(std::move(loading));
    // The fixture keeps a plain pointer to the local probe, so it is cleared before the probe goes
    // out of scope.
    heldWatchProbe = nullptr;
    EXPECT_EQ(rereads, 0) << "the new chat's composer was read again";
    EXPECT_EQ(fields().composerText, typed);
    EXPECT_TRUE(fields().draftReady);
}

TEST_F(ChatRacesTest, AControllerReleasedMidStreamStoresThePartialReplyAndStartsNothingElse) {
    AgentStore agents(store());
    PausingAgentRunner runner(agents);
    // The stall keeps the stream open for good, so only the release can end the send.
    server.enqueue(streamHead({u("Part")}).stall());
    // Reading aloud is switched on so that the empty played list at the end means something.
    await(preferences->setAutoReadReplies(true));
    type(u("question"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("Part"); }));
    const qint64 chat = fields().currentTopic->id;
    type(u("next words"));
    AgentRunner::setActive(&runner);
    std::weak_ptr<ChatHomeState> weak = state;
    state->release();
    // Drops the test's own reference while the send is still running. Only the unfinished work can
    // keep the controller alive now, and the weak pointer shows when it lets go.
    state.reset();
    EXPECT_EQ(runner.pauses, 1);
    // Reset before the local runner is destroyed, since the active runner is shared beyond this
    // test.
    AgentRunner::setActive(nullptr);
    await(std::move(sending));
    EXPECT_TRUE(weak.expired()) << "nothing holds the controller once its work has ended";
    ASSERT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, u("Part"));
    // The draft's save is not part of the awaited send, so the test polls the store until the text
    // arrives.
    ASSERT_TRUE(spinUntil([&] {
        const std::optional<QString> draft = storedSetting(chatDraftKey(chat));
        return draft && ChatDraft::decode(draft).text == u("next words");
    }));
    EXPECT_EQ(clients.size(), 1u) << "no title request";
    EXPECT_TRUE(readAloud.played.empty());
}
