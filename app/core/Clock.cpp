/*
 * Supplies the real time and real one-shot timers behind the Clock and TimerSource interfaces,
 * each as one shared object made on first use. sleepFor builds an awaitable pause on whichever
 * timer source it is given.
 */
#include "core/Clock.h"

#include "core/Promise.h"

#include <QTimer>

#include <chrono>

namespace {

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    qint64 nowUs() const override {
        using namespace std::chrono;
        return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    }
};

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(int delayMs, std::function<void()> callback) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout,
                         [callback = std::move(callback)] { callback(); });
        timer_.start(delayMs);
    }

private:
    // Owned by the handle, so destroying the handle stops a timer that has not fired and its
    // callback never runs.
    QTimer timer_;
};

class QtTimerSource final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(int delayMs, std::function<void()> callback) override {
        return std::make_unique<QtTimerHandle>(delayMs, std::move(callback));
    }
};

} // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

TimerSource& systemTimers() {
    static QtTimerSource timers;
    return timers;
}

QCoro::Task<> sleepFor(TimerSource& timers, int delayMs) {
    Promise<bool> elapsed;
    // The handle must stay alive across the await, or the pause would never end. Declared after
    // the promise, it is destroyed first, so the callback cannot reach a dead promise.
    auto handle = timers.start(delayMs, [&elapsed] { elapsed.set(true); });
    co_await elapsed.future();
}
