// The entry point of a benchmark that builds views: an offscreen application whose paths lie in a
// temporary folder, with the shipped assets, then the benchmarks.
#pragma once

#include "core/AppPaths.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

inline int runViewBenchmarks(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir folder;
    appPaths::configure({folder.path(), folder.path(), QStringLiteral(TAVRINE_ASSETS_DIR)});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
