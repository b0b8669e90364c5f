// Listing an ext4 image of 100,000 files, by the analysis beside
// sleuthkit's fls -r -p on the same image and for other callers; and the full analysis of a 1 GiB disk holding one ext4
// volume without a table, beside a plain read of the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_listing.h"
#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 100000;

const std::string& ImagePath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string base = std::string(dir ? dir : "/tmp") + "/qm-bench-ext";
    const std::string img = base + ".img";
    if (!fs::exists(img)) {
      const std::string src = base + "-src";
      fs::remove_all(src);
      // 100 folders of 1,000 small files each.
      const std::string make =
          "python3 -c \"import os\nfor d in range(100):\n p='" + src +
          "/d%03d' % d\n os.makedirs(p)\n for f in range(1000):\n  open(p+'/f%04d.jpg' % f,'wb').write(b'x' * (f % 700))\"";
      if (std::system(make.c_str()) != 0) return std::string();
      const std::string mk = "mke2fs -q -F -t ext4 -N 120000 -d '" + src + "' '" + img + "' 600M >/dev/null";
      if (std::system(mk.c_str()) != 0) return std::string();
      fs::remove_all(src);
    }
    return img;
  }();
  return path;
}

// The benchmark image added as a drive, an analysis running.
int32_t AddImage(TEngineServices& services) {
  AnalyseRunning = true;
  TDriveInfo d;
  d.Drive = ImagePath();
  d.BytesPerSector = 512;
  d.SectorsCount = static_cast<int64_t>(fs::file_size(d.Drive)) / 512;
  return services.drives().Add(d);
}

void BM_ExtAnalyse(benchmark::State& state) {
  if (ImagePath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  int64_t listed = 0;
  for (auto _ : state) {
    TEngineServices services;
    TFiles& files = services.files();
    TExtX& extx = services.extx();
    extx.AnalyseSystem(AddImage(services));
    listed = files.Count();
  }
  SetListingCounters(state, listed);
}
BENCHMARK(BM_ExtAnalyse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SleuthkitFls(benchmark::State& state) {
  if (ImagePath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  // Full paths, as a listing the user reads would have them.
  const std::string cmd = "fls -r -p '" + ImagePath() + "' > /dev/null";
  TimeToolListing(state, cmd, kFiles);
}
BENCHMARK(BM_SleuthkitFls)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The listing other callers get (the RAID search scores a layout by it):
// the whole tree, nothing added to the found files.
void BM_ExtGetFiles(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  size_t listed = 0;
  for (auto _ : state) {
    TEngineServices services;
    PDriveInfo drive = services.drives().Get(AddImage(services));
    drive->FileSystem = fsExt4;
    TFileArray files;
    services.general().GetFiles(drive, files, false, nullptr);
    listed = files.size();
  }
  state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_ExtGetFiles)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The listing and fls -r -p take turns (bench_listing.h).
void BM_ExtListBesideFls(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  ListBesideTool(state, "fls -r -p '" + ImagePath() + "' > /dev/null", [](auto) -> int64_t {
    TEngineServices services;
    services.extx().AnalyseSystem(AddImage(services));
    return services.files().Count();
  });
}
BENCHMARK(BM_ExtListBesideFls)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

constexpr int64_t kDiskBytes = int64_t{1} << 30;

// 1 GiB: 1 MiB of zeros, then an ext4 volume of 1000 MiB holding 20 folders
// of 200 files (about 130 MiB), no partition table.
const std::string& DiskPath() {
  static const std::string path = [] {
    const char* dir = std::getenv("QM_BENCH_DIR");
    const std::string base = std::string(dir ? dir : "/tmp") + "/qm-bench-ext-disk";
    const std::string img = base + ".img";
    if (!fs::exists(img) || fs::file_size(img) != static_cast<uintmax_t>(kDiskBytes)) {
      const std::string src = base + "-src", tmp = img + ".tmp";
      fs::remove_all(src);
      const std::string make =
          "python3 -c \"import os,random\nr=random.Random(7)\nfor d in range(20):\n p='" + src +
          "/d%02d' % d\n os.makedirs(p)\n for f in range(200):\n  open(p+'/f%03d.jpg' % f,'wb').write(r.randbytes(r.randrange(1,65536)))\"";
      if (std::system(make.c_str()) != 0) return std::string();
      const std::string mk = "rm -f '" + tmp + "' && truncate -s 1G '" + tmp +
                             "' && mke2fs -q -F -t ext4 -E offset=1048576 -d '" + src + "' '" + tmp +
                             "' 1000M >/dev/null && mv '" + tmp + "' '" + img + "'";
      const int rc = std::system(mk.c_str());
      fs::remove_all(src);
      if (rc != 0) return std::string();
    }
    return img;
  }();
  return path;
}

// The full analysis searching for ext volumes only, reading the disk through
// a counting reader: sectors_read_per_sector near 1 means each sector is
// read once.
void BM_ExtFullAnalyse(benchmark::State& state) {
  if (DiskPath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  const int fd = ::open(DiskPath().c_str(), O_RDONLY);
  int64_t listed = 0;
  std::atomic<int64_t> sectors{0};
  const TAnalyseSettings saved = AnalyseSettings;
  for (auto _ : state) {
    TEngineServices services;
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = 1u << stExt;
    services.general().CompositeReaders.VM = [fd, &sectors](PDriveInfo, int64_t first, int64_t count, void* buf) {
      sectors += count;
      const ssize_t got = ::pread(fd, buf, static_cast<size_t>(count) * 512, first * 512);
      return got < 0 ? 0 : static_cast<int>(got);
    };
    TDriveInfo d;
    d.Drive = DiskPath();
    d.BytesPerSector = 512;
    d.SectorsCount = kDiskBytes / 512;
    d.DriveTypes = {dtVM, dtPhysical};
    services.general().AnalyseSystem(services.drives().Add(d));
    listed = services.files().Count();
  }
  AnalyseSettings = saved;
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["sectors_read_per_sector"] =
      static_cast<double>(sectors.load()) / static_cast<double>(state.iterations() * (kDiskBytes / 512));
}
BENCHMARK(BM_ExtFullAnalyse)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same disk read in 256-sector chunks with pread.
void BM_ExtDiskPlainRead(benchmark::State& state) {
  if (DiskPath().empty()) {
    state.SkipWithError("the image could not be made");
    return;
  }
  const int fd = ::open(DiskPath().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(256 * 512);
  for (auto _ : state)
    for (int64_t off = 0; off < kDiskBytes; off += static_cast<int64_t>(buf.size()))
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off));
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * kDiskBytes);
}
BENCHMARK(BM_ExtDiskPlainRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
