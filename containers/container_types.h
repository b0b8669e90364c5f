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
using TLVMSegments = std::vector<TLVMSegment>;
struct TLVMInfo {
  std::string Name;
  std::string ID;
  std::string Path;
  bool IsSimpleLVMOnRaid = false;
  bool IsVMOnLVM = false;
  std::vector<TLVMSegment> Segments;
};

// One run of a virtual disk's sectors. OffsetSector is where the run lies in
// its container in 512-byte sectors, -1 when the parent layer holds it (zeros
// without a parent), -2 when it reads as zeros, -3 when the container's own
// map of it could not be read (a table past the end of a cut file): those
// sectors are unreadable, never the parent's. A compressed run is one grain
// whose stored form starts at OffsetSector and must be inflated whole.
// Compressed QCOW clusters are packed at byte offsets: Codec tells how the
// stored form is packed, StoredOffset and StoredBytes where it lies and how
// long it may be (OffsetSector is then the sector that holds its start).
enum TVMCodec : uint8_t { vcVMDK, vcDeflate, vcZstd };
struct TVMGrain {
  int64_t FirstSector = 0;
  int64_t OffsetSector = 0;
  int64_t SectorCount = 0;
  bool Compressed = false;
  TVMCodec Codec = vcVMDK;
  uint32_t StoredBytes = 0;
  int64_t StoredOffset = 0;
};
struct TVMFile {
  std::string Path;
  int64_t FirstSector = 0;
  int64_t SectorCount = 0;
  std::vector<TVMGrain> Grains;
};
// ParentSnapshot: the index of the parent's snapshot in the chain, -1 when
// the container names no parent, VM_PARENT_LACKING when it names one that
// could not be used (gone, refused, unreadable, or not its own): the sectors
// the container leaves to that parent are unreadable, not zeros.
constexpr int32_t VM_PARENT_LACKING = -2;
struct TVMSnapshot {
  int32_t ParentSnapshot = -1;
  std::vector<TVMFile> Files;
};
struct TVMInfo {
  std::vector<TVMSnapshot> Snapshots;
  // For a drive whose own content is the container: where that content starts
  // on the drive's storage (its FirstSector before it became a virtual disk,
  // whose sector 0 it now shows).
  int64_t ContentFirstSector = 0;
};
