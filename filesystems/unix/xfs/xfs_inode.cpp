// XFS inode cores, packed extent records and the B+tree of a fork with many
// extents.
#include <algorithm>
#include <cmath>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {

// Inode core fields (offsets from the inode's start).
constexpr uint16_t kInodeMagic = 0x494E;  // "IN"
constexpr int64_t kCoreMode = 2;
constexpr int64_t kCoreVersion = 4;
constexpr int64_t kCoreFormat = 5;
constexpr int64_t kCoreOldLinks = 6;  // version 1: 16 bits
constexpr int64_t kCoreLinks = 16;
constexpr int64_t kCoreGeneration = 92;
constexpr int64_t kCoreATime = 32;
constexpr int64_t kCoreMTime = 40;
constexpr int64_t kCoreCTime = 48;
constexpr int64_t kCoreSize = 56;
constexpr int64_t kCoreBlocks = 64;
constexpr int64_t kCoreExtents = 76;
constexpr int64_t kCoreForkOffset = 82;
constexpr int64_t kCoreFlags2 = 120;
constexpr uint64_t kFlags2BigTime = 1u << 3;
constexpr int64_t kCoreCrTime = 144;
constexpr int64_t kCoreInodeNumber = 152;
// The core is read as far as the attribute-fork offset at least.
constexpr int64_t kCoreMinBytes = 83;
constexpr int64_t kCoreSizeV2 = 100, kCoreSizeV3 = 176;

constexpr uint32_t kBmapMagic = 0x424D4150;   // "BMAP"
constexpr uint32_t kBmap3Magic = 0x424D4133;  // "BMA3"
constexpr int64_t kBmapHeader = 24, kBmap3Header = 72;
constexpr int64_t kExtentRecord = 16;
// Extent records tried when a freed inode no longer says how many it had.
constexpr int64_t kUnknownCountRecords = 256;
// Real B+trees of a fork stay a handful of levels deep; a damaged level word
// must not send the descent thousands of frames down.
constexpr int kMaxBtreeLevel = 16;

TXFS::TFileType TypeFromMode(uint16_t mode) {
  switch (mode >> 12) {
    case 1: return TXFS::ftFIFO;
    case 2: return TXFS::ftCharacterDevice;
    case 4: return TXFS::ftDirectory;
    case 6: return TXFS::ftBlockDevice;
    case 8: return TXFS::ftRegularFile;
    case 10: return TXFS::ftSymbolicLink;
    case 12: return TXFS::ftSocket;
    default: return TXFS::ftUnknown;
  }
}

// A big timestamp (the inode's flag, the mkfs default since 2021) is one
// 64-bit count of nanoseconds from 2^31 seconds before 1970; the old form is
// signed seconds then nanoseconds. A time of 0 is not known; the nanoseconds
// count to the nearest millisecond.
TDateTime CoreTime(TBytesView v, TByteOrder order, int64_t at, bool big) {
  int64_t sec = 0, ns = 0;
  if (big) {
    const uint64_t t = BytesToInt(v, order, at, 8);
    if (t == 0) return 0;
    constexpr uint64_t kNs = 1000000000;
    sec = static_cast<int64_t>(t / kNs) - (int64_t{1} << 31);
    ns = static_cast<int64_t>(t % kNs);
  } else {
    const uint64_t raw = BytesToInt(v, order, at, 4);
    if (raw == 0) return 0;
    sec = static_cast<int32_t>(static_cast<uint32_t>(raw));
    ns = static_cast<int64_t>(BytesToInt(v, order, at + 4, 4) % 1000000000);
  }
  return UnixToDateTime(sec, std::llround(static_cast<double>(ns) / 1e6) * 1000000);
}

int64_t ForkSize(const TDriveInfo* d, const TXFS::TInodeCore& core) {
  if (core.ExtAttrOffset) return core.ExtAttrOffset;
  return int64_t{d->XFSInfo.InodeSize} - (core.Version >= 3 ? kCoreSizeV3 : kCoreSizeV2);
}

}  // namespace

bool TXFS::ParseInodeCore(TBytesView buf, int64_t& APos, TByteOrder order, TInodeCore& c) {
  if (!buf.Contains(APos, kCoreMinBytes) || BytesToInt(buf, order, APos, 2) != kInodeMagic)
    return false;
  const TBytesView v = buf.Sub(APos, static_cast<int64_t>(buf.Size) - APos);
  c = TInodeCore{};
  c.Version = v.U8(kCoreVersion);
  const uint16_t mode = static_cast<uint16_t>(BytesToInt(v, order, kCoreMode, 2));
  c.FileType = TypeFromMode(mode);
  c.Freed = mode == 0;
  c.Size = static_cast<int64_t>(std::min<uint64_t>(BytesToInt(v, order, kCoreSize, 8), INT64_MAX));
  c.Blocks = static_cast<int64_t>(std::min<uint64_t>(BytesToInt(v, order, kCoreBlocks, 8), INT64_MAX));
  const bool big = c.Version >= 3 && v.Contains(kCoreFlags2, 8) &&
                   (BytesToInt(v, order, kCoreFlags2, 8) & kFlags2BigTime) != 0;
  c.dtModified = CoreTime(v, order, kCoreMTime, big);
  c.dtAccessed = CoreTime(v, order, kCoreATime, big);
  c.DataForkFormat = v.U8(kCoreFormat);
  c.DataExtentCount = static_cast<uint32_t>(BytesToInt(v, order, kCoreExtents, 4));
  c.ExtAttrOffset = static_cast<uint16_t>(v.U8(kCoreForkOffset) * 8);
  c.LinkCount = c.Version == 1 ? static_cast<uint32_t>(BytesToInt(v, order, kCoreOldLinks, 2))
                               : static_cast<uint32_t>(BytesToInt(v, order, kCoreLinks, 4));
  if (v.Contains(kCoreGeneration, 4)) c.Generation = static_cast<uint32_t>(BytesToInt(v, order, kCoreGeneration, 4));
  if (c.Version < 3) {
    c.dtCreated = CoreTime(v, order, kCoreCTime, false);
    APos += kCoreSizeV2;
  } else {
    c.InodeNumber = static_cast<int64_t>(BytesToInt(v, order, kCoreInodeNumber, 8) & INT64_MAX);
    c.dtCreated = CoreTime(v, order, kCoreCrTime, big);
    APos += kCoreSizeV3;
  }
  return true;
}

void TXFS::ReadExtentRecords(const TDriveInfo* d, TBytesView buf, bool AFillHoles, TExtents& AExtents,
                             int64_t ACount, int64_t AOffset) {
  const bool unknown = ACount <= 0;
  const int64_t count = unknown ? kUnknownCountRecords : ACount;
  int64_t running = 0;
  for (const TExtent& e : AExtents) running += e.Count;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t at = AOffset + kExtentRecord * i;
    if (!buf.Contains(at, kExtentRecord)) break;
    const uint64_t l0 = buf.BE64(at), l1 = buf.BE64(at + 8);
    const bool unwritten = (l0 >> 63) != 0;
    const int64_t offset = static_cast<int64_t>((l0 & INT64_MAX) >> 9);
    const int64_t block = static_cast<int64_t>(((l0 & 0x1FF) << 43) | (l1 >> 21));
    const int64_t blocks = static_cast<int64_t>(l1 & 0x1FFFFF);
    if (blocks == 0) break;
    if (unknown) {
      if (block <= 0) break;
      // A freed inode's first record must start the file: its offset fits in 7 bits.
      if (i == 0 && (l0 >> 16) != 0) break;
      int64_t sector = 0;
      if (!BlockNumberToSectorNumber(d, block, sector)) break;
    }
    if (AFillHoles && offset > running) {
      AExtents.push_back({0, offset - running, false});
      running = offset;
    }
    AExtents.push_back({block, blocks, unwritten});
    running += blocks;
  }
}

bool TXFS::ReadBtreeBlockHeader(TBytesView buf, uint16_t& ARecordCount, uint16_t& ALevel,
                                int64_t& AHeaderSize) {
  const uint32_t magic = buf.BE32(0);
  if (magic == kBmapMagic) AHeaderSize = kBmapHeader;
  else if (magic == kBmap3Magic) AHeaderSize = kBmap3Header;
  else return false;
  ALevel = buf.BE16(4);
  ARecordCount = buf.BE16(6);
  return true;
}

void TXFS::ReadBtreePointers(TBytesView buf, int64_t AStart, int64_t ALength,
                             std::vector<int64_t>& APointers, int64_t ACount) {
  if (ACount <= 0 || AStart < 0) return;
  if (ALength <= 0) ALength = static_cast<int64_t>(buf.Size) - AStart;
  // Keys and pointers share the space half and half: the pointers start
  // after room for every key the space could hold, and there are no more
  // pointers than that room.
  const int64_t room = ALength / 16;
  ACount = std::min(ACount, room);
  const int64_t first = AStart + room * 8;
  for (int64_t k = 0; k < ACount; ++k) {
    if (!buf.Contains(first + 8 * k, 8)) break;
    const uint64_t p = buf.BE64(first + 8 * k);
    if (p > 0 && p <= INT64_MAX) APointers.push_back(static_cast<int64_t>(p));
  }
}

void TXFS::LoadBtreeNodeExtents(PDriveInfo d, int AParentLevel, TExtents& AExtents, int64_t ABlock,
                                TBlockSet& ASeen) {
  int64_t sector = 0;
  if (!BlockNumberToSectorNumber(d, ABlock, sector) || !ASeen.insert(ABlock).second) return;
  // A node of the extent tree is one file-system block, whatever the
  // directory block size.
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, ABlock, d->XFSInfo.BlockSize, buf)) return;
  ApplicationProcessMessages(false);
  const TBytesView v(buf);
  uint16_t records = 0, level = 0;
  int64_t header = 0;
  if (!ReadBtreeBlockHeader(v, records, level, header) || level >= AParentLevel) return;
  if (level > 0) {
    std::vector<int64_t> children;
    ReadBtreePointers(v, header, static_cast<int64_t>(v.Size) - header, children, records);
    for (int64_t c : children) LoadBtreeNodeExtents(d, level, AExtents, c, ASeen);
  } else {
    ReadExtentRecords(d, v, true, AExtents, records, header);
  }
}

void TXFS::LoadBtreeExtents(PDriveInfo d, TBytesView buf, TExtents& AExtents, const TInodeCore& core,
                            int64_t AForkOffset, TBlockSet& ASeen) {
  const int level = buf.BE16(AForkOffset);
  const int64_t records = buf.BE16(AForkOffset + 2);
  if (level == 0 || level > kMaxBtreeLevel) return;
  std::vector<int64_t> children;
  ReadBtreePointers(buf, AForkOffset + 4, ForkSize(d, core) - 4, children, records);
  for (int64_t c : children) LoadBtreeNodeExtents(d, level, AExtents, c, ASeen);
}

bool TXFS::CheckAnalysedBlock(bool AAdd, int64_t ABlock) {
  if (FAnalysedBlocks.count(ABlock)) return true;
  if (AAdd) FAnalysedBlocks.insert(ABlock);
  return false;
}

bool TXFS::ReadInode(PDriveInfo d, TInodeCore& core, bool AListDirectory, TFileType AEntryType,
                     TFileEntries& AEntries, int64_t AInode) {
  AEntries.clear();
  FLastInodeLost = false;
  if (!IsSystemFilled(d)) return false;
  uint32_t group = 0;
  int64_t rel = 0, sector = 0;
  int32_t count = 0, offset = 0;
  if (!InodeNumberToSectorNumber(d, AInode, group, rel, sector, count, offset)) return false;
  std::vector<uint8_t> raw;
  if (!ReadInodeBytes(d, sector * d->BytesPerSector + offset, raw)) return false;
  // The view is cut to the inode: its neighbours in the sector are not its fork.
  const TBytesView v(raw);
  int64_t fork = 0;
  if (!ParseInodeCore(v, fork, boBigEndian, core)) return false;
  // A freed inode keeps stale extent records but not its size: the size
  // is not made up from whole blocks (see ApplyLogSizes).
  if (core.FileType == ftUnknown) core.FileType = AEntryType;
  if (core.FileType == ftDirectory && AListDirectory) {
    const TBytesView forkView = v.Sub(fork, std::clamp<int64_t>(ForkSize(d, core), 0, v.Size - fork));
    switch (core.DataForkFormat) {
      case XFS_DINODE_FMT_LOCAL:
        ParseShortFormDirectory(forkView, 0, AEntries, d->XFSInfo.FlagInodeTypeInDir);
        break;
      case XFS_DINODE_FMT_EXTENTS: AnalyseExtentsDirectory(d, v, AEntries, core, fork); break;
      case XFS_DINODE_FMT_BTREE: AnalyseBtreeDirectory(d, v, AEntries, core, fork); break;
      default: break;
    }
  }
  return true;
}

bool TXFS::LoadExtents(PDriveInfo d, TBytesView v, const TInodeCore& core, int64_t fork,
                       TExtents& AExtents, TBlockSet& ASeen) {
  if (core.DataForkFormat == XFS_DINODE_FMT_EXTENTS) {
    // A file's holes are the gaps between the records' file offsets; an
    // unknown count (a freed inode) is read with the stricter checks.
    ReadExtentRecords(d, v.Sub(fork, static_cast<int64_t>(v.Size) - fork), true, AExtents,
                      core.DataExtentCount, 0);
    return true;
  }
  if (core.DataForkFormat == XFS_DINODE_FMT_BTREE) {
    LoadBtreeExtents(d, v, AExtents, core, fork, ASeen);
    return true;
  }
  return false;
}

bool TXFS::LoadInodeExtents(PDriveInfo d, TExtents& AExtents, int64_t AInode) {
  AExtents.clear();
  if (!IsSystemFilled(d)) return false;
  uint32_t group = 0;
  int64_t rel = 0, sector = 0;
  int32_t count = 0, offset = 0;
  if (!InodeNumberToSectorNumber(d, AInode, group, rel, sector, count, offset)) return false;
  std::vector<uint8_t> raw;
  if (!ReadInodeBytes(d, sector * d->BytesPerSector + offset, raw)) return false;
  TInodeCore core;
  int64_t fork = 0;
  if (!ParseInodeCore(TBytesView(raw), fork, boBigEndian, core)) return false;
  // Its own visited set: a file read during the walk (a thumbnail) must
  // not make the walk forget the blocks it has seen.
  TBlockSet seen;
  return LoadExtents(d, TBytesView(raw), core, fork, AExtents, seen);
}

