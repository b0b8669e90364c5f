// libFuzzer target of the partition search: the input is a disk read through
// the virtual-disk seam. A full analysis looks for FAT, exFAT and NTFS
// volumes in every sector (boot sectors, directory clusters that teach a
// lost volume its geometry, loose MFT records and the first records of a
// lost MFT), then the lost-partition search walks it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TFAT fat;
  TexFAT exfat;
  TNTFS ntfs;
  TPartitionsInfo parts;
  Drives = &drives;
  General = &general;
  Files = &files;
  FAT = &fat;
  exFAT = &exfat;
  NTFS = &ntfs;
  PartitionsInfo = &parts;
  ntfs.InstallPartRecHooks(drives);
  AnalyseRunning = true;
  const TAnalyseSettings saved = AnalyseSettings;
  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = (1u << stFAT) | (1u << stExFAT) | (1u << stNTFS);

  general.CompositeReaders.VM = [data, size](PDriveInfo info, int64_t s, int64_t c, void* buf) {
    const int64_t bps = Drives->GetBytesPerSector(info);
    const int64_t want = c * bps;
    std::memset(buf, 0, static_cast<size_t>(want));
    if (s < 0 || s > static_cast<int64_t>(size) / bps) return 0;
    const int64_t from = s * bps;
    const int64_t got = std::min<int64_t>(want, static_cast<int64_t>(size) - from);
    if (got <= 0) return 0;
    std::memcpy(buf, data + from, static_cast<size_t>(got));
    return static_cast<int>(got);
  };
  TDriveInfo d;
  d.Drive = "fuzz";
  d.BytesPerSector = 512;
  // The disk claims more than the input holds: volumes may reach past it.
  d.SectorsCount = std::max<int64_t>(1, static_cast<int64_t>(size) / 512) + 64;
  d.DriveTypes = {dtVM, dtPhysical};
  const int32_t n = drives.Add(d);
  general.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
    TFile f = files.List[i];
    general.GetFileData(out, f, 0, 8192);
  }
  drives.Find(n, 0, drives.Get(n)->SectorsCount, {});

  AnalyseSettings = saved;
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  FAT = nullptr;
  exFAT = nullptr;
  NTFS = nullptr;
  PartitionsInfo = nullptr;
  return 0;
}
