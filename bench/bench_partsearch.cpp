// The partition search of a full analysis over a 2 GiB disk image holding an
// XFS volume and a Btrfs volume made by mkfs from the tests' source tree
// (the Btrfs one with both superblocks zeroed, so its leaves rebuild it),
// beside a plain sequential read of the same image in the search's 128 KiB
// pieces. The search should keep at least half the plain read's speed.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"

namespace {

constexpr int64_t kImageBytes = int64_t{2} << 30;
constexpr int64_t kXFSStart = 2048;
constexpr int64_t kBtrfsStart = int64_t{1} << 21;  // 1 GiB in

std::string BenchBase() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-partsearch";
}

const std::string& ImagePath() {
  static const std::string path = [] {
    const std::string base = BenchBase(), img = base + ".img";
    if (std::filesystem::exists(img)) return img;
    const std::string fixtures = std::string(QM_SOURCE_DIR) + "/tests/fixtures/";
    const std::string tree = base + "-tree", xfs = base + "-xfs.img", btrfs = base + "-btrfs.img", tmp = img + ".tmp";
    const std::string cmd = "bash " + fixtures + "linux_tree.sh '" + tree + "' && bash " + fixtures + "make_xfs.sh '" +
                            xfs + "' '" + tree + "' v5 && bash " + fixtures + "make_btrfs.sh '" + btrfs + "' '" + tree +
                            "' default && truncate -s " + std::to_string(kImageBytes) + " '" + tmp +
                            "' && dd status=none conv=notrunc bs=512 seek=" + std::to_string(kXFSStart) + " if='" +
                            xfs + "' of='" + tmp + "' && dd status=none conv=notrunc bs=512 seek=" +
                            std::to_string(kBtrfsStart) + " if='" + btrfs + "' of='" + tmp + "'";
    bool ok = std::system(cmd.c_str()) == 0;
    if (ok) {
      // Both superblocks of the 256 MiB Btrfs volume go.
      const int fd = ::open(tmp.c_str(), O_WRONLY);
      const std::vector<uint8_t> zeros(4096);
      for (int64_t at : {int64_t{65536}, int64_t{67108864}})
        ok = ok && fd >= 0 && ::pwrite(fd, zeros.data(), zeros.size(), kBtrfsStart * 512 + at) == 4096;
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::remove_all(tree);
    std::filesystem::remove(xfs);
    std::filesystem::remove(btrfs);
    if (!ok) return std::string();
    std::filesystem::rename(tmp, img);
    return img;
  }();
  return path;
}

void BM_PartitionSearch(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  int64_t files = 0, volumes = 0;
  for (auto _ : state) {
    TEngineServices services;
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = state.range(0) ? (1u << stXFS) | (1u << stBtrfs) : 0;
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
// Argument 1: XFS and Btrfs searched; 0: the same scan with no reader asked
// (what the search's own loop costs).
BENCHMARK(BM_PartitionSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PlainRead(benchmark::State& state) {
  if (ImagePath().empty()) return state.SkipWithError("the image could not be made");
  const int fd = ::open(ImagePath().c_str(), O_RDONLY);
  std::vector<uint8_t> buf(256 * 512);
  for (auto _ : state)
    for (int64_t off = 0; off < kImageBytes; off += static_cast<int64_t>(buf.size()))
      benchmark::DoNotOptimize(::pread(fd, buf.data(), buf.size(), off));
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  ::close(fd);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
