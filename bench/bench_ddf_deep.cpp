// The DDF deep search over 8 sparse member images of 4 GiB whose anchors
// are wiped (the headers and sections before them intact), beside a plain
// read of the same 13 windows of 4096 sectors per image. The files are
// sparse and removed when the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_raid_services.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "raid/ddf.h"
#include "tests/raid/ctl_gen.h"

namespace {

// Measures how the autodetect service finds a RAID 5 set from DDF metadata when the last sector of
// each member is zeroed, and sets that beside bare reads of the same areas. Both benchmarks take
// their paths from Members(), which writes the images on its first call into the directory Dir()
// makes. That call comes before either timed loop, so building the images is not measured. Both
// rates use the same byte count and can be compared directly.
constexpr int kMembers = 8;
constexpr int64_t kSectors = (int64_t{4} << 30) / 512;

// Allocated once and not deleted, so the string is still there when the exit handler reads it.
const std::string* gDir = nullptr;

std::string Dir() {
  if (!gDir) {
    const char* base = std::getenv("QM_BENCH_DIR");
    // The process id keeps two runs at the same time out of each other's directory.
    gDir = new std::string(std::string(base ? base : "/tmp") + "/qm-bench-ddf-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*gDir);
    std::atexit([] { std::filesystem::remove_all(*gDir); });
  }
  return *gDir;
}

const std::vector<std::string>& Members() {
  static const std::vector<std::string> paths = [] {
    ctlgen::ddf::Group g;
    g.vds.push_back({ctlgen::ddf::Guid(8), "Deep", false});
    ctlgen::ddf::Config c;
    c.guid = ctlgen::ddf::Guid(8);
    c.level = 5;
    c.qualifier = 3;
    c.count = kMembers;
    // 8388608 - 8192 = 8380416 blocks per member; with one member's worth of parity the set holds
    // 7 times that, 58662912.
    c.blocks = uint64_t(kSectors - 8192);
    c.size = c.blocks * (kMembers - 1);
    for (int i = 0; i < kMembers; ++i) {
      g.refs.push_back(0xDEE90000u + uint32_t(i));
      c.starts.push_back(0);
    }
    c.refs = g.refs;
    g.configs.push_back(c);
    std::vector<std::string> out;
    for (int i = 0; i < kMembers; ++i) {
      ctlgen::Image im;
      im.sectors = kSectors;
      ctlgen::ddf::Metadata(g, size_t(i), im);
      // Has to follow Metadata(), which fills the image first.
      im.At(kSectors - 1, ctlgen::Bytes(512, 0));  // the anchor is lost
      out.push_back(Dir() + "/member" + std::to_string(i) + ".img");
      if (!ctlgen::Write(out.back(), im)) std::abort();
    }
    return out;
  }();
  return paths;
}

using Services = TRaidBenchServices;

void BM_DdfDeepSearch(benchmark::State& state) {
  Services s;
  for (const std::string& p : Members()) s.drives.Mount(p, false);
  int64_t sets = 0, members = 0;
  for (auto _ : state) {
    // A fresh list each time, so a set found in an earlier iteration cannot be counted again.
    TRaidsInfo raids;
    s.autodetect->ReadDDFDeep(raids, -1);
    sets = static_cast<int64_t>(raids.size());
    members = sets ? static_cast<int64_t>(raids[0].Disks.size()) : 0;
  }
  if (sets != 1 || members != kMembers) state.SkipWithError("the set was not found");
  state.counters["sets"] = static_cast<double>(sets);
  state.SetBytesProcessed(state.iterations() * kMembers * ddf::kDeepMinimum * 512);
}
BENCHMARK(BM_DdfDeepSearch)->Unit(benchmark::kMillisecond);

// The floor: the same 13 windows of every image read with pread, nothing
// looked at.
void BM_PlainWindowReads(benchmark::State& state) {
  std::vector<uint8_t> buf(size_t(ddf::kDeepWindow * 512));
  const std::vector<std::string>& members = Members();
  for (auto _ : state) {
    for (const std::string& p : members) {
      const int fd = ::open(p.c_str(), O_RDONLY);
      // Windows run backwards from the end: w = 0 starts at sector 8388608 - 4096 = 8384512, w =
      // 12 at 8335360.
      for (int64_t w = 0; w < ddf::kDeepWindows; ++w)
        if (::pread(fd, buf.data(), buf.size(), (kSectors - ddf::kDeepWindow * (w + 1)) * 512) != ssize_t(buf.size()))
          state.SkipWithError("short read");
      ::close(fd);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kMembers * ddf::kDeepMinimum * 512);
}
BENCHMARK(BM_PlainWindowReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
