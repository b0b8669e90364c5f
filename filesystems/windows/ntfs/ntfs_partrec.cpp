// The NTFS side of the partition search: every sector of a full analysis is
// tried for MFT records. Where a record lies tells nothing of its number,
// so numbers are learnt on the way (the root's system files have fixed
// ones, folders name theirs in their index) and estimated from the last one
// learnt; records left without one wait until the search ends. The first
// record of an MFT met where a volume found by its boot sector expects it
// makes that volume a sub-drive; with the boot sector and its copy gone,
// the MFT's own first records describe the volume.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

using namespace ntfs;

namespace {

// A record this many sectors or more past the last learnt one gets no
// estimated number.
constexpr int64_t MAX_ESTIMATE_DISTANCE = 1024;
// From this many held-back entries on, their reporting runs in the modal
// progress window.
constexpr int64_t UFCF_PROGRESS_COUNT = 50000;
// Records are tried at every 512 bytes of a sector: the fixup stride, and the
// smallest record alignment there is.
constexpr int64_t PIECE = 512;
constexpr int UFCF_PROGRESS_TEXT = 20;  // e_General

// Record header: the bytes the record occupies, and (from NTFS 3.1 on, when
// the update sequence lies past it) the record's own number.
constexpr int64_t REC_ALLOCATED = 0x1C;
constexpr int64_t REC_NUMBER = 0x2C;
constexpr int64_t REC_USA_AFTER_NUMBER = 0x30;
constexpr int64_t MIN_RECORD_SIZE = 256;
// The system files read when a volume is described from its MFT: records
// 0 ($MFT), 1 ($MFTMirr), 6 ($Bitmap) and 8 ($BadClus) lie in the first 16.
constexpr int64_t FIRST_RECORDS = 16;
constexpr int64_t REC_MFTMIRR = 1;
constexpr int64_t REC_BITMAP = 6;
constexpr int64_t REC_BADCLUS = 8;
// A disk full of MFT copies must not make sub-drives without end.
constexpr size_t MAX_SUB_DRIVES = 1024;

struct TSystemFile {
  const char* Name;
  int64_t Number;
};
constexpr TSystemFile SYSTEM_FILES[] = {
    {"$MFT", 0},    {"$MFTMirr", 1}, {"$LogFile", 2}, {"$Volume", 3},  {"$AttrDef", 4},  {".", 5},
    {"$Bitmap", 6}, {"$Boot", 7},    {"$BadClus", 8}, {"$Secure", 9}, {"$Upcase", 10}, {"$Extend", 11}};

// The name of the record's first $FILE_NAME, empty when it has none.
std::string FirstName(TBytesView rec, int64_t recSize) {
  std::string name;
  ForEachAttribute(rec, 0, recSize, [&](const TAttr& a) {
    if (a.Type != AT_FILE_NAME) return true;
    const TBytesView v = a.Value();
    const int64_t len = v.U8(64);
    if (v.Contains(66, 2 * len)) name = Utf16LEBytesToUtf8(v.Sub(66, 2 * len));
    return false;
  });
  return name;
}

// The first extent of the record's data stream called streamName ("" for
// the unnamed one).
bool FindData(TBytesView rec, int64_t recSize, const std::string& streamName, TAttr& out) {
  bool found = false;
  ForEachAttribute(rec, 0, recSize, [&](const TAttr& a) {
    if (a.Type != AT_DATA || !a.StartsStream()) return true;
    const bool match = streamName.empty() ? a.IsMainData() : a.NameUtf8() == streamName;
    if (!match) return true;
    out = a;
    found = true;
    return false;
  });
  return found;
}

// Record k of a block of records read from the disk, fixed up; false when
// it is no intact record.
bool RecordAt(const std::vector<uint8_t>& block, int64_t k, int64_t recSize, std::vector<uint8_t>& out) {
  const int64_t at = k * recSize;
  if (at < 0 || at + recSize > static_cast<int64_t>(block.size())) return false;
  out.assign(block.begin() + at, block.begin() + at + recSize);
  return IsMFT(TBytesView(out), 0) && ApplyFixups(out, 0, recSize);
}

}  // namespace

void TNTFS::PartRecAnalyseSector(TBytesView buf, int64_t iStart, int32_t aDriveNumber, int64_t SectorNumber,
                                 bool CanCheckNewDrive) {
  PDriveInfo d = Drives ? Drives->Get(aDriveNumber) : nullptr;
  // A sector before the sub-drive's start is none of its records.
  if (!d || !General || SectorNumber < 0 || iStart < 0) return;
  try {
    const int64_t bps = Bps(d);
    const int64_t pieces = std::max<int64_t>(1, bps / PIECE);
    const int64_t absolute = d->FirstSector + SectorNumber;
    std::vector<uint8_t> whole;
    for (int64_t f = 0; f < pieces; ++f) {
      // A record may have made this sub-drive a volume starting elsewhere.
      SectorNumber = absolute - d->FirstSector;
      if (SectorNumber < 0) return;
      const int64_t at = iStart + PIECE * f;
      // Most pieces are no record: one comparison rejects them.
      if (!IsMFT(buf, at)) continue;
      const int64_t recSize = d->NTFSInfo.MFTRecordSize;
      if (recSize > 0 && !buf.Contains(at, recSize)) {
        // The record runs past the block the scan read: it is read whole
        // from the disk instead of being dropped as torn.
        const int64_t sectors = (PIECE * f + recSize + bps - 1) / bps;
        if (!SetByteArrayLength(whole, sectors * bps)) continue;
        if (General->ReadSectors(d, d->FirstSector + SectorNumber, sectors, whole.data()) <= 0) continue;
        AnalyseRecord(whole, PIECE * f, aDriveNumber, -1, SectorNumber, static_cast<int32_t>(PIECE * f),
                      CanCheckNewDrive);
      } else {
        AnalyseRecord(buf, at, aDriveNumber, -1, SectorNumber, static_cast<int32_t>(PIECE * f), CanCheckNewDrive);
      }
      d = Drives->Get(aDriveNumber);
      if (!d || !AnalyseRunning) return;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, aDriveNumber, "NTFS", e);
  }
}

std::vector<TSectorMagic> TNTFS::PartRecSectorMagics() {
  std::vector<TSectorMagic> out;
  for (const char* magic : {"FILE", "BAAD"}) {
    TSectorMagic m = SectorMagic(0, std::string_view(magic, 4));
    m.Step = static_cast<int32_t>(PIECE);
    out.push_back(m);
  }
  return out;
}

int64_t TNTFS::GetSystemFileNumber(const std::string& AName) {
  for (const TSystemFile& s : SYSTEM_FILES)
    if (AName == s.Name) return s.Number;
  return -1;
}

bool TNTFS::IsFirstSystemFile(const std::string& AName, int64_t& ANumber) {
  ANumber = GetSystemFileNumber(AName);
  const bool system = ANumber >= 0;
  bool& last = PartRecLastWasSystem;
  // Only a system file after a record of another kind starts an MFT: one
  // right after another is the same MFT going on.
  const bool result = system && !last;
  last = system;
  return result;
}

bool TNTFS::SetSystemFileNumber(TFile& AFile) {
  if (AFile.ParentCluster != 5) return false;
  const int64_t n = GetSystemFileNumber(AFile.FileInfo.strName);
  if (n < 0) return false;
  AFile.FileInfo.FirstCluster = n;
  return true;
}

void TNTFS::AddPartRecMFT(PDriveInfo d, int64_t AMFTNumber, int64_t ASectorNumber) {
  if (!d || AMFTNumber < 0 || ASectorNumber < 0) return;
  auto& list = d->NTFSInfo.PartRecMFTStructure;
  // Numbers mostly come in rising order: the place is searched from the end.
  size_t at = list.size();
  while (at > 0 && list[at - 1].MFTNumber >= AMFTNumber) {
    if (list[at - 1].MFTNumber == AMFTNumber) return;
    --at;
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), TPartRecMFT{AMFTNumber, ASectorNumber});
}

void TNTFS::UpdateMFTNumber(TFile& AFile, int64_t SectorNumber) {
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  TNTFSInfo& n = d->NTFSInfo;
  if (SetSystemFileNumber(AFile) || AFile.FileInfo.FirstCluster >= 0) {
    n.LastMFTNumber = AFile.FileInfo.FirstCluster;
    LastSector = SectorNumber;
    AddPartRecMFT(d, AFile.FileInfo.FirstCluster, SectorNumber);
    return;
  }
  // Records smaller than a sector give no whole number of sectors per record.
  const int64_t sectorsPerRecord = n.MFTRecordSize / Bps(d);
  // The difference is signed: a record lying before the last learnt one is
  // estimated too.
  if (n.LastMFTNumber >= 0 && SectorNumber - LastSector < MAX_ESTIMATE_DISTANCE && sectorsPerRecord > 0) {
    const int64_t number = n.LastMFTNumber + (SectorNumber - LastSector) / sectorsPerRecord;
    if (number < 0) return;
    AFile.FileInfo.FirstCluster = number;
    AFile.FileInfo.FirstClusterInfo = fciUnknown;
  }
}

bool TNTFS::DescribeLostVolume(int32_t aDriveNumber, int64_t SectorNumber, TDriveInfo& C) {
  const TDriveInfo* a = Drives->Get(aDriveNumber);
  const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive);
  if (!a || !m || !General || SectorNumber < 0) return false;
  const int64_t bps = Bps(const_cast<PDriveInfo>(a));
  const int64_t here = a->FirstSector + SectorNumber;
  const int64_t mainEnd = m->FirstSector + m->SectorsCount;
  std::vector<uint8_t> head;
  if (bps <= 0 || !SetByteArrayLength(head, bps)) return false;
  if (General->ReadSectors(const_cast<PDriveInfo>(a), here, 1, head.data()) <= 0 || !IsMFT(TBytesView(head), 0))
    return false;
  const TBytesView h(head);
  // The record says how many bytes it takes; the reader walks records in
  // whole sectors.
  const int64_t recSize = h.LE32(REC_ALLOCATED);
  if (!IsPowerOfTwo(recSize) || recSize < MIN_RECORD_SIZE || recSize > MAX_RECORD_SIZE || recSize % bps != 0)
    return false;
  std::vector<uint8_t> block, rec;
  if (!SetByteArrayLength(block, FIRST_RECORDS * recSize)) return false;
  if (General->ReadSectors(const_cast<PDriveInfo>(a), here, FIRST_RECORDS * recSize / bps, block.data()) <= 0)
    return false;
  if (!RecordAt(block, 0, recSize, rec)) return false;
  TBytesView r(rec);
  if (!(r.LE16(REC_FLAGS) & REC_FLAG_IN_USE) || r.LE64(REC_BASE_REF) != 0) return false;
  if (r.LE16(REC_USA_OFFSET) >= REC_USA_AFTER_NUMBER && r.LE32(REC_NUMBER) != 0) return false;
  if (FirstName(r, recSize) != "$MFT") return false;

  // The cluster size: the MFT's allocated bytes over the clusters its first
  // extent maps, when that extent is the whole stream.
  TAttr data;
  if (!FindData(r, recSize, "", data) || !data.NonResident) return false;
  const int64_t clusters = data.LastVCN() + 1;
  const int64_t allocated = data.AllocatedSize();
  if (clusters <= 0 || allocated <= 0 || allocated % clusters != 0) return false;
  const int64_t clusterBytes = allocated / clusters;
  if (!IsPowerOfTwo(clusterBytes) || clusterBytes < bps || clusterBytes > MAX_CLUSTER_BYTES) return false;
  const int64_t spc = clusterBytes / bps;
  TRuns runs;
  DecodeRunList(data.View, 0, runs);
  if (runs.empty() || runs.front().VCN != 0 || runs.front().LCN <= 0) return false;
  const int64_t mftLcn = runs.front().LCN;
  if (mftLcn > (here - m->FirstSector) / spc) return false;
  const int64_t start = here - mftLcn * spc;

  // Only the MFT itself lies where its own first run says: a copy of the
  // record (the mirror's) does not, and neither does a stale one. The
  // mirror named by record 1 must hold the first record again.
  if (!RecordAt(block, REC_MFTMIRR, recSize, rec) || FirstName(TBytesView(rec), recSize) != "$MFTMirr") return false;
  TAttr mirrorData;
  TRuns mirror;
  if (!FindData(TBytesView(rec), recSize, "", mirrorData) || !mirrorData.NonResident) return false;
  DecodeRunList(mirrorData.View, 0, mirror);
  if (mirror.empty() || mirror.front().LCN <= 0 || mirror.front().LCN > (mainEnd - start) / spc) return false;
  std::vector<uint8_t> copy;
  if (!SetByteArrayLength(copy, recSize)) return false;
  if (General->ReadSectors(const_cast<PDriveInfo>(a), start + mirror.front().LCN * spc, recSize / bps, copy.data()) <= 0)
    return false;
  if (!IsMFT(TBytesView(copy), 0) || !ApplyFixups(copy, 0, recSize) || FirstName(TBytesView(copy), recSize) != "$MFT")
    return false;

  // The volume's size: the bad-cluster stream spans every cluster of the
  // volume; the cluster bitmap, rounded up, is the fallback.
  int64_t volumeClusters = 0;
  TAttr sizeAttr;
  if (RecordAt(block, REC_BADCLUS, recSize, rec) && FindData(TBytesView(rec), recSize, "$Bad", sizeAttr) &&
      sizeAttr.NonResident && sizeAttr.DataSize() > 0)
    volumeClusters = sizeAttr.DataSize() / clusterBytes;
  else if (RecordAt(block, REC_BITMAP, recSize, rec) && FindData(TBytesView(rec), recSize, "", sizeAttr) &&
           sizeAttr.DataSize() > 0 && sizeAttr.DataSize() < INT64_MAX / 8)
    volumeClusters = sizeAttr.DataSize() * 8;
  if (volumeClusters <= mftLcn) return false;
  // The copy of the boot sector follows the last cluster.
  int64_t sectors = volumeClusters > (INT64_MAX - 1) / spc ? INT64_MAX : volumeClusters * spc + 1;
  sectors = std::min(sectors, mainEnd - start);
  if (sectors <= mftLcn * spc) return false;

  TDrives::ClearInfo(C);
  C.Drive = a->Drive;
  C.DriveTypes = m->DriveTypes;
  C.DriveTypes.Exclude(dtPhysical);
  C.DriveTypes.Include(dtVolume);
  TDrives::PartRecCopyComposites(*m, C);
  C.FileSystem = fsNTFS;
  C.FirstSector = start;
  C.BytesPerSector = static_cast<int32_t>(bps);
  C.SectorsCount = sectors;
  C.NTFSInfo.SectorsPerCluster = static_cast<int32_t>(spc);
  C.NTFSInfo.MFTFirstSector = mftLcn * spc;
  C.NTFSInfo.MFTRecordSize = static_cast<int32_t>(recSize);
  return true;
}

bool TNTFS::CheckNewDrive(TBytesView buf, int64_t iStart, const std::string& AName, int64_t SectorNumber,
                          int64_t MFTNumber, int32_t aDriveNumber, int32_t OffsetInSector) {
  TPartRecInfo& info = Drives->PartRecInfo;
  // Every record tested counts for the next one's test, also while no
  // volume is waiting.
  int64_t number = -1;
  if (!IsFirstSystemFile(AName, number)) return false;
  const TDriveInfo* a = Drives->Get(aDriveNumber);
  if (!a) return false;
  const int64_t here = a->FirstSector + SectorNumber;
  int32_t k = -1;
  bool derived = false;
  for (size_t i = 0; i < info.FoundDrives.size(); ++i) {
    const TDriveInfo& D = info.FoundDrives[i];
    const int64_t bps = D.BytesPerSector > 0 ? D.BytesPerSector : 512;
    if (D.FileSystem != a->FileSystem) continue;
    if (D.FirstSector + D.NTFSInfo.MFTFirstSector + D.NTFSInfo.MFTRecordSize * number / bps == here) {
      k = static_cast<int32_t>(i);
      break;
    }
  }
  if (k < 0) {
    // No boot sector announced this MFT. Its first record can still
    // describe the volume, unless that volume is already placed.
    TDriveInfo lost;
    const TDriveInfo* m = Drives->Get(info.MainDrive);
    if (number != 0 || !m || m->SubDrives.size() >= MAX_SUB_DRIVES) return false;
    if (!DescribeLostVolume(aDriveNumber, SectorNumber, lost)) return false;
    if ((m = Drives->Get(info.MainDrive))) {
      for (int32_t s : m->SubDrives) {
        const TDriveInfo* x = Drives->Get(s);
        if (x && x->FileSystem == fsNTFS && x->FirstSector == lost.FirstSector && x->NTFSInfo.IsMFTStructureFilled)
          return false;
      }
    }
    info.FoundDrives.push_back(std::move(lost));
    k = static_cast<int32_t>(info.FoundDrives.size()) - 1;
    derived = true;
  }
  const TFileSystem fs = info.FoundDrives[static_cast<size_t>(k)].FileSystem;
  int32_t target = -1;
  if (const TDriveInfo* m = Drives->Get(info.MainDrive)) {
    for (int32_t s : m->SubDrives) {
      const TDriveInfo* x = Drives->Get(s);
      if (x && x->FileSystem == fs && Drives->IsEmpty(s)) {
        target = s;
        break;
      }
    }
  }
  bool result = false;
  if (target >= 0) {
    Drives->PartRecApplyFoundDriveInfoToDrive(target, k);
    if (target == aDriveNumber) {
      // The record is the volume's own: it is listed on the volume, at the
      // same place in its sector.
      const PDriveInfo t = Drives->Get(target);
      if (t) AnalyseRecord(buf, iStart, target, MFTNumber, here - t->FirstSector, OffsetInSector, false);
      result = true;
    }
  } else {
    target = Drives->PartRecAddSubdrive(info.MainDrive, fsNTFS);
    if (target < 0) {
      // A volume described from its MFT waits for no later match.
      if (derived) info.FoundDrives.erase(info.FoundDrives.begin() + k);
      return false;
    }
    Drives->PartRecApplyFoundDriveInfoToDrive(target, k);
  }
  if (PDriveInfo t = Drives->Get(target)) t->NTFSInfo.CanBeTruncated = false;
  Drives->PartRecCheckSubDrivesForEnd(SectorNumber, true);
  PartRecDriveAdded(target);
  return result;
}

void TNTFS::AddUnknownFirstClusterFile(const TFile& AFile) {
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  if (OnCanFileBeAddedToUFCF && !OnCanFileBeAddedToUFCF(AFile.FileInfo)) return;
  const TFileInfo& f = AFile.FileInfo;
  TUnknownFirstClusterFile u;
  u.blnFolder = f.blnFolder;
  u.blnDeleted = f.blnDeleted;
  u.aDriveNumber = f.aDriveNumber;
  u.ParentCluster = AFile.ParentCluster;
  u.FirstCluster = f.FirstCluster;
  u.FirstSector = f.FirstSector;
  u.OffsetInSector = f.OffsetInSector;
  u.aSize = f.aSize;
  u.DataStartingSector = f.DataStartingSector;
  u.strName = f.strName;
  u.ReadOnly = f.Atributes.blnReadOnly;
  u.Hidden = f.Atributes.blnHidden;
  u.System = f.Atributes.blnSystem;
  u.Archive = f.Atributes.blnArchive;
  u.Compressed = f.Atributes.blnCompressed;
  u.Encrypted = f.Atributes.blnEncrypted;
  u.FirstClusterInfo = f.FirstClusterInfo;
  u.dtCreated = f.TimeStamp.dtCreated;
  u.dtModified = f.TimeStamp.dtModified;
  u.dtAccessed = f.TimeStamp.dtAccessed;
  u.dtMetadataModified = f.TimeStamp.dtMetadataModified;
  d->NTFSInfo.UnknownFirstClusterFiles.push_back(std::move(u));
  // The entry counts as found now; it is reported later without counting.
  if (Files) ++Files->FoundCount;
}

bool TNTFS::GetMFTNumberBySector(PDriveInfo d, TUnknownFirstClusterFile& AFile, int64_t S) {
  if (!d) return false;
  const TPartRecMFT* base = nullptr;
  for (const TPartRecMFT& e : d->NTFSInfo.PartRecMFTStructure) {
    if (e.SectorNumber > S) break;
    if (e.SectorNumber > 0) base = &e;
  }
  if (!base) return false;
  const int64_t sectorsPerRecord = d->NTFSInfo.MFTRecordSize / Bps(d);
  if (sectorsPerRecord <= 0) return false;
  const int64_t number = base->MFTNumber + (S - base->SectorNumber) / sectorsPerRecord;
  if (number < 0) return false;
  AFile.FirstCluster = number;
  AFile.FirstClusterInfo = fciUnknown;
  return true;
}

void TNTFS::ResolveUnknownFirstClusterFiles() {
  const TDriveInfo* p = Drives ? Drives->Get(UFCFDriveNumber) : nullptr;
  if (!p || !Files) return;
  const std::vector<int32_t> subs = p->SubDrives;
  const double total = TotalUFCF > 0 ? static_cast<double>(TotalUFCF) : 1.0;
  int64_t done = 0;
  bool stop = false;
  for (int32_t s : subs) {
    PDriveInfo d = Drives->Get(s);
    if (!d || d->FileSystem != fsNTFS || d->NTFSInfo.UnknownFirstClusterFiles.empty()) continue;
    // The list is taken out whole: it is done, or dropped with what it
    // still held, and the message pump below cannot change it under us.
    std::vector<TUnknownFirstClusterFile> list = std::move(d->NTFSInfo.UnknownFirstClusterFiles);
    d->NTFSInfo.UnknownFirstClusterFiles.clear();
    for (size_t i = 0; i < list.size() && !stop; ++i) {
      TUnknownFirstClusterFile& u = list[i];
      d = Drives->Get(s);
      if (!d) break;
      if (!GetMFTNumberBySector(d, u, u.FirstSector)) u.FirstCluster = FC_NTFS_NO_NUMBER;
      TFile f;
      TFiles::ClearInfo(f.FileInfo, 0);
      TFileInfo& fi = f.FileInfo;
      fi.aDriveNumber = s;
      fi.blnFolder = u.blnFolder;
      fi.blnDeleted = u.blnDeleted;
      f.ParentCluster = u.ParentCluster;
      fi.FirstCluster = u.FirstCluster;
      fi.FirstSector = u.FirstSector;
      fi.OffsetInSector = u.OffsetInSector;
      fi.aSize = fi.DefaultSize = u.aSize;
      fi.DataStartingSector = u.DataStartingSector;
      fi.strName = u.strName;
      fi.Atributes.blnReadOnly = u.ReadOnly;
      fi.Atributes.blnHidden = u.Hidden;
      fi.Atributes.blnSystem = u.System;
      fi.Atributes.blnArchive = u.Archive;
      fi.Atributes.blnCompressed = u.Compressed;
      fi.Atributes.blnEncrypted = u.Encrypted;
      fi.FirstClusterInfo = static_cast<TFirstClusterInfo>(u.FirstClusterInfo);
      fi.TimeStamp.dtCreated = u.dtCreated;
      fi.TimeStamp.dtModified = u.dtModified;
      fi.TimeStamp.dtAccessed = u.dtAccessed;
      fi.TimeStamp.dtMetadataModified = u.dtMetadataModified;
      SetRootParent(f);
      bool ramFull = false;
      Files->Add(fi, f.ParentCluster, ramFull, false);
      if (ramFull) stop = true;
      if (SetProgressValue) SetProgressValue(static_cast<double>(done + static_cast<int64_t>(i) + 1) / total);
      ApplicationProcessMessages();
      if (!AnalyseRunning) stop = true;
    }
    done += static_cast<int64_t>(list.size());
    if (SetProgressValue) SetProgressValue(static_cast<double>(done) / total);
    if (stop) return;
  }
}

void TNTFS::CheckUnknownFirstClusterFiles(int32_t AParentDrive) {
  const TDriveInfo* p = Drives ? Drives->Get(AParentDrive) : nullptr;
  if (!p || p->SubDrives.empty()) return;
  UFCFDriveNumber = AParentDrive;
  TotalUFCF = 0;
  for (int32_t s : p->SubDrives)
    if (const TDriveInfo* d = Drives->Get(s); d && d->FileSystem == fsNTFS)
      TotalUFCF += static_cast<int64_t>(d->NTFSInfo.UnknownFirstClusterFiles.size());
  if (TotalUFCF <= 0) return;
  const bool showing = IsProgressVisible && IsProgressVisible();
  if (!showing && TotalUFCF >= UFCF_PROGRESS_COUNT && RunWithProgress)
    RunWithProgress(LanguageText(e_General, UFCF_PROGRESS_TEXT), [this] { ResolveUnknownFirstClusterFiles(); });
  else
    ResolveUnknownFirstClusterFiles();
}

void TNTFS::PartRecDoAfterAnalyse(int32_t AParentDrive) {
  try {
    CheckUnknownFirstClusterFiles(AParentDrive);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, AParentDrive, "NTFS", e);
  }
}

void TNTFS::PartRecDriveAdded(int32_t ADriveNumber) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  try {
    if (!GetDriveInfo(d, true, false)) {
      // The boot sector and its copy are gone: the geometry the MFT gave
      // stands, and the MFT is mapped from its own first record.
      TNTFSInfo& n = d->NTFSInfo;
      if (n.SectorsPerCluster <= 0 || n.MFTFirstSector <= 0) return;
      FillMFTStructure(d);
      if (d->aFreeSize < 0) d->aFreeSize = GetFreeSize(d);
      if (d->VolumeName.empty()) ReadVolumeName(d);
    }
    ReadMFTRecords(ADriveNumber, false);
    if (AnalyseRunning) AnalyseLogFile(ADriveNumber);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, ADriveNumber, "NTFS", e);
  }
}

void TNTFS::PartRecChangeVolumeName(PDriveInfo d) {
  if (!d || !d->VolumeName.empty() || !General) return;
  try {
    const int64_t bps = Bps(d);
    const int64_t recSize = d->NTFSInfo.MFTRecordSize;
    if (bps <= 0 || recSize < bps) return;
    const int64_t sector = d->NTFSInfo.MFTFirstSector + 3 * recSize / bps;
    std::vector<uint8_t> buf;
    if (!SetByteArrayLength(buf, recSize)) return;
    if (General->ReadSectors(d, d->FirstSector + sector, recSize / bps, buf.data()) <= 0) return;
    TFileArray entries;
    bool haveMain = false;
    std::string label;
    AnalyseMFTRecord(d, buf, 0, false, entries, haveMain, label, -1, sector, 0, false);
    if (!entries.empty() && entries.front().FileInfo.strName == "$Volume") d->VolumeName = label;
  } catch (const std::exception&) {
  }
}

