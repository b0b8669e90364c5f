#pragma once
// Per-drive state of the HFS+ reader, kept inside TDriveInfo.
#include <cstdint>
#include <vector>

// One extent descriptor of a fork: a run of allocation blocks.
struct THFSFileExtent {
  uint32_t Start = 0;
  uint32_t Count = 0;
};
using THFSFileExtents = std::vector<THFSFileExtent>;

struct THFSJournal {
  uint32_t Info = 0;  // allocation block of the journal info block; 0: none
  int64_t Start = 0;  // bytes from the volume start; 0 with Size when unusable
  int64_t Size = 0;
};

// The special files' extents: the eight of the volume header, and for the
// catalog those the extents overflow file adds when it is longer.
struct THFSSystemFileExtents {
  THFSFileExtents Extents, Catalog, Allocation, Startup, Attributes;
};

struct THFSInfo {
  // The header in use is the alternate copy 1024 bytes before the end.
  bool IsVolumeHeaderCopy = false;
  bool HFSX = false;
  uint32_t BlockSize = 0;
  uint32_t TotalBlocks = 0;
  uint32_t FilesCount = 0;
  uint32_t FoldersCount = 0;
  double CreateDate = 0;  // local time
  THFSJournal Journal;
  THFSSystemFileExtents SystemFiles;
};

struct THFSSystemFileOffset {
  int64_t ID = 0;  // catalog node ID of a special file, 17 for the journal
  uint32_t Block = 0;
};
struct THFSStructure {
  std::vector<int64_t> VolumeHeaders;  // sectors of the two header copies
  std::vector<THFSSystemFileOffset> SystemFiles;
};
