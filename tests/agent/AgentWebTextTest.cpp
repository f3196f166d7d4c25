/*
 * Checks how an HTML page is reduced to the text a reader would see, by running a table of small
 * pages through extractAgentWebText and comparing exact strings. The cases cover which elements
 * start a new line, which are dropped with their contents, how white space collapses and how
 * broken markup is treated. Each case stands alone, so their order does not matter.
 */
#include "agent/AgentWebText.h"

#include <gtest/gtest.h>

using agentWeb::extractAgentWebText;

namespace {

// The name is printed on failure, since the page itself may be a megabyte long.
struct WebTextCase {
    const char* name;
    QString html;
    QString text;
};

// Leaves every div open on purpose, so the parser must close them all at the end of the input.
QString nestedDivs(int depth, const QString& inner) {
    return QStringLiteral("<div>").repeated(depth) + inner;
}

} // namespace

TEST(AgentWebText, ReducesPagesToTheirReadableText) {
    // Carries a title that must not show up in the result; only the first two cases use it.
    const QString head = QStringLiteral("<html><head><title>Title</title></head><body>");
    // A block boundary gives one line feed, and a line feed in the source between two blocks adds
    // another, hence "A\nB" against "A\n\nB". Longer runs shrink to one empty line. Table cells
    // are joined and rows are split, giving "c1c2\nc3", while h4 and span start no line, giving
    // "sw". No-break spaces are kept, unlike blanks and tabs.
    const std::vector<WebTextCase> cases{
        {"blocks without white space between them",
         head + QStringLiteral("<nav>menu</nav><p>A</p><p>B</p></body></html>"), "A\nB"},
        {"a line break in the source between two blocks",
         head + QStringLiteral("<nav>menu</nav><p>A</p>\n<p>B</p></body></html>"), "A\n\nB"},
        {"character references", QStringLiteral("<p>Fish &amp; chips&nbsp;&lt;3</p>"),
         QStringLiteral("Fish & chips\u00A0<3")},
        {"a line break element", QStringLiteral("a<br>b"), "a\nb"},
        {"removed elements with everything inside",
         QStringLiteral("<p>start</p><script>var s = 1;</script><style>p { color: red }</style>"
                        "<noscript>no</noscript><iframe>frame</iframe><svg><text>pic</text>"
                        "<![CDATA[data]]></svg><header><p>top</p></header><form><p>field</p>"
                        "<input value=x></form><p>kept</p><footer>bottom</footer>"),
         "start\nkept"},
        {"blocks of each kind",
         QStringLiteral("<h1>T</h1><h2>U</h2><h3>V</h3><ul><li>one</li><li>two</li></ul>"
                        "<table><tr><td>c1</td><td>c2</td></tr><tr><td>c3</td></tr></table>"
                        "<div>d</div><span>s</span><h4>w</h4>"),
         "T\nU\nV\none\ntwo\nc1c2\nc3\nd\nsw"},
        {"runs of blanks and tabs collapse; other white space stays",
         QStringLiteral("<p>a \t \t b\u00A0\u00A0c</p>"), QStringLiteral("a b\u00A0\u00A0c")},
        {"line feeds with any white space between them become one empty line",
         QStringLiteral("<pre>a\n \u00A0\u2003\n\u3000\n\nb\n c\n\u00A0\u00A0d</pre>"),
         QStringLiteral("a\n\nb\n c\n\u00A0\u00A0d")},
        {"a line feed whose white space holds a form feed and a byte-order mark",
         QStringLiteral("<pre>a\n\f\uFEFF\u2028\n x</pre>"), QStringLiteral("a\n\n x")},
        {"no line feed at all past white space", QStringLiteral("<pre>a\n\u00A0b</pre>"),
         QStringLiteral("a\n\u00A0b")},
        {"comments and a template's inert contents",
         QStringLiteral("<p>a<!-- note --></p><template><p>hidden</p></template><p>b</p>"), "a\nb"},
        {"unclosed tags", QStringLiteral("<div><p>one<p>two<li>three"), "one\ntwo\nthree"},
        {"CDATA outside SVG, inside MathML", QStringLiteral("<math><![CDATA[x<y]]></math>"), "x<y"},
        {"a page without body",
         QStringLiteral("<html><head><title>t</title></head><frameset><frame src=a>"
                        "</frameset></html>"),
         ""},
        {"only a head", QStringLiteral("<head><title>Only a title</title></head>"), ""},
        {"no markup at all", QStringLiteral("  plain words  "), "plain words"},
        {"a long attribute",
         QStringLiteral("<p title=\"%1\">short</p>").arg(QString(1 << 20, u'x')), "short"},
        {"10,000 nested divs", nestedDivs(10'000, QStringLiteral("deep")), QStringLiteral("deep")},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so one wrong case does not hide the others.
        EXPECT_EQ(extractAgentWebText(c.html), c.text) << c.name;
    }
}
