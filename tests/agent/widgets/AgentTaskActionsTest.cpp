// The task controls, the refine popup, the file button and the file preview offscreen: what
// each state shows, that a press reaches its command, the popup's limits and its modal route,
// the preview's kinds and links, and their frames in light and dark for a look by eye.
#include "agent/widgets/AgentTaskActions.h"
#include "agent/AgentTaskActionsState.h"
#include "agent/widgets/AgentArtifactPreview.h"
#include "agent/widgets/AgentFileActionButton.h"
#include "agent/widgets/AgentInstructionDialog.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "i18n/I18n.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/AgentRunnerRig.h"
#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/PausingAgentRunner.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::click;
using testsupport::ended;
using testsupport::Pending;
using testsupport::u;

// The constructor leaves a paused task and an empty shown window. A test then adjusts the task or
// the preferences, builds the controls or a preview inside that window, and presses the real
// buttons. What the presses lead to is read back from the fixture: resumes counts the resume
// command, host records and answers page openings, and previewHosts points at the hosts given to
// the previews.
class AgentTaskActionsTest : public testing::Test, public AgentRunnerRig {
protected:
    AgentTaskActionsTest() {
        // The status is set before any controls are built, because showControls hands this same
        // shared task to the state.
        task->status = AgentTask::paused;
        task->error = u("stopped");
        resetWindow();
    }

    // Assigning the new window deletes the old one together with its child widgets, so pointers to
    // controls or previews obtained earlier are dead after this call.
    void resetWindow() {
        window = std::make_unique<QWidget>();
        window->resize(420, 640);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(16, 16, 16, 16);
        // isVisible() on a child is true only while its ancestors are shown too, so the visibility
        // checks in the tests depend on the window being shown.
        window->show();
    }

    // Builds the state from the fixture's task and puts the controls on top of it. The second
    // callback plays the settings page: it turns the agent switch on and answers no chat request.
    AgentTaskActions* showControls(bool retry = false, bool withResume = true) {
        AgentTaskActionsInputs inputs{
            task, nullptr, [this](AgentChatRequest request) { chats.push_back(request); },
            [this]() -> QCoro::Task<std::optional<AgentChatRequest>> {
                co_await preferences.setAgentEnabled(true);
                co_return std::nullopt;
            },
            retry};
        // Leaving onResume unset is a case of its own. With retry on, the button then reads
        // i18n.agent_return_to_chat instead of i18n.retry_response.
        if (withResume) {
            inputs.onResume = [this] { ++resumes; };
        }
        // Replacing the state destroys the one that earlier controls were built on, so a test that
        // calls this twice runs resetWindow first to remove those controls.
        state = std::make_unique<AgentTaskActionsState>(
            AgentTaskActionsParts{host, preferences, store()}, std::move(inputs));
        // Created without a parent; addWidget below reparents the controls to the window, which
        // then deletes them.
        auto* controls = new AgentTaskActions(*state);
        window->layout()->addWidget(controls);
        // The stretch takes the spare height, so the controls keep their natural size at the top.
        // The cast holds because resetWindow installs a QVBoxLayout.
        static_cast<QVBoxLayout*>(window->layout())->addStretch(1);
        // A layout shows a newly added child through a queued call, so events have to run before a
        // caller may check what is visible.
        QApplication::processEvents();
        return controls;
    }

    // Puts a preview of the given content into the window. The table flag goes into the artifact
    // source, and the entry keeps the same stored file whatever name is shown.
    AgentArtifactPreview* showPreview(const QString& name, const QString& content, bool table) {
        const Json entry{{"name", json::toStd(name)}, {"file", "1.md"}};
        auto* preview = new AgentArtifactPreview(
            AgentArtifactPreviewRequest{task, entry, AgentArtifactSource{content, table}},
            {{agents, fileManager,
              [this](QWidget*) -> std::unique_ptr<PageHost> {
                  // The preview's side receives ownership and the fixture keeps a plain pointer,
                  // which is good only while that owner lives. The list isn't cleared between
                  // previews, so a second one appends to it.
                  auto made = std::make_unique<FakePageHost>();
                  previewHosts.push_back(made.get());
                  return made;
              }},
             nullptr});
        window->layout()->addWidget(preview);
        QApplication::processEvents();
        return preview;
    }

    // The tests see a Linux desktop whatever system they run on. As the first member it is in
    // place before the constructor body makes a widget and goes last among the members.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    std::unique_ptr<QWidget> window;
    // Declared before the state that refers to it, so it is destroyed after that state.
    FakePageHost host;
    // The page's own host first, then its result row's.
    std::vector<FakePageHost*> previewHosts;
    FakeFileManager fileManager;
    // Shared with the state and the previews, so a change made here reaches them without a copy. A
    // plain field change sends no signal, though.
    std::shared_ptr<AgentTask> task = runnableTask(1, 2);
    std::unique_ptr<AgentTaskActionsState> state;
    std::vector<AgentChatRequest> chats;
    int resumes = 0;
};

TEST_F(AgentTaskActionsTest, APausedTaskOffersResumeAndRefineAndAPressReachesItsCommand) {
    AgentTaskActions* controls = showControls();
    EXPECT_EQ(controls->recoveryButton()->objectName(), u("agent-recovery-action"));
    EXPECT_EQ(controls->refineButton()->objectName(), u("agent-refine"));
    EXPECT_EQ(controls->recoveryButton()->label(), T(u("i18n.agent_resume")));
    EXPECT_TRUE(controls->refineButton()->isVisible());
    EXPECT_FALSE(controls->hintText()->isVisible());
    // The fixture's task carries the error "stopped", so this also shows that a paused task's
    // stored error doesn't appear in this line.
    EXPECT_FALSE(controls->errorText()->isVisible());
    click(controls->recoveryButton());
    EXPECT_EQ(resumes, 1);
    // The answer is queued before the press that opens the popup. It holds no text, since the test
    // checks just that the popup was asked for once.
    host.pageAnswers = {std::any()};
    click(controls->refineButton());
    EXPECT_EQ(host.openedCount<AgentInstructionRequest>(), 1);
}

TEST_F(AgentTaskActionsTest, TheSwitchTurnedOffElsewhereOffersTheSettingsAtOnce) {
    AgentTaskActions* controls = showControls();
    // Nothing calls render() after this change: the new label shows that the controls follow the
    // preference themselves.
    await(preferences.setAgentEnabled(false));
    EXPECT_EQ(controls->recoveryButton()->label(), T(u("i18n.agent_enable")));
    EXPECT_FALSE(controls->refineButton()->isVisible());
    // The settings page turns it on again: the computed action comes back.
    click(controls->recoveryButton());
    // The press starts a coroutine that saves the preference, so the label may be read only once
    // the state is no longer busy.
    ASSERT_TRUE(spinUntil([&] { return !state->busy(); }));
    EXPECT_TRUE(preferences.agentEnabled());
    EXPECT_EQ(controls->recoveryButton()->label(), T(u("i18n.agent_resume")));
    EXPECT_TRUE(controls->refineButton()->isVisible());
}

// Both cases run in retry mode and differ just in whether onResume is set, which alone decides the
// button's label.
TEST_F(AgentTaskActionsTest, RetryModeReadsAsARetryWithItsHintAndNoRefine) {
    const struct {
        bool withResume;
        const char* label;
    } cases[] = {{true, "i18n.retry_response"}, {false, "i18n.agent_return_to_chat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the previous case's controls before showControls replaces the state beneath
        // them.
        resetWindow();
        AgentTaskActions* controls = showControls(true, c.withResume);
        EXPECT_EQ(controls->recoveryButton()->label(), T(QString::fromLatin1(c.label)));
        EXPECT_TRUE(controls->hintText()->isVisible());
        EXPECT_EQ(controls->hintText()->key(), u("i18n.agent_model_changed_retry"));
        EXPECT_FALSE(controls->refineButton()->isVisible());
    }
}

TEST_F(AgentTaskActionsTest, ACompletedTaskShowsNothing) {
    // Changed before the controls are built, so their first rendering already sees a completed
    // task.
    task->status = AgentTask::completed;
    AgentTaskActions* controls = showControls();
    for (QWidget* part :
         std::initializer_list<QWidget*>{controls->hintText(), controls->errorText(),
                                         controls->refineButton(), controls->recoveryButton()}) {
        EXPECT_FALSE(part->isVisible());
    }
    // Hidden parts must not leave margins or spacing behind either: the controls should take no
    // height in the page's layout.
    EXPECT_EQ(controls->sizeHint().height(), 0);
}

// The run belongs to another task than the one shown, which makes this a lock across tasks: while
// one run is active, the controls of the others are disabled too.
TEST_F(AgentTaskActionsTest, ARunAnywhereDisablesBothButtonsUntilItsNextUpdate) {
    AgentTaskActions* controls = showControls();
    PausingAgentRunner runner(agents);
    runner.setTask(newTask());
    AgentRunner::setActive(&runner);
    // Setting the active runner doesn't notify the controls by itself; they look again when an
    // update arrives. The runner must therefore be set before the signal is sent.
    emit AgentRunner::updates().updated(runner.task());
    EXPECT_FALSE(controls->recoveryButton()->isEnabled());
    EXPECT_FALSE(controls->refineButton()->isEnabled());
    // A press on the disabled button has to be lost, not kept for later, so the count stays at
    // zero.
    click(controls->recoveryButton());
    EXPECT_EQ(resumes, 0);
    // Cleared before the update so that the controls find no run, and before the local runner goes
    // out of scope, since the active pointer would otherwise dangle.
    AgentRunner::setActive(nullptr);
    emit AgentRunner::updates().updated(runner.task());
    EXPECT_TRUE(controls->recoveryButton()->isEnabled());
    EXPECT_TRUE(controls->refineButton()->isEnabled());
}

// The "context" error code turns the recovery button into one that opens a page, which gives the
// test a wait it can hold open and look at.
TEST_F(AgentTaskActionsTest, BusyDisablesTheButtonsAndAFailureShowsInTheErrorColour) {
    task->errorCode = u("context");
    AgentTaskActions* controls = showControls();
    EXPECT_EQ(controls->recoveryButton()->label(), T(u("i18n.agent_adjust_context")));
    // Set before the press: the opened page stays unanswered, so the busy state lasts long enough
    // to check both buttons.
    host.holdAnswers = true;
    click(controls->recoveryButton());
    EXPECT_FALSE(controls->recoveryButton()->isEnabled());
    EXPECT_FALSE(controls->refineButton()->isEnabled());
    // Holding is switched off first so that the later refine is answered from pageAnswers; then
    // the page still waiting gets its empty answer.
    host.holdAnswers = false;
    host.releaseHeld(std::any(std::monostate()));
    ASSERT_TRUE(spinUntil([&] { return !state->busy(); }));
    EXPECT_TRUE(controls->recoveryButton()->isEnabled());

    // A refine of a task whose row was never stored is refused as stale.
    host.pageAnswers = {std::any(u("More detail"))};
    click(controls->refineButton());
    // The refusal arrives after the press has returned, so the test waits for the line to appear.
    // The assert stops the test if it doesn't, as the checks below read that line.
    ASSERT_TRUE(spinUntil([&] { return controls->errorText()->isVisible(); }));
    EXPECT_EQ(controls->errorText()->shownText(), T(u("i18n.agent_chat_changed")));
    EXPECT_EQ(controls->errorText()->palette().color(QPalette::WindowText),
              IosColors::current().destructive);
    // A refused command must release the buttons again, or the task could not be recovered after
    // one failure.
    EXPECT_TRUE(controls->recoveryButton()->isEnabled());
}

TEST_F(AgentTaskActionsTest, TheFileButtonShowsTheFolderOnDesktopsAndSharesOnPhones) {
    const struct {
        PlatformKind kind;
        const char* tooltip;
    } cases[] = {{PlatformKind::linuxDesktop, "i18n.agent_open_folder"},
                 {PlatformKind::iOS, "i18n.share"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tooltip);
        // Overrides the fixture's desktop setting for this case. It stands before the button so
        // that the button is built, and later destroyed, under the chosen platform.
        const PlatformGuard platform(c.kind);
        int presses = 0;
        AgentFileActionButton button([&presses] { ++presses; });
        button.show();
        // The key and the text are checked apart: the key shows which wording was chosen, the
        // tooltip that it was translated before being set.
        EXPECT_EQ(button.tooltipKey(), QString::fromLatin1(c.tooltip));
        EXPECT_EQ(button.toolTip(), T(QString::fromLatin1(c.tooltip)));
        click(&button);
        EXPECT_EQ(presses, 1);
    }
}

// Opens requests through a real WidgetPageHost over a PageStack. The page table decides how a
// request appears: the instruction request as a modal overlay, the context request as a pushed
// page. Tests hold the answer in a Pending and act on the dialog found in the overlay.
class AgentInstructionRouteTest : public testing::Test {
protected:
    AgentInstructionRouteTest() {
        pages.addModal<AgentInstructionRequest>(
            [](const AgentInstructionRequest&) -> QWidget* { return new AgentInstructionDialog; });
        // A plain page route beside the modal one, so a test can show that both kinds work from
        // the same table.
        pages.add<ChatContextRequest>([this](const ChatContextRequest&) {
            return appPageRoute<std::monostate>([this] {
                page = new QLabel(u("context page"));
                return page;
            });
        });
        stack.resize(600, 700);
        stack.show();
    }

    // Finds the popup by the overlay's object name and gives null when none is open. A closed
    // overlay may linger until its deferred deletion, so flush that before looking for a new one.
    AgentInstructionDialog* dialog() const {
        auto* overlay = stack.findChild<ModalOverlay*>(QStringLiteral("app-modal-popup"));
        return overlay != nullptr ? qobject_cast<AgentInstructionDialog*>(overlay->content())
                                  : nullptr;
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    ManualClock clock;
    // Needed by the stack and by the host, so it has to stay declared ahead of both.
    QWidget* root = new QWidget;
    PageStack stack{root};
    // Built from the members above it, so it comes after them and is destroyed before them.
    WidgetPageHost host{root, pages, links, clipboard, clock};
    // Null until the context route builds its page; afterwards it is compared with the stack's top
    // page.
    QWidget* page = nullptr;
};

TEST_F(AgentInstructionRouteTest, TheModalRouteAnswersTheTrimmedTextAndBlanksDoNothing) {
    Pending<std::optional<QString>> asked(host.open(AgentInstructionRequest{}));
    AgentInstructionDialog* shown = dialog();
    ASSERT_NE(shown, nullptr);
    // The modal lies over the stack and isn't pushed on it, so the depth stays at zero while it is
    // open.
    EXPECT_EQ(stack.depth(), 0);
    QApplication::processEvents();
    EXPECT_EQ(shown->field()->objectName(), u("agent-refine-input"));
    EXPECT_TRUE(shown->field()->edit()->hasFocus());
    EXPECT_EQ(shown->field()->edit()->placeholderText(), T(u("i18n.agent_refine_hint")));
    // The height of the empty field is the measure for the growth checks below, which keeps them
    // independent of the font.
    const int empty = shown->field()->edit()->height();

    // Nothing is left of this text after trimming, so confirming must keep the popup open and the
    // request unanswered.
    shown->field()->setText(u("  \n\t "));
    click(shown->confirmButton());
    EXPECT_FALSE(asked.done());
    // Twenty lines grow the field to six lines, not more.
    shown->field()->setText(QString(u("line\n")).repeated(20));
    QApplication::processEvents();
    const int full = shown->field()->edit()->height();
    EXPECT_GT(full, empty);
    // At most double the empty height plus one pixel: a field of 60 pixels when empty may grow to
    // 121, not 122.
    EXPECT_LE(full, empty * 2 + 1);

    shown->field()->setText(u("  cite every source \n"));
    click(shown->confirmButton());
    ASSERT_TRUE(asked.done());
    // The outer optional says that the request has finished, the inner one carries the text: "
    // cite every source \n" comes back without its outer blanks.
    EXPECT_EQ(asked.value(), std::optional<std::optional<QString>>(u("cite every source")));
    // Deletes the closed popup now, so that dialog() below finds the new one and not the one just
    // answered.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    Pending<std::optional<QString>> cancelled(host.open(AgentInstructionRequest{}));
    ASSERT_NE(dialog(), nullptr);
    // Text is typed before cancelling to show that it is dropped and not answered.
    dialog()->field()->setText(u("kept?"));
    click(dialog()->cancelButton());
    ASSERT_TRUE(cancelled.done());
    // A cancelled popup is finished but has no text: the outer optional is set and the inner one
    // is empty. An open popup would leave the outer one empty.
    EXPECT_EQ(cancelled.value(), std::optional<std::optional<QString>>(std::optional<QString>()));

    // A page route of the same table still pushes its page.
    Pending<std::optional<std::monostate>> pushed(host.open(ChatContextRequest{.forAgent = true}));
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.topPage(), page);
    // The page is popped from outside without giving an answer, and the waiting request must still
    // end.
    stack.pop();
    EXPECT_TRUE(pushed.done());
}

// The limit is 4,000 UTF-16 units. The emoji takes two, so after 3,999 letters it would need units
// 4,000 and 4,001; cutting at the limit would leave half a character.
TEST_F(AgentInstructionRouteTest, APasteStopsAtTheLimitWithoutSplittingAPair) {
    Pending<std::optional<QString>> asked(host.open(AgentInstructionRequest{}));
    ASSERT_NE(dialog(), nullptr);
    QPlainTextEdit* edit = dialog()->field()->edit();
    // 3,999 units, then a pair that would end at unit 4,001.
    edit->insertPlainText(QString(3999, u'a') + u("😀b"));
    // The pair is dropped whole, and the "b" after it doesn't slip into the one free unit: the
    // paste ends where it first fails to fit.
    EXPECT_EQ(edit->toPlainText(), QString(3999, u'a'));
    edit->clear();
    edit->insertPlainText(QString(4001, u'c'));
    // Single units can be cut anywhere, so here the limit is filled exactly: 4,001 letters become
    // 4,000.
    EXPECT_EQ(edit->toPlainText().size(), 4000);
}

TEST_F(AgentTaskActionsTest, TheTablePreviewIsSelectablePlainTextAndMarkdownIsRendered) {
    // The content holds tags on purpose. Read as rich text, <b>b</b> would lose its tags and turn
    // bold; as plain text the file is shown as it is.
    AgentArtifactPreview* table = showPreview(u("data.csv"), u("a,<b>b</b>\n1,2\n"), true);
    ASSERT_NE(table->tableText(), nullptr);
    EXPECT_EQ(table->markdownText(), nullptr);
    EXPECT_EQ(table->tableText()->text(), u("a,<b>b</b>\n1,2\n"));
    EXPECT_EQ(table->tableText()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(table->tableText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_NE(table->actions(), nullptr);
    // Deleting the widget also takes it out of the window's layout, so the second preview is shown
    // alone.
    delete table;

    AgentArtifactPreview* notes = showPreview(u("notes.md"), u("# Notes\n\nText."), false);
    ASSERT_NE(notes->markdownText(), nullptr);
    EXPECT_EQ(notes->tableText(), nullptr);
    EXPECT_TRUE(notes->markdownText()->showImages());
    EXPECT_EQ(notes->markdownText()->data(), u("# Notes\n\nText."));
}

TEST_F(AgentTaskActionsTest, OnlySafeWebLinksOfThePreviewOpen) {
    AgentArtifactPreview* preview =
        showPreview(u("notes.md"), u("[a](https://example.com/)"), false);
    // One preview asks for two hosts, its own first and then its result row's, so front() is the
    // one that its links go through.
    ASSERT_EQ(previewHosts.size(), 2u);
    FakePageHost* previewHost = previewHosts.front();
    // One address for each reason to refuse: a script, a local file, a user name and password in
    // the address, a scheme that isn't a web one, and a bare anchor.
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "https://u:p@x.com/",
                                "ftp://example.com/", "#anchor"}) {
        preview->openLink(QString::fromLatin1(refused));
    }
    EXPECT_TRUE(previewHost->links.isEmpty());
    // The accepted address must arrive unchanged, query included, and be the sole one recorded.
    preview->openLink(u("https://example.com/a?b=1"));
    EXPECT_EQ(previewHost->links, QStringList{u("https://example.com/a?b=1")});
}

// Takes the frames on the same fixture with English texts. The palette guard is made from the
// colours in force before the loop changes the theme.
class AgentTaskActionsGallery : public AgentTaskActionsTest {
protected:
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(AgentTaskActionsGallery, TheControlsThePopupAndThePreviewInEachState) {
    for (const GalleryLook& look : galleryLooks) {
        SCOPED_TRACE(look.name);
        // Applied before the windows of this look are built, so their widgets start out with its
        // colours.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        // Runs pending events first so that layout and visibility are settled, then grabs
        // whichever window is current, since resetWindow replaces it between frames.
        const auto frame = [&](const char* what) {
            QApplication::processEvents();
            frames.hold();
            frames.save(window->grab().toImage(),
                        QStringLiteral("agent-%1-%2").arg(QLatin1String(what), look.name));
        };
        await(preferences.setAgentEnabled(true));
        resetWindow();
        showControls();
        frame("controls-paused");
        // The controls of the previous frame stay in place and change by themselves, so no new
        // window is needed.
        await(preferences.setAgentEnabled(false));
        frame("controls-switch-off");
        await(preferences.setAgentEnabled(true));

        resetWindow();
        task->errorCode = u("model");
        showControls(true);
        frame("controls-retry");
        // The task is shared by the frames of both looks, so the code must go before the next
        // controls are built.
        task->errorCode.reset();

        resetWindow();
        AgentTaskActions* controls = showControls();
        // This task was never stored, so the refine is refused and its message gives the error
        // frame.
        host.pageAnswers = {std::any(u("More"))};
        click(controls->refineButton());
        ASSERT_TRUE(spinUntil([&] { return controls->errorText()->isVisible(); }));
        frame("controls-error");
        task->errorCode = u("context");
        // Writing the error code sends no update, so the controls are drawn again by hand to offer
        // the context action.
        controls->render();
        host.holdAnswers = true;
        click(controls->recoveryButton());
        frame("controls-busy");
        host.holdAnswers = false;
        // Ends the held opening, so the state is idle before the next resetWindow and showControls
        // replace it.
        host.releaseHeld(std::any(std::monostate()));
        ASSERT_TRUE(spinUntil([&] { return !state->busy(); }));
        task->errorCode.reset();

        resetWindow();
        window->setObjectName(QStringLiteral("gallery-window"));
        PageTable pages;
        pages.addModal<AgentInstructionRequest>(
            [](const AgentInstructionRequest&) -> QWidget* { return new AgentInstructionDialog; });
        FakeLinkOpener links;
        FakeClipboard clipboard;
        // The window itself is the root here, without a page stack, so the overlay is looked up
        // among the window's children.
        WidgetPageHost widgetHost(window.get(), pages, links, clipboard, clock);
        Pending<std::optional<QString>> asked(widgetHost.open(AgentInstructionRequest{}));
        frame("refine-dialog");
        auto* overlay = window->findChild<ModalOverlay*>(QStringLiteral("app-modal-popup"));
        ASSERT_NE(overlay, nullptr);
        auto* dialog = qobject_cast<AgentInstructionDialog*>(overlay->content());
        ASSERT_NE(dialog, nullptr);
        // Closes the popup so that the waiting request ends while the local host and page table
        // still exist.
        click(dialog->cancelButton());
        ASSERT_TRUE(asked.done());
        // The overlay is deleted here, before the next resetWindow and before the locals it was
        // opened through go out of scope.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        resetWindow();
        window->resize(420, 560);
        showPreview(u("figures.csv"), u("region,q1,q2\nnorth,12,15\nsouth,9,11\n"), true);
        frame("preview-csv");
        resetWindow();
        window->resize(420, 560);
        showPreview(u("notes.md"),
                    u("# Findings\n\nThe survey shows **growth**.\n\n"
                      "![chart](https://images.example.com/chart.png)\n\n- one\n- two\n"),
                    false);
        frame("preview-markdown");
    }
}

} // namespace
