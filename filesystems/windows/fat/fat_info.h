#pragma once
// Per-drive state of the FAT reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>

struct TFATInfo {
};
