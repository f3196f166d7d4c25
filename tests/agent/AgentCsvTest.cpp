/*
 * Parses CSV text into rows of fields, rewrites it with quoted and disarmed fields, and compares
 * both results with fixed tables. A helper folds the reader's two outcomes, rows or the message of
 * a FormatException, into one variant, so good and broken inputs can share a table. The rewriting
 * is checked on its own first, then by feeding its output back into the reader, which ties the two
 * functions together. The tests share no state.
 */
#include "agent/AgentCsv.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <variant>

namespace agentcsvtest {
namespace {

using Rows = QList<QStringList>;

// The rows, or the error's message.
std::variant<Rows, QString> read(const QString& text) {
    // Only a FormatException becomes a value. Another exception type leaves the helper and fails
    // the test instead of passing for an expected message.
    try {
        return parseAgentCsv(text);
    } catch (const FormatException& error) {
        return error.message();
    }
}

TEST(AgentCsv, ReadsRowsOrFailsWithTheRuleItBreaks) {
    struct Case {
        const char* name;
        QString text;
        std::variant<Rows, QString> expected;
    };
    const QString quote = QStringLiteral("CSV quote");
    const QString trailing = QStringLiteral("CSV trailing text");
    const QString unclosed = QStringLiteral("CSV unclosed quote");
    // A line end closes a row but does not open one, so "a\r\n\r\nb\n" gives three rows, the
    // middle one holding a single empty field. CR LF is taken as a pair before a lone CR counts,
    // which is why "a\r\r\nb" has one empty row and not two.
    const std::vector<Case> cases{
        {"doubled quotes", QStringLiteral("a,\"b\"\"\"\"c\""), Rows{{"a", "b\"\"c"}}},
        {"quoted line breaks stay", QStringLiteral("\"x\r\ny\",\"p\nq\"\nz"),
         Rows{{"x\r\ny", "p\nq"}, {"z"}}},
        {"empty line and final line end", QStringLiteral("a\r\n\r\nb\n"), Rows{{"a"}, {""}, {"b"}}},
        {"lone CR as line end", QStringLiteral("a,b\rc\r"), Rows{{"a", "b"}, {"c"}}},
        {"CR CR LF is two line ends", QStringLiteral("a\r\r\nb"), Rows{{"a"}, {""}, {"b"}}},
        {"rows of different length", QStringLiteral("a,b,c\nd"), Rows{{"a", "b", "c"}, {"d"}}},
        {"empty fields", QStringLiteral(",\n,,"), Rows{{"", ""}, {"", "", ""}}},
        {"empty quoted field at the end", QStringLiteral("a,\"\""), Rows{{"a", ""}}},
        {"a single empty quoted field", QStringLiteral("\"\""), Rows{{""}}},
        {"a trailing comma adds an empty field", QStringLiteral("a,"), Rows{{"a", ""}}},
        {"blanks outside quotes belong to the field", QStringLiteral(" a , b"),
         Rows{{" a ", " b"}}},
        {"empty text", QString(), Rows{}},
        {"a lone line end", QStringLiteral("\n"), Rows{{""}}},
        {"letter after closing quote", QStringLiteral("\"a\"x"), trailing},
        {"blank after closing quote", QStringLiteral("\"a\" "), trailing},
        {"blank after closing quote then comma", QStringLiteral("\"a\" ,b"), trailing},
        {"quote inside an unquoted field", QStringLiteral("a\"b"), quote},
        {"quote after a blank", QStringLiteral(" \"a\""), quote},
        {"text ends inside quotes", QStringLiteral("\"abc"), unclosed},
        {"doubled quote at the very end", QStringLiteral("\"a\"\""), unclosed},
        {"error in a later row", QStringLiteral("a\nb,\"c\"d"), trailing},
    };
    for (const Case& c : cases) {
        // Variants are equal only if they hold the same alternative, so an error message can't
        // match a row list.
        EXPECT_EQ(read(c.text), c.expected) << c.name;
    }
}

TEST(AgentCsv, ReadsLargeInputWithoutALimit) {
    const QString longField(100'000, QChar(u'x'));
    const Rows one = parseAgentCsv(QStringLiteral("\"") + longField + QStringLiteral("\",b"));
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0][0], longField);
    EXPECT_EQ(one[0][1], QStringLiteral("b"));

    QStringList fields;
    // 51 fields in 2001 rows make 102051 fields. The text ends with a line end, which must not add
    // row 2002.
    for (int i = 0; i < 51; ++i)
        fields.append(QString::number(i));
    const QString line = fields.join(u',');
    QString text;
    for (int r = 0; r < 2001; ++r)
        text += line + QStringLiteral("\r\n");
    const Rows many = parseAgentCsv(text);
    ASSERT_EQ(many.size(), 2001);
    EXPECT_EQ(many.back(), fields);
}

TEST(AgentCsv, SafeCsvQuotesEveryFieldAndDisarmsFormulas) {
    // The apostrophe goes in when the first character after leading white space is =, +, - or @,
    // so " -5" gets it while "5-3" does not. The tab case gets it although a plain x follows. Rows
    // are joined by CR LF with none after the last, but a line break inside a field stays as it
    // was.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("=SUM(52)"), QStringLiteral("\"'=SUM(52)\"")},
        {QStringLiteral(" -5"), QStringLiteral("\"' -5\"")},
        {QStringLiteral("+1,@a,-,plain"), QStringLiteral("\"'+1\",\"'@a\",\"'-\",\"plain\"")},
        {QStringLiteral("\"\tx\""), QStringLiteral("\"'\tx\"")},
        // Leading white space of the trim set (here a no-break space) is looked through.
        {QStringLiteral("\u00A0=1"), QStringLiteral("\"'\u00A0=1\"")},
        {QStringLiteral("a=1,5-3"), QStringLiteral("\"a=1\",\"5-3\"")},
        {QStringLiteral("\"say \"\"hi\"\"\""), QStringLiteral("\"say \"\"hi\"\"\"")},
        {QStringLiteral("a,b\nc\n"), QStringLiteral("\"a\",\"b\"\r\n\"c\"")},
        {QStringLiteral("a\n\nb"), QStringLiteral("\"a\"\r\n\"\"\r\n\"b\"")},
        {QStringLiteral("\"x\ny\""), QStringLiteral("\"x\ny\"")},
        {QString(), QString()},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(safeAgentCsv(input), expected) << input.toStdString();
    }
}

TEST(AgentCsv, SafeCsvPassesTheReadersErrorsThrough) {
    try {
        (void)safeAgentCsv(QStringLiteral("a,\"b"));
        // Reached only if nothing was thrown; without it a missing error would let the test pass
        // unchecked.
        FAIL() << "no error";
    } catch (const FormatException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("CSV unclosed quote"));
    }
}

TEST(AgentCsv, SafeCsvReadsBackToTheSameFields) {
    // Reads as three rows: "=1" and a field holding a comma, quotes and a CR LF, then one empty
    // field, then " x" and an empty field. Only "=1" is a formula, so it alone gains an apostrophe
    // on the way through.
    const QString input = QStringLiteral("=1,\"a,\"\"b\"\"\r\nc\"\n\n x,\"\"");
    const Rows original = parseAgentCsv(input);
    Rows expected = original;
    expected[0][0].prepend(u'\'');
    EXPECT_EQ(parseAgentCsv(safeAgentCsv(input)), expected);
}

} // namespace
} // namespace agentcsvtest
