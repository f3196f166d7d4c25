// The message list in an offscreen window of 1280 x 800, each figure a ratio to a baseline
// measured in the same run: opening a long chat to its first painted frame, wheel steps from
// the end to the start (of a long chat, and of twenty long replies), a long reply streamed through
// the live row and replaced by its stored message, and the running-time tick.
#include "chat/AttachmentImages.h"
#include "chat/widgets/AssistantMarkdown.h"
#include "chat/widgets/ChatMessageList.h"
#include "core/AttachmentStore.h"

#include "support/Check.h"
#include "support/ViewBenchMain.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 800;

const char* replyText = R"(## Answer %1

A paragraph with **bold** words, a [link](https://example.com/%1) and `inline code`.

1. The first point
2. The second point
   - a nested detail

```cpp
int answer%1() {
    return %1;
}
```

| Name | Value |
|------|-------|
| alpha | %1 |
| beta | 2 |
)";

// One stored picture that every user message attaches twice.
class Attachments {
public:
    Attachments() {
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        QDir().mkpath(folder());
        // Stored files are named by a UUID.
        const QString fileName = QStringLiteral("0b5e3c1e-7d2a-4f6b-9c8d-1a2b3c4d5e6f.png");
        QFile file(folder() + QLatin1Char('/') + fileName);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        attachment_ = {QStringLiteral("picture.png"), fileName, QStringLiteral("image/png"),
                       bytes.size(), 10};
    }
    QString folder() const { return temp_.filePath(QStringLiteral("attachments")); }
    const ChatAttachment& attachment() const { return attachment_; }

private:
    QTemporaryDir temp_;
    ChatAttachment attachment_;
};

Attachments& attachments() {
    static Attachments shared;
    return shared;
}

AttachmentThumbnails& thumbnails() {
    static AttachmentStore store(attachments().folder());
    static AttachmentThumbnails shared(store);
    return shared;
}

std::vector<ChatMessage> chat(int count) {
    std::vector<ChatMessage> messages;
    for (int i = 1; i <= count; ++i) {
        ChatMessage m;
        m.id = i;
        if (i % 2 == 1) {
            m.role = QStringLiteral("user");
            m.content = QStringLiteral("Question %1: how does this part work?").arg(i);
            m.attachments = {attachments().attachment(), attachments().attachment()};
        } else {
            m.role = QStringLiteral("assistant");
            m.content = QString::fromUtf8(replyText).arg(i);
            m.providerName = QStringLiteral("Service");
            m.modelId = QStringLiteral("model");
            m.totalMs = 1234;
            m.outputTokens = 99;
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

std::unique_ptr<ChatMessageList> newList() {
    auto list = std::make_unique<ChatMessageList>(
        MessageBubbleContext{[](ChatInfoField) { return true; }, &thumbnails(), nullptr});
    list->resize(windowWidth, windowHeight);
    return list;
}

double msSince(const QElapsedTimer& timer) {
    return timer.nsecsElapsed() / 1e6;
}

// Opened at its end, as a chat is shown, and painted once.
double openToFirstFrame(const std::vector<ChatMessage>& messages) {
    QElapsedTimer timer;
    timer.start();
    auto list = newList();
    list->setMessages(messages);
    list->show();
    list->setScrollOffset(list->maxScrollOffset());
    list->repaint();
    const double ms = msSince(timer);
    expectTrue(list->bubbleFor(messages.back().id) != nullptr, "the last row is built");
    expectTrue(list->builtRowCount() < 40, "only rows near the view are built");
    return ms;
}

void openLongChat(benchmark::State& state) {
    const std::vector<ChatMessage> small = chat(20);
    const std::vector<ChatMessage> large = chat(1000);
    openToFirstFrame(small); // fonts and caches warmed before the figures
    double smallMs = 0;
    double largeMs = 0;
    for (auto _ : state) {
        smallMs += openToFirstFrame(small);
        const double ms = openToFirstFrame(large);
        largeMs += ms;
        state.SetIterationTime(ms / 1000);
    }
    state.counters["ms_20"] = smallMs / state.iterations();
    state.counters["ms_1000"] = largeMs / state.iterations();
    state.counters["ratio"] = largeMs / smallMs;
}
BENCHMARK(openLongChat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

struct Steps {
    double maxMs = 0;
    double meanMs = 0;
    double p99Ms = 0;
    int count = 0;
    int slowest = 0; // the step that took maxMs
};

// Wheel notches from the end to the start, each handled and painted.
Steps wheelToStart(const std::vector<ChatMessage>& messages) {
    auto list = newList();
    list->setMessages(messages);
    list->show();
    list->setScrollOffset(list->maxScrollOffset());
    list->repaint();
    Steps steps;
    double total = 0;
    std::vector<double> all;
    QWidget* viewport = list->viewport();
    const QPoint at = viewport->rect().center();
    while (list->scrollOffset() > 0) {
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(viewport, &wheel);
        // What the step posted is handled within it, as the event loop would: left queued, the
        // events pile up over the steps and every later post or removal walks them all.
        QCoreApplication::sendPostedEvents();
        viewport->repaint();
        const double ms = msSince(timer);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (ms > steps.maxMs)
            steps.slowest = steps.count;
        steps.maxMs = std::max(steps.maxMs, ms);
        total += ms;
        all.push_back(ms);
        ++steps.count;
        expectTrue(steps.count < 100000, "the wheel reaches the start");
    }
    expectTrue(list->bubbleFor(1) != nullptr, "the first row is built at the start");
    steps.meanMs = total / steps.count;
    const auto p99 = all.begin() + qsizetype(double(all.size() - 1) * 0.99);
    std::nth_element(all.begin(), p99, all.end());
    steps.p99Ms = *p99;
    return steps;
}

void wheelScroll(benchmark::State& state) {
    for (auto _ : state) {
        const Steps small = wheelToStart(chat(100));
        const Steps large = wheelToStart(chat(1000));
        state.SetIterationTime(large.meanMs / 1000);
        state.counters["steps_1000"] = large.count;
        state.counters["max_step_ms_1000"] = large.maxMs;
        state.counters["slowest_step_1000"] = large.slowest;
        state.counters["mean_step_ms_1000"] = large.meanMs;
        state.counters["mean_step_ms_100"] = small.meanMs;
        state.counters["mean_ratio"] = large.meanMs / small.meanMs;
    }
}
BENCHMARK(wheelScroll)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A Markdown reply of about 100 KB: headings, lists, code and tables in turn.
QString longReply() {
    QString text;
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += QString::fromUtf8(replyText).arg(i) + QLatin1Char('\n');
    return text.left(100 * 1024);
}

// Twenty replies of about 100 KB, each a little different, after their questions.
std::vector<ChatMessage> longReplyChat() {
    std::vector<ChatMessage> messages = chat(40);
    const QString reply = longReply();
    for (ChatMessage& message : messages) {
        if (!message.isUser())
            message.content = QStringLiteral("Reply %1\n\n").arg(message.id) + reply;
    }
    return messages;
}

// Wheel notches from the end to the start of a chat of twenty 100 KB replies: each reply that
// comes into view is rendered and laid out (limit 16 ms for a step, on the 99th percentile).
void scrollLongReplies(benchmark::State& state) {
    const std::vector<ChatMessage> messages = longReplyChat();
    for (auto _ : state) {
        const Steps steps = wheelToStart(messages);
        state.SetIterationTime(steps.meanMs / 1000);
        state.counters["steps"] = steps.count;
        state.counters["max_step_ms"] = steps.maxMs;
        state.counters["p99_step_ms"] = steps.p99Ms;
        state.counters["mean_step_ms"] = steps.meanMs;
    }
}
BENCHMARK(scrollLongReplies)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Waits out the frame of the last render, so that the next text renders at once.
void endFrame(const ChatStreamingReply& streaming) {
    while (streaming.frameOpen())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The mean cost of one render of the live row as the reply grows by a chunk past length.
double renderCost(const QString& reply, qsizetype length, int chunkSize) {
    auto list = newList();
    list->setMessages(chat(4));
    list->show();
    ChatMessageList::LiveRow live;
    live.text = reply.left(length);
    list->setLive(live);
    list->repaint();
    constexpr int renders = 20;
    double total = 0;
    for (int i = 1; i <= renders; ++i) {
        endFrame(list->streaming());
        const QString text = reply.left(length + i * chunkSize);
        const int before = list->streaming().renders();
        QElapsedTimer timer;
        timer.start();
        list->setStreamingText(text);
        list->viewport()->repaint();
        total += msSince(timer);
        expectResult(list->streaming().renders(), before + 1, "one render per chunk");
    }
    expectTrue(list->liveBubble()->markdown()->data() == reply.left(length + renders * chunkSize),
               "the live row shows the text");
    return total / renders;
}

// A live row in a list of its own, as a reply starts.
std::unique_ptr<ChatMessageList> listAwaitingReply() {
    auto list = newList();
    list->setMessages(chat(4));
    list->show();
    list->setLive(ChatMessageList::LiveRow{});
    list->repaint();
    // A reply starts in a window already on screen.
    QCoreApplication::processEvents();
    return list;
}

void streamLongReply(benchmark::State& state) {
    const QString reply = longReply();
    constexpr int chunks = 4000;
    const int chunkSize = int(reply.size() / chunks) + 1;
    // The process's first live text loads what every later reply finds ready.
    listAwaitingReply()->setStreamingText(reply.left(chunkSize));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto _ : state) {
        auto list = listAwaitingReply();
        QElapsedTimer whole;
        whole.start();
        double maxGapMs = 0;
        qsizetype maxGapAt = 0; // the text's length when the longest gap happened
        for (qsizetype end = chunkSize;; end += chunkSize) {
            const qsizetype shown = std::min(end, reply.size());
            QElapsedTimer step;
            step.start();
            list->setStreamingText(reply.left(shown));
            QCoreApplication::processEvents();
            if (msSince(step) > maxGapMs)
                maxGapAt = shown;
            maxGapMs = std::max(maxGapMs, msSince(step));
            if (shown == reply.size())
                break;
        }
        // The last text shows at the end of its frame.
        while (list->liveBubble()->markdown()->data() != reply) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            maxGapMs = std::max(maxGapMs, msSince(step));
        }
        const double elapsedMs = msSince(whole);
        const int frames = int(elapsedMs / ChatStreamingReply::frameMs);
        expectTrue(list->streaming().renders() <= frames + 1, "at most one render per frame");
        const double early = renderCost(reply, 5 * 1024, chunkSize);
        const double late = renderCost(reply, reply.size() - 21 * chunkSize, chunkSize);
        state.SetIterationTime(elapsedMs / 1000);
        state.counters["renders"] = list->streaming().renders();
        state.counters["frames"] = frames;
        state.counters["max_gap_ms"] = maxGapMs;
        state.counters["max_gap_at_chars"] = double(maxGapAt);
        state.counters["render_ms_5k"] = early;
        state.counters["render_ms_100k"] = late;
        state.counters["late_ratio"] = late / early;
    }
}
BENCHMARK(streamLongReply)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

constexpr qint64 storedReplyId = 99;

// The chat of listAwaitingReply once its reply is stored.
std::vector<ChatMessage> chatEndingWith(const QString& reply) {
    std::vector<ChatMessage> messages = chat(4);
    ChatMessage stored;
    stored.id = storedReplyId;
    stored.role = QStringLiteral("assistant");
    stored.content = reply;
    messages.push_back(std::move(stored));
    return messages;
}

// The stored reply taking the live row's place once a long reply ended, painted.
double finishCost(const QString& reply, const std::vector<ChatMessage>& stored) {
    auto list = listAwaitingReply();
    for (int i = 1; i <= 50; ++i) {
        list->setStreamingText(reply.left(reply.size() * i / 50));
        endFrame(list->streaming());
    }
    QElapsedTimer timer;
    timer.start();
    list->setMessages(stored);
    list->setLive(std::nullopt);
    list->viewport()->repaint();
    const double ms = msSince(timer);
    const MessageBubble* shown = list->bubbleFor(storedReplyId);
    expectTrue(list->liveBubble() == nullptr && shown != nullptr &&
                   shown->markdown()->data() == reply,
               "the stored reply replaced the live row");
    return ms;
}

// Against opening a chat that ends with the same reply.
void finishLongReply(benchmark::State& state) {
    const QString reply = longReply();
    const std::vector<ChatMessage> stored = chatEndingWith(reply);
    for (auto _ : state) {
        const double finish = finishCost(reply, stored);
        const double open = openToFirstFrame(stored);
        state.SetIterationTime(finish / 1000);
        state.counters["finish_ms"] = finish;
        state.counters["open_ms"] = open;
        state.counters["ratio"] = finish / open;
    }
}
BENCHMARK(finishLongReply)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// One tick of the running time in a chat of this many messages, painted.
double tickCost(int messages) {
    auto list = newList();
    list->setMessages(chat(messages));
    list->show();
    ChatMessageList::LiveRow live;
    live.text = QStringLiteral("The reply so far");
    list->setLive(live);
    list->setScrollOffset(list->maxScrollOffset());
    list->repaint();
    QCoreApplication::processEvents();
    constexpr int ticks = 400;
    QElapsedTimer timer;
    timer.start();
    for (int i = 1; i <= ticks; ++i) {
        list->setElapsedMs(i * 50);
        QCoreApplication::processEvents();
    }
    const double ms = msSince(timer) / ticks;
    expectTrue(list->liveBubble() != nullptr, "the live row is built");
    return ms;
}

void tick(benchmark::State& state) {
    tickCost(0);
    double emptyMs = 0;
    double largeMs = 0;
    for (auto _ : state) {
        emptyMs += tickCost(0);
        const double ms = tickCost(1000);
        largeMs += ms;
        state.SetIterationTime(ms / 1000);
    }
    state.counters["tick_ms_empty"] = emptyMs / state.iterations();
    state.counters["tick_ms_1000"] = largeMs / state.iterations();
    state.counters["ratio"] = largeMs / emptyMs;
}
BENCHMARK(tick)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
