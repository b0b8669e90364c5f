#pragma once
// Reads shared by the metadata readers that look at fixed places of a
// member disk: a zero-filled buffer, so a failed read leaves no signature,
// and the disk's true length for a mounted image.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

namespace memberread {

// Sector n of the drive (its own numbering) and count sectors after it.
// False when the place is outside what can be addressed or nothing was read.
inline bool Read(PDriveInfo d, int64_t n, int64_t count, int32_t bps, std::vector<uint8_t>& buf,
                 bool checkSystem = true) {
  buf.clear();
  if (!d || !General || n < 0 || count <= 0 || bps <= 0 || !SetByteArrayLength(buf, MulClamp(count, bps)))
    return false;
  std::fill(buf.begin(), buf.end(), 0);
  if (d->FirstSector > INT64_MAX - n) return false;
  const bool ok = General->ReadSectors(d, d->FirstSector + n, count, buf.data(), checkSystem) > 0;
  ApplicationProcessMessages();
  return ok;
}

inline int32_t BytesPerSector(const TDrives* drives, PDriveInfo d) {
  const int32_t b = drives && d ? drives->GetBytesPerSector(d) : 0;
  return b > 0 ? b : 512;
}

// The sectors of a drive examined as a member disk. A mounted image is the
// whole file, also where a file system at its start (the first member of a
// stripe holds the set's boot sector) made it a volume of the size that file
// system claims: metadata at the end of the disk lies past that size.
inline int64_t DiskSectors(PDriveInfo d, int32_t bps) {
  if (!d || bps <= 0) return 0;
  if (d->DriveTypes.Has(dtMounted) && !d->DriveTypes.Has(dtVM) && !d->IsSubDrive && d->FirstSector == 0) {
    const int64_t file = TDrives::MountFileSize(d->Drive);
    if (file > 0) return file / bps;
  }
  return d->SectorsCount;
}

}  // namespace memberread
