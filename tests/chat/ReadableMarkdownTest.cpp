/*
 * Checks two text functions through tables of input and expected output: one turns a reply's
 * Markdown into the plain text a reader sees, the other counts the visible characters of a text.
 * Both treat the same kinds of white space as trimmable, including Unicode spaces and the byte
 * order mark. A failed row prints its input, because the loops run on through every row.
 */
#include "chat/ReadableMarkdown.h"

#include <gtest/gtest.h>

namespace {

struct MarkdownReading {
    // Both fields hold UTF-8 bytes, so the loop decodes them with fromUtf8 before comparing.
    const char* markdown;
    const char* readable;
};

} // namespace

TEST(ReadableMarkdown, ReadsEachConstructAsItsVisibleText) {
    // In the table row, a tab follows each cell and a line feed each row, so the first row keeps
    // its tab in "x\ty\t"; the tab after the final "2" goes with the trim at the end.
    const MarkdownReading cases[] = {
        {"- a\n- b\n\n|x|y|\n|-|-|\n|1|2|", "\u2022 a\n\u2022 b\n\nx\ty\t\n1\t2"},
        {"![cat](u.png) and **bold** [link](http://x)", "cat and bold link"},
        {"```\ncode\n```", "code"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"- a\n\n- b", "\u2022 a\n\n\u2022 b"},
        {"- a\n  - b", "\u2022 a\n\u2022 b"},
        {"Tom &amp; Jerry &lt;3", "Tom & Jerry <3"},
        {"# T\n\n> q", "T\n\nq"},
        // A soft break keeps the source's line feed; a hard one writes one too.
        {"one\ntwo  \nthree", "one\ntwo\nthree"},
        {"- [ ] open\n- [x] done", "\u2022 open\n\u2022 done"},
        {"1. first\n2. second", "\u2022 first\n\u2022 second"},
        {"`a*b*` ~~gone~~ _it_", "a*b* gone it"},
        {"![a **b** `c`\nd](i.png)", "a b c d"},
        {"![](i.png)", ""},
        {"<div class=\"x\">hi</div>\n\nand <b>this</b>",
         "<div class=\"x\">hi</div>\n\nand <b>this</b>"},
        {"a\n\n---\n\nb", "a\n\nb"},
        {"> quote\n> - in a list\n\nafter", "quote\n\u2022 in a list\n\nafter"},
        {"- item\n  ```\n  code\n  ```\n- next", "\u2022 item\ncode\n\n\u2022 next"},
        {"  \n\t\n", ""},
        // The whole trim set goes at both ends, not only what the parser strips.
        {"\u3000\uFEFFa b\u00A0\u2028\u0085", "a b"},
        {"\U0001F600 a \u00E9\U0001F600", "\U0001F600 a \u00E9\U0001F600"},
    };
    for (const MarkdownReading& c : cases) {
        EXPECT_EQ(readableMarkdown(QString::fromUtf8(c.markdown)), QString::fromUtf8(c.readable))
            << c.markdown;
    }
}

TEST(VisibleCharacterCount, CountsCodePointsOutsideTheTrimSet) {
    struct Count {
        QString text;
        qsizetype visible;
    };
    // The count is by code point, not by QString unit: the emoji takes two UTF-16 units and counts
    // as 1.
    const Count cases[] = {
        {QStringLiteral("a b\n"), 2},
        {QStringLiteral("\U0001F600"), 1},
        {QStringLiteral("\u3000\uFEFFx\u00A0"), 1},
        {QStringLiteral("\t\v\f\r\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F"), 0},
        // A zero-width space and a lone surrogate are visible characters, one each.
        {QStringLiteral("\u200B") + QChar(0xD800), 2},
        {QString(), 0},
    };
    for (const Count& c : cases) {
        EXPECT_EQ(visibleCharacterCount(c.text), c.visible) << c.text.toStdString();
    }
}
