// The partition search of a full analysis over a 1 GiB disk image with no
// partition table holding three volumes with zeros between them:
//   - at 1 MiB (sector 2048): an HFS+ volume xorriso writes from the tests'
//     source tree with an 11 MiB file added;
//   - at 256 MiB (sector 524288): a generated 16 MiB APFS container, one
//     volume of 41 files over several leaves;
//   - at 512 MiB (sector 1048576): a generated VMFS5 datastore of two
//     extents (its volume header 1 MiB past its start).
// Each is past 10 MiB, the smallest volume the search places. Every sector
// is tested by the APFS, HFS+ and VMFS hooks; with those targets on the
// search should keep at least half the speed it has with them off, alone
// and beside every other file system's search. The
// image is made once and kept under QM_BENCH_DIR (or /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_hfs_disk.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "tests/filesystems/special/apfs/apfs_gen.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"

namespace {

constexpr int64_t kImageBytes = int64_t{1} << 30;
constexpr int64_t kSectors = kImageBytes / 512;
constexpr int64_t kHFSStart = 2048;
constexpr int64_t kAPFSStart = (int64_t{256} << 20) / 512;
constexpr int64_t kVMFSStart = (int64_t{512} << 20) / 512;
constexpr uint16_t kTargets = (1u << stAPFS) | (1u << stHFS) | (1u << stVMFS);

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-partsearch-special";
}

apfs_gen::Bytes APFSContainer() {
  apfs_gen::Options o;
  o.blocks = 4096;  // 16 MiB
  apfs_gen::Volume v;
  v.name = "Photos";
  v.leafBytes = 1500;
  for (uint32_t i = 0; i < 40; ++i) {
    apfs_gen::File f;
    f.name = "IMG_" + std::to_string(1000 + i) + ".JPG";
    f.oid = 100 + i;
    f.data = apfs_gen::Pattern(20000 + 4099 * i, 10 + i);
    v.files.push_back(f);
  }
  apfs_gen::File movie;
  movie.name = "clip.mov";
  movie.oid = 200;
  movie.data = apfs_gen::Pattern(3 << 20, 99);
  v.files.push_back(movie);
  o.volumes = {v};
  return apfs_gen::Builder(o).Build();
}

bool WriteAll(int fd, const uint8_t* p, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    at += w;
  }
  return true;
}

// The generated volumes written over the image that already holds the
// HFS+ one.
bool AddGenerated(const std::string& path) {
  try {
    const apfs_gen::Bytes apfs = APFSContainer();
    const vmfsgen::TStore vmfs = vmfsgen::MakeStore(vmfsgen::TOptions());
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, apfs.data(), apfs.size(), kAPFSStart * 512);
    for (const auto& [at, bytes] : vmfs.Image.Pieces)
      ok = ok && WriteAll(fd, bytes.data(), bytes.size(), kVMFSStart * 512 + at);
    return ::close(fd) == 0 && ok;
  } catch (...) {
    return false;
  }
}

const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img";
    if (std::filesystem::exists(img)) return img;
    const std::string tmp = img + ".tmp";
    // The HFS+ volume must end before the APFS container begins.
    const int64_t hfsBytes = WriteHFSDiskImage(base, tmp, kImageBytes, kHFSStart);
    bool ok = hfsBytes >= 0 && hfsBytes <= (kAPFSStart - kHFSStart) * 512;
    std::error_code ec;
    ok = ok && AddGenerated(tmp);
    if (!ok) {
      std::filesystem::remove(tmp, ec);
      return std::string();
    }
    std::filesystem::rename(tmp, img);
    return img;
  }();
  return path;
}

struct TFound {
  int64_t volumes = 0, files = 0;
  int64_t filesAt[3] = {-1, -1, -1};  // HFS+, APFS, VMFS; -1: no sub-drive at its start
};

TFound Analyse(uint16_t targets) {
  TEngineServices services;
  AnalyseRunning = true;
  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = targets;
  TDriveInfo d;
  d.Drive = ImagePath();
  d.BytesPerSector = 512;
  d.SectorsCount = kSectors;
  d.DriveTypes = {dtPhysical, dtMounted};
  const int32_t n = services.drives().Add(d);
  services.general().AnalyseSystem(n);
  TFound out;
  out.files = services.files().Count();
  const std::vector<int32_t> subs = services.drives().Get(n)->SubDrives;
  out.volumes = static_cast<int64_t>(subs.size());
  const struct {
    TFileSystem fs;
    int64_t start;
  } wanted[3] = {{fsHFS, kHFSStart}, {fsAPFS, kAPFSStart}, {fsVMFS, kVMFSStart}};
  for (int k = 0; k < 3; ++k)
    for (int32_t s : subs) {
      const TDriveInfo* sd = services.drives().Get(s);
      if (!sd || sd->FileSystem != wanted[k].fs || sd->FirstSector != wanted[k].start) continue;
      out.filesAt[k] = 0;
      for (const TFile& f : services.files().List)
        if (f.FileInfo.aDriveNumber == s) ++out.filesAt[k];
      break;
    }
  return out;
}

// The speed of each set of targets run so far, for the ratios of the runs
// that name it as their baseline.
std::map<uint16_t, double> rates;

// The first argument is the set of search targets, the second the set
// whose speed the run is compared with (the same set for a baseline); each
// of the three volumes whose target is on must be found at its start with
// files.
void BM_SpecialPartitionSearch(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  const auto targets = static_cast<uint16_t>(state.range(0));
  const auto baseline = static_cast<uint16_t>(state.range(1));
  TFound found;
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    found = Analyse(targets);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double rate = seconds > 0 ? static_cast<double>(kSectors) * static_cast<double>(state.iterations()) / seconds : 0;
  state.counters["sectors_per_s"] = rate;
  state.counters["volumes"] = static_cast<double>(found.volumes);
  state.counters["files"] = static_cast<double>(found.files);
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  state.SetLabel("HFS+ at 1 MiB, APFS at 256 MiB, VMFS at 512 MiB");
  rates[targets] = rate;
  if (targets != baseline && rates[baseline] > 0) state.counters["on_off_ratio"] = rate / rates[baseline];
  static const struct {
    TSearchTarget bit;
    const char* name;
    const char* counter;
  } kinds[3] = {{stHFS, "HFS+", "hfs_files"}, {stAPFS, "APFS", "apfs_files"}, {stVMFS, "VMFS", "vmfs_files"}};
  for (int k = 0; k < 3; ++k) {
    if (!((targets >> kinds[k].bit) & 1u)) continue;
    state.counters[kinds[k].counter] = static_cast<double>(found.filesAt[k]);
    if (found.filesAt[k] <= 0)
      return state.SkipWithError((std::string("no ") + kinds[k].name + " volume with files at its written start").c_str());
  }
}
// Every other file system the partition search looks for (the carving
// pass and the recorder left out): what a full analysis runs anyway.
constexpr uint16_t kOthers = 0x0FFF & ~kTargets;

// The scan with no reader asked runs first: it gives the speed the runs
// with targets on are compared with. Then the three targets together, and
// each alone to show which costs what; last the three beside every other
// file system's search, against those alone.
BENCHMARK(BM_SpecialPartitionSearch)
    ->Args({0, 0})
    ->Args({kTargets, 0})
    ->Args({1u << stAPFS, 0})
    ->Args({1u << stHFS, 0})
    ->Args({1u << stVMFS, 0})
    ->Args({kOthers, kOthers})
    ->Args({kOthers | kTargets, kOthers})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
