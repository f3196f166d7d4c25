/*
 * Checks the texts shown for an agent task and its steps, and where an artifact goes when it is
 * previewed or shared. The text tests fill a task or a step's JSON and compare the returned
 * string, mostly through translation keys so that the language does not matter. The artifact tests
 * pass a context made of the fake host, a guarded view, the store and a fake file manager, then
 * look at which fake was used. Malformed steps must lead to a plain fallback text or none, while
 * bad artifact entries must fail with an error.
 */
#include "agent/AgentPresentation.h"

#include "core/Errors.h"
#include "core/PageRequests.h"
#include "i18n/I18n.h"

#include "support/AgentStoreFixture.h"
#include "support/EnglishTexts.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/PausingAgentRunner.h"
#include "support/PlatformGuard.h"
#include "support/Utf8.h"

#include <QFileInfo>
#include <QObject>

#include <gtest/gtest.h>

namespace {

using testsupport::u;

// Cases that pass {} for the arguments or the result get a JSON null there, not an empty object,
// so the code under test has to cope with both.
Json presentationStep(const char* name, const char* status, Json arguments, Json result) {
    return Json{{"name", name},
                {"arguments", std::move(arguments)},
                {"status", status},
                {"result", std::move(result)}};
}

class AgentPresentationTest : public testing::Test, public AgentStoreFixture {
protected:
    // The guard watches the object passed in, so a test can play a closed view by destroying that
    // object after making the context.
    AgentResultContext context(const QObject* view) {
        return {host, Guard(view), agents, fileManager};
    }

    FakePageHost host;
    FakeFileManager fileManager;
    std::shared_ptr<AgentTask> task = newTask();
};

TEST_F(AgentPresentationTest, TheTaskStatusFollowsItsStoredStatusAndTheRunInProgress) {
    // The id of the run in progress is compared with the task's own id, so one case needs a match
    // and another a stranger.
    const std::optional<QString> own = task->id;
    const std::optional<QString> other = u("someone-else");
    // A stored "running" is believed only while the run in progress is this task's; with another
    // run or none it reads as interrupted. A failed task stays failed even if its own run is
    // active. A completed one with a finish notice counts as partial, and an unknown status falls
    // back to paused.
    const struct {
        const char* name;
        QString status;
        std::optional<QString> finishNotice;
        std::optional<QString> active;
        const char* key;
    } cases[] = {
        {"completed", AgentTask::completed, std::nullopt, std::nullopt, "i18n.agent_completed"},
        {"completed with a notice", AgentTask::completed, u("i18n.agent_budget"), std::nullopt,
         "i18n.agent_partial_status"},
        {"failed", AgentTask::failed, std::nullopt, own, "i18n.agent_failed_status"},
        {"running, its own run", AgentTask::running, std::nullopt, own, "i18n.agent_running"},
        {"running, another run", AgentTask::running, std::nullopt, other, "i18n.agent_interrupted"},
        {"running, no run", AgentTask::running, std::nullopt, std::nullopt,
         "i18n.agent_interrupted"},
        {"paused", AgentTask::paused, std::nullopt, std::nullopt, "i18n.agent_paused"},
        {"a status of no kind", u("odd"), std::nullopt, own, "i18n.agent_paused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        task->status = c.status;
        // Set in every round, since the task is shared by the cases and a notice left from an
        // earlier one could change a later result.
        task->finishNotice = c.finishNotice;
        EXPECT_EQ(agentStatus(*task, c.active), T(QString::fromLatin1(c.key)));
    }
}

TEST_F(AgentPresentationTest, TheStatusReadsTheRunnerActiveInTheProcess) {
    task->status = AgentTask::running;
    // No runner is active yet, so the stored "running" must be taken for a run that was cut off.
    EXPECT_EQ(agentStatus(*task), T(u("i18n.agent_interrupted")));
    PausingAgentRunner runner(agents);
    runner.setTask(task);
    // The active runner is a pointer shared by the whole process, and here it points to a local
    // object. It has to be cleared before this test returns.
    AgentRunner::setActive(&runner);
    EXPECT_EQ(agentStatus(*task), T(u("i18n.agent_running")));
    // The runner stays active but now holds another task. The status must follow the runner's
    // present task, not the one it had when it was made active.
    runner.setTask(newTask());
    EXPECT_EQ(agentStatus(*task), T(u("i18n.agent_interrupted")));
    // Without this the pointer would outlive the runner and later tests would still see a run in
    // progress. The checks above don't stop the test when they fail, so they can't skip this line.
    AgentRunner::setActive(nullptr);
}

TEST_F(AgentPresentationTest, AStepStatusReadsItsStatusResultAndLiveness) {
    // Liveness changes the text only for a running step, which reads as interrupted once its run
    // has ended. The result matters only for a skipped step, and only as an object whose code is
    // "task_updated"; a list holding the same word gives the plain skipped text. A step without a
    // status, or one that is no object, counts as pending.
    const struct {
        const char* name;
        Json step;
        bool live;
        const char* key;
    } cases[] = {
        {"completed", presentationStep("search_web", "completed", {}, {}), false,
         "i18n.agent_completed"},
        {"failed", presentationStep("search_web", "failed", {}, {}), true,
         "i18n.agent_failed_status"},
        {"skipped by the run budget",
         presentationStep("search_web", "skipped", {}, {{"code", "run_budget"}}), false,
         "i18n.agent_skipped"},
        {"skipped for a new instruction",
         presentationStep("search_web", "skipped", {}, {{"code", "task_updated"}}), false,
         "i18n.agent_step_updated"},
        {"skipped with a list for its result",
         presentationStep("search_web", "skipped", {}, Json::array({"task_updated"})), false,
         "i18n.agent_skipped"},
        {"running live", presentationStep("search_web", "running", {}, {}), true,
         "i18n.agent_running"},
        {"left running by a run that ended", presentationStep("search_web", "running", {}, {}),
         false, "i18n.agent_interrupted"},
        {"pending", presentationStep("search_web", "pending", {}, {}), true, "i18n.agent_pending"},
        {"no status at all", Json{{"name", "x"}}, true, "i18n.agent_pending"},
        {"not an object", Json::array({1, 2}), true, "i18n.agent_pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agentStepStatus(c.step, c.live), T(QString::fromLatin1(c.key)));
    }
}

TEST_F(AgentPresentationTest, TheActivityIsTheFirstThatHoldsOfSavingRequestAndPendingCall) {
    const Json running = presentationStep("read_webpage", "running", {}, {});
    const Json done = presentationStep("read_webpage", "completed", {}, {});
    // The first case also has a retrying request and a running call, to show that a ready final
    // answer beats both. Of several requests the last one decides: running followed by retrying
    // gives the retry text. A pending call names its step by index, and its label is shown only if
    // that index is a whole number within the list and the step is running. With the steps done
    // and running, index 1 gives the label, while 0, 2, -1, "0" and 0.5 fall back to preparing.
    const struct {
        const char* name;
        bool finalReady;
        Json requests;
        Json pending;
        Json steps;
        QString text;
    } cases[] = {
        {"the final answer is ready", true, Json::array({{{"status", "retrying"}}}),
         Json::array({{{"name", "read_webpage"}, {"step", 0}}}), Json::array({running}),
         T(u("i18n.agent_saving_result"))},
        {"a retry is waited for", false,
         Json::array({{{"status", "running"}}, {{"status", "retrying"}}}), Json::array(),
         Json::array(), T(u("i18n.agent_retry_wait"))},
        {"the model answers without tools", false,
         Json::array({{{"status", "running"}, {"tools_enabled", false}}}), Json::array(),
         Json::array(), T(u("i18n.agent_organizing_answer"))},
        {"the model is asked with tools", false,
         Json::array({{{"status", "running"}, {"tools_enabled", true}}}), Json::array(),
         Json::array(), T(u("i18n.agent_waiting_model"))},
        {"no request yet", false, Json::array(), Json::array(), Json::array(),
         T(u("i18n.agent_preparing"))},
        {"the last request ended", false, Json::array({{{"status", "completed"}}}), Json::array(),
         Json::array(), T(u("i18n.agent_preparing"))},
        {"a request that is no object", false, Json::array({"running"}), Json::array(),
         Json::array(), T(u("i18n.agent_preparing"))},
        {"a pending call whose step runs", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", 1}}}), Json::array({done, running}),
         agentToolLabel(u("read_webpage"))},
        {"its step has ended", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", 0}}}), Json::array({done, running}),
         T(u("i18n.agent_preparing"))},
        {"its step is past the end", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", 2}}}), Json::array({done, running}),
         T(u("i18n.agent_preparing"))},
        {"its step is negative", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", -1}}}), Json::array({running}),
         T(u("i18n.agent_preparing"))},
        {"its step is a string", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", "0"}}}), Json::array({running}),
         T(u("i18n.agent_preparing"))},
        {"its step is a fraction", false, Json::array(),
         Json::array({{{"name", "read_webpage"}, {"step", 0.5}}}), Json::array({running}),
         T(u("i18n.agent_preparing"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four fields are replaced in each round, so nothing from an earlier case can win over
        // the one being tested.
        task->finalReady = c.finalReady;
        task->requests = c.requests;
        task->pending = c.pending;
        task->steps = c.steps;
        EXPECT_EQ(agentActivity(*task), c.text);
    }
}

TEST_F(AgentPresentationTest, AStepDetailShowsItsSubjectAndWhatTheCompletedStepFound) {
    // The expected details are written out as English phrases, so the English texts must stay in
    // force until the loop is done.
    const EnglishTexts english;
    // The three blanks shrink to one before the cut, leaving 60 + 1 + 140 = 201 code points. The
    // first 140 are the a's, the blank and 79 b's, with the ellipsis added after them.
    const QString longQuery = QString(60, u'a') + u("   ") + QString(140, u'b');
    // 139 letters, then a character outside the basic plane at the cut and one after it.
    const QString astral = QString(139, u'x') + u("😀中");
    // Lengths are counted in code points. One round of the mixed text is four of them but five
    // UTF-16 units, so 100 rounds and one letter are 401 characters, not 501. In the cut with a
    // surrogate pair, 139 letters and the pair make exactly 140 code points, so the pair stays and
    // the next character goes.
    const struct {
        const char* name;
        Json step;
        // Built from up to two parts, the subject and what a completed step found, joined by a dot
        // only if both exist. With neither the detail is absent, not an empty string. A step still
        // running shows no count even if its result already holds text.
        std::optional<QString> detail;
    } cases[] = {
        {"a search shows its query and the sources found",
         presentationStep("search_web", "completed", {{"query", "  rust\n\tasync  "}},
                          {{"sources", Json::array({1, 2, 3})}}),
         u("rust async · 3 sources found")},
        {"a page read shows its host and the characters read",
         presentationStep("read_webpage", "completed", {{"url", "https://docs.example.org/a?b"}},
                          {{"text", "中文 ok"}}),
         u("docs.example.org · 5 characters read")},
        {"a running read shows only the host",
         presentationStep("read_webpage", "running", {{"url", "https://docs.example.org/"}},
                          {{"text", "abc"}}),
         u("docs.example.org")},
        {"a long text of mixed widths counts code points",
         presentationStep("read_webpage", "completed", {{"url", "https://a.example/"}},
                          {{"text", json::toStd(u("é中😀a").repeated(100) + u("ü"))}}),
         u("a.example · 401 characters read")},
        {"an address that does not parse gives no subject",
         presentationStep("read_webpage", "completed", {{"url", "http://exa mple.com:99999"}},
                          {{"text", "abc"}}),
         u("3 characters read")},
        {"a project document shows the result's name",
         presentationStep("read_project_document", "completed", {{"name", "ignored"}},
                          {{"name", "notes.md"}, {"text", ""}}),
         u("notes.md · 0 characters read")},
        {"a saved file shows its name",
         presentationStep("save_artifact", "completed", {{"name", "Plan.md"}}, {}), u("Plan.md")},
        {"a project search shows its query",
         presentationStep("search_project", "pending", {{"query", "budget"}}, {}), u("budget")},
        {"a long query is cut at 140 code points",
         presentationStep("search_web", "running", {{"query", json::toStd(longQuery)}}, {}),
         QString(60, u'a') + QChar(u' ') + QString(79, u'b') + u("…")},
        {"the cut keeps a pair whole",
         presentationStep("search_web", "running", {{"query", json::toStd(astral)}}, {}),
         QString(139, u'x') + u("😀…")},
        {"exactly 140 code points are not cut",
         presentationStep("search_web", "running", {{"query", std::string(140, 'q')}}, {}),
         QString(140, u'q')},
        {"a query of white space gives nothing",
         presentationStep("search_web", "running", {{"query", " \n\t "}}, {}), std::nullopt},
        {"arguments that are a string count as none",
         presentationStep("search_web", "completed", "query", {{"sources", Json::array()}}),
         u("0 sources found")},
        {"a result that is a list counts as none",
         presentationStep("read_webpage", "completed", {{"url", "https://a.example/"}},
                          Json::array({"text"})),
         u("a.example")},
        {"sources win over text",
         presentationStep("search_web", "completed", {{"query", 7}},
                          {{"sources", Json::array({1})}, {"text", "abc"}}),
         u("1 sources found")},
        {"another tool has no subject",
         presentationStep("other_tool", "completed", {{"query", "q"}}, {{"count", 1}}),
         std::nullopt},
        {"a step that is no object", Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arguments or results of the wrong JSON type must count as missing here; a throw would
        // end the loop and leave the remaining cases unchecked.
        EXPECT_EQ(agentStepDetail(c.step), c.detail);
    }
}

TEST_F(AgentPresentationTest, SharingOnTheDesktopShowsACopyUnderTheDisplayName) {
    // Sharing depends on the platform, so it is pinned for this test and the outcome is the same
    // wherever the tests run.
    const PlatformGuard desktop{PlatformKind::linuxDesktop};
    const Json entry = await(agents.writeArtifact(task, u("1"), u("Quarterly plan.md"), u("# P")));
    QObject view;
    // The true asks for sharing instead of a preview. The rectangle is only passed along; no check
    // here depends on it.
    await(openAgentArtifact(context(&view), task, entry, true, QRect(1, 2, 3, 4)));
    ASSERT_EQ(fileManager.shown.size(), 1);
    EXPECT_EQ(QFileInfo(fileManager.shown[0]).fileName(), u("Quarterly plan.md"));
    // The path shown must not be the store's own file. What the user gets is a copy that carries
    // the display name.
    EXPECT_NE(fileManager.shown[0], agents.artifactFile(*task, entry));
    EXPECT_TRUE(host.opened.empty());
}

TEST_F(AgentPresentationTest, APreviewOpensWithTheSourceAndItsKind) {
    // The two artifacts differ in kind, so the preview has to tell a table from plain notes for
    // each entry, not once per task.
    const Json table = await(agents.writeArtifact(task, u("1"), u("data.csv"), u("a,b\n1,2\n")));
    const Json notes = await(agents.writeArtifact(task, u("2"), u("notes.md"), u("# Notes")));
    QObject view;
    await(openAgentArtifact(context(&view), task, table, false, std::nullopt));
    await(openAgentArtifact(context(&view), task, notes, false, std::nullopt));
    // Stops the test unless both previews were opened, since the lines below index the list and
    // follow a pointer without further checks.
    ASSERT_EQ(host.openedCount<AgentArtifactPreviewRequest>(), 2);
    // The cast to a reference throws if the first opened page is of another type, which would also
    // fail the test.
    const auto& first = std::any_cast<const AgentArtifactPreviewRequest&>(host.opened[0]);
    EXPECT_EQ(first.task, task);
    EXPECT_EQ(first.artifact, table);
    // The request carries the text itself, read back from the store, so the preview page can show
    // it without opening the file.
    EXPECT_EQ(first.source.content, u("a,b\n1,2\n"));
    EXPECT_TRUE(first.source.table);
    const auto* second = host.lastOpened<AgentArtifactPreviewRequest>();
    EXPECT_EQ(second->source.content, u("# Notes"));
    EXPECT_FALSE(second->source.table);
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

TEST_F(AgentPresentationTest, BadEntriesFailWithTheStoresErrorAndAGoneViewOpensNothing) {
    // Stays alive through the table below, so those failures come from the entries and not from a
    // view that is gone.
    QObject view;
    // The path leading out of the folder is tried both ways, because sharing must refuse it just
    // as a preview does. The PDF entry has a well-formed file name but nothing to preview it from,
    // which gives a different message.
    const struct {
        const char* name;
        Json entry;
        bool share;
        QString message;
    } cases[] = {
        {"a file outside the folder", Json{{"name", "x.md"}, {"file", "../x.md"}}, false,
         u("Artifact path")},
        {"the same when shared", Json{{"name", "x.md"}, {"file", "../x.md"}}, true,
         u("Artifact path")},
        {"a PDF without a source", Json{{"name", "Report.pdf"}, {"file", "2.pdf"}}, false,
         u("Artifact source unavailable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agentFailure<FormatException>(
                      openAgentArtifact(context(&view), task, c.entry, c.share, std::nullopt)),
                  c.message);
    }
    const Json entry = await(agents.writeArtifact(task, u("1"), u("notes.md"), u("# Notes")));
    // The entry is valid here, so the dead view is the only reason for nothing to open, in either
    // mode.
    for (const bool share : {false, true}) {
        auto gone = std::make_unique<QObject>();
        // Made while the object still lives and used after it is destroyed; the guard has to
        // notice the change in between.
        AgentResultContext stale = context(gone.get());
        gone.reset();
        // The call must finish without an error, as a view closed by the user is an ordinary end
        // and no failure.
        await(openAgentArtifact(stale, task, entry, share, std::nullopt));
    }
    // Both fakes were in use since the start of the test, so these checks cover the failed entries
    // as well as the vanished views.
    EXPECT_TRUE(host.opened.empty());
    EXPECT_TRUE(fileManager.shown.isEmpty());
}

} // namespace
