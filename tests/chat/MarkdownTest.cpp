/*
 * Checks the Markdown parser through the tree it builds, the walker over that tree and the HTML
 * rendered from it. The structural cases go through outlineOf, which parses a source, walks the
 * tree once and flattens it to a line such as document(p(text:a)), so a case is just a name, a
 * source and an expected line. What the outline leaves out, such as heading levels, line numbers
 * and task states, is read from the nodes directly in separate tests. The last test feeds very
 * large or deeply nested input and checks that parsing and walking get to the end.
 */
#include "chat/Markdown.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using markdown::CellAlignment;
using markdown::ListKind;
using markdown::Node;
using markdown::NodeKind;
using markdown::Tree;
using markdown::Walker;

namespace {

// These short names are the vocabulary of the expected outlines and of the list in the walker
// test, so renaming one means changing those too. The switch has no default, which lets a compiler
// warn about a kind without a name; the "?" after it catches a value outside the enumerators.
const char* kindName(NodeKind kind) {
    switch (kind) {
    case NodeKind::document:
        return "document";
    case NodeKind::blockQuote:
        return "quote";
    case NodeKind::list:
        return "list";
    case NodeKind::item:
        return "item";
    case NodeKind::codeBlock:
        return "codeBlock";
    case NodeKind::htmlBlock:
        return "htmlBlock";
    case NodeKind::paragraph:
        return "p";
    case NodeKind::heading:
        return "h";
    case NodeKind::thematicBreak:
        return "hr";
    case NodeKind::table:
        return "table";
    case NodeKind::tableRow:
        return "row";
    case NodeKind::tableCell:
        return "cell";
    case NodeKind::text:
        return "text";
    case NodeKind::softBreak:
        return "soft";
    case NodeKind::lineBreak:
        return "br";
    case NodeKind::code:
        return "code";
    case NodeKind::htmlInline:
        return "html";
    case NodeKind::emphasis:
        return "em";
    case NodeKind::strong:
        return "strong";
    case NodeKind::link:
        return "link";
    case NodeKind::image:
        return "image";
    case NodeKind::strikethrough:
        return "del";
    case NodeKind::other:
        return "other";
    }
    return "?";
}

// Has to agree with the kinds for which the walker gives no leaving step. outline opens a bracket
// for a kind not listed here and closes one on each leaving step, so a mismatch in either
// direction unbalances the brackets. A kind added later counts as a container until it is listed.
bool isLeaf(NodeKind kind) {
    switch (kind) {
    case NodeKind::text:
    case NodeKind::softBreak:
    case NodeKind::lineBreak:
    case NodeKind::code:
    case NodeKind::htmlInline:
    case NodeKind::codeBlock:
    case NodeKind::htmlBlock:
    case NodeKind::thematicBreak:
        return true;
    default:
        return false;
    }
}

// The tree as nested kinds, with literals and link targets after a colon.
QString outline(const Tree& tree) {
    QString out;
    Walker walker(tree.root());
    // True while nothing has been written since the last opening bracket, when no separating space
    // is wanted. It starts true so that the document itself gets no leading space.
    bool opened = true;
    while (auto step = walker.next()) {
        const Node node = step->node;
        if (!step->entering) {
            out += QLatin1Char(')');
            opened = false;
            continue;
        }
        if (!opened)
            out += QLatin1Char(' ');
        out += QLatin1String(kindName(node.kind()));
        // A container without a literal prints as its bare kind. A text keeps its own blanks,
        // which is why the autolink case expects two before link: one ends the literal "see ", the
        // other is the separator.
        if (!node.literal().isEmpty())
            out += QLatin1Char(':') + node.literal();
        // The colon is written even for an empty target, so a link without one would show as
        // link:( and still differ from a node that has no target at all.
        if (node.kind() == NodeKind::link || node.kind() == NodeKind::image)
            out += QLatin1Char(':') + node.url();
        // A leaf leaves this false, so its next sibling is set apart by a space. An empty
        // container still gets both brackets, as item() in the emptyListItem case.
        opened = !isLeaf(node.kind());
        if (opened)
            out += QLatin1Char('(');
    }
    return out;
}

QString outlineOf(const char* source) {
    // The temporary tree lives until outline has returned, so the walker never outlasts it, and
    // the returned string holds its own text.
    return outline(Tree::parse(QString::fromUtf8(source)));
}

struct OutlineCase {
    // Becomes the suffix of the generated test name, so it has to be unique among the cases and
    // made of letters, digits or underscores.
    const char* name;
    const char* source;
    const char* expected;
};

class MarkdownOutline : public testing::TestWithParam<OutlineCase> {};

TEST_P(MarkdownOutline, ParsesAsGitHubFlavouredMarkdown) {
    EXPECT_EQ(outlineOf(GetParam().source).toStdString(), GetParam().expected);
}

// The three line-ending forms must give the same two paragraphs, a lone CR counting as a full line
// end. The taskList outline shows no state, because that is neither kind nor literal;
// NodesAnswerTheirAttributes reads it instead. In footnotesOff the marker stays in one text node
// with the letter before it. The link case keeps a bare & because the outline holds the target
// itself, not HTML.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkdownOutline,
    testing::Values(
        OutlineCase{"crlf", "a\r\n\r\nb", "document(p(text:a) p(text:b))"},
        OutlineCase{"cr", "a\r\rb", "document(p(text:a) p(text:b))"},
        OutlineCase{"lf", "a\n\nb", "document(p(text:a) p(text:b))"},
        OutlineCase{"softBreakCr", "a\rb", "document(p(text:a soft text:b))"},
        OutlineCase{"strikethrough", "~~x~~", "document(p(del(text:x)))"},
        OutlineCase{"autolink", "see www.a.b now",
                    "document(p(text:see  link:http://www.a.b(text:www.a.b) text: now))"},
        OutlineCase{"table", "| a | b |\n| - | - |\n| c | d |",
                    "document(table(row(cell(text:a) cell(text:b)) row(cell(text:c) "
                    "cell(text:d))))"},
        OutlineCase{"taskList", "- [x] done\n- [ ] open",
                    "document(list(item(p(text:done)) item(p(text:open))))"},
        OutlineCase{"rawHtmlKeptAsNode", "<b>x</b>", "document(p(html:<b> text:x html:</b>))"},
        OutlineCase{"footnotesOff", "a[^1]", "document(p(text:a[^1]))"},
        OutlineCase{"link", "[x](https://a.b/c?d=1&e=2)",
                    "document(p(link:https://a.b/c?d=1&e=2(text:x)))"},
        OutlineCase{"image", "![cat](http://h/a.png)",
                    "document(p(image:http://h/a.png(text:cat)))"},
        OutlineCase{"emptyListItem", "-", "document(list(item()))"}),
    [](const testing::TestParamInfo<OutlineCase>& info) { return info.param.name; });

// Seven UTF-16 units go in: the NUL, the high surrogate before b and the low surrogate after it
// each turn into U+FFFD, while the final D83D DE00 is a proper pair and must survive as U+1F600.
TEST(Markdown, NulAndLoneSurrogatesBecomeReplacementCharacters) {
    const QChar units[] = {QChar(u'a'),   QChar(u'\0'),  QChar(0xD800), QChar(u'b'),
                           QChar(0xDC00), QChar(0xD83D), QChar(0xDE00)};
    // The view gets an explicit length, so the NUL in second place does not end the input.
    const Tree tree = Tree::parse(QStringView(units, std::size(units)));
    const Node text = tree.root().firstChild().firstChild();
    ASSERT_EQ(text.kind(), NodeKind::text);
    EXPECT_EQ(text.literal(), QString::fromUtf8("a\uFFFD\uFFFDb\uFFFD\U0001F600"));
}

// Steps through the top-level blocks of one source with next(), so the order of the blocks in the
// string is the order of the checks. Lines count from 1 and blank lines count too; a line added
// near the top shifts the later expectations.
TEST(Markdown, NodesAnswerTheirAttributes) {
    const Tree tree = Tree::parse(QString::fromUtf8(
        "## Head\n\n3. three\n4. four\n\n- [x] done\n- [ ] open\n- plain\n\n```cpp\nint x;\n```\n\n"
        "| l | c | r | n |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |\n\n[t](/u \"Title\")"));
    Node node = tree.root().firstChild();
    EXPECT_EQ(node.kind(), NodeKind::heading);
    EXPECT_EQ(node.headingLevel(), 2);
    EXPECT_EQ(node.startLine(), 1);

    node = node.next();
    ASSERT_EQ(node.kind(), NodeKind::list);
    EXPECT_EQ(node.listKind(), ListKind::ordered);
    EXPECT_EQ(node.listStart(), 3);
    EXPECT_TRUE(node.listTight());
    EXPECT_EQ(node.startLine(), 3);

    node = node.next();
    ASSERT_EQ(node.kind(), NodeKind::list);
    EXPECT_EQ(node.listKind(), ListKind::bullet);
    const Node first = node.firstChild();
    EXPECT_EQ(first.taskChecked(), std::optional<bool>(true));
    EXPECT_EQ(first.next().taskChecked(), std::optional<bool>(false));
    // The third item has no box, and that must differ from an unchecked one: no value rather than
    // false.
    EXPECT_EQ(first.next().next().taskChecked(), std::nullopt);
    // Nodes reached by different routes compare equal when they stand for the same place in the
    // tree.
    EXPECT_EQ(node.lastChild(), first.next().next());
    EXPECT_EQ(first.next().previous(), first);
    EXPECT_EQ(first.parent(), node);

    node = node.next();
    ASSERT_EQ(node.kind(), NodeKind::codeBlock);
    EXPECT_EQ(node.fenceInfo(), QStringLiteral("cpp"));
    EXPECT_EQ(node.literal(), QStringLiteral("int x;\n"));
    EXPECT_EQ(node.startLine(), 10);
    EXPECT_EQ(node.endLine(), 12);

    node = node.next();
    ASSERT_EQ(node.kind(), NodeKind::table);
    EXPECT_EQ(node.tableAlignments(),
              (std::vector<CellAlignment>{CellAlignment::left, CellAlignment::center,
                                          CellAlignment::right, CellAlignment::none}));
    EXPECT_TRUE(node.firstChild().isHeaderRow());
    EXPECT_FALSE(node.firstChild().next().isHeaderRow());

    node = node.next();
    const Node link = node.firstChild();
    ASSERT_EQ(link.kind(), NodeKind::link);
    EXPECT_EQ(link.url(), QStringLiteral("/u"));
    EXPECT_EQ(link.title(), QStringLiteral("Title"));
    EXPECT_FALSE(node.next());
}

TEST(Markdown, WalkerLeavesOutASkippedSubtree) {
    const Tree tree = Tree::parse(u"> *a* b\n\nc");
    Walker walker(tree.root());
    QStringList seen;
    while (auto step = walker.next()) {
        if (!step->entering)
            continue;
        seen << QLatin1String(kindName(step->node.kind()));
        // Skipping is asked for right after the quote is entered and before the next step. The
        // paragraph, emphasis and text inside it must then be missing, so the p and text seen next
        // belong to c.
        if (step->node.kind() == NodeKind::blockQuote)
            walker.skipChildren(step->node);
    }
    EXPECT_EQ(seen, (QStringList{"document", "quote", "p", "text"}));
}

// Covers one sample of each extension in the rendered output: table, strikethrough, task box and
// bare web address. It looks for fragments only, so other details of the markup may change.
TEST(Markdown, HtmlRendersTheSameTreeWithItsExtensions) {
    const Tree tree = Tree::parse(u"| a |\n| - |\n| ~~b~~ |\n\n- [x] t\n\nwww.a.b\n\n<b>x</b>");
    const QString html = tree.html();
    EXPECT_TRUE(html.contains(u"<table>")) << html.toStdString();
    EXPECT_TRUE(html.contains(u"<del>b</del>")) << html.toStdString();
    EXPECT_TRUE(html.contains(u"checked")) << html.toStdString();
    EXPECT_TRUE(html.contains(u"<a href=\"http://www.a.b\">")) << html.toStdString();
    // Raw HTML is a node in the tree, as rawHtmlKeptAsNode shows, yet its tag must not reach the
    // rendered page as markup.
    EXPECT_FALSE(html.contains(u"<b>")) << html.toStdString();
}

TEST(Markdown, MovedTreeKeepsItsNodes) {
    Tree tree = Tree::parse(u"one");
    Tree moved = std::move(tree);
    EXPECT_EQ(moved.root().firstChild().firstChild().literal(), QStringLiteral("one"));
    // Assigns back into the moved-from tree, so move assignment is covered as well as move
    // construction.
    tree = std::move(moved);
    EXPECT_EQ(tree.root().firstChild().firstChild().literal(), QStringLiteral("one"));
}

struct HostileCase {
    const char* name;
    QString source;
};

// Inputs that make naive parsers recurse or go quadratic; each must parse and walk.
TEST(Markdown, HostileInputParsesAndWalks) {
    // The wide table has 1000 columns in its header, delimiter and body rows; the counts must
    // match, since a delimiter row of another width would not make a table.
    const HostileCase cases[] = {
        {"nestedQuotes", QString(10000, u'>') + u'x'},
        {"nestedLists", QStringLiteral("- ").repeated(10000) + u'x'},
        {"brackets", QString(100000, u'[')},
        {"longLine", QString(1000000, u'a')},
        {"wideTable", QStringLiteral("|a").repeated(1000) + QStringLiteral("|\n") +
                          QStringLiteral("|-").repeated(1000) + QStringLiteral("|\n") +
                          QStringLiteral("|b").repeated(1000) + QStringLiteral("|\n")},
    };
    for (const HostileCase& c : cases) {
        const Tree tree = Tree::parse(c.source);
        Walker walker(tree.root());
        int steps = 0;
        while (walker.next())
            ++steps;
        // The exact tree is not pinned down here; reaching this line at all, with more than one
        // step taken, is the point.
        EXPECT_GT(steps, 1) << c.name;
    }
}

} // namespace
