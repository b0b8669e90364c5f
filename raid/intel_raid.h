#pragma once
// Intel firmware RAID (Matrix Storage) metadata: one block near the end of
// every member disk, whose first sector is the disk's second-to-last and
// whose further sectors lie below it. Every field is little-endian. A set
// deleted in the firmware keeps its block with the first signature byte
// changed. Members are named by the serial numbers of their disks.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace imsm {

constexpr char kSignature[] = "Intel Raid ISM Cfg Sig. ";
constexpr int64_t kSignatureBytes = 24;
constexpr int64_t kDiskCount = 56;
constexpr int64_t kFirstDisk = 216;
constexpr int64_t kDiskBytes = 48;
constexpr int64_t kDiskSerial = 0;
constexpr int64_t kDiskSerialBytes = 16;
constexpr int64_t kDiskSizeLow = 16;
constexpr int64_t kDiskPosition = 21;
constexpr int64_t kVolName = 0;
constexpr int64_t kVolNameBytes = 16;
constexpr int64_t kVolSize = 16;
constexpr int64_t kVolStripe = 124;  // sectors
constexpr int64_t kVolLevel = 127;
constexpr int64_t kVolMembers = 128;
// The last sectors read, and the image made of them.
constexpr int64_t kTailSectors = 6;
constexpr int64_t kImageSectors = 4;
// A deleted set keeps no disk count: its entries are counted up to the first
// without a size, among at most this many.
constexpr int64_t kMaxDeletedDisks = 32;

struct TDisk {
  std::string Serial;
  int32_t PosInSlot = 0;
};
struct TRaid {
  bool Deleted = false;
  int32_t OndiskRaidType = 0;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;  // bytes; -1 unknown
  int64_t RaidSize = 0;   // bytes
  int32_t DisksInGroup = 0;
  std::string Name;
  int64_t MemberSize = 0;  // bytes
  std::vector<TDisk> Disks;  // the disk entries
  int32_t Members = 0;
};

// The 4-sector image from the disk's last 6 sectors as read.
std::vector<uint8_t> ImageOf(TBytesView tail, int32_t bytesPerSector);
// Decodes the block; false when there is none, or when its disk entries or
// its volume entry would lie outside the image.
bool Decode(TBytesView image, int32_t bytesPerSector, TRaid& out);

}  // namespace imsm
