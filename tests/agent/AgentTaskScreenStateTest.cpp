// The agent task page's controller over real runners and a real store: attaching to the run of
// its task in progress and never to another's, its own run that outlives the page, pausing
// from the page and at "detached", the failures it shows, its links and its hand-over to the
// chat.
#include "agent/AgentTaskScreenState.h"
#include "agent/AgentTaskActionsState.h"
#include "core/PageRequests.h"

#include "support/AgentRunnerRig.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/PausingAgentRunner.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ended;
using testsupport::Pending;
using testsupport::u;

class AgentTaskScreenStateTest : public testing::Test, public AgentRunnerRig {
protected:
    AgentTaskScreenStateTest() { await(agents.save(task)); }
    ~AgentTaskScreenStateTest() override {
        state.reset();
        AgentRunner::setActive(nullptr);
    }

    AgentTaskScreenParts parts() {
        return {host,
                [this] {
                    ++runnersMade;
                    if (beforeRunner) {
                        beforeRunner();
                    }
                    auto runner = AgentRunner::create(services());
                    made = runner;
                    return runner;
                },
                agents,
                lifecycle,
                preferences,
                files};
    }

    AgentTaskScreenState& open() {
        state = std::make_unique<AgentTaskScreenState>(task, parts());
        QObject::connect(state.get(), &AgentTaskScreenState::changed, [this] { ++changes; });
        return *state;
    }

    // A run of the task as the chat starts it, held in its first model request.
    std::shared_ptr<AgentRunner> chatRun() {
        auto runner = AgentRunner::create(services());
        turns->addHold();
        chatRunning = std::make_unique<Pending<bool>>(ended(runner->run(task)));
        EXPECT_TRUE(spinUntil([this] { return turns->holding(); }));
        return runner;
    }

    std::shared_ptr<AgentTask> task = runnableTask();
    FakePageHost host;
    FakeAppLifecycle lifecycle;
    FakeFileManager files;
    std::unique_ptr<AgentTaskScreenState> state;
    std::unique_ptr<Pending<bool>> chatRunning;
    std::weak_ptr<AgentRunner> made;
    std::function<void()> beforeRunner;
    int runnersMade = 0;
    int changes = 0;
};

TEST_F(AgentTaskScreenStateTest, AttachesToTheRunOfItsTaskAndPausesIt) {
    const auto chat = chatRun();
    AgentTaskScreenState& page = open();
    EXPECT_EQ(page.attached(), chat.get());
    EXPECT_TRUE(page.busy());
    EXPECT_EQ(page.task(), task);

    page.run(); // nothing while the attached run goes
    EXPECT_EQ(runnersMade, 0);

    page.pause();
    ASSERT_TRUE(spinUntil([this] { return chatRunning->done(); }));
    EXPECT_GT(changes, 0); // the chat runner's signals reach the page
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_TRUE(page.actions().visible());
}

TEST_F(AgentTaskScreenStateTest, StaysIdleWhileAnotherTaskRuns) {
    PausingAgentRunner other(agents);
    other.setTask(runnableTask());
    AgentRunner::setActive(&other);
    AgentTaskScreenState& page = open();
    EXPECT_EQ(page.attached(), nullptr);
    EXPECT_FALSE(page.busy());
    page.run();
    EXPECT_EQ(runnersMade, 0);
    EXPECT_FALSE(page.running());
    page.pause();
    EXPECT_EQ(other.pauses, 0);

    AgentRunner::setActive(nullptr);
    turns->addText(u("Done"));
    page.run();
    EXPECT_EQ(runnersMade, 1);
    ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_EQ(task->answer, u("Done"));
    EXPECT_FALSE(page.error());
}

TEST_F(AgentTaskScreenStateTest, ARunStartedHereOutlivesThePage) {
    turns->addHold();
    AgentTaskScreenState& page = open();
    page.run();
    EXPECT_TRUE(page.busy());
    ASSERT_TRUE(spinUntil([this] { return turns->holding(); }));
    int updates = 0;
    // The announcement outlives the test: its receiver goes with the test's locals.
    QObject receiver;
    QObject::connect(
        &AgentRunner::updates(), &AgentUpdates::updated, &receiver,
        [&](const std::shared_ptr<AgentTask>& updated) { updates += updated->id == task->id; });

    state.reset(); // the page is closed during the run
    ASSERT_FALSE(made.expired());
    EXPECT_NE(AgentRunner::active(), nullptr);
    turns->release({ScriptedTurnClient::turn(u("Answer"), {}, 10, 5), nullptr});
    ASSERT_TRUE(spinUntil([this] { return made.expired(); }));
    EXPECT_EQ(AgentRunner::active(), nullptr);
    EXPECT_GT(updates, 0);
    EXPECT_EQ(task->status, AgentTask::completed);
    EXPECT_NE(storedRow(task->storageKey()).indexOf(u("Answer")), -1);
}

TEST_F(AgentTaskScreenStateTest, DetachedPausesThePagesRun) {
    turns->addHold();
    AgentTaskScreenState& page = open();
    page.run();
    ASSERT_TRUE(spinUntil([this] { return turns->holding(); }));
    lifecycle.set(AppLifecycleState::hidden);
    EXPECT_TRUE(page.busy());
    lifecycle.set(AppLifecycleState::detached);
    ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
    EXPECT_EQ(task->status, AgentTask::paused);
    EXPECT_FALSE(page.error());
    EXPECT_FALSE(made.expired()); // still the page's, for the next resume
}

TEST_F(AgentTaskScreenStateTest, ARunThatFailsShowsTheSaveFailure) {
    // Another run starts between the page's check and its call: the runner refuses.
    PausingAgentRunner other(agents);
    beforeRunner = [&] { AgentRunner::setActive(&other); };
    AgentTaskScreenState& page = open();
    page.run();
    ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
    ASSERT_TRUE(page.error());
    EXPECT_EQ(*page.error(), HostText::key(u("i18n.agent_save_failed")));
    EXPECT_EQ(task->status, AgentTask::paused);
}

TEST_F(AgentTaskScreenStateTest, AMissingFileShowsItsKey) {
    task->artifacts.push_back(Json{{"file", "report.md"}, {"name", "Gone.md"}});
    AgentTaskScreenState& page = open();
    page.artifact(task->artifacts[0], true);
    ASSERT_TRUE(spinUntil([&] { return page.error().has_value(); }));
    EXPECT_EQ(*page.error(), HostText::key(u("i18n.attachment_unavailable")));
    EXPECT_TRUE(files.shown.isEmpty());

    // A name that could reach outside the task's folder fails otherwise: the generic text.
    page.artifact(Json{{"file", "../x.md"}, {"name", "x"}}, false);
    EXPECT_EQ(*page.error(), HostText::key(u("i18n.attachment_unavailable")));
}

TEST_F(AgentTaskScreenStateTest, AFileOpenedFromAClosedPageSetsNothing) {
    const Json entry = await(agents.writeArtifact(task, u("1"), u("Plan.md"), u("# Plan")));
    host.holdAnswers = true;
    AgentTaskScreenState& page = open();
    page.artifact(entry, false);
    ASSERT_TRUE(spinUntil([this] { return host.heldCount() == 1; }));
    ASSERT_NE(host.lastOpened<AgentArtifactPreviewRequest>(), nullptr);
    state.reset();
    EXPECT_TRUE(host.releaseHeld());
    QCoreApplication::processEvents();

    // The shown file opens in the file manager.
    host.holdAnswers = false;
    open().artifact(entry, true);
    ASSERT_TRUE(spinUntil([this] { return files.shown.size() == 1; }));
    EXPECT_FALSE(state->error());
}

TEST_F(AgentTaskScreenStateTest, OpensOnlySafeWebLinks) {
    struct Case {
        std::optional<QString> url;
        bool opened;
    };
    const Case cases[] = {
        {std::nullopt, false},
        {u("javascript:alert(1)"), false},
        {u("https://u:p@x.com/"), false},
        {u("file:///etc/hosts"), false},
        {u("https:///nohost"), false},
        {u("https://example.com/a?b=1"), true},
        {u("http://example.org/"), true},
    };
    AgentTaskScreenState& page = open();
    for (const Case& c : cases) {
        host.links.clear();
        page.link(c.url);
        EXPECT_EQ(host.links.size(), c.opened ? 1 : 0) << c.url.value_or(u("(none)")).toStdString();
    }
}

TEST_F(AgentTaskScreenStateTest, TheControlsHandTheChatItsRequest) {
    task->status = AgentTask::failed;
    AgentTaskScreenState& page = open();
    AgentTaskActionsState& controls = page.actions();
    EXPECT_EQ(&page.actions(), &controls); // kept across rebuilds
    ASSERT_TRUE(controls.inputs().onChat);
    controls.inputs().onChat(AgentChatRequest{*task, true});
    ASSERT_EQ(host.closedWith.size(), 1U);
    const auto* request = std::any_cast<AgentChatRequest>(&host.closedWith[0]);
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->switchModel);
    EXPECT_EQ(request->task.id, task->id);

    // The settings page's answer goes back to the controls, which hand it on.
    host.pageAnswers.push_back(AgentChatRequest{*task, false});
    const auto answer = await(controls.inputs().onSettings());
    EXPECT_EQ(host.openedCount<AgentSettingsRequest>(), 1);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->switchModel);

    // Resuming from the controls is the page's run.
    turns->addText(u("Done"));
    controls.inputs().onResume();
    EXPECT_EQ(runnersMade, 1);
    ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
    EXPECT_EQ(task->status, AgentTask::completed);
}

TEST_F(AgentTaskScreenStateTest, ClosingAnIdlePageDisposesItsRunner) {
    task->status = AgentTask::completed;
    AgentTaskScreenState& page = open();
    page.run(); // a completed task is left alone by the runner
    ASSERT_TRUE(spinUntil([&] { return !page.running(); }));
    ASSERT_FALSE(made.expired());
    const std::shared_ptr<AgentRunner> runner = made.lock();
    int changed = 0;
    QObject::connect(runner.get(), &AgentRunner::changed, [&] { ++changed; });
    state.reset();
    emit runner->changed(); // dispose() dropped every receiver
    EXPECT_EQ(changed, 0);
}

} // namespace
