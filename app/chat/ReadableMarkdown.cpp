#include "chat/ReadableMarkdown.h"

#include "chat/Markdown.h"
#include "core/Text.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

using markdown::Node;
using markdown::NodeKind;

namespace {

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

void appendBytes(std::string& out, QByteArrayView text) {
    out.append(text.data(), std::size_t(text.size()));
}

std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point of one whole UTF-8 sequence.
char32_t decodeSequence(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence.front());
    char32_t codePoint = sequence.size() == 1 ? lead : lead & (0x7F >> sequence.size());
    for (const char c : sequence.substr(1)) {
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(c) & 0x3F);
    }
    return codePoint;
}

// Removes the trim set at both ends of valid UTF-8 (the parser's text is valid), without the
// round trip through UTF-16.
void trimUtf8(std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!text::isTrimSpace(decodeSequence(std::string_view(text).substr(start, end - start)))) {
            break;
        }
        end = start;
    }
    text.resize(end);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(text[begin])), text.size() - begin);
        if (!text::isTrimSpace(decodeSequence(std::string_view(text).substr(begin, length)))) {
            break;
        }
        begin += length;
    }
    text.erase(0, begin);
}

class ReadableWriter final {
public:
    std::string write(const markdown::Tree& tree) {
        markdown::Walker walker(tree.root());
        while (const auto step = walker.next()) {
            const Node node = step->node;
            if (!step->entering) {
                const Frame frame = open_.back();
                open_.pop_back();
                leave(frame.kind);
                continue;
            }
            const NodeKind kind = node.kind();
            if (kind == NodeKind::image) {
                out_ += markdown::imageAltUtf8(node);
                walker.skipChildren(node);
            } else if (isLeaf(kind)) {
                enter(node, kind);
                leave(kind);
            } else {
                enter(node, kind);
                open_.push_back({kind, kind == NodeKind::list && node.listTight()});
            }
        }
        collapseLineFeeds();
        trimUtf8(out_);
        return std::move(out_);
    }

private:
    // An open container; for a list, whether it is tight.
    struct Frame {
        NodeKind kind;
        bool tight;
    };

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

    // The kind of the innermost open container; the document itself has none.
    NodeKind parentKind() const { return open_.empty() ? NodeKind::other : open_.back().kind; }

    void enter(const Node& node, NodeKind kind) {
        // A tight item's paragraph ends without a line feed, so a block after it starts one.
        if (parentKind() == NodeKind::item && isBlock(kind) &&
            (out_.empty() || out_.back() != '\n') && node.previous()) {
            out_ += '\n';
        }
        switch (kind) {
        case NodeKind::item:
            out_ += "\xE2\x80\xA2 "; // a bullet and a blank
            break;
        case NodeKind::text:
        case NodeKind::code:
        case NodeKind::codeBlock:
        case NodeKind::htmlBlock:
        case NodeKind::htmlInline:
            appendBytes(out_, node.literalUtf8());
            break;
        case NodeKind::softBreak:
        case NodeKind::lineBreak:
            out_ += '\n';
            break;
        default:
            break;
        }
    }

    // Called with the node's own frame already closed, so the parent is on top.
    void leave(NodeKind kind) {
        switch (kind) {
        case NodeKind::tableCell:
            out_ += '\t';
            break;
        case NodeKind::paragraph:
            if (!(parentKind() == NodeKind::item && open_.size() >= 2 &&
                  open_[open_.size() - 2].tight)) { // no <p> in a tight list's item
                out_ += '\n';
            }
            break;
        case NodeKind::item:
        case NodeKind::codeBlock:
        case NodeKind::blockQuote:
        case NodeKind::tableRow:
        case NodeKind::heading:
            out_ += '\n';
            break;
        default:
            break;
        }
        if (parentKind() == NodeKind::document) {
            out_ += '\n';
        }
    }

    // Every run of three or more line feeds becomes two.
    void collapseLineFeeds() {
        std::size_t kept = 0;
        std::size_t run = 0;
        for (const char c : out_) {
            run = c == '\n' ? run + 1 : 0;
            if (run <= 2) {
                out_[kept++] = c;
            }
        }
        out_.resize(kept);
    }

    // UTF-8 as the parser holds the text, decoded once at the end.
    std::string out_;
    std::vector<Frame> open_;
};

} // namespace

std::string readableMarkdownUtf8(const markdown::Tree& tree) {
    return ReadableWriter().write(tree);
}

QString readableMarkdown(const markdown::Tree& tree) {
    const std::string readable = readableMarkdownUtf8(tree);
    return QString::fromUtf8(readable.data(), qsizetype(readable.size()));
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
