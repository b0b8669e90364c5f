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

// A mounted image examined as a member disk is the whole file, also where
// its reader placed the image's own volume further in (an HFS+ volume known
// by the alternate header at the file's end, where a set's data ends): the
// set's metadata and data are counted from the file's first sector.
inline bool WholeImage(PDriveInfo d) {
  return d && d->DriveTypes.Has(dtMounted) && !d->DriveTypes.Has(dtVM) && !d->IsSubDrive &&
         (d->FirstSector == 0 || d->PlacedInImage);
}

// The drive's sector at which its member disk begins.
inline int64_t DiskStart(PDriveInfo d) { return !d || WholeImage(d) ? 0 : d->FirstSector; }

// Sector n of the member disk and count sectors after it.
// False when the place is outside what can be addressed or nothing was read.
inline bool Read(PDriveInfo d, int64_t n, int64_t count, int32_t bps, std::vector<uint8_t>& buf,
                 bool checkSystem = true) {
  buf.clear();
  if (!d || !General || n < 0 || count <= 0 || bps <= 0 || !SetByteArrayLength(buf, MulClamp(count, bps)))
    return false;
  std::fill(buf.begin(), buf.end(), 0);
  const int64_t start = DiskStart(d);
  if (start > INT64_MAX - n) return false;
  const bool ok = General->ReadSectors(d, start + n, count, buf.data(), checkSystem) > 0;
  ApplicationProcessMessages();
  return ok;
}

inline int32_t BytesPerSector(const TDrives* drives, PDriveInfo d) {
  const int32_t b = drives && d ? drives->GetBytesPerSector(d) : 0;
  return b > 0 ? b : 512;
}

// The sectors of a drive examined as a member disk. A mounted image is the
// whole file, also where a file system in it (the first member of a stripe
// holds the set's boot sector) made it a volume of the size that file system
// claims: metadata at the end of the disk lies past that size.
inline int64_t DiskSectors(PDriveInfo d, int32_t bps) {
  if (!d || bps <= 0) return 0;
  if (WholeImage(d)) {
    const int64_t file = TDrives::MountFileSize(d->Drive);
    if (file > 0) return file / bps;
  }
  return d->SectorsCount;
}

}  // namespace memberread
