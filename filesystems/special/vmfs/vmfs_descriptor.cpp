// VMFS file descriptors, the bitmap-organised system files (".fdc.sf",
// ".sbc.sf", ".pbc.sf", ".pb2.sf") and directories.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

namespace {
// File descriptor fields: F is the descriptor's start, M its metadata part
// (F + 512, VMFS6 F + 4096).
constexpr int64_t kFdPos = 4;
constexpr int64_t kMdId = 0, kMdType = 12, kMdSize = 20, kMdBlockSize = 28, kMdBlockCount = 36, kMdMTime = 44,
                  kMdCTime = 48, kMdATime = 52, kMdZLA = 68;
constexpr int64_t kBlocks5 = 1024, kBlockCount5 = 256;
constexpr int64_t kBlocks6 = 5632, kBlockCount6 = 320;
constexpr int32_t kResidentMode = 4305;
// Directory entries.
constexpr int64_t kDirEntry5 = 140, kDirEntry6 = 288;
constexpr int64_t kNameLen = 128;
// A VMFS6 directory: "." and ".." in its first block, then 4 KiB blocks from
// 0x11000, each a 64-byte header and 14 entries.
constexpr int64_t kDir6Dot = 952, kDir6DotDot = 1240, kDir6FirstBlock = 0x11000, kDir6Block = 4096,
                  kDir6BlockHeader = 64, kDir6EntriesPerBlock = 14;
// Reads of directories and system files go in pieces of 256 sectors.
constexpr int64_t kPieceSectors = 256;
constexpr int32_t kDescriptorSearchBlocks = 32;
constexpr int32_t kFirstDescriptors = 16;
// A descriptor table is never believed to hold more descriptors than this:
// the list lives in memory.
constexpr size_t kMaxInodes = 1u << 22;

int64_t DescriptorSize(int32_t v) { return TVMFS::ByVersion(v, 2048, 8192); }
int64_t BitmapEntrySize(int32_t v) { return TVMFS::ByVersion(v, 1024, 8192); }

bool NameCheck(TBytesView buf, int64_t at) {
  int64_t n = std::min<int64_t>(kNameLen, static_cast<int64_t>(buf.Size) - at);
  if (n < 2) return false;
  while (n > 0 && buf.U8(at + n - 1) == 0) --n;
  if (n == 0) return false;
  for (int64_t i = 0; i < n; i += 2)
    if (buf.LE16(at + i) == 0 && buf.Contains(at + i, 2)) return false;
  return true;
}

// Bytes of an area that a directory or system file is read in, at most.
int64_t PieceBytes(const TDriveInfo* d) {
  const int64_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
  return kPieceSectors * std::max<int64_t>(bps, 1);
}
}  // namespace

bool TVMFS::ParseFileDescriptor(TBytesView buf, int64_t F, TVMFSInode& AInode, int32_t v) {
  const int64_t size = DescriptorSize(v);
  if (!buf.Contains(F, size) || buf.LE32(F) != kFileDescriptorMagic) return false;
  TVMFSInode n;
  const int64_t m = F + ByVersion(v, 512, 4096);
  n.Pos = static_cast<int64_t>(buf.LE64(F + kFdPos));
  n.Id = static_cast<int64_t>(buf.LE64(m + kMdId));
  n.iType = static_cast<int32_t>(buf.LE32(m + kMdType));
  n.Size = static_cast<int64_t>(buf.LE64(m + kMdSize));
  n.BlockSize = static_cast<int64_t>(buf.LE64(m + kMdBlockSize));
  n.BlockCount = static_cast<int64_t>(buf.LE64(m + kMdBlockCount));
  n.MTime = UnixToDateTime(buf.LE32(m + kMdMTime));
  n.CTime = UnixToDateTime(buf.LE32(m + kMdCTime));
  n.ATime = UnixToDateTime(buf.LE32(m + kMdATime));
  n.ZLA = static_cast<int32_t>(buf.LE32(m + kMdZLA));
  if (n.Id <= 0 || n.iType < 2 || n.iType > 6 || n.BlockSize < 0 || n.BlockCount < 0) return false;
  if (n.ZLA == kResidentMode) {
    const int64_t d = F + ByVersion(v, 1024, 4608);
    const int64_t room = F + size - d;
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(n.Size));
    int64_t take = 0;
    if (low > 0) {
      // What a size past the resident area would ask for is not there.
      take = std::min<int64_t>(low, room);
    } else {
      take = room;
      while (take > 0 && buf.U8(d + take - 1) == 0) --take;
    }
    n.Data.assign(buf.Data + d, buf.Data + d + take);
  } else {
    const bool six = v > 5;
    const int64_t at = F + (six ? kBlocks6 : kBlocks5);
    const int64_t count = six ? kBlockCount6 : kBlockCount5;
    int64_t last = -1;
    for (int64_t i = 0; i < count; ++i)
      if ((six ? buf.LE64(at + i * 8) : buf.LE32(at + i * 4)) != 0) last = i;
    n.Blocks.reserve(static_cast<size_t>(last + 1));
    for (int64_t i = 0; i <= last; ++i)
      n.Blocks.push_back(six ? static_cast<int64_t>(buf.LE64(at + i * 8)) : static_cast<int64_t>(buf.LE32(at + i * 4)));
  }
  AInode = std::move(n);
  return true;
}

bool TVMFS::ParseBitmapHeader(TBytesView buf, int64_t at, TVMFSBitmapHeader& h) {
  if (!buf.Contains(at, 512)) return false;
  auto i32 = [&](int64_t o) { return static_cast<int32_t>(buf.LE32(at + o)); };
  h.ItemsPerBitmapEntry = i32(0);
  h.BmpEntriesPerArea = i32(4);
  h.HdrSize = i32(8);
  h.DataSize = i32(12);
  h.AreaSize = i32(16);
  h.TotalItems = i32(20);
  h.AreaCount = i32(24);
  return true;
}

bool TVMFS::ParseDirectoryEntry(TBytesView buf, int64_t at, TFileRecord& r, int32_t v) {
  if (!buf.Contains(at, 24)) return false;
  r = TFileRecord{};
  r.iType = static_cast<int32_t>(buf.LE32(at));
  r.Id = static_cast<int64_t>(buf.LE64(at + 4));
  const int64_t nameAt = at + ByVersion(v, 12, 24);
  if (v > 5) r.OffInFile = static_cast<int64_t>(buf.LE64(at + 16));
  if (r.iType < 2 || r.iType > 6 || !NameCheck(buf, nameAt)) return false;
  const int64_t avail = std::min<int64_t>(kNameLen, static_cast<int64_t>(buf.Size) - nameAt);
  r.Name = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(nameAt), static_cast<int32_t>(avail));
  return !r.Name.empty();
}

int64_t TVMFS::GetItemPosition(int32_t v, const TVMFSSystemFile& f, const TBlockItem& AItem) {
  const TVMFSBitmapHeader& h = f.Header;
  // Every product is formed in 64 bits: a system file passes 2^31 bytes on
  // any datastore of some size.
  const int64_t per = static_cast<int64_t>(h.ItemsPerBitmapEntry) * h.BmpEntriesPerArea;
  if (per <= 0 || h.ItemsPerBitmapEntry <= 0 || h.DataSize < 0 || h.AreaSize < 0 || h.HdrSize < 0) return -1;
  if (AItem.Entry < 0 || AItem.Item < 0) return -1;
  int64_t n = 0, area = 0, off = 0, pos = 0;
  if (__builtin_mul_overflow(AItem.Entry, static_cast<int64_t>(h.ItemsPerBitmapEntry), &n) ||
      __builtin_add_overflow(n, AItem.Item, &n))
    return -1;
  if (__builtin_mul_overflow(n / per, static_cast<int64_t>(h.AreaSize), &area)) return -1;
  if (__builtin_mul_overflow(n % per, static_cast<int64_t>(h.DataSize), &off)) return -1;
  const int64_t bitmap = static_cast<int64_t>(h.BmpEntriesPerArea) * BitmapEntrySize(v);
  if (__builtin_add_overflow(static_cast<int64_t>(h.HdrSize), area, &pos) || __builtin_add_overflow(pos, bitmap, &pos) ||
      __builtin_add_overflow(pos, off, &pos))
    return -1;
  return pos;
}

bool TVMFS::LoadDescriptorArea(PDriveInfo d, size_t x) {
  if (!d || !Drives || x >= d->VMFSInfo.Extents.size()) return false;
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  e.Inodes.clear();
  const int32_t v = d->VMFSInfo.Version;
  const int64_t bps = Drives->GetBytesPerSector(d);
  const int64_t s = DescriptorSize(v), E = BitmapEntrySize(v);
  if (bps <= 0 || e.BlockSize <= 0 || e.BlockSize > kMaxBlockSize || e.FDCHeaderSize < 0 || e.FDCBitmapCount < 0)
    return false;
  int64_t base = 0;
  if (__builtin_mul_overflow(e.VMFSBaseSector, bps, &base)) return false;
  const int64_t bitmaps = e.FDCHeaderSize + static_cast<int64_t>(e.FDCBitmapCount) * E;
  std::vector<uint8_t> buf;
  int k = 1;
  for (; k <= kDescriptorSearchBlocks; ++k) {
    const int64_t at = base + k * e.BlockSize + bitmaps;
    if (!ReadBytes(d, at, s, buf)) return false;
    TVMFSInode probe;
    if (ParseFileDescriptor(buf, 0, probe, v)) break;
  }
  if (k > kDescriptorSearchBlocks) return false;
  const int64_t cluster = base + k * e.BlockSize;
  TVMFSBitmapHeader h;
  if (!ReadBytes(d, cluster, 512, buf) || !ParseBitmapHeader(buf, 0, h)) return false;
  if (h.HdrSize < 0 || h.BmpEntriesPerArea < 0) return false;
  const int64_t first = cluster + h.HdrSize + static_cast<int64_t>(h.BmpEntriesPerArea) * E;
  if (!ReadBytes(d, first, kFirstDescriptors * s, buf)) return false;
  for (int i = 0; i < kFirstDescriptors; ++i) {
    TVMFSInode n;
    if (!ParseFileDescriptor(buf, i * s, n, v)) continue;
    if (e.DataBaseSector == 0) {
      // The descriptor's own position says where position 0 of the
      // metadata's address space lies.
      const int64_t rel = first + i * s - base;
      int64_t diff = 0;
      if (!__builtin_sub_overflow(rel, n.Pos, &diff)) e.DataBaseSector = e.VMFSBaseSector + diff / bps;
    }
    InsertInode(std::move(n), e.Inodes);
  }
  return true;
}

bool TVMFS::LoadDescriptorTable(PDriveInfo d, size_t x, const TFileRecords& ARecords) {
  if (!d || !Drives || x >= d->VMFSInfo.Extents.size()) return false;
  const int32_t v = d->VMFSInfo.Version;
  TVMFSInode fdc;
  if (!FindRecordInode(d->VMFSInfo.Extents[x], ARecords, fdc, true, ".fdc.sf")) return false;
  // The table replaces the first look, which its descriptors include.
  TVMFSInodes found;
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  ReadData(d, x, buf, 0, pos, 512, 0, fdc);
  TVMFSBitmapHeader h;
  if (!ParseBitmapHeader(buf, 0, h)) return false;
  const int64_t s = DescriptorSize(v), E = BitmapEntrySize(v);
  // The header's counts are checked against the volume before they drive a
  // loop: the areas must fit in the drive.
  const int64_t volume = d->SectorsCount * std::max<int64_t>(1, Drives->GetBytesPerSector(d));
  int64_t total = 0;
  if (h.AreaCount <= 0 || h.AreaSize <= 0 || h.HdrSize < 0 || h.BmpEntriesPerArea < 0 ||
      __builtin_mul_overflow(static_cast<int64_t>(h.AreaCount), static_cast<int64_t>(h.AreaSize), &total) ||
      total > volume) {
    return false;
  }
  const int64_t piece = std::max<int64_t>(s, PieceBytes(d) / s * s);
  bool stop = false;
  for (int64_t a = 0; a < h.AreaCount && !stop; ++a) {
    const int64_t areaStart = static_cast<int64_t>(h.HdrSize) + a * h.AreaSize;
    int64_t p = areaStart + static_cast<int64_t>(h.BmpEntriesPerArea) * E;
    const int64_t areaEnd = areaStart + h.AreaSize;
    while (p < areaEnd) {
      const int64_t want = std::min(piece, areaEnd - p);
      ReadData(d, x, buf, 0, pos, want, p, fdc);
      if (static_cast<int64_t>(buf.size()) < s) {
        stop = true;
        break;
      }
      for (int64_t o = 0; o + s <= static_cast<int64_t>(buf.size()); o += s) {
        TVMFSInode n;
        if (ParseFileDescriptor(buf, o, n, v) && found.size() < kMaxInodes) InsertInode(std::move(n), found);
      }
      p += want;
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) {
        stop = true;
        break;
      }
    }
  }
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  // Marks made on the first look (the table's own descriptor) carry over.
  for (const TVMFSInode& old : e.Inodes) {
    int64_t i = 0;
    if (old.Added && FindInodeIndex(found, i, old.Id)) found[static_cast<size_t>(i)].Added = true;
  }
  if (!found.empty()) e.Inodes = std::move(found);
  int64_t i = 0;
  if (FindInodeIndex(e.Inodes, i, fdc.Id)) e.Inodes[static_cast<size_t>(i)].Added = true;
  return true;
}

void TVMFS::LoadSystemFile(PDriveInfo d, size_t x, TVMFSSystemFile& f, const std::string& AName,
                           const TFileRecords& ARecords) {
  f = TVMFSSystemFile{};
  if (!d || x >= d->VMFSInfo.Extents.size()) return;
  TVMFSInode n;
  if (!FindRecordInode(d->VMFSInfo.Extents[x], ARecords, n, true, AName)) return;
  f.Item = n;
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  ReadData(d, x, buf, 0, pos, 512, 0, f.Item);
  ParseBitmapHeader(buf, 0, f.Header);
  f.Item.Added = true;
}

bool TVMFS::FindRecordInode(TVMFSExtent& e, const TFileRecords& ARecords, TVMFSInode& AInode, bool AMark,
                            const std::string& AName) {
  const std::string want = UpperAscii(AName);
  for (const TFileRecord& r : ARecords)
    if (UpperAscii(r.Name) == want) return FindInode(e.Inodes, AMark, AInode, r.Id);
  return false;
}

bool TVMFS::FindInode(TVMFSInodes& AInodes, bool AMark, TVMFSInode& AInode, int64_t AId) {
  int64_t i = 0;
  if (!FindInodeIndex(AInodes, i, AId)) return false;
  TVMFSInode& n = AInodes[static_cast<size_t>(i)];
  if (AMark) n.Added = true;
  AInode = n;
  return true;
}

bool TVMFS::FindInodeIndex(const TVMFSInodes& AInodes, int64_t& AIndex, int64_t AId) {
  auto it = std::lower_bound(AInodes.begin(), AInodes.end(), AId,
                             [](const TVMFSInode& n, int64_t id) { return n.Id < id; });
  if (it == AInodes.end() || it->Id != AId) return false;
  AIndex = it - AInodes.begin();
  return true;
}

void TVMFS::InsertInode(TVMFSInode AInode, TVMFSInodes& AInodes) {
  auto it = std::lower_bound(AInodes.begin(), AInodes.end(), AInode.Id,
                             [](const TVMFSInode& n, int64_t id) { return n.Id < id; });
  if (it != AInodes.end() && it->Id == AInode.Id) return;
  AInodes.insert(it, std::move(AInode));
}

void TVMFS::AddUniqueRecord(const TFileRecord& r, TFileRecords& ARecords) {
  for (const TFileRecord& o : ARecords)
    if (o.iType == r.iType && o.Id == r.Id && o.Name == r.Name) return;
  ARecords.push_back(r);
}

bool TVMFS::CheckAnalysedSector(bool AInsert, int64_t ASector) {
  auto it = std::lower_bound(FAnalysedSectors.begin(), FAnalysedSectors.end(), ASector);
  if (it != FAnalysedSectors.end() && *it == ASector) return true;
  if (AInsert) FAnalysedSectors.insert(it, ASector);
  return false;
}

void TVMFS::ReadDirectory(PDriveInfo d, size_t x, TFileRecords& ARecords, const TVMFSInode& dir) {
  ARecords.clear();
  if (!d || !Drives || x >= d->VMFSInfo.Extents.size()) return;
  const int32_t v = d->VMFSInfo.Version;
  const int64_t bps = std::max<int64_t>(1, Drives->GetBytesPerSector(d));
  const int64_t piece = PieceBytes(d);
  // A damaged size must not keep the read going through holes for ever.
  const int64_t limit = std::min<int64_t>(std::max<int64_t>(dir.Size, 0), kMaxDirectoryBytes);
  std::vector<uint8_t> buf;
  int64_t pos = 0;
  bool checked = false;
  auto firstRecord = [&](int64_t position) {
    if (checked) return true;
    checked = true;
    return !CheckAnalysedSector(true, position / bps);
  };
  if (v <= 5) {
    const int64_t es = kDirEntry5;
    int64_t start = 0;
    int64_t at = 0;
    for (;;) {
      if (buf.empty() || static_cast<int64_t>(buf.size()) - at < es) {
        start += at;
        ReadData(d, x, buf, 0, pos, piece, start, dir);
        at = 0;
        if (static_cast<int64_t>(buf.size()) < es) return;
      }
      TFileRecord r;
      if (!ParseDirectoryEntry(buf, at, r, v)) return;
      if (!firstRecord(pos + at)) return;
      r.Deleted = start + at + es > dir.Size;
      AddUniqueRecord(r, ARecords);
      at += es;
      // Entries past the size are still taken until one fails, but no
      // new piece is read past it.
      if (static_cast<int64_t>(buf.size()) - at < es && start + at >= limit) return;
    }
  }
  // VMFS6: a first block with "." and "..", then 4 KiB blocks of entries.
  // The directory is marked by its first sector, the one the partition
  // search names a directory by (its "." lies 952 bytes further, in the
  // next sector of 512 bytes).
  int64_t head = 0;
  auto take = [&](TBytesView b, int64_t o, int64_t fileOff) {
    TFileRecord r;
    if (!ParseDirectoryEntry(b, o, r, v)) return true;
    if (!firstRecord(head)) return false;
    r.Deleted = fileOff + kDirEntry6 > dir.Size;
    AddUniqueRecord(r, ARecords);
    return true;
  };
  ReadData(d, x, buf, 0, pos, kDir6Block, 0, dir);
  if (static_cast<int64_t>(buf.size()) < kDir6Block) return;
  head = pos;
  for (int64_t o : {kDir6Dot, kDir6DotDot})
    if (!take(buf, o, o)) return;
  for (int64_t start = kDir6FirstBlock; start < limit; start += piece) {
    ReadData(d, x, buf, 0, pos, piece, start, dir);
    if (static_cast<int64_t>(buf.size()) < kDir6Block) return;
    for (int64_t b = 0; b + kDir6Block <= static_cast<int64_t>(buf.size()); b += kDir6Block) {
      const size_t before = ARecords.size();
      for (int64_t k = 0; k < kDir6EntriesPerBlock; ++k) {
        const int64_t o = b + kDir6BlockHeader + k * kDirEntry6;
        if (!take(buf, o, start + o)) return;
      }
      // Each block of entries is marked too: the partition search meets
      // them one by one, and a block of this directory is read here.
      if (ARecords.size() > before)
        if (const int64_t at = PlaceOf(d, x, dir, start + b); at >= 0) CheckAnalysedSector(true, at / bps);
    }
  }
}
