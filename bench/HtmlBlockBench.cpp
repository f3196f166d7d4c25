// The "HTML Format" block of a 1 MB fragment beside its baseline: one copy of the same bytes
// into a string of the block's final size. The block's own work is the header and its four
// offsets, so the two should be close.
#include "HtmlClipboard.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

const std::string& fragment() {
    static const std::string html = [] {
        std::string text;
        while (text.size() < 1024 * 1024) {
            text += "<p>A paragraph with <b>bold</b> and caf\xC3\xA9 text.</p>\n";
        }
        return text;
    }();
    return html;
}

constexpr std::size_t markupBytes = 169; // header, start and end markers

void copyIntoFinalSize(benchmark::State& state) {
    const std::string& html = fragment();
    std::string copy;
    for (auto _ : state) {
        std::string into;
        into.reserve(html.size() + markupBytes);
        into.append(html);
        benchmark::DoNotOptimize(into.data());
        copy = std::move(into);
    }
    expectTrue(copy == html, "copy");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(copyIntoFinalSize);

void buildHtmlBlock(benchmark::State& state) {
    const std::string& html = fragment();
    std::optional<std::string> block;
    for (auto _ : state) {
        block = runner::buildHtmlBlock(html);
        benchmark::DoNotOptimize(block->data());
    }
    expectTrue(
        block && block->size() == html.size() + markupBytes &&
            block->compare(133, html.size(), html) == 0 &&
            block->find("EndHTML:0" + std::to_string(169 + html.size())) != std::string::npos &&
            block->find("EndFragment:0" + std::to_string(133 + html.size())) != std::string::npos,
        "block");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(buildHtmlBlock);

} // namespace
