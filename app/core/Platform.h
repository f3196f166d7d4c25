// Which platform the application runs on, set once at start-up and overridable in tests, so
// that phone-only paths are compiled and tested everywhere.
#pragma once

enum class PlatformKind { windows, macOS, linuxDesktop, android, iOS };

namespace platform {

PlatformKind current();
// For start-up and tests only.
void setCurrent(PlatformKind kind);

// macOS, Windows and Linux.
bool isDesktopApp();
// Android and iOS.
bool supportsWatchCompanion();
// Android, iOS and macOS.
bool supportsQrScan();

} // namespace platform
