/*
 * Checks the chat turn from its pure rules up to whole sends against a scripted local server.
 * Answers are queued before each send in the order the turn asks for them, search first and then
 * the model. The fixture's clock moves only when a test advances it, which makes the recorded
 * times exact. After the send the tests compare three things: what was signalled on the way, what
 * the state shows, and what the store holds.
 */
#include "chat/ChatTurn.h"
#include "chat/ChatDraftBinding.h"
#include "core/SettingsKeys.h"
#include "search/SearchException.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

using testsupport::Reply;

namespace {

using testsupport::u;

class ChatTurnTest : public ChatHomeFixture {
protected:
    // A web search service at the loopback server, chosen and switched on.
    void addWebSearch() {
        // This writes to the store and the settings without reloading the state, so the test calls
        // it before loadFirst().
        SearchProviderConfig search;
        search.id = u("web");
        search.name = u("Web");
        search.service = SearchService::tavily;
        search.endpoint = QString::fromLatin1(server.url("/search"));
        await(store().saveSearchProvider(search, u("sk-search")));
        setSetting(QString(settingsKeys::searchProviderId), u("web"));
        setSetting(QString(settingsKeys::searchEnabled), u("1"));
    }
    static Reply searchAnswer() {
        return Reply::json(
            200,
            R"({"results":[{"url":"https://tea.example/green","title":"Green tea","content":"About tea"}]})");
    }
    // The streamed text each time it was told, and the elapsed time at each tick.
    void recordLive(int advancePerChunkMs = 0) {
        // The clock moves inside the signal handler, after the text is recorded, so each chunk
        // appears to take the given time. The empty text that closes a turn is recorded but does
        // not move the clock. Call this once per test, as a second call would connect the handlers
        // again and record everything twice.
        QObject::connect(state.get(), &ChatHomeState::streamingTextChanged,
                         [this, advancePerChunkMs] {
                             live.append(state->streamingText());
                             if (advancePerChunkMs > 0 && !state->streamingText().isEmpty()) {
                                 clock.advance(advancePerChunkMs);
                             }
                         });
        QObject::connect(state.get(), &ChatHomeState::elapsedMsChanged,
                         [this] { ticks.push_back(state->elapsedMs()); });
    }
    // Holds after a finished turn, whether or not it left an error card: no flags, no client or
    // ticker, and the live text and time back at their empty values.
    void expectIdleTurn() {
        EXPECT_FALSE(fields().sending);
        EXPECT_FALSE(fields().replying);
        EXPECT_FALSE(fields().replyingTopicId);
        EXPECT_EQ(state->activeClient(), nullptr);
        EXPECT_EQ(state->elapsedTicker(), nullptr);
        EXPECT_EQ(state->streamingText(), QString());
        EXPECT_EQ(state->elapsedMs(), 0);
    }

    QStringList live;
    std::vector<qint64> ticks;
};

class ChatTurnProtocolTest : public ChatTurnTest,
                             public ::testing::WithParamInterface<ApiProtocol> {};

} // namespace

TEST(ChatTurnRules, TheKnowledgeBudgetIsAFifthOfTheWindowWithinItsBounds) {
    // A fifth of 8192 is 1638.4, cut to 1638. For 16384 it would be 3276, held at the upper bound
    // of 2400; for 1000 it would be 200, raised to the lower bound of 512. 12000 meets the upper
    // bound exactly.
    EXPECT_EQ(ChatTurn::knowledgeBudget(8192), 1638);
    EXPECT_EQ(ChatTurn::knowledgeBudget(16384), 2400);
    EXPECT_EQ(ChatTurn::knowledgeBudget(1000), 512);
    EXPECT_EQ(ChatTurn::knowledgeBudget(12000), 2400);
}

TEST(ChatTurnRules, FailuresMapToTheirCardActionsFirstRowFirst) {
    struct Case {
        std::exception_ptr failure;
        bool textEmpty;
        ChatErrorAction action;
    };
    const auto api = [](ApiErrorKind kind) {
        return std::make_exception_ptr(ApiException(u("x"), kind));
    };
    // Network is the one kind tried with and without text, and there the text turns retry into
    // request. A failure that is neither a search nor an API exception falls through to request.
    const Case cases[] = {
        {std::make_exception_ptr(SearchException(u("s"), true)), true, ChatErrorAction::search},
        {api(ApiErrorKind::network), true, ChatErrorAction::retry},
        {api(ApiErrorKind::network), false, ChatErrorAction::request},
        {api(ApiErrorKind::auth), true, ChatErrorAction::configure},
        {api(ApiErrorKind::model), false, ChatErrorAction::model},
        {api(ApiErrorKind::context), true, ChatErrorAction::context},
        {api(ApiErrorKind::other), true, ChatErrorAction::request},
        {std::make_exception_ptr(std::runtime_error("x")), true, ChatErrorAction::request},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatTurn::failureAction(c.failure, c.textEmpty), c.action);
    }
}

TEST_P(ChatTurnProtocolTest, ANewChatDraftIsSentStreamedAndStoredThenContinued) {
    const ApiProtocol protocol = GetParam();
    const qint64 serviceId = addService(protocol);
    const qint64 projectId = await(store().saveProject(u("Tea"), QString(), QString()));
    (void)await(store().addKnowledge(projectId, u("notes.txt"), u("Green tea grows on hills.")));
    addWebSearch();
    loadFirst();
    EXPECT_EQ(readyCount, 1);
    await(state->newTopic(projectId, true));
    // Set on the draft so that the test can later see it move to the stored chat and leave the
    // draft fields.
    state->update({}, [](ChatHomeFields& f) { f.draftMemoryOverride = false; });
    const QString draftKey = chatDraftKey(std::nullopt, projectId);
    type(u("Tell me about green tea"));
    // Advancing the clock makes the delayed save due, but the write finishes asynchronously, hence
    // the wait. Without a draft known to be stored, the later check that it is gone would prove
    // nothing.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    ASSERT_TRUE(spinUntil([&] { return storedSetting(draftKey).has_value(); }));

    recordLive(50);
    server.enqueue(searchAnswer());
    server.enqueue(replyOf(protocol, {u("Gre"), u("en t"), u("ea 🍵")}, 21, 9));
    await(state->send());

    // Each entry is the whole text so far, not the new piece; the last one is the reset at the end
    // of the turn.
    EXPECT_EQ(live, (QStringList{u("Gre"), u("Green t"), u("Green tea 🍵"), QString()}));
    // Three chunks at 50 ms each give 50, 100 and 150, and the reset gives 0.
    EXPECT_EQ(ticks, (std::vector<qint64>{50, 100, 150, 0}));
    ASSERT_TRUE(fields().currentTopic);
    const ChatTopic chat = *fields().currentTopic;
    EXPECT_EQ(chat.projectId, projectId);
    EXPECT_EQ(chat.providerId, serviceId);
    EXPECT_EQ(chat.title, u("Tell me about green tea"));
    EXPECT_FALSE(fields().draftProviderId);
    EXPECT_FALSE(fields().draftModel);
    EXPECT_FALSE(fields().draftMemoryOverride);
    EXPECT_FALSE(storedSetting(draftKey)) << "the draft went with the message";
    EXPECT_EQ(await(store().memoryTopicOverride(chat.id)), false);
    expectIdleTurn();
    EXPECT_EQ(fields().composerText, QString());
    EXPECT_TRUE(fields().draftReady);
    EXPECT_FALSE(fields().errorText);

    const std::vector<ChatMessage> stored = storedMessages(chat.id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(fields().messages, stored);
    const ChatMessage& answer = stored[1];
    EXPECT_EQ(answer.role, u("assistant"));
    EXPECT_EQ(answer.content, u("Green tea 🍵"));
    ASSERT_TRUE(answer.firstTokenMs && answer.totalMs);
    // The first chunk arrives before any handler has moved the clock, so its time is 0, while the
    // total includes all three steps of 50 ms.
    EXPECT_EQ(*answer.firstTokenMs, 0);
    EXPECT_EQ(*answer.totalMs, 150);
    EXPECT_EQ(answer.inputTokens, 21);
    EXPECT_EQ(answer.outputTokens, 9);
    ASSERT_EQ(answer.searchSources.size(), 1);
    EXPECT_EQ(answer.searchSources[0].url, u("https://tea.example/green"));
    // Must stop the test when empty, since the next line reads the first element.
    ASSERT_FALSE(answer.knowledgeSources.isEmpty());
    EXPECT_EQ(answer.knowledgeSources[0].name, u("notes.txt"));
    EXPECT_EQ(fields().knowledgeSources, answer.knowledgeSources);
    EXPECT_EQ(answer.modelId, u("m1"));

    // The first exchange asked for a title (answered 404 here); it ends before the next turn.
    ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
    // The second message continues the chat with its history.
    server.enqueue(searchAnswer());
    // Queued after the search answer because web search is still on and every send asks the search
    // service first.
    server.enqueue(replyOf(protocol, {u("More.")}));
    type(u("And black tea?"));
    await(state->send());
    const std::vector<ChatMessage> after = storedMessages(chat.id);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2].content, u("And black tea?"));
    EXPECT_EQ(after[3].content, u("More."));
    const std::vector<Json> bodies = chatBodies();
    // Search requests are not among these bodies: two sends and one title request make three, so
    // the second exchange asked for no new title.
    ASSERT_EQ(bodies.size(), 3u) << "two replies and one title";
    EXPECT_EQ(fields().topics.size(), 1u);
    EXPECT_EQ(fields().currentTopic->id, chat.id);
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ChatTurnProtocolTest,
                         ::testing::Values(ApiProtocol::openAi, ApiProtocol::anthropic));

TEST_F(ChatTurnTest, AReplyPastItsLimitIsStoredCutThereAndSaysItWasTooLong) {
    struct Case {
        const char* name;
        QString piece; // one chunk, streamed until the text passes the limit or meets it
        int chunks;
        qsizetype storedUnits;
        bool tooLong;
    };
    constexpr qsizetype limit = ChatTurn::maxReplyUtf8Bytes;
    // Three bytes a character: the limit falls two bytes into a character, which stays out.
    const QString tea = QString(50'000, QChar(0x8336));
    // One byte and one unit a character, in eighths of the limit, so that eight chunks land
    // exactly on it. A reply that only meets the limit is kept whole and gives no error.
    const QString plain = QString(limit / 8, u'a');
    const Case cases[] = {
        {"past the limit", tea, 60, limit / 3, true},
        {"exactly at the limit", plain, 8, limit, false},
    };
    addService();
    loadFirst();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(state->newTopic());
        type(u("Write at length"));
        server.enqueue(replyOf(ApiProtocol::openAi, QStringList(c.chunks, c.piece)));
        await(state->send());
        ASSERT_TRUE(fields().currentTopic);
        const std::vector<ChatMessage> stored = storedMessages(fields().currentTopic->id);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].content.size(), c.storedUnits);
        // Compares the content as well as the size, so a cut that dropped or repeated a chunk
        // would show.
        EXPECT_EQ(stored[1].content, c.piece.repeated(c.chunks).left(c.storedUnits));
        if (c.tooLong) {
            ASSERT_TRUE(fields().errorText);
            EXPECT_EQ(*fields().errorText, HostText::key(u("i18n.reply_too_long")));
        } else {
            EXPECT_FALSE(fields().errorText);
        }
        expectIdleTurn();
    }
}

// The composer takes no input while `sending` is raised without `replying`: that stretch is the
// storing of the user's message, not the reload and the chat list after the reply.
TEST_F(ChatTurnTest, TheSendEndsWithItsReply) {
    addService();
    loadFirst();
    type(u("hello"));
    server.enqueue(replyOf(ApiProtocol::openAi, {u("fine")}));
    bool replied = false;
    int blockedAfterReply = 0;
    // The flag stays raised once a reply has been seen, which leaves the storing of the user's
    // message before it uncounted. From then on, any change that shows sending without replying is
    // counted.
    QObject::connect(state.get(), &ChatHomeState::changed, [&] {
        replied = replied || fields().replying;
        if (replied && fields().sending && !fields().replying) {
            ++blockedAfterReply;
        }
    });
    await(state->send());
    // If replying had never been raised, the count below would be zero for the wrong reason.
    EXPECT_TRUE(replied);
    EXPECT_EQ(blockedAfterReply, 0);
    EXPECT_EQ(fields().messages.size(), 2u);
    expectIdleTurn();
}
