// The project pages offscreen: the list's rows for each mode, the editor's fields, limits and
// busy state, the note page and the document viewer; and their looks, saved for a look by eye.
#include "chat/widgets/ProjectPages.h"
#include "chat/widgets/KnowledgeDocumentPage.h"
#include "chat/widgets/KnowledgeNotePage.h"
#include "chat/widgets/ProjectScreen.h"
#include "chat/widgets/ProjectsScreen.h"

#include "chat/ProjectScreenState.h"
#include "chat/ProjectsScreenState.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "core/ChatStore.h"
#include "ui/AppTheme.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"

#include "support/EnglishTexts.h"
#include "support/FakeFileDialogs.h"
#include "support/FakePageHost.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/TempChatStore.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A fixture whose tests each build a page with new, hand it to show() and then drive it through
// its own widgets and state. Slow work runs against a real temporary store, so a test spins until
// the page's state shows the result before it reads the rows.
class ProjectPagesWidget : public ::testing::Test {
protected:
    // Ownership of the fake goes to whoever calls the factory; the fixture keeps a bare pointer in
    // hosts to look at later what the page asked for.
    PageHostFactory hostFactory() {
        return [this](QWidget*) -> std::unique_ptr<PageHost> {
            auto host = std::make_unique<FakePageHost>();
            // The flag is copied when the factory runs, so a test that wants links refused must
            // clear linksOpen before the page gets its host.
            host->linksOpen = linksOpen;
            hosts.push_back(host.get());
            return host;
        };
    }
    // Shows page alone in a window of the given size.
    template <typename Page> Page* show(Page* page, QSize size = {420, 900}) {
        // The assignment destroys the previous window together with the page inside it, so
        // pointers from an earlier show() are dead from here on. The layout makes the window the
        // parent of the new page, and no test deletes a page itself.
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* column = new QVBoxLayout(window.get());
        // Without margins the page fills the whole window, so a grab of the window is a picture of
        // the page alone.
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        window->show();
        // Handles the show and layout events now, so that sizes and visibility can be read as soon
        // as show() returns.
        QApplication::processEvents();
        return page;
    }
    // Saves a project with just a name, waits for the write and returns the id under which
    // documents can be added.
    qint64 project(const char* name) {
        auto saving = temp.store->saveProject(QString::fromUtf8(name), {}, {});
        return await(std::move(saving));
    }
    // Collects title keys, not translated texts, so an expectation reads "i18n.new_project" in any
    // language, while a project's own name is its key as it stands. A null section gives the same
    // empty list as a section without rows.
    static QStringList titles(IosSection* section) {
        QStringList shown;
        if (section == nullptr) {
            return shown;
        }
        for (IosRow* row : section->findChildren<IosRow*>()) {
            shown.append(row->titleText()->key());
        }
        return shown;
    }

    const PlatformGuard desktop{PlatformKind::linuxDesktop};
    const EnglishTexts english;
    const PaletteGuard palette{IosColors::current()};
    TempChatStore temp;
    FakeFileDialogs files;
    // Not owned. The last entry belongs to the page that asked for a host last, which is why tests
    // read hosts.back().
    std::vector<FakePageHost*> hosts;
    bool linksOpen = true;
    // Declared last and so destroyed first: the page goes while the store, the file dialogs and
    // the palette it was built with still exist.
    std::unique_ptr<QWidget> window;
};

TEST_F(ProjectPagesWidget, TheListShowsTheRowsOfItsMode) {
    project("Alpha");
    struct Case {
        bool pickOnly;
        bool showUngrouped;
        QStringList entries;
    };
    // pickOnly takes away the row for all chats, and a false showUngrouped the one for ungrouped
    // chats. With {true, false} neither is left and the list of entries is empty.
    const std::vector<Case> cases = {
        {false, true, {"i18n.all_chats", "i18n.ungrouped_chats"}},
        {true, true, {"i18n.ungrouped_chats"}},
        {true, false, {}},
    };
    for (const Case& c : cases) {
        auto* page =
            show(new ProjectsScreen(*temp.store, hostFactory(), c.pickOnly, c.showUngrouped));
        // The screen loads its projects asynchronously. One project in the state means that the
        // load is over; the events after it let the rows catch up with the state.
        ASSERT_TRUE(spinUntil([&] { return page->state().projects().size() == 1; }));
        QApplication::processEvents();
        EXPECT_EQ(titles(page->entriesSection()), c.entries);
        // The row for a new project follows the stored ones in every case here, picking included.
        EXPECT_EQ(titles(page->projectsSection()), (QStringList{"Alpha", "i18n.new_project"}));
    }
}

TEST_F(ProjectPagesWidget, TheEditorLimitsItsFieldsAndTakesNoInputWhileBusy) {
    auto* page = show(new ProjectScreen({*temp.store, files, hostFactory()}, std::nullopt));
    // One character outside the basic plane, which takes two UTF-16 units in a QString. It lets
    // the text cross a limit in the middle of a character.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    // 59 + 2 = 61 units. A cut after 60 would leave half of a surrogate pair, so the whole
    // character has to go and 59 units remain.
    page->nameField()->edit()->setText(QString(59, 'n') + astral);
    EXPECT_EQ(page->nameField()->text(), QString(59, 'n'));
    // A line break in this one-line field turns into a space, and the state follows the edit at
    // once, without a save.
    page->nameField()->edit()->setText(QStringLiteral("a\nb"));
    EXPECT_EQ(page->state().fields().name, "a b");
    QPlainTextEdit* memory = page->memoryField()->edit();
    memory->insertPlainText(QString(3999, 'm'));
    // 3999 + 2 + 4 = 4005 units. The pair is dropped and so is the tail behind it: "tail" does not
    // move up to fill the place that is left.
    memory->insertPlainText(astral + QStringLiteral("tail"));
    EXPECT_EQ(memory->toPlainText(), QString(3999, 'm'));
    EXPECT_EQ(page->state().fields().memory.size(), 3999);
    // Measured while the field is still empty, to show that six lines make it taller. The new
    // height is read after the events are handled.
    const int before = page->instructionsField()->edit()->height();
    page->instructionsField()->edit()->setPlainText(QStringLiteral("1\n2\n3\n4\n5\n6"));
    QApplication::processEvents();
    EXPECT_GT(page->instructionsField()->edit()->height(), before);
    // A project that is not stored yet has nothing to delete, so the section stays hidden.
    EXPECT_FALSE(page->deleteSection()->isVisible());
    page->nameField()->edit()->setText(QStringLiteral("P"));
    // The save is started but not awaited. Busy has to be set before save() returns, so the three
    // checks below must come before anything runs the event loop, or the write could already be
    // over.
    page->state().save();
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_FALSE(page->bodyWidget()->isEnabled());
    EXPECT_TRUE(page->spinner()->isVisible());
    ASSERT_TRUE(spinUntil([&] { return !page->state().fields().busy; }));
    EXPECT_TRUE(page->saveButton()->isEnabled());
}

TEST_F(ProjectPagesWidget, TheNotePageAnswersItsTexts) {
    std::optional<KnowledgeNote> note;
    PageStack stack(new QWidget);
    KnowledgeNotePage* page = nullptr;
    // The page is built by this function when the stack asks for it; until then the pointer is
    // null, so the fields are touched after the push. The last argument receives the page's
    // result.
    stack.push(appPageRoute<KnowledgeNote>([&] { return page = new KnowledgeNotePage; }), nullptr,
               [&](std::optional<KnowledgeNote> result) { note = std::move(result); });
    stack.resize(420, 800);
    stack.show();
    page->nameField()->edit()->setText(QStringLiteral("Name"));
    // Unlike the one-line name, the content keeps its line break all the way into the note.
    page->contentField()->edit()->setPlainText(QStringLiteral("line one\nline two"));
    static_cast<QAbstractButton*>(page->saveButton())->click();
    // No spin is needed: the result has arrived by the time click() returns.
    ASSERT_TRUE(note);
    EXPECT_EQ(note->name, "Name");
    EXPECT_EQ(note->content, "line one\nline two");
}

TEST_F(ProjectPagesWidget, DocumentsShowAsMarkdownOrPlainText) {
    // The capital extension counts as Markdown too; the kind of content widget shows which way the
    // page went.
    auto* markdown = show(new KnowledgeDocumentPage(
        "README.MD", "# Title\n\n![pic](https://x.example/p.png)", hostFactory()));
    auto* rendered = qobject_cast<AssistantMarkdown*>(markdown->content());
    ASSERT_NE(rendered, nullptr);
    // The document names a remote picture, but the page switches images off in the renderer.
    EXPECT_FALSE(rendered->showImages());
    // This replaces the window, so markdown and rendered must not be used below.
    auto* plain = show(new KnowledgeDocumentPage("a.txt", "# not a heading", hostFactory()));
    auto* text = qobject_cast<QPlainTextEdit*>(plain->content());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), "# not a heading");
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    static_cast<QAbstractButton*>(plain->copyButton())->click();
    // The copy ends some time after the click. hosts.back() is the host of the plain page, as that
    // page was made last.
    ASSERT_TRUE(spinUntil([&] { return !hosts.back()->copied.isEmpty(); }));
    EXPECT_EQ(hosts.back()->copied, QStringList{"# not a heading"});
    EXPECT_TRUE(hosts.back()->snackBars.empty());
}

TEST_F(ProjectPagesWidget, OnlyWebLinksOpenAndARefusalShowsTheNotice) {
    linksOpen = false;
    auto* page = show(new KnowledgeDocumentPage("a.md", "text", hostFactory()));
    FakePageHost* host = hosts.back();
    for (const char* target :
         {"mailto:a@example.com", "javascript:alert(1)", "https://", "file:///etc/passwd"}) {
        page->openLink(QString::fromUtf8(target));
    }
    EXPECT_TRUE(host->links.isEmpty());
    EXPECT_TRUE(host->snackBars.empty());
    page->openLink(QStringLiteral("https://example.com/a"));
    // The host records the link although it refuses to open it; the refusal is what brings up the
    // notice.
    EXPECT_EQ(host->links, QStringList{"https://example.com/a"});
    ASSERT_EQ(host->snackBars.size(), 1u);
    EXPECT_EQ(host->snackBars.front().text, "i18n.unable_to_open_this_link");
}

TEST_F(ProjectPagesWidget, Gallery) {
    const GalleryFrames frames{};
    const qint64 id = project("Trip to Lisbon");
    auto adding = temp.store->addKnowledge(id, "itinerary.md", "# Day one\n\nWalk to the river.");
    await(std::move(adding));
    auto second = temp.store->addKnowledge(id, "packing list.txt", "Passport\nCharger");
    await(std::move(second));
    project("Work notes");
    // The theme is applied before the pages of a round are built, and the same four pictures are
    // saved under a name ending in the look.
    for (const bool dark : {false, true}) {
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, dark));
        const QString look = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
        // The texts are handed over in the project itself, while its documents are loaded from the
        // store by the id.
        auto* editor = show(
            new ProjectScreen({*temp.store, files, hostFactory()},
                              ChatProject{id, "Trip to Lisbon", "Answer briefly.\nPrefer trains.",
                                          "I travel with a bike."}));
        ASSERT_TRUE(spinUntil([&] { return editor->state().fields().documents.size() == 2; }));
        QApplication::processEvents();
        const QList<IosRow*> rows = editor->documentsSection()->findChildren<IosRow*>();
        // Four rows for two documents: the section holds two further rows after them. The document
        // added last comes first.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0]->titleText()->text(), "packing list.txt");
        // "Passport" has 8 characters, the line break 1 and "Charger" 7, which makes 16.
        EXPECT_EQ(rows[0]->subtitleText()->text(), F("i18n.knowledge_characters", {"16"}));
        frames.save(window->grab().toImage(), QStringLiteral("project-editor") + look);
        auto* list = show(new ProjectsScreen(*temp.store, hostFactory(), false, true));
        ASSERT_TRUE(spinUntil([&] { return list->state().projects().size() == 2; }));
        QApplication::processEvents();
        frames.save(window->grab().toImage(), QStringLiteral("projects-list") + look);
        show(new KnowledgeNotePage);
        frames.save(window->grab().toImage(), QStringLiteral("knowledge-note") + look);
        show(new KnowledgeDocumentPage("itinerary.md",
                                       "# Day one\n\nWalk to the [river](https://example.com).",
                                       hostFactory()));
        frames.save(window->grab().toImage(), QStringLiteral("knowledge-document") + look);
    }
}

} // namespace
