// The chat's agent card: rebuilding the card of a live task of 24 steps against one of 3 steps
// and one of 4, the first with the toggle too (only the shown rows are built), and 1,000 ticks of
// the running time against 1,000 updates of one label with the same text (nothing else of the card
// is laid out again).
#include "agent/AgentCardStates.h"
#include "agent/widgets/AgentElapsedLine.h"
#include "agent/widgets/AgentProgress.h"
#include "agent/widgets/ChatAgentCard.h"
#include "chat/MessageInfo.h"
#include "i18n/I18n.h"
#include "voice/VoiceOverlayValues.h"

#include "support/AgentRunnerRig.h"
#include "support/Check.h"
#include "support/FakeFileManager.h"
#include "support/FakePageHost.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int cardBenchTicks = 1'000;

// A live task whose last step runs a search; the ones before it are done.
std::shared_ptr<AgentTask> cardBenchTask(AgentRunnerRig& rig, int steps) {
    std::shared_ptr<AgentTask> task = rig.runnableTask(1, 2);
    task->status = AgentTask::running;
    task->requests = Json::array({Json{{"round", 3}, {"status", "running"}}});
    for (int i = 0; i < steps; ++i) {
        task->steps.push_back({{"name", "search_web"},
                               {"arguments", Json{{"query", "query " + std::to_string(i)}}},
                               {"status", i + 1 < steps ? "completed" : "running"},
                               {"result", Json::object()}});
    }
    task->pending = Json::array({Json{{"name", "search_web"}, {"step", steps - 1}}});
    return task;
}

struct CardBenchWorld {
    CardBenchWorld() {
        window.resize(420, 720);
        column->setContentsMargins(16, 16, 16, 16);
        window.show();
        QApplication::processEvents();
    }

    ChatAgentCardFields fields(std::shared_ptr<AgentTask> task) {
        return {std::move(task),
                true,
                [] {},
                nullptr,
                [] {},
                [](AgentChatRequest) {},
                false,
                agentElapsedOf(elapsed, &VoiceOverlayValues::elapsedMs,
                               &VoiceOverlayValues::elapsedMsChanged)};
    }
    ChatAgentCardParts parts() {
        return {
            host, states,
            AgentResultParts{rig.agents, fileManager, [](QWidget*) -> std::unique_ptr<PageHost> {
                                 return std::make_unique<FakePageHost>();
                             }}};
    }

    AgentRunnerRig rig;
    FakePageHost host;
    FakeFileManager fileManager;
    AgentCardStates states{AgentTaskActionsParts{host, rig.preferences, rig.store()}};
    VoiceOverlayValues elapsed;
    std::shared_ptr<AgentTask> threeSteps = cardBenchTask(rig, 3);
    // The first count whose card has the toggle as well, as every longer one has.
    std::shared_ptr<AgentTask> fourSteps = cardBenchTask(rig, 4);
    std::shared_ptr<AgentTask> manySteps = cardBenchTask(rig, 24);
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);
};

CardBenchWorld& cardBenchWorld() {
    static CardBenchWorld* made = new CardBenchWorld;
    return *made;
}

// What the chat does when the runner saves a step: the card made again and laid out.
void cardBenchRebuild(benchmark::State& state, const std::shared_ptr<AgentTask>& task) {
    CardBenchWorld& w = cardBenchWorld();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto card = std::make_unique<ChatAgentCard>(w.fields(task), w.parts());
        w.column->insertWidget(0, card.get());
        w.column->activate();
        rows = card->progress()->rows().size();
    }
    expectResult(rows, std::size_t(3), "the rows drawn");
}

void rebuildLiveCardOfThreeSteps(benchmark::State& state) {
    cardBenchRebuild(state, cardBenchWorld().threeSteps);
}
BENCHMARK(rebuildLiveCardOfThreeSteps)->Unit(benchmark::kMicrosecond);

void rebuildLiveCardOfFourSteps(benchmark::State& state) {
    cardBenchRebuild(state, cardBenchWorld().fourSteps);
}
BENCHMARK(rebuildLiveCardOfFourSteps)->Unit(benchmark::kMicrosecond);

void rebuildLiveCardOfTwentyFourSteps(benchmark::State& state) {
    cardBenchRebuild(state, cardBenchWorld().manySteps);
}
BENCHMARK(rebuildLiveCardOfTwentyFourSteps)->Unit(benchmark::kMicrosecond);

QString cardBenchText(qint64 ms) {
    return F(QStringLiteral("i18n.agent_elapsed"), {formatLoadingDuration(ms)});
}

// The baseline: one label's text set to the same formatted values, then painted.
void elapsedTicksOfOneLabel(benchmark::State& state) {
    CardBenchWorld& w = cardBenchWorld();
    QLabel label;
    w.column->insertWidget(0, &label);
    QApplication::processEvents();
    qint64 ms = 0;
    for (auto _ : state) {
        for (int i = 0; i < cardBenchTicks; ++i) {
            ms += 50;
            label.setText(cardBenchText(ms));
        }
        QApplication::processEvents();
    }
    expectResult(label.text(), cardBenchText(ms), "the label's last text");
}
BENCHMARK(elapsedTicksOfOneLabel)->Unit(benchmark::kMicrosecond);

void elapsedTicksOfTheLiveCard(benchmark::State& state) {
    CardBenchWorld& w = cardBenchWorld();
    auto card = std::make_unique<ChatAgentCard>(w.fields(w.manySteps), w.parts());
    w.column->insertWidget(0, card.get());
    QApplication::processEvents();
    qint64 ms = 0;
    for (auto _ : state) {
        for (int i = 0; i < cardBenchTicks; ++i) {
            ms += 50;
            w.elapsed.setElapsedMs(ms);
        }
        QApplication::processEvents();
    }
    expectResult(card->progress()->elapsedLine()->text(), cardBenchText(ms),
                 "the elapsed line's last text");
}
BENCHMARK(elapsedTicksOfTheLiveCard)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
