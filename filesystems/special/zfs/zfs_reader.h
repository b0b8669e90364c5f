#pragma once
// The analysis and file-data entries of the ZFS slot of the reader table:
// datasets and file listing, file bytes, size on disk, over the pool
// layer's block reads.
#include "engine/e_uReaders.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_objects.h"

namespace zfs {

// The block callbacks of the objects layer over a drive of the pool layer;
// IncDataSector is added to every data sector read.
TBlockIO MakeBlockIO(TZFS& AZFS, PDriveInfo ADriveInfo, int32_t IncDataSector = 0);
// The root pointers of the drive's uberblocks, newest first.
TZFSBlkPtrs RootsNewestFirst(TZFS& AZFS, PDriveInfo ADriveInfo);

// What an analysis of drive D lists into: the found-file list, the
// drive's folders, the analysis's stop and progress.
TListingSink AnalysisSink(int32_t D, PDriveInfo d);

void FillDataSetSlot(TZFS& AZFS, TFileSystemReader& r);

}  // namespace zfs
