/*
 * Checks the conversion of Markdown into a tree of nodes and the functions that read that tree:
 * plain text, table rows, column widths and XML escaping. Tree shapes are compared through a
 * compact dump, so an expected tree fits in one string. The last tests feed very deep, very wide
 * or malformed input, where the dump is not used because it recurses once per level.
 */
#include "agent/ArtifactText.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <vector>

namespace artifacttexttest {
namespace {

using artifactText::Node;

// A compact form of a tree: text nodes quoted, elements as tag[attributes](children).
QString dump(const Node& node);

// Calls dump for each node, and dump calls back here for the children, so the two walk the tree
// together and a list of siblings comes out separated by commas.
QString dumpAll(const std::vector<Node>& nodes) {
    QStringList parts;
    for (const Node& node : nodes)
        parts.append(dump(node));
    return parts.join(u',');
}

QString dump(const Node& node) {
    if (node.isText()) {
        QString text = node.text;
        // Makes a line feed visible as a backslash and an n, which is how the raw string literals
        // below spell it.
        text.replace(u'\n', QStringLiteral("\\n"));
        return u'"' + text + u'"';
    }
    QString out = node.tag;
    // Attributes keep their stored order, so the expected strings pin that order too. An empty
    // value still prints its equals sign, as in "checked=".
    if (!node.attributes.isEmpty()) {
        QStringList attributes;
        for (const artifactText::Attribute& attribute : node.attributes)
            attributes.append(attribute.name + u'=' + attribute.value);
        out += u'[' + attributes.join(u' ') + u']';
    }
    // An element without children gets no parentheses, which tells "br" or an empty "code" from
    // one holding an empty text.
    if (!node.children.empty())
        out += u'(' + dumpAll(node.children) + u')';
    return out;
}

QString tree(const char* markdown) {
    return dumpAll(artifactText::markdown(QString::fromUtf8(markdown)));
}

TEST(ArtifactText, BuildsTheTagTreeOfTheStandardRendering) {
    // A blank line between list items wraps their contents in p, and the start attribute appears
    // only when a list does not begin at 1. Raw HTML stays text and never becomes an element. A
    // code block loses one final line feed: the fenced "x = 1" followed by an empty line keeps a
    // single one.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"- a\n- b\n", R"(ul(li("a"),li("b")))"},
        {"- a\n\n- b\n", R"(ul(li(p("a")),li(p("b"))))"},
        {"3. x\n4. y\n", R"(ol[start=3](li("x"),li("y")))"},
        {"1. x\n", R"(ol(li("x")))"},
        {"- Item one\n  - Sub item\n", R"(ul(li("Item one",ul(li("Sub item")))))"},
        {"one\ntwo", R"(p("one\ntwo"))"},
        {"one  \ntwo", R"(p("one",br,"two"))"},
        {"a [b] c", R"(p("a [b] c"))"},
        {"| h1 | h2 |\n|:-|-:|\n| a | b |\n| c | d |\n",
         R"(table(thead(tr(th[align=left]("h1"),th[align=right]("h2"))),)"
         R"(tbody(tr(td[align=left]("a"),td[align=right]("b")),)"
         R"(tr(td[align=left]("c"),td[align=right]("d")))))"},
        {"| h |\n|---|\n", R"(table(thead(tr(th("h")))))"},
        {"![the *alt* text](p.png)", R"(p(img[src=p.png alt=the alt text]))"},
        {"see https://x.org now", R"(p("see ",a[href=https://x.org]("https://x.org")," now"))"},
        {"[t](https://x \"T\")", R"(p(a[href=https://x title=T]("t")))"},
        {"- [x] done\n- [ ] open\n", R"(ul(li(input[type=checkbox checked= disabled=],"done"),)"
                                     R"(li(input[type=checkbox disabled=],"open")))"},
        {"**b** _i_ `code`", R"(p(strong("b")," ",em("i")," ",code("code")))"},
        {"~~s~~", R"(p(del("s")))"},
        {"raw <b>x</b> & &amp; &lt;", R"(p("raw <b>x</b> & & <"))"},
        {"<div>\n<script>alert(1)</script>\n</div>",
         R"("<div>\n<script>alert(1)</script>\n</div>")"},
        {"```py\nx = 1\n\n```\n", R"(pre(code[class=language-py]("x = 1\n")))"},
        {"```\n```\n", R"(pre(code))"},
        {"    indented\n", R"(pre(code("indented")))"},
        {"# T\n\n###### six\n\n---\n\n> q\n", R"(h1("T"),h6("six"),hr,blockquote(p("q")))"},
        {"a\r\nb\rc\r\n\r\nd", R"(p("a\nb\nc"),p("d"))"},
    };
    for (const auto& [markdown, expected] : cases) {
        EXPECT_EQ(tree(markdown), QString::fromUtf8(expected)) << markdown;
    }
}

TEST(ArtifactText, PlainTextReadsAsTheDocumentDoes) {
    // A link is followed by its address in parentheses, an image gives its alt text, a checkbox
    // gives nothing, and blocks within an item are separated by one line feed even where the
    // source has an empty line.
    const std::vector<std::pair<const char*, const char*>> cases{
        {"[text](https://x)", "text (https://x)"},
        {"![an alt](p.png)", "an alt"},
        {"a  \nb", "a\nb"},
        {"- Item one\n  - Sub item\n", "Item one\nSub item"},
        {"- first\n\n  second\n", "first\nsecond"},
        {"- [x] **done** now\n", "done now"},
        {"- [x] done\n\n  more\n", "done\nmore"},
        {"**a** `b` ~~c~~", "a b c"},
    };
    for (const auto& [markdown, expected] : cases) {
        const std::vector<Node> nodes = artifactText::markdown(QString::fromUtf8(markdown));
        // ASSERT, because nodes[0] below would read past the end of an empty result.
        ASSERT_EQ(nodes.size(), 1u) << markdown;
        EXPECT_EQ(artifactText::plain(nodes[0]), QString::fromUtf8(expected)) << markdown;
    }
    // Built by hand without any attribute, to show that a missing alt text gives an empty string.
    Node image;
    image.tag = QStringLiteral("img");
    EXPECT_EQ(artifactText::plain(image), QString());
}

TEST(ArtifactText, TableRowsStartWithTheHeaderAndLoseLinkAddresses) {
    const std::vector<Node> nodes = artifactText::markdown(
        QStringLiteral("| Name | Site |\n|---|---|\n| a | [home](https://h) |\n| **b** |\n"));
    ASSERT_EQ(nodes.size(), 1u);
    const QList<QStringList> rows = artifactText::table(nodes[0]);
    // The link cell is "home" alone, where plain text would add the address. The last source row
    // has one cell and is filled up with an empty one to the two columns of the header.
    const QList<QStringList> expected{
        {QStringLiteral("Name"), QStringLiteral("Site")},
        {QStringLiteral("a"), QStringLiteral("home")},
        {QStringLiteral("b"), QString()},
    };
    EXPECT_EQ(rows, expected);
}

TEST(ArtifactText, WidthsCountCodePointsWithinTheirBounds) {
    struct Case {
        const char* name;
        QList<QStringList> rows;
        QList<double> expected;
    };
    // A width is the longest cell of its column, held between 8 and 40: 3 characters give 8, 11
    // stay 11 and 100 give 40. Nine emoji take 18 UTF-16 units but count as 9, and the wide CJK
    // characters count as one each. A row with fewer cells leaves the other columns to the rows
    // that have them.
    const std::vector<Case> cases{
        {"short columns", {{"a", "abc"}, {"xy", ""}}, {8, 8}},
        {"a long cell", {{QString(100, u'x'), "abcdefghijk"}}, {40, 11}},
        {"CJK and emoji one per code point",
         {{QString::fromUtf8("表格里的中文字符很多的"), QString::fromUtf8("😀😀😀😀😀😀😀😀😀")}},
         {11, 9}},
        {"a short row adds no column", {{"a", "b", "c"}, {QString(20, u'y')}}, {20, 8, 8}},
        {"no rows", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(artifactText::widths(c.rows), c.expected) << c.name;
    }
}

TEST(ArtifactText, EscapesXmlCharacterData) {
    // A closing angle bracket is escaped only directly after two closing square brackets: in
    // "]]]>]>" the first one is, while the second follows a single bracket and stays. Control
    // characters become hexadecimal references without leading zeros, except tab, line feed,
    // carriage return and U+0085, which pass unchanged.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("a&b<c>]]>\"'"), QStringLiteral("a&amp;b&lt;c>]]&gt;\"'")},
        {QStringLiteral("]]]>]>"), QStringLiteral("]]]&gt;]>")},
        {QStringLiteral("\u0085"), QStringLiteral("\u0085")},
        {QStringLiteral("\u0080"), QStringLiteral("&#x80;")},
        {QStringLiteral("\u001F"), QStringLiteral("&#x1F;")},
        {QStringLiteral("\u0001\u000B\u000C\u007F\u009F"),
         QStringLiteral("&#x1;&#xB;&#xC;&#x7F;&#x9F;")},
        {QStringLiteral("\t\n\r \u00A0表😀"), QStringLiteral("\t\n\r \u00A0表😀")},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(artifactText::x(input), expected) << input.toStdString();
    }
}

// The deepest chain of first children below the nodes, walked without recursion.
int depth(const std::vector<Node>& nodes) {
    int levels = 0;
    // Points into the caller's tree, so nothing is copied, and an empty list gives 0. Only first
    // children are followed, which is enough for the single-chain trees tested here.
    const std::vector<Node>* at = &nodes;
    while (!at->empty()) {
        ++levels;
        at = &at->front().children;
    }
    return levels;
}

// Runs work on a thread with a small stack, where a walk or a destructor that recursed once per
// level of a deeply nested tree would overflow.
template <typename Work> void onSmallStack(Work work) {
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    // Has to come before start, as the size is fixed when the thread begins. 512 KiB spread over
    // 10,000 levels is about 52 bytes a level, too little for one call frame each.
    thread->setStackSize(512 * 1024);
    thread->start();
    // Waits for the work to finish, so the work may use the caller's locals by reference. The
    // limit of two minutes turns a hang into a failure.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(120'000)));
}

TEST(ArtifactText, DeepNestingNeedsNoDeepStack) {
    QString lists;
    // Every "- " on the same line opens another list inside the previous item, so one short line
    // nests 10,000 lists.
    for (int i = 0; i < 10'000; ++i)
        lists += QStringLiteral("- ");
    lists += QStringLiteral("x");
    const QString quotes = QString(10'000, u'>') + QStringLiteral(" deep");
    int quoteDepth = 0;
    int listDepth = 0;
    QString quotePlain;
    QString listPlain;
    // Starts at a value no table can give, so the expected 0 proves that the call on the thread
    // was made.
    qsizetype rows = -1;
    // Building, reading and destroying the trees all happen on the small stack, because both
    // vectors live inside this lambda. Only numbers and strings leave it, to be checked
    // afterwards.
    onSmallStack([&] {
        std::vector<Node> quoted = artifactText::markdown(quotes);
        quoteDepth = depth(quoted);
        quotePlain = artifactText::plain(quoted.front());
        rows = artifactText::table(quoted.front()).size();
        const std::vector<Node> listed = artifactText::markdown(lists);
        listDepth = depth(listed);
        listPlain = artifactText::plain(listed.front());
        // Moved and replaced: the old tree goes without recursion too.
        quoted = artifactText::markdown(QStringLiteral("x"));
    });
    // 10,000 quotes plus the paragraph and its text make a chain longer than 10,000, so no level
    // was cut off.
    EXPECT_GT(quoteDepth, 10'000);
    EXPECT_EQ(quotePlain, QStringLiteral("deep"));
    EXPECT_EQ(rows, 0);
    EXPECT_GT(listDepth, 10'000);
    EXPECT_EQ(listPlain, QStringLiteral("x"));
}

TEST(ArtifactText, HostileInputBuildsATreeWithoutACrash) {
    // None of the brackets ever closes, so all 100,000 must come back as plain text.
    const std::vector<Node> brackets = artifactText::markdown(QString(100'000, u'['));
    ASSERT_EQ(brackets.size(), 1u);
    EXPECT_EQ(artifactText::plain(brackets.front()), QString(100'000, u'['));

    const std::vector<Node> longLine = artifactText::markdown(QString(1 << 20, u'a'));
    ASSERT_EQ(longLine.size(), 1u);
    EXPECT_EQ(artifactText::plain(longLine.front()).size(), 1 << 20);

    QString header = QStringLiteral("|");
    QString rule = QStringLiteral("|");
    // Builds a header of 1,000 cells and the matching rule line. With no body rows the table has
    // the header as its only row, and there is one width per column.
    for (int i = 0; i < 1000; ++i) {
        header += QString::number(i) + u'|';
        rule += QStringLiteral("-|");
    }
    const std::vector<Node> wide = artifactText::markdown(header + u'\n' + rule + u'\n');
    ASSERT_EQ(wide.size(), 1u);
    const QList<QStringList> rows = artifactText::table(wide.front());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].size(), 1000);
    EXPECT_EQ(artifactText::widths(rows).size(), 1000);

    // Holds a null character and two halves of surrogate pairs: 0xD800 is followed by "b" and not
    // by its second half, and 0xDC00 has no first half. Each is replaced by U+FFFD while the
    // letters stay. The explicit length 5 keeps the null from ending the text.
    const QChar odd[] = {QChar(u'a'), QChar(u'\0'), QChar(0xD800), QChar(u'b'), QChar(0xDC00)};
    const std::vector<Node> sanitized = artifactText::markdown(QStringView(odd, 5));
    ASSERT_EQ(sanitized.size(), 1u);
    EXPECT_EQ(artifactText::plain(sanitized.front()), QStringLiteral("a\uFFFD\uFFFDb\uFFFD"));
}

} // namespace
} // namespace artifacttexttest
