// The VMFS analysis: each extent as a top-level folder, the walk of its
// directory tree, then the passes for deleted and lost files; the listing
// for other callers and the reader table's slot.
#include "engine/e_uSectorMagic.h"
#include "engine/e_uAnalyseStart.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"

namespace {
// Value of a directory record's iType that marks a folder; both tree walks test against it.
constexpr int32_t kDirectoryType = 2;
}  // namespace

// Drops what an earlier run left behind. Sectors still in the set would count as already analysed,
// and their directories would be passed over.
void TVMFS::DoBeforeAnalyse(PDriveInfo) {
  FAnalysedRecords = 0;
  FAnalysedSectors.clear();
}

// Closes a run, whether it finished or was stopped: AnalyseSystem and GetFiles both call it on
// either outcome.
void TVMFS::DoAfterAnalyse(PDriveInfo d) {
  NameExtents(d, true);
  FAnalysedRecords = 0;
  FAnalysedSectors.clear();
}

void TVMFS::AnalyseSystem(int32_t ADriveNumber) {
  PDriveInfo d = StartAnalyse(*this, Drives, ADriveNumber);
  if (!d) return;
  // A stop by the user makes AnalyseExtents return early without an error, so the result of this
  // step is not enough. AnalyseRunning is tested as well before the drive is marked fully
  // analysed.
  const bool whole = RunAnalysisStep(Drives, ADriveNumber, [&] { AnalyseExtents(ADriveNumber, true); });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void TVMFS::AnalyseExtents(int32_t ADriveNumber, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x) {
    AnalyseExtent(ADriveNumber, x, AProgress);
    // Handling messages may clear AnalyseRunning, so the flag is tested right after and not
    // before.
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

// Works through one extent in a fixed order: root folder, system files, directory tree,
// sub-blocks, lost folders, lost files. Messages are handled between the stages, and once
// AnalyseRunning is cleared the remaining stages are skipped while what was found stays.
void TVMFS::AnalyseExtent(int32_t D, size_t x, bool AProgress) {
  PDriveInfo d = Drives->Get(D);
  if (!d || x >= d->VMFSInfo.Extents.size()) return;
  // Has to come first, since it sets RootId.NewID, the parent number under which the walk files
  // the top-level entries.
  AddExtentRoot(D, x);
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  // An extent without inodes still appears as a folder, only an empty one.
  if (e.Inodes.empty()) return;
  // The first inode is taken as the root directory. With its id noted here, MapObjectId answers
  // for the root with the folder's own number and does not give it a second one.
  e.RootId.ObjectID = e.Inodes.front().Id;
  TFileRecords root;
  // A copy, which stays valid even if the Inodes vector is reallocated during the reading.
  const TVMFSInode rootInode = e.Inodes.front();
  ReadDirectory(d, x, root, rootInode);
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  LoadSystemFile(d, x, e.pbcFile, ".pbc.sf", root);
  LoadSystemFile(d, x, e.pb2File, ".pb2.sf", root);
  LoadSystemFile(d, x, e.sbcFile, ".sbc.sf", root);
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  // Counted anew per extent, because the progress in WalkRecords divides by this extent's inode
  // count.
  FAnalysedRecords = 0;
  WalkRecords(D, x, AProgress, false, root, e.RootId.NewID);
  ApplicationProcessMessages(false);
  if (AnalyseRunning) ScanSubBlocks(D, x, AProgress);
  ApplicationProcessMessages(false);
  if (AnalyseRunning) AddLostFolders(D, x, AProgress);
  ApplicationProcessMessages(false);
  if (AnalyseRunning) AddLostFiles(D, x, AProgress);
  FAnalysedRecords = 0;
}

// Adds up the positive sizes of inodes whose ZLA is 1, 3, 5 or 7, directly or after taking off
// 4301. A ZLA of 4304 becomes 3 and counts; 4301 itself is left as it is and does not.
int64_t TVMFS::GetExtentUsedSize(const TVMFSExtent& e) {
  int64_t sum = 0;
  for (const TVMFSInode& n : e.Inodes) {
    int32_t m = n.ZLA;
    if (m > 4301) m -= 4301;
    if ((m == 1 || m == 3 || m == 5 || m == 7) && n.Size > 0 && !__builtin_add_overflow(sum, n.Size, &sum)) {
    }
  }
  return sum;
}

void TVMFS::AddExtentRoot(int32_t D, size_t x) {
  PDriveInfo d = Drives->Get(D);
  if (!d || !Files || x >= d->VMFSInfo.Extents.size()) return;
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  // A number other than 0 means the folder was added before, so a repeated call adds no second
  // one.
  if (e.RootId.NewID != 0) return;
  TFileInfo info;
  TFiles::ClearInfo(info, D);
  info.blnFolder = true;
  // Counts down from the base so that extents get different numbers: extent 0 has the base itself,
  // extent 2 the base less 2.
  info.FirstCluster = kRootClusterBase - static_cast<int64_t>(x);
  info.aSize = GetExtentUsedSize(e);
  info.IconIndex = GetStandardIcon(itDrive, false);
  info.strName = e.Name;
  info.TimeStamp.dtCreated = e.CTime;
  Files->Add(info, FC_ROOT, true);
  e.RootId.NewID = info.FirstCluster;
}

// Turns an object id of one extent into the number used as FirstCluster. An unknown id gets a new
// number if ACreate is set, otherwise -1.
int64_t TVMFS::MapObjectId(PDriveInfo d, size_t x, bool ACreate, int64_t AObjectId) {
  if (!d || x >= d->VMFSInfo.Extents.size()) return -1;
  TVMFSExtent& e = d->VMFSInfo.Extents[x];
  // An ObjectID of 0 means the root is not known yet, so an id of 0 is not mistaken for it.
  if (e.RootId.ObjectID != 0 && e.RootId.ObjectID == AObjectId) return e.RootId.NewID;
  auto it = std::lower_bound(e.IDs.begin(), e.IDs.end(), AObjectId,
                             [](const TVMFSID& p, int64_t id) { return p.ObjectID < id; });
  if (it != e.IDs.end() && it->ObjectID == AObjectId) return it->NewID;
  if (!ACreate) return -1;
  // The new number is the count of pairs in all extents, which keeps numbers unique across the
  // drive: with 3 and 2 pairs present the next is 5. This holds only while pairs are never
  // removed.
  int64_t next = 0;
  for (const TVMFSExtent& o : d->VMFSInfo.Extents) next += static_cast<int64_t>(o.IDs.size());
  // Inserting at the position found keeps the list sorted for the next lower_bound.
  e.IDs.insert(it, TVMFSID{AObjectId, next});
  return next;
}

// The way back from MapObjectId. Pairs are sorted by ObjectID and not by NewID, hence the full
// scan. Extent roots are kept in RootId and are not found here; on false the outputs are
// untouched.
bool TVMFS::FindObjectId(const TDriveInfo* d, size_t& AExtent, int64_t& AObjectId, int64_t ANewId) {
  if (!d || ANewId < 0) return false;
  for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x)
    for (const TVMFSID& p : d->VMFSInfo.Extents[x].IDs)
      if (p.NewID == ANewId) {
        AExtent = x;
        AObjectId = p.ObjectID;
        return true;
      }
  return false;
}

// Takes the recorded size first, then blocks times block size (3 blocks of 1048576 give 3145728),
// then the length of the data held in the inode. A product that overflows is passed over for the
// next choice.
int64_t TVMFS::GetInodeSize(const TVMFSInode& n) {
  if (n.Size > 0) return n.Size;
  int64_t r = 0;
  if (n.BlockCount > 0 && !__builtin_mul_overflow(n.BlockCount, n.BlockSize, &r) && r > 0) return r;
  if (!n.Data.empty()) return static_cast<int64_t>(n.Data.size());
  return 0;
}

void TVMFS::AddFoundFile(TFileInfo& info, int64_t AParent) { Files->Add(info, AParent, true); }

// Adds each record to Files under AParentCluster and descends into folders. An entry whose inode
// is not found is still added, without size or dates, but cannot be descended into.
void TVMFS::WalkRecords(int32_t D, size_t x, bool AProgress, bool ADeleted, const TFileRecords& ARecords,
                        int64_t AParentCluster, int ADepth) {
  ApplicationProcessMessages(false);
  if (!AnalyseRunning || !Files) return;
  PDriveInfo d = Drives->Get(D);
  if (!d || x >= d->VMFSInfo.Extents.size()) return;
  for (const TFileRecord& r : ARecords) {
    if (!AnalyseRunning) return;
    // These two point to the folder itself and its parent, and following them would walk the tree
    // in circles.
    if (r.Name == "." || r.Name == "..") continue;
    ++FAnalysedRecords;
    TFileInfo info;
    TFiles::ClearInfo(info, D);
    info.FirstCluster = MapObjectId(d, x, true, r.Id);
    info.blnFolder = r.iType == kDirectoryType;
    // Deletion is inherited: the flag is handed down at the recursive call, so everything below a
    // deleted folder is marked deleted too.
    info.blnDeleted = ADeleted || r.Deleted;
    info.strName = r.Name;
    TVMFSExtent& e = d->VMFSInfo.Extents[x];
    TVMFSInode n;
    const bool found = FindInode(e.Inodes, true, n, r.Id);
    if (found) {
      if (!info.blnFolder) info.aSize = GetInodeSize(n);
      info.TimeStamp.dtCreated = n.CTime;
      info.TimeStamp.dtModified = n.MTime;
      info.TimeStamp.dtAccessed = n.ATime;
    }
    // A deleted entry already present is left out together with its contents, as the descent below
    // is skipped as well.
    if (info.blnDeleted && Files->IsAdded(info, AParentCluster)) continue;
    AddFoundFile(info, AParentCluster);
    if (AProgress && OnAnalyseProgressChanged && !e.Inodes.empty()) {
      // Several entries can share an inode, so the count may pass the number of inodes and is
      // capped at 1. Halfway through the second of four extents the progress is (1 + 0.5) / 4 =
      // 0.375.
      const double part = std::min(1.0, static_cast<double>(FAnalysedRecords) / static_cast<double>(e.Inodes.size()));
      OnAnalyseProgressChanged((static_cast<double>(x) + part) / static_cast<double>(d->VMFSInfo.Extents.size()));
    }
    // The root folder reached again through an entry is not walked twice;
    // the analysed-sector set stops any other loop, the depth cap the rest.
    if (info.blnFolder && found && ADepth < kMaxDepth && info.FirstCluster != e.RootId.NewID) {
      TFileRecords sub;
      ReadDirectory(d, x, sub, n);
      if (!sub.empty()) WalkRecords(D, x, AProgress, info.blnDeleted, sub, info.FirstCluster, ADepth + 1);
    }
  }
}

// Counterpart of WalkRecords that collects into AResult instead of Files and reports each entry to
// the callback, which can end the walk through ACanBreak. It still gives out numbers in the
// drive's ID lists.
void TVMFS::GetFilesWalk(PDriveInfo d, size_t x, const TFileRecords& ARecords, int64_t AParent, bool ADeleted,
                         bool ARootDirOnly, int ADepth, TFileArray& AResult, const TOnFilesGotten& OnFilesGotten,
                         bool& ACanBreak) {
  const int32_t D = Drives->IndexOf(d);
  for (const TFileRecord& r : ARecords) {
    if (ACanBreak || !AnalyseRunning) return;
    if (r.Name == "." || r.Name == "..") continue;
    TFile f;
    f.ParentCluster = AParent;
    TFiles::ClearInfo(f.FileInfo, D);
    f.FileInfo.aDriveNumber = -1;
    f.FileInfo.FirstCluster = MapObjectId(d, x, true, r.Id);
    f.FileInfo.blnFolder = r.iType == kDirectoryType;
    f.FileInfo.blnDeleted = ADeleted || r.Deleted;
    f.FileInfo.strName = r.Name;
    TVMFSInode n;
    const bool found = FindInode(d->VMFSInfo.Extents[x].Inodes, true, n, r.Id);
    if (found) {
      if (!f.FileInfo.blnFolder) f.FileInfo.aSize = GetInodeSize(n);
      f.FileInfo.TimeStamp.dtCreated = n.CTime;
      f.FileInfo.TimeStamp.dtModified = n.MTime;
      f.FileInfo.TimeStamp.dtAccessed = n.ATime;
    }
    // Compares number, kind and name with everything listed so far but not the parent, so a
    // deleted entry matching one in another folder is left out too.
    if (f.FileInfo.blnDeleted &&
        std::any_of(AResult.begin(), AResult.end(), [&](const TFile& o) {
          return o.FileInfo.FirstCluster == f.FileInfo.FirstCluster && o.FileInfo.blnFolder == f.FileInfo.blnFolder &&
                 o.FileInfo.strName == f.FileInfo.strName;
        }))
      continue;
    AResult.push_back(f);
    if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, ACanBreak);
    const int64_t rootNew = d->VMFSInfo.Extents[x].RootId.NewID;
    if (f.FileInfo.blnFolder && found && !ARootDirOnly && !ACanBreak && ADepth < kMaxDepth &&
        f.FileInfo.FirstCluster != rootNew) {
      TFileRecords sub;
      ReadDirectory(d, x, sub, n);
      GetFilesWalk(d, x, sub, f.FileInfo.FirstCluster, f.FileInfo.blnDeleted, ARootDirOnly, ADepth + 1, AResult,
                   OnFilesGotten, ACanBreak);
    }
  }
}

// Lists all extents without adding to Files. AResult is emptied first, so a drive that cannot be
// read gives an empty list.
void TVMFS::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!d || !Drives || !GetDriveInfo(d)) return;
  DoBeforeAnalyse(d);
  try {
    bool canBreak = false;
    for (size_t x = 0; x < d->VMFSInfo.Extents.size() && !canBreak && AnalyseRunning; ++x) {
      NameExtents(d, false);
      TVMFSExtent& e = d->VMFSInfo.Extents[x];
      TFile root;
      root.ParentCluster = FC_ROOT;
      TFiles::ClearInfo(root.FileInfo, -1);
      root.FileInfo.blnFolder = true;
      root.FileInfo.FirstCluster = kRootClusterBase - static_cast<int64_t>(x);
      root.FileInfo.aSize = GetExtentUsedSize(e);
      root.FileInfo.strName = e.Name;
      root.FileInfo.TimeStamp.dtCreated = e.CTime;
      // Set directly, as AddExtentRoot would add the folder to Files. The walk needs it to
      // recognise the root.
      e.RootId.NewID = root.FileInfo.FirstCluster;
      AResult.push_back(root);
      if (OnFilesGotten) OnFilesGotten(d, TFileArray{root}, canBreak);
      if (e.Inodes.empty()) continue;
      e.RootId.ObjectID = e.Inodes.front().Id;
      TFileRecords records;
      const TVMFSInode rootInode = e.Inodes.front();
      ReadDirectory(d, x, records, rootInode);
      LoadSystemFile(d, x, e.sbcFile, ".sbc.sf", records);
      LoadSystemFile(d, x, e.pbcFile, ".pbc.sf", records);
      LoadSystemFile(d, x, e.pb2File, ".pb2.sf", records);
      GetFilesWalk(d, x, records, root.FileInfo.FirstCluster, false, ARootDirOnly, 0, AResult, OnFilesGotten,
                   canBreak);
    }
  } catch (const std::exception& e) {
    // Entries gathered before the exception stay in AResult, and the closing call below still
    // runs.
    NoteListingStopped(Drives, d, e);
  }
  DoAfterAnalyse(d);
}

// Fills the table slot for fsVMFS. The header sector depends on the sector size: 2048 for 512
// bytes, 256 for 4096, and 0 if the size is not positive. The callbacks hold this object's
// pointer, so it must live as long as the table may call them.
void TVMFS::FillReaderSlot(TDrives& ADrives) {
  TFileSystemReader r;
  // A datastore keeps nothing at its start; its header is 1 MiB in.
  r.HeaderSector = [](const TDriveInfo&, int32_t bps) { return bps > 0 ? 1048576 / bps : 0; };
  r.Recognise = [this](TBytesView buf, int64_t at, int32_t, bool) { return IsPartition(buf, at) ? fsVMFS : fsUnknown; };
  r.PartRec.HeaderMagics = {SectorMagic(0, "\x0D\xD0\x01\xC0")};
  r.GetDriveInfo = [this](PDriveInfo d, bool, TVolumeAccount* a) { return GetDriveInfo(d, a); };
  r.MountPath = [](const TDriveInfo& d) { return MountPath(d); };
  // The first extent speaks for the whole drive: a BlockSize of 1048576 with 512-byte sectors
  // gives 2048. Without extents the answer is 0, which callers must not divide by.
  r.GetSectorsPerCluster = [](const TDriveInfo& d, int64_t bps) {
    return bps > 0 && !d.VMFSInfo.Extents.empty() ? d.VMFSInfo.Extents.front().BlockSize / bps : 0;
  };
  ForwardFileSlots(r, this);
  ForwardAnalyseHooks(r, this);
  TPartRecReader& p = r.PartRec;
  ForwardPartRecScan(p, this);
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  // The candidate is never reported as coming from a header copy.
  p.GetCandidate = [this](const TDriveInfo&, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header, bool& copy) {
    copy = false;
    return PartRecGetCandidate(c, buf, at, header);
  };
  // The header describes the candidate in full, its extents read as it is
  // checked; the registry reads nothing of its own.
  p.DescribedByCandidate = true;
  // Lost files and the folders standing for unknown parents are named after
  // the extent that gave out their number.
  r.GetLostAndFoundName = [this](PDriveInfo d, bool folder, int64_t n) { return GetLostAndFoundName(d, n, folder); };
  ADrives.Readers.SetFamily(fsVMFS, r);
}
