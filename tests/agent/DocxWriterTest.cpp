/*
 * Checks the Word package that artifactWriters::docx makes from Markdown, both through a checker
 * script that opens the whole package and through the XML of word/document.xml. For the second way
 * documentXml unpacks the package and bodyParagraphs reduces the XML to pairs of style and text,
 * while exact fragments are searched in the raw string. The table helpers build Markdown tables of
 * a chosen column count, since that count decides page orientation, column widths and failure. The
 * last two tests cover size, nesting depth and use from several threads.
 */
#include "agent/DocxWriter.h"

#include "agent/AgentArtifactFormat.h"
#include "core/Errors.h"
#include "support/Async.h"
#include "support/OfficeChecker.h"
#include "support/ZipEntries.h"

#include <QJsonArray>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace docxwritertest {
namespace {

// The package's parts by name, in their order.
QList<std::pair<QString, QString>> docxParts(const QByteArray& package) {
    QList<std::pair<QString, QString>> parts;
    // An archive that cannot be read gives an empty list, so the callers' comparisons of count or
    // content fail instead of this helper.
    const auto entries = testsupport::zipEntries(package);
    if (!entries)
        return parts;
    for (const auto& [name, bytes] : *entries)
        parts.append({name, QString::fromUtf8(bytes)});
    return parts;
}

// Gives an empty string when the package has no such part; bodyParagraphs then reports a parse
// error, because an empty input is not a complete XML document.
QString documentXml(const QString& markdown) {
    for (const auto& [name, text] : docxParts(artifactWriters::docx(markdown))) {
        if (name == u"word/document.xml")
            return text;
    }
    return {};
}

struct BodyParagraph {
    QString style;
    QString text;
    friend bool operator==(const BodyParagraph&, const BodyParagraph&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BodyParagraph. Without it a failed comparison would print raw bytes.
void PrintTo(const BodyParagraph& paragraph, std::ostream* out) {
    *out << '{' << paragraph.style.toStdString() << ": " << paragraph.text.toStdString() << '}';
}

// The paragraphs outside tables: their style and their text, a break read as a line feed.
QList<BodyParagraph> bodyParagraphs(const QString& xml) {
    // A paragraph without w:pStyle keeps an empty style, which is how the tests tell it from one
    // that names Normal.
    QList<BodyParagraph> paragraphs;
    QXmlStreamReader reader(xml);
    // A depth, not a flag, so that the end of an inner table would not reopen the outer one.
    // Paragraphs start only at depth 0, which keeps the text of table cells out of the result.
    int tables = 0;
    bool inParagraph = false;
    while (!reader.atEnd()) {
        reader.readNext();
        const QStringView name = reader.qualifiedName();
        if (reader.isStartElement()) {
            if (name == u"w:tbl") {
                ++tables;
            } else if (tables == 0 && name == u"w:p") {
                paragraphs.append(BodyParagraph{});
                inParagraph = true;
            } else if (inParagraph && name == u"w:pStyle") {
                paragraphs.back().style =
                    reader.attributes().value(QLatin1String("w:val")).toString();
            } else if (inParagraph && name == u"w:t") {
                // This moves the reader on to the closing tag of w:t, so that end element never
                // reaches the branch below. Several w:t of one paragraph are joined without a
                // separator.
                paragraphs.back().text += reader.readElementText();
            } else if (inParagraph && name == u"w:br") {
                paragraphs.back().text += u'\n';
            }
        } else if (reader.isEndElement()) {
            if (name == u"w:tbl")
                --tables;
            else if (name == u"w:p")
                inParagraph = false;
        }
    }
    // An EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that gives a result.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return paragraphs;
}

// Gives the message of the FormatException, or an empty string when the document was written. An
// exception of another type passes through and fails the test.
QString tableError(const QString& markdown) {
    try {
        (void)artifactWriters::docx(markdown);
    } catch (const FormatException& error) {
        return error.message();
    }
    return {};
}

// Cells carry their column number, so a test can tell which one it reads: two columns of "h" give
// "|h0|h1|".
QString tableRow(int columns, const QString& text) {
    QString row = QStringLiteral("|");
    for (int c = 0; c < columns; ++c)
        row += text + QString::number(c) + u'|';
    return row + u'\n';
}

// A header row, the rule that makes it a table, and one body row. With two columns the lines are
// "|h0|h1|", "|-|-|" and "|v0|v1|".
QString tableOf(int columns) {
    QString rule = QStringLiteral("|");
    for (int c = 0; c < columns; ++c)
        rule += QStringLiteral("-|");
    return tableRow(columns, QStringLiteral("h")) + rule + u'\n' +
           tableRow(columns, QStringLiteral("v"));
}

// One sample for the main block kinds. The row with "pear" is one cell short on purpose of the
// check that it gets filled up with an empty one.
constexpr const char* richDocument = R"(# Report

Some **bold** and *slanted* and ***both*** words, a [site](https://x) and ![pic](a.png).

## Data

| Name | Value |
|---|---|
| apple | 1 |
| pear |

- one
- two

```
line 1
line 2
```

Last & <final> words.
)";

TEST(DocxWriter, IndependentReadersOpenThePackage) {
    // The added paragraph holds control characters from the C1 range and "]]>", which XML does not
    // allow as plain text. All of it must come back unchanged from the reader.
    const auto checked = testsupport::runOfficeChecker(
        QStringLiteral("docx_check.py"),
        artifactWriters::docx(QString::fromUtf8(richDocument) +
                              QStringLiteral("\nC1 \u0080\u0085\u009F ]]> end")),
        QStringLiteral("report.docx"));
    // The checker gives either its findings or an error text. The message after << is evaluated
    // only on failure, so std::get<QString> is not reached while the variant holds the object.
    ASSERT_TRUE(std::holds_alternative<QJsonObject>(checked))
        << std::get<QString>(checked).toStdString();
    const QJsonObject found = std::get<QJsonObject>(checked);

    // The order counts too: word/document.xml comes last, and the test with two threads fetches it
    // by index 4.
    const QStringList names{QStringLiteral("[Content_Types].xml"), QStringLiteral("_rels/.rels"),
                            QStringLiteral("word/_rels/document.xml.rels"),
                            QStringLiteral("word/styles.xml"), QStringLiteral("word/document.xml")};
    const QJsonArray entries = found.value(u"entries").toArray();
    ASSERT_EQ(entries.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QJsonObject entry = entries[i].toObject();
        EXPECT_EQ(entry.value(u"name").toString(), names[i]);
        EXPECT_EQ(entry.value(u"compress").toInt(), 8) << names[i].toStdString();
        EXPECT_EQ(entry.value(u"mode").toInt(), 0100644) << names[i].toStdString();
        EXPECT_FALSE(entry.value(u"declaration").toBool()) << names[i].toStdString();
    }

    QStringList styles;
    QStringList texts;
    for (const QJsonValue paragraph : found.value(u"paragraphs").toArray()) {
        styles.append(paragraph[u"style"].toString());
        texts.append(paragraph[u"text"].toString());
    }
    // The checker reports style names, such as "Heading 2", where the XML itself holds the
    // identifier "Heading2". The fourth entry is the empty paragraph written after the table,
    // which names no style and so reads as Normal.
    EXPECT_EQ(styles, (QStringList{"Title", "Normal", "Heading 2", "Normal", "Normal", "Normal",
                                   "Code", "Normal", "Normal"}));
    EXPECT_EQ(texts, (QStringList{
                         "Report", "Some bold and slanted and both words, a site (https://x) and .",
                         "Data", "", "• one", "• two", "line 1\nline 2", "Last & <final> words.",
                         QStringLiteral("C1 \u0080\u0085\u009F ]]> end")}));

    // The runs of the second paragraph: emphasis nests, the link's address is a plain run.
    QList<std::tuple<QString, bool, bool>> runs;
    for (const QJsonValue run : found.value(u"paragraphs")[1][u"runs"].toArray())
        runs.append({run[u"text"].toString(), run[u"bold"].toBool(), run[u"italic"].toBool()});
    // The image gives no run, yet it splits the text around it: " and " and "." stay two runs
    // instead of one.
    const QList<std::tuple<QString, bool, bool>> expectedRuns{
        {"Some ", false, false},      {"bold", true, false},   {" and ", false, false},
        {"slanted", false, true},     {" and ", false, false}, {"both", true, true},
        {" words, a ", false, false}, {"site", false, false},  {" (https://x)", false, false},
        {" and ", false, false},      {".", false, false}};
    EXPECT_EQ(runs, expectedRuns);

    const QJsonArray table = found.value(u"tables")[0].toArray();
    EXPECT_EQ(table, (QJsonArray{QJsonArray{"Name", "Value"}, QJsonArray{"apple", "1"},
                                 QJsonArray{"pear", ""}}));
    EXPECT_FALSE(found.value(u"landscape").toBool());
    // A4 upright in twips, 1440 to the inch: 210 mm by 297 mm. The wide document below swaps the
    // two numbers.
    EXPECT_EQ(found.value(u"pageWidth").toInt(), 11906);
    EXPECT_EQ(found.value(u"pageHeight").toInt(), 16838);

    const auto wide = testsupport::runOfficeChecker(QStringLiteral("docx_check.py"),
                                                    artifactWriters::docx(tableOf(6)),
                                                    QStringLiteral("wide.docx"));
    ASSERT_TRUE(std::holds_alternative<QJsonObject>(wide)) << std::get<QString>(wide).toStdString();
    const QJsonObject landscape = std::get<QJsonObject>(wide);
    EXPECT_TRUE(landscape.value(u"landscape").toBool());
    EXPECT_EQ(landscape.value(u"pageWidth").toInt(), 16838);
    EXPECT_EQ(landscape.value(u"pageHeight").toInt(), 11906);
    // First table, second row, sixth column: the last cell of the body row, so no column was lost.
    EXPECT_EQ(landscape.value(u"tables")[0][1][5].toString(), QStringLiteral("v5"));
}

// Each property element's children in the order of the schema's sequence.
TEST(DocxWriter, PropertyElementsFollowTheSchemaSequences) {
    // Each list is a sequence of allowed children, not a set of required ones. An element may
    // leave out names, but those it has must come in this order.
    const std::map<QString, QStringList> schema{
        {"rPr", {"rStyle",    "rFonts",     "b",       "bCs",       "i",      "iCs",     "caps",
                 "smallCaps", "strike",     "dstrike", "outline",   "shadow", "emboss",  "imprint",
                 "noProof",   "snapToGrid", "vanish",  "webHidden", "color",  "spacing", "w",
                 "kern",      "position",   "sz",      "szCs"}},
        {"pPr",
         {"pStyle",
          "keepNext",
          "keepLines",
          "pageBreakBefore",
          "framePr",
          "widowControl",
          "numPr",
          "suppressLineNumbers",
          "pBdr",
          "shd",
          "tabs",
          "suppressAutoHyphens",
          "kinsoku",
          "wordWrap",
          "overflowPunct",
          "topLinePunct",
          "autoSpaceDE",
          "autoSpaceDN",
          "bidi",
          "adjustRightInd",
          "snapToGrid",
          "spacing",
          "ind",
          "contextualSpacing",
          "mirrorIndents",
          "suppressOverlap",
          "jc",
          "textDirection",
          "textAlignment",
          "textboxTightWrap",
          "outlineLvl"}},
        {"tblPr",
         {"tblStyle", "tblpPr", "tblOverlap", "bidiVisual", "tblStyleRowBandSize",
          "tblStyleColBandSize", "tblW", "jc", "tblCellSpacing", "tblInd", "tblBorders", "shd",
          "tblLayout", "tblCellMar", "tblLook"}},
        {"tcPr",
         {"cnfStyle", "tcW", "gridSpan", "hMerge", "vMerge", "tcBorders", "shd", "noWrap", "tcMar",
          "textDirection", "tcFitText", "vAlign", "hideMark"}},
    };
    // Picked so that all four property elements appear: headings and a list item for pPr, bold
    // with italic inside for an rPr of several children, and a table for tblPr and tcPr.
    const auto checked = testsupport::runOfficeChecker(
        QStringLiteral("docx_check.py"),
        artifactWriters::docx(QStringLiteral("# T\n\n## H\n\n- **b *bi***\n\n") + tableOf(3)),
        QStringLiteral("order.docx"));
    ASSERT_TRUE(std::holds_alternative<QJsonObject>(checked))
        << std::get<QString>(checked).toStdString();
    const QJsonObject sequences = std::get<QJsonObject>(checked).value(u"sequences").toObject();
    for (const auto& [element, order] : schema) {
        // An element the checker did not report gives an empty array here; the final check on the
        // longest sequence then fails.
        const QJsonArray found = sequences.value(element).toArray();
        qsizetype longest = 0;
        for (const QJsonValue sequence : found) {
            qsizetype at = 0;
            QStringList children;
            for (const QJsonValue child : sequence.toArray()) {
                children.append(child.toString());
                // The search starts behind the previous match. After pStyle at 0 and ind at 22 it
                // starts at 23, so a later shd, at 9, gives -1, as does a repeated or unknown
                // name.
                const qsizetype index = order.indexOf(child.toString(), at);
                EXPECT_GE(index, at)
                    << element.toStdString() << ": " << children.join(u',').toStdString();
                // After a failed search index + 1 is 0, and the maximum keeps the position reached
                // so far for the children that follow.
                at = std::max(at, index + 1);
            }
            longest = std::max(longest, children.size());
        }
        // Every kind shows up with more than one child, so the order was really checked.
        EXPECT_GE(longest, 2) << element.toStdString();
    }
}

TEST(DocxWriter, OnlyAFirstLevelOneHeadingIsTheTitle) {
    struct Case {
        const char* markdown;
        QStringList styles;
    };
    // The title must be the first heading of all and of level one. In the first case "## A" comes
    // before "# B", so there is none; plain text before the heading or a quote around it makes no
    // difference.
    const std::vector<Case> cases{
        {"## A\n\n# B\n\n# C", {"Heading2", "Heading1", "Heading1"}},
        {"# A\n\n# B\n\n###### C", {"Title", "Heading1", "Heading6"}},
        {"Intro\n\n# A\n\n#### B", {"Normal", "Title", "Heading4"}},
        {"> # Quoted\n\n# Next", {"Title", "Heading1"}},
    };
    for (const Case& c : cases) {
        QStringList styles;
        for (const BodyParagraph& paragraph : bodyParagraphs(documentXml(c.markdown)))
            styles.append(paragraph.style);
        EXPECT_EQ(styles, c.styles) << c.markdown;
    }
}

TEST(DocxWriter, WideTablesTurnTheWholeDocumentLandscape) {
    struct Case {
        const char* name;
        QString markdown;
        bool landscape;
        QString tableWidth;
    };
    // The limit lies between five and six columns. The equal widths follow from the room on the
    // page: 9600 / 5 = 1920 upright and 14400 / 6 = 2400 landscape. An empty width marks the case
    // where no table is expected at all.
    const std::vector<Case> cases{
        {"five columns", tableOf(5), false, QStringLiteral("1920")},
        {"six columns", QStringLiteral("Text\n\n") + tableOf(6) + QStringLiteral("\nmore"), true,
         QStringLiteral("2400")},
        {"six columns in a quote", QStringLiteral("> ") + tableOf(6).replace(u'\n', "\n> "), true,
         QStringLiteral("2400")},
        {"six columns in a list item stay text",
         QStringLiteral("- item\n\n  ") + tableOf(6).replace(u'\n', "\n  "), false, QString()},
    };
    for (const Case& c : cases) {
        const QString xml = documentXml(c.markdown);
        EXPECT_EQ(xml.contains(u"w:orient=\"landscape\""), c.landscape) << c.name;
        EXPECT_TRUE(xml.contains(c.landscape ? u"<w:pgSz w:w=\"16838\" w:h=\"11906\" "
                                               "w:orient=\"landscape\"/>"
                                             : u"<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"))
            << c.name;
        if (!c.tableWidth.isEmpty()) {
            EXPECT_TRUE(xml.contains(QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(c.tableWidth)))
                << c.name;
            EXPECT_TRUE(xml.contains(
                QStringLiteral("<w:tcW w:w=\"%1\" w:type=\"dxa\"/>").arg(c.tableWidth)))
                << c.name;
        } else {
            EXPECT_FALSE(xml.contains(u"<w:tbl>")) << c.name;
        }
    }
}

TEST(DocxWriter, ColumnsShareTheWidthByTheirLongestCells) {
    // The columns share 9600 twips. With the short column counted as 8, the long one counts as 40
    // and not as its 100 characters: 9600 * 8 / 48 = 1600 and 9600 * 40 / 48 = 8000.
    const QString xml = documentXml(QStringLiteral("| abc | b |\n|---|---|\n| x | ") +
                                    QString(100, u'y') + QStringLiteral(" |\n"));
    EXPECT_TRUE(xml.contains(u"<w:tblGrid><w:gridCol w:w=\"1600\"/><w:gridCol w:w=\"8000\"/>"
                             "</w:tblGrid>"));
    // Only the first row is a bold, shaded, repeated header; the table ends in an empty paragraph.
    EXPECT_EQ(xml.count(u"<w:tblHeader/>"), 1);
    // One shade for each of the two header cells and none for the body row.
    EXPECT_EQ(xml.count(u"<w:shd w:fill=\"DCEAF7\"/>"), 2);
    EXPECT_TRUE(xml.contains(u"<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">abc</w:t>"));
    EXPECT_TRUE(xml.contains(u"<w:r><w:rPr/><w:t xml:space=\"preserve\">x</w:t>"));
    EXPECT_TRUE(xml.contains(u"</w:tbl><w:p/>"));
    // Seven columns of 8 share 14400 twips as 2057.14…, rounded.
    EXPECT_TRUE(documentXml(tableOf(7)).contains(u"<w:gridCol w:w=\"2057\"/>"));
}

TEST(DocxWriter, TablesOfNoColumnOrMoreThanTwelveFail) {
    const QString size = QStringLiteral("Document table size");
    EXPECT_EQ(tableError(tableOf(13)), size);
    // The limit holds inside nested quotes as well; the replacement puts the quote marks in front
    // of every line of the table.
    EXPECT_EQ(tableError(QStringLiteral("> > ") + tableOf(13).replace(u'\n', "\n> > ")), size);
    // Twelve columns are the most that can be written, and an empty string means that nothing was
    // thrown.
    EXPECT_EQ(tableError(tableOf(12)), QString());
    // A lone bar is a paragraph, not a table.
    EXPECT_EQ(bodyParagraphs(documentXml(QStringLiteral("|"))),
              (QList<BodyParagraph>{{"Normal", "|"}}));
}

TEST(DocxWriter, ListsRenumberAndKeepNestedBlocksInTheirItem) {
    struct Case {
        const char* markdown;
        QList<BodyParagraph> paragraphs;
    };
    // An item of the outer list is one paragraph. Whatever is nested in it follows after a break
    // and loses its own marker, so "- a" with "1. b" below reads "• a\nb". Numbers restart at 1
    // whatever the source says, and the box of a task item is dropped.
    const std::vector<Case> cases{
        {"5. a\n6. b", {{"Normal", "1. a"}, {"Normal", "2. b"}}},
        {"- a\n- b", {{"Normal", "• a"}, {"Normal", "• b"}}},
        {"- a\n  1. b\n- c", {{"Normal", "• a\nb"}, {"Normal", "• c"}}},
        {"- a\n  - b\n  - c\n    - d", {{"Normal", "• a\nb\nc\nd"}}},
        {"- a\n\n  second\n- c", {{"Normal", "• a\nsecond"}, {"Normal", "• c"}}},
        {"- [x] done\n- [ ] open", {{"Normal", "• done"}, {"Normal", "• open"}}},
        {"> quoted\n>\n> - item", {{"Normal", "quoted"}, {"Normal", "• item"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bodyParagraphs(documentXml(c.markdown)), c.paragraphs) << c.markdown;
    }
    // The marker is a run of its own without properties. The first line hangs back 240 from the
    // indent of 360, so the marker starts at 120 and the text lines up behind it.
    const QString xml = documentXml(QStringLiteral("1. a"));
    EXPECT_TRUE(xml.contains(u"<w:pPr><w:pStyle w:val=\"Normal\"/><w:ind w:left=\"360\" "
                             "w:hanging=\"240\"/></w:pPr><w:r><w:t xml:space=\"preserve\">1. "
                             "</w:t></w:r>"));
}

TEST(DocxWriter, InlineTextIsEscapedAndBreaksStayInTheirRun) {
    // The input holds both kinds of break. The plain line end becomes a w:br inside the running
    // text run, while the one after two spaces becomes a separate run that holds only the break.
    const QString xml = documentXml(
        QStringLiteral("a & b < c ]]> d \u0080\u009F\u0085 e\nnext line  \nhard *x*\n\n---"));
    EXPECT_TRUE(xml.contains(u"<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr/>"
                             "<w:t xml:space=\"preserve\">a &amp; b &lt; c ]]&gt; d "
                             "&#x80;&#x9F;\u0085 e</w:t><w:br/><w:t xml:space=\"preserve\">next "
                             "line</w:t></w:r><w:r><w:br/></w:r><w:r><w:rPr/><w:t "
                             "xml:space=\"preserve\">hard </w:t></w:r><w:r><w:rPr><w:i/></w:rPr>"
                             "<w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"))
        << xml.toStdString();
    // A rule is an empty paragraph; an image and raw HTML give no element of their own.
    EXPECT_TRUE(xml.contains(u"<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p>"));
    // A paragraph with only an image remains, but empty. The HTML block keeps its source as text
    // and names no style, while code and struck text keep their words without a separate
    // paragraph.
    EXPECT_EQ(bodyParagraphs(documentXml(QStringLiteral("![alt](i.png)\n\n<div>\n\n`c` ~~s~~"))),
              (QList<BodyParagraph>{{"Normal", ""}, {"", "<div>"}, {"Normal", "c s"}}));
}

TEST(DocxWriter, LargeAndDeeplyNestedInputGivesADocument) {
    QString many;
    // Both %1 marks take the same number, so the text and the link of a paragraph can be checked
    // against its index.
    for (int i = 0; i < 1000; ++i)
        many +=
            QStringLiteral("%1 **b** *i* `c` ~~s~~ [l](https://l/%1) ![p](p.png)  \nx\n\n").arg(i);
    // Twelve headings, in pairs of levels 6 and 1, 5 and 2, down to 1 and 6. As the first is of
    // level 6, the level one heading after it is Heading1 and not the title.
    for (int level = 1; level <= 6; ++level)
        many += QString(7 - level, u'#') + QStringLiteral(" h\n\n") + QString(level, u'#') +
                QStringLiteral(" h\n\n");
    const QList<BodyParagraph> paragraphs = bodyParagraphs(documentXml(many));
    EXPECT_EQ(paragraphs.size(), 1012);
    // The space in front of the line feed is the one that stood before the image.
    EXPECT_EQ(paragraphs[999].text, QStringLiteral("999 b i c s l (https://l/999) \nx"));
    EXPECT_EQ(paragraphs[1000].style, QStringLiteral("Heading6"));
    EXPECT_EQ(paragraphs[1001].style, QStringLiteral("Heading1"));

    // A tree nested thousands deep is written on a thread with a small stack.
    const QString quotes = QString(5000, u'>') + QStringLiteral(" deep *") + QString(3000, u'[') +
                           QStringLiteral("x*");
    QByteArray deep;
    std::unique_ptr<QThread> thread(QThread::create([&] { deep = artifactWriters::docx(quotes); }));
    // Has to be set before start. With 512 KiB for 5000 quote levels, a walk that calls itself
    // once per level would have only about 100 bytes for each call.
    thread->setStackSize(512 * 1024);
    thread->start();
    // The thread writes into a local variable by reference, so its bytes may be read only after
    // this wait has succeeded.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120'000)));
    EXPECT_EQ(docxParts(deep).size(), 5);
}

TEST(DocxWriter, TheEncoderWritesWordFilesOnTwoThreadsAtOnce) {
    const QString first = QStringLiteral("# One\n\n") + tableOf(6);
    const QString second = QStringLiteral("## Two\n\n") + tableOf(2);
    // The expected texts are made before any second thread runs. The two documents differ in
    // title, orientation and table width, so a mix-up between the writers would show.
    const QString firstXml = documentXml(first);
    const QString secondXml = documentXml(second);
    // One round may finish without any overlap; repeating it makes simultaneous work likelier.
    for (int round = 0; round < 20; ++round) {
        QByteArray a;
        QByteArray b;
        std::thread other([&] { a = artifactWriters::docx(first); });
        b = artifactWriters::docx(second);
        // The join makes the other thread's result visible here and must come before it is read.
        other.join();
        ASSERT_EQ(docxParts(a).value(4).second, firstXml);
        ASSERT_EQ(docxParts(b).value(4).second, secondXml);
    }
    // The encoder has to give the same document as the direct call.
    const QByteArray encoded = await(encodeAgentArtifact(AgentArtifactFormat::word, second));
    EXPECT_EQ(docxParts(encoded).value(4).second, secondXml);
}

} // namespace
} // namespace docxwritertest
