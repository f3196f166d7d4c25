// The text routines the agent's file writers share: a Markdown reply as a tree of HTML-named
// elements, its plain text and table rows, column widths, and XML character data.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <vector>

namespace artifactText {

struct Attribute {
    QString name;
    QString value;
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

// An element (a tag such as "p", "li" or "a", its attributes and children) or, with an empty tag,
// a text node holding its characters unescaped. Moved, never copied, and destroyed without
// recursion, so a tree nested thousands deep cannot exhaust the stack.
struct Node {
    QString tag;
    QString text;
    QList<Attribute> attributes;
    std::vector<Node> children;

    Node() = default;
    Node(Node&&) noexcept = default;
    Node& operator=(Node&&) noexcept = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    bool isText() const { return tag.isEmpty(); }
    std::optional<QString> attribute(QStringView name) const;
};

// The tags of blocks: paragraphs, headings, lists and their items, quotes, code, tables and rules.
bool isBlockTag(QStringView tag);

// The top-level nodes of GitHub-flavoured Markdown, named as its standard HTML rendering names
// them. Raw HTML stays literal text; a code block's text has no final line end.
std::vector<Node> markdown(QStringView text);

// The node's text as it reads: breaks as line feeds, images as their "alt", links followed by
// their address in parentheses, and the blocks of a list item on lines of their own.
QString plain(const Node& node);

// One row per "tr" in document order, each field the text content of one of its cells.
QList<QStringList> table(const Node& element);

// Per column (as many as the longest row has fields) the largest code-point count of its
// fields, kept between 8 and 40.
QList<double> widths(const QList<QStringList>& rows);

// Text for XML character data: "&", "<" and the "]]>" sequence escaped, and the control
// characters XML 1.0 discourages written as character references.
QString x(QStringView text);

} // namespace artifactText
