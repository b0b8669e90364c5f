// LVM2 physical volumes from the input: the input is a disk of its own size
// (at least 64 KiB, zeros past the input); its label, area headers and texts
// are read and parsed into volume groups, and the disk is asked whether it is
// a physical volume with a file system; its logical volumes become drives
// and are read through. Inputs whose first byte is '#' are also parsed as
// metadata text directly; inputs whose first byte is 'T' are thin-pool
// metadata: the mapping tree of a device chosen by the second byte is
// walked into a run list that a thin volume is read through.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "containers/e_uLVM.h"
#include "containers/lvm_thin.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "raid/e_uRaid.h"

namespace {

const uint8_t* gData = nullptr;
size_t gSize = 0;
int64_t gDiskBytes = 0;

int ReadDisk(PDriveInfo, int64_t start, int64_t count, void* buffer) {
  if (count <= 0 || count > (int64_t{64} << 20) / 512) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  std::memset(out, 0, static_cast<size_t>(count * 512));
  if (start < 0 || start >= gDiskBytes / 512) return 0;
  const uint64_t from = static_cast<uint64_t>(start) * 512;
  if (from < gSize) std::memcpy(out, gData + from, std::min<uint64_t>(gSize - from, static_cast<uint64_t>(count * 512)));
  return static_cast<int>(count * 512);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TGeneral general;
  TDrives drives;
  Drives = &drives;
  General = &general;
  general.CompositeReaders.VM = ReadDisk;
  gData = data;
  gSize = size;
  gDiskBytes = std::max<int64_t>(static_cast<int64_t>(size + 511) / 512 * 512, 65536);

  TLVM lvm;
  LVM = &lvm;
  TDriveInfo d;
  d.Drive = "pv";
  d.DriveTypes = {dtPhysical, dtVM};
  d.BytesPerSector = 512;
  d.SectorsCount = gDiskBytes / 512;
  const int32_t n = drives.Add(d);
  TLVM::TPhysicalVolumeHeaders headers;
  TLVM::TVolumeGroups groups;
  lvm.ReadVolumeGroups(drives, headers, -1, groups);
  (void)lvm.IsDriveLVM2(drives.Get(n));
  static TRaid raid;
  Raid = &raid;
  lvm.InstallReader(&general);
  lvm.FillDrives(drives, false);
  std::vector<uint8_t> buf(64 * 512);
  for (int32_t i = 0; i < drives.Count(); ++i) {
    PDriveInfo v = drives.Get(i);
    if (!drives.IsLVM(i)) continue;
    for (int64_t s = 0; s < std::min<int64_t>(v->SectorsCount, 4096); s += 1024)
      if (general.ReadSectors(v, s, 64, buf.data()) > 64 * 512) __builtin_trap();
  }
  if (size > 1 && data[0] == 'T') {
    // Thin-pool metadata of 4 KiB blocks unless its superblock says more.
    lvmthin::TThinSuperblock super;
    const bool known = lvmthin::ReadThinSuperblock(TBytesView(data, size), super);
    const int64_t M = known ? int64_t(super.MetaBlockSectors) * 512 : 4096;
    const auto read = [&](uint64_t block, std::vector<uint8_t>& out) {
      if (block >= size / uint64_t(M)) return false;
      out.assign(data + block * uint64_t(M), data + (block + 1) * uint64_t(M));
      return true;
    };
    TLVMInfo info;
    TLVMSegment seg;
    seg.Size = 1 << 20;
    seg.Thin.DriveNumber = n;
    lvmthin::WalkThinDevice(read, known ? super.MappingRoot : 1, data[1], 4096, [&](uint64_t k, uint64_t v) {
      if (seg.Thin.Items.size() < 100000) lvmthin::AddThinMapping(seg.Thin.Items, k, v, known ? super.DataBlockSectors : 128);
    });
    lvmthin::FillThinHoles(seg.Thin.Items, seg.Size);
    for (size_t i = 1; i < seg.Thin.Items.size(); ++i)
      if (seg.Thin.Items[i].OffsetSector < seg.Thin.Items[i - 1].OffsetSector + seg.Thin.Items[i - 1].SectorCount)
        __builtin_trap();
    info.Segments.push_back(seg);
    TDriveInfo t;
    t.Drive = "thin";
    t.DriveTypes = {dtVolume, dtLVM};
    t.BytesPerSector = 512;
    t.SectorsCount = seg.Size;
    t.LVMInfo = info;
    for (int64_t s = 0; s < seg.Size; s += seg.Size / 16)
      if (lvm.ReadSectors(&t, s, 64, buf.data()) != 64 * 512) __builtin_trap();
  }
  (void)lvm.DisksHaveServiceInfo({n});
  if (size > 0 && data[0] == '#') {
    TLVM::TMetaBlock root;
    TLVM::ParseMetadata(std::string(reinterpret_cast<const char*>(data), size), root);
    TLVM::TVolumeGroups parsed;
    for (const TLVM::TMetaBlock& b : root.Blocks) TLVM::ParseVolumeGroup(b, parsed);
  }
  LVM = nullptr;
  Raid = nullptr;
  general.CompositeReaders.LVM = nullptr;
  return 0;
}
