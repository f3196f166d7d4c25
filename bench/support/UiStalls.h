// How long the UI thread's event loop stood still while a task ran: the longest gap between two
// ticks of a 1 ms timer, and the longest stretch of the UI thread's own processor time between
// two ticks (what ran there in one go, whatever the scheduler did on a loaded machine).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <functional>

inline qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Stalls {
    double longestGapMs = 0;
    double longestUiWorkMs = 0;
};

// run spins the event loop itself until its task is done.
inline Stalls watchStalls(const std::function<void()>& run) {
    Stalls stalls;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 lastCpu = threadCpuNs();
    auto tick = [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        stalls.longestGapMs = std::max(stalls.longestGapMs, double(now - last) / 1e6);
        stalls.longestUiWorkMs = std::max(stalls.longestUiWorkMs, double(cpu - lastCpu) / 1e6);
        last = now;
        lastCpu = cpu;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, tick);
    ticker.start();
    run();
    ticker.stop();
    tick();
    return stalls;
}
