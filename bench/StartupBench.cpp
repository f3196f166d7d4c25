// Start-up time and memory of the application against a minimal Qt Widgets program, measured
// in the same run: wall time from starting the process to the first painted frame of the
// start-up gate (of the empty window for the yardstick), and the resident memory 500 ms later,
// each on an empty profile. Run it on the display you care about (xcb under Xvfb, or
// offscreen); counters are medians over the runs.
#include "support/Check.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#ifndef TAVRINE_BUILD_DIR
#error "TAVRINE_BUILD_DIR must name the build folder"
#endif

namespace {

struct Sample {
    double frameMs = -1;
    double rssMb = -1;
};

Sample runProbe(const QString& program, const QStringList& arguments) {
    QTemporaryDir profile;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        environment.insert(QString::fromLatin1(name),
                           profile.filePath(QString::fromLatin1(name).toLower()));
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    Sample sample;
    QByteArray output;
    while (process.state() != QProcess::NotRunning || process.bytesAvailable() > 0) {
        if (!process.waitForReadyRead(10000) && process.state() == QProcess::NotRunning &&
            process.bytesAvailable() == 0) {
            break;
        }
        output += process.readAll();
        if (sample.frameMs < 0 && output.contains("frame\n")) {
            sample.frameMs = clock.nsecsElapsed() / 1e6;
        }
        if (const qsizetype at = output.indexOf("rss_kb=");
            at >= 0 && output.indexOf('\n', at) > 0) {
            sample.rssMb = output.mid(at + 7, output.indexOf('\n', at) - at - 7).toDouble() / 1024;
            break;
        }
        if (clock.elapsed() > 20000) {
            break;
        }
    }
    process.waitForFinished(5000);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    return sample;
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
    std::vector<double> gateMs, gateMb, minimalMs, minimalMb;
    for (auto _ : state) {
        // Alternate, so that both see the same machine load and caches.
        for (int i = 0; i < runs; ++i) {
            const Sample a = runProbe(minimal, {});
            const Sample b = runProbe(gate, {build});
            expectTrue(a.frameMs >= 0 && b.frameMs >= 0 && a.rssMb >= 0 && b.rssMb >= 0,
                       "both probes report their first frame and memory");
            minimalMs.push_back(a.frameMs);
            minimalMb.push_back(a.rssMb);
            gateMs.push_back(b.frameMs);
            gateMb.push_back(b.rssMb);
        }
    }
    state.counters["gate_first_frame_ms"] = median(gateMs);
    state.counters["minimal_first_frame_ms"] = median(minimalMs);
    state.counters["time_ratio"] = median(gateMs) / median(minimalMs);
    state.counters["gate_rss_mb"] = median(gateMb);
    state.counters["minimal_rss_mb"] = median(minimalMb);
    state.counters["rss_ratio"] = median(gateMb) / median(minimalMb);
}
BENCHMARK(startupAgainstMinimalWindow)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
