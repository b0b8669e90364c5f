// Analysis speed of the FAT reader: a FAT32 image holding 20,000 files in
// folders of 1000 (made once with mkfs.vfat and mtools and cached), analysed
// through TGeneral::AnalyseSystem, beside sleuthkit's fls -r -p listing the
// same image in the same run. Reports found files per second.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "bench/bench_listing.h"

namespace {

constexpr int kFiles = 20000;

std::string Image() {
  const char* cache = std::getenv("QM_BENCH_CACHE");
  const std::string dir = cache && *cache ? cache : "/tmp/quenmark-bench";
  const std::string img = dir + "/fat32_" + std::to_string(kFiles) + ".img";
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/fixtures/make_fat_many.sh";
  if (std::system(("bash '" + script + "' '" + img + "' " + std::to_string(kFiles)).c_str()) != 0) return {};
  return img;
}

void BM_AnalyseFat32(benchmark::State& state) {
  const std::string img = Image();
  struct stat st {};
  if (img.empty() || ::stat(img.c_str(), &st) != 0) {
    state.SkipWithError("could not make the FAT32 image");
    return;
  }
  int64_t found = 0;
  for (auto _ : state) {
    TEngineServices services;
    TDrives& drives = services.drives();
    TGeneral& general = services.general();
    TFiles& files = services.files();
    TFAT& fat = services.fat();
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = img;
    d.SectorsCount = st.st_size / 512;
    const int32_t n = drives.Add(d);
    fat.RecogniseVolume(drives.Get(n));
    general.AnalyseSystem(n);
    int64_t count = 0;
    for (const TFile& f : files.List) count += f.FileInfo.blnFolder ? 0 : 1;
    found += count;
    benchmark::DoNotOptimize(count);
  }
  state.counters["files"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseFat32)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: fls listing every entry of the same image, paths included.
void BM_SleuthkitFls(benchmark::State& state) {
  const std::string img = Image();
  if (img.empty()) return state.SkipWithError("could not make the FAT32 image");
  TimeToolListing(state, "fls -r -p '" + img + "' > /dev/null", kFiles);
}
BENCHMARK(BM_SleuthkitFls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
