/*
 * Checks how typed text is cleaned and cut to a limit counted in UTF-16 units, where one emoji
 * takes two.
 */
#include "core/InputLimit.h"

#include <gtest/gtest.h>

namespace {

TEST(InputLimit, OneLineFieldsBlankControlsAndCutWithoutSplittingAPair) {
    const QString astral = QString::fromUcs4(U"\U0001F600");
    struct Case {
        QString typed;
        qsizetype limit;
        QString kept;
    };
    // With 59 letters the emoji would end at 61, so both its halves go; with 58 it ends exactly at
    // 60 and stays.
    const std::vector<Case> cases = {
        {"a\r\nb", 60, "a  b"},
        {"a\tb\u2028c", 60, "a b c"},
        {QString(59, 'x') + astral, 60, QString(59, 'x')},
        {QString(58, 'x') + astral, 60, QString(58, 'x') + astral},
        {QString(70, 'y'), 60, QString(60, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inputLimit::singleLine(c.typed, c.limit), c.kept) << c.typed.toStdString();
    }
}

TEST(InputLimit, MultiLineFieldsKeepLineBreaksAndPairs) {
    const QString astral = QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(inputLimit::multiLine("a\nb", 10), "a\nb");
    EXPECT_EQ(inputLimit::multiLine("ab" + astral, 3), "ab");
}

} // namespace
