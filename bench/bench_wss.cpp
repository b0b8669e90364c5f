// Reading a Storage Spaces parity disk of 512 MiB end to end through the
// sector entry (three columns, one row of 256 MiB slabs, 256 KiB stripes),
// with every member and with the middle member missing (each of its blocks
// rebuilt from the other two), beside a plain read of the same number of
// bytes of the members. The members are files written by the tests' pool
// generator, kept between runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "containers/e_uWSS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "tests/containers/wss_gen.h"

namespace {

constexpr int64_t kVolumeBytes = int64_t{512} << 20;
constexpr int64_t kUnit = 262144;
constexpr int64_t kChunkSectors = 256;
constexpr int kMembers = 3;

std::string Dir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return std::string(dir ? dir : "/tmp") + "/qm-bench-wss";
}
std::string Path(int i) { return Dir() + "/member" + std::to_string(i) + ".part"; }

// Each file is a member partition: the pool database, then its slab 512 MiB
// in, filled unit by unit with random data and left-synchronous parity.
void MakeFiles() {
  if (std::filesystem::exists(Dir() + "/done")) return;
  std::filesystem::create_directories(Dir());
  using namespace wssgen;
  const Bytes pool = Guid(0xa1a2a3a4, 0xb1b2b3b4, 0xc1c2c3c4, 0xd1d2d3d4);
  std::vector<Bytes> entries = {PoolEntry(4, pool, "Bench", 9)};
  for (uint32_t i = 0; i < kMembers; ++i)
    entries.push_back(DiskEntry(2, i + 1, Guid(0x5eed1100 + i, 0x12345678, 0x9abcdef0, 0x0fedcba9), "Disk"));
  VDisk v;
  v.guid = Guid(0x76543210, 0xfedcba98, 0x13579bdf, 0x2468ace0);
  v.version = 11;
  v.resiliency = 3;
  v.columns = kMembers;
  v.size = kVolumeBytes;
  entries.push_back(VDiskEntry(v));
  for (uint32_t i = 0; i < kMembers; ++i) entries.push_back(SlabEntry(2, {1, 0, i, i + 1, 0}));
  std::vector<int> fds;
  for (int i = 0; i < kMembers; ++i) {
    Member m;
    m.poolGuid = pool;
    m.memberGuid = Guid(0x5eed1100 + uint32_t(i), 0x12345678, 0x9abcdef0, 0x0fedcba9);
    m.records = Records(entries);
    int64_t last = 0;
    const Bytes area = DatabaseArea(m, last);
    const int fd = ::open(Path(i).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::pwrite(fd, area.data(), area.size(), 0) != ssize_t(area.size())) std::abort();
    fds.push_back(fd);
  }
  std::mt19937_64 rnd(7);
  std::vector<std::vector<uint8_t>> unit(kMembers, std::vector<uint8_t>(kUnit));
  for (int64_t r = 0; r < kSlab / kUnit; ++r) {
    const int p = kMembers - 1 - int(r % kMembers);
    std::fill(unit[size_t(p)].begin(), unit[size_t(p)].end(), 0);
    for (int c = 0; c < kMembers; ++c) {
      if (c == p) continue;
      for (size_t k = 0; k < size_t(kUnit); k += 8) {
        const uint64_t w = rnd();
        std::memcpy(&unit[size_t(c)][k], &w, 8);
      }
      for (size_t k = 0; k < size_t(kUnit); ++k) unit[size_t(p)][k] ^= unit[size_t(c)][k];
    }
    for (int c = 0; c < kMembers; ++c)
      if (::pwrite(fds[size_t(c)], unit[size_t(c)].data(), size_t(kUnit), 2 * kSlab + r * kUnit) != kUnit) std::abort();
  }
  for (int fd : fds) ::close(fd);
  std::FILE* f = std::fopen((Dir() + "/done").c_str(), "w");
  if (f) std::fclose(f);
}

struct Setup {
  TEngineServices services;
  int32_t healthy = -1, degraded = -1;
  std::vector<int32_t> members;
  Setup() {
    MakeFiles();
    TDrives& drives = services.drives();
    for (int i = 0; i < kMembers; ++i) {
      TDriveInfo d;
      d.Drive = Path(i);
      d.DriveTypes = {dtVolume};
      d.BytesPerSector = 512;
      d.SectorsCount = int64_t(std::filesystem::file_size(Path(i))) / 512;
      members.push_back(drives.Add(d));
    }
    services.wss().FillDrives(drives, false);
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.IsWSS(i) && drives.IsPhysical(i)) healthy = i;
    if (healthy < 0) std::abort();
    // The same disk without its middle member.
    TDriveInfo copy = *drives.Get(healthy);
    for (TWSSSegment& s : copy.WSSInfo.Segments) s.Raid.Disks[1].DriveNumber = -1;
    copy.Drive += " degraded";
    degraded = drives.Add(copy);
  }
};

Setup& Get() {
  static Setup s;
  return s;
}

bool ReadRange(int32_t n, int64_t first, int64_t bytes) {
  Setup& s = Get();
  static std::vector<uint8_t> buf(kChunkSectors * 512);
  const PDriveInfo d = s.services.drives().Get(n);
  if (!d) return false;
  for (int64_t at = 0; at < bytes / 512; at += kChunkSectors)
    if (s.services.general().ReadSectors(d, first + at, kChunkSectors, buf.data()) != kChunkSectors * 512) return false;
  return true;
}

void BM_PlainMembers(benchmark::State& state) {
  // As many bytes as the disk holds, from the slabs of the first two members.
  Setup& s = Get();
  for (auto _ : state)
    if (!ReadRange(s.members[0], 2 * wssgen::kSlab / 512, kVolumeBytes / 2) ||
        !ReadRange(s.members[1], 2 * wssgen::kSlab / 512, kVolumeBytes / 2))
      return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}
void BM_ParityDisk(benchmark::State& state) {
  for (auto _ : state)
    if (!ReadRange(Get().healthy, 0, kVolumeBytes)) return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}
void BM_ParityDiskWithoutAMember(benchmark::State& state) {
  for (auto _ : state)
    if (!ReadRange(Get().degraded, 0, kVolumeBytes)) return state.SkipWithError("short read");
  state.SetBytesProcessed(state.iterations() * kVolumeBytes);
}

BENCHMARK(BM_PlainMembers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParityDisk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParityDiskWithoutAMember)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
