/*
 * Drives the chat controller through the pages it opens (settings, projects, model choice) and
 * checks what it does with their answers. A test queues an answer in the test host, awaits a call
 * on state, then reads the fields, the store and the host's record of pages and notices. Where
 * timing matters the page is held open while the chat changes, so its answer reaches a chat that
 * has moved on. Rows of a table share one controller and one database, so the loops reset flags,
 * notices or stored values where a row would disturb the next.
 */
#include "api/ApiException.h"
#include "chat/ChatDraft.h"
#include "core/PageRequests.h"
#include "core/SettingsKeys.h"
#include "support/ChatHomeFixture.h"
#include "support/PausingAgentRunner.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <functional>

using testsupport::Reply;

namespace {

using testsupport::u;

// Gives each test one stored service and a chat home that has finished its first load. The service
// is added first so that this load already finds it; service() and the model tests build on that.
class ChatNavigationTest : public ChatHomeFixture {
public:
    void SetUp() override {
        serviceId = addService();
        loadFirst();
    }
    // Reads the first loaded service, so the provider list must not be empty: a test that clears
    // the list can't call this, or chatWith(), afterwards.
    ProviderConfig service() { return fields().providers.front(); }
    qint64 project(const char* name) {
        return await(store().saveProject(u(name), QString(), QString()));
    }
    // A stored chat with its first question (with an attachment when asked) and, unless
    // unanswered, its answer.
    qint64 chatWith(std::optional<qint64> projectId = std::nullopt, bool unanswered = false,
                    bool attachment = false) {
        NewTopicDetails details;
        details.projectId = projectId;
        if (attachment) {
            details.attachments = {files.write(u("notes.txt"), u("text/plain"), "text", "txt")};
        }
        const qint64 id =
            await(store().createTopicWithMessage(service(), u("m1"), u("question"), details));
        // Without this the question stays the last message, which is what makes the chat
        // unanswered for the retry card.
        if (!unanswered) {
            (void)await(store().addMessage(id, u("assistant"), u("answer"), u("m1"), service()));
        }
        return id;
    }
    // Starts the operation with its page held open, lets change act while it is open, then
    // closes the page with answer.
    void whilePageOpen(const std::function<QCoro::Task<>()>& start,
                       const std::function<void()>& change, std::any answer) {
        // Holding has to be on before the operation starts; otherwise its page could be answered
        // at once and change would come too late.
        host.holdAnswers = true;
        QCoro::Task<> operation = start();
        // The operation may wait on the store before it gets as far as its page, so this spins
        // until exactly one page is held.
        ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
        change();
        // Switched off before the release, so that holding ends with this one page and doesn't
        // catch one the resumed operation may open.
        host.holdAnswers = false;
        host.releaseHeld(std::move(answer));
        await(std::move(operation));
    }
    // Goes through update() like a real change of the busy state. The pointer to member lets a
    // loop pass the flag as data.
    void setFlag(bool ChatHomeFields::*flag, bool on) {
        state->update(ChatChange::busy, [&](ChatHomeFields& f) { f.*flag = on; });
    }
    // A chat added behind the controller's back shows up only after a reload.
    qint64 addUnseenChat() {
        const qint64 id = chatWith();
        EXPECT_FALSE(listed(id));
        return id;
    }
    // Searches the loaded list, not the database, so for a chat added straight to the store it
    // tells whether a reload has happened.
    bool listed(qint64 topicId) const {
        for (const ChatTopic& topic : fields().topics) {
            if (topic.id == topicId) {
                return true;
            }
        }
        return false;
    }
    QStringList snackKeys() const {
        QStringList keys;
        for (const HostText& text : host.snackBars) {
            keys << text.text;
        }
        return keys;
    }
    // Makes SQLite abort inserts into settings whose key fits the LIKE pattern, so the write fails
    // inside the real store and the controller meets a genuine database error. Other keys stay
    // writable. The counter gives each trigger its own name (refuse_1, refuse_2), because SQLite
    // rejects a second trigger of the same name.
    void refuse(const QString& keyPattern) {
        const QString sql =
            QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON settings WHEN NEW.key LIKE "
                           "'%2' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(++refusals)
                .arg(keyPattern);
        auto job = [sql = sql.toStdString()](SqliteConnection& c) { c.execute(sql); };
        temp.query(job);
    }
    // Every stored setting, so a test can tell that nothing was written.
    QString settingsRows() {
        // The inner ORDER BY fixes the order of the rows, so equal tables give equal text: the
        // rows a=1 and b=2 read "a=1;b=2". Comparing the whole text also catches a write under a
        // key the test did not think of.
        auto job = [](SqliteConnection& c) {
            auto s = c.prepare("SELECT group_concat(key || '=' || value, ';') FROM "
                               "(SELECT key, value FROM settings ORDER BY key)");
            s.step();
            return s.columnText(0);
        };
        return temp.query(job);
    }
    // Sets only the two ids that openAgentChat is tested on. Passing std::nullopt for either gives
    // a task that must be ignored.
    AgentTask taskOf(std::optional<qint64> topicId, std::optional<qint64> userMessageId) {
        AgentTask task(AgentTask::NewTask{});
        task.topicId = topicId;
        task.userMessageId = userMessageId;
        return task;
    }

    // Set in SetUp and used as the provider id in model answers, so that a choice names a service
    // that exists.
    qint64 serviceId = 0;
    int refusals = 0;
};

} // namespace

// ---- The settings hub ----

TEST_F(ChatNavigationTest, TheSettingsHubOpensOverTheChatPageAfterTheDraftIsSaved) {
    // The text is typed but not saved by the test, so the draft found in the store further down
    // can only come from openSettings().
    const qint64 chat = chatWith();
    show(chat);
    type(u("half a thought"));
    await(state->openSettings());
    ASSERT_EQ(host.openedCount<SettingsHubRequest>(), 1);
    EXPECT_EQ(host.desktopChatReturns, 1);
    ASSERT_FALSE(host.focusMoves.empty());
    EXPECT_EQ(host.focusMoves.back(), ChatFocusTarget::none);
    EXPECT_EQ(ChatDraft::decode(storedSetting(chatDraftKey(chat))).text, u("half a thought"));
    // The hub asks the chat whether clearing is allowed now, not when it opened.
    const auto* request = host.lastOpened<SettingsHubRequest>();
    EXPECT_EQ(request->canClearData(), state->canClearData());
    setFlag(&ChatHomeFields::replying, true);
    EXPECT_FALSE(request->canClearData());
    // The request outlives the released screen: its callback can still be called and must then
    // answer false, whatever the chat was doing.
    state->release();
    EXPECT_FALSE(request->canClearData());
}

TEST_F(ChatNavigationTest, AFailedDraftSaveOpensNoSettingsHub) {
    show(chatWith());
    // The trigger goes in after the chat is shown and before the typing, so the new draft text is
    // what meets it. The hub must stay closed then, since the text exists only on the page.
    refuse(u("chat_draft:%"));
    type(u("cannot be kept"));
    await(state->openSettings());
    EXPECT_EQ(host.openedCount<SettingsHubRequest>(), 0);
    EXPECT_TRUE(snackKeys().contains(u("i18n.draft_save_failed")));
}

TEST_F(ChatNavigationTest, TheHubsAnswerDecidesWhatTheChatDoesNext) {
    const qint64 chat = chatWith();
    show(chat);
    // Points at the last message of the chat already shown, so going to the file leaves the same
    // chat up and the check at the end of the loop holds for this row too.
    StoredChatFile file;
    file.topicId = chat;
    file.messageId = await(store().messages(chat)).back().id;
    struct Case {
        const char* name;
        std::any answer;
        bool reloads;
        int desktopChatReturns;
        QString notice; // empty: none
    };
    // Opening the hub counts one return to the chat pane; the stored file leads back into the chat
    // and counts a second. A missing answer and one of an unknown type are both treated as a plain
    // close, which reloads. The id chat + 100 lies well past the four chats the rows add, so no
    // stored chat has it.
    const Case cases[] = {
        {"no answer", std::any(), true, 1, {}},
        {"an answer of another type", std::any(u("stray")), true, 1, {}},
        {"a stored file", std::any(SettingsHubResult(file)), false, 2, {}},
        {"an agent task of a deleted chat",
         std::any(SettingsHubResult(AgentChatRequest{taskOf(chat + 100, 1), false})), false, 1,
         u("i18n.agent_chat_changed")},
    };
    for (const Case& c : cases) {
        host.desktopChatReturns = 0;
        host.snackBars.clear();
        // Stored but not loaded, so whether it is listed after the hub closes shows whether the
        // answer caused a reload.
        const qint64 unseen = addUnseenChat();
        host.pageAnswers = {c.answer};
        await(state->openSettings());
        EXPECT_EQ(host.desktopChatReturns, c.desktopChatReturns) << c.name;
        // Reloading is only checked for rows without a notice; the row with one leaves it open.
        if (c.notice.isEmpty()) {
            EXPECT_EQ(listed(unseen), c.reloads) << c.name;
            EXPECT_TRUE(host.snackBars.empty()) << c.name;
        } else {
            EXPECT_EQ(snackKeys(), QStringList{c.notice}) << c.name;
        }
        EXPECT_TRUE(state->shows(chat)) << c.name;
        // Brings the list back in step with the store, also after the file row, which must not
        // reload by itself.
        await(state->load());
    }
}

// ---- Agent tasks ----

TEST_F(ChatNavigationTest, AnAgentRequestIsIgnoredWithoutItsChatOrMessageOrDuringARun) {
    const qint64 chat = chatWith();
    show(chat);
    struct Case {
        const char* name;
        AgentTask task;
        bool runActive;
    };
    const Case cases[] = {
        {"no chat", taskOf(std::nullopt, 1), false},
        {"no user message", taskOf(chat, std::nullopt), false},
        {"a run in progress", taskOf(chat, 1), true},
    };
    for (const Case& c : cases) {
        // The runner uses the store, so the store is declared first and destroyed last. Only the
        // third row makes its runner active; the first two are therefore refused for their missing
        // id alone.
        AgentStore agents(store());
        PausingAgentRunner runner(agents);
        if (c.runActive) {
            AgentRunner::setActive(&runner);
        }
        // The request asks for the model choice, so wrongly accepting it would leave a page in
        // host.opened.
        await(state->openAgentChat({c.task, true}));
        EXPECT_TRUE(host.opened.empty()) << c.name;
        EXPECT_TRUE(host.snackBars.empty()) << c.name;
    }
}

TEST_F(ChatNavigationTest, AnAgentRequestForTheChatShownOpensTheModelChoiceWhenAsked) {
    const qint64 chat = chatWith();
    show(chat);
    const qint64 message = fields().messages.front().id;
    // The same task is sent twice and only the flag differs: false opens nothing, true opens one
    // model choice. The chat is already up, so neither request has to switch to it.
    await(state->openAgentChat({taskOf(chat, message), false}));
    EXPECT_TRUE(host.opened.empty());
    await(state->openAgentChat({taskOf(chat, message), true}));
    EXPECT_EQ(host.openedCount<ChatModelSelectorRequest>(), 1);
    EXPECT_TRUE(state->shows(chat));
}

TEST_F(ChatNavigationTest, AnAgentRequestForADeletedChatGivesItsNoticeAndOpensNothing) {
    show(chatWith());
    // The database holds a single chat, so 9999 stands for one that is gone. The model choice is
    // asked for as well, to show that the missing chat stops the request before that page.
    await(state->openAgentChat({taskOf(9999, 1), true}));
    EXPECT_EQ(snackKeys(), QStringList{u("i18n.agent_chat_changed")});
    EXPECT_TRUE(host.opened.empty());
}

// ---- Message settings and model settings ----

TEST_F(ChatNavigationTest, TheMessageSettingsGetTheMemorySwitchOnlyOutsideProjects) {
    const qint64 inProject = chatWith(project("A"));
    const qint64 loose = chatWith();
    struct Case {
        const char* name;
        std::function<void()> showIt;
        bool memoryCallbacks;
    };
    // The rows cross stored chat or draft with inside or outside a project. Only the project
    // decides, so a draft must follow its draft project just as a stored chat follows its own.
    const Case cases[] = {
        {"a chat in a project", [&] { show(inProject); }, false},
        {"a chat outside projects", [&] { show(loose); }, true},
        {"a draft in a project", [&] { await(state->newTopic(project("B"), true)); }, false},
        {"a draft outside projects", [&] { await(state->newTopic(std::nullopt, true)); }, true},
    };
    for (const Case& c : cases) {
        c.showIt();
        await(state->openMessageSettings());
        const auto* request = host.lastOpened<MessageSettingsRequest>();
        ASSERT_NE(request, nullptr) << c.name;
        // Tests whether the callbacks were set, without calling them. Inside a project they stay
        // empty, which is how the page learns that there is no switch to offer.
        EXPECT_EQ(bool(request->chatUsesMemory), c.memoryCallbacks) << c.name;
        EXPECT_EQ(bool(request->toggleChatMemory), c.memoryCallbacks) << c.name;
        // Asserted first because the next line calls it, and an empty callback can't be called.
        ASSERT_TRUE(request->canChangeSearch) << c.name;
        EXPECT_EQ(request->canChangeSearch(), state->canChangeSearch()) << c.name;
    }
    EXPECT_EQ(host.desktopChatReturns, 2); // the two new drafts; the page itself keeps the pane
}

TEST_F(ChatNavigationTest, TheMessageSettingsAnswerReloadsOrGoesToTheAgentTask) {
    const qint64 chat = chatWith();
    show(chat);
    const qint64 unseen = addUnseenChat();
    // No answer is queued here, so the page simply closes; the unseen chat turning up shows that
    // this alone reloads the list.
    await(state->openMessageSettings());
    EXPECT_TRUE(listed(unseen));

    // The task names the chat shown and asks for the model choice, so the selector that opens is
    // the visible sign that the answer was passed on as an agent request.
    host.pageAnswers = {
        std::any(AgentChatRequest{taskOf(chat, fields().messages.front().id), true})};
    await(state->openMessageSettings());
    EXPECT_EQ(host.openedCount<ChatModelSelectorRequest>(), 1);
}

TEST_F(ChatNavigationTest, TheMemoryCallbacksOfTheMessageSettingsOutliveTheScreenSafely) {
    show(chatWith());
    await(state->openMessageSettings());
    // A copy, so that the callbacks are held independently of the host's record when they are
    // called after the release.
    const MessageSettingsRequest request = *host.lastOpened<MessageSettingsRequest>();
    state->release();
    // After the release the question is answered with false and the toggle ends without a notice;
    // neither may fail or touch the screen that is gone.
    EXPECT_FALSE(await(request.chatUsesMemory()));
    await(request.toggleChatMemory());
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ChatNavigationTest, TheModelSettingsOpenOverTheChatPageAndReloadAfterwards) {
    show(chatWith());
    const qint64 unseen = addUnseenChat();
    await(state->openModelSettings());
    EXPECT_EQ(host.openedCount<ModelSettingsRequest>(), 1);
    EXPECT_EQ(host.desktopChatReturns, 1);
    EXPECT_TRUE(listed(unseen));
}

// ---- The memory switch ----

TEST_F(ChatNavigationTest, TheMemorySwitchRefusesInProjectsAndWhileMemoryIsOff) {
    const qint64 inProject = chatWith(project("A"));
    const qint64 loose = chatWith();
    struct Case {
        const char* name;
        qint64 chat;
        bool memoryOn;
        QString notice;
    };
    // Each row has one reason to refuse: memory is on for the project chat, and the chat without a
    // project meets the master setting switched off. The notice thus tells which check stopped it.
    const Case cases[] = {
        {"a chat in a project", inProject, true, u("i18n.project_memory_detail")},
        {"memory off", loose, false, u("i18n.memory_master_off")},
    };
    for (const Case& c : cases) {
        await(store().setMemoryEnabled(c.memoryOn));
        show(c.chat);
        // Cleared after show(), so that only notices from the toggle are compared.
        host.snackBars.clear();
        await(state->toggleChatMemory());
        EXPECT_EQ(snackKeys(), QStringList{c.notice}) << c.name;
        // A refusal must leave no override behind, so the store is asked as well as the notice.
        EXPECT_FALSE(await(store().memoryTopicOverride(c.chat))) << c.name;
    }
}

TEST_F(ChatNavigationTest, TheMemorySwitchOfAStoredChatIsWrittenAndShown) {
    await(store().setMemoryEnabled(true));
    // With both settings on, a chat without an override starts with memory on, which the assertion
    // below confirms before the first flip.
    await(store().setMemoryInGlobalPrompt(true));
    const qint64 chat = chatWith();
    show(chat);
    ASSERT_TRUE(fields().chatMemoryOn);
    await(state->toggleChatMemory());
    EXPECT_EQ(await(store().memoryTopicOverride(chat)), false);
    EXPECT_FALSE(fields().chatMemoryOn);
    // Flipping back stores an explicit true instead of removing the override, so the chat keeps
    // its own choice from then on.
    await(state->toggleChatMemory());
    EXPECT_EQ(await(store().memoryTopicOverride(chat)), true);
    EXPECT_TRUE(fields().chatMemoryOn);
}

TEST_F(ChatNavigationTest, TheMemorySwitchOfADraftFlipsAtOnceAndWritesNothing) {
    await(store().setMemoryEnabled(true));
    // With the global prompt setting off, the draft starts without memory, so one flip has to turn
    // it on.
    await(store().setMemoryInGlobalPrompt(false));
    await(state->newTopic(std::nullopt, true));
    ASSERT_FALSE(fields().currentTopic);
    ASSERT_FALSE(fields().chatMemoryOn);
    // Taken after the two memory settings are written and the draft exists, so any later
    // difference would come from the toggle. A draft has no topic id to store an override under;
    // it keeps the choice in draftMemoryOverride.
    const QString before = settingsRows();
    await(state->toggleChatMemory());
    EXPECT_TRUE(fields().chatMemoryOn);
    EXPECT_EQ(fields().draftMemoryOverride, true);
    EXPECT_EQ(settingsRows(), before);
}

TEST_F(ChatNavigationTest, AMemorySwitchFlippedWhileAnotherChatCameUpChangesNothing) {
    await(store().setMemoryEnabled(true));
    const qint64 first = chatWith();
    const qint64 second = chatWith();
    show(first);
    // The update below needs the complete topic and not just its id, so it is fetched from the
    // store beforehand; a read in between would give the toggle time to finish.
    std::optional<ChatTopic> other;
    for (const ChatTopic& topic : await(store().topics())) {
        if (topic.id == second) {
            other = topic;
        }
    }
    ASSERT_TRUE(other);
    // A QCoro task starts running when called and stops at its first wait. It is kept here without
    // being awaited, so the chat can change under it.
    auto toggling = state->toggleChatMemory();
    // The switch's reads wait on the database; the other chat comes up before any answers.
    state->update(ChatChange::shown, [&](ChatHomeFields& f) {
        // Topic and generation change in one update, as when another chat comes up.
        f.currentTopic = other;
        ++f.chatGeneration;
    });
    await(std::move(toggling));
    // The first chat gets no override because it is no longer shown, the second because the switch
    // was not flipped for it.
    EXPECT_FALSE(await(store().memoryTopicOverride(first)));
    EXPECT_FALSE(await(store().memoryTopicOverride(second)));
}

// ---- Projects ----

TEST_F(ChatNavigationTest, TheProjectFilterKeepsAStoredChatForAllChatsAndItsOwnProject) {
    const qint64 a = project("A");
    const qint64 chat = chatWith(a);
    show(chat);
    struct Case {
        const char* name;
        ProjectSelection selection;
    };
    // The chat belongs to project a, so it fits both filters and there is no reason to leave it.
    const Case cases[] = {
        {"all chats", ProjectSelection::allChats()},
        {"its own project", ProjectSelection{a, false}},
    };
    for (const Case& c : cases) {
        host.pageAnswers = {std::any(c.selection)};
        const std::optional<ProjectSelection> answer = await(state->chooseProjects(false));
        EXPECT_EQ(answer, c.selection) << c.name;
        EXPECT_TRUE(state->shows(chat)) << c.name;
        EXPECT_EQ(fields().projectFilter, c.selection) << c.name;
        const auto* request = host.lastOpened<ProjectsScreenRequest>();
        EXPECT_FALSE(request->pickOnly) << c.name;
        EXPECT_TRUE(request->showUngrouped) << c.name;
    }
    // Two rows, each closing the drawer once and opening it once afterwards.
    EXPECT_EQ(host.drawerCloses, 2);
    EXPECT_EQ(host.drawerOpens, 2);
}

TEST_F(ChatNavigationTest, TheDrawerOpensAfterTheFilterOnlyWithoutASidebar) {
    show(chatWith());
    // With a sidebar the chat list is already visible, so the drawer must stay shut after the
    // choice.
    host.sidebarShownNow = true;
    host.pageAnswers = {std::any(ProjectSelection::allChats())};
    (void)await(state->chooseProjects(false));
    EXPECT_EQ(host.drawerOpens, 0);
    host.sidebarShownNow = false;
    (void)await(state->chooseProjects(true));
    EXPECT_EQ(host.drawerOpens, 0); // a picker returns to where it was
    // Both calls close the drawer; only opening it again depends on the sidebar and on the
    // argument.
    EXPECT_EQ(host.drawerCloses, 2);
}

TEST_F(ChatNavigationTest, WhileTheChatWorksTheFilterStaysAndTheNoticeShows) {
    const qint64 a = project("A");
    const qint64 b = project("B");
    // The chat is in project A while the answer names B, so applying the filter would mean leaving
    // a chat that is at work.
    show(chatWith(a));
    for (bool ChatHomeFields::*flag :
         {&ChatHomeFields::attaching, &ChatHomeFields::sending, &ChatHomeFields::replying,
          &ChatHomeFields::isRecording, &ChatHomeFields::transcribing}) {
        setFlag(flag, true);
        host.snackBars.clear();
        host.pageAnswers = {std::any(ProjectSelection{b, false})};
        // No selection comes back, so a caller can tell a refused choice from an applied one.
        EXPECT_FALSE(await(state->chooseProjects(false)));
        EXPECT_EQ(snackKeys(), QStringList{u("i18n.stop_the_current_response_before")});
        EXPECT_EQ(fields().projectFilter, ProjectSelection::allChats());
        // Lowered again so that each flag is tested on its own and not on top of the previous one.
        setFlag(flag, false);
    }
}

TEST_F(ChatNavigationTest, ADraftAlreadyInTheChosenProjectStaysAsItIs) {
    const qint64 a = project("A");
    await(state->newTopic(a, true));
    type(u("kept"));
    // An unchanged generation shows that the draft was kept, not replaced by a new one in the same
    // project; the typed text surviving shows it a second time.
    const qint64 generation = fields().chatGeneration;
    host.pageAnswers = {std::any(ProjectSelection{a, false})};
    EXPECT_EQ(await(state->chooseProjects(false)), (ProjectSelection{a, false}));
    EXPECT_EQ(fields().projectFilter, (ProjectSelection{a, false}));
    EXPECT_EQ(fields().chatGeneration, generation);
    EXPECT_EQ(fields().draftProjectId, a);
    EXPECT_EQ(fields().composerText, u("kept"));
}

TEST_F(ChatNavigationTest, AssigningAProjectMovesTheStoredChatAndFiltersByIt) {
    const qint64 b = project("B");
    const qint64 chat = chatWith();
    show(chat);
    struct Case {
        const char* name;
        ProjectSelection selection;
        std::optional<qint64> stored;
    };
    // The order matters: the second row takes the chat out of the project that the first row put
    // it into. A selection without an id but with true stands for chats outside projects, which is
    // stored as no project at all.
    const Case cases[] = {
        {"into a project", ProjectSelection{b, false}, b},
        {"out of projects", ProjectSelection{std::nullopt, true}, std::nullopt},
    };
    for (const Case& c : cases) {
        host.pageAnswers = {std::any(c.selection)};
        await(state->assignCurrentProject());
        // Unlike the filter, assigning only picks a project, so the page has to be opened in that
        // mode.
        EXPECT_TRUE(host.lastOpened<ProjectsScreenRequest>()->pickOnly) << c.name;
        EXPECT_EQ(fields().projectFilter, c.selection) << c.name;
        ASSERT_TRUE(state->shows(chat)) << c.name;
        EXPECT_EQ(fields().currentTopic->projectId, c.stored) << c.name;
    }
}

TEST_F(ChatNavigationTest, AssigningAProjectWaitsForNoWorkAndDropsALatePick) {
    const qint64 b = project("B");
    const qint64 chat = chatWith();
    const qint64 other = chatWith();
    show(chat);
    // During the first load the request is dropped before a page opens. The flag has to come down
    // again, or the rows below would stop at this same check.
    setFlag(&ChatHomeFields::initialLoading, true);
    await(state->assignCurrentProject());
    EXPECT_TRUE(host.opened.empty());
    setFlag(&ChatHomeFields::initialLoading, false);

    struct Case {
        const char* name;
        std::function<void()> meanwhile;
    };
    const Case cases[] = {
        {"a reply started", [&] { setFlag(&ChatHomeFields::replying, true); }},
        {"another chat came up", [&] { show(other); }},
    };
    for (const Case& c : cases) {
        // Needed in each round, as the second row leaves the other chat on screen.
        show(chat);
        whilePageOpen([&] { return state->assignCurrentProject(); }, c.meanwhile,
                      std::any(ProjectSelection{b, false}));
        // Ends the reply that the first row started; for the second row it changes nothing.
        setFlag(&ChatHomeFields::replying, false);
        EXPECT_EQ(fields().projectFilter, ProjectSelection::allChats()) << c.name;
        // Looks at all stored chats: a late pick must reach neither the chat it was made for nor
        // the one that came up meanwhile.
        for (const ChatTopic& topic : await(store().topics())) {
            EXPECT_FALSE(topic.projectId) << c.name;
        }
    }
}

TEST_F(ChatNavigationTest, AFailedProjectMoveGivesItsNotice) {
    const qint64 b = project("B");
    show(chatWith());
    // Fires only for updates that set project_id, so creating and showing the chat are unaffected
    // and just the move fails.
    auto refuseMoves = [](SqliteConnection& c) {
        c.execute("CREATE TRIGGER refuse_moves BEFORE UPDATE OF project_id ON topics "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    };
    temp.query(refuseMoves);
    host.pageAnswers = {std::any(ProjectSelection{b, false})};
    await(state->assignCurrentProject());
    EXPECT_EQ(snackKeys(), QStringList{u("i18n.project_operation_failed")});
    // The filter follows a move only when it succeeded; here it stays where it was before the
    // pick.
    EXPECT_EQ(fields().projectFilter, ProjectSelection::allChats());
}

// ---- The model ----

TEST_F(ChatNavigationTest, TheModelChoiceOffersTheChatsServiceAndModel) {
    const qint64 chat = chatWith();
    show(chat);
    await(state->changeModel());
    const auto* request = host.lastOpened<ChatModelSelectorRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->options.initialProviderId, serviceId);
    EXPECT_EQ(request->options.initialModel, u("m1"));
    EXPECT_EQ(request->options.providers.size(), 1u);
    EXPECT_EQ(request->options.topics.size(), fields().topics.size());
    // Both loaders are checked before use. The cache answers with nothing because opening the
    // selector fetches no list by itself.
    ASSERT_TRUE(request->options.loadModels);
    ASSERT_TRUE(request->options.cachedModels);
    EXPECT_FALSE(await(request->options.cachedModels(service())));
}

TEST_F(ChatNavigationTest, AStoredChatsNewModelIsWrittenAndTheRetryCardFollowsAnUnansweredFile) {
    struct Case {
        const char* name;
        bool errorShown;
        bool unanswered;
        bool attachment;
        bool retryCard;
    };
    // The first row meets all three conditions (an error card, an unanswered question and a file)
    // and each later row takes one away. The retry card may therefore appear only when they all
    // hold together.
    const Case cases[] = {
        {"error card, unanswered message with a file", true, true, true, true},
        {"no error card", false, true, true, false},
        {"answered", true, false, true, false},
        {"no file", true, true, false, false},
    };
    for (const Case& c : cases) {
        const qint64 chat = chatWith(std::nullopt, c.unanswered, c.attachment);
        show(chat);
        // The card is put up after show() and carries the model action, so in the rows that have
        // one, a later retry or none must come from changeModel().
        state->update(ChatChange::error, [&](ChatHomeFields& f) {
            f.errorText = c.errorShown ? std::optional(HostText::key(u("i18n.request_failed")))
                                       : std::nullopt;
            f.errorAction = c.errorShown ? ChatErrorAction::model : ChatErrorAction::none;
        });
        host.pageAnswers = {std::any(ChatModelSelection{serviceId, u("m2")})};
        await(state->changeModel());
        EXPECT_EQ(fields().currentTopic->model, u("m2")) << c.name;
        std::optional<ChatTopic> stored;
        for (const ChatTopic& topic : await(store().topics())) {
            if (topic.id == chat) {
                stored = topic;
            }
        }
        EXPECT_EQ(stored->model, u("m2")) << c.name;
        // Without a retry card the old error has to go as well, since it belonged to the model
        // that was just replaced.
        if (c.retryCard) {
            EXPECT_EQ(fields().errorText, HostText::key(u("i18n.attachment_model_changed_retry")))
                << c.name;
            EXPECT_EQ(fields().errorAction, ChatErrorAction::retry) << c.name;
        } else {
            EXPECT_FALSE(fields().errorText) << c.name;
            EXPECT_EQ(fields().errorAction, ChatErrorAction::none) << c.name;
        }
        // Choosing a model for a stored chat also makes it the last selection, just as a draft's
        // choice does.
        EXPECT_EQ(await(store().lastChatSelection()), (ChatSelection{serviceId, u("m2")}))
            << c.name;
    }
}

TEST_F(ChatNavigationTest, ADraftsNewModelStaysInTheDraftAndBecomesTheLastSelection) {
    // A stored chat on m1 is there so that the loop below has something the draft's choice could
    // wrongly overwrite.
    const qint64 chat = chatWith();
    await(state->newTopic(std::nullopt, true));
    ASSERT_FALSE(fields().currentTopic);
    // The model m9 occurs nowhere else in the test, so finding it in the draft fields and in the
    // last selection ties both to this answer.
    host.pageAnswers = {std::any(ChatModelSelection{serviceId, u("m9")})};
    await(state->changeModel());
    EXPECT_EQ(fields().draftProviderId, serviceId);
    EXPECT_EQ(fields().draftModel, u("m9"));
    for (const ChatTopic& topic : await(store().topics())) {
        EXPECT_EQ(topic.model, u("m1")) << topic.id << " of chat " << chat;
    }
    EXPECT_EQ(await(store().lastChatSelection()), (ChatSelection{serviceId, u("m9")}));
}

TEST_F(ChatNavigationTest, TheModelChoiceRefusesWhileTheChatWorksAndWithoutServices) {
    show(chatWith());
    for (bool ChatHomeFields::*flag :
         {&ChatHomeFields::replying, &ChatHomeFields::sending, &ChatHomeFields::attaching}) {
        setFlag(flag, true);
        host.snackBars.clear();
        await(state->changeModel());
        EXPECT_EQ(snackKeys(), QStringList{u("i18n.stop_the_current_response_before")});
        EXPECT_TRUE(host.opened.empty());
        setFlag(flag, false);
    }
    // Empties only the loaded list; the service stays in the database. With nothing to choose
    // from, the controller opens the model settings in place of the selector.
    state->update(ChatChange::lists, [](ChatHomeFields& f) { f.providers.clear(); });
    await(state->changeModel());
    EXPECT_EQ(host.openedCount<ModelSettingsRequest>(), 1);
    EXPECT_EQ(host.openedCount<ChatModelSelectorRequest>(), 0);
}

TEST_F(ChatNavigationTest, ALateModelChoiceChangesNothing) {
    const qint64 chat = chatWith();
    const qint64 other = chatWith();
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        QStringList notices;
    };
    // A choice for a chat or draft no longer shown is dropped silently. If the chat is still up
    // but busy, the user gets the same notice as when asking during a reply.
    const Case cases[] = {
        {"another chat came up", [&] { show(other); }, {}},
        {"a new draft came up", [&] { await(state->newTopic(std::nullopt, true)); }, {}},
        {"a reply started",
         [&] { setFlag(&ChatHomeFields::replying, true); },
         {u("i18n.stop_the_current_response_before")}},
    };
    for (const Case& c : cases) {
        show(chat);
        host.snackBars.clear();
        whilePageOpen([&] { return state->changeModel(); }, c.meanwhile,
                      std::any(ChatModelSelection{serviceId, u("late")}));
        // Lowered before the next row calls show() and changeModel(), which would otherwise be
        // refused before opening a page.
        setFlag(&ChatHomeFields::replying, false);
        EXPECT_EQ(snackKeys(), c.notices) << c.name;
        for (const ChatTopic& topic : await(store().topics())) {
            EXPECT_EQ(topic.model, u("m1")) << c.name;
        }
        EXPECT_NE(fields().draftModel, u("late")) << c.name;
        // There may be no last selection at all; the empty default then stands in, so the
        // comparison works in both cases.
        EXPECT_NE(await(store().lastChatSelection()).value_or(ChatSelection{}).model, u("late"))
            << c.name;
    }
}

// ---- The model list ----

TEST_F(ChatNavigationTest, AServiceWithoutAKeyFailsTheModelListWithItsOwnText) {
    // A missing key and an empty one are stored differently but must fail the same way.
    for (const std::optional<QString>& key : {std::optional<QString>(), std::optional(QString())}) {
        const qint64 id = addService(ApiProtocol::openAi, key, u("k1"));
        ProviderConfig keyless;
        // The configuration is read back from the store, since adding a service returns just its
        // id.
        for (const ProviderConfig& p : await(store().providers())) {
            if (p.id == id) {
                keyless = p;
            }
        }
        // Caught by hand because the message, kind and retry mark are checked too; EXPECT_THROW
        // would cover only the type.
        try {
            (void)await(state->loadModels(keyless));
            ADD_FAILURE() << "no failure";
        } catch (const ApiException& failure) {
            EXPECT_EQ(failure.message(), T(u("i18n.enter_api_key_in_settings")));
            EXPECT_EQ(failure.kind(), ApiErrorKind::other);
            EXPECT_FALSE(failure.retrySafe());
        }
    }
    // The key is checked before anything is sent, so the test server must not have seen a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatNavigationTest, AFetchedListIsAnsweredAndCachedWhenItHasModels) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<QStringList> answer; // none: the fetch fails
        bool cached;
    };
    // The first body lists b before a and the answer is a, b, so the list comes back sorted. An
    // empty list is a valid answer but is not cached, while a malformed body and an error status
    // both fail the fetch.
    const Case cases[] = {
        {"a list", Reply::json(200, R"({"data":[{"id":"b"},{"id":"a"}]})"),
         QStringList{u("a"), u("b")}, true},
        {"an empty list", Reply::json(200, R"({"data":[]})"), QStringList{}, false},
        {"a malformed body", Reply::json(200, R"({"data":7})"), std::nullopt, false},
        {"a failed request", Reply::json(500, R"({"error":{"message":"down"}})"), std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        // Removes what an earlier row cached; otherwise the list from the first row would make the
        // later ones look cached.
        await(store().deleteModelCache(serviceId));
        server.enqueue(c.reply);
        std::optional<QStringList> answer;
        try {
            answer = await(state->loadModels(service()));
        } catch (...) {
            answer.reset();
        }
        // Compares optionals, so an empty list and a failed fetch stay two different results.
        EXPECT_EQ(answer, c.answer) << c.name;
        const std::optional<CachedModelList> cache = await(store().cachedModels(service()));
        EXPECT_EQ(cache.has_value(), c.cached) << c.name;
        if (cache) {
            EXPECT_EQ(cache->models, *c.answer) << c.name;
        }
    }
}

TEST_F(ChatNavigationTest, AFailingCacheWriteStillAnswersTheList) {
    // The cached lists are kept as settings rows, so refusing these keys breaks only the caching.
    // The fetched list is already complete by then and must still be handed over.
    refuse(u("model_cache_%"));
    server.enqueue(Reply::json(200, R"({"data":[{"id":"only"}]})"));
    EXPECT_EQ(await(state->loadModels(service())), QStringList{u("only")});
    EXPECT_FALSE(await(store().cachedModels(service())));
}

TEST_F(ChatNavigationTest, TheSelectorsLoaderFetchesThroughTheChat) {
    show(chatWith());
    await(state->changeModel());
    // Copied so that the loader can be called after the page has closed, as a caller that kept it
    // would.
    const ChatModelSelectorRequest request = *host.lastOpened<ChatModelSelectorRequest>();
    server.enqueue(Reply::json(200, R"({"data":[{"id":"x"}]})"));
    EXPECT_EQ(await(request.options.loadModels(service())), QStringList{u("x")});
    // The cache is filled although only the selector's loader was called, which shows that it runs
    // the same fetch-and-cache path as loadModels().
    EXPECT_TRUE(await(store().cachedModels(service())));
}
