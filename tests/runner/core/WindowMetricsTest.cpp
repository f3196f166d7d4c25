/*
 * Checks how the window's position, size and minimum size scale with the DPI, and when the title
 * bar counts as dark. The expected values are written out as plain numbers, so a change to the
 * base sizes or to the rounding shows up here.
 */
#include "WindowMetrics.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct DpiCase {
    unsigned dpi;
    runner::WindowRect window;
    runner::WindowSize minimum;
};

// 96 DPI is scale 1. At 120 the scale is 1.25, so the origin 10 becomes 12.5 and is cut to 12,
// while the width 1100 gives 1375 exactly.
constexpr DpiCase dpiCases[] = {
    {96, {{10, 10}, {1100, 760}}, {600, 500}},
    {120, {{12, 12}, {1375, 950}}, {750, 625}},
    {144, {{15, 15}, {1650, 1140}}, {900, 750}},
    {192, {{20, 20}, {2200, 1520}}, {1200, 1000}},
};

} // namespace

TEST(WindowMetrics, TheMainWindowAndItsMinimumFollowTheDpi) {
    for (const DpiCase& c : dpiCases) {
        SCOPED_TRACE(c.dpi);
        EXPECT_EQ(runner::creationRect(runner::mainWindowOrigin, runner::mainWindowSize,
                                       runner::dpiScale(c.dpi)),
                  c.window);
        EXPECT_EQ(runner::minimumTrackSize(c.dpi), c.minimum);
    }
}

// An engine or window that could not read the DPI answers 0.
TEST(WindowMetrics, AnUnknownDpiCountsAsScaleOne) {
    // Taken literally, a DPI of 0 would shrink the window to nothing.
    EXPECT_EQ(
        runner::creationRect(runner::mainWindowOrigin, runner::mainWindowSize, runner::dpiScale(0)),
        (runner::WindowRect{runner::mainWindowOrigin, runner::mainWindowSize}));
    EXPECT_EQ(runner::minimumTrackSize(0), runner::mainWindowMinimumSize);
}

TEST(WindowMetrics, ScaledCoordinatesAreTruncatedTowardZero) {
    // 1.25 × 3 = 3.75 and 1.25 × −3 = −3.75.
    EXPECT_EQ(runner::creationRect({3, -3}, {7, 1}, 1.25), (runner::WindowRect{{3, -3}, {8, 1}}));
    // 600 × 97 / 96 = 606.25 and 500 × 97 / 96 is about 505.2.
    EXPECT_EQ(runner::minimumTrackSize(97), (runner::WindowSize{606, 505}));
}

TEST(WindowMetrics, OnlyAZeroThemeValueMakesTheTitleBarDark) {
    const struct {
        std::uint32_t value;
        bool dark;
    } cases[] = {{0, true}, {1, false}, {7, false}, {0xFFFFFFFFu, false}};
    // The values 7 and 0xFFFFFFFF are there because light is any nonzero number, not just 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(runner::titleBarIsDark(c.value), c.dark);
    }
}
