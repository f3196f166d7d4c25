// The agent's task history against the listing alone, in the same run and on the same file:
// opening the history page over 300 stored tasks of 50 KB until its list is shown and painted,
// against AgentStore::tasks() of the same tasks. The page adds a model reset and paints only
// the rows in view.
#include "agent/AgentEntries.h"
#include "agent/AgentScreenState.h"
#include "agent/AgentStore.h"
#include "agent/widgets/AgentScreen.h"
#include "core/ChatStore.h"
#include "core/PageHost.h"

#include "support/Check.h"
#include "support/Drive.h"
#include "support/FakePageHost.h"
#include "support/SequenceUuids.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int historyTasks = 300;
// Counted in UTF-16 units, not bytes. The piece below has 25 units but 29 bytes in UTF-8, so 2,000
// pieces give exactly 50,000 units and 58,000 bytes.
constexpr qsizetype historyTaskUnits = 50000;

struct HistoryBenchWorld {
    // The order of these fields matters: the store opens inside the directory and the agent store
    // works on that store. Destruction runs the other way round.
    QTemporaryDir dir;
    ChatStore store{dir.path()};
    AgentStore agents{store};
    SequenceUuids uuids;

    HistoryBenchWorld() {
        QList<std::pair<QString, QString>> rows;
        const QString piece = QStringLiteral("tool result text with 数字 ");
        QString content;
        while (content.size() < historyTaskUnits) {
            content += piece;
        }
        for (int i = 0; i < historyTasks; ++i) {
            AgentTask::NewTask f;
            f.goal = QStringLiteral("Research the market, part %1").arg(i);
            f.model = QStringLiteral("m");
            AgentTask task(std::move(f), uuids);
            // Adding the index gives every task its own creation time, so no two tasks tie when
            // ordered by it.
            task.createdAt = 1'700'000'000'000 + i;
            task.messages.push_back(agentEntries::goalMessage(task.goal));
            task.messages.push_back(Json{{"role", "tool"},
                                         {"tool_call_id", "call_1"},
                                         {"content", json::toStd(content.left(historyTaskUnits))}});
            rows.append({task.storageKey(), QString::fromUtf8(json::dump(task.toJson()))});
        }
        // The tasks are written as plain settings under their storage keys, and in one
        // transaction, which costs a single commit instead of 300.
        auto write = [rows](SqliteConnection& c) {
            for (const auto& [key, value] : rows) {
                ChatStore::putSetting(c, key, value);
            }
        };
        drive(store.transaction(write));
    }
};

HistoryBenchWorld& historyWorld() {
    // Built on first use, before the timed loop of whichever benchmark runs first, and shared by
    // both. It is never deleted, so no destructor of it runs after main has ended.
    static auto* made = new HistoryBenchWorld;
    return *made;
}

void bareTaskListing(benchmark::State& state) {
    HistoryBenchWorld& world = historyWorld();
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = drive(world.agents.tasks()).size();
    }
    expectResult(listed, std::size_t(historyTasks), "tasks listed");
}
BENCHMARK(bareTaskListing)->Unit(benchmark::kMillisecond)->UseRealTime();

void openTheHistory(benchmark::State& state) {
    HistoryBenchWorld& world = historyWorld();
    int rows = 0;
    for (auto _ : state) {
        // The window is made and destroyed within the iteration, so the timing covers both. The
        // layout makes the page its child, which deletes it with the window.
        QWidget window;
        window.resize(480, 900);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = new AgentScreen(
            {[](QWidget*) -> std::unique_ptr<PageHost> { return std::make_unique<FakePageHost>(); },
             world.agents});
        column->addWidget(page);
        window.show();
        // Loading finishes through the event loop, so events must be processed here; the flag
        // makes the wait sleep instead of spin.
        while (!page->state().loaded()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        // Grabbing renders the page at once, which puts the painting inside the timing without
        // waiting for a paint event.
        const QPixmap painted = window.grab();
        expectTrue(!painted.isNull(), "the page is painted");
        // Read here because the model is gone once the window leaves scope.
        rows = page->list()->model()->rowCount();
    }
    expectResult(rows, historyTasks, "rows in the list");
}
// Wall time is measured because the loop sleeps while it waits for events, and CPU time would
// leave that out.
BENCHMARK(openTheHistory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
