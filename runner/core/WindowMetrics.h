// The main window's geometry in logical pixels and its conversion to a monitor's pixels, apart
// from the Win32 calls so that the arithmetic is tested on every platform.
#pragma once

#include <cstdint>

namespace runner {

struct WindowPoint {
    int x = 0;
    int y = 0;
    bool operator==(const WindowPoint&) const = default;
};

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

struct WindowRect {
    WindowPoint origin;
    WindowSize size;
    bool operator==(const WindowRect&) const = default;
};

inline constexpr WindowPoint mainWindowOrigin{10, 10};
inline constexpr WindowSize mainWindowSize{1100, 760};
inline constexpr WindowSize mainWindowMinimumSize{600, 500};

// Pixels per logical pixel at a DPI: logical pixels are those of 96 DPI. A DPI of 0 (unknown)
// counts as 96.
double dpiScale(unsigned dpi);

// Each coordinate times the scale, truncated toward zero as the window is created with it.
WindowRect creationRect(WindowPoint origin, WindowSize size, double scale);

// The smallest size the user can drag the window to at the window's DPI; a DPI of 0 (the
// system could not tell) counts as 96.
WindowSize minimumTrackSize(unsigned windowDpi);

// The title bar is dark exactly when the system's "apps use the light theme" value is 0.
bool titleBarIsDark(std::uint32_t appsUseLightTheme);

} // namespace runner
