// RAID reads over arbitrary layouts and member contents. The first bytes of
// the input choose the layout (level, block order, unit, member count, the
// members left out, byte order, parity rotation, sector size); the rest is
// split into the members' data. The assembled disk is read (its first
// 256 KiB), rebuilt where members are missing, and probed for volumes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"

namespace {
const uint8_t* gData = nullptr;
size_t gSize = 0;

// Member drives are windows of the input: FirstSector is their place in it.
int ReadMemory(PDriveInfo info, int64_t start, int64_t count, void* buffer) {
  const int64_t bps = info->BytesPerSector > 0 ? info->BytesPerSector : 512;
  if (count <= 0 || count > (int64_t{1} << 20) / bps) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(count * bps));
  if (start < 0 || start >= info->SectorsCount) return 0;
  const uint64_t from = static_cast<uint64_t>(info->FirstSector + start) * bps;
  if (from >= gSize) return static_cast<int>(count * bps);
  const uint64_t n = std::min<uint64_t>(gSize - from, static_cast<uint64_t>(count * bps));
  std::memcpy(out, gData + from, n);
  return static_cast<int>(count * bps);
}

constexpr TRaidType kTypes[] = {rt0,  rt1,  rt4,   rt5,  rt6,  rt1e,    rt5e,     rt5ee,   rt01,
                                rt10, rt50, rt60, rtRaidz, rtRaidz2, rtRaidz3, rtUnraid, rtUnraidDP, rtJbod};
constexpr size_t kHeader = 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One set for the process (the RAID tables are built once); the drive
  // list starts empty on every run.
  static TEngineServices& services = *new TEngineServices();
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  drives.Clear();
  general.CompositeReaders.VM = ReadMemory;
  if (size < kHeader) return 0;
  gData = data + kHeader;
  gSize = size - kHeader;

  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.RaidType = kTypes[data[0] % (sizeof(kTypes) / sizeof(kTypes[0]))];
  info.BlockOrder = static_cast<TRaidBlockOrder>(data[1] % (rboAreca + 1));
  info.BlockSize = 512 << (data[2] % 8);
  const int members = 1 + data[3] % 8;
  const uint8_t missing = data[4];
  info.ByteOrder = static_cast<TRaidByteOrder>(data[5] % 3);
  info.RotateParity = static_cast<int8_t>(data[6]);
  info.RotateFirstParity = static_cast<int8_t>(data[7]);
  info.DisksInGroup = static_cast<int8_t>(data[8]);
  info.ParityGroupOffset = data[9] & 1;
  info.ParityQAbsoluteDiskNumbers = data[9] & 2;
  info.UnraidDiskNumber = static_cast<int8_t>(data[10]);
  const int32_t bps = (data[11] & 1) ? 4096 : (data[11] & 2) ? 0 : 512;
  info.BytesPerSector = bps;

  const int64_t memberBytes = static_cast<int64_t>(gSize / static_cast<size_t>(members)) / 512 * 512;
  for (int i = 0; i < members; ++i) {
    TRaidDisk disk;
    disk.Size = memberBytes;
    if (!(missing & (1u << i))) {
      TDriveInfo d;
      d.Drive = "member" + std::to_string(i);
      d.DriveTypes = {dtVM};
      d.BytesPerSector = 512;
      d.FirstSector = i * memberBytes / 512;
      d.SectorsCount = memberBytes / 512;
      disk.DriveNumber = drives.Add(d);
    }
    info.Disks.push_back(disk);
  }
  (void)TRaid::GetStatus(info);
  (void)TRaid::GetDiskSize(info);
  (void)TRaid::GetType(info.RaidType, true, true);
  (void)TRaid::GetBlockSize(info, true);

  const int32_t disk = drives.Add(TRaid::GetRaidPhysical(info));
  PDriveInfo d = drives.Get(disk);
  if (!d) return 0;
  const int32_t sectorSize = static_cast<int32_t>(d->BytesPerSector);
  const int64_t sectors = std::min<int64_t>(d->SectorsCount, (int64_t{256} << 10) / sectorSize);
  std::vector<uint8_t> buf(static_cast<size_t>(16) * static_cast<size_t>(sectorSize));
  for (int64_t s = 0; s < sectors; s += 16) {
    const int64_t n = std::min<int64_t>(16, sectors - s);
    if (general.ReadSectors(d, s, n, buf.data()) > n * sectorSize) __builtin_trap();
  }
  // A read that starts past the end and one that runs over it.
  (void)general.ReadSectors(d, d->SectorsCount + 3, 2, buf.data());
  (void)general.ReadSectors(d, d->SectorsCount > 0 ? d->SectorsCount - 1 : 0, 8, buf.data());
  // Probing for volumes reads partition tables through the set; it is the
  // slow half, so only some inputs take it.
  if (data[11] & 4) (void)services.raid().FindDrives(d, true);
  return 0;
}
