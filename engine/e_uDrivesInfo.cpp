// Recognising the file system of a drive: which sectors are read, in which
// order the backup places are tried, and the test of a sector buffer against
// every reader's boot-sector or superblock check.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

bool TDrives::IsPartition(TBytesView buf, int64_t o, int32_t bps, TFileSystem& fs, bool w,
                          TFileSystems set) const {
  if (bps <= 0) bps = 512;
  // The families of the set in recognition order, worked out once for each
  // set met: the partition search asks with the same set for every sector
  // of the disk, and looking at every slot of the table for each one costs
  // more than the recognition itself.
  thread_local uint64_t lastSet = ~uint64_t{0};
  thread_local std::vector<TFileSystem> lastOrder;
  if (!set.Empty() && set.Bits() != lastSet) {
    TFileSystems families;
    for (size_t i = 1; i < FileSystemCount(); ++i)
      if (set.Has(static_cast<TFileSystem>(i))) families.Include(FileSystemFacts(static_cast<TFileSystem>(i)).Family);
    lastOrder.clear();
    for (TFileSystem family : TReaderTable::RecognitionOrder())
      if (families.Has(family)) lastOrder.push_back(family);
    lastSet = set.Bits();
  }
  for (TFileSystem family : set.Empty() ? TReaderTable::RecognitionOrder() : lastOrder) {
    const TFileSystemReader& r = Readers[family];
    if (!r.Recognise) continue;
    const TFileSystem f = r.Recognise(buf, o, bps, w);
    if (f != fsUnknown) return fs = f, true;
  }
  return false;
}

bool TDrives::RecogniseFileSystem(PDriveInfo info, bool superblocks, TFileSystems allowed, int64_t offset) {
  const int32_t bps = GetBytesPerSector(info);
  constexpr int64_t SECTORS = 136;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, SECTORS * bps) || !General) return false;
  General->ReadSectors(info, info->FirstSector + offset, SECTORS, buf.data());
  const TBytesView v(buf);

  TFileSystem found = fsUnknown;
  bool hit = IsPartition(v, 0, bps, found, superblocks && offset == 0, {});
  if (!hit && offset == 0) {
    // The backup places, each believed only by the file system that keeps
    // one there.
    std::vector<uint8_t> tail;
    if (info->SectorsCount >= 4 && SetByteArrayLength(tail, 4 * bps))
      General->ReadSectors(info, info->FirstSector + info->SectorsCount - 4, 4, tail.data());
    for (TFileSystem family : TReaderTable::RecognitionOrder()) {
      const TFileSystemReader& r = Readers[family];
      if (!r.RecogniseCopy) continue;
      const TFileSystem f = r.RecogniseCopy(v, TBytesView(tail), bps);
      if (f != fsUnknown) {
        hit = true, found = f;
        break;
      }
    }
    for (TFileSystem family : TReaderTable::RecognitionOrder()) {
      if (hit) break;
      const TFileSystemReader& r = Readers[family];
      if (!r.RecogniseFar) continue;
      const TFileSystem f = r.RecogniseFar(info);
      if (f != fsUnknown) hit = true, found = f;
    }
  }
  if (!hit) return false;
  if (allowed.Empty() || allowed.Has(found)) info->FileSystem = found;
  return true;
}

bool TDrives::GetInfo(PDriveInfo info, bool CanGetIfAnalyzed, bool CanFillClustersUsage, TVolumeAccount* account) {
  try {
    if (!info) return false;
    if (!CanGetIfAnalyzed && info->BytesPerSector != 0) return true;
    bool hit = RecogniseFileSystem(info, true, {}, 0);
    // A header kept elsewhere: a backup superblock an earlier reading
    // found, a header that lies far into the volume.
    for (TFileSystem family : TReaderTable::RecognitionOrder()) {
      if (hit) break;
      const TFileSystemReader& r = Readers[family];
      const int64_t at = r.HeaderSector ? r.HeaderSector(*info, GetBytesPerSector(info)) : 0;
      if (at <= 0) continue;
      TDriveInfo probe = *info;
      probe.FileSystem = fsUnknown;
      if (RecogniseFileSystem(&probe, false, {}, at) && FileSystemFacts(probe.FileSystem).Family == family) {
        info->FileSystem = probe.FileSystem;
        hit = true;
      }
    }
    if (info->BytesPerSector <= 0 && info->SectorsCount > 0) info->BytesPerSector = GetBytesPerSector(info);
    if (!hit) return false;
    if (account) account->Recognised = info->FileSystem;
    // The reader of the file system describes the drive (size, label, its own
    // record); a file system whose reader is not there is answered by
    // recognition alone.
    const TFileSystemReader& r = Readers[info->FileSystem];
    return r.GetDriveInfo ? r.GetDriveInfo(info, CanFillClustersUsage, account) : true;
  } catch (const std::exception& e) {
    if (account) account->Refusal = WhyStopped(e);
  }
  return false;
}

bool TDrives::DescribeVolume(PDriveInfo info, bool CanGetIfAnalyzed, TFileSystem marked, int64_t tableSectors) {
  if (!info) return false;
  const int64_t heldBytes = GetSize(info);
  TVolumeAccount a;
  const bool ok = GetInfo(info, CanGetIfAnalyzed, false, &a);
  try {
    const std::string at = " at sector " + std::to_string(info->FirstSector);
    // A volume is named in notes by its family, as its facts row gives it:
    // a refused FAT32 header and a partition marked FAT32 are both "FAT".
    const auto family = [](TFileSystem f) { return std::string(FileSystemFacts(f).FamilyName); };
    if (!ok && a.Recognised != fsUnknown) {
      AddOpenNote(info->Drive,
                  "the " + family(a.Recognised) + " volume" + at + " is not read: " +
                      (a.Refusal.empty() ? "its header was refused" : a.Refusal),
                  true, TNoteSource::Reader);
      return ok;
    }
    if (!ok && marked != fsUnknown) {
      const std::string name = family(marked);
      AddOpenNote(info->Drive,
                  "the partition" + at + " is marked " + name + " in its table, but no " + name +
                      " header was found there",
                  true, TNoteSource::Reader);
    }
    // The size the volume's own header gives, else the table's: a
    // partition of an image cut short says so whatever it holds.
    const int64_t bps = GetBytesPerSector(info);
    int64_t totalBytes = ok ? a.Bytes : 0;
    if (totalBytes <= 0 && tableSectors > 0) totalBytes = MulClamp(tableSectors, bps);
    if (heldBytes > 0 && bps > 0 && totalBytes > heldBytes)
      NoteVolumeCut(*info, heldBytes / bps, totalBytes / bps + (totalBytes % bps != 0), ok ? a.CutPlace : std::string());
  } catch (const std::exception&) {
    // A note that cannot be made leaves the description as it is.
  }
  return ok;
}

void TDrives::NoteVolumeCut(const TDriveInfo& d, int64_t held, int64_t total, const std::string& place) {
  // Whose end it is: the image's own, or a partition's that its table made
  // smaller than the volume.
  std::string end = "the drive";
  const int64_t bps = GetBytesPerSector(&d);
  if (d.DriveTypes.Has(dtMounted)) {
    const int64_t file = MountFileSize(d.Drive);
    end = file >= 0 && MulClamp(d.FirstSector + held + 1, bps) > file ? "the image" : "its partition";
  } else if (d.FirstSector > 0 || d.IsSubDrive) {
    end = "its partition";
  }
  const std::string name = d.FileSystem == fsUnknown ? std::string("partition")
                                                      : std::string(FileSystemFacts(d.FileSystem).FamilyName) + " volume";
  AddOpenNote(d.Drive,
              "the " + name + " at sector " + std::to_string(d.FirstSector) + " is cut short: " + end +
                  " ends at sector " + std::to_string(held) + " of its " + std::to_string(total) +
                  (place.empty() ? "" : ", " + place),
              true, TNoteSource::Reader);
}
