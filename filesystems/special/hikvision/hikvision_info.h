#pragma once
// Per-drive record of the video-recorder file system: where its areas lie,
// as its master sector (or the copy of it) says. All offsets and sizes are
// in bytes from the start of the file system.
#include <cstdint>

struct THikvisionInfo {
  bool MasterSectorCopy = false;  // the master sector in use is the copy
  // Placed from an index alone, at the start of the drive the search met it
  // on: nothing on the disk says where the file system really starts, so
  // the places of its recordings are a guess.
  bool StartGuessed = false;
  int64_t SystemLogsOffset = 0;
  int64_t SystemLogsSize = 0;
  int64_t DataAreaOffset = 0;
  int64_t DataBlockSize = 0;
  uint32_t DataBlockCount = 0;
  int64_t HikBtree1Offset = 0;
  uint32_t HikBtree1Size = 0;
  int64_t HikBtree2Offset = 0;
  uint32_t HikBtree2Size = 0;
};
