#pragma once
// Records of the virtual-disk and volume-manager layers carried inside drive
// records.
#include <cstdint>
#include <string>
#include <vector>

#include "raid/raid_types.h"

struct TWSSSegment {
  int64_t Offset = 0;
  int64_t Size = 0;
  TRaidInfo Raid;
};
struct TWSSInfo {
  std::vector<TWSSSegment> Segments;
};

struct TLVMStripe {
  int32_t DriveNumber = -1;
  int64_t StartingSector = 0;
};
struct TLVMThinItem {
  int64_t OffsetSector = 0;
  int64_t FirstSector = 0;
  int64_t SectorCount = 0;
};
struct TLVMThin {
  int32_t DriveNumber = -1;
  std::vector<TLVMThinItem> Items;
};
struct TLVMSegment {
  int64_t Offset = 0;
  int64_t Size = 0;
  TLVMStripe Stripe;
  TRaidInfo Raid;
  TLVMThin Thin;
};
struct TLVMInfo {
  std::string Name;
  std::string ID;
  std::string Path;
  bool IsSimpleLVMOnRaid = false;
  bool IsVMOnLVM = false;
  std::vector<TLVMSegment> Segments;
};

struct TVMGrain {
  int64_t FirstSector = 0;
  int64_t OffsetSector = 0;
  int64_t SectorCount = 0;
};
struct TVMFile {
  std::string Path;
  int64_t FirstSector = 0;
  int64_t SectorCount = 0;
  std::vector<TVMGrain> Grains;
};
struct TVMSnapshot {
  int32_t ParentSnapshot = -1;
  std::vector<TVMFile> Files;
};
struct TVMInfo {
  std::vector<TVMSnapshot> Snapshots;
};
