#include "chat/MarkdownDocument.h"

#include "i18n/I18n.h"

#include <QCryptographicHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include <algorithm>

namespace markdown {
namespace {

constexpr QChar lineSeparator(QChar::LineSeparator);

bool isLineEnd(QChar c) {
    return c == u'\n' || c == u'\r';
}

// Line feeds, lone or after a carriage return, and lone carriage returns become line
// separators inside one block; a final line end is dropped.
QString joinedLines(QString text) {
    while (!text.isEmpty() && isLineEnd(text.back()))
        text.chop(1);
    text.replace(QStringLiteral("\r\n"), QString(lineSeparator));
    text.replace(u'\n', lineSeparator);
    text.replace(u'\r', lineSeparator);
    return text;
}

// The lines of a code block's text, split at LF, CRLF or CR; a final line end is dropped.
QStringList codeLines(QStringView text) {
    while (!text.isEmpty() && isLineEnd(text.back()))
        text.chop(1);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineEnd(text[i]))
            continue;
        lines.append(text.mid(start, i - start).toString());
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start).toString());
    return lines;
}

// A line of code between its block's first and last: no margin above or below.
void markCodeLine(QTextBlockFormat& format, bool first, bool last) {
    format.setTopMargin(first ? metrics::codePadding / 2 : 0);
    format.setBottomMargin(last ? metrics::paragraphSpacing + metrics::codePadding / 2 : 0);
    format.setProperty(property::codeFirstLine, first);
    format.setProperty(property::codeLastLine, last);
}

QString imageHost(const QString& address) {
    return QUrl(address).host();
}

// The text of an image's description, without its formatting.
QString plainTextOf(Node node) {
    QString text;
    Walker walker(node);
    while (auto step = walker.next()) {
        if (!step->entering)
            continue;
        switch (step->node.kind()) {
        case NodeKind::text:
        case NodeKind::code:
        case NodeKind::htmlInline:
            text += step->node.literal();
            break;
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
            text += u' ';
            break;
        default:
            break;
        }
    }
    return text;
}

QTextListFormat::Style bulletStyle(int depth) {
    switch (depth % 3) {
    case 1:
        return QTextListFormat::ListDisc;
    case 2:
        return QTextListFormat::ListCircle;
    default:
        return QTextListFormat::ListSquare;
    }
}

QTextCharFormat baseTextFormat(const DocumentStyle& style) {
    QTextCharFormat format;
    format.setFont(style.body, QTextCharFormat::FontPropertiesAll);
    format.setForeground(style.label);
    return format;
}

// The text of a code block.
QTextCharFormat codeTextFormat(const DocumentStyle& style) {
    QTextCharFormat format = baseTextFormat(style);
    format.setFont(style.mono, QTextCharFormat::FontPropertiesAll);
    format.setFontFixedPitch(true);
    return format;
}

// The inline content of one paragraph, heading or table cell.
class InlineWriter final {
public:
    InlineWriter(QTextCursor& cursor, const DocumentStyle& style, ImageSource& images,
                 QTextCharFormat base)
        : cursor_(cursor)
        , style_(style)
        , images_(images) {
        formats_.push_back(std::move(base));
    }

    void write(Node parent) {
        Walker walker(parent);
        walker.next(); // the parent itself
        while (auto step = walker.next()) {
            const Node node = step->node;
            if (node == parent)
                break;
            if (!step->entering) {
                if (formats_.size() > 1)
                    formats_.pop_back();
                continue;
            }
            switch (node.kind()) {
            case NodeKind::text:
            case NodeKind::htmlInline: // raw HTML shows as the text it is
                insert(node.literal(), formats_.back());
                break;
            case NodeKind::softBreak:
                insert(QStringLiteral(" "), formats_.back());
                break;
            case NodeKind::lineBreak:
                insert(QString(lineSeparator), formats_.back());
                break;
            case NodeKind::code:
                insert(node.literal(), codeFormat());
                break;
            case NodeKind::image:
                writeImage(node);
                walker.skipChildren(node);
                break;
            default:
                formats_.push_back(formatFor(node));
                break;
            }
        }
    }

private:
    void insert(const QString& text, const QTextCharFormat& format) {
        if (pendingBreak_) {
            pendingBreak_ = false;
            cursor_.insertText(QString(lineSeparator), formats_.front());
        }
        cursor_.insertText(text, format);
    }

    QTextCharFormat formatFor(Node node) const {
        QTextCharFormat format = formats_.back();
        switch (node.kind()) {
        case NodeKind::emphasis:
            format.setFontItalic(true);
            break;
        case NodeKind::strong:
            format.setFontWeight(QFont::Bold);
            break;
        case NodeKind::strikethrough:
            format.setFontStrikeOut(true);
            break;
        case NodeKind::link:
            format.setForeground(style_.accent);
            format.setProperty(property::linkTarget, node.url());
            break;
        default:
            break;
        }
        return format;
    }

    QTextCharFormat codeFormat() const {
        QTextCharFormat format = formats_.back();
        format.setFontFamilies(style_.mono.families());
        format.setFontFixedPitch(true);
        format.setBackground(style_.codeGround);
        return format;
    }

    // An image is a line of its own: a picture, a placeholder or, with images off, grey text.
    void writeImage(Node node) {
        const QString address = node.url();
        const QString alt = plainTextOf(node);
        if (!cursor_.atBlockStart())
            pendingBreak_ = true;
        QTextCharFormat grey = formats_.front();
        grey.setForeground(style_.secondary);
        if (!images_.showImages()) {
            insert(alt.isEmpty() ? address : alt, grey);
        } else if (std::optional<QImage> picture = images_.picture(address)) {
            insertPicture(address, *picture);
        } else {
            writePlaceholder(address, alt, grey);
        }
        pendingBreak_ = bool(node.next());
    }

    void insertPicture(const QString& address, const QImage& picture) {
        // Named by a hash of the address: a data: address is the whole picture, far too long
        // to encode and parse as a resource name on every render.
        const QUrl name(
            QStringLiteral("markdown-image:") +
            QString::fromLatin1(
                QCryptographicHash::hash(address.toUtf8(), QCryptographicHash::Sha256).toHex()));
        cursor_.document()->addResource(QTextDocument::ImageResource, name, picture);
        QTextImageFormat format;
        format.setName(name.toString());
        format.setProperty(property::naturalWidth, picture.width());
        format.setProperty(property::naturalHeight, picture.height());
        const int width =
            style_.imageWidth > 0 ? std::min(style_.imageWidth, picture.width()) : picture.width();
        format.setWidth(width);
        format.setHeight(picture.width() > 0 ? qreal(picture.height()) * width / picture.width()
                                             : 0);
        if (pendingBreak_) {
            pendingBreak_ = false;
            cursor_.insertText(QString(lineSeparator), formats_.front());
        }
        cursor_.insertImage(format);
    }

    void writePlaceholder(const QString& address, const QString& alt, QTextCharFormat grey) {
        const QString host = imageHost(address);
        QString shown = alt;
        if (!host.isEmpty())
            shown += (shown.isEmpty() ? QString() : QStringLiteral(" · ")) + host;
        // A data: address is the picture itself, far too long to stand in for it.
        if (shown.isEmpty())
            shown = address.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)
                        ? T(QStringLiteral("i18n.markdown_image"))
                        : address;
        if (!images_.canLoad(address)) {
            insert(shown, grey);
            return;
        }
        grey.setProperty(property::imageAddress, address);
        insert(T(QStringLiteral("i18n.markdown_image")) + QStringLiteral(": ") + shown, grey);
        QTextCharFormat action = grey;
        action.setForeground(style_.accent);
        insert(QStringLiteral(" · ") + T(QStringLiteral("i18n.markdown_image_load")), action);
        if (images_.failed(address)) {
            QTextCharFormat failure = formats_.front();
            failure.setForeground(style_.failure);
            insert(QString(lineSeparator) + T(QStringLiteral("i18n.markdown_image_failed")),
                   failure);
        }
    }

    QTextCursor& cursor_;
    const DocumentStyle& style_;
    ImageSource& images_;
    std::vector<QTextCharFormat> formats_;
    bool pendingBreak_ = false;
};

// A top-level list whose first items were written before: its own list and numbers go on.
struct ListContinuation {
    QTextList* list; // none when its numbers are text
    int start;
    int numbered;
};

// The block structure of one top-level block and everything inside it.
class BlockWriter final {
public:
    // Where an item of a top-level list starts: its source line and the cursor before it.
    struct ItemMark {
        int line;
        int position;
        bool fresh;
    };

    BlockWriter(QTextCursor& cursor, const DocumentStyle& style, ImageSource& images, bool fresh)
        : cursor_(cursor)
        , style_(style)
        , images_(images)
        , fresh_(fresh) {}

    bool fresh() const { return fresh_; }

    // Of the last top-level list written: its items, its document list and the items it
    // numbered as text.
    const std::vector<ItemMark>& items() const { return items_; }
    QTextList* topList() const { return topList_; }
    int numbered() const { return numbered_; }

    void write(Node top, const ListContinuation* continued = nullptr) {
        top_ = top;
        continued_ = continued;
        items_.clear();
        Walker walker(top);
        while (auto step = walker.next()) {
            const Node node = step->node;
            if (!step->entering) {
                leave(node);
                continue;
            }
            switch (node.kind()) {
            case NodeKind::blockQuote:
            case NodeKind::list:
            case NodeKind::item:
                enter(node);
                break;
            case NodeKind::paragraph:
            case NodeKind::heading:
                writeTextBlock(node);
                walker.skipChildren(node);
                break;
            case NodeKind::codeBlock:
                writeCode(node.literal());
                break;
            case NodeKind::htmlBlock: // raw HTML shows as the text it is
                beginBlock(NodeKind::paragraph, 0);
                cursor_.insertText(joinedLines(node.literal()), baseFormat());
                break;
            case NodeKind::thematicBreak:
                writeRule();
                break;
            case NodeKind::table:
                writeTable(node);
                walker.skipChildren(node);
                break;
            default:
                break;
            }
        }
    }

private:
    struct Container {
        Node node;
        QTextList* list; // lists: the document's list, made by the first item
        int blocks;      // items: blocks written in it so far; lists: items numbered as text
        int start;       // lists: the first number
    };

    void leave(Node node) {
        if (containers_.empty() || !(containers_.back().node == node))
            return;
        if (node == top_ && node.kind() == NodeKind::list) {
            topList_ = containers_.back().list;
            numbered_ = containers_.back().blocks;
        }
        // An empty item still shows its marker.
        if (node.kind() == NodeKind::item && containers_.back().blocks == 0)
            beginBlock(NodeKind::paragraph, 0);
        quotes_ -= node.kind() == NodeKind::blockQuote ? 1 : 0;
        lists_ -= node.kind() == NodeKind::list ? 1 : 0;
        containers_.pop_back();
    }

    int depthOf(NodeKind kind) const {
        const int count = kind == NodeKind::blockQuote ? quotes_ : lists_;
        return std::min(count, metrics::maxVisibleDepth);
    }

    void enter(Node node) {
        Container container{node, nullptr, 0, node.kind() == NodeKind::list ? node.listStart() : 0};
        if (node == top_ && node.kind() == NodeKind::list && continued_ != nullptr) {
            container.list = continued_->list;
            container.start = continued_->start;
            container.blocks = continued_->numbered;
        }
        if (node.kind() == NodeKind::item && containers_.size() == 1 &&
            containers_.front().node == top_)
            items_.push_back({node.startLine(), cursor_.position(), fresh_});
        containers_.push_back(container);
        quotes_ += node.kind() == NodeKind::blockQuote ? 1 : 0;
        lists_ += node.kind() == NodeKind::list ? 1 : 0;
    }

    QTextCharFormat baseFormat() const { return baseTextFormat(style_); }

    // Starts the document block for a leaf block of the given kind; the innermost item's first
    // block joins its list.
    void beginBlock(NodeKind kind, int headingLevel) {
        const int quotes = depthOf(NodeKind::blockQuote);
        const int lists = depthOf(NodeKind::list);
        QTextBlockFormat format;
        format.setLeftMargin(quotes * metrics::quoteIndent);
        format.setProperty(property::quoteDepth, quotes);
        format.setLineHeight(kind == NodeKind::codeBlock ? metrics::codeLineHeightPercent
                                                         : metrics::lineHeightPercent,
                             QTextBlockFormat::ProportionalHeight);
        format.setBottomMargin(metrics::paragraphSpacing);
        if (kind == NodeKind::heading)
            format.setTopMargin(headingLevel <= 2 ? 8 : 4);
        Container* item = !containers_.empty() && containers_.back().node.kind() == NodeKind::item
                              ? &containers_.back()
                              : nullptr;
        const bool firstOfItem = item != nullptr && item->blocks == 0;
        if (lists > 0) {
            format.setIndent(lists);
            const Node list = item != nullptr ? item->node.parent() : Node();
            if (list && list.listTight())
                format.setBottomMargin(metrics::tightItemSpacing);
        }
        if (firstOfItem) {
            if (const std::optional<bool> checked = item->node.taskChecked())
                format.setMarker(*checked ? QTextBlockFormat::MarkerType::Checked
                                          : QTextBlockFormat::MarkerType::Unchecked);
        }
        if (kind == NodeKind::codeBlock) {
            format.setLeftMargin(format.leftMargin() + metrics::codePadding);
            format.setRightMargin(metrics::codePadding);
            format.setTopMargin(metrics::codePadding / 2);
            format.setBottomMargin(metrics::paragraphSpacing + metrics::codePadding / 2);
            format.setProperty(property::codeBlock, true);
        }
        if (fresh_) {
            QTextList* const stale = cursor_.currentList();
            // An item's first block kept from the last render sits in its list already: taken
            // out and put back, it would have the whole list laid out again.
            const bool stays = stale != nullptr && firstOfItem &&
                               containers_[containers_.size() - 2].list == stale;
            if (stays)
                format.setObjectIndex(stale->objectIndex());
            else if (stale != nullptr)
                stale->remove(cursor_.block());
            cursor_.setBlockFormat(format);
            cursor_.setBlockCharFormat(baseFormat());
            fresh_ = false;
        } else {
            cursor_.insertBlock(format, baseFormat());
        }
        if (item != nullptr) {
            if (firstOfItem)
                joinList();
            ++item->blocks;
        }
    }

    void joinList() {
        Container& list = containers_[containers_.size() - 2];
        const bool ordered = list.node.listKind() == ListKind::ordered;
        // Qt numbers every list from 1; one that starts elsewhere carries its numbers as text.
        if (ordered && list.start != 1) {
            cursor_.insertText(QString::number(list.start + list.blocks) + QStringLiteral(". "),
                               baseFormat());
            ++list.blocks;
            return;
        }
        if (list.list != nullptr) {
            if (cursor_.currentList() != list.list)
                list.list->add(cursor_.block());
            return;
        }
        const int depth = depthOf(NodeKind::list);
        QTextListFormat format;
        format.setIndent(depth);
        format.setStyle(ordered ? QTextListFormat::ListDecimal : bulletStyle(depth));
        list.list = cursor_.createList(format);
    }

    void writeTextBlock(Node node) {
        const bool heading = node.kind() == NodeKind::heading;
        beginBlock(node.kind(), heading ? node.headingLevel() : 0);
        QTextCharFormat format = baseFormat();
        if (heading) {
            static constexpr int sizes[] = {24, 20, 17, 15, 15, 15};
            QFont font = style_.body;
            font.setPixelSize(sizes[std::clamp(node.headingLevel(), 1, 6) - 1]);
            font.setWeight(QFont::Bold);
            format.setFont(font, QTextCharFormat::FontPropertiesAll);
        }
        InlineWriter(cursor_, style_, images_, format).write(node);
    }

    void writeCode(const QString& literal) {
        const QStringList lines = codeLines(literal);
        const QTextCharFormat format = codeTextFormat(style_);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            beginBlock(NodeKind::codeBlock, 0);
            QTextBlockFormat line = cursor_.blockFormat();
            markCodeLine(line, i == 0, i + 1 == lines.size());
            cursor_.setBlockFormat(line);
            cursor_.insertText(lines[i], format);
        }
    }

    void writeRule() {
        beginBlock(NodeKind::thematicBreak, 0);
        QTextBlockFormat format = cursor_.blockFormat();
        format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                           QTextLength(QTextLength::PercentageLength, 100));
        format.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
        cursor_.setBlockFormat(format);
    }

    void writeTable(Node table) {
        const std::vector<CellAlignment> alignments = table.tableAlignments();
        int rows = 0;
        for (Node row = table.firstChild(); row; row = row.next())
            ++rows;
        const int columns = std::max(1, int(alignments.size()));
        if (rows == 0)
            return;
        QTextTableFormat format;
        format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        format.setBorder(1);
        format.setBorderBrush(style_.separator);
        format.setBorderCollapse(true);
        format.setCellSpacing(0);
        format.setCellPadding(metrics::tableCellPadding);
        format.setLeftMargin(depthOf(NodeKind::blockQuote) * metrics::quoteIndent);
        format.setBottomMargin(metrics::paragraphSpacing);
        QTextTable* textTable = cursor_.insertTable(rows, columns, format);
        int r = 0;
        for (Node row = table.firstChild(); row; row = row.next(), ++r) {
            int c = 0;
            for (Node cell = row.firstChild(); cell && c < columns; cell = cell.next(), ++c)
                writeCell(textTable->cellAt(r, c), cell, row.isHeaderRow(),
                          c < int(alignments.size()) ? alignments[c] : CellAlignment::none);
        }
        cursor_ = textTable->lastCursorPosition();
        cursor_.movePosition(QTextCursor::NextBlock);
        fresh_ = true;
    }

    void writeCell(const QTextTableCell& cell, Node node, bool header, CellAlignment alignment) {
        QTextCursor cellCursor = cell.firstCursorPosition();
        QTextBlockFormat block = cellCursor.blockFormat();
        block.setLineHeight(metrics::lineHeightPercent, QTextBlockFormat::ProportionalHeight);
        switch (alignment) {
        case CellAlignment::center:
            block.setAlignment(Qt::AlignHCenter);
            break;
        case CellAlignment::right:
            block.setAlignment(Qt::AlignRight);
            break;
        default:
            block.setAlignment(Qt::AlignLeft);
            break;
        }
        cellCursor.setBlockFormat(block);
        QTextCharFormat format = baseFormat();
        if (header)
            format.setFontWeight(QFont::Bold);
        cellCursor.setBlockCharFormat(format);
        InlineWriter(cellCursor, style_, images_, format).write(node);
    }

    QTextCursor& cursor_;
    const DocumentStyle& style_;
    ImageSource& images_;
    bool fresh_;
    Node top_;
    const ListContinuation* continued_ = nullptr;
    std::vector<ItemMark> items_;
    QTextList* topList_ = nullptr;
    int numbered_ = 0;
    std::vector<Container> containers_;
    int quotes_ = 0;
    int lists_ = 0;
};

// Offsets of the starts of the lines of text; a line ends in LF, CR or CRLF.
std::vector<qsizetype> lineStarts(QStringView text) {
    std::vector<qsizetype> starts{0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (isLineEnd(text[i]))
            starts.push_back(i + 1);
    }
    return starts;
}

// The length of the list marker that line starts with; 0 when it starts with none.
qsizetype listMarkerLength(QStringView line) {
    if (line.startsWith(u'-') || line.startsWith(u'*') || line.startsWith(u'+'))
        return 1;
    qsizetype digits = 0;
    while (digits < line.size() && line[digits].isDigit())
        ++digits;
    const bool ordered =
        digits > 0 && digits < line.size() && (line[digits] == u'.' || line[digits] == u')');
    return ordered ? digits + 1 : 0;
}

// The marker character of the list item that text starts with: its bullet, or the delimiter
// after its number; an item of another marker starts a new list.
QChar listMarker(QStringView text) {
    while (text.startsWith(u' '))
        text = text.mid(1);
    const qsizetype length = listMarkerLength(text);
    return length > 0 ? text[length - 1] : QChar();
}

// Long code lines and wide tables wrap inside the reply instead of widening it, at word
// boundaries where there are any. Finding none is slow (quadratic in the length of the run),
// so text with a very long unbroken run wraps anywhere. Text before `from` is known to hold no
// such run, so only a run reaching into the rest counts.
constexpr qsizetype longestWordBoundaryRun = 4096;

QTextOption::WrapMode wrapModeFor(QStringView text, qsizetype from = 0) {
    qsizetype run = 0;
    for (qsizetype i = std::max<qsizetype>(0, from - longestWordBoundaryRun); i < text.size();
         ++i) {
        run = text[i].isSpace() ? 0 : run + 1;
        if (run > longestWordBoundaryRun)
            return QTextOption::WrapAnywhere;
    }
    return QTextOption::WrapAtWordBoundaryOrAnywhere;
}

qsizetype lineEndAt(QStringView text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (isLineEnd(text[i]))
            return i;
    }
    return -1;
}

// The fence character of a line that opens a fenced code block at the first column: three or
// more backticks or tildes, and no backtick in a backtick fence's info string.
std::optional<QChar> openingFence(QStringView line) {
    if (line.isEmpty() || (line[0] != u'`' && line[0] != u'~'))
        return std::nullopt;
    const QChar mark = line[0];
    qsizetype run = 0;
    while (run < line.size() && line[run] == mark)
        ++run;
    if (run < 3 || (mark == u'`' && line.mid(run).contains(u'`')))
        return std::nullopt;
    return mark;
}

// Whether a line of text, past up to three spaces, starts with the fence character: it may
// close the block, or become a line that does while it is still the unfinished last line.
bool mayCloseFence(QStringView text, QChar mark) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype i = start;
        while (i < text.size() && i - start < 3 && text[i] == u' ')
            ++i;
        if (i < text.size() && text[i] == mark)
            return true;
        const qsizetype end = lineEndAt(text, i);
        if (end < 0)
            return false;
        start = end + 1;
    }
    return false;
}

// Whether a line closes a fenced code block opened by run marks: up to three spaces, at least
// as many marks, then only spaces and tabs.
bool closesFence(QStringView line, QChar mark, qsizetype run) {
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    qsizetype marks = 0;
    while (i < line.size() && line[i] == mark) {
        ++i;
        ++marks;
    }
    if (marks < run)
        return false;
    for (; i < line.size(); ++i) {
        if (line[i] != u' ' && line[i] != u'\t')
            return false;
    }
    return true;
}

// Passes the pictures on and notes whether any was shown: only pictures take their size from
// the image width.
class NotingImages final : public ImageSource {
public:
    explicit NotingImages(ImageSource& inner)
        : inner_(inner) {}

    bool showImages() const override { return inner_.showImages(); }
    std::optional<QImage> picture(const QString& address) override {
        std::optional<QImage> found = inner_.picture(address);
        shown_ = shown_ || found.has_value();
        return found;
    }
    bool canLoad(const QString& address) const override { return inner_.canLoad(address); }
    bool failed(const QString& address) const override { return inner_.failed(address); }

    bool shown() const { return shown_; }

private:
    ImageSource& inner_;
    bool shown_ = false;
};

// The start of the source line of the last character before end that is no line end, not
// before the code's first line.
qsizetype lastCodeLine(QStringView text, qsizetype contentStart, qsizetype end) {
    while (end > contentStart && isLineEnd(text[end - 1]))
        --end;
    while (end > contentStart && !isLineEnd(text[end - 1]))
        --end;
    return end;
}

} // namespace

bool isLoadableImageAddress(const QString& address) {
    return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

bool mayDefineLinkReference(QStringView text) {
    qsizetype lineStart = 0;
    while (lineStart <= text.size()) {
        qsizetype end = lineStart;
        while (end < text.size() && !isLineEnd(text[end]))
            ++end;
        QStringView line = text.mid(lineStart, end - lineStart);
        // Past the quote markers, list markers and indentation that may come before it.
        for (;;) {
            const QStringView before = line;
            line = line.trimmed();
            if (line.startsWith(u'>'))
                line = line.mid(1);
            else
                line = line.mid(listMarkerLength(line));
            if (line.size() == before.size())
                break;
        }
        if (line.startsWith(u'[') && line.contains(QLatin1String("]:")))
            return true;
        lineStart = end + 1;
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
            ++lineStart;
    }
    return false;
}

DocumentRender::DocumentRender()
    : document_(std::make_unique<QTextDocument>()) {}

DocumentRender::~DocumentRender() = default;

// A new document has no layout yet, so it is written without laying out anything: its view
// lays it out once, when it takes it.
std::unique_ptr<QTextDocument>
DocumentRender::render(const QString& text, const DocumentStyle& style, ImageSource& images) {
    auto document = std::make_unique<QTextDocument>();
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setIndentWidth(metrics::listIndent);
    document->setDefaultFont(style.body);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(wrapModeFor(text));
    document->setDefaultTextOption(option);
    std::swap(document, document_);
    definesReference_ = mayDefineLinkReference(text);
    text_ = text;
    style_ = style;
    entries_.clear();
    listItems_.reset();
    kept_ = 0;
    pictures_ = false;
    // One edit, so that the frame tree is rebuilt once rather than after every table.
    QTextCursor edit(document_.get());
    edit.beginEditBlock();
    writeFrom(0, style, images, true);
    edit.endEditBlock();
    noteOpenFence();
    return document;
}

std::unique_ptr<QTextDocument>
DocumentRender::update(const QString& text, const DocumentStyle& style, ImageSource& images) {
    const bool sameLook = looksTheSame(style);
    if (text == text_ && sameLook && !entries_.empty()) {
        style_ = style;
        return nullptr;
    }
    if (entries_.empty() || !sameLook || !text.startsWith(text_) || definesReference_)
        return render(text, style, images);
    if (appendToOpenFence(text, style, images))
        return nullptr;
    const qsizetype first = firstReparsedEntry();
    if (continueList(first, text, style, images))
        return nullptr;
    if (first == 0)
        return render(text, style, images);
    const Entry from = entries_[size_t(first)];
    // The text before the part parsed again was looked at before and has not changed.
    if (mayDefineLinkReference(QStringView(text).mid(from.offset)) ||
        wrapModeFor(text, from.offset) != document_->defaultTextOption().wrapMode())
        return render(text, style, images);
    entries_.resize(size_t(first));
    if (listItems_ && listItems_->entry >= size_t(first))
        listItems_.reset();
    kept_ = int(first);
    text_ = text;
    style_ = style;
    // One edit, so that the layout and the frame tree follow once instead of after every
    // insertion.
    QTextCursor edit(document_.get());
    edit.beginEditBlock();
    truncateAt(from.position);
    writeFrom(from.offset, style, images, from.fresh);
    edit.endEditBlock();
    noteOpenFence();
    return nullptr;
}

// A text that ends in a fenced code block still open only grows that block's last line and
// adds lines to it, until a fence closes it: one long block of code would otherwise be parsed
// and written whole again for every chunk of a reply.
void DocumentRender::noteOpenFence() {
    openFence_.reset();
    const QTextBlock last = document_->lastBlock();
    if (entries_.empty() || !last.blockFormat().boolProperty(property::codeBlock))
        return;
    const qsizetype start = entries_.back().offset;
    const qsizetype end = lineEndAt(text_, start);
    // The fence line is not finished yet, or a CRLF after it may still be cut in two.
    if (end < 0 || (text_[end] == u'\r' && end + 1 == text_.size()))
        return;
    const std::optional<QChar> mark = openingFence(QStringView(text_).mid(start, end - start));
    if (!mark)
        return;
    const qsizetype contentStart = end + (text_[end] == u'\r' && text_[end + 1] == u'\n' ? 2 : 1);
    if (mayCloseFence(QStringView(text_).mid(contentStart), *mark))
        return;
    qsizetype run = 0;
    while (text_[start + run] == *mark)
        ++run;
    openFence_ = OpenFence{*mark, run, contentStart, std::nullopt};
}

bool DocumentRender::appendToOpenFence(const QString& text, const DocumentStyle& style,
                                       ImageSource& images) {
    if (!openFence_ || wrapModeFor(text, text_.size()) != document_->defaultTextOption().wrapMode())
        return false;
    const OpenFence fence = *openFence_;
    // The code shown ends where an unfinished closing line starts, else with the text.
    const qsizetype shownEnd = fence.closing.value_or(text_.size());
    // From the start of the last line of the text, or of the closing line not shown.
    qsizetype lastLine = shownEnd;
    while (!fence.closing && lastLine > fence.contentStart && !isLineEnd(text_[lastLine - 1]))
        --lastLine;
    std::optional<qsizetype> close;
    std::optional<qsizetype> after; // where the text after a finished closing line starts
    for (qsizetype line = lastLine; line < text.size();) {
        const qsizetype end = lineEndAt(text, line);
        const QStringView shownText =
            QStringView(text).mid(line, (end < 0 ? text.size() : end) - line);
        if (closesFence(shownText, fence.mark, fence.run)) {
            close = line;
            // A CR at the end may still be the first half of a CRLF.
            if (end >= 0 && !(text[end] == u'\r' && end + 1 == text.size()))
                after = end + (text[end] == u'\r' && text[end + 1] == u'\n' ? 2 : 1);
            break;
        }
        if (end < 0)
            break;
        line =
            end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    // The document's last block is the source line of the last character shown that is no
    // line end.
    const qsizetype shownLine = lastCodeLine(text_, fence.contentStart, shownEnd);
    // A closing fence may end the code before the line shown last: from the line that is last
    // now, the lines are written again.
    const qsizetype codeEnd = close.value_or(text.size());
    const qsizetype from = std::min(shownLine, lastCodeLine(text, fence.contentStart, codeEnd));
    const QStringView code = QStringView(text).mid(from, codeEnd - from);
    // What is written again must be what a parse would read.
    if (needsSanitizing(code) || (after && mayDefineLinkReference(QStringView(text).mid(*after))))
        return false;
    const QStringList lines = codeLines(code);
    const int dropped = int(lineStarts(QStringView(text_).mid(from, shownLine - from)).size()) - 1;
    text_ = text;
    style_ = style;
    kept_ = int(entries_.size()) - 1;
    QTextCursor edit(document_.get());
    edit.beginEditBlock();
    QTextCursor cursor(document_.get());
    cursor.movePosition(QTextCursor::End);
    if (dropped > 0 || lines.size() != 1 || cursor.block().text() != lines.front()) {
        // The lines from there are written again whole, as a fresh render writes them.
        cursor.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor, dropped);
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        const QTextCharFormat format = codeTextFormat(style);
        const QTextBlockFormat kept = cursor.blockFormat();
        const bool first = kept.boolProperty(property::codeFirstLine);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QTextBlockFormat line = kept;
            markCodeLine(line, first && i == 0, i + 1 == lines.size());
            if (i > 0)
                cursor.insertBlock(line, baseTextFormat(style));
            else if (line != kept)
                cursor.setBlockFormat(line);
            cursor.insertText(lines[i], format);
        }
    }
    if (after) {
        // The block is finished as it shows: only what follows its fence is parsed.
        openFence_.reset();
        if (*after < text.size())
            writeFrom(*after, style, images, false);
        edit.endEditBlock();
        noteOpenFence();
        return true;
    }
    openFence_->closing = close;
    edit.endEditBlock();
    return true;
}

// A new width alone leaves a document without pictures as it is: a view's first width often
// comes only after its first render, and rendering a long reply whole again would stall it.
bool DocumentRender::looksTheSame(const DocumentStyle& style) const {
    if (pictures_)
        return style == style_;
    DocumentStyle widthless = style;
    widthless.imageWidth = style_.imageWidth;
    return widthless == style_;
}

// Removes everything from position on. The block that position ends keeps its own formats and
// list, which the removal would otherwise replace with those of the first block removed.
void DocumentRender::truncateAt(int position) {
    const QTextBlock kept = document_->findBlock(position);
    const QTextBlockFormat blockFormat = kept.blockFormat();
    const QTextCharFormat charFormat = kept.charFormat();
    QTextList* const list = kept.textList();
    QTextCursor cursor(document_.get());
    cursor.setPosition(position);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (QTextList* joined = cursor.currentList(); joined != nullptr && joined != list)
        joined->remove(cursor.block());
    // Only what changed is set again: the char format of a block that follows a table is held by
    // the table's last character, and touching it would lay the whole table out again.
    if (cursor.blockFormat() != blockFormat)
        cursor.setBlockFormat(blockFormat);
    if (cursor.blockCharFormat() != charFormat)
        cursor.setBlockCharFormat(charFormat);
    if (list != nullptr && cursor.currentList() != list)
        list->add(cursor.block());
}

// The last top-level block is parsed again. So is the one before it when the last one starts
// on the unfinished final line: that line, once complete, may still join the block above
// (a "#" that becomes "#x" is no heading but continues a paragraph).
qsizetype DocumentRender::firstReparsedEntry() const {
    const qsizetype last = qsizetype(entries_.size()) - 1;
    const qsizetype start = entries_[size_t(last)].offset;
    const bool startLineComplete = std::any_of(text_.cbegin() + start, text_.cend(), isLineEnd);
    qsizetype first = startLineComplete ? last : last - 1;
    while (first > 0 && !entries_[size_t(first)].cuttable)
        --first;
    return std::max<qsizetype>(0, first);
}

void DocumentRender::writeFrom(qsizetype offset, const DocumentStyle& style, ImageSource& images,
                               bool fresh) {
    writeTree(Tree::parse(QStringView(text_).mid(offset)), offset, style, images, fresh,
              std::nullopt);
}

// A long list that ends the text grows by its last items: parsed again from the last item
// whose first line is finished, the items above it stay as they are. Only a tight list may:
// a blank line in the new items would space every item of the list apart.
bool DocumentRender::continueList(qsizetype first, const QString& text, const DocumentStyle& style,
                                  ImageSource& images) {
    if (!listItems_ || listItems_->entry != size_t(first) || !listItems_->tight)
        return false;
    const std::vector<ItemStart>& items = listItems_->items;
    const bool textNumbers = listItems_->ordered && listItems_->start != 1;
    if (items.size() < 2 || (!textNumbers && listItems_->list.isNull()))
        return false;
    // From the last item; its first line may still turn it into something else (a rule, a
    // paragraph line), and then from the one before it, whose first line is finished.
    std::optional<Tree> tree;
    std::size_t from = items.size() - 1;
    for (;; --from) {
        const QStringView tail = QStringView(text).mid(items[from].offset);
        if (mayDefineLinkReference(tail) ||
            wrapModeFor(text, items[from].offset) != document_->defaultTextOption().wrapMode())
            return false;
        Tree parsed = Tree::parse(tail);
        const Node list = parsed.root().firstChild();
        // The same marker goes on with the same list: parsed alone, the item reads as it does
        // in the whole text.
        if (list && list.kind() == NodeKind::list && list.startLine() == 1 && list.listTight() &&
            listMarker(tail) == listItems_->marker) {
            tree = std::move(parsed);
            break;
        }
        if (from == 1 || from + 1 < items.size())
            return false;
    }
    const ItemStart start = items[from];
    ListItems continued = *listItems_;
    continued.items.resize(from);
    continued.numbered = textNumbers ? int(from) : 0;
    entries_.resize(size_t(first) + 1);
    kept_ = int(first);
    text_ = text;
    style_ = style;
    // The item's first block stays in the document list, written again in place.
    int cut = start.position;
    bool fresh = start.fresh;
    const int firstBlock = start.fresh ? start.position : start.position + 1;
    const QTextBlock kept = document_->findBlock(firstBlock);
    if (!continued.list.isNull() && kept.position() == firstBlock &&
        kept.textList() == continued.list) {
        cut = firstBlock;
        fresh = true;
    }
    QTextCursor edit(document_.get());
    edit.beginEditBlock();
    truncateAt(cut);
    writeTree(*tree, start.offset, style, images, fresh, std::move(continued));
    edit.endEditBlock();
    noteOpenFence();
    return true;
}

void DocumentRender::writeTree(const Tree& tree, qsizetype offset, const DocumentStyle& style,
                               ImageSource& images, bool fresh,
                               std::optional<ListItems> continued) {
    const std::vector<qsizetype> starts = lineStarts(QStringView(text_).mid(offset));
    const auto offsetOf = [&](int startLine) {
        const size_t line = size_t(std::max(1, startLine) - 1);
        return offset + (line < starts.size() ? starts[line] : 0);
    };
    QTextCursor cursor(document_.get());
    cursor.movePosition(QTextCursor::End);
    NotingImages noting(images);
    BlockWriter writer(cursor, style, noting, fresh);
    for (Node block = tree.root().firstChild(); block; block = block.next()) {
        // The first block goes on with the list whose first items were kept.
        std::optional<ListItems> items = std::exchange(continued, std::nullopt);
        if (!items) {
            // A table that ends a paragraph above it takes over that paragraph's start line and
            // leaves it none, so neither marks where a new parse may begin.
            const bool cuttable = block.startLine() >= 1 && block.kind() != NodeKind::table;
            entries_.push_back(
                {offsetOf(block.startLine()), cursor.position(), writer.fresh(), cuttable});
        }
        const std::optional<ListContinuation> goesOn =
            items ? std::optional<ListContinuation>({items->list, items->start, items->numbered})
                  : std::nullopt;
        writer.write(block, goesOn ? &*goesOn : nullptr);
        if (block.kind() != NodeKind::list)
            continue;
        if (!items)
            items = ListItems{entries_.size() - 1,
                              {},
                              nullptr,
                              block.listStart(),
                              0,
                              block.listTight(),
                              block.listKind() == ListKind::ordered,
                              listMarker(QStringView(text_).mid(entries_.back().offset))};
        for (const BlockWriter::ItemMark& item : writer.items())
            items->items.push_back({offsetOf(item.line), item.position, item.fresh});
        items->list = writer.topList();
        items->numbered = writer.numbered();
        listItems_ = std::move(items);
    }
    // Kept when the blocks that showed them are written again: at worst one whole render more.
    pictures_ = pictures_ || noting.shown();
}

} // namespace markdown
