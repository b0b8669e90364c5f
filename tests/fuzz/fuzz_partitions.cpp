// Partition-table reader over arbitrary disk contents: the first byte picks
// the sector size, the rest is the disk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"

namespace {
// Points into the current input without owning it, so both globals are set again on each run
// before the first read.
const uint8_t* gData = nullptr;
size_t gSize = 0;

// The buffer is zeroed first, so a read running over the end still reports its full byte count,
// with zeros behind the data.
int ReadMemory(PDriveInfo info, int64_t start, int64_t count, void* buffer) {
  const int64_t bps = info->BytesPerSector;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(count * bps));
  // The division rounds down: with 1000 bytes and 512-byte sectors only sector 0 may start a read,
  // yet two sectors from 0 copy all 1000.
  if (start < 0 || static_cast<uint64_t>(start) >= gSize / bps) return 0;
  const uint64_t from = static_cast<uint64_t>(start) * bps;
  const uint64_t n = std::min<uint64_t>(gSize - from, static_cast<uint64_t>(count * bps));
  std::memcpy(out, gData + from, n);
  return static_cast<int>(count * bps);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDrives drives;
  static TGeneral general;
  static TPartitionsInfo parts;
  general.CompositeReaders.VM = ReadMemory;
  if (size < 1) return 0;
  const int32_t bps = (data[0] & 1) ? 4096 : 512;
  gData = data + 1;
  gSize = size - 1;

  TDriveInfo d;
  d.Drive = "fuzz";
  d.DriveTypes = {dtPhysical, dtVM};
  d.BytesPerSector = bps;
  // Bit 1 decides whether the reader is told the disk's length: 1024 bytes in 512-byte sectors
  // give 2, otherwise -1.
  d.SectorsCount = (data[0] & 2) ? static_cast<int64_t>(gSize / bps) : -1;
  parts.GetPartitionStyle(&d);
  const TVolumes v = parts.GetVolumes(&d);
  if (v.size() > MAX_TABLE_VOLUMES) __builtin_trap();
  TPhysicalDrive pd;
  parts.GetPhysicalDriveInfo(&d, static_cast<int64_t>(gSize), bps, false, pd);
  TFileSystem fs = fsUnknown;
  drives.IsPartition(TBytesView(gData, gSize), 0, bps, fs, true, {});
  return 0;
}
