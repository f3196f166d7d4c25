// Reading a search answer near the 512 KiB cap: decoding, the keep walk and the cleaning of
// ten results with long texts; and the evidence block of ten full sources.
#include "search/SearchWire.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

// Times two steps of the search path: readResponse over one large JSON body, and context() over
// the sources it yields. largeAnswer builds the body and tavily the matching provider settings,
// both outside the timed loops. Each benchmark also checks its output after the loop, so that a
// run which dropped results does not pass for a fast one.
QByteArray largeAnswer(int results, int excerptCodePoints) {
    Json array = Json::array();
    std::string excerpt;
    for (int i = 0; i < excerptCodePoints; ++i) {
        excerpt += (i % 3 == 0) ? "检" : (i % 3 == 1 ? "a" : " ");
    }
    for (int i = 0; i < results; ++i) {
        // The excerpt repeats in cycles of five bytes (three for the CJK character, one each for
        // the letter and the space), so cutting at 600 bytes ends after 120 whole cycles and
        // splits no UTF-8 sequence.
        array.push_back({{"url", "https://r" + std::to_string(i) + ".example/page?q=1"},
                         {"title", "Result " + std::to_string(i) + " " + excerpt.substr(0, 600)},
                         {"content", excerpt},
                         {"published_date", "2025-12-01"}});
    }
    return json::dump(Json{{"results", array}});
}

SearchProviderConfig tavily(int maxResults) {
    SearchProviderConfig config;
    config.id = QStringLiteral("b");
    config.name = QStringLiteral("B");
    config.service = SearchService::tavily;
    config.endpoint = QStringLiteral("https://api.tavily.com/search");
    config.maxResults = maxResults;
    return config;
}

void readLargeAnswer(benchmark::State& state) {
    // 30 results of ~17 KiB each: close to the cap; only the first ten are kept.
    const QByteArray body = largeAnswer(30, 7000);
    const SearchProviderConfig config = tavily(10);
    const QString key = QStringLiteral("sk-bench-0123456789");
    qsizetype kept = 0;
    for (auto _ : state) {
        kept = searchWire::readResponse(config, key, body).size();
    }
    expectResult(kept, qsizetype(10), "kept results");
    // The rate counts the whole body, although twenty of its thirty results are dropped.
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["bodyBytes"] = static_cast<double>(body.size());
}
BENCHMARK(readLargeAnswer)->Unit(benchmark::kMicrosecond);

void evidenceBlock(benchmark::State& state) {
    SearchResult result;
    // Parsing happens once, before the loop, so that only the building of the block is timed.
    result.sources =
        searchWire::readResponse(tavily(10), QStringLiteral("k"), largeAnswer(10, 2500));
    result.retrievedAtUs = 1'765'833'620'123'456LL;
    expectResult(result.sources.size(), qsizetype(10), "sources");
    QString context;
    for (auto _ : state) {
        context = result.context();
        benchmark::DoNotOptimize(std::as_const(context));
    }
    for (const SearchSource& source : result.sources) {
        expectTrue(context.contains(source.url), "every source in the block");
    }
}
BENCHMARK(evidenceBlock)->Unit(benchmark::kMicrosecond);

} // namespace
