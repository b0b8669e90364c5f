// The RAID metadata autodetection over one to four member disks made from
// the input. The first byte gives the member count (and, with its top bit,
// disks of 40 MiB instead of 192 KiB, so that controller records kept tens
// of thousands of sectors before the end and the DDF deep search are in
// reach); the rest is cut into equal slices, one per member. Each member's
// first half of the slice lies at its start and second half at its end
// (zeros between), so superblocks at the start and the end of a disk are
// both in reach of small inputs. The detected sets are added with their volumes,
// read through, and for some inputs the mount probe asks every member.
// Members carrying the XRaid signature are joined and read as their XOR.
// Every member lists one Apple RAID partition over the whole disk.
#include <cstdint>
#include <cstring>
#include <vector>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"
#include "raid/e_uXRaid.h"

namespace {

constexpr int64_t kSmallDisk = 192 * 1024;
constexpr int64_t kBigDisk = 40 << 20;
int64_t gDiskBytes = kSmallDisk;

struct Slice {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
std::vector<Slice> gSlices;

int ReadMember(PDriveInfo info, int64_t start, int64_t count, void* buffer) {
  const int64_t bps = 512;
  if (count <= 0 || count > (int64_t{1} << 21) / bps) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(count * bps));
  const size_t m = static_cast<size_t>(info->FirstSector);
  if (start < 0 || m >= gSlices.size()) return 0;
  const Slice& s = gSlices[m];
  const int64_t head = static_cast<int64_t>(s.size / 2), tail = static_cast<int64_t>(s.size) - head;
  // Sector numbers arrive absolute: the member's own start is its index.
  const int64_t from = (start - info->FirstSector) * bps;
  if (from < 0 || from >= gDiskBytes) return 0;
  const int64_t want = std::min<int64_t>(count * bps, gDiskBytes - from);
  // The slice's head at the disk's start, its tail at the disk's end.
  auto copy = [&](int64_t at, int64_t len, const uint8_t* src) {
    const int64_t lo = std::max(at, from), hi = std::min(at + len, from + want);
    if (hi > lo) std::memcpy(out + (lo - from), src + (lo - at), static_cast<size_t>(hi - lo));
  };
  copy(0, head, s.data);
  copy(gDiskBytes - tail, tail, s.data + head);
  return static_cast<int>(count * bps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static TGeneral general;
  static TPartitionsInfo parts;
  static TRaid raid;
  TDrives drives;
  Drives = &drives;
  General = &general;
  PartitionsInfo = &parts;
  Raid = &raid;
  raid.InstallReader(&general);
  general.CompositeReaders.VM = ReadMember;
  TRaidAutodetect autodetect;
  TLVM lvm;
  RaidAutodetect = &autodetect;
  LVM = &lvm;
  autodetect.InstallFill(&drives);

  const size_t members = 1 + data[0] % 4;
  gDiskBytes = (data[0] & 0x80) ? kBigDisk : kSmallDisk;
  const size_t each = (size - 1) / members;
  gSlices.clear();
  std::vector<int32_t> numbers;
  for (size_t i = 0; i < members; ++i) {
    gSlices.push_back({data + 1 + i * each, each});
    TDriveInfo d;
    d.Drive = "member" + std::to_string(i);
    d.DriveTypes = {dtPhysical, dtVM};
    d.BytesPerSector = 512;
    // The member's index rides in its first sector; reads subtract it again.
    d.FirstSector = static_cast<int64_t>(i);
    d.SectorsCount = gDiskBytes / 512;
    TPhysicalDrive p;
    p.Drive = d.Drive;
    p.BytesPerSector = 512;
    p.DiskSize = gDiskBytes;
    // One Apple RAID partition over the whole disk, so that its header (the
    // last 4 KiB) and a nested set's outer header lie in the slice's tail.
    TVolume apple;
    apple.StartingSector = 0;
    apple.SectorCount = gDiskBytes / 512;
    apple.PartitionType = {ptPrimary, ptAppleRaid};
    p.Volumes.push_back(apple);
    drives.FPhysicalDrives.push_back(p);
    numbers.push_back(drives.Add(d));
  }
  autodetect.Autodetect(drives, false);
  std::vector<uint8_t> buf(64 * 512);
  for (int32_t n = 0; n < drives.Count(); ++n) {
    PDriveInfo d = drives.Get(n);
    if (d->ReceivedType != rtAutodetected) continue;
    for (int64_t s = 0; s < std::min<int64_t>(d->SectorsCount, 512); s += 64)
      if (general.ReadSectors(d, s, 64, buf.data()) > 64 * 512) __builtin_trap();
  }
  TXRaid xraid;
  xraid.InstallReader(&general);
  xraid.FillDrives(drives, false);
  for (int32_t n = 0; n < drives.Count(); ++n) {
    PDriveInfo d = drives.Get(n);
    if (!drives.IsXRaid(n)) continue;
    for (int64_t s = 0; s < std::min<int64_t>(d->SectorsCount, 512); s += 64)
      if (general.ReadSectors(d, d->FirstSector + s, 64, buf.data()) > 64 * 512) __builtin_trap();
  }
  general.CompositeReaders.XRaid = nullptr;
  // The mount probe reads each member's partition table again, the slow half:
  // only some inputs take it.
  if (data[0] & 4) (void)autodetect.DisksHaveServiceInfo(numbers);
  autodetect.ClearDrives(drives);
  RaidAutodetect = nullptr;
  LVM = nullptr;
  return 0;
}
