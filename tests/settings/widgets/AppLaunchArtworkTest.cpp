/*
 * Checks how much of the launch artwork is repainted from frame to frame. A recorder filters the
 * artwork's events and unites the regions of its paints, while a hand-moved clock decides when a
 * frame is due. A test clears the record, causes one change, lets the events run and compares the
 * painted area with the widget's size.
 */
#include "settings/widgets/AppLaunchArtwork.h"

#include "support/ManualClock.h"
#include "ui/IosActivityIndicator.h"
#include "ui/IosStyle.h"
#include "ui/Motion.h"

#include <QApplication>
#include <QPaintEvent>

#include <gtest/gtest.h>

namespace {

// The region of every paint the artwork gets.
class PaintRecorder final : public QObject {
public:
    // Grows with each paint until a test clears it.
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        // False passes the event on, so the artwork still paints itself.
        return false;
    }
};

qint64 area(const QRect& rect) {
    return qint64(rect.width()) * rect.height();
}

class LaunchArtwork : public testing::Test {
protected:
    void SetUp() override {
        // Set before the artwork is built, so it animates whatever the system's own setting is.
        motion::setAnimationsEnabledOverride([] { return true; });
        artwork = std::make_unique<AppLaunchArtwork>(clock, clock);
        artwork->resize(1100, 741);
        artwork->show();
        artwork->installEventFilter(&recorder);
        // Takes the first full paint now, so that it does not count towards a later measurement.
        QApplication::processEvents();
    }
    void TearDown() override {
        artwork.reset();
        motion::setAnimationsEnabledOverride({});
    }

    // Moves the clock by `ms` and returns what the next paint covered.
    QRect repaintedAfter(qint64 ms) {
        recorder.painted = {};
        recorder.paints = 0;
        clock.advance(ms);
        QApplication::processEvents();
        EXPECT_GT(recorder.paints, 0);
        // The box around the painted parts, so two small areas far apart count as one large one.
        return recorder.painted.boundingRect();
    }

    ManualClock clock;
    PaintRecorder recorder;
    std::unique_ptr<AppLaunchArtwork> artwork;
};

// Each frame repaints the part that moves, never the whole window.
TEST_F(LaunchArtwork, FramesRepaintOnlyWhatMoves) {
    const QPoint centre = artwork->rect().center();
    const QRect entering = repaintedAfter(IosStyle::gate::frameMs);
    EXPECT_TRUE(entering.contains(QPoint(centre.x(), centre.y() - 40))) << "the icon grows";
    // The window has 1100 x 741 = 815,100 pixels, so the frame must stay below 203,775.
    EXPECT_LT(area(entering), area(artwork->rect()) / 4);

    (void)repaintedAfter(IosStyle::launch::entranceMs);
    // The entrance is over by now, which leaves the indicator as the moving part.
    const QRect spinning = repaintedAfter(IosActivityIndicator::stepMs);
    const int side = IosStyle::launch::indicatorSize;
    EXPECT_GE(spinning.width(), side);
    EXPECT_GE(spinning.height(), side);
    EXPECT_LE(area(spinning), area(QRect(0, 0, 2 * side, 2 * side)))
        << "only the activity indicator turns";
}

// The fade the gate applies covers the whole artwork.
TEST_F(LaunchArtwork, OpacityRepaintsEverything) {
    recorder.painted = {};
    // The clock stands still here, so the repaint has to come from the setter itself.
    artwork->setOpacity(0.5);
    QApplication::processEvents();
    EXPECT_EQ(recorder.painted.boundingRect(), artwork->rect());
}

} // namespace
