#pragma once
// Apple software RAID: every member partition keeps a 4 KiB header in its
// last whole 4 KiB block: the set's and the member's identifiers, the size
// of the member's data and a property list (XML) naming the level, the
// chunk size and the members in set order. A mirror of stripe sets has a
// second header 32 sectors below the first: the outer set, whose members
// are the inner sets' identifiers.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace appleraid {

constexpr char kMagic[] = "AppleRAIDHeader";
constexpr int64_t kMagicBytes = 16;
constexpr int64_t kSetId = 16;
constexpr int64_t kMemberId = 80;
constexpr int64_t kIdBytes = 64;
constexpr int64_t kDataSize = 144;  // 64-bit, bytes
constexpr int64_t kPlist = 152;
constexpr int64_t kBlock = 4096;
// The outer header of a nested set, in sectors below the member's header.
constexpr int64_t kOuterBack = 32;
// More members than this in one property list is no header of a real set.
constexpr size_t kMaxMembers = 256;

struct THeader {
  std::string RaidUUID;
  std::string MemberUUID;
  uint64_t DataSize = 0;
  std::string Plist;
};

struct TSet {
  std::string OndiskRaidType;
  TRaidType RaidType = rtAuto;
  int32_t BlockSize = 0;
  int32_t DisksInGroup = 0;
  std::string RaidUUID;
  std::string Name;
  std::vector<std::string> Partitions;
};

bool DecodeHeader(TBytesView block, THeader& out);
// The set a header describes, its keys applied in the order they appear.
// outer: the header lay below the member's own (a mirror of stripe sets).
TSet ParseSet(const THeader& h, bool outer);
// "32768" and "0x8000" alike; false for anything else.
bool ParseChunk(const std::string& text, int32_t& out);

}  // namespace appleraid
