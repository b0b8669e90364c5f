// HFS+ volume header recognition, the volume description (main or alternate
// header), the journal's position and the structure summary.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace {

// Volume header fields (big-endian), from the header's start, which lies
// 1024 bytes into the volume.
constexpr int64_t kHeaderOffset = 1024;
constexpr int64_t kHeaderSize = 512;
constexpr int64_t kVhSignature = 0;
constexpr int64_t kVhJournalInfoBlock = 12;
constexpr int64_t kVhCreateDate = 16;
constexpr int64_t kVhFileCount = 32;
constexpr int64_t kVhFolderCount = 36;
constexpr int64_t kVhBlockSize = 40;
constexpr int64_t kVhTotalBlocks = 44;
constexpr int64_t kVhFreeBlocks = 48;
constexpr int64_t kVhAllocationFork = 112;
constexpr int64_t kVhExtentsFork = 192;
constexpr int64_t kVhCatalogFork = 272;
constexpr int64_t kVhAttributesFork = 352;
constexpr int64_t kVhStartupFork = 432;
// Within an 80-byte fork record: total blocks, then eight descriptors.
constexpr int64_t kForkTotalBlocks = 12;
constexpr int64_t kForkExtents = 16;
constexpr int kForkExtentCount = 8;

constexpr uint16_t kSignatureHFSPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureHFSX = 0x4858;     // "HX"

// Journal info block and journal header.
constexpr int64_t kJibOffset = 36;
constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "xLNJ" read little-endian
constexpr uint32_t kJournalEndian = 0x12345678;
constexpr int64_t kJhSize = 24;

// Catalog node ID of the catalog file, for its overflow extents.
constexpr uint32_t kCatalogFileID = 4;

// Seconds from 1 January 1904 to the TDateTime epoch, 30 December 1899.
constexpr double kHFSEpochDays = 1462.0;

}  // namespace

THFS* HFS = nullptr;

bool THFS::IsPartition(TBytesView buf, int64_t AStart) {
  // Asked for every sector of a full analysis: the signature is looked at
  // before a whole drive record is cleared for the full test.
  if (AStart < 0 || AStart > INT64_MAX - kHeaderOffset - kVhSignature) return false;
  const uint16_t sig = buf.BE16(AStart + kHeaderOffset + kVhSignature);
  if (sig != kSignatureHFSPlus && sig != kSignatureHFSX) return false;
  FTmpDriveInfo = TDriveInfo{};
  FTmpDriveInfo.BytesPerSector = 512;
  try {
    return GetDriveInfo(&FTmpDriveInfo, buf, AStart);
  } catch (const std::exception&) {
    // A header that cannot be taken in is no header here.
    return false;
  }
}

bool THFS::IsSystemFilled(const TDriveInfo* d) {
  return d && d->HFSInfo.BlockSize != 0 && d->HFSInfo.TotalBlocks != 0;
}

int64_t THFS::BlockToSector(const TDriveInfo* d, int64_t ABlock) {
  if (!d || d->BytesPerSector <= 0) return 0;
  return MulClamp(ABlock, d->HFSInfo.BlockSize) / d->BytesPerSector;
}

TDateTime THFS::ReadHFSDate(TBytesView buf, int64_t AOffset) {
  const uint32_t s = buf.BE32(AOffset);
  if (s == 0) return 0;
  return UTCToLocal(kHFSEpochDays + static_cast<double>(s) / 86400.0);
}

void THFS::ReadForkExtents(const TDriveInfo* d, TBytesView buf, int64_t AOffset, THFSFileExtents& AExtents) {
  AExtents.clear();
  if (!d) return;
  for (int i = 0; i < kForkExtentCount; ++i) {
    const uint32_t start = buf.BE32(AOffset + kForkExtents + 8 * i);
    const uint32_t count = buf.BE32(AOffset + kForkExtents + 8 * i + 4);
    if (start == 0 || count == 0) break;
    // The end is summed in 64 bits: a 32-bit sum wraps and lets an extent
    // that reaches far beyond the volume look short.
    const int64_t end = BlockToSector(d, int64_t{start} + count);
    if (d->SectorsCount > 0 && end > d->SectorsCount) break;
    AExtents.push_back({start, count});
  }
}

bool THFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  if (!d) return false;
  if (d->BytesPerSector <= 0) {
    d->BytesPerSector = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (d->BytesPerSector <= 0) d->BytesPerSector = 512;
    d->DefaultBytesPerSector = d->BytesPerSector;
  }
  const TBytesView h =
      buf.Sub(AStart + kHeaderOffset,
              std::clamp<int64_t>(static_cast<int64_t>(buf.Size) - AStart - kHeaderOffset, 0, kHeaderSize));
  const uint16_t sig = h.BE16(kVhSignature);
  if (sig != kSignatureHFSPlus && sig != kSignatureHFSX) return false;
  THFSInfo& x = d->HFSInfo;
  x.HFSX = sig == kSignatureHFSX;
  x.BlockSize = h.BE32(kVhBlockSize);
  x.TotalBlocks = h.BE32(kVhTotalBlocks);
  x.FilesCount = h.BE32(kVhFileCount);
  x.FoldersCount = h.BE32(kVhFolderCount);
  x.Journal.Info = h.BE32(kVhJournalInfoBlock);
  x.CreateDate = ReadHFSDate(h, kVhCreateDate);
  const int32_t bps = d->BytesPerSector;
  if (!IsSystemFilled(d) || x.BlockSize % static_cast<uint32_t>(bps) != 0) return false;
  if (IsFullAnalyse()) {
    // At most 2^48 bytes, 256 TiB.
    if (!IsPowerOfTwo(x.BlockSize) || static_cast<double>(x.TotalBlocks) / 1048576.0 * x.BlockSize > 268435456.0)
      return false;
  }
  if (d == &FTmpDriveInfo) return true;  // the recognition test alone
  const int64_t length = MulClamp(x.TotalBlocks, x.BlockSize) / bps;
  if (d->SectorsCount <= 0) {
    d->SectorsCount = length;
    d->DefaultSectorsCount = length;
  } else if (x.IsVolumeHeaderCopy && d->FirstSector == 0 && d->SectorsCount > length) {
    // Only the end of the volume is left at the end of the drive.
    d->FirstSector = d->SectorsCount - length;
    d->SectorsCount = length;
    d->DefaultSectorsCount = length;
    d->PlacedInImage = true;
  }
  const uint32_t freeBlocks = h.BE32(kVhFreeBlocks);
  if (x.TotalBlocks >= freeBlocks) d->aFreeSize = MulClamp(freeBlocks, x.BlockSize);
  // A header the partition search met anywhere is parsed from the chunk
  // alone: its volume's start is not known yet, so nothing is read from
  // where the record would point.
  const bool found = d == &FPartRec.DriveInfo;
  if (!found) ReadJournalInfo(d, x.Journal.Info, x.Journal.Size, x.Journal.Start);
  THFSSystemFileExtents& s = x.SystemFiles;
  ReadForkExtents(d, h, kVhExtentsFork, s.Extents);
  ReadForkExtents(d, h, kVhCatalogFork, s.Catalog);
  ReadForkExtents(d, h, kVhAllocationFork, s.Allocation);
  ReadForkExtents(d, h, kVhStartupFork, s.Startup);
  ReadForkExtents(d, h, kVhAttributesFork, s.Attributes);
  // A large catalog continues in the extents overflow file; without those
  // extents every node past the eighth extent would be lost.
  if (found) return true;
  ReadOverflowExtents(d, kCatalogFileID, 0, h.BE32(kVhCatalogFork + kForkTotalBlocks), s.Catalog);
  if (d->VolumeName.empty()) d->VolumeName = GetVolumeName(d);
  return true;
}

bool THFS::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  try {
    if (!d || !General) return false;
    const int32_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
    if (bps <= 0) return false;
    if (d->BytesPerSector <= 0) d->BytesPerSector = bps, d->DefaultBytesPerSector = bps;
    // Enough sectors to hold the 512-byte header 1024 bytes after the start.
    const int64_t sectors = (kHeaderOffset + kHeaderSize + bps - 1) / bps;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, sectors * bps)) return false;
    if (!d->HFSInfo.IsVolumeHeaderCopy) {
      if (General->ReadSectors(d, d->FirstSector, sectors, buf.data()) > 0 && GetDriveInfo(d, TBytesView(buf), 0))
        return true;
    }
    if (d->SectorsCount <= 0) return false;
    // The alternate header lies 1024 bytes before the end of the volume. The
    // sector holding the byte 1024 before it is read first, so the buffer
    // form finds it 1024 bytes after AStart whatever the sector size.
    const int64_t altByte = MulClamp(d->SectorsCount, bps) - kHeaderOffset;
    const int64_t fromByte = altByte - kHeaderOffset;
    if (fromByte < 0) return false;
    const int64_t first = fromByte / bps;
    const int64_t at = fromByte % bps;
    const int64_t count = (at + kHeaderOffset + kHeaderSize + bps - 1) / bps;
    std::fill(buf.begin(), buf.end(), 0);
    if (!SetByteArrayLength(buf, count * bps)) return false;
    if (General->ReadSectors(d, d->FirstSector + first, count, buf.data()) <= 0) return false;
    d->HFSInfo.IsVolumeHeaderCopy = true;
    if (GetDriveInfo(d, TBytesView(buf), at)) return true;
    d->HFSInfo.IsVolumeHeaderCopy = false;
    return false;
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

void THFS::ReadJournalInfo(PDriveInfo d, uint32_t AInfoBlock, int64_t& ASize, int64_t& AStart) {
  ASize = 0;
  AStart = 0;
  if (!d || !General || AInfoBlock == 0 || d->BytesPerSector <= 0) return;
  if (AInfoBlock >= d->HFSInfo.TotalBlocks) return;
  const int32_t bps = d->BytesPerSector;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, bps)) return;
  General->ReadSectors(d, d->FirstSector + BlockToSector(d, AInfoBlock), 1, buf.data());
  const uint64_t j = TBytesView(buf).BE64(kJibOffset);
  if (j > static_cast<uint64_t>(INT64_MAX / 2)) return;
  const int64_t sector = static_cast<int64_t>(j) / bps;
  if (sector < 0 || sector > d->SectorsCount - 1) return;
  std::fill(buf.begin(), buf.end(), 0);
  General->ReadSectors(d, d->FirstSector + sector, 1, buf.data());
  const TBytesView jh(buf);
  if (jh.LE32(0) != kJournalMagic || jh.LE32(4) != kJournalEndian) return;
  const uint64_t size = jh.LE64(kJhSize);
  if (size == 0 || size > static_cast<uint64_t>(INT64_MAX / 2)) return;
  AStart = static_cast<int64_t>(j);
  ASize = static_cast<int64_t>(size);
}

bool THFS::GetDriveFirstSector(PDriveInfo d, int64_t ASector) {
  if (!d || d->BytesPerSector <= 0) return false;
  auto hasCatalogHeader = [&] {
    std::vector<uint8_t> node;
    ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, 512, 0);
    TNodeDescriptor nd;
    return ReadNodeDescriptor(TBytesView(node), 0, nd) && nd.Kind == 1;
  };
  d->FirstSector = ASector;
  if (hasCatalogHeader()) return true;
  // As the alternate copy, 1024 bytes before the end: the volume starts
  // that far back, at the drive's very first sector at the earliest.
  const int64_t first = ASector + kHeaderOffset / d->BytesPerSector + 2 - d->SectorsCount;
  if (first < 0) return false;
  d->FirstSector = first;
  d->HFSInfo.IsVolumeHeaderCopy = true;
  return hasCatalogHeader();
}

void THFS::FillStructure(PDriveInfo d, THFSStructure& AValue) {
  AValue = {};
  if (!d || d->BytesPerSector <= 0) return;
  const THFSInfo& x = d->HFSInfo;
  AValue.VolumeHeaders = {kHeaderOffset / d->BytesPerSector, d->SectorsCount - 2};
  auto add = [&](int64_t id, uint32_t block) {
    auto at = std::find_if(AValue.SystemFiles.begin(), AValue.SystemFiles.end(),
                           [&](const THFSSystemFileOffset& o) { return o.Block > block; });
    AValue.SystemFiles.insert(at, {id, block});
  };
  const std::pair<int64_t, const THFSFileExtents*> files[] = {{3, &x.SystemFiles.Extents},
                                                              {4, &x.SystemFiles.Catalog},
                                                              {6, &x.SystemFiles.Allocation},
                                                              {7, &x.SystemFiles.Startup},
                                                              {8, &x.SystemFiles.Attributes}};
  for (const auto& [id, list] : files)
    if (!list->empty()) add(id, list->front().Start);
  if (x.Journal.Start > 0 && x.BlockSize > 0) add(17, static_cast<uint32_t>(x.Journal.Start / x.BlockSize));
}
