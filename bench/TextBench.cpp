// Text units over a long mixed Latin and CJK text.
#include "core/Text.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

// Times code point counting and white space collapsing over a repeated piece of Latin, CJK, emoji
// and tab. mixedText adds whole pieces of 23 UTF-16 units until the size is reached, so asking for
// 65,536 gives 65,550 and no surrogate pair is cut.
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
    qsizetype length = 0;
    for (auto _ : state) {
        length = text::codePointLength(value);
        benchmark::DoNotOptimize(std::as_const(length));
    }
    // toUcs4 joins each surrogate pair into one element, so its size is an independent count.
    expectResult(length, value.toUcs4().size(), "code points");
    state.SetBytesProcessed(state.iterations() * value.size() * 2);
}
BENCHMARK(codePointLength)->Arg(1 << 16)->Arg(1 << 20);

void collapseWhitespace(benchmark::State& state) {
    const QString value = mixedText(state.range(0));
    QString collapsed;
    for (auto _ : state) {
        collapsed = text::collapseWhitespace(value);
        benchmark::DoNotOptimize(std::as_const(collapsed));
    }
    // Each piece ends in space, tab, space, so the input has runs to collapse.
    expectTrue(!collapsed.isEmpty() && !collapsed.contains(QLatin1String("  ")) &&
                   !collapsed.contains(QLatin1Char('\t')),
               "collapsed white space");
    state.SetBytesProcessed(state.iterations() * value.size() * 2);
}
BENCHMARK(collapseWhitespace)->Arg(1 << 16)->Arg(1 << 20);

} // namespace
