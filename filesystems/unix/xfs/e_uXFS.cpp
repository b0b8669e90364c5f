// The XFS analysis: the walk from the root directory into the found-file
// list, then the log pass; and the listing for other callers.
#include "engine/e_uSectorMagic.h"
#include "engine/e_uAnalyseStart.h"
#include "filesystems/unix/xfs/e_uXFS.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uListingSink.h"
#include "engine/uFunctionsUser.h"

void TXFS::DoBeforeAnalyse(PDriveInfo d) {
  // The volume is read afresh, its log too.
  if (d)
    FReplays.erase(std::remove_if(FReplays.begin(), FReplays.end(),
                                  [d](const TReplay& r) { return r.DriveId == d->Id && r.FirstSector == d->FirstSector; }),
                   FReplays.end());
  FInodeCluster = TInodeCluster();
  FFreeSpace = TFreeSpace();
  FInodeTree = TInodeTree();
  FAnalysedInodeCount = 0;
  FAnalysedBlocks.clear();
  FWalkedDirectories.clear();
  FDeferred.clear();
  ClearWalkSets();
}

void TXFS::DoAfterAnalyse(PDriveInfo) {
  // A walk that a throw ended leaves deferring on; the scan's walks that
  // come later must list deleted entries at once.
  FDeferDeleted = false;
  FAnalysedInodeCount = 0;
  FAnalysedBlocks.clear();
  FWalkedDirectories.clear();
  FDeferred.clear();
  ClearWalkSets();
}

void TXFS::ClearWalkSets() {
  FSizeNotRecorded.clear();
  FLoggedSizes.clear();
  FLoggedEmpty.clear();
  FLiveInodes.clear();
  FLiveNames.clear();
  FReusedInodes.clear();
  FDeletedNames.clear();
  FDeletedFolders.clear();
}

void TXFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] {
    AnalyseRootDirectory(ADriveNumber);
    if (AnalyseRunning) AnalyseLog(ADriveNumber, true);
    if (AnalyseRunning) SizeDeletedFiles(ADriveNumber);
    if (AnalyseRunning && !IsFullAnalyse()) NoteDeletedFolders(d);
  });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void TXFS::AnalyseRootDirectory(int32_t D) {
  PDriveInfo d = Drives->Get(D);
  if (!d) return;
  TFileEntry root;
  root.Inode = d->XFSInfo.RootInode;
  FDeferDeleted = true;
  AnalyseInode(D, root, false, root.Inode, 0);
  FDeferDeleted = false;
  // Entries found in free space, once every live folder has been listed;
  // listing them may defer no more, so the queue is walked once.
  std::vector<TDeferredEntry> later;
  later.swap(FDeferred);
  for (const TDeferredEntry& e : later) {
    if (!AnalyseRunning) break;
    AnalyseInode(D, e.Entry, false, e.Parent, e.Depth);
    ApplicationProcessMessages(false);
  }
}

void TXFS::SizeDeletedFiles(int32_t D) { ApplyLogSizes(D); }

void TXFS::NoteDeletedFolders(PDriveInfo d) {
  size_t n = 0;
  for (int64_t inode : FDeletedFolders)
    if (!FLiveInodes.count(inode)) ++n;
  if (n == 0 || !Drives) return;
  // The fast analysis reads the tree and the log, not the free space where
  // the removed folders' blocks may still lie: the user is told where the
  // rest of their files may be found.
  Drives->AddOpenNote(d->Drive,
                      std::to_string(n) + (n == 1 ? " folder" : " folders") + " removed from the XFS volume at sector " +
                          std::to_string(d->FirstSector) + (n == 1 ? " is" : " are") +
                          " listed with only what the log still holds of " + (n == 1 ? "it" : "them") +
                          ": a removed folder no longer records its files; a full analysis (--full; in the window, "
                          "the full analysis option) searches the volume for them",
                      false, TDrives::TNoteSource::Reader);
}

int64_t TXFS::ApplyLogSizes(int32_t D) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!Files || !d) return 0;
  int64_t unsized = 0;
  for (TFile& f : Files->List) {
    TFileInfo& fi = f.FileInfo;
    if (fi.aDriveNumber != D || fi.blnFolder || !fi.blnDeleted || fi.aSize > 0) continue;
    const auto reused = FReusedInodes.find(fi.FirstCluster);
    const auto freed = FSizeNotRecorded.find(fi.FirstCluster);
    const TLoggedSize* copy = nullptr;
    if (reused != FReusedInodes.end()) copy = LoggedCopyFor(fi.FirstCluster, true, reused->second);
    else if (freed != FSizeNotRecorded.end()) copy = LoggedCopyFor(fi.FirstCluster, false, freed->second);
    if (!copy && reused == FReusedInodes.end() && freed != FSizeNotRecorded.end() &&
        WasEmpty(d, fi.FirstCluster, freed->second)) {
      // Every copy of the file the log holds shows it empty, and its freed
      // inode never mapped a block: an empty file, whole as listed.
      fi.DataGone = dgNone;
      continue;
    }
    if (!copy) {
      if (fi.DataGone == dgSizeNotRecorded) ++unsized;
      continue;
    }
    fi.aSize = copy->Size;
    // The kernel clears a removed file's extent list along with its size
    // once it frees the blocks: the size came back from the log, the map
    // did not, and there is nothing to read. An inode a live file holds
    // maps that file's blocks: only the log's copy of the older file counts.
    TExtents extents;
    bool mapped = reused == FReusedInodes.end() && LoadInodeExtents(d, extents, fi.FirstCluster) &&
                  std::any_of(extents.begin(), extents.end(), [](const TExtent& e) { return e.Block > 0 && !e.Unwritten; });
    // The log may still hold the copy the kernel wrote when it allocated
    // the blocks: the file reads through that map.
    if (!mapped && copy->MapAt > 0 && LoadLoggedExtents(d, extents, fi.FirstCluster, copy->MapAt)) {
      fi.JournalPosition = copy->MapAt;
      mapped = true;
    }
    // Blocks the volume gives to a file now hold that file's bytes: the
    // old map is read only where all of it is free.
    if (mapped && !BlocksFree(d, extents)) {
      mapped = false;
      fi.JournalPosition = 0;
    }
    fi.DataGone = mapped ? dgNone : dgBlocksNotRecorded;
  }
  return unsized;
}

bool TXFS::WasEmpty(PDriveInfo d, int64_t AInode, uint32_t AFreedGeneration) {
  const auto names = FDeletedNames.find(AInode);
  if (names != FDeletedNames.end() && names->second.Many) return false;
  const auto it = FLoggedEmpty.find(AInode);
  if (it == FLoggedEmpty.end()) return false;
  // The copies of the file the inode held last (its generation one below
  // the freed inode's): the log keeps a file's copies until the inode is
  // written back, and an inode written back with blocks keeps their
  // records in its fork when freed.
  const auto g = std::find_if(it->second.begin(), it->second.end(),
                              [&](const auto& e) { return e.first + 1 == AFreedGeneration; });
  if (g == it->second.end() || !g->second) return false;
  TExtents stale;
  LoadInodeExtents(d, stale, AInode);
  return std::none_of(stale.begin(), stale.end(), [](const TExtent& e) { return e.Block > 0; });
}

const TXFS::TLoggedSize* TXFS::LoggedCopyFor(int64_t AInode, bool AHeld, uint32_t AGeneration) const {
  const auto it = FLoggedSizes.find(AInode);
  if (it == FLoggedSizes.end() || it->second.empty()) return nullptr;
  const std::vector<TLoggedSize>& gens = it->second;
  const auto names = FDeletedNames.find(AInode);
  const bool oneName = names == FDeletedNames.end() || !names->second.Many;
  // One file in the log and one deleted name: the name is that file's.
  if (!AHeld && gens.size() == 1) return &gens.front();
  // The inode held more than one file: a name is only given the copy of
  // the one it can be tied to. Directory entries carry no generation, so
  // with two deleted names neither can be told from the other.
  if (!oneName) return nullptr;
  const TLoggedSize* found = nullptr;
  for (const TLoggedSize& g : gens) {
    const bool fits = AHeld ? g.Generation != AGeneration : g.Generation + 1 == AGeneration;
    if (!fits) continue;
    if (found) return nullptr;
    found = &g;
  }
  return found;
}

void TXFS::AddFoundFile(const TFileInfo& info, int64_t parent) {
  if (info.strName.empty() || !Files) return;
  const int32_t n = Files->GetAddedNumber(info, parent);
  if (TFile* f = Files->Get(n)) {
    // The first find wins; a later one only supplies a size it lacked.
    if (f->FileInfo.aSize <= 0 && info.aSize > 0) {
      f->FileInfo.aSize = info.aSize;
      f->FileInfo.FirstCluster = info.FirstCluster;
      f->FileInfo.DataGone = info.DataGone;
    }
    return;
  }
  Files->Add(info, parent, true);
}

void TXFS::AnalyseInode(int32_t D, const TFileEntry& AEntry, bool ADeleted, int64_t AParentInode,
                        int ADepth) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  if (FDeferDeleted && AEntry.Deleted && !ADeleted) {
    FDeferred.push_back({AEntry, AParentInode, ADepth});
    return;
  }
  ++FAnalysedInodeCount;
  TFileInfo info;
  TFiles::ClearInfo(info, D);
  info.blnFolder = AEntry.FileType == ftDirectory;
  info.blnDeleted = ADeleted || AEntry.Deleted;
  info.FirstCluster = AEntry.Inode;
  info.strName = AEntry.FileName;
  const int64_t parent = AParentInode == d->XFSInfo.RootInode ? FC_ROOT : AParentInode;
  // A folder is listed once per analysis and not below the depth cap, so
  // folders that lead back into themselves end.
  const bool mayList = ADepth < kMaxDepth && !FWalkedDirectories.count(AEntry.Inode);
  TInodeCore core;
  TFileEntries entries;
  if (!ReadInode(d, core, mayList, AEntry.FileType, entries, AEntry.Inode)) {
    // A live name whose inode sits in a sector that cannot be read is still
    // the folder's file: listed live, with nothing to read and that reason.
    if (info.blnDeleted || !FLastInodeLost) {
      info.blnDeleted = true;
      if (!info.blnFolder) info.DataGone = dgSizeNotRecorded;
    } else if (!info.blnFolder) {
      info.DataGone = dgRecordUnreadable;
    }
    AddFoundFile(info, parent);
    return;
  }
  info.blnFolder = core.FileType == ftDirectory;
  if (!info.blnFolder) info.aSize = core.Size;
  const uint64_t key = std::hash<std::string>{}(AEntry.FileName) * 31 + static_cast<uint64_t>(parent);
  if (info.blnDeleted) {
    if (info.blnFolder) FDeletedFolders.insert(AEntry.Inode);
    if (AParentInode != d->XFSInfo.RootInode) FDeletedFolders.insert(AParentInode);
  }
  if (!info.blnDeleted) {
    FLiveInodes.insert(AEntry.Inode);
    FLiveNames.insert(key);
  } else if (!info.blnFolder && !FLiveNames.count(key)) {
    TDeletedNames& n = FDeletedNames[AEntry.Inode];
    if (n.Key == 0) n.Key = key | 1;
    else if (n.Key != (key | 1)) n.Many = true;
  }
  if (core.Freed && core.FileType == ftRegularFile && core.Size == 0)
    FSizeNotRecorded.emplace(AEntry.Inode, core.Generation);
  if (info.blnDeleted && !info.blnFolder && core.Freed && core.Size == 0) info.DataGone = dgSizeNotRecorded;
  // A deleted name whose inode was given out again: the size and blocks
  // there are the new file's, never this name's. The log may still hold
  // a copy of the older file's inode (see ApplyLogSizes).
  if (info.blnDeleted && !info.blnFolder && (InodeHeld(d, core, AEntry.Inode) || FLiveInodes.count(AEntry.Inode))) {
    info.aSize = 0;
    info.DataGone = dgSizeNotRecorded;
    FReusedInodes.emplace(AEntry.Inode, core.Generation);
  }
  info.TimeStamp.dtCreated = core.dtCreated;
  info.TimeStamp.dtModified = core.dtModified;
  info.TimeStamp.dtAccessed = core.dtAccessed;
  AddFoundFile(info, parent);
  if (!info.blnFolder || !mayList) return;
  FWalkedDirectories.insert(AEntry.Inode);
  for (const TFileEntry& e : entries) {
    AnalyseInode(D, e, ADeleted, AEntry.Inode, ADepth + 1);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

void TXFS::GetFilesWalk(PDriveInfo d, int64_t AInode, int64_t AParent, TFileType AType, const std::string& AName,
                        int ADepth, TListingSink& ASink) {
  TInodeCore core;
  TFileEntries entries;
  const bool isRoot = AName.empty();
  const bool mayList = (isRoot || (!ASink.RootOnly() && !ASink.Stopped())) && ADepth < kMaxDepth &&
                       !FWalkedDirectories.count(AInode);
  const bool read = ReadInode(d, core, mayList, AType, entries, AInode);
  if (!isRoot) {
    TFile f;
    f.ParentCluster = AParent == d->XFSInfo.RootInode ? FC_ROOT : AParent;
    if (ASink.RootOnly() && f.ParentCluster != FC_ROOT) return;
    TFiles::ClearInfo(f.FileInfo, Drives ? Drives->IndexOf(d) : -1);
    f.FileInfo.strName = AName;
    f.FileInfo.FirstCluster = AInode;
    f.FileInfo.blnFolder = read ? core.FileType == ftDirectory : AType == ftDirectory;
    f.FileInfo.blnDeleted = !read && !FLastInodeLost;
    if (!read && FLastInodeLost && !f.FileInfo.blnFolder) f.FileInfo.DataGone = dgRecordUnreadable;
    if (read && !f.FileInfo.blnFolder) f.FileInfo.aSize = core.Size;
    if (read) {
      f.FileInfo.TimeStamp.dtCreated = core.dtCreated;
      f.FileInfo.TimeStamp.dtModified = core.dtModified;
      f.FileInfo.TimeStamp.dtAccessed = core.dtAccessed;
    }
    ASink.Take(f.FileInfo, f.ParentCluster);
  }
  if (!read || core.FileType != ftDirectory || !mayList) return;
  FWalkedDirectories.insert(AInode);
  for (const TFileEntry& e : entries)
    GetFilesWalk(d, e.Inode, AInode, e.FileType, e.FileName, ADepth + 1, ASink);
}

void TXFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !GetDriveInfo(d)) return;
  DoBeforeAnalyse(d);
  try {
    TListingSink sink(d, AResult, ARootDirOnly, OnFilesGotten);
    GetFilesWalk(d, d->XFSInfo.RootInode, d->XFSInfo.RootInode, ftDirectory, "", 0, sink);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
  DoAfterAnalyse(d);
}

void TXFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  BlockSizeSlots(r, [](auto& d) -> auto& { return d.XFSInfo.BlockSize; });
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsXFS : fsUnknown; };
  r.PartRec.HeaderMagics = {SectorMagic(0, "XFSB")};
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, a); };
  ForwardFileSlots(r, this);
  TPartRecReader& p = r.PartRec;
  p.DoBeforeAnalyse = [this](int32_t) { PartRecDoBeforeAnalyse(); };
  p.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) { PartRecAnalyseSectors(buf, d, first); };
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.DoAfterAnalyse = [this](int32_t d) { PartRecDoAfterAnalyse(d); };
  // Every group begins with a copy of the superblock; the AGF after it
  // names the group, and so where the volume starts.
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) {
    copy = false;
    if (!GetDriveInfo(&c, buf, at)) return false;
    if (header >= 0)
      // The reading entry takes a record it does not change.
      GetFirstSectorFromSuperBlock(const_cast<PDriveInfo>(&parent), &c, header - parent.FirstSector, copy);
    return true;
  };
  // A volume met at a group's copy has no superblock at its start for the
  // registry to describe it by: the candidate's description stands.
  p.DescribedByCandidate = true;
  // The primary superblock is the volume's first sector.
  p.HeaderAtStart = true;
  // A group's copy that could not be placed (its AGF unreadable) lies
  // inside the volume it copies.
  p.IsSameDrive = [](const TDriveInfo& e, const TDriveInfo& c) {
    return e.FileSystem == fsXFS && e.XFSInfo.MetaUUID == c.XFSInfo.MetaUUID && c.FirstSector >= e.FirstSector &&
           c.FirstSector - e.FirstSector < std::max<int64_t>(e.SectorsCount, 1);
  };
  ADrives.Readers.SetFamily(fsXFS, r);
}
