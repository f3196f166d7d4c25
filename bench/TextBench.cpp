// Text units over a long mixed Latin and CJK text.
#include "core/Text.h"

#include <benchmark/benchmark.h>

namespace {

QString mixedText(qsizetype units) {
    const QString piece = QString::fromUtf8("Hello world, 你好世界 😀 \t ");
    QString result;
    while (result.size() < units) {
        result += piece;
    }
    return result;
}

void codePointLength(benchmark::State& state) {
    const QString value = mixedText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::codePointLength(value));
    }
    state.SetBytesProcessed(state.iterations() * value.size() * 2);
}
BENCHMARK(codePointLength)->Arg(1 << 16)->Arg(1 << 20);

void collapseWhitespace(benchmark::State& state) {
    const QString value = mixedText(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::collapseWhitespace(value));
    }
    state.SetBytesProcessed(state.iterations() * value.size() * 2);
}
BENCHMARK(collapseWhitespace)->Arg(1 << 16)->Arg(1 << 20);

} // namespace
