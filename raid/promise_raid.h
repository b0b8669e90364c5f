#pragma once
// Promise FastTrak sets and 3Ware controller units: each member disk carries
// a block near its end. Promise's names the set, the disk's place in it and
// the layout; 3Ware's disk control block names the unit, the disk's slot,
// the layout and every member with its size.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace promise {

constexpr char kSignature[] = "Promise Technolo";
constexpr int64_t kSignatureBytes = 16;
constexpr int64_t kBlockBack = 63;  // the block starts this many sectors before the end
constexpr int64_t kBlockSectors = 4;
// The disk's own entry (flags, place, channel, device, 64-bit id) opens the
// second sector; the set's status byte sits just before the level, so the
// place and the shift are read where the controller writes them, not from
// the id or the status.
constexpr int64_t kPosition = 517;
constexpr int64_t kStripeShift = 545;  // block size = 2^shift sectors
constexpr int64_t kLevel = 543;
constexpr int64_t kTotalDisks = 544;
constexpr int64_t kDisksInGroup = 546;
constexpr int64_t kName = 660;
constexpr int64_t kNameBytes = 32;  // blank-padded, no zero byte when full
// The set's data ends this many sectors before the end of every disk.
constexpr int64_t kReserved = 131072;

struct TBlock {
  int32_t Pos = 0;
  int32_t Shift = 0;
  int32_t Level = 0;
  int32_t TotalDisks = 0;
  int32_t DisksInGroup = 0;
  std::string Name;
};
bool Decode(TBytesView block, TBlock& out);
// The level of a set, false for a code no set has.
bool LevelOf(const TBlock& b, TRaidType& type, TRaidBlockOrder& order);

}  // namespace promise

namespace threeware {

constexpr char kSignature[] = "3WareDCB";
constexpr int64_t kBlockBack[2] = {1020, 10236};
constexpr int64_t kBlockSectors = 8;
constexpr int64_t kSignatureAt = 8;
constexpr int64_t kSlot = 26;
constexpr int64_t kUnit = 2048;
constexpr int64_t kUnitId = 0;
constexpr int64_t kTexts = 26;
constexpr int64_t kTextsEnd = 512;
constexpr int64_t kUnitNumber = 816;
constexpr int64_t kDisksInGroup = 824;
constexpr int64_t kLevel = 825;
constexpr int64_t kStripeShift = 826;  // block size = 2^shift sectors
constexpr int64_t kMembers = 844;
constexpr int64_t kMemberBytes = 20;
constexpr uint8_t kTextName = 17;
constexpr uint8_t kTextSerial = 18;
constexpr uint8_t kMemberKind = 12;

struct TMember {
  int32_t Pos = 0;
  int64_t Size = 0;  // sectors
};
struct TBlock {
  int32_t Slot = 0;
  uint32_t UnitId = 0;
  int32_t Level = 0;
  int32_t Shift = 0;
  int32_t DisksInGroup = 0;
  std::string Name;
  std::string Serial;
  std::vector<TMember> Members;
};
bool HasSignature(TBytesView block);
bool Decode(TBytesView block, TBlock& out);

}  // namespace threeware
