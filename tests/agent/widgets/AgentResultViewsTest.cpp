// The result row and the note editor offscreen: the row's busy look and its one action at a
// time, the editor's fields, limits and save button, and their frames in light and dark for a
// look by eye.
#include "agent/AgentNoteEditorState.h"
#include "agent/AgentResultActionsState.h"
#include "agent/widgets/AgentNoteEditor.h"
#include "agent/widgets/AgentResultActions.h"
#include "ui/AppTheme.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActionButton.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosColors.h"
#include "ui/IosFields.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"
#include "ui/WidgetPageHost.h"

#include "support/AgentStoreFixture.h"
#include "support/EnglishTexts.h"
#include "support/FakeClipboard.h"
#include "support/FakeFileManager.h"
#include "support/FakeLinkOpener.h"
#include "support/FakePageHost.h"
#include "support/Pending.h"
#include "support/PlatformGuard.h"
#include "support/SpinUntil.h"
#include "support/widgets/Clicks.h"
#include "support/widgets/GalleryFrames.h"
#include "support/widgets/PaletteGuard.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using testsupport::click;
using testsupport::ended;
using testsupport::Pending;

// Puts the real row and editor into a shown window and drives them by clicks or by awaiting their
// state objects, while a fake page host records what they open, show and close. The fixture holds
// the shared task, the window and a borrowed pointer to the fake; showRow and showEditor build a
// widget whose host factory fills that pointer, so a test reads it after showing a view. The
// derived gallery class reuses the same helpers under each look, where the theme has to be applied
// before the widgets are built, and saves a picture of each state.
class AgentResultViewsTest : public testing::Test, public AgentStoreFixture {
protected:
    // The members are ready before this body runs, so the task can get its answer and the window
    // its layout here. Both show helpers add to the window's existing layout, so a window put in
    // its place needs a QVBoxLayout as well.
    AgentResultViewsTest() {
        task->answer = QStringLiteral("# Result\n\nThe answer.");
        window->resize(420, 760);
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        window->show();
    }

    // The row in the window, its host the fake.
    AgentResultActions* showRow() {
        auto* row = new AgentResultActions(
            task, std::nullopt,
            {agents, fileManager, [this](QWidget*) -> std::unique_ptr<PageHost> {
                 // The raw pointer is taken before ownership moves to the widget. It stays usable
                 // while the widget keeps its host, and the next call of the factory points it at
                 // a newer fake.
                 auto made = std::make_unique<FakePageHost>();
                 host = made.get();
                 return made;
             }});
        window->layout()->addWidget(row);
        // The stretch takes the height left over, so the row keeps its own height at the top.
        // QLayout has no addStretch, hence the cast, which relies on the window's layout being a
        // QVBoxLayout.
        static_cast<QVBoxLayout*>(window->layout())->addStretch(1);
        QApplication::processEvents();
        return row;
    }
    // Builds the editor from the task's answer and, if given, an artifact's JSON. The window owns
    // the editor once it is in the layout; a test that wants a second one deletes the first.
    AgentNoteEditor* showEditor(std::optional<Json> artifact = std::nullopt) {
        auto* editor =
            new AgentNoteEditor(AgentNoteEditorRequest{task, task->answer, std::move(artifact)},
                                {agents, [this](QWidget*) -> std::unique_ptr<PageHost> {
                                     auto made = std::make_unique<FakePageHost>();
                                     host = made.get();
                                     return made;
                                 }});
        window->layout()->addWidget(editor);
        settle(*editor);
        return editor;
    }
    // Waits until the project's name has been read, or returns from the wait at once when no
    // project is set. The extra rounds let work queued by one pass of events run in the next
    // before a test reads the widgets.
    static void settle(AgentNoteEditor& editor) {
        spinUntil([&] { return editor.state().projectName() || !editor.state().projectId(); });
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
    }

    // Declared first, so the platform is set before the window and its widgets exist, and
    // destroyed last, after they are gone.
    PlatformGuard desktop{PlatformKind::linuxDesktop};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    FakeFileManager fileManager;
    FakePageHost* host = nullptr;
    // Shared with the views, so a test can change its project between two editors and the next
    // editor starts from the new value.
    std::shared_ptr<AgentTask> task = newTask();
};

TEST_F(AgentResultViewsTest, WhileBusyTheRowShowsItsSpinnerAndRefusesASecondPress) {
    AgentResultActions* row = showRow();
    EXPECT_FALSE(row->spinner()->isVisible());
    EXPECT_TRUE(row->exportButton()->isEnabled());
    // The anchor is the export button as pressed, in the window's coordinates.
    const QRect pressed(row->exportButton()->mapTo(window.get(), QPoint(0, 0)),
                        row->exportButton()->size());
    // With answers held, the menu the click opens stays unanswered, so the action is caught
    // halfway and its busy look can be checked.
    host->holdAnswers = true;
    click(row->exportButton());
    ASSERT_EQ(host->choices.size(), 1u);
    EXPECT_EQ(host->choices[0].anchor, pressed);
    EXPECT_TRUE(row->state().busy());
    EXPECT_TRUE(row->spinner()->isVisible());
    EXPECT_FALSE(row->exportButton()->isEnabled());
    EXPECT_FALSE(row->saveNoteButton()->isEnabled());

    bool ran = false;
    // Calls perform directly, past the disabled buttons: while one action is under way the state
    // drops a second one, so the await returns without running the lambda and the flag stays
    // false.
    await(row->state().perform([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    EXPECT_FALSE(ran);
    click(row->saveNoteButton());
    EXPECT_EQ(host->openedCount<AgentNoteEditorRequest>(), 0);

    // Holding is switched off before the release, so that later questions are answered without
    // waiting. The assertion on releaseHeld makes sure an answer really was being held.
    host->holdAnswers = false;
    ASSERT_TRUE(host->releaseHeld());
    EXPECT_FALSE(row->state().busy());
    EXPECT_FALSE(row->spinner()->isVisible());
    EXPECT_TRUE(row->saveNoteButton()->isEnabled());
    click(row->saveNoteButton());
    ASSERT_TRUE(spinUntil([&] { return !row->state().busy(); }));
    // Exactly one editor request proves both that the row works again and that the click made
    // while it was busy was dropped rather than queued.
    EXPECT_EQ(host->openedCount<AgentNoteEditorRequest>(), 1);
}

TEST_F(AgentResultViewsTest, AnActionsErrorPassesOnOnceBusyIsOff) {
    AgentResultActionsState state;
    EXPECT_THROW(await(state.perform([]() -> QCoro::Task<> {
                     // The co_return after the throw is never reached, but it makes the lambda a
                     // coroutine. The error therefore travels through the task to the awaiting
                     // perform instead of leaving the lambda at the call.
                     throw StateError(QStringLiteral("unexpected"));
                     co_return;
                 })),
                 StateError);
    EXPECT_FALSE(state.busy());
}

TEST_F(AgentResultViewsTest, TheEditorSavesOnlyWithAProjectAndShowsTheStoresRefusal) {
    const qint64 project = this->project(QStringLiteral("Research"));
    AgentNoteEditor* editor = showEditor(Json{{"name", " Plan.DOCX "}, {"file", "../1.docx"}});
    // The artifact's name \" Plan.DOCX \" loses its outer spaces and its extension, whatever the
    // case, and gets .md, since what is saved is a note.
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Plan.md"));
    EXPECT_EQ(editor->bodyField()->text(), task->answer);
    EXPECT_EQ(editor->projectValue()->key(), QStringLiteral("i18n.agent_select_project"));
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(editor->errorText()->isVisible());

    // Queued before the pick starts: the fake host hands this value back as the opened page's
    // result. The std::any has to hold exactly a ProjectSelection for the cast on the other side
    // to succeed.
    host->pageAnswers = {std::any(ProjectSelection{project, false})};
    await(editor->state().pickProject());
    QApplication::processEvents();
    EXPECT_EQ(host->lastOpened<ProjectsScreenRequest>()->showUngrouped, false);
    EXPECT_EQ(editor->projectValue()->key(), QStringLiteral("Research"));
    EXPECT_TRUE(editor->saveButton()->isEnabled());

    // Typed text reaches the controller; the store refuses the artifact's file.
    editor->titleField()->edit()->setText(QStringLiteral("Typed"));
    EXPECT_EQ(editor->state().title(), QStringLiteral("Typed"));
    // The await ends normally although the store refuses: the editor turns the failure into its
    // error line, stays open and enables its fields again, so the typed title is kept.
    await(editor->state().save());
    QApplication::processEvents();
    EXPECT_TRUE(editor->errorText()->isVisible());
    EXPECT_EQ(editor->errorText()->key(), QStringLiteral("Note source"));
    EXPECT_TRUE(editor->titleField()->isEnabled());
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Typed"));
    EXPECT_TRUE(host->closedWith.empty());
    delete editor;

    // The answer saves; the fields and the button wait meanwhile.
    task->projectId = project;
    // The task now carries a project, so this editor starts with one and can save without a pick.
    // It also brings a new fake host, so the counts below belong to this editor alone.
    editor = showEditor();
    // Held rather than awaited, so the time between start and end can be seen. No events may run
    // before the checks below, or the save could finish and enable the fields again.
    Pending<bool> saving(ended(editor->state().save()));
    ASSERT_FALSE(saving.done());
    EXPECT_FALSE(editor->titleField()->isEnabled());
    EXPECT_FALSE(editor->bodyField()->isEnabled());
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    EXPECT_FALSE(editor->errorText()->isVisible());
    ASSERT_TRUE(spinUntil([&] { return saving.done(); }));
    ASSERT_EQ(host->alerts.size(), 1u);
    EXPECT_EQ(host->alerts[0].text.text, QStringLiteral("i18n.agent_note_saved"));
    EXPECT_EQ(host->closedWith.size(), 1u);
}

TEST_F(AgentResultViewsTest, TheEditorsFieldsStopAtTheirLimitsWithoutSplittingAPair) {
    AgentNoteEditor* editor = showEditor();
    QLineEdit* title = editor->titleField()->edit();
    title->setText(QString(256, QLatin1Char('t')));
    EXPECT_EQ(title->text().size(), 255);
    EXPECT_EQ(editor->state().title().size(), 255);
    // The emoji is two UTF-16 units, so the text would be 254 + 2 = 256 long. Cutting at 255 would
    // leave half a surrogate pair; the whole pair goes instead and 254 characters remain.
    title->setText(QString(254, QLatin1Char('t')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(title->text(), QString(254, QLatin1Char('t')));

    // Lines, so that the text area lays out quickly.
    const QString lines = QString(99, QLatin1Char('b')).append(QLatin1Char('\n')).repeated(2000);
    QPlainTextEdit* body = editor->bodyField()->edit();
    body->setPlainText(QString());
    // The lines are 100 characters each, 2000 times over, which is 200,000 and just the limit, so
    // the two extra letters are dropped and the text stays as it was.
    body->insertPlainText(lines + QStringLiteral("bb"));
    EXPECT_EQ(editor->state().body(), lines);
    body->setPlainText(lines.left(199'999));
    body->moveCursor(QTextCursor::End);
    // At 199,999 there is room for one unit but the emoji needs two, so it is refused whole. The
    // cursor was moved first because setPlainText leaves it at the start.
    body->insertPlainText(QString::fromUtf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(editor->state().body(), lines.left(199'999));
}

class AgentResultGallery : public AgentResultViewsTest {
protected:
    const EnglishTexts english;
    // Takes the palette in force before the test applies its own themes.
    const PaletteGuard palette{IosColors::current()};
    const GalleryFrames frames{};
};

TEST_F(AgentResultGallery, TheRowTheDesktopMenuAndTheEditorInEachState) {
    const qint64 project = this->project(QStringLiteral("Research"));
    PageTable pages;
    FakeLinkOpener links;
    FakeClipboard clipboard;
    for (const GalleryLook& look : galleryLooks) {
        SCOPED_TRACE(look.name);
        // Applied before the window and its widgets are made, so they are built with this look's
        // colours from the start.
        applyAppTheme(IosColors::resolve(PaletteSkin::blue, look.dark));
        window = std::make_unique<QWidget>();
        window->resize(420, 760);
        new QVBoxLayout(window.get());
        window->show();
        AgentResultActions* row = showRow();
        frames.save(window->grab().toImage(), QStringLiteral("agent-row-idle-%1").arg(look.name));
        host->holdAnswers = true;
        click(row->exportButton());
        ASSERT_TRUE(row->spinner()->isVisible());
        frames.save(window->grab().toImage(), QStringLiteral("agent-row-busy-%1").arg(look.name));
        host->holdAnswers = false;
        host->releaseHeld();

        // The menu as the widget host opens it at the export button.
        WidgetPageHost widgetHost(row, pages, links, clipboard, clock);
        // The choice stays pending until the overlay is answered, which leaves time to draw the
        // open menu. The anchor is the export button's rectangle in window coordinates, as the row
        // itself passes it.
        Pending<std::optional<int>> menu(widgetHost.showChoice(
            QRect(row->exportButton()->mapTo(window.get(), QPoint(0, 0)),
                  row->exportButton()->size()),
            {{HostText::plain(QStringLiteral("Markdown (.md)")), HostGlyph::document, false},
             {HostText::plain(QStringLiteral("PDF (.pdf)")), HostGlyph::document, false},
             {HostText::plain(QStringLiteral("Word (.docx)")), HostGlyph::document, false}}));
        QApplication::processEvents();
        frames.hold();
        frames.save(window->grab().toImage(), QStringLiteral("agent-menu-%1").arg(look.name));
        auto* overlay = window->findChild<DesktopPopupMenuOverlay*>();
        ASSERT_NE(overlay, nullptr);
        // Answering ends the pending choice before the row that the widget host was built on is
        // deleted.
        overlay->choose(0);
        ASSERT_TRUE(menu.done());
        delete row;
        // Objects given to deleteLater are not removed by a plain processEvents at this level, so
        // their deletion is carried out by hand before the window is replaced.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A new window leaves behind the stretch that showRow added, which would otherwise share
        // the height with the editor.
        window = std::make_unique<QWidget>();
        window->resize(420, 760);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        window->show();

        AgentNoteEditor* editor = showEditor();
        frames.save(window->grab().toImage(), QStringLiteral("agent-note-empty-%1").arg(look.name));
        host->pageAnswers = {std::any(ProjectSelection{project, false})};
        await(editor->state().pickProject());
        QApplication::processEvents();
        frames.save(window->grab().toImage(),
                    QStringLiteral("agent-note-project-%1").arg(look.name));
        // The save is started but not awaited, so that the frame can show the editor while it
        // waits.
        Pending<bool> saving(ended(editor->state().save()));
        QApplication::processEvents();
        frames.save(window->grab().toImage(),
                    QStringLiteral("agent-note-saving-%1").arg(look.name));
        ASSERT_TRUE(spinUntil([&] { return saving.done(); }));
        delete editor;
        // The editor is opened while the project still exists and the project is deleted
        // afterwards, so the save fails in the store and the error line appears.
        task->projectId = this->project(QStringLiteral("Gone soon"));
        editor = showEditor();
        await(store().deleteProject(*task->projectId));
        await(editor->state().save());
        QApplication::processEvents();
        ASSERT_TRUE(editor->errorText()->isVisible());
        frames.save(window->grab().toImage(), QStringLiteral("agent-note-error-%1").arg(look.name));
        // Cleared so that the next look's first editor starts without a project again, as its
        // empty frame needs.
        task->projectId.reset();
        window.reset();
    }
    // The style sheet belongs to the whole application, so it is emptied here to keep the last
    // look out of tests that run later in the same process.
    qApp->setStyleSheet(QString());
}

} // namespace
