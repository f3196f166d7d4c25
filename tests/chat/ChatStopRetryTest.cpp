/*
 * Runs a chat home state against a scripted local server and checks what a stop, a retry and a
 * title request leave behind. A test queues the server's replies first, starts the send or retry,
 * and then waits with `await` or `spinUntil` until the state has settled. Outcomes are read from
 * the state's fields, from the stored messages and from the requests the server recorded. Time
 * limits are stepped with the fixture's clock. An agent runner or service policy is installed for
 * the whole process by pointer, so a test takes it out again before the object dies.
 */
#include "agent/AgentStore.h"
#include "core/AppPreferences.h"
#include "core/ServicePolicy.h"
#include "core/SettingsKeys.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeServicePolicy.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <functional>

using testsupport::Reply;

namespace {

using testsupport::u;

// Public: the case tables' steps take the fixture as an argument.
class ChatStopRetryTest : public ChatHomeFixture {
public:
    // The service is added before the first load so that this load finds it. A case that adds
    // another one later has to call `load()` again before the fields know it.
    void SetUp() override {
        serviceId = addService();
        loadFirst();
    }
    // The head and the events of a streamed answer, without its end.
    static Reply streamHead(const QStringList& chunks) {
        // Each chunk becomes one event, a `data:` line closed by a blank line, so {"A", "B"} makes
        // the streaming text "A" and then "AB". There is no `[DONE]`, so callers add `stall()` to
        // keep the answer open until the stop.
        Reply reply;
        reply.status(200).header("Content-Type", "text/event-stream");
        for (const QString& chunk : chunks) {
            reply.body("data: " + testsupport::openAiDelta(chunk) + "\n\n");
        }
        return reply;
    }
    // A stored chat whose last message is the user's, shown.
    qint64 unansweredChat(const QString& text, QList<ChatAttachment> attachments = {}) {
        // The lookup is dereferenced unchecked: the service has to be loaded and allowed at this
        // moment. The chat is written straight to the store, so no request goes out.
        const ProviderConfig provider = *fields().allowedProvider(serviceId);
        NewTopicDetails details;
        details.attachments = std::move(attachments);
        const qint64 id =
            await(store().createTopicWithMessage(provider, u("m1"), text, std::move(details)));
        show(id);
        return id;
    }
    // Title requests count too: a first answer followed by its title gives 2.
    int chatRequests() const { return int(chatBodies().size()); }
    void autoRead() { await(preferences->setAutoReadReplies(true)); }

    qint64 serviceId = 0;
};

} // namespace

// Each case gets a new chat and stops its send once, either when the streamed text equals
// `stopOnText` or at a moment that `stopAt` picks. What had arrived by then decides the outcome:
// with no text only the question is stored and a retry card shows, with text the partial answer is
// stored and no card shows.
TEST_F(ChatStopRetryTest, AStopAtEachPointOfATurnStoresOnlyTextThatArrivedAndShowsNoFailure) {
    using T = ChatStopRetryTest;
    struct Case {
        const char* name;
        std::function<void(T&)> arrange;
        // The streamed text at which the stop comes; none: see `stopAt`.
        std::optional<QString> stopOnText;
        // Used only when `stopOnText` is empty. It then has to start the send and wait for its end
        // itself, since the loop goes straight on to the checks.
        std::function<void(T&)> stopAt = {};
        QString stored = {};
    };
    const Case cases[] = {
        {"before the request opens", [](T&) {}, std::nullopt,
         [](T& t) {
             // The reply's first store read waits behind a parked database: the stop comes
             // while the client exists and has sent nothing.
             std::unique_ptr<ParkedDatabase> parked;
             // Turn changes come more than once in a send. The `parked` test makes only the first
             // one with `replying` set park the database.
             QObject::connect(t.state.get(), &ChatHomeState::changed, t.state.get(),
                              [&t, &parked](ChatChanges groups) {
                                  if (groups.testFlag(ChatChange::turn) && t.fields().replying &&
                                      !parked) {
                                      parked = std::make_unique<ParkedDatabase>(t.store());
                                  }
                              });
             auto send = t.state->send();
             ASSERT_TRUE(spinUntil([&] { return parked != nullptr; }));
             t.state->stopReply();
             // The release has to follow the stop. Released earlier, the reply could read the
             // store and open its request; never released, the send could not finish.
             parked->release();
             await(std::move(send));
             QObject::disconnect(t.state.get(), &ChatHomeState::changed, t.state.get(), nullptr);
         }},
        {"during the web search",
         [](T& t) {
             SearchProviderConfig search;
             search.id = u("web");
             search.name = u("Web");
             search.service = SearchService::tavily;
             search.endpoint = QString::fromLatin1(t.server.url("/search"));
             await(t.store().saveSearchProvider(search, u("sk-search")));
             t.setSetting(QString(settingsKeys::searchProviderId), u("web"));
             t.setSetting(QString(settingsKeys::searchEnabled), u("1"));
             // The search settings were written to the store only; the load brings them into the
             // state.
             await(t.state->load());
             t.server.enqueue(Reply().stall());
         },
         std::nullopt,
         [](T& t) {
             auto send = t.state->send();
             // The first request of any kind is taken for the search. This relies on the case
             // before, which stops before anything is sent.
             ASSERT_TRUE(spinUntil([&] { return !t.server.requests().isEmpty(); }));
             t.state->stopReply();
             await(std::move(send));
             // With the search left on, the next cases would search first, and that request would
             // take the streamed reply queued for the chat.
             t.setSetting(QString(settingsKeys::searchEnabled), u("0"));
             await(t.state->load());
         }},
        {"between chunks",
         [](T& t) { t.server.enqueue(streamHead({u("A")}).stall()); },
         u("A"),
         {},
         u("A")},
        {"after the last chunk, before the end marker",
         [](T& t) {
             t.server.enqueue(streamHead({u("A"), u("B")}).stall());
         },
         u("AB"),
         {},
         u("AB")},
    };
    // With auto-read off, the check that nothing was played would pass for any stop.
    autoRead();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(state->newTopic());
        c.arrange(*this);
        type(u("question"));
        // The client list grows over the cases, so each one compares with its own start. Exactly
        // one more client means the reply's; a title request would add a second.
        const std::size_t clientsBefore = clients.size();
        if (c.stopOnText) {
            const QString at = *c.stopOnText;
            QObject::connect(state.get(), &ChatHomeState::streamingTextChanged, state.get(),
                             [this, at] {
                                 // The match is exact. In the last case the text passes "A"
                                 // without a stop and stops at "AB".
                                 if (state->streamingText() == at) {
                                     state->stopReply();
                                 }
                             });
            await(state->send());
            // Left connected, the handler of the "A" case would stop the next case at its first
            // chunk, and "A" would be stored instead of "AB".
            QObject::disconnect(state.get(), &ChatHomeState::streamingTextChanged, state.get(),
                                nullptr);
        } else {
            c.stopAt(*this);
        }
        ASSERT_TRUE(fields().currentTopic);
        const std::vector<ChatMessage> stored = storedMessages(fields().currentTopic->id);
        if (c.stored.isEmpty()) {
            EXPECT_EQ(stored.size(), 1u);
            ASSERT_TRUE(fields().errorText);
            EXPECT_EQ(*fields().errorText, HostText::key(u("i18n.reply_stopped")));
            EXPECT_EQ(fields().errorAction, ChatErrorAction::retry);
        } else {
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_EQ(stored[1].content, c.stored);
            // A stopped answer still carries its timings, like one that ran to its end.
            EXPECT_TRUE(stored[1].firstTokenMs && stored[1].totalMs);
            EXPECT_FALSE(fields().errorText);
        }
        EXPECT_EQ(clients.size(), clientsBefore + 1) << "no title request";
        EXPECT_TRUE(readAloud.played.empty());
        EXPECT_FALSE(fields().replying);
        EXPECT_FALSE(fields().sending);
        EXPECT_EQ(state->activeClient(), nullptr);
    }
}

TEST_F(ChatStopRetryTest, AStopPausesAnAgentRunStartedElsewhere) {
    AgentStore agents(store());
    PausingAgentRunner runner(agents);
    AgentRunner::setActive(&runner);
    // No reply of this state is running here, so the stop has only the active runner to act on. It
    // still sets `stopRequested`.
    state->stopReply();
    EXPECT_EQ(runner.pauses, 1);
    EXPECT_TRUE(fields().stopRequested);
    // `runner` is a local, so the process-wide pointer is cleared before it goes out of scope.
    AgentRunner::setActive(nullptr);
}

TEST_F(ChatStopRetryTest, ARetryThatCannotReachItsServiceSaysWhyAndConnectsNowhere) {
    struct Case {
        const char* name;
        std::function<void(ChatStopRetryTest&)> arrange;
        QString key;
        ChatErrorAction action;
    };
    // These live outside the table because the last case installs them in `arrange` and the retry
    // after it still needs them. Nothing removes them between cases, so the blocked case has to
    // stay last.
    std::unique_ptr<PlatformGuard> phone;
    std::unique_ptr<FakeServicePolicy> policy;
    const Case cases[] = {
        {"a deleted service",
         [](ChatStopRetryTest& t) {
             const qint64 other = t.addService(ApiProtocol::openAi, u("sk-other"), u("m2"));
             await(t.state->load());
             // The chat is made while its service still exists, since `unansweredChat` looks the
             // service up. It is shown again after the deletion.
             const qint64 chat = t.unansweredChat(u("hello"));
             await(t.store().deleteProvider(t.serviceId));
             t.serviceId = other;
             t.show(chat);
         },
         u("i18n.the_service_was_deleted_choose"), ChatErrorAction::model},
        {"no key",
         [](ChatStopRetryTest& t) {
             t.serviceId = t.addService(ApiProtocol::openAi, std::nullopt, u("m3"));
             await(t.state->load());
             const ProviderConfig* keyless = t.fields().allowedProvider(t.serviceId);
             const qint64 chat =
                 await(t.store().createTopicWithMessage(*keyless, u("m3"), u("hi")));
             t.show(chat);
         },
         u("i18n.this_service_has_no_api"), ChatErrorAction::configure},
        {"a blocked service",
         [&](ChatStopRetryTest& t) {
             // The order matters: once the policy is installed the service may no longer be
             // allowed, and `unansweredChat` would have nothing to dereference. `serviceId` is
             // still the keyless service of the case before, so this also shows that the block is
             // reported ahead of the missing key.
             const qint64 chat = t.unansweredChat(u("hello"));
             phone = std::make_unique<PlatformGuard>(PlatformKind::iOS);
             policy = std::make_unique<FakeServicePolicy>(FakeServicePolicy::Rule::blocksAtSight);
             servicePolicy::install(policy.get());
             t.show(chat);
         },
         u("i18n.openai_storefront_unavailable"), ChatErrorAction::model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        ASSERT_TRUE(fields().currentTopic);
        const int requestsBefore = chatRequests();
        await(state->retryReply());
        ASSERT_TRUE(fields().errorText);
        EXPECT_EQ(*fields().errorText, HostText::key(c.key));
        EXPECT_EQ(fields().errorAction, c.action);
        EXPECT_EQ(chatRequests(), requestsBefore);
        EXPECT_FALSE(fields().sending);
    }
    // The installed pointer is raw, so it is removed before `policy` is destroyed.
    servicePolicy::install(nullptr);
}

TEST_F(ChatStopRetryTest, ARetryWithNothingToAnswerOnlyRaisesAndLowersSending) {
    std::vector<bool> sending;
    QObject::connect(state.get(), &ChatHomeState::changed, [&](ChatChanges groups) {
        if (groups.testFlag(ChatChange::turn)) {
            sending.push_back(fields().sending);
        }
    });
    const qint64 answered =
        await(store().createTopicWithMessage(fields().providers.front(), u("m1"), u("q")));
    (void)await(store().addMessage(answered, u("assistant"), u("answered"), u("m1"),
                                   fields().providers.front()));
    for (const qint64 chat : {temp.addTopic(u("No messages")), answered}) {
        show(chat);
        // Showing the chat can raise turn changes of its own; only those of the retry may count.
        // The comparison allows exactly two, `sending` up and then down.
        sending.clear();
        await(state->retryReply());
        EXPECT_EQ(sending, (std::vector<bool>{true, false}));
        EXPECT_FALSE(fields().errorText);
        EXPECT_EQ(chatRequests(), 0);
    }
}

TEST_F(ChatStopRetryTest, ARetryAfterAFailedFirstReplyAsksForATitleFromTheAttachmentNames) {
    const ChatAttachment a = files.write(u("a.txt"), u("text/plain"), "alpha", "txt");
    const ChatAttachment b = files.write(u("b.txt"), u("text/plain"), "beta", "txt");
    const qint64 chat = unansweredChat(QString(), {a, b});
    EXPECT_EQ(fields().currentTopic->title, u("a.txt, b.txt"));
    // The replies are used in the order of the requests: the first answers the retry, the second
    // the title request that follows it.
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Both files")}));
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Two notes")}));
    await(state->retryReply());
    // `retryReply` may return before the title request is done, so the wait covers both the
    // request count and the end of the title client.
    ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty() && chatRequests() == 2; }));
    const std::vector<Json> bodies = chatBodies();
    // The user's message has no text, so the title request can only describe it by its file names.
    EXPECT_NE(testsupport::dumped(bodies[1]).find("a.txt, b.txt"), std::string::npos);
    ASSERT_TRUE(spinUntil([&] { return fields().currentTopic->title == u("Two notes"); }));
    EXPECT_EQ(storedMessages(chat).size(), 2u);
}

TEST_F(ChatStopRetryTest, ATitleRequestEndsAtTwentySecondsAndKeepsTheInitialTitle) {
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Answer")}));
    server.enqueue(Reply().stall());
    type(u("first question"));
    await(state->send());
    ASSERT_EQ(state->titleClients().size(), 1u);
    // The clock moves only after the title request has reached the server, so that the limit ends
    // a stalled request and not one still being opened.
    ASSERT_TRUE(spinUntil([&] { return chatRequests() == 2; }));
    // The limit is tested from both sides: one millisecond short the client is still there, and
    // the next one ends it. The server then sees the connection dropped.
    clock.advance(ChatHomeState::titleLimitMs - 1);
    EXPECT_EQ(state->titleClients().size(), 1u);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
    ASSERT_TRUE(spinUntil([&] { return server.peersLeftDuringStall() == 1; }));
    EXPECT_EQ(fields().currentTopic->title, u("first question"));
}

TEST_F(ChatStopRetryTest, ARenameDuringTheTitleRequestIsKept) {
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Answer")}));
    // The delayed head leaves time for the rename to be stored while the title is still on its
    // way.
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Generated")}).delayHead(300));
    type(u("first question"));
    await(state->send());
    const qint64 chat = fields().currentTopic->id;
    ASSERT_TRUE(spinUntil([&] { return chatRequests() == 2; }));
    TopicChanges rename;
    rename.title = u("Mine");
    // Written past the state, so the title step can learn of the new name only from the store. A
    // generated title that comes too late is neither stored nor followed by a list refresh.
    await(store().updateTopic(chat, rename));
    int listChanges = 0;
    QObject::connect(state.get(), &ChatHomeState::changed, [&](ChatChanges groups) {
        listChanges += groups.testFlag(ChatChange::lists) ? 1 : 0;
    });
    ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
    for (int i = 0; i < 5; ++i) {
        (void)await(store().topics()); // lets a late refresh show itself
    }
    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(await(store().topics()).front().title, u("Mine"));
}

TEST_F(ChatStopRetryTest, ARetryWhileAnotherChatsReplyRunsSaysWhyAndSendsNothing) {
    const qint64 waiting = unansweredChat(u("left without an answer"));
    await(state->newTopic());
    server.enqueue(streamHead({u("Part")}).stall());
    type(u("question"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("Part"); }));
    // A plain switch is allowed while the reply runs. The chat ends with the user's message, so
    // its retry card shows although the other reply is still open.
    await(state->selectTopic(waiting));
    ASSERT_TRUE(fields().errorText);
    ASSERT_EQ(fields().errorAction, ChatErrorAction::retry);
    host.snackBars.clear();
    await(state->retryReply());
    ASSERT_EQ(host.snackBars.size(), 1u);
    EXPECT_EQ(host.snackBars[0], HostText::key(u("i18n.stop_the_current_response_before")));
    EXPECT_EQ(chatRequests(), 1) << "only the running reply reached the server";
    // The server never ends this reply by itself; without the stop the `await` below would not
    // return.
    state->stopReply();
    await(std::move(sending));
}
