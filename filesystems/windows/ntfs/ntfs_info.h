#pragma once
// Per-drive state of the NTFS reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>

struct TNTFSInfo {
  int32_t MFTRecordSize = 1024;
  bool CanBeTruncated = true;
  int64_t LastMFTNumber = -1;
};
