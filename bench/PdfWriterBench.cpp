// The PDF writer against the platform's own printing of the same text, and the UI thread while
// PDF documents (the first one with its font load) are encoded.
#include "agent/AgentArtifactFormat.h"
#include "agent/ArtifactText.h"
#include "agent/PdfFont.h"
#include "agent/PdfWriter.h"
#include "core/AppPaths.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/PdfFixtures.h"
#include "support/UiStalls.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>

#include <benchmark/benchmark.h>

namespace {

// Counted in UTF-8 bytes, not characters; BM_PdfLayout checks that the fixture lands within the
// last 4,000 below it.
constexpr qsizetype pdfBenchBytes = 120'000;

QString pdfBenchContent() {
    // Built on the first call and kept, so both benchmarks encode the same text and the cost falls
    // once per process.
    static const QString content =
        pdffixtures::mixedDocument(pdfBenchBytes - 4'000, 40, pdfBenchBytes);
    return content;
}

QByteArray pdfBenchFont() {
    QFile file(appPaths::assetsDir() + QStringLiteral("/fonts/wqy-microhei.ttc"));
    expectTrue(file.open(QIODevice::ReadOnly), "the font asset opens");
    return file.readAll();
}

int pdfPages(const QByteArray& bytes) {
    // The character after the name keeps the page tree out of the count: "/Type /Pages" has an "s"
    // there and matches none of the three patterns.
    return int(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") +
               bytes.count("/Type /Page "));
}

void checkPdf(const QByteArray& bytes) {
    expectTrue(bytes.startsWith("%PDF-"), "the document begins with %PDF-");
    // Trimmed first, because a PDF may end with a line break after the marker.
    expectTrue(bytes.trimmed().endsWith("%%EOF"), "the document ends with %%EOF");
}

// The yardstick: the same text without structure, set by QTextDocument and printed by Qt.
QByteArray printPlainText(const QString& text, const QString& family) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // A4 is about 595 by 842 points, so these margins leave about 511 by 758 for the text.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(42, 42, 42, 42), QPageLayout::Point));
    QTextDocument document;
    QFont font(family);
    font.setPointSizeF(11);
    // Keeps Qt from taking missing glyphs from other fonts, so the baseline is set in the one
    // family.
    font.setStyleStrategy(QFont::NoFontMerging);
    document.setDefaultFont(font);
    document.setPlainText(text);
    document.print(&writer);
    buffer.close();
    return buffer.data();
}

// Runs first: the process's first PDF encoding reads and registers the font.
void BM_PdfUiThread(benchmark::State& state) {
    UiStallProbe probe;
    for (auto _ : state) {
        probe.start();
        const QByteArray bytes =
            drive(encodeAgentArtifact(AgentArtifactFormat::pdf, pdfBenchContent()));
        // Stopped before the checks, so their scans of the bytes do not show up as gaps.
        probe.stop();
        checkPdf(bytes);
    }
    probe.gaps().report(state, "ui_gap");
}
// A fixed count also means no trial runs, so the encoding that loads the font stays among the
// three measured.
BENCHMARK(BM_PdfUiThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PdfLayout(benchmark::State& state) {
    const QString content = pdfBenchContent();
    expectTrue(content.toUtf8().size() <= pdfBenchBytes, "the fixture fits the content limit");
    expectTrue(content.toUtf8().size() > pdfBenchBytes - 4'000, "the fixture is near the limit");
    const QByteArray font = pdfBenchFont();
    const QString family = PdfFont::family(font);
    QStringList blocks;
    // Flattens each top-level block to its text, one per line, so the baseline sets the same words
    // without their structure.
    for (const artifactText::Node& node : artifactText::markdown(content))
        blocks << (node.isText() ? node.text : artifactText::plain(node));
    const QString plain = blocks.join(u'\n');

    // Both sides are timed by hand, because the benchmark's own clock covers only the PDF writer.
    qint64 pdfNs = 0;
    qint64 baselineNs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = artifactWriters::pdf(content, font);
        pdfNs += timer.nsecsElapsed();
        state.PauseTiming();
        checkPdf(bytes);
        expectTrue(pdfPages(bytes) > 1, "the layout gave more than one page");
        timer.restart();
        const QByteArray baseline = printPlainText(plain, family);
        baselineNs += timer.nsecsElapsed();
        checkPdf(baseline);
        state.ResumeTiming();
    }
    // Nanoseconds to milliseconds per iteration: 600,000,000 ns over 5 iterations gives 120.
    state.counters["pdf_ms"] = double(pdfNs) / 1e6 / double(state.iterations());
    state.counters["baseline_ms"] = double(baselineNs) / 1e6 / double(state.iterations());
    // Both sums cover the same iterations, so the count cancels out; 2.0 means twice the time of
    // Qt's printing.
    state.counters["per_baseline"] = double(pdfNs) / double(baselineNs);
}
BENCHMARK(BM_PdfLayout)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is built, since its constructor picks the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QTemporaryDir folder;
    // Must come before the benchmarks run, as pdfBenchFont finds the font through assetsDir().
    appPaths::configure({folder.path(), folder.path(), QStringLiteral(TAVRINE_BUILD_ASSETS_DIR)});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
