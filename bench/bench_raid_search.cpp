// The parameter search's member orders: all 40,320 orders of 8 members
// generated, beside the same generation with the equivalent ones dropped
// for a level that keeps all (RAID 5) and one that keeps few (RAID 1). The
// drop costs a small constant factor over the generation, not a compare of
// every pair of orders.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "raid/e_uRaid.h"

namespace {

struct TSetup {
  TEngineServices services;
  TRaidDisks disks;
  explicit TSetup(int n) {
    for (int i = 0; i < n; ++i) {
      TDriveInfo d;
      d.Drive = "/nonexistent/member" + std::to_string(i);
      disks.push_back({false, services.drives().Add(d), 0, 0});
    }
  }
};

void BM_GenerateOrders(benchmark::State& state) {
  TSetup s(static_cast<int>(state.range(0)));
  AnalyseRunning = true;
  for (auto _ : state) {
    TIntegerDoubleArray orders;
    std::vector<int32_t> p(s.disks.size());
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<int32_t>(p.size() - 1 - i);
    do orders.push_back(p);
    while (std::prev_permutation(p.begin(), p.end()));
    benchmark::DoNotOptimize(orders.data());
  }
  AnalyseRunning = false;
}

void BM_DedupOrders(benchmark::State& state) {
  TSetup s(static_cast<int>(state.range(0)));
  const auto level = static_cast<TRaidType>(state.range(1));
  AnalyseRunning = true;
  size_t kept = 0;
  for (auto _ : state) {
    const TIntegerDoubleArray orders = TRaid::GetDiskOrders(level, static_cast<int32_t>(s.disks.size()), true, s.disks);
    kept = orders.size();
    benchmark::DoNotOptimize(orders.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
  AnalyseRunning = false;
}

}  // namespace

BENCHMARK(BM_GenerateOrders)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DedupOrders)
    ->Args({6, rt5})->Args({7, rt5})->Args({8, rt5})
    ->Args({8, rt1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
