/*
 * Pending timers wait in a map ordered by due time; advance() fires them, and destroying a handle
 * cancels its timer.
 */
#include "support/ManualClock.h"

class ManualClock::Handle final : public TimerHandle {
public:
    Handle(ManualClock& clock, Key key)
        : clock_(clock)
        , key_(key) {}
    // Erases nothing once the timer has fired; the clock must outlive its handles.
    ~Handle() override { clock_.timers_.erase(key_); }

private:
    ManualClock& clock_;
    Key key_;
};

std::unique_ptr<TimerHandle> ManualClock::start(int delayMs, std::function<void()> callback) {
    const Key key{nowUs_ + qint64(delayMs) * 1000, nextSequence_++};
    timers_.emplace(key, std::move(callback));
    return std::make_unique<Handle>(*this, key);
}

void ManualClock::advance(qint64 ms) {
    const qint64 targetUs = nowUs_ + ms * 1000;
    while (!timers_.empty() && timers_.begin()->first.dueUs <= targetUs) {
        auto first = timers_.begin();
        // Keeps time from running backwards when setNowMs() has jumped past a due timer.
        nowUs_ = std::max(nowUs_, first->first.dueUs);
        auto callback = std::move(first->second);
        // Erased before the call, so the callback may start timers or destroy its own handle.
        timers_.erase(first);
        callback();
    }
    nowUs_ = targetUs;
}
