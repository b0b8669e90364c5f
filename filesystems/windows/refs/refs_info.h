#pragma once
// Per-drive state of the ReFS reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>

struct TReFSInfo {
  int32_t SectorsPerCluster = 0;
};
