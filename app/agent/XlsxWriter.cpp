/*
 * Turns CSV text into the bytes of a workbook, working entirely on strings in memory. The rows are
 * parsed and checked against the size limits, then rendered as the sheet's XML, and that sheet is
 * zipped with five fixed parts that make it a package. Column widths come first in the rendering,
 * because the estimated line count of a row, and so its height, depends on them. The parts refer
 * to each other by literal names, relationship ids and style positions, so a change to one of
 * these must be made on both sides.
 */
#include "agent/XlsxWriter.h"

#include "agent/AgentCsv.h"
#include "agent/ArtifactText.h"
#include "agent/ArtifactZip.h"
#include "core/Errors.h"
#include "core/Text.h"

#include <QLatin1String>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace artifactWriters {
namespace {

// The limits are inclusive, and the header counts as a row: 2,000 rows means a header and 1,999
// rows of data.
constexpr qsizetype xlsxMaxRows = 2000;
constexpr qsizetype xlsxMaxFields = 50;
// The most characters a spreadsheet cell holds.
constexpr qsizetype xlsxMaxFieldUnits = 32'000;
// Compared with the estimate of xlsxLines for a whole row, so one tall field is enough to refuse
// the workbook.
constexpr qsizetype xlsxMaxLines = 24;
// Above 15 significant digits a double no longer keeps every digit the model wrote.
constexpr int xlsxMaxNumberDigits = 15;

// Without a final slash, since it is used whole; the relationship types below end in one because
// xlsxRelationship appends the type's name.
const QLatin1String xlsxMainNamespace("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
const QLatin1String
    xlsxRelationshipTypes("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

// The shortest text that reads back as the same double, laid out as ECMAScript writes numbers,
// with ".0" after a whole value in plain form so that it reads as a real number.
QString xlsxDouble(double value) {
    // Negative zero compares equal to zero, so it too is written without a sign.
    if (value == 0)
        return QStringLiteral("0.0");
    // The shortest form has at most 17 significant digits, so with point and exponent it fits
    // easily and the result's error code needs no check.
    char buffer[64];
    // The sign is taken off here and put back below, which leaves only digits and a point before
    // the exponent.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value),
                                       std::chars_format::scientific);
    const std::string scientific(buffer, written.ptr);
    const std::size_t e = scientific.find('e');
    std::string digits = scientific.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // For 1234.5 the text is "1.2345e+03", so digits is "12345", k is 5 and n is 4, and the second
    // branch writes "1234.5".
    const int k = int(digits.size());
    // The value is 0.digits × 10^n.
    const int n = std::atoi(scientific.c_str() + e + 1) + 1;
    std::string out = value < 0 ? "-" : "";
    // Whole values are padded with zeros up to 21 digits: 1e5 has k = 1 and n = 6 and gives
    // "100000.0", while 1e21 has n = 22 and falls through to the exponent form.
    if (k <= n && n <= 21) {
        out += digits + std::string(std::size_t(n - k), '0') + ".0";
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, std::size_t(n)) + '.' + digits.substr(std::size_t(n));
    } else if (-6 < n && n <= 0) {
        // For 0.000001, n is -5, so five zeros go before the digit; 0.0000001 has n = -6 and
        // becomes "1e-7".
        out += "0." + std::string(std::size_t(-n), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (k > 1)
            out += '.' + digits.substr(1);
        // The sign is written by hand because the exponent carries a plus when it is not negative,
        // and to_string gives none.
        out += n - 1 >= 0 ? "e+" : "e-";
        out += std::to_string(std::abs(n - 1));
    }
    return QString::fromStdString(out);
}

// Bijective base 26: 0 is "A", 25 "Z", 26 "AA".
QString xlsxColumnLetters(qsizetype column) {
    QString letters;
    // Taking 1 off before both the remainder and the division is what leaves out a zero digit.
    // Column 27 starts at n = 28: 27 % 26 gives "B", n becomes 1 and gives "A", so the result is
    // "AB".
    for (qsizetype n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QChar(u'A' + char16_t((n - 1) % 26)));
    return letters;
}

// The shape of a plain decimal number, -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, with
// ASCII digits only and nothing after it, not even a line end.
bool xlsxLooksNumeric(QStringView value) {
    const qsizetype size = value.size();
    const auto isDigit = [&](qsizetype at) {
        return at < size && value[at] >= u'0' && value[at] <= u'9';
    };
    const auto digitsEnd = [&](qsizetype at) {
        while (isDigit(at))
            ++at;
        return at;
    };
    qsizetype i = 0;
    if (i < size && value[i] == u'-')
        ++i;
    if (!isDigit(i))
        return false;
    // A leading zero must stand alone, so "007" stops after its first character, fails the final
    // test and stays text with its zeros kept.
    i = value[i] == u'0' ? i + 1 : digitsEnd(i);
    if (i < size && value[i] == u'.') {
        const qsizetype end = digitsEnd(i + 1);
        // At least one digit must follow the point, so "5." is text; ".5" has already failed for
        // want of a digit before it.
        if (end == i + 1)
            return false;
        i = end;
    }
    if (i < size && (value[i] == u'e' || value[i] == u'E')) {
        ++i;
        if (i < size && (value[i] == u'+' || value[i] == u'-'))
            ++i;
        const qsizetype end = digitsEnd(i);
        if (end == i)
            return false;
        i = end;
    }
    return i == size;
}

// The value of a numeric cell, or none for text.
std::optional<QString> xlsxNumber(const QString& value) {
    // The count takes in leading zeros and the digits of an exponent, so it can only err towards
    // text. A 16-digit identifier stays text and keeps its last digit.
    if (!xlsxLooksNumeric(value) || std::count_if(value.begin(), value.end(), [](QChar c) {
                                        return c.isDigit();
                                    }) > xlsxMaxNumberDigits)
        return std::nullopt;
    const std::string text = value.toStdString();
    const char* const end = text.data() + text.size();
    // Whole numbers skip the double, so "42" stays "42" and not "42.0". At most 15 digits always
    // fit a long long, which is why the conversion's result is not checked.
    if (!value.contains(u'.') && !value.contains(u'e') && !value.contains(u'E')) {
        long long number = 0;
        std::from_chars(text.data(), end, number);
        return QString::number(number);
    }
    double number = 0;
    const auto read = std::from_chars(text.data(), end, number);
    if (read.ec == std::errc::result_out_of_range) {
        // Too small for a double reads as zero; too large is no finite number.
        const auto exponent = text.find_first_of("eE");
        // The exponent's sign tells the two cases apart: "1e-400" becomes "0.0", while "1e400" is
        // kept as text. The shape check guarantees a character after the e.
        if (exponent == std::string::npos || text[exponent + 1] != '-')
            return std::nullopt;
        number = 0;
    } else if (read.ec != std::errc() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return xlsxDouble(number);
}

// A number outside the header row, else an inline string, which a reader never evaluates.
QString xlsxCell(const QString& value, const QString& reference, bool header) {
    // The text stops inside the style attribute, so both returns below must begin with the style's
    // number and its closing quote.
    const QString start = QLatin1String("<c r=\"") + reference + QLatin1String("\" s=\"");
    if (!header) {
        if (const std::optional<QString> number = xlsxNumber(value))
            return start + QLatin1String("1\"><v>") + *number + QLatin1String("</v></c>");
    }
    // The preserve attribute keeps spaces at the ends of a field, which a reader may otherwise
    // drop.
    return start + (header ? QLatin1String("2") : QLatin1String("1")) +
           QLatin1String("\" t=\"inlineStr\"><is><t xml:space=\"preserve\">") +
           artifactText::x(value) + QLatin1String("</t></is></c>");
}

// Each part in the package needs a content type. The two defaults go by file extension, and the
// overrides name the parts that are more than plain XML, so a new part of that kind needs an entry
// here.
QString xlsxContentTypes() {
    return QStringLiteral(
        "<?xml version=\"1.0\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
        "</Types>");
}

// The arguments go into the XML unescaped, so they must be literals without markup characters. The
// target is relative to the folder of the part that owns the relationship: "xl/workbook.xml" from
// the root, but "styles.xml" from the workbook.
QString xlsxRelationship(const char* id, const char* type, const char* target) {
    return QLatin1String("<Relationship Id=\"") + QLatin1String(id) + QLatin1String("\" Type=\"") +
           xlsxRelationshipTypes + QLatin1String(type) + QLatin1String("\" Target=\"") +
           QLatin1String(target) + QLatin1String("\"/>");
}

QString xlsxRelationships(const QString& entries) {
    return QStringLiteral(
               "<Relationships "
               "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
           entries + QStringLiteral("</Relationships>");
}

// The sheet's rId1 must match the worksheet entry in the workbook's relationships, which xlsx
// writes.
QString xlsxWorkbook() {
    return QStringLiteral("<workbook xmlns=\"") + xlsxMainNamespace +
           QStringLiteral("\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                          "r:id=\"rId1\"/></sheets></workbook>");
}

// Style 1 is a bordered, centred, wrapping body cell; style 2 adds the bold font and the fill of
// the header row.
QString xlsxStyles() {
    // Completes a side tag that the caller has opened, so each use needs the tag's name before it
    // and the end tag after it.
    const QLatin1String thinSide("style=\"thin\"><color rgb=\"FFD9D9D9\"/>");
    return QStringLiteral("<styleSheet xmlns=\"") + xlsxMainNamespace +
           QStringLiteral("\"><fonts count=\"2\"><font><sz val=\"11\"/>"
                          "<name val=\"Microsoft YaHei\"/></font><font><b/><sz val=\"11\"/>"
                          "<name val=\"Microsoft YaHei\"/><color rgb=\"FF000000\"/></font></fonts>"
                          "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
                          "<fill><patternFill patternType=\"gray125\"/></fill>"
                          "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFDCEAF7\"/>"
                          "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
                          "<borders count=\"2\"><border/><border><left ") +
           thinSide + QLatin1String("</left><right ") + thinSide + QLatin1String("</right><top ") +
           thinSide + QLatin1String("</top><bottom ") + thinSide +
           QLatin1String(
               "</bottom></border></borders>"
               "<cellStyleXfs count=\"1\"><xf/></cellStyleXfs>"
               "<cellXfs count=\"3\"><xf/>"
               "<xf fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" applyAlignment=\"1\">"
               "<alignment vertical=\"center\" wrapText=\"1\"/></xf>"
               "<xf fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" "
               "applyFill=\"1\" applyAlignment=\"1\">"
               "<alignment vertical=\"center\" wrapText=\"1\"/></xf></cellXfs>"
               "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
               "</cellStyles></styleSheet>");
}

// Runs before any XML is built, so oversized input costs no layout work. The first misfit ends the
// loop over the rows, and every kind of misfit gives the same error.
void xlsxCheckSize(const QList<QStringList>& rows) {
    bool fits = !rows.isEmpty() && rows.size() <= xlsxMaxRows;
    for (qsizetype r = 0; fits && r < rows.size(); ++r) {
        fits = rows[r].size() <= xlsxMaxFields;
        for (const QString& field : rows[r])
            fits = fits && field.size() <= xlsxMaxFieldUnits;
    }
    if (!fits)
        throw FormatException(QStringLiteral("Spreadsheet size"));
}

// The wrapped lines of the row's tallest field in its column's width.
qsizetype xlsxLines(const QStringList& row, const QList<double>& widths) {
    qsizetype lines = 1;
    for (qsizetype c = 0; c < row.size(); ++c) {
        const QString& field = row[c];
        // An estimate: 45 code points in a width of 20 give 3 wrapped lines, and two line breaks
        // in the field make 5. The width is the measured one, not the adjusted width that the
        // sheet writes for the column.
        const auto wrapped = qsizetype(std::ceil(double(text::codePointLength(field)) / widths[c]));
        lines = std::max(lines, wrapped + field.count(u'\n'));
    }
    return lines;
}

// The order of the elements is fixed by the format: views, columns, data, then the filter. The
// widths must cover the longest row, since every row indexes them and the letters by column.
QString xlsxSheet(const QList<QStringList>& rows) {
    const QList<double> widths = artifactText::widths(rows);
    QString sheet =
        QStringLiteral("<worksheet xmlns=\"") + xlsxMainNamespace +
        QStringLiteral("\"><sheetViews><sheetView workbookViewId=\"0\">"
                       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" "
                       "state=\"frozen\"/></sheetView></sheetViews><cols>");
    for (qsizetype c = 0; c < widths.size(); ++c) {
        const QString n = QString::number(c + 1);
        sheet += QLatin1String("<col min=\"") + n + QLatin1String("\" max=\"") + n +
                 QLatin1String("\" width=\"") +
                 xlsxDouble(std::clamp(widths[c] * 1.3 + 3, 12.0, 55.0)) +
                 QLatin1String("\" customWidth=\"1\"/>");
    }
    sheet += QLatin1String("</cols><sheetData>");
    QStringList letters;
    for (qsizetype c = 0; c < widths.size(); ++c)
        letters.append(xlsxColumnLetters(c));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        const qsizetype lines = xlsxLines(row, widths);
        if (lines > xlsxMaxLines)
            throw FormatException(QStringLiteral("Spreadsheet cell too tall; split into rows"));
        const QString number = QString::number(r + 1);
        // One line gives a height of 26 and the permitted 24 lines give 394.
        sheet += QLatin1String("<row r=\"") + number + QLatin1String("\" ht=\"") +
                 QString::number(std::clamp<qsizetype>(16 * lines + 10, 24, 409)) +
                 QLatin1String("\" customHeight=\"1\">");
        for (qsizetype c = 0; c < row.size(); ++c)
            sheet += xlsxCell(row[c], letters[c] + number, r == 0);
        sheet += QLatin1String("</row>");
    }
    // The range spans the widest row even where other rows are shorter: three columns and ten rows
    // give "A1:C10".
    sheet += QLatin1String("</sheetData><autoFilter ref=\"A1:") + letters.back() +
             QString::number(rows.size()) + QLatin1String("\"/></worksheet>");
    return sheet;
}

} // namespace

QByteArray xlsx(const QString& content) {
    const QList<QStringList> rows = parseAgentCsv(content);
    // Must come before xlsxSheet, which takes the last column's letters and so relies on there
    // being rows.
    xlsxCheckSize(rows);
    const QString sheet = xlsxSheet(rows);
    return artifactText::zip({
        {QStringLiteral("[Content_Types].xml"), xlsxContentTypes()},
        {QStringLiteral("_rels/.rels"),
         xlsxRelationships(xlsxRelationship("rId1", "officeDocument", "xl/workbook.xml"))},
        {QStringLiteral("xl/workbook.xml"), xlsxWorkbook()},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         xlsxRelationships(xlsxRelationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                           xlsxRelationship("rId2", "styles", "styles.xml"))},
        {QStringLiteral("xl/styles.xml"), xlsxStyles()},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheet},
    });
}

} // namespace artifactWriters
