#pragma once
// Two small controller formats kept in sectors near the end of each member
// disk: the older Adaptec one (an anchor in the last sector naming a big-
// endian array record with its member table) and Dawicontrol's (one
// little-endian sector holding the member and the array). Newer Adaptec
// controllers write DDF instead.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace adaptec {

// Anchor, in the disk's last sector (the controller's reserved block).
constexpr uint32_t kAnchorMagic = 0x37FC4D1E;
// The table's sector as the controller's own driver finds it: a 32-bit
// pointer in the software half of the block. Blocks that leave it 0 are
// read through the 64-bit value at 48, the start of the area reserved for
// the storage manager, where the table begins.
constexpr int64_t kAnchorRaidTable = 0x104;  // 32-bit
constexpr int64_t kAnchorRecordSector = 48;  // 64-bit
constexpr int64_t kAnchorDiskId = 64;
// Array record, 4 sectors at the sector the anchor names.
constexpr uint32_t kRecordMagic = 0x900765C4;
constexpr int64_t kRecordSectors = 4;
constexpr int64_t kRecordId = 68;
constexpr int64_t kRecordLevel = 73;
constexpr int64_t kRecordSize = 84;    // 64-bit, sectors
// The array line's stripe is a 16-bit count of sectors; the word after it
// is the BIOS's and no part of the size.
constexpr int64_t kRecordStripe = 92;  // 16-bit, sectors
constexpr int64_t kRecordName = 112;
constexpr int64_t kRecordNameBytes = 16;
constexpr int64_t kMembers = 128;
constexpr int64_t kMemberBytes = 64;
constexpr int64_t kMemberId = 4;
constexpr int64_t kMemberSize = 20;  // 64-bit, sectors
constexpr int32_t kMaxMembers = 16;

struct TAnchor {
  uint32_t RaidTable = 0;     // 0: not recorded
  uint64_t RecordSector = 0;
  uint32_t DiskId = 0;
};
struct TMember {
  uint32_t Id = 0;
  int64_t Size = 0;  // bytes
};
struct TArray {
  uint32_t Id = 0;
  int32_t OndiskRaidType = 0;
  TRaidType RaidType = rtAuto;
  int32_t BlockSize = 0;  // bytes
  int64_t Size = 0;       // bytes
  std::string Name;
  std::vector<TMember> Members;
};

bool DecodeAnchor(TBytesView sector, TAnchor& out);
// Sizes in sectors are scaled by bps; a size too large for the field is 0.
bool DecodeArray(TBytesView record, int32_t bps, TArray& out);

}  // namespace adaptec

namespace dawicontrol {

constexpr uint64_t kMagic = 0x10C837;
constexpr int64_t kMagicAt = 4;          // 64-bit
constexpr int64_t kSize = 108;           // 64-bit, 512-byte sectors
constexpr int64_t kId = 268;
constexpr int64_t kStripe = 274;         // 16-bit, 512-byte sectors
constexpr int64_t kPosInGroup = 278;
constexpr int64_t kDisksInGroup = 280;
constexpr int64_t kGroupNumber = 281;
constexpr int64_t kDisksInGroupWide = 282;  // when kDisksInGroup holds 255
constexpr int64_t kState = 296;
constexpr int64_t kLevel = 297;
constexpr uint8_t kStateNotMember = 2;
// The record is looked for this many sectors before the end, in order.
constexpr int64_t kPlaces[] = {1, 513, 1025, 1537};

struct TRecord {
  uint32_t Id = 0;
  int32_t OndiskRaidType = 0;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;     // bytes
  int32_t GroupCount = 1;
  int32_t DisksInGroup = 0;
  int64_t Size = 0;          // bytes of the array; 0 = derive
  // The member this sector belongs to.
  bool IsMember = false;
  uint8_t PosInGroup = 0;
  uint8_t GroupNumber = 0;
  int64_t MemberSize = 0;    // bytes
};

bool Decode(TBytesView sector, TRecord& out);

}  // namespace dawicontrol
