// Start-up of the application against a minimal Qt Widgets program, measured in the same run,
// each on an empty profile:
// - wall time from starting the process to the first painted frame of the start-up gate (of the
//   empty window for the yardstick);
// - wall time to the home's first paint once the artwork has gone, reported also less the
//   gate's own 1,140 ms (its 900 ms minimum and 240 ms fade) against the yardstick's first frame;
// - the processor time of the whole process until then, against the yardstick's until its
//   first frame (limit 3x);
// - the resident memory 500 ms after the first frame.
// Run it on the display you care about (xcb under Xvfb, or offscreen); counters are medians over
// the runs.
#include "support/Check.h"

#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#ifndef TAVRINE_BUILD_DIR
#error "TAVRINE_BUILD_DIR must name the build folder"
#endif

namespace {

// The gate's minimum time and its fade: the start-up owes the user these, not the code.
constexpr double gateOwnMs = 900 + 240;
constexpr double cpuLimit = 3.0;

// Each report of a probe ("name=value"), with the wall time from the process's start to the
// moment it arrived.
struct Report {
    double value = -1;
    double atMs = -1;
};

QHash<QByteArray, Report> runProbe(const QString& program, const QStringList& arguments,
                                   int expected) {
    QTemporaryDir profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        environment.insert(QString::fromLatin1(name),
                           profile.filePath(QString::fromLatin1(name).toLower()));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QHash<QByteArray, Report> reports;
    QByteArray pending;
    while (reports.size() < expected && clock.elapsed() < 20000) {
        if (!process.waitForReadyRead(1000) && process.state() == QProcess::NotRunning &&
            process.bytesAvailable() == 0) {
            break;
        }
        pending += process.readAllStandardOutput();
        const double at = clock.nsecsElapsed() / 1e6;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (const qsizetype equals = line.indexOf('='); equals > 0) {
                reports.insert(line.left(equals), {line.mid(equals + 1).toDouble(), at});
            }
        }
    }
    process.waitForFinished(5000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return reports;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

void startupAgainstMinimalWindow(benchmark::State& state) {
    const QString build = QStringLiteral(TAVRINE_BUILD_DIR);
    const QString gate = build + QStringLiteral("/bench/GateProbe");
    const QString minimal = build + QStringLiteral("/bench/MinimalWindowProbe");
    const int runs = int(state.range(0));
    std::vector<double> gateMs, homeMs, gateCpuMs, gateMb, minimalMs, minimalCpuMs, minimalMb;
    for (auto _ : state) {
        // Alternate, so that both see the same machine load and caches.
        for (int i = 0; i < runs; ++i) {
            const QHash<QByteArray, Report> a = runProbe(minimal, {}, 2);
            const QHash<QByteArray, Report> b = runProbe(gate, {build}, 3);
            expectTrue(a.contains("frame_cpu_ms") && a.contains("rss_kb") &&
                           b.contains("frame_cpu_ms") && b.contains("home_cpu_ms") &&
                           b.contains("rss_kb"),
                       "both probes report their paints and memory");
            minimalMs.push_back(a["frame_cpu_ms"].atMs);
            minimalCpuMs.push_back(a["frame_cpu_ms"].value);
            minimalMb.push_back(a["rss_kb"].value / 1024);
            gateMs.push_back(b["frame_cpu_ms"].atMs);
            homeMs.push_back(b["home_cpu_ms"].atMs);
            gateCpuMs.push_back(b["home_cpu_ms"].value);
            gateMb.push_back(b["rss_kb"].value / 1024);
        }
    }
    expectTrue(median(homeMs) >= gateOwnMs, "the home shows after the gate's own time");
    state.counters["gate_first_frame_ms"] = median(gateMs);
    state.counters["minimal_first_frame_ms"] = median(minimalMs);
    state.counters["time_ratio"] = median(gateMs) / median(minimalMs);
    state.counters["home_first_paint_ms"] = median(homeMs);
    state.counters["home_less_gate_ms"] = median(homeMs) - gateOwnMs;
    state.counters["home_less_gate_ratio"] = (median(homeMs) - gateOwnMs) / median(minimalMs);
    state.counters["home_cpu_ms"] = median(gateCpuMs);
    state.counters["minimal_cpu_ms"] = median(minimalCpuMs);
    state.counters["cpu_ratio"] = median(gateCpuMs) / median(minimalCpuMs);
    state.counters["cpu_per_limit"] = median(gateCpuMs) / median(minimalCpuMs) / cpuLimit;
    state.counters["gate_rss_mb"] = median(gateMb);
    state.counters["minimal_rss_mb"] = median(minimalMb);
    state.counters["rss_ratio"] = median(gateMb) / median(minimalMb);
}
BENCHMARK(startupAgainstMinimalWindow)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
