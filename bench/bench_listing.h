#pragma once
// What the listing benchmarks share: the counters of a listing run, the
// timing of a reference tool that lists the same image from the command line,
// and the two taking turns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

// The reader's listing and a reference tool's take turns once per
// iteration, so that both meet the same load on a shared machine; the
// medians of the turns are compared. AListOnce(done) lists the volume once
// and returns the files it listed; it may call done() where the timed part
// ends (else it ends on return), so that what it measures besides the time
// is not counted in it. Sets files, ours_s, tool_s and ratio_to_tool (below
// 1: the reader lists the volume faster than the tool walks it).
template <class ListOnce>
void ListBesideTool(benchmark::State& state, const std::string& cmd, ListOnce AListOnce) {
  auto since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::vector<double> ours, theirs;
  int64_t listed = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    double took = -1;
    listed = AListOnce([&] { took = since(t); });
    ours.push_back(took >= 0 ? took : since(t));
    t = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) return state.SkipWithError(("failed: " + cmd).c_str());
    theirs.push_back(since(t));
  }
  const double a = median(ours), b = median(theirs);
  state.counters["files"] = static_cast<double>(listed);
  state.counters["ours_s"] = a;
  state.counters["tool_s"] = b;
  state.counters["ratio_to_tool"] = b > 0 ? a / b : 0;
}
