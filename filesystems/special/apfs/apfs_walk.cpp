// The APFS analysis: every volume's file-system tree, every version of it
// the object map still lists (the newest live, the older ones deleted), into
// the found-file list; and the listing for other callers.
#include <algorithm>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {
constexpr int64_t kRootDirectory = 2;
}

void TAPFS::DoBeforeAnalyse(PDriveInfo) {
  FAnalyseTotal = 0;
  FAnalyseCurrent = 0;
  FAnalysedBlocks.clear();
}

void TAPFS::DoAfterAnalyse(PDriveInfo) {
  FAnalyseTotal = 0;
  FAnalyseCurrent = 0;
  FAnalysedBlocks.clear();
}

void TAPFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] { WalkVolumes(ADriveNumber); });
  // The walk reports up to 0.6; the scan of leaves it did not reach takes
  // the rest, in fast and full analyses alike.
  if (AnalyseRunning) whole = RunAnalysisStep(Drives, ADriveNumber, [&] { FindDeletedFiles(ADriveNumber); }) && whole;
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void TAPFS::WalkVolumes(int32_t D) {
  PDriveInfo d = Drives->Get(D);
  if (!d) return;
  // The counts come from disk: each is held below an eighth of the range
  // before they are added.
  for (const TAPFSVolume& v : d->APFSInfo.Volumes)
    FAnalyseTotal = std::min<int64_t>(INT64_MAX / 4, FAnalyseTotal + std::clamp<int64_t>(v.FilesCount, 0, INT64_MAX / 8) +
                                                         std::clamp<int64_t>(v.FoldersCount, 0, INT64_MAX / 8) + 2);
  for (size_t i = 0; i < d->APFSInfo.Volumes.size(); ++i) {
    WalkVolume(D, i, false, true);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

void TAPFS::AddRootEntry(PDriveInfo d, int32_t D, size_t AVolume, bool ADeleted, TFile& f) {
  const TAPFSVolume& v = d->APFSInfo.Volumes[AVolume];
  TFiles::ClearInfo(f.FileInfo, D);
  f.ParentCluster = FC_ROOT;
  f.FileInfo.blnFolder = true;
  f.FileInfo.blnDeleted = ADeleted;
  f.FileInfo.FirstCluster = GetFileNumber(d, AVolume, true, kRootDirectory);
  f.FileInfo.aSize = MulClamp(v.AllocBlockCount, d->APFSInfo.BlockSize);
  f.FileInfo.DefaultSize = f.FileInfo.aSize;
  f.FileInfo.IconIndex = GetStandardIcon(itDrive, false);
  f.FileInfo.strName = !v.VolumeName.empty()
                           ? v.VolumeName
                           : FormatLanguageText(LanguageText(e_Drives, 21), std::to_string(AVolume));
}

void TAPFS::WalkVolume(int32_t D, size_t AVolume, bool AAllDeleted, bool AReportProgress) {
  PDriveInfo d = Drives->Get(D);
  if (!d || AVolume >= d->APFSInfo.Volumes.size()) return;
  TFile root;
  AddRootEntry(d, D, AVolume, AAllDeleted, root);
  if (Files) Files->Add(root.FileInfo, FC_ROOT, true);
  FAnalysedBlocks.emplace_back();
  TWalk w;
  w.Drive = D;
  w.Volume = AVolume;
  w.ReportProgress = AReportProgress;
  ReadObjectMap(d, w.Map, d->APFSInfo.Volumes[AVolume].MapID);
  TMap versions;
  GetObjectVersions(w.Map, d->APFSInfo.Volumes[AVolume].RootID, versions);
  if (versions.empty()) return;
  for (size_t i = versions.size(); i-- > 0;) {
    WalkNode(d, w, AAllDeleted || i + 1 != versions.size(), kLevelBound, versions[i].Address);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  MatchDirEntries(w.Files, w.DirEntries);
  MatchFileExtents(w.Files, w.FileExtents, true);
  FinishFoundFiles(D, AVolume, w.Files);
  ApplicationProcessMessages(false);
  if (!AnalyseRunning || !Files) return;
  for (TFile& f : w.Files)
    if (!f.FileInfo.blnDeleted) {
      f.FileInfo.aDriveNumber = D;
      Files->Add(f.FileInfo, f.ParentCluster, true);
    }
  for (TFile& f : w.Files)
    if (f.FileInfo.blnDeleted) {
      f.FileInfo.aDriveNumber = D;
      if (!Files->IsAdded(f.FileInfo, f.ParentCluster)) Files->Add(f.FileInfo, f.ParentCluster, true);
    }
}

void TAPFS::WalkNode(PDriveInfo d, TWalk& w, bool ADeleted, int ALevelBound, int64_t ABlock) {
  if (CheckAnalysedBlock(true, ABlock)) return;
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, ABlock, buf)) return;
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  TNode n;
  if (!DecodeNode(buf, w.Info, n) || n.Header.Level >= ALevelBound) return;
  if (n.Header.Level == 0) {
    AnalyseLeafRecords(w.RootOnly, buf, n, w.DirEntries, w.FileExtents, w.Files, w.ReportProgress, ADeleted, ABlock);
    return;
  }
  const TBytesView b(buf);
  const bool physical = w.Info.Flags & kTreePhysical;
  TMap versions;
  for (const TNodeRecord& r : n.Records) {
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
    if (r.ValueLength < 8) continue;
    const int64_t child = static_cast<int64_t>(b.LE64(r.Value));
    if (physical) {
      WalkNode(d, w, ADeleted, n.Header.Level, child);
      continue;
    }
    GetObjectVersions(w.Map, child, versions);
    for (size_t i = versions.size(); i-- > 0;)
      WalkNode(d, w, ADeleted || i + 1 != versions.size(), n.Header.Level, versions[i].Address);
  }
}

void TAPFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !Drives || !GetDriveInfo(d)) return;
  const int32_t D = Drives->IndexOf(d);
  DoBeforeAnalyse(d);
  try {
    bool canBreak = false;
    for (size_t i = 0; i < d->APFSInfo.Volumes.size() && !canBreak; ++i) {
      TFile root;
      AddRootEntry(d, -1, i, false, root);
      AResult.push_back(root);
      FAnalysedBlocks.emplace_back();
      TWalk w;
      w.Drive = D;
      w.Volume = i;
      w.RootOnly = ARootDirOnly;
      ReadObjectMap(d, w.Map, d->APFSInfo.Volumes[i].MapID);
      TMap versions;
      GetObjectVersions(w.Map, d->APFSInfo.Volumes[i].RootID, versions);
      if (versions.empty()) continue;
      // The newest version is the live tree.
      WalkNode(d, w, false, kLevelBound, versions.back().Address);
      if (!AnalyseRunning) break;
      MatchDirEntries(w.Files, w.DirEntries);
      MatchFileExtents(w.Files, w.FileExtents, true);
      FinishFoundFiles(D, i, w.Files);
      for (TFile& f : w.Files) {
        AResult.push_back(f);
        if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, canBreak);
        ApplicationProcessMessages(false);
        if (!AnalyseRunning || canBreak) break;
      }
    }
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  DoAfterAnalyse(d);
}

void TAPFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsAPFS : fsUnknown; };
  r.PartRec.HeaderMagics = {SectorMagic(32, "NXSB"), SectorMagic(32, "APSB")};
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) {
    if (!GetDriveInfo(d, a)) return false;
    if (a) a->Bytes = MulClamp(d->APFSInfo.TotalBlockCount, d->APFSInfo.BlockSize);
    return true;
  };
  ForwardFileSlots(r, this);
  ForwardAnalyseHooks(r, this);
  r.PartRec.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                                  bool& copy) {
    copy = false;
    try {
      // A checkpoint copy of the container superblock stands blocks into
      // its container: the container starts where the copy's checkpoint
      // says, before its volumes are read from it.
      if (header >= 0) c.FirstSector = ContainerStartOfCopy(parent, buf, at, header);
      if (!GetDriveInfo(&c, buf, at)) return false;
      // A volume superblock met alone: its container begins where the
      // physical objects behind it say; where they say nothing, there is no
      // place for it (its own sector is not its container's start).
      if (c.APFSInfo.IsContainerBroken && header >= 0 &&
          !GetDriveInfoVolume(const_cast<PDriveInfo>(&parent), &c, header - parent.FirstSector))
        return false;
      // The finder describes the drive from these bytes alone; the container
      // takes its first volume's name as the reading of a whole drive gives
      // it, or its caption would lose the name a mounted copy shows.
      if (c.VolumeName.empty() && !c.APFSInfo.Volumes.empty()) c.VolumeName = c.APFSInfo.Volumes.front().VolumeName;
      return true;
    } catch (const std::exception&) {
      // A superblock met in passing that cannot be taken in is no candidate.
      return false;
    }
  };
  ForwardPartRecScan(r.PartRec, this);
  // The container superblock stands at the container's first block, and
  // describes the candidate in full.
  r.PartRec.HeaderAtStart = true;
  r.PartRec.DescribedByCandidate = true;
  BlockSizeSlots(r, [](auto& d) -> auto& { return d.APFSInfo.BlockSize; });
  r.PartRec.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  // A container is named after its volume, or counts its volumes.
  r.GetCaption = [](const TDriveInfo& d) { return GetCaption(d); };
  r.GetPartitionCaption = [](int32_t count, int32_t number) {
    return count == 1 ? LanguageText(e_Drives, 38) : FormatLanguageText(LanguageText(e_Drives, 39), number);
  };
  r.PartRec.ListedAgain = [](TDrives& drives, const TDriveInfo& parent, const TDriveInfo& c, int64_t limit) {
    return ListedAgain(drives, parent, c, limit);
  };
  // A found container counts as the volumes it holds.
  r.FoundVolumeCount = [](const TDriveInfo& d) { return static_cast<int32_t>(d.APFSInfo.Volumes.size()); };
  r.RecordNotes = [](const TDriveInfo& d) { return RecordNotes(d); };
  ADrives.Readers.SetFamily(fsAPFS, r);
}
