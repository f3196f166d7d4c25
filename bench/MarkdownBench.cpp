// The reply view against Qt's own Markdown import, side by side in one run: a full render with
// its layout at 720 pixels, the cost of one streamed chunk early and late in a long reply, and
// painting the visible part with and without the code grounds and quote bars.
#include "chat/widgets/AssistantMarkdown.h"

#include "support/Check.h"
#include "support/DocumentDump.h"
#include "support/MarkdownFixtures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

constexpr int width = 720;
constexpr int visibleHeight = 900;
constexpr int chunks = 1000;

std::unique_ptr<AssistantMarkdown> shownView(const QString& data) {
    auto view = std::make_unique<AssistantMarkdown>(data, false, [](const QString&) {});
    view->resize(width, visibleHeight);
    view->show();
    QApplication::processEvents();
    return view;
}

// The height at the bench's width; a width already set is kept, as setting it again would
// lay the whole document out anew.
qreal laidOutHeight(QTextDocument& document) {
    if (document.textWidth() != width)
        document.setTextWidth(width);
    return document.size().height();
}

void BM_FullRender_AssistantMarkdown(benchmark::State& state) {
    const QString text = markdownfixtures::mixedReply();
    auto view = shownView(QString());
    for (auto _ : state) {
        view->setData(QString());
        view->setData(text);
        benchmark::DoNotOptimize(laidOutHeight(*view->document()));
    }
    expectTrue(view->document()->blockCount() > 1000, "the reply has its blocks");
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_FullRender_AssistantMarkdown)->Unit(benchmark::kMillisecond);

void BM_FullRender_QtSetMarkdown(benchmark::State& state) {
    const QString text = markdownfixtures::mixedReply();
    int blocks = 0;
    for (auto _ : state) {
        QTextDocument document;
        document.setMarkdown(text);
        benchmark::DoNotOptimize(laidOutHeight(document));
        blocks = document.blockCount();
    }
    expectTrue(blocks > 1000, "Qt's import has the blocks");
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_FullRender_QtSetMarkdown)->Unit(benchmark::kMillisecond);

QString fixture(int kind) {
    switch (kind) {
    case 1:
        return markdownfixtures::codeBlockReply();
    case 2:
        return markdownfixtures::listReply();
    default:
        return markdownfixtures::mixedReply();
    }
}

// The text after chunk n of chunks equal pieces.
QString prefix(const QString& text, int n) {
    return text.left(text.size() * n / chunks);
}

// Ten chunks after the first `start` ones, each given to the view and laid out; the figure
// is per chunk. Args: fixture (0 mixed, 1 one code block, 2 one long list), start.
void BM_StreamChunk(benchmark::State& state) {
    const QString text = fixture(int(state.range(0)));
    const int start = int(state.range(1));
    auto view = shownView(QString());
    // The texts are made beforehand: a streaming reply grows its one string in place.
    std::vector<QString> texts;
    for (int n = start + 1; n <= start + 10; ++n)
        texts.push_back(prefix(text, n));
    for (auto _ : state) {
        state.PauseTiming();
        view->setData(QString());
        view->setData(prefix(text, start));
        laidOutHeight(*view->document());
        state.ResumeTiming();
        for (const QString& chunk : texts) {
            view->setData(chunk);
            benchmark::DoNotOptimize(laidOutHeight(*view->document()));
        }
    }
    if (state.range(0) == 0)
        expectTrue(view->render().keptBlocks() > 0, "streaming keeps finished blocks");
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_StreamChunk)
    ->ArgNames({"fixture", "after"})
    ->Args({0, 10})
    ->Args({0, 990})
    ->Args({1, 10})
    ->Args({1, 990})
    ->Args({2, 10})
    ->Args({2, 990})
    ->Unit(benchmark::kMicrosecond);

// Painting the visible 720 x 900: the view with its decorations, or a plain text view of the
// same document.
void BM_Paint(benchmark::State& state) {
    const bool decorated = state.range(0) == 1;
    auto view = shownView(markdownfixtures::mixedReply());
    std::unique_ptr<QTextDocument> copy(view->document()->clone());
    QTextEdit plain;
    plain.setDocument(copy.get());
    plain.setFrameShape(QFrame::NoFrame);
    plain.viewport()->setAutoFillBackground(false);
    plain.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    plain.resize(width, visibleHeight);
    plain.show();
    QApplication::processEvents();
    QWidget* painted = decorated ? static_cast<QWidget*>(view.get()) : &plain;
    QImage image(width, visibleHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        painted->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    QImage blank(width, visibleHeight, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    expectTrue(image != blank, "the reply was painted");
}
BENCHMARK(BM_Paint)->ArgName("decorated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Streaming in 1,000 chunks ends as a fresh render does: checked once before any figure.
void checkStreamingEndsLikeFresh() {
    const QString text = markdownfixtures::mixedReply();
    auto streamed = shownView(QString());
    for (int n = 1; n <= chunks; ++n)
        streamed->setData(prefix(text, n));
    auto fresh = shownView(text);
    expectTrue(testsupport::dumpDocument(*streamed->document()) ==
                   testsupport::dumpDocument(*fresh->document()),
               "streamed document equals a fresh render");
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    checkStreamingEndsLikeFresh();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
