// What one agent turn costs locally: parsing a full answer of 64 calls and estimating a large
// turn body before it is sent.
#include "api/ModelToolTurn.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <utility>

#include <string>

namespace {

Json answerWithCalls(int count) {
    Json calls = Json::array();
    for (int i = 0; i < count; ++i) {
        calls.push_back(
            Json{{"id", "call_" + std::to_string(i)},
                 {"type", "function"},
                 {"function",
                  {{"name", "web_search"}, {"arguments", R"({"query":"some words","limit":5})"}}}});
    }
    return Json{
        {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 200}}},
        {"choices",
         Json::array({Json{
             {"finish_reason", "tool_calls"},
             {"message",
              {{"role", "assistant"}, {"content", "Looking it up."}, {"tool_calls", calls}}}}})}};
}

void parse64Calls(benchmark::State& state) {
    const Json answer = answerWithCalls(64);
    qsizetype calls = 0;
    for (auto _ : state) {
        const ModelToolTurn turn = ModelToolTurn::parse(answer, ApiProtocol::openAi);
        calls = turn.calls.size();
    }
    expectResult(calls, qsizetype(64), "parsed calls");
}
BENCHMARK(parse64Calls);

void estimateLargeBody(benchmark::State& state) {
    Json messages = Json::array();
    const std::string text(1000, 'x');
    for (int i = 0; i < 1000; ++i) {
        messages.push_back(Json{{"role", i % 2 ? "assistant" : "user"}, {"content", text}});
    }
    const Json body =
        modelToolBody(ApiProtocol::openAi, "m", "system", messages, Json::array(), true, 4096);
    qint64 tokens = 0;
    for (auto _ : state) {
        tokens = estimateToolTokens(body);
        benchmark::DoNotOptimize(std::as_const(tokens));
    }
    // A million characters of text cannot estimate to less than a tenth of that.
    expectTrue(tokens > 100000, "estimated tokens");
    state.SetBytesProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(estimateLargeBody);

} // namespace
