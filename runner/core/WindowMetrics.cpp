/*
 * Turns logical pixels into a monitor's pixels by a factor of DPI over 96, with one rounding rule
 * for the creation rectangle and the minimum size.
 */
#include "WindowMetrics.h"

namespace runner {

namespace {
constexpr double logicalDpi = 96.0;

// The cast drops the fraction: at 120 DPI the scale is 1.25, and 10 becomes 12, not 13.
int scaled(int value, double scale) {
    return static_cast<int>(value * scale);
}
} // namespace

double dpiScale(unsigned dpi) {
    return dpi == 0 ? 1.0 : dpi / logicalDpi;
}

WindowRect creationRect(WindowPoint origin, WindowSize size, double scale) {
    return {{scaled(origin.x, scale), scaled(origin.y, scale)},
            {scaled(size.width, scale), scaled(size.height, scale)}};
}

WindowSize minimumTrackSize(unsigned windowDpi) {
    const double scale = dpiScale(windowDpi);
    return {scaled(mainWindowMinimumSize.width, scale),
            scaled(mainWindowMinimumSize.height, scale)};
}

bool titleBarIsDark(std::uint32_t appsUseLightTheme) {
    return appsUseLightTheme == 0;
}

} // namespace runner
