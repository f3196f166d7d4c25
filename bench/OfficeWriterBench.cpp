// The Word and Excel writers against the work they cannot avoid, in the same run: the Word
// writer on the 120,000-byte Markdown reply against its tree plus the packing of its document
// text alone, and the Excel writer on a CSV of 2,000 rows against reading the CSV plus the packing
// of its sheet alone. Each writer should stay within 1.5 times its baseline.
#include "agent/AgentCsv.h"
#include "agent/ArtifactText.h"
#include "agent/ArtifactZip.h"
#include "agent/DocxWriter.h"
#include "agent/XlsxWriter.h"

#include "support/Check.h"
#include "support/KeepFreedMemory.h"
#include "support/MarkdownFixtures.h"
#include "support/ZipEntries.h"

#include <benchmark/benchmark.h>

namespace {

const bool officeFreedMemoryKept = (keepFreedMemory(), true);

constexpr qsizetype officeCsvRows = 2000;

QString officeMarkdown() {
    QString text = markdownfixtures::mixedReply(120'000);
    expectTrue(text.toUtf8().size() >= 120'000, "the Markdown fixture has 120,000 bytes");
    return text;
}

// 2,000 rows of about 59 bytes: text, integers, decimals, and a quoted field with a line break.
QString officeCsv() {
    QString text = QStringLiteral("id,name,amount,note,state\r\n");
    for (qsizetype r = 1; r < officeCsvRows; ++r) {
        text += QStringLiteral("%1,item %1,%2.25,").arg(r).arg(r * 7);
        text += r % 2 == 0 ? QStringLiteral("\"two\nlines, \"\"quoted\"\"\"")
                           : QStringLiteral("plain text of a row");
        text += QStringLiteral(",open, waiting\r\n");
    }
    expectTrue(text.toUtf8().size() >= 110'000 && text.toUtf8().size() <= 120'000,
               "the CSV fixture has about 120,000 bytes");
    return text;
}

// One part of a package by name.
QString officePart(const QByteArray& package, const char* name) {
    const auto entries = testsupport::zipEntries(package);
    expectTrue(entries.has_value(), "the package reads back");
    for (const auto& [path, bytes] : *entries) {
        if (path == QLatin1String(name))
            return QString::fromUtf8(bytes);
    }
    expectTrue(false, name);
    return {};
}

void BM_Docx_Write(benchmark::State& state) {
    const QString text = officeMarkdown();
    QByteArray package;
    for (auto _ : state) {
        package = artifactWriters::docx(text);
        benchmark::DoNotOptimize(package.data());
    }
    const auto entries = testsupport::zipEntries(package);
    expectTrue(entries.has_value() && entries->size() == 5, "the package has its five parts");
    state.counters["package_bytes"] = double(package.size());
}
BENCHMARK(BM_Docx_Write)->Unit(benchmark::kMillisecond);

void BM_Docx_TreeAndZipBaseline(benchmark::State& state) {
    const QString text = officeMarkdown();
    const QList<artifactText::ZipPart> parts{
        {QStringLiteral("word/document.xml"),
         officePart(artifactWriters::docx(text), "word/document.xml")}};
    std::size_t blocks = 0;
    for (auto _ : state) {
        const std::vector<artifactText::Node> nodes = artifactText::markdown(text);
        blocks = nodes.size();
        const QByteArray archive = artifactText::zip(parts);
        benchmark::DoNotOptimize(archive.data());
    }
    expectTrue(blocks > 1000, "the tree has its blocks");
    state.counters["document_chars"] = double(parts[0].text.size());
}
BENCHMARK(BM_Docx_TreeAndZipBaseline)->Unit(benchmark::kMillisecond);

void BM_Xlsx_Write(benchmark::State& state) {
    const QString text = officeCsv();
    QByteArray package;
    for (auto _ : state) {
        package = artifactWriters::xlsx(text);
        benchmark::DoNotOptimize(package.data());
    }
    expectResult(officePart(package, "xl/worksheets/sheet1.xml").count(QLatin1String("<row ")),
                 officeCsvRows, "rows of the sheet");
    state.counters["package_bytes"] = double(package.size());
}
BENCHMARK(BM_Xlsx_Write)->Unit(benchmark::kMillisecond);

void BM_Xlsx_ParseAndZipBaseline(benchmark::State& state) {
    const QString text = officeCsv();
    const QList<artifactText::ZipPart> parts{
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         officePart(artifactWriters::xlsx(text), "xl/worksheets/sheet1.xml")}};
    qsizetype rows = 0;
    for (auto _ : state) {
        rows = parseAgentCsv(text).size();
        const QByteArray archive = artifactText::zip(parts);
        benchmark::DoNotOptimize(archive.data());
    }
    expectResult(rows, officeCsvRows, "CSV rows");
    state.counters["sheet_chars"] = double(parts[0].text.size());
}
BENCHMARK(BM_Xlsx_ParseAndZipBaseline)->Unit(benchmark::kMillisecond);

} // namespace
