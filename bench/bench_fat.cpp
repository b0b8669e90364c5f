// Analysis speed of the FAT reader: a FAT32 image holding 20,000 files in
// folders of 1000 (made once with mkfs.vfat and mtools and cached), analysed
// through TGeneral::AnalyseSystem, beside sleuthkit's fls -r -p listing the
// same image in the same run. Reports found files per second.
// FAT32 and exFAT images of 100,000 and 1,000,000 files, which mtools cannot
// fill in reasonable time, come from make_fat_many and are listed in turns
// with fls; they are kept under QM_BENCH_DIR (default /var/tmp), a few
// hundred MiB to 1.7 GiB each.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

// A make_fat_many image of AFiles files, made once.
std::string ManyImage(bool AExFat, int64_t AFiles) {
  const char* dir = std::getenv("QM_BENCH_DIR");
  const std::string kind = AExFat ? "exfat" : "fat32";
  const std::string img = std::string(dir ? dir : "/var/tmp") + "/qm-bench-" + kind + "-" + std::to_string(AFiles) + ".img";
  if (std::filesystem::exists(img)) return img;
  const std::string make = std::string("'") + QM_MAKE_FAT_MANY + "' " + kind + " '" + img + ".tmp' " + std::to_string(AFiles);
  if (std::system(make.c_str()) != 0) {
    std::filesystem::remove(img + ".tmp");
    return {};
  }
  std::filesystem::rename(img + ".tmp", img);
  return img;
}

// Bytes handed out by malloc, the large blocks it maps on their own included.
size_t HeapInUse() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The volume recognised as the program recognises an added image and
// analysed; the two listings take turns so that both meet the same load on
// a shared machine, and their medians are compared. heap_bytes_per_file is
// what the engine holds once the listing is done (qm-scan's peak RSS over
// its files, bench/compare_fls.sh, is the figure kept for the readers).
void BM_ManyBesideFls(benchmark::State& state) {
  const bool exfat = state.range(0) != 0;
  const std::string img = ManyImage(exfat, state.range(1));
  if (img.empty()) return state.SkipWithError("make_fat_many failed");
  double perFile = 0;
  bool recognised = true;
  // Each turn's engine is gone before the next, so the heap starts alike.
  const size_t before = HeapInUse();
  ListBesideTool(state, "fls -r -p '" + img + "' >/dev/null", [&](auto done) -> int64_t {
    TEngineServices services;
    TDrives& drives = services.drives();
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = img;
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(img)) / 512;
    const int32_t n = drives.Add(d);
    if (!drives.GetInfo(drives.Get(n), true, false)) {
      recognised = false;
      return 0;
    }
    services.general().AnalyseSystem(n);
    done();
    int64_t listed = 0;
    for (const TFile& f : services.files().List) listed += f.FileInfo.blnFolder ? 0 : 1;
    perFile = static_cast<double>(HeapInUse() - before) / static_cast<double>(std::max<int64_t>(listed, 1));
    return listed;
  });
  if (!recognised) return state.SkipWithError("the volume is not recognised");
  state.counters["heap_bytes_per_file"] = perFile;
}
BENCHMARK(BM_ManyBesideFls)
    ->ArgsProduct({{0, 1}, {100000, 1000000}})
    ->ArgNames({"exfat", "files"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
