// The agent task page offscreen: which blocks each kind of task shows, the live status with the
// pause button, the steps written out only when opened, the evidence links, the route's
// answers to the chat, and its frames in light and dark for a look by eye.
#include "agent/widgets/AgentTaskScreen.h"
#include "agent/AgentPresentation.h"
#include "agent/AgentRunner.h"
#include "agent/AgentTaskActionsState.h"
#include "agent/AgentTaskScreenState.h"
#include "agent/AgentTools.h"
#include "agent/widgets/AgentResultActions.h"
#include "agent/widgets/AgentTaskActions.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "i18n/I18n.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/AgentRunnerRig.h"
#include "support/EnglishTexts.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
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
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::click;
using testsupport::Pending;
using testsupport::u;

// Shows the real page in a window, over the rig's storage and runners and with fake page hosts. A
// test shapes the shared task, calls show() and looks up blocks in the page's body by object name.
// Later changes to the task's fields need rebuild() or another show(), whereas a live run brings
// the page up to date itself.
class AgentTaskScreenTest : public testing::Test, public AgentRunnerRig {
protected:
    // The task's row is stored up front. What the tests change afterwards with plain assignments
    // is in memory alone.
    AgentTaskScreenTest() { await(agents.save(task)); }
    ~AgentTaskScreenTest() override {
        // The page goes first, while the members and services its parts refer to still exist.
        // Clearing the active runner then keeps a run from leaking into the next test.
        window.reset();
        AgentRunner::setActive(nullptr);
    }

    // Makes a new set of parts on each call. The host and the runner are factories that capture
    // the fixture, so the page may call them later but must not outlive it.
    AgentTaskPageParts parts() {
        return {[this](QWidget*) -> std::unique_ptr<PageHost> {
                    auto made = std::make_unique<FakePageHost>();
                    // Ownership goes to the page's side and this pointer is only for looking.
                    // Pointers from an earlier page remain in the list after that page is gone.
                    hosts.push_back(made.get());
                    return made;
                },
                [this] { return AgentRunner::create(services()); },
                agents,
                lifecycle,
                preferences,
                files,
                nullptr};
    }

    // Builds the page anew from the current task. The assignment deletes the previous window and
    // its page, so widgets found earlier must not be used after this call.
    AgentTaskScreen* show() {
        window = std::make_unique<QWidget>();
        window->resize(480, 900);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        screen = new AgentTaskScreen(task, parts());
        column->addWidget(screen);
        window->show();
        // The layout shows the added page through a queued call, so events run here before the
        // tests ask what is visible.
        QApplication::processEvents();
        return screen;
    }

    // Searches the whole body, and both the type and the object name must match; otherwise it
    // gives null. Look a block up again after a rebuild, because it may have been made anew.
    template <typename T> T* named(const char* name) const {
        return screen->body()->findChild<T*>(QString::fromLatin1(name));
    }
    template <typename T> QList<T*> allNamed(const char* name) const {
        return screen->body()->findChildren<T*>(QString::fromLatin1(name));
    }
    // Collects the text of the labels in the body whether they are visible or not, so a match
    // proves that a label exists, not that it can be seen.
    QStringList shownTexts() const {
        QStringList texts;
        for (QLabel* label : screen->body()->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        return texts;
    }
    // Matches a part of a label, so a text is also found when it shares a line with others.
    bool showsText(const QString& text) const {
        for (const QString& shown : shownTexts()) {
            if (shown.contains(text)) {
                return true;
            }
        }
        return false;
    }

    // A completed task with everything a finished run leaves.
    void complete() {
        task->status = AgentTask::completed;
        task->answer = u("# Report\n\nThe answer.");
        task->rounds = 3;
        task->calls = 2;
        task->inputTokens = 1200;
        task->outputTokens = 340;
        task->contextTokens = 5000;
        task->contextWindowTokens = 64000;
        task->contextCompacted = true;
        // An earlier refinement, which the page lists with its own prefix.
        task->instructions = {u("Shorter please")};
        task->requests = Json::array({Json{{"round", 1}, {"tools", true}}});
        // The two steps differ in shape: the first has object arguments and a result, the second
        // failed, has an array as arguments and no result.
        task->steps = Json::array({Json{{"name", "search_web"},
                                        {"status", "completed"},
                                        {"arguments", Json{{"query", "rain"}}},
                                        {"result", Json{{"hits", 3}}}},
                                   Json{{"name", "read_webpage"},
                                        {"status", "failed"},
                                        {"arguments", Json::array({1})}}});
        task->artifacts = Json::array({Json{{"file", "report.md"}, {"name", "Report.md"}},
                                       Json{{"file", "1.csv"}, {"name", "Data.csv"}}});
        // Four sources, of which just the first has an address that may open. The others have
        // none, a script, and an address with a user name and password.
        task->sources = Json::array(
            {Json{{"label", "1"},
                  {"title", "Rain atlas"},
                  {"url", "https://rain.example/a"},
                  {"excerpt", "Rain falls."}},
             Json{{"label", "2"}, {"title", "No address"}, {"excerpt", "Kept offline."}},
             Json{{"label", "3"}, {"title", "Script"}, {"url", "javascript:alert(1)"}},
             Json{{"label", "4"}, {"title", "Userinfo"}, {"url", "https://u:p@x.com/"}}});
    }

    PlatformGuard desktop{PlatformKind::linuxDesktop};
    // The page receives this pointer, so assignments in a test reach the task it shows.
    std::shared_ptr<AgentTask> task = runnableTask();
    FakeAppLifecycle lifecycle;
    FakeFileManager files;
    std::vector<FakePageHost*> hosts; // the page's first, then its result row's
    // Owns the page that screen points to; replacing or resetting it leaves screen dangling until
    // show() sets it again.
    std::unique_ptr<QWidget> window;
    AgentTaskScreen* screen = nullptr;
};

// The blocks that depend on content must be missing altogether, not present and empty, so the
// checks look for null and not for hidden widgets.
TEST_F(AgentTaskScreenTest, AnEmptyPausedTaskShowsNoneOfTheOptionalBlocks) {
    show();
    EXPECT_EQ(named<IosSection>("agent-task-artifacts"), nullptr);
    EXPECT_EQ(named<IosSection>("agent-task-sources"), nullptr);
    EXPECT_TRUE(allNamed<QLabel>("agent-task-instruction").isEmpty());
    EXPECT_EQ(screen->answer(), nullptr);
    EXPECT_EQ(screen->body()->findChild<AgentResultActions*>(), nullptr);
    EXPECT_EQ(named<QLabel>("agent-task-error"), nullptr);
    EXPECT_FALSE(showsText(T(u("i18n.agent_context_compacted"))));
    EXPECT_EQ(named<IosActionButton>("agent-task-pause"), nullptr);
    EXPECT_NE(screen->body()->findChild<AgentTaskActions*>(), nullptr);
    EXPECT_EQ(named<QLabel>("agent-task-goal")->text(), task->goal);
    auto* status = named<IosRow>("agent-task-status");
    EXPECT_EQ(status->titleText()->text(), agentStatus(*task));
    // No run is active, so the status row has no spinner; the live test below checks the opposite.
    EXPECT_EQ(status->findChild<IosActivityIndicator*>(), nullptr);
}

TEST_F(AgentTaskScreenTest, ACompletedTaskShowsEveryBlockButNoControls) {
    // Set before the page is built, because the instruction below is compared with literal English
    // words.
    const EnglishTexts english;
    complete();
    show();
    EXPECT_EQ(screen->body()->findChild<AgentTaskActions*>(), nullptr);
    EXPECT_NE(screen->body()->findChild<AgentResultActions*>(), nullptr);
    ASSERT_NE(screen->answer(), nullptr);
    EXPECT_EQ(screen->answer()->data(), task->answer);
    EXPECT_TRUE(screen->answer()->showImages());
    EXPECT_EQ(allNamed<QLabel>("agent-task-instruction").value(0)->text(),
              u("Add an instruction: Shorter please"));
    // The two numbers are the rounds and the calls that complete() sets, in that order.
    EXPECT_EQ(named<IosRow>("agent-task-status")->subtitleText()->text(),
              F(u("i18n.agent_progress"), {u("3"), u("2")}));
    EXPECT_TRUE(showsText(F(u("i18n.agent_context_usage"), {u("5000"), u("64000")})));
    EXPECT_TRUE(showsText(T(u("i18n.agent_context_compacted"))));
    EXPECT_TRUE(showsText(
        F(u("i18n.agent_usage"), {u("1200"), u("340"), T(u("i18n.agent_reported_usage"))})));
    auto* files = named<IosSection>("agent-task-artifacts");
    ASSERT_NE(files, nullptr);
    // Direct children of the box only, so rows nested deeper inside a file's row would not spoil
    // the count of two.
    const QList<IosRow*> rows = files->box()->findChildren<IosRow*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->titleText()->text(), u("Report.md"));
    EXPECT_EQ(rows[1]->titleText()->text(), u("Data.csv"));
    EXPECT_EQ(allNamed<QWidget>("agent-task-source").size(), 4);
    for (const char* block :
         {"agent-task-summary", "agent-task-artifacts", "agent-task-steps", "agent-task-sources"}) {
        // Existence alone would not do here: a section added to a page already shown must also
        // have been made visible.
        EXPECT_TRUE(named<IosSection>(block)->isVisible()) << block;
    }
    EXPECT_TRUE(screen->answer()->isVisible());

    // A completed task without an answer has no result actions.
    task->answer.clear();
    task->usageComplete = false;
    // The fields were written directly, which sends no update, so the page is rebuilt by hand.
    screen->rebuild();
    EXPECT_EQ(screen->body()->findChild<AgentResultActions*>(), nullptr);
    EXPECT_EQ(screen->answer(), nullptr);
    EXPECT_TRUE(showsText(T(u("i18n.agent_partial_usage"))));
    EXPECT_TRUE(named<IosSection>("agent-task-summary")->isVisible()); // made anew, and shown
    EXPECT_TRUE(named<IosSection>("agent-task-sources")->isVisible()); // kept
}

// Steps can be large, here one with a result of 1,048,576 characters, so their data widgets must
// not exist until the section is opened.
TEST_F(AgentTaskScreenTest, TheStepsAreWrittenOutOnlyWhenOpened) {
    complete();
    task->steps.push_back(Json{{"name", "read_webpage"},
                               {"status", "completed"},
                               {"arguments", Json{{"url", "https://a.example/"}}},
                               {"result", std::string(1 << 20, 'x')}});
    show();
    EXPECT_TRUE(allNamed<QWidget>("agent-task-data").isEmpty());
    // Finds the section again on each call instead of keeping a pointer, and presses the first row
    // directly inside its box, which opens and closes the steps.
    const auto toggle = [this] {
        auto* steps = named<IosSection>("agent-task-steps");
        click(steps->box()->findChildren<IosRow*>(Qt::FindDirectChildrenOnly).value(0));
        QApplication::processEvents();
    };
    toggle();
    const QList<QWidget*> blocks = allNamed<QWidget>("agent-task-data");
    // One block for the requests and three for the steps: two from complete() and the large one
    // added above.
    ASSERT_EQ(blocks.size(), 4); // the requests, then one per step
    const auto body = [&](int i) { return blocks[i]->findChild<QPlainTextEdit*>()->toPlainText(); };
    EXPECT_EQ(body(0), QString::fromUtf8(json::dump(task->requests, 2)));
    // A step's block holds only its arguments and result, indented by two; its name and status
    // stand in the label above the text.
    EXPECT_EQ(body(1), u("{\n  \"arguments\": {\n    \"query\": \"rain\"\n  },\n"
                         "  \"result\": {\n    \"hits\": 3\n  }\n}"));
    // No result: only the arguments, here not an object.
    EXPECT_EQ(body(2), u("{\n  \"arguments\": [\n    1\n  ]\n}"));
    // The text must be longer than the result itself, as the arguments and the JSON around it are
    // added. A shortened result would fail here.
    EXPECT_GT(body(3).size(), 1 << 20);
    EXPECT_EQ(blocks[1]->findChildren<QLabel*>().value(0)->text(),
              agentToolLabel(u("search_web")) + u(" · ") + agentStepStatus(task->steps[0], false));
    EXPECT_TRUE(blocks[1]->findChild<QPlainTextEdit*>()->isReadOnly());

    toggle();
    // Closing removes the blocks and doesn't just hide them, so the large text isn't kept in
    // widgets.
    EXPECT_TRUE(allNamed<QWidget>("agent-task-data").isEmpty());
}

TEST_F(AgentTaskScreenTest, OnlySafeSourceLinksOpenThroughTheHost) {
    complete();
    show();
    const QList<IosRow*> titles = allNamed<IosRow>("agent-task-source-title");
    ASSERT_EQ(titles.size(), 4);
    // A source without an address still gets its numbered title, as its excerpt may be of use, but
    // it can't be pressed.
    EXPECT_EQ(titles[1]->titleText()->text(), u("[2] No address"));
    EXPECT_FALSE(titles[1]->tappable());
    // Compares the palette role and not a colour value, so the check holds in light and dark
    // alike.
    EXPECT_EQ(titles[0]->titleText()->role(), &IosPalette::blue);
    // Presses whatever accepts a press, so the test doesn't depend on where a bad address is
    // stopped, at the row or at the opening.
    for (IosRow* title : titles) {
        if (title->tappable()) {
            click(title);
        }
    }
    ASSERT_FALSE(hosts.empty());
    // The list must hold exactly the first source's address: neither the script nor the address
    // with a password may have reached the page's host.
    EXPECT_EQ(hosts.front()->links, QStringList{u("https://rain.example/a")});
}

TEST_F(AgentTaskScreenTest, ALiveRunShowsItsActivityAndThePauseButtonUntilItEnds) {
    const auto chat = AgentRunner::create(services());
    // Placed before the run starts, so that its turn waits and the run is still live when the page
    // is built.
    turns->addHold();
    Pending<bool> running(testsupport::ended(chat->run(task)));
    // The page must not be shown earlier: it would be built before the run has reached its held
    // turn.
    ASSERT_TRUE(spinUntil([this] { return turns->holding(); }));
    show();
    auto* pause = named<IosActionButton>("agent-task-pause");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(screen->body()->findChild<AgentTaskActions*>(), nullptr);
    auto* status = named<IosRow>("agent-task-status");
    // During a run the title tells the current activity; after it, the last check of this test
    // expects the plain status again.
    EXPECT_EQ(status->titleText()->text(), agentActivity(*task));
    EXPECT_NE(status->findChild<IosActivityIndicator*>(), nullptr);

    // The pause ends the held run, and the page then rebuilds itself. Pointers such as pause and
    // status may be dead from here on, so the blocks are looked up again.
    click(pause);
    ASSERT_TRUE(spinUntil([&] { return running.done(); }));
    QApplication::processEvents();
    EXPECT_EQ(named<IosActionButton>("agent-task-pause"), nullptr);
    EXPECT_NE(screen->body()->findChild<AgentTaskActions*>(), nullptr);
    EXPECT_EQ(named<IosRow>("agent-task-status")->titleText()->text(), agentStatus(*task));
}

TEST_F(AgentTaskScreenTest, ATaskLeftRunningReadsInterruptedAndOffersTheControls) {
    const EnglishTexts english;
    // A status of running with no active runner is what a task keeps when its run never got to
    // finish. The page must go by the runner and not by the stored status.
    task->status = AgentTask::running;
    show();
    EXPECT_EQ(named<IosRow>("agent-task-status")->titleText()->text(),
              T(u("i18n.agent_interrupted")));
    EXPECT_NE(screen->body()->findChild<AgentTaskActions*>(), nullptr);
    EXPECT_EQ(named<IosActionButton>("agent-task-pause"), nullptr);
}

TEST_F(AgentTaskScreenTest, TheErrorLineShowsThePagesErrorOverTheTasks) {
    const EnglishTexts english;
    task->status = AgentTask::failed;
    // The error may be a text key, which the page translates before showing it.
    task->error = u("i18n.agent_network_error");
    show();
    EXPECT_EQ(named<QLabel>("agent-task-error")->text(), T(u("i18n.agent_network_error")));
    // No such file was ever written, so opening it fails, and the page's own error must take the
    // place of the task's.
    screen->state().artifact(Json{{"file", "report.md"}, {"name", "Gone"}}, true);
    ASSERT_TRUE(spinUntil([&] {
        // Looked up in each round and checked for null, because a rebuild may replace the line
        // while the test waits.
        auto* line = named<QLabel>("agent-task-error");
        return line && line->text() == T(u("i18n.attachment_unavailable"));
    }));
}

// The page behind its request, answering the chat.
class AgentTaskRouteTest : public AgentTaskScreenTest {
protected:
    // Registers the page under its request with the fixture's parts, but swaps the fake host for a
    // WidgetPageHost on the page itself, so that closing runs through the real stack.
    AgentTaskRouteTest() {
        pages.add<AgentTaskPageRequest>([this](const AgentTaskPageRequest& request) {
            // A fresh copy for each opening, so the changed host stays with this page and doesn't
            // alter parts() for others.
            AgentTaskPageParts made = parts();
            made.host = [this](QWidget* page) -> std::unique_ptr<PageHost> {
                return std::make_unique<WidgetPageHost>(page, pages, links, clipboard, clock);
            };
            return agentTaskScreenRoute(request, made);
        });
        stack.resize(600, 800);
        stack.show();
    }

    // The page opened last; a closed one may wait for its deletion.
    AgentTaskScreen* shown() const { return stack.findChildren<AgentTaskScreen*>().value(0); }

    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    QWidget* root = new QWidget;
    PageStack stack{root};
    // Made last from the root, table, fakes and clock, so it is destroyed before the members it
    // refers to.
    WidgetPageHost host{root, pages, links, clipboard, clock};
};

TEST_F(AgentTaskRouteTest, TheBackButtonAnswersNothingAndTheControlsAnswerTheirRequest) {
    task->status = AgentTask::failed;
    Pending<std::optional<AgentChatRequest>> back(host.open(AgentTaskPageRequest{task}));
    ASSERT_NE(shown(), nullptr);
    // The first navigation button of the app bar is the one that goes back.
    click(shown()->findChild<IosAppBar*>()->findChild<IosNavButton*>());
    ASSERT_TRUE(spinUntil([&] { return back.done(); }));
    ASSERT_TRUE(back.value().has_value());
    // Leaving the page finishes the request, so the outer optional is set, but there is no chat
    // request inside it.
    EXPECT_FALSE(back.value()->has_value());
    // The closed page waits for its deletion; without this, shown() could return it instead of the
    // page opened next.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(shown(), nullptr);

    Pending<std::optional<AgentChatRequest>> chat(host.open(AgentTaskPageRequest{task}));
    ASSERT_NE(shown(), nullptr);
    // Calls the callback that the page gave its controls, without going through a button, so this
    // tests the way from the controls to the route's answer.
    shown()->state().actions().inputs().onChat(AgentChatRequest{*task, true});
    ASSERT_TRUE(spinUntil([&] { return chat.done(); }));
    // Two levels again: the page has finished, and this time it brought a request with it.
    ASSERT_TRUE(chat.value() && chat.value()->has_value());
    EXPECT_EQ(chat.value()->value().task.id, task->id);
    EXPECT_TRUE(chat.value()->value().switchModel);
}

// Frames of the page with English texts; the palette guard takes the colours before the loop
// changes them.
class AgentTaskScreenGallery : public AgentTaskScreenTest {
protected:
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(AgentTaskScreenGallery, EveryKindOfTask) {
    for (const GalleryLook& look : galleryLooks) {
        SCOPED_TRACE(look.name);
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        // Settles pending events before the grab and reads the window when called, because show()
        // makes a new one for nearly every frame.
        const auto frame = [&](const char* what) {
            QApplication::processEvents();
            frames.hold();
            frames.save(window->grab().toImage(),
                        QStringLiteral("agent-task-%1-%2").arg(QLatin1String(what), look.name));
        };
        *task = *runnableTask();
        // The task was just overwritten in place: the pointer stays the same, while what
        // complete() left from the previous look is gone.
        show();
        frame("empty-paused");

        task->status = AgentTask::failed;
        task->error = u("i18n.agent_network_error");
        show();
        frame("failed");

        task->status = AgentTask::running;
        // Otherwise the message of the failed frame would still show in this one.
        task->error.reset();
        show();
        frame("interrupted");

        {
            const auto chat = AgentRunner::create(services());
            // The frame before left the status at running, so it is set back before a real run
            // starts.
            task->status = AgentTask::paused;
            turns->addHold();
            Pending<bool> running(testsupport::ended(chat->run(task)));
            ASSERT_TRUE(spinUntil([this] { return turns->holding(); }));
            show();
            frame("live");
            // The page goes before the run is paused, so the run ends with no page left to
            // rebuild.
            window.reset();
            chat->pause();
            // Waits for the run to finish before the block ends and releases its runner.
            ASSERT_TRUE(spinUntil([&] { return running.done(); }));
        }

        complete();
        show();
        // Opened through the state and not by a press, so that the frame includes the written-out
        // steps.
        screen->state().toggleSteps();
        // Much taller than the 900 pixels of the other frames, to make room for the long completed
        // page with its steps open.
        window->resize(480, 2400);
        frame("completed");
        EXPECT_NE(screen->body()->findChild<AgentResultActions*>(), nullptr);
    }
}

} // namespace
