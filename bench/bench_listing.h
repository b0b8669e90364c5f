#pragma once
// What the listing benchmarks share: the counters of a listing run and the
// timing of a reference tool that lists the same image from the command line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// The files one run listed, and files listed per second over every run.
inline void SetListingCounters(benchmark::State& state, int64_t listed) {
  state.counters["files"] = static_cast<double>(listed);
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(listed) * state.iterations(), benchmark::Counter::kIsRate);
}

// Runs a reference tool's command once per iteration (its output thrown
// away by the command itself) and counts AFiles listed per run.
inline void TimeToolListing(benchmark::State& state, const std::string& cmd, int64_t AFiles) {
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  state.counters["files_per_second"] =
      benchmark::Counter(static_cast<double>(AFiles) * state.iterations(), benchmark::Counter::kIsRate);
}
