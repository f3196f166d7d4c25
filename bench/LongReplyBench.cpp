// Long replies through the chat page in an offscreen window of 1280 x 800, as fast as the
// loopback server sends them: 100 KB, 1 MB and 8 MB of Markdown, each against a bare turn in the
// same run (the same stream read with ModelApiClient::streamReply, the turn's store calls, and
// the new text appended to a plain text view once per frame).
//
// Counters: maxGapMs and p99GapMs are the longest and the 99th percentile of the gaps the UI
// thread left between serving a 1 ms probe timer (limit 16 ms on the 99th percentile);
// cpuPerMb is the whole process's processor time per MB of reply (getrusage); toBare is the
// page's wall time over the bare turn's, cpuToBare the same for processor time.
#include "api/ModelApiClient.h"
#include "chat/ChatHomeState.h"
#include "chat/widgets/ChatMessageList.h"
#include "chat/widgets/ChatPage.h"
#include "core/ChatStore.h"
#include "support/ApiFixtures.h"
#include "support/ChatPageWorld.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/LoopbackServer.h"
#include "ui/AppRoutes.h"
#include "ui/WidgetPageHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 800;
constexpr int frameMs = 16;
const QString question = QStringLiteral("Write it all out");

// The pieces a reply is streamed in, in turn: prose, a list, a long block of code.
QStringList replyChunks(qsizetype bytes) {
    QStringList chunks;
    qsizetype size = 0;
    for (int section = 1; size < bytes; ++section) {
        QStringList part{QStringLiteral("## Part %1\n\n").arg(section)};
        for (int i = 0; i < 8; ++i)
            part << QStringLiteral("Some words of the explanation, with `code` and **bold** %1. ")
                        .arg(i);
        part << QStringLiteral("\n\n");
        for (int i = 0; i < 20; ++i)
            part << QStringLiteral("- point %1 of part %2\n").arg(i).arg(section);
        part << QStringLiteral("\n```cpp\n");
        for (int i = 0; i < 200; ++i)
            part << QStringLiteral("int value%1 = compute(%1, %2);\n").arg(i).arg(section);
        part << QStringLiteral("```\n\n");
        for (const QString& chunk : part) {
            chunks << chunk;
            size += chunk.toUtf8().size();
        }
    }
    return chunks;
}

testsupport::Reply replyOf(const QStringList& chunks) {
    QByteArray body;
    for (const QString& chunk : chunks)
        body += "data: " + testsupport::openAiDelta(chunk) + "\n\n";
    body += "data: [DONE]\n\n";
    testsupport::Reply reply;
    reply.header("Content-Type", "text/event-stream").body(body);
    return reply;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The gaps between the UI thread's services of a 1 ms timer.
class GapProbe {
public:
    GapProbe() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            gapsNs_.push_back(now - lastNs_);
            lastNs_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double longestMs() const {
        return gapsNs_.empty() ? 0
                               : double(*std::max_element(gapsNs_.begin(), gapsNs_.end())) / 1e6;
    }
    double percentileMs(double p) {
        if (gapsNs_.empty())
            return 0;
        std::vector<qint64> sorted = gapsNs_;
        const auto at = sorted.begin() + qsizetype(double(sorted.size() - 1) * p);
        std::nth_element(sorted.begin(), at, sorted.end());
        return double(*at) / 1e6;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    std::vector<qint64> gapsNs_;
};

// The chat page over a real store file and the loopback server, with the real clock and timers.
struct Screen {
    EnglishTexts texts;
    testsupport::LoopbackServer server;
    ChatPageWorld parts{systemTimers()};
    ProviderConfig service;
    ChatPage* page = nullptr;
    std::unique_ptr<PageStack> window;

    ChatStore& store() { return parts.store(); }

    Screen() {
        service.name = QStringLiteral("Service");
        service.baseUrl = QString::fromLatin1(server.url("/v1"));
        service.model = QStringLiteral("model");
        service.id = parts.addService(service.baseUrl, service.model);
        bool ready = false;
        page = new ChatPage(parts.deps(systemClock(), systemTimers(),
                                       [](const ProviderConfig& config, const QString& key) {
                                           return std::make_shared<ModelApiClient>(config, key);
                                       }),
                            [&ready] { ready = true; });
        window = std::make_unique<PageStack>(page);
        window->resize(windowWidth, windowHeight);
        window->show();
        while (!ready)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ~Screen() {
        window.reset();
        parts.temp.reopen();
    }
};

struct Figures {
    double wallMs = 0;
    double cpuMs = 0;
    double maxGapMs = 0;
    double p99GapMs = 0;
};

Figures throughPage(Screen& screen, const QStringList& chunks, const QString& whole) {
    drive(screen.page->state().newTopic());
    screen.server.enqueue(replyOf(chunks));
    screen.page->state().composerEdited(question);
    const double cpu = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    Figures figures;
    {
        GapProbe probe;
        drive(screen.page->state().send());
        // The stored reply has taken the live row's place once the page settles.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        figures.maxGapMs = probe.longestMs();
        figures.p99GapMs = probe.percentileMs(0.99);
    }
    figures.wallMs = double(wall.nsecsElapsed()) / 1e6;
    figures.cpuMs = processCpuMs() - cpu;
    const ChatHomeFields& f = screen.page->state().fields();
    expectTrue(!f.errorText && f.currentTopic.has_value(), "the reply ended without an error");
    const std::vector<ChatMessage> stored = drive(screen.store().messages(f.currentTopic->id));
    expectTrue(stored.size() == 2 && stored[1].content == whole, "the page stored the reply");
    expectTrue(screen.page->list()->bubbleFor(stored[1].id) != nullptr, "the stored row shows");
    return figures;
}

// The same stream and the turn's store calls with no controller, and a plain view that takes
// the new text once per frame.
QCoro::Task<> bareTurn(ChatStore& store, const ProviderConfig& service, QPlainTextEdit& view,
                       QString& reply) {
    auto creating = store.createTopicWithMessage(service, service.model, question, {});
    const qint64 chat = co_await std::move(creating);
    auto firstList = store.topics();
    (void)co_await std::move(firstList);
    ModelApiClient client(service, QStringLiteral("sk-bench"));
    qsizetype shown = 0;
    QTimer frames;
    frames.setInterval(frameMs);
    QObject::connect(&frames, &QTimer::timeout, [&] {
        if (shown < reply.size()) {
            view.moveCursor(QTextCursor::End);
            view.insertPlainText(reply.mid(shown));
            shown = reply.size();
        }
    });
    frames.start();
    StreamReplyOptions options;
    options.onChunk = [&](const QString& chunk) { reply += chunk; };
    auto streaming = client.streamReply({{QStringLiteral("user"), question}}, service.model,
                                        QString(), std::move(options));
    co_await std::move(streaming);
    frames.stop();
    view.moveCursor(QTextCursor::End);
    view.insertPlainText(reply.mid(shown));
    auto answer =
        store.addMessage(chat, QStringLiteral("assistant"), reply, service.model, service);
    (void)co_await std::move(answer);
    auto after = store.messages(chat);
    (void)co_await std::move(after);
    auto secondList = store.topics();
    (void)co_await std::move(secondList);
}

Figures bare(Screen& screen, const QStringList& chunks, const QString& whole) {
    screen.server.enqueue(replyOf(chunks));
    QPlainTextEdit view;
    view.resize(windowWidth, windowHeight);
    view.show();
    QString reply;
    const double cpu = processCpuMs();
    QElapsedTimer wall;
    wall.start();
    drive(bareTurn(screen.store(), screen.service, view, reply));
    QApplication::processEvents();
    Figures figures;
    figures.wallMs = double(wall.nsecsElapsed()) / 1e6;
    figures.cpuMs = processCpuMs() - cpu;
    expectTrue(reply == whole && view.document()->characterCount() > whole.size() / 2,
               "the bare turn read and showed the reply");
    return figures;
}

// Arg: the reply's size in KB.
void streamThroughPage(benchmark::State& state) {
    const qsizetype bytes = state.range(0) * 1024;
    const QStringList chunks = replyChunks(bytes);
    const QString whole = chunks.join(QString());
    Screen screen;
    Figures page;
    Figures baseline;
    for (auto _ : state) {
        baseline = bare(screen, chunks, whole);
        page = throughPage(screen, chunks, whole);
        state.SetIterationTime(page.wallMs / 1e3);
    }
    const double mb = double(whole.toUtf8().size()) / (1024 * 1024);
    state.counters["maxGapMs"] = page.maxGapMs;
    state.counters["p99GapMs"] = page.p99GapMs;
    state.counters["cpuPerMb"] = page.cpuMs / mb;
    state.counters["bareCpuPerMb"] = baseline.cpuMs / mb;
    state.counters["toBare"] = page.wallMs / baseline.wallMs;
    state.counters["cpuToBare"] = page.cpuMs / baseline.cpuMs;
}
BENCHMARK(streamThroughPage)
    ->ArgName("kb")
    ->Arg(100)
    ->Arg(1024)
    ->Arg(8 * 1024 - 64)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
