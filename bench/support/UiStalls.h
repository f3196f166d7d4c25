// How long the UI thread could not answer while work ran, as the 99th percentile of many
// steps and their maximum. On a busy machine one descheduled step decides the maximum; the
// 99th percentile is what the work itself holds the thread for, and the limit applies to it.
#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

// A frame at 60 Hz: a step longer than this shows as a stutter.
constexpr double uiStallLimitMs = 16.0;

// The length of every step, in milliseconds.
class UiStalls final {
public:
    void add(double ms) { steps_.push_back(ms); }
    void merge(const UiStalls& other) {
        steps_.insert(steps_.end(), other.steps_.begin(), other.steps_.end());
    }
    std::size_t steps() const { return steps_.size(); }

    double maxMs() const {
        return steps_.empty() ? 0 : *std::max_element(steps_.begin(), steps_.end());
    }
    // The nearest-rank 99th percentile: 99 % of the steps took at most this long.
    double p99Ms() const {
        if (steps_.empty()) {
            return 0;
        }
        std::vector<double> sorted = steps_;
        const auto rank = std::size_t(std::ceil(0.99 * double(sorted.size()))) - 1;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(rank), sorted.end());
        return sorted[rank];
    }

    // <name>_p99_ms, <name>_max_ms, and <name>_p99_per_limit (at most 1 holds the limit).
    void report(benchmark::State& state, const std::string& name) const {
        state.counters[name + "_p99_ms"] = p99Ms();
        state.counters[name + "_max_ms"] = maxMs();
        state.counters[name + "_p99_per_limit"] = p99Ms() / uiStallLimitMs;
    }

private:
    std::vector<double> steps_;
};

inline double threadCpuMsNow() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A precise timer on this thread while it runs: every gap between two of its ticks is a step
// (the interval when nothing blocks the loop), and so is the UI thread's own processor time in
// that gap, which is what the work ran there in one go whatever the scheduler did.
class UiStallProbe final {
public:
    explicit UiStallProbe(int intervalMs = 1) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
    }
    void start() {
        clock_.start();
        lastMs_ = 0;
        lastCpuMs_ = threadCpuMsNow();
        timer_.start();
    }
    // The time since the last tick counts as a step too.
    void stop() {
        if (timer_.isActive()) {
            timer_.stop();
            step();
        }
    }

    const UiStalls& gaps() const { return gaps_; }
    const UiStalls& uiWork() const { return uiWork_; }

private:
    void step() {
        const double now = double(clock_.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMsNow();
        gaps_.add(now - lastMs_);
        uiWork_.add(cpu - lastCpuMs_);
        lastMs_ = now;
        lastCpuMs_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    double lastMs_ = 0;
    double lastCpuMs_ = 0;
    UiStalls gaps_;
    UiStalls uiWork_;
};
