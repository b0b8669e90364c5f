// XFS superblock recognition, the volume description and the mapping of
// encoded block and inode numbers to sectors.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"

namespace {

// Superblock fields (big-endian, offsets from its start).
constexpr int64_t kSbBlockSize = 4;
constexpr int64_t kSbDataBlocks = 8;
constexpr int64_t kSbUUID = 32;
constexpr int64_t kSbLogStart = 48;
constexpr int64_t kSbRootInode = 56;
constexpr int64_t kSbAGBlocks = 84;
constexpr int64_t kSbAGCount = 88;
constexpr int64_t kSbLogBlocks = 96;
constexpr int64_t kSbVersionLow = 101;
constexpr int64_t kSbSectorSize = 102;
constexpr int64_t kSbInodeSize = 104;
constexpr int64_t kSbInodesPerBlock = 106;
constexpr int64_t kSbLabel = 108;
constexpr int64_t kSbInodesPerBlockLog = 123;
constexpr int64_t kSbAGBlocksLog = 124;
constexpr int64_t kSbAllocatedInodes = 128;
constexpr int64_t kSbFreeBlocks = 144;
constexpr int64_t kSbDirBlockLog = 192;
constexpr int64_t kSbFeatures2 = 200;
constexpr int64_t kSbBadFeatures2 = 204;
constexpr int64_t kSbIncompat = 216;
constexpr int64_t kSbMetaUUID = 248;
constexpr int64_t kSbSize = 264;

constexpr uint32_t kFeatures2FileType = 0x200;
constexpr uint32_t kIncompatFileType = 0x1;
constexpr uint32_t kIncompatMetaUUID = 0x4;
constexpr uint32_t kAGFMagic = 0x58414746;  // "XAGF"
// The AGF's root and height of the free-space tree by block number, and
// that tree's short-form blocks: a header, then (start, count) records in
// a leaf, keys and then 4-byte pointers in a node.
constexpr int64_t kAGFLength = 12, kAGFBnoRoot = 16, kAGFBnoLevel = 28;
constexpr uint32_t kAbtbMagic = 0x41425442, kAb3bMagic = 0x41423342;  // "ABTB", "AB3B"
constexpr int64_t kShortBtreeHeader = 16, kShortBtree3Header = 56;
constexpr uint32_t kNullAGBlock = 0xFFFFFFFF;
// The AGI's root and height of the inode tree; its leaf records are 16
// bytes (first inode, counts, free mask), a node's keys 4.
constexpr uint32_t kAGIMagic = 0x58414749;  // "XAGI"
constexpr int64_t kAGIRoot = 20, kAGILevel = 24;
constexpr uint32_t kIabtMagic = 0x49414254, kIab3Magic = 0x49414233;  // "IABT", "IAB3"
constexpr size_t kMaxInodeChunks = size_t{1} << 22;
// Runs kept at most: a volume's free space in millions of pieces is not
// vouched for.
constexpr size_t kMaxFreeRuns = size_t{1} << 22;

// The format's own limits: blocks of 512 bytes to 64 KiB, directory blocks
// up to 64 KiB, inodes of 256 bytes up to 2 KiB. A superblock outside them
// would have the reader allocate or shift without bound.
constexpr uint32_t kMinBlockSize = 512, kMaxBlockSize = 65536;
constexpr uint32_t kMaxDirBlockBytes = 65536;
constexpr uint32_t kMinInodeSize = 256, kMaxInodeSize = 2048;
// Encoded numbers are 64 bits: the in-group part leaves room for the group.
constexpr int kMaxRelativeBits = 56;

bool CompareSignature(TBytesView buf, int64_t AStart, int64_t ALast, const char* ASignature) {
  if (!buf.Contains(AStart, ALast + 1)) return false;
  return std::memcmp(buf.Data + AStart, ASignature, static_cast<size_t>(ALast + 1)) == 0;
}


// The leaves of one allocation group's short-form B+tree (free space by
// block, inodes), left to right: down the leftmost pointers, then along
// the siblings; a group has no more blocks than its length, so no more
// steps. An inner node's keys are KEY bytes each, its pointers 4 bytes
// after all of them; a leaf's records REC bytes each, handed to ONLEAF
// (view, header size, record count), which answers false to stop. False
// when a block is not what the tree says.
template <class ReadBlockFn, class LeafFn>
bool WalkGroupTree(ReadBlockFn&& readBlock, int64_t encodedAG, uint32_t length, uint32_t at, int64_t level,
                   uint32_t magic, uint32_t magic3, int64_t key, int64_t rec, LeafFn&& onLeaf) {
  if (level < 1 || level > 16) return false;
  int64_t steps = 0;
  bool leaf = false;
  while (at != kNullAGBlock && at < length && ++steps <= length) {
    std::vector<uint8_t> b;
    if (!readBlock(encodedAG | at, b)) return false;
    const TBytesView v(b);
    const uint32_t m = v.BE32(0);
    const int64_t header = m == magic ? kShortBtreeHeader : m == magic3 ? kShortBtree3Header : 0;
    if (!header) return false;
    const int64_t lvl = v.BE16(4), recs = v.BE16(6);
    if (!leaf) {
      if (lvl != level - 1) return false;
      level = lvl;
      if (lvl > 0) {
        const int64_t maxRecs = (static_cast<int64_t>(v.Size) - header) / (key + 4);
        if (recs < 1 || recs > maxRecs) return false;
        at = v.BE32(header + maxRecs * key);
        continue;
      }
      leaf = true;
    }
    if (lvl != 0 || recs > (static_cast<int64_t>(v.Size) - header) / rec) return false;
    if (!onLeaf(v, header, recs)) return false;
    at = v.BE32(8);
  }
  return leaf;
}
}  // namespace

TXFS* XFS = nullptr;

bool TXFS::IsPartition(TBytesView buf, int64_t AStart) const {
  if (!CompareSignature(buf, AStart, 3, "XFSB")) return false;
  const TBytesView sb = buf.Sub(AStart, std::min<int64_t>(kSbSize, buf.Size - AStart));
  return sb.BE64(kSbDataBlocks) > 0 && sb.BE32(kSbBlockSize) > 0 && sb.BE32(kSbAGBlocks) > 0 &&
         sb.BE32(kSbAGCount) > 0 && sb.BE16(kSbInodeSize) > 0 && sb.BE16(kSbInodesPerBlock) > 0 &&
         sb.U8(kSbAGBlocksLog) > 0;
}

bool TXFS::IsSystemFilled(const TDriveInfo* d) {
  if (!d) return false;
  const TXFSInfo& x = d->XFSInfo;
  return d->BytesPerSector != 0 && x.TotalBlockCount > 0 && x.BlockSize && x.AGSize && x.AGCount &&
         x.InodeSize && x.InodesPerBlock && x.DirectoryBlocks && x.BlockRelativePart &&
         x.InodeRelativePart;
}

bool TXFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart, TVolumeAccount* a) {
  try {
    if (!d) return false;
    if (!CompareSignature(buf, AStart, 3, "XFSB")) return Refuse(a, "bad magic");
    if (d->BytesPerSector <= 0) {
      d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    // Fields beyond a short buffer read as 0 and fail the checks below.
    const TBytesView sb = buf.Sub(AStart, std::min<int64_t>(kSbSize, buf.Size - AStart));
    TXFSInfo& x = d->XFSInfo;
    x.BlockSize = sb.BE32(kSbBlockSize);
    x.TotalBlockCount = static_cast<int64_t>(std::min<uint64_t>(sb.BE64(kSbDataBlocks), INT64_MAX));
    x.RootInode = static_cast<int64_t>(std::min<uint64_t>(sb.BE64(kSbRootInode), INT64_MAX));
    x.AGSize = sb.BE32(kSbAGBlocks);
    x.AGCount = sb.BE32(kSbAGCount);
    x.Version = sb.U8(kSbVersionLow) & 0x0F;
    x.InodeSize = sb.BE16(kSbInodeSize);
    x.InodesPerBlock = sb.BE16(kSbInodesPerBlock);
    x.BlockRelativePart = sb.U8(kSbAGBlocksLog);
    x.InodeRelativePart = static_cast<uint8_t>(sb.U8(kSbInodesPerBlockLog) + sb.U8(kSbAGBlocksLog));
    x.AllocatedInodes = static_cast<int64_t>(std::min<uint64_t>(sb.BE64(kSbAllocatedInodes), INT64_MAX));
    x.FreeBlockCount = static_cast<int64_t>(std::min<uint64_t>(sb.BE64(kSbFreeBlocks), INT64_MAX));
    const uint8_t dirLog = sb.U8(kSbDirBlockLog);
    x.DirectoryBlocks = dirLog < 16 ? 1u << dirLog : 0;
    if (!IsSystemFilled(d)) return Refuse(a, "a count or size in its superblock is zero");
    if (x.BlockSize < kMinBlockSize || x.BlockSize > kMaxBlockSize) return Refuse(a, "block size out of range");
    if (uint64_t{x.DirectoryBlocks} * x.BlockSize > kMaxDirBlockBytes)
      return Refuse(a, "directory block size out of range");
    if (x.InodeSize < kMinInodeSize || x.InodeSize > kMaxInodeSize || x.InodeSize > x.BlockSize)
      return Refuse(a, "inode size out of range");
    if (x.BlockRelativePart > kMaxRelativeBits || x.InodeRelativePart > kMaxRelativeBits)
      return Refuse(a, "allocation group size out of range");
    if (d->BytesPerSector <= 0) return false;
    x.JournalBlock = static_cast<int64_t>(std::min<uint64_t>(sb.BE64(kSbLogStart), INT64_MAX));
    x.JournalSize = sb.BE32(kSbLogBlocks);
    const uint32_t incompat = sb.BE32(kSbIncompat);
    const int64_t uuidAt = x.Version >= 5 && (incompat & kIncompatMetaUUID) ? kSbMetaUUID : kSbUUID;
    std::copy_n(sb.Data + uuidAt, 16, x.MetaUUID.begin());
    if (x.Version >= 5) {
      x.FlagInodeTypeInDir = (incompat & kIncompatFileType) != 0;
    } else {
      // Old kernels wrote the second feature word at the wrong place; mkfs
      // keeps both copies, and a zero word means the copy is the one to use.
      uint32_t f2 = sb.BE32(kSbFeatures2);
      if (f2 == 0) f2 = sb.BE32(kSbBadFeatures2);
      x.FlagInodeTypeInDir = (f2 & kFeatures2FileType) != 0;
    }
    if (d->SectorsCount <= 0) {
      d->SectorsCount = MulClamp(x.TotalBlockCount, x.BlockSize) / d->BytesPerSector;
      d->DefaultSectorsCount = d->SectorsCount;
    }
    if (x.SuperBlockSector == 0) d->aFreeSize = MulClamp(x.FreeBlockCount, x.BlockSize);
    d->VolumeName = BytesToString(TTextEncoding::Utf8, sb, kSbLabel, 12);
    if (a) a->Bytes = MulClamp(x.TotalBlockCount, x.BlockSize);
    return true;
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

bool TXFS::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  try {
    if (!d || !General) return false;
    const int32_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (bps <= 0) return false;
    // The superblock is 264 bytes; a sector smaller than that gets two.
    const int64_t sectors = (kSbSize + bps - 1) / bps;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, sectors * bps)) return false;
    if (General->ReadSectors(d, d->FirstSector + d->XFSInfo.SuperBlockSector, sectors, buf.data()) <= 0)
      return Refuse(a, "its superblock cannot be read");
    return GetDriveInfo(d, TBytesView(buf), 0, a);
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

bool TXFS::BlockNumberToSectorNumber(const TDriveInfo* d, int64_t ABlock, int64_t& ASectorNumber) {
  if (!d || ABlock < 0 || d->BytesPerSector <= 0) return false;
  const TXFSInfo& x = d->XFSInfo;
  if (x.BlockRelativePart == 0 || x.BlockRelativePart > kMaxRelativeBits) return false;
  const int64_t group = ABlock >> x.BlockRelativePart;
  const int64_t inGroup = ABlock & ((int64_t{1} << x.BlockRelativePart) - 1);
  const int64_t linear = MulClamp(group, x.AGSize);
  if (linear >= INT64_MAX - inGroup) return false;
  const int64_t block = linear + inGroup;
  if (block < 0 || block >= x.TotalBlockCount) return false;
  ASectorNumber = MulClamp(block, x.BlockSize) / d->BytesPerSector;
  return true;
}

bool TXFS::InodeNumberToSectorNumber(const TDriveInfo* d, int64_t AInode, uint32_t& AGroup,
                                     int64_t& ARelativeInode, int64_t& ASectorNumber,
                                     int32_t& ASectorCount, int32_t& AOffset) {
  if (!d || AInode < 0 || d->BytesPerSector <= 0) return false;
  const TXFSInfo& x = d->XFSInfo;
  if (x.InodeRelativePart == 0 || x.InodeRelativePart > kMaxRelativeBits || x.InodesPerBlock == 0 ||
      x.AGCount == 0)
    return false;
  const int64_t group = AInode >> x.InodeRelativePart;
  if (group > int64_t{x.AGCount} - 1) return false;
  AGroup = static_cast<uint32_t>(group);
  ARelativeInode = AInode & ((int64_t{1} << x.InodeRelativePart) - 1);
  const int64_t groupStart = MulClamp(group, x.AGSize);
  if (groupStart > INT64_MAX / 2) return false;
  const int64_t block = groupStart + ARelativeInode / x.InodesPerBlock;
  if (block < 0 || block >= x.TotalBlockCount) return false;
  // A block count from a damaged superblock may put the block beyond any
  // byte position.
  const int64_t blockByte = MulClamp(block, x.BlockSize);
  if (blockByte > INT64_MAX / 2) return false;
  const int64_t byte = blockByte + (ARelativeInode % x.InodesPerBlock) * x.InodeSize;
  const int32_t bps = d->BytesPerSector;
  ASectorNumber = byte / bps;
  AOffset = static_cast<int32_t>(byte % bps);
  ASectorCount = (AOffset + x.InodeSize) / bps + ((AOffset + x.InodeSize) % bps > 0 ? 1 : 0);
  return true;
}

void TXFS::GetFirstSectorFromSuperBlock(PDriveInfo AParent, PDriveInfo d, int64_t ASuperBlockSector,
                                        bool& ASuperBlockCopy) {
  if (!AParent || !d) return;
  d->FirstSector = AParent->FirstSector + ASuperBlockSector;
  d->XFSInfo.SuperBlockSector = 0;
  ASuperBlockCopy = false;
  try {
    const TXFSInfo& x = d->XFSInfo;
    const int32_t bps = d->BytesPerSector;
    if (!General || bps <= 0 || x.BlockSize < kMinBlockSize || x.BlockSize > kMaxBlockSize) return;
    // The AGF takes the group's second sector in the file system's own
    // sector size, which the superblock names: 4 KiB in on a volume made
    // for 4 KiB sectors even where the disk's sectors are 512 bytes.
    std::vector<uint8_t> sb(static_cast<size_t>(bps), 0);
    General->ReadSectors(AParent, AParent->FirstSector + ASuperBlockSector, 1, sb.data());
    const int64_t fsSector = TBytesView(sb).BE16(kSbSectorSize);
    const int64_t agf = fsSector >= bps && fsSector <= kMaxBlockSize && fsSector % bps == 0 ? fsSector / bps : 1;
    std::vector<uint8_t> buf(std::max<size_t>(x.BlockSize, static_cast<size_t>(bps)), 0);
    General->ReadSectors(AParent, AParent->FirstSector + ASuperBlockSector + agf, 1, buf.data());
    const TBytesView v(buf);
    if (v.BE32(0) != kAGFMagic) return;
    const uint32_t n = v.BE32(8);
    if (x.AGCount == 0 || n > x.AGCount - 1) return;
    const int64_t shift = MulClamp(MulClamp(n, x.AGSize), x.BlockSize) / bps;
    d->FirstSector = AParent->FirstSector + ASuperBlockSector - shift;
    d->XFSInfo.SuperBlockSector = shift;
    ASuperBlockCopy = n != 0;
  } catch (const std::exception&) {
  }
}

bool TXFS::ReadBytesInto(PDriveInfo d, int64_t AByteOffset, int64_t ACount, uint8_t* ADest, int32_t IncDataSector) {
  if (!d || !General || !ADest || AByteOffset < 0 || ACount <= 0) return false;
  const int32_t bps = d->BytesPerSector;
  if (bps <= 0) return false;
  const int64_t first = AByteOffset / bps, inner = AByteOffset % bps;
  const int64_t sectors = (inner + ACount + bps - 1) / bps;
  if (inner == 0 && ACount % bps == 0)
    return General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, ADest) > 0;
  // Kept per thread: a read of a file's data runs on the reading thread.
  thread_local std::vector<uint8_t> raw;
  if (static_cast<int64_t>(raw.size()) < sectors * bps && !SetByteArrayLength(raw, sectors * bps)) return false;
  const int got = General->ReadSectors(d, d->FirstSector + first + IncDataSector, sectors, raw.data());
  std::copy_n(raw.begin() + inner, ACount, ADest);
  return got > 0;
}

bool TXFS::ReadInodeBytes(PDriveInfo d, int64_t AByteOffset, std::vector<uint8_t>& AResult) {
  AResult.clear();
  FLastInodeLost = false;
  if (!d || AByteOffset < 0 || !General) return false;
  const int64_t size = d->XFSInfo.InodeSize;
  const int32_t bps = d->BytesPerSector;
  if (size <= 0 || bps <= 0) return false;
  // The log's replay is made before the read, so that its own reads do not
  // stand in for this one's in the list of failed sectors.
  ReplayOf(d);
  // The sector reader names the sectors it could not get; the inodes in
  // them are lost. The count of failed sectors is the table's loss, not
  // that of a file whose data is being read meanwhile.
  const auto readMarked = [&](int64_t at, int64_t count, std::vector<uint8_t>& out,
                              std::vector<std::pair<int64_t, int64_t>>& lost) {
    lost.clear();
    const int64_t failedBefore = General->FailedSectorTotal;
    const bool ok = ReadBytes(d, at, count, out);
    General->FailedSectorTotal = failedBefore;
    if (!ok) {
      lost.emplace_back(d->FirstSector + at / bps, (at % bps + count + bps - 1) / bps);
      return false;
    }
    for (const TSectorRange& r : General->FailedSectors()) lost.emplace_back(r.First, r.Count);
    return true;
  };
  const auto inLost = [&](const std::vector<std::pair<int64_t, int64_t>>& lost) {
    const int64_t first = d->FirstSector + AByteOffset / bps;
    const int64_t last = d->FirstSector + (AByteOffset + size - 1) / bps;
    for (const auto& [at, count] : lost)
      if (at <= last && first < at + count) return true;
    return false;
  };
  // Inode clusters are 8 KiB, or a block when blocks are larger; an inode
  // never straddles a window of that size, as sizes are powers of two.
  const int64_t window = std::max<int64_t>(8192, d->XFSInfo.BlockSize);
  if (size > window || window % size != 0 || window % bps != 0) {
    std::vector<std::pair<int64_t, int64_t>> lost;
    const bool ok = readMarked(AByteOffset, size, AResult, lost);
    if (!ok || inLost(lost)) {
      FLastInodeLost = true;
      AResult.clear();
      return false;
    }
    if (const TReplay* r = ReplayOf(d)) ApplyReplayInode(*r, AByteOffset, AResult);
    return true;
  }
  const int64_t start = AByteOffset / window * window;
  TInodeCluster& c = FInodeCluster;
  if (c.DriveId != d->Id || c.FirstSector != d->FirstSector || c.Start != start) {
    c.Start = -1;
    if (!readMarked(start, window, c.Data, c.Lost)) {
      FLastInodeLost = true;
      return false;
    }
    c.DriveId = d->Id;
    c.FirstSector = d->FirstSector;
    c.Start = start;
  }
  if (inLost(c.Lost)) {
    FLastInodeLost = true;
    return false;
  }
  const int64_t at = AByteOffset - start;
  if (at + size > static_cast<int64_t>(c.Data.size())) return false;
  AResult.assign(c.Data.begin() + at, c.Data.begin() + at + size);
  if (const TReplay* r = ReplayOf(d)) ApplyReplayInode(*r, AByteOffset, AResult);
  return true;
}

bool TXFS::ReadBytes(PDriveInfo d, int64_t AByteOffset, int64_t ACount, std::vector<uint8_t>& AResult,
                     int32_t IncDataSector) {
  AResult.clear();
  if (!d || !General || AByteOffset < 0 || ACount <= 0 || d->BytesPerSector <= 0) return false;
  if (!SetByteArrayLength(AResult, ACount)) return false;
  if (!ReadBytesInto(d, AByteOffset, ACount, AResult.data(), IncDataSector)) return false;
  // Metadata reads see the volume as the log's replay leaves it.
  if (IncDataSector == 0)
    if (const TReplay* r = ReplayOf(d)) ApplyReplayBuffers(*r, AByteOffset, ACount, AResult.data());
  return true;
}

bool TXFS::ReadBlock(PDriveInfo d, int64_t ABlock, int64_t ABytes, std::vector<uint8_t>& AResult) {
  AResult.clear();
  int64_t sector = 0;
  if (!BlockNumberToSectorNumber(d, ABlock, sector)) return false;
  // A block past the end of a device whose size is known is not there: a
  // damaged map naming such blocks must not turn into millions of reads.
  if (d->SectorsCount > 0 && sector >= d->SectorsCount) return false;
  // The byte position, not the sector, so blocks smaller than a sector work too.
  int64_t byte = 0;
  return BlockNumberToByte(d, ABlock, byte) && ReadBytes(d, byte, ABytes, AResult);
}

bool TXFS::BlockNumberToByte(const TDriveInfo* d, int64_t ABlock, int64_t& AByte) {
  int64_t sector = 0;
  if (!BlockNumberToSectorNumber(d, ABlock, sector)) return false;
  const TXFSInfo& x = d->XFSInfo;
  // The mapping above bounded the linear block by the block count.
  const int64_t group = ABlock >> x.BlockRelativePart;
  const int64_t linear = MulClamp(group, x.AGSize) + (ABlock & ((int64_t{1} << x.BlockRelativePart) - 1));
  AByte = MulClamp(linear, x.BlockSize);
  return AByte < INT64_MAX / 2;
}

void TXFS::LoadFreeSpace(PDriveInfo d) {
  TFreeSpace& f = FFreeSpace;
  if (f.DriveId == d->Id && f.FirstSector == d->FirstSector) return;
  f = TFreeSpace();
  f.DriveId = d->Id;
  f.FirstSector = d->FirstSector;
  const TXFSInfo& x = d->XFSInfo;
  std::vector<uint8_t> sb;
  if (!ReadBytes(d, 0, kSbSize, sb)) return;
  const int64_t fsSector = TBytesView(sb).BE16(kSbSectorSize);
  if (fsSector < 512 || fsSector > kMaxBlockSize) return;
  for (uint32_t ag = 0; ag < x.AGCount; ++ag) {
    const int64_t agStart = MulClamp(MulClamp(ag, x.AGSize), x.BlockSize);
    std::vector<uint8_t> agf;
    if (agStart > INT64_MAX / 2 || !ReadBytes(d, agStart + fsSector, fsSector, agf)) return;
    const TBytesView a(agf);
    if (a.BE32(0) != kAGFMagic || a.BE32(8) != ag) return;
    const uint32_t length = a.BE32(kAGFLength);
    const auto read = [&](int64_t block, std::vector<uint8_t>& out) { return ReadBlock(d, block, x.BlockSize, out); };
    const bool walked = WalkGroupTree(
        read, static_cast<int64_t>(ag) << x.BlockRelativePart, length, a.BE32(kAGFBnoRoot), a.BE32(kAGFBnoLevel),
        kAbtbMagic, kAb3bMagic, 8, 8, [&](TBytesView v, int64_t header, int64_t recs) {
          for (int64_t r = 0; r < recs; ++r) {
            const uint32_t start = v.BE32(header + 8 * r), count = v.BE32(header + 8 * r + 4);
            if (uint64_t{start} + count > length || f.Runs.size() >= kMaxFreeRuns) return false;
            f.Runs.emplace_back(MulClamp(ag, x.AGSize) + start, count);
          }
          return true;
        });
    if (!walked) return;
  }
  std::sort(f.Runs.begin(), f.Runs.end());
  f.Known = true;
}

bool TXFS::BlocksFree(PDriveInfo d, const TExtents& AExtents) {
  if (!d) return false;
  LoadFreeSpace(d);
  if (!FFreeSpace.Known) return false;
  const TXFSInfo& x = d->XFSInfo;
  const auto& runs = FFreeSpace.Runs;
  for (const TExtent& e : AExtents) {
    // Holes and never-written extents read no block.
    if (e.Block <= 0 || e.Unwritten) continue;
    const int64_t first = MulClamp(e.Block >> x.BlockRelativePart, x.AGSize) +
                          (e.Block & ((int64_t{1} << x.BlockRelativePart) - 1));
    auto it = std::upper_bound(runs.begin(), runs.end(), std::make_pair(first, INT64_MAX));
    if (it == runs.begin()) return false;
    --it;
    if (first + e.Count > it->first + it->second) return false;
  }
  return true;
}

void TXFS::LoadInodeTree(PDriveInfo d) {
  TInodeTree& t = FInodeTree;
  if (t.DriveId == d->Id && t.FirstSector == d->FirstSector) return;
  t = TInodeTree();
  t.DriveId = d->Id;
  t.FirstSector = d->FirstSector;
  const TXFSInfo& x = d->XFSInfo;
  std::vector<uint8_t> sb;
  if (!ReadBytes(d, 0, kSbSize, sb)) return;
  const int64_t fsSector = TBytesView(sb).BE16(kSbSectorSize);
  if (fsSector < 512 || fsSector > kMaxBlockSize) return;
  const int inoBits = x.InodeRelativePart;
  for (uint32_t ag = 0; ag < x.AGCount; ++ag) {
    const int64_t agStart = MulClamp(MulClamp(ag, x.AGSize), x.BlockSize);
    std::vector<uint8_t> agi;
    if (agStart > INT64_MAX / 2 || !ReadBytes(d, agStart + 2 * fsSector, fsSector, agi)) return;
    const TBytesView a(agi);
    if (a.BE32(0) != kAGIMagic || a.BE32(8) != ag) return;
    const uint32_t length = a.BE32(kAGFLength);
    const auto read = [&](int64_t block, std::vector<uint8_t>& out) { return ReadBlock(d, block, x.BlockSize, out); };
    const bool walked = WalkGroupTree(
        read, static_cast<int64_t>(ag) << x.BlockRelativePart, length, a.BE32(kAGIRoot), a.BE32(kAGILevel),
        kIabtMagic, kIab3Magic, 4, 16, [&](TBytesView v, int64_t header, int64_t recs) {
          for (int64_t r = 0; r < recs; ++r) {
            const uint32_t first = v.BE32(header + 16 * r);
            if (t.Chunks.size() >= kMaxInodeChunks) return false;
            t.Chunks[(static_cast<int64_t>(ag) << inoBits) | first] = v.BE64(header + 16 * r + 8);
          }
          return true;
        });
    if (!walked) return;
  }
  t.Known = true;
}

bool TXFS::InodeHeld(PDriveInfo d, const TInodeCore& ACore, int64_t AInode) {
  if (!d) return ACore.InUse();
  LoadInodeTree(d);
  if (!FInodeTree.Known) return ACore.InUse();
  const auto& chunks = FInodeTree.Chunks;
  auto it = chunks.upper_bound(AInode);
  if (it == chunks.begin()) return false;
  --it;
  // A chunk holds 64 inodes; a sparse one marks its holes free.
  const int64_t k = AInode - it->first;
  return k >= 0 && k < 64 && ((it->second >> k) & 1) == 0;
}
