// A clock and timer source that move only when a test advances them.
#pragma once

#include "core/Clock.h"

#include <map>
#include <memory>

class ManualClock final : public Clock, public TimerSource {
public:
    explicit ManualClock(qint64 startMs = 1'700'000'000'000)
        : nowUs_(startMs * 1000) {}

    qint64 nowMs() const override { return nowUs_ / 1000; }
    qint64 nowUs() const override { return nowUs_; }

    std::unique_ptr<TimerHandle> start(int delayMs, std::function<void()> callback) override;

    // Moves time forward, firing due timers in time order (each at its own moment).
    void advance(qint64 ms);
    void setNowMs(qint64 ms) { nowUs_ = ms * 1000; }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    class Handle;
    struct Key {
        qint64 dueUs;
        quint64 sequence;
        bool operator<(const Key& other) const {
            return dueUs != other.dueUs ? dueUs < other.dueUs : sequence < other.sequence;
        }
    };

    qint64 nowUs_;
    quint64 nextSequence_ = 0;
    std::map<Key, std::function<void()>> timers_;
};
