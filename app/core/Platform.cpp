/*
 * Keeps one process-wide platform value, seeded when the program is built and replaced by
 * setCurrent; the capability checks read it at each call.
 */
#include "core/Platform.h"

namespace platform {
namespace {

// An iOS build takes the Apple branch and an Android build the last one, so both count as desktops
// until setCurrent.
constexpr PlatformKind buildPlatform() {
#if defined(Q_OS_WIN) || defined(_WIN32)
    return PlatformKind::windows;
#elif defined(__APPLE__)
    return PlatformKind::macOS;
#else
    return PlatformKind::linuxDesktop;
#endif
}

PlatformKind currentKind = buildPlatform();

} // namespace

PlatformKind current() {
    return currentKind;
}

void setCurrent(PlatformKind kind) {
    currentKind = kind;
}

bool isDesktopApp() {
    return currentKind == PlatformKind::windows || currentKind == PlatformKind::macOS ||
           currentKind == PlatformKind::linuxDesktop;
}

bool supportsWatchCompanion() {
    return currentKind == PlatformKind::android || currentKind == PlatformKind::iOS;
}

bool supportsQrScan() {
    return currentKind == PlatformKind::android || currentKind == PlatformKind::iOS ||
           currentKind == PlatformKind::macOS;
}

} // namespace platform
