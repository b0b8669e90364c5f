// A whole run of the RAID metadata detection (every reader of the table,
// and the deep search when there is one) over 8 sparse images of 4 GiB that
// carry no metadata: the time of a run and the bytes it reads per image,
// beside a plain read of exactly those bytes (the same places and lengths,
// replayed with pread). The images are removed when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_raid_services.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

namespace {

constexpr int kImages = 8;
constexpr int64_t kImageBytes = int64_t{4} << 30;

const std::string* gDir = nullptr;

std::string Dir() {
  if (!gDir) {
    const char* base = std::getenv("QM_BENCH_DIR");
    gDir = new std::string(std::string(base ? base : "/tmp") + "/qm-bench-detect-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*gDir);
    std::atexit([] { std::filesystem::remove_all(*gDir); });
  }
  return *gDir;
}

const std::vector<std::string>& Images() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kImages; ++i) {
      const std::string path = Dir() + "/disk" + std::to_string(i) + ".img";
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, kImageBytes) != 0) std::abort();
      ::close(fd);
      out.push_back(path);
    }
    return out;
  }();
  return paths;
}

using Services = TRaidBenchServices;

// One read the detection made: image, byte offset, length.
struct Read {
  int image;
  int64_t at, bytes;
};

// The reads of one run, taken through the virtual-disk seam of a registry
// whose disks are the same images.
const std::vector<Read>& Trace() {
  static const std::vector<Read> reads = [] {
    std::vector<Read> out;
    std::vector<int> fds;
    for (const std::string& p : Images()) fds.push_back(::open(p.c_str(), O_RDONLY));
    Services s;
    s.general.CompositeReaders.VM = [&](PDriveInfo info, int64_t first, int64_t count, void* buf) {
      const int i = std::atoi(info->Drive.c_str() + info->Drive.size() - 5);  // "diskN.img"
      out.push_back({i, first * 512, count * 512});
      const ssize_t n = ::pread(fds[size_t(i)], buf, size_t(count * 512), first * 512);
      return n > 0 ? int(n) : 0;
    };
    for (int i = 0; i < kImages; ++i) {
      TDriveInfo d;
      d.Drive = Images()[size_t(i)].substr(Images()[size_t(i)].size() - 9);
      d.Caption = d.Drive;
      d.DriveTypes = {dtPhysical, dtVM};
      d.BytesPerSector = 512;
      d.SectorsCount = kImageBytes / 512;
      TPhysicalDrive p;
      p.Drive = d.Drive;
      p.BytesPerSector = 512;
      p.DiskSize = kImageBytes;
      s.drives.FPhysicalDrives.push_back(p);
      s.drives.Add(d);
    }
    TRaidsInfo raids;
    s.autodetect->FindVendorRaids(raids, false, -1);
    for (int fd : fds) ::close(fd);
    return out;
  }();
  return reads;
}

void Counters(benchmark::State& state) {
  int64_t bytes = 0;
  for (const Read& r : Trace()) bytes += r.bytes;
  state.counters["reads_per_image"] = double(Trace().size()) / kImages;
  state.counters["bytes_per_image"] = double(bytes) / kImages;
}

// The detection over the images mounted as the program mounts them.
void BM_WholeDetectionRun(benchmark::State& state) {
  Services s;
  for (const std::string& p : Images()) s.drives.Mount(p, false);
  size_t sets = 0;
  for (auto _ : state) {
    TRaidsInfo raids;
    s.autodetect->FindVendorRaids(raids, false, -1);
    sets = raids.size();
  }
  if (sets != 0) state.SkipWithError("a set was found on images without metadata");
  Counters(state);
  state.counters["device_reads_per_image"] =
      double(s.general.DeviceReads) / double(state.iterations()) / kImages;
}
BENCHMARK(BM_WholeDetectionRun)->Unit(benchmark::kMillisecond);

// The same bytes read plainly: every read of the run replayed with pread.
void BM_PlainReadOfTheSameBytes(benchmark::State& state) {
  std::vector<int> fds;
  for (const std::string& p : Images()) fds.push_back(::open(p.c_str(), O_RDONLY));
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    for (const Read& r : Trace()) {
      if (buf.size() < size_t(r.bytes)) buf.resize(size_t(r.bytes));
      benchmark::DoNotOptimize(::pread(fds[size_t(r.image)], buf.data(), size_t(r.bytes), r.at));
    }
  }
  for (int fd : fds) ::close(fd);
  Counters(state);
}
BENCHMARK(BM_PlainReadOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
