#include "chat/ReadableMarkdown.h"

#include "chat/Markdown.h"
#include "core/Text.h"

using markdown::Node;
using markdown::NodeKind;

namespace {

bool isInTightItem(const Node& paragraph) {
    const Node item = paragraph.parent();
    return item && item.kind() == NodeKind::item && item.parent().listTight();
}

bool isBlock(NodeKind kind) {
    switch (kind) {
    case NodeKind::blockQuote:
    case NodeKind::list:
    case NodeKind::item:
    case NodeKind::codeBlock:
    case NodeKind::htmlBlock:
    case NodeKind::paragraph:
    case NodeKind::heading:
    case NodeKind::thematicBreak:
    case NodeKind::table:
        return true;
    default:
        return false;
    }
}

// What an image writes: the plain text of its description, breaks as blanks (its "alt").
QString altText(const Node& image) {
    QString alt;
    markdown::Walker walker(image);
    while (const auto step = walker.next()) {
        switch (step->node.kind()) {
        case NodeKind::text:
        case NodeKind::code:
        case NodeKind::htmlInline:
            alt += step->node.literal();
            break;
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
            alt += QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return alt;
}

class ReadableWriter final {
public:
    QString write(const markdown::Tree& tree) {
        markdown::Walker walker(tree.root());
        while (const auto step = walker.next()) {
            const Node node = step->node;
            if (!step->entering) {
                leave(node);
            } else if (node.kind() == NodeKind::image) {
                out_ += altText(node);
                walker.skipChildren(node);
            } else {
                enter(node);
                if (isLeaf(node.kind())) {
                    leave(node);
                }
            }
        }
        return text::trimmed(collapsedLineFeeds());
    }

private:
    static bool isLeaf(NodeKind kind) {
        switch (kind) {
        case NodeKind::codeBlock:
        case NodeKind::htmlBlock:
        case NodeKind::thematicBreak:
        case NodeKind::text:
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
        case NodeKind::code:
        case NodeKind::htmlInline:
            return true;
        default:
            return false;
        }
    }

    void enter(const Node& node) {
        const NodeKind kind = node.kind();
        // A tight item's paragraph ends without a line feed, so a block after it starts one.
        const Node parent = node.parent();
        if (isBlock(kind) && parent && parent.kind() == NodeKind::item && node.previous() &&
            !out_.endsWith(QLatin1Char('\n'))) {
            out_ += QLatin1Char('\n');
        }
        switch (kind) {
        case NodeKind::item:
            out_ += QStringLiteral("\u2022 ");
            break;
        case NodeKind::text:
        case NodeKind::code:
        case NodeKind::codeBlock:
        case NodeKind::htmlBlock:
        case NodeKind::htmlInline:
            out_ += node.literal();
            break;
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
            out_ += QLatin1Char('\n');
            break;
        default:
            break;
        }
    }

    void leave(const Node& node) {
        switch (node.kind()) {
        case NodeKind::tableCell:
            out_ += QLatin1Char('\t');
            break;
        case NodeKind::paragraph:
            if (!isInTightItem(node)) {
                out_ += QLatin1Char('\n');
            }
            break;
        case NodeKind::item:
        case NodeKind::codeBlock:
        case NodeKind::blockQuote:
        case NodeKind::tableRow:
        case NodeKind::heading:
            out_ += QLatin1Char('\n');
            break;
        default:
            break;
        }
        const Node parent = node.parent();
        if (parent && parent.kind() == NodeKind::document) {
            out_ += QLatin1Char('\n');
        }
    }

    // Every run of three or more line feeds becomes two.
    QString collapsedLineFeeds() const {
        QString result;
        result.reserve(out_.size());
        qsizetype run = 0;
        for (const QChar c : out_) {
            run = c == QLatin1Char('\n') ? run + 1 : 0;
            if (run <= 2) {
                result += c;
            }
        }
        return result;
    }

    QString out_;
};

} // namespace

QString readableMarkdown(const markdown::Tree& tree) {
    return ReadableWriter().write(tree);
}

QString readableMarkdown(const QString& markdown) {
    return readableMarkdown(markdown::Tree::parse(markdown));
}

qsizetype visibleCharacterCount(const QString& text) {
    qsizetype count = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text[i];
        if (unit.isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
            ++i; // the trim set lies in the basic plane
            ++count;
        } else if (!text::isTrimSpace(unit.unicode())) {
            ++count;
        }
    }
    return count;
}
