// The context budget over long inputs: both must grow linearly with the input.
#include "chat/ChatContext.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <utility>

namespace {

// About bytes of UTF-8: Latin words, CJK ideographs, punctuation and an emoji now and then.
QString mixedText(qsizetype bytes) {
    const QString piece = QString::fromUtf8(
        "The quick brown fox, 敏捷的棕色狐狸跳过了懒狗。 jumps over 42 dogs! 😀\n");
    const qsizetype pieceBytes = piece.toUtf8().size();
    QString result;
    result.reserve(bytes / pieceBytes * piece.size() + piece.size());
    for (qsizetype written = 0; written < bytes; written += pieceBytes) {
        result += piece;
    }
    return result;
}

void estimateTokens(benchmark::State& state) {
    const QString text = mixedText(state.range(0));
    const qint64 bytes = text.toUtf8().size();
    qint64 tokens = 0;
    for (auto _ : state) {
        tokens = ChatContext::estimateTokens(text);
        benchmark::DoNotOptimize(std::as_const(tokens));
    }
    expectTrue(tokens > text.size() / 10, "estimated tokens");
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(estimateTokens)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

// A history of alternating user and assistant messages, with a window large enough that every
// turn is walked.
struct History {
    std::vector<Json> entries;
    std::vector<qint64> extras;
    qint64 bytes = 0;
};

History history(std::size_t count) {
    // Replies of about 1.5 KB and questions of about 200 bytes, as real chats have.
    const std::string user =
        "请把这段话翻译成英文，并解释其中的语法要点。Please keep it short, and list the tenses "
        "used with one example each.";
    std::string assistant;
    while (assistant.size() < 1500) {
        assistant += "Sure. Here is the translation and a short explanation of the grammar: "
                     "这句话的主语是“我们”，谓语是“已经完成”。 The sentence uses the present "
                     "perfect tense to describe an action that started in the past.\n";
    }
    History h;
    auto& entries = h.entries;
    auto& extras = h.extras;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(Json{{"role", i % 2 == 0 ? "user" : "assistant"},
                               {"content", i % 2 == 0 ? user : assistant}});
        extras.push_back(i % 10 == 0 ? 2048 : 0);
    }
    for (const auto& entry : entries) {
        h.bytes += static_cast<qint64>(entry["content"].get_ref<const std::string&>().size());
    }
    return h;
}

constexpr qint64 kHugeWindow = qint64(1) << 40;

// A request walks a history that was not touched just before (it was loaded from the
// database or built for this request), so both sizes are measured with cold caches: without
// this the smaller history would sit in the last-level cache and the larger one would not.
void evictCaches() {
    static std::vector<char> buffer(256 << 20);
    for (std::size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = static_cast<char>(buffer[i] + 1);
    }
    benchmark::ClobberMemory();
}

// The choice alone: where the kept tail starts.
void chooseTurns(benchmark::State& state) {
    const History h = history(static_cast<std::size_t>(state.range(0)));
    std::size_t start = 1;
    for (auto _ : state) {
        state.PauseTiming();
        evictCaches();
        state.ResumeTiming();
        start = std::size_t(ChatContext::keptStart(
            std::span<const Json>(h.entries), std::span<const qint64>(h.extras), 4096,
            u"You are a helpful assistant.", kHugeWindow, ChatContext::jsonIsUser,
            ChatContext::jsonContentTokens));
        benchmark::DoNotOptimize(std::as_const(start));
    }
    expectResult(start, std::size_t(0), "the whole history kept");
    state.SetItemsProcessed(state.iterations() * static_cast<qint64>(h.entries.size()));
    state.SetBytesProcessed(state.iterations() * h.bytes);
}
BENCHMARK(chooseTurns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// select as the model client calls it, handing over the list it built; the fresh copy of the
// history for each call is not timed.
void selectTurns(benchmark::State& state) {
    const History h = history(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Json> entries = h.entries;
        evictCaches();
        state.ResumeTiming();
        auto kept = ChatContext::select(std::move(entries), h.extras, 4096,
                                        u"You are a helpful assistant.", kHugeWindow);
        benchmark::DoNotOptimize(kept.data());
        state.PauseTiming();
        expectResult(kept.size(), h.entries.size(), "kept turns");
        kept = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<qint64>(h.entries.size()));
    state.SetBytesProcessed(state.iterations() * h.bytes);
}
BENCHMARK(selectTurns)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
