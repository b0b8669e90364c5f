// UFS superblock recognition (both generations, both byte orders), the
// volume description, the placing of a volume found at a superblock copy,
// and the cylinder-group geometry the other parts use.
#include <algorithm>
#include <cmath>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ufs/e_uUFS.h"

namespace {

// Superblock fields, offsets from its start.
constexpr int64_t kSbOffsetSuperblock = 8;
constexpr int64_t kSbOffsetGroupHeader = 12;
constexpr int64_t kSbOffsetInodes = 16;
constexpr int64_t kSbGroupOffsetStep = 24;  // UFS1
constexpr int64_t kSbGroupMask = 28;        // UFS1
constexpr int64_t kSbSize1 = 36;            // UFS1, fragments
constexpr int64_t kSbGroups = 44;
constexpr int64_t kSbBlockBytes = 48;
constexpr int64_t kSbFragmentBytes = 52;
constexpr int64_t kSbFragsPerBlock = 56;
constexpr int64_t kSbSectorsPerFragment = 124;  // UFS1
constexpr int64_t kSbInodesPerGroup = 184;
constexpr int64_t kSbFragsPerGroup = 188;
constexpr int64_t kSbFreeBlocks1 = 196;
constexpr int64_t kSbFreeInodes1 = 200;
constexpr int64_t kSbMountPath = 212, kSbMountPathLength = 468;
constexpr int64_t kSbVolumeName2 = 680;
constexpr int64_t kSbFreeBlocks2 = 1016;
constexpr int64_t kSbFreeInodes2 = 1024;
constexpr int64_t kSbSize2 = 1080;
constexpr int64_t kSbMagic = 1372;
constexpr int64_t kSbBytes = 1376;
constexpr int64_t kVolumeNameLength = 32;

constexpr uint32_t kMagicUFS1 = 0x00011954;
constexpr uint32_t kMagicUFS2 = 0x19540119;
constexpr uint32_t kGroupMagic = 0x00090255;
constexpr int64_t kGroupMagicAt = 4, kGroupNumberAt = 12;
// Where a group's header says its map of free fragments lies: a bit per
// fragment of the group, set when the fragment is free.
constexpr int64_t kGroupFreeMapAt = 96;

// Where else a system of this kind may keep its one superblock: a volume
// made with small blocks keeps a UFS2 superblock at 8 KiB, and the old
// places 0 and 256 KiB are still read by the BSD kernels.
constexpr int64_t kOtherPlaces[] = {8192, 65536, 0, 262144};

// The format's own limits: fragments of 512 bytes to 64 KiB, at most 8 in
// a block, blocks of at most 64 KiB. A record outside them would have the
// reader divide by zero, shift or allocate without bound.
constexpr uint32_t kMinFragment = 512, kMaxFragment = 65536, kMaxBlock = 65536;
constexpr uint32_t kMaxFragsPerBlock = 8;

constexpr int64_t kMaxGroups = int64_t{1} << 24;

bool IsPow2(uint64_t v) { return v && !(v & (v - 1)); }

}  // namespace

TUFS* UFS = nullptr;

int64_t TUFS::InodeSize(const TDriveInfo* d) { return d && d->FileSystem == fsUFS1 ? 128 : 256; }

int64_t TUFS::GroupBaseOffset(const TDriveInfo* d, int64_t g) {
  if (!d || d->FileSystem != fsUFS1 || d->UFSInfo.BaseOffsetCycle == 0 || g < 0) return 0;
  return (g % d->UFSInfo.BaseOffsetCycle) * int64_t{d->UFSInfo.BaseOffsetDelta};
}

bool TUFS::IsSystemFilled(const TDriveInfo* d) {
  if (!d) return false;
  const TUFSInfo& u = d->UFSInfo;
  return u.OffsetSuperblock && u.OffsetGroupDescriptor && u.OffsetInodes && u.TotalGroups && u.BlockSize &&
         u.InodesPerGroup && u.BlocksPerGroup;
}

int64_t TUFS::PrimaryPlace(const TDriveInfo* d) {
  if (!d || d->FileSystem == fsUFS1) return kPrimaryUFS1;
  const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
  return d->UFSInfo.SuperBlockSector == kSmallUFS2 / bps ? kSmallUFS2 : kPrimaryUFS2;
}

bool TUFS::ParseSuperblock(PDriveInfo d, TBytesView buf, int64_t AStart, bool AUFS2, TByteOrder AOrder) {
  if (!d) return false;
  if (d->BytesPerSector <= 0) {
    d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (d->BytesPerSector <= 0) d->BytesPerSector = 512;
    d->DefaultBytesPerSector = d->BytesPerSector;
  }
  const TBytesView sb = buf.Sub(AStart, kSbBytes);
  if (!sb.Data) return false;
  auto u32 = [&](int64_t at) { return static_cast<uint32_t>(BytesToInt(sb, AOrder, at, 4)); };
  auto u64 = [&](int64_t at) { return BytesToInt(sb, AOrder, at, 8); };
  if (u32(kSbMagic) != (AUFS2 ? kMagicUFS2 : kMagicUFS1)) return false;
  TUFSInfo& u = d->UFSInfo;
  u.ByteOrder = AOrder;
  u.OffsetSuperblock = u32(kSbOffsetSuperblock);
  u.OffsetGroupDescriptor = u32(kSbOffsetGroupHeader);
  u.OffsetInodes = u32(kSbOffsetInodes);
  u.TotalGroups = u32(kSbGroups);
  u.BlockSize = u32(kSbFragmentBytes);
  u.InodesPerGroup = u32(kSbInodesPerGroup);
  u.BlocksPerGroup = u32(kSbFragsPerGroup);
  if (AUFS2) {
    u.BaseOffsetDelta = 0;
    u.BaseOffsetCycle = 1;
    u.TotalBlocks = static_cast<int64_t>(std::min<uint64_t>(u64(kSbSize2), INT64_MAX / 2));
  } else {
    u.BaseOffsetDelta = u32(kSbGroupOffsetStep);
    u.BaseOffsetCycle = 1;
    const uint32_t mask = u32(kSbGroupMask);
    for (int bit = 0; bit < 32; ++bit)
      if (mask & (1u << bit)) {
        u.BaseOffsetCycle = 1u << bit;
        break;
      }
    if (u.BlockSize == 0) u.BlockSize = static_cast<uint32_t>(MulClamp(u32(kSbSectorsPerFragment), d->BytesPerSector));
    u.TotalBlocks = u32(kSbSize1);
  }
  u.Path = BytesToString(TTextEncoding::Utf8, sb, kSbMountPath, kSbMountPathLength);
  if (u.TotalBlocks == 0) u.TotalBlocks = int64_t{u.TotalGroups} * u.BlocksPerGroup;
  const uint32_t blockBytes = u32(kSbBlockBytes);
  u.FragCount = u.BlockSize ? blockBytes / u.BlockSize : 0;
  if (u.FragCount == 0) u.FragCount = u32(kSbFragsPerBlock);
  if (!IsSystemFilled(d)) return false;
  // Plausibility: every later division and multiplication rests on these.
  if (!IsPow2(u.BlockSize) || u.BlockSize < kMinFragment || u.BlockSize > kMaxFragment ||
      !IsPow2(u.FragCount) || u.FragCount > kMaxFragsPerBlock ||
      uint64_t{u.BlockSize} * u.FragCount > kMaxBlock || u.OffsetSuperblock >= u.BlocksPerGroup ||
      u.OffsetGroupDescriptor >= u.BlocksPerGroup || u.OffsetInodes >= u.BlocksPerGroup ||
      u.TotalBlocks <= 0 || u.TotalBlocks > INT64_MAX / u.BlockSize ||
      u.TotalGroups > u.TotalBlocks / u.BlocksPerGroup + 1 ||
      u.TotalBlocks > int64_t{u.TotalGroups} * u.BlocksPerGroup ||
      MulClamp(u.InodesPerGroup, AUFS2 ? 256 : 128) / u.BlockSize > u.BlocksPerGroup ||
      // A group's header keeps a bit per fragment and per inode of the
      // group within one block.
      u.BlocksPerGroup > uint64_t{u.BlockSize} * u.FragCount * 8 ||
      u.InodesPerGroup > uint64_t{u.BlockSize} * u.FragCount * 8)
    return false;
  if (d == &FTmpDriveInfo) return true;
  const int64_t bps = d->BytesPerSector;
  if (d->SectorsCount <= 0) {
    d->SectorsCount = MulClamp(u.TotalBlocks, u.BlockSize) / bps;
    d->DefaultSectorsCount = d->SectorsCount;
  }
  // The counts of free space are kept up to date in the primary superblock
  // only; the group copies hold those of the day the volume was made.
  if (u.SuperBlockSector == (AUFS2 ? kPrimaryUFS2 : kPrimaryUFS1) / bps ||
      (AUFS2 && u.SuperBlockSector == kSmallUFS2 / bps)) {
    if (AUFS2) {
      d->aFreeSize = MulClamp(static_cast<int64_t>(std::min<uint64_t>(u64(kSbFreeBlocks2), INT64_MAX / 2)),
                              int64_t{u.BlockSize} * u.FragCount);
    } else {
      const long double whole = static_cast<long double>(d->SectorsCount) * bps;
      const long double free = static_cast<long double>(u32(kSbFreeBlocks1)) * u32(kSbFragmentBytes) * u.FragCount;
      const long double total = static_cast<long double>(u.TotalBlocks) * u.BlockSize;
      d->aFreeSize = static_cast<int64_t>(std::llround(std::min<long double>(whole * free / total, INT64_MAX / 2)));
    }
  }
  d->VolumeName = AUFS2 ? BytesToString(TTextEncoding::Utf8, sb, kSbVolumeName2, kVolumeNameLength) : "";
  if (d->VolumeName.empty()) d->VolumeName = BytesToString(TTextEncoding::Utf8, sb, kSbMountPath, kVolumeNameLength);
  const int64_t freeInodes =
      static_cast<int64_t>(std::min<uint64_t>(AUFS2 ? u64(kSbFreeInodes2) : u32(kSbFreeInodes1), INT64_MAX / 2));
  if (freeInodes != 0)
    FTotalInodeCount = std::max<int64_t>(0, int64_t{u.InodesPerGroup} * u.TotalGroups - freeInodes);
  FAnalysedInodeCount = 0;
  return true;
}

bool TUFS::IsPartitionUFS1(TBytesView buf, int64_t AStart) {
  try {
    FTmpDriveInfo.UFSInfo = TUFSInfo{};
    return ParseSuperblock(&FTmpDriveInfo, buf, AStart, false, boLittleEndian) ||
           ParseSuperblock(&FTmpDriveInfo, buf, AStart, false, boBigEndian);
  } catch (const std::exception&) {
    return false;
  }
}

bool TUFS::IsPartitionUFS2(TBytesView buf, int64_t AStart) {
  try {
    FTmpDriveInfo.UFSInfo = TUFSInfo{};
    return ParseSuperblock(&FTmpDriveInfo, buf, AStart, true, boLittleEndian) ||
           ParseSuperblock(&FTmpDriveInfo, buf, AStart, true, boBigEndian);
  } catch (const std::exception&) {
    return false;
  }
}

bool TUFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  try {
    if (!d) return false;
    for (const bool ufs2 : {true, false})
      for (const TByteOrder order : {boLittleEndian, boBigEndian})
        if (ParseSuperblock(d, buf, AStart, ufs2, order)) {
          d->FileSystem = ufs2 ? fsUFS2 : fsUFS1;
          return true;
        }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool TUFS::GetDriveInfo(PDriveInfo d) {
  try {
    if (!d || !General) return false;
    if (d->BytesPerSector < 1) {
      d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
      if (d->BytesPerSector < 1) return false;
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    const int64_t bps = d->BytesPerSector;
    auto tryAt = [&](bool ufs2) {
      std::vector<uint8_t> buf;
      if (!ReadBytes(d, MulClamp(d->UFSInfo.SuperBlockSector, bps), 4 * bps, buf)) return false;
      return ParseSuperblock(d, buf, 0, ufs2, boLittleEndian) || ParseSuperblock(d, buf, 0, ufs2, boBigEndian);
    };
    // Not told where: the kind's own places, the usual one first.
    auto tryKind = [&](bool ufs2) {
      if (d->UFSInfo.SuperBlockSector != 0) return tryAt(ufs2);
      d->UFSInfo.SuperBlockSector = (ufs2 ? kPrimaryUFS2 : kPrimaryUFS1) / bps;
      if (tryAt(ufs2)) return true;
      if (!ufs2) return false;
      d->UFSInfo.SuperBlockSector = kSmallUFS2 / bps;
      if (tryAt(ufs2)) return true;
      d->UFSInfo.SuperBlockSector = 0;
      return false;
    };
    if (d->FileSystem == fsUFS1) return tryKind(false);
    if (d->FileSystem == fsUFS2) return tryKind(true);
    // Not told which: the kinds in the order recognition tries them.
    const int64_t known = d->UFSInfo.SuperBlockSector;
    if (tryKind(false)) return d->FileSystem = fsUFS1, true;
    d->UFSInfo.SuperBlockSector = known;
    if (tryKind(true)) return d->FileSystem = fsUFS2, true;
    return false;
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading", e);
    return false;
  }
}

bool TUFS::ReadBytes(PDriveInfo d, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AResult,
                     int64_t IncDataSector) {
  if (!d || !General || AByte < 0 || ACount <= 0 || AByte > INT64_MAX / 2) return AResult.clear(), false;
  const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : (Drives ? Drives->GetBytesPerSector(d) : 512);
  if (bps <= 0) return AResult.clear(), false;
  const int64_t first = AByte / bps, inner = AByte % bps;
  const int64_t sectors = (inner + ACount + bps - 1) / bps;
  if (inner == 0 && ACount % bps == 0) {
    // Whole sectors: read in place, into the memory the result already has
    // (the reader zero-fills what it cannot read).
    if (!SetByteArrayLength(AResult, ACount)) return AResult.clear(), false;
    const int got = General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, AResult.data());
    if (got <= 0) std::fill(AResult.begin(), AResult.end(), 0);
    return got > 0;
  }
  AResult.clear();
  std::vector<uint8_t> raw;
  if (!SetByteArrayLength(raw, sectors * bps) || !SetByteArrayLength(AResult, ACount)) return false;
  const int got = General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, raw.data());
  std::copy_n(raw.begin() + inner, ACount, AResult.begin());
  return got > 0;
}

void TUFS::GetFirstSectorFromSuperblock(PDriveInfo AParent, PDriveInfo d, int64_t ASuperBlockSector,
                                        bool& ASuperBlockCopy) {
  ASuperBlockCopy = false;
  if (!AParent || !d) return;
  try {
    const TUFSInfo& u = d->UFSInfo;
    const int64_t bps = d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    const int64_t at = AParent->FirstSector + ASuperBlockSector;
    const int64_t primary = d->FileSystem == fsUFS1 ? kPrimaryUFS1 : kPrimaryUFS2;
    auto place = [&](int64_t first) {
      d->FirstSector = first;
      d->UFSInfo.SuperBlockSector = at - first;
    };
    place(at - primary / bps);
    if (!IsSystemFilled(d) || !General) return;
    // The group number in the header at an absolute sector, -1 when there
    // is no valid header there.
    auto header = [&](int64_t sector) -> int64_t {
      if (sector < 0) return -1;
      std::vector<uint8_t> buf(static_cast<size_t>(bps), 0);
      General->ReadSectors(AParent, sector, 1, buf.data());
      const TBytesView v(buf);
      if (BytesToInt(v, u.ByteOrder, kGroupMagicAt, 4) != kGroupMagic) return -1;
      const int64_t g = static_cast<int64_t>(BytesToInt(v, u.ByteOrder, kGroupNumberAt, 4));
      return g <= int64_t{u.TotalGroups} - 1 ? g : -1;
    };
    const int64_t headerBytes = MulClamp(u.OffsetGroupDescriptor, u.BlockSize);
    if (header(d->FirstSector + headerBytes / bps) >= 0) return;
    // A copy: the header of its own group follows it.
    const int64_t distance = (int64_t{u.OffsetGroupDescriptor} - u.OffsetSuperblock) * u.BlockSize / bps;
    const int64_t g = header(at + distance);
    if (g >= 0) {
      const int64_t before = GroupBaseOffset(d, g) + int64_t{u.BlocksPerGroup} * g + u.OffsetSuperblock;
      place(at - MulClamp(before, u.BlockSize) / bps);
      ASuperBlockCopy = true;
      return;
    }
    // The one superblock of a volume that keeps it at another of the
    // kind's places: believed only where group 0's header confirms it, so
    // a stray copy does not stand for a second volume.
    for (const int64_t other : kOtherPlaces) {
      if (other == primary) continue;
      const int64_t first = at - other / bps;
      if (first >= AParent->FirstSector && header(first + headerBytes / bps) == 0) {
        place(first);
        return;
      }
    }
    place(at - primary / bps);
  } catch (const std::exception&) {
  }
}

void TUFS::FillStructure(PDriveInfo d, TUFSStructure& AValue) {
  AValue.clear();
  try {
    if (!IsSystemFilled(d)) return;
    const TUFSInfo& u = d->UFSInfo;
    const int64_t primary = PrimaryPlace(d);
    // The superblock's count is a claim: only the groups that start on the
    // device are there (a volume cut short, or damage, claims millions).
    int64_t groups = std::min<int64_t>(u.TotalGroups, kMaxGroups);
    if (d->SectorsCount > 0 && d->BytesPerSector > 0) {
      const int64_t fragments = MulClamp(d->SectorsCount, d->BytesPerSector) / u.BlockSize;
      groups = std::min(groups, fragments / u.BlocksPerGroup + (fragments % u.BlocksPerGroup ? 1 : 0));
    }
    for (int64_t g = 0; g < groups; ++g) {
      TUFSStructureGroup s;
      s.Offset = g * u.BlocksPerGroup;
      const int64_t base = GroupBaseOffset(d, g) + s.Offset;
      s.DescriptorGroup = base + u.OffsetGroupDescriptor;
      s.Inodes = base + u.OffsetInodes;
      s.SuperBlock = g == 0 ? primary / u.BlockSize : base + u.OffsetSuperblock;
      AValue.push_back(s);
    }
  } catch (const std::exception&) {
    AValue.clear();
  }
}

bool TUFS::ReadFreeMap(PDriveInfo d, int64_t g, std::vector<uint8_t>& AMap) {
  AMap.clear();
  if (!IsSystemFilled(d)) return false;
  const TUFSInfo& u = d->UFSInfo;
  const int64_t bs = u.BlockSize, block = bs * u.FragCount;
  const int64_t header = GroupBaseOffset(d, g) + g * int64_t{u.BlocksPerGroup} + u.OffsetGroupDescriptor;
  if (header <= 0 || header >= u.TotalBlocks) return false;
  std::vector<uint8_t> buf;
  if (!ReadBytes(d, MulClamp(header, bs), block, buf)) return false;
  const TBytesView v(buf);
  const int64_t bytes = (int64_t{u.BlocksPerGroup} + 7) / 8;
  const int64_t at = static_cast<int64_t>(BytesToInt(v, u.ByteOrder, kGroupFreeMapAt, 4));
  if (BytesToInt(v, u.ByteOrder, kGroupMagicAt, 4) != kGroupMagic ||
      static_cast<int64_t>(BytesToInt(v, u.ByteOrder, kGroupNumberAt, 4)) != g || !v.Contains(at, bytes))
    return false;
  AMap.assign(buf.begin() + at, buf.begin() + at + bytes);
  return true;
}
