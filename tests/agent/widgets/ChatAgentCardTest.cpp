// The agent card offscreen: which parts each state of its task shows, that presses reach the
// chat's callbacks and the files, that its local states outlive a rebuild, that the running
// time redraws only its own line, and its frames in light and dark for a look by eye.
#include "agent/widgets/ChatAgentCard.h"

#include "agent/AgentPresentation.h"
#include "agent/widgets/AgentElapsedLine.h"
#include "agent/widgets/AgentFileActionButton.h"
#include "agent/widgets/AgentProgress.h"
#include "agent/widgets/AgentTaskActions.h"
#include "agent/widgets/AgentTextButton.h"
#include "agent/widgets/ProgressRow.h"
#include "chat/MessageInfo.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"
#include "ui/AppTheme.h"
#include "ui/ElidedLinesText.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/KitText.h"
#include "voice/VoiceOverlayValues.h"

#include "support/AgentRunnerRig.h"
#include "support/EnglishTexts.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaintCount.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::click;
using testsupport::u;

// Counts the layout requests, moves and resizes a widget receives.
class CardTestLayoutCount final : public QObject {
public:
    // Qt drops an event filter when its object is destroyed, so the counter can be a local of a
    // test and may go before or after the widget. A filter sees only the events sent to the widget
    // itself, not those of its children.
    explicit CardTestLayoutCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    // Returning false lets the event go on to the widget, so counting changes nothing in how it
    // lays itself out.
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        count +=
            type == QEvent::LayoutRequest || type == QEvent::Move || type == QEvent::Resize ? 1 : 0;
        return false;
    }
};

// A stored step in the shape the task keeps. Only the status and the query differ between steps;
// the query tells the rows apart in the tests, as the name and the empty result are the same for
// each.
Json cardTestStep(const char* status, const std::string& query) {
    return Json{{"name", "search_web"},
                {"arguments", Json{{"query", query}}},
                {"status", status},
                {"result", Json::object()}};
}

// Tests change the shared task in place and then call show(), which builds a new card from it. The
// callbacks of fields() leave their traces in the counters and in chats.
class ChatAgentCardTest : public testing::Test, public AgentRunnerRig {
protected:
    // A paused task that is not live is the starting point, so a test that sets no status sees a
    // stopped card with its controls.
    ChatAgentCardTest() {
        task->status = AgentTask::paused;
        resetWindow();
    }

    // Replacing the window destroys the old one with the card inside it, and the card pointer is
    // not touched here. A caller that had a card must set the pointer to null before show(), which
    // would otherwise delete it a second time.
    void resetWindow() {
        window = std::make_unique<QWidget>();
        window->resize(420, 720);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        // The stretch goes in first, and show() inserts the card at index 0 above it, so the card
        // sits at the top and the spare height stays below.
        column->addStretch(1);
        window->show();
    }

    // The values go in by position. The resume callback starts as null and is set only when asked
    // for, because a card without one offers the way back to the chat instead of a resume.
    ChatAgentCardFields fields(bool live = false, bool withResume = true) {
        ChatAgentCardFields made{task,
                                 live,
                                 [this] { ++stepsOpened; },
                                 nullptr,
                                 [this] { ++pauses; },
                                 [this](AgentChatRequest request) { chats.push_back(request); },
                                 false,
                                 std::nullopt};
        if (withResume) {
            made.onResume = [this] { ++resumes; };
        }
        return made;
    }

    // Shows the card in place of the one before, as the chat's rebuild does.
    ChatAgentCard* show(ChatAgentCardFields made) {
        // Deleting the card also takes it out of the layout, so the new one is alone above the
        // stretch. Pointers a test took from the old card, such as its progress or rows, are dead
        // after this; on the first call the pointer is null and nothing happens.
        delete card;
        // Naming the same task keeps its local states, such as expanded steps, for the new card.
        // The states of other tasks are dropped.
        states.keepOnly({made.task->id});
        card = new ChatAgentCard(std::move(made), parts());
        static_cast<QVBoxLayout*>(window->layout())->insertWidget(0, card);
        // Lets the layout and the show events run, so that visibility, the lines shown and the
        // sizes can be read as soon as show() returns.
        QApplication::processEvents();
        return card;
    }

    ChatAgentCardParts parts() {
        return {host, states,
                AgentResultParts{agents, fileManager, [](QWidget*) -> std::unique_ptr<PageHost> {
                                     return std::make_unique<FakePageHost>();
                                 }}};
    }

    // Replaces all steps: the completed ones come first, then the pending ones, with queries
    // numbered through. setSteps(4, 1) gives q0 to q3 completed and q4 pending.
    void setSteps(int started, int pending) {
        task->steps = Json::array();
        for (int i = 0; i < started + pending; ++i) {
            task->steps.push_back(
                cardTestStep(i < started ? "completed" : "pending", "q" + std::to_string(i)));
        }
    }

    // One entry for each row, in order. A row without a detail gives "-", so it still counts in
    // the size and holds its place in a comparison.
    static QStringList details(const AgentProgress* progress) {
        QStringList shown;
        for (const ProgressRow* row : progress->rows()) {
            shown << (row->detailText() != nullptr ? row->detailText()->text() : u("-"));
        }
        return shown;
    }

    const EnglishTexts english;
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    FakePageHost host;
    FakeFileManager fileManager;
    // The base class is built before the members and host is declared above, so the preferences,
    // the store and the host exist by now.
    AgentCardStates states{AgentTaskActionsParts{host, preferences, store()}};
    // Declared after the host, the file manager and the states, the window is destroyed before
    // them, and the card in it goes while they still exist.
    std::unique_ptr<QWidget> window;
    std::shared_ptr<AgentTask> task = runnableTask(1, 2);
    // The window owns the card once it is in the layout. This pointer only follows it, and must be
    // null whenever the card was destroyed by other means than show().
    ChatAgentCard* card = nullptr;
    std::vector<AgentChatRequest> chats;
    int stepsOpened = 0;
    int pauses = 0;
    int resumes = 0;
};

TEST_F(ChatAgentCardTest, ALiveCardOffersPauseAndAStoppedOneItsControls) {
    task->status = AgentTask::running;
    // A request is running and no step is stored yet, which is the state that gets the activity
    // line instead of step rows.
    task->requests = Json::array({Json{{"round", 1}, {"status", "running"}}});
    show(fields(true));
    EXPECT_EQ(card->titleText()->text(), u("Agent · ") + T(u("i18n.agent_running")));
    ASSERT_NE(card->pauseButton(), nullptr);
    // Pause and the controls exclude each other: a live card has only the first, a stopped one
    // only the second.
    EXPECT_EQ(card->controls(), nullptr);
    EXPECT_EQ(card->resultActions(), nullptr);
    click(card->pauseButton());
    click(card->stepsButton());
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(stepsOpened, 1);
    // Waiting for its first reply: one activity line and the waiting detail.
    ASSERT_EQ(card->progress()->rows().size(), 1U);
    ProgressRow* activity = card->progress()->activityRow();
    ASSERT_NE(activity, nullptr);
    EXPECT_NE(activity->spinner(), nullptr);
    EXPECT_TRUE(activity->titleText()->text().startsWith(u("Round 1")));
    ASSERT_NE(activity->detailText(), nullptr);
    EXPECT_EQ(activity->detailText()->text(), T(u("i18n.agent_waiting_steps")));

    // The same task stored by a run that was interrupted: no run of it here.
    task->steps = Json::array({cardTestStep("running", "tides")});
    // The status still says running, but no live run stands behind it. The card tells an
    // interrupted task by these two together, so neither the title nor the step may claim that
    // work goes on.
    show(fields(false));
    EXPECT_EQ(card->titleText()->text(), u("Agent · ") + T(u("i18n.agent_interrupted")));
    EXPECT_EQ(card->pauseButton(), nullptr);
    ASSERT_NE(card->controls(), nullptr);
    EXPECT_TRUE(card->controls()->recoveryButton()->isVisible());
    ASSERT_EQ(card->progress()->rows().size(), 1U);
    const ProgressRow* left = card->progress()->rows().front();
    // The stored step is still marked running, yet it must not spin: its row takes the pause glyph
    // and the interrupted text.
    EXPECT_EQ(left->spinner(), nullptr);
    EXPECT_EQ(left->glyph(), KitIcons::Glyph::pauseCircle);
    EXPECT_TRUE(left->titleText()->text().endsWith(T(u("i18n.agent_interrupted"))));
}

TEST_F(ChatAgentCardTest, TheResultActionsShowForACompletedAnswerOnly) {
    // The actions need both a completed status and an answer. The last two rows each lack one of
    // them, so a check of a single condition would fail here.
    const struct {
        const char* name;
        QString status;
        QString answer;
        bool results;
    } cases[] = {
        {"completed with an answer", AgentTask::completed, u("The answer"), true},
        {"completed without one", AgentTask::completed, QString(), false},
        {"failed with an answer", AgentTask::failed, u("Half an answer"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        task->status = c.status;
        task->answer = c.answer;
        show(fields());
        // Absent actions are a null pointer, not a hidden widget, while the controls below exist
        // in each case and only their button is hidden.
        EXPECT_EQ(card->resultActions() != nullptr, c.results);
        ASSERT_NE(card->controls(), nullptr);
        // A completed task's controls show nothing.
        EXPECT_EQ(card->controls()->recoveryButton()->isVisible(),
                  c.status != AgentTask::completed);
    }
}

TEST_F(ChatAgentCardTest, TheControlsFollowTheChatsChoiceAndItsResume) {
    // The task stays paused; only the changed selection turns the recovery button into a retry and
    // hides the refine button.
    ChatAgentCardFields retry = fields();
    retry.selectionChanged = true;
    show(std::move(retry));
    EXPECT_EQ(card->controls()->recoveryButton()->label(), T(u("i18n.retry_response")));
    EXPECT_FALSE(card->controls()->refineButton()->isVisible());

    show(fields(false, false));
    EXPECT_EQ(card->controls()->recoveryButton()->label(), T(u("i18n.agent_return_to_chat")));
    click(card->controls()->recoveryButton());
    // The press is answered from the event loop, so the request is waited for rather than read
    // right after the click.
    ASSERT_TRUE(spinUntil([&] { return !chats.empty(); }));
    EXPECT_EQ(resumes, 0);

    // The settings route answers the chat with what the page closed with.
    host.pageAnswers = {std::any(AgentChatRequest{*task, true})};
    // The reference is taken before the card is built and read after it. That works because show()
    // keeps the states of the same task id; the callbacks passed here are null, and the settings
    // callback is there once the card is shown.
    const auto& settings = states.actions({task, nullptr, nullptr, nullptr, false}).inputs();
    show(fields());
    ASSERT_TRUE(settings.onSettings);
    // The settings page is answered by the value queued in the host, so this ends without any
    // press and must give back the same task with its switch flag.
    const std::optional<AgentChatRequest> answered = await(settings.onSettings());
    EXPECT_EQ(host.openedCount<AgentSettingsRequest>(), 1);
    ASSERT_TRUE(answered.has_value());
    EXPECT_EQ(answered->task.id, task->id);
    EXPECT_TRUE(answered->switchModel);
}

TEST_F(ChatAgentCardTest, TheInstructionAndTheErrorShowUnderTheSteps) {
    task->status = AgentTask::failed;
    task->error = u("The service refused the request.");
    // Only the latest instruction is shown: the text begins with "w", not with "first". Ten
    // thousand letters without a space also force the cut, since they cannot fit in three lines at
    // this width.
    task->instructions = {u("first"), QString(10'000, u'w')};
    show(fields());
    ASSERT_NE(card->instructionText(), nullptr);
    EXPECT_TRUE(card->instructionText()->text().startsWith(T(u("i18n.agent_refine")) + u(": w")));
    const QStringList lines = card->instructionText()->shownLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    ASSERT_NE(card->errorText(), nullptr);
    // Compares the text as drawn with the whole error, so a shortened error would fail here.
    EXPECT_EQ(card->errorText()->shownText(), *task->error);
    EXPECT_EQ(card->errorText()->palette().color(QPalette::WindowText),
              IosColors::current().destructive);

    // With nothing to tell, the card has no such widgets at all, rather than empty ones that would
    // still take up room.
    task->instructions.clear();
    task->error.reset();
    show(fields());
    EXPECT_EQ(card->instructionText(), nullptr);
    EXPECT_EQ(card->errorText(), nullptr);
}

TEST_F(ChatAgentCardTest, TheToggleFlipsTheStepsAndItsStateOutlivesARebuild) {
    setSteps(5, 0);
    show(fields());
    AgentProgress* progress = card->progress();
    // Collapsed, the last three of the five steps show, in their order: q0 and q1 are left out.
    EXPECT_EQ(details(progress), (QStringList{u("q2"), u("q3"), u("q4")}));
    ASSERT_NE(progress->toggle(), nullptr);
    EXPECT_EQ(progress->toggle()->objectName(), u("agent-progress-toggle"));
    // The label counts all five steps, not the two that are hidden.
    EXPECT_EQ(progress->toggle()->text(), F(u("i18n.agent_progress_expand"), {u("5")}));
    // The toggle changes the rows inside the same progress widget, so the pointer taken above is
    // still good here. It is not after the next show().
    click(progress->toggle());
    EXPECT_EQ(details(progress).size(), 5);
    EXPECT_EQ(progress->toggle()->text(), T(u("i18n.agent_progress_collapse")));

    // The runner saves another step: the rebuild shows it, still expanded.
    task->steps.push_back(cardTestStep("failed", "q5"));
    show(fields());
    // Six rows are the five before and the new one. A card that had lost its expanded state would
    // show three.
    EXPECT_EQ(details(card->progress()).size(), 6);
    const ProgressRow* failed = card->progress()->rows().back();
    EXPECT_TRUE(failed->failed());
    EXPECT_EQ(failed->glyph(), KitIcons::Glyph::exclamationCircle);
    EXPECT_EQ(failed->iconColour(), IosColors::current().destructive);
    EXPECT_EQ(failed->titleText()->role(), &IosPalette::destructive);

    // Another chat is shown, then this one again: collapsed.
    states.keepOnly({u("another-task")});
    // show() names this task again, but its states were dropped by the call before, so it starts
    // collapsed and shows three of the six steps.
    show(fields());
    EXPECT_EQ(details(card->progress()).size(), 3);

    // A task with two steps shows both, and no toggle; completed, none until expanded.
    setSteps(2, 0);
    show(fields());
    EXPECT_EQ(details(card->progress()).size(), 2);
    EXPECT_EQ(card->progress()->toggle(), nullptr);
    // Completion changes what collapsed means: no row is shown, so even two steps need a toggle to
    // be reached.
    task->status = AgentTask::completed;
    show(fields());
    EXPECT_TRUE(card->progress()->rows().empty());
    ASSERT_NE(card->progress()->toggle(), nullptr);
}

TEST_F(ChatAgentCardTest, OnlyTheElapsedLineFollowsTheTime) {
    task->status = AgentTask::running;
    task->steps = Json::array({cardTestStep("running", "tides")});
    // The pending call points at its step by index, here the first and only one.
    task->pending = Json::array({Json{{"name", "search_web"}, {"step", 0}}});
    // The source of the time is a local of the test. The card bound to it is replaced before the
    // test ends, so no line is left following a source that is gone.
    VoiceOverlayValues elapsed;
    elapsed.setElapsedMs(1'000);
    ChatAgentCardFields live = fields(true);
    live.elapsed = agentElapsedOf(elapsed, &VoiceOverlayValues::elapsedMs,
                                  &VoiceOverlayValues::elapsedMsChanged);
    show(std::move(live));
    AgentElapsedLine* line = card->progress()->elapsedLine();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), F(u("i18n.agent_elapsed"), {formatLoadingDuration(1'000)}));
    // The step running has the spinner, and there is no activity line.
    ASSERT_EQ(card->progress()->rows().size(), 1U);
    EXPECT_NE(card->progress()->rows().front()->spinner(), nullptr);
    EXPECT_EQ(card->progress()->activityRow(), nullptr);

    // Only the line asks for a new frame: no layout request reaches the card, its steps or
    // the line's own box, and no other part moves or changes size.
    // The layout of the first frame settles in a few rounds first.
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
    }
    // The counters start only now, so the layout rounds of the first frame are not counted.
    CardTestLayoutCount cardLayouts(card);
    CardTestLayoutCount progressLayouts(card->progress());
    CardTestLayoutCount rowMoves(card->progress()->rows().front());
    PaintCount linePaints(line);
    // Ten ticks, from 1,050 to 1,500 ms. Events run after each, so a layout request or a paint
    // caused by one tick is delivered before the next.
    for (qint64 ms = 1'050; ms <= 1'500; ms += 50) {
        elapsed.setElapsedMs(ms);
        QApplication::processEvents();
    }
    EXPECT_EQ(line->text(), F(u("i18n.agent_elapsed"), {formatLoadingDuration(1'500)}));
    // At least one paint is asked for, not ten: the test fixes the final text and that the line
    // was redrawn, not how often.
    EXPECT_GE(linePaints.count, 1);
    EXPECT_EQ(cardLayouts.count, 0);
    EXPECT_EQ(progressLayouts.count, 0);
    EXPECT_EQ(rowMoves.count, 0);

    // Not live: no line, and a later tick reaches nothing.
    show(fields(false));
    EXPECT_EQ(card->progress()->elapsedLine(), nullptr);
    // The line that followed this source was deleted with its card. A connection left behind would
    // reach a destroyed object here, so getting past this call is the check.
    elapsed.setElapsedMs(2'000);
}

TEST_F(ChatAgentCardTest, AFileOpensItsPreviewOrItsCopyAndAMissingOneTellsSo) {
    task->status = AgentTask::completed;
    task->answer = u("Done");
    // Writes a real file and returns the record the task keeps of it. The second file is then
    // removed while its record stays, which makes a line whose file is missing.
    const Json plan = await(agents.writeArtifact(task, u("1"), u("Quarterly plan.md"), u("# P")));
    const Json gone = await(agents.writeArtifact(task, u("2"), u("Gone.md"), u("# G")));
    task->artifacts = Json::array({plan, gone});
    ASSERT_TRUE(QFile::remove(agents.artifactFile(*task, gone)));
    show(fields());
    // The missing file still has its line; that it is gone comes out only when it is pressed.
    ASSERT_EQ(card->fileLines().size(), 2U);
    EXPECT_EQ(card->fileLines()[0].name->text(), u("Quarterly plan.md"));

    // The preview page closes at once with an empty result, so the press on the name does not wait
    // for it.
    host.pageAnswers = {std::any()};
    click(card->fileLines()[0].name);
    ASSERT_TRUE(spinUntil([&] { return host.openedCount<AgentArtifactPreviewRequest>() == 1; }));
    // The name leads to the preview page, the button to the file manager, which gets a file under
    // the name the user knows.
    click(card->fileLines()[0].button);
    ASSERT_TRUE(spinUntil([&] { return fileManager.shown.size() == 1; }));
    EXPECT_EQ(QFileInfo(fileManager.shown[0]).fileName(), u("Quarterly plan.md"));
    EXPECT_TRUE(host.alerts.empty());

    click(card->fileLines()[1].button);
    ASSERT_TRUE(spinUntil([&] { return !host.alerts.empty(); }));
    ASSERT_EQ(host.alerts.size(), 1U);
    EXPECT_EQ(host.alerts[0].text, HostText::key(u("i18n.attachment_unavailable")));
    ASSERT_EQ(host.alerts[0].actions.size(), 1U);
    EXPECT_EQ(host.alerts[0].actions[0].label, HostText::key(u("i18n.ok")));
    // Still the one file from before: the missing one never reached the file manager.
    EXPECT_EQ(fileManager.shown.size(), 1);

    // The card goes while the file is sought: no alert follows.
    click(card->fileLines()[1].name);
    // The search started by the click is still under way, and it has to notice that its card is
    // gone before it tells anything.
    delete card;
    // The window no longer holds the deleted card, and a null pointer keeps a later show() from
    // deleting it again.
    card = nullptr;
    // Nothing can be waited for when nothing should happen, so the loop gives a late alert fifty
    // rounds to appear.
    for (int i = 0; i < 50; ++i) {
        QApplication::processEvents();
    }
    EXPECT_EQ(host.alerts.size(), 1U);
}

class ChatAgentCardGallery : public ChatAgentCardTest {
protected:
    // Takes the palette in force before the test, which puts another in its place for each look.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(ChatAgentCardGallery, TheCardInEachState) {
    VoiceOverlayValues elapsed;
    elapsed.setElapsedMs(83'000);
    for (const GalleryLook& look : galleryLooks) {
        SCOPED_TRACE(look.name);
        // The theme comes before the window and the card of each state are made, so they are built
        // with the colours of this look.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        // Settles the layout, then saves the whole window under the state and the look, so
        // "waiting" becomes agent-card-waiting- and the name of the look.
        const auto frame = [&](const char* what) {
            QApplication::processEvents();
            frames.hold();
            frames.save(window->grab().toImage(),
                        QStringLiteral("agent-card-%1-%2").arg(QLatin1String(what), look.name));
        };
        // The old window takes its card with it, so the pointer is cleared before show() can
        // delete it. The new task carries no steps, error or files over from the state before.
        const auto fresh = [&] {
            resetWindow();
            card = nullptr;
            task = runnableTask(1, 2);
        };

        fresh();
        task->status = AgentTask::running;
        task->requests = Json::array({Json{{"round", 1}, {"status", "running"}}});
        show(fields(true));
        frame("waiting");

        fresh();
        task->status = AgentTask::running;
        task->requests = Json::array({Json{{"round", 2}, {"status", "running"}}});
        task->steps = Json::array(
            {cardTestStep("completed", "tide tables"), cardTestStep("running", "harbour times")});
        // The pending call names step 1, the second one, which is the step stored as running.
        task->pending = Json::array({Json{{"name", "search_web"}, {"step", 1}}});
        ChatAgentCardFields live = fields(true);
        live.elapsed = agentElapsedOf(elapsed, &VoiceOverlayValues::elapsedMs,
                                      &VoiceOverlayValues::elapsedMsChanged);
        show(std::move(live));
        frame("step-running");

        fresh();
        // Five steps are more than the collapsed card shows, so there is a toggle to press for the
        // second frame of the same card.
        setSteps(4, 1);
        task->instructions = {u("Keep it to the north coast.")};
        show(fields());
        frame("paused-collapsed");
        click(card->progress()->toggle());
        frame("paused-expanded");

        fresh();
        task->status = AgentTask::failed;
        task->steps =
            Json::array({cardTestStep("completed", "tides"), cardTestStep("failed", "harbour")});
        task->error = u("The model service is not reachable.");
        show(fields());
        frame("failed");

        fresh();
        task->status = AgentTask::completed;
        task->answer = u("The plan is ready.");
        task->steps = Json::array({cardTestStep("completed", "tides")});
        task->artifacts = Json::array(
            {await(agents.writeArtifact(task, u("1"), u("Quarterly plan.md"), u("# P"))),
             await(agents.writeArtifact(task, u("2"), u("Figures.csv"), u("a,b\n")))});
        show(fields());
        frame("completed");

        fresh();
        task->status = AgentTask::paused;
        ChatAgentCardFields retry = fields();
        retry.selectionChanged = true;
        show(std::move(retry));
        frame("retry");
    }
}

} // namespace
