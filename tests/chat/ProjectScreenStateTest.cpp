/*
 * Runs the project editor and the project list on a temporary chat store, with a scripted page
 * host and scripted file dialogs in place of the real ones. The store works asynchronously, so a
 * test starts an action, spins until the editor is idle or an effect shows, and then compares the
 * editor's fields, the pages the host opened or closed, and the store's own contents. Answers of
 * pages, alerts and the file dialog are set before the action that asks for them, unless a test
 * holds them back and releases them one by one.
 */
#include "chat/ProjectScreenState.h"
#include "chat/KnowledgeFile.h"
#include "chat/ProjectsScreenState.h"

#include "core/ChatStore.h"
#include "core/PageRequests.h"

#include "support/EnglishTexts.h"
#include "support/FakeFileDialogs.h"
#include "support/FakePageHost.h"
#include "support/ParkedDatabase.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class ProjectScreenStateTest : public ::testing::Test {
protected:
    // Builds and starts a new editor in place of the last one and waits for its first load. The
    // reference holds until the next call or until state is reset. Without a project the editor is
    // for a new one.
    ProjectScreenState& editor(std::optional<ChatProject> project = std::nullopt) {
        state = std::make_unique<ProjectScreenState>(*temp.store, host, files, std::move(project));
        state->start();
        idle();
        return *state;
    }
    // Relies on the action having raised busy before it returned; otherwise the wait would end at
    // once. A timeout fails the test but, as the ASSERT sits in a helper, leaves only this
    // function.
    void idle() {
        ASSERT_TRUE(spinUntil([&] { return !state->fields().busy; }));
    }
    // The QFile is closed when it goes out of scope, so the bytes are written out before the
    // caller uses the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Reads the store itself, past the editor, to show what was really saved.
    std::vector<ChatProject> projects() {
        auto reading = temp.store->projects();
        return await(std::move(reading));
    }
    std::vector<KnowledgeDocument> documents(qint64 projectId) {
        auto reading = temp.store->knowledgeDocuments(projectId);
        return await(std::move(reading));
    }
    // Imports the file at path into the editor and waits for the outcome.
    void import(ProjectScreenState& e, const QString& path) {
        files.picked = {path};
        e.importFile();
        idle();
    }

    EnglishTexts texts;
    TempChatStore temp;
    QTemporaryDir folder;
    FakePageHost host;
    FakeFileDialogs files;
    // Last member, hence destroyed first, ahead of the store, host and dialogs it was built on.
    std::unique_ptr<ProjectScreenState> state;
};

TEST_F(ProjectScreenStateTest, ABlankNameKeepsTheEditorOpenWithItsTexts) {
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("   "));
    e.setInstructions(QStringLiteral("do"));
    e.save();
    idle();
    // This text is compared as looked up, while the generic failure in other tests is compared as
    // a bare key.
    EXPECT_EQ(e.fields().error, T("i18n.project_invalid"));
    EXPECT_TRUE(host.closedWith.empty());
    EXPECT_EQ(e.fields().instructions, "do");
    EXPECT_TRUE(projects().empty());
}

TEST_F(ProjectScreenStateTest, AValidNewProjectClosesTheEditorAndHeadsTheList) {
    // An older project has to exist, or "New" at the front would say nothing about the order.
    auto first = temp.store->saveProject("Old", {}, {});
    await(std::move(first));
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("New"));
    e.save();
    idle();
    EXPECT_FALSE(e.fields().error);
    EXPECT_EQ(host.closedWith.size(), 1u);
    ASSERT_EQ(projects().size(), 2u);
    EXPECT_EQ(projects().front().name, "New");
}

TEST_F(ProjectScreenStateTest, ASecondSaveWhileOneRunsIsIgnored) {
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("P"));
    e.save();
    // Busy is set within save() itself, which lets the second call see it and turn back.
    EXPECT_TRUE(e.fields().busy);
    e.save();
    idle();
    // The project has no id yet, so a second save getting through would show up as a second
    // project.
    EXPECT_EQ(projects().size(), 1u);
    EXPECT_EQ(host.closedWith.size(), 1u);
}

TEST_F(ProjectScreenStateTest, UpdatingAProjectThatIsGoneShowsTheGenericText) {
    // The store is empty, so there is no project 77 to update.
    ProjectScreenState& e = editor(ChatProject{77, "Gone", {}, {}});
    e.save();
    idle();
    EXPECT_EQ(e.fields().error, "i18n.project_operation_failed");
}

TEST_F(ProjectScreenStateTest, AFileAtTheLimitGoesOnToTheStoresChecks) {
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("P"));
    import(e, writeFile("big.txt", QByteArray(knowledgeLimits::contentBytes, 'a')));
    // Read whole: the project is stored before the store refuses the text's length.
    EXPECT_TRUE(e.fields().projectId);
    // The document needs a project to belong to, so that is saved first, and it stays although the
    // document is refused.
    EXPECT_EQ(projects().size(), 1u);
    EXPECT_EQ(e.fields().error, T("i18n.knowledge_invalid"));
    EXPECT_TRUE(e.fields().documents.empty());
}

TEST_F(ProjectScreenStateTest, FilesRefusedBeforeTheStoreStoreNothing) {
    // Opening a pipe for reading blocks as long as it has no writer, so an import that simply
    // opened it would hang.
    ASSERT_EQ(mkfifo(folder.filePath("pipe").toLocal8Bit().constData(), 0600), 0);
    struct Case {
        const char* what;
        QString path;
        QString error;
    };
    const QString invalid = T("i18n.knowledge_invalid");
    // In the malformed file, C3 starts a two-byte sequence and needs a byte from 80 to BF next,
    // but 28 follows. The last file is never created, so it fails with the generic text and not as
    // invalid content.
    const std::vector<Case> cases = {
        {"one byte over", writeFile("over.txt", QByteArray(knowledgeLimits::contentBytes + 1, 'a')),
         invalid},
        {"malformed UTF-8", writeFile("bad.txt", QByteArray("\xC3\x28")), invalid},
        {"a named pipe", folder.filePath("pipe"), invalid},
        {"a vanished file", folder.filePath("gone.txt"), "i18n.project_operation_failed"},
    };
    for (const Case& c : cases) {
        ProjectScreenState& e = editor();
        e.setName(QStringLiteral("P"));
        import(e, c.path);
        EXPECT_EQ(e.fields().error, c.error) << c.what;
        // These checks come before the project is saved, so unlike a refusal by the store they
        // leave no project behind.
        EXPECT_FALSE(e.fields().projectId) << c.what;
    }
    EXPECT_TRUE(projects().empty());
}

TEST_F(ProjectScreenStateTest, TheStoreRefusesPdfAndNulWithItsOwnText) {
    // Both contents are valid UTF-8 and so get past the reading of the file. The length 3 is given
    // because the bytes would otherwise end at the NUL, leaving just "a".
    for (const QByteArray& bytes : {QByteArray("%PDF-1.7 body"), QByteArray("a\0b", 3)}) {
        ProjectScreenState& e = editor();
        e.setName(QStringLiteral("P"));
        import(e, writeFile("file.txt", bytes));
        EXPECT_EQ(e.fields().error, T("i18n.knowledge_invalid"));
        // The id is set although the import failed, as the project was saved before the document
        // was refused. The next line dereferences it, hence the ASSERT.
        ASSERT_TRUE(e.fields().projectId);
        EXPECT_TRUE(documents(*e.fields().projectId).empty());
    }
}

TEST_F(ProjectScreenStateTest, AnImportIntoANewProjectCreatesIt) {
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("P"));
    import(e, writeFile("notes.txt", "\xEF\xBB\xBFhello"));
    ASSERT_TRUE(e.fields().projectId);
    ASSERT_EQ(projects().size(), 1u);
    EXPECT_EQ(projects().front().name, "P");
    // The file starts with the UTF-8 byte order mark EF BB BF, which must not become part of the
    // stored text.
    auto reading = temp.store->knowledgeText(e.fields().documents.front().id);
    EXPECT_EQ(await(std::move(reading)), "hello");
}

TEST_F(ProjectScreenStateTest, ABlankNameWithAnImportStoresNothing) {
    ProjectScreenState& e = editor();
    import(e, writeFile("notes.txt", "hello"));
    // The file itself is fine; the missing name stops the import, since the project could not be
    // saved for it.
    EXPECT_EQ(e.fields().error, T("i18n.project_invalid"));
    EXPECT_TRUE(projects().empty());
}

TEST(KnowledgeFile, TheDocumentIsNamedByTheLastComponent) {
    // Both separators count whatever the platform, and the last of either kind decides, as the
    // mixed path below shows.
    EXPECT_EQ(knowledgeFile::documentName("C:\\Users\\a\\notes.txt"), "notes.txt");
    EXPECT_EQ(knowledgeFile::documentName("/home/a/notes.txt"), "notes.txt");
    EXPECT_EQ(knowledgeFile::documentName("C:/Users/a\\notes.txt"), "notes.txt");
    EXPECT_EQ(knowledgeFile::documentName("notes.txt"), "notes.txt");
}

TEST_F(ProjectScreenStateTest, ANoteIsStoredAsADocument) {
    ProjectScreenState& e = editor();
    e.setName(QStringLiteral("P"));
    // Stands for what the note page returns; it has to be queued before writeNote() opens that
    // page.
    host.pageAnswers.push_back(KnowledgeNote{"Note", "content"});
    e.writeNote();
    ASSERT_TRUE(spinUntil([&] { return !e.fields().documents.empty(); }));
    EXPECT_NE(host.lastOpened<KnowledgeNoteRequest>(), nullptr);
    EXPECT_EQ(e.fields().documents.front().name, "Note");
}

TEST_F(ProjectScreenStateTest, ADocumentOpensAndIsDeletedAfterTheConfirmation) {
    auto saving = temp.store->saveProject("P", {}, {});
    const qint64 id = await(std::move(saving));
    auto adding = temp.store->addKnowledge(id, "a.md", "# text");
    await(std::move(adding));
    ProjectScreenState& e = editor(ChatProject{id, "P", {}, {}});
    ASSERT_EQ(e.fields().documents.size(), 1u);
    // "# text" has 6 characters, the space included.
    EXPECT_EQ(e.fields().documents.front().characters, 6);
    // Two answers are needed for the delete: true from the document page asks for it, and 1 from
    // the alert confirms it.
    host.pageAnswers.push_back(true);
    host.alertAnswers = {1};
    e.openDocument(e.fields().documents.front());
    ASSERT_TRUE(spinUntil([&] { return e.fields().documents.empty() && !e.fields().busy; }));
    const auto* opened = host.lastOpened<KnowledgeDocumentRequest>();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->name, "a.md");
    EXPECT_EQ(opened->text, "# text");
    EXPECT_EQ(host.alerts.front().text.text, "i18n.knowledge_delete_detail");
}

TEST_F(ProjectScreenStateTest, AnEditorClosedDuringADocumentDeleteTouchesNothingAfterIt) {
    auto saving = temp.store->saveProject("P", {}, {});
    const qint64 id = await(std::move(saving));
    auto adding = temp.store->addKnowledge(id, "a.md", "# text");
    await(std::move(adding));
    ProjectScreenState& e = editor(ChatProject{id, "P", {}, {}});
    ASSERT_EQ(e.fields().documents.size(), 1u);
    // Held answers let the test stop between the page, the confirmation and the delete.
    host.holdAnswers = true;
    e.openDocument(e.fields().documents.front());
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    host.releaseHeld(true); // the viewer's delete button
    // The page's answer is used up by now, so the one held request is the confirmation.
    ASSERT_TRUE(spinUntil([&] { return host.heldCount() == 1; }));
    // Occupies the database, so the delete cannot finish before the editor is destroyed.
    ParkedDatabase parked(*temp.store);
    host.releaseHeld(1); // confirmed: the delete waits behind the parked job
    EXPECT_TRUE(e.fields().busy);
    state.reset();
    // Now the delete runs and its outcome comes back to an editor that no longer exists.
    parked.release();
    // The delete took effect even though the editor that asked for it is gone.
    EXPECT_TRUE(documents(id).empty());
}

TEST_F(ProjectScreenStateTest, DeletingTheProjectClosesTheEditor) {
    auto saving = temp.store->saveProject("P", {}, {});
    const qint64 id = await(std::move(saving));
    ProjectScreenState& e = editor(ChatProject{id, "P", {}, {}});
    host.alertAnswers = {1};
    e.deleteProject();
    ASSERT_TRUE(spinUntil([&] { return !host.closedWith.empty(); }));
    EXPECT_TRUE(projects().empty());
}

TEST(ProjectsScreenRows, TheFirstSectionFollowsTheMode) {
    struct Case {
        bool pickOnly;
        bool showUngrouped;
        std::vector<ProjectListEntry> entries;
    };
    const ProjectListEntry all{"i18n.all_chats", ProjectSelection::allChats()};
    // No project id together with true selects the chats outside any project.
    const ProjectListEntry ungrouped{"i18n.ungrouped_chats", {std::nullopt, true}};
    const std::vector<Case> cases = {
        {false, true, {all, ungrouped}},
        {true, true, {ungrouped}},
        {true, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(projectListEntries(c.pickOnly, c.showUngrouped), c.entries);
    }
}

TEST(ProjectsScreenState, RowsAnswerTheirSelectionAndTheListReloadsAfterTheEditor) {
    TempChatStore temp;
    FakePageHost host;
    ProjectsScreenState list(*temp.store, host, false, true);
    list.start();
    ASSERT_TRUE(spinUntil([&] { return host.closedWith.empty(); }));
    // Plays the editor page: it saves a project while the page is open, then returns an empty
    // answer, so the list learns of "Made" only by reloading.
    host.pageAnswer = [&temp](const std::any&) -> QCoro::Task<std::any> {
        auto saving = temp.store->saveProject("Made", {}, {});
        co_await std::move(saving);
        co_return std::any();
    };
    list.edit(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return list.projects().size() == 1; }));
    EXPECT_EQ(host.lastOpened<ProjectEditorRequest>()->project, std::nullopt);
    // Made from the list, yet not chosen by that.
    EXPECT_TRUE(host.closedWith.empty());
    // Choosing is what closes the list, with the selection as its answer.
    list.choose({list.projects().front().id, false});
    ASSERT_EQ(host.closedWith.size(), 1u);
    EXPECT_EQ(std::any_cast<ProjectSelection>(host.closedWith.front()).projectId,
              list.projects().front().id);
}

} // namespace
