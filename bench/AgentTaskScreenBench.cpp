// The agent task page against the answer alone, in the same run: opening a completed task of
// 2 MB (24 steps with 10,000-character results, 40 sources, a 50 KB answer) with its steps
// closed against an AssistantMarkdown of the same answer, and a rebuild on a runner's signal
// during a live run of that task against the same rebuild for a task with only the answer. A
// 1 ms probe timer between rebuilds records the longest gap of the event loop.
#include "agent/AgentRunner.h"
#include "agent/AgentStore.h"
#include "agent/AgentTaskScreenState.h"
#include "agent/widgets/AgentTaskScreen.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "core/AppPreferences.h"
#include "core/AttachmentStore.h"
#include "core/ChatStore.h"
#include "core/Platform.h"
#include "i18n/I18n.h"
#include "ui/IosKit.h"
#include "ui/KitText.h"

#include "support/Check.h"
#include "support/FakeAppLifecycle.h"
#include "support/FakeFileManager.h"
#include "support/FakeMessenger.h"
#include "support/FakePageHost.h"
#include "support/FakeSystemAppearance.h"
#include "support/PausingAgentRunner.h"
#include "support/SequenceUuids.h"
#include "support/ViewBenchMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

// Builds two completed tasks with the same answer, one bare and one with steps, messages and
// sources, and times the page on them in two ways. The opening benchmarks make a widget, put it in
// a TaskBenchWindow that shows and lays it out, and destroy it, all within one pass. The live ones
// keep one page and make it rebuild by emitting the changed signal of a runner set as the active
// one. The tasks are shared, so liveRebuilds marks its task running and puts it back to completed
// at the end.
constexpr int taskBenchSteps = 24;
constexpr int taskBenchSources = 40;
constexpr qsizetype taskBenchAnswerBytes = 50 * 1024;
constexpr qsizetype taskBenchResultChars = 10000;
constexpr qsizetype taskBenchMessageChars = 75000;
// A search snippet's length.
constexpr std::size_t taskBenchExcerptChars = 300;

QString taskBenchAnswer() {
    QString answer;
    int section = 0;
    while (answer.size() < taskBenchAnswerBytes) {
        // arg() fills both %1 markers with the same number, so the heading and the link of a
        // section agree.
        answer += QStringLiteral("## Part %1\n\nA paragraph of the answer with **bold** words, a "
                                 "[link](https://example.com/%1) and `code`.\n\n- one\n- two\n\n")
                      .arg(++section);
    }
    // The cut can fall inside a section, which does not matter for the comparison: the bare widget
    // and both tasks get the same cut text.
    return answer.left(taskBenchAnswerBytes);
}

struct TaskBenchWorld {
    QTemporaryDir dir;
    ChatStore store{dir.path() + QStringLiteral("/db")};
    AgentStore agents{store};
    SequenceUuids uuids;
    FakeSystemAppearance appearance;
    FakeMessenger messenger;
    AppPreferences preferences{store, appearance, messenger};
    FakeAppLifecycle lifecycle;
    FakeFileManager files;
    QString answer = taskBenchAnswer();
    std::shared_ptr<AgentTask> large;
    std::shared_ptr<AgentTask> bare;

    TaskBenchWorld() {
        platform::setCurrent(PlatformKind::linuxDesktop);
        store.setAttachmentStore(std::make_shared<AttachmentStore>(dir.path()));
        large = newTask();
        large->status = AgentTask::completed;
        large->answer = answer;
        const std::string result(taskBenchResultChars, 'r');
        for (int i = 0; i < taskBenchSteps; ++i) {
            large->steps.push_back(Json{{"name", "read_webpage"},
                                        {"status", "completed"},
                                        {"arguments", Json{{"url", "https://a.example/p"}}},
                                        {"result", Json{{"text", result}, {"n", i}}}});
            large->requests.push_back(Json{{"round", i}, {"tools", true}});
            // The conversation holds what the model was sent, which brings the record to 2 MB.
            large->messages.push_back(
                Json{{"role", "tool"}, {"content", std::string(taskBenchMessageChars, 'm')}});
        }
        std::string excerpt;
        // Seven repeats of 43 characters give 301; the excerpt is not cut back to 300.
        while (excerpt.size() < taskBenchExcerptChars) {
            excerpt += "Words of the excerpt as a page gives them. ";
        }
        for (int i = 0; i < taskBenchSources; ++i) {
            large->sources.push_back(Json{{"label", std::to_string(i + 1)},
                                          {"title", "A source title"},
                                          {"url", "https://source.example/" + std::to_string(i)},
                                          {"excerpt", excerpt}});
        }
        // 24 messages of 75,000 characters give 1,800,000 and 24 results of 10,000 another
        // 240,000, so the limit is passed before the answer and the sources count. The check keeps
        // a change of the constants from shrinking the record unnoticed.
        expectTrue(json::dump(large->toJson()).size() > 2'000'000, "a record of 2 MB");
        large->rounds = 12;
        large->calls = taskBenchSteps;
        bare = newTask();
        bare->status = AgentTask::completed;
        bare->answer = answer;
    }

    std::shared_ptr<AgentTask> newTask() {
        AgentTask::NewTask fields;
        fields.goal = QStringLiteral("Summarise the rain records");
        fields.model = QStringLiteral("model-x");
        return std::make_shared<AgentTask>(std::move(fields), uuids, systemClock());
    }

    AgentTaskPageParts parts() {
        // Matched to the fields by position. The second factory returns a null runner, so the live
        // run comes from the runner that liveRebuilds sets active.
        return {
            [](QWidget*) -> std::unique_ptr<PageHost> { return std::make_unique<FakePageHost>(); },
            [] { return std::shared_ptr<AgentRunner>(); },
            agents,
            lifecycle,
            preferences,
            files,
            nullptr};
    }
};

// The world is never deleted, so its members are not torn down at process exit, after main has
// returned.
TaskBenchWorld& taskBenchWorld() {
    static auto* made = new TaskBenchWorld;
    return *made;
}

// A shown column of the page's width, laid out at once.
struct TaskBenchWindow {
    // addWidget makes the content a child of this window, whose destructor deletes it. That is why
    // the benchmarks call new without delete, and why the teardown counts in an opening pass.
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);

    explicit TaskBenchWindow(QWidget* content) {
        window.resize(480, 900);
        column->addWidget(content);
        window.show();
        // Runs the events that showing has posted, so that pending layout and painting fall in an
        // opening benchmark's timed pass and the callers' checks read settled sizes.
        QApplication::processEvents();
    }
};

void bareAnswerMarkdownAlone(benchmark::State& state) {
    TaskBenchWorld& world = taskBenchWorld();
    for (auto _ : state) {
        // In a column in a scroll area, as the page holds it.
        auto* scroll = new QScrollArea;
        // Lets the body follow the viewport's width, so the answer wraps at the width of the
        // window.
        scroll->setWidgetResizable(true);
        auto* body = new QWidget;
        auto* lines = new QVBoxLayout(body);
        auto* markdown = new AssistantMarkdown(world.answer, true, [](const QString&) {});
        lines->addWidget(markdown);
        // QScrollArea needs the body's layout to be set before this call, and it takes ownership
        // of the body.
        scroll->setWidget(body);
        TaskBenchWindow shown(scroll);
        expectTrue(markdown->width() > 400 && markdown->height() > 900, "the answer is laid out");
    }
}
// UseRealTime goes by wall-clock time instead of CPU time when choosing the iteration count, so
// waits count too.
BENCHMARK(bareAnswerMarkdownAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void openALargeCompletedTask(benchmark::State& state) {
    TaskBenchWorld& world = taskBenchWorld();
    for (auto _ : state) {
        auto* screen = new AgentTaskScreen(world.large, world.parts());
        TaskBenchWindow shown(screen);
        expectTrue(screen->answer() != nullptr && screen->answer()->width() > 400 &&
                       screen->answer()->height() > 900,
                   "the answer is laid out");
        const QList<QWidget*> sources =
            screen->body()->findChildren<QWidget*>(QStringLiteral("agent-task-source"));
        expectResult(sources.size(), qsizetype(taskBenchSources), "sources shown");
        // A non-empty rectangle on the last source shows that layout reached the end of the list
        // and not just the visible part.
        expectTrue(!sources.back()->geometry().isEmpty(), "the last source is laid out");
        expectTrue(
            screen->body()->findChildren<QWidget*>(QStringLiteral("agent-task-data")).isEmpty(),
            "the steps stay closed");
    }
}
BENCHMARK(openALargeCompletedTask)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rebuilds on the attached runner's signal while the task runs; the probe's longest gap in ms
// goes to the counter maxGapMs.
void liveRebuilds(benchmark::State& state, const std::shared_ptr<AgentTask>& task) {
    TaskBenchWorld& world = taskBenchWorld();
    // Status, task and active runner are in place before the page is made, so that it can find the
    // run as it is built; the busy() check below confirms it.
    task->status = AgentTask::running;
    PausingAgentRunner runner(world.agents);
    runner.setTask(task);
    AgentRunner::setActive(&runner);
    auto* screen = new AgentTaskScreen(task, world.parts());
    // Declared after runner, so the page is destroyed first and the signal's sender outlives it.
    TaskBenchWindow shown(screen);
    expectTrue(screen->state().busy(), "the page follows the live run");
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer probe;
    probe.setInterval(1);
    // The lambda holds references, so clock, last and longest are declared before the probe and
    // outlive it.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    probe.start();
    qint64 round = 0;
    for (auto _ : state) {
        // A new number each pass changes the expected status text; it is set before the signal so
        // that the rebuild can read it.
        task->rounds = ++round;
        emit runner.changed();
        // Layout is forced here and last is reset after it, so the rebuild itself stays out of the
        // gap. If signal and layout run from 100 to 130 ms and the probe fires at 132, the gap is
        // 2 ms, not 32.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        last = clock.elapsed();
        QApplication::processEvents();
    }
    probe.stop();
    const auto* status = screen->body()->findChild<IosRow*>(QStringLiteral("agent-task-status"));
    // round equals the number of passes here, so the text shows that the last signal reached the
    // page.
    expectResult(status->subtitleText()->text(),
                 F(QStringLiteral("i18n.agent_progress"),
                   {QString::number(round), QString::number(task->calls)}),
                 "the counters shown");
    state.counters["maxGapMs"] = double(longest);
    // runner is a local object, so it must stop being the active one before it is destroyed.
    AgentRunner::setActive(nullptr);
    // The world's task is used again by later calls, and the opening benchmark needs it completed;
    // rounds keeps its last value.
    task->status = AgentTask::completed;
}

void liveRebuildOfAnAnswerOnlyTask(benchmark::State& state) {
    liveRebuilds(state, taskBenchWorld().bare);
}
BENCHMARK(liveRebuildOfAnAnswerOnlyTask)->Unit(benchmark::kMillisecond)->UseRealTime();

void liveRebuildOfALargeTask(benchmark::State& state) {
    liveRebuilds(state, taskBenchWorld().large);
}
BENCHMARK(liveRebuildOfALargeTask)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The world is built inside the first benchmark that asks for it, so no widget is made before
// control passes here; Qt needs a QApplication before the first QWidget.
int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
