// Time goes through these interfaces so that time-outs, debounces and animations can be tested
// without waiting.
#pragma once

#include <QtGlobal>

#include <QCoroTask>

#include <functional>
#include <memory>

class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0; // milliseconds since the epoch
    virtual qint64 nowUs() const = 0; // microseconds since the epoch
};

// A started single-shot timer; destroying the handle cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Runs callback once on the UI thread after delayMs, unless the handle is gone first.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle> start(int delayMs,
                                                             std::function<void()> callback) = 0;
};

Clock& systemClock();
TimerSource& systemTimers();

// Resumes after delayMs on the given timer source.
QCoro::Task<> sleepFor(TimerSource& timers, int delayMs);
