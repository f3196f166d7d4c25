// Sets the platform for one test and restores it afterwards.
#pragma once

#include "core/Platform.h"

class PlatformGuard {
public:
    explicit PlatformGuard(PlatformKind kind)
        : saved_(platform::current()) {
        platform::setCurrent(kind);
    }
    ~PlatformGuard() { platform::setCurrent(saved_); }
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    PlatformKind saved_;
};
