/*
 * Checks what sending a chat message does at its edges: blank or odd text, a busy page, a service
 * that is deleted, blocked or without a key, and a store that refuses the reply. A test usually
 * types into the composer, queues a server reply and awaits send(). It then compares what the page
 * fields show, what the store holds and what reached the server. A title request may run on after
 * send() has ended, so tests that go on to read chats wait for it first.
 */
#include "agent/AgentStore.h"
#include "chat/ChatPageModel.h"
#include "core/AppPreferences.h"
#include "core/ServicePolicy.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "ui/HostTextShown.h"

using testsupport::Reply;

namespace {

using testsupport::u;

// Blocks the services of one model at sight; an empty model blocks nothing.
class ModelBlocking final : public ServicePolicy {
public:
    explicit ModelBlocking(QString model)
        : model_(std::move(model)) {}
    // Compares the model alone, by exact match; the other two arguments play no part.
    bool blocks(const QString&, const QString& model, const QString&) const override {
        return !model_.isEmpty() && model == model_;
    }
    // Lets each call pass, so this policy refuses through blocks() alone.
    QCoro::Task<> requireAllowed(const QString&, const QString&, const QString&) override {
        co_return;
    }

private:
    QString model_;
};

class ChatSendEdgeTest : public ChatHomeFixture {
public:
    // The service is added before the first load. Tests that add another one later call load()
    // again before they look it up.
    void SetUp() override {
        serviceId = addService();
        loadFirst();
    }
    int chatRequests() const { return int(chatBodies().size()); }
    // Adds up the messages of each stored chat, so one that landed in an unexpected chat is
    // counted too.
    qint64 storedCount() {
        qint64 count = 0;
        for (const ChatTopic& topic : await(store().topics())) {
            count += qint64(storedMessages(topic.id).size());
        }
        return count;
    }
    // Sends and waits until the title request that may follow has ended.
    void sendAndSettle() {
        await(state->send());
        // Without this wait the title request could still be running while the test reads the
        // chats or queues its next reply.
        ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
    }

    qint64 serviceId = 0;
};

} // namespace

TEST_F(ChatSendEdgeTest, BlankComposerTextWithoutAttachmentsSendsNothing) {
    // Blank covers more than ASCII spaces: the third text is a byte order mark (U+FEFF), the
    // fourth two no-break spaces (U+00A0).
    for (const QString& blank :
         {u(""), u("   "), u("\xEF\xBB\xBF"), u("\xC2\xA0\xC2\xA0"), u("\n\r\n\t ")}) {
        type(blank);
        await(state->send());
    }
    EXPECT_EQ(storedCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(fields().sending);
}

TEST_F(ChatSendEdgeTest, ARefusedSendStoresNothingAndConnectsNowhere) {
    struct Case {
        const char* name;
        // A pointer to the member lets one loop set a different flag in each case.
        bool ChatHomeFields::*flag;
    };
    const Case cases[] = {{"attaching", &ChatHomeFields::attaching},
                          {"recording", &ChatHomeFields::isRecording},
                          {"transcribing", &ChatHomeFields::transcribing},
                          {"replying", &ChatHomeFields::replying},
                          {"switching", &ChatHomeFields::switching}};
    type(u("hello"));
    for (const Case& c : cases) {
        // Only one flag is up during each send, so each must be enough to refuse it. The typed
        // text stays in the composer from case to case.
        state->update(ChatChange::busy, [&](ChatHomeFields& f) { f.*c.flag = true; });
        await(state->send());
        state->update(ChatChange::busy, [&](ChatHomeFields& f) { f.*c.flag = false; });
        EXPECT_EQ(storedCount(), 0) << c.name;
    }
    AgentStore agents(store());
    PausingAgentRunner runner(agents);
    AgentRunner::setActive(&runner);
    await(state->send());
    // The active runner is a shared pointer to a local object, so it is cleared before the runner
    // goes out of scope.
    AgentRunner::setActive(nullptr);
    // One notice in total: the running agent is reported, while the five flags above refused
    // without a word.
    ASSERT_EQ(host.snackBars.size(), 1u);
    EXPECT_EQ(host.snackBars[0], HostText::key(u("i18n.agent_busy")));
    EXPECT_EQ(storedCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(fields().composerText, u("hello"));
}

TEST_F(ChatSendEdgeTest, TwoSendsInQuickSuccessionStoreOneMessage) {
    server.enqueue(replyOf(ApiProtocol::openAi, {u("one")}));
    type(u("hello"));
    auto first = state->send();
    // A QCoro task starts running when it is called, so the second send begins while the first is
    // under way. Only one reply is queued for the two.
    auto second = state->send();
    await(std::move(second));
    await(std::move(first));
    ASSERT_TRUE(spinUntil([&] { return state->titleClients().empty(); }));
    ASSERT_TRUE(fields().currentTopic);
    const std::vector<ChatMessage> stored = storedMessages(fields().currentTopic->id);
    // The one question and its reply; a second send that got through would add to them.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].content, u("hello"));
}

TEST_F(ChatSendEdgeTest, AMessageOfAttachmentsAloneNamesItsNewChatAfterThem) {
    // The file names end in png and pdf although both are stored as text. The title is made of the
    // names, joined by a comma and a space.
    const ChatAttachment a = files.write(u("a.png"), u("text/plain"), "png-ish", "txt");
    const ChatAttachment b = files.write(u("b.pdf"), u("text/plain"), "pdf-ish", "txt");
    state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = {a, b}; });
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Seen")}));
    sendAndSettle();
    ASSERT_TRUE(fields().currentTopic);
    EXPECT_EQ(fields().currentTopic->title, u("a.png, b.pdf"));
    // The attachments move from the composer to the stored message.
    EXPECT_TRUE(fields().attachments.isEmpty());
    EXPECT_EQ(storedMessages(fields().currentTopic->id)[0].attachments.size(), 2);
}

TEST_F(ChatSendEdgeTest, AStoredChatWithoutMessagesTakesItsTitleFromTheMessage) {
    // This chat is in the store already, so the send creates none, but without messages its
    // placeholder title still gives way to the first question.
    const qint64 chat = temp.addTopic(u("New chat"));
    show(chat);
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Hi")}));
    type(u("What grows on hills?"));
    sendAndSettle();
    EXPECT_EQ(await(store().topics()).front().title, u("What grows on hills?"));
}

TEST_F(ChatSendEdgeTest, AChatWhoseServiceWasDeletedIsAnsweredByTheFirstServiceWithItsModel) {
    const qint64 gone = addService(ApiProtocol::openAi, u("sk-gone"), u("gone-default"));
    // Makes the new service known to the page, which the lookup in the next statement needs.
    await(state->load());
    const qint64 chat = await(store().createTopicWithMessage(*fields().allowedProvider(gone),
                                                             u("chat-model"), u("earlier")));
    (void)await(store().addMessage(chat, u("assistant"), u("reply"), u("chat-model"),
                                   *fields().allowedProvider(gone)));
    // Comes after the chat has a question and a reply from this service. The chat stays and keeps
    // its model, but once shown it no longer has a provider.
    await(store().deleteProvider(gone));
    show(chat);
    ASSERT_FALSE(fields().currentTopic->providerId);
    server.enqueue(replyOf(ApiProtocol::openAi, {u("Answered")}));
    type(u("still there?"));
    sendAndSettle();
    const std::vector<Json> bodies = chatBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The model is the chat's own, not the default of either service.
    EXPECT_EQ(bodies[0]["model"], "chat-model");
    const testsupport::RecordedRequest request = server.requests().front();
    // The key belongs to the service added in SetUp(), not to the deleted one.
    EXPECT_EQ(request.header("authorization"), "Bearer sk-chat");
    EXPECT_EQ(storedMessages(chat).back().content, u("Answered"));
}

TEST_F(ChatSendEdgeTest, AReplyIsReadAloudOnlyWhenSwitchedOnIdleAndStored) {
    struct Case {
        const char* name;
        bool autoRead;
        SpeechPlaybackState speech;
        bool played;
    };
    const Case cases[] = {
        {"switched on and idle", true, SpeechPlaybackState::idle, true},
        {"switched off", false, SpeechPlaybackState::idle, false},
        {"already reading", true, SpeechPlaybackState::playing, false},
    };
    for (const Case& c : cases) {
        await(preferences->setAutoReadReplies(c.autoRead));
        // Set anew for each case, because the case before may have left another speech state
        // behind.
        state->update(ChatChange::speech, [&](ChatHomeFields& f) { f.speechState = c.speech; });
        readAloud.played.clear();
        // A new chat per case, so the last stored message is this case's reply.
        await(state->newTopic());
        server.enqueue(replyOf(ApiProtocol::openAi, {u("Spoken")}));
        type(u("say something"));
        sendAndSettle();
        ASSERT_EQ(readAloud.played.size(), c.played ? 1u : 0u) << c.name;
        if (c.played) {
            EXPECT_EQ(readAloud.played[0].text, u("Spoken"));
            // The reading carries the id of the stored message, so the reply has to be in the
            // store before it can be read aloud.
            EXPECT_EQ(readAloud.played[0].messageId,
                      storedMessages(fields().currentTopic->id).back().id);
        }
    }
}

TEST_F(ChatSendEdgeTest, PastedTextWithANulAndALoneSurrogateIsStoredAndSent) {
    QString pasted = u("a");
    pasted.append(QChar(0));
    pasted.append(u("b"));
    // Half of a surrogate pair, which has no valid UTF-8 form of its own.
    pasted.append(QChar(0xD800));
    pasted.append(u("c"));
    server.enqueue(replyOf(ApiProtocol::openAi, {u("ok")}));
    type(pasted);
    sendAndSettle();
    ASSERT_TRUE(fields().currentTopic);
    const std::vector<ChatMessage> stored = storedMessages(fields().currentTopic->id);
    ASSERT_EQ(stored.size(), 2u);
    // The NUL survives, and the lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8. The
    // literal is split before the c because c is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(stored[0].content, u("a") + QChar(0) +
                                     u("b\xEF\xBF\xBD"
                                       "c"));
    const QByteArray body = server.requests().front().body;
    EXPECT_TRUE(body.contains("\xEF\xBF\xBD")) << "the lone surrogate goes out as U+FFFD";
}

TEST_F(ChatSendEdgeTest, ASendWhoseServiceIsBlockedOrHasNoKeySaysWhyAndStoresNothing) {
    struct Case {
        const char* name;
        std::optional<QString> key;
        bool blocked;
        QString text;
        ChatErrorAction action;
    };
    // A missing key and an empty one count as the same fault and lead to the settings action; a
    // blocked service leads to the choice of another model.
    const Case cases[] = {
        {"no key", std::nullopt, false, u("i18n.this_service_has_no_api"),
         ChatErrorAction::configure},
        {"an empty key", u(""), false, u("i18n.this_service_has_no_api"),
         ChatErrorAction::configure},
        {"a blocked service", u("sk-blocked"), true, u("i18n.openai_storefront_unavailable"),
         ChatErrorAction::model},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 id = addService(ApiProtocol::openAi, c.key, u("own-model"));
        await(state->load());
        const ProviderConfig service = *fields().allowedProvider(id);
        // The chat starts with a question and a reply. The count of two further down therefore
        // means that the refused send added nothing.
        const qint64 chat = await(store().createTopicWithMessage(service, u("own-model"), u("q")));
        (void)await(store().addMessage(chat, u("assistant"), u("a"), u("own-model"), service));
        show(chat);
        // Only the blocked case runs as Android; the others keep the platform they started with.
        PlatformGuard phone(c.blocked ? PlatformKind::android : platform::current());
        ModelBlocking policy(c.blocked ? u("own-model") : QString());
        servicePolicy::install(&policy);
        // Loads again with the policy in place, so that the page state is built under it.
        await(state->load());
        type(u("next"));
        await(state->send());
        // The policy is local to this pass of the loop, so it is taken out before it is destroyed.
        servicePolicy::install(nullptr);
        ASSERT_TRUE(fields().errorText);
        EXPECT_EQ(*fields().errorText, HostText::key(c.text));
        EXPECT_EQ(fields().errorAction, c.action);
        EXPECT_EQ(storedMessages(chat).size(), 2u);
        EXPECT_EQ(fields().composerText, u("next")) << "the composer keeps its text";
        EXPECT_EQ(server.connectionCount(), 0);
    }
}

TEST_F(ChatSendEdgeTest, AReplyThatCannotBeStoredStaysUnsavedUnderItsCardAndStartsNothing) {
    // The trigger aborts inserts of assistant messages only. The user's question is still stored,
    // and the failure comes when the reply is to be saved.
    auto refuse = [](SqliteConnection& c) {
        c.exec("CREATE TRIGGER refuse_replies BEFORE INSERT ON messages "
               "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(refuse);
    // Switched on so that the empty list of readings at the end proves something.
    await(preferences->setAutoReadReplies(true));
    server.enqueue(replyOf(ApiProtocol::openAi, {u("lost")}));
    type(u("first message"));
    await(state->send());
    ASSERT_TRUE(fields().errorText);
    // The message wraps the reason: the outer text says that the reply was not saved, the inner
    // one that local data failed.
    EXPECT_EQ(keyOrText(*fields().errorText),
              F(u("i18n.reply_not_saved"), {T(u("i18n.local_data_error"))}));
    EXPECT_EQ(fields().errorAction, ChatErrorAction::saveReply);
    ASSERT_TRUE(fields().unsavedReply);
    EXPECT_EQ(fields().unsavedReply->message.content, u("lost"));
    EXPECT_FALSE(fields().replying);
    EXPECT_FALSE(fields().sending);
    // The text has moved out of the streaming area into unsavedReply, so it is not held in both.
    EXPECT_EQ(state->streamingText(), QString());
    EXPECT_TRUE(state->titleClients().empty());
    EXPECT_EQ(clients.size(), 1u) << "no title request";
    EXPECT_TRUE(readAloud.played.empty());
}

TEST_F(ChatSendEdgeTest, AReplyThatCannotBeStoredIsReportedOnItsOwnChatOnly) {
    const ProviderConfig service = *fields().allowedProvider(serviceId);
    const qint64 other = await(store().createTopicWithMessage(service, u("m1"), u("question B")));
    (void)await(store().addMessage(other, u("assistant"), u("answer B"), u("m1"), service));
    await(state->load());
    auto refuse = [](SqliteConnection& c) {
        c.execute("CREATE TRIGGER refuse_replies BEFORE INSERT ON messages "
                  "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(refuse);
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    // The second between the first piece and the end marker leaves time to switch chats while the
    // reply is still open.
    reply.body("data: " + testsupport::openAiDelta(u("A")) + "\n\n")
        .delay(1000)
        .body("data: [DONE]\n\n");
    server.enqueue(reply);
    type(u("first message"));
    // Not awaited yet: the send goes on in the background until the chat has been switched.
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("A"); }));
    // Noted now, because currentTopic changes with the switch below.
    const qint64 chat = fields().currentTopic->id;
    await(state->selectTopic(other));
    TopicChanges renamed;
    renamed.title = u("renamed meanwhile");
    // Written straight to the store, past the page, so the new title can show up only if the page
    // reads its chat list again.
    await(store().updateTopic(other, renamed));
    await(std::move(sending));

    EXPECT_FALSE(fields().errorText) << "the chat shown has no part in the failure";
    const auto shownOther = std::find_if(fields().topics.begin(), fields().topics.end(),
                                         [&](const ChatTopic& t) { return t.id == other; });
    ASSERT_NE(shownOther, fields().topics.end());
    EXPECT_EQ(shownOther->title, u("renamed meanwhile")) << "the chat list was refreshed";

    // Back in its chat the refused reply shows after the question, under the card that stores
    // it rather than one that asks for another reply.
    await(state->selectTopic(chat));
    EXPECT_FALSE(fields().errorText);
    ASSERT_TRUE(fields().unsavedReply);
    EXPECT_EQ(fields().unsavedReply->message.content, u("A"));
    const std::optional<ChatErrorCardContent> card = chatErrorCard(fields());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->action, ChatErrorAction::saveReply);
}

TEST_F(ChatSendEdgeTest, ARetryWhileTheStoreRefusesTheKeptReplyAsksForNoOtherReply) {
    auto refuse = [](SqliteConnection& c) {
        c.execute("CREATE TRIGGER refuse_replies BEFORE INSERT ON messages "
                  "WHEN NEW.role = 'assistant' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(refuse);
    server.enqueue(replyOf(ApiProtocol::openAi, {u("kept")}));
    type(u("first message"));
    await(state->send());
    ASSERT_TRUE(fields().unsavedReply);
    const qint64 chat = fields().currentTopic->id;
    // The count before the retries; it must be the same after both of them.
    const int requests = chatRequests();

    // With a kept reply at hand, a retry tries to store that one and does not ask the server. The
    // trigger still refuses, so the reply and its action stay.
    await(state->retryReply());
    EXPECT_EQ(chatRequests(), requests) << "a new reply would take the kept one's place";
    ASSERT_TRUE(fields().unsavedReply);
    EXPECT_EQ(fields().unsavedReply->message.content, u("kept"));
    EXPECT_EQ(fields().errorAction, ChatErrorAction::saveReply);
    EXPECT_FALSE(fields().sending);

    // Once the store takes it, the retry stores the kept reply, which ends the chat.
    temp.query([](SqliteConnection& c) { c.execute("DROP TRIGGER refuse_replies"); });
    await(state->retryReply());
    EXPECT_EQ(chatRequests(), requests);
    EXPECT_FALSE(fields().unsavedReply);
    const std::vector<ChatMessage> stored = storedMessages(chat);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].content, u("kept"));
}
