// The APFS container: recognition, the choice among the container
// superblock's copies, its volumes, a loose volume superblock and where its
// container must begin, and the drive's caption.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {

// Both magics are compared with a little-endian 32-bit read, so the constants hold the letters
// backwards: the bytes N X S B (4E 58 53 42) read as 0x4253584E.
constexpr uint32_t kNXMagic = 0x4253584E;  // "NXSB"
constexpr uint32_t kAPMagic = 0x42535041;  // "APSB"
// Container superblock.
constexpr int64_t kNxMagic = 32, kNxBlockSize = 36, kNxBlockCount = 40, kNxUUID = 72, kNxDescBlocks = 104,
                  kNxDescBase = 112, kNxDescIndex = 136, kNxDescLength = 140, kNxObjectMap = 160, kNxVolumes = 184;
constexpr uint16_t kCheckpointMapType = 0x0C;
// The table of volume identifiers is 100 entries of 8 bytes from offset 184, so a container
// superblock must offer 984 readable bytes before any of it is used.
constexpr int kNxMaxVolumes = 100;
// Volume superblock.
constexpr int64_t kApMagic = 32, kApAllocCount = 88, kApObjectMap = 128, kApRootTree = 136, kApFiles = 184,
                  kApFolders = 192, kApUUID = 240, kApFlags = 264, kApName = 704, kApNameLength = 256;
constexpr uint64_t kApEncrypted = 8;
// Named only for the structure view.
constexpr int64_t kNxDataBase = 120, kApExtentRefTree = 144, kApSnapMetaTree = 152;
// Copies of the container superblock: at most this many mapping records and
// 256-sector pieces of a descriptor area are looked at.
constexpr int kMaxMappingRecords = 1026;
constexpr int kMaxAreaPieces = 1025;
constexpr int64_t kPiece = 256;
// A loose volume superblock: physical objects are looked for in 4096-byte
// slots over this many 256-sector pieces behind it.
constexpr int kMaxVotePieces = 256;
// APFS blocks are 4096 bytes or a multiple of that. Slots counted from a block's own start
// therefore meet the start of every block behind it, whatever the container's block size.
constexpr int64_t kSlot = 4096;

// Keeps the list sorted by falling transaction number, so the newest copy is tried first: 7 and 5,
// then 6, gives 7, 6, 5. A number already listed is dropped, so the copy inserted first keeps its
// place; block 0 therefore wins over its twin in the descriptor area.
void InsertCopy(TAPFS::TChpDataAreas& copies, int64_t id, int64_t sector) {
  auto it = std::lower_bound(copies.begin(), copies.end(), id,
                             [](const TAPFS::TChpDataArea& c, int64_t v) { return c.ID > v; });
  if (it != copies.end() && it->ID == id) return;
  copies.insert(it, {id, sector});
}

// Fills in the sector size on first use and stores it in the drive, so the call changes d. The
// result is above zero whatever the drive reports, and callers divide by it unchecked.
int32_t KnownSectorSize(PDriveInfo d) {
  if (d->BytesPerSector <= 0) {
    d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (d->BytesPerSector <= 0) d->BytesPerSector = 512;
    d->DefaultBytesPerSector = d->BytesPerSector;
  }
  return d->BytesPerSector;
}

}  // namespace

bool TAPFS::IsEmptyUUID(const TAPFSUUID& u) {
  return std::all_of(u.begin(), u.end(), [](uint8_t c) { return c == 0; });
}

// The block size must be a whole number of sectors, or block numbers could not be turned into
// sector numbers exactly: 4096 over 512 gives 8 sectors a block.
bool TAPFS::IsSystemFilled(const TDriveInfo* d) {
  return d && d->BytesPerSector > 0 && d->APFSInfo.BlockSize > 0 && d->APFSInfo.BlockSize <= kMaxBlockSize &&
         d->APFSInfo.BlockSize % d->BytesPerSector == 0;
}

// Resets v before any test, so a buffer without the magic leaves an empty volume. A failure in the
// last test leaves v filled, so only the result tells whether it may be used. ASector is stored as
// given; its origin is the caller's choice.
bool TAPFS::ReadVolumeSuperblock(TBytesView b, int64_t o, TAPFSVolume& v, int64_t ASector) {
  v = TAPFSVolume{};
  if (!b.Contains(o, kApName + kApNameLength) || b.LE32(o + kApMagic) != kAPMagic) return false;
  TObjectHeader h;
  ReadObjectHeader(b, o, h);
  if (h.ObjectType != 13) return false;
  v.SuperBlockSector = ASector;
  v.ID = h.ObjectID;
  std::memcpy(v.UUID.data(), b.Data + o + kApUUID, v.UUID.size());
  v.AllocBlockCount = static_cast<int64_t>(b.LE64(o + kApAllocCount));
  v.MapID = static_cast<int64_t>(b.LE64(o + kApObjectMap));
  v.RootID = static_cast<int64_t>(b.LE64(o + kApRootTree));
  v.FilesCount = static_cast<int64_t>(b.LE64(o + kApFiles));
  v.FoldersCount = static_cast<int64_t>(b.LE64(o + kApFolders));
  v.Encrypted = b.LE64(o + kApFlags) & kApEncrypted;
  v.VolumeName = BytesToString(TTextEncoding::Utf8, b, static_cast<int32_t>(o + kApName), kApNameLength);
  // The 64-bit fields were cast to signed, so a damaged value with its top bit set is negative
  // here and is refused together with zero.
  return v.AllocBlockCount > 0 && v.MapID > 0 && v.RootID > 0;
}

// Checks the superblock at offset o, then writes its geometry into d and, except for the scratch
// drive, loads the volumes and works out the free space. Nothing of APFSInfo is touched when the
// checks fail, though the sector size may have been filled in by then.
bool TAPFS::ReadContainerSuperblock(PDriveInfo d, TBytesView b, int64_t o) {
  if (!d || !b.Contains(o, kNxVolumes + kNxMaxVolumes * 8) || b.LE32(o + kNxMagic) != kNXMagic) return false;
  TObjectHeader h;
  ReadObjectHeader(b, o, h);
  const uint32_t bs = b.LE32(o + kNxBlockSize);
  const int32_t bps = KnownSectorSize(d);
  if (h.ObjectType != 1 || bs == 0 || bs % bps || bs > kMaxBlockSize) return false;
  TAPFSInfo& a = d->APFSInfo;
  a.BlockSize = bs;
  a.TotalBlockCount = static_cast<int64_t>(b.LE64(o + kNxBlockCount));
  a.MapID = static_cast<int64_t>(b.LE64(o + kNxObjectMap));
  std::memcpy(a.UUID.data(), b.Data + o + kNxUUID, a.UUID.size());
  a.IsContainerBroken = false;
  // A sector count already known from elsewhere is kept. Otherwise it follows from the container:
  // 1000 blocks of 4096 bytes on 512-byte sectors give 8000 sectors.
  if (d->SectorsCount <= 0) {
    d->SectorsCount = MulClamp(a.TotalBlockCount, bs) / bps;
    d->DefaultSectorsCount = d->SectorsCount;
  }
  // The scratch drive serves recognition and the scan for copies, which need the header alone.
  // Going on would read the object map and every volume from disk for each candidate block.
  if (d == &FTmpDriveInfo) return true;
  std::vector<int64_t> ids;
  // Zero marks an unused entry. The whole table is walked instead of stopping at the first zero,
  // so a volume behind a gap is still found.
  for (int i = 0; i < kNxMaxVolumes; ++i)
    if (const int64_t id = static_cast<int64_t>(b.LE64(o + kNxVolumes + 8 * i)); id != 0) ids.push_back(id);
  ReadVolumes(d, ids);
  int64_t used = 0;
  for (const TAPFSVolume& v : a.Volumes) used = std::min<int64_t>(INT64_MAX / 4, used + MulClamp(v.AllocBlockCount, bs));
  const int64_t total = MulClamp(d->SectorsCount, bps);
  // Space counts as free when no volume has allocated it, so blocks the container uses for itself
  // are included. -1 stands for a total too large to be meaningful; allocations beyond the total
  // give 0, not a negative size.
  d->aFreeSize = total >= INT64_MAX / 2 ? -1 : std::max<int64_t>(0, total - used);
  return true;
}

// Resolves each identifier through the container's object map to a block address, reads that block
// and decodes the volume superblock in it. An identifier that fails at any of these steps is
// skipped, so the list may be shorter than ids but keeps their order.
void TAPFS::ReadVolumes(PDriveInfo d, const std::vector<int64_t>& ids) {
  d->APFSInfo.Volumes.clear();
  if (ids.empty()) return;
  TMap map;
  {
    // The map is read with marks of its own; the walk's marks come back
    // whatever happens.
    struct TKeep {
      decltype(FAnalysedBlocks)& Marks;
      decltype(FAnalysedBlocks) Saved;
      ~TKeep() { Marks = std::move(Saved); }
    } keep{FAnalysedBlocks, std::move(FAnalysedBlocks)};
    // The move above leaves the marks in an unspecified state; this gives them a defined one, a
    // single empty entry, before the map is read.
    FAnalysedBlocks.assign(1, {});
    ReadObjectMap(d, map, d->APFSInfo.MapID);
  }
  TMap versions;
  std::vector<uint8_t> buf;
  for (int64_t id : ids) {
    GetObjectVersions(map, id, versions);
    if (versions.empty()) continue;
    // The container keeps one version of each volume superblock current;
    // the first listed is the one its map names.
    if (!ReadBlock(d, versions.front().Address, buf)) continue;
    TAPFSVolume v;
    if (ReadVolumeSuperblock(buf, 0, v, BlockToSector(d, versions.front().Address)))
      d->APFSInfo.Volumes.push_back(std::move(v));
  }
}

// Tries the buffer as a container superblock, then as a loose volume superblock. In the second
// case the geometry is provisional: 4096-byte blocks are assumed, the volume's own allocation
// stands for the total and its superblock is put at sector 0. GetDriveInfoVolume replaces the
// block size and that sector once it has located the container.
bool TAPFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  if (!d) return false;
  KnownSectorSize(d);
  if (ReadContainerSuperblock(d, buf, AStart)) return true;
  TAPFSVolume v;
  if (!ReadVolumeSuperblock(buf, AStart, v, 0)) return false;
  TAPFSInfo& a = d->APFSInfo;
  a.IsContainerBroken = true;
  a.BlockSize = 4096;
  a.TotalBlockCount = v.AllocBlockCount;
  a.Volumes.assign(1, v);
  if (d->SectorsCount <= 0) {
    d->SectorsCount = MulClamp(a.TotalBlockCount, a.BlockSize) / d->BytesPerSector;
    d->DefaultSectorsCount = d->SectorsCount;
  }
  return true;
}

bool TAPFS::IsPartition(TBytesView buf, int64_t AStart) {
  try {
    // Asked for every sector of a full analysis: the two magics come first.
    if (!buf.Contains(AStart + kNxMagic, 4)) return false;
    // Both kinds of superblock keep their magic at offset 32, so one read serves for either test.
    const uint32_t magic = buf.LE32(AStart + kNxMagic);
    if (magic != kNXMagic && magic != kAPMagic) return false;
    return GetDriveInfo(&FTmpDriveInfo, buf, AStart);
  } catch (const std::exception&) {
    return false;
  }
}

// Collects the copies newest first, with sectors counted from the container's start: block 0, then
// the descriptor area it points to. With block 0 unreadable or not a container superblock, the
// list stays empty and ABlockSize 0. FTmpDriveInfo is overwritten on the way.
void TAPFS::GetSuperblockCopies(PDriveInfo d, uint32_t& ABlockSize, TChpDataAreas& copies) {
  copies.clear();
  ABlockSize = 0;
  if (!d || !General) return;
  const int32_t bps = KnownSectorSize(d);
  std::vector<uint8_t> first;
  // As many whole sectors as fit in 4096 bytes, but one at least: 8 sectors of 512, one of 4096,
  // and one of 8192, where the division gives 0.
  if (!SetByteArrayLength(first, std::max<int64_t>(bps, 4096 / bps * bps))) return;
  if (General->ReadSectors(d, d->FirstSector, static_cast<int64_t>(first.size()) / bps, first.data()) <= 0) return;
  // Set beforehand so that the superblock's block size is checked against the sector size of the
  // real drive and not one left in the scratch drive.
  FTmpDriveInfo.BytesPerSector = bps;
  if (!ReadContainerSuperblock(&FTmpDriveInfo, first, 0)) return;
  const TBytesView sb(first);
  InsertCopy(copies, static_cast<int64_t>(sb.LE64(16)), 0);
  // Taken as a copy because each superblock met during the scan overwrites the scratch drive's
  // block size.
  const uint32_t bs = FTmpDriveInfo.APFSInfo.BlockSize;
  ABlockSize = bs;
  const uint32_t count = sb.LE32(kNxDescBlocks);
  const int64_t base = static_cast<int64_t>(sb.LE64(kNxDescBase));
  if (base <= 0) return;
  std::vector<uint8_t> piece;
  if (!SetByteArrayLength(piece, kPiece * bps)) return;
  // The pieces read over all areas together: a mapping tree of a thousand
  // records each naming a huge area must not read the disk a thousand times.
  int budget = kMaxAreaPieces;
  auto scan = [&](int64_t firstBlock, int64_t blocks) {
    if (firstBlock < 0 || blocks <= 0) return;
    const int64_t start = MulClamp(firstBlock, bs) / bps;
    const int64_t sectors = MulClamp(blocks, bs) / bps;
    for (int p = 0; p < kMaxAreaPieces && p * kPiece < sectors && budget-- > 0; ++p) {
      const int64_t n = std::min<int64_t>(kPiece, sectors - p * kPiece);
      // The limits differ in reach: the end of the drive or a failed read ends this area only,
      // while the budget is shared and, once spent, stops later areas too.
      if (d->SectorsCount > 0 && start + p * kPiece >= d->SectorsCount) return;
      std::fill(piece.begin(), piece.end(), 0);
      if (General->ReadSectors(d, d->FirstSector + start + p * kPiece, n, piece.data()) <= 0) return;
      for (int64_t at = 0; at + bs <= n * bps; at += bs)
        if (ReadContainerSuperblock(&FTmpDriveInfo, TBytesView(piece).Sub(at, bs), 0))
          InsertCopy(copies, static_cast<int64_t>(TBytesView(piece).LE64(at + 16)), start + p * kPiece + at / bps);
    }
  };
  if (!(count & 0x80000000u)) {
    scan(base, count);
    return;
  }
  // The area is described by a mapping tree: its root must be a leaf whose
  // records name the area's runs.
  std::vector<uint8_t> node;
  // ReadBlock needs the block size, which d may not hold yet. A copy of the drive carries it, so d
  // stays unchanged.
  TDriveInfo probe = *d;
  probe.APFSInfo.BlockSize = bs;
  if (!ReadBlock(&probe, base, node)) return;
  TBtreeInfo info;
  TNode n;
  if (!DecodeNode(node, info, n) || n.Header.Level != 0) return;
  const TBytesView nb(node);
  int k = 0;
  for (const TNodeRecord& r : n.Records) {
    if (++k > kMaxMappingRecords) break;
    // A usable value holds two 64-bit numbers, the run's first block and its length in blocks.
    if (r.ValueLength < 16) continue;
    scan(static_cast<int64_t>(nb.LE64(r.Value)), static_cast<int64_t>(nb.LE64(r.Value + 8)));
  }
}

// Returns the sector where the container of this copy begins, or ASector unchanged whenever the
// fields are implausible or no checkpoint map confirms another place. Sectors here are absolute,
// on the same count as AParent.FirstSector, unlike those in GetSuperblockCopies.
int64_t TAPFS::ContainerStartOfCopy(const TDriveInfo& AParent, TBytesView b, int64_t o, int64_t ASector) {
  if (!General || !b.Contains(o, kNxVolumes) || b.LE32(o + kNxMagic) != kNXMagic) return ASector;
  const int64_t bps = AParent.BytesPerSector > 0 ? AParent.BytesPerSector : 512;
  const uint32_t bs = b.LE32(o + kNxBlockSize);
  const uint32_t blocks = b.LE32(o + kNxDescBlocks), index = b.LE32(o + kNxDescIndex), length = b.LE32(o + kNxDescLength);
  const int64_t base = static_cast<int64_t>(b.LE64(o + kNxDescBase));
  const int64_t total = static_cast<int64_t>(b.LE64(o + kNxBlockCount));
  // A descriptor area held in a mapping tree gives no block of its own; a
  // checkpoint holds its map before its superblock, so it is two blocks long
  // at least.
  if (bs == 0 || bs % bps || bs > kMaxBlockSize || (blocks & 0x80000000u) || blocks == 0 || index >= blocks ||
      length < 2 || length > blocks || base <= 0 || base >= total || total - base < blocks)
    return ASector;
  // The container superblock is the last block of the checkpoint it was
  // written with, and block 0 holds a copy of the newest one: the same bytes
  // met at block 0 or in the descriptor area. Which one this is, the
  // checkpoint's map in the block before the copy tells.
  const int64_t spb = bs / bps;
  // The descriptor area is a ring, hence the remainder. With base 1, 8 blocks, index 6 and length
  // 4, the superblock is at 1 + 9 % 8 = 2 and its map at 1 + 8 % 8 = 1.
  const int64_t own = base + (index + length - 1) % blocks, map = base + (index + length - 2) % blocks;
  const int64_t xid = static_cast<int64_t>(b.LE64(o + 16));
  std::vector<uint8_t> block;
  if (!SetByteArrayLength(block, bs)) return ASector;
  auto holdsMap = [&](int64_t start) {
    const int64_t at = start + MulClamp(map, spb);
    if (start < AParent.FirstSector || at < start) return false;
    if (AParent.SectorsCount > 0 && at + spb > AParent.FirstSector + AParent.SectorsCount) return false;
    std::fill(block.begin(), block.end(), 0);
    if (General->ReadSectors(const_cast<PDriveInfo>(&AParent), at, spb, block.data()) <= 0) return false;
    TObjectHeader h;
    ReadObjectHeader(block, 0, h);
    // The transaction number must match as well, since the ring also holds maps of other
    // checkpoints.
    return h.ObjectType == kCheckpointMapType && h.TransactionID == xid;
  };
  if (holdsMap(ASector)) return ASector;
  // Continuing that example with 8 sectors a block: a copy at sector 1016 in block 2 puts the
  // container at 1000, and the map is then looked for at 1008.
  const int64_t start = ASector - MulClamp(own, spb);
  return start >= AParent.FirstSector && holdsMap(start) ? start : ASector;
}

// Tries the copies from newest to oldest and stops at the first that yields volumes. The first
// readable copy without volumes is kept meanwhile, so a container with none is still accepted.
// Work is done on a scratch drive, and d changes only when a copy is adopted.
bool TAPFS::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  try {
    if (!d) return false;
    if (d->APFSInfo.IsContainerBroken) return true;
    uint32_t bs = 0;
    TChpDataAreas copies;
    GetSuperblockCopies(d, bs, copies);
    // Block 0 gone: a container the search placed by a checkpoint's copy of
    // its superblock keeps what that copy described, rather than losing
    // every volume for want of the block the copy stood in for.
    if (copies.empty()) return !d->APFSInfo.Volumes.empty() && d->APFSInfo.BlockSize > 0 && d->DriveTypes.Has(dtFound);
    const int32_t bps = d->BytesPerSector;
    const int64_t blockSectors = std::max<int64_t>(1, bs / bps);
    TDriveInfo scratch;
    TDrives::ClearInfo(scratch);
    scratch = *d;
    std::vector<uint8_t> window;
    if (!SetByteArrayLength(window, kPiece * bps)) return false;
    int64_t windowStart = -1;
    bool ok = false;
    for (const TChpDataArea& c : copies) {
      // Copies are ordered by age, not by place, so the next may lie before the window as well as
      // behind it. With 8-sector blocks a window at 0 serves copies up to sector 248; one at 249
      // would be cut off and forces a new read.
      if (windowStart < 0 || c.SectorNumber < windowStart || c.SectorNumber > windowStart + kPiece - blockSectors) {
        std::fill(window.begin(), window.end(), 0);
        windowStart = c.SectorNumber;
        // The result is not checked: the window was zeroed, so a failed read leaves no bytes of
        // the previous window to be taken for this copy.
        General->ReadSectors(d, d->FirstSector + windowStart, kPiece, window.data());
      }
      scratch.APFSInfo = TAPFSInfo{};
      if (!GetDriveInfo(&scratch, window, (c.SectorNumber - windowStart) * bps)) continue;
      // A copy made from a loose volume superblock is no container copy.
      if (scratch.APFSInfo.IsContainerBroken) continue;
      const bool hasVolumes = !scratch.APFSInfo.Volumes.empty();
      if (!ok || hasVolumes) {
        d->APFSInfo = scratch.APFSInfo;
        d->aFreeSize = scratch.aFreeSize;
        if (d->SectorsCount <= 0) {
          d->SectorsCount = scratch.SectorsCount;
          d->DefaultSectorsCount = scratch.DefaultSectorsCount;
        }
        if (hasVolumes && !d->APFSInfo.Volumes.front().VolumeName.empty())
          d->VolumeName = d->APFSInfo.Volumes.front().VolumeName;
        ok = true;
      }
      if (hasVolumes) break;
    }
    return ok;
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

// Judges by structure, without the checksum, whether a slot holds a tree root, a tree leaf or an
// object map in physical storage. Such an object's identifier is its own block number, which is
// what ABlock returns and what lets the container's start be computed.
bool TAPFS::IsPhysicalObject(TBytesView b, int64_t o, int64_t& ABlock) {
  if (!b.Contains(o, kSlot)) return false;
  TObjectHeader h;
  ReadObjectHeader(b, o, h);
  if (h.ObjectID <= 0 || h.TransactionID <= 0 || (h.Storage & 7) != stPhysical) return false;
  TNodeHeader n;
  ReadBtreeNodeHeader(b, o + 32, n);
  const bool treeSubtype = h.ObjectSubtype == 11 || h.ObjectSubtype == 15;
  bool ok = false;
  if (h.ObjectType == 2 && treeSubtype) {
    // A root node ends with 40 bytes of tree information, whose second 32-bit word is the node
    // size.
    const uint32_t nodeSize = b.LE32(o + kSlot - 40 + 4);
    ok = (n.Flags & nfRoot) && nodeSize > 0 && nodeSize % kSlot == 0;
  } else if (h.ObjectType == 3 && treeSubtype) {
    ok = (n.Flags & nfLeaf) && n.Level == 0 && n.KeyCount >= 1 && n.KeyCount <= 168 &&
         n.TableOffset + n.TableLength <= kSlot && n.TableLength >= n.KeyCount && n.TableLength <= 2000;
  } else if (h.ObjectType == 11 && h.ObjectSubtype == 0) {
    ok = std::all_of(b.Data + o + 96, b.Data + o + kSlot, [](uint8_t c) { return c == 0; });
  }
  if (ok) ABlock = h.ObjectID;
  return ok;
}

bool TAPFS::IsObjectWhole(TBytesView b, int64_t o, int64_t ASize) {
  if (ASize < 64 || ASize % 4 || !b.Contains(o, ASize)) return false;
  // Fletcher-64 over the 32-bit words behind the checksum field, stored so
  // that the sums over the whole object come out 0.
  constexpr uint64_t m = 0xFFFFFFFFULL;
  // The remainder at each step keeps both sums within 32 bits. An object of zeros gives sums of 0
  // and an expected checksum of all one bits, so a blank block does not pass.
  uint64_t s1 = 0, s2 = 0;
  for (int64_t i = 8; i < ASize; i += 4) {
    s1 = (s1 + b.LE32(o + i)) % m;
    s2 = (s2 + s1) % m;
  }
  const uint64_t c1 = m - ((s1 + s2) % m);
  const uint64_t c2 = m - ((s1 + c1) % m);
  return b.LE64(o) == ((c2 << 32) | c1);
}

bool TAPFS::IsWholePhysicalObject(TBytesView b, int64_t o, int64_t& ABlock, uint32_t& ASize) {
  if (!b.Contains(o, kSlot)) return false;
  TObjectHeader h;
  ReadObjectHeader(b, o, h);
  // Physical storage and no other flag: the type word's upper half is
  // exactly that of a physical object.
  if (h.ObjectID <= 0 || h.TransactionID <= 0 || b.LE16(o + 26) != 0x4000) return false;
  // The size is not known beforehand, so 4096, 8192 and so on are tried until the checksum fits;
  // that size is returned. An object running past the end of the view is not recognised.
  for (int64_t size = kSlot; size <= kMaxBlockSize && b.Contains(o, size); size *= 2)
    if (IsObjectWhole(b, o, size)) {
      ABlock = h.ObjectID;
      ASize = static_cast<uint32_t>(size);
      return true;
    }
  return false;
}

// Two objects of one container fix its geometry: block 100 at sector 1800 and block 103 at 1824
// give 24 / 3 * 512 = 4096 bytes a block and a start at 1824 - 103 * 8 = 1000. Neighbouring pairs
// vote, and ANeeded equal votes decide, which takes at least ANeeded + 1 addresses. votes is added
// to, not cleared.
bool TAPFS::FindContainerStart(const TDriveInfo* d, const TPhysicalBlockAddresses& a, TCoincidences& votes,
                               int32_t ANeeded, uint32_t& ABlockSize, int64_t& AFirstSector) {
  if (!d || d->BytesPerSector <= 0 || static_cast<int64_t>(a.size()) <= ANeeded) return false;
  const int64_t bps = d->BytesPerSector;
  for (size_t k = 1; k < a.size(); ++k) {
    const int64_t db = a[k].Block - a[k - 1].Block;
    // The same block number twice tells nothing of the spacing and would divide by zero.
    if (db == 0) continue;
    const int64_t perBlock = (a[k].Sector - a[k - 1].Sector) / db * bps;
    if (perBlock <= 0 || perBlock % kSlot || perBlock > kMaxBlockSize) continue;
    const int64_t first = a[k].Sector - MulClamp(a[k].Block, perBlock) / bps;
    const uint32_t bs = static_cast<uint32_t>(perBlock);
    auto it = std::find_if(votes.begin(), votes.end(),
                           [&](const TCoincidence& c) { return c.FirstSector == first && c.BlockSize == bs; });
    if (it == votes.end()) {
      votes.push_back({first, bs, 1});
      if (ANeeded <= 1) {
        ABlockSize = bs;
        AFirstSector = first;
        return true;
      }
    } else if (++it->Count >= ANeeded) {
      ABlockSize = bs;
      AFirstSector = first;
      return true;
    }
  }
  return false;
}

// Places the container of a loose volume superblock by reading on behind it, up to 65536 sectors.
// ASuperBlockSector counts from the parent's first sector, and d must already hold the volume
// found there. On failure d is left as it was.
bool TAPFS::GetDriveInfoVolume(PDriveInfo AParent, PDriveInfo d, int64_t ASuperBlockSector) {
  if (!AParent || !d || !General) return false;
  const int32_t bps = KnownSectorSize(AParent);
  std::vector<uint8_t> piece;
  if (!SetByteArrayLength(piece, kPiece * bps)) return false;
  TPhysicalBlockAddresses addresses;
  for (int p = 0; p < kMaxVotePieces; ++p) {
    const int64_t at = ASuperBlockSector + p * kPiece;
    if (AParent->SectorsCount > 0 && at >= AParent->SectorsCount) break;
    std::fill(piece.begin(), piece.end(), 0);
    if (General->ReadSectors(AParent, AParent->FirstSector + at, kPiece, piece.data()) <= 0) break;
    for (int64_t o = 0; o + kSlot <= static_cast<int64_t>(piece.size()); o += kSlot) {
      int64_t block = 0;
      if (!IsPhysicalObject(piece, o, block)) continue;
      addresses.push_back({at + o / bps, block});
      // Each vote starts afresh: the list of agreeing pairs is recounted
      // over every address seen so far.
      TCoincidences votes;
      uint32_t bs = 0;
      int64_t start = 0;
      // Two agreeing pairs are asked for. The start may not lie before the parent or behind the
      // superblock, which is itself part of the container.
      if (FindContainerStart(AParent, addresses, votes, 2, bs, start) && start >= 0 && start <= ASuperBlockSector) {
        d->FirstSector = AParent->FirstSector + start;
        d->APFSInfo.BlockSize = bs;
        // From here on the sector counts from the container's start: a superblock at parent sector
        // 5000 in a container starting at 1000 becomes 4000.
        for (TAPFSVolume& v : d->APFSInfo.Volumes) v.SuperBlockSector = ASuperBlockSector - start;
        return true;
      }
    }
    ApplicationProcessMessages(false);
  }
  return false;
}

std::string TAPFS::GetCaption(const TDriveInfo& d) {
  std::string c = LanguageText(e_Drives, 38);
  if (!d.VolumeName.empty()) c = d.VolumeName;
  const size_t n = d.APFSInfo.Volumes.size();
  if (n >= 2) c = c + " (" + FormatLanguageText(LanguageText(e_Drives, 42), static_cast<int>(n)) + ")";
  return c;
}

bool TAPFS::IsSameUUID(const TAPFSUUID& a, const TAPFSUUID& b) { return a == b; }

// Reads the superblocks again for the block numbers that the drive's information does not keep.
// One sector is enough, as the fields used end within the first 168 bytes.
void TAPFS::FillStructure(PDriveInfo d, TAPFSStructure& AValue) {
  AValue = TAPFSStructure{};
  if (!d || !General) return;
  const int64_t bps = KnownSectorSize(d);
  std::vector<uint8_t> sector;
  if (!SetByteArrayLength(sector, bps)) return;
  const TBytesView b(sector);
  if (General->ReadSectors(d, d->FirstSector, 1, sector.data()) > 0 && b.LE32(kNxMagic) == kNXMagic) {
    AValue.Container.ObjectMap = static_cast<int64_t>(b.LE64(kNxObjectMap));
    AValue.Container.CheckpointDescriptor = static_cast<int64_t>(b.LE64(kNxDescBase));
    AValue.Container.CheckpointData = static_cast<int64_t>(b.LE64(kNxDataBase));
  }
  const uint32_t bs = d->APFSInfo.BlockSize;
  for (const TAPFSVolume& v : d->APFSInfo.Volumes) {
    // The entry is added before its sector is read, so the list stays in step with the drive's
    // volumes; an unreadable one keeps its default values.
    TAPFSVolumeStructure& w = AValue.Volumes.emplace_back();
    std::fill(sector.begin(), sector.end(), 0);
    if (v.SuperBlockSector < 0 || General->ReadSectors(d, d->FirstSector + v.SuperBlockSector, 1, sector.data()) <= 0 ||
        b.LE32(kApMagic) != kAPMagic)
      continue;
    if (bs > 0) w.Superblock = MulClamp(v.SuperBlockSector, bps) / bs;
    w.ObjectMap = static_cast<int64_t>(b.LE64(kApObjectMap));
    w.ExtentTree = static_cast<int64_t>(b.LE64(kApExtentRefTree));
    w.SnapshotTree = static_cast<int64_t>(b.LE64(kApSnapMetaTree));
    w.VolumeName = v.VolumeName;
  }
}
