/*
 * Opens the chat's "more" menu with real clicks and checks which entries it shows and which
 * callback each choice runs. The callbacks write their names into one list, so a test can tell
 * both what was called and that nothing else was. On the desktop the choices appear in a popup
 * overlay, and with the platform set to android in a sheet with a cancel button. Closing without a
 * choice, or choosing after the button is gone, must leave the list empty.
 */
#include "chat/widgets/ChatMoreButton.h"

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"
#include "support/PlatformGuard.h"
#include "support/Utf8.h"
#include "ui/AppRoutes.h"
#include "ui/DesktopPopupMenu.h"
#include "ui/IosActionButton.h"
#include "ui/IosActionList.h"
#include "ui/IosKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::u;

class ChatMoreButtonTest : public ::testing::Test {
protected:
    // The field is there to hold the keyboard focus in one test. The button stands at the right
    // edge near the top, which leaves the lower left of the 600 by 500 window free for a click
    // outside the menu.
    ChatMoreButtonTest() {
        window.resize(600, 500);
        auto* column = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        column->addWidget(field);
        button = new ChatMoreButton(fields(true, false), &window);
        column->addWidget(button, 0, Qt::AlignRight);
        column->addStretch();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Each callback names itself in called.
    ChatMoreButtonFields fields(bool withProject, bool inProject) {
        ChatMoreButtonFields f;
        f.onNewTopic = [this] { called.append(u("new")); };
        // Without a project action the callback stays unset, and the menu is expected to leave its
        // entry out.
        if (withProject) {
            f.onProject = [this] { called.append(u("project")); };
        }
        f.inProject = inProject;
        f.onModel = [this] { called.append(u("model")); };
        f.onSettings = [this] { called.append(u("settings")); };
        f.onMessageSettings = [this] { called.append(u("messages")); };
        return f;
    }
    // Clicks the button and returns the overlay now showing, or null if none opened. Hidden ones
    // are skipped, because an overlay closed earlier may still be a child of the window.
    DesktopPopupMenuOverlay* open() {
        QTest::mouseClick(button->button(), Qt::LeftButton);
        for (auto* overlay : window.findChildren<DesktopPopupMenuOverlay*>()) {
            if (!overlay->isHidden()) {
                return overlay;
            }
        }
        return nullptr;
    }
    // Reads the entries in the order they are found as children, which has to match the order of
    // the indexes passed to choose.
    static QStringList labels(DesktopPopupMenuOverlay* overlay) {
        QStringList shown;
        for (QAbstractButton* entry : overlay->menuBox()->findChildren<QAbstractButton*>()) {
            shown.append(entry->accessibleName());
        }
        return shown;
    }

    EnglishTexts texts;
    QWidget window;
    QLineEdit* field;
    ChatMoreButton* button;
    // Emptied before each choice, so that a comparison with a single name also rules out a second
    // call.
    QStringList called;
};

TEST_F(ChatMoreButtonTest, AnEllipsisReadAsMore) {
    EXPECT_EQ(button->button()->accessibleName(), T(u("i18n.more")));
    EXPECT_EQ(button->objectName(), u("chat-more"));
}

// For each set of fields, checks the labels and then picks every entry in turn. Being in a project
// changes only the label, from adding to moving; the callback is the same.
TEST_F(ChatMoreButtonTest, TheEntriesAndWhatEachOneCalls) {
    struct Case {
        const char* name;
        bool withProject;
        bool inProject;
        // The two lists run in parallel: entry i has the label labelKeys[i] and must call
        // calls[i]. Without a project action index 2 is the message settings; with one it is the
        // project and the later entries move down by one.
        QStringList labelKeys;
        QStringList calls;
    };
    const Case cases[] = {
        {"without a project action",
         false,
         false,
         {u("i18n.new_chat"), u("i18n.switch_model"), u("i18n.message_settings"),
          u("i18n.settings")},
         {u("new"), u("model"), u("messages"), u("settings")}},
        {"outside a project",
         true,
         false,
         {u("i18n.new_chat"), u("i18n.switch_model"), u("i18n.add_to_project"),
          u("i18n.message_settings"), u("i18n.settings")},
         {u("new"), u("model"), u("project"), u("messages"), u("settings")}},
        {"in a project",
         true,
         true,
         {u("i18n.new_chat"), u("i18n.switch_model"), u("i18n.move_to_project"),
          u("i18n.message_settings"), u("i18n.settings")},
         {u("new"), u("model"), u("project"), u("messages"), u("settings")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button->setFields(fields(c.withProject, c.inProject));
        QStringList expected;
        for (const QString& key : c.labelKeys) {
            expected.append(T(key));
        }
        for (qsizetype i = 0; i < c.calls.size(); ++i) {
            // Opened again for each index, since a choice closes the menu.
            DesktopPopupMenuOverlay* overlay = open();
            ASSERT_NE(overlay, nullptr);
            EXPECT_EQ(labels(overlay), expected);
            called.clear();
            overlay->choose(int(i));
            // Runs pending events before looking, so a callback that the choice only queued is
            // counted too.
            QApplication::processEvents();
            EXPECT_EQ(called, QStringList{c.calls[i]});
        }
    }
}

TEST_F(ChatMoreButtonTest, OpeningTakesTheFocusAway) {
    // A widget has the keyboard focus only while its window is active, so without this wait the
    // check before the menu opens could fail.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // Opens the menu by a direct call and not by a click, so no mouse press can be what takes the
    // focus from the field.
    button->showMenu();
    EXPECT_FALSE(field->hasFocus());
}

TEST_F(ChatMoreButtonTest, EscapeOrAClickOutsideCallsNothing) {
    DesktopPopupMenuOverlay* overlay = open();
    ASSERT_NE(overlay, nullptr);
    QTest::keyClick(overlay->menuBox(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(overlay->isHidden());

    overlay = open();
    ASSERT_NE(overlay, nullptr);
    // The point lies in the lower left corner of the overlay, away from a menu opened by the
    // button at the right.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 490));
    QApplication::processEvents();
    EXPECT_TRUE(overlay->isHidden());
    EXPECT_TRUE(called.isEmpty());
}

TEST_F(ChatMoreButtonTest, AChoiceAfterTheButtonWentCallsNothing) {
    DesktopPopupMenuOverlay* overlay = open();
    ASSERT_NE(overlay, nullptr);
    // The overlay belongs to the window and outlives the button, so a choice can still arrive. The
    // menu must notice that the button is gone and run none of its callbacks.
    delete button;
    overlay->choose(0);
    QApplication::processEvents();
    EXPECT_TRUE(called.isEmpty());
}

TEST_F(ChatMoreButtonTest, PhonesGetASheetWithACancelThatCallsNothing) {
    const PlatformGuard phone(PlatformKind::android);
    // The counterpart of open for phones: clicks the button and returns the list inside the modal
    // overlay now showing, or null when there is none or its content is of another type.
    const auto sheet = [&]() -> IosActionList* {
        QTest::mouseClick(button->button(), Qt::LeftButton);
        for (auto* overlay : window.findChildren<ModalOverlay*>()) {
            if (!overlay->isHidden()) {
                return qobject_cast<IosActionList*>(overlay->content());
            }
        }
        return nullptr;
    };
    IosActionList* list = sheet();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(window.findChildren<DesktopPopupMenuOverlay*>().isEmpty());
    // The fixture's fields have a project action, so there are five entries, and index 2 below is
    // the project.
    ASSERT_EQ(list->entries().size(), 5u);
    EXPECT_FALSE(list->titleText()->isVisible()) << "a sheet of plain choices";
    EXPECT_EQ(list->cancelButton()->accessibleName(), T(u("i18n.cancel")));
    QTest::mouseClick(list->entries()[2], Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(called, QStringList{u("project")});

    // The first choice has already left its name in the list, so it is cleared before the sheet is
    // opened again for the cancel button.
    called.clear();
    list = sheet();
    ASSERT_NE(list, nullptr);
    QTest::mouseClick(list->cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(called.isEmpty());
}

} // namespace
