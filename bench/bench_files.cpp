// Adding found files: a million entries in folders of a hundred, as a
// reader of a large photo card reports them. Reports the time and the heap
// bytes each entry costs (list slot, name, parent-cluster index).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"

namespace {

// Bytes handed out by malloc, the large blocks it maps on their own included.
size_t HeapInUse() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_AddMillionFiles(benchmark::State& state) {
  const int64_t count = state.range(0);
  const bool full = state.range(1) != 0;
  double bytesPerFile = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const size_t before = HeapInUse();
    {
      TEngineServices services;
      TDrives& drives = services.drives();
      TFiles& files = services.files();
      TDriveInfo d;
      TDrives::ClearInfo(d);
      drives.Add(d);
      AnalyseSettings.FullAnalyse = full;
      TFileInfo f;
      TFiles::ClearInfo(f, 0);
      state.ResumeTiming();
      int64_t folder = 1000;
      for (int64_t i = 0; i < count; ++i) {
        if (i % 100 == 0) {
          f.blnFolder = true;
          f.FirstCluster = ++folder;
          f.strName = "DCIM_" + std::to_string(folder);
          files.Add(f, FC_ROOT, true);
        }
        f.blnFolder = false;
        f.FirstCluster = 1000000 + i;
        f.DataStartingSector = 2048 + i * 8;
        f.aSize = 3000000 + i;
        // Camera names: most pass the short-string buffer and need a heap block.
        f.strName = "IMG_2024" + std::to_string(10000000 + i) + ".JPG";
        files.Add(f, folder, true);
      }
      state.PauseTiming();
      bytesPerFile = static_cast<double>(HeapInUse() - before) / static_cast<double>(files.Count());
      AnalyseSettings.FullAnalyse = false;
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_file"] = bytesPerFile;
  state.counters["sizeof_TFile"] = sizeof(TFile);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_AddMillionFiles)
    ->Args({600000, 0})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->ArgNames({"files", "full"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
