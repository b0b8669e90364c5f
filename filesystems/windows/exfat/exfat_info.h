#pragma once
// Per-drive state of the exFAT reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>

struct TexFATInfo {
  int32_t SectorsPerCluster = 0;
};
