/*
 * Checks that settingsPreview turns a prompt into one line: each run of blanks becomes one space,
 * blanks at the ends go, and a result over 36 UTF-16 units is cut and gets an ellipsis.
 */
#include "settings/SettingsPreview.h"

#include <gtest/gtest.h>

namespace {

const QString ellipsis = QString(QChar(0x2026));

QString units(qsizetype count) {
    return QString(count, QLatin1Char('x'));
}

// One astral character (two units) whose second half would be unit 36.
QString astralAcrossTheCut() {
    // 35 + 2 + 4 = 41 units, so a cut is needed. Keeping 36 would keep half of the pair, so only
    // 35 remain.
    return units(35) + QString::fromUcs4(U"\U0001F600") + units(4);
}

TEST(SettingsPreview, CollapsesTrimsAndCutsAt36UnitsWithoutSplittingAPair) {
    struct Case {
        const char* name;
        QString text;
        QString preview;
    };
    // The length counts after collapsing: 20 + 3 + 15 = 38 units become 20 + 1 + 15 = 36 and stay
    // uncut.
    const Case cases[] = {
        {"line breaks and blanks", QStringLiteral("a\n\n  b"), QStringLiteral("a b")},
        {"tabs and ends", QStringLiteral(" \t a \u3000 b\u00A0\n"), QStringLiteral("a b")},
        {"only blanks", QStringLiteral(" \n\t\uFEFF "), QString()},
        {"empty", QString(), QString()},
        {"36 units unchanged", units(36), units(36)},
        {"37 units", units(37), units(36) + ellipsis},
        {"blanks do not count", QStringLiteral("  ") + units(36) + QStringLiteral("\n"), units(36)},
        {"a run counts as one", units(20) + QStringLiteral("\n\n\n") + units(15),
         units(20) + QStringLiteral(" ") + units(15)},
        {"astral across unit 36", astralAcrossTheCut(), units(35) + ellipsis},
        {"astral before the cut", units(34) + QString::fromUcs4(U"\U0001F600") + units(1),
         units(34) + QString::fromUcs4(U"\U0001F600") + ellipsis},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingsPreview(c.text), c.preview) << c.name;
    }
}

TEST(SettingsPreview, AMegabytePromptGivesItsFirstLine) {
    QString big;
    for (int i = 0; i < 1024 * 64; ++i) {
        big += QStringLiteral("word \n\t word ");
    }
    const QString preview = settingsPreview(big);
    // 36 units plus the ellipsis; the 36th is the "w" of the eighth word.
    EXPECT_EQ(preview.size(), 37);
    EXPECT_TRUE(preview.startsWith(QStringLiteral("word word word")));
    EXPECT_TRUE(preview.endsWith(ellipsis));
}

} // namespace
