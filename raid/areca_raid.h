#pragma once
// Areca controllers keep their metadata at the start of each member disk: a
// member record at byte 512 naming the set and the disk's place in it, and
// from sector 2 up to 512 volume records describing the volumes carved from
// the set. Numbers are little-endian.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace areca {

constexpr char kMemberMagic[] = "$raidsd$";
constexpr int64_t kMember = 512;  // bytes from the disk's start
constexpr int64_t kTotalDisks = 8;
constexpr int64_t kSetId = 16;
constexpr int64_t kPos = 84;
constexpr int64_t kSetName = 104;
constexpr int64_t kNameBytes = 16;
constexpr char kVolumeMagic[] = "$volume$";
constexpr int64_t kVolumesSector = 2;
constexpr int64_t kVolumesBytes = 65536;
constexpr int64_t kVolumeBytes = 128;
constexpr int64_t kVolumeSize = 8;     // 32-bit, 512-byte sectors
constexpr int64_t kVolumeStart = 12;   // 32-bit, units of kStartUnit
constexpr int64_t kVolumeStripe = 40;  // 16-bit, 512-byte sectors
constexpr int64_t kVolumeLevel = 44;
constexpr int64_t kVolumeName = 52;
constexpr int64_t kStartUnit = 262144;
// The data of every volume begins this far past its stated start.
constexpr int64_t kStartBias = 266240;
// A set names its disk count in 16 bits; no controller joins more than this
// many, and a larger count would only make every volume a long list of
// absent members.
constexpr int32_t kMaxDisks = 256;

struct TMember {
  int32_t TotalDisks = 0;
  uint16_t Id = 0;
  int32_t Pos = 0;
  std::string Name;
};
struct TVolume {
  int32_t OndiskRaidType = 0;
  int64_t Size = 0;        // bytes
  int64_t DiskOffset = 0;  // bytes from each member's start
  int32_t BlockSize = 0;   // bytes
  std::string Name;
};

// head: the drive's first bytes (the member record at byte 512).
bool DecodeMember(TBytesView head, TMember& out);
// Every volume record of the area read from sector 2, in order.
std::vector<TVolume> DecodeVolumes(TBytesView area);
// The level code as the RAID service names it, for a set of totalDisks.
void MapLevel(int32_t code, int32_t totalDisks, TRaidType& type, TRaidBlockOrder& order);

}  // namespace areca
