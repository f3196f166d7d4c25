/*
 * Writes Markdown through the PDF writer and judges the bytes with separate programs: pdfinfo,
 * pdffonts, pdftotext and pdftoppm from poppler, and qpdf. The writer tests share a fixture that
 * points the assets folder at the build's font and passes a fixed clock, while a small helper
 * class keeps the bytes in a temporary file and asks the tools about it. The font tests swap the
 * file reader for one that can be counted, held and made to fail, which makes the order of
 * overlapping loads certain. The encoder tests start several encodings before waiting for a
 * result, so font loading and writing overlap on pool threads.
 */
#include "agent/PdfWriter.h"

#include "agent/AgentArtifactFormat.h"
#include "agent/DocxWriter.h"
#include "agent/PdfFont.h"
#include "agent/PdfInfo.h"
#include "agent/XlsxWriter.h"
#include "core/AppPaths.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/ManualClock.h"
#include "support/PdfFixtures.h"
#include "support/Pending.h"
#include "support/SpinUntil.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace pdfwritertest {
namespace {

QString pdfTestFontPath() {
    return QStringLiteral(TAVRINE_BUILD_ASSETS_DIR "/fonts/wqy-microhei.ttc");
}

// The file is read once, on the first call, and the static keeps the bytes for the rest of the
// process. A file that can't be opened gives an empty array, which the fixture's SetUp turns into
// a failure.
const QByteArray& pdfTestFont() {
    static const QByteArray bytes = [] {
        QFile file(pdfTestFontPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}

// The standard output of an independent PDF reader; its warnings on standard error are ignored.
QString pdfTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // False both when the program could not be started and when a minute was not enough.
    const bool finished = process.waitForFinished(60'000);
    // A tool that is not installed, crashes or runs out of time reports -1, so it can't be taken
    // for the success code 0.
    if (exitCode != nullptr)
        *exitCode =
            finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A word of pdftotext's first page with its left and right edge and its bottom, in points.
struct PdfWordBox {
    QString word;
    double xMin;
    double xMax;
    // Measured down from the top of the page, so a word at the foot of an A4 page has a value near
    // 800.
    double yMax;
};

// One written document in a temporary folder, read back by poppler's tools and qpdf.
class PdfFile final {
public:
    explicit PdfFile(const QByteArray& bytes)
        : path_(dir_.filePath(QStringLiteral("out.pdf"))) {
        // The local file object is flushed and closed when the constructor returns, so the tools
        // find the whole document on disk.
        QFile file(path_);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }

    // pdfinfo's field, trimmed; none when it prints no such line.
    std::optional<QString> info(const QString& field) const {
        // With -isodates the dates come out in ISO form, which a test can compare as text whatever
        // the locale.
        const QString out =
            pdfTool(QStringLiteral("pdfinfo"), {QStringLiteral("-isodates"), path_});
        // The colon is part of the match, so a field is found by its whole name: "Pages" matches
        // "Pages:   3" and leaves "3" after trimming.
        for (const QString& line : out.split(u'\n')) {
            if (line.startsWith(field + u':'))
                return line.mid(field.size() + 1).trimmed();
        }
        return std::nullopt;
    }
    // A document pdfinfo can't read has no such line; the empty text then converts to 0 pages.
    int pages() const { return info(QStringLiteral("Pages")).value_or(QString()).toInt(); }
    QString pageSize() const { return info(QStringLiteral("Page size")).value_or(QString()); }

    // The rows of pdffonts' table, below its two heading lines.
    QStringList fonts() const {
        // The output ends in a line break, which leaves an empty last piece; without removing it
        // the row count would be one too high.
        QStringList lines = pdfTool(QStringLiteral("pdffonts"), {path_}).split(u'\n');
        lines.removeAll(QString());
        return lines.mid(2);
    }

    // The text inside the margins, where the body and the footer are: the layout draws a tall
    // table row's lines above a page's top margin too, clipped away but still in the file.
    QString text(int page = 0) const {
        // pdfinfo gives the size of the first page, and the crop for the other pages follows it as
        // well.
        const bool landscape = pageSize().startsWith(u"842");
        const int width = landscape ? 842 : 595;
        // The crop starts at 41 and is 82 shorter than the page, so on a portrait page it runs
        // from 41 to 801. That is one point beyond the 42-point margins at both ends, enough to
        // keep the glyphs that touch them.
        const int height = landscape ? 595 : 842;
        QStringList arguments{
            QStringLiteral("-layout"), QStringLiteral("-x"), QStringLiteral("0"),
            QStringLiteral("-y"),      QStringLiteral("41"), QStringLiteral("-W"),
            QString::number(width),    QStringLiteral("-H"), QString::number(height - 82)};
        // Page 0 stands for the whole document; a positive number is passed as both the first and
        // the last page.
        if (page > 0)
            arguments << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
                      << QString::number(page);
        // The final dash sends the text to standard output instead of a file beside the PDF.
        return pdfTool(QStringLiteral("pdftotext"), arguments << path_ << QStringLiteral("-"));
    }

    std::vector<PdfWordBox> firstPageWords() const {
        const QString out =
            pdfTool(QStringLiteral("pdftotext"),
                    {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                     QStringLiteral("-l"), QStringLiteral("1"), path_, QStringLiteral("-")});
        // The groups are the left edge, right edge, bottom and text, in that order; the top edge
        // is matched but not captured. The text is taken as it stands in the markup, so an escaped
        // character such as &amp; stays escaped.
        const QRegularExpression word(QStringLiteral(
            R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
        std::vector<PdfWordBox> boxes;
        for (auto it = word.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            boxes.push_back({m.captured(4), m.captured(1).toDouble(), m.captured(2).toDouble(),
                             m.captured(3).toDouble()});
        }
        return boxes;
    }

    // qpdf ends with a code other than 0 for warnings too, so a file it merely had to repair fails
    // here as well.
    bool passesQpdfCheck() const {
        int exitCode = -1;
        (void)pdfTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path_}, &exitCode);
        return exitCode == 0;
    }

private:
    // Declared before the path because members are initialised in this order and the path is built
    // from the folder. Its destructor deletes the folder with the document in it.
    QTemporaryDir dir_;
    QString path_;
};

// Line breaks and the form feeds pdftotext puts after pages count as white space, so a phrase is
// found even where the layout wrapped it. Footer numbers stay in the text.
QString collapsed(QString text) {
    return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

// An empty result means the document was written. Exceptions of other types are not caught and
// fail the calling test.
QString pdfError(const QString& content, const QByteArray& font = pdfTestFont()) {
    try {
        (void)artifactWriters::pdf(content, font);
    } catch (const AppException& error) {
        return error.message();
    }
    return {};
}

// Points the assets at the build's folder, where the font is.
class PdfWriterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing font shows up once with
    // its path instead of as many odd PDF errors.
    void SetUp() override {
        ASSERT_FALSE(pdfTestFont().isEmpty()) << pdfTestFontPath().toStdString();
        appPaths::configure({saved_.applicationSupport, saved_.temporary,
                             QStringLiteral(TAVRINE_BUILD_ASSETS_DIR)});
    }
    void TearDown() override { appPaths::configure(saved_); }

    // Goes straight to the writer on the calling thread, without the encoder, so the font and the
    // clock are the ones given here.
    QByteArray write(const QString& content) {
        return artifactWriters::pdf(content, pdfTestFont(), clock_);
    }

    // Milliseconds since 1970: 1,700,000,000 seconds is 2023-11-14T22:13:20Z, the creation date
    // the report test expects.
    ManualClock clock_{1'700'000'000'000};

private:
    // Initialised while the fixture is constructed, before SetUp changes the folders, so TearDown
    // can put back what was there.
    appPaths::Folders saved_ = appPaths::folders();
};

TEST_F(PdfWriterTest, TheMixedReportIsA4PortraitWithOneEmbeddedFontAndItsTexts) {
    const QByteArray bytes = write(pdffixtures::mixedDocument());
    ASSERT_TRUE(bytes.startsWith("%PDF-"));
    ASSERT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    const PdfFile file(bytes);
    EXPECT_TRUE(file.passesQpdfCheck());
    EXPECT_EQ(file.pageSize(), QStringLiteral("595 x 842 pts (A4)"));
    EXPECT_EQ(file.info(QStringLiteral("Author")), QStringLiteral("Tavrine"));
    EXPECT_EQ(file.info(QStringLiteral("CreationDate")), QStringLiteral("2023-11-14T22:13:20Z"));
    // No Title line at all, which differs from a Title line with nothing after it: that would give
    // an empty string.
    EXPECT_EQ(file.info(QStringLiteral("Title")), std::nullopt);
    EXPECT_TRUE(file.info(QStringLiteral("Producer")).value_or(QString()).startsWith(u"Qt"));

    const QStringList fonts = file.fonts();
    // One row means that the Latin, Chinese and code text share a single font; a fallback font
    // would add a row.
    ASSERT_EQ(fonts.size(), 1) << fonts.join(u'\n').toStdString();
    // Searched for rather than compared, since the name of a subset font usually has a prefix of
    // letters and a plus sign.
    EXPECT_TRUE(fonts[0].contains(u"WenQuanYi")) << fonts[0].toStdString();
    const QStringList columns = fonts[0].split(QRegularExpression(QStringLiteral("\\s+")));
    // name, type (two words), encoding, then emb, sub, uni.
    ASSERT_GE(columns.size(), 7);
    // Counted from the end because the type takes two words. After uni come the object number and
    // its generation, so uni is third from the end and emb fifth. The uni column tells whether the
    // font maps its glyphs back to Unicode, which text extraction relies on.
    EXPECT_EQ(columns[columns.size() - 5], QStringLiteral("yes")) << "emb";
    EXPECT_EQ(columns[columns.size() - 3], QStringLiteral("yes")) << "uni";

    const QString text = collapsed(file.text());
    for (const char* expected :
         {"报告 Report", "第1节 Section 1", "这是第1节的中文段落", "• 第一点 first point", "1. one",
          "2. 二", "int value = 1;", "项目1-40",
          "with bold, slanted and inline code words and a link (https://"}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    }
}

// The text as a block quote.
QString pdfQuoted(const QString& text) {
    // Empty lines get the mark too, so the blank line between two paragraphs does not end the
    // quote.
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line.prepend(QStringLiteral("> "));
    return lines.join(u'\n');
}

// A table of the given cells per row: a header row and one body row.
QString pdfTable(int cells) {
    // For two cells this gives the lines "| h1 | h2 |", "|---|---|" and "| b1 | b2 |". The
    // numbered names let a test ask for a certain cell, such as the last.
    QString header = QStringLiteral("|");
    QString rule = QStringLiteral("|");
    QString body = QStringLiteral("|");
    for (int i = 1; i <= cells; ++i) {
        header += QStringLiteral(" h%1 |").arg(i);
        rule += QStringLiteral("---|");
        body += QStringLiteral(" b%1 |").arg(i);
    }
    return header + u'\n' + rule + u'\n' + body + u'\n';
}

TEST_F(PdfWriterTest, OnlyATopLevelTableOfMoreThanFiveCellsTurnsThePage) {
    struct Case {
        const char* name;
        QString content;
        const char* pageSize;
    };
    const QString portrait = QStringLiteral("595 x 842 pts (A4)");
    // Five and six columns are the two sides of the limit. The last two cases have six cells in a
    // row and still stay upright, one because the table is inside a quote and the other with a
    // header of two cells.
    const std::vector<Case> cases{
        {"five columns", pdfTable(5), "595 x 842 pts (A4)"},
        {"six columns", QStringLiteral("text\n\n") + pdfTable(6), "842 x 595 pts (A4)"},
        {"twelve columns", pdfTable(12), "842 x 595 pts (A4)"},
        {"six columns in a quote", pdfQuoted(pdfTable(6)), "595 x 842 pts (A4)"},
        {"a body row of six under a header of two",
         QStringLiteral("| h1 | b |\n|---|---|\n| 1 | 2 | 3 | 4 | 5 | 6 |\n"),
         "595 x 842 pts (A4)"},
    };
    for (const Case& c : cases) {
        const PdfFile file(write(c.content));
        EXPECT_EQ(file.pageSize(), QLatin1String(c.pageSize)) << c.name;
        EXPECT_TRUE(file.passesQpdfCheck()) << c.name;
        // Finding the first header cell shows that the table was drawn; a blank page of the right
        // size would pass the other two checks.
        EXPECT_TRUE(collapsed(file.text()).contains(u"h1")) << c.name;
    }
}

TEST_F(PdfWriterTest, TheHeaderRowIsShadedAndTheBodyIsNot) {
    QTemporaryDir dir;
    const QString pdfPath = dir.filePath(QStringLiteral("t.pdf"));
    QFile out(pdfPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(write(pdfTable(3)));
    // Closing writes out the buffered bytes, which pdftoppm needs before it opens the file by its
    // path.
    out.close();
    // pdftoppm adds the extension itself, and -singlefile leaves out the page number, so the
    // result is exactly page.png. At 72 dots per inch one pixel is one point, and the coordinates
    // below are page coordinates.
    const QString prefix = dir.filePath(QStringLiteral("page"));
    (void)pdfTool(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                   QStringLiteral("-singlefile"), pdfPath, prefix});
    const QImage page(prefix + QStringLiteral(".png"));
    ASSERT_FALSE(page.isNull());
    // Inside the first cells' padding, clear of the text and the lines.
    EXPECT_EQ(page.pixelColor(46, 45), QColor(220, 234, 247));
    // The same distance from the left edge but 35 points lower, in the body row.
    EXPECT_EQ(page.pixelColor(46, 80), QColor(Qt::white));
    // The table's left line is light grey, not black: no pixel on it is darker than its colour.
    int darkest = 255;
    // The line lies near the margin at 42, but smoothing may spread it over neighbouring pixels,
    // so the darkest of the five from 40 to 44 counts.
    for (int x = 40; x <= 44; ++x)
        darkest = std::min(darkest, qGray(page.pixel(x, 70)));
    // Below 250 shows that there is a line at all, and 200 or more that it is light.
    EXPECT_LT(darkest, 250);
    EXPECT_GE(darkest, 200);
}

TEST_F(PdfWriterTest, ARowOfMoreThanTwelveCellsIsRefused) {
    // Thirteen is the first count over the limit, and a quote does not get round it. The twelfth
    // body cell must then appear in the text, so the widest table that is accepted is not cut off
    // at the right.
    EXPECT_EQ(pdfError(pdfTable(13)), QStringLiteral("PDF table size"));
    EXPECT_EQ(pdfError(pdfQuoted(pdfTable(13))), QStringLiteral("PDF table size"));
    const PdfFile twelve(write(pdfTable(12)));
    EXPECT_TRUE(collapsed(twelve.text()).contains(u"b12"));
}

TEST_F(PdfWriterTest, EveryPageCarriesItsNumberAtTheRightOfTheFoot) {
    const PdfFile one(write(QStringLiteral("# 标题\n\nOne paragraph.")));
    ASSERT_EQ(one.pages(), 1);
    // Trimming removes the form feed at the end of the page, which would otherwise be the last
    // line in place of the number.
    EXPECT_EQ(one.text().trimmed().split(u'\n').last().trimmed(), QStringLiteral("1"));

    // Seventy short paragraphs fill exactly three pages with the writer's spacing; a change to the
    // font size or the gaps may need another count here.
    QString paragraphs;
    for (int i = 1; i <= 70; ++i)
        paragraphs += QStringLiteral("Paragraph %1 of the three pages.\n\n").arg(i);
    const PdfFile three(write(paragraphs));
    ASSERT_EQ(three.pages(), 3);
    for (int page = 1; page <= 3; ++page) {
        const QStringList lines = three.text(page).trimmed().split(u'\n');
        EXPECT_EQ(lines.last().trimmed(), QString::number(page)) << page;
    }
}

TEST_F(PdfWriterTest, TextAndFooterKeepTheMarginOfFortyTwoPoints) {
    // The boxes are values, so they outlive the temporary document, which is deleted at the end of
    // this statement.
    const std::vector<PdfWordBox> boxes =
        PdfFile(write(QStringLiteral("Left ") + QString(400, u'x'))).firstPageWords();
    // At least "Left", one piece of the long word and the page number.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes.front().word, QStringLiteral("Left"));
    // The small tolerance allows for the blank space a glyph has at its side.
    EXPECT_NEAR(boxes.front().xMin, 42, 1.5);
    // The long word wraps inside the right margin.
    for (const PdfWordBox& box : boxes)
        EXPECT_LE(box.xMax, 595 - 42 + 0.5) << box.word.toStdString();
    EXPECT_EQ(boxes.back().word, QStringLiteral("1"));
    EXPECT_NEAR(boxes.back().xMax, 595 - 42, 1.5);
    // Together with the next check this puts the bottom of the number between 788 and 800.5
    // points, just above the lower margin.
    EXPECT_LE(boxes.back().yMax, 842 - 42 + 0.5);
    EXPECT_GT(boxes.back().yMax, 842 - 42 - 12);
}

TEST_F(PdfWriterTest, InlineFormsGiveThePlainTextOfTheirParagraph) {
    const auto text = [&](const char* markdown) {
        return collapsed(PdfFile(write(QString::fromUtf8(markdown))).text());
    };
    // Both sides are written as documents and both end in the page number, so it cancels out. The
    // literals below have to spell it out as the final 1.
    EXPECT_EQ(text("**b** _i_ `code` 中文"), text("b i code 中文"));
    // A link keeps its target in brackets after its words, while an image, in the next check,
    // leaves just its description.
    EXPECT_EQ(text("see [the notes](https://example.com/n)"),
              QStringLiteral("see the notes (https://example.com/n) 1"));
    EXPECT_EQ(text("![a chart](https://example.com/c.png)"), QStringLiteral("a chart 1"));

    const QStringList nested = PdfFile(write(QStringLiteral("- outer\n  - inner\n- next\n")))
                                   .text()
                                   .split(u'\n', Qt::SkipEmptyParts);
    // Three items and the page number, once the blank lines are dropped.
    ASSERT_GE(nested.size(), 4);
    EXPECT_EQ(nested[0].trimmed(), QStringLiteral("• outer"));
    // The inner item's line holds its text alone, without the bullet character of the outer items.
    EXPECT_EQ(nested[1].trimmed(), QStringLiteral("inner"));
    EXPECT_EQ(nested[2].trimmed(), QStringLiteral("• next"));
}

TEST_F(PdfWriterTest, ALongTableRepeatsItsHeaderRowOnEveryPage) {
    const PdfFile file(write(pdffixtures::mixedDocument(0, 120)));
    ASSERT_GE(file.pages(), 3);
    // The first and last pages are left out. Since there are at least three pages, the loop runs
    // at least once.
    for (int page = 2; page <= file.pages() - 1; ++page) {
        const QString first = file.text(page).trimmed().split(u'\n').first();
        EXPECT_EQ(collapsed(first), QStringLiteral("名称 Name 数量 Count 说明 Note")) << page;
    }
    const QString text = collapsed(file.text());
    // The space after the number keeps row 1 from being found inside row 10 or row 100.
    for (int row = 1; row <= 120; ++row)
        EXPECT_TRUE(text.contains(QStringLiteral("项目1-%1 ").arg(row))) << row;
    EXPECT_TRUE(file.passesQpdfCheck());
}

TEST_F(PdfWriterTest, ACellTallerThanAPageRunsOnOverThePages) {
    // Twelve columns of equal width leave the first one room for about one word a line.
    QStringList words;
    // The numbered words make it possible to tell which line was lost if a page break swallows
    // one.
    for (int line = 1; line <= 200; ++line)
        words << QStringLiteral("line%1").arg(line);
    // Twelve columns turn the page, which leaves 842 - 2 * 42 = 758 points for the table, about 63
    // for a column.
    QString content = QStringLiteral("| head");
    for (int c = 2; c <= 12; ++c)
        content += QStringLiteral(" | c%1").arg(c);
    content += QStringLiteral(" |\n") + QStringLiteral("|---").repeated(12) +
               QStringLiteral("|\n| ") + words.join(u' ');
    for (int c = 2; c <= 12; ++c)
        content += QStringLiteral(" | ") + QString(40, u'w');
    const PdfFile file(write(content + QStringLiteral(" |\n")));
    EXPECT_TRUE(file.passesQpdfCheck());
    ASSERT_GE(file.pages(), 3);
    // On a page where the cell goes on, the repeated header must come before the rest of the
    // cell's text.
    for (int page = 2; page <= file.pages(); ++page)
        EXPECT_TRUE(collapsed(file.text(page)).startsWith(u"head c2 c3")) << page;
    const QString text = collapsed(file.text());
    // The spaces on both sides ask for whole words: line1 is not satisfied by line10, and a word
    // cut in two by a page break is not found.
    for (const QString& word : words)
        EXPECT_TRUE(text.contains(u' ' + word + u' ')) << word.toStdString();
}

TEST_F(PdfWriterTest, OddInputIsWrittenInTheOneFont) {
    // The emoji case checks that characters outside the usual text bring in no second font. The
    // deep quotes would use up the stack of code that calls itself once for every level.
    const std::vector<std::pair<const char*, QString>> cases{
        {"a long Latin word", QString(600, u'a')},
        {"a long Chinese line", QString(600, QChar(0x4E2D))},
        {"emoji", QStringLiteral("smile 😀 and ✅ done")},
        {"an empty table row", QStringLiteral("| a | b |\n|---|---|\n|  |  |\n| c | d |\n")},
        {"a header shorter than its body", QStringLiteral("| a |\n|---|\n| 1 | 2 | 3 |\n")},
        {"a six-column table in a quote", pdfQuoted(QStringLiteral("intro\n\n") + pdfTable(6))},
        {"a table first and last", pdfTable(2)},
        {"raw text only", QStringLiteral("<div>raw</div>")},
        {"quotes nested thirty thousand deep",
         QStringLiteral("> ").repeated(30'000) + QStringLiteral("deep")},
    };
    for (const auto& [name, content] : cases) {
        const PdfFile file(write(content));
        EXPECT_TRUE(file.passesQpdfCheck()) << name;
        EXPECT_EQ(file.fonts().size(), 1) << name << file.fonts().join(u'\n').toStdString();
    }
    // Both long lines wrap and keep every character.
    for (const QChar c : {QChar(u'a'), QChar(0x4E2D)}) {
        const QString text = PdfFile(write(QString(600, c))).text(1);
        const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
        // More than two lines means at least two of text besides the page number.
        EXPECT_GT(lines.size(), 2);
        // White space from wrapping and the footer's digit are removed, so what is left must be
        // the 600 characters, none lost or doubled.
        EXPECT_EQ(QString(text).remove(QRegularExpression(QStringLiteral("[\\s\\d]"))),
                  QString(600, c));
    }
}

// Arbitrary bytes, no bytes and the first 4096 bytes of the real font end in the same error. The
// last shows that a proper beginning is not enough.
TEST_F(PdfWriterTest, BytesThatAreNoFontFailTheDocument) {
    EXPECT_EQ(pdfError(QStringLiteral("text"), QByteArray("not a font")),
              QStringLiteral("PDF font"));
    EXPECT_EQ(pdfError(QStringLiteral("text"), QByteArray()), QStringLiteral("PDF font"));
    EXPECT_EQ(pdfError(QStringLiteral("text"), pdfTestFont().left(4096)),
              QStringLiteral("PDF font"));
}

TEST(PdfInfo, ADocumentWithoutItsEndIsRefused) {
    // Nothing, a header alone, a trailer without a root, and a trailer that names a root and an
    // information entry but has no objects before it.
    for (const QByteArray& bytes :
         {QByteArray(), QByteArray("%PDF-1.4\n"),
          QByteArray("trailer\n<< /Size 3 >>\nstartxref\n9\n%%EOF\n"),
          QByteArray("trailer\n<< /Size 3 /Root 1 0 R /Info 2 0 R >>\nstartxref\n9\n%%EOF\n")}) {
        try {
            (void)pdfInfo::withInformation(bytes, QDateTime::currentDateTimeUtc());
            // Reached when the call returns normally, which is the failure here.
            ADD_FAILURE() << bytes.toStdString();
        } catch (const AppException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("PDF document"));
        }
    }
}

// A reader of the real file that counts its calls, can fail, and can hold a call until released.
// Its state lives on the heap, shared with the reader it hands out, so a read still running on a
// pool thread never reaches a test's stack.
class CountingReader final {
public:
    PdfFont::Reader reader() {
        // The lambda holds its own share of the state, so it stays usable after the counting
        // object is gone.
        return [state = state_](const QString& path) -> std::optional<QByteArray> {
            std::unique_lock lock(state->mutex);
            // Counted and announced before the wait, so a test can see that a read has begun while
            // it is still held.
            ++state->reads;
            state->changed.notify_all();
            // Waiting gives up the mutex, which is what lets release() and reads() get in.
            // Afterwards the mutex stays locked until the file is read, so reads through one state
            // take turns.
            state->changed.wait(lock, [&] { return !state->holding; });
            if (state->failing)
                return std::nullopt;
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? std::optional(file.readAll()) : std::nullopt;
        };
    }
    // Affects a read that reaches its wait later, so call it before starting the load that should
    // be held.
    void hold() {
        const std::lock_guard lock(state_->mutex);
        state_->holding = true;
    }
    void release() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->holding = false;
        }
        // Notified after the lock is dropped, so a woken reader need not wait for it again.
        state_->changed.notify_all();
    }
    void setFailing(bool failing) {
        const std::lock_guard lock(state_->mutex);
        state_->failing = failing;
    }
    int reads() {
        const std::lock_guard lock(state_->mutex);
        return state_->reads;
    }
    // False when ten seconds pass without enough reads, so a load that never starts fails the test
    // instead of hanging it.
    bool waitForReads(int count) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return state_->reads >= count; });
    }

private:
    struct State {
        std::mutex mutex;
        // Shared by held readers and by a test waiting for the count, so it is signalled with
        // notify_all: waking one waiter could pick the wrong kind.
        std::condition_variable changed;
        int reads = 0;
        bool holding = false;
        bool failing = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// An empty result means the load succeeded.
QString pdfFontError(PdfFont& font) {
    try {
        (void)await(font.load());
    } catch (const AppException& error) {
        return error.message();
    }
    return {};
}

TEST(PdfFont, TwoFirstLoadsShareOneReadAndLaterOnesReadNothing) {
    CountingReader reader;
    PdfFont font(pdfTestFontPath(), reader.reader());
    reader.hold();
    testsupport::Pending<QByteArray> first(font.load());
    ASSERT_TRUE(reader.waitForReads(1));
    // The first read is known to be under way and held, so this load must join it. Without the
    // hold the first could have finished, and the test would show nothing about sharing.
    testsupport::Pending<QByteArray> second(font.load());
    reader.release();
    ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
    ASSERT_TRUE(first.value() && second.value());
    EXPECT_EQ(*first.value(), pdfTestFont());
    EXPECT_EQ(*second.value(), pdfTestFont());
    for (int later = 0; later < 3; ++later)
        EXPECT_EQ(await(font.load()), pdfTestFont()) << later;
    // Five loads in all, two overlapping and three later, from one read.
    EXPECT_EQ(reader.reads(), 1);
    EXPECT_EQ(PdfFont::family(*first.value()), QStringLiteral("WenQuanYi Micro Hei"));
}

TEST(PdfFont, AFailedLoadFailsItsWaitersAndTheNextLoadReadsAgain) {
    CountingReader reader;
    PdfFont font(pdfTestFontPath(), reader.reader());
    reader.setFailing(true);
    EXPECT_EQ(pdfFontError(font), QStringLiteral("PDF font"));
    reader.setFailing(false);
    EXPECT_EQ(await(font.load()), pdfTestFont());
    // One failed read and one good one: the failure was not kept as the font's result.
    EXPECT_EQ(reader.reads(), 2);

    PdfFont missing(QStringLiteral("/nonexistent/font.ttc"), reader.reader());
    EXPECT_EQ(pdfFontError(missing), QStringLiteral("PDF font"));
    QTemporaryDir dir;
    const QString damaged = dir.filePath(QStringLiteral("damaged.ttc"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file opens and reads well, so the error has to come from looking at the bytes, unlike
    // the missing file above.
    file.write(pdfTestFont().left(2048));
    file.close();
    PdfFont broken(damaged, reader.reader());
    EXPECT_EQ(pdfFontError(broken), QStringLiteral("PDF font"));
}

TEST_F(PdfWriterTest, TwoFirstEncodingsAtOnceGiveTwoDocuments) {
    // Both encodings are started before a result is waited for. They find the font through the
    // assets folder set by the fixture.
    testsupport::Pending<QByteArray> first(
        encodeAgentArtifact(AgentArtifactFormat::pdf, pdffixtures::mixedDocument()));
    testsupport::Pending<QByteArray> second(
        encodeAgentArtifact(AgentArtifactFormat::pdf, QStringLiteral("# 二\n\nsecond")));
    ASSERT_TRUE(spinUntil([&] { return first.done() && second.done(); }));
    ASSERT_TRUE(first.value() && second.value());
    const PdfFile one(*first.value());
    const PdfFile two(*second.value());
    EXPECT_TRUE(one.passesQpdfCheck());
    EXPECT_TRUE(two.passesQpdfCheck());
    // The text must begin with this document's own heading, so nothing of the larger one has
    // slipped in.
    EXPECT_TRUE(collapsed(two.text()).startsWith(u"二 second"));
    EXPECT_EQ(one.info(QStringLiteral("Author")), QStringLiteral("Tavrine"));
}

// Office writers that stand in for the real ones: each records its thread and waits until both
// are inside, so the two run at the same time as the PDF.
class MeetingWriters final {
public:
    // The state is shared with the writers, so a writer still running never reaches a test's
    // stack.
    AgentArtifactWriter writer(const QByteArray& prefix) {
        return [state = state_, prefix](const QString& content) {
            std::unique_lock lock(state->mutex);
            state->threads.append(QThread::currentThread());
            state->met.notify_all();
            // The limit lets a writer that meets nobody return after ten seconds rather than hold
            // its pool thread for ever.
            state->met.wait_for(lock, std::chrono::seconds(10),
                                [&] { return state->threads.size() >= 2; });
            return prefix + content.toUtf8();
        };
    }
    QList<QThread*> threads() {
        const std::lock_guard lock(state_->mutex);
        return state_->threads;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable met;
        QList<QThread*> threads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST_F(PdfWriterTest, APdfEncodingRunsBesideTwoOfficeEncodings) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threadCount = pool->maxThreadCount();
    // Two threads may be blocked in the office writers, so the PDF needs a third. A machine with
    // two gets three, and one with eight keeps eight.
    pool->setMaxThreadCount(std::max(threadCount, 3));
    MeetingWriters office;
    setAgentArtifactWriter(AgentArtifactFormat::word, office.writer("docx:"));
    setAgentArtifactWriter(AgentArtifactFormat::excel, office.writer("xlsx:"));
    // Runs on an early return from a failed assertion too. It waits for the pool first, so that
    // running tasks are done before the writers are swapped back.
    const auto restore = qScopeGuard([&] {
        pool->waitForDone(10'000);
        // The document writers are the process's own: later tests use them.
        setAgentArtifactWriter(AgentArtifactFormat::word, artifactWriters::docx);
        setAgentArtifactWriter(AgentArtifactFormat::excel, artifactWriters::xlsx);
        pool->setMaxThreadCount(threadCount);
    });
    testsupport::Pending<QByteArray> word(
        encodeAgentArtifact(AgentArtifactFormat::word, QStringLiteral("# w")));
    testsupport::Pending<QByteArray> pdf(
        encodeAgentArtifact(AgentArtifactFormat::pdf, pdffixtures::mixedDocument()));
    testsupport::Pending<QByteArray> excel(
        encodeAgentArtifact(AgentArtifactFormat::excel, QStringLiteral("a,b")));
    ASSERT_TRUE(spinUntil([&] { return word.done() && pdf.done() && excel.done(); }));
    ASSERT_TRUE(word.value() && pdf.value() && excel.value());
    EXPECT_EQ(*word.value(), QByteArray("docx:# w"));
    EXPECT_EQ(*excel.value(), QByteArray("xlsx:a,b"));
    const QList<QThread*> threads = office.threads();
    ASSERT_EQ(threads.size(), 2);
    // Different threads, and each writer waited for the other, so the two encodings were really
    // inside at the same time.
    EXPECT_NE(threads[0], threads[1]);
    const PdfFile file(*pdf.value());
    EXPECT_TRUE(file.passesQpdfCheck());
    EXPECT_TRUE(collapsed(file.text()).contains(u"这是第1节的中文段落"));
}

} // namespace
} // namespace pdfwritertest
