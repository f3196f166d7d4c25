/*
 * Turns CSV text into workbooks and checks what ends up in the worksheet. One test hands the
 * package to a separate checking script; the others unzip it and look at the sheet's XML, either
 * as text or parsed into cells by reference. Between them they fix the limits on size and row
 * height, which fields become numbers, that formula-like text stays text, and that two threads can
 * write at once.
 */
#include "agent/XlsxWriter.h"

#include "agent/AgentArtifactFormat.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/OfficeChecker.h"
#include "support/ZipEntries.h"

#include <QJsonArray>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <thread>

namespace xlsxwritertest {
namespace {

// Empty both for bytes that are not a readable package and for a package without this sheet, so a
// test comparing with real content fails instead of crashing.
QString sheetXml(const QByteArray& package) {
    const auto entries = testsupport::zipEntries(package);
    if (!entries)
        return {};
    for (const auto& [name, bytes] : *entries) {
        if (name == u"xl/worksheets/sheet1.xml")
            return QString::fromUtf8(bytes);
    }
    return {};
}

QString sheetOf(const QString& csv) {
    return sheetXml(artifactWriters::xlsx(csv));
}

struct SheetCell {
    // The number in the cell's s attribute: the header cells checked here have 2 and the body
    // cells 1.
    QString style;
    // Empty for a number, which is written without a t attribute, and inlineStr for text.
    QString type;
    QString value;
    bool formula = false;
    friend bool operator==(const SheetCell&, const SheetCell&) = default;
};

// GoogleTest finds this by its name and argument type and uses it to print a cell when a
// comparison fails.
void PrintTo(const SheetCell& cell, std::ostream* out) {
    *out << "{s=" << cell.style.toStdString() << " t=" << cell.type.toStdString() << ' '
         << cell.value.toStdString() << (cell.formula ? " formula}" : "}");
}

// The cells by reference, with the text of their number or inline string.
std::map<QString, SheetCell> sheetCells(const QString& xml) {
    std::map<QString, SheetCell> cells;
    QXmlStreamReader reader(xml);
    // The cell being filled. It is set at each c element, and the value, text and formula elements
    // that follow belong to it.
    SheetCell* at = nullptr;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringView name = reader.name();
        if (name == u"c") {
            const QXmlStreamAttributes attributes = reader.attributes();
            at = &cells[attributes.value(QLatin1String("r")).toString()];
            at->style = attributes.value(QLatin1String("s")).toString();
            at->type = attributes.value(QLatin1String("t")).toString();
        } else if (at != nullptr && (name == u"v" || name == u"t")) {
            // Reads on to the element's end tag. Numbers stand in v and inline text in t, so both
            // land in the same field.
            at->value = reader.readElementText();
        } else if (at != nullptr && name == u"f") {
            at->formula = true;
        }
    }
    // Malformed XML fails the test here, but the cells read up to that point are still returned.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return cells;
}

// Empty when the workbook was written. Other kinds of exception pass through and fail the test.
QString xlsxError(const QString& csv) {
    try {
        (void)artifactWriters::xlsx(csv);
    } catch (const FormatException& error) {
        return error.message();
    }
    return {};
}

// The separator goes between the fields and not after the last: three fields of a with a comma
// give "a,a,a". The limits below depend on that exact count.
QString joined(const QString& field, int count, QChar separator) {
    QStringList fields;
    for (int i = 0; i < count; ++i)
        fields.append(field);
    return fields.join(separator);
}

TEST(XlsxWriter, IndependentReadersOpenTheWorkbook) {
    // The header has XML's special characters and control characters that must survive. The quoted
    // fields add a line break and a field of 200 characters, and the last two, 3.2E4 and 007, look
    // like numbers though just the first becomes one.
    const QString csv =
        QStringLiteral("N&<]]>\u0080\u0085\u009F,Amount,Note\napple,42,\"two\nline\"\npear,-0.5,"
                       "=1+1\n\"") +
        QString(200, u'x') + QStringLiteral("\",3.2E4,007\n");
    const auto checked = testsupport::runOfficeChecker(
        QStringLiteral("xlsx_check.py"), artifactWriters::xlsx(csv), QStringLiteral("t.xlsx"));
    // The checker returns either its findings or an error text. The text is read only when the
    // assertion fails, so the access is valid.
    ASSERT_TRUE(std::holds_alternative<QJsonObject>(checked))
        << std::get<QString>(checked).toStdString();
    const QJsonObject found = std::get<QJsonObject>(checked);

    // Compared by position, so the order of the entries in the package matters as well as their
    // names.
    const QStringList names{
        QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
        QStringLiteral("xl/workbook.xml"),     QStringLiteral("xl/_rels/workbook.xml.rels"),
        QStringLiteral("xl/styles.xml"),       QStringLiteral("xl/worksheets/sheet1.xml")};
    const QJsonArray entries = found.value(u"entries").toArray();
    ASSERT_EQ(entries.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        EXPECT_EQ(entry.value(u"name").toString(), names[i]);
        EXPECT_EQ(entry.value(u"compress").toInt(), 8) << names[i].toStdString();
        // An octal file mode: a regular file that its owner may write and others may read.
        EXPECT_EQ(entry.value(u"mode").toInt(), 0100644) << names[i].toStdString();
        // Only the content types carry a declaration.
        EXPECT_EQ(entry.value(u"declaration").toBool(), i == 0) << names[i].toStdString();
    }

    EXPECT_EQ(found.value(u"title").toString(), QStringLiteral("Sheet1"));
    // Freezing at A2 keeps the row above it, the header, in view. The filter covers that row and
    // the three below it.
    EXPECT_EQ(found.value(u"freeze").toString(), QStringLiteral("A2"));
    EXPECT_EQ(found.value(u"filter").toString(), QStringLiteral("A1:C4"));
    // Widths 40, 8 and 8.
    EXPECT_EQ(found.value(u"widths").toObject(),
              (QJsonObject{{"A", 55.0}, {"B", 13.4}, {"C", 13.4}}));
    // Header one line; "two\nline" is one wrapped line and a feed; 200 characters are 5 lines.
    EXPECT_EQ(found.value(u"heights").toObject(),
              (QJsonObject{{"1", 26.0}, {"2", 42.0}, {"3", 26.0}, {"4", 90.0}}));

    const QJsonArray rows = found.value(u"rows").toArray();
    ASSERT_EQ(rows.size(), 4);
    // Counts from 0, so cell(1, 2) is the spreadsheet's C2.
    const auto cell = [&](int row, int column) { return rows[row][column].toObject(); };
    // The fill is the light blue 220, 234, 247 in hexadecimal, after a leading FF, the same colour
    // the PDF test finds behind a table header.
    EXPECT_EQ(cell(0, 0), (QJsonObject{{"value", QStringLiteral("N&<]]>\u0080\u0085\u009F")},
                                       {"type", "str"},
                                       {"bold", true},
                                       {"fill", "FFDCEAF7"}}));
    EXPECT_EQ(
        cell(1, 1),
        (QJsonObject{{"value", 42}, {"type", "int"}, {"bold", false}, {"fill", QJsonValue()}}));
    EXPECT_EQ(cell(1, 2).value(u"value").toString(), QStringLiteral("two\nline"));
    EXPECT_EQ(cell(2, 1).value(u"value").toDouble(), -0.5);
    EXPECT_EQ(cell(2, 1).value(u"type").toString(), QStringLiteral("float"));
    EXPECT_EQ(cell(2, 2).value(u"value").toString(), QStringLiteral("=1+1"));
    EXPECT_EQ(cell(2, 2).value(u"type").toString(), QStringLiteral("str"));
    EXPECT_EQ(cell(3, 1).value(u"value").toDouble(), 32000.0);
    // The leading zeros would be lost in a number, so the field stays text.
    EXPECT_EQ(cell(3, 2).value(u"value").toString(), QStringLiteral("007"));
}

TEST(XlsxWriter, AHeaderRowAloneIsOneStyledFilteredFrozenRow) {
    // The first field looks like a number, but in the header it must come out as inline text with
    // the header style.
    const QString xml = sheetOf(QStringLiteral("2024,b"));
    EXPECT_TRUE(xml.startsWith(
        u"<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
        "activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"
        "<cols><col min=\"1\" max=\"1\" width=\"13.4\" customWidth=\"1\"/>"
        "<col min=\"2\" max=\"2\" width=\"13.4\" customWidth=\"1\"/></cols>"))
        << xml.toStdString();
    EXPECT_TRUE(xml.endsWith(u"<sheetData><row r=\"1\" ht=\"26\" customHeight=\"1\">"
                             "<c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">"
                             "2024</t></is></c><c r=\"B1\" s=\"2\" t=\"inlineStr\"><is>"
                             "<t xml:space=\"preserve\">b</t></is></c></row></sheetData>"
                             "<autoFilter ref=\"A1:B1\"/></worksheet>"))
        << xml.toStdString();
}

TEST(XlsxWriter, SizesAndTallRowsOutsideTheLimitsFail) {
    const QString size = QStringLiteral("Spreadsheet size");
    const QString tall = QStringLiteral("Spreadsheet cell too tall; split into rows");
    struct Case {
        const char* name;
        QString csv;
        QString error;
    };
    // An empty error means the text is accepted. The pairs stand on both sides of a limit: 50
    // fields, 2,000 rows with the header counted, and 24 lines in a cell. 960 characters in a
    // column 40 wide are 24 lines and 961 need a 25th; 23 line feeds also make 24 lines.
    const std::vector<Case> cases{
        {"50 fields", joined(QStringLiteral("a"), 50, u','), QString()},
        {"51 fields", joined(QStringLiteral("a"), 51, u','), size},
        {"51 fields in a later row", QStringLiteral("a\n") + joined(QStringLiteral("a"), 51, u','),
         size},
        {"2,000 rows", joined(QStringLiteral("a"), 2000, u'\n'), QString()},
        {"2,001 rows", joined(QStringLiteral("a"), 2001, u'\n'), size},
        // 32,000 units in 800 lines of 40 would be too tall; in one line the size is the limit.
        {"a field of 32,001 units", QString(32'001, u'x'), size},
        {"960 characters in a 40-wide column", QString(960, u'x'), QString()},
        {"961 characters in a 40-wide column", QString(961, u'x'), tall},
        {"23 line feeds", QStringLiteral("\"") + QString(23, u'\n') + QStringLiteral("a\""),
         QString()},
        {"24 line feeds", QStringLiteral("\"") + QString(24, u'\n') + QStringLiteral("a\""), tall},
        {"a CSV error passes through", QStringLiteral("a,\"b\"c"),
         QStringLiteral("CSV trailing text")},
        {"no rows", QString(), size},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xlsxError(c.csv), c.error) << c.name;
    }
    // Heights follow the lines: 16 per line and 10 more.
    const QString xml = sheetOf(QStringLiteral("h\n") + QString(960, u'x'));
    // 24 lines give 24 * 16 + 10 = 394, the greatest height that is accepted.
    EXPECT_TRUE(xml.contains(u"<row r=\"2\" ht=\"394\" customHeight=\"1\">"));
}

TEST(XlsxWriter, OnlyPlainDecimalNumbersBecomeNumbers) {
    struct Case {
        QString field;
        QString number;
    };
    // An empty number means the field stays text. Fifteen digits are accepted and sixteen are not,
    // as a double can't keep every sixteen-digit number exactly. A value too large for a double
    // stays text, while one too small becomes 0.0. A point or an exponent leaves its mark in the
    // result: 2e3 is written 2000.0, but 42 stays 42.
    const std::vector<Case> cases{
        {"42", "42"},
        {"-0.5", "-0.5"},
        {"3.2E4", "32000.0"},
        {"1.50", "1.5"},
        {"2e3", "2000.0"},
        {"-0", "0"},
        {"0", "0"},
        {"-0.0", "0.0"},
        {"123456789012345", "123456789012345"},
        {"1e21", "1e+21"},
        {"1.5e21", "1.5e+21"},
        {"123e18", "123000000000000000000.0"},
        {"1e-6", "0.000001"},
        {"1.25e-7", "1.25e-7"},
        {"1e-400", "0.0"},
        {"0.1", "0.1"},
        {"007", ""},
        {"12.", ""},
        {".5", ""},
        {"1,000", ""},
        {"1234567890123456", ""},
        {"1e400", ""},
        {" 42", ""},
        {"42 ", ""},
        {"42\n", ""},
        {"+5", ""},
        {"0x1F", ""},
        {"1e", ""},
        {"-", ""},
        {"\u0661\u0662", ""},
        {"", ""},
    };
    // The fields are quoted so that 1,000 and the one ending in a line feed each stay a single
    // field in column A.
    QString csv = QStringLiteral("header");
    for (const Case& c : cases)
        csv += QStringLiteral("\n\"") + c.field + u'"';
    const std::map<QString, SheetCell> cells = sheetCells(sheetOf(csv));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The formula flag is left at false in both, so the comparison also rules out a formula.
        // The empty field must still have a text cell.
        const SheetCell expected = c.number.isEmpty() ? SheetCell{"1", "inlineStr", c.field}
                                                      : SheetCell{"1", "", c.number};
        // Row 1 is the header and the index starts at 0, so the first case is in A2.
        EXPECT_EQ(cells.at(QStringLiteral("A%1").arg(i + 2)), expected) << c.field.toStdString();
    }
}

TEST(XlsxWriter, FormulaLikeFieldsStayTextWithoutTheApostrophe) {
    // The last two fields begin with a space and a tab, which must be kept along with the rest.
    const std::map<QString, SheetCell> cells =
        sheetCells(sheetOf(QStringLiteral("=h,@h\n=1+1,+A1,-B2,@SUM(A1), =x,\t-1")));
    const std::vector<std::pair<QString, QString>> expected{
        {"A1", "=h"},  {"B1", "@h"},       {"A2", "=1+1"}, {"B2", "+A1"},
        {"C2", "-B2"}, {"D2", "@SUM(A1)"}, {"E2", " =x"},  {"F2", "\t-1"}};
    for (const auto& [reference, value] : expected) {
        const SheetCell& cell = cells.at(reference);
        EXPECT_EQ(cell.type, QStringLiteral("inlineStr")) << reference.toStdString();
        EXPECT_EQ(cell.value, value) << reference.toStdString();
        EXPECT_FALSE(cell.formula) << reference.toStdString();
    }
    // Looks at the raw XML too: no element for a formula may be there, in the header or below it.
    EXPECT_FALSE(sheetOf(QStringLiteral("=1+1\n=2")).contains(u"<f"));
}

TEST(XlsxWriter, ColumnLettersAndWidths) {
    QStringList header;
    // Column 2 is ten characters wide and column 3 forty; the others have one character and fall
    // back to the least width, 8.
    for (int c = 1; c <= 50; ++c)
        header.append(c == 2   ? QString(10, u'w')
                      : c == 3 ? QString(40, u'w')
                               : QStringLiteral("h"));
    const QString xml = sheetOf(header.join(u',') + QStringLiteral("\nshort"));
    const std::map<QString, SheetCell> cells = sheetCells(xml);
    // Z is column 26, AA is 27, and AX is 26 + 24 = 50, the last one allowed.
    for (const char* reference : {"A1", "Z1", "AA1", "AX1", "A2"})
        EXPECT_EQ(cells.count(reference), 1u) << reference;
    // The short row has no cells for its missing fields.
    EXPECT_EQ(cells.count("B2"), 0u);
    // Fifty header cells and the one in the short row.
    EXPECT_EQ(cells.size(), 51u);
    // The filter spans the full width of the header even though the last row has a single field.
    // The widths below fit 1.3 times the characters plus 3: 8 gives 13.4, 10 gives 16 and 40 gives
    // 55.
    EXPECT_TRUE(xml.contains(u"<autoFilter ref=\"A1:AX2\"/>"));
    // Widths 8, 10 and 40: 13.4, 16.0 and 55 (of 55.0 already within the bounds).
    EXPECT_TRUE(xml.contains(u"<col min=\"1\" max=\"1\" width=\"13.4\" customWidth=\"1\"/>"
                             "<col min=\"2\" max=\"2\" width=\"16.0\" customWidth=\"1\"/>"
                             "<col min=\"3\" max=\"3\" width=\"55.0\" customWidth=\"1\"/>"));
}

TEST(XlsxWriter, TheEncoderWritesExcelFilesOnTwoThreadsAtOnce) {
    const QString first = QStringLiteral("a,b\n1,2\n");
    const QString second = joined(QStringLiteral("x,\"y\nz\",3.5"), 300, u'\n');
    // The expected sheets are made one after the other before the threads start, so a difference
    // later comes from running side by side.
    const QString firstXml = sheetOf(first);
    const QString secondXml = sheetOf(second);
    for (int round = 0; round < 20; ++round) {
        QByteArray a;
        QByteArray b;
        std::thread other([&] { a = artifactWriters::xlsx(first); });
        b = artifactWriters::xlsx(second);
        // The other thread writes into a, so it must have ended before a is read.
        other.join();
        ASSERT_EQ(sheetXml(a), firstXml);
        ASSERT_EQ(sheetXml(b), secondXml);
    }
    // The same text through the asynchronous encoder must give the same sheet as the direct call.
    EXPECT_EQ(sheetXml(await(encodeAgentArtifact(AgentArtifactFormat::excel, second))), secondXml);
}

} // namespace
} // namespace xlsxwritertest
