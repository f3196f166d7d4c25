// Model replies are outside input: any text must parse, walk and render without a crash or a
// hang, and a reply rendered as it streams in, cut anywhere, must end as the same document as
// one rendered at once.
#include "chat/MarkdownDocument.h"
#include "support/DocumentDump.h"
#include "support/FuzzCheck.h"

#include <QGuiApplication>
#include <QTextDocument>

#include <cstddef>
#include <cstdint>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    // Font look-ups fill caches that live as long as the process; filled here, they are not
    // taken for leaks of the first input that lays text out.
    QTextDocument warm;
    NoImages images;
    markdown::DocumentRender(warm).render(QStringLiteral("a *b* `c`\n\n```\nd\n```"), style(),
                                          images);
    warm.setTextWidth(720);
    warm.size();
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

    QTextDocument whole;
    markdown::DocumentRender fresh(whole);
    fresh.render(text, style(), images);
    whole.setTextWidth(720);
    check(whole.size().height() >= 0);

    QTextDocument streamedDocument;
    markdown::DocumentRender streamed(streamedDocument);
    streamed.render(QString(), style(), images);
    for (qsizetype at = qsizetype(step); at < text.size(); at += qsizetype(step))
        streamed.update(text.left(at), style(), images);
    streamed.update(text, style(), images);
    check(testsupport::dumpDocument(streamedDocument) == testsupport::dumpDocument(whole));
    return 0;
}
