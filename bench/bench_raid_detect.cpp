// Recognising Linux md sets on 16 sparse members of 1 GiB: eight members of
// a 1.2 set (superblock at the start) and eight of a 0.90 set (superblock at
// the end, found by the second probe), beside mdadm --examine of the same
// sixteen files. The files are sparse and removed when the program ends.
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
#include "tests/raid/md_superblock.h"

namespace {

constexpr int kMembers = 16;
constexpr int64_t kMemberBytes = int64_t{1} << 30;

// Kept apart from the function-local statics, which are gone by the time the
// exit handler runs.
const std::string* gDir = nullptr;

std::string Dir() {
  if (!gDir) {
    const char* base = std::getenv("QM_BENCH_DIR");
    gDir = new std::string(std::string(base ? base : "/tmp") + "/qm-bench-md-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*gDir);
    std::atexit([] { std::filesystem::remove_all(*gDir); });
  }
  return *gDir;
}

std::string MemberPath(int i) { return Dir() + "/member" + std::to_string(i) + ".img"; }

const std::vector<std::string>& Members() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kMembers; ++i) {
      mdgen::Set s;
      const bool old = i >= kMembers / 2;
      s.version = old ? mdgen::Version::v090 : mdgen::Version::v12;
      s.level = old ? 5 : 6;
      s.layout = 2;
      s.raidDisks = kMembers / 2;
      s.uuid[0] = old ? 0x90 : 0x12;
      s.dataBytes = old ? kMemberBytes - 131072 : kMemberBytes - s.dataOffset;
      const mdgen::Member m{i % (kMembers / 2), i % (kMembers / 2), {}};
      const std::string path = MemberPath(i);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, kMemberBytes) != 0) std::abort();
      if (old) {
        const mdgen::Bytes sb = mdgen::Superblock090(s, m);
        const int64_t at = (kMemberBytes & ~int64_t{65535}) - 65536;
        if (::pwrite(fd, sb.data(), sb.size(), at) != ssize_t(sb.size())) std::abort();
      } else {
        const mdgen::Bytes sb = mdgen::Superblock1(s, m, 8, s.dataOffset / 512);
        if (::pwrite(fd, sb.data(), sb.size(), 4096) != ssize_t(sb.size())) std::abort();
      }
      ::close(fd);
      out.push_back(path);
    }
    return out;
  }();
  return paths;
}

using Services = TRaidBenchServices;

// The readers' pass over members already in the registry.
void BM_FindMdSets(benchmark::State& state) {
  Services s;
  for (const std::string& p : Members()) s.drives.Mount(p, false);
  int64_t sets = 0;
  for (auto _ : state) {
    TRaidsInfo raids;
    s.autodetect->FindVendorRaids(raids, false, -1);
    sets = static_cast<int64_t>(raids.size());
  }
  state.counters["sets"] = static_cast<double>(sets);
  state.counters["device_reads_per_run"] =
      static_cast<double>(s.general.DeviceReads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FindMdSets)->Unit(benchmark::kMillisecond);

// What the program does when the sixteen files are mounted together: each
// becomes a drive, the mount probe finds md metadata, and the sets are added.
void BM_MountAndDetect(benchmark::State& state) {
  const std::vector<std::string>& members = Members();
  for (auto _ : state) {
    Services s;
    s.drives.Mount(members);
    int n = 0;
    for (int32_t i = 0; i < s.drives.Count(); ++i) n += s.drives.Get(i)->ReceivedType == rtAutodetected;
    if (n != 2) state.SkipWithError("the two sets were not found");
  }
}
BENCHMARK(BM_MountAndDetect)->Unit(benchmark::kMillisecond);

// The same files examined by mdadm, one process for all sixteen.
void BM_MdadmExamine(benchmark::State& state) {
  std::string cmd = "mdadm --examine";
  for (const std::string& p : Members()) cmd += " '" + p + "'";
  cmd += " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mdadm --examine failed");
}
BENCHMARK(BM_MdadmExamine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
