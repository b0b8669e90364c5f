#pragma once
// GEOM Vinum: every drive of a configuration carries a header at byte 4096
// (its name and the length of the configuration text) and two copies of the
// text configuration from byte 4608, one object per line ("plex ...",
// "sd ..."). Only plexes and subdisks matter for describing the layouts.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace vinum {

constexpr int64_t kHeader = 4096;  // bytes from the drive's start
constexpr uint64_t kMagic = 0x56494E554D2D3100;  // "VINUM-1" and a zero byte
constexpr int64_t kConfigLength = 8;             // 64-bit, big-endian
constexpr int64_t kDriveName = 48;
constexpr int64_t kDriveNameBytes = 32;
constexpr int64_t kConfig = 4608;
// Each copy is read as at most this many sectors (and one more when it does
// not start on a sector).
constexpr int64_t kMaxConfigSectors = 1024;

struct THeader {
  int64_t ConfigLength = 0;
  std::string Name;
};
struct TPlex {
  std::string Name, Volume;
  int32_t OndiskRaidType = 0;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;  // bytes
};
struct TSubDisk {
  std::string Name, Drive, Plex;
  int64_t Offset = 0;      // bytes into its drive
  int64_t Size = 0;        // bytes
  int64_t PlexOffset = 0;  // bytes into its plex
};
// A configuration names far fewer objects; more would only make the
// matching of subdisks to plexes slow and list a disk per plex.
constexpr size_t kMaxPlexes = 256;
constexpr size_t kMaxSubDisks = 1024;

struct TConfig {
  std::vector<TPlex> Plexes;
  std::vector<TSubDisk> SubDisks;
  std::set<std::string> PlexNames, SubDiskNames;
};

bool DecodeHeader(TBytesView sector, THeader& out);
// The value after "keyword " in line (case-insensitive, the first whole
// word that matches); empty when there is none.
std::string Value(const std::string& line, const std::string& keyword);
// A count of sectors as written ("265s" or "265"); 0 for anything that is
// not a whole number.
int64_t Number(const std::string& value);
// Adds the plexes and subdisks of one configuration text whose names are
// new; numbers are scaled by bps.
void ParseConfig(const std::string& text, int32_t bps, TConfig& config);

}  // namespace vinum
