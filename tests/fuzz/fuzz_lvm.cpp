// LVM2 physical volumes from the input: the input is a disk of its own size
// (at least 64 KiB, zeros past the input); its label, area headers and texts
// are read and parsed into volume groups, and the disk is asked whether it is
// a physical volume with a file system. Inputs whose first byte is '#' are
// also parsed as metadata text directly.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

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
  (void)lvm.DisksHaveServiceInfo({n});
  if (size > 0 && data[0] == '#') {
    TLVM::TMetaBlock root;
    TLVM::ParseMetadata(std::string(reinterpret_cast<const char*>(data), size), root);
    TLVM::TVolumeGroups parsed;
    for (const TLVM::TMetaBlock& b : root.Blocks) TLVM::ParseVolumeGroup(b, parsed);
  }
  LVM = nullptr;
  return 0;
}
