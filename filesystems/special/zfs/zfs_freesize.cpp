#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_reader.h"

// The free space of a pool is what the newest state's datasets do not use.
int64_t TZFS::GetFreeSize(PDriveInfo ADriveInfo) {
  if (!ADriveInfo || ADriveInfo->BytesPerSector <= 0) return -1;
  const int64_t bytes = MulClamp(ADriveInfo->SectorsCount, ADriveInfo->BytesPerSector);
  try {
    return zfs::GetFreeSize(zfs::MakeBlockIO(*this, ADriveInfo), zfs::RootsNewestFirst(*this, ADriveInfo), bytes);
  } catch (const std::exception&) {
    // The free space is a figure beside the pool, not part of it: it stays
    // unknown, and the analysis of the datasets meets the same trouble and
    // tells it.
    return -1;
  }
}
