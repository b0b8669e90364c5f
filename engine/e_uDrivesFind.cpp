// The search for lost partitions in a range of a drive: first where the
// drive's own table (even a damaged one) points, then a chained walk from
// each partition's end to the next, then every sector. Each volume found is
// added as a drive of its own, once, however often it is met.
#include <algorithm>
#include <exception>
#include <new>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"

namespace {

// Sectors read where a volume may start: enough for every superblock offset.
constexpr int64_t PROBE_SECTORS = 136;
// Windows aligns partitions to 1 MiB; an entry may point one alignment early.
constexpr int64_t ALIGNMENT_BYTES = 1048576;
// The chained walk looks this far past a partition's end for the next one.
constexpr int64_t CHAIN_BLOCK = 256;
constexpr int64_t CHAIN_BLOCKS = 256;
constexpr int64_t SCAN_BLOCK = 128;

}  // namespace

void TDrives::Find(int32_t ADriveNumber, int64_t AFirstSector, int64_t ASectorsCount, TFileSystems ASystems) {
  TGeneral::TDeviceWork work(General);
  try {
    if (ASectorsCount <= 0 || AFirstSector < 0 || IsWrongNumber(ADriveNumber) || NeedsFullDiskAccess(ADriveNumber))
      return;
    CanSearch = true;
    FindByPartitionTable(ADriveNumber, AFirstSector, ASectorsCount, ASystems);
    if (CanSearch) FindChained(ADriveNumber, AFirstSector, ASectorsCount, ASystems);
    if (CanSearch) FindBySectorScan(ADriveNumber, AFirstSector, ASectorsCount, ASystems);
  } catch (const std::exception& e) {
    // The volumes found so far stay; the rest of the range was not searched.
    NoteSearchStopped(this, ADriveNumber, "", e);
  }
  try {
    if (OnFindProgressChanged) OnFindProgressChanged(0.0);
  } catch (const std::exception&) {
    // The window's progress bar: nothing found depends on it.
  }
  CanSearch = false;
}

void TDrives::FindByPartitionTable(int32_t D, int64_t first, int64_t count, TFileSystems A) {
  PDriveInfo d = Get(D);
  if (!d || !PartitionsInfo || !General) return;
  const TVolumes volumes = PartitionsInfo->GetVolumes(d);
  const int32_t bps = GetBytesPerSector(D);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, PROBE_SECTORS * bps)) return;
  const int64_t end = first + count;
  for (const TVolume& v : volumes) {
    if (!CanSearch) break;
    if (v.StartingSector > static_cast<uint64_t>(INT64_MAX / 2) || v.SectorCount > static_cast<uint64_t>(INT64_MAX / 2))
      continue;
    const int64_t start = static_cast<int64_t>(v.StartingSector);
    if (start < first || start + static_cast<int64_t>(v.SectorCount) > end) continue;
    for (const int64_t at : {start, start + ALIGNMENT_BYTES / bps}) {
      d = Get(D);
      if (!d) return;
      std::fill(buf.begin(), buf.end(), 0);
      General->ReadSectors(d, d->FirstSector + at, PROBE_SECTORS, buf.data());
      int64_t next = 0;
      if (CheckSectorForPartition(D, TBytesView(buf), 0, at, true, A, next)) break;
    }
    ApplicationProcessMessages();
  }
}

void TDrives::FindChained(int32_t D, int64_t first, int64_t count, TFileSystems A) {
  if (!General) return;
  const int32_t bps = GetBytesPerSector(D);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, CHAIN_BLOCK * bps)) return;
  const int64_t end = first + count;
  int64_t pos = first;
  // Each round moves the position forward or stops, so the walk ends.
  while (pos < end && CanSearch) {
    int64_t next = -1;
    bool hit = false;
    for (int64_t k = 0; k < CHAIN_BLOCKS && !hit && CanSearch; ++k) {
      const int64_t block = pos + CHAIN_BLOCK * k;
      if (block >= end) break;
      const int64_t n = std::min(CHAIN_BLOCK, end - block);
      PDriveInfo d = Get(D);
      if (!d || General->ReadSectors(d, d->FirstSector + block, n, buf.data()) <= 0) break;
      for (int64_t i = 0; i < n && CanSearch; ++i) {
        int64_t after = 0;
        hit = CheckSectorForPartition(D, TBytesView(buf), i * bps, block + i, false, A, after);
        ApplicationProcessMessages();
        if (hit) {
          next = after;
          break;
        }
      }
    }
    if (!hit || next <= pos) break;
    pos = next;
  }
}

void TDrives::FindBySectorScan(int32_t D, int64_t first, int64_t count, TFileSystems A) {
  if (!General) return;
  const int32_t bps = GetBytesPerSector(D);
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, SCAN_BLOCK * bps)) return;
  const int64_t blocks = count / SCAN_BLOCK;
  int64_t tested = 0;
  for (int64_t b = 0; b < blocks + 2 && CanSearch && tested < count; ++b) {
    const int64_t at = first + SCAN_BLOCK * b;
    const int64_t n = std::min(SCAN_BLOCK, count - tested);
    PDriveInfo d = Get(D);
    if (!d) return;
    // A sector that cannot be read is tested as zeros, never as stale bytes.
    if (General->ReadSectors(d, d->FirstSector + at, n, buf.data()) <= 0) std::fill(buf.begin(), buf.end(), 0);
    for (int64_t i = 0; i < n && CanSearch; ++i) {
      int64_t after = 0;
      CheckSectorForPartition(D, TBytesView(buf), i * bps, at + i, false, A, after);
      ++tested;
      // A range shorter than one block reports its share of sectors.
      const double progress = blocks > 0 ? static_cast<double>(b) / static_cast<double>(blocks)
                                         : static_cast<double>(tested) / static_cast<double>(count);
      if (OnFindProgressChanged) OnFindProgressChanged(std::min(progress, 1.0));
      ApplicationProcessMessages();
    }
  }
}

bool TDrives::CheckSectorForPartition(int32_t D, TBytesView buf, int64_t P, int64_t S, bool W, TFileSystems A,
                                      int64_t& ANextSector) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d) return false;
    const int32_t bps = GetBytesPerSector(D);
    TFileSystem F = fsUnknown;
    if (!IsPartition(buf, P, bps, F, W, {}) || F == fsUnknown) return false;
    if (!A.Empty() && !A.Has(F)) return false;

    TDriveInfo r;
    ClearInfo(r);
    // Not "Disk n": that is how a physical disk without a model is named.
    r.Caption = FormatLanguageText(LanguageText(e_Drives, 44), std::to_string(FoundCount + 1));
    r.Drive = d->Drive;
    r.DriveLetter = "$" + std::to_string(FoundCount);
    r.FirstSector = d->FirstSector + S;
    r.DefaultSystem = F;
    r.DriveTypes = d->DriveTypes;
    r.DriveTypes.Exclude(dtPhysical);
    r.DriveTypes.Include(dtVolume);
    r.DriveTypes.Include(dtFound);
    r.WSSInfo = d->WSSInfo;
    r.LVMInfo = d->LVMInfo;
    r.VMInfo = d->VMInfo;
    r.RaidInfo = d->RaidInfo;
    r.DefaultRaidInfo = r.RaidInfo;
    CopyDeviceRecords(*d, r);
    r.DriveIcon = IsRemovable(d) ? StandardIcons.DiskRemovable : StandardIcons.DiskMounted;

    bool copy = false;
    const TPartRecReader& reader = Readers[F].PartRec;
    if (!reader.GetCandidate) return false;
    r.FileSystem = F;
    r.BytesPerSector = bps;
    if (!reader.GetCandidate(*d, r, buf, P, W ? -1 : d->FirstSector + S, copy)) return false;
    F = r.FileSystem != fsUnknown ? r.FileSystem : F;
    d = Get(D);
    if (!d) return false;
    // A volume listed already, met again through another of its headers.
    if (const auto& listedAgain = Readers[F].PartRec.ListedAgain) {
      const int32_t again = listedAgain(*this, *d, r, d->FirstSector + d->SectorsCount - r.FirstSector);
      if (again == -2) return false;
      if (again >= 0) {
        if (OnFound) OnFound(again);
        return false;
      }
    }
    // Inside the drive, and large enough to be more than a stray header.
    const int64_t rel = r.FirstSector - d->FirstSector;
    if (r.SectorsCount <= 0 || rel < 0 || r.SectorsCount > d->SectorsCount || rel > d->SectorsCount - r.SectorsCount ||
        MulClamp(r.SectorsCount, bps) < kMinFoundPartitionBytes)
      return false;

    int32_t N = CheckFoundPartition(D, buf, P, copy, F, r.FirstSector);
    if (N == -2) return false;
    if (N == -1) {
      r.FileSystem = F;
      if (!Readers[F].PartRec.DescribedByCandidate) {
        r.BytesPerSector = 0;
        if (!GetInfo(&r, false, false) || r.FileSystem == fsUnknown) return false;
      }
      if (r.BytesPerSector <= 0) r.BytesPerSector = bps;
      if (!TakeReaderCaption(Readers, r) && !r.VolumeName.empty()) r.Caption += " (" + r.VolumeName + ")";
      r.DefaultFirstSector = r.FirstSector;
      N = Add(r, true);
      if (N < 0) {
        NoteVolumeNotAdded(*this, D, S, std::bad_alloc());
        return false;
      }
      if (PDriveInfo dd = Get(D)) dd->Volumes.push_back(N);
      ++FoundCount;
    }
    if (r.SectorsCount > 0) ANextSector = rel + r.SectorsCount;
    if (OnFound) OnFound(N);
    return true;
  } catch (const std::exception& e) {
    // A header the finder took for a volume's that its reader could not
    // describe: the volume is missing from the list, and the drive says so.
    NoteVolumeNotAdded(*this, D, S, e);
    return false;
  }
}

int32_t TDrives::CheckFoundPartition(int32_t D, TBytesView buf, int64_t P, bool ACopy, TFileSystem F, int64_t S) {
  const TDriveInfo* d = Get(D);
  if (!d) return -2;
  const std::string drive = d->Drive;
  const TPartRecReader& reader = Readers[F].PartRec;
  // The reader's last word is asked once, and only when another volume of
  // the device is listed.
  int confirmed = -1;
  for (int32_t i = 0; i < Count(); ++i) {
    const TDriveInfo& e = *List[static_cast<size_t>(i)];
    if (e.Drive != drive || IsPhysical(&e) || e.FileSystem == fsUnknown) continue;
    if (e.FirstSector == S) return ACopy ? -2 : i;
    if (reader.IsCopyNear && reader.IsCopyNear(e, S)) return -2;
    if (reader.ConfirmHeader) {
      if (confirmed < 0) confirmed = reader.ConfirmHeader(D, buf, P, S) ? 1 : 0;
      if (confirmed == 0) return -2;
    }
    if (reader.IsSameDrive) {
      TDriveInfo c;
      c.FileSystem = F;
      c.FirstSector = S;
      if (reader.IsSameDrive(e, c)) return -2;
    }
  }
  return -1;
}
