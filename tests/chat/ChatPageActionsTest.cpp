/*
 * Drives the chat page's actions against a scripted host and checks what the host was asked to do
 * and what the chat's state holds afterwards. A test loads the state, queues the host's answers,
 * awaits one action, then reads the recorded lists, snack bars, links and page requests. Host,
 * state, store and clipboard live for a whole test, so loops over cases either clear these records
 * or compare with a count taken before the call. Answers have to be queued before the action runs,
 * because it asks for them on its way. Texts are compared as translation keys, which keeps the
 * checks independent of any language.
 */
#include "chat/ChatPageActions.h"

#include "agent/AgentRunner.h"
#include "core/PageRequests.h"
#include "support/ChatHomeFixture.h"
#include "support/FakeClipboard.h"
#include "support/Utf8.h"

#include <memory>

namespace {

using testsupport::u;

// Members are destroyed in reverse order of declaration, so actions_ goes before the clipboard it
// was given. Keep that order when adding fakes that the actions use.
class ChatPageActionsTest : public ChatHomeFixture {
protected:
    ChatPageActions& actions() {
        // Built at the first call and then reused, so one test talks to a single object
        // throughout. The parts are taken from the fixture at that moment, which means state must
        // already exist.
        if (!actions_) {
            actions_ = std::make_unique<ChatPageActions>(
                ChatPageParts{*state, host, store(), messenger, clipboard});
        }
        return *actions_;
    }
    // Gives the keys in the order the bars were shown, so a comparison with a list checks count,
    // order and wording at once. An empty list means that nothing was shown.
    QStringList snackKeys() const {
        QStringList keys;
        for (const HostText& text : host.snackBars) {
            keys.append(text.text);
        }
        return keys;
    }
    // A stored chat of the first service, shown.
    qint64 showChat(std::optional<qint64> projectId = std::nullopt) {
        NewTopicDetails details;
        details.projectId = projectId;
        // Takes the first loaded service, so a service must exist and loadFirst() must have run:
        // front() on an empty list is undefined. The single message "hi" becomes messages.front()
        // of the chat shown.
        const qint64 chat = await(
            store().createTopicWithMessage(fields().providers.front(), u("m1"), u("hi"), details));
        show(chat);
        return chat;
    }
    // Sets the text and the action in one update, the pair that a successful edit has to clear
    // together.
    void raiseError() {
        state->update(ChatChange::error, [](ChatHomeFields& f) {
            f.errorText = HostText::key(u("i18n.api_key_invalid"));
            f.errorAction = ChatErrorAction::configure;
        });
    }

    FakeClipboard clipboard;

private:
    std::unique_ptr<ChatPageActions> actions_;
};

TEST_F(ChatPageActionsTest, CopyingOffersTheTwoFormatsThenSaysHowItWent) {
    struct Case {
        const char* name;
        // Position of the entry picked in the action list: 0 is the Markdown source, 1 the
        // formatted text, and no value means the list was cancelled.
        std::optional<int> choice;
        bool clipboardFails;
        QStringList copied;
        QStringList notices;
    };
    const std::vector<Case> cases = {
        {"markdown source", 0, false, {u("**hi**")}, {u("i18n.copied")}},
        // Without the host's rich clipboard the plain text alone goes to the clipboard.
        {"formatted", 1, false, {u("hi")}, {u("i18n.copied")}},
        {"cancelled", std::nullopt, false, {}, {}},
        {"clipboard refuses", 0, true, {}, {u("i18n.could_not_copy")}},
    };
    loadFirst();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host and clipboard outlive each case. Without clearing, the second case would find
        // two action lists and the size check below would stop the test.
        host.actionLists.clear();
        host.snackBars.clear();
        clipboard.texts.clear();
        clipboard.fails = c.clipboardFails;
        host.actionListAnswers.push_back(c.choice);
        await(actions().copyBubble(u("**hi**"), true));
        ASSERT_EQ(host.actionLists.size(), 1u);
        const HostActionList& list = host.actionLists.front();
        EXPECT_EQ(list.title.text, u("i18n.copy_message"));
        ASSERT_EQ(list.entries.size(), 2u);
        EXPECT_EQ(list.entries[0].label.text, u("i18n.copy_markdown_source"));
        EXPECT_EQ(list.entries[1].label.text, u("i18n.copy_formatted_text"));
        EXPECT_EQ(list.cancel.text, u("i18n.cancel"));
        EXPECT_EQ(clipboard.texts, c.copied);
        EXPECT_EQ(snackKeys(), c.notices);
    }
}

TEST_F(ChatPageActionsTest, ACopyChosenAfterThePageClosedShowsNothing) {
    loadFirst();
    // Held answers keep the copy suspended at its question, which gives the test a point at which
    // to close the page. The count of 1 proves that the question was really asked first.
    host.holdAnswers = true;
    auto copying = actions().copyBubble(u("text"), false);
    ASSERT_EQ(host.heldCount(), 1);
    state->release();
    // Picks entry 0 only after the release, so the copy resumes with a valid choice on a page that
    // is already gone. Answering before the release would test the ordinary path instead.
    host.releaseHeld(std::any(0));
    await(std::move(copying));
    EXPECT_TRUE(host.snackBars.empty());
}

TEST_F(ChatPageActionsTest, OnlyWebLinksWithAHostOpen) {
    struct Case {
        std::optional<QString> link;
        // What the host reports when it is handed a link; false stands for a link that passes the
        // check but that nothing could open.
        bool openerAnswers;
        bool opens;
    };
    const std::vector<Case> cases = {
        {u("https://a.b/x"), true, true},
        {u("http://a.b"), true, true},
        {u("https://a.b/x"), false, false},
        {u("mailto:x@y"), true, false},
        {u("https:///p"), true, false},
        {u("ftp://h/x"), true, false},
        {u(""), true, false},
        {u("http://[::1"), true, false},
        {std::nullopt, true, false},
        {u("javascript:alert(1)"), true, false},
    };
    loadFirst();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.value_or(u("<none>")).toStdString());
        host.links.clear();
        host.snackBars.clear();
        host.linksOpen = c.openerAnswers;
        actions().openMarkdownLink(c.link);
        const bool handedOn = c.opens || (c.link && c.link->startsWith(u("https://a.b")));
        EXPECT_EQ(host.links.size(), handedOn ? 1 : 0);
        EXPECT_EQ(snackKeys(),
                  c.opens ? QStringList() : QStringList{u("i18n.unable_to_open_this_link")});
    }
}

TEST_F(ChatPageActionsTest, EditingTheServiceClearsTheCardOnlyAfterASave) {
    struct Case {
        const char* name;
        std::optional<std::any> editorAnswer;
        bool cleared;
    };
    const std::vector<Case> cases = {
        {"saved", std::any(true), true},
        {"left unsaved", std::any(false), false},
        {"closed without answer", std::nullopt, false},
    };
    const qint64 service = addService();
    loadFirst();
    showChat();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Raised again for each case, because the saved case clears the card and the later ones
        // need it back to show that it stays.
        raiseError();
        host.pageAnswers.clear();
        // A case without an answer queues an empty std::any, which is different from one holding
        // false: the action has to cope with both and keep the card.
        host.pageAnswers.push_back(c.editorAnswer.value_or(std::any()));
        // Opened pages add up over the cases, so each case checks for exactly one more than
        // before.
        const int editorsBefore = host.openedCount<ProviderEditorRequest>();
        await(actions().editCurrentProvider());
        ASSERT_EQ(host.openedCount<ProviderEditorRequest>(), editorsBefore + 1);
        const ProviderEditorRequest* request = host.lastOpened<ProviderEditorRequest>();
        ASSERT_TRUE(request->config);
        EXPECT_EQ(request->config->id, service);
        EXPECT_EQ(fields().errorText.has_value(), !c.cleared);
        EXPECT_EQ(fields().errorAction,
                  c.cleared ? ChatErrorAction::none : ChatErrorAction::configure);
    }
}

// With no service to edit, the action falls back to the list of services and leaves the editor
// closed.
TEST_F(ChatPageActionsTest, EditingWithoutAChatServiceOpensTheServiceList) {
    loadFirst();
    raiseError();
    await(actions().editCurrentProvider());
    EXPECT_EQ(host.openedCount<ProviderEditorRequest>(), 0);
    EXPECT_EQ(host.openedCount<ProviderScreenRequest>(), 1);
}

TEST_F(ChatPageActionsTest, TheDrawerOpensOnlyWhileTheScreenIsShownAndEveryChoiceClosesIt) {
    addService();
    loadFirst();
    actions().openTopics();
    EXPECT_EQ(host.drawerOpens, 1);
    const qint64 chat = showChat();
    await(actions().chooseTopic(chat));
    EXPECT_EQ(host.drawerCloses, 1);
    EXPECT_EQ(host.desktopChatReturns, 1);
    // Each choice raises both counters by one, so the expected numbers below are running totals
    // and depend on the order of the calls.
    await(actions().chooseSearchMatch(chat, 5));
    EXPECT_EQ(host.drawerCloses, 2);
    EXPECT_EQ(host.desktopChatReturns, 2);
    const qint64 project = await(store().saveProject(u("Garden"), u(""), u("")));
    await(actions().newInProject(project));
    EXPECT_EQ(host.drawerCloses, 3);
    // Starting in a project leaves the chat shown and keeps the project on the draft; no chat
    // exists until something is sent.
    EXPECT_FALSE(fields().currentTopic);
    EXPECT_EQ(fields().draftProjectId, project);
    // After the release the same call must do nothing, so the count stays at the 1 reached at the
    // start.
    state->release();
    actions().openTopics();
    EXPECT_EQ(host.drawerOpens, 1);
}

TEST_F(ChatPageActionsTest, SearchSettingsOpenOverTheChatAndTheScreenReloadsAfter) {
    loadFirst();
    const int servicesBefore = int(fields().providers.size());
    // The settings page added a service meanwhile.
    host.pageAnswer = [this](const std::any&) -> QCoro::Task<std::any> {
        ProviderConfig added;
        added.name = u("Added");
        added.baseUrl = QString::fromLatin1(server.url("/v1"));
        added.model = u("m");
        (void)await(store().saveProvider(added, u("k")));
        co_return std::any(std::monostate{});
    };
    await(actions().openSearchSettings());
    EXPECT_EQ(host.openedCount<SearchSettingsRequest>(), 1);
    EXPECT_EQ(host.desktopChatReturns, 1);
    EXPECT_EQ(int(fields().providers.size()), servicesBefore + 1);
}

TEST_F(ChatPageActionsTest, TheProjectPageOpensForAnExistingProjectOnly) {
    addService();
    loadFirst();
    const qint64 project = await(store().saveProject(u("Garden"), u(""), u("")));
    showChat(project);
    await(actions().manageCurrentProject());
    ASSERT_EQ(host.openedCount<ProjectEditorRequest>(), 1);
    EXPECT_EQ(host.lastOpened<ProjectEditorRequest>()->project->name, u("Garden"));
    await(store().deleteProject(project));
    // Points the chat shown at the deleted project by hand, so the second call has an id but no
    // stored project behind it. The count staying at 1 shows that no editor opened for it.
    state->update(ChatChange::shown,
                  [&](ChatHomeFields& f) { f.currentTopic->projectId = project; });
    await(actions().manageCurrentProject());
    EXPECT_EQ(host.openedCount<ProjectEditorRequest>(), 1);
}

TEST_F(ChatPageActionsTest, TheContextWindowPageIsTheChatsOwn) {
    loadFirst();
    await(actions().openContextWindow());
    ASSERT_EQ(host.openedCount<ChatContextRequest>(), 1);
    EXPECT_FALSE(host.lastOpened<ChatContextRequest>()->forAgent);
}

TEST_F(ChatPageActionsTest, AnAgentRunsHereOnlyForARunningTaskOfTheChatShown) {
    addService();
    loadFirst();
    const qint64 chat = showChat();
    struct Case {
        const char* name;
        bool active;
        std::optional<qint64> topicId;
        QString status;
        bool here;
    };
    const std::vector<Case> cases = {
        {"running here", true, chat, AgentTask::running, true},
        {"no run", false, chat, AgentTask::running, false},
        {"another chat", true, chat + 100, AgentTask::running, false},
        {"paused here", true, chat, AgentTask::paused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<AgentRunner> runner = AgentRunner::create(
            {store(), *preferences, storefront, {}, {}, clock, clock, messenger});
        // This local hides the fixture's fields() for the rest of the loop body.
        AgentTask::NewTask fields;
        fields.topicId = c.topicId;
        auto task = std::make_shared<AgentTask>(fields);
        task->status = c.status;
        runner->setTask(task);
        AgentRunner::setActive(c.active ? runner.get() : nullptr);
        // An EXPECT, not an ASSERT: a failure must not leave the loop before the active runner is
        // reset below.
        EXPECT_EQ(actions().agentRunningHere(), c.here);
        // The active runner is a raw pointer shared by the whole process, and this runner dies at
        // the end of the pass. Leaving it set would hand a dangling pointer to the next case or
        // test.
        AgentRunner::setActive(nullptr);
    }
}

TEST_F(ChatPageActionsTest, OnTheNewChatDraftAnAgentRunsHereForARunningTaskWithoutAChat) {
    addService();
    loadFirst();
    ASSERT_FALSE(fields().currentTopic);
    for (const std::optional<qint64> topicId :
         {std::optional<qint64>(), std::optional<qint64>(5)}) {
        const std::shared_ptr<AgentRunner> runner = AgentRunner::create(
            {store(), *preferences, storefront, {}, {}, clock, clock, messenger});
        AgentTask::NewTask fields;
        fields.topicId = topicId;
        auto task = std::make_shared<AgentTask>(fields);
        task->status = AgentTask::running;
        runner->setTask(task);
        AgentRunner::setActive(runner.get());
        // With no chat shown, only a task that has no chat either belongs here; the task of chat 5
        // does not.
        EXPECT_EQ(actions().agentRunningHere(), !topicId);
        AgentRunner::setActive(nullptr);
    }
}

TEST_F(ChatPageActionsTest, TheTaskPageHandsItsChatRequestBackOrTheChatReloads) {
    addService();
    loadFirst();
    const qint64 chat = showChat();
    const qint64 message = fields().messages.front().id;
    AgentTask::NewTask made;
    made.topicId = chat;
    made.userMessageId = message;
    auto task = std::make_shared<AgentTask>(made);

    // The page hands a request for the chat shown, asking for the task's model.
    host.pageAnswers = {AgentChatRequest{*task, true}};
    await(actions().openAgentDetails(task));
    ASSERT_EQ(host.openedCount<AgentTaskPageRequest>(), 1);
    // Compares the pointers: the page gets the very task object passed in, not a copy.
    EXPECT_EQ(host.lastOpened<AgentTaskPageRequest>()->task, task);
    EXPECT_EQ(host.openedCount<ChatModelSelectorRequest>(), 1);

    // Closed with nothing: a message stored meanwhile shows.
    await(
        store().addMessage(chat, u("assistant"), u("later"), u("m1"), fields().providers.front()));
    await(actions().openAgentDetails(task));
    EXPECT_EQ(host.openedCount<AgentTaskPageRequest>(), 2);
    // The "hi" from showChat() plus the reply stored behind the page's back make two, which the
    // fields can only hold after a reload.
    EXPECT_EQ(fields().messages.size(), 2u);
}

} // namespace
