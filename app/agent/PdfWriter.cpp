#include "agent/PdfWriter.h"

#include "agent/ArtifactText.h"
#include "agent/PdfFont.h"
#include "agent/PdfInfo.h"
#include "agent/PdfRelayDevice.h"
#include "core/Errors.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

// Qt lays out a document that has no paint device at this resolution and scales it to the
// printer when printing; the same is done here, so that point sizes and lengths agree.
Q_GUI_EXPORT int qt_defaultDpiY();

namespace artifactWriters {
namespace {

using artifactText::Node;

constexpr int pdfResolution = 1200;
constexpr qreal pdfMarginPt = 42;
constexpr qreal pdfLineSpacingPt = 4;
constexpr qreal pdfGapPt = 10;
constexpr qreal pdfTextPt = 11;
constexpr qreal pdfCodePt = 9;
constexpr qreal pdfFooterPt = 9;
constexpr qreal pdfHeaderCellPt = 10;
constexpr qreal pdfBodyCellPt = 9;
constexpr qreal pdfWideBodyCellPt = 8;
constexpr qreal pdfCellPaddingPt = 6;
constexpr qreal pdfRuleWidthPt = 0.5;
constexpr int pdfMaxTableCells = 12;
constexpr qreal pdfPageEndUnits = 0.5;
// The document is laid out this many times larger than printed: Qt rounds a border's rectangle to
// whole layout units and draws no border thinner than one.
constexpr qreal pdfLayoutScale = 4;
constexpr int pdfWideTableCells = 5;

const QColor pdfHeaderBackground(220, 234, 247);
const QColor pdfRuleColor(217, 217, 217);

// The document's default font, which every style inherits and changes only in size: no character
// is drawn from another face, so one the font lacks shows its own missing-glyph box.
QFont pdfFont(const QString& family, qreal points) {
    QFont font(family);
    font.setPointSizeF(points);
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

bool isPdfWideTable(const Node& node) {
    if (node.tag != u"table")
        return false;
    const QList<QStringList> rows = artifactText::table(node);
    return std::any_of(rows.begin(), rows.end(),
                       [](const QStringList& row) { return row.size() > pdfWideTableCells; });
}

// One line feed inside a block is a line break, not a new block with a gap of its own.
QString pdfBlockText(QString text) {
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

// Builds the body of one document; lengths are given in points and kept in layout units.
class PdfBlocks final {
public:
    PdfBlocks(QTextDocument& document, qreal unitsPerPoint)
        : cursor_(&document)
        , unitsPerPoint_(unitsPerPoint) {}

    // Walks with a stack of its own rather than recursion: quotes may nest thousands deep.
    void add(const std::vector<Node>& nodes) {
        std::vector<std::pair<const std::vector<Node>*, std::size_t>> open{{&nodes, 0}};
        while (!open.empty()) {
            auto& [siblings, next] = open.back();
            if (next == siblings->size()) {
                open.pop_back();
                if (!open.empty())
                    gapAfterLast(); // the end of a quote
                continue;
            }
            const Node& node = (*siblings)[next++];
            if (node.isText()) {
                text(node.text, pdfTextPt, 0);
            } else if (node.tag == u"table") {
                table(node);
            } else if (node.tag == u"ul" || node.tag == u"ol") {
                list(node);
            } else if (node.tag == u"blockquote") {
                open.emplace_back(&node.children, 0);
            } else {
                text(artifactText::plain(node), headingOrTextPoints(node), pdfGapPt);
            }
        }
    }

private:
    static qreal headingOrTextPoints(const Node& node) {
        static const QStringList headings{QStringLiteral("h1"), QStringLiteral("h2"),
                                          QStringLiteral("h3"), QStringLiteral("h4"),
                                          QStringLiteral("h5"), QStringLiteral("h6")};
        const qsizetype level = headings.indexOf(node.tag) + 1;
        if (level > 0)
            return 23 - 1.7 * qreal(level);
        return node.tag == u"pre" ? pdfCodePt : pdfTextPt;
    }

    qreal units(qreal points) const { return points * unitsPerPoint_; }

    // The size alone: the face and its settings come from the document's default font. The layout
    // copies a format many times over, so every property left out is time saved.
    static QTextCharFormat charFormat(qreal points) {
        QTextCharFormat format;
        format.setFontPointSize(points * pdfLayoutScale);
        return format;
    }

    QTextBlockFormat blockFormat(qreal gapPoints, Qt::Alignment alignment = Qt::AlignLeft) const {
        QTextBlockFormat format;
        format.setAlignment(alignment);
        format.setLineHeight(units(pdfLineSpacingPt), QTextBlockFormat::LineDistanceHeight);
        format.setBottomMargin(units(gapPoints));
        return format;
    }

    void text(const QString& text, qreal points, qreal gapPoints) {
        const QTextCharFormat format = charFormat(points);
        if (blockIsFree_) {
            cursor_.setBlockFormat(blockFormat(gapPoints));
            cursor_.setBlockCharFormat(format);
        } else {
            cursor_.insertBlock(blockFormat(gapPoints), format);
        }
        cursor_.insertText(pdfBlockText(text), format);
        blockIsFree_ = false;
        lastTable_ = nullptr;
    }

    // A list or a quote adds its gap below its last block, whatever that block is.
    void gapAfterLast() {
        if (!blockIsFree_) {
            QTextBlockFormat format = cursor_.blockFormat();
            format.setBottomMargin(format.bottomMargin() + units(pdfGapPt));
            cursor_.setBlockFormat(format);
        } else if (lastTable_ != nullptr) {
            QTextTableFormat format = lastTable_->format();
            format.setBottomMargin(format.bottomMargin() + units(pdfGapPt));
            lastTable_->setFormat(format);
        }
    }

    // An empty block of no height: the document's first block when a table comes first, and the
    // block that follows every table until text fills it.
    void collapseFreeBlock() {
        QTextBlockFormat format;
        format.setLineHeight(0, QTextBlockFormat::FixedHeight);
        cursor_.setBlockFormat(format);
    }

    void list(const Node& node) {
        const bool ordered = node.tag == u"ol";
        int number = 0;
        for (const Node& item : node.children) {
            const QString marker =
                ordered ? QString::number(++number) + u'.' : QStringLiteral("\u2022");
            text(marker + u' ' + artifactText::plain(item), pdfTextPt, 0);
        }
        gapAfterLast();
    }

    void table(const Node& node) {
        const QList<QStringList> rows = artifactText::table(node);
        for (const QStringList& row : rows) {
            if (row.size() > pdfMaxTableCells)
                throw FormatException(QStringLiteral("PDF table size"));
        }
        const QList<double> widths = artifactText::widths(rows);
        if (rows.isEmpty() || widths.isEmpty())
            return;
        const double total = std::accumulate(widths.begin(), widths.end(), 0.0);
        QList<QTextLength> columns;
        for (const double width : widths)
            columns.append(QTextLength(QTextLength::PercentageLength, 100 * width / total));

        QTextTableFormat format;
        format.setColumnWidthConstraints(columns);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setHeaderRowCount(1);
        format.setCellSpacing(0);
        format.setCellPadding(units(pdfCellPaddingPt));
        // Without collapsing, every cell draws its own border beside the table's and its
        // neighbour's, so half the width gives lines of the full width; collapsed borders set
        // per cell cost the layout three times as much.
        format.setBorder(units(pdfRuleWidthPt / 2));
        format.setBorderBrush(pdfRuleColor);
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorderCollapse(false);
        format.setMargin(0);
        format.setBottomMargin(units(pdfGapPt));
        format.setAlignment(Qt::AlignLeft);

        if (blockIsFree_)
            collapseFreeBlock();
        QTextTable* table = cursor_.insertTable(int(rows.size()), int(widths.size()), format);
        const qreal bodyPoints =
            widths.size() > pdfWideTableCells ? pdfWideBodyCellPt : pdfBodyCellPt;
        for (int r = 0; r < rows.size(); ++r) {
            const bool header = r == 0;
            for (int c = 0; c < widths.size(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                const QTextCharFormat textFormat =
                    charFormat(header ? pdfHeaderCellPt : bodyPoints);
                const QStringList& row = rows[r];
                const bool empty = c >= row.size() || row[c].isEmpty();
                // The cell's format is the character format of its first block: an empty cell
                // takes its height from it, so it carries the text's size. A body cell with text
                // keeps the format it was made with: the layout copies a cell's format dozens of
                // times, so every property left out is time saved.
                if (header || empty) {
                    QTextTableCellFormat cellFormat = cell.format().toTableCellFormat();
                    cellFormat.merge(textFormat);
                    if (header) {
                        cellFormat.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                        cellFormat.setBackground(pdfHeaderBackground);
                    }
                    cell.setFormat(cellFormat);
                }
                QTextCursor inCell = cell.firstCursorPosition();
                inCell.setBlockFormat(blockFormat(0, header ? Qt::AlignHCenter : Qt::AlignLeft));
                if (!empty)
                    inCell.insertText(pdfBlockText(row[c]), textFormat);
            }
        }
        cursor_.movePosition(QTextCursor::End);
        collapseFreeBlock();
        blockIsFree_ = true;
        lastTable_ = table;
    }

    QTextCursor cursor_;
    qreal unitsPerPoint_;
    // The cursor stands in an empty block that the next text fills: the first block of the
    // document, or the one that follows every table.
    bool blockIsFree_ = true;
    QTextTable* lastTable_ = nullptr;
};

} // namespace

QByteArray pdf(const QString& content, const QByteArray& fontBytes, const Clock& clock) {
    const std::vector<Node> nodes = artifactText::markdown(content);
    const bool landscape = std::any_of(nodes.begin(), nodes.end(), isPdfWideTable);
    const QString family = PdfFont::family(fontBytes);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(pdfResolution);
    writer.setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(pdfMarginPt, pdfMarginPt, pdfMarginPt, pdfMarginPt), QPageLayout::Point));

    // Layout units: points at Qt's layout resolution, times the layout scale. Device units: the
    // writer's.
    const qreal layoutDpi = qt_defaultDpiY();
    const qreal unitsPerPoint = layoutDpi / 72 * pdfLayoutScale;
    const qreal devicePerUnit = pdfResolution / layoutDpi / pdfLayoutScale;

    const QFont footerFont = pdfFont(family, pdfFooterPt);
    const qreal footerHeight =
        (QFontMetricsF(footerFont, &writer).height() + pdfLineSpacingPt * pdfResolution / 72);

    QTextDocument document;
    document.setDocumentMargin(0);
    document.setUseDesignMetrics(true);
    document.setDefaultFont(pdfFont(family, pdfTextPt * pdfLayoutScale));
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    const QSizeF page(writer.width() / devicePerUnit,
                      (writer.height() - footerHeight) / devicePerUnit);
    document.setPageSize(page);
    document.setUndoRedoEnabled(false);
    // With its layout made first and the body added as one edit, the document is laid out once,
    // when the edit ends; a layout made after the content runs in growing steps that each start
    // again from the top.
    document.documentLayout();
    QTextCursor edit(&document);
    edit.beginEditBlock();
    PdfBlocks(document, unitsPerPoint).add(nodes);
    // Kept glyphs spare the drawing a second shaping of every line.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    edit.endEditBlock();

    const int pages = document.pageCount();
    QPainter painter(&writer);
    // The body reaches the writer through the relay, which gives a table's rules as few fills.
    PdfRelayDevice relay(painter);
    for (int index = 0; index < pages; ++index) {
        if (index > 0)
            writer.newPage();
        painter.save();
        {
            QPainter body(&relay);
            body.scale(devicePerUnit, devicePerUnit);
            body.translate(0, -index * page.height());
            QAbstractTextDocumentLayout::PaintContext context;
            context.palette.setColor(QPalette::Text, Qt::black);
            // A line that begins exactly at the page's foot belongs to the next page: the clip
            // ends just above it, so its text is not written (hidden) on this page too.
            context.clip =
                QRectF(0, index * page.height(), page.width(), page.height() - pdfPageEndUnits);
            body.setClipRect(context.clip);
            document.documentLayout()->draw(&body, context);
        }
        painter.restore();
        painter.setFont(footerFont);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, writer.height() - footerHeight, writer.width(), footerHeight),
                         Qt::AlignRight | Qt::AlignBottom, QString::number(index + 1));
    }
    if (!painter.end())
        throw AppException(QStringLiteral("PDF document"));
    buffer.close();
    return pdfInfo::withInformation(buffer.data(), QDateTime::fromMSecsSinceEpoch(clock.nowMs()));
}

} // namespace artifactWriters
