#include "chat/MarkdownDocument.h"

#include "support/DocumentDump.h"
#include "support/MarkdownFixtures.h"

#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>

#include <gtest/gtest.h>

#include <map>
#include <set>

using markdown::DocumentRender;
using markdown::DocumentStyle;
using testsupport::dumpDocument;

namespace {

// An image source without loading: a test fills pictures and failures by exact address before it
// renders. An address in neither map counts as not yet there.
class FakeImages final : public markdown::ImageSource {
public:
    explicit FakeImages(bool show = false)
        : show_(show) {}
    bool showImages() const override { return show_; }
    std::optional<QImage> picture(const QString& address) override {
        const auto found = pictures.find(address);
        return found == pictures.end() ? std::nullopt : std::optional<QImage>(found->second);
    }
    bool canLoad(const QString& address) const override {
        // Uses the real rule for addresses, so the tests also cover which ones get a placeholder
        // that can be loaded.
        return markdown::isLoadableImageAddress(address);
    }
    bool failed(const QString& address) const override { return failures.count(address) > 0; }

    std::map<QString, QImage> pictures;
    std::set<QString> failures;

private:
    bool show_;
};

// The six colours all differ, as do the two font sizes, so a check for one role cannot pass by
// matching another.
DocumentStyle testStyle() {
    DocumentStyle style;
    style.body = QFont(QStringLiteral("Sans"));
    style.body.setPixelSize(15);
    style.mono = QFont(QStringLiteral("Monospace"));
    style.mono.setPixelSize(14);
    style.label = QColor(0x11, 0x11, 0x11);
    style.secondary = QColor(0x88, 0x88, 0x88);
    style.accent = QColor(0x00, 0x7A, 0xFF);
    style.codeGround = QColor(0xF2, 0xF2, 0xF7);
    style.failure = QColor(0xFF, 0x3B, 0x30);
    style.separator = QColor(0xC6, 0xC6, 0xC8);
    style.imageWidth = 300;
    return style;
}

QTextDocument& renderOnce(DocumentRender& render, const QString& text, FakeImages& images) {
    (void)render.render(text, testStyle(), images);
    return *render.document();
}

// Member order carries the set-up: images and render must exist before renderOnce runs in the
// initialiser of document. The reference points to the document of render, so it is valid only as
// long as this object lives.
struct Rendered {
    FakeImages images;
    DocumentRender render;
    QTextDocument& document;

    explicit Rendered(const QString& text, bool showImages = false)
        : images(showImages)
        , document(renderOnce(render, text, images)) {}
};

QStringList blockTexts(const QTextDocument& document) {
    QStringList texts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        texts << block.text();
    return texts;
}

// The format of the first fragment whose text contains needle.
QTextCharFormat formatOf(const QTextDocument& document, const QString& needle) {
    // A fragment is a run of text with one format, so a needle that crosses a change of format is
    // not found. A miss is recorded as a failure, and the default format is returned so the test
    // can go on.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle))
                return it.fragment().charFormat();
    ADD_FAILURE() << "no fragment holds " << needle.toStdString();
    return {};
}

// Finds the first block that contains the needle, not one equal to it. Short needles therefore
// depend on what stands earlier in the document.
QTextBlock blockWith(const QTextDocument& document, const QString& needle) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        if (block.text().contains(needle))
            return block;
    ADD_FAILURE() << "no block holds " << needle.toStdString();
    return {};
}

TEST(MarkdownDocument, LineEndsOfEveryKindSeparateParagraphs) {
    // A lone carriage return ends a line just as the other two forms do, so two of them make a
    // blank line.
    for (const char* source : {"a\r\n\r\nb", "a\r\rb", "a\n\nb"}) {
        Rendered r(QString::fromLatin1(source));
        EXPECT_EQ(blockTexts(r.document), (QStringList{"a", "b"})) << source;
    }
}

TEST(MarkdownDocument, ParagraphsAndCodeHaveTheirStyles) {
    Rendered r(QStringLiteral("Some text\n\n```\nint x;\nint y;\n```\n\nuse `v` here"));
    const QTextBlock paragraph = blockWith(r.document, QStringLiteral("Some text"));
    EXPECT_EQ(paragraph.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
    // With the proportional type this is a percentage: one and a half times the normal line
    // height.
    EXPECT_EQ(paragraph.blockFormat().lineHeight(), 150);
    EXPECT_EQ(formatOf(r.document, QStringLiteral("Some")).font().pixelSize(), 15);
    EXPECT_EQ(formatOf(r.document, QStringLiteral("Some")).foreground().color(), testStyle().label);

    // A block of code is a block per line, marked at its first and last line.
    const QTextBlock code = blockWith(r.document, QStringLiteral("int x;"));
    EXPECT_TRUE(code.blockFormat().boolProperty(markdown::property::codeBlock));
    EXPECT_EQ(code.text(), QStringLiteral("int x;"));
    EXPECT_TRUE(code.blockFormat().boolProperty(markdown::property::codeFirstLine));
    // The first and last line are marked separately; of two code lines, the first must not carry
    // the mark of the last.
    EXPECT_FALSE(code.blockFormat().boolProperty(markdown::property::codeLastLine));
    EXPECT_EQ(code.next().text(), QStringLiteral("int y;"));
    EXPECT_TRUE(code.next().blockFormat().boolProperty(markdown::property::codeBlock));
    EXPECT_TRUE(code.next().blockFormat().boolProperty(markdown::property::codeLastLine));
    const QTextCharFormat codeFormat = formatOf(r.document, QStringLiteral("int x;"));
    EXPECT_TRUE(codeFormat.fontFixedPitch());
    EXPECT_EQ(codeFormat.fontFamilies().toStringList(), testStyle().mono.families());

    const QTextCharFormat inlineCode = formatOf(r.document, QStringLiteral("v"));
    EXPECT_TRUE(inlineCode.fontFixedPitch());
    EXPECT_EQ(inlineCode.background().color(), testStyle().codeGround);
}

TEST(MarkdownDocument, RawHtmlShowsAsItsText) {
    Rendered inlineHtml(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(blockTexts(inlineHtml.document), (QStringList{"<b>x</b>"}));
    Rendered blockHtml(QStringLiteral("<div>\n<script>alert(1)</script>\n</div>"));
    // The raw block keeps its three source lines in one text block, joined by line separators
    // instead of being split into paragraphs.
    EXPECT_EQ(blockTexts(blockHtml.document),
              (QStringList{QStringLiteral("<div>") + QChar(QChar::LineSeparator) +
                           QStringLiteral("<script>alert(1)</script>") +
                           QChar(QChar::LineSeparator) + QStringLiteral("</div>")}));
}

TEST(MarkdownDocument, LinksKeepTheirTargetVerbatim) {
    struct Case {
        QString source;
        QString text;
        QString target;
    };
    // The targets include spaces, non-ASCII letters, other schemes and an address with an unclosed
    // bracket. Each must come back character for character, which passing it through a URL type
    // could change.
    const Case cases[] = {
        {QStringLiteral("[x](https://a.b/c?d=1&e=2)"), QStringLiteral("x"),
         QStringLiteral("https://a.b/c?d=1&e=2")},
        {QString::fromUtf8("[y](<https://a.b/ü ß x>)"), QStringLiteral("y"),
         QString::fromUtf8("https://a.b/ü ß x")},
        {QStringLiteral("[j](javascript:alert(1))"), QStringLiteral("j"),
         QStringLiteral("javascript:alert(1)")},
        {QStringLiteral("[f](file:///etc/passwd)"), QStringLiteral("f"),
         QStringLiteral("file:///etc/passwd")},
        {QStringLiteral("[m](http://[::1)"), QStringLiteral("m"), QStringLiteral("http://[::1")},
    };
    for (const Case& c : cases) {
        Rendered r(c.source);
        const QTextCharFormat format = formatOf(r.document, c.text);
        EXPECT_EQ(format.stringProperty(markdown::property::linkTarget), c.target)
            << c.source.toStdString();
        EXPECT_EQ(format.foreground().color(), testStyle().accent);
    }
}

TEST(MarkdownDocument, ListsQuotesTasksTablesAndRules) {
    // The lookups below take the first block holding a letter, so the order of this text matters:
    // "q" finds the outer quote because it comes before "qq". An earlier word with one of these
    // letters would redirect a check.
    Rendered r(QStringLiteral("- a\n- b\n  - c\n\n3. x\n4. y\n\n- [x] done\n- [ ] open\n\n"
                              "> q\n>> qq\n\n| h | i |\n|:-|-:|\n| 1 | 2 |\n\n---\n\n# Title"));
    const QTextBlock a = blockWith(r.document, QStringLiteral("a"));
    ASSERT_NE(a.textList(), nullptr);
    EXPECT_EQ(a.textList()->format().style(), QTextListFormat::ListDisc);
    EXPECT_EQ(blockWith(r.document, QStringLiteral("b")).textList(), a.textList());
    const QTextBlock c = blockWith(r.document, QStringLiteral("c"));
    ASSERT_NE(c.textList(), nullptr);
    // The nested item belongs to a list of its own, one level deeper, while a and b share the
    // outer one.
    EXPECT_NE(c.textList(), a.textList());
    EXPECT_EQ(c.textList()->format().indent(), 2);

    // A list that starts at 3 carries its numbers as text.
    EXPECT_EQ(blockWith(r.document, QStringLiteral("x")).text(), QStringLiteral("3. x"));
    EXPECT_EQ(blockWith(r.document, QStringLiteral("y")).text(), QStringLiteral("4. y"));

    EXPECT_EQ(blockWith(r.document, QStringLiteral("done")).blockFormat().marker(),
              QTextBlockFormat::MarkerType::Checked);
    EXPECT_EQ(blockWith(r.document, QStringLiteral("open")).blockFormat().marker(),
              QTextBlockFormat::MarkerType::Unchecked);

    EXPECT_EQ(blockWith(r.document, QStringLiteral("q"))
                  .blockFormat()
                  .intProperty(markdown::property::quoteDepth),
              1);
    EXPECT_EQ(blockWith(r.document, QStringLiteral("qq"))
                  .blockFormat()
                  .intProperty(markdown::property::quoteDepth),
              2);

    // The cell "2" is in the second column, whose delimiter -: asks for right alignment. The table
    // has two rows, header and body; the delimiter line adds none.
    const QTextBlock cell = blockWith(r.document, QStringLiteral("2"));
    QTextTable* table = QTextCursor(cell).currentTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 2);
    EXPECT_EQ(table->columns(), 2);
    EXPECT_EQ(cell.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(formatOf(r.document, QStringLiteral("h")).fontWeight(), QFont::Bold);

    // A rule has no text to search for, so it is found as the block before the heading.
    const QTextBlock rule = blockWith(r.document, QStringLiteral("Title")).previous();
    EXPECT_TRUE(rule.text().isEmpty());
    EXPECT_TRUE(rule.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth));
    EXPECT_EQ(formatOf(r.document, QStringLiteral("Title")).font().pixelSize(), 24);
}

TEST(MarkdownDocument, ImagesWithImagesOffAreOneGreyLine) {
    struct Case {
        QString source;
        QStringList blocks;
        QString grey;
    };
    const QChar separator(QChar::LineSeparator);
    // The grey line shows the alternative text, or the address if there is none. An image inside a
    // sentence stays in the same block, set apart by line separators on both sides.
    const Case cases[] = {
        {QStringLiteral("![cat](http://h/a.png)"), {QStringLiteral("cat")}, QStringLiteral("cat")},
        {QStringLiteral("![](http://h/a.png)"),
         {QStringLiteral("http://h/a.png")},
         QStringLiteral("http://h/a.png")},
        {QStringLiteral("see ![cat](x.png) here"),
         {QStringLiteral("see ") + separator + QStringLiteral("cat") + separator +
          QStringLiteral(" here")},
         QStringLiteral("cat")},
    };
    for (const Case& c : cases) {
        Rendered r(c.source);
        EXPECT_EQ(blockTexts(r.document), c.blocks) << c.source.toStdString();
        const QTextCharFormat format = formatOf(r.document, c.grey);
        EXPECT_EQ(format.foreground().color(), testStyle().secondary);
        // With images off no address is attached, even for an http picture that could be loaded.
        EXPECT_FALSE(format.hasProperty(markdown::property::imageAddress));
    }
}

TEST(MarkdownDocument, ImagesShownArePicturesOrPlaceholders) {
    // Twice as wide as the style's 300 pixels, so the picture is halved: 600 by 200 becomes 300 by
    // 100, with its proportions kept.
    QImage wide(600, 200, QImage::Format_RGB32);
    wide.fill(Qt::red);
    DocumentRender render;
    FakeImages images(true);
    images.pictures.emplace(QStringLiteral("data:image/png;base64,AAA"), wide);
    images.failures.insert(QStringLiteral("https://h.example/b.png"));
    const QTextDocument& document = renderOnce(
        render,
        QStringLiteral("![pic](data:image/png;base64,AAA)\n\n![remote](http://h.example/a.png)"
                       "\n\n![broken](https://h.example/b.png)\n\n![x](file:///x.png)"
                       "\n\n![y](y.png)"),
        images);

    const QTextBlock picture = document.begin();
    const QTextCharFormat pictureFormat = picture.begin().fragment().charFormat();
    ASSERT_TRUE(pictureFormat.isImageFormat());
    EXPECT_EQ(pictureFormat.toImageFormat().width(), 300); // scaled to the width
    EXPECT_EQ(pictureFormat.toImageFormat().height(), 100);

    const QTextBlock remote = blockWith(document, QStringLiteral("remote"));
    // The placeholder names the host as well as the alternative text, and it carries the full
    // address as a property.
    EXPECT_TRUE(remote.text().contains(QStringLiteral("h.example")));
    EXPECT_EQ(formatOf(document, QStringLiteral("remote"))
                  .stringProperty(markdown::property::imageAddress),
              QStringLiteral("http://h.example/a.png"));
    EXPECT_FALSE(remote.text().contains(QStringLiteral("markdown_image_failed")));
    EXPECT_TRUE(blockWith(document, QStringLiteral("broken"))
                    .text()
                    .contains(QStringLiteral("markdown_image_failed")));

    // Neither a file: nor a relative address can be loaded.
    const QTextBlock last = document.lastBlock();
    EXPECT_EQ(last.previous().text(), QStringLiteral("x"));
    EXPECT_EQ(last.text(), QStringLiteral("y"));
    for (const QTextBlock& block : {last.previous(), last})
        EXPECT_FALSE(
            block.begin().fragment().charFormat().hasProperty(markdown::property::imageAddress));
}

TEST(MarkdownDocument, LinkReferenceDefinitionsAreNoticedAnywhere) {
    struct Case {
        const char* text;
        bool defines;
    };
    // The check looks at line starts, after up to three spaces and any quote or list markers. It
    // may say yes too often: "[a]: /u" right after a line of text counts, although in Markdown a
    // definition cannot interrupt a paragraph. A bracket later in a line does not count.
    const Case cases[] = {
        {"[a]: /u", true},   {"   [a]: /u", true},    {"> [a]: /u", true},
        {"- [a]: /u", true}, {"12. > [a]: /u", true}, {"x\r\n[a]: /u", true},
        {"[a](/u)", false},  {"text [a]: b", false},  {"`x[1]: y`", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markdown::mayDefineLinkReference(QString::fromLatin1(c.text)), c.defines)
            << c.text;
}

// The document after feeding text in the given pieces equals a fresh render of all of it.
void expectStreamsLikeFresh(const QString& text, const std::vector<qsizetype>& cuts) {
    // Starts from an empty render, feeds each prefix in turn and ends with the whole text. A cut
    // is a length in UTF-16 units from the start, not the size of a piece, so cuts should rise for
    // the text to grow.
    DocumentRender render;
    FakeImages images;
    (void)render.render(QString(), testStyle(), images);
    for (const qsizetype cut : cuts)
        (void)render.update(text.left(cut), testStyle(), images);
    (void)render.update(text, testStyle(), images);
    const Rendered fresh(text);
    // Comparing dumps line by line lets the message show the first difference. If one dump ends
    // early, value() gives an empty string instead of reading past the end. The assertions leave
    // this helper only, so a caller's loop carries on with its next cut.
    const QStringList got = dumpDocument(*render.document()).split(u'\n');
    const QStringList want = dumpDocument(fresh.document).split(u'\n');
    qsizetype line = 0;
    while (line < got.size() && line < want.size() && got[line] == want[line])
        ++line;
    ASSERT_EQ(got.size(), want.size())
        << "after " << (cuts.empty() ? -1 : cuts.back()) << ": " << got.value(line).toStdString()
        << " <> " << want.value(line).toStdString();
    ASSERT_EQ(line, got.size()) << "after " << (cuts.empty() ? -1 : cuts.back()) << ": "
                                << got.value(line).toStdString() << " <> "
                                << want.value(line).toStdString();
}

// Together these cover constructs whose meaning changes as more text arrives: underlined headings,
// tables, fences left open, loose lists and mixed line ends. They are read as Latin-1, so they
// should stay plain ASCII.
const char* const recordedReplies[] = {
    "Intro line\n\n- one\n- two\n  - nested\n\n1. a\n\n2. b\n\n> quote\ncontinued\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n```js\nlet x = 1;\n\nlet y = 2;\n```\n\nend",
    "Title\n=====\n\npara\n#not heading\n# heading\n\n***\n\n    indented\n    code\n\n"
    "- [ ] task\n- [x] done\n\n* other list\n\n<div>\nraw\n</div>\n\nafter *emph* **strong**",
    "a\r\n\r\n> q\r\n> > deep\r\n\r\n1) x\r\n2) y\r\n\r\ntext ~~gone~~ www.a.b\r\n",
    "para\n| h |\n| - |\n| c |\n\n3. three\n4. four\n\n```\nunclosed",
    "```py\nx = 1\r\n\r\n\ty\n   \n  ``not\n````\nz\n```\n\n~~~\na\r~~~~\nafter\n\n"
    "```\nopen\n\n\n",
    // Lists that grow by their last items: markers that end them, rules, lazy lines, nested
    // blocks, numbers that are text, a blank line that spaces every item apart.
    "- one\n- two\n  - nested\n  more\n- three\n* other\n- - -\n- four\n-\n-x\n\n- five\n",
    "3. three\n4. four\n1.5 lazy\n5) five\n6. six\n   ```\n   code\n   ```\n7. seven\n| a |\n",
    "1. a\n2. b\n   > quote\n3. c\n\n4. d\n- [ ] task\n- [x] done\n  | h |\n  | - |\n  | c |\n- e",
    "- a\n- b\n---\n- c\n- d\n===\n+ e\n+ f\n\n\n+ g\n   - h\n- i\r\n- j\r- k",
};

TEST(MarkdownStreaming, SplitAtEveryPositionEndsLikeAFreshRender) {
    for (const char* reply : recordedReplies) {
        const QString text = QString::fromLatin1(reply);
        // Both ends are included: cut 0 feeds an empty prefix, and a cut at the full size makes
        // the last update repeat the same text.
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            expectStreamsLikeFresh(text, {cut});
    }
}

TEST(MarkdownStreaming, EveryGrowingPrefixEndsLikeAFreshRender) {
    for (const char* reply : recordedReplies) {
        const QString text = QString::fromLatin1(reply);
        // Here one document goes through every prefix, so a small error left by one update is
        // carried on and shows at the end. The test above makes a single stop per document and
        // cannot see that.
        std::vector<qsizetype> cuts;
        for (qsizetype cut = 1; cut < text.size(); ++cut)
            cuts.push_back(cut);
        expectStreamsLikeFresh(text, cuts);
    }
}

TEST(MarkdownStreaming, LongReplyInRandomPiecesEndsLikeAFreshRender) {
    const QString text = markdownfixtures::mixedReply();
    // The fixed seed gives the same pieces on every run, so a failure can be repeated. The
    // generator runs on between rounds, which gives each round different cuts.
    QRandomGenerator random(23);
    for (int round = 0; round < 3; ++round) {
        std::vector<qsizetype> cuts;
        // Steps are 1 to 120 characters long, since bounded(120) yields 0 to 119.
        for (qsizetype at = 0; at < text.size(); at += 1 + random.bounded(120))
            cuts.push_back(at);
        expectStreamsLikeFresh(text, cuts);
    }
}

// A long block of code was written whole again for every chunk that reached it.
TEST(MarkdownStreaming, AnOpenCodeBlockGrowsInPlace) {
    const QString text = markdownfixtures::codeBlockReply();
    // Half of the fixture, so that the update meets a block of code that is still open.
    const QString open = text.left(text.size() / 2);
    DocumentRender render;
    FakeImages images;
    (void)render.render(open, testStyle(), images);
    // Counts characters taken out and put in across all edits. The connection is made after the
    // first render, so that render does not count.
    int removed = 0;
    int added = 0;
    QObject::connect(render.document(), &QTextDocument::contentsChange,
                     [&](int, int charsRemoved, int charsAdded) {
                         removed += charsRemoved;
                         added += charsAdded;
                     });
    const QString more = QStringLiteral("more(1)\nmore(2)\n");
    // A null result goes with an edit of the existing document, the one the counters are connected
    // to. The width test further down expects a non-null result where the document cannot be kept.
    EXPECT_EQ(render.update(open + more, testStyle(), images), nullptr);
    // Only the unfinished last line is written again.
    const int lastLine = int(open.size() - open.lastIndexOf(u'\n') - 1);
    // The allowance is the text after the last line break: for "ab\ncd" that is 2 characters. The
    // added side may also hold the 16 new ones, so the bound does not grow with the length of the
    // block.
    EXPECT_LE(removed, lastLine);
    EXPECT_LE(added, lastLine + int(more.size()));
    expectStreamsLikeFresh(text, {open.size(), open.size() + more.size()});
}

// The fence that closed a long block of code had the whole block parsed and written again.
TEST(MarkdownStreaming, AClosingFenceLeavesTheCodeAsItIs) {
    const QString code = markdownfixtures::codeBlockReply();
    const QString open = code.left(code.size() - 4); // up to the closing fence
    // The fence arrives as two marks and then one, so it is not complete until the second update.
    // The third piece ends in \r and the fourth starts with \n, which splits one line end between
    // two updates.
    const QString pieces[] = {QStringLiteral("``"), QStringLiteral("`"), QStringLiteral(" \r"),
                              QStringLiteral("\n\nAfter *it*\n"), QStringLiteral("- x\n")};
    DocumentRender render;
    FakeImages images;
    (void)render.render(open, testStyle(), images);
    int changed = 0;
    QObject::connect(
        render.document(), &QTextDocument::contentsChange,
        [&](int, int charsRemoved, int charsAdded) { changed += charsRemoved + charsAdded; });
    QString text = open;
    std::vector<qsizetype> cuts{open.size()};
    for (const QString& piece : pieces) {
        text += piece;
        EXPECT_EQ(render.update(text, testStyle(), images), nullptr) << piece.toStdString();
        cuts.push_back(text.size());
    }
    // The pieces, the last line of code and a line of fence marks: nothing of the block above.
    EXPECT_LE(changed, 200);
    // The last cut is the whole text, which expectStreamsLikeFresh feeds by itself at the end.
    cuts.pop_back();
    expectStreamsLikeFresh(text, cuts);
}

// A long list was parsed and written whole again for every chunk that reached its last item.
TEST(MarkdownStreaming, ALongListGrowsByItsLastItems) {
    // The second text is the same list with numbers for bullets, so both kinds of list must grow
    // in place.
    for (const QString& text :
         {markdownfixtures::listReply(),
          markdownfixtures::listReply().replace(QStringLiteral("- "), QStringLiteral("1. "))}) {
        const QString open = text.left(text.size() / 2);
        DocumentRender render;
        FakeImages images;
        (void)render.render(open, testStyle(), images);
        int removed = 0;
        int added = 0;
        QObject::connect(render.document(), &QTextDocument::contentsChange,
                         [&](int, int charsRemoved, int charsAdded) {
                             removed += charsRemoved;
                             added += charsAdded;
                         });
        const QString more = QStringLiteral("ite");
        EXPECT_EQ(render.update(open + more, testStyle(), images), nullptr);
        // At most the last two items are written again.
        const qsizetype lastItems =
            open.size() - open.lastIndexOf(u'\n', open.lastIndexOf(u'\n') - 1);
        // Measures from the line break before the last two lines: in "- a\n- b\n- c" the breaks
        // are at 3 and 7, the size is 11, and 11 - 3 gives 8 characters. The bound depends on
        // those lines and not on the length of the list.
        EXPECT_LE(removed, lastItems);
        EXPECT_LE(added, lastItems + more.size());
        // These cuts are prefixes of the fixture itself and need not contain the "ite" used above.
        // The last two lie one character apart, which adds a step of the smallest size.
        expectStreamsLikeFresh(
            text, {open.size(), open.size() + more.size(), open.size() + 40, open.size() + 41});
    }
}

// Text the parser reads as U+FFFD, and a pair split between two updates, still end as a
// fresh render does.
TEST(MarkdownStreaming, CodeThatTheParserCleansEndsLikeAFreshRender) {
    // One character outside the basic plane, held as two UTF-16 units. Taking left(1) leaves half
    // a pair, and the cuts below also fall between the two halves.
    const QString tea = QString::fromUtf8("\xF0\x9F\x8D\xB5");
    const QString cases[] = {
        QStringLiteral("```\na") + QChar(0) + QStringLiteral("b\n"),
        QStringLiteral("```\nx ") + tea + tea + QStringLiteral(" y\n"),
        QStringLiteral("```\nlone ") + tea.left(1) + QStringLiteral(" z"),
    };
    for (const QString& text : cases) {
        for (qsizetype cut = 0; cut <= text.size(); ++cut)
            expectStreamsLikeFresh(text, {cut});
    }
}

TEST(MarkdownStreaming, KeepsFinishedBlocksAndRendersDefinitionsWhole) {
    DocumentRender render;
    FakeImages images;
    (void)render.render(QStringLiteral("one\n\ntwo\n\nthr"), testStyle(), images);
    (void)render.update(QStringLiteral("one\n\ntwo\n\nthree"), testStyle(), images);
    // The text had three blocks, and just one is kept: besides the unfinished last block, the one
    // before it is rendered again.
    EXPECT_EQ(render.keptBlocks(), 1); // "thr" was on the unfinished line
    (void)render.update(QStringLiteral("one\n\ntwo\n\nthree\n"), testStyle(), images);
    (void)render.update(QStringLiteral("one\n\ntwo\n\nthree\n\nfour"), testStyle(), images);
    // Again three blocks before the update, but the last line was complete, so two of them stay.
    EXPECT_EQ(render.keptBlocks(), 2); // "three" was on a finished line

    (void)render.update(QStringLiteral("one\n\ntwo\n\nthree\n\n[r]: /u"), testStyle(), images);
    // A definition can turn earlier text such as [r] into a link, so no block written before it
    // can be relied on.
    EXPECT_EQ(render.keptBlocks(), 0);
    // Text that does not extend the old one is rendered whole too.
    (void)render.update(QStringLiteral("other"), testStyle(), images);
    EXPECT_EQ(render.keptBlocks(), 0);
    EXPECT_EQ(blockTexts(*render.document()), (QStringList{"other"}));
}

// A view learns its width after its first render; only pictures take their size from it.
TEST(MarkdownStreaming, ANewWidthKeepsTheBlocksUnlessAPictureShows) {
    // A third of the width in testStyle, so a picture sized for the wrong style is easy to tell:
    // 100 against 300 pixels.
    DocumentStyle narrow = testStyle();
    narrow.imageWidth = 100;
    DocumentRender render;
    FakeImages images(true);
    images.pictures.emplace(QStringLiteral("data:image/png;base64,AAA"),
                            QImage(600, 200, QImage::Format_RGB32));
    (void)render.render(QStringLiteral("one\n\ntwo\n\nthr"), narrow, images);
    // The text is the same and only the width differs. With no picture in it, the document is
    // kept.
    EXPECT_EQ(render.update(QStringLiteral("one\n\ntwo\n\nthr"), testStyle(), images), nullptr);
    (void)render.update(QStringLiteral("one\n\ntwo\n\nthree"), narrow, images);
    EXPECT_EQ(render.keptBlocks(), 1);

    const QString pictured = QStringLiteral("![pic](data:image/png;base64,AAA)\n\nthr");
    (void)render.render(pictured, narrow, images);
    // The shown picture was scaled to 100 pixels, so the new width cannot be met by keeping the
    // blocks. The document is fetched again from render below for that reason.
    EXPECT_NE(render.update(pictured + QStringLiteral("ee"), testStyle(), images), nullptr);
    const QTextCharFormat picture = render.document()->begin().begin().fragment().charFormat();
    EXPECT_EQ(picture.toImageFormat().width(), 300);
}

// A table that is finished is neither written nor laid out again: the edit that streams the
// blocks after it starts past its last character.
TEST(MarkdownStreaming, EditsAfterAFinishedTableLeaveTheTable) {
    const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n");
    const QString after[] = {QStringLiteral("```\ncode\n```\n\n"), QStringLiteral("para\n\n"),
                             QStringLiteral("- item\n\n")};
    for (const QString& block : after) {
        DocumentRender render;
        FakeImages images;
        const QString text = table + block + QStringLiteral("## Next\n\nSome words");
        (void)render.render(text, testStyle(), images);
        QTextDocument& document = *render.document();
        // A table is a child frame of the root frame. The blocks that follow must not create
        // frames themselves, or the check for exactly one would fail.
        const QList<QTextFrame*> frames = document.rootFrame()->childFrames();
        ASSERT_EQ(frames.size(), 1);
        const int tableEnd = frames.front()->lastPosition();
        document.setTextWidth(400);
        (void)document.documentLayout(); // a document reports its changes once it has a layout
        // Stays at -1 if no change is reported, which fails the comparison below instead of
        // passing unnoticed.
        int changedFrom = -1;
        QObject::connect(&document, &QTextDocument::contentsChange,
                         [&](int from, int, int) { changedFrom = from; });
        (void)render.update(text + QStringLiteral(" more"), testStyle(), images);
        EXPECT_GT(render.keptBlocks(), 1) << block.toStdString();
        // The reported start must lie past the table's last position. An edit that began inside
        // the table or before it would make the layout treat the table as changed.
        EXPECT_GT(changedFrom, tableEnd) << block.toStdString();
    }
}

TEST(MarkdownDocument, HostileInputRenders) {
    // Extreme depth, length and width: ten thousand nested quotes or list markers, a hundred
    // thousand open brackets, a word of a million letters, a table a thousand columns wide, and
    // characters that are not valid text.
    const QString cases[] = {
        QString(10000, u'>') + u'x',
        QStringLiteral("- ").repeated(10000) + u'x',
        QString(100000, u'['),
        QString(1000000, u'a'),
        QStringLiteral("|a").repeated(1000) + QStringLiteral("|\n") +
            QStringLiteral("|-").repeated(1000) + QStringLiteral("|\n") +
            QStringLiteral("|b").repeated(1000) + QStringLiteral("|\n"),
        QString(QChar(0)) + QChar(0xD800) + QStringLiteral("x") + QChar(0xDC00),
    };
    for (const QString& text : cases) {
        Rendered r(text);
        // Setting a width and asking for the size makes the document lay itself out, so the inputs
        // have to get through layout as well as parsing.
        r.document.setTextWidth(720);
        EXPECT_GT(r.document.size().height(), 0);
    }
    // The null character and the lone surrogate each become one replacement character, and the x
    // after them is kept.
    Rendered replaced(QString(QChar(0)) + QChar(0xD800) + QStringLiteral("x"));
    EXPECT_EQ(blockTexts(replaced.document), (QStringList{QString(QChar::ReplacementCharacter) +
                                                          QChar::ReplacementCharacter + u'x'}));
}

} // namespace
