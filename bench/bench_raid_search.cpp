// The parameter search's member orders: all 40,320 orders of 8 members
// generated, beside the same generation with the equivalent ones dropped
// for a level that keeps all (RAID 5) and one that keeps few (RAID 1). The
// drop costs a small constant factor over the generation, not a compare of
// every pair of orders.
//
// BM_SearchSet times the whole search end to end as qm-scan --raid-search
// linux --orders runs it: every Linux row (each unit from 4 KiB to 1 MiB,
// both sector sizes, both byte orders) and every member order over sets
// whose metadata is gone, made by make_raid_search_sets.sh (a RAID 5 of 3
// members holding ext4, a RAID 0 of 4 holding FAT32, a RAID 5 of 4 and a
// RAID 0 of 3 holding NTFS, 64 to 128 MiB a member, photos on each) and
// kept in $QM_BENCH_DIR (else /tmp). The members are handed over shuffled;
// a search that does not rank the true layout first fails the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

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

// ------------------------------------------------------------ the whole search

const char* const kSets[] = {"r5x3-ext4", "r0x4-fat32", "r5x4-ntfs", "r0x3-ntfs"};

std::string SetsDir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-raid-search";
}

bool MakeSets() {
  static const bool ok = [] {
    const std::string cmd = "bash " QM_SOURCE_DIR "/bench/make_raid_search_sets.sh " + SetsDir();
    return std::system(cmd.c_str()) == 0;
  }();
  return ok;
}

TRaidVendorTypes LinuxRows() { return TRaidAutodetect::SearchRows(rmLinux); }

void BM_SearchSet(benchmark::State& state) {
  if (!MakeSets()) {
    state.SkipWithError("make_raid_search_sets.sh failed");
    return;
  }
  const std::string dir = SetsDir() + "/" + kSets[state.range(0)];
  std::ifstream layout(dir + "/layout");
  std::string level, order;
  int32_t unit = 0, n = 0;
  if (!(layout >> level >> order >> unit >> n) || n < 2) {
    state.SkipWithError("no layout file");
    return;
  }
  const TRaidVendorTypes rows = LinuxRows();
  int64_t candidates = 0, reads = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TEngineServices services;
    TDrives& drives = services.drives();
    // Handed over rotated by one and with the first two swapped: never
    // the stripe order.
    std::vector<int32_t> truth(static_cast<size_t>(n));
    TRaidDisks disks;
    for (int32_t k = 0; k < n; ++k) {
      int32_t i = (k + 1) % n;
      if (k < 2) i = (2 - k) % n;
      TDriveInfo d;
      d.Drive = dir + "/member" + std::to_string(i) + ".img";
      d.Caption = d.Drive;
      d.SectorsCount = TDrives::MountFileSize(d.Drive) / 512;
      d.DriveTypes.Include(dtMounted);
      truth[static_cast<size_t>(i)] = drives.Add(d);
      disks.push_back({false, truth[static_cast<size_t>(i)], 0, 0});
    }
    TRaidsFound shown;
    AnalyseRunning = true;
    state.ResumeTiming();
    services.raid().FindRaids(rows, disks, 0, true, [&](const TRaidsFound& found) {
      for (const TRaidFound& f : found)
        if (f.CanShow) shown.push_back(f);
    }, nullptr);
    state.PauseTiming();
    AnalyseRunning = false;
    candidates = static_cast<int64_t>(shown.size());
    reads = static_cast<int64_t>(services.general().DeviceReads);
    // The true layout among the best scored.
    double top = 0;
    for (const TRaidFound& f : shown) top = std::max(top, f.Recoverability);
    const TRaidType want = level == "5" ? rt5 : rt0;
    const TRaidBlockOrder wantOrder = order == "left-sync"    ? rboLeftSynchronous
                                      : order == "left-async" ? rboLeftAsynchronous
                                      : order == "right-sync" ? rboRightSynchronous
                                      : order == "right-async" ? rboRightAsynchronous
                                                                : rboNone;
    bool found = false;
    for (const TRaidFound& f : shown) {
      if (f.Recoverability < top || f.Info.RaidType != want || f.Info.BlockOrder != wantOrder ||
          f.Info.BlockSize != unit || f.Info.Disks.size() != truth.size())
        continue;
      bool same = true;
      for (size_t k = 0; k < truth.size(); ++k) same = same && f.Info.Disks[k].DriveNumber == truth[k];
      found = found || same;
    }
    if (!found) {
      state.SkipWithError("the true layout is not among the best");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["shown"] = static_cast<double>(candidates);
  state.counters["reads"] = static_cast<double>(reads);
  state.SetLabel(kSets[state.range(0)]);
}

}  // namespace

BENCHMARK(BM_GenerateOrders)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DedupOrders)
    ->Args({6, rt5})->Args({7, rt5})->Args({8, rt5})
    ->Args({8, rt1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchSet)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
