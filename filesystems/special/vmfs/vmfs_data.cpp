// VMFS file data in every address mode, size on disk and fragments.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

namespace {
// Mode numbers above this base come down to the small ones by subtraction; the base itself matches
// no mode.
constexpr int32_t kModeBase = 4301;
constexpr int32_t kModeTwoLevel = 4304;
// Reading a system file may go through another system file (a sub-block
// through ".sbc.sf", whose own blocks could name itself on a damaged
// volume); deeper than this is a loop.
constexpr int kMaxReadDepth = 4;
// Pointer blocks are a few KiB; an item size beyond this is not believed.
constexpr int64_t kMaxItemBytes = 16LL << 20;

// Folds the two numberings of ZLA into one, so the switches below need one case per mode: 4302
// becomes 1 and 4306 becomes 5, while 0 to 7 pass as they are. 4304 has to be tested first, since
// the subtraction would turn it into 3, which has one pointer level instead of two. Anything else
// gives -1, which the callers treat as an unknown layout.
int32_t EffectiveMode(int32_t zla) {
  if (zla == kModeTwoLevel) return zla;
  if (zla > kModeBase && zla <= kModeBase + 7) return zla - kModeBase;
  if (zla >= 0 && zla <= 7) return zla;
  return -1;
}

// Width of one block address inside a pointer block. Every count of addresses per pointer block is
// the item's DataSize divided by this.
int64_t EntryBytes(int32_t v) { return TVMFS::ByVersion(v, 4, 8); }
}  // namespace

// Unpacks entry AIndex of an address list. The low three bits give the kind; the rest is split
// differently per kind and version. An index outside the list gives BlockType 0, the same answer
// as an empty address, so callers see a hole and need no range check of their own.
TVMFS::TBlockItem TVMFS::DecodeBlockAddress(int32_t v, const std::vector<int64_t>& ABlocks, int64_t AIndex,
                                            int64_t ABlockSize) {
  TBlockItem r;
  if (AIndex < 0 || static_cast<uint64_t>(AIndex) >= ABlocks.size()) return r;
  const uint64_t raw = static_cast<uint64_t>(ABlocks[static_cast<size_t>(AIndex)]);
  const uint32_t lo = static_cast<uint32_t>(raw), hi = static_cast<uint32_t>(raw >> 32);
  r.BlockType = static_cast<int32_t>(lo & 7);
  switch (r.BlockType) {
    case 1:
    case 7:
      // From version 6 on the block number is split: its low 9 bits sit in bits 19 to 27 of the
      // high word, the rest in the low word from bit 15. With lo = 0x8001 and hi = 0x180000 that
      // is (1 << 9) | 3 = 515. Up to version 5 it is simply lo >> 6, so 0x141 is block 5.
      if (v > 5) r.Entry = (static_cast<int64_t>(lo >> 15) << 9) | ((hi >> 19) & 0x1FF);
      else r.Entry = lo >> 6;
      break;
    case 2:
      if (v > 5) {
        // The item number has 12 bits: the top byte of the high word gives its low 8, bits 14 to
        // 17 of the low word its upper 4.
        r.Entry = (lo & 0x3FC0) >> 6;
        r.Item = (hi >> 24) | (((lo & 0x3C000) >> 14) << 8);
      } else {
        // The item number has 6 bits: the top four bits of the address are its low part, and bits
        // 3 and 4 its upper part. 0x3000008A gives entry 2 and item 3 | (1 << 4) = 19.
        r.Entry = (lo & 0x0FFFFFC0) >> 6;
        r.Item = (lo >> 28) | (((lo & 0x18) >> 3) << 4);
      }
      break;
    case 3:
      // Kinds 3, 4 and 5 differ only in where the entry ends and the item starts: 4 item bits
      // here, 10 for kind 4 and 5 for kind 5.
      r.Entry = (lo & 0x0FFFFFC0) >> 6;
      r.Item = lo >> 28;
      break;
    case 4:
      r.Entry = (lo & 0x3FFFC0) >> 6;
      r.Item = lo >> 22;
      break;
    case 5:
      r.Entry = (lo & 0x07FFFFC0) >> 6;
      r.Item = lo >> 27;
      break;
    default:
      break;
  }
  if (r.BlockType == 7 && ABlockSize > 0) {
    // One type-7 address stands for 512 MiB of consecutive blocks.
    const int64_t per = 0x20000000 / ABlockSize;
    // The list position picks the block inside the large run, so AIndex must be the true index in
    // the list the address came from. With 1 MiB blocks per is 512, and index 515 lands 3 blocks
    // after the decoded one. A block size above 512 MiB makes per 0, which must not reach the
    // modulo.
    if (per > 0) r.Entry += AIndex % per;
  }
  if (r.Entry < 0 || r.Item < 0) return TBlockItem{};
  return r;
}

bool TVMFS::Stale(const TLastPointerBlock& c, const TDriveInfo* d) const {
  // Covers only whether the entry may be used at all; the caller still compares the extent and the
  // item. The epoch matters because an extent index kept from before a rebuild may name something
  // else.
  return !c.Valid || c.Epoch != FEpoch || c.DriveId != d->Id;
}

// Appends exactly ACount bytes to AOut whatever happens, so the callers can count progress by
// AOut.size(). APosition is set only by the piece that starts an empty AOut; if the first piece is
// a hole, it keeps the value the caller had.
void TVMFS::ReadBlockPart(PDriveInfo d, size_t x, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition,
                          const TBlockItem& AItem, int64_t bs, int64_t AOffset, int64_t ACount, int ADepth) {
  const size_t before = AOut.size();
  const TVMFSExtent& e = d->VMFSInfo.Extents[x];
  const int64_t bps = Drives->GetBytesPerSector(d);
  int64_t base = 0, at = 0;
  // Drive byte = extent base + Entry * block size + offset, with each step checked because the
  // address comes from disk. Entry 5 with 1 MiB blocks and offset 100 lies 5242980 bytes past the
  // base.
  const bool placed = !__builtin_mul_overflow(e.DataBaseSector, bps, &base) &&
                      !__builtin_mul_overflow(AItem.Entry, bs, &at) && !__builtin_add_overflow(at, AOffset, &at) &&
                      !__builtin_add_overflow(base, at, &at);
  if (AItem.BlockType == 1 || AItem.BlockType == 7) {
    if (placed) {
      if (before == 0) APosition = at;
      std::vector<uint8_t> piece;
      int64_t inc = 0;
      // The sector shift moves only the place that is read; APosition keeps the unshifted one.
      if (!__builtin_mul_overflow(static_cast<int64_t>(Inc), bps, &inc) && at + inc >= 0 &&
          ReadBytes(d, at + inc, ACount, piece))
        AOut.insert(AOut.end(), piece.begin(), piece.end());
    }
  } else if (AItem.BlockType == 2) {
    // A sub-block is a range of the ".sbc.sf" system file, so its position is an offset in that
    // file and not on the drive. The nested ReadData turns it into drive bytes through that file's
    // own descriptor.
    const int64_t p = GetItemPosition(d->VMFSInfo.Version, e.sbcFile, AItem);
    int64_t from = 0;
    if (p >= 0 && !__builtin_add_overflow(p, AOffset, &from)) {
      std::vector<uint8_t> piece;
      int64_t pos = 0;
      // ReadData clears its output first, so the nested read needs a buffer of its own; passing
      // AOut would lose what was gathered so far.
      ReadData(d, x, piece, 0, pos, ACount, from, e.sbcFile.Item, ADepth + 1);
      if (before == 0) APosition = pos;
      AOut.insert(AOut.end(), piece.begin(), piece.end());
    }
  }
  // A hole, or what could not be read, reads as zeros.
  AOut.resize(before + static_cast<size_t>(ACount), 0);
}

// Returns the addresses held in one pointer block, an item of system file f, and reads it only
// when the cache holds another one. The reference points into the cache, so the next load through
// the same cache replaces its contents; callers that go on loading take a copy.
const std::vector<int64_t>& TVMFS::LoadPointerBlock(PDriveInfo d, size_t x, TLastPointerBlock& c,
                                                    const TBlockItem& AItem, const TVMFSSystemFile& f, int ADepth) {
  if (!Stale(c, d) && c.Extent == x && c.Item.Entry == AItem.Entry && c.Item.Item == AItem.Item) return c.Blocks;
  // The key is stored before anything is read, so a pointer block that cannot be placed is
  // remembered as an empty list and is not tried again for each request.
  c.Valid = true;
  c.Epoch = FEpoch;
  c.DriveId = d->Id;
  c.Extent = x;
  c.Item = AItem;
  c.Blocks.clear();
  const TVMFSBitmapHeader& h = f.Header;
  // A header that was not loaded or is damaged must not size the read below.
  if (h.ItemsPerBitmapEntry <= 0 || h.BmpEntriesPerArea <= 0 || h.DataSize <= 0 || h.DataSize > kMaxItemBytes)
    return c.Blocks;
  const int64_t p = GetItemPosition(d->VMFSInfo.Version, f, AItem);
  // An item past the end of the system file is refused, but only when that file's size is known.
  if (p < 0 || (f.Item.Size > 0 && p >= f.Item.Size)) return c.Blocks;
  ++PointerBlockLoads;
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  ReadData(d, x, buf, 0, pos, h.DataSize, p, f.Item, ADepth + 1);
  const int64_t es = EntryBytes(d->VMFSInfo.Version);
  TBytesView v(buf);
  c.Blocks.reserve(buf.size() / static_cast<size_t>(es));
  // The count follows the bytes that really came back, and a trailing part shorter than one
  // address is dropped. A full 4096-byte item gives 1024 addresses of 4 bytes or 512 of 8.
  for (int64_t o = 0; o + es <= static_cast<int64_t>(buf.size()); o += es)
    c.Blocks.push_back(es == 8 ? static_cast<int64_t>(v.LE64(o)) : static_cast<int64_t>(v.LE32(o)));
  return c.Blocks;
}

// Reads through one pointer level: each address of the descriptor names a pointer block in pb, and
// that block lists the file blocks. With 4096-byte items, 4-byte addresses and 1 MiB blocks, cover
// is 1 GiB, so a start of 1 GiB + 1 MiB + 10 gives i = 1, j = 1 and o = 10. The caller must have
// checked that the block size is positive.
void TVMFS::ReadPointerMode(PDriveInfo d, size_t x, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition,
                            int64_t ASize, int64_t AStart, const TVMFSInode& n, const TVMFSSystemFile& pb,
                            TLastPointerBlock& ACache, int ADepth) {
  const int32_t v = d->VMFSInfo.Version;
  const int64_t bs = n.BlockSize;
  const int64_t per = pb.Header.DataSize / EntryBytes(v);
  int64_t cover = 0;
  // Ends with no bytes when the system file's header is absent; per and cover are divisors further
  // down.
  if (pb.Header.DataSize <= 0 || per <= 0 || __builtin_mul_overflow(per, bs, &cover)) return;
  // Below the top level the member caches are in use by the caller.
  TLastPointerBlock local;
  TLastPointerBlock& cache = ADepth == 0 ? ACache : local;
  int64_t i = AStart / cover, off = AStart % cover;
  while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(i) < n.Blocks.size()) {
    const int64_t rem = ASize - static_cast<int64_t>(AOut.size());
    if (n.Blocks[static_cast<size_t>(i)] == 0) {
      // A pointer block never allocated: that whole range is a hole. Taking
      // its address (item 0) would read another file's pointer block.
      AOut.resize(AOut.size() + static_cast<size_t>(std::min(rem, cover - off)), 0);
    } else {
      const TBlockItem item = DecodeBlockAddress(v, n.Blocks, i, bs);
      // Copied, not referenced, so the list stays whole whatever is loaded into the cache later.
      const std::vector<int64_t> ptrs = LoadPointerBlock(d, x, cache, item, pb, ADepth);
      int64_t j = off / bs, o = off % bs;
      while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(j) < ptrs.size()) {
        const int64_t take = std::min(ASize - static_cast<int64_t>(AOut.size()), bs - o);
        ReadBlockPart(d, x, AOut, Inc, APosition, DecodeBlockAddress(v, ptrs, j, bs), bs, o, take, ADepth);
        ++j;
        o = 0;
      }
      if (static_cast<uint64_t>(j) >= ptrs.size() && static_cast<int64_t>(AOut.size()) < ASize) return;
      ApplicationProcessMessages(false);
    }
    ++i;
    off = 0;
  }
}

// Reads through two pointer levels, both kept as items of ".sbc.sf". One second-level block spans
// l1 bytes and one first-level block l0. With 1024 addresses per item and 1 MiB blocks these are 1
// GiB and 1 TiB, so a start of 1 TiB + 2 GiB + 3 MiB + 5 splits into i = 1, k = 2, j = 3 and o =
// 5.
void TVMFS::ReadTwoLevelMode(PDriveInfo d, size_t x, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition,
                             int64_t ASize, int64_t AStart, const TVMFSInode& n, int ADepth) {
  const int32_t v = d->VMFSInfo.Version;
  const TVMFSSystemFile& sbc = d->VMFSInfo.Extents[x].sbcFile;
  const int64_t bs = n.BlockSize;
  const int64_t e = sbc.Header.DataSize / EntryBytes(v);
  int64_t l1 = 0, l0 = 0;
  if (sbc.Header.DataSize <= 0 || e <= 0 || __builtin_mul_overflow(e, bs, &l1) || __builtin_mul_overflow(e, l1, &l0))
    return;
  TLastPointerBlock local1, local2;
  // Each level has its own cache. With a shared one, loading a second-level block would push out
  // the first-level block that the next request needs again.
  TLastPointerBlock& c1 = ADepth == 0 ? FLastSbcBlock : local1;
  TLastPointerBlock& c2 = ADepth == 0 ? FLastSbc2Block : local2;
  int64_t i = AStart / l0, off = AStart % l0;
  while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(i) < n.Blocks.size()) {
    if (n.Blocks[static_cast<size_t>(i)] == 0) return;
    const std::vector<int64_t> first = LoadPointerBlock(d, x, c1, DecodeBlockAddress(v, n.Blocks, i, bs), sbc, ADepth);
    int64_t k = off / l1, off2 = off % l1;
    while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(k) < first.size()) {
      if (first[static_cast<size_t>(k)] == 0) return;
      const std::vector<int64_t> second = LoadPointerBlock(d, x, c2, DecodeBlockAddress(v, first, k, bs), sbc, ADepth);
      int64_t j = off2 / bs, o = off2 % bs;
      while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(j) < second.size()) {
        const int64_t take = std::min(ASize - static_cast<int64_t>(AOut.size()), bs - o);
        ReadBlockPart(d, x, AOut, Inc, APosition, DecodeBlockAddress(v, second, j, bs), bs, o, take, ADepth);
        ++j;
        o = 0;
      }
      if (static_cast<uint64_t>(j) >= second.size() && static_cast<int64_t>(AOut.size()) < ASize) return;
      ApplicationProcessMessages(false);
      ++k;
      off2 = 0;
    }
    if (static_cast<uint64_t>(k) >= first.size() && static_cast<int64_t>(AOut.size()) < ASize) return;
    ++i;
    off = 0;
  }
}

// Picks the reading method by address mode: 1, 2 and 7 take addresses straight from the
// descriptor, 3 and 5 go through one pointer block, 4304 through two, and 4 holds the data in the
// descriptor. AOut is replaced, not extended, and may come back short or empty, so callers must
// check its size or pad it. ADepth grows with every read through a system file, which ends a file
// that leads back to itself.
void TVMFS::ReadData(PDriveInfo d, size_t x, std::vector<uint8_t>& AOut, int32_t Inc, int64_t& APosition, int64_t ASize,
                     int64_t AStart, const TVMFSInode& n, int ADepth) {
  AOut.clear();
  if (!d || !Drives || x >= d->VMFSInfo.Extents.size() || ASize <= 0 || AStart < 0 || ADepth > kMaxReadDepth) return;
  const TVMFSExtent& e = d->VMFSInfo.Extents[x];
  const int32_t v = d->VMFSInfo.Version;
  const int64_t bps = Drives->GetBytesPerSector(d);
  int64_t base = 0;
  // The descriptor's own position is the starting answer. The block modes overwrite it when the
  // first piece is placed, and mode 4 adds to it.
  if (!__builtin_mul_overflow(e.DataBaseSector, bps, &base) && !__builtin_add_overflow(base, n.Pos, &APosition)) {
  } else {
    APosition = 0;
  }
  const int32_t mode = EffectiveMode(n.ZLA);
  const int64_t bs = n.BlockSize;
  const bool blocksOk = bs > 0 && bs <= kMaxBlockSize;
  switch (mode) {
    case 0:
      SetByteArrayLength(AOut, ASize);
      return;
    case 1:
    case 7:
    case 2: {
      // Addresses of mode 2 name items of ".sbc.sf", so without that file's header there is
      // nothing to place them by.
      if (!blocksOk || (mode == 2 && e.sbcFile.Header.DataSize <= 0)) return;
      int64_t i = AStart / bs, off = AStart % bs;
      while (static_cast<int64_t>(AOut.size()) < ASize && static_cast<uint64_t>(i) < n.Blocks.size()) {
        const int64_t take = std::min(ASize - static_cast<int64_t>(AOut.size()), bs - off);
        if (take <= 0) break;
        ReadBlockPart(d, x, AOut, Inc, APosition, DecodeBlockAddress(v, n.Blocks, i, bs), bs, off, take, ADepth);
        ++i;
        off = 0;
      }
      return;
    }
    case 3:
      if (!blocksOk) return;
      // The pointer blocks of mode 3 lie in ".sbc.sf" from version 6 on and in ".pbc.sf" before.
      if (v > 5) ReadPointerMode(d, x, AOut, Inc, APosition, ASize, AStart, n, e.sbcFile, FLastPbcBlock, ADepth);
      else ReadPointerMode(d, x, AOut, Inc, APosition, ASize, AStart, n, e.pbcFile, FLastPbcBlock, ADepth);
      return;
    case 5:
      if (!blocksOk) return;
      ReadPointerMode(d, x, AOut, Inc, APosition, ASize, AStart, n, e.pb2File, FLastPb2Block, ADepth);
      return;
    case kModeTwoLevel:
      if (!blocksOk) return;
      ReadTwoLevelMode(d, x, AOut, Inc, APosition, ASize, AStart, n, ADepth);
      return;
    case 4: {
      // The content was loaded together with the descriptor, so it is copied from memory without
      // touching the drive. Up to version 5, byte 10 is reported 1034 bytes after the descriptor's
      // start.
      const int64_t have = static_cast<int64_t>(n.Data.size());
      if (AStart >= have) return;
      const int64_t take = std::min(ASize, have - AStart);
      AOut.assign(n.Data.begin() + AStart, n.Data.begin() + AStart + take);
      // The resident data lies in the descriptor, past its metadata.
      APosition += ByVersion(v, 1024, 4608) + AStart;
      return;
    }
    default:
      return;
  }
}

// Does the address arithmetic of a read without reading the data, for modes 1, 2 and 7; the other
// modes give -1. An offset past the block list also ends as -1, because the decoder returns kind 0
// for it.
int64_t TVMFS::PlaceOf(PDriveInfo d, size_t x, const TVMFSInode& n, int64_t AOffset, int ADepth) {
  if (!d || !Drives || x >= d->VMFSInfo.Extents.size() || AOffset < 0 || ADepth > kMaxReadDepth) return -1;
  const TVMFSExtent& e = d->VMFSInfo.Extents[x];
  const int32_t v = d->VMFSInfo.Version;
  const int64_t bps = Drives->GetBytesPerSector(d);
  const int32_t mode = EffectiveMode(n.ZLA);
  if (mode == 1 || mode == 7) {
    const int64_t bs = n.BlockSize;
    if (bs <= 0 || bs > kMaxBlockSize || bps <= 0) return -1;
    const TBlockItem b = DecodeBlockAddress(v, n.Blocks, AOffset / bs, bs);
    int64_t base = 0, at = 0;
    if ((b.BlockType != 1 && b.BlockType != 7) || __builtin_mul_overflow(e.DataBaseSector, bps, &base) ||
        __builtin_mul_overflow(b.Entry, bs, &at) || __builtin_add_overflow(at, AOffset % bs, &at) ||
        __builtin_add_overflow(base, at, &at))
      return -1;
    return at;
  }
  if (mode == 2) {
    const TVMFSSystemFile& sbc = e.sbcFile;
    const int64_t unit = sbc.Header.DataSize;
    if (!sbc.Item.Added || unit <= 0) return -1;
    const TBlockItem b = DecodeBlockAddress(v, n.Blocks, AOffset / unit, unit);
    if (b.BlockType != 2) return -1;
    const int64_t p = GetItemPosition(v, sbc, b);
    // Keeps the sum in the next call from overflowing, as the remainder is always below unit.
    if (p < 0 || p > INT64_MAX - unit) return -1;
    // The sub-block's offset in ".sbc.sf" is placed through that file's own block list. Should
    // that file be in mode 2 itself, the depth limit ends the recursion.
    return PlaceOf(d, x, sbc.Item, p + AOffset % unit, ADepth + 1);
  }
  return -1;
}

// Compares AByte with the drive range of each unit the directory addresses, a unit being a
// sub-block in mode 2 and a file block otherwise. With a size of 70000 and units of 65536 two
// units are looked at; the third would start at 131072, past the limit. A size of zero or below
// matches nothing.
bool TVMFS::DirectoryHolds(PDriveInfo d, size_t x, const TVMFSInode& dir, int64_t AByte) {
  if (!d || x >= d->VMFSInfo.Extents.size() || dir.iType != 2 || AByte < 0) return false;
  const int32_t mode = EffectiveMode(dir.ZLA);
  const int64_t unit = mode == 2 ? d->VMFSInfo.Extents[x].sbcFile.Header.DataSize : dir.BlockSize;
  if (unit <= 0 || unit > kMaxBlockSize) return false;
  const int64_t limit = std::min<int64_t>(std::max<int64_t>(dir.Size, 0), kMaxDirectoryBytes);
  // One look per address of the descriptor's list (at most 320), none past
  // the directory's size.
  for (size_t i = 0; i < dir.Blocks.size(); ++i) {
    int64_t off = 0;
    if (__builtin_mul_overflow(static_cast<int64_t>(i), unit, &off) || off >= limit) break;
    const int64_t at = PlaceOf(d, x, dir, off);
    if (at >= 0 && AByte >= at && AByte - at < unit) return true;
  }
  return false;
}

// Turns the file's FirstCluster into an extent and a descriptor index, left in FLastFileData.
// Callers read that member straight after a true result, as the next file replaces it. The epoch
// is part of the match because both numbers index lists that a rebuild may change.
bool TVMFS::LocateFile(PDriveInfo d, const TFile& AFile) {
  if (!d) return false;
  TLastFileData& c = FLastFileData;
  const int64_t fc = AFile.FileInfo.FirstCluster;
  if (c.Valid && c.DriveId == d->Id && c.Epoch == FEpoch && c.FirstCluster == fc) return true;
  // Cleared before the search, so a failed lookup cannot leave the previous file's place marked as
  // valid.
  c.Valid = false;
  size_t x = 0;
  int64_t id = 0, index = 0;
  if (!FindObjectId(d, x, id, fc)) return false;
  if (!FindInodeIndex(d->VMFSInfo.Extents[x].Inodes, index, id)) return false;
  // Filled by position, so the order of the fields in TLastFileData must stay in step with this
  // line.
  c = TLastFileData{d->Id, FEpoch, true, fc, x, static_cast<size_t>(index)};
  return true;
}

// Reads part of a file, cut to the size in its record: a request for 500 bytes at 900 of a
// 1000-byte file asks for 100. An empty result stands for a bad range, a file that was not found
// or a failed read.
void TVMFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                        int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (!d || size <= 0 || AStart < 0 || AStart >= size || ASize <= 0) return;
    const int64_t want = std::min(ASize, size - AStart);
    if (!LocateFile(d, AFile)) return;
    const TVMFSInode& n = d->VMFSInfo.Extents[FLastFileData.ExtentNumber].Inodes[FLastFileData.InodeNumber];
    int64_t pos = 0;
    ReadData(d, FLastFileData.ExtentNumber, AResult, IncDataSector, pos, want, AStart, n);
    // A block list ends at its last allocated block, and resident data at
    // its last non-zero byte: the rest of the file is a hole.
    const int32_t mode = EffectiveMode(n.ZLA);
    // ReadData yields nothing for mode 6 and unknown modes. They stay empty here, because padding
    // them would pass zeros off as the file's content.
    if (mode != 6 && mode >= 0) SetByteArrayLength(AResult, want);
  } catch (const std::exception&) {
    // No bytes: the caller tells the file unreadable.
    AResult.clear();
  }
}

// Multiplies the addresses in use by the bytes each one spans. For mode 3 this is an upper figure,
// since holes below an allocated pointer block are counted too. When the file or its layout cannot
// be used, the size from the file's record is returned.
int64_t TVMFS::GetSizeOnDisk(const TFile& AFile) {
  const int64_t size = AFile.FileInfo.aSize;
  try {
    if (!Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return size;
    PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
    if (!LocateFile(d, AFile)) return size;
    const TVMFSExtent& e = d->VMFSInfo.Extents[FLastFileData.ExtentNumber];
    const TVMFSInode& n = e.Inodes[FLastFileData.InodeNumber];
    const int32_t v = d->VMFSInfo.Version;
    const int64_t es = EntryBytes(v);
    int64_t used = 0;
    for (size_t i = 0; i < n.Blocks.size(); ++i)
      if (DecodeBlockAddress(v, n.Blocks, static_cast<int64_t>(i), n.BlockSize).BlockType > 0) ++used;
    // A product that overflows falls back to the file's size instead of returning a wrapped
    // number.
    auto mul = [&](std::initializer_list<int64_t> f) {
      int64_t r = used;
      for (int64_t k : f)
        if (__builtin_mul_overflow(r, k, &r)) return size;
      return r;
    };
    const int64_t pbcPer = e.pbcFile.Header.DataSize / es;
    switch (EffectiveMode(n.ZLA)) {
      case 0:
        return 0;
      case 1:
      case 7:
        return mul({n.BlockSize});
      case 2:
        return mul({e.sbcFile.Header.DataSize});
      case 3: {
        const TVMFSSystemFile& pb = v > 5 ? e.sbcFile : e.pbcFile;
        if (pb.Header.DataSize <= 0) return size;
        // Two pointer blocks of 1024 addresses with 1 MiB blocks count as 2 GiB.
        return mul({pb.Header.DataSize / es, n.BlockSize});
      }
      case kModeTwoLevel:
        if (e.sbcFile.Header.DataSize <= 0) return size;
        return mul({e.pb2File.Header.DataSize / es, pbcPer, n.BlockSize});
      case 4:
        // Resident content has no blocks to count, so a file that is not empty gets a fixed figure
        // by version.
        return size > 0 ? ByVersion(v, 2048, 8192) : size;
      case 5:
        if (e.pb2File.Header.DataSize <= 0) return size;
        return mul({pbcPer, n.BlockSize});
      default:
        return size;
    }
  } catch (const std::exception&) {
    // The size the file's record gives stands in for what its blocks hold.
    return size;
  }
}

// Describes the file as runs of sectors, where a start of -1 marks a hole. The callback adds the
// runs in file order and stops once the list reports itself full.
void TVMFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  if (!Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return;
  PDriveInfo d = Drives->Get(AFile.FileInfo.aDriveNumber);
  FillFileFragments(AResult, AFile.FileInfo.aSize, Drives->GetBytesPerSector(d), [&](TFragmentList& l) {
    if (!LocateFile(d, AFile)) return;
    const size_t x = FLastFileData.ExtentNumber;
    const TVMFSExtent& e = d->VMFSInfo.Extents[x];
    const TVMFSInode n = e.Inodes[FLastFileData.InodeNumber];
    const int32_t v = d->VMFSInfo.Version;
    const int64_t bps = l.BytesPerSector();
    const int64_t bs = n.BlockSize;
    // Adds one block as a run. With 1 MiB blocks and 512-byte sectors a block is 2048 sectors, so
    // entry 5 starts 10240 sectors after the extent's base. An address that is not a file block
    // becomes a hole of the same length, which keeps the later runs at their right place in the
    // file. Sums that would overflow are held at INT64_MAX.
    auto blockRun = [&](const std::vector<int64_t>& list, int64_t i) {
      const TBlockItem b = DecodeBlockAddress(v, list, i, bs);
      int64_t s = -1;
      if (b.BlockType == 1 || b.BlockType == 7) {
        const int64_t off = MulClamp(b.Entry, bs / bps);
        s = off <= INT64_MAX - e.DataBaseSector ? e.DataBaseSector + off : INT64_MAX;
      }
      l.Add(s, bs / bps);
    };
    switch (EffectiveMode(n.ZLA)) {
      case 0:
        l.Add(-1, INT64_MAX);
        return;
      case 1:
      case 7:
        // A block smaller than a sector would make every run zero sectors long.
        if (bs <= 0 || bs > kMaxBlockSize || bs < bps) return;
        for (size_t i = 0; i < n.Blocks.size() && !l.Full(); ++i) blockRun(n.Blocks, static_cast<int64_t>(i));
        return;
      case 2:
      case 4: {
        std::vector<uint8_t> one;
        int64_t pos = 0;
        // Reading a single byte is done for its side effect: pos receives the place of the file's
        // first byte, in a sub-block or inside the descriptor.
        ReadData(d, x, one, 0, pos, 1, 0, n);
        l.Add(pos / bps, INT64_MAX);
        return;
      }
      case 3:
      case 5: {
        const bool five = EffectiveMode(n.ZLA) == 5;
        const TVMFSSystemFile& pb = five ? e.pb2File : (v > 5 ? e.sbcFile : e.pbcFile);
        const int64_t per = pb.Header.DataSize / EntryBytes(v);
        if (bs <= 0 || bs > kMaxBlockSize || bs < bps || per <= 0) return;
        TLastPointerBlock local;
        for (size_t i = 0; i < n.Blocks.size() && !l.Full(); ++i) {
          // An unallocated pointer block stands for all the blocks it would list, 1024 * 2048
          // sectors in the example sizes above. Decoding the zero address instead would load item
          // 0, which belongs to something else.
          if (n.Blocks[i] == 0) {
            l.Add(-1, MulClamp(per, bs / bps));
            continue;
          }
          // The local cache leaves the member caches as the last file read set them, so listing
          // fragments does not cost the next read its pointer block.
          const std::vector<int64_t> ptrs =
              LoadPointerBlock(d, x, local, DecodeBlockAddress(v, n.Blocks, static_cast<int64_t>(i), bs), pb, 1);
          for (size_t j = 0; j < ptrs.size() && !l.Full(); ++j) blockRun(ptrs, static_cast<int64_t>(j));
        }
        return;
      }
      default:
        return;
    }
  });
}
