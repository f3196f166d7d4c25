/*
 * Pins down how the text helpers treat UTF-16 strings at their awkward edges: surrogate pairs,
 * unusual white space, invalid UTF-8 and control characters. The tests are independent of each
 * other and mostly run tables of inputs with expected results, printing the failing input where
 * one helps. An emoji shared by several of them stands for characters outside the basic plane,
 * which take two units but count as one code point.
 */
#include "core/Text.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

const QString smile = QString::fromUtf8("😀"); // one code point, two units

} // namespace

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndByteOrderMarks) {
    // The table separates two invisible characters: U+FEFF is trimmed although Unicode does not
    // class it as white space, while U+200B stays in place.
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {QStringLiteral("  a b  "), QStringLiteral("a b")},
        {QString(QChar(0xFEFF)) + QStringLiteral("x") + QChar(0xFEFF), QStringLiteral("x")},
        {QString(QChar(0x00A0)) + QStringLiteral("x") + QChar(0x3000), QStringLiteral("x")},
        {QStringLiteral("\t\r\n x\u2028"), QStringLiteral("x")},
        {QString(QChar(0x200B)) + QStringLiteral("x"),
         QString(QChar(0x200B)) + QStringLiteral("x")},
        {QString(), QString()},
        {smile + QStringLiteral(" "), smile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::trimmed(c.input), c.expected) << c.input.toStdString();
    }
    // A string is blank when nothing but trimmable characters is left, so the byte order mark
    // counts here too, and so does the empty string.
    EXPECT_TRUE(text::isBlank(QString(QChar(0xFEFF)) + QChar(0x00A0) + QStringLiteral(" \n")));
    EXPECT_TRUE(text::isBlank(QString()));
    EXPECT_FALSE(text::isBlank(QStringLiteral(" . ")));
}

TEST(Text, CodePointsCountAstralCharactersOnce) {
    // The string has six UTF-16 units, but each pair counts once: 1 + 2 + 1 = 4.
    EXPECT_EQ(text::codePointLength(smile + QStringLiteral("ab") + smile), 4);
    // A lone surrogate still counts as one.
    EXPECT_EQ(text::codePointLength(QString(QChar(0xD83D))), 1);

    // Emoji and letters alternate, so units and code points drift apart. The first 800 code points
    // take 400 * 2 + 400 = 1200 units; a cut at 800 units would keep only 533 code points.
    QString longText;
    for (int i = 0; i < 801; ++i) {
        longText += (i % 2 == 0) ? smile : QStringLiteral("a");
    }
    const QString clipped = text::clipCodePoints(longText, 800);
    EXPECT_EQ(text::codePointLength(clipped), 800);
    EXPECT_TRUE(longText.startsWith(clipped));
    EXPECT_FALSE(clipped.back().isHighSurrogate());
    // A limit beyond the length returns the text unchanged, and a limit of zero returns an empty
    // string.
    EXPECT_EQ(text::clipCodePoints(QStringLiteral("abc"), 5), QStringLiteral("abc"));
    EXPECT_EQ(text::clipCodePoints(QStringLiteral("abc"), 0), QString());
}

TEST(Text, CutsNeverSplitASurrogatePair) {
    // The units are a, b, high surrogate, low surrogate, c. A cut at 3 falls inside the pair and
    // moves back to 2; a cut at 4 falls behind it and stands. Limits past the end return the whole
    // value.
    const QString value = QStringLiteral("ab") + smile + QStringLiteral("c");
    const struct {
        qsizetype units;
        QString expected;
    } cases[] = {
        {0, QString()},
        {2, QStringLiteral("ab")},
        {3, QStringLiteral("ab")}, // would split the pair: one unit earlier
        {4, QStringLiteral("ab") + smile},
        {5, value},
        {50, value},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::cutUnits(value, c.units), c.expected) << c.units;
    }
}

TEST(Text, CollapsesWhiteSpaceRuns) {
    // Each run becomes one plain space whatever it is made of: the first has four characters, the
    // second is a no-break space followed by an ideographic one.
    EXPECT_EQ(text::collapseWhitespace(QStringLiteral("a \n\t b\u00A0\u3000c")),
              QStringLiteral("a b c"));
    // Collapsing does not trim, so one space remains at either end.
    EXPECT_EQ(text::collapseWhitespace(QStringLiteral("  x  ")), QStringLiteral(" x "));
}

TEST(Text, StrictUtf8ReportsInvalidInput) {
    // The result is optional: empty input decodes to an empty string, which is a success and
    // differs from the missing value returned for invalid bytes.
    EXPECT_EQ(text::decodeUtf8Strict("h\xC3\xA9"), QString::fromUtf8("hé"));
    EXPECT_EQ(text::decodeUtf8Strict(""), QString());
    const QByteArray invalid[] = {
        QByteArray("\xC3"),             // truncated sequence
        QByteArray("\xC0\xAF"),         // overlong
        QByteArray("\xED\xA0\x80"),     // encoded surrogate
        QByteArray("\xFF"),             // never valid
        QByteArray("ok\x80"),           // stray continuation byte
        QByteArray("\xF4\x90\x80\x80"), // above U+10FFFF
    };
    for (const QByteArray& bytes : invalid) {
        EXPECT_FALSE(text::decodeUtf8Strict(bytes).has_value()) << bytes.toHex().toStdString();
    }
    // A byte order mark is kept as U+FEFF.
    EXPECT_EQ(text::decodeUtf8Strict("\xEF\xBB\xBFx"),
              QString(QChar(0xFEFF)) + QStringLiteral("x"));
}

TEST(Text, UriComponentKeepsOnlyLettersDigitsAndTheUnreservedMarks) {
    // Each value with its encoding.
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("aZ9-_.!~*'()"), "aZ9-_.!~*'()"},
        {QStringLiteral("a+b/c =é"), "a%2Bb%2Fc%20%3D%C3%A9"},
        {QStringLiteral("%?#&[]@:;,$\"<>\\^`{|}"),
         "%25%3F%23%26%5B%5D%40%3A%3B%2C%24%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {QString(QChar(0x7F)) + QChar(0x01), "%7F%01"},
        {smile, "%F0%9F%98%80"},
        {QString(), ""},
    };
    // Encoding works on the UTF-8 bytes with upper-case hex digits, so é gives two escapes and the
    // emoji four.
    for (const auto& [value, encoded] : cases) {
        EXPECT_EQ(text::uriComponent(value), QLatin1String(encoded)) << value.toStdString();
    }
    // Every other printable ASCII character is encoded.
    const QByteArray kept = "-_.!~*'()";
    // A kept character comes back as one character and an escaped one as three, so the size tells
    // them apart. In this range isLetterOrNumber is true just for the ASCII letters and digits.
    for (char c = 0x20; c < 0x7F; ++c) {
        const bool alphanumeric = QChar(c).isLetterOrNumber();
        const QString encoded = text::uriComponent(QString(QLatin1Char(c)));
        EXPECT_EQ(encoded.size() == 1, alphanumeric || kept.contains(c)) << c;
    }
}

TEST(Text, ControlCharactersAreC0DeleteAndC1) {
    // The values sit on both sides of the borders: 0x1F and 0x20, 0x7E and 0x7F, 0x9F and 0xA0.
    // The line separator U+2028 and U+FEFF do not count as controls.
    const struct {
        char16_t unit;
        bool control;
    } cases[] = {{0x00, true},  {0x0A, true},    {0x1F, true},   {0x20, false},
                 {0x7E, false}, {0x7F, true},    {0x80, true},   {0x9F, true},
                 {0xA0, false}, {0x2028, false}, {0xFEFF, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(text::isControlCharacter(c.unit), c.control) << int(c.unit);
        // The unit stands between two letters, so the search has to look past the first character.
        // QString stores its length, so U+0000 does not end the string early.
        const QString inside = QStringLiteral("a") + QChar(c.unit) + QStringLiteral("b");
        EXPECT_EQ(text::hasControlCharacter(inside), c.control) << int(c.unit);
    }
    EXPECT_FALSE(text::hasControlCharacter(QString()));
    EXPECT_FALSE(text::hasControlCharacter(smile));
}

TEST(Text, LoneSurrogatesBecomeReplacementCharactersAndPairsStay) {
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const QChar fffd = QChar::ReplacementCharacter;
    struct Case {
        QString in;
        QString out;
    };
    // Order decides what is a pair: low before high gives two replacements. With high, high, low
    // the first is alone and replaced, while the second joins the low one and stays.
    const Case cases[] = {
        {QString(high) + low, QString(high) + low},
        {QStringLiteral("a") + high, QStringLiteral("a") + fffd},
        {QString(low) + QStringLiteral("b"), QString(fffd) + QStringLiteral("b")},
        {QString(low) + high, QString(fffd) + fffd},
        {QString(high) + high + low, QString(fffd) + high + low},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::replaceLoneSurrogates(c.in), c.out);
    }
}
