/*
 * Checks the single-line field, the text area and the segmented control by driving them with key
 * presses, mouse clicks and setters, then reading their state back through the inner edit widgets
 * and signal spies. The field is tried plain, read-only and as a secret with its eye button. The
 * area is measured by how many lines fit before it scrolls. The control must report a choice the
 * user makes and stay quiet when nothing changes or code makes the selection.
 */
#include "ui/IosFields.h"
#include "ui/IosSegmented.h"

#include "ui/AppStyle.h"
#include "ui/IosKit.h"
#include "ui/KitIcons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

TEST(IosTextField, APlainFieldHasItsLabelAndNoCorrections) {
    IosTextField field({.label = QStringLiteral("Base URL"),
                        .placeholder = QStringLiteral("https://"),
                        .url = true});
    ASSERT_NE(field.labelText(), nullptr);
    EXPECT_EQ(field.labelText()->text(), QStringLiteral("Base URL"));
    EXPECT_EQ(field.edit()->placeholderText(), QStringLiteral("https://"));
    const Qt::InputMethodHints hints = field.edit()->inputMethodHints();
    EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
    EXPECT_TRUE(hints & Qt::ImhUrlCharactersOnly);
    EXPECT_FALSE(hints & Qt::ImhSensitiveData);
    EXPECT_FALSE(field.secret());
    // The eye belongs to the secret form, so a caller must expect null from a plain field.
    EXPECT_EQ(field.eyeButton(), nullptr);
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Normal);

    QSignalSpy changes(&field, &IosTextField::textChanged);
    QTest::keyClicks(field.edit(), QStringLiteral("ab"));
    EXPECT_EQ(field.text(), QStringLiteral("ab"));
    EXPECT_EQ(changes.count(), 2);

    IosTextField readOnly({.readOnly = true});
    EXPECT_EQ(readOnly.labelText(), nullptr);
    EXPECT_TRUE(readOnly.edit()->isReadOnly());
}

TEST(IosTextField, TheSecretFormMasksWithBulletsUntilTheEyeFlipsIt) {
    appStyle(); // the application's style, whose mask character the field shows
    // Made without a parent. The field takes it in, as the isAncestorOf check shows, and as its
    // ancestor also deletes it.
    auto* qr = new IosNavButton(KitIcons::icon(KitIcons::Glyph::qrCode), [] {});
    IosTextField field({.label = QStringLiteral("API key"), .secret = true, .beforeEye = qr});
    field.resize(360, 80);
    field.show();
    field.setText(QStringLiteral("sk-secret"));
    ASSERT_TRUE(field.secret());
    EXPECT_TRUE(field.obscured());
    EXPECT_EQ(field.edit()->echoMode(), QLineEdit::Password);
    // One bullet for each of the nine characters of sk-secret.
    EXPECT_EQ(field.edit()->displayText(), QString(9, QChar(0x2022)));
    Qt::InputMethodHints hints = field.edit()->inputMethodHints();
    EXPECT_TRUE(hints & Qt::ImhSensitiveData);
    EXPECT_TRUE(hints & Qt::ImhHiddenText);
    EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
    // The button before the eye sits to its left, inside the field.
    EXPECT_TRUE(field.isAncestorOf(qr));
    EXPECT_LT(qr->geometry().x(), field.eyeButton()->geometry().x());

    QTest::mouseClick(field.eyeButton(), Qt::LeftButton);
    EXPECT_FALSE(field.obscured());
    EXPECT_EQ(field.edit()->displayText(), QStringLiteral("sk-secret"));
    hints = field.edit()->inputMethodHints();
    EXPECT_FALSE(hints & Qt::ImhSensitiveData);
    EXPECT_FALSE(hints & Qt::ImhHiddenText);
    // Uncovering the text lifts only the hints about hidden and sensitive data; word prediction
    // stays off.
    EXPECT_TRUE(hints & Qt::ImhNoPredictiveText);
    QTest::mouseClick(field.eyeButton(), Qt::LeftButton);
    EXPECT_TRUE(field.obscured());
    EXPECT_EQ(field.text(), QStringLiteral("sk-secret"));
}

// Whether the area scrolls with the given number of lines in it.
bool scrollsWith(IosTextArea& area, int lines) {
    // The lines are short numbers, so none of them wraps and the area holds just as many lines as
    // asked for.
    QStringList text;
    for (int i = 1; i <= lines; ++i) {
        text << QString::number(i);
    }
    area.setText(text.join(QLatin1Char('\n')));
    QApplication::processEvents();
    // The range ends above 0 only when the lines do not all fit in the view.
    return area.edit()->verticalScrollBar()->maximum() > 0;
}

TEST(IosTextArea, IsTheGivenNumberOfLinesHighAndStartsAtTheTop) {
    IosTextArea four({.placeholder = QStringLiteral("{ }"), .lines = 4, .monospace = true});
    IosTextArea eight({.lines = 8});
    for (IosTextArea* area : {&four, &eight}) {
        area->resize(300, area->sizeHint().height());
        area->show();
    }
    // The given number of lines fits and one more scrolls; only together do the two checks pin the
    // height down to the line.
    EXPECT_FALSE(scrollsWith(four, 4));
    EXPECT_TRUE(scrollsWith(four, 5));
    EXPECT_FALSE(scrollsWith(eight, 8));
    EXPECT_TRUE(scrollsWith(eight, 9));
    EXPECT_GT(eight.edit()->height(), four.edit()->height());
    EXPECT_EQ(four.edit()->font().family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    EXPECT_NE(eight.edit()->font().family(), four.edit()->font().family());
    EXPECT_EQ(four.edit()->placeholderText(), QStringLiteral("{ }"));
    EXPECT_TRUE(four.edit()->inputMethodHints() & Qt::ImhNoPredictiveText);
    // A short text starts at the top, not in the middle.
    four.setText(QStringLiteral("{}"));
    QApplication::processEvents();
    // In an area four lines high, a single line placed in the middle would begin about one and a
    // half lines down, so a top of less than one line spacing tells the two apart.
    EXPECT_LT(four.edit()->cursorRect(QTextCursor(four.edit()->document())).top(),
              QFontMetrics(four.edit()->font()).lineSpacing());
}

TEST(IosSegmentedControl, ReportsOnlyAChoiceOfAnotherSegment) {
    IosSegmentedControl control(
        {QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System")}, 0);
    control.resize(300, control.height());
    control.show();
    QSignalSpy chosen(&control, &IosSegmentedControl::chosen);
    const auto click = [&](int index) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRect(index).center());
    };
    // Segment 0 is selected from the start, so this click changes nothing and must not be
    // reported.
    click(0);
    EXPECT_EQ(chosen.count(), 0);
    click(2);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 2);
    EXPECT_EQ(control.selected(), 2);
    click(2);
    EXPECT_EQ(chosen.count(), 1);
    // Selecting from the outside does not report.
    control.setSelected(1);
    EXPECT_EQ(control.selected(), 1);
    EXPECT_EQ(chosen.count(), 1);
    QTest::keyClick(&control, Qt::Key_Left);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[1][0].toInt(), 0);
    // Segment 0 is the first: Left neither wraps round to the last one nor reports again.
    QTest::keyClick(&control, Qt::Key_Left);
    EXPECT_EQ(chosen.count(), 2);
}

} // namespace
