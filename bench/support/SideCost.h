// What one side of a comparison cost over its measured stretches: wall time and the whole
// process's processor time. A bare baseline registered before the side measured against it
// runs first in the same program, under the same machine load, and the later side reports its
// figures as ratios to it; run alone (a filter), it reports its own figures only.
#pragma once

#include "ProcessCpu.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <string>

class SideCost final {
public:
    void start() {
        wall_.start();
        cpuAtStartMs_ = processCpuMs();
    }
    void stop() {
        wallMs_ += double(wall_.nsecsElapsed()) / 1e6;
        cpuMs_ += processCpuMs() - cpuAtStartMs_;
        ++stretches_;
    }
    // One stretch from here to the end of the scope, whatever the scope destroys before it.
    class Stretch final {
    public:
        explicit Stretch(SideCost& cost)
            : cost_(cost) {
            cost_.start();
        }
        ~Stretch() { cost_.stop(); }
        Stretch(const Stretch&) = delete;
        Stretch& operator=(const Stretch&) = delete;

    private:
        SideCost& cost_;
    };
    // Measures `work` as one stretch and returns what it returns.
    template <typename Work> decltype(auto) measure(Work&& work) {
        const Stretch stretch(*this);
        return work();
    }

    bool measured() const { return stretches_ > 0; }
    double wallMsEach() const { return wallMs_ / stretches_; }
    double cpuMsEach() const { return cpuMs_ / stretches_; }

    // <name>_wall_ms and <name>_cpu_ms per stretch; with a measured bare side also
    // <name>_wall_per_bare and <name>_cpu_per_bare.
    void report(benchmark::State& state, const std::string& name, const SideCost& bare) const {
        if (!measured()) {
            return;
        }
        state.counters[name + "_wall_ms"] = wallMsEach();
        state.counters[name + "_cpu_ms"] = cpuMsEach();
        if (bare.measured()) {
            state.counters[name + "_wall_per_bare"] = wallMsEach() / bare.wallMsEach();
            state.counters[name + "_cpu_per_bare"] = cpuMsEach() / bare.cpuMsEach();
        }
    }

private:
    QElapsedTimer wall_;
    double cpuAtStartMs_ = 0;
    double wallMs_ = 0;
    double cpuMs_ = 0;
    int stretches_ = 0;
};
