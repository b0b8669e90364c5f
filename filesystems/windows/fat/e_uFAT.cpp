// The FAT reader's entry points: analysis of a volume, listing for the RAID
// parameter search, and the FAT32 first-cluster high words.
#include "filesystems/windows/fat/e_uFAT.h"

#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uSectorMagic.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFailedKept.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "engine/e_uSignatures.h"
#include "filesystems/windows/backup_header.h"
#include "filesystems/windows/fat/boot_sector.h"

TFAT* FAT = nullptr;

void TFAT::DoBeforeAnalyse(int32_t) {
  FWaitingClusters.clear();
  FWaitingHead = 0;
  FAnalysedClusters.clear();
  FKnownClusters.clear();
  FFolderLooksLeft = kFolderLooksPerAnalysis;
  FStopped = false;
  FChainMemo = TChainMemo{};
}

void TFAT::DoAfterAnalyse(int32_t) {
  FWaitingClusters.clear();
  FWaitingHead = 0;
  FKnownClusters.clear();
  FListing = nullptr;
}

void TFAT::AnalyseSystem(int32_t ADriveNumber) {
  if (!Drives || !General) return;
  const PDriveInfo d = Drives->Get(ADriveNumber);
  if (!d) return;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0.0);
  d->Analysed = aiPartial;
  DoBeforeAnalyse(ADriveNumber);
  FDriveNumber = ADriveNumber;
  FListing = nullptr;
  bool read = false;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    if (!GetDriveInfo(d, true)) return;
    read = true;
    if (d->FileSystem == fsFAT32) AnalyseRootCluster(d, true);
    else AnalyseRootDirectory(d, true);
    if (AnalyseRunning) ProcessWaitingClusters(d);
    NoteShortChains(true);
  });
  if (read && whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
  DoAfterAnalyse(ADriveNumber);
}

void TFAT::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !General) return;
  try {
    DoBeforeAnalyse(-1);
    FDriveNumber = Drives ? Drives->IndexOf(d) : -1;
    TListingSink sink(d, AResult, ARootDirOnly, OnFilesGotten);
    FListing = &sink;
    if (GetDriveInfo(d, !ARootDirOnly)) {
      if (d->FileSystem == fsFAT32) AnalyseRootCluster(d, !ARootDirOnly);
      else AnalyseRootDirectory(d, !ARootDirOnly);
      if (!ARootDirOnly) ProcessWaitingClusters(d);
    }
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  // A listing for another purpose (a layout search's trial) tells nothing.
  NoteShortChains(false);
  DoAfterAnalyse(-1);
}

bool TFAT::RecogniseVolume(PDriveInfo d) {
  if (!d || !General) return false;
  try {
    std::vector<uint8_t> sec;
    if (!SetByteArrayLength(sec, SectorSize(*d))) return false;
    for (int64_t at : {d->FirstSector, d->FirstSector + 6}) {
      if (General->ReadSectors(d, at, 1, sec.data()) <= 0 || !IsPartition(TBytesView(sec), 0)) continue;
      const TFileSystem fs = GetFileSystem(TBytesView(sec), 0);
      if (fs == fsUnknown) continue;
      d->FileSystem = fs;
      d->DefaultSystem = fs;
      return GetDriveInfo(d, false);
    }
  } catch (const std::exception&) {
  }
  return false;
}

// ---------------------------------------------------------------- FAT32 high words

bool TFAT::FindFolderHighWord(PDriveInfo d, TFileInfo& info) {
  if (!d || d->FileSystem != fsFAT32 || !info.blnDeleted || !info.blnFolder || info.FirstCluster > 0xFFFF)
    return true;
  if (!General) return false;
  const int64_t n = ClusterCount(*d);
  const int64_t low = info.FirstCluster;
  std::vector<uint8_t> sec;
  if (!SetByteArrayLength(sec, SectorSize(*d))) return false;
  for (int64_t h = 0; h <= 512; ++h) {
    const int64_t c = h * 65536 + low;
    if (c >= 2 && c <= n + 1) {
      if (General->ReadSectors(d, ClusterSector(*d, c), 1, sec.data()) <= 0) return false;
      if (IsDirectoryStart(*d, TBytesView(sec), 0, false)) {
        info.FirstCluster = c;
        return true;
      }
    }
    if ((h + 1) * 65536 + low > n + 2) return false;
    ApplicationProcessMessages();
    if (!AnalyseRunning) return false;
  }
  return false;
}

namespace {
// The signature row a file's name extension gives, -1 none.
int32_t NameSignatureRow(const std::string& strName) {
  const std::string name = TrimBlanks(strName);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return -1;
  return TFileSignatures::FindRow(name.substr(dot));
}
}  // namespace

bool TFAT::FirstClusterGuessed(const TDriveInfo& d, const TFileInfo& info) {
  // A candidate is kept only where the signature of the name's type opens
  // it, when the type has one; without one it is the first cluster whose
  // run lies free, which may as well be any other file's old data.
  return d.FileSystem == fsFAT32 && info.blnDeleted && !info.blnFolder && info.FirstClustersChanged &&
         info.FirstCluster > 0xFFFF && NameSignatureRow(info.strName) < 0;
}

void TFAT::ChangeFileFirstCluster(TFileInfo& info) {
  if (!info.blnDeleted || info.blnFolder || info.aDeepAnalyse || info.FirstCluster > 0xFFFF ||
      info.aSize <= 0 || info.FirstClustersChanged || !Drives || !General)
    return;
  const PDriveInfo d = Drives->Get(info.aDriveNumber);
  if (!d || d->FileSystem != fsFAT32) return;
  try {
    info.FirstClusters.clear();
    info.FirstClustersChanged = true;
    const int64_t low = info.FirstCluster;
    const int32_t row = NameSignatureRow(info.strName);
    const int64_t bps = SectorSize(*d);
    const int64_t cb = bps * d->FATInfo.SectorsPerCluster;
    if (cb <= 0) return;
    const int64_t clusters = (info.aSize + cb - 1) / cb;
    const int64_t n = ClusterCount(*d);
    const auto& t = d->FATInfo.FATTable;
    std::vector<uint8_t> sec;
    if (!SetByteArrayLength(sec, bps)) return;
    // A candidate that cannot be read is no loss of the file's: the file's
    // own reads count what it lost.
    const TFailedTotalKept keep(&General->FailedSectorTotal);
    for (int64_t h = 0; h <= 512; ++h) {
      const int64_t c = h * 65536 + low;
      bool fits = false;
      if (c >= 2 && c <= n + 1) {
        if (row >= 0) {
          if (General->ReadSectors(d, ClusterSector(*d, c), 1, sec.data()) <= 0) break;
          fits = PatternMatches(Signatures[static_cast<size_t>(row)].Data, TBytesView(sec), 0);
        } else if (c - 1 < static_cast<int64_t>(t.size())) {
          // The cluster before must not run on into this one: free, the
          // end of a chain, or a chain that goes on elsewhere (a folder
          // created just before the file, grown later past its data).
          const uint32_t before = t[static_cast<size_t>(c - 1)] & 0x0FFFFFFF;
          fits = before != static_cast<uint32_t>(c);
          for (int64_t k = c; fits && k < c + clusters && k < static_cast<int64_t>(t.size()); ++k)
            fits = t[static_cast<size_t>(k)] == 0;
        }
      }
      if (fits) {
        info.FirstClusters.push_back(c);
        info.FirstCluster = info.FirstClusters.front();
        if (row < 0) break;
      }
      ApplicationProcessMessages();
      if ((h + 1) * 65536 + low > n + 2) break;
    }
  } catch (const std::exception&) {
  }
}

void TFAT::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  r.Recognise = [](TBytesView buf, int64_t at, int32_t, bool) { return GetFileSystem(buf, at); };
  r.PartRec.HeaderMagics = {SectorMagic(510, "\x55\xAA")};
  r.RecogniseCopy = [](TBytesView head, TBytesView, int32_t bps) {
    return GetFileSystem(head, fat::BACKUP_BOOT_SECTOR * bps);
  };
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, false, a); };
  r.GetSectorsPerCluster = [](const TDriveInfo& d, int64_t) { return int64_t{d.FATInfo.SectorsPerCluster}; };
  r.SetSectorsPerCluster = [](TDriveInfo& d, int64_t spc, int64_t) {
    d.FATInfo.SectorsPerCluster = static_cast<int32_t>(spc);
  };
  ForwardFileSlots(r, this);
  // Only FAT32 splits a first cluster into two words, and a deleted entry
  // lost the high one.
  r.BeforeRecovery = [this](const TDriveInfo& d, TFileInfo& info) {
    if (d.FileSystem == fsFAT32) ChangeFileFirstCluster(info);
  };
  r.GetClusterData = [this](PDriveInfo d, int64_t c, int64_t size) { return GetClusterData(d, c, size); };

  TPartRecReader& p = r.PartRec;
  p.Collects = true;
  p.HeaderAtStart = true;
  p.CopyDistance = fat::BACKUP_BOOT_SECTOR;
  p.CollectorSystem = [&ADrives] { return PartRecCollectorSystem(ADrives, ADrives.PartRecInfo.MainDrive); };
  p.AnalyseForNewDrive = [this](TBytesView buf, int64_t at, int32_t n, int64_t s) {
    PartRecAnalyseForNewDrive(buf, at, n, s);
  };
  p.AnalyseSector = [this](TBytesView buf, int64_t at, int32_t n, int64_t s, bool) {
    PartRecAnalyseSector(buf, at, n, s);
  };
  // A folder met on its own opens with its "." entry; the root folder,
  // which has none, lies where the volume's geometry says.
  p.SectorMagics = {SectorMagic(0, ".       ")};
  p.UngatedSectors = [](const TDriveInfo& d, std::array<int64_t, 2>& at) { return PartRecRootSectors(d, at); };
  p.GetCandidate = [](const TDriveInfo&, TDriveInfo& c, TBytesView buf, int64_t at, int64_t, bool& copy) {
    copy = false;
    fat::TBootSector boot;
    if (!fat::DecodeBootSector(buf, at, boot)) return false;
    c.SectorsCount = boot.TotalSectors;
    // The backup boot sector of a FAT32 volume whose own cannot be read:
    // its first table opens with the end mark of entry 0 from the backup's
    // start, not from this sector's.
    if (boot.Variant == fsFAT32 &&
        MetAtBackup(c, buf.Sub(at, c.BytesPerSector), fat::BACKUP_BOOT_SECTOR, boot.Reserved, FAT32_ENTRY0_MASK, FAT32_ENTRY0_MASK)) {
      c.FirstSector -= fat::BACKUP_BOOT_SECTOR;
      copy = true;
    }
    return true;
  };
  // Candidates keep their FAT in memory until they are placed; past this
  // many bytes of tables a new one is described without its table (its
  // directories are then read one cluster at a time).
  p.DescribeCandidate = [this, &ADrives](TDriveInfo& c) {
    constexpr size_t kMaxCandidateTableBytes = 256u << 20;
    size_t tables = 0;
    for (const TDriveInfo& x : ADrives.PartRecInfo.FoundDrives) tables += x.FATInfo.FATTable.size() * sizeof(uint32_t);
    return GetDriveInfo(&c, tables < kMaxCandidateTableBytes);
  };
  // A FAT boot sector this close to a listed volume's is its backup or a
  // stray copy.
  p.IsCopyNear = [](const TDriveInfo& e, int64_t s) {
    constexpr int64_t NEAR = 32;
    return e.FirstSector > s - NEAR && e.FirstSector < s + NEAR;
  };
  p.MetAgain = [this](int32_t n) { PartRecDriveAdded(n); };
  p.DoBeforeAnalyse = [this](int32_t) { FOlderClues.clear(); };
  p.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) {
    try {
      PartRecScanChunk(buf, d, first);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, d, "FAT", e);
    }
  };
  p.DoAfterAnalyse = [this](int32_t d) {
    try {
      PartRecPlaceByTables(d);
      PartRecPlaceOlderParts(d);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, d, "FAT", e);
    }
    FOlderClues.clear();
    NoteShortChains(true);
    try {
      PartRecNoteSlack(d);
    } catch (const std::exception& e) {
      NoteSearchStopped(Drives, d, "FAT", e);
    }
  };
  p.ViewAdded = [this](int32_t n, TBytesView buf, int64_t at) {
    PDriveInfo s = Drives ? Drives->Get(n) : nullptr;
    if (!s) return;
    // The boot sector there tells the variant; the collector's own is only
    // the disk size's guess.
    const TFileSystem variant = GetFileSystem(buf, at);
    if (variant != fsUnknown) s->FileSystem = s->DefaultSystem = variant;
    GetDriveInfo(s, true);
  };
  ADrives.Readers.SetFamily(fsFAT12, r);
}
