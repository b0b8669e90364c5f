// Listing an NTFS volume of 50,000 small files in 50 folders: the whole
// analysis pass (boot sector, MFT map, every record) per iteration, reported
// as files per second, beside sleuthkit's fls -r -p listing the same image in
// the same run. The image is made once by tests/fixtures/make_ntfs_many.sh
// (mkntfs and libntfs-3g) under $QM_BENCH_DIR or /tmp.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "bench/bench_listing.h"

namespace {

constexpr int kFiles = 50000;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string out = std::string(dir ? dir : "/tmp") + "/qm-bench-ntfs-50k";
    // The source tree's own script: __FILE__ may be relative to the build
    // folder, which is not where the benchmark runs.
    const std::string script = std::string(QM_SOURCE_DIR) + "/tests/fixtures/make_ntfs_many.sh";
    if (std::system(("bash " + script + " " + out + " " + std::to_string(kFiles)).c_str()) != 0)
      return std::string();
    return out + "/ntfs.img";
  }();
  return path;
}

void BM_NtfsListing(benchmark::State& state) {
  const std::string& img = ImagePath();
  if (img.empty()) {
    state.SkipWithError("the NTFS image could not be made (mkntfs, ntfs-3g-dev)");
    return;
  }
  int64_t listed = 0;
  for (auto _ : state) {
    TEngineServices services;
    TDrives& drives = services.drives();
    TFiles& files = services.files();
    TNTFS& ntfs = services.ntfs();
    AnalyseRunning = true;
    TDriveInfo info;
    info.Drive = img;
    info.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(img) / 512);
    ntfs.AnalyseSystem(drives.Add(info));
    listed = files.Count();
    benchmark::DoNotOptimize(listed);
    state.SetItemsProcessed(state.items_processed() + listed);
  }
  state.counters["entries"] = static_cast<double>(listed);
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(listed), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NtfsListing)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: fls listing every entry of the same image, paths included.
void BM_SleuthkitFls(benchmark::State& state) {
  const std::string& img = ImagePath();
  if (img.empty()) return state.SkipWithError("the NTFS image could not be made (mkntfs, ntfs-3g-dev)");
  TimeToolListing(state, "fls -r -p '" + img + "' > /dev/null", kFiles);
}
BENCHMARK(BM_SleuthkitFls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
