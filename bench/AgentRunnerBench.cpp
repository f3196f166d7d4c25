// The agent run loop's own cost against the work it stands on, in the same run: a run of 12
// model requests and 24 calls through the service's client over loopback, on a real SQLite
// file, against the same 12 tool turns sent back to back by one client plus the same saves of
// the growing task made back to back. The calls read project documents, the one tool that
// answers at once (no network of its own), so what the bare sides leave out is the loop's own
// work. A 1 ms probe timer records how long the UI thread could not answer during the run.
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "agent/AgentTurnClient.h"
#include "api/ModelApiClient.h"
#include "core/AttachmentStore.h"
#include "support/AgentRunnerRig.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/LoopbackServer.h"
#include "support/SideCost.h"
#include "support/UiStalls.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::LoopbackServer;
using testsupport::Reply;

constexpr int runnerBenchRequests = 12;
constexpr int runnerBenchCalls = 24;
// A whole page of the document reader, in characters of three UTF-8 bytes, so the task grows to
// about 2 MB.
constexpr qsizetype runnerBenchPageChars = 8000;

// Calls in each of the first eleven turns: 3, 3, then 2, so that 24 calls are made and the
// twelfth request, with tools off, gets the answer.
int runnerBenchCallsOf(int turn) {
    return turn < 2 ? 3 : 2;
}

QString runnerBenchDocument(int n) {
    QString text;
    text.reserve(runnerBenchPageChars);
    for (qsizetype i = 0; i < runnerBenchPageChars; ++i) {
        text.append(QChar(char16_t(0x4E00 + (i * 7 + n) % 0x5000)));
    }
    return text;
}

QByteArray runnerBenchCallAnswer(int turn, int& nextCall, const std::vector<qint64>& documents) {
    std::string calls;
    for (int i = 0; i < runnerBenchCallsOf(turn); ++i) {
        const std::string n = std::to_string(nextCall);
        const std::string document = std::to_string(documents[std::size_t(nextCall++)]);
        calls +=
            std::string(calls.empty() ? "" : ",") + R"({"id":"c)" + n +
            R"(","type":"function","function":{"name":"read_project_document","arguments":"{\"document_id\":)" +
            document + R"(}"}})";
    }
    return QByteArray::fromStdString(
        R"({"choices":[{"finish_reason":"tool_calls","message":{"role":"assistant","content":null,"tool_calls":[)" +
        calls + R"(]}}],"usage":{"prompt_tokens":100,"completion_tokens":20}})");
}

const QByteArray runnerBenchText =
    R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"Summary"}}],"usage":{"prompt_tokens":100,"completion_tokens":20}})";

// The answers of one run, in order: each call reads another document.
void runnerBenchEnqueue(LoopbackServer& server, const std::vector<qint64>& documents) {
    int nextCall = 0;
    for (int turn = 0; turn + 1 < runnerBenchRequests; ++turn) {
        server.enqueue(Reply::json(200, runnerBenchCallAnswer(turn, nextCall, documents)));
    }
    server.enqueue(Reply::json(200, runnerBenchText));
}

struct RunnerBenchRequest {
    Json messages;
    QString model;
    int outputLimit = 0;
    QString systemPrompt;
    Json tools;
    bool allowTools = false;
    qint64 window = 0;
};

// The service's client, with a copy of every request it was asked to send.
class RecordingTurnClient final : public AgentTurnClient {
public:
    RecordingTurnClient(std::unique_ptr<AgentTurnClient> inner,
                        std::vector<RunnerBenchRequest>& requests)
        : inner_(std::move(inner))
        , requests_(requests) {}

    QCoro::Task<ModelToolTurn> toolTurn(Json messages, QString model, int outputLimit,
                                        QString systemPrompt, Json tools, bool allowTools,
                                        qint64 window) override {
        requests_.push_back(
            {messages, model, outputLimit, systemPrompt, tools, allowTools, window});
        return inner_->toolTurn(std::move(messages), std::move(model), outputLimit,
                                std::move(systemPrompt), std::move(tools), allowTools, window);
    }
    QCoro::Task<Json> toolHistory(QList<ChatMessage> history, QString model, QString systemPrompt,
                                  qint64 window, QHash<qint64, Json> stored,
                                  std::function<void(int)> onTrimmed, int outputLimit) override {
        return inner_->toolHistory(std::move(history), std::move(model), std::move(systemPrompt),
                                   window, std::move(stored), std::move(onTrimmed), outputLimit);
    }
    void cancel() override { inner_->cancel(); }

private:
    std::unique_ptr<AgentTurnClient> inner_;
    std::vector<RunnerBenchRequest>& requests_;
};

struct RunnerBenchWorld {
    AgentRunnerRig rig;
    LoopbackServer models;
    qint64 service = 0;
    qint64 project = 0;
    std::vector<qint64> documents;                 // one per call of a run
    std::vector<RunnerBenchRequest> requests;      // of the recorded run
    std::vector<std::shared_ptr<AgentTask>> saves; // the task as each announced save left it
    SideCost bareTurns;
    SideCost bareSaves;

    RunnerBenchWorld() {
        project = rig.project();
        for (int n = 0; n < runnerBenchCalls; ++n) {
            documents.push_back(drive(rig.store().addKnowledge(
                project, QStringLiteral("d%1.md").arg(n), runnerBenchDocument(n))));
        }
        service = rig.addLoopbackService(QString::fromUtf8(models.url("/v1")), ApiProtocol::openAi,
                                         QStringLiteral("sk-bench"));

        // One recorded run gives the bare sides their requests and saves.
        AgentRunnerServices recording = rig.serviceServices();
        AgentRunnerServices::TurnClientFactory inner = recording.turnClients;
        recording.turnClients = [this, inner](const ProviderConfig& config, const QString& key) {
            return std::make_unique<RecordingTurnClient>(inner(config, key), requests);
        };
        const auto runner = AgentRunner::create(recording);
        const auto task = newTask();
        QObject::connect(&AgentRunner::updates(), &AgentUpdates::updated, runner.get(),
                         [this](const std::shared_ptr<AgentTask>& changed) {
                             saves.push_back(std::make_shared<AgentTask>(*changed));
                         });
        runnerBenchEnqueue(models, documents);
        drive(runner->run(task));
        expectOutcome(*task);
        expectResult(int(requests.size()), runnerBenchRequests, "recorded requests");
    }

    std::shared_ptr<AgentTask> newTask() {
        auto task = rig.runnableTask(std::nullopt, std::nullopt, project);
        task->providerId = service;
        task->model = QStringLiteral("m1");
        task->totalMs = 0;
        return task;
    }

    static void expectOutcome(const AgentTask& task) {
        expectResult(task.status, AgentTask::completed, "status");
        expectResult(task.rounds, qint64(runnerBenchRequests), "rounds");
        expectResult(task.calls, qint64(runnerBenchCalls), "calls");
        for (const Json& step : task.steps) {
            expectResult(step.at("result").at("text").get<std::string>().size(),
                         std::size_t(runnerBenchPageChars * 3), "a whole page read");
        }
        // The calls used up the run's budget, so the answer is marked as partial.
        expectTrue(task.answer.endsWith(QStringLiteral("Summary")), "answer");
        expectResult(task.finishNotice.value_or(QString()), QStringLiteral("budget"), "notice");
    }
};

RunnerBenchWorld& runnerBenchWorld() {
    static RunnerBenchWorld world;
    return world;
}

void BM_BareToolTurns(benchmark::State& state) {
    RunnerBenchWorld& w = runnerBenchWorld();
    const ProviderConfig config = *findProvider(drive(w.rig.store().providers()), w.service);
    QString content;
    for (auto _ : state) {
        runnerBenchEnqueue(w.models, w.documents);
        w.bareTurns.measure([&] {
            ModelApiClient client(config, QStringLiteral("sk-bench"),
                                  &w.rig.store().attachmentStore());
            for (const RunnerBenchRequest& r : w.requests) {
                ModelApiClient::ToolTurnOptions options{r.allowTools, r.window};
                content = drive(client.toolTurn(r.messages, r.model, r.outputLimit, r.systemPrompt,
                                                r.tools, options))
                              .content;
            }
        });
    }
    expectResult(content, QStringLiteral("Summary"), "last turn");
    w.bareTurns.report(state, "turns", w.bareTurns);
}
BENCHMARK(BM_BareToolTurns)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareTaskSaves(benchmark::State& state) {
    RunnerBenchWorld& w = runnerBenchWorld();
    for (auto _ : state) {
        w.bareSaves.measure([&] {
            for (const std::shared_ptr<AgentTask>& saved : w.saves) {
                drive(w.rig.agents.save(saved));
            }
        });
    }
    const std::shared_ptr<AgentTask>& last = w.saves.back();
    expectResult(w.rig.storedRow(last->storageKey()), QString::fromUtf8(json::dump(last->toJson())),
                 "the last save stored");
    state.counters["saves"] = double(w.saves.size());
    state.counters["task_bytes"] = double(json::dump(last->toJson()).size());
}
BENCHMARK(BM_BareTaskSaves)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AgentRun(benchmark::State& state) {
    RunnerBenchWorld& w = runnerBenchWorld();
    SideCost run;
    UiStalls gaps;
    for (auto _ : state) {
        state.PauseTiming();
        const auto task = w.newTask();
        const auto runner = AgentRunner::create(w.rig.serviceServices());
        runnerBenchEnqueue(w.models, w.documents);
        UiStallProbe probe;
        state.ResumeTiming();
        probe.start();
        run.measure([&] { drive(runner->run(task)); });
        probe.stop();
        state.PauseTiming();
        RunnerBenchWorld::expectOutcome(*task);
        gaps.merge(probe.gaps());
        state.ResumeTiming();
    }
    if (w.bareTurns.measured() && w.bareSaves.measured()) {
        const double bare = w.bareTurns.wallMsEach() + w.bareSaves.wallMsEach();
        state.counters["run_per_bare"] = run.wallMsEach() / bare;
        // The loop's own work in one round, as a share of one bare turn.
        state.counters["overhead_per_round_per_turn"] =
            (run.wallMsEach() - bare) / runnerBenchRequests /
            (w.bareTurns.wallMsEach() / runnerBenchRequests);
    }
    run.report(state, "run", w.bareTurns);
    gaps.report(state, "ui_gap");
}
BENCHMARK(BM_AgentRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
