// What the agent's record and its request fitting cost on a large task: reading and writing the
// stored document against the JSON library's own parse and dump of it, and fitting a request
// that already fits against the one estimate it needs.
#include "agent/AgentContext.h"
#include "agent/AgentTask.h"
#include "api/ModelToolTurn.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Both sides of the fitting comparison use these two values; different ones would make their token
// counts disagree.
const QString model = QStringLiteral("m1");
const QString systemPrompt = QStringLiteral("Be exact.");

// A tool result whose excerpt is 10,000 code points of CJK text, as a search tool writes
// it.
std::string toolResult(int index) {
    const QString piece = QStringLiteral("搜索结果的文字与数字") + QString::number(index);
    QString excerpt;
    // A piece has ten characters plus the digits of the index, so the loop overshoots a little.
    // For index 0, 910 pieces of 11 units give 10,010, and the cut below brings that to 10,000.
    while (excerpt.size() < 10000) {
        excerpt += piece;
    }
    excerpt.truncate(10000); // no surrogates here, so units are code points
    return json::dump(Json{{"sources", Json::array({Json{{"title", "Result"},
                                                         {"excerpt", json::toStd(excerpt)}}})}})
        .toStdString();
}

// About 2 MB of stored text: 24 steps whose results also stand in the conversation.
Json largeTask() {
    // The record must carry every field that AgentTask writes, because recordReadAndWrite demands
    // identical text: a field that toJson adds has to be added here too. The counts of rounds and
    // calls match the 24 turns of the loop below.
    Json task = Json::parse(R"({"id":"0a1b2c3d-0000-4000-8000-00000000abcd","createdAt":1,
        "providerId":1,"model":"m1","protocol":"openAi","projectId":null,"goal":"Research it",
        "systemPrompt":"Be exact.","endpoint":"","topicId":null,"userMessageId":null,
        "answerMessageId":null,"totalMs":0,"outputTokenLimit":8192,"finishNotice":null,
        "requests":[],"providerName":null,"providerPresetId":null,"contextTokens":0,
        "contextWindowTokens":0,"contextCompacted":false,"contextBlocked":false,
        "status":"running","answer":"","error":null,"errorCode":null,"rounds":24,"calls":24,
        "inputTokens":0,"outputTokens":0,"usageComplete":true,"finalReady":false,
        "instructions":[],"messages":[{"role":"user","content":"Research it"}],"pending":[],
        "steps":[],"artifacts":[],"sources":[]})",
                            nullptr, true, false);
    // Each turn adds one request, an assistant message with a tool call, the tool message that
    // answers it and a step. The shared id ties the answer to its call, so the two messages must
    // stay together and in this order.
    for (int i = 0; i < 24; ++i) {
        const std::string id = "call_" + std::to_string(i);
        const Json arguments{{"query", "words " + std::to_string(i)}};
        task["requests"].push_back(Json{{"round", i + 1},
                                        {"output_limit", 8192},
                                        {"tools_enabled", true},
                                        {"status", "completed"}});
        // The call carries its arguments as serialised text, while the step below keeps the same
        // arguments as an object.
        task["messages"].push_back(Json{
            {"role", "assistant"},
            {"content", nullptr},
            {"tool_calls",
             Json::array({Json{
                 {"id", id},
                 {"type", "function"},
                 {"function", {{"name", "web_search"}, {"arguments", json::dump(arguments)}}}}})}});
        const std::string result = toolResult(i);
        task["messages"].push_back(
            Json{{"role", "tool"}, {"tool_call_id", id}, {"content", result}});
        // The message holds the result as one long string and the step holds it parsed, so the
        // record exercises both escaped text and nested values.
        task["steps"].push_back(Json{{"name", "web_search"},
                                     {"arguments", arguments},
                                     {"status", "completed"},
                                     {"result", Json::parse(result)}});
    }
    return task;
}

const QByteArray& storedText() {
    // Built once and shared, so both record benchmarks read the same bytes. Each fetches it before
    // its loop, which keeps the building out of the timing.
    static const QByteArray text = json::dump(largeTask());
    return text;
}

void bareParseAndDump(benchmark::State& state) {
    const QByteArray& text = storedText();
    QByteArray written;
    for (auto _ : state) {
        // The result is dereferenced without a test because the text came from dump and is
        // expected to parse.
        written = json::dump(*json::parse(text));
    }
    expectTrue(written == text, "text written equals text read");
    // Counts the text once per iteration, although each iteration both reads and writes it.
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(bareParseAndDump)->Unit(benchmark::kMillisecond);

void recordReadAndWrite(benchmark::State& state) {
    const QByteArray& text = storedText();
    QByteArray written;
    for (auto _ : state) {
        // Parsing and dumping are the same as in bareParseAndDump, so the extra time is what the
        // conversion into a task and back costs.
        written = json::dump(AgentTask::fromJson(*json::parse(text)).toJson());
    }
    expectTrue(written == text, "text written equals text read");
    state.SetBytesProcessed(state.iterations() * text.size());
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(recordReadAndWrite)->Unit(benchmark::kMillisecond);

const Json& conversation() {
    // Held by value because the task is a temporary: a reference to its messages would dangle
    // after this statement.
    static const Json messages = largeTask()["messages"];
    return messages;
}

qint64 bareTokens() {
    // The body is built anew on each call, with the model, prompt, empty tool list and output
    // limit that prepareAFittingRequest also passes. Change both together, or its equality check
    // fails.
    return estimateToolTokens(modelToolBody(ApiProtocol::openAi, model, systemPrompt,
                                            conversation(), Json::array(), true, 8192));
}

void bareEstimateOfACopy(benchmark::State& state) {
    qint64 tokens = 0;
    for (auto _ : state) {
        tokens = bareTokens();
        benchmark::DoNotOptimize(tokens);
    }
    // Shows that the conversation is large enough to matter, and well above the 9,000 tokens that
    // prepareThroughEveryStep has to reach.
    expectTrue(tokens > 100000, "estimated tokens");
}
BENCHMARK(bareEstimateOfACopy)->Unit(benchmark::kMillisecond);

void prepareAFittingRequest(benchmark::State& state) {
    const qint64 expected = bareTokens();
    qint64 tokens = 0;
    // Starts as true so that the check below passes only if a call has really reported an
    // uncompacted request.
    bool compacted = true;
    // The limit of 1 << 30, about a billion tokens, is far above the estimate, so nothing needs
    // shortening and only the cost of finding that out is measured.
    for (auto _ : state) {
        // Each result goes before the next call, as the bare side's copy does.
        const AgentContext::Prepared prepared =
            AgentContext::prepare(true, conversation(), model, 8192, 0, systemPrompt,
                                  ApiProtocol::openAi, Json::array(), 1 << 30);
        tokens = prepared.tokens;
        compacted = prepared.compacted;
    }
    expectTrue(!compacted, "nothing compacted");
    expectResult(tokens, expected, "tokens");
}
BENCHMARK(prepareAFittingRequest)->Unit(benchmark::kMillisecond);

// Every shortening step and then the drops; no target, shown for scale.
void prepareThroughEveryStep(benchmark::State& state) {
    // A copy, since the shared conversation must stay unchanged for the other benchmarks. With the
    // new request it has 50 messages: the first one, 24 pairs and this one. The index passed below
    // is therefore 49, the request just added.
    Json messages = conversation();
    messages.push_back(Json{{"role", "user"}, {"content", "and now a summary"}});
    // Kept outside the loop for the final check, so each iteration's assignment also releases the
    // previous result within the timing.
    AgentContext::Prepared prepared;
    for (auto _ : state) {
        prepared = AgentContext::prepare(true, messages, model, 8192,
                                         static_cast<qint64>(messages.size()) - 1, systemPrompt,
                                         ApiProtocol::openAi, Json::array(), 9000);
    }
    // Both halves are needed: the first shows that shortening took place, the second that it went
    // far enough to meet the limit.
    expectTrue(prepared.compacted && prepared.tokens <= 9000, "fitted by every step");
}
BENCHMARK(prepareThroughEveryStep)->Unit(benchmark::kMillisecond);

} // namespace
