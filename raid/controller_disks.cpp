// Disk selection and bounded reads shared by the controller-metadata readers.
#include "raid/controller_disks.h"

#include <algorithm>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/uRaidAutodetect.h"

namespace ctlraid {

namespace {

bool Describe(PDriveInfo d, int32_t number, TMemberDisk& out) {
  TPhysicalDrive disk;
  if (!d || TDrives::IsRaid(d) || !RaidMemberDiskOf(d, disk)) return false;
  const int32_t B = disk.BytesPerSector > 0 ? disk.BytesPerSector : d->BytesPerSector;
  if (B <= 0 || disk.DiskSize <= 0) return false;
  out.Number = number;
  out.Drive = d;
  out.BytesPerSector = B;
  out.Sectors = disk.DiskSize / B;
  return out.Sectors > 0;
}

}  // namespace

std::vector<TMemberDisk> MemberDisks(TDrives& drives, int32_t ADriveNumber) {
  std::vector<TMemberDisk> out;
  try {
    TMemberDisk m;
    if (ADriveNumber >= 0) {
      if (Describe(drives.Get(ADriveNumber), ADriveNumber, m)) out.push_back(m);
      return out;
    }
    std::vector<std::string> seen;
    for (const TPhysicalDrive& disk : drives.FPhysicalDrives) {
      if (std::find(seen.begin(), seen.end(), disk.Drive) != seen.end()) continue;
      seen.push_back(disk.Drive);
      for (int32_t i = 0; i < drives.Count(); ++i)
        if (drives.IsPhysical(i) && drives.Get(i)->Drive == disk.Drive) {
          if (Describe(drives.Get(i), i, m)) out.push_back(m);
          break;
        }
    }
    // Images mounted together are disks all the same, also where a file
    // system at their start (a mirror member, a stripe's first member) made
    // them a volume.
    for (int32_t i = 0; i < drives.Count(); ++i) {
      PDriveInfo d = drives.Get(i);
      if (!d->DriveTypes.Has(dtMounted) || d->IsSubDrive || d->DriveTypes.Has(dtRaid) ||
          d->DriveTypes.Has(dtLVM) || d->DriveTypes.Has(dtWSS) || d->DriveTypes.Has(dtXRaid) ||
          std::find(seen.begin(), seen.end(), d->Drive) != seen.end())
        continue;
      seen.push_back(d->Drive);
      if (Describe(d, i, m)) out.push_back(m);
    }
  } catch (...) {
  }
  return out;
}

bool ReadDisk(const TMemberDisk& d, int64_t ASector, int64_t ACount, std::vector<uint8_t>& ABuffer,
              bool ACheckSystem) {
  ABuffer.clear();
  const int32_t B = d.BytesPerSector;
  if (!d.Drive || !General || B <= 0 || ASector < 0 || ACount <= 0 || ASector >= d.Sectors ||
      ACount > d.Sectors - ASector || !SetByteArrayLength(ABuffer, MulClamp(ACount, B)))
    return false;
  std::fill(ABuffer.begin(), ABuffer.end(), 0);
  const bool ok = General->ReadSectors(d.Drive, d.Drive->FirstSector + ASector, ACount, ABuffer.data(),
                                       ACheckSystem) > 0;
  ApplicationProcessMessages();
  return ok;
}

}  // namespace ctlraid
