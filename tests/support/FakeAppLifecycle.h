// A life cycle that moves only when a test moves it.
#pragma once

#include "platform/AppLifecycle.h"

class FakeAppLifecycle final : public AppLifecycle {
public:
    AppLifecycleState state() const override { return state_; }
    void set(AppLifecycleState state) {
        state_ = state;
        emit changed(state);
    }

private:
    AppLifecycleState state_ = AppLifecycleState::resumed;
};
