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

// The disk as the partition-table reading saw it when there is one, so no
// reader reads the table again; a mounted image is the whole file.
bool Describe(const TDrives& drives, PDriveInfo d, int32_t number, TMemberDisk& out) {
  if (!d || TDrives::IsRaid(d)) return false;
  int32_t B = 0;
  int64_t bytes = 0;
  for (const TPhysicalDrive& disk : drives.FPhysicalDrives)
    if (disk.Drive == d->Drive && TDrives::IsPhysical(d)) {
      B = disk.BytesPerSector;
      bytes = disk.DiskSize;
      break;
    }
  if (B <= 0) B = drives.GetBytesPerSector(d);
  if (bytes <= 0) bytes = MulClamp(d->SectorsCount, B > 0 ? B : 0);
  if (d->DriveTypes.Has(dtMounted) && !d->DriveTypes.Has(dtVM) && !d->IsSubDrive && d->FirstSector == 0) {
    const int64_t file = TDrives::MountFileSize(d->Drive);
    if (file > 0) bytes = file;
  }
  if (B <= 0 || bytes <= 0) return false;
  out.Number = number;
  out.Drive = d;
  out.BytesPerSector = B;
  out.Sectors = bytes / B;
  return out.Sectors > 0;
}

}  // namespace

std::vector<TMemberDisk> MemberDisks(TDrives& drives, int32_t ADriveNumber) {
  std::vector<TMemberDisk> out;
  TMemberDisk m;
  if (ADriveNumber >= 0) {
    if (Describe(drives, drives.Get(ADriveNumber), ADriveNumber, m)) out.push_back(m);
    return out;
  }
  ForEachMemberCandidate(drives, [&](int32_t i, const TPhysicalDrive*) {
    if (Describe(drives, drives.Get(i), i, m)) out.push_back(m);
  });
  return out;
}

bool ReadDisk(const TMemberDisk& d, int64_t ASector, int64_t ACount, std::vector<uint8_t>& ABuffer,
              bool ACheckSystem) {
  const int32_t B = d.BytesPerSector;
  if (!d.Drive || !General || B <= 0 || ASector < 0 || ACount <= 0 || ASector >= d.Sectors ||
      ACount > d.Sectors - ASector) {
    ABuffer.clear();
    return false;
  }
  // A buffer of the right size is read into as it is: a read that succeeds
  // zero-fills what it could not read itself, and one that fails is
  // cleared here. Growing it with zeros first cost the deep DDF look 26 MiB
  // of clearing for every disk.
  const int64_t bytes = MulClamp(ACount, B);
  if (static_cast<int64_t>(ABuffer.size()) != bytes) {
    ABuffer.clear();
    if (!SetByteArrayLength(ABuffer, bytes)) return false;
  }
  const bool ok = General->ReadSectors(d.Drive, d.Drive->FirstSector + ASector, ACount, ABuffer.data(),
                                       ACheckSystem) > 0;
  if (!ok) std::fill(ABuffer.begin(), ABuffer.end(), 0);
  ApplicationProcessMessages();
  return ok;
}

}  // namespace ctlraid
