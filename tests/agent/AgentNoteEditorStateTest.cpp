/*
 * Drives the note editor's state through titling, project choice, saving and closing, with a store
 * behind it and a fake host that records alerts and closings. The fixture holds one task, and its
 * helper builds an editor from that task and waits for its start. Tests therefore set the task's
 * fields first, then create the editor, act on it, and compare the host's records with the stored
 * documents. A save is expected to end in a notice and a closed page, in an error on a page that
 * stays open, or in nothing when no project is set.
 */
#include "agent/AgentNoteEditorState.h"

#include "i18n/I18n.h"

#include "support/AgentStoreFixture.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::ended;
using testsupport::Pending;
using testsupport::u;

class AgentNoteEditorStateTest : public testing::Test, public AgentStoreFixture {
protected:
    // The members are built before this body runs, so the task already exists here. Its answer
    // becomes the text handed to the editors.
    AgentNoteEditorStateTest() { task->answer = u("# Result\n\nThe answer."); }

    // Waits for start() so that the task's project is already looked up when a test reads it. Each
    // call gives a fresh state; a change to the task's project afterwards needs another call.
    std::unique_ptr<AgentNoteEditorState> editor(std::optional<Json> artifact = std::nullopt) {
        auto state = std::make_unique<AgentNoteEditorState>(
            AgentNoteEditorRequest{task, task->answer, std::move(artifact)}, agents, host);
        await(state->start());
        return state;
    }
    // Collects the alerts' text keys untranslated, in the order they were raised, so the checks
    // don't depend on the language.
    QStringList noticeTexts() const {
        QStringList texts;
        for (const HostAlert& alert : host.alerts) {
            texts.append(alert.text.text);
        }
        return texts;
    }
    // Counts the whole table, so a note stored under a wrong project would be counted too.
    qint64 documentCount() { return count("SELECT count(*) FROM knowledge_documents"); }

    FakePageHost host;
    std::shared_ptr<AgentTask> task = newTask();
};

TEST_F(AgentNoteEditorStateTest, TheTitleComesFromTheArtifactsNameOrTheGoal) {
    // An artifact's name wins over the goal; it is trimmed and its ending replaced regardless of
    // case, so " Plan.DOCX " becomes "Plan.md" and an xlsx name becomes a csv one. In the last
    // case 120 graphemes are 240 UTF-16 units, so a cut at 120 units would keep only 60 of them.
    const struct {
        std::optional<Json> artifact;
        QString goal;
        QString title;
    } cases[] = {
        {Json{{"name", " Plan.DOCX "}, {"file", "1.docx"}}, u("g"), u("Plan.md")},
        {Json{{"name", "data.xlsx"}, {"file", "2.xlsx"}}, u("g"), u("data.csv")},
        {Json{{"name", "rows.csv"}, {"file", "3.csv"}}, u("g"), u("rows.csv")},
        {std::nullopt, u("Compare the offers"), u("Compare the offers.md")},
        // 130 graphemes of two units each: the first 120 stay whole.
        {std::nullopt, u("e\u0301").repeated(130), u("e\u0301").repeated(120) + u(".md")},
    };
    for (const auto& c : cases) {
        task->goal = c.goal;
        EXPECT_EQ(agentNoteTitle(*task, c.artifact), c.title) << c.title.toStdString();
    }
}

TEST_F(AgentNoteEditorStateTest, SavingNeedsAProjectThatThePickerSets) {
    const qint64 project = this->project(u("Research"));
    auto state = editor();
    EXPECT_FALSE(state->projectId());
    EXPECT_FALSE(state->canSave());
    // Without a project the save still finishes, so waiting for it is fine, but it must write
    // nothing.
    await(state->save());
    EXPECT_EQ(documentCount(), 0);

    // A close without a choice and a choice without a project change nothing.
    host.pageAnswers = {std::any(), std::any(ProjectSelection{std::nullopt, true})};
    await(state->pickProject());
    await(state->pickProject());
    EXPECT_FALSE(state->canSave());
    // The pointer is null if no such request was opened, hence the assertion before it is read.
    const auto* request = host.lastOpened<ProjectsScreenRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(request->pickOnly);
    EXPECT_FALSE(request->showUngrouped);

    host.pageAnswers = {std::any(ProjectSelection{project, false})};
    await(state->pickProject());
    EXPECT_EQ(state->projectId(), std::optional<qint64>(project));
    EXPECT_EQ(state->projectName(), std::optional<QString>(u("Research")));
    EXPECT_TRUE(state->canSave());
}

TEST_F(AgentNoteEditorStateTest, TheTasksProjectIsReadAtStartAndAMissingOneIsNone) {
    const qint64 project = this->project(u("Home"));
    task->projectId = project;
    auto state = editor();
    EXPECT_EQ(state->projectName(), std::optional<QString>(u("Home")));
    EXPECT_TRUE(state->canSave());

    // No project has this id. The new editor must drop the id as well as the name, and treat the
    // loss as no choice rather than as an error.
    task->projectId = project + 100;
    state = editor();
    EXPECT_FALSE(state->projectId());
    EXPECT_FALSE(state->projectName());
    EXPECT_FALSE(state->error());
}

TEST_F(AgentNoteEditorStateTest, TheSecondSaveOfTheSameAnswerToTheSameProjectTellsItExists) {
    task->projectId = this->project();
    // Each round uses a new editor with the same title, answer and project. Both rounds close the
    // page, and only the notice tells them apart; the closings add up, so round + 1 are expected.
    for (int round = 0; round < 2; ++round) {
        auto state = editor();
        state->setTitle(u("My note"));
        await(state->save());
        EXPECT_EQ(int(host.closedWith.size()), round + 1);
    }
    EXPECT_EQ(noticeTexts(),
              (QStringList{u("i18n.agent_note_saved"), u("i18n.agent_note_exists")}));
    EXPECT_EQ(documentCount(), 1);
    auto job = [](SqliteConnection& c) {
        return c.queryText("SELECT name FROM knowledge_documents").value_or(QString());
    };
    // The title was set without an ending, so the stored name shows that saving adds ".md".
    EXPECT_EQ(temp.query(job), u("My note.md"));
}

TEST_F(AgentNoteEditorStateTest, AProjectDeletedMeanwhileShowsTheStoresMessageAndStaysOpen) {
    task->projectId = this->project();
    auto state = editor();
    state->setTitle(u("Kept title"));
    state->setBody(u("Kept body"));
    // Deleted after the editor has read the project, so it still holds the id and only the store
    // can notice the loss during the save.
    await(store().deleteProject(*task->projectId));
    await(state->save());
    ASSERT_TRUE(state->error());
    // The error carries finished text instead of a key, which is why it is compared with the
    // translated message.
    EXPECT_FALSE(state->error()->isKey);
    EXPECT_EQ(state->error()->text, T(u("i18n.knowledge_invalid")));
    EXPECT_FALSE(state->saving());
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_EQ(state->title(), u("Kept title"));
    EXPECT_EQ(state->body(), u("Kept body"));
}

TEST_F(AgentNoteEditorStateTest, BackIsIgnoredWhileSavingAndAClosedEditorStillStoresTheNote) {
    task->projectId = this->project();
    auto state = editor();
    // The save is started but not awaited, so the next checks run while it is still under way.
    Pending<bool> saving(ended(state->save()));
    ASSERT_TRUE(state->saving());
    state->back();
    EXPECT_TRUE(host.closedWith.empty());
    // Destroys the state in the middle of its save. The write must still complete, yet it may not
    // raise an alert or close a page for an editor that is gone.
    state.reset();
    ASSERT_TRUE(spinUntil([&] { return saving.done(); }));
    EXPECT_FALSE(saving.failed());
    EXPECT_EQ(documentCount(), 1);
    EXPECT_TRUE(host.alerts.empty());
    EXPECT_TRUE(host.closedWith.empty());

    state = editor();
    // With no save running, the same call closes the page.
    state->back();
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(AgentNoteEditorStateTest, AnArtifactNoteIsStoredUnderItsFile) {
    task->projectId = this->project();
    const Json entry = await(agents.writeArtifact(task, u("1"), u("data.csv"), u("a,b\n1,2\n")));
    auto state = editor(entry);
    EXPECT_EQ(state->title(), u("data.csv"));
    await(state->save());
    EXPECT_EQ(noticeTexts(), QStringList{u("i18n.agent_note_saved")});
    // The answer of the same task is a note of its own.
    state = editor();
    await(state->save());
    // Both editors were given the same answer text, so two documents show that equal text alone
    // does not make a note a duplicate.
    EXPECT_EQ(documentCount(), 2);
}

} // namespace
