/*
 * Checks the activity indicator in three parts: the step worked out from the elapsed time, the
 * spokes painted for a step, and the timer that runs while the widget is visible. A manual clock
 * takes the place of real time, so the last test moves on by whole steps without waiting.
 */
#include "ui/IosActivityIndicator.h"

#include "ui/IosColors.h"

#include "support/ManualClock.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

TEST(IosActivityIndicator, TheBrightSpokeRunsRoundOncePerSecond) {
    // A step holds up to the last millisecond before the next multiple of stepMs, and after step 7
    // the count starts over at 0.
    const std::pair<qint64, int> cases[] = {{0, 0},
                                            {IosActivityIndicator::stepMs - 1, 0},
                                            {IosActivityIndicator::stepMs, 1},
                                            {7 * IosActivityIndicator::stepMs, 7},
                                            {8 * IosActivityIndicator::stepMs, 0}};
    for (const auto& [elapsed, step] : cases) {
        EXPECT_EQ(IosActivityIndicator::stepAt(elapsed), step) << elapsed;
    }
}

TEST(IosActivityIndicator, TheBrightestSpokeIsTheStepsOne) {
    // Step 0 is the spoke straight up, step 2 the one to the right.
    for (const auto& [step, bright, dim] : {std::tuple{0, QPoint(20, 4), QPoint(36, 20)},
                                            std::tuple{2, QPoint(36, 20), QPoint(20, 4)}}) {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Both sampled points lie 16 from the centre, so only the direction of a spoke tells them
        // apart.
        IosActivityIndicator::paintSpokes(painter, QPointF(20, 20), 36, Qt::blue, step);
        painter.end();
        EXPECT_GT(image.pixelColor(bright).alpha(), image.pixelColor(dim).alpha()) << step;
    }
}

TEST(IosActivityIndicator, ItTicksOnlyWhileShown) {
    ManualClock clock;
    IosActivityIndicator indicator(20, nullptr, clock, clock);
    EXPECT_EQ(indicator.size(), QSize(20, 20));
    EXPECT_EQ(clock.pendingTimers(), 0u);
    indicator.show();
    EXPECT_EQ(clock.pendingTimers(), 1u);
    clock.advance(IosActivityIndicator::stepMs * 3);
    // Three steps later there is still one timer: ticks do not pile up.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    indicator.hide();
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
