// exFAT volume, boot region, FAT window and file data.
#include "filesystems/windows/exfat/e_uexFAT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/backup_header.h"
#include "filesystems/windows/exfat/boot_sector.h"
TexFAT* exFAT = nullptr;

namespace {
// The FAT window covers this many FAT sectors.
constexpr int64_t FAT_WINDOW_SECTORS = 128;
// The allocation-bitmap window covers this many bitmap bytes.
constexpr int64_t BITMAP_WINDOW_BYTES = 65536;
constexpr uint8_t BITMAP_ENTRY = 0x81;
constexpr int ENTRY_BYTES = 32;
// File data is read at most this many sectors at a time.
constexpr int64_t DATA_CHUNK_SECTORS = 256;
}  // namespace

bool TexFAT::IsPartition(TBytesView buf, int64_t o) {
  exfat::TBootSector boot;
  return exfat::DecodeBootSector(buf, o, boot);
}

int64_t TexFAT::ClusterToSector(const TDriveInfo* d, int64_t c) {
  return static_cast<int64_t>(d->exFATInfo.DataFirstSector) +
         MulClamp(c - 2, d->exFATInfo.SectorsPerCluster);
}

bool TexFAT::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  if (!d) return false;
  const int64_t main = d->FirstSector, backup = d->FirstSector + exfat::BACKUP_BOOT_REGION;
  // The main region is taken while it adds up; when it cannot be read or
  // fails its checksum, the backup region does, if it adds up itself. When
  // neither does, whichever boot sector still decodes is better than none.
  const int64_t failedBefore = General ? General->FailedSectorTotal : 0;
  if (BootRegionSound(d, main)) return ReadBootSector(d, main, a);
  // The sectors of the main region that could not be read, if that is why
  // it was not taken.
  std::vector<TSectorRange> unread;
  if (General && General->FailedSectorTotal > failedBefore) unread = General->FailedSectors();
  if (BootRegionSound(d, backup) && ReadBootSector(d, backup, a)) {
    // The backup stood in for them: no loss, but a failing card's sign.
    for (const TSectorRange& r : unread) General->NoteServedByCopy(r.First, r.Count, "the backup boot region");
    return true;
  }
  return ReadBootSector(d, main, a) || ReadBootSector(d, backup, a);
}

bool TexFAT::BootRegionSound(PDriveInfo d, int64_t ASector) {
  try {
    if (!d || !General) return false;
    const int64_t bps = Drives ? Drives->GetBytesPerSector(d) : (d->BytesPerSector > 0 ? d->BytesPerSector : 512);
    if (bps < 512 || bps > 4096) return false;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, exfat::BOOT_REGION_SECTORS * bps)) return false;
    // The region's sectors are the volume's: read them in the drive's size
    // only when the two agree.
    if (General->ReadSectors(d, ASector, 1, buf.data()) <= 0 || !General->FailedSectors().empty()) return false;
    exfat::TBootSector boot;
    if (!exfat::DecodeBootSector(TBytesView(buf), 0, boot) || boot.BytesPerSectorShift > 12 ||
        (int64_t{1} << boot.BytesPerSectorShift) != bps)
      return false;
    if (General->ReadSectors(d, ASector, exfat::BOOT_REGION_SECTORS, buf.data()) <= 0 ||
        !General->FailedSectors().empty())
      return false;
    return exfat::BootRegionChecksumMatches(TBytesView(buf), bps);
  } catch (const std::exception&) {
    return false;
  }
}

bool TexFAT::ReadBootSector(PDriveInfo d, int64_t ASector, TVolumeAccount* a) {
  try {
    if (!d || !General) return false;
    const int32_t bps = Drives ? Drives->GetBytesPerSector(d) : (d->BytesPerSector > 0 ? d->BytesPerSector : 512);
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, std::max(bps, 512))) return false;
    if (General->ReadSectors(d, ASector, 1, buf.data()) <= 0) return false;
    const TBytesView v(buf);
    exfat::TBootSector boot;
    if (!exfat::DecodeBootSector(v, 0, boot)) return false;
    // exFAT allows sectors of 512 to 4096 bytes and clusters up to 32 MiB;
    // larger shifts come from damaged or hostile sectors and would make every
    // cluster buffer huge.
    const int bpsShift = boot.BytesPerSectorShift;
    const int spcShift = boot.SectorsPerClusterShift;
    if (bpsShift > 12 || bpsShift + spcShift > 25) return Refuse(a, "sector or cluster size out of range");
    if (d->BytesPerSector == 0) {
      d->BytesPerSector = 1 << bpsShift;
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    if (d->BytesPerSector <= 0) return false;
    TexFATInfo& x = d->exFATInfo;
    if (x.SectorsPerCluster == 0) {
      x.SectorsPerCluster = 1 << spcShift;
      d->DefaultSectorsPerCluster = x.SectorsPerCluster;
    }
    if (x.SectorsPerCluster <= 0) return false;
    if (d->SectorsCount == 0) {
      const uint64_t len = boot.VolumeLength;
      d->SectorsCount = len > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(len);
      d->DefaultSectorsCount = d->SectorsCount;
    }
    x.FATFirstSector = boot.FATOffset;
    x.FATSize = boot.FATLength;
    x.DataFirstSector = boot.ClusterHeapOffset;
    x.ClusterCount = boot.ClusterCount;
    x.RootDirFirstCluster = boot.RootCluster;
    x.RootDirFirstSector = (x.RootDirFirstCluster - 2u) * static_cast<uint32_t>(x.SectorsPerCluster) +
                           x.DataFirstSector;
    x.FATCount = boot.NumberOfFats == 2 ? 2 : 1;
    if (a)
      a->Bytes = MulClamp(static_cast<int64_t>(std::min<uint64_t>(boot.VolumeLength, INT64_MAX)), int64_t{1} << bpsShift);
    if (d->VolumeName.empty()) d->VolumeName = ReadVolumeLabel(d);
    if (d->aFreeSize < 0) d->aFreeSize = GetFreeSize(d, v);
    return true;
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

std::string TexFAT::ReadVolumeLabel(PDriveInfo d) {
  try {
    if (!d || !General) return {};
    const int32_t bps = Drives ? Drives->GetBytesPerSector(d) : 512;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, std::max(bps, 512))) return {};
    if (General->ReadSectors(d, d->FirstSector + d->exFATInfo.RootDirFirstSector, 1, buf.data()) <= 0)
      return {};
    const TBytesView v(buf);
    if (v.U8(0) != 0x83) return {};
    // The label entry holds at most 11 characters; a larger count would read
    // the entries behind it as text.
    const int count = std::min<int>(v.U8(1), MAX_LABEL_CHARS);
    std::vector<uint16_t> units;
    for (int i = 0; i < count; ++i) units.push_back(v.LE16(2 + 2 * i));
    return TrimBlanks(Utf16ToUtf8(units.data(), units.size()));
  } catch (const std::exception&) {
    return {};
  }
}

int64_t TexFAT::GetFreeSize(const TDriveInfo* d, TBytesView boot) {
  const int p = boot.U8(112);
  if (p > 100 || !d) return -1;
  const double freeSectors = std::trunc((1.0 - p / 100.0) * static_cast<double>(d->SectorsCount));
  return MulClamp(static_cast<int64_t>(freeSectors), d->BytesPerSector);
}

// FAT window ----------------------------------------------------------------

void TexFAT::LoadFATWindow(PDriveInfo d, uint32_t c) {
  try {
    if (!d || !General) return;
    TLastFATTable& w = FLastFATTable;
    if (w.Drive == d && w.DriveId == d->Id && c >= w.StartingCluster &&
        static_cast<uint64_t>(c) - w.StartingCluster < w.Data.size())
      return;
    const int64_t bps = d->BytesPerSector;
    if (bps <= 0) return;
    const int64_t s = (static_cast<int64_t>(c) * 4) / bps;
    std::vector<uint8_t> buf;
    std::vector<uint32_t> data;
    if (!SetByteArrayLength(buf, FAT_WINDOW_SECTORS * bps) || !SetCardinalArrayLength(data, bps * 32)) return;
    // A failed read leaves zeros, which read as "the following cluster".
    const int64_t fat =
        d->exFATInfo.FATFirstSector != 0 ? d->exFATInfo.FATFirstSector : d->exFATInfo.FoundFATSector;
    General->ReadSectors(d, d->FirstSector + fat + s, FAT_WINDOW_SECTORS, buf.data());
    const TBytesView v(buf);
    for (size_t i = 0; i < data.size(); ++i) data[i] = v.LE32(static_cast<int64_t>(i) * 4);
    w.Drive = d;
    w.DriveId = d->Id;
    w.StartingCluster = static_cast<uint32_t>(s * bps / 4);
    w.Data = std::move(data);
    ApplicationProcessMessages(false);
  } catch (const std::exception&) {
  }
}

bool TexFAT::FATEntry(PDriveInfo d, uint32_t c, uint32_t& value) {
  if (!d) return false;
  LoadFATWindow(d, c);
  const TLastFATTable& w = FLastFATTable;
  if (w.Drive != d || c < w.StartingCluster || static_cast<uint64_t>(c) - w.StartingCluster >= w.Data.size())
    return false;
  value = w.Data[c - w.StartingCluster];
  return true;
}

uint32_t TexFAT::NextCluster(PDriveInfo d, uint32_t c) {
  if (!d || c < 2) return 0;
  if (MulClamp(c, d->exFATInfo.SectorsPerCluster) > d->SectorsCount) return 0;
  uint32_t v = 0;
  if (!FATEntry(d, c, v)) return 0;
  // A free entry is never a link: it ends the chain. Following it as "the
  // next cluster" made a deleted file run on into whatever the freed
  // clusters hold now.
  if (v >= 2 && v < BAD_CLUSTER) return v;
  return 0;
}

bool TexFAT::IsClusterBad(PDriveInfo d, uint32_t c) {
  uint32_t v = 0;
  return FATEntry(d, c, v) && v == BAD_CLUSTER;
}

bool TexFAT::IsClusterEOF(PDriveInfo d, uint32_t c) {
  uint32_t v = 0;
  return FATEntry(d, c, v) && v >= FIRST_EOF;
}

bool TexFAT::FollowsChain(PDriveInfo d, const TFileInfo& fi) {
  if (!fi.blnFragmented) return false;
  // A system that deletes a file may free its FAT entries: nothing of the
  // chain is left, and DataWalk takes the clusters from the bitmap. A live
  // file's chain is still its only record of where it goes: one that is
  // free from its start (a table sector older than the entry) ends there.
  uint32_t v = 0;
  if (fi.FirstCluster < 2 || fi.FirstCluster > UINT32_MAX || !fi.blnDeleted) return true;
  return !FATEntry(d, static_cast<uint32_t>(fi.FirstCluster), v) || v != 0;
}

TexFAT::TDataWalk TexFAT::DataWalk(PDriveInfo d, const TFileInfo& fi) {
  if (FollowsChain(d, fi)) return TDataWalk::Chain;
  // Only a volume described by its boot region is trusted for its bitmap:
  // its tree was walked, so a file listed deleted is one. A file flagged
  // contiguous is one run whatever the bitmap says now.
  if (fi.blnFragmented && fi.blnDeleted && d && d->exFATInfo.FATFirstSector != 0) return TDataWalk::FreeRun;
  return TDataWalk::Run;
}

uint32_t TexFAT::NextDataCluster(PDriveInfo d, TDataWalk walk, const TFileInfo& fi, uint32_t c) {
  if (!d) return 0;
  switch (walk) {
    case TDataWalk::Chain:
      return NextCluster(d, c);
    case TDataWalk::Run:
      return c < UINT32_MAX ? c + 1 : 0;
    case TDataWalk::FreeRun:
      // A live file's clusters: its chain, or one run as long as its size.
      return FOwners.NextDeleted(
          d, fi, c, uint64_t{d->exFATInfo.ClusterCount} + 1,
          [this, d](uint32_t k) { return ClusterInUse(d, k) == 1; },
          [this, d](const TFileInfo& f) { return LiveWalk(d, f); });
  }
  return 0;
}

TClusterOwners::TClaim TexFAT::DeletedClaim(PDriveInfo d, const TFileInfo& fi, uint32_t c) {
  TClusterOwners::TRecords records;
  // A run without a chain, or a chain the table still holds, is what the
  // entry records; a chain the deletion cleared leaves only the first
  // cluster.
  records.Extent = [this, d](const TFileInfo& f) {
    return DataWalk(d, f) == TDataWalk::FreeRun ? TClusterOwners::TWalk{} : LiveWalk(d, f);
  };
  records.ClusterBytes = int64_t{d->BytesPerSector} * d->exFATInfo.SectorsPerCluster;
  // A deleted chain the table no longer holds, whose size does not fit
  // before another entry's first cluster, went on past it where nothing
  // records.
  records.Overruns = true;
  return FOwners.Claimed(d, c, fi, uint64_t{d->exFATInfo.ClusterCount} + 2, records);
}

bool TexFAT::HeldLive(PDriveInfo d, const TFileInfo& fi, uint32_t c) {
  return FOwners.At(d, c, fi, uint64_t{d->exFATInfo.ClusterCount} + 2,
                    [this, d](const TFileInfo& f) { return LiveWalk(d, f); }) != TClusterOwners::TOwner::None;
}

TClusterOwners::TWalk TexFAT::LiveWalk(PDriveInfo d, const TFileInfo& f) {
  if (!d) return {};
  if (FollowsChain(d, f)) return [this, d](uint32_t k) { return NextCluster(d, k); };
  const int64_t clusterBytes = int64_t{d->BytesPerSector} * d->exFATInfo.SectorsPerCluster;
  if (clusterBytes <= 0 || f.aSize <= 0 || f.FirstCluster < 2) return {};
  const int64_t last = f.FirstCluster + (f.aSize - 1) / clusterBytes;
  return [last](uint32_t k) { return k < last ? k + 1 : 0u; };
}

// Allocation bitmap ---------------------------------------------------------

void TexFAT::BitmapAtHeapStart(PDriveInfo d) {
  // The formatters lay the bitmap, the up-case table and the root one after
  // the other from the heap's first cluster. Without the root's entry the
  // bitmap is taken there when its first bits mark those clusters used.
  TBitmapWindow& b = FBitmap;
  const TexFATInfo& x = d->exFATInfo;
  const int64_t bps = d->BytesPerSector;
  if (bps <= 0 || x.ClusterCount == 0 || x.FATFirstSector == 0 || x.RootDirFirstCluster < 3 ||
      int64_t{x.RootDirFirstCluster} - 2 >= 8 * bps)
    return;
  std::vector<uint8_t> first;
  if (!SetByteArrayLength(first, bps)) return;
  const int64_t failedBefore = General->FailedSectorTotal;
  const int got = General->ReadSectors(d, d->FirstSector + ClusterToSector(d, 2), 1, first.data());
  const bool lost = General->FailedSectorTotal != failedBefore;
  General->FailedSectorTotal = failedBefore;
  if (got <= 0 || lost) return;
  for (uint32_t c = 2; c <= x.RootDirFirstCluster; ++c)
    if (((first[(c - 2) / 8] >> ((c - 2) % 8)) & 1) == 0) return;
  b.FirstCluster = 2;
  b.Length = (uint64_t{x.ClusterCount} + 7) / 8;
}

bool TexFAT::LoadBitmap(PDriveInfo d, uint32_t c) {
  try {
    if (!d || !General || c < 2) return false;
    TBitmapWindow& b = FBitmap;
    const int64_t bps = d->BytesPerSector;
    const int64_t spc = d->exFATInfo.SectorsPerCluster;
    if (bps <= 0 || spc <= 0) return false;
    if (b.Drive != d || b.DriveId != d->Id) {
      b = TBitmapWindow{};
      b.Drive = d;
      b.DriveId = d->Id;
      // The bitmap's entry stands among the first entries of the root. The
      // root is read for the files' sake: what of it cannot be read is no
      // file's loss (the listing tells it).
      std::vector<uint8_t> root;
      const int64_t failedBefore = General->FailedSectorTotal;
      const bool rootRead = ReadCluster(d, d->exFATInfo.RootDirFirstCluster, root);
      const bool rootWhole = rootRead && FUnreadSectors.empty();
      General->FailedSectorTotal = failedBefore;
      if (rootRead) {
        const TBytesView v(root);
        for (int64_t o = 0; o + ENTRY_BYTES <= static_cast<int64_t>(root.size()); o += ENTRY_BYTES) {
          const uint8_t t = v.U8(o);
          if (t == 0) break;
          if (t != BITMAP_ENTRY || (v.U8(o + 1) & 1) != 0) continue;  // the first bitmap only
          b.FirstCluster = v.LE32(o + 20);
          b.Length = v.LE64(o + 24);
          break;
        }
      }
      if (b.FirstCluster < 2 && !rootWhole) BitmapAtHeapStart(d);
    }
    const uint64_t byte = (static_cast<uint64_t>(c) - 2) / 8;
    if (b.FirstCluster < 2 || byte >= b.Length) return false;
    if (byte >= b.StartByte && byte - b.StartByte < b.Data.size()) return true;
    const uint64_t start = byte / BITMAP_WINDOW_BYTES * BITMAP_WINDOW_BYTES;
    const uint64_t len = std::min<uint64_t>(BITMAP_WINDOW_BYTES, b.Length - start);
    // The bitmap is one run of clusters from its first, as the format's
    // makers lay it out; a read outside the heap gives nothing.
    const int64_t sector = static_cast<int64_t>(start) / bps;
    const int64_t clusterSector = ClusterToSector(d, b.FirstCluster);
    const int64_t count = (static_cast<int64_t>(start % bps + len) + bps - 1) / bps;
    const uint64_t heapLeft = static_cast<uint64_t>(d->exFATInfo.ClusterCount) + 2 - b.FirstCluster;
    if (b.FirstCluster > uint64_t{d->exFATInfo.ClusterCount} + 1 ||
        static_cast<uint64_t>(sector + count) > heapLeft * static_cast<uint64_t>(spc))
      return false;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, count * bps)) return false;
    // The bitmap is read for the files' sake, not as their bytes: what of it
    // cannot be read is no file's loss. Its clusters are then unknown (not
    // taken), so deleted files are read from their own clusters, and the
    // drive's record says why taken clusters could not be told.
    const int64_t failedBefore = General->FailedSectorTotal;
    const int64_t at = d->FirstSector + clusterSector + sector;
    const int got = General->ReadSectors(d, at, count, buf.data());
    const bool lost = General->FailedSectorTotal != failedBefore;
    General->FailedSectorTotal = failedBefore;
    if (got <= 0 || lost) {
      if (Drives)
        Drives->AddOpenNote(d->Drive,
                            "the allocation bitmap of the exFAT volume at sector " + std::to_string(d->FirstSector) +
                                " could not be read (sectors " + std::to_string(at) + "-" +
                                std::to_string(at + count - 1) +
                                "): clusters taken since a file was deleted cannot be told, and deleted files are "
                                "read from their own clusters as they are now",
                            true, TDrives::TNoteSource::Reader);
      return false;
    }
    const int64_t skip = static_cast<int64_t>(start) - sector * bps;
    b.Data.assign(buf.begin() + skip, buf.begin() + skip + static_cast<int64_t>(len));
    b.StartByte = start;
    return true;
  } catch (const std::exception&) {
    FBitmap = TBitmapWindow{};
    return false;
  }
}

int TexFAT::ClusterInUse(PDriveInfo d, uint32_t c) {
  if (!LoadBitmap(d, c)) return -1;
  const uint64_t byte = (static_cast<uint64_t>(c) - 2) / 8;
  return (FBitmap.Data[byte - FBitmap.StartByte] >> ((c - 2) % 8)) & 1;
}

// File data -----------------------------------------------------------------

void TexFAT::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart,
                         int64_t ASize, int32_t IncDataSector) {
  AResult.clear();
  try {
    const TFileInfo& fi = AFile.FileInfo;
    if (!d || !General || fi.aSize <= 0 || ASize <= 0 || AStart < 0 || AStart >= fi.aSize) return;
    const int64_t bps = d->BytesPerSector;
    const int64_t spc = d->exFATInfo.SectorsPerCluster;
    if (bps <= 0 || spc <= 0) return;
    const int64_t clusterBytes = bps * spc;
    const int64_t chunk = std::min(spc, DATA_CHUNK_SECTORS);
    const int64_t chunkBytes = chunk * bps;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, chunkBytes)) return;
    const int64_t end = std::min(fi.aSize, AStart + std::min(ASize, fi.aSize));
    const int64_t want = end - AStart;
    // The clusters before AStart are not read; a contiguous file skips them
    // by arithmetic, a fragmented one walks to them.
    const int64_t firstIndex = AStart / clusterBytes;
    int64_t cur = fi.FirstCluster;
    // A drive of an earlier format of a volume: its FAT is gone, so a file
    // that is no one run has no known clusters past its first; what the
    // volume's own files and tables hold now is theirs. Both come back as
    // unread.
    PDriveInfo now = nullptr;
    const bool older = d->exFATInfo.OlderGeometryOf != 0;
    if (older && Drives)
      for (int32_t k = 0; k < Drives->Count() && !now; ++k)
        if (PDriveInfo x = Drives->Get(k); x && x != d && x->Id == d->exFATInfo.OlderGeometryOf) now = x;
    if (older && (fi.blnFragmented || !now)) {
      const int64_t n = end - AStart;
      if (!SetByteArrayLength(AResult, n)) return;
      std::fill(AResult.begin(), AResult.end(), 0);
      General->LastUnreadBytes += n;
      return;
    }
    const TDataWalk walk = DataWalk(d, fi);
    // Only a volume described by its boot region is trusted for what its
    // deleted files lost: its tree was walked, so a file listed deleted is one.
    const bool deleted = !older && fi.blnDeleted && d->exFATInfo.FATFirstSector != 0;
    // Another deleted entry's claim on the clusters the file goes through:
    // from a claim on "the rest" on, nothing more is the file's.
    bool rest = false;
    auto claimedAt = [&](int64_t cluster) {
      if (!deleted || rest || cluster < 2 || cluster > UINT32_MAX) return rest;
      const TClusterOwners::TClaim k = DeletedClaim(d, fi, static_cast<uint32_t>(cluster));
      rest = k == TClusterOwners::TClaim::Rest;
      return k != TClusterOwners::TClaim::None;
    };
    if (walk != TDataWalk::Run) {
      // A chain longer than the heap has a loop in it.
      if (firstIndex > static_cast<int64_t>(d->exFATInfo.ClusterCount)) return;
      for (int64_t i = 0; i < firstIndex; ++i) {
        claimedAt(cur);
        const uint32_t n = cur >= 2 && cur <= UINT32_MAX ? NextDataCluster(d, walk, fi, static_cast<uint32_t>(cur)) : 0;
        if (n == 0) return;  // the clusters end before the range asked for
        cur = n;
      }
    } else {
      if (deleted)
        for (int64_t i = 0; i < firstIndex && !rest; ++i) claimedAt(cur + i);
      cur += firstIndex;
    }
    int64_t pos = firstIndex * clusterBytes;
    const int64_t lastIndex = (end - 1) / clusterBytes;
    for (int64_t ci = firstIndex; ci <= lastIndex; ++ci) {
      // Cluster numbers below 2 name no data; the heap ends at ClusterCount + 1.
      if (cur < 2 || cur > static_cast<int64_t>(d->exFATInfo.ClusterCount) + 1) return;
      const int64_t base = d->FirstSector + ClusterToSector(d, cur) + IncDataSector;
      // A deleted file's cluster that the bitmap gives to a file again holds
      // that file's data now: the deleted one gets zeros there and is
      // counted damaged, never filled with another file's bytes.
      // Only a volume described by its boot region is trusted for this: its
      // tree was walked, so a file listed deleted is one.
      // So is one a listed live file's chain or run holds, whatever a
      // bitmap older than that file says.
      const bool taken = older ? SectorsTakenNow(now, ClusterToSector(d, cur), spc)
                               : deleted && (claimedAt(cur) || ClusterInUse(d, static_cast<uint32_t>(cur)) == 1 ||
                                             HeldLive(d, fi, static_cast<uint32_t>(cur)));
      for (int64_t k = 0; k < spc / chunk && pos < end; ++k) {
        const int64_t m = std::min(fi.aSize - pos, chunkBytes);
        if (pos + m > AStart) {
          // A chunk that cannot be read ends the data here rather than
          // passing on stale or zero bytes as the file's.
          const int64_t skip = std::max<int64_t>(AStart - pos, 0);
          // Only the sectors that hold the bytes asked for: a bad sector in
          // the slack after the file's last byte is no loss of the file's.
          if (taken) std::fill(buf.begin(), buf.end(), 0);
          else if (General->ReadSectorsHolding(
                       d, base + k * chunk, bps, skip,
                       std::min(m - skip, want - static_cast<int64_t>(AResult.size())), buf.data()) <= 0)
            return;
          AResult.insert(AResult.end(), buf.begin() + skip, buf.begin() + m);
          if (taken) General->LastUnreadBytes += m - skip;
          if (static_cast<int64_t>(AResult.size()) >= want) {
            AResult.resize(static_cast<size_t>(want));
            return;
          }
        }
        ApplicationProcessMessages(false);
        pos += m;
      }
      if (rest) {
        // Where a file goes on past a claim is no longer asked: its bytes are not its own.
      } else if (walk != TDataWalk::Run) {
        // A chain that ends early ends the file; cluster 0 holds no data.
        const uint32_t n = cur <= UINT32_MAX ? NextDataCluster(d, walk, fi, static_cast<uint32_t>(cur)) : 0;
        if (n == 0) return;
        cur = n;
      } else {
        ++cur;
      }
    }
  } catch (const std::exception&) {
  }
}

int64_t TexFAT::GetSizeOnDisk(const TFile& AFile) {
  const TFileInfo& fi = AFile.FileInfo;
  const PDriveInfo d = Drives ? Drives->Get(fi.aDriveNumber) : nullptr;
  if (!d || d->BytesPerSector <= 0 || d->exFATInfo.SectorsPerCluster <= 0 || fi.aSize <= 0) return fi.aSize;
  const int64_t cb = static_cast<int64_t>(d->BytesPerSector) * d->exFATInfo.SectorsPerCluster;
  return MulClamp((fi.aSize - 1) / cb + 1, cb);
}

void TexFAT::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  const TFileInfo& fi = AFile.FileInfo;
  const PDriveInfo d = Drives ? Drives->Get(fi.aDriveNumber) : nullptr;
  if (!d || d->exFATInfo.SectorsPerCluster <= 0) return;
  FillFileFragments(AResult, fi.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    const int64_t spc = d->exFATInfo.SectorsPerCluster;
    int64_t cur = fi.FirstCluster;
    const TDataWalk walk = DataWalk(d, fi);
    // The chain is followed no further than the file's size asks.
    while (true) {
      if (cur < 2 || cur > static_cast<int64_t>(d->exFATInfo.ClusterCount) + 1) return;
      if (!l.Add(d->FirstSector + ClusterToSector(d, cur), spc)) return;
      if (walk != TDataWalk::Run) {
        const uint32_t next = NextDataCluster(d, walk, fi, static_cast<uint32_t>(cur));
        if (next == 0) return;
        cur = next;
      } else {
        ++cur;
      }
    }
  });
}

void TexFAT::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  r.Recognise = [](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsExFAT : fsUnknown; };
  r.PartRec.HeaderMagics = {SectorMagic(0, "\xEB\x76\x90")};
  r.RecogniseCopy = [](TBytesView head, TBytesView, int32_t bps) {
    return IsPartition(head, exfat::BACKUP_BOOT_REGION * bps) ? fsExFAT : fsUnknown;
  };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, a); };
  r.GetSectorsPerCluster = [](const TDriveInfo& d, int64_t) { return int64_t{d.exFATInfo.SectorsPerCluster}; };
  r.SetSectorsPerCluster = [](TDriveInfo& d, int64_t spc, int64_t) {
    d.exFATInfo.SectorsPerCluster = static_cast<int32_t>(spc);
  };
  ForwardFileSlots(r, this);

  TPartRecReader& p = r.PartRec;
  p.Collects = true;
  p.HeaderAtStart = true;
  p.CopyDistance = exfat::BACKUP_BOOT_REGION;
  p.DoBeforeAnalyse = [this](int32_t) {
    FTreeClusters.clear();
    FOlderFolderNoted.clear();
    FLinkedClusters.clear();
    FOlderClues.clear();
  };
  p.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) {
    try {
      PartRecScanChunk(buf, d, first);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, d, "exFAT", e);
    }
  };
  p.DoAfterAnalyse = [this](int32_t d) {
    try {
      PartRecPlaceOlderFolders();
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, d, "exFAT", e);
    }
    FOlderClues.clear();
  };
  p.AnalyseForNewDrive = [this](TBytesView buf, int64_t at, int32_t n, int64_t s) {
    PartRecAnalyseForNewDrive(buf, at, n, s);
  };
  p.AnalyseSector = [this](TBytesView buf, int64_t at, int32_t n, int64_t s, bool) {
    PartRecAnalyseSector(buf, at, n, s);
  };
  // The sector step takes an entry set only: a file entry (85) or a volume
  // GUID entry (83) first, in use or not.
  for (const uint8_t type : {uint8_t{0x05}, uint8_t{0x03}}) {
    TSectorMagic m = SectorByte(0, type);
    m.Mask[0] = 0x7F;
    p.SectorMagics.push_back(m);
  }
  p.GetCandidate = [](const TDriveInfo&, TDriveInfo& c, TBytesView buf, int64_t at, int64_t, bool& copy) {
    copy = false;
    exfat::TBootSector boot;
    if (!exfat::DecodeBootSector(buf, at, boot)) return false;
    c.SectorsCount = static_cast<int64_t>(std::min<uint64_t>(boot.VolumeLength, INT64_MAX));
    // The backup boot region of a volume whose own cannot be read: its FAT
    // opens with the media entry from the backup's start, not from here.
    if (MetAtBackup(c, buf.Sub(at, c.BytesPerSector), exfat::BACKUP_BOOT_REGION, boot.FATOffset, UINT32_MAX, FIRST_EOF)) {
      c.FirstSector -= exfat::BACKUP_BOOT_REGION;
      copy = true;
    }
    return true;
  };
  p.DescribeCandidate = [this](TDriveInfo& c) { return GetDriveInfo(&c); };
  p.IsCopyNear = [](const TDriveInfo& e, int64_t s) { return e.FirstSector == s - exfat::BACKUP_BOOT_REGION; };
  p.MetAgain = [this](int32_t n) { PartRecDriveAdded(n); };
  // A partition of the drive's table: its tree is walked as soon as the
  // view stands, so its files keep their own states and the scan does not
  // take its folders' clusters for loose ones.
  p.ViewAdded = [this](int32_t n, TBytesView, int64_t) { PartRecDriveAdded(n); };
  ADrives.Readers.SetFamily(fsExFAT, r);
}
