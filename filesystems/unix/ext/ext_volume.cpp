// ext superblock recognition, the volume description and the group table.
#include <algorithm>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/ext/ext_layout.h"

using namespace ext;

namespace {

constexpr uint16_t kExtMagic = 0xEF53;
constexpr uint32_t kCompatJournal = 0x4;
constexpr uint32_t kCompatSparseSuper2 = 0x200;
constexpr uint32_t kRoCompatSparseSuper = 0x1;
constexpr uint32_t kIncompatFileType = 0x2;
constexpr uint32_t kIncompatMetaBg = 0x10;
constexpr uint32_t kIncompatExtents = 0x40;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kIncompatFlexBg = 0x200;
constexpr uint32_t kIncompatEaInode = 0x400;
// Largest log2 of the block size the reader accepts (64 KiB blocks).
constexpr uint32_t kMaxLogBlockSize = 6;
// Most groups a volume is described with: 512 TiB of 4 KiB blocks, about
// 500 MiB of group records.
constexpr int64_t kMaxGroups = int64_t{1} << 22;
// Group sizes (in blocks) a superblock copy is looked for by: mke2fs takes
// no group smaller than 256 blocks; clusters of blocks (bigalloc) make
// groups of 8 x block-size clusters, up to 2^16 blocks a cluster.
constexpr int64_t kMinGroupBlocks = 256;
constexpr int64_t kMaxGroupBlocks = int64_t{1} << 31;

int64_t DivUp(int64_t a, int64_t b) { return b <= 0 ? 0 : a / b + (a % b ? 1 : 0); }

}  // namespace

TExtX* ExtX = nullptr;

bool TExtX::IsPartition(TBytesView buf, int64_t AStart) const {
  if (!buf.Contains(AStart, sb::SIZE)) return false;
  const TBytesView sb = buf.Sub(AStart, sb::SIZE);
  const uint32_t logBlock = sb.LE32(sb::LOG_BLOCK_SIZE);
  return sb.LE32(sb::INODES_COUNT) != 0 && logBlock <= kMaxLogBlockSize && sb.LE32(sb::BLOCKS_PER_GROUP) != 0 &&
         sb.LE32(sb::CLUSTERS_PER_GROUP) != 0 && sb.LE32(sb::INODES_PER_GROUP) != 0 && sb.LE16(sb::MAGIC) == kExtMagic && sb.LE32(sb::REVISION) <= 16;
}

TFileSystem TExtX::GetFileSystem(TBytesView buf, int64_t AStart) const {
  const TBytesView sb = buf.Sub(AStart, sb::SIZE);
  const uint32_t incompat = sb.LE32(sb::FEATURE_INCOMPAT);
  if (incompat & (kIncompatExtents | kIncompatFlexBg | kIncompatEaInode)) return fsExt4;
  if (sb.LE32(sb::FEATURE_COMPAT) & kCompatJournal) return fsExt3;
  return fsExt2;
}

bool TExtX::IsSystemFilled(const TDriveInfo* d) {
  if (!d) return false;
  const TExtXInfo& x = d->ExtXInfo;
  return x.TotalInodeCount && x.TotalBlockCount && x.BlockSize && x.BlocksPerGroup &&
         x.InodesPerGroup && x.InodeSize && x.FlexibleBlockGroupsSize &&
         x.GroupDescriptorsRecordSize;
}

bool TExtX::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart, bool AdditionalCheck) {
  if (!d || !buf.Contains(AStart, sb::SIZE)) return false;
  if (d->BytesPerSector <= 0) {
    d->BytesPerSector = SectorSizeOf(d);
    d->DefaultBytesPerSector = d->BytesPerSector;
  }
  const TBytesView sb = buf.Sub(AStart, sb::SIZE);
  if (sb.LE16(sb::MAGIC) != kExtMagic) return false;
  TExtXInfo& x = d->ExtXInfo;
  const uint32_t logBlock = sb.LE32(sb::LOG_BLOCK_SIZE);
  if (logBlock > kMaxLogBlockSize) return false;
  x.TotalInodeCount = sb.LE32(sb::INODES_COUNT);
  x.BlockSize = 1024u << logBlock;
  x.BlocksPerGroup = sb.LE32(sb::BLOCKS_PER_GROUP);
  x.InodesPerGroup = sb.LE32(sb::INODES_PER_GROUP);
  x.LastMountTime = sb.LE32(sb::MOUNT_TIME) ? UnixToDateTime(sb.LE32(sb::MOUNT_TIME)) : 0;
  const uint32_t fragments = sb.LE32(sb::CLUSTERS_PER_GROUP);
  if (x.BlocksPerGroup == 0 || fragments == 0) return false;
  x.ClustersPerGroup = fragments;
  const uint32_t revision = sb.LE32(sb::REVISION);
  if (AdditionalCheck) {
    if (x.BlocksPerGroup % 4 || fragments % 4) return false;
    const uint16_t inodeSize = sb.LE16(sb::INODE_SIZE);
    if (revision != 0) {
      if (inodeSize < 128 || inodeSize > x.BlockSize) return false;
    } else if (inodeSize != 128) {
      return false;
    }
    if (x.InodesPerGroup % 2) return false;
    x.InodeSize = revision ? inodeSize : 128;
  } else {
    x.InodeSize = revision ? sb.LE16(sb::INODE_SIZE) : 128;
  }
  const uint32_t incompat = sb.LE32(sb::FEATURE_INCOMPAT);
  if (incompat & kIncompat64Bit) {
    // The high halves are kept to 31 bits: no real volume comes near, and
    // the counts stay positive in every product below.
    x.TotalBlockCount = sb.LE32(sb::BLOCKS_COUNT_LO) | (int64_t{sb.LE32(sb::BLOCKS_COUNT_HI) & 0x7FFFFFFF} << 32);
    x.FreeBlockCount = sb.LE32(sb::FREE_BLOCKS_COUNT_LO) | (int64_t{sb.LE32(sb::FREE_BLOCKS_COUNT_HI) & 0x7FFFFFFF} << 32);
    x.GroupDescriptorsRecordSize = sb.LE16(sb::DESC_SIZE) ? sb.LE16(sb::DESC_SIZE) : 32;
  } else {
    x.TotalBlockCount = sb.LE32(sb::BLOCKS_COUNT_LO);
    x.FreeBlockCount = sb.LE32(sb::FREE_BLOCKS_COUNT_LO);
    x.GroupDescriptorsRecordSize = 32;
  }
  if (IsHugeSizeClaim(static_cast<uint64_t>(x.TotalBlockCount), x.BlockSize)) return false;
  const uint8_t logFlex = sb.U8(sb::LOG_GROUPS_PER_FLEX);
  x.FlexibleBlockGroupsSize = (incompat & kIncompatFlexBg) ? (logFlex < 31 ? 1u << logFlex : 0) : 1;
  x.HasFileTypeInDirs = (incompat & kIncompatFileType) != 0;
  x.SparseSuper = (sb.LE32(sb::FEATURE_RO_COMPAT) & kRoCompatSparseSuper) != 0;
  x.SparseSuper2 = (sb.LE32(sb::FEATURE_COMPAT) & kCompatSparseSuper2) != 0;
  x.BackupGroups = {sb.LE32(sb::BACKUP_BGS), sb.LE32(sb::BACKUP_BGS + 4)};
  x.MetaBg = (incompat & kIncompatMetaBg) != 0;
  x.FirstMetaBg = x.MetaBg ? sb.LE32(sb::FIRST_META_BG) : 0;
  x.ReservedGdtBlocks = sb.LE16(sb::RESERVED_GDT_BLOCKS);
  std::copy_n(sb.Data + sb::UUID, x.UUID.size(), x.UUID.begin());
  if (!IsSystemFilled(d) || x.BlockSize % 512) return false;
  const int32_t bps = d->BytesPerSector;
  if (bps <= 0) return false;
  if (d->SectorsCount == 0) {
    d->SectorsCount = MulClamp(x.TotalBlockCount, x.BlockSize) / bps;
    d->DefaultSectorsCount = d->SectorsCount;
  }
  x.InodesExtendedAttributes = (incompat & kIncompatEaInode) != 0;
  d->DefaultSectorsPerCluster = x.BlockSize / bps;
  d->aFreeSize = MulClamp(x.FreeBlockCount, x.BlockSize);
  x.LastMountPath = BytesToString(TTextEncoding::Utf8, sb, sb::LAST_MOUNTED, 64);
  d->VolumeName = BytesToString(TTextEncoding::Utf8, sb, 120, 16);
  if (d->VolumeName.empty()) d->VolumeName = x.LastMountPath;
  if (sb.LE32(sb::FEATURE_COMPAT) & kCompatJournal) x.Journal.Inode = sb.LE32(sb::JOURNAL_INODE);
  return true;
}

bool TExtX::GetDriveInfo(PDriveInfo d, bool AFillTable, bool AdditionalCheck) {
  if (!d || !General) return false;
  try {
    const int32_t bps = SectorSizeOf(d);
    if (bps <= 0) return false;
    if (d->ExtXInfo.SuperBlockSector == 0) d->ExtXInfo.SuperBlockSector = 1024 / bps;
    if (!ReadSuperblock(d, d->ExtXInfo.SuperBlockSector, AdditionalCheck) &&
        !(d->ExtXInfo.SuperBlockSector == 1024 / bps && ReadBackupSuperblock(d, AdditionalCheck)))
      return false;
    if (AFillTable) FillGroups(d, true, d->ExtXInfo.Groups);
    return true;
  } catch (const std::exception& e) {
    NoteStopped(Drives, d, "reading", e);
    return false;
  }
}

bool TExtX::ReadSuperblock(PDriveInfo d, int64_t sector, bool AdditionalCheck) {
  const int32_t bps = SectorSizeOf(d);
  // The superblock is 1024 bytes; with 512-byte sectors it spans two.
  const int64_t sectors = std::max<int64_t>(2, DivUp(1024 + 1024 % bps, bps));
  std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps));
  if (General->ReadSectors(d, d->FirstSector + sector, sectors, buf.data()) <= 0) return false;
  // A superblock with an unreadable sector in it is no superblock: its
  // zeros would pass for counts.
  for (const TSectorRange& r : General->FailedSectors())
    if (r.First < d->FirstSector + sector + sectors && d->FirstSector + sector < r.First + r.Count) return false;
  const int64_t at = sector == 1024 / bps ? 1024 % bps : 0;
  return GetDriveInfo(d, TBytesView(buf), at, AdditionalCheck);
}

bool TExtX::ReadBackupSuperblock(PDriveInfo d, bool AdditionalCheck) {
  const int32_t bps = SectorSizeOf(d);
  if (bps <= 0) return false;
  // mke2fs keeps a copy of the superblock at the start of group 1 (with or
  // without sparse superblocks) and the group descriptors in the block after
  // it. A group holds 8 x block-size blocks unless the volume was made
  // otherwise (mke2fs -g, or clusters of blocks): those sizes are tried
  // after it, as powers of two. Group 0 starts at block 1 with 1 KiB
  // blocks, else at block 0 (also with 1 KiB blocks in clusters). Many of
  // these places are the same byte for several block sizes: each is read
  // once, and a copy counts only where its own block and group sizes put
  // group 1.
  std::vector<int64_t> places;
  for (uint32_t logBlock = 0; logBlock <= kMaxLogBlockSize; ++logBlock) {
    const int64_t bs = int64_t{1024} << logBlock;
    places.push_back((8 * bs + (bs == 1024 ? 1 : 0)) * bs);
  }
  for (uint32_t logBlock = 0; logBlock <= kMaxLogBlockSize; ++logBlock) {
    const int64_t bs = int64_t{1024} << logBlock;
    for (int64_t g = kMinGroupBlocks; g <= kMaxGroupBlocks; g *= 2) {
      places.push_back(MulClamp(g, bs));
      if (bs == 1024) places.push_back(MulClamp(g + 1, bs));
    }
  }
  std::vector<int64_t> tried;
  const TExtXInfo kept = d->ExtXInfo;
  const TDriveInfo keptDrive = *d;
  for (const int64_t byteAt : places) {
    if (byteAt % bps || std::find(tried.begin(), tried.end(), byteAt) != tried.end()) continue;
    tried.push_back(byteAt);
    const int64_t sector = byteAt / bps;
    if (d->SectorsCount > 0 && sector + 2 > d->SectorsCount) continue;
    if (ReadSuperblock(d, sector, AdditionalCheck)) {
      const TExtXInfo& x = d->ExtXInfo;
      if (MulClamp(FirstBlockOfGroup(x, 1), int64_t{x.BlockSize}) == byteAt) {
        d->ExtXInfo.SuperBlockSector = sector;
        return true;
      }
      // A superblock that is no group-1 copy here also set the drive's
      // size and name from its own fields.
      *d = keptDrive;
      continue;
    }
    d->ExtXInfo = kept;
  }
  return false;
}

TFileSystem TExtX::RecogniseBackup(PDriveInfo d) {
  if (!d || !General || SectorSizeOf(d) <= 0) return fsUnknown;
  // The copy is read on a probe: the drive's record is the describing
  // step's to fill.
  TDriveInfo probe = *d;
  probe.ExtXInfo = {};
  if (!ReadBackupSuperblock(&probe, true)) return fsUnknown;
  const int32_t bps = SectorSizeOf(d);
  std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(2, DivUp(1024, bps)) * bps));
  if (General->ReadSectors(d, d->FirstSector + probe.ExtXInfo.SuperBlockSector,
                           static_cast<int64_t>(buf.size()) / bps, buf.data()) <= 0)
    return fsUnknown;
  const TBytesView v(buf);
  // Only the copy mke2fs puts in group 1 says which group it lies in.
  if (!IsPartition(v, 0) || v.LE16(sb::BLOCK_GROUP_NR) != 1) return fsUnknown;
  return GetFileSystem(v, 0);
}

void TExtX::GetFirstSectorFromSuperblock(PDriveInfo d, TBytesView buf, int64_t AStart,
                                         bool& ACopy) const {
  const uint16_t g = buf.Sub(AStart, sb::SIZE).LE16(sb::BLOCK_GROUP_NR);
  ACopy = g != 0;
  const int32_t bps = SectorSizeOf(d);
  if (bps <= 0) return;
  // Group g starts at block g x blocks-per-group after the first data
  // block (block 1 on volumes of 1 KiB blocks, where block 0 holds the boot
  // area and the primary superblock).
  const int64_t firstData = buf.Sub(AStart, sb::SIZE).LE32(sb::FIRST_DATA_BLOCK) ? 1 : 0;
  if (g != 0)
    d->ExtXInfo.SuperBlockSector =
        MulClamp(static_cast<int64_t>(g) * d->ExtXInfo.BlocksPerGroup + firstData, d->ExtXInfo.BlockSize) / bps;
  else
    d->ExtXInfo.SuperBlockSector = 1024 / bps;
}

int64_t TExtX::GetMainGroupDescriptorsLocation(const TDriveInfo* d) const {
  const TExtXInfo& x = d->ExtXInfo;
  const int32_t bps = SectorSizeOf(d);
  if (x.SuperBlockSector > 2 && x.BlockSize > 0)
    return MulClamp(x.SuperBlockSector + x.BlockSize / bps, bps) / x.BlockSize;
  return x.BlockSize <= 1024 ? 2 : 1;
}

int64_t TExtX::BlockToSector(const TDriveInfo* d, int64_t block) {
  const int32_t bps = SectorSizeOf(d);
  // A block number from a damaged structure lands far past any device, so
  // its read fails instead of wrapping around to a real sector.
  if (block < 0) return INT64_MAX / 4;
  return std::min<int64_t>(MulClamp(block, d->ExtXInfo.BlockSize) / bps, INT64_MAX / 4);
}

static bool IsPowerOf(int64_t g, int64_t base) {
  if (g < base) return false;
  while (g % base == 0) g /= base;
  return g == 1;
}

int64_t TExtX::FirstDataBlock(const TExtXInfo& x) {
  // Group 0 starts after the boot block on volumes of 1 KiB blocks, but at
  // block 0 on a volume of clusters (bigalloc), whose first cluster holds
  // the boot block too; the superblock stays at byte 1024 either way.
  const bool clusters = x.ClustersPerGroup != 0 && x.ClustersPerGroup < x.BlocksPerGroup;
  return x.BlockSize == 1024 && !clusters ? 1 : 0;
}

int64_t TExtX::FirstBlockOfGroup(const TExtXInfo& x, int64_t g) {
  return FirstDataBlock(x) + MulClamp(g, int64_t{x.BlocksPerGroup});
}

int64_t TExtX::GroupOfBlock(const TExtXInfo& x, int64_t block) {
  if (x.BlocksPerGroup == 0 || block < FirstDataBlock(x)) return -1;
  return (block - FirstDataBlock(x)) / x.BlocksPerGroup;
}

bool TExtX::GroupHoldsSuperblock(const TExtXInfo& x, int64_t g) {
  if (g == 0) return true;
  if (g < 0) return false;
  if (x.SparseSuper2) return g == x.BackupGroups[0] || g == x.BackupGroups[1];
  if (!x.SparseSuper) return true;
  return g == 1 || IsPowerOf(g, 3) || IsPowerOf(g, 5) || IsPowerOf(g, 7);
}

int64_t TExtX::GroupDescriptorBlock(const TDriveInfo* d, int64_t i, int64_t groups, bool ACopy) const {
  const TExtXInfo& x = d->ExtXInfo;
  const int64_t descSize = x.GroupDescriptorsRecordSize;
  if (i < 0 || descSize <= 0 || x.BlockSize < descSize) return -1;
  if (!x.MetaBg || i < x.FirstMetaBg) {
    // One table after the superblock in use; its other copy is the first
    // one's when a copy of the superblock is read, else the one in group 1.
    const int64_t main = GetMainGroupDescriptorsLocation(d);
    if (!ACopy) return main + i;
    const int64_t primary = x.BlockSize <= 1024 ? 2 : 1;
    if (main != primary) return primary + i;
    return groups > 1 ? FirstBlockOfGroup(x, 1) + 1 + i : -1;
  }
  // Meta group i: its descriptors fill the first block of its first group
  // (after the superblock copy when the group holds one), copied in its
  // second group.
  const int64_t g = MulClamp(i, x.BlockSize / descSize) + (ACopy ? 1 : 0);
  if (g >= groups) return -1;
  // Group 0's superblock is the one at byte 1024.
  const int64_t first = g == 0 ? 1024 / x.BlockSize : FirstBlockOfGroup(x, g);
  return first + (GroupHoldsSuperblock(x, g) ? 1 : 0);
}

void TExtX::FillGroups(PDriveInfo d, bool AFillDataBitmap, TExtXGroups& AGroups) {
  AGroups.clear();
  FTotalFolders = 0;
  FAnalyzedFolders = 0;
  if (!IsSystemFilled(d) || !General) return;
  int64_t freeSum = 0;
  try {
    const TExtXInfo& x = d->ExtXInfo;
    const int32_t bps = SectorSizeOf(d);
    const int64_t bs = x.BlockSize;
    if (bps <= 0 || bs % bps) return;
    // A damaged block count must not make a group list larger than the
    // device can hold: the count is capped by the drive's size when known.
    int64_t blocks = x.TotalBlockCount;
    if (d->SectorsCount > 0) {
      const int64_t deviceBlocks = MulClamp(d->SectorsCount, bps) / bs;
      if (deviceBlocks > 0) blocks = std::min(blocks, deviceBlocks);
    }
    const int64_t firstData = FirstDataBlock(x);
    const int64_t n = DivUp(blocks - firstData, x.BlocksPerGroup);
    // The bound is on the groups (a record and a descriptor each), not on
    // the blocks: a volume of clusters holds 2^33 blocks in a few thousand
    // groups. Past it the volume is not listed, and its record says why.
    if (n > kMaxGroups) {
      NoteStopped(Drives, d, "reading of the group descriptors",
                  "its " + std::to_string(n) + " groups are more than the " + std::to_string(kMaxGroups) +
                      " this reader describes");
      return;
    }
    const int64_t descSize = x.GroupDescriptorsRecordSize;
    // The kernel takes descriptor sizes of powers of two from 32 to 1024 bytes.
    if (n <= 0 || descSize < 32 || descSize > 1024 || (descSize & (descSize - 1)) || descSize > bs) return;
    const int64_t perBlock = bs / descSize;
    const int64_t tableBlocks = DivUp(n, perBlock);
    const int64_t spb = bs / bps;
    AGroups.resize(static_cast<size_t>(n));
    for (int64_t g = 0; g < n; ++g) AGroups[g].HasSuperBlockCopy = GroupHoldsSuperblock(x, g);
    // Descriptor blocks are read in runs of those that lie one after the
    // other (the whole table, unless meta groups scatter it), up to 256
    // sectors at a time.
    const int64_t runMax = std::max<int64_t>(1, 256 / spb);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, runMax * bs)) return;
    // Only the primary table is kept up to date; the copy beside each
    // backup superblock is written when the volume is made (or resized)
    // and never since. Per sector of the run: whether its descriptors are
    // the copy's.
    const auto primaryBlock = [&](int64_t i) {
      return x.MetaBg && i >= x.FirstMetaBg ? GroupDescriptorBlock(d, i, n, false) : (bs <= 1024 ? 2 : 1) + i;
    };
    std::vector<bool> fromCopy(static_cast<size_t>(runMax * spb), false);
    int64_t runFirst = -1, runCount = 0;
    bool runGot = false;
    auto load = [&](int64_t i) {
      const int64_t at = GroupDescriptorBlock(d, i, n, false);
      runFirst = i;
      runCount = 1;
      while (runCount < runMax && i + runCount < tableBlocks &&
             GroupDescriptorBlock(d, i + runCount, n, false) == at + runCount)
        ++runCount;
      std::fill(buf.begin(), buf.end(), 0);
      std::fill(fromCopy.begin(), fromCopy.end(), at != primaryBlock(i));
      const int64_t first = BlockToSector(d, at);
      runGot = General->ReadSectors(d, d->FirstSector + first, runCount * spb, buf.data()) > 0;
      // Sectors of the table that cannot be read are taken from the other
      // copy: one bad sector must not cost every group after it.
      const std::vector<TSectorRange> lost = General->FailedSectors();
      for (const TSectorRange& r : lost) {
        const int64_t from = std::max(r.First - d->FirstSector, first);
        const int64_t to = std::min(r.First - d->FirstSector + r.Count, first + runCount * spb);
        for (int64_t s = from; s < to; ++s) {
          uint8_t* into = buf.data() + (s - first) * bps;
          const int64_t other = GroupDescriptorBlock(d, i + (s - first) / spb, n, true);
          if (other >= 0 && General->ReadSectors(d, d->FirstSector + BlockToSector(d, other) + (s - first) % spb, 1,
                                                 into) > 0) {
            runGot = true;
            fromCopy[static_cast<size_t>(s - first)] = other != primaryBlock(i + (s - first) / spb);
          } else
            std::fill(into, into + bps, 0);
        }
      }
    };
    const int64_t flex = x.FlexibleBlockGroupsSize;
    for (int64_t g = 0; g < n; ++g) {
      const int64_t i = g / perBlock;
      if (i < runFirst || i >= runFirst + runCount) load(i);
      // A run read from neither copy leaves its groups undescribed.
      if (!runGot) continue;
      const int64_t descAt = (i - runFirst) * bs + (g % perBlock) * descSize;
      const TBytesView desc = TBytesView(buf).Sub(descAt, descSize);
      // A copy's descriptor may leave bitmaps unwritten and blocks free in a
      // group that has filled since: its flags and counts are not taken,
      // the bitmaps themselves are read (as the kernel keeps them).
      const bool staleTable = fromCopy[static_cast<size_t>(descAt / bps)];
      TExtXGroup& grp = AGroups[g];
      const bool wide = descSize >= 44;
      grp.OwnBlockBitmapLocation =
          desc.LE32(gd::BLOCK_BITMAP_LO) | (wide ? int64_t{desc.LE32(gd::BLOCK_BITMAP_HI)} << 32 : 0);
      grp.OwnInodeBitmapLocation =
          desc.LE32(gd::INODE_BITMAP_LO) | (wide ? int64_t{desc.LE32(gd::INODE_BITMAP_HI)} << 32 : 0);
      grp.OwnInodesLocation = desc.LE32(gd::INODE_TABLE_LO) | (wide ? int64_t{desc.LE32(gd::INODE_TABLE_HI)} << 32 : 0);
      if (g % flex == 0) {
        grp.BlockBitmapLocation = grp.OwnBlockBitmapLocation;
        grp.InodeBitmapLocation = grp.OwnInodeBitmapLocation;
        grp.InodesLocation = grp.OwnInodesLocation;
      }
      grp.BlockBitmapUnwritten = !staleTable && (desc.LE16(gd::FLAGS) & gd::FLAG_BLOCK_UNINIT) != 0;
      grp.InodeBitmapUnwritten = !staleTable && (desc.LE16(gd::FLAGS) & gd::FLAG_INODE_UNINIT) != 0;
      FTotalFolders += desc.LE16(gd::USED_DIRS_COUNT_LO) + (wide ? int64_t{desc.LE16(gd::USED_DIRS_COUNT_HI)} * 65536 : 0);
      const int64_t groupFree = desc.LE16(gd::FREE_BLOCKS_COUNT_LO);
      freeSum += groupFree;
      // The group's data area follows its own metadata.
      const int64_t f = std::min<int64_t>(x.BlocksPerGroup, blocks - FirstBlockOfGroup(x, g));
      int64_t m = 0;
      if (g % flex == 0) {
        int64_t h = x.InodesPerGroup;
        if (g == n - 1 && x.TotalInodeCount % x.InodesPerGroup) h = x.TotalInodeCount % x.InodesPerGroup;
        // The bitmaps of a whole flexible group are reserved, but inode
        // tables exist only for the groups the volume has: a small volume
        // of one group must not seem to have no data area at all.
        const int64_t tables = std::min(flex, n - g);
        m = flex * (DivUp(DivUp(f, 8), bs) + DivUp(DivUp(h, 8), bs)) + tables * DivUp(h * x.InodeSize, bs);
      }
      if (grp.HasSuperBlockCopy)
        m += 1 + (x.MetaBg ? std::min<int64_t>(x.FirstMetaBg, tableBlocks) : tableBlocks) + x.ReservedGdtBlocks;
      if (x.MetaBg && g / perBlock >= x.FirstMetaBg) {
        const int64_t r = g % perBlock;
        if (r == 0 || r == 1 || r == perBlock - 1) ++m;
      }
      grp.DataLocation = FirstBlockOfGroup(x, g) + m;
      if (AFillDataBitmap && (staleTable || groupFree < f - m) && f - m > 0)
        SetByteArrayLength(grp.DataBitmap, (f - m) / 8);
      ApplicationProcessMessages(false);
    }
  } catch (const std::exception& e) {
    // The groups read so far stand; the rest are missing from the table,
    // and the drive's record says why.
    NoteStopped(Drives, d, "reading of the group descriptors", e);
  }
  if (AFillDataBitmap && freeSum == 0)
    for (auto& g : AGroups) g.DataBitmap.clear();
}

void TExtX::ReadInodeBitmap(PDriveInfo d, int64_t g) {
  if (!IsSystemFilled(d) || !General) return;
  TExtXInfo& x = d->ExtXInfo;
  if (x.InodesPerGroup > 0x190000 || g < 0 || g >= static_cast<int64_t>(x.Groups.size())) return;
  const int32_t bps = SectorSizeOf(d);
  const int64_t bs = x.BlockSize;
  if (bps <= 0 || bs % bps) return;
  TExtXGroup& grp = x.Groups[static_cast<size_t>(g)];
  const int64_t bytes = (int64_t{x.InodesPerGroup} + 7) / 8;
  std::vector<uint8_t> map;
  if (!SetByteArrayLength(map, bytes)) return;
  // A group the volume never gave an inode has its bitmap unwritten: every
  // inode in it is free, whatever the block holds.
  if (grp.InodeBitmapUnwritten) {
    grp.InodeBitmap = std::move(map);
    return;
  }
  // Each group's bitmap fills a block of its own, the bits past its inodes
  // set; a flexible group keeps its groups' blocks one after the other from
  // its first group's, where a group's own descriptor does not name one.
  int64_t at = grp.OwnInodeBitmapLocation;
  if (at <= 0) {
    const int64_t first = g - g % x.FlexibleBlockGroupsSize;
    const int64_t base = x.Groups[static_cast<size_t>(first)].InodeBitmapLocation;
    at = base > 0 ? base + (g - first) * DivUp(bytes, bs) : 0;
  }
  if (at <= 0 || at >= x.TotalBlockCount) return;
  const int64_t start = BlockToSector(d, at);
  const int64_t sectors = DivUp(bytes, bps);
  std::vector<uint8_t> piece(static_cast<size_t>(128) * bps);
  for (int64_t off = 0; off < sectors; off += 128) {
    std::fill(piece.begin(), piece.end(), 0);
    const int64_t k = std::min<int64_t>(128, sectors - off);
    // A bitmap sector that cannot be read (a bad sector, a set's missing
    // member) comes back as zeros, which would free every inode in it and
    // turn the live files they hold into deleted ones: the group's bitmap
    // is then not known, and asked about, tells neither way.
    if (General->ReadSectors(d, d->FirstSector + start + off, k, piece.data()) <= 0 ||
        !General->FailedSectors().empty()) {
      grp.InodeBitmapLost = true;
      return;
    }
    OverlayReplay(d, start + off, k, piece.data());
    std::copy_n(piece.begin(), std::min<int64_t>(k * bps, bytes - off * bps), map.begin() + off * bps);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
  grp.InodeBitmap = std::move(map);
}

bool TExtX::IsInodeFree(PDriveInfo d, bool load, uint32_t n) {
  if (!IsSystemFilled(d) || n == 0) return false;
  TExtXInfo& x = d->ExtXInfo;
  const int64_t g = (int64_t{n} - 1) / x.InodesPerGroup;
  if (g >= static_cast<int64_t>(x.Groups.size())) return false;
  if (load && x.Groups[g].InodeBitmap.empty() && !x.Groups[g].InodeBitmapLost) ReadInodeBitmap(d, g);
  const int64_t r = (int64_t{n} - 1) % x.InodesPerGroup;
  const auto& map = x.Groups[g].InodeBitmap;
  if (r / 8 >= static_cast<int64_t>(map.size())) return false;
  return !((map[r / 8] >> (r % 8)) & 1);
}

bool TExtX::IsInodeInUse(PDriveInfo d, uint32_t n) {
  if (!IsSystemFilled(d) || n == 0) return false;
  TExtXInfo& x = d->ExtXInfo;
  if (x.InodesPerGroup <= 0) return false;
  const int64_t g = (int64_t{n} - 1) / x.InodesPerGroup;
  if (g >= static_cast<int64_t>(x.Groups.size())) return false;
  if (x.Groups[g].InodeBitmap.empty() && !x.Groups[g].InodeBitmapLost) ReadInodeBitmap(d, g);
  const int64_t r = (int64_t{n} - 1) % x.InodesPerGroup;
  const auto& map = x.Groups[g].InodeBitmap;
  // A bitmap that could not be read tells nothing.
  if (r / 8 >= static_cast<int64_t>(map.size())) return false;
  return (map[r / 8] >> (r % 8)) & 1;
}

const std::vector<uint8_t>& TExtX::BlockBitmapOf(PDriveInfo d, int64_t g) {
  static const std::vector<uint8_t> none;
  // A bitmap block each: 16 MiB at the most with 4 KiB blocks.
  constexpr size_t kMaxCachedBitmaps = 4096;
  const TExtXInfo& x = d->ExtXInfo;
  if (g < 0 || g >= static_cast<int64_t>(x.Groups.size())) return none;
  auto volume = std::find_if(FBlockBitmaps.begin(), FBlockBitmaps.end(), [d](const TBlockBitmaps& b) {
    return b.DriveId == d->Id && b.FirstSector == d->FirstSector;
  });
  if (volume == FBlockBitmaps.end()) {
    FBlockBitmaps.push_back({d->Id, d->FirstSector, {}});
    volume = FBlockBitmaps.end() - 1;
  }
  if (const auto found = volume->Groups.find(g); found != volume->Groups.end()) return found->second;
  if (volume->Groups.size() >= kMaxCachedBitmaps) volume->Groups.clear();
  std::vector<uint8_t>& map = volume->Groups[g];
  const TExtXGroup& grp = x.Groups[static_cast<size_t>(g)];
  const int64_t bs = x.BlockSize, bps = SectorSizeOf(d);
  if (bps <= 0 || bs % bps || !General) return map;
  // A group the volume never took a block of has its bitmap unwritten.
  if (grp.BlockBitmapUnwritten) {
    map.assign(static_cast<size_t>(bs), 0);
    return map;
  }
  // Each group names its own; an analysis stored without it has the first
  // group of each flexible group's, whose groups' bitmaps follow it.
  int64_t at = grp.OwnBlockBitmapLocation;
  if (at <= 0) {
    const int64_t first = g - g % x.FlexibleBlockGroupsSize;
    const int64_t base = x.Groups[static_cast<size_t>(first)].BlockBitmapLocation;
    at = base > 0 ? base + (g - first) : 0;
  }
  if (at <= 0 || at >= x.TotalBlockCount) return map;
  std::vector<uint8_t> buf(static_cast<size_t>(bs), 0);
  // The bitmap is read for a file's data: a bad sector in it is the
  // bitmap's loss (nothing told of the group), not bytes of that file.
  const int64_t failedBefore = General->FailedSectorTotal;
  const int got = General->ReadSectors(d, d->FirstSector + BlockToSector(d, at), bs / bps, buf.data());
  const bool clean = got > 0 && General->FailedSectorTotal == failedBefore;
  General->FailedSectorTotal = failedBefore;
  if (!clean) return map;
  OverlayReplay(d, BlockToSector(d, at), bs / bps, buf.data());
  map = std::move(buf);
  return map;
}

int TExtX::BlockInUse(PDriveInfo d, int64_t block) {
  if (!IsSystemFilled(d)) return -1;
  const TExtXInfo& x = d->ExtXInfo;
  if (block <= 0 || block >= x.TotalBlockCount) return -1;
  const int64_t g = GroupOfBlock(x, block);
  if (g < 0 || g >= static_cast<int64_t>(x.Groups.size())) return -1;
  // On a volume of clusters a bit stands for a cluster of blocks.
  const int64_t bits = x.ClustersPerGroup ? x.ClustersPerGroup : x.BlocksPerGroup;
  if (bits <= 0 || x.BlocksPerGroup % bits) return -1;
  const int64_t bit = (block - FirstBlockOfGroup(x, g)) / (x.BlocksPerGroup / bits);
  const std::vector<uint8_t>& map = BlockBitmapOf(d, g);
  if (bit < 0 || bit >= bits || bit / 8 >= static_cast<int64_t>(map.size())) return -1;
  return (map[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
}

bool TExtX::MayHoldOthersBlocks(PDriveInfo d, const TFile& f) {
  const TFileInfo& fi = f.FileInfo;
  if (!d || !fi.blnDeleted || fi.blnFolder || fi.aDeepAnalyse) return false;
  // An older copy of the inode, from the journal: its blocks were the
  // file's then.
  if (fi.JournalPosition > 0) return true;
  if (fi.FirstCluster <= 0 || fi.FirstCluster > UINT32_MAX || !General) return true;
  const int64_t failedBefore = General->FailedSectorTotal;
  const bool inUse = IsInodeInUse(d, static_cast<uint32_t>(fi.FirstCluster));
  General->FailedSectorTotal = failedBefore;
  return !inUse;
}

int64_t TExtX::CountDeletedInTakenBlocks(int32_t D) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files || !IsSystemFilled(d)) return 0;
  const int64_t bs = d->ExtXInfo.BlockSize;
  int64_t count = 0;
  for (size_t n = 0; n < Files->List.size() && AnalyseRunning; ++n) {
    const TFile& f = Files->List[n];
    if (f.FileInfo.aDriveNumber != D || f.FileInfo.aSize <= 0 || f.FileInfo.DataGone != dgNone) continue;
    if (!MayHoldOthersBlocks(d, f) || !LoadDataBlocks(d, f) || FLastDataBlocks.Inline) continue;
    // Only the blocks the size covers are read.
    const int64_t blocks = DivUp(f.FileInfo.aSize, bs);
    int64_t i = 0;
    bool taken = false;
    for (const TDataBlock& r : FLastDataBlocks.DataBlocks) {
      for (int64_t k = 0; r.Start > 0 && k < r.Count && i + k < blocks && !taken; ++k)
        taken = BlockInUse(d, r.Start + k) == 1;
      i += r.Count;
      if (taken || i >= blocks) break;
    }
    count += taken ? 1 : 0;
    ApplicationProcessMessages(false);
  }
  return count;
}

void TExtX::NoteDeletedInTakenBlocks(int32_t D) {
  const int64_t taken = CountDeletedInTakenBlocks(D);
  const TDriveInfo* d = Drives ? Drives->Get(D) : nullptr;
  if (taken <= 0 || !d) return;
  const bool one = taken == 1;
  Drives->AddOpenNote(d->Drive.empty() ? d->Caption : d->Drive,
                      std::to_string(taken) + (one ? " deleted file lies" : " deleted files lie") +
                          " wholly or in part in blocks the volume has given to other files since: those blocks "
                          "are not read as " + (one ? "its" : "theirs") + ", and what they held of " +
                          (one ? "it" : "them") + " is unreadable",
                      false, TDrives::TNoteSource::Reader);
}

void TExtX::MarkDataBlocks(PDriveInfo d, TDataBlocks& runs) {
  if (!IsSystemFilled(d)) return;
  TExtXInfo& x = d->ExtXInfo;
  auto mark = [&](int64_t block) -> bool {  // true when it was marked already
    const int64_t g = GroupOfBlock(x, block);
    if (g < 0 || g >= static_cast<int64_t>(x.Groups.size())) return false;
    auto& map = x.Groups[g].DataBitmap;
    const int64_t bit = block - x.Groups[g].DataLocation;
    if (bit < 0 || bit / 8 >= static_cast<int64_t>(map.size())) return false;
    const bool was = (map[bit / 8] >> (bit % 8)) & 1;
    map[bit / 8] = static_cast<uint8_t>(map[bit / 8] | (1u << (bit % 8)));
    return was;
  };
  for (int64_t i = static_cast<int64_t>(runs.size()) - 1; i >= 0; --i) {
    const TDataBlock r = runs[i];
    if (r.Start <= 0 || r.Count <= 0) continue;
    for (int64_t b = r.Start + r.Count - 1; b > r.Start; --b) mark(b);
    if (mark(r.Start)) runs.erase(runs.begin() + i);
  }
}

bool TExtX::IsBlockVisited(const TDriveInfo* d, int64_t block) const {
  if (!IsSystemFilled(d)) return false;
  const TExtXInfo& x = d->ExtXInfo;
  const int64_t g = GroupOfBlock(x, block);
  if (g < 0 || g >= static_cast<int64_t>(x.Groups.size())) return false;
  const auto& map = x.Groups[g].DataBitmap;
  const int64_t bit = block - x.Groups[g].DataLocation;
  if (bit < 0 || bit / 8 >= static_cast<int64_t>(map.size())) return false;
  return (map[bit / 8] >> (bit % 8)) & 1;
}

void TExtX::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  // The superblock lies 1024 bytes into the volume.
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t bps, bool whole) {
    const int64_t p = whole ? at + 1024 : at + (1024 % bps);
    return IsPartition(buf, p) ? GetFileSystem(buf, p) : fsUnknown;
  };
  r.PartRec.HeaderMagics = {SectorMagic(56, "\x53\xEF", 1024, true)};
  // A primary superblock that cannot be read or no longer holds together:
  // the copy at the start of group 1.
  r.RecogniseFar = [this](PDriveInfo d) { return RecogniseBackup(d); };
  // A backup superblock an earlier reading found.
  r.HeaderSector = [](const TDriveInfo& d, int32_t) { return std::max<int64_t>(d.ExtXInfo.SuperBlockSector, 0); };
  r.GetDriveInfo = [this](PDriveInfo d, bool canFillUsage, TVolumeAccount* a) {
    if (!GetDriveInfo(d, canFillUsage, false)) {
      const TExtXInfo& x = d->ExtXInfo;
      if (IsHugeSizeClaim(static_cast<uint64_t>(x.TotalBlockCount), x.BlockSize))
        return Refuse(a, HugeSizeWhy("its superblock").c_str());
      return Refuse(a, "neither its superblock nor the first copy holds together");
    }
    if (a) a->Bytes = MulClamp(d->ExtXInfo.TotalBlockCount, d->ExtXInfo.BlockSize);
    return true;
  };
  r.GetSectorsPerCluster = [](const TDriveInfo& d, int64_t bps) {
    return bps > 0 ? int64_t{d.ExtXInfo.BlockSize} / bps : 0;
  };
  r.SetSectorsPerCluster = [](TDriveInfo& d, int64_t spc, int64_t bps) {
    d.ExtXInfo.BlockSize = static_cast<uint32_t>(spc * bps);
  };
  r.AnalyseSystem = [this](int32_t n) { AnalyseSystem(n); };
  r.GetFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size, int32_t) {
    GetFileData(d, out, f, start, size, 0);
  };
  r.GetShiftedFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                                int32_t inc) { GetFileData(d, out, f, start, size, inc); };
  r.GetSizeOnDisk = [this](const TFile& f) { return GetSizeOnDisk(f); };
  r.GetFiles = [this](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got) {
    GetFiles(d, out, rootOnly, got);
  };
  r.MountPath = [](const TDriveInfo& d) { return d.ExtXInfo.LastMountPath; };

  TPartRecReader& p = r.PartRec;
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) { return GetPartRecCandidate(parent, c, buf, at, header, copy); };
  p.IsSameDrive = [](const TDriveInfo& e, const TDriveInfo& c) { return PartRecIsSameDrives(e, c); };
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.DriveAnalysed = [this](int32_t n) { PartRecDriveAnalysed(n); };
  ForwardPartRecScan(p, this);
  ADrives.Readers.SetFamily(fsExt2, r);
}
