// Model replies are outside input: any text must parse, walk and render without a crash or a
// hang, and a reply rendered as it streams in, cut anywhere, must end as the same document as
// one rendered at once. Its readable text and its copied HTML come from the same tree: the text
// is trimmed with at most one empty line in a row, and no raw HTML survives into the HTML.
#include "chat/CopiedHtml.h"
#include "chat/Markdown.h"
#include "chat/MarkdownDocument.h"
#include "chat/ReadableMarkdown.h"
#include "core/Text.h"
#include "support/DocumentDump.h"
#include "support/FuzzCheck.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class NoImages final : public markdown::ImageSource {
public:
    bool showImages() const override { return true; }
    std::optional<QImage> picture(const QString&) override { return std::nullopt; }
    bool canLoad(const QString& address) const override {
        return markdown::isLoadableImageAddress(address);
    }
    bool failed(const QString&) const override { return false; }
};

markdown::DocumentStyle style() {
    markdown::DocumentStyle s;
    s.body.setPixelSize(15);
    s.mono.setPixelSize(14);
    s.imageWidth = 720;
    return s;
}

void checkCopies(const QString& text) {
    const markdown::Tree tree = markdown::Tree::parse(text);
    const QString readable = readableMarkdown(tree);
    check(text::trimmed(readable) == readable);
    check(!readable.contains(QStringLiteral("\n\n\n")));
    const std::string html = replyCopyHtml(tree);
    check(!html.empty() && html.back() == '\n');
    check(html.find("<!-- raw HTML omitted -->") == std::string::npos);

    // A user's text: one paragraph whose only tags are the line breaks.
    const std::string plain = text.toStdString();
    const std::string paragraph = userMessageCopyHtml(plain);
    check(paragraph.starts_with("<p>") && paragraph.ends_with("</p>"));
    check(std::count(paragraph.begin(), paragraph.end(), '<') ==
          2 + std::count(plain.begin(), plain.end(), '\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    // Font look-ups fill caches that live as long as the process; filled here, they are not
    // taken for leaks of the first input that lays text out.
    NoImages images;
    markdown::DocumentRender warm;
    (void)warm.render(QStringLiteral("a *b* `c`\n\n```\nd\n```"), style(), images);
    warm.document()->setTextWidth(720);
    warm.document()->size();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses where the streamed text is cut; the rest is the reply, read as
    // UTF-16 so that lone surrogates and NUL reach the parser too.
    const std::size_t step = 1 + data[0] % 64;
    const QString text(reinterpret_cast<const QChar*>(data + 1), qsizetype((size - 1) / 2));
    NoImages images;

    markdown::DocumentRender fresh;
    (void)fresh.render(text, style(), images);
    fresh.document()->setTextWidth(720);
    check(fresh.document()->size().height() >= 0);

    markdown::DocumentRender streamed;
    (void)streamed.render(QString(), style(), images);
    // Laid out as it grows, as the view lays it out.
    streamed.document()->setTextWidth(720);
    for (qsizetype at = qsizetype(step); at < text.size(); at += qsizetype(step)) {
        if (streamed.update(text.left(at), style(), images))
            streamed.document()->setTextWidth(720);
    }
    (void)streamed.update(text, style(), images);
    check(testsupport::dumpDocument(*streamed.document()) ==
          testsupport::dumpDocument(*fresh.document()));

    checkCopies(text);
    return 0;
}
