// The hold-to-talk overlay in an offscreen window of 1280 x 800, each figure a ratio to a bare
// baseline in the same run: one frame of the running wave against painting the 19 rounded bars
// and the two cached target outlines with the same brushes, and showing the overlay over the chat
// page of 1,000 messages against taking the same window snapshot, blurring and dimming it once.
#include "api/ModelApiClient.h"
#include "chat/widgets/ChatPage.h"
#include "support/ChatPageWorld.h"
#include "support/Check.h"
#include "support/Drive.h"
#include "support/EnglishTexts.h"
#include "support/ManualClock.h"
#include "support/ViewBenchMain.h"
#include "ui/AppRoutes.h"
#include "ui/IosColors.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"
#include "voice/VoiceOverlayGeometry.h"
#include "voice/widgets/VoiceRecordingOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

constexpr int windowWidth = 1280;
constexpr int windowHeight = 800;
constexpr int messagesPerChat = 1000;
constexpr int frameMs = IosStyle::gate::frameMs;

// The overlay over a plain window, on the manual clock, the wave running.
struct OverlayWindow {
    ManualClock clock;
    QWidget window;
    // The overlay is given these values and both clocks, so they are declared before it and
    // outlive it.
    VoiceOverlayValues values;
    std::unique_ptr<VoiceRecordingOverlay> overlay;

    OverlayWindow() {
        // The override is not tied to this object, so the destructor has to clear it again.
        // Forcing it on keeps the wave moving whatever the system's animation setting is.
        motion::setAnimationsEnabledOverride([] { return true; });
        window.resize(windowWidth, windowHeight);
        window.show();
        // The level matches the 0.6 that BM_OverlayFrame passes to checkBars(), so both must
        // change together.
        values.setLevel(0.6);
        values.setElapsedMs(7'350);
        overlay = std::make_unique<VoiceRecordingOverlay>(values, &window, clock, clock);
        overlay->show();
        QApplication::processEvents();
    }
    ~OverlayWindow() {
        // The window is the overlay's parent and would delete it as a child, so the unique_ptr has
        // to release it first.
        overlay.reset();
        motion::setAnimationsEnabledOverride({});
    }
    // The lookup goes by object name and gives null when no child has it, so a renamed part breaks
    // the callers, which use the result directly.
    QWidget* part(const char* name) const {
        return overlay->findChild<QWidget*>(QString::fromLatin1(name));
    }
};

// The tallest run of painted pixels in the middle bar's column, against its computed height.
void checkBars(const QImage& wave, double progress, double level) {
    const QList<QRectF> bars = voiceOverlay::waveformBars(wave.size(), progress, level);
    expectResult(bars.size(), qsizetype(19), "bars computed");
    // With bars numbered 0 to 18, index 9 is the middle one.
    const int x = int(bars[9].center().x());
    int painted = 0;
    // Every pixel in the column that differs from the surface colour counts as part of the bar, so
    // the wave must be painted on exactly that colour.
    const QColor ground = IosColors::current().surface;
    for (int y = 0; y < wave.height(); ++y)
        painted += wave.pixelColor(x, y) != ground ? 1 : 0;
    // Antialiasing may touch one more row at each end.
    expectTrue(std::abs(painted - bars[9].height()) <= 2, "the middle bar painted as computed");
}

void BM_BareBarsAndTargets(benchmark::State& state) {
    QImage canvas(windowWidth, windowHeight, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    // Each target is half the window less a 14 pixel margin: 1280 / 2 - 14 = 626 wide.
    const QSizeF box(windowWidth / 2.0 - 14, 100);
    const QPainterPath left = voiceOverlay::targetPath(box, false);
    const QPainterPath right = voiceOverlay::targetPath(box, true);
    const QColor colour = IosColors::current().blue;
    QColor faint(Qt::white);
    faint.setAlphaF(0.16);
    // Paths and bars are worked out before the loop with fixed progress and level, so only the
    // painting is timed.
    const QList<QRectF> bars = voiceOverlay::waveformBars(voiceOverlay::waveformSize, 0.3, 0.6);
    for (auto _ : state) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        // Saving and restoring undoes the shift for the bars, so the targets below are placed from
        // the window's corner.
        painter.save();
        painter.translate(546, 300);
        for (const QRectF& bar : bars)
            painter.drawRoundedRect(bar, 3, 3);
        painter.restore();
        painter.translate(14, windowHeight - 180);
        painter.fillPath(left, faint);
        // Translations add up: 14 + 626 + 14 puts the right target at x = 654, and it ends at
        // 1280.
        painter.translate(box.width() + 14, 0);
        painter.fillPath(right, faint);
    }
    // The sample lies at x = 14 + 438 = 452 and y = 655. The canvas began black and is never
    // cleared, so any other colour there proves the fill.
    expectTrue(canvas.pixelColor(14 + int(0.7 * box.width()), windowHeight - 180 + 35) !=
                   QColor(Qt::black),
               "the left target painted");
}
BENCHMARK(BM_BareBarsAndTargets)->Unit(benchmark::kMicrosecond);

// One tick of the wave: the overlay repaints what moved and the window is flushed.
void BM_OverlayFrame(benchmark::State& state) {
    OverlayWindow shown;
    QWidget* wave = shown.part("voice-overlay-waveform");
    for (auto _ : state) {
        // Time passes only through this call. Processing events afterwards delivers the tick and
        // the repaint it asks for.
        shown.clock.advance(frameMs);
        QApplication::processEvents();
    }
    // Nothing advances the manual clock between the grab and the progress reading, so the bars are
    // computed for the same moment as the painted ones.
    checkBars(wave->grab().toImage(), shown.overlay->motionProgress(), 0.6);
    const QImage frame = shown.window.grab().toImage();
    QWidget* band = shown.part("voice-overlay-band");
    // This is the same spot inside the left target as in the bare benchmark, 452 across and 35
    // down, mapped from the band to the window because the band has its own origin.
    const QPoint inLeft = band->mapTo(&shown.window, QPoint(14 + int(0.7 * (640 - 14)), 35));
    expectTrue(frame.pixelColor(inLeft) != frame.pixelColor(4, 4), "the left target painted");
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);

// The chat page over a real store, with one chat of 1,000 messages open.
struct ChatScreen {
    EnglishTexts texts;
    ManualClock clock;
    ChatPageWorld parts{clock};
    ChatPage* page = nullptr;
    std::unique_ptr<PageStack> window;

    ChatScreen() {
        // The store runs on the same manual clock as the page, so both agree on the time.
        parts.store().setClock(&clock);
        const qint64 service =
            parts.addService(QStringLiteral("https://api.example.com/v1"), QStringLiteral("model"));
        auto write = [service](SqliteConnection& c) {
            // A single transaction covers the topic and all messages, which saves a commit for
            // each of the 1,000 rows.
            c.exec("BEGIN");
            c.execute("INSERT INTO topics (title, provider_id, model, updated_at) "
                      "VALUES ('Long chat', ?, 'model', 1)",
                      service);
            // The topic's id is read before any message is inserted, because the next insert
            // replaces the last row id.
            const qint64 topic = c.lastInsertRowId();
            auto row = c.prepare("INSERT INTO messages (topic_id, role, content, created_at, "
                                 "provider_id, provider_name, model_id) "
                                 "VALUES (?, ?, ?, 1, ?, 'Service', 'model')");
            for (int m = 0; m < messagesPerChat; ++m) {
                // Even numbers are questions and odd ones answers: 0 gives "Question 0: how does
                // this part work?" and 1 gives "Answer 1 with **bold** words."
                const bool user = m % 2 == 0;
                row.bindAll(topic, user ? "user" : "assistant",
                            user ? QStringLiteral("Question %1: how does this part work?").arg(m)
                                 : QStringLiteral("Answer %1 with **bold** words.").arg(m),
                            service);
                row.run();
                // The prepared statement is reset after each run, as SQLite requires before new
                // values can be bound.
                row.reset();
            }
            c.exec("COMMIT");
            return topic;
        };
        // The chat is written before the page exists, so the page finds it when it loads.
        const qint64 topic = parts.temp.query(write);
        bool ready = false;
        page = new ChatPage(parts.deps(clock, clock,
                                       [](const ProviderConfig& config, const QString& key) {
                                           return std::make_shared<ModelApiClient>(config, key);
                                       }),
                            [&ready] { ready = true; });
        window = std::make_unique<PageStack>(page);
        window->resize(windowWidth, windowHeight);
        window->show();
        while (!ready)
            frame();
        drive(page->state().selectTopic(topic));
        // Twenty further frames give the newly opened chat time for layout and animations before
        // anything is measured.
        for (int i = 0; i < 20; ++i)
            frame();
    }
    ~ChatScreen() {
        // The page is taken down with its window before the database under it is reopened.
        window.reset();
        parts.temp.reopen();
    }
    void frame() {
        clock.advance(frameMs);
        QApplication::processEvents();
    }
};

// 2,500,000 ns become 2.5 ms. Callers divide by 1,000 again because SetIterationTime() expects
// seconds.
double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}

// The window as the overlay takes it, blurred and dimmed once, bare.
void BM_BareSnapshotBlurDim(benchmark::State& state) {
    ChatScreen screen;
    QImage result;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QImage shot(screen.window->size(), QImage::Format_ARGB32_Premultiplied);
        {
            // The painter has a scope of its own so that it has finished with the image before the
            // image is scaled.
            QPainter painter(&shot);
            screen.window->render(&painter, QPoint(), QRegion(),
                                  QWidget::DrawWindowBackground | QWidget::DrawChildren);
        }
        // Shrinking and enlarging with smooth filtering spreads each pixel over its neighbours,
        // which serves as the blur, and the second step brings back the full window size.
        result = shot.scaled(shot.size() * IosStyle::voiceOverlay::blurScale, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation)
                     .scaled(shot.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QColor shade(Qt::black);
        shade.setAlphaF(IosStyle::voiceOverlay::dimLight);
        QPainter dim(&result);
        dim.fillRect(result.rect(), shade);
        // Painting is ended explicitly, so the dimming is complete before the time is read.
        dim.end();
        state.SetIterationTime(msSince(timer) / 1000);
    }
    expectResult(result.size(), QSize(windowWidth, windowHeight), "the snapshot taken");
}
// The function reports its own seconds, and UseManualTime() makes them the result. The count is
// fixed at 20 iterations.
BENCHMARK(BM_BareSnapshotBlurDim)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

// The overlay shown over the chat page, up to its first painted frame.
void BM_ShowOverChatPage(benchmark::State& state) {
    ChatScreen screen;
    VoiceOverlayValues values;
    motion::setAnimationsEnabledOverride([] { return true; });
    QImage frame;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto overlay = std::make_unique<VoiceRecordingOverlay>(values, screen.window.get(),
                                                               screen.clock, screen.clock);
        overlay->show();
        // repaint() paints at once, whereas an update would wait for the event loop, so the first
        // frame falls inside the measured time.
        overlay->repaint();
        state.SetIterationTime(msSince(timer) / 1000);
        state.PauseTiming();
        // The grab comes after the time is recorded. The last iteration's picture is kept for the
        // check below.
        frame = screen.window->grab().toImage();
        // The overlay is removed and events are processed, so the next one is shown over the
        // uncovered page.
        overlay.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    motion::setAnimationsEnabledOverride({});
    // The pixel near the corner must be darker than the plain background colour, which shows that
    // the dimmed picture really covers the page.
    expectTrue(frame.pixelColor(4, 4).lightness() < IosColors::current().background.lightness(),
               "the page below dimmed");
}
BENCHMARK(BM_ShowOverChatPage)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return runViewBenchmarks(argc, argv);
}
