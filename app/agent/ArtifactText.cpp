/*
 * Turns Markdown into a small tree of HTML-like elements and text nodes, and offers the helpers
 * that read such a tree. The builder follows the parser's enter and leave steps with a stack of
 * open elements, gathering text until an element or block boundary ends the run. From the tree
 * come plain text and table rows; column widths are worked out from those rows, and a separate
 * helper escapes text for XML. Tree walks use heap stacks instead of recursion, and so does the
 * node destructor, so deep nesting does not use up the call stack.
 */
#include "agent/ArtifactText.h"

#include "chat/Markdown.h"
#include "core/Text.h"

#include <algorithm>
#include <array>
#include <string>

namespace artifactText {
namespace {

using MdNode = ::markdown::Node;
using ::markdown::NodeKind;

Node textNode(QString text) {
    Node node;
    node.text = std::move(text);
    return node;
}

Node element(QString tag) {
    Node node;
    node.tag = std::move(tag);
    return node;
}

// Without its final line end, so that no document ends a block with an empty line.
QString withoutFinalLineEnd(QString text) {
    // Takes off one line end at most, either "\n" or "\r\n": "a\n\n" becomes "a\n", so blank lines
    // that belong to the content survive.
    if (text.endsWith(u'\n'))
        text.chop(1);
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

QString alignmentName(::markdown::CellAlignment alignment) {
    switch (alignment) {
    case ::markdown::CellAlignment::left:
        return QStringLiteral("left");
    case ::markdown::CellAlignment::center:
        return QStringLiteral("center");
    case ::markdown::CellAlignment::right:
        return QStringLiteral("right");
    case ::markdown::CellAlignment::none:
        // No alignment gives an empty name, which openCell takes as a sign to leave the attribute
        // out.
        break;
    }
    return {};
}

// Builds the element tree along the parser's non-recursive walk. Text runs gather as UTF-8 and
// become one text node when an element or a block boundary ends them.
class TreeBuilder final {
public:
    std::vector<Node> build(QStringView source) {
        // The tree has to live through the whole walk, because the frames hold nodes that refer to
        // it.
        const ::markdown::Tree tree = ::markdown::Tree::parse(source);
        ::markdown::Walker walker(tree.root());
        while (const auto step = walker.next()) {
            if (step->entering) {
                enter(step->node, walker);
            } else if (!frames_.empty() && frames_.back().source == step->node) {
                flush();
                frames_.pop_back();
            }
        }
        // Moves the result out of the builder, which therefore serves for one build only.
        return std::move(root_.children);
    }

private:
    // An open source node and the element its content goes into: its own, or for a paragraph
    // that a tight list leaves out, the list item's.
    struct Frame {
        MdNode source;
        // Points into the parent's children vector, which may move its elements when it grows.
        // This holds because new children go only to the innermost open element: while a child is
        // open, nothing is appended to the vector that contains it.
        Node* element;
    };

    Node& current() { return *frames_.back().element; }

    // Has to run before anything is appended or the current element changes, or text would land
    // after its successor or in the wrong element. For "a *b*" the run "a " becomes a text node
    // before the em is added. Empty runs make no node.
    void flush() {
        if (pending_.empty())
            return;
        current().children.push_back(
            textNode(QString::fromUtf8(pending_.data(), qsizetype(pending_.size()))));
        pending_.clear();
    }

    Node& add(Node node) {
        flush();
        return current().children.emplace_back(std::move(node));
    }

    // Most children become one node each; merged text only leaves room unused.
    static void reserveChildren(Node& element, MdNode source) {
        std::size_t count = 0;
        for (MdNode child = source.firstChild(); child; child = child.next())
            ++count;
        element.children.reserve(count);
    }

    // The returned reference serves for adding attributes straight away; it must not be kept once
    // the parent can receive further children.
    Node& open(MdNode source, QString tag) {
        Node& opened = add(element(std::move(tag)));
        reserveChildren(opened, source);
        frames_.push_back({source, &opened});
        return opened;
    }

    // The frame repeats the enclosing element, so the content lands there without a wrapper.
    // Flushing here and again on leaving keeps the text of neighbouring paragraphs in separate
    // nodes.
    void openTransparent(MdNode source) {
        flush();
        frames_.push_back({source, frames_.back().element});
    }

    static bool inTightItem(MdNode paragraph) {
        const MdNode item = paragraph.parent();
        if (!item || item.kind() != NodeKind::item)
            return false;
        const MdNode list = item.parent();
        return list && list.listTight();
    }

    // The parser's rows sit directly under the table, while the output groups them. A header row
    // and two body rows give a thead with one tr and a tbody with two, as the second body row
    // finds the tbody already last. The frame points at the tr, so that cells go there and not
    // into the table.
    void openRow(MdNode row) {
        flush();
        Node& table = current();
        Node* section = nullptr;
        if (row.isHeaderRow()) {
            section = &table.children.emplace_back(element(QStringLiteral("thead")));
        } else if (!table.children.empty() && table.children.back().tag == u"tbody") {
            section = &table.children.back();
        } else {
            section = &table.children.emplace_back(element(QStringLiteral("tbody")));
        }
        Node& tr = section->children.emplace_back(element(QStringLiteral("tr")));
        frames_.push_back({row, &tr});
    }

    void openCell(MdNode cell) {
        // Read before the cell is added, when the number of cells already in the row is the new
        // cell's index. A row with more cells than the table has alignments leaves the extra ones
        // without the attribute.
        const std::size_t column = current().children.size();
        Node& opened =
            open(cell, cell.parent().isHeaderRow() ? QStringLiteral("th") : QStringLiteral("td"));
        if (column < alignments_.size()) {
            const QString align = alignmentName(alignments_[column]);
            if (!align.isEmpty())
                opened.attributes.append({QStringLiteral("align"), align});
        }
    }

    void addCodeBlock(MdNode block) {
        Node& pre = add(element(QStringLiteral("pre")));
        Node& code = pre.children.emplace_back(element(QStringLiteral("code")));
        // Only the first word of the fence line names the language: "cpp numbered" gives the class
        // "language-cpp". Without any word the class is left out.
        const QString language = block.fenceInfo().section(u' ', 0, 0, QString::SectionSkipEmpty);
        if (!language.isEmpty())
            code.attributes.append(
                {QStringLiteral("class"), QStringLiteral("language-") + language});
        QString body = withoutFinalLineEnd(block.literal());
        if (!body.isEmpty())
            code.children.push_back(textNode(std::move(body)));
    }

    // The image's inline content is flattened into the alt text. The caller then skips the
    // children, since walking them would put the same words into the document a second time.
    void addImage(MdNode image) {
        Node img = element(QStringLiteral("img"));
        img.attributes.append({QStringLiteral("src"), image.url()});
        img.attributes.append(
            {QStringLiteral("alt"), QString::fromStdString(::markdown::imageAltUtf8(image))});
        if (const QString title = image.title(); !title.isEmpty())
            img.attributes.append({QStringLiteral("title"), title});
        add(std::move(img));
    }

    // Containers push a frame that build pops at the matching leave step; leaves are added
    // complete and push none. A new container kind has to push exactly one frame under its own
    // node, or its content ends up in the parent.
    void enter(MdNode node, ::markdown::Walker& walker) {
        switch (node.kind()) {
        case NodeKind::document:
            reserveChildren(root_, node);
            frames_.push_back({node, &root_});
            break;
        case NodeKind::blockQuote:
            open(node, QStringLiteral("blockquote"));
            break;
        case NodeKind::list:
            if (node.listKind() == ::markdown::ListKind::ordered) {
                Node& ol = open(node, QStringLiteral("ol"));
                // HTML numbers an ordered list from 1 by default, so only another start is written
                // out.
                if (node.listStart() != 1)
                    ol.attributes.append(
                        {QStringLiteral("start"), QString::number(node.listStart())});
            } else {
                open(node, QStringLiteral("ul"));
            }
            break;
        case NodeKind::item:
            // The optional tells a task item from an ordinary one, and its value tells whether it
            // is ticked. An unticked task therefore still gets its check box, only without the
            // checked attribute.
            if (const std::optional<bool> checked = node.taskChecked()) {
                Node& li = open(node, QStringLiteral("li"));
                Node& input = li.children.emplace_back(element(QStringLiteral("input")));
                input.attributes.append({QStringLiteral("type"), QStringLiteral("checkbox")});
                // An attribute with an empty value is still present: attribute() returns an empty
                // string for it and no value when it is missing.
                if (*checked)
                    input.attributes.append({QStringLiteral("checked"), QString()});
                input.attributes.append({QStringLiteral("disabled"), QString()});
            } else {
                open(node, QStringLiteral("li"));
            }
            break;
        case NodeKind::paragraph:
            if (inTightItem(node))
                openTransparent(node);
            else
                open(node, QStringLiteral("p"));
            break;
        case NodeKind::heading:
            open(node,
                 QStringLiteral("h") + QString::number(std::clamp(node.headingLevel(), 1, 6)));
            break;
        case NodeKind::table:
            // Replaced at each table and read by openCell for the cells that follow.
            alignments_ = node.tableAlignments();
            open(node, QStringLiteral("table"));
            break;
        case NodeKind::tableRow:
            openRow(node);
            break;
        case NodeKind::tableCell:
            openCell(node);
            break;
        case NodeKind::emphasis:
            open(node, QStringLiteral("em"));
            break;
        case NodeKind::strong:
            open(node, QStringLiteral("strong"));
            break;
        case NodeKind::strikethrough:
            open(node, QStringLiteral("del"));
            break;
        case NodeKind::link: {
            Node& a = open(node, QStringLiteral("a"));
            a.attributes.append({QStringLiteral("href"), node.url()});
            if (const QString title = node.title(); !title.isEmpty())
                a.attributes.append({QStringLiteral("title"), title});
            break;
        }
        case NodeKind::image:
            addImage(node);
            walker.skipChildren(node);
            break;
        case NodeKind::codeBlock:
            addCodeBlock(node);
            break;
        case NodeKind::htmlBlock:
            // Never interpreted: the markup is the text the model wrote.
            if (QString literal = withoutFinalLineEnd(node.literal()); !literal.isEmpty())
                add(textNode(std::move(literal)));
            break;
        case NodeKind::thematicBreak:
            add(element(QStringLiteral("hr")));
            break;
        case NodeKind::lineBreak:
            add(element(QStringLiteral("br")));
            break;
        case NodeKind::code: {
            Node& code = add(element(QStringLiteral("code")));
            code.children.push_back(textNode(node.literal()));
            break;
        }
        case NodeKind::text:
        case NodeKind::htmlInline:
            // Inline HTML joins the surrounding text as written, so "a <b>" stays one text node
            // and is not read as markup.
            pending_.append(node.literalUtf8().data(), std::size_t(node.literalUtf8().size()));
            break;
        case NodeKind::softBreak:
            pending_ += '\n';
            break;
        case NodeKind::other:
            // A container of a kind no enabled extension makes: its content joins the parent's.
            if (node.firstChild())
                openTransparent(node);
            break;
        }
    }

    Node root_;
    std::vector<Frame> frames_;
    // Collected as bytes and converted once in flush, so adjoining text pieces, inline HTML and
    // soft breaks become a single node.
    std::string pending_;
    std::vector<::markdown::CellAlignment> alignments_;
};

// A parent being walked, the index of its next child, and where its text began.
struct PlainStep {
    const Node* node;
    std::size_t next;
    qsizetype start;
};

// The text nodes below node, joined; nothing else counts.
QString textContent(const Node& node) {
    QString out;
    std::vector<const Node*> pending{&node};
    while (!pending.empty()) {
        const Node* at = pending.back();
        pending.pop_back();
        if (at->isText()) {
            out += at->text;
            continue;
        }
        // Pushed in reverse so that the first child is popped first and the text comes out in
        // document order.
        for (auto child = at->children.rbegin(); child != at->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return out;
}

} // namespace

Node::~Node() {
    // Descendants that have children of their own are taken apart on a heap list instead of by
    // nested destructors; the others go at once.
    std::vector<Node> pending;
    // Moving a parent onto the list leaves its old place without children, so clear() destroys
    // only nodes that have nothing below them and nesting adds no call depth.
    const auto takeParents = [&pending](std::vector<Node>& nodes) {
        for (Node& node : nodes) {
            if (!node.children.empty())
                pending.push_back(std::move(node));
        }
        nodes.clear();
    };
    takeParents(children);
    while (!pending.empty()) {
        Node last = std::move(pending.back());
        pending.pop_back();
        // Empties the node before it goes out of scope, so its own destructor finds no children
        // left to take apart.
        takeParents(last.children);
    }
}

// Table cells and inline tags are not in the list, and a text node's empty tag gives false. plain
// uses this to decide where a list item needs a line break.
bool isBlockTag(QStringView tag) {
    static const std::array<QLatin1String, 17> blocks{
        QLatin1String("p"),     QLatin1String("h1"),         QLatin1String("h2"),
        QLatin1String("h3"),    QLatin1String("h4"),         QLatin1String("h5"),
        QLatin1String("h6"),    QLatin1String("ul"),         QLatin1String("ol"),
        QLatin1String("li"),    QLatin1String("blockquote"), QLatin1String("pre"),
        QLatin1String("table"), QLatin1String("thead"),      QLatin1String("tbody"),
        QLatin1String("tr"),    QLatin1String("hr")};
    return std::find(blocks.begin(), blocks.end(), tag) != blocks.end();
}

std::optional<QString> Node::attribute(QStringView name) const {
    for (const Attribute& attribute : attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return std::nullopt;
}

std::vector<Node> markdown(QStringView text) {
    return TreeBuilder().build(text);
}

// Writes the text below a node without markup. Line feeds are added for br and between the
// children of an li when either neighbour is a block: an item holding "a" and a nested list with
// "b" gives "a\nb". Children of other elements are joined with nothing between them, so separate
// blocks are best passed one by one.
QString plain(const Node& node) {
    QString out;
    std::vector<PlainStep> open;
    const auto visit = [&](const Node& at) {
        if (at.isText()) {
            out += at.text;
        } else if (at.tag == u"br") {
            out += u'\n';
        } else if (at.tag == u"img") {
            out += at.attribute(u"alt").value_or(QString());
        } else {
            open.push_back({&at, 0, out.size()});
        }
    };
    visit(node);
    while (!open.empty()) {
        PlainStep& step = open.back();
        const std::vector<Node>& children = step.node->children;
        if (step.next < children.size()) {
            // The index is advanced and copied before visit, which may grow the stack and leave
            // step dangling; step is not used after that call.
            const std::size_t index = step.next++;
            // A check box before the first block gives no text, so no line either.
            if (index > 0 && step.node->tag == u"li" && out.size() > step.start &&
                (isBlockTag(children[index].tag) || isBlockTag(children[index - 1].tag)))
                out += u'\n';
            visit(children[index]);
            continue;
        }
        const Node* done = step.node;
        open.pop_back();
        // The target follows the link's text once all its children are written, so "[a](b)" reads
        // "a (b)".
        if (done->tag == u"a") {
            if (const std::optional<QString> href = done->attribute(u"href"))
                out += QStringLiteral(" (") + *href + u')';
        }
    }
    return out;
}

QList<QStringList> table(const Node& element) {
    QList<QStringList> rows;
    std::vector<const Node*> pending{&element};
    while (!pending.empty()) {
        const Node* at = pending.back();
        pending.pop_back();
        // A row is taken whole and not descended into; thead and tbody are merely passed through,
        // which keeps the header row first. Rows keep their own cell counts and may differ in
        // length.
        if (at->tag == u"tr") {
            QStringList row;
            for (const Node& cell : at->children)
                row.append(textContent(cell));
            rows.append(std::move(row));
            continue;
        }
        for (auto child = at->children.rbegin(); child != at->children.rend(); ++child)
            pending.push_back(&*child);
    }
    return rows;
}

// The widest row sets the number of columns, and no rows give an empty list. Lengths are in code
// points, held between 8 and 40: columns whose longest cells have 2, 20 and 55 give 8, 20 and 40.
QList<double> widths(const QList<QStringList>& rows) {
    qsizetype columns = 0;
    for (const QStringList& row : rows)
        columns = std::max(columns, row.size());
    QList<double> result(columns, 0.0);
    QList<qsizetype> longest(columns, 0);
    for (const QStringList& row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i)
            longest[i] = std::max(longest[i], text::codePointLength(row[i]));
    }
    for (qsizetype i = 0; i < columns; ++i)
        result[i] = double(std::clamp<qsizetype>(longest[i], 8, 40));
    return result;
}

// Escapes text for XML element content; quotes stay as they are, so it does not suit quoted
// attribute values. A '>' is replaced only after "]]", a sequence XML forbids in character data.
// The listed control characters become hexadecimal references, U+001F for example "&#x1F;", while
// tab, line feed, carriage return and U+0085 pass unchanged. Surrogate pairs are copied unit by
// unit and stay whole.
QString x(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit == u'&') {
            out += QLatin1String("&amp;");
        } else if (unit == u'<') {
            out += QLatin1String("&lt;");
        } else if (unit == u'>' && i >= 2 && text[i - 1] == u']' && text[i - 2] == u']') {
            out += QLatin1String("&gt;");
        } else if ((unit >= 0x01 && unit <= 0x08) || unit == 0x0B || unit == 0x0C ||
                   (unit >= 0x0E && unit <= 0x1F) || (unit >= 0x7F && unit <= 0x84) ||
                   (unit >= 0x86 && unit <= 0x9F)) {
            out += QLatin1String("&#x") + QString::number(unit, 16).toUpper() + u';';
        } else {
            out += QChar(unit);
        }
    }
    return out;
}

} // namespace artifactText
