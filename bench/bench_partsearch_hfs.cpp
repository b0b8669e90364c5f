// The partition search of a full analysis over a 1 GiB disk image holding,
// 1 MiB in, an HFS+ volume xorriso writes from the tests' source tree with
// an 11 MiB file added (the search places no smaller volume), with the HFS+
// target on and off. Every sector is tested for a volume header, a journal
// info block, a journal header and a catalog leaf; with the target on the
// search should keep at least half the speed it has with it off.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_hfs_disk.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int64_t kStart = 2048;

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-partsearch-hfs";
}

const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img";
    if (std::filesystem::exists(img)) return img;
    const std::string tmp = img + ".tmp";
    if (WriteHFSDiskImage(base, tmp, kImageBytes, kStart) < 0) return std::string();
    std::filesystem::rename(tmp, img);
    return img;
  }();
  return path;
}

void BM_HFSPartitionSearch(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t files = 0, volumes = 0;
  for (auto _ : state) {
    TEngineServices services;
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = state.range(0) ? 1u << stHFS : 0;
    TDriveInfo d;
    d.Drive = ImagePath();
    d.BytesPerSector = 512;
    d.SectorsCount = kImageBytes / 512;
    d.DriveTypes = {dtPhysical, dtMounted};
    const int32_t n = services.drives().Add(d);
    services.general().AnalyseSystem(n);
    files = services.files().Count();
    volumes = static_cast<int64_t>(services.drives().Get(n)->SubDrives.size());
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["volumes"] = static_cast<double>(volumes);
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
// Argument 1: the HFS+ target on; 0: the same scan with no reader asked.
BENCHMARK(BM_HFSPartitionSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
