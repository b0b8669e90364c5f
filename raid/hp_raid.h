#pragma once
// HP Smart Array controller records: a disk record some 63,000 sectors
// before the end of every member names the disk's slot, and the
// logical-drive records after it describe every logical drive of the
// controller by the slots of its members. Each record has a second place
// 320 sectors further on, used when the first holds none.
#include <cstdint>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace hp {

constexpr uint64_t kSignature = 0x5349525F41535048ull;  // "HPSA_RIS", little-endian
constexpr int64_t kDiskRecord[2] = {63488, 63168};      // sectors before the end
constexpr int64_t kDriveRecords[2] = {63432, 63112};
constexpr int64_t kDiskSlot = 0;
constexpr int64_t kDiskSignature = 8;
// Logical-drive entries: 4 sectors and 32 bytes apart.
constexpr int64_t kEntries = 65;
constexpr int64_t kEntrySectors = 4;
constexpr int64_t kEntryStep = 32;
constexpr int64_t kLdId = 8;
constexpr int64_t kLdMembers = 145;
constexpr int64_t kLdLevel = 147;
constexpr int64_t kLdSlots = 152;
constexpr int64_t kLdStripeCode = 604;
constexpr int64_t kLdParityGroups = 612;
constexpr int64_t kLdSize = 616;        // big-endian, 512-byte sectors
constexpr int64_t kLdMemberSize = 640;  // big-endian, sectors
constexpr int32_t kMaxMembers = 128;

struct TDisk {
  int32_t DiskNumber = -1;
  int32_t PosInSlot = 0;
};
struct TRaid {
  int64_t ID = 0;
  int32_t OndiskRaidType = 0;
  TRaidType RaidType = rtAuto;
  int32_t BlockSize = 0;
  int32_t DisksInGroup = 0;
  int64_t DiskSize = 0;  // sectors
  int64_t RaidSize = 0;  // 512-byte sectors
  std::vector<int32_t> Disks;  // member slots
};

// The slot of a disk record; false without the signature.
bool DecodeDiskRecord(TBytesView sector, int32_t& slot);
// The sector (from the walk's start) and byte of entry i.
void EntryPlace(int64_t i, int32_t bytesPerSector, int64_t& sector, int64_t& byte);
// One logical-drive entry at byte e of its buffer. False when the entry ends
// the walk (id 0, no members, or fields beyond the buffer).
bool DecodeEntry(TBytesView buf, int64_t e, TRaid& out);

}  // namespace hp
