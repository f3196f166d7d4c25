// A reply that holds a large inline picture (a flat 8,000 by 8,000 PNG as a data: address of a
// few hundred KB, 256 MB once decoded), shown in a reply view 600 wide: the longest stall of the
// UI thread's event loop from the view's creation until its picture shows, beside the time the
// same picture takes to decode when the UI thread decodes it itself.
#include "chat/MarkdownImages.h"
#include "chat/widgets/AssistantMarkdown.h"

#include "support/Check.h"
#include "support/TestImages.h"
#include "support/UiStalls.h"
#include "support/ViewBenchMain.h"

#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int side = 8000;
constexpr int viewWidth = 600;
constexpr qint64 patienceMs = 60'000;

// A reply with the picture in a colour of its own: each run decodes a picture not seen before.
QString replyWithPicture(int run) {
    QImage flat(side, side, QImage::Format_RGB32);
    flat.fill(QColor::fromHsv((run * 37) % 360, 120, 160));
    return QStringLiteral(
               "A chart of the figures:\n\n![chart](data:image/png;base64,%1)\n\nAs drawn.")
        .arg(QString::fromLatin1(testimages::encode(flat, "png").toBase64()));
}

// The picture's pixels as the view holds them; null while it shows none.
QImage shownPicture(const AssistantMarkdown& view) {
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                return view.document()
                    ->resource(QTextDocument::ImageResource,
                               QUrl(it.fragment().charFormat().toImageFormat().name()))
                    .value<QImage>();
    return {};
}

void BM_LargeInlinePicture(benchmark::State& state) {
    UiStallProbe probe;
    double decodeMs = 0;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString reply = replyWithPicture(run++);
        state.ResumeTiming();
        std::unique_ptr<AssistantMarkdown> view;
        QElapsedTimer waited;
        waited.start();
        probe.start();
        view = std::make_unique<AssistantMarkdown>(reply, true, [](const QString&) {});
        view->resize(viewWidth, 400);
        view->show();
        while (shownPicture(*view).isNull() && waited.elapsed() < patienceMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        probe.stop();
        state.PauseTiming();
        const QImage picture = shownPicture(*view);
        expectTrue(!picture.isNull(), "the picture shows");
        expectTrue(picture.width() <= viewWidth,
                   "the picture is decoded at most as wide as the view");
        // The yardstick: the same picture decoded on this thread.
        const qsizetype start = reply.indexOf(QLatin1String("data:"));
        const QString address = reply.mid(start, reply.indexOf(u')', start) - start);
        QElapsedTimer decoding;
        decoding.start();
        const std::optional<QImage> decoded = markdown::decodeDataImage(address);
        decodeMs = std::max(decodeMs, double(decoding.nsecsElapsed()) / 1e6);
        expectTrue(decoded && decoded->width() == side, "the yardstick decodes the picture");
        view.reset();
        state.ResumeTiming();
    }
    probe.gaps().report(state, "gap");
    probe.uiWork().report(state, "ui_work");
    state.counters["decode_on_ui_ms"] = decodeMs;
}
BENCHMARK(BM_LargeInlinePicture)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
