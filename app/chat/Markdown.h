// GitHub-flavoured Markdown (tables, strikethrough, autolinks, task lists, the tag filter; no
// footnotes) parsed once into an owned tree. The reply view, the readable text and the copied
// HTML all read this one tree, so one parser decides every construct for all of them.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct cmark_node;
struct cmark_parser;
struct cmark_iter;

namespace markdown {

enum class NodeKind {
    document,
    blockQuote,
    list,
    item,
    codeBlock,
    htmlBlock,
    paragraph,
    heading,
    thematicBreak,
    table,
    tableRow,
    tableCell,
    text,
    softBreak,
    lineBreak,
    code,
    htmlInline,
    emphasis,
    strong,
    link,
    image,
    strikethrough,
    other, // a kind no enabled extension produces
};

enum class ListKind { bullet, ordered };
enum class CellAlignment { none, left, center, right };

// A handle to one node of a Tree, valid while the tree lives. A null handle (no such
// neighbour) converts to false, so `for (Node c = n.firstChild(); c; c = c.next())` walks the
// children.
class Node final {
public:
    Node() = default;
    explicit operator bool() const { return node_ != nullptr; }
    friend bool operator==(const Node&, const Node&) = default;

    NodeKind kind() const;

    Node parent() const;
    Node firstChild() const;
    Node lastChild() const;
    Node next() const;
    Node previous() const;

    // The text of text, code, code block and raw HTML nodes; empty for the others.
    QString literal() const;
    // The same as the parser holds it, in UTF-8 and without a copy; valid while the tree lives.
    QByteArrayView literalUtf8() const;
    // Links and images.
    QString url() const;
    QString title() const;
    // Headings: 1 to 6.
    int headingLevel() const;
    // Lists.
    ListKind listKind() const;
    int listStart() const;
    bool listTight() const;
    // Code blocks: the info string after the opening fence.
    QString fenceInfo() const;
    // Items: whether the task marker is checked; none for an item without one.
    std::optional<bool> taskChecked() const;
    // Tables: one alignment per column.
    std::vector<CellAlignment> tableAlignments() const;
    // Table rows: whether this is the header row.
    bool isHeaderRow() const;

    // Source position, 1-based lines and byte columns of the parsed text.
    int startLine() const;
    int endLine() const;

private:
    friend class Tree;
    friend class Walker;
    explicit Node(cmark_node* node)
        : node_(node) {}

    cmark_node* node_{};
};

// The plain text of an image's description, as the HTML rendering writes its "alt": the text of
// its text, code and raw HTML nodes, breaks as blanks.
std::string imageAltUtf8(Node image);

// Whether the text holds NUL or an unpaired surrogate, which a parse reads as U+FFFD.
bool needsSanitizing(QStringView source);

// The owned result of one parse.
class Tree final {
public:
    // Lines may end in LF, CR or CRLF. NUL and lone surrogates are read as U+FFFD.
    static Tree parse(QStringView source);

    Tree(Tree&&) noexcept;
    Tree& operator=(Tree&&) noexcept;
    ~Tree();

    Node root() const;

    // The HTML rendering of this tree with the same extensions, in the safe mode: raw HTML is
    // left out and links with dangerous schemes lose their target.
    QString html() const;
    // The same in UTF-8, as the renderer writes it, with room for one more character (the copied
    // HTML ends with one more line feed).
    std::string htmlUtf8() const;

private:
    struct Parts;
    explicit Tree(std::unique_ptr<Parts> parts);

    std::unique_ptr<Parts> parts_;
};

// A depth-first walk without recursion, so deeply nested input cannot exhaust the stack.
// Nodes that can hold children are met twice, entering and leaving; leaves only entering.
class Walker final {
public:
    struct Step {
        Node node;
        bool entering{};
    };

    explicit Walker(Node root);
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;
    ~Walker();

    std::optional<Step> next();

    // Leaves out the rest of `node`'s subtree and its leaving step: the walk goes on after it.
    void skipChildren(Node node);

private:
    cmark_iter* iter_{};
};

} // namespace markdown
