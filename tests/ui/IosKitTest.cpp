/*
 * Checks the building blocks of the settings and chat pages: sections, rows, buttons, chat
 * bubbles, app bars and the frame round a detail page. Layout is checked by geometry, and painting
 * by grabbing a widget and reading single pixels, which is why tests that compare colours first
 * set a palette through a guard. Widgets are shown, and pending events often processed, before
 * positions are read, since layouts settle only then. The last test compares whole grabbed images
 * to see when focus is drawn.
 */
#include "ui/IosKit.h"

#include "ui/KitIcons.h"

#include <QCursor>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "i18n/I18n.h"
#include "support/EnglishTexts.h"
#include "support/PlatformGuard.h"
#include "support/widgets/PaletteGuard.h"

#include <gtest/gtest.h>

namespace {

QColor pixel(QWidget& widget, QPoint at) {
    // A grab is in device pixels, so the point is scaled: at a ratio of 2, (10, 20) reads the
    // pixel at (20, 40).
    return widget.grab().toImage().pixelColor(at * widget.devicePixelRatioF());
}

// A page behind a view, painted in the palette's page background.
class PageBackground final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override { fillWithRole(this, &IosPalette::background); }
};

TEST(IosSection, EmptySectionShowsHeaderBoxAndFooter) {
    PaletteGuard light(IosColors::resolve(PaletteSkin::blue, false));
    PageBackground page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* section =
        new IosSection(QStringLiteral("General"), QStringLiteral("Shown under the box."));
    column->addWidget(section);
    page.resize(400, 200);
    page.show();
    QApplication::processEvents();
    ASSERT_NE(section->headerText(), nullptr);
    EXPECT_EQ(section->headerText()->shownText(), QStringLiteral("GENERAL"));
    EXPECT_EQ(section->headerText()->font().pixelSize(), 13);
    ASSERT_NE(section->footerText(), nullptr);
    EXPECT_EQ(section->footerText()->shownText(), QStringLiteral("Shown under the box."));
    EXPECT_GT(section->box()->height(), 0);
    // The box is the surface colour, rounded: its corner pixel shows the page behind it.
    const IosPalette& colours = IosColors::current();
    // Were the two colours equal, the corner checks could not tell a rounded box from a square
    // one.
    ASSERT_NE(colours.surface, colours.background);
    // The box's geometry is relative to the section; adding the section's position gives the page
    // coordinates that the samples need.
    const QRect box = section->box()->geometry().translated(section->pos());
    EXPECT_EQ(pixel(page, box.topLeft()), colours.background);
    EXPECT_EQ(pixel(page, box.bottomRight()), colours.background);
    EXPECT_EQ(pixel(page, box.topLeft() + QPoint(6, 6)), colours.surface);
    EXPECT_EQ(pixel(page, box.center()), colours.surface);
}

TEST(IosSection, SeparatorsBetweenRowsIndentedBy54) {
    PaletteGuard light(IosColors::resolve(PaletteSkin::blue, false));
    IosSection section;
    section.addChild(new IosRow({.title = QStringLiteral("One")}));
    section.addChild(new IosRow({.title = QStringLiteral("Two")}));
    section.resize(400, 300);
    section.show();
    QApplication::processEvents();
    const QRect box = section.box()->geometry();
    const QList<IosRow*> rows = section.box()->findChildren<IosRow*>();
    ASSERT_EQ(rows.size(), 2);
    // The separator is looked for on the top pixel line of the second row, sampled at 30 and at
    // 100 from the box's left edge so that the points fall on either side of the 54 indent.
    const int lineY = box.top() + rows.at(1)->geometry().top();
    // Left of the indent the row background shows; right of it the hairline tints the pixel.
    EXPECT_EQ(pixel(section, QPoint(box.left() + 30, lineY)), QColor(0xFFFFFF));
    EXPECT_NE(pixel(section, QPoint(box.left() + 100, lineY)), QColor(0xFFFFFF));
}

TEST(IosRow, TapsRunTheActionAnywhereInTheRow) {
    int taps = 0;
    IosRow row({.title = QStringLiteral("Title"),
                .subtitle = QStringLiteral("Subtitle"),
                .onTap = [&] { ++taps; },
                .chevron = true});
    row.resize(400, 58);
    row.show();
    EXPECT_GE(row.height(), 58);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(390, 5)); // an empty part of the row
    EXPECT_EQ(taps, 1);
    // The space key must do what a click does, so that the row also works without a mouse.
    QTest::keyClick(&row, Qt::Key_Space);
    EXPECT_EQ(taps, 2);
    ASSERT_NE(row.subtitleText(), nullptr);
    EXPECT_EQ(row.subtitleText()->font().pixelSize(), 13);
    EXPECT_EQ(row.titleText()->font().pixelSize(), 16);
}

TEST(IosRow, WithoutActionTapsDoNothingAndTheTitleTakesTheWidth) {
    IosRow row({.title = QStringLiteral("A long title that must be cut with an ellipsis")});
    row.resize(400, 58);
    row.show();
    QApplication::processEvents();
    EXPECT_FALSE(row.tappable());
    QTest::mouseClick(&row, Qt::LeftButton);
    // With no leading widget and no chevron, the title gets all the width between the two insets
    // of 16, which is 368.
    EXPECT_EQ(row.titleText()->width(), 400 - 2 * 16);
    EXPECT_GE(row.minimumHeight(), 58);
}

TEST(IosRow, AnInactiveRowReadsInTheSecondaryColour) {
    IosRow row({.title = QStringLiteral("Title")});
    // role() gives a pointer to a palette member, so the check is about which role is in use and
    // holds under any palette.
    EXPECT_EQ(row.titleText()->role(), &IosPalette::label);
    row.setEnabled(false);
    EXPECT_EQ(row.titleText()->role(), &IosPalette::secondary);
    row.setEnabled(true);
    EXPECT_EQ(row.titleText()->role(), &IosPalette::label);
}

TEST(IosRow, AccessibleNameFollowsTheLanguage) {
    EnglishTexts texts;
    // The title is a text key, which the row looks up both for the shown title and for the
    // accessible name.
    IosRow row({.title = QStringLiteral("i18n.light")});
    EXPECT_EQ(row.accessibleName(), QStringLiteral("Light"));
    // The new texts must be loaded before the row is told of the change. sendEvent returns only
    // after the row has handled the event, so the checks can follow at once.
    await(I18n::load(AppLanguage::zh));
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&row, &change);
    EXPECT_EQ(row.accessibleName(), QString::fromUtf8("浅色"));
    EXPECT_EQ(row.titleText()->text(), QString::fromUtf8("浅色"));
}

TEST(IosRow, LeadingSitsInA30BoxFollowedByAGapOf11) {
    auto* leading = new QLabel(QStringLiteral("i"));
    IosRow row({.title = QStringLiteral("Title"), .leading = leading});
    row.resize(400, 58);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(leading->parentWidget()->size(), QSize(30, 30));
    // The left inset, the box and the gap add up to 57.
    EXPECT_EQ(row.titleText()->x(), 16 + 30 + 11);
}

TEST(IosPrimaryButton, DisabledKeepsItsSizeAndShowsTheDisabledFill) {
    PaletteGuard light(IosColors::resolve(PaletteSkin::blue, false));
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* enabled = new IosPrimaryButton(QStringLiteral("Save"), [] {});
    // The null action is what makes this button disabled.
    auto* disabled = new IosPrimaryButton(QStringLiteral("Save"), nullptr);
    column->addWidget(enabled);
    column->addWidget(disabled);
    holder.resize(360, 200);
    holder.show();
    QApplication::processEvents();
    EXPECT_EQ(enabled->size(), disabled->size());
    EXPECT_EQ(disabled->height(), 50);
    EXPECT_FALSE(disabled->isEnabled());
    EXPECT_EQ(pixel(*enabled, QPoint(20, 25)), QColor(0x007AFF));
    EXPECT_NE(pixel(*disabled, QPoint(20, 25)), QColor(0x007AFF));
}

TEST(IosNavButton, AtLeast44AndDisabledWithoutAction) {
    IosNavButton off(KitIcons::icon(KitIcons::Glyph::plus), nullptr);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_GE(off.minimumSize().width(), 44);
    EXPECT_GE(off.minimumSize().height(), 44);
    int presses = 0;
    IosNavButton on(KitIcons::icon(KitIcons::Glyph::plus), [&] { ++presses; });
    on.show();
    QTest::mouseClick(&on, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST(IosChatBubble, ColoursAndTailSide) {
    PaletteGuard violetDark(IosColors::resolve(PaletteSkin::violet, true));
    IosChatBubble user(true, new QLabel(QStringLiteral("Hello")));
    IosChatBubble assistant(false, new QLabel(QStringLiteral("Hi")));
    EXPECT_EQ(IosColors::hex(user.colour()), "#4B435E");
    EXPECT_EQ(IosColors::hex(assistant.colour()), "#2C2C2E");
    user.resize(200, 60);
    assistant.resize(200, 60);
    // Three of the 200 pixels are kept for the tail, on the right for the user and on the left for
    // the assistant, whose box therefore starts at x = 3.
    EXPECT_EQ(user.bubbleRect(), QRect(0, 0, 197, 60));
    EXPECT_EQ(assistant.bubbleRect(), QRect(3, 0, 197, 60));
    // The tail: filled beside the box, 16 + 4 from the top, nothing far above it.
    EXPECT_EQ(pixel(user, QPoint(198, 20)), QColor(0x4B435E));
    EXPECT_NE(pixel(user, QPoint(198, 4)), QColor(0x4B435E));
    EXPECT_EQ(pixel(assistant, QPoint(1, 20)), QColor(0x2C2C2E));
}

TEST(IosAppBar, HeightsAndTitleByPlatform) {
    {
        // Each guard has a block of its own, so the first one ends before the second platform is
        // set.
        PlatformGuard desktop(PlatformKind::windows);
        IosAppBar* bar = iosAppBar({.title = QStringLiteral("Settings")});
        EXPECT_EQ(bar->height(), 64);
        EXPECT_EQ(bar->titleText()->font().pixelSize(), 21);
        EXPECT_EQ(bar->titleText()->text(), QStringLiteral("Settings"));
        // The bar was made without a parent, so the test has to delete it.
        delete bar;
    }
    {
        PlatformGuard phone(PlatformKind::iOS);
        IosAppBar* bar = iosAppBar({.title = QStringLiteral("Settings"), .leading = new QLabel});
        EXPECT_EQ(bar->height(), 54);
        EXPECT_EQ(bar->titleText()->font().pixelSize(), 17);
        delete bar;
    }
}

TEST(IosAppBar, WithoutItsLeadingButtonTheTitleStartsAtTheInset) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    auto* leading = new QLabel(QStringLiteral("<"));
    IosAppBar bar({.title = QStringLiteral("Chat"), .leading = leading});
    bar.resize(600, bar.height());
    bar.show();
    const int withLeading = bar.titleText()->x();
    EXPECT_GE(withLeading, 56);
    bar.setLeadingShown(false);
    // Lays the bar out at once; otherwise the title could keep its old x until a posted layout
    // request was handled.
    bar.layout()->activate();
    EXPECT_FALSE(leading->isVisible());
    EXPECT_EQ(bar.titleText()->x(), 16);
    bar.setLeadingShown(true);
    bar.layout()->activate();
    EXPECT_TRUE(leading->isVisible());
    EXPECT_EQ(bar.titleText()->x(), withLeading);
}

// A wide detail area: the page's app bar reaches across it, the rest shows the page background.
TEST(DesktopDetailFrame, ThePagesAppBarReachesAcrossTheWholeFrame) {
    PlatformGuard desktop(PlatformKind::linuxDesktop);
    const PaletteGuard light(IosColors::resolve(PaletteSkin::blue, false));
    const IosPalette& colours = IosColors::current();
    for (const bool withBar : {true, false}) {
        SCOPED_TRACE(withBar);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        if (withBar) {
            column->addWidget(iosAppBar({.title = QStringLiteral("Settings")}));
        }
        column->addStretch();
        DesktopDetailFrame frame(page);
        frame.resize(1200, 600);
        frame.show();
        // The page is 920 wide and centred: (1200 - 920) / 2 = 140 on each side. The samples below
        // rely on this, so the test stops here if it does not hold.
        ASSERT_EQ(page->geometry(), QRect(140, 0, 920, 600));
        // Beside the page's column, at the bar's height and below it.
        EXPECT_EQ(pixel(frame, {20, 20}), withBar ? colours.surface : colours.background);
        // Both x = 20 and x = 1180 lie in the strips beside the page, so the surface colour there
        // has to come from the frame and not from the page's own bar.
        EXPECT_EQ(pixel(frame, {1180, 20}), withBar ? colours.surface : colours.background);
        EXPECT_EQ(pixel(frame, {20, 300}), colours.background);
    }
}

} // namespace

namespace {

// A tap target shows its focus state when the keyboard brought focus to it, not after a click.
template <typename Widget> void expectFocusStateOnlyFromKeyboard(Widget& widget) {
    QCursor::setPos(QPoint(2000, 2000)); // away from the widget: hover has a look of its own
    widget.resize(240, 52);
    widget.show();
    widget.activateWindow();
    // Only a widget in the active window has the keyboard focus, so without this wait the focus
    // checks could fail for an unrelated reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&widget));
    const QImage unfocused = widget.grab().toImage();
    widget.setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(widget.grab().toImage(), unfocused);
    // The focus has to go first: setFocus on a widget that already has it sends no new focus
    // event, and the Tab reason would be lost.
    widget.clearFocus();
    widget.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(widget.hasFocus());
    EXPECT_NE(widget.grab().toImage(), unfocused) << widget.metaObject()->className();
    widget.clearFocus();
    EXPECT_EQ(widget.grab().toImage(), unfocused);
}

} // namespace

TEST(IosKitFocus, RowsAndButtonsShowFocusOnlyWhenItCameFromTheKeyboard) {
    PaletteGuard light(IosColors::resolve(PaletteSkin::blue, false));
    IosRow row(IosRowOptions{.title = QStringLiteral("Row"), .onTap = [] {}});
    expectFocusStateOnlyFromKeyboard(row);
    // The buttons get an action, even an empty one, because without it they are disabled, and a
    // disabled widget takes no focus.
    IosPrimaryButton primary(QStringLiteral("Save"), [] {});
    expectFocusStateOnlyFromKeyboard(primary);
    IosNavButton nav(KitIcons::icon(KitIcons::Glyph::back), [] {});
    expectFocusStateOnlyFromKeyboard(nav);
}
