/*
 * Tests how an agent's result is saved as a knowledge document of a project. The title is turned
 * into a file name, the document is added, and a setting links the task, file and project to the
 * document's id. A later save looks up that link first and returns the existing document if the
 * link still leads to one in the project. Otherwise it stores a new document and writes the link
 * again; a failed save leaves no link.
 */
#include "agent/AgentStore.h"

#include "core/ProjectKnowledge.h"
#include "core/SettingsKeys.h"
#include "i18n/I18n.h"
#include "support/AgentStoreFixture.h"
#include "support/Utf8.h"

#include <gtest/gtest.h>

namespace {

using testsupport::u;

TEST(AgentNoteName, DropsOneDocumentExtensionAndAddsTheNotesOwn) {
    struct Case {
        const char* title;
        bool table;
        const char* name;
    };
    // The title is trimmed, loses at most one known extension in any letter case, and gets ".csv"
    // for a table or ".md" otherwise. "a.txt.md" loses ".md" and gets it back, while ".txt" stays.
    // "Notes .md" leaves "Notes ", which is trimmed once more. ".html" isn't dropped, so it ends
    // up inside the name. If nothing is left, the result is empty and no extension is added.
    for (const Case& c : std::vector<Case>{
             {" Plan.DOCX ", false, "Plan.md"},
             {".pdf", false, ""},
             {"   ", true, ""},
             {"Budget.xlsx", true, "Budget.csv"},
             {"Budget.XLS", false, "Budget.md"},
             {"a.txt.md", false, "a.txt.md"},
             {"Notes .md", false, "Notes.md"},
             {"Report.html", false, "Report.html.md"},
             {"Summary", true, "Summary.csv"},
         }) {
        EXPECT_EQ(agentNoteName(u(c.title), c.table), u(c.name)) << c.title;
    }
}

class AgentStoreNotesTest : public ::testing::Test, public AgentStoreFixture {
protected:
    std::shared_ptr<AgentTask> task = newTask();

    // Reads the table directly. An id without a row gives an empty name.
    QString documentName(qint64 id) {
        auto job = [id](SqliteConnection& c) {
            return c.queryText("SELECT name FROM knowledge_documents WHERE id = ?", id)
                .value_or(QString());
        };
        return temp.query(job);
    }
    qint64 documentCount() { return count("SELECT count(*) FROM knowledge_documents"); }
};

TEST_F(AgentStoreNotesTest, ASecondSaveOfOneFileKeepsTheFirstDocumentAndMendsItsName) {
    const qint64 projectId = project();
    const AgentNoteResult first =
        await(agents.saveProjectNote(task, projectId, u("Plan"), u("the plan"), u("answer")));
    EXPECT_TRUE(first.created);
    EXPECT_EQ(documentName(first.id), u("Plan.md"));
    // The link holds the document's id as decimal text, under a key made from the task, the file
    // and the project.
    EXPECT_EQ(storedRow(settingsKeys::agentNote(task->id, u("answer"), projectId)),
              QString::number(first.id));

    // Gives the stored document a name with a foreign extension, for the second save to put right.
    auto rename = [id = first.id](SqliteConnection& c) {
        c.execute("UPDATE knowledge_documents SET name = 'Plan.DOCX' WHERE id = ?", id);
    };
    temp.query(rename);
    const AgentNoteResult second =
        await(agents.saveProjectNote(task, projectId, u("Other"), u("new text"), u("answer")));
    // The second save finds the link, so its title "Other" and its new text are ignored. The
    // mended name comes from the stored one: "Plan.DOCX" becomes "Plan.md".
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(documentName(first.id), u("Plan.md"));
    EXPECT_EQ(await(store().knowledgeText(first.id)), u("the plan"));
    EXPECT_EQ(documentCount(), 1);

    // Another file of the task, or another project, is a note of its own; a table stays CSV.
    const AgentNoteResult table =
        await(agents.saveProjectNote(task, projectId, u("Data.xlsx"), u("a,b"), u("3.xlsx")));
    EXPECT_TRUE(table.created);
    EXPECT_EQ(documentName(table.id), u("Data.csv"));
    const qint64 otherProject = project(u("Q"));
    EXPECT_TRUE(
        await(agents.saveProjectNote(task, otherProject, u("Plan"), u("the plan"), u("answer")))
            .created);
}

TEST_F(AgentStoreNotesTest, ALinkThatNoLongerLeadsToTheProjectsDocumentStoresTheNoteAgain) {
    const qint64 projectId = project();
    const qint64 otherProject = project(u("Q"));
    const qint64 foreign = await(store().addKnowledge(otherProject, u("f.md"), u("foreign")));
    const QString key = settingsKeys::agentNote(task->id, u("1.md"), projectId);
    // The three links fail in different ways: one isn't an id, one leads to a document of another
    // project, and one is an id no document has. Each pass overwrites the link left by the pass
    // before.
    for (const QString& link : {u("not a number"), QString::number(foreign), u("999")}) {
        SCOPED_TRACE(link.toStdString());
        await(store().saveSetting(key, link));
        const AgentNoteResult note =
            await(agents.saveProjectNote(task, projectId, u("N"), u("text"), u("1.md")));
        EXPECT_TRUE(note.created);
        // The other project's document must be neither reused nor changed; its text is read again
        // after the loop.
        EXPECT_NE(note.id, foreign);
        EXPECT_EQ(storedRow(key), QString::number(note.id));
    }
    EXPECT_EQ(await(store().knowledgeText(foreign)), u("foreign"));
}

TEST_F(AgentStoreNotesTest, ANoteThatCannotBeStoredFailsAndLinksNothing) {
    const qint64 projectId = project();
    // The final answer is named "answer" without an extension, so "answer.md" is refused. "report"
    // fails for the opposite reason, as it lacks one.
    for (const char* file : {"x.md", "../1.md", "1.exe", "report", "answer.md"}) {
        EXPECT_EQ(agentFailure<FormatException>(
                      agents.saveProjectNote(task, projectId, u("N"), u("text"), u(file))),
                  u("Note source"))
            << file;
    }
    // The project deleted meanwhile.
    const qint64 gone = project(u("Gone"));
    // The id was valid until here, as when a project is deleted while its task is still running.
    await(store().deleteProject(gone));
    EXPECT_EQ(agentFailure<FormatException>(
                  agents.saveProjectNote(task, gone, u("N"), u("text"), u("answer"))),
              T(u("i18n.knowledge_invalid")));
    // A title that leaves no name.
    EXPECT_EQ(agentFailure<FormatException>(
                  agents.saveProjectNote(task, projectId, u(".pdf"), u("text"), u("answer"))),
              T(u("i18n.knowledge_invalid")));
    // A project at its capacity.
    for (qint64 i = 0; i < knowledgeLimits::documentsPerProject; ++i) {
        // Fills the project exactly to its limit. This works only if the refused saves above added
        // no document, and it comes last because a full project would refuse every later note for
        // lack of room.
        await(store().addKnowledge(projectId, QStringLiteral("d%1.md").arg(i), u("text")));
    }
    EXPECT_EQ(agentFailure<FormatException>(
                  agents.saveProjectNote(task, projectId, u("N"), u("text"), u("answer"))),
              T(u("i18n.knowledge_capacity")));
    // Checked once at the end, so it covers all the failures above, whatever file or project they
    // named.
    EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key GLOB 'agent_note:*'"), 0);
}

} // namespace
