// The agent cards of the chat page: where each sits, what it offers, what a progress update
// rebuilds, and the task page it opens; saved as PNG files when TAVRINE_GALLERY_DIR names a
// folder.
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "agent/widgets/AgentTaskActions.h"
#include "agent/widgets/AgentTextButton.h"
#include "agent/widgets/ChatAgentCard.h"
#include "chat/ComposerControls.h"
#include "chat/widgets/ChatComposer.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosKit.h"

#include "support/widgets/ChatScreenFixture.h"

#include "support/PausingAgentRunner.h"
#include "support/Utf8.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QTest>

namespace {

using testsupport::u;

// The ids and tasks below stay zero or null until openChatWithTasks fills them, so each test calls
// it first and then finds its cards by message id.
class ChatAgentCardsTest : public ChatScreenFixture {
protected:
    void SetUp() override {
        // The service is stored first: serviceConfig looks it up by this id, and both the topics
        // and the tasks copy their endpoint and protocol from it.
        serviceId = addService();
        await(preferences->setAgentEnabled(true));
    }

    // Saves one task for a user message and returns the same object that went into the save. The
    // status is set after construction, so one helper serves the completed, running and paused
    // cases.
    std::shared_ptr<AgentTask> storedTask(qint64 topicId, qint64 userMessageId,
                                          const QString& status, const QString& goal) {
        const ProviderConfig service = serviceConfig();
        AgentTask::NewTask fields;
        fields.endpoint = service.baseUrl;
        fields.goal = goal;
        fields.model = u("m1");
        fields.protocol = service.protocol;
        fields.providerId = serviceId;
        fields.topicId = topicId;
        fields.userMessageId = userMessageId;
        auto task = std::make_shared<AgentTask>(fields, uuids, clock);
        task->status = status;
        // Only a completed task gets an answer text. A running or paused one keeps whatever answer
        // the constructor gave it.
        if (status == AgentTask::completed) {
            task->answer = u("Three days in Lisbon: the old town, the coast, the hills.");
        }
        AgentStore agents(store());
        await(agents.save(task));
        return task;
    }
    // Reads the providers from the store again on each call. An unknown id gives a default
    // ProviderConfig rather than a failure, so serviceId has to be set before this is of use.
    ProviderConfig serviceConfig() {
        for (const ProviderConfig& service : await(store().providers())) {
            if (service.id == serviceId) {
                return service;
            }
        }
        return {};
    }
    qint64 addUserMessage(qint64 topicId, const QString& text) {
        return await(store().addMessage(topicId, u("user"), text, u("m1"), serviceConfig()));
    }

    // A chat of three questions: the first answered by a completed task, the second's task
    // interrupted by a restart (stored running, no run), the last one's task paused.
    void openChatWithTasks() {
        topicId = await(
            store().createTopicWithMessage(serviceConfig(), u("m1"), u("Plan a trip to Lisbon")));
        // Creating the topic stores the first question too, so its id is read back from the
        // topic's messages instead of being returned by an add.
        firstId = storedMessages(topicId).front().id;
        answered = storedTask(topicId, firstId, AgentTask::completed, u("Plan a trip to Lisbon"));
        secondId = addUserMessage(topicId, u("Find a hotel near the river"));
        interrupted = storedTask(topicId, secondId, AgentTask::running, u("Find a hotel"));
        lastId = addUserMessage(topicId, u("Now book the train"));
        paused = storedTask(topicId, lastId, AgentTask::paused, u("Book the train"));
        // All three tasks are in the store before the page opens, so the page meets them through
        // its ordinary load and no update signal is needed.
        openPage({900, 1100});
        await(page->state().selectTopic(topicId));
        ASSERT_TRUE(frameUntil([&] { return page->state().fields().agentTasks.size() == 3; }));
        frames(3);
        AgentStore agents(store());
        // Tasks are looked up by the id of their user message. The completed one must have its
        // answer message by now, because the optional is dereferenced without a check; that is why
        // the read follows the load.
        answerId = *await(agents.forTopic(topicId)).at(firstId)->answerMessageId;
    }

    ChatMessageList& list() { return *page->findChild<ChatMessageList*>(u("chat-list")); }
    // Gives null for no card and also for two or more, so a duplicate card fails a test just as a
    // missing one does. Fetch the card again after an update, since a rebuild replaces the widget
    // and an older pointer goes stale.
    ChatAgentCard* cardUnder(qint64 messageId) {
        const std::vector<QWidget*> cards = list().cardsFor(messageId);
        return cards.size() == 1 ? qobject_cast<ChatAgentCard*>(cards.front()) : nullptr;
    }
    // isVisibleTo asks whether the button would show if the card did, so a card scrolled out of
    // view or in a hidden parent still counts. A card without controls offers nothing.
    static bool offersResume(const ChatAgentCard* card) {
        return card->controls() != nullptr && card->controls()->refineButton()->isVisibleTo(card);
    }

    qint64 serviceId = 0;
    qint64 topicId = 0;
    qint64 firstId = 0;
    qint64 answerId = 0;
    qint64 secondId = 0;
    qint64 lastId = 0;
    std::shared_ptr<AgentTask> answered;
    std::shared_ptr<AgentTask> interrupted;
    std::shared_ptr<AgentTask> paused;
};

} // namespace

// The second question's task did not finish either, yet its card must offer no resume: being
// unfinished is not enough, the task must also belong to the last message.
TEST_F(ChatAgentCardsTest, CardsSitUnderTheirMessagesAndOnlyTheLastOffersResumeWhileIdle) {
    openChatWithTasks();
    EXPECT_TRUE(list().cardsFor(firstId).empty()) << "the answer is stored: its card moved";
    ChatAgentCard* done = cardUnder(answerId);
    ChatAgentCard* stopped = cardUnder(secondId);
    ChatAgentCard* last = cardUnder(lastId);
    ASSERT_NE(done, nullptr);
    ASSERT_NE(stopped, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(offersResume(stopped));
    EXPECT_TRUE(offersResume(last));
    // Each card lies below its own bubble, inside the row.
    const QRect bubble = list().bubbleFor(lastId)->geometry();
    // QRect::bottom() is top + height - 1: a bubble at 100 that is 40 high ends at 139, so a card
    // starting at 140 passes and one starting at 138 fails.
    EXPECT_GE(last->geometry().top(), bubble.bottom());

    // A reply in progress takes the offer away.
    page->state().update(ChatChange::turn, [](ChatHomeFields& f) { f.replying = true; });
    frames(1);
    // The card is looked up anew, because the state change may have replaced the one held in last.
    EXPECT_FALSE(offersResume(cardUnder(lastId)));
    page->state().update(ChatChange::turn, [](ChatHomeFields& f) { f.replying = false; });
}

TEST_F(ChatAgentCardsTest, AProgressUpdateRebuildsOnlyItsOwnCard) {
    openChatWithTasks();
    // A run elsewhere: its updates reach the cards without a reload of the chat.
    AgentStore agents(store());
    PausingAgentRunner elsewhere(agents);
    // A copy keeps the task's id, which ties the update to the card under the last message, while
    // the stored paused task stays as it was.
    auto live = std::make_shared<AgentTask>(*paused);
    live->status = AgentTask::running;
    elsewhere.setTask(live);
    // The runner holds the live task and is the active one before the signal goes out, so whatever
    // reacts to the update already finds the run.
    AgentRunner::setActive(&elsewhere);
    emit AgentRunner::updates().updated(live);
    frames(2);
    ChatAgentCard* card = cardUnder(lastId);
    ASSERT_NE(card, nullptr);
    EXPECT_NE(card->pauseButton(), nullptr) << "the running task's card is live";
    // The run is this chat's: the composer offers the stop.
    EXPECT_EQ(page->findChild<ChatComposer*>()->rightForm(), ComposerRightForm::stop);

    // The counts are taken after the first update has settled. That one turned the paused card
    // into a live one, and its rebuild must not be mixed up with the one measured next.
    const int cards = list().cardsBuilt();
    const int bubbles = list().bubblesBuilt();
    const ChatAgentCard* done = cardUnder(answerId);
    // The step goes into the very object that the runner holds and the signal carries; a second
    // update then announces it.
    live->steps.push_back(Json{{"status", "running"}});
    emit AgentRunner::updates().updated(live);
    frames(2);
    // One card more, no bubble more, and the completed task's card is still the same widget:
    // together these rule out a rebuild of the whole list.
    EXPECT_EQ(list().cardsBuilt(), cards + 1);
    EXPECT_EQ(list().bubblesBuilt(), bubbles);
    EXPECT_EQ(cardUnder(answerId), done);
    // The runner is a local and setActive took its address, so it is withdrawn before the scope
    // ends.
    AgentRunner::setActive(nullptr);
}

TEST_F(ChatAgentCardsTest, TheStepsOpenTheTaskPageAndItsCloseReloadsTheChat) {
    standInTaskPage();
    openChatWithTasks();
    ChatAgentCard* card = cardUnder(secondId);
    ASSERT_NE(card, nullptr);
    // A message stored behind the chat's back, before the page opens: the stand-in closes at
    // once, so storing it later could race the reload.
    addUserMessage(topicId, u("later"));
    // Three questions and the stored answer to the first make four. The message just added is the
    // fifth, and the page does not know of it yet, so seeing five later proves a reload.
    ASSERT_EQ(page->state().fields().messages.size(), 4u);
    QTest::mouseClick(card->stepsButton(), Qt::LeftButton);
    ASSERT_TRUE(frameUntil([&] { return taskPagesOpened.size() == 1; }));
    EXPECT_EQ(taskPagesOpened.front()->id, interrupted->id);
    // Closed with nothing: the chat reloads and shows it.
    ASSERT_TRUE(frameUntil([&] { return page->state().fields().messages.size() == 5; }));
}

// Each look is taken twice, first with the last task paused and then with it running, and the
// state is put back before the next look starts.
TEST_F(ChatAgentCardsTest, TheCardsInEveryLook) {
    GalleryFrames gallery;
    openChatWithTasks();
    AgentStore agents(store());
    PausingAgentRunner elsewhere(agents);
    for (const GalleryLook& look : galleryLooks) {
        // Made before applyAppTheme, so it receives the palette in force ahead of this look, and
        // it is scoped to one pass of the loop.
        PaletteGuard palette(IosColors::current());
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        frames(2);
        gallery.hold();
        gallery.save(window->grab().toImage(),
                     u("agent-cards-paused-") + QString::fromLatin1(look.name));
        EXPECT_TRUE(offersResume(cardUnder(lastId))) << look.name;

        // Copied afresh from the paused task for each look, so no change made in one pass carries
        // over to the next.
        auto live = std::make_shared<AgentTask>(*paused);
        live->status = AgentTask::running;
        elsewhere.setTask(live);
        AgentRunner::setActive(&elsewhere);
        emit AgentRunner::updates().updated(live);
        frames(2);
        gallery.hold();
        gallery.save(window->grab().toImage(),
                     u("agent-cards-live-") + QString::fromLatin1(look.name));
        EXPECT_NE(cardUnder(lastId)->pauseButton(), nullptr) << look.name;
        AgentRunner::setActive(nullptr);
        // The test does not save the live copy, so loading the chat again brings back the stored
        // paused task, which the next look's first picture and its resume check rely on. The
        // runner is withdrawn first, so the load finds no active run.
        await(page->state().load());
        frames(2);
    }
}
