// Building the next memory merge chunk of a chat: a long chat whose cursor sits at the start
// (the walk and the 6000-code-point join of every turn tried) and one whose single turn is far
// over the token budget (the binary search of the cut).
#include "chat/MemoryCoordinator.h"
#include "chat/MemoryProfile.h"
#include "support/Check.h"

#include <benchmark/benchmark.h>

#include <utility>

#include <optional>
#include <vector>

namespace {

std::vector<ChatMessage> chat(int turns, const QString& answer) {
    std::vector<ChatMessage> messages;
    qint64 id = 0;
    for (int turn = 0; turn < turns; ++turn) {
        ChatMessage question;
        question.id = ++id;
        question.role = QStringLiteral("user");
        question.content = QStringLiteral("Question %1 about the trip to Oslo").arg(turn);
        messages.push_back(question);
        ChatMessage reply;
        reply.id = ++id;
        reply.role = QStringLiteral("assistant");
        reply.content = answer;
        messages.push_back(reply);
    }
    return messages;
}

void longChat(benchmark::State& state) {
    const std::vector<ChatMessage> messages =
        chat(int(state.range(0)), QString::fromUtf8("这是一段中等长度的回答。").repeated(20));
    const qint64 budget = MemoryCoordinator::dialogueBudget(32768);
    std::optional<MemoryMergeRequest> request;
    for (auto _ : state) {
        request = buildMemoryMerge(0, messages, budget);
        benchmark::DoNotOptimize(std::as_const(request));
    }
    expectTrue(request && request->lastMessageId > 0 && !request->dialogue.isEmpty(),
               "a merge chunk");
}
BENCHMARK(longChat)->Arg(10)->Arg(1000);

void oversizedTurn(benchmark::State& state) {
    const std::vector<ChatMessage> messages = chat(1, QString(5000, QLatin1Char('w')));
    std::optional<MemoryMergeRequest> request;
    for (auto _ : state) {
        request = buildMemoryMerge(0, messages, 100);
        benchmark::DoNotOptimize(std::as_const(request));
    }
    // The one turn alone, clipped.
    expectTrue(request && request->lastMessageId == 2 && !request->dialogue.isEmpty(),
               "the clipped turn");
}
BENCHMARK(oversizedTurn);

} // namespace
