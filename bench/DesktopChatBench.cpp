// The desktop chat screen over a store of 10,000 chats, one of them of 1,000 messages, shown in
// an offscreen window; each figure is a ratio to a baseline measured in the same run.
// - Resizing across 900 pixels, where the sidebar comes and goes and the chat list moves between
//   it and the drawer, against steps of the same width change that stay above 900.
// - The reload every returning page starts: applying it to the screen with the long chat shown
//   and unchanged against applying it with no chat shown (no stored row is built again), and
//   the whole reload against its reads done bare (the same statements through the SQLite C API
//   on the calling thread), in wall time and in the whole process's processor time, each side
//   timed on its second run in a row. Freed memory stays in the process, so that the bare side,
//   allocating on the main thread's heap, does not pay page faults for it on every round that
//   the store's thread does not.
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/ChatPage.h"
#include "chat/widgets/DesktopChatLayout.h"
#include "core/ChatStore.h"
#include "support/BareChatReload.h"
#include "support/ChatPageWorld.h"
#include "support/ChatRows.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/KeepFreedMemory.h"
#include "support/ProcessCpu.h"
#include "support/ViewBenchMain.h"
#include "ui/AppRoutes.h"
#include "ui/WidgetPageHost.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kChats = 10'000;
constexpr int kMessages = 1000;
constexpr int windowHeight = 760;

const char* answerText = "An answer that runs over a few lines, so that a change of width wraps "
                         "it anew: **bold** words, `code` and a list.\n\n1. one\n2. two\n";

struct World {
    ChatPageWorld parts{systemTimers()};
    qint64 longChat = 0;

    World() {
        const qint64 service =
            parts.addService(QStringLiteral("https://api.example.com/v1"), QStringLiteral("m"));
        auto fill = [service](SqliteConnection& c) {
            c.exec("BEGIN");
            insertChats(c, kChats - 1, 1,
                        [](int t, int) { return QStringLiteral("chat %1").arg(t); });
            insertChats(c, 1, kMessages, [](int, int m) {
                return m % 2 == 1 ? QString::fromUtf8(answerText)
                                  : QStringLiteral("Question %1: how does this part work?").arg(m);
            });
            const qint64 topic =
                c.queryInt64("SELECT topic_id FROM messages WHERE id = ?", c.lastInsertRowId())
                    .value_or(0);
            c.execute("UPDATE messages SET role = 'assistant' WHERE topic_id = ? AND content = ?",
                      topic, QString::fromUtf8(answerText));
            c.execute("UPDATE topics SET provider_id = ?, updated_at = 99999 WHERE id = ?", service,
                      topic);
            c.exec("COMMIT");
            return topic;
        };
        longChat = parts.temp.query(fill);
    }
};

World& world() {
    static World shared;
    return shared;
}

double msSince(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

// Lets timers and posted work of the step before run out, outside any measured time.
void settle(int ms = 60) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The desktop screen in the main page stack, after its first load, showing the long chat at
// its end.
class Screen {
public:
    explicit Screen(int width) {
        World& w = world();
        page_ = new ChatPage(w.parts.deps(systemClock(), systemTimers(),
                                          [](const ProviderConfig&, const QString&) {
                                              return std::shared_ptr<ModelApiClient>();
                                          }),
                             [this] { ready_ = true; });
        layout_ = new DesktopChatLayout(page_, systemClock(), systemTimers());
        window_ = std::make_unique<PageStack>(layout_);
        window_->resize(width, windowHeight);
        window_->show();
        while (!ready_) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        showLongChat();
    }
    ~Screen() {
        window_.reset();
        settle();
    }

    ChatPage& page() { return *page_; }
    DesktopChatLayout& layout() { return *layout_; }
    PageStack& window() { return *window_; }
    void showLongChat() {
        drive(page_->state().selectTopic(world().longChat));
        settle(200);
        expectResult(page_->state().fields().messages.size(), std::size_t(kMessages),
                     "the long chat is shown");
    }
    MessageBubble* lastBubble() const {
        return page_->list()->bubbleFor(page_->state().fields().messages.back().id);
    }

private:
    ChatPage* page_;
    DesktopChatLayout* layout_;
    std::unique_ptr<PageStack> window_;
    bool ready_ = false;
};

struct Steps {
    double maxMs = 0;
    double totalMs = 0;
    int count = 0;

    void add(double ms) {
        maxMs = std::max(maxMs, ms);
        totalMs += ms;
        ++count;
    }
    double meanMs() const { return totalMs / count; }
};

// One resize of the window, laid out and painted.
double resizeStep(Screen& screen, int width) {
    QElapsedTimer timer;
    timer.start();
    screen.window().resize(width, windowHeight);
    QCoreApplication::processEvents();
    screen.window().repaint();
    const double ms = msSince(timer);
    expectResult(screen.layout().sidebarVisible(), width >= 900, "the sidebar follows the width");
    settle();
    return ms;
}

// Back and forth between a and b, each way a step.
Steps resizeBetween(Screen& screen, int a, int b, int steps) {
    resizeStep(screen, a);
    resizeStep(screen, b);
    Steps measured;
    for (int i = 0; i < steps; ++i) {
        measured.add(resizeStep(screen, i % 2 == 0 ? a : b));
    }
    expectTrue(screen.lastBubble() != nullptr, "the chat's end stays built");
    return measured;
}

void BM_ResizeAcross900(benchmark::State& state) {
    Screen screen(1100);
    for (auto _ : state) {
        const Steps across = resizeBetween(screen, 899, 901, 20);
        const Steps within = resizeBetween(screen, 999, 1001, 20);
        state.SetIterationTime(across.meanMs() / 1000);
        state.counters["across_max_ms"] = across.maxMs;
        state.counters["across_mean_ms"] = across.meanMs();
        state.counters["within_max_ms"] = within.maxMs;
        state.counters["within_mean_ms"] = within.meanMs();
        state.counters["mean_ratio"] = across.meanMs() / within.meanMs();
        state.counters["max_ratio"] = across.maxMs / within.maxMs;
    }
}
BENCHMARK(BM_ResizeAcross900)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A reload's state change applied to the screen with what its reads gave (read beforehand):
// the chat list and the messages of the chat shown, fresh from the store though unchanged.
double applyReload(Screen& screen) {
    World& w = world();
    ChatHomeState& state = screen.page().state();
    std::vector<ChatTopic> topics = drive(w.parts.temp.store->topics());
    std::vector<ChatMessage> messages;
    if (state.fields().currentTopic) {
        messages = drive(w.parts.temp.store->messages(state.fields().currentTopic->id));
    }
    QElapsedTimer timer;
    timer.start();
    state.update(ChatChange::lists | ChatChange::shown | ChatChange::busy | ChatChange::speech,
                 [&](ChatHomeFields& f) {
                     f.topics = std::move(topics);
                     f.messages = std::move(messages);
                 });
    QCoreApplication::sendPostedEvents();
    return msSince(timer);
}

double meanApply(Screen& screen, int count) {
    applyReload(screen);
    double total = 0;
    for (int i = 0; i < count; ++i) {
        total += applyReload(screen);
    }
    return total / count;
}

void BM_ReloadApplied(benchmark::State& state) {
    Screen screen(1100);
    for (auto _ : state) {
        screen.showLongChat();
        MessageBubble* before = screen.lastBubble();
        const int built = screen.page().list()->builtRowCount();
        const double shownMs = meanApply(screen, 100);
        expectTrue(before != nullptr && screen.lastBubble() == before, "no row built again");
        expectResult(screen.page().list()->builtRowCount(), built, "rows built");

        drive(screen.page().state().newTopic());
        settle();
        expectTrue(!screen.page().state().fields().currentTopic, "a new-chat draft is shown");
        const double draftMs = meanApply(screen, 100);
        state.SetIterationTime(shownMs / 1000);
        state.counters["shown_ms"] = shownMs;
        state.counters["draft_ms"] = draftMs;
        state.counters["ratio"] = shownMs / draftMs;
    }
}
BENCHMARK(BM_ReloadApplied)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReloadAgainstBareReads(benchmark::State& state) {
    Screen screen(1100);
    World& w = world();
    BareChatReload bare(w.parts.temp.databasePath());
    constexpr int rounds = 10;
    for (auto _ : state) {
        double reloadMs = 0, reloadCpuMs = 0;
        double bareMs = 0, bareCpuMs = 0;
        std::size_t rows = 0;
        for (int i = 0; i < rounds; ++i) {
            // Each side runs once untimed before it is timed: whichever ran just before would
            // otherwise leave the caches cold for the other (the reload's applying the rows to
            // the page evicts what the bare reads need, and slowed them by half).
            drive(screen.page().state().load());
            QElapsedTimer timer;
            timer.start();
            double cpu = processCpuMs();
            drive(screen.page().state().load());
            reloadMs += msSince(timer);
            reloadCpuMs += processCpuMs() - cpu;
            (void)bare.run(w.longChat);
            timer.restart();
            cpu = processCpuMs();
            rows = bare.run(w.longChat);
            bareMs += msSince(timer);
            bareCpuMs += processCpuMs() - cpu;
        }
        expectResult(rows, std::size_t(kChats + kMessages), "rows read bare");
        expectResult(screen.page().state().fields().topics.size(), std::size_t(kChats),
                     "chats shown");
        const std::optional<HostText>& error = screen.page().state().fields().errorText;
        if (error) {
            qCritical().noquote() << "error card:" << error->text << error->args;
        }
        expectTrue(!error, "no error card");
        state.SetIterationTime(reloadMs / rounds / 1000);
        state.counters["reload_ms"] = reloadMs / rounds;
        state.counters["bare_ms"] = bareMs / rounds;
        state.counters["ratio"] = reloadMs / bareMs;
        state.counters["reload_cpu_ms"] = reloadCpuMs / rounds;
        state.counters["bare_cpu_ms"] = bareCpuMs / rounds;
        state.counters["cpu_ratio"] = reloadCpuMs / bareCpuMs;
    }
}
BENCHMARK(BM_ReloadAgainstBareReads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    keepFreedMemory();
    return runViewBenchmarks(argc, argv);
}
