#pragma once
// The main of a benchmark that drives Qt widgets: an application object on
// the offscreen platform (unless another is asked for) around the runs.
#include <benchmark/benchmark.h>

#include <QApplication>

#define QM_BENCHMARK_QT_MAIN()                                                          \
  int main(int argc, char** argv) {                                                     \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);                                                       \
    benchmark::Initialize(&argc, argv);                                                 \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                   \
    benchmark::RunSpecifiedBenchmarks();                                                \
    benchmark::Shutdown();                                                              \
    return 0;                                                                           \
  }
