/*
 * Checks where the desktop popup menu is placed, then its behaviour over a live window. The
 * geometry function is tested alone with a table, and the widget tests repeat some of its results
 * through a real anchor button. Choosing an entry passes its value to the callback, while Escape
 * or a click outside passes an empty optional. The callback is tied to a receiver object and stays
 * silent once that object is gone.
 */
#include "ui/DesktopPopupMenu.h"

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"
#include "ui/KitIcons.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct GeometryCase {
    const char* name;
    QRect anchor;
    QSize available;
    int entries;
    QRect expected;
};

TEST(DesktopPopupMenuGeometry, Table) {
    // The height is 40 per entry plus 8, so three entries make 128. Below the anchor the top is
    // 100 + 30 + 6 = 136, and aligned right edges give x = 340 - 224 = 116. In the "above" case
    // the menu would end at 636 + 128 = 764, past 700 - 8, so it goes to 600 - 6 - 128 = 466.
    const GeometryCase cases[] = {
        // Below the anchor, right edges aligned.
        {"below", QRect(300, 100, 40, 30), QSize(1000, 700), 3, QRect(116, 136, 224, 128)},
        // Anchor at the window's right edge: 8 from that edge.
        {"right edge", QRect(960, 100, 40, 30), QSize(1000, 700), 3, QRect(768, 136, 224, 128)},
        // Anchor at the left: clamped to 8.
        {"left edge", QRect(0, 100, 40, 30), QSize(1000, 700), 2, QRect(8, 136, 224, 88)},
        // Near the bottom: opens above the anchor.
        {"above", QRect(300, 600, 40, 30), QSize(1000, 700), 3, QRect(116, 466, 224, 128)},
        // Too low for either: 8 from the top, limited by the window.
        {"too low", QRect(300, 40, 40, 30), QSize(1000, 120), 5, QRect(116, 8, 224, 104)},
        // Narrower than 240: W - 16 wide.
        {"narrow", QRect(100, 10, 40, 30), QSize(200, 700), 1, QRect(8, 46, 184, 48)},
        // Ten entries in a 300-high window: height 284 (the list scrolls).
        {"ten entries", QRect(300, 10, 40, 30), QSize(1000, 300), 10, QRect(116, 8, 224, 284)},
        // Exactly fits below: top + h == H - 8 stays below.
        {"fits exactly", QRect(300, 100, 40, 30), QSize(1000, 136 + 128 + 8), 3,
         QRect(116, 136, 224, 128)},
    };
    for (const GeometryCase& c : cases) {
        EXPECT_EQ(desktopPopupMenuGeometry(c.anchor, c.available, c.entries), c.expected) << c.name;
    }
}

// Opens a three-entry menu from a button near the right edge of an 800 x 600 window. Calls are
// counted apart from the result, so a dismissal can be told from no answer at all.
class DesktopPopupMenuWidget : public testing::Test {
protected:
    void SetUp() override {
        window.resize(800, 600);
        anchor = new QPushButton(QStringLiteral("More"), &window);
        anchor->setGeometry(700, 20, 60, 30);
        window.show();
        window.activateWindow();
        // The focus can only be checked in an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    DesktopPopupMenuOverlay* open() {
        QList<DesktopPopupEntry<QString>> entries{
            {QStringLiteral("pin"), QStringLiteral("Pin"), KitIcons::icon(KitIcons::Glyph::pin)},
            {QStringLiteral("rename"), QStringLiteral("Rename"),
             KitIcons::icon(KitIcons::Glyph::edit)},
            {QStringLiteral("delete"), QStringLiteral("Delete"),
             KitIcons::icon(KitIcons::Glyph::trash), true},
        };
        // The window serves as the receiver and lives as long as the fixture, so the callback is
        // never dropped in the tests that use open().
        return showDesktopPopupMenu<QString>(entries, anchor, &window,
                                             [this](std::optional<QString> value) {
                                                 ++calls;
                                                 result = value;
                                             });
    }

    QWidget window;
    QPushButton* anchor = nullptr;
    int calls = 0;
    std::optional<QString> result;
};

TEST_F(DesktopPopupMenuWidget, OpensAnchoredWithFocusAndItsObjectName) {
    auto* overlay = open();
    QWidget* box = window.findChild<QWidget*>(QStringLiteral("desktop-popup-menu"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, overlay->menuBox());
    EXPECT_EQ(overlay->geometry(), window.rect());
    // The anchor's right edge is at 700 + 60 = 760, so x = 760 - 224 = 536, and y = 20 + 30 + 6 =
    // 56.
    EXPECT_EQ(box->geometry(), QRect(536, 56, 224, 128));
    // The focus is on the box and not on an entry, so an Enter pressed right after opening has no
    // entry to trigger.
    EXPECT_EQ(QApplication::focusWidget(), box);
}

TEST_F(DesktopPopupMenuWidget, DismissNameFollowsTheLanguage) {
    // Has to come before the menu opens, so that the first name is the English one.
    EnglishTexts texts;
    auto* overlay = open();
    EXPECT_EQ(overlay->accessibleName(), QStringLiteral("Dismiss"));
    await(I18n::load(AppLanguage::zh));
    // Sent by hand to the window once the new texts are loaded. QWidget passes a language change
    // on to its children, which is how the overlay hears of it.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&window, &change);
    EXPECT_EQ(overlay->accessibleName(), QString::fromUtf8("关闭"));
}

TEST_F(DesktopPopupMenuWidget, FollowsTheWindowsSizeFromTheAnchorItOpenedAt) {
    auto* overlay = open();
    window.resize(500, 400);
    EXPECT_EQ(overlay->geometry(), QRect(0, 0, 500, 400));
    // The button has no layout and keeps its right edge at 760, now outside the window. The menu
    // is therefore held 8 from the edge: 500 - 8 - 224 = 268.
    EXPECT_EQ(overlay->menuBox()->geometry(), QRect(268, 56, 224, 128));
}

TEST_F(DesktopPopupMenuWidget, ClickOnAnEntryReturnsItsValue) {
    auto* overlay = open();
    QList<QAbstractButton*> buttons = overlay->menuBox()->findChildren<QAbstractButton*>();
    // Must hold before at(2) below, which takes the third button as the third entry, "delete".
    ASSERT_EQ(buttons.size(), 3);
    QTest::mouseClick(buttons.at(2), Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result, QStringLiteral("delete"));
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(DesktopPopupMenuWidget, ClickOutsideDismissesWithNone) {
    auto* overlay = open();
    // The menu covers x 536 to 759 and y 56 to 183, so this point is well outside it.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(20, 500));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());
    // A second click reaches nothing: the overlay is gone.
    EXPECT_FALSE(overlay->isVisible());
}

TEST_F(DesktopPopupMenuWidget, EscapeDismissesAndEnterDoesNothing) {
    auto* overlay = open();
    QWidget* box = overlay->menuBox();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(box, &enter);
    EXPECT_EQ(calls, 0);
    // The key stays unaccepted after its delivery, so neither the menu nor a parent has swallowed
    // it.
    EXPECT_FALSE(enter.isAccepted());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(box, &escape);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());
}

TEST_F(DesktopPopupMenuWidget, NoResultWhenTheReceiverHasGone) {
    // A receiver apart from the window, so it can be deleted while the menu stays open.
    auto* receiver = new QObject;
    bool called = false;
    auto* overlay = showDesktopPopupMenu<int>({{1, QStringLiteral("One"), QIcon()}}, anchor,
                                              receiver, [&](std::optional<int>) { called = true; });
    delete receiver;
    // Index 0 is a valid entry, so only the deleted receiver can explain why the callback does not
    // run.
    overlay->choose(0);
    EXPECT_FALSE(called);
}

} // namespace
