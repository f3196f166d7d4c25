/*
 * Checks what a switch between chats, with or without a message to reveal, does to the composer, a
 * running reply, the highlight and the notices, and how a draft moves to a project. A switch saves
 * the draft of the chat left, then reads the target's messages and draft, and shows them last.
 * Many tests break or delay one of these steps and look at which chat, draft and flag remain.
 * Drafts are rows of the settings table under keys from `chatDraftKey`. Store calls run one after
 * another, so a `ParkedDatabase` holds them back and lets a test fix their order.
 */
#include "chat/ChatSwitching.h"
#include "agent/AgentStore.h"
#include "chat/ChatDraftBinding.h"
#include "support/ApiFixtures.h"
#include "support/ChatHomeFixture.h"
#include "support/ParkedDatabase.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <QFile>

using testsupport::Reply;

namespace {

using testsupport::u;

class ChatSwitchingTest : public ChatHomeFixture {
public:
    // A ends with the user's question and B with an answer. The retry card depends on this
    // difference, so tests choose their target by it. Both chats are stored before the first load,
    // which therefore lists them.
    void SetUp() override {
        (void)addService();
        service = await(store().providers()).front();
        a = newChat(u("question A"));
        b = newChat(u("question B"));
        answerB = await(store().addMessage(b, u("assistant"), u("answer B"), u("m1"), service));
        loadFirst();
    }
    qint64 newChat(const QString& text, std::optional<qint64> project = std::nullopt) {
        return await(store().createTopicWithMessage(service, u("m1"), text, {{}, {}, project}));
    }
    // Writes the row directly, past the state's own draft store, so the state learns of it only
    // when it next reads that key.
    void storeDraft(const QString& key, const ChatDraft& draft) { setSetting(key, draft.encode()); }
    // An empty optional means that no row exists, which differs from a stored draft with empty
    // text. Tests of removed drafts rely on this.
    std::optional<QString> draftText(const QString& key) {
        const std::optional<QString> stored = storedSetting(key);
        return stored ? std::optional(ChatDraft::decode(stored).text) : std::nullopt;
    }
    // True when the topic is the chat shown now. It tells nothing about a switch still under way;
    // that is the `switching` field.
    bool switchingTo(qint64 topicId) {
        return fields().currentTopic && fields().currentTopic->id == topicId;
    }
    QStringList notices() const {
        QStringList keys;
        for (const HostText& text : host.snackBars) {
            keys.append(text.text);
        }
        return keys;
    }
    ChatSwitching& switcher() { return state->chatSwitching(); }

    ProviderConfig service;
    qint64 a = 0;
    qint64 b = 0;
    qint64 answerB = 0;
};

} // namespace

// Another switch refuses in silence, even for a reveal. An attachment being added, or a send that
// has no reply yet, refuses a plain switch in silence and a reveal with the stop notice. A running
// reply lets a plain switch through and refuses only the reveal.
TEST_F(ChatSwitchingTest, TheBusyFlagsRefuseASwitchSilentlyOrWithTheStopNotice) {
    struct Case {
        const char* name;
        bool switching, attaching, sending, replying, reveal;
        bool switches;
        QStringList notices;
    };
    const QString stop = u("i18n.stop_the_current_response_before");
    const std::vector<Case> cases = {
        {"idle", false, false, false, false, false, true, {}},
        {"idle, reveal", false, false, false, false, true, true, {}},
        {"another switch", true, false, false, false, false, false, {}},
        {"another switch, reveal", true, false, false, false, true, false, {}},
        {"attaching", false, true, false, false, false, false, {}},
        {"attaching, reveal", false, true, false, false, true, false, {stop}},
        {"send before its reply", false, false, true, false, false, false, {}},
        {"send before its reply, reveal", false, false, true, false, true, false, {stop}},
        {"reply running", false, false, true, true, false, true, {}},
        {"reply running, reveal", false, false, true, true, true, false, {stop}},
        {"reply alone, reveal", false, false, false, true, true, false, {stop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh state: the flags of the case before are still set, and after a
        // case that switches, B is already shown.
        makeState();
        await(state->load());
        host.snackBars.clear();
        // The flags are set by hand, with no real send or switch behind them, so nothing else
        // changes them during the case.
        state->update(ChatChange::busy | ChatChange::turn, [&](ChatHomeFields& f) {
            f.switching = c.switching;
            f.attaching = c.attaching;
            f.sending = c.sending;
            f.replying = c.replying;
        });
        const std::optional<qint64> reveal =
            c.reveal ? std::optional(answerB) : std::optional<qint64>();
        await(state->selectTopic(b, reveal));
        EXPECT_EQ(switchingTo(b), c.switches);
        EXPECT_EQ(notices(), c.notices);
        // A completed switch clears the flag it raised, so it is false again. A refused one must
        // leave the flag of the switch that holds it, or a third switch could start while that one
        // runs.
        EXPECT_EQ(fields().switching, c.switching) << "the flag is the refused switch's own";
    }
}

TEST_F(ChatSwitchingTest, ASwitchShowsTheChatWithItsDraftAndRemembersItsService) {
    // Stored after the first load, so the text can reach the composer only if the switch reads the
    // draft.
    storeDraft(chatDraftKey(b), ChatDraft{u("B's draft"), {}});
    const qint64 generation = fields().chatGeneration;
    scroll.scrolls.clear();
    await(state->selectTopic(b));
    ASSERT_TRUE(switchingTo(b));
    // One switch raises the generation by exactly one.
    EXPECT_EQ(fields().chatGeneration, generation + 1);
    ASSERT_EQ(fields().messages.size(), 2u);
    EXPECT_EQ(fields().messages.back().content, u("answer B"));
    EXPECT_EQ(fields().composerText, u("B's draft"));
    EXPECT_TRUE(fields().draftReady);
    EXPECT_FALSE(fields().draftProviderId);
    EXPECT_FALSE(fields().switching);
    EXPECT_FALSE(fields().errorText) << "the last message is the reply: no card";
    EXPECT_EQ(scroll.scrolls, std::vector<bool>{true});
    // The switch also stores the target's service and model as the last selection.
    const std::optional<ChatSelection> last = await(store().lastChatSelection());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->providerId, service.id);
    EXPECT_EQ(last->model, u("m1"));
}

TEST_F(ChatSwitchingTest, AChatWhoseLastMessageIsTheUsersOffersTheRetryUnlessItsReplyRuns) {
    struct Case {
        const char* name;
        bool replyRunsForIt;
        bool card;
    };
    for (const Case& c : std::vector<Case>{{"stopped meanwhile", false, true},
                                           {"reply still running", true, false}}) {
        SCOPED_TRACE(c.name);
        // Leads away from A, so that selecting A below is a real switch in the second round too.
        await(state->selectTopic(b));
        state->update(ChatChange::turn, [&](ChatHomeFields& f) {
            f.replying = c.replyRunsForIt;
            f.sending = c.replyRunsForIt;
            // The card is held back only for the chat named here. With A as the replying topic its
            // last question is still being answered; with no reply running it counts as stopped.
            f.replyingTopicId = c.replyRunsForIt ? std::optional(a) : std::nullopt;
        });
        await(state->selectTopic(a));
        ASSERT_TRUE(switchingTo(a));
        EXPECT_EQ(fields().errorText.has_value(), c.card);
        if (c.card) {
            EXPECT_EQ(fields().errorText->text, u("i18n.reply_stopped"));
            EXPECT_EQ(fields().errorAction, ChatErrorAction::retry);
        }
        // No real reply stands behind these flags, so nothing else would lower them before the
        // next round.
        state->update(ChatChange::turn, [](ChatHomeFields& f) {
            f.replying = f.sending = false;
            f.replyingTopicId.reset();
        });
    }
}

TEST_F(ChatSwitchingTest, AnUnknownChatIsLookedUpOnceMoreOnlyForAReveal) {
    // Written to the store after the first load, so the state's list does not know this chat yet.
    const qint64 later = newChat(u("found by the history search"));
    const qint64 laterMessage = storedMessages(later).front().id;
    await(state->selectTopic(later));
    EXPECT_FALSE(switchingTo(later)) << "without a reveal the list is not read again";
    EXPECT_TRUE(host.snackBars.empty());

    // The reveal makes the difference: the list is read once more, the chat is found, and the
    // switch goes on to scroll to the message.
    await(state->selectTopic(later, laterMessage));
    EXPECT_TRUE(switchingTo(later)) << "the list read again knows the chat";
    EXPECT_EQ(fields().revealedMessageId, laterMessage);
    EXPECT_EQ(scroll.reveals, std::vector<qint64>{laterMessage});
    EXPECT_EQ(scroll.stops, 1);
}

TEST_F(ChatSwitchingTest, AChatOrMessageDeletedMeanwhileGivesTheMissingNoticeOnlyForAReveal) {
    await(state->selectTopic(a));
    await(store().deleteTopic(b));
    // After this refresh the list no longer holds B, so the plain switch has no target.
    await(state->refreshTopics());
    await(state->selectTopic(b));
    EXPECT_TRUE(switchingTo(a));
    EXPECT_TRUE(host.snackBars.empty()) << "a plain switch to a deleted chat does nothing";

    await(state->selectTopic(b, answerB));
    EXPECT_TRUE(switchingTo(a));
    EXPECT_EQ(notices(), QStringList{u("i18n.library_missing")});

    // The list still names the chat, but its message is gone.
    const qint64 c = newChat(u("question C"));
    await(state->refreshTopics());
    host.snackBars.clear();
    // `answerB` was a message of the deleted B and never belonged to this chat. The chat is found
    // but the message is not, so the switch is given up with A still shown.
    await(state->selectTopic(c, answerB));
    EXPECT_TRUE(switchingTo(a));
    EXPECT_EQ(notices(), QStringList{u("i18n.library_missing")});
    EXPECT_FALSE(fields().switching);
}

TEST_F(ChatSwitchingTest, TheChatAlreadyShownWithARevealReloadsItsMessagesAndReveals) {
    await(state->selectTopic(b));
    // Added straight to the store, so the messages shown do not hold it. Without a reload there
    // would be nothing to reveal, although the chat itself does not change.
    const qint64 added =
        await(store().addMessage(b, u("assistant"), u("added elsewhere"), u("m1"), service));
    await(state->selectTopic(b, added));
    ASSERT_TRUE(switchingTo(b));
    EXPECT_EQ(fields().messages.back().id, added);
    EXPECT_EQ(fields().revealedMessageId, added);
    EXPECT_EQ(scroll.reveals, std::vector<qint64>{added});
}

TEST_F(ChatSwitchingTest, TheHighlightLastsTwoSecondsUnlessAnotherRevealOrSwitchEndsIt) {
    await(state->selectTopic(b, answerB));
    // One millisecond before the limit the highlight is still there; the next one ends it.
    clock.advance(ChatSwitching::highlightMs - 1);
    EXPECT_EQ(fields().revealedMessageId, answerB);
    clock.advance(1);
    EXPECT_FALSE(fields().revealedMessageId) << "the highlight ends after 2 s";

    // A second reveal replaces the first; the first's timer no longer ends anything.
    const qint64 question = fields().messages.front().id;
    switcher().revealMessage(answerB);
    clock.advance(1000);
    switcher().revealMessage(question);
    // The first reveal would end at 2000 ms. This step goes from 1000 to 2500 ms and so passes
    // that point with the highlight kept. The second reveal began at 1000 ms and ends at 3000 ms,
    // which the last 500 ms reach.
    clock.advance(1500);
    EXPECT_EQ(fields().revealedMessageId, question);
    clock.advance(500);
    EXPECT_FALSE(fields().revealedMessageId);

    // A switch without a reveal ends the highlight at once.
    switcher().revealMessage(answerB);
    await(state->selectTopic(a));
    EXPECT_FALSE(fields().revealedMessageId);
    // The list holds the four reveals in order. The switch to A ended the last highlight without
    // adding an entry.
    EXPECT_EQ(scroll.reveals, (std::vector<qint64>{answerB, answerB, question, answerB}));
}

TEST_F(ChatSwitchingTest, AFailedDraftSaveKeepsTheChatAndClearsTheFlag) {
    await(state->selectTopic(a));
    // Drafts are kept in this table, so the save of A's text has to fail while topics and messages
    // stay readable. The switch stops there, since going on would lose the typed text.
    auto drop = [](SqliteConnection& c) { c.execute("DROP TABLE settings"); };
    temp.query(drop);
    type(u("unsaved"));
    await(state->selectTopic(b));
    EXPECT_TRUE(switchingTo(a));
    EXPECT_FALSE(fields().switching);
    EXPECT_EQ(notices(), QStringList{u("i18n.draft_save_failed")});
    EXPECT_EQ(fields().composerText, u("unsaved"));
}

TEST_F(ChatSwitchingTest, ADamagedDraftOfTheTargetGivesTheCardAndIsNotRewritten) {
    const QString key = chatDraftKey(b);
    auto damage = [key](SqliteConnection& c) {
        // The value is JSON that breaks off, so the row exists but cannot be decoded. That differs
        // from a missing row, which is simply an empty draft.
        c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '[1,')", key);
    };
    temp.query(damage);
    await(state->selectTopic(b));
    ASSERT_TRUE(fields().errorText);
    EXPECT_EQ(fields().errorText->text, u("i18n.draft_load_failed"));
    EXPECT_EQ(fields().errorAction, ChatErrorAction::none);
    EXPECT_FALSE(fields().switching);
    EXPECT_FALSE(fields().draftReady) << "the composer stays disabled";
    type(u("typed into a disabled composer"));
    // Gives a delayed save the chance to run, and the switch after it would save too. Neither may
    // write while `draftReady` is false, or the typed text would replace the row that could not be
    // read.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    await(state->selectTopic(a));
    EXPECT_EQ(storedSetting(key), u("[1,"));
}

TEST_F(ChatSwitchingTest, TextTypedJustBeforeASwitchIsSavedUnderTheChatLeft) {
    await(state->selectTopic(a));
    storeDraft(chatDraftKey(b), ChatDraft{u("B's own"), {}});
    type(u("typed in A"));
    // No time passes between typing and the switch, so the delayed save has not run yet. The
    // switch itself has to write the text, and under A's key, before the composer takes B's draft.
    await(state->selectTopic(b));
    EXPECT_EQ(draftText(chatDraftKey(a)), u("typed in A"));
    EXPECT_EQ(draftText(chatDraftKey(b)), u("B's own"));
    EXPECT_EQ(fields().composerText, u("B's own"));
    // A save timer still running from A would fire now and write under the key of the chat shown
    // by then.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    EXPECT_EQ(draftText(chatDraftKey(b)), u("B's own")) << "no late save of A's text";
}

TEST_F(ChatSwitchingTest, ALoadRacingASwitchLeavesTheComposerWithTheChatShown) {
    await(state->selectTopic(a));
    type(u("text of A"));
    storeDraft(chatDraftKey(b), ChatDraft{u("text of B"), {}});
    // The load starts while A is shown and the switch follows before either can read the store.
    // Their results then arrive mixed, and a load that kept to its starting chat would put A back.
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto loading = state->load();
    auto switching = state->selectTopic(b);
    parked.reset();
    await(std::move(switching));
    await(std::move(loading));
    EXPECT_TRUE(switchingTo(b)) << "the reload does not bring the chat left back";
    EXPECT_TRUE(fields().draftReady);
    // The composer's text is saved under the bound key. If it still named A, B's text would
    // overwrite A's draft.
    EXPECT_EQ(fields().boundDraftKey, state->drafts().draftKey());
    EXPECT_EQ(fields().composerText, u("text of B"));
    EXPECT_EQ(draftText(chatDraftKey(a)), u("text of A"));
    EXPECT_EQ(draftText(chatDraftKey(b)), u("text of B"));
}

TEST_F(ChatSwitchingTest, ASecondSwitchWhileOneRunsIsRefused) {
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto first = state->selectTopic(b);
    EXPECT_TRUE(fields().switching);
    // This returns although the database is parked, so the refusal happens before any store call.
    // The first switch still holds the flag and finishes once the park ends.
    await(state->selectTopic(a));
    parked.reset();
    await(std::move(first));
    EXPECT_TRUE(switchingTo(b));
    EXPECT_FALSE(fields().switching);
}

TEST_F(ChatSwitchingTest, AnAgentRunIsPausedUnlessTheTargetIsItsChat) {
    AgentStore agents(store());
    struct Case {
        const char* name;
        bool targetIsAgentsChat;
        int pauses;
    };
    for (const Case& c :
         std::vector<Case>{{"the agent's chat", true, 0}, {"another chat", false, 1}}) {
        SCOPED_TRACE(c.name);
        // No runner is active yet, so this switch cannot add to the pauses counted below.
        await(state->selectTopic(b));
        PausingAgentRunner runner(agents);
        auto task = std::make_shared<AgentTask>(AgentTask::NewTask{});
        // The switch below goes to A. A task of A's keeps running, 0 pauses; a task of B's is
        // paused once.
        task->topicId = c.targetIsAgentsChat ? a : b;
        runner.setTask(task);
        AgentRunner::setActive(&runner);
        await(state->selectTopic(a));
        EXPECT_EQ(runner.pauses, c.pauses);
        // Cleared in each round, because `runner` ends with the round.
        AgentRunner::setActive(nullptr);
    }
}

TEST_F(ChatSwitchingTest, ASwitchDuringAStreamedReplyLeavesTheReplyToItsChat) {
    await(state->selectTopic(b));
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    reply.body("data: " + testsupport::openAiDelta(u("A")) + "\n\n")
        .delay(1000)
        .body("data: " + testsupport::openAiDelta(u("B")) + "\n\n")
        .body("data: [DONE]\n\n");
    server.enqueue(reply);
    type(u("follow-up"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("A"); }));
    await(state->selectTopic(a));
    ASSERT_TRUE(switchingTo(a));
    EXPECT_TRUE(fields().replying) << "the reply goes on";
    QStringList shownAfterSwitch;
    QObject::connect(state.get(), &ChatHomeState::streamingTextChanged,
                     [&] { shownAfterSwitch.append(state->streamingText()); });
    const qint64 before = state->elapsedMs();
    clock.advance(ChatHomeState::tickerMs);
    EXPECT_GT(state->elapsedMs(), before) << "the time still ticks";
    const std::vector<ChatMessage> shownMessages = fields().messages;
    await(std::move(sending));
    // Leaving the chat may clear the streaming text once. Any other entry, such as "AB", would be
    // B's reply showing up in A.
    EXPECT_TRUE(shownAfterSwitch.isEmpty() || shownAfterSwitch == QStringList{QString()});
    EXPECT_EQ(storedMessages(b).back().content, u("AB"));
    EXPECT_EQ(fields().messages.size(), shownMessages.size()) << "the chat shown is left alone";
    const std::vector<ChatTopic> stored = await(store().topics());
    ASSERT_EQ(fields().topics.size(), stored.size());
    EXPECT_EQ(fields().topics.front().id, b);
    // The reply moves B to the front with a newer time. Equal times show that the list was read
    // after the answer was stored, not before.
    EXPECT_EQ(fields().topics.front().updatedAt, stored.front().updatedAt)
        << "the list is refreshed after the reply is stored";
}

TEST_F(ChatSwitchingTest, AReplyStoredWhileItsChatIsReadIsShownWithoutTheRetryCard) {
    await(state->selectTopic(a));
    Reply reply;
    reply.status(200).header("Content-Type", "text/event-stream");
    reply.body("data: " + testsupport::openAiDelta(u("answer A")) + "\n\n")
        .delay(1000)
        .body("data: [DONE]\n\n");
    server.enqueue(reply);
    type(u("follow-up"));
    auto sending = state->send();
    ASSERT_TRUE(spinUntil([&] { return state->streamingText() == u("answer A"); }));
    // B's draft cannot be read, so the switch back has no draft to save: its read of A's
    // messages is its first store call, and the reply's write queues behind that read.
    const QString keyB = chatDraftKey(b);
    auto damage = [keyB](SqliteConnection& c) {
        c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, '[1,')", keyB);
    };
    temp.query(damage);
    await(state->selectTopic(b));
    ASSERT_FALSE(fields().draftReady);
    // The park fixes the order: the switch's read of A first, the reply's write second. That read
    // still ends with the user's "follow-up", which alone would raise the retry card, so the
    // finished reply has to correct what is shown.
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto switching = state->selectTopic(a);
    // Once the client is gone the stream has ended, and the answer waits only for the store.
    // Releasing the park earlier could let the read finish while the reply still runs.
    ASSERT_TRUE(spinUntil([&] { return state->activeClient() == nullptr; }));
    parked.reset();
    await(std::move(switching));
    await(std::move(sending));
    ASSERT_TRUE(switchingTo(a));
    ASSERT_FALSE(fields().messages.empty());
    EXPECT_EQ(fields().messages.back().content, u("answer A"));
    EXPECT_FALSE(fields().errorText) << "the stored answer offers no retry";
}

TEST_F(ChatSwitchingTest, AllDataClearedWhileASaveIsQueuedDropsTheStaleWrite) {
    await(state->newTopic());
    type(u("before the clear"));
    // The clear runs first; the save queued behind it still carries the old epoch.
    auto parked = std::make_unique<ParkedDatabase>(store());
    auto clearing = store().clearAllData();
    // Makes the delayed save fire while the clear is still waiting, so its write is queued second.
    clock.advance(ChatHomeState::draftSaveDelayMs);
    parked.reset();
    await(std::move(clearing));
    // A dropped write leaves the queue as well, so zero means handled, not stored.
    ASSERT_TRUE(spinUntil([&] { return state->draftStore().pending() == 0; }));
    EXPECT_FALSE(storedSetting(chatDraftKey())) << "the write of the old generation is dropped";
    // The composer still holds the text from before the clear. A different stored text shows that
    // the load takes the row and does not keep the old words.
    storeDraft(chatDraftKey(), ChatDraft{u("after the clear"), {}});
    await(state->load());
    EXPECT_TRUE(fields().draftReady);
    EXPECT_EQ(fields().composerText, u("after the clear")) << "the composer is read again";
}

// ---- Moving the draft to a project ----

TEST_F(ChatSwitchingTest, ADraftMovesToAnEmptyProjectDraftWithoutAsking) {
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    await(state->load());
    await(state->newTopic());
    type(u("move me"));
    // The target has no draft to lose, so no alert is shown. The composer keeps its text and is
    // now bound to the project's key.
    const bool moved = await(switcher().draftToProject(service, u("m1"), project));
    EXPECT_TRUE(moved);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_FALSE(storedSetting(chatDraftKey())) << "the source key is removed with the move";
    EXPECT_EQ(draftText(chatDraftKey(std::nullopt, project)), u("move me"));
    EXPECT_EQ(fields().draftProjectId, project);
    EXPECT_EQ(fields().composerText, u("move me"));
    EXPECT_FALSE(fields().switching);
}

TEST_F(ChatSwitchingTest, AProjectDraftIsReplacedOnlyAfterConfirmation) {
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    const QString target = chatDraftKey(std::nullopt, project);
    const ChatAttachment shared = files.write(u("shared.txt"), u("text/plain"), "s", "txt");
    const ChatAttachment own = files.write(u("own.txt"), u("text/plain"), "o", "txt");
    // `shared` is in both drafts and `own` only in the project's, to tell which files a
    // replacement deletes.
    storeDraft(target, ChatDraft{u("project's draft"), {shared, own}});
    await(state->load());
    await(state->selectTopic(a));
    type(u("A's words"));
    state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = {shared}; });

    // The answer is the index of the action: 0 is cancel, 1 is replace.
    host.alertAnswers = {0};
    EXPECT_FALSE(await(switcher().draftToProject(service, u("m1"), project)));
    ASSERT_EQ(host.alerts.size(), 1u);
    const HostAlert& alert = host.alerts.front();
    EXPECT_EQ(alert.title->text, u("i18n.draft_replace_title"));
    EXPECT_EQ(alert.text.text, u("i18n.draft_replace_detail"));
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0], (HostAction{HostText::key(u("i18n.cancel")), false}));
    EXPECT_EQ(alert.actions[1], (HostAction{HostText::key(u("i18n.draft_replace_action")), true}));
    EXPECT_EQ(draftText(target), u("project's draft")) << "declined: nothing written";
    EXPECT_TRUE(switchingTo(a));
    EXPECT_FALSE(fields().switching);

    host.alertAnswers = {1};
    // Replacing deletes the files that only the old project draft used. `own.txt` goes;
    // `shared.txt` stays because the moved draft still lists it.
    EXPECT_TRUE(await(switcher().draftToProject(service, u("m1"), project)));
    EXPECT_EQ(draftText(target), u("A's words"));
    EXPECT_FALSE(storedSetting(chatDraftKey(a))) << "the chat left has no draft any more";
    const QString folder = files.folder() + QLatin1Char('/');
    EXPECT_TRUE(QFile::exists(folder + shared.fileName)) << "the composition still holds it";
    EXPECT_FALSE(QFile::exists(folder + own.fileName));
    // The draft now belongs to a new chat in the project, so A is no longer shown.
    EXPECT_FALSE(fields().currentTopic);
    EXPECT_EQ(fields().attachments, QList<ChatAttachment>{shared});
}

TEST_F(ChatSwitchingTest, ASaveWhileTheDraftMovesNeverBringsItBackUnderTheKeyItLeft) {
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    const QString target = chatDraftKey(std::nullopt, project);
    storeDraft(target, ChatDraft{u("project's draft"), {}});
    await(state->load());
    await(state->selectTopic(a));
    const ChatAttachment file = files.write(u("moved.txt"), u("text/plain"), "m", "txt");
    type(u("A's words"));
    state->update(ChatChange::composer, [&](ChatHomeFields& f) { f.attachments = {file}; });
    // Keeps the alert open, so the test decides when the move goes on.
    host.holdAnswers = true;
    auto moving = switcher().draftToProject(service, u("m1"), project);
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    // The move's write waits behind the park; the window's save comes meanwhile.
    auto parked = std::make_unique<ParkedDatabase>(store());
    ASSERT_TRUE(host.releaseHeld(std::any(1)));
    // One pending write means that the move has been confirmed and its write is queued. Only then
    // does the save below fall into the gap between the move's decision and its result.
    ASSERT_TRUE(spinUntil([&] { return state->draftStore().pending() == 1; }));
    // The composer still shows A's words here, so a plain save would write them under A's key,
    // which the move is about to remove.
    auto saving = state->drafts().saveDraft();
    parked.reset();
    EXPECT_TRUE(await(std::move(saving)));
    EXPECT_TRUE(await(std::move(moving)));
    ASSERT_TRUE(spinUntil([&] { return state->draftStore().pending() == 0; }));
    EXPECT_FALSE(storedSetting(chatDraftKey(a))) << "the chat left holds no draft";
    EXPECT_EQ(draftText(target), u("A's words"));
    EXPECT_EQ(fields().attachments, QList<ChatAttachment>{file});
}

TEST_F(ChatSwitchingTest, AnEmptyCompositionMovesNothingAndShowsTheProjectsDraft) {
    const qint64 project = await(store().saveProject(u("P"), QString(), QString()));
    const QString target = chatDraftKey(std::nullopt, project);
    storeDraft(target, ChatDraft{u("stored for the project"), {}});
    await(state->load());
    await(state->selectTopic(a));
    // With nothing to move there is nothing to replace, so the stored draft needs no confirmation.
    // The call still succeeds and opens the project's composition with its own text.
    EXPECT_TRUE(await(switcher().draftToProject(service, u("m1"), project)));
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(draftText(target), u("stored for the project"));
    EXPECT_EQ(fields().draftProjectId, project);
    EXPECT_EQ(fields().composerText, u("stored for the project"));
}

TEST_F(ChatSwitchingTest, ADraftMoveIsRefusedDuringASwitch) {
    // The flag belongs to another switch. The move returns false and leaves it set, since clearing
    // it would let a further switch in.
    state->update(ChatChange::busy, [](ChatHomeFields& f) { f.switching = true; });
    EXPECT_FALSE(await(switcher().draftToProject(service, u("m1"), std::nullopt)));
    EXPECT_TRUE(fields().switching);
}

TEST_F(ChatSwitchingTest, UnreadableMessagesOfTheTargetGiveTheChatsOwnCardAndKeepTheChatShown) {
    await(state->selectTopic(a));
    auto damage = [this](SqliteConnection& c) {
        c.execute("UPDATE messages SET knowledge_sources = '{not json' WHERE topic_id = ?", b);
        // All of B's messages are damaged. The lowest id is returned because the expected error
        // text names the first one that fails to read.
        return c.queryInt64("SELECT min(id) FROM messages WHERE topic_id = ?", b).value_or(0);
    };
    const qint64 damaged = temp.query(damage);
    // The draft save comes before the read of B's messages, so these words are stored even though
    // the switch then fails and A stays.
    type(u("kept in A"));
    await(state->selectTopic(b));
    EXPECT_TRUE(switchingTo(a));
    ASSERT_TRUE(fields().errorText);
    EXPECT_EQ(fields().errorText->text, ChatDataException(damaged, QString()).message())
        << "the chat's own text, not the draft's";
    EXPECT_FALSE(fields().switching) << "cleared on the failing path too";
    EXPECT_EQ(draftText(chatDraftKey(a)), u("kept in A")) << "saved before the failed read";
}

TEST_F(ChatSwitchingTest, AMessageWithUnreadableAttachmentsOpensWithoutThem) {
    auto damage = [this](SqliteConnection& c) {
        // Unlike damaged knowledge sources, damaged attachments do not stop the switch. The
        // message opens with an empty list and is marked, which tells it apart from one that never
        // had files.
        c.execute("UPDATE messages SET attachments = '{not json' WHERE topic_id = ?", b);
    };
    temp.query(damage);
    await(state->selectTopic(b));
    EXPECT_EQ(fields().shownTopicId(), b);
    EXPECT_FALSE(fields().errorText);
    ASSERT_FALSE(fields().messages.empty());
    EXPECT_TRUE(fields().messages.front().attachmentsUnreadable);
    EXPECT_TRUE(fields().messages.front().attachments.isEmpty());
}
