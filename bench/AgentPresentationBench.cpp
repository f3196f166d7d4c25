// The agent's task words and controls on a task whose record is 2 MB, each against the same work
// on a task with short results in the same run: the controls rebuilt on a preference change read
// a few fields and the last request only, and the step words read each step's own fields.
#include "agent/AgentPresentation.h"
#include "agent/AgentRecovery.h"
#include "agent/AgentTaskActionsState.h"
#include "agent/widgets/AgentTaskActions.h"
#include "core/Text.h"
#include "i18n/I18n.h"
#include "ui/IosActionButton.h"

#include "support/AgentRunnerRig.h"
#include "support/Check.h"
#include "support/FakePageHost.h"
#include "support/ViewBenchMain.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int presentationSteps = 24;
constexpr qsizetype presentationRecordBytes = 2 * 1024 * 1024;

// A page text at the reader's limit of 10,000 code points, partly CJK.
std::string presentationPageText(int seed) {
    std::string text;
    // The size is in bytes and whole pieces are added. With a one-digit seed a piece has 52 bytes,
    // so the loop stops after 462 pieces at 24,024 bytes.
    while (text.size() < 24'000) {
        text += "Page " + std::to_string(seed) + " text with words 中文内容 and more words. ";
    }
    return text;
}

// The snippets set the weight: 40 sources of 300 bytes make 12,000 bytes for a large search,
// against 60 bytes for a short one with 3 sources of 20.
Json presentationSources(int count, qsizetype snippetBytes) {
    Json sources = Json::array();
    for (int i = 0; i < count; ++i) {
        sources.push_back({{"title", "Result " + std::to_string(i)},
                           {"url", "https://site" + std::to_string(i) + ".example/page"},
                           {"snippet", std::string(std::size_t(snippetBytes), 's')}});
    }
    return sources;
}

// 24 steps, half searches and half page reads, the requests' log and the conversation; large
// fills the results and the conversation up to 2 MB, else every result is short.
std::shared_ptr<AgentTask> presentationTask(AgentRunnerRig& rig, bool large) {
    std::shared_ptr<AgentTask> task = rig.runnableTask(1, 2);
    // The failed status, its code and the failed last request together describe a task that can be
    // resumed. presentationRebuild checks for that action, so a change here can alter which
    // controls are measured.
    task->status = AgentTask::failed;
    task->errorCode = QStringLiteral("other");
    task->error = QStringLiteral("The service failed.");
    for (int i = 0; i < presentationSteps; ++i) {
        // Even steps are searches and odd ones page reads. presentationStepWords relies on this
        // when it takes step 0 as the first search and step 1 as the first read.
        const bool search = i % 2 == 0;
        Json step{
            {"name", search ? "search_web" : "read_webpage"},
            {"arguments", search ? Json{{"query", "query number " + std::to_string(i)}}
                                 : Json{{"url", "https://docs.example.org/p" + std::to_string(i)}}},
            {"status", "completed"},
            {"result",
             search
                 ? Json{{"sources", presentationSources(large ? 40 : 3, large ? 300 : 20)}}
                 : Json{{"text", large ? presentationPageText(i) : std::string("A short page.")}}}};
        task->steps.push_back(std::move(step));
    }
    for (int i = 0; i < 12; ++i) {
        task->requests.push_back({{"status", "completed"}, {"http_status", 200}});
    }
    // The failed request has to come last, after the twelve completed ones, because the controls
    // read the last request.
    task->requests.push_back({{"status", "failed"}, {"code", "other"}, {"http_status", 503}});
    if (large) {
        // The steps alone stay well below the target, so tool messages of about 24 KB each make up
        // the rest. The whole record is serialised again for every message, which is slow but
        // happens once, outside the timing. The message count serves as the seed, so the texts
        // differ.
        while (json::dump(task->toJson()).size() < presentationRecordBytes) {
            task->messages.push_back(
                {{"role", "tool"}, {"content", presentationPageText(int(task->messages.size()))}});
        }
    }
    return task;
}

// Initialisers run in the order of the fields: the rig and host first, then the tasks, the states
// built on them, and the controls that refer to the states. Moving a field above one it uses would
// read an object that does not exist yet.
struct PresentationWorld {
    AgentRunnerRig rig;
    FakePageHost host;
    std::shared_ptr<AgentTask> shortTask = presentationTask(rig, false);
    std::shared_ptr<AgentTask> largeTask = presentationTask(rig, true);
    std::unique_ptr<AgentTaskActionsState> shortState = makeState(shortTask);
    std::unique_ptr<AgentTaskActionsState> largeState = makeState(largeTask);
    std::unique_ptr<AgentTaskActions> shortControls =
        std::make_unique<AgentTaskActions>(*shortState);
    std::unique_ptr<AgentTaskActions> largeControls =
        std::make_unique<AgentTaskActions>(*largeState);

    PresentationWorld() {
        expectTrue(json::dump(largeTask->toJson()).size() >= presentationRecordBytes,
                   "the large record holds 2 MB");
        // Showing both blocks and processing events once takes the first layout and painting out
        // of the timings; the loops then render controls that are already visible.
        for (AgentTaskActions* controls : {shortControls.get(), largeControls.get()}) {
            controls->resize(400, 200);
            controls->show();
        }
        QApplication::processEvents();
    }

    // Called while later fields are still unbuilt, so it may use only the rig and the host. The
    // callbacks do nothing, since the benchmarks render the controls and press none of them.
    std::unique_ptr<AgentTaskActionsState> makeState(std::shared_ptr<AgentTask> task) {
        return std::make_unique<AgentTaskActionsState>(
            AgentTaskActionsParts{host, rig.preferences, rig.store()},
            AgentTaskActionsInputs{
                std::move(task), [] {}, [](AgentChatRequest) {},
                []() -> QCoro::Task<std::optional<AgentChatRequest>> { co_return std::nullopt; },
                false});
    }
};

PresentationWorld& presentationWorld() {
    // Both tasks are built together on first use, so even the short benchmark pays for the large
    // record, but before its timed loop. The object is never deleted, so its widgets are not
    // destroyed after the application object.
    static PresentationWorld* made = new PresentationWorld;
    return *made;
}

// What a preference change does to one block of controls.
void presentationRebuild(benchmark::State& state, AgentTaskActions& controls,
                         AgentTaskActionsState& actions) {
    for (auto _ : state) {
        controls.render();
    }
    // Both tasks must offer the same action under the same label. Otherwise the two timings would
    // compare different controls instead of different record sizes.
    expectResult(int(actions.shownAction()), int(AgentRecoveryAction::resume), "the shown action");
    expectResult(controls.recoveryButton()->label(), T(QStringLiteral("i18n.agent_resume")),
                 "the recovery button's label");
}

void controlsOfATaskWithShortResults(benchmark::State& state) {
    PresentationWorld& w = presentationWorld();
    presentationRebuild(state, *w.shortControls, *w.shortState);
}
BENCHMARK(controlsOfATaskWithShortResults)->Unit(benchmark::kMicrosecond);

void controlsOfATwoMegabyteTask(benchmark::State& state) {
    PresentationWorld& w = presentationWorld();
    presentationRebuild(state, *w.largeControls, *w.largeState);
}
BENCHMARK(controlsOfATwoMegabyteTask)->Unit(benchmark::kMicrosecond);

// Both words of every step, as a progress view renders them.
void presentationStepWords(benchmark::State& state, const AgentTask& task,
                           const QString& firstRead) {
    QString status;
    std::optional<QString> searched;
    std::optional<QString> read;
    for (auto _ : state) {
        for (const Json& step : task.steps) {
            // Overwritten at each step, so after the loop it holds the last step's status, which
            // is the one checked below.
            status = agentStepStatus(step, false);
            // Keeps the compiler from dropping strings that nothing else reads.
            benchmark::DoNotOptimize(status);
            const std::optional<QString> detail = agentStepDetail(step);
            benchmark::DoNotOptimize(detail);
        }
        // These two calls keep values for the checks and are timed as well: 26 details per
        // iteration for 24 steps, the same on both sides of the comparison.
        searched = agentStepDetail(task.steps[0]);
        read = agentStepDetail(task.steps[1]);
    }
    expectResult(status, T(QStringLiteral("i18n.agent_completed")), "the last step's status");
    // Only the beginning is compared, so one check serves both tasks, although their searches hold
    // 3 and 40 sources.
    expectTrue(searched.has_value() && searched->startsWith(QStringLiteral("query number 0 · ")),
               "the first search's detail");
    expectResult(read.value_or(QString()), firstRead, "the first read's detail");
}

void stepWordsOfShortResults(benchmark::State& state) {
    PresentationWorld& w = presentationWorld();
    // The expected 13 is the length of "A short page.", the text of every short page read.
    presentationStepWords(
        state, *w.shortTask,
        QStringLiteral("docs.example.org · ") +
            F(QStringLiteral("i18n.agent_extracted_chars"), {QStringLiteral("13")}));
}
BENCHMARK(stepWordsOfShortResults)->Unit(benchmark::kMicrosecond);

void stepWordsOfTheTwoMegabyteTask(benchmark::State& state) {
    PresentationWorld& w = presentationWorld();
    // Seed 1 matches step 1, the first page read. The expected count is in code points, where a
    // CJK character counts once although it takes three bytes in UTF-8, and it is worked out
    // before the timing starts.
    const QString page = json::toQString(presentationPageText(1));
    presentationStepWords(state, *w.largeTask,
                          QStringLiteral("docs.example.org · ") +
                              F(QStringLiteral("i18n.agent_extracted_chars"),
                                {QString::number(text::codePointLength(page))}));
}
BENCHMARK(stepWordsOfTheTwoMegabyteTask)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
