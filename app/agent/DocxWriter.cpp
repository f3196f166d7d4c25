/*
 * Turns Markdown into the bytes of a Word document: the text is parsed into a node tree, one
 * walker writes that tree as WordprocessingML into a single growing string, and the result is
 * zipped with fixed style, content-type and relationship parts. Top-level blocks become paragraphs
 * or tables, and a second walk inside each paragraph flattens inline and nested content into runs.
 * The walker carries state from block to block, namely whether a heading has been seen and whether
 * a wide table needs landscape, so the body must be built before the page settings are written. A
 * table without columns or with too many aborts the whole document with an exception.
 */
#include "agent/DocxWriter.h"

#include "agent/ArtifactText.h"
#include "agent/ArtifactZip.h"
#include "core/Errors.h"

#include <QLatin1String>

#include <cmath>
#include <vector>

namespace artifactWriters {
namespace {

using artifactText::Node;

const QLatin1String
    docxMainNamespace("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
// A prefix: the last word of a relationship type is appended directly, so the final slash must
// stay.
const QLatin1String
    docxRelationshipTypes("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");

constexpr qsizetype docxMaxTableColumns = 12;
// Past this many columns a table only fits across a landscape page.
constexpr qsizetype docxPortraitTableColumns = 5;
// Widths are in twips, twentieths of a point. Each total must fit between the margins set in
// docxSection: 11906 - 2 * 1134 = 9638 leaves room for 9600 in portrait, and 16838 - 2 * 1134 =
// 14570 for 14400 in landscape.
constexpr double docxPortraitTableTwips = 9600;
constexpr double docxLandscapeTableTwips = 14400;

// Half away from zero, as std::llround rounds.
QString docxTwips(double value) {
    return QString::number(std::llround(value));
}

// The part names here must match the paths docx() gives the zip entries, apart from the leading
// slash. The relationship parts are covered by the "rels" default.
QString docxContentTypes() {
    return QStringLiteral(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "</Types>");
}

// A relationships part with a single entry, so the fixed id cannot clash. The target is relative
// to the folder of the part that owns the relationship, and both arguments go in unescaped, so
// pass plain literals.
QString docxRelationship(const QString& type, const QString& target) {
    return QStringLiteral("<Relationships "
                          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"") +
           docxRelationshipTypes + type + QStringLiteral("\" Target=\"") + target +
           QStringLiteral("\"/></Relationships>");
}

// Heading sizes shrink by 1.5 points a level down to 12 points.
QString docxHeadingStyle(int level) {
    const QString digit = QString::number(level);
    // w:sz counts half-points: level 1 gives 33 (16.5 points), level 4 gives 24, and level 5 would
    // give 21 but is held at 24. Outline levels count from zero, hence level - 1.
    return QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"Heading") + digit +
           QStringLiteral("\"><w:name w:val=\"heading ") + digit +
           QStringLiteral("\"/><w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/>"
                          "<w:spacing w:before=\"220\" w:after=\"120\"/><w:outlineLvl w:val=\"") +
           QString::number(level - 1) +
           QStringLiteral("\"/></w:pPr><w:rPr><w:b/><w:color w:val=\"000000\"/><w:sz w:val=\"") +
           QString::number(std::max(24, 36 - 3 * level)) + QStringLiteral("\"/></w:rPr></w:style>");
}

// Run properties stand in the schema's sequence: fonts, bold, italic, colour, size.
QString docxStyles() {
    // The style ids defined here are the ones DocxBody::style() returns; rename them in both
    // places together.
    QString styles =
        QStringLiteral("<w:styles xmlns:w=\"") + docxMainNamespace +
        QStringLiteral(
            "\"><w:docDefaults><w:rPrDefault><w:rPr>"
            "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"Microsoft YaHei\"/>"
            "<w:color w:val=\"000000\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
            "<w:pPrDefault><w:pPr><w:spacing w:after=\"140\" w:line=\"300\" "
            "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
            "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
            "<w:name w:val=\"Normal\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/>"
            "<w:basedOn w:val=\"Normal\"/><w:pPr><w:keepNext/></w:pPr>"
            "<w:rPr><w:b/><w:color w:val=\"000000\"/><w:sz w:val=\"40\"/></w:rPr></w:style>");
    for (int level = 1; level <= 6; ++level)
        styles += docxHeadingStyle(level);
    styles +=
        QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
                       "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Consolas\" "
                       "w:hAnsi=\"Consolas\"/><w:sz w:val=\"19\"/></w:rPr></w:style></w:styles>");
    return styles;
}

// A complete run, so it may stand between runs but not inside one; textRun writes its own bare
// break for that case.
const QLatin1String docxBreakRun("<w:r><w:br/></w:r>");

bool docxIsListPart(const QString& tag) {
    return tag == u"li" || tag == u"ul" || tag == u"ol";
}

// The level 1 to 6, or 0 for any other tag. The digit check matters because "hr" also has two
// characters and starts with "h".
int docxHeadingLevel(const QString& tag) {
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6')
        return tag[1].unicode() - u'0';
    return 0;
}

// The body of one document. Block quotes and inline elements nest without limit, so both walks
// keep their path on the heap rather than on the worker's stack.
class DocxBody final {
public:
    // Good for one call per object: the output is moved out and the heading and landscape state is
    // not reset.
    QString build(const std::vector<Node>& nodes) {
        for (const Node& node : nodes)
            blocks(node);
        return std::move(out_);
    }

    bool landscape() const { return landscape_; }

private:
    // Writes one top-level node. A quote adds no markup of its own; its children take its place on
    // the stack and are handled like top-level blocks.
    void blocks(const Node& top) {
        std::vector<const Node*> pending{&top};
        while (!pending.empty()) {
            const Node& node = *pending.back();
            pending.pop_back();
            if (node.isText()) {
                out_ += QLatin1String("<w:p>");
                textRun(node.text, false, false);
                out_ += QLatin1String("</w:p>");
            } else if (node.tag == u"table") {
                table(node);
            } else if (node.tag == u"ul" || node.tag == u"ol") {
                list(node);
            } else if (node.tag == u"blockquote") {
                // Pushed last to first, so that popping from the back yields them in document
                // order.
                for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
                    pending.push_back(&*child);
            } else {
                paragraph(node, QString());
            }
        }
    }

    // Markers are written as ordinary text in front of each item, so the package needs no
    // numbering part. Text nodes between items are skipped and do not advance the number.
    void list(const Node& list) {
        const bool bulleted = list.tag == u"ul";
        int number = 0;
        for (const Node& item : list.children) {
            if (item.isText())
                continue;
            ++number;
            paragraph(item, bulleted ? QStringLiteral("•") : QString::number(number) + u'.');
        }
    }

    // Changes state, so call it once per paragraph and in document order. The first heading of
    // whatever level uses up the chance of a title: "# A" first becomes Title, but after "## A" a
    // later "# B" is Heading1.
    QString style(const QString& tag) {
        if (const int level = docxHeadingLevel(tag)) {
            const bool title = firstHeading_ && level == 1;
            firstHeading_ = false;
            return title ? QStringLiteral("Title")
                         : QStringLiteral("Heading") + QString::number(level);
        }
        return tag == u"pre" ? QStringLiteral("Code") : QStringLiteral("Normal");
    }

    // An empty prefix means no list marker and no indent. The paragraph properties must come
    // before the first run.
    void paragraph(const Node& element, const QString& prefix) {
        out_ += QLatin1String("<w:p><w:pPr><w:pStyle w:val=\"") + style(element.tag) +
                QLatin1String("\"/>");
        if (!prefix.isEmpty())
            out_ += QLatin1String("<w:ind w:left=\"360\" w:hanging=\"240\"/>");
        out_ += QLatin1String("</w:pPr>");
        if (!prefix.isEmpty())
            out_ += QLatin1String("<w:r><w:t xml:space=\"preserve\">") + artifactText::x(prefix) +
                    QLatin1String(" </w:t></w:r>");
        runs(element);
        out_ += QLatin1String("</w:p>");
    }

    // An element whose children are being written, the next child, the emphasis they inherit,
    // and where its output began.
    struct RunStep {
        const Node* node;
        std::size_t next;
        bool bold;
        bool italic;
        // Length of the output when this element was opened; a longer output means that something
        // has been written inside it.
        qsizetype start;
    };

    // The runs of the element's children; the element itself adds no emphasis.
    void runs(const Node& element) {
        // Depth-first walk with an explicit stack: each pass either handles the next child of the
        // innermost open element or closes that element.
        std::vector<RunStep> open{{&element, 0, false, false, out_.size()}};
        while (!open.empty()) {
            RunStep& step = open.back();
            const std::vector<Node>& children = step.node->children;
            if (step.next < children.size()) {
                const std::size_t index = step.next++;
                // An item holding the text "a" and a list of "b" and "c" comes out as a, break, b,
                // break, c. No break precedes "b", since it is the first child of its list.
                const Node& child = children[index];
                // The blocks of a list item, and the items of a list nested in one, go on new
                // lines once something stands before them, so that they do not run together.
                if (index > 0 && docxIsListPart(step.node->tag) && out_.size() > step.start &&
                    (artifactText::isBlockTag(child.tag) ||
                     artifactText::isBlockTag(children[index - 1].tag)))
                    out_ += docxBreakRun;
                if (child.isText()) {
                    textRun(child.text, step.bold, step.italic);
                } else if (child.tag == u"br") {
                    out_ += docxBreakRun;
                } else {
                    const bool bold = step.bold || child.tag == u"strong";
                    const bool italic = step.italic || child.tag == u"em";
                    // Growing the vector can invalidate step, so the inherited emphasis is worked
                    // out first and step is not used again in this pass.
                    open.push_back({&child, 0, bold, italic, out_.size()});
                }
                continue;
            }
            const Node* done = step.node;
            open.pop_back();
            // The address can follow only once the link's children are written: a link "docs" to
            // a.html reads "docs (a.html)". It goes in a run of its own without the link's
            // emphasis.
            if (done != &element && done->tag == u"a") {
                if (const std::optional<QString> href = done->attribute(u"href"))
                    out_ += QLatin1String("<w:r><w:t xml:space=\"preserve\"> (") +
                            artifactText::x(*href) + QLatin1String(")</w:t></w:r>");
            }
        }
    }

    void textRun(const QString& text, bool bold, bool italic) {
        out_ += QLatin1String("<w:r>");
        if (bold || italic) {
            out_ += QLatin1String("<w:rPr>");
            if (bold)
                out_ += QLatin1String("<w:b/>");
            if (italic)
                out_ += QLatin1String("<w:i/>");
            out_ += QLatin1String("</w:rPr>");
        } else {
            out_ += QLatin1String("<w:rPr/>");
        }
        out_ += QLatin1String("<w:t xml:space=\"preserve\">");
        // Escape first, then replace: the other way round the inserted tags would themselves be
        // escaped. Each line feed closes the text element, adds a break and opens a new one within
        // the same run, which keeps the lines of a code block apart.
        out_ += artifactText::x(text).replace(
            u'\n', QLatin1String("</w:t><w:br/><w:t xml:space=\"preserve\">"));
        out_ += QLatin1String("</w:t></w:r>");
    }

    void table(const Node& element) {
        const QList<QStringList> rows = artifactText::table(element);
        const QList<double> widths = artifactText::widths(rows);
        const qsizetype columns = widths.size();
        // Checked before anything of the table is written. It also guarantees at least one width,
        // each 8 or more, so the sum divided by below is not zero.
        if (columns == 0 || columns > docxMaxTableColumns)
            throw FormatException(QStringLiteral("Document table size"));
        double total = docxPortraitTableTwips;
        if (columns > docxPortraitTableColumns) {
            // Never cleared again: the document has one section, so a single table of six or more
            // columns turns all its pages.
            landscape_ = true;
            total = docxLandscapeTableTwips;
        }
        double sum = 0;
        for (const double width : widths)
            sum += width;

        out_ += QLatin1String("<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblBorders>");
        for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
            out_ += QLatin1String("<w:") + QLatin1String(side) +
                    QLatin1String(" w:val=\"single\" w:sz=\"4\" w:color=\"D9D9D9\"/>");
        out_ += QLatin1String(
            "</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar>"
            "<w:top w:w=\"100\" w:type=\"dxa\"/><w:left w:w=\"120\" w:type=\"dxa\"/>"
            "<w:bottom w:w=\"100\" w:type=\"dxa\"/><w:right w:w=\"120\" w:type=\"dxa\"/>"
            "</w:tblCellMar></w:tblPr><w:tblGrid>");
        QStringList cellWidths;
        for (const double width : widths) {
            // Each column takes its share of the total: widths 8, 8 and 40 in portrait give 9600 *
            // 8 / 56 = 1371 twice and 6857. The cells below repeat these figures, as the fixed
            // layout relies on grid and cells agreeing.
            out_ += QLatin1String("<w:gridCol w:w=\"") + docxTwips(total * width / sum) +
                    QLatin1String("\"/>");
            cellWidths.append(docxTwips(width * total / sum));
        }
        out_ += QLatin1String("</w:tblGrid>");
        for (qsizetype r = 0; r < rows.size(); ++r) {
            // The first row is taken as the header: bold, shaded, and repeated by Word at the top
            // of each page the table reaches.
            const bool header = r == 0;
            out_ += header ? QLatin1String("<w:tr><w:trPr><w:tblHeader/></w:trPr>")
                           : QLatin1String("<w:tr>");
            for (qsizetype c = 0; c < columns; ++c) {
                out_ += QLatin1String("<w:tc><w:tcPr><w:tcW w:w=\"") + cellWidths[c] +
                        QLatin1String("\" w:type=\"dxa\"/>");
                if (header)
                    out_ += QLatin1String("<w:shd w:fill=\"DCEAF7\"/>");
                out_ += QLatin1String("<w:vAlign w:val=\"center\"/></w:tcPr><w:p>");
                // Rows shorter than the longest are filled up with empty cells, so every row
                // matches the grid.
                textRun(c < rows[r].size() ? rows[r][c] : QString(), header, false);
                out_ += QLatin1String("</w:p></w:tc>");
            }
            out_ += QLatin1String("</w:tr>");
        }
        // The empty paragraph keeps Word from joining two tables that follow each other directly.
        out_ += QLatin1String("</w:tbl><w:p/>");
    }

    QString out_;
    bool firstHeading_ = true;
    bool landscape_ = false;
};

// Landscape needs both the swapped width and height and the orient attribute. The section
// properties must be the last element of the body.
QString docxSection(bool landscape) {
    return QStringLiteral("<w:sectPr>") +
           (landscape
                ? QLatin1String("<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>")
                : QLatin1String("<w:pgSz w:w=\"11906\" w:h=\"16838\"/>")) +
           QLatin1String("<w:pgMar w:top=\"1134\" w:right=\"1134\" w:bottom=\"1134\" "
                         "w:left=\"1134\"/></w:sectPr>");
}

} // namespace

QByteArray docx(const QString& content) {
    DocxBody body;
    // Must stay a statement of its own ahead of the next one, because landscape() has its final
    // value only after build() returns.
    const QString blocks = body.build(artifactText::markdown(content));
    const QString document = QStringLiteral("<w:document xmlns:w=\"") + docxMainNamespace +
                             QStringLiteral("\"><w:body>") + blocks +
                             docxSection(body.landscape()) +
                             QStringLiteral("</w:body></w:document>");
    return artifactText::zip({
        {QStringLiteral("[Content_Types].xml"), docxContentTypes()},
        {QStringLiteral("_rels/.rels"),
         docxRelationship(QStringLiteral("officeDocument"), QStringLiteral("word/document.xml"))},
        {QStringLiteral("word/_rels/document.xml.rels"),
         docxRelationship(QStringLiteral("styles"), QStringLiteral("styles.xml"))},
        {QStringLiteral("word/styles.xml"), docxStyles()},
        {QStringLiteral("word/document.xml"), document},
    });
}

} // namespace artifactWriters
