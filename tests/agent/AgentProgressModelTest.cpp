/*
 * Checks what is shown of an agent task's progress: which step lines appear, when a toggle is
 * offered, what the activity line says during a live run and how a step's status sets its look.
 * Small helpers build tasks by hand from JSON steps, requests and pending calls, and tables of
 * cases pass them through agentProgressModel. The last test turns to the states kept for each task
 * while a chat is rebuilt, where keepOnly decides which task ids keep theirs and which start
 * again.
 */
#include "agent/AgentProgressModel.h"

#include "agent/AgentCardStates.h"
#include "agent/AgentPresentation.h"
#include "i18n/I18n.h"

#include "support/AgentRunnerRig.h"
#include "support/EnglishTexts.h"
#include "support/FakePageHost.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

// The default name matters to the look test, which expects it to be titled "Search the web". The
// result is an empty object, so a step differs from the next only in its status unless a test
// changes more.
Json progressModelStep(const char* status, const char* name = "search_web") {
    return Json{{"name", name},
                {"arguments", Json{{"query", "tides"}}},
                {"status", status},
                {"result", Json::object()}};
}

// Everything is taken by value and moved in, so a case in a table can be passed again and again
// without being changed.
AgentTask progressModelTask(QString status, std::vector<Json> steps, Json requests = Json::array(),
                            Json pending = Json::array()) {
    // The fields not set below stay as the constructor leaves them. A test that needs another one,
    // such as finalReady, sets it on the returned task.
    AgentTask task(AgentTask::NewTask{});
    task.status = std::move(status);
    // Set even when no steps follow, so that a task without steps holds an empty array here.
    task.steps = Json::array();
    for (Json& step : steps) {
        task.steps.push_back(std::move(step));
    }
    task.requests = std::move(requests);
    task.pending = std::move(pending);
    return task;
}

// Steps numbered by their query, so that which ones are shown can be read off their details.
std::vector<Json> progressModelNumberedSteps(int started, int pendingCount) {
    // The started steps come first and the pending ones last: 5 and 1 give q0 to q4 completed and
    // q5 pending.
    std::vector<Json> steps;
    for (int i = 0; i < started + pendingCount; ++i) {
        Json step = progressModelStep(i < started ? "completed" : "pending");
        step["arguments"]["query"] = "q" + std::to_string(i);
        steps.push_back(std::move(step));
    }
    return steps;
}

// A line without a detail turns into "-" and so keeps its place in the list. Leaving it out would
// make a missing detail look like a missing step.
QStringList progressModelDetails(const AgentProgressModel& model) {
    QStringList details;
    for (const AgentProgressLine& line : model.steps) {
        details << line.detail.value_or(u("-"));
    }
    return details;
}

const Json progressModelRunningRequest = Json::array({Json{{"round", 1}, {"status", "running"}}});
// Step 1, counted from zero, is the second step, the running one in both cases that use this call.
const Json progressModelPendingCall = Json::array({Json{{"name", "search_web"}, {"step", 1}}});

// The test framework builds a new fixture for each test, so the texts are in place before a test
// body looks up its expected strings with T and F, and go away after it.
class AgentProgressModelTest : public testing::Test {
protected:
    EnglishTexts english;
};

// Collapsed, an unfinished task shows its last three started steps and leaves out the pending
// ones, while a completed task shows none. With q0 to q4 started and q5 pending, q2, q3 and q4 are
// left. The toggle's number counts the pending step too, hence 6 and not 5. Where an unfinished
// task has no more than three steps there is no toggle, even if one is pending and hidden.
TEST_F(AgentProgressModelTest, WhichStepsShowAndWhetherTheToggleDoes) {
    const struct {
        const char* name;
        QString status;
        // This outweighs the status: a completed task that is still live shows its two steps and
        // no toggle, just as an unfinished one would.
        bool live;
        bool expanded;
        std::vector<Json> steps;
        QStringList shown; // the details of the shown steps
        std::optional<QString> toggle;
    } cases[] = {
        {"unfinished, five started and one pending",
         AgentTask::paused,
         false,
         false,
         progressModelNumberedSteps(5, 1),
         {u("q2"), u("q3"), u("q4")},
         F(u("i18n.agent_progress_expand"), {u("6")})},
        {"the same expanded, the pending one too",
         AgentTask::paused,
         false,
         true,
         progressModelNumberedSteps(5, 1),
         {u("q0"), u("q1"), u("q2"), u("q3"), u("q4"), u("q5")},
         T(u("i18n.agent_progress_collapse"))},
        {"unfinished with two steps",
         AgentTask::failed,
         false,
         false,
         progressModelNumberedSteps(2, 0),
         {u("q0"), u("q1")},
         std::nullopt},
        {"three steps, one of them pending",
         AgentTask::paused,
         false,
         false,
         progressModelNumberedSteps(2, 1),
         {u("q0"), u("q1")},
         std::nullopt},
        {"completed",
         AgentTask::completed,
         false,
         false,
         progressModelNumberedSteps(1, 0),
         {},
         F(u("i18n.agent_progress_expand"), {u("1")})},
        {"completed and expanded",
         AgentTask::completed,
         false,
         true,
         progressModelNumberedSteps(1, 0),
         {u("q0")},
         T(u("i18n.agent_progress_collapse"))},
        {"completed without steps", AgentTask::completed, false, false, {}, {}, std::nullopt},
        {"completed, yet live while its answer is saved",
         AgentTask::completed,
         true,
         false,
         progressModelNumberedSteps(2, 0),
         {u("q0"), u("q1")},
         std::nullopt},
        {"two hundred steps",
         AgentTask::paused,
         false,
         false,
         progressModelNumberedSteps(200, 0),
         {u("q197"), u("q198"), u("q199")},
         F(u("i18n.agent_progress_expand"), {u("200")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentProgressModel model =
            agentProgressModel(progressModelTask(c.status, c.steps), c.live, c.expanded);
        EXPECT_EQ(progressModelDetails(model), c.shown);
        // Both sides are optional, so a case with no toggle fails if one appears, whatever its
        // text.
        EXPECT_EQ(model.toggle, c.toggle);
    }
}

// Only a live run has an activity line. While a step runs for a pending call the line is absent,
// but finalReady brings it back with the saving text, even with that step and call still there.
// The round is put before the waiting text only if it is a number: 1 gives the round form, "1" as
// text gives the bare one. The detail about waiting for steps appears only when a request exists
// and no step does.
TEST_F(AgentProgressModelTest, TheActivityLineFollowsTheLiveRun) {
    // Taken from agentActivity for a task with the same request, so the cases check how the line
    // is put together and not the wording of that text.
    const QString waiting =
        agentActivity(progressModelTask(AgentTask::running, {}, progressModelRunningRequest));
    const struct {
        const char* name;
        bool live;
        bool finalReady;
        std::vector<Json> steps;
        Json requests;
        Json pending;
        std::optional<AgentProgressLine> activity;
    } cases[] = {
        {"waiting for the first reply",
         true,
         false,
         {},
         progressModelRunningRequest,
         Json::array(),
         AgentProgressLine{true, false, AgentStepIcon::waiting,
                           F(u("i18n.agent_round_activity"), {u("1"), waiting}),
                           T(u("i18n.agent_waiting_steps"))}},
        {"waiting after some steps",
         true,
         false,
         {progressModelStep("completed")},
         progressModelRunningRequest,
         Json::array(),
         AgentProgressLine{true, false, AgentStepIcon::waiting,
                           F(u("i18n.agent_round_activity"), {u("1"), waiting}), std::nullopt}},
        {"a step running",
         true,
         false,
         {progressModelStep("completed"), progressModelStep("running")},
         progressModelRunningRequest,
         progressModelPendingCall,
         std::nullopt},
        {"the answer being saved",
         true,
         true,
         {progressModelStep("completed"), progressModelStep("running")},
         progressModelRunningRequest,
         progressModelPendingCall,
         AgentProgressLine{true, false, AgentStepIcon::waiting, T(u("i18n.agent_saving_result")),
                           std::nullopt}},
        {"a round stored as text",
         true,
         false,
         {},
         Json::array({Json{{"round", "1"}, {"status", "running"}}}),
         Json::array(),
         AgentProgressLine{true, false, AgentStepIcon::waiting, waiting,
                           T(u("i18n.agent_waiting_steps"))}},
        {"no request yet",
         true,
         false,
         {},
         Json::array(),
         Json::array(),
         AgentProgressLine{true, false, AgentStepIcon::waiting, T(u("i18n.agent_preparing")),
                           std::nullopt}},
        {"not live", false, false, {}, progressModelRunningRequest, Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentTask task = progressModelTask(AgentTask::running, c.steps, c.requests, c.pending);
        // Set after the task is built, because the helper takes no such argument.
        task.finalReady = c.finalReady;
        EXPECT_EQ(agentProgressModel(task, c.live, false).activity, c.activity);
    }
}

// An unknown status and a missing one both read as pending with the waiting icon. A running step
// has the same icon whether the run is live or not, so only the running flag and the title tell a
// step at work from one left behind.
TEST_F(AgentProgressModelTest, EachStepLineTakesItsLookFromItsStatus) {
    // A number in place of the name: the title falls back to the text for an unknown tool, while
    // the part after the dot still follows the status.
    Json nameless = progressModelStep("completed");
    nameless["name"] = 7;
    Json statusless = progressModelStep("completed");
    statusless.erase("status");
    const struct {
        const char* name;
        Json step;
        bool live;
        AgentStepIcon icon;
        bool running;
        bool failed;
        QString title;
    } cases[] = {
        {"completed", progressModelStep("completed"), false, AgentStepIcon::completed, false, false,
         u("Search the web · ") + T(u("i18n.agent_completed"))},
        {"failed", progressModelStep("failed"), false, AgentStepIcon::failed, false, true,
         u("Search the web · ") + T(u("i18n.agent_failed_status"))},
        {"running in the live run", progressModelStep("running"), true, AgentStepIcon::interrupted,
         true, false, u("Search the web · ") + T(u("i18n.agent_running"))},
        {"left running by an interrupted run", progressModelStep("running"), false,
         AgentStepIcon::interrupted, false, false,
         u("Search the web · ") + T(u("i18n.agent_interrupted"))},
        {"skipped", progressModelStep("skipped"), false, AgentStepIcon::skipped, false, false,
         u("Search the web · ") + T(u("i18n.agent_skipped"))},
        {"an unknown status", progressModelStep("exploded"), false, AgentStepIcon::waiting, false,
         false, u("Search the web · ") + T(u("i18n.agent_pending"))},
        {"no status", statusless, false, AgentStepIcon::waiting, false, false,
         u("Search the web · ") + T(u("i18n.agent_pending"))},
        {"a name that is no text", nameless, false, AgentStepIcon::completed, false, false,
         T(u("i18n.agent_tool_unknown")) + u(" · ") + T(u("i18n.agent_completed"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built expanded, so that the single step is in the model whatever its status and the size
        // check below can ask for exactly one.
        const AgentProgressModel model =
            agentProgressModel(progressModelTask(AgentTask::failed, {c.step}), c.live, true);
        // Must stop the test here, since front() on an empty list is undefined.
        ASSERT_EQ(model.steps.size(), 1U);
        const AgentProgressLine& line = model.steps.front();
        EXPECT_EQ(line.icon, c.icon);
        EXPECT_EQ(line.running, c.running);
        EXPECT_EQ(line.failed, c.failed);
        EXPECT_EQ(line.title, c.title);
        EXPECT_EQ(line.detail, agentStepDetail(c.step));
    }
}

class AgentCardStatesTest : public testing::Test, public AgentRunnerRig {
protected:
    // The callback does nothing, as the test looks at which state is handed back and what inputs
    // it holds, not at what its actions do.
    AgentTaskActionsInputs inputs(std::shared_ptr<AgentTask> task) {
        return {std::move(task), nullptr, [](AgentChatRequest) {}, nullptr, false};
    }

    FakePageHost host;
    // Built from the host above and from the rig's preferences and store, so it has to stay below
    // the host: members are made in the order they are declared and destroyed in reverse.
    AgentCardStates states{AgentTaskActionsParts{host, preferences, store()}};
};

TEST_F(AgentCardStatesTest, ARebuildKeepsTheStatesAndATaskShownAgainStartsAfresh) {
    const std::shared_ptr<AgentTask> first = runnableTask(1, 2);
    const std::shared_ptr<AgentTask> second = runnableTask(1, 3);
    EXPECT_FALSE(states.progress(first->id).expanded);
    states.progress(first->id).expanded = true;
    // The address is kept to show later that the very same state object is handed back, not an
    // equal new one.
    AgentTaskActionsState* controls = &states.actions(inputs(first));

    // The chat rebuilds with the task saved anew: the same states, the new inputs.
    states.keepOnly({first->id, second->id});
    // A copy with the same id at another address, so the check on task() below passes only if the
    // state took over the new object.
    const auto saved = std::make_shared<AgentTask>(*first);
    AgentTaskActionsInputs retry = inputs(saved);
    retry.retry = true;
    EXPECT_EQ(&states.actions(std::move(retry)), controls);
    EXPECT_EQ(controls->task(), saved);
    EXPECT_TRUE(controls->inputs().retry);
    EXPECT_TRUE(states.progress(first->id).expanded);
    // The second id was already listed in keepOnly before it had a state. Its first state is a
    // collapsed one, and the first task's expansion doesn't leak into it.
    EXPECT_FALSE(states.progress(second->id).expanded);

    // Another chat is shown, then this one again.
    states.keepOnly({u("other-task")});
    // Asked before progress is called again, because progress hands out a state even for an id
    // that has none.
    EXPECT_FALSE(states.holds(first->id));
    EXPECT_FALSE(states.holds(second->id));
    // Naming the id again doesn't bring the dropped state back: the expansion set above is lost.
    states.keepOnly({first->id});
    EXPECT_FALSE(states.progress(first->id).expanded);
}

} // namespace
