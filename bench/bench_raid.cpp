// Reading a 4-member RAID 5 of 512 MiB through the sector entry, healthy and
// with one member missing (every unit of that member rebuilt from the other
// three), beside a plain read of a 512 MiB image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "raid/e_uRaid.h"

namespace {

constexpr int64_t kLogicalBytes = int64_t{512} << 20;
constexpr int kMembers = 4;
// Stripe unit in bytes. MakeFiles fills it 8 bytes at a time, so it must stay a multiple of 8.
constexpr int64_t kUnit = 65536;
// Rounded down to whole units, then one unit added so the set is never shorter than kLogicalBytes.
// 512 MiB / 3 gives 2730 whole units, plus one makes 2731 rows; these hold 8193 data units where
// 8192 are read.
constexpr int64_t kMemberBytes = kLogicalBytes / (kMembers - 1) / kUnit * kUnit + kUnit;
// 128 KiB a read, so each request covers two stripe units. The 1,048,576 logical sectors divide
// evenly into 4096 such reads, and the last one ends exactly at the end.
constexpr int64_t kChunkSectors = 256;

std::string Dir() {
  const char* dir = std::getenv("QM_BENCH_DIR");
  return dir ? dir : "/tmp";
}

std::string MemberPath(int i) { return Dir() + "/qm-bench-raid5-" + std::to_string(i) + ".img"; }
std::string PlainPath() { return Dir() + "/qm-bench-raid5-plain.img"; }

// Writes the members (left-synchronous RAID 5 with XOR parity) and a plain
// image of the same size, unless they are already there.
void MakeFiles() {
  // Existing files are reused on the strength of their presence and the members' size alone. After
  // a change to the seed or the layout that keeps the size, delete them by hand or the old
  // contents are measured.
  bool ready = std::filesystem::exists(PlainPath());
  for (int i = 0; i < kMembers; ++i)
    ready = ready && std::filesystem::exists(MemberPath(i)) &&
            std::filesystem::file_size(MemberPath(i)) == static_cast<uintmax_t>(kMemberBytes);
  if (ready) return;
  int fds[kMembers];
  for (int i = 0; i < kMembers; ++i)
    fds[i] = ::open(MemberPath(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int plain = ::open(PlainPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::mt19937_64 rng(7);
  std::vector<uint8_t> unit(kUnit), parity(kUnit);
  const int64_t rows = kMemberBytes / kUnit;
  for (int64_t r = 0; r < rows; ++r) {
    // Parity starts on the last member and moves one to the left each row: member 3 in row 0, 2 in
    // row 1, 0 in row 3, then 3 again.
    const int p = kMembers - 1 - static_cast<int>(r % kMembers);
    std::fill(parity.begin(), parity.end(), 0);
    for (int j = 0; j < kMembers - 1; ++j) {
      for (size_t i = 0; i < unit.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(&unit[i], &v, 8);
      }
      for (size_t i = 0; i < unit.size(); ++i) parity[i] ^= unit[i];
      // Data begins on the member after the parity and wraps round: in row 1 the parity is on 2,
      // so units 3, 4 and 5 go to members 3, 0 and 1. This must agree with the BlockOrder that
      // Setup declares.
      const int m = (p + j + 1) % kMembers;
      if (::pwrite(fds[m], unit.data(), kUnit, r * kUnit) != kUnit) break;
      if (::pwrite(plain, unit.data(), kUnit, (r * (kMembers - 1) + j) * kUnit) != kUnit) break;
    }
    if (::pwrite(fds[p], parity.data(), kUnit, r * kUnit) != kUnit) break;
  }
  for (int fd : fds) ::close(fd);
  ::close(plain);
}

struct Setup {
  // Declared first because the references below are bound to what it owns.
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TRaid* raid = &services.raid();
  int32_t disk = -1;
  int32_t plain = -1;

  // Takes the index of the member to leave out; -1 matches no index and gives the healthy set.
  explicit Setup(int missing) {
    MakeFiles();
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = rt5;
    info.BlockOrder = rboLeftSynchronous;
    info.BlockSize = kUnit;
    info.DisksInGroup = kMembers;
    for (int i = 0; i < kMembers; ++i) {
      TDriveInfo d;
      d.Drive = MemberPath(i);
      d.BytesPerSector = 512;
      d.SectorsCount = kMemberBytes / 512;
      const int32_t n = drives.Add(d);
      // The position in Disks is the member's number in MakeFiles, so the order of this loop
      // matters. A missing member keeps its place, with drive number -1.
      info.Disks.push_back({false, i == missing ? -1 : n, 0, kMemberBytes});
    }
    info.Size = kLogicalBytes;
    disk = drives.Add(TRaid::GetRaidPhysical(info));
    TDriveInfo p;
    p.Drive = PlainPath();
    p.BytesPerSector = 512;
    p.SectorsCount = kLogicalBytes / 512;
    plain = drives.Add(p);
  }
  ~Setup() {
  }
};

void ReadWhole(benchmark::State& state, Setup& s, int32_t drive) {
  std::vector<uint8_t> buf(kChunkSectors * 512);
  const int64_t sectors = kLogicalBytes / 512;
  for (auto _ : state) {
    for (int64_t sector = 0; sector < sectors; sector += kChunkSectors) {
      // The result is compared as a count of bytes, not sectors.
      const int got = s.general.ReadSectors(s.drives.Get(drive), sector, kChunkSectors, buf.data());
      if (got != kChunkSectors * 512) state.SkipWithError("short read");
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kLogicalBytes);
}

void BM_PlainRead(benchmark::State& state) {
  Setup s(-1);
  ReadWhole(state, s, s.plain);
}
void BM_Raid5Healthy(benchmark::State& state) {
  Setup s(-1);
  ReadWhole(state, s, s.disk);
}
void BM_Raid5OneMemberMissing(benchmark::State& state) {
  // Member 1 holds parity in rows 2, 6, 10 and so on, where no data is lost; in the other three of
  // every four rows it holds one of the three data units, so a quarter of the data read has to be
  // rebuilt.
  Setup s(1);
  ReadWhole(state, s, s.disk);
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Raid5Healthy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Raid5OneMemberMissing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
