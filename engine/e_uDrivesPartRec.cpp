// The registry's side of the partition search in a full analysis: the
// candidates met at boot sectors and superblocks, the sub-drives that stand
// for partitions under the analysed drive, where each candidate is placed,
// when a sub-drive ends, and the clean-up after the scan. The readers do the
// recognising and collect the files.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

namespace {

// A volume smaller than this is taken for a stray boot sector.
constexpr int64_t MIN_PARTITION_BYTES = 10485760;
// A disk full of copied boot sectors must not fill memory with candidates
// (a FAT candidate keeps its whole table).
constexpr size_t MAX_FOUND_DRIVES = 1024;
// Candidates keep their FAT in memory until they are placed; past this many
// bytes of tables a new one is described without its table (its directories
// are then read one cluster at a time).
constexpr size_t MAX_CANDIDATE_TABLE_BYTES = 256u << 20;
// The FAT32 backup boot sector and the exFAT backup boot region lie this
// many sectors after the volume's own.
constexpr int64_t FAT32_BACKUP_DISTANCE = 6;
constexpr int64_t EXFAT_BACKUP_DISTANCE = 12;
// A sub-drive that is the analysed volume again may be this much longer.
constexpr int64_t SAME_DRIVE_SLACK = 1024;

bool IsFAT(TFileSystem f) { return f == fsFAT12 || f == fsFAT16 || f == fsFAT32; }


// The file systems of a search target, for the new-partition check's set.
void AddTargetSystems(int bit, TFileSystems& set) {
  static const std::vector<std::vector<TFileSystem>> systems = {
      {fsFAT12, fsFAT16, fsFAT32}, {fsExFAT}, {fsNTFS}, {fsReFS}, {fsAPFS}, {fsHFS},
      {fsExt2, fsExt3, fsExt4}, {fsXFS}, {fsBtrfs}, {fsReiserFS}, {fsZFS}, {fsUFS1, fsUFS2},
      {fsVMFS}, {fsHikvisionFS}};
  if (bit < 0 || bit >= static_cast<int>(systems.size())) return;
  for (TFileSystem f : systems[static_cast<size_t>(bit)]) set.Include(f);
}

bool AnyPartitionTarget() {
  return (AnalyseSettings.SearchTargets & 0x1FFF) != 0;  // bits 0..12
}

}  // namespace

void TDrives::PartRecCopyComposites(const TDriveInfo& from, TDriveInfo& to) {
  to.WSSInfo = from.WSSInfo;
  to.LVMInfo = from.LVMInfo;
  to.VMInfo = from.VMInfo;
  to.RaidInfo = from.RaidInfo;
  to.DefaultRaidInfo = to.RaidInfo;
}

int SearchBit(TFileSystem f) {
  switch (f) {
    case fsFAT12: case fsFAT16: case fsFAT32: return stFAT;
    case fsExFAT: return stExFAT;
    case fsNTFS: return stNTFS;
    case fsReFS: return stReFS;
    case fsAPFS: return stAPFS;
    case fsHFS: return stHFS;
    case fsExt2: case fsExt3: case fsExt4: return stExt;
    case fsXFS: return stXFS;
    case fsBtrfs: return stBtrfs;
    case fsReiserFS: return stReiserFS;
    case fsZFS: return stZFS;
    case fsUFS1: case fsUFS2: return stUFS;
    case fsVMFS: return stVMFS;
    case fsHikvisionFS: return stHikvision;
    default: return -1;
  }
}

void TDrives::PartRecClearInfo(int32_t aDriveNumber) {
  try {
    PartRecInfo.MainDrive = aDriveNumber;
    PartRecInfo.Volumes = GetPhysicalDriveVolumes(aDriveNumber, false);
    PartRecInfo.FoundDrives.clear();
    const int64_t size = GetSize(aDriveNumber);
    PartRecInfo.DefaultFATSystem = (size == 0 || size / 1024 > 2097152) ? fsFAT32 : fsFAT16;
    PartRecInfo.LastNTFSFileIsSystem = false;
  } catch (...) {
  }
}

void TDrives::PartRecDoBeforeAnalyse(int32_t ADriveNumber, TFileSystems& AFileSystems) {
  AFileSystems.Clear();
  try {
    if (IsWrongNumber(ADriveNumber)) return;
    // The carving pass prepares itself when the deep loop starts.
    if (AnalyseSettings.Has(stFAT)) {
      AddTargetSystems(stFAT, AFileSystems);
      PartRecAddSubdrive(ADriveNumber, PartRecInfo.DefaultFATSystem);
    }
    if (AnalyseSettings.Has(stExFAT)) {
      AddTargetSystems(stExFAT, AFileSystems);
      PartRecAddSubdrive(ADriveNumber, fsExFAT);
    }
    if (AnalyseSettings.Has(stNTFS)) {
      AddTargetSystems(stNTFS, AFileSystems);
      PartRecAddSubdrive(ADriveNumber, fsNTFS);
    }
    for (int bit = stReFS; bit <= stHikvision; ++bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) continue;
      AddTargetSystems(bit, AFileSystems);
      const TPartRecReader& r = PartRecReaders[static_cast<size_t>(bit)];
      if (r.DoBeforeAnalyse) r.DoBeforeAnalyse(ADriveNumber);
    }
  } catch (...) {
  }
}

int32_t TDrives::PartRecAddSubdrive(int32_t AParentDrive, TFileSystem AFileSystem) {
  try {
    const TDriveInfo* p = Get(AParentDrive);
    if (!p) return -1;
    const int32_t n = AddSubdrive(AParentDrive, p->DriveIcon);
    PDriveInfo d = Get(n);
    p = Get(AParentDrive);
    if (!d || !p) return -1;
    d->FileSystem = AFileSystem;
    d->DefaultSystem = AFileSystem;
    d->DriveTypes = p->DriveTypes;
    d->DriveTypes.Exclude(dtPhysical);
    d->DriveTypes.Include(dtVolume);
    // Read through the same composite layers as the parent.
    PartRecCopyComposites(*p, *d);
    if (Files) Files->DoBeforeAnalyse(n);
    if (AFileSystem == fsNTFS && NTFS) NTFS->DoBeforeAnalyse(d);
    return n;
  } catch (...) {
    return -1;
  }
}

void TDrives::PartRecCheckForExistPartition(int32_t D, int64_t N, TBytesView buf, int64_t O) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d || N == 0) return;
    const int64_t at = d->FirstSector + N;
    const TDriveInfo* v = nullptr;
    for (int32_t number : PartRecInfo.Volumes) {
      const TDriveInfo* x = Get(number);
      if (x && x->FirstSector == at) {
        v = x;
        break;
      }
    }
    if (!v) return;
    // The empty sub-drives that may become views of this partition; a later
    // one replaces an earlier one until all three are taken.
    int32_t slots[3] = {-1, -1, -1};
    const TFileSystem kinds[3] = {PartRecInfo.DefaultFATSystem, fsExFAT, fsNTFS};
    for (int32_t s : d->SubDrives) {
      if (slots[0] >= 0 && slots[1] >= 0 && slots[2] >= 0) break;
      const TDriveInfo* x = Get(s);
      if (!x || !IsEmpty(s)) continue;
      for (int k = 0; k < 3; ++k)
        if (x->FileSystem == kinds[k]) slots[k] = s;
    }
    const TDriveInfo vol = *v;  // the list may grow below
    const TSearchTarget bits[3] = {stFAT, stExFAT, stNTFS};
    for (int k = 0; k < 3; ++k) {
      if (!AnalyseSettings.Has(bits[k])) continue;
      if (slots[k] < 0) slots[k] = PartRecAddSubdrive(D, kinds[k]);
      PDriveInfo s = Get(slots[k]);
      if (!s) continue;
      s->FileSystem = kinds[k];
      s->DefaultSystem = kinds[k];
      PartRecCopyComposites(vol, *s);
      s->FirstSector = vol.FirstSector;
      s->DefaultFirstSector = vol.FirstSector;
      s->SectorsCount = vol.SectorsCount;
      s->DefaultSectorsCount = vol.SectorsCount;
      // A view of the partition must receive its sectors, even when the slot
      // was closed at an earlier partition's end.
      s->CanBeAnalysed = true;
      if (k == 0 && FAT) {
        // The boot sector there tells the variant; the collector's own is
        // only the disk size's guess.
        const TFileSystem variant = TFAT::IsPartition(buf, O) ? TFAT::GetFileSystem(buf, O) : fsUnknown;
        if (IsFAT(variant)) s->FileSystem = s->DefaultSystem = variant;
        FAT->GetDriveInfo(s, true);
      }
      if (k == 1 && exFAT) exFAT->GetDriveInfo(s);
      if (k == 2 && PartRecReaders[stNTFS].DriveAdded) PartRecReaders[stNTFS].DriveAdded(slots[k]);
    }
  } catch (...) {
  }
}

bool TDrives::IsOccupied(int32_t D, TFileSystem f, int64_t S) const {
  const TDriveInfo* d = Get(D);
  if (!d) return false;
  for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it) {
    const TDriveInfo* x = Get(*it);
    if (x && x->FileSystem == f && x->FirstSector == S) return true;
  }
  for (auto it = PartRecInfo.FoundDrives.rbegin(); it != PartRecInfo.FoundDrives.rend(); ++it)
    if (it->FileSystem == f && it->FirstSector == S) return true;
  return false;
}

bool TDrives::PlaceCandidate(int32_t D, int64_t N, TBytesView buf, int64_t O, TDriveInfo& C) {
  const TDriveInfo* d = Get(D);
  const TFileSystem F = C.FileSystem;
  const int bit = SearchBit(F);
  if (!d || bit < 0 || !AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) return false;
  // A boot sector met again where a sub-drive already stands: at the very
  // start of the drive the reader looks at that sub-drive once more.
  auto occupiedHere = [&](const std::function<void(int32_t)>& again) {
    if (!IsOccupied(D, F, C.FirstSector)) return false;
    if (N == 0 && again) {
      for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it) {
        const TDriveInfo* x = Get(*it);
        if (x && x->FileSystem == F && x->FirstSector == C.FirstSector) {
          again(*it);
          break;
        }
      }
    }
    return true;
  };
  const uint16_t bytesPerSector = buf.LE16(O + 11);
  const uint8_t sectorsPerCluster = buf.U8(O + 13);
  switch (F) {
    case fsFAT12:
    case fsFAT16:
    case fsFAT32: {
      if (occupiedHere([](int32_t s) {
            if (FAT) FAT->PartRecDriveAdded(s);
          }))
        return false;
      if (IsOccupied(D, F, C.FirstSector - FAT32_BACKUP_DISTANCE)) return false;
      const int64_t t16 = buf.LE16(O + 19), t32 = buf.LE32(O + 32);
      if ((t16 == 0) == (t32 == 0)) return false;
      C.SectorsCount = t16 + t32;
      size_t tables = 0;
      for (const TDriveInfo& x : PartRecInfo.FoundDrives) tables += x.FATInfo.FATTable.size() * sizeof(uint32_t);
      return bytesPerSector > 0 && sectorsPerCluster != 0 && FAT &&
             FAT->GetDriveInfo(&C, tables < MAX_CANDIDATE_TABLE_BYTES);
    }
    case fsExFAT: {
      if (occupiedHere([](int32_t s) {
            if (exFAT) exFAT->PartRecDriveAdded(s);
          }))
        return false;
      if (IsOccupied(D, F, C.FirstSector - EXFAT_BACKUP_DISTANCE)) return false;
      C.SectorsCount = static_cast<int64_t>(buf.LE64(O + 72));
      return buf.U8(O + 108) != 0 && buf.U8(O + 109) != 0 && exFAT && exFAT->GetDriveInfo(&C);
    }
    case fsNTFS: {
      if (occupiedHere(PartRecReaders[stNTFS].DriveAdded)) return false;
      C.SectorsCount = static_cast<int64_t>(buf.LE64(O + 40));
      if (bytesPerSector == 0 || sectorsPerCluster == 0) return false;
      // A volume whose MFT cannot be described yet still stands: its records
      // may turn up later in the scan.
      if (NTFS) NTFS->GetDriveInfo(&C, false, true);
      return true;
    }
    case fsHikvisionFS:
      // The recorder's volumes are found by its block hook.
      return false;
    default: {
      const TPartRecReader& r = PartRecReaders[static_cast<size_t>(bit)];
      if (!r.GetCandidate) return false;
      // Where the header itself marks the volume's start, a volume already
      // there is known before its reader is asked.
      const bool headerAtStart = F == fsReFS || F == fsAPFS || F == fsXFS || F == fsZFS || F == fsUFS1 || F == fsUFS2;
      if (headerAtStart && IsOccupied(D, F, C.FirstSector)) return false;
      bool copy = false;
      if (!r.GetCandidate(*d, C, buf, O, d->FirstSector + N, copy)) return false;
      if (C.FirstSector < d->FirstSector || IsOccupied(D, C.FileSystem, C.FirstSector)) return false;
      if (r.IsSameDrive) {
        for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it)
          if (const TDriveInfo* x = Get(*it); x && r.IsSameDrive(*x, C)) return false;
        for (auto it = PartRecInfo.FoundDrives.rbegin(); it != PartRecInfo.FoundDrives.rend(); ++it)
          if (r.IsSameDrive(*it, C)) return false;
      }
      return true;
    }
  }
}

void TDrives::PartRecCheckForNewPartition(int32_t D, int64_t N, TBytesView buf, int64_t O,
                                          TFileSystems AFileSystems) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d) return;
    TFileSystem F = fsUnknown;
    const int32_t bps = GetBytesPerSector(d);
    if (!IsPartition(buf, O, bps, F, false, AFileSystems) || F == fsUnknown) return;
    if (PartRecInfo.FoundDrives.size() >= MAX_FOUND_DRIVES) return;
    TDriveInfo C;
    ClearInfo(C);
    C.Drive = d->Drive;
    C.DriveTypes = d->DriveTypes;
    C.DriveTypes.Exclude(dtPhysical);
    C.DriveTypes.Include(dtVolume);
    C.FileSystem = F;
    C.FirstSector = d->FirstSector + N;
    C.BytesPerSector = d->BytesPerSector > 0 ? d->BytesPerSector : bps;
    PartRecCopyComposites(*d, C);
    if (!PlaceCandidate(D, N, buf, O, C)) return;
    if (C.SectorsCount <= 0 || MulClamp(C.SectorsCount, bps) < MIN_PARTITION_BYTES) return;
    PartRecInfo.FoundDrives.push_back(std::move(C));
  } catch (...) {
  }
}

void TDrives::PartRecCheckSubDrivesForEnd(int64_t N, bool DeleteNTFSTruncated) {
  try {
    const int32_t M = PartRecInfo.MainDrive;
    const TDriveInfo* m = Get(M);
    if (!m) return;
    const int64_t at = m->FirstSector + N;
    auto ends = [&](int32_t n) {
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) return false;
      return DeleteNTFSTruncated ? s->FileSystem == fsNTFS && s->NTFSInfo.CanBeTruncated
                                 : s->FirstSector + s->SectorsCount < at;
    };
    // Runs for every sector of a full analysis: the list is copied (the
    // hooks below may change it) only on the rare sector where one ends.
    bool any = false;
    for (int32_t n : m->SubDrives) any = any || ends(n);
    const std::vector<int32_t> subs = any ? m->SubDrives : std::vector<int32_t>();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (!ends(*it)) continue;
      const int bit = SearchBit(Get(*it)->FileSystem);
      if (bit >= stReFS && PartRecReaders[static_cast<size_t>(bit)].DriveAnalysed)
        PartRecReaders[static_cast<size_t>(bit)].DriveAnalysed(*it);
      if (PDriveInfo again = Get(*it)) again->CanBeAnalysed = false;
    }
    // Each chosen one of FAT, exFAT and NTFS keeps an open sub-drive to
    // collect the directories and records met outside every known volume.
    bool want[3] = {AnalyseSettings.Has(stFAT), AnalyseSettings.Has(stExFAT), AnalyseSettings.Has(stNTFS)};
    m = Get(M);
    if (!m) return;
    for (int32_t n : m->SubDrives) {
      if (!want[0] && !want[1] && !want[2]) break;
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) continue;
      if (IsFAT(s->FileSystem)) want[0] = false;
      else if (s->FileSystem == fsExFAT) want[1] = false;
      else if (s->FileSystem == fsNTFS) want[2] = false;
    }
    if (want[0]) PartRecAddSubdrive(M, PartRecInfo.DefaultFATSystem);
    if (want[1]) PartRecAddSubdrive(M, fsExFAT);
    if (want[2]) PartRecAddSubdrive(M, fsNTFS);
  } catch (...) {
  }
}

void TDrives::PartRecApplyFoundDriveInfoToDrive(int32_t R, int32_t K) {
  try {
    PDriveInfo r = Get(R);
    if (!r || K < 0 || static_cast<size_t>(K) >= PartRecInfo.FoundDrives.size()) return;
    const TDriveInfo& c = PartRecInfo.FoundDrives[static_cast<size_t>(K)];
    r->FileSystem = c.FileSystem;
    r->FirstSector = c.FirstSector;
    r->BytesPerSector = c.BytesPerSector;
    r->SectorsCount = c.SectorsCount;
    r->aFreeSize = c.aFreeSize;
    r->VolumeName = c.VolumeName;
    PartRecCopyComposites(c, *r);
    CopySystemsInfo(c, *r);
    r->DefaultSystem = r->FileSystem;
    r->DefaultFirstSector = r->FirstSector;
    r->DefaultBytesPerSector = r->BytesPerSector;
    r->DefaultSectorsCount = r->SectorsCount;
    const int64_t bps = r->BytesPerSector > 0 ? r->BytesPerSector : GetBytesPerSector(r);
    auto blocks = [&](int64_t size) { r->DefaultSectorsPerCluster = bps > 0 ? size / bps : 0; };
    switch (r->FileSystem) {
      case fsFAT12: case fsFAT16: case fsFAT32: r->DefaultSectorsPerCluster = r->FATInfo.SectorsPerCluster; break;
      case fsExFAT: r->DefaultSectorsPerCluster = r->exFATInfo.SectorsPerCluster; break;
      case fsNTFS: r->DefaultSectorsPerCluster = r->NTFSInfo.SectorsPerCluster; break;
      case fsReFS: r->DefaultSectorsPerCluster = r->ReFSInfo.SectorsPerCluster; break;
      case fsAPFS: blocks(r->APFSInfo.BlockSize); break;
      case fsHFS: blocks(r->HFSInfo.BlockSize); break;
      case fsExt2: case fsExt3: case fsExt4: blocks(r->ExtXInfo.BlockSize); break;
      case fsXFS: blocks(r->XFSInfo.BlockSize); break;
      case fsReiserFS: blocks(r->ReiserFSInfo.BlockSize); break;
      case fsUFS1: case fsUFS2: blocks(r->UFSInfo.BlockSize); break;
      default: break;
    }
    r->CanBeAnalysed = true;
    PartRecInfo.FoundDrives.erase(PartRecInfo.FoundDrives.begin() + K);
  } catch (...) {
  }
}

bool TDrives::IsOnlySubDriveSame(int32_t P) const {
  const TDriveInfo* p = Get(P);
  if (!p || p->SubDrives.size() != 1) return false;
  const TDriveInfo* s = Get(p->SubDrives[0]);
  return s && s->FileSystem == p->FileSystem && s->FirstSector == p->FirstSector &&
         GetBytesPerSector(s) == GetBytesPerSector(p) && s->SectorsCount <= p->SectorsCount + SAME_DRIVE_SLACK;
}

void TDrives::MergeSubDriveIntoDrive(int32_t S, int32_t P) {
  if (IsWrongNumber(S) || IsWrongNumber(P) || S == P) return;
  if (Files) {
    for (size_t i = 0; i < Files->List.size(); ++i) {
      TFile& f = Files->List[i];
      if (f.FileInfo.aDriveNumber != S) continue;
      // The sub-drive's own root entry goes with it; custom folders never do.
      if (f.ParentCluster == FC_UNSELECTED && !Files->IsCustomFolder(static_cast<int32_t>(i))) continue;
      f.FileInfo.aDriveNumber = P;
    }
  }
  MergeParentClusters(S, P);
  Delete(S);
}

void TDrives::PartRecDoAfterAnalyse(int32_t P) {
  try {
    if (IsWrongNumber(P)) return;
    auto after = [&](int bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) return;
      const TPartRecReader& r = PartRecReaders[static_cast<size_t>(bit)];
      if (r.DoAfterAnalyse) r.DoAfterAnalyse(P);
    };
    after(stExt);
    after(stBtrfs);
    // Sub-drives that received nothing go.
    if (const TDriveInfo* p = Get(P)) {
      std::vector<int32_t> empty;
      for (auto it = p->SubDrives.rbegin(); it != p->SubDrives.rend(); ++it)
        if (!IsWrongNumber(*it) && IsEmpty(*it) && !HasSubDrives(*it)) empty.push_back(*it);
      for (int32_t s : empty) Delete(s);  // from the last, so the earlier numbers hold
    }
    for (int bit : {stNTFS, stReFS, stAPFS, stHFS, stXFS, stReiserFS, stZFS, stUFS, stVMFS, stHikvision})
      after(bit);
    const TDriveInfo* p = Get(P);
    if (!p || p->SubDrives.empty()) return;
    if (IsOnlySubDriveSame(P)) {
      const int32_t S = p->SubDrives[0];
      PDriveInfo s = Get(S);
      // The NTFS work lists are the sub-drive's: they are finished there,
      // before its files move to the drive.
      if (s->FileSystem == fsNTFS && NTFS) NTFS->DoAfterAnalyse(s);
      if (AnalyseRunning && Files) Files->DoAfterAnalyse(S, true);
      if (PDriveInfo pp = Get(P); pp && (s = Get(S))) CopySystemsInfo(*s, *pp);
      MergeSubDriveIntoDrive(S, P);
      return;
    }
    const std::vector<int32_t> subs = p->SubDrives;
    for (int32_t n : subs) {
      PDriveInfo s = Get(n);
      if (!s) continue;
      if (s->FileSystem == fsNTFS && NTFS) NTFS->DoAfterAnalyse(s);
      if (AnalyseRunning && Files) Files->DoAfterAnalyse(n, false);
    }
  } catch (...) {
  }
}

void TDrives::PartRecAnalyseChunk(TBytesView buf, int32_t D, int64_t AFirstSector) {
  try {
    for (int bit = stReFS; bit <= stHikvision; ++bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) continue;
      const TPartRecReader& r = PartRecReaders[static_cast<size_t>(bit)];
      if (r.AnalyseSectors) r.AnalyseSectors(buf, D, AFirstSector);
    }
  } catch (...) {
  }
}

void TDrives::PartRecAnalyseSector(TBytesView buf, int64_t O, int32_t D, int64_t N, TFileSystems set) {
  try {
    if (AnyPartitionTarget()) {
      PartRecCheckForExistPartition(D, N, buf, O);
      PartRecCheckForNewPartition(D, N, buf, O, set);
      PartRecCheckSubDrivesForEnd(N, false);
    }
    if (AnalyseSettings.Has(stFAT) && FAT) FAT->PartRecAnalyseForNewDrive(buf, O, D, N);
    if (AnalyseSettings.Has(stExFAT) && exFAT) exFAT->PartRecAnalyseForNewDrive(buf, O, D, N);
    for (int bit = stReFS; bit <= stVMFS; ++bit) {
      if (!AnalyseSettings.Has(static_cast<TSearchTarget>(bit))) continue;
      const TPartRecReader& r = PartRecReaders[static_cast<size_t>(bit)];
      if (r.AnalyseForNewDrive) r.AnalyseForNewDrive(buf, O, D, N);
    }
  } catch (...) {
  }
}

void TDrives::PartRecAnalyseSubDrives(TBytesView buf, int64_t O, int32_t D, int64_t N) {
  try {
    const TDriveInfo* d = Get(D);
    if (!d) return;
    const int64_t at = d->FirstSector + N;
    // A hook may add sub-drives, which join at the next sector: the ones
    // there now are visited by position, the list read afresh each time
    // (the drive records may move), without copying it for every sector.
    const size_t count = d->SubDrives.size();
    bool firstNTFS = true;
    for (size_t k = 0; k < count; ++k) {
      d = Get(D);
      if (!d || k >= d->SubDrives.size()) break;
      const int32_t n = d->SubDrives[k];
      const TDriveInfo* s = Get(n);
      if (!s || !s->CanBeAnalysed) continue;
      const int64_t R = at - s->FirstSector;
      if (IsFAT(s->FileSystem)) {
        if (FAT) FAT->PartRecAnalyseSector(buf, O, n, R);
      } else if (s->FileSystem == fsExFAT) {
        if (exFAT) exFAT->PartRecAnalyseSector(buf, O, n, R);
      } else if (s->FileSystem == fsNTFS) {
        if (PartRecReaders[stNTFS].AnalyseSector) PartRecReaders[stNTFS].AnalyseSector(buf, O, n, R, firstNTFS);
        firstNTFS = false;
      }
    }
  } catch (...) {
  }
}
