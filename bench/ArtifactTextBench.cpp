// The artifact text routines against bare baselines in the same run: the strict CSV reader
// against a loop that only splits at commas and line ends, the writers' Markdown tree against
// the parse alone, and the ZIP package against zlib's own compression of the same bytes. The
// allocator keeps freed memory for the whole run, as in the copy benchmark: the tree and the
// archive move a few megabytes per run, and pages handed back and touched again would otherwise
// weigh more than the work.
#include "agent/AgentCsv.h"
#include "agent/ArtifactText.h"
#include "agent/ArtifactZip.h"
#include "chat/Markdown.h"

#include "support/Check.h"
#include "support/KeepFreedMemory.h"
#include "support/ManualClock.h"
#include "support/MarkdownFixtures.h"
#include "support/ZipEntries.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

const bool freedMemoryKept = (keepFreedMemory(), true);

constexpr qsizetype csvRows = 2000;

// 2,000 rows of about 57 bytes, every other row with a quoted field holding a line break and a
// doubled quote.
QString csvFixture() {
    QString text;
    for (qsizetype r = 0; r < csvRows; ++r) {
        text += QStringLiteral("%1,item %1,12.5,").arg(r);
        text += r % 2 == 0 ? QStringLiteral("\"two\nlines, \"\"quoted\"\"\"")
                           : QStringLiteral("plain text field...");
        text += QStringLiteral(",end of row %1\r\n").arg(r);
    }
    return text;
}

// The yardstick: fields cut at every comma and line end, quotes not understood.
QList<QStringList> splitOnly(QStringView text) {
    QList<QStringList> rows;
    QStringList row;
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar unit = text[i];
        if (unit == u',' || unit == u'\n' || unit == u'\r') {
            row.append(text.sliced(start, i - start).toString());
            start = i + 1;
            if (unit != u',') {
                rows.append(std::exchange(row, QStringList()));
                if (unit == u'\r' && i + 1 < size && text[i + 1] == u'\n')
                    start = ++i + 1;
            }
        }
    }
    if (start < size) {
        row.append(text.sliced(start).toString());
        rows.append(std::move(row));
    }
    return rows;
}

void BM_Csv_ParseAgentCsv(benchmark::State& state) {
    const QString text = csvFixture();
    expectTrue(text.toUtf8().size() >= 120'000 * 9 / 10 && text.toUtf8().size() <= 120'000,
               "the CSV fixture has about 120,000 bytes");
    QList<QStringList> rows;
    for (auto _ : state) {
        rows = parseAgentCsv(text);
        benchmark::DoNotOptimize(rows.data());
    }
    expectResult(rows.size(), csvRows, "CSV rows");
    expectResult(rows[0].size(), qsizetype(5), "fields of a row");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Csv_ParseAgentCsv)->Unit(benchmark::kMicrosecond);

void BM_Csv_BareSplit(benchmark::State& state) {
    const QString text = csvFixture();
    QList<QStringList> rows;
    for (auto _ : state) {
        rows = splitOnly(text);
        benchmark::DoNotOptimize(rows.data());
    }
    // The quoted line breaks count as row ends here.
    expectResult(rows.size(), csvRows * 3 / 2, "split rows");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Csv_BareSplit)->Unit(benchmark::kMicrosecond);

QString markdownFixture() {
    QString text = markdownfixtures::mixedReply(120'000);
    expectTrue(text.toUtf8().size() >= 120'000, "the Markdown fixture has 120,000 bytes");
    return text;
}

qsizetype topLevelBlocks(const markdown::Tree& tree) {
    qsizetype count = 0;
    for (markdown::Node node = tree.root().firstChild(); node; node = node.next())
        ++count;
    return count;
}

void BM_Markdown_ArtifactTree(benchmark::State& state) {
    const QString text = markdownFixture();
    std::vector<artifactText::Node> nodes;
    for (auto _ : state) {
        nodes = artifactText::markdown(text);
        benchmark::DoNotOptimize(nodes.data());
    }
    expectResult(qsizetype(nodes.size()), topLevelBlocks(markdown::Tree::parse(text)),
                 "top-level nodes");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Markdown_ArtifactTree)->Unit(benchmark::kMicrosecond);

void BM_Markdown_ParseOnly(benchmark::State& state) {
    const QString text = markdownFixture();
    qsizetype blocks = 0;
    for (auto _ : state) {
        const markdown::Tree tree = markdown::Tree::parse(text);
        blocks = topLevelBlocks(tree);
        benchmark::DoNotOptimize(blocks);
    }
    expectTrue(blocks > 1000, "the parse has its blocks");
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_Markdown_ParseOnly)->Unit(benchmark::kMicrosecond);

// Five parts of about 200 KB of document-like XML each.
QList<artifactText::ZipPart> zipParts() {
    QList<artifactText::ZipPart> parts;
    for (int p = 0; p < 5; ++p) {
        QString text;
        for (int i = 0; text.size() < 200'000; ++i)
            text += QStringLiteral("<w:p><w:r><w:t>Row %1 of part %2, value %3</w:t></w:r></w:p>")
                        .arg(i)
                        .arg(p)
                        .arg(i * 7919 % 10007);
        parts.append({QStringLiteral("word/part%1.xml").arg(p), text});
    }
    return parts;
}

// The level libzip uses when none is given.
constexpr int libzipDefaultLevel = Z_BEST_COMPRESSION;

void BM_Zip_ArtifactZip(benchmark::State& state) {
    const QList<artifactText::ZipPart> parts = zipParts();
    ManualClock clock;
    QByteArray archive;
    for (auto _ : state) {
        archive = artifactText::zip(parts, clock);
        benchmark::DoNotOptimize(archive.data());
    }
    const auto entries = testsupport::zipEntries(archive);
    expectTrue(entries.has_value() && entries->size() == parts.size(), "the archive reads back");
    for (qsizetype i = 0; i < parts.size(); ++i)
        expectTrue((*entries)[i].second == parts[i].text.toUtf8(), "an entry's bytes");
    state.counters["archive_bytes"] = double(archive.size());
}
BENCHMARK(BM_Zip_ArtifactZip)->Unit(benchmark::kMillisecond);

void BM_Zip_Compress2(benchmark::State& state) {
    QList<QByteArray> texts;
    for (const artifactText::ZipPart& part : zipParts())
        texts.append(part.text.toUtf8());
    qsizetype compressedBytes = 0;
    for (auto _ : state) {
        compressedBytes = 0;
        for (const QByteArray& text : texts) {
            uLongf length = compressBound(uLong(text.size()));
            QByteArray out(qsizetype(length), Qt::Uninitialized);
            const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                                         reinterpret_cast<const Bytef*>(text.constData()),
                                         uLong(text.size()), libzipDefaultLevel);
            expectResult(status, Z_OK, "compress2");
            compressedBytes += qsizetype(length);
            benchmark::DoNotOptimize(out.data());
        }
    }
    expectTrue(compressedBytes > 0, "compressed bytes");
    state.counters["compressed_bytes"] = double(compressedBytes);
}
BENCHMARK(BM_Zip_Compress2)->Unit(benchmark::kMillisecond);

} // namespace
