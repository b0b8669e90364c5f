/*
 * Connects the ZFS pool layer to the reader table: analysis, listing, file bytes and size on disk.
 * Analysis and listing both feed AnalyseDataSets with block callbacks, root pointers and a sink;
 * they differ in where the sink puts the entries and in how many roots are walked. A listed file's
 * FirstCluster holds a dataset index and an object number, so reading its data depends on the
 * drive's DataSets list staying in the order it had at listing. The reading entries share one
 * cached block list, which has to be cleared whenever that list is replaced.
 */
#include "filesystems/special/zfs/zfs_reader.h"

#include <memory>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_filedata.h"

namespace zfs {

// The callbacks keep a reference to z and the bare pointer d, so neither may go away while the
// result is in use. ChecksumBad and Incomplete report state that z keeps for its latest read; ask
// them before reading another block.
TBlockIO MakeBlockIO(TZFS& z, PDriveInfo d, int32_t inc) {
  TBlockIO io;
  io.ParseBlkPtr = [](TBytesView buf, int64_t pos, TByteOrder order, TZFSBlkPtr& out) {
    // ParseBlkPtr reports no failure, so the bounds are checked here first.
    if (!buf.Contains(pos, TZFS::kBlkPtrSize)) return false;
    TZFS::ParseBlkPtr(buf, pos, out, order);
    return true;
  };
  io.ReadBlock = [&z, d, inc](const TZFSBlkPtr& bp, int copy, std::vector<uint8_t>& out) {
    // An empty buffer is the sign of a failed read.
    z.ReadBlock(d, bp, out, inc, copy);
    return !out.empty();
  };
  io.ChecksumBad = [&z] { return z.LastChecksumBad; };
  io.Incomplete = [&z] { return z.LastReadLacking; };
  return io;
}

TZFSBlkPtrs RootsNewestFirst(TZFS& z, PDriveInfo d) {
  TZFSBlkPtrs out;
  TZFS::TRootBps roots = z.GetRootBlockPointers(d);
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) out.push_back(it->BlkPtr);
  return out;
}

namespace {

// A pool drive is described when it is built from its members; its own
// sectors hold no label to read (a RAID-Z drive's are striped).
bool Described(TZFS& z, PDriveInfo d) { return TDrives::IsRaidZ(d) || z.GetDriveInfo(d); }

// The files of the newest state for a caller outside an analysis.
void ListFiles(TZFS& z, TFileData& cache, PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got);

}  // namespace

// Entries go to the global file list; without one, Add and FindChild return -1 and Get returns
// null. The parent passed in is the number Add gave for the folder.
TListingSink AnalysisSink(int32_t D, PDriveInfo d) {
  TListingSink s;
  s.DriveNumber = D;
  s.Add = [](const TFileInfo& fi, int64_t parent) { return Files ? Files->Add(fi, parent, true) : -1; };
  s.Get = [](int32_t n) -> TFileInfo* {
    PFile f = Files ? Files->Get(n) : nullptr;
    return f ? &f->FileInfo : nullptr;
  };
  s.FindChild = [d](int64_t parent, const std::string& name) {
    for (int64_t n : TDrives::GetParentClusters(d, parent)) {
      const TFile* f = Files ? Files->Get(n) : nullptr;
      if (f && f->FileInfo.strName == name) return static_cast<int32_t>(n);
    }
    return -1;
  };
  s.Running = [] { return AnalyseRunning; };
  s.Progress = [](double p) {
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(p);
  };
  s.DriveIcon = [] { return GetStandardIcon(itDrive, false); };
  return s;
}

namespace {

// Finds the drive by address, not by content, so a copy of a drive record gives -1.
int32_t DriveNumberOf(PDriveInfo d) {
  if (!Drives || !d) return -1;
  for (int32_t i = 0; i < Drives->Count(); ++i)
    if (Drives->Get(i) == d) return i;
  return -1;
}

}  // namespace

// The lambdas hold z by reference, so z must outlive the slot, while the shared pointer keeps the
// one cache alive for as long as a lambda exists.
void FillDataSetSlot(TZFS& z, TFileSystemReader& r) {
  // The block list of the file read last; it lives with the slot.
  auto cache = std::make_shared<TFileData>();

  r.DoBeforeAnalyse = [cache](PDriveInfo d) {
    if (d) d->ZFSInfo.DataSets.clear();
    // The first-cluster values of a new analysis name new datasets.
    cache->Clear();
  };
  r.DoAfterAnalyse = [](PDriveInfo) {};

  // Absent members appear with their negative numbers, and a vdev's own number is listed even when
  // it has children.
  r.MemberDrives = [](const TDriveInfo& d) {
    std::vector<int32_t> out;
    for (const TZFSVdev& v : d.ZFSInfo.Pool.Vdevs) {
      out.push_back(v.DriveNumber);
      for (const TZFSVdevChild& ch : v.Children) out.push_back(ch.DriveNumber);
    }
    return out;
  };
  r.MissingMembers = [](const TDriveInfo& d) {
    std::vector<std::string> out;
    for (const TZFSVdev& v : d.ZFSInfo.Pool.Vdevs) {
      // One member present is enough for a vdev not to be reported, even if its other children are
      // absent.
      bool any = v.DriveNumber >= 0;
      for (const TZFSVdevChild& ch : v.Children) any = any || ch.DriveNumber >= 0;
      if (!any) out.push_back("vdev " + std::to_string(v.Id) + " of the pool has no member: its blocks are unreadable");
    }
    return out;
  };

  r.AnalyseSystem = [&z, cache](int32_t D) {
    PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
    if (!d) return;
    if (OnAnalyseProgressChanged) {
      OnAnalyseProgressChanged(0);
      ApplicationProcessMessages();
    }
    // Partial is set first and raised to full only after a complete run, so an analysis that is
    // stopped or fails stays marked partial.
    d->Analysed = aiPartial;
    bool read = false;
    const bool whole = RunAnalysisStep(Drives, D, [&] {
      if (!Described(z, d)) return;
      read = true;
      d->ZFSInfo.DataSets.clear();
      cache->Clear();
      AnalyseDataSets(MakeBlockIO(z, d), RootsNewestFirst(z, d), d->ZFSInfo, AnalysisSink(D, d), true);
      const TNewestRead& n = d->ZFSInfo.Newest;
      // Warns when newer states failed but an older one was read. With Unread 2, NewestTxg 900 and
      // ReadTxg 880, the note says that the newest 2 states, up to txg 900, failed and that files
      // go back to txg 880.
      if (n.Unread > 0 && n.ReadTxg > 0 && Drives)
        Drives->AddOpenNote(d->Drive,
                            "the ZFS volume at sector " + std::to_string(d->FirstSector) + ": the newest " +
                                std::to_string(n.Unread) + " state" + (n.Unread == 1 ? "" : "s") +
                                " of the pool (up to txg " + std::to_string(n.NewestTxg) +
                                ") could not be read whole; files are listed as the newest state that reads holds "
                                "them, back to txg " +
                                std::to_string(n.ReadTxg) + ", and may have changed or been deleted since",
                            true, TDrives::TNoteSource::Reader);
    });
    if (read && whole && AnalyseRunning) {
      d->Analysed = aiFull;
      if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
    }
  };

  // Shared by the plain and the shifted read. An index outside DataSets, as after the list was
  // cleared, leaves out empty.
  auto read = [&z, cache](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                          int32_t inc) {
    out.clear();
    if (!d) return;
    const int64_t fc = f.FileInfo.FirstCluster;
    const uint64_t idx = FirstClusterIndex(fc);
    if (idx >= d->ZFSInfo.DataSets.size()) return;
    try {
      // The block list is prepared without the shift; inc applies just to the reader used for the
      // file's data, so a shifted read still follows the right block map.
      if (!cache->Prepare(MakeBlockIO(z, d), d->Id, fc, d->ZFSInfo.DataSets[idx].BlkPtrs, FirstClusterObject(fc)))
        return;
      cache->Read(MakeBlockIO(z, d, inc), f.FileInfo.aSize, start, size, out);
    } catch (const std::exception&) {
      // The block map of a hostile object may ask for more than there is:
      // no bytes, and the caller tells the file unreadable.
      cache->Clear();
      out.clear();
    }
  };
  // The last parameter is ignored: a plain read uses shift 0.
  r.GetFileData = [read](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t start, int64_t size,
                         int32_t) { read(d, out, f, start, size, 0); };
  r.GetShiftedFileData = read;

  // Falls back to the file's logical size when the drive, its dataset or the block list cannot be
  // had, or when the list is empty.
  r.GetSizeOnDisk = [&z, cache](const TFile& f) -> int64_t {
    PDriveInfo d = Drives ? Drives->Get(f.FileInfo.aDriveNumber) : nullptr;
    if (!d) return f.FileInfo.aSize;
    const int64_t fc = f.FileInfo.FirstCluster;
    const uint64_t idx = FirstClusterIndex(fc);
    try {
      if (idx >= d->ZFSInfo.DataSets.size() ||
          !cache->Prepare(MakeBlockIO(z, d), d->Id, fc, d->ZFSInfo.DataSets[idx].BlkPtrs, FirstClusterObject(fc)) ||
          cache->Blocks().empty())
        return f.FileInfo.aSize;
      return cache->SizeOnDisk();
    } catch (const std::exception&) {
      cache->Clear();
      return f.FileInfo.aSize;
    }
  };

  // Entries listed before a failure stay in out, and the failure is noted on the drive.
  r.GetFiles = [&z, cache](PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got) {
    out.clear();
    try {
      ListFiles(z, *cache, d, out, rootOnly, got);
    } catch (const std::exception& e) {
      NoteListingStopped(Drives, d, e);
    }
  };
}

namespace {

void ListFiles(TZFS& z, TFileData& cache, PDriveInfo d, TFileArray& out, bool rootOnly, const TOnFilesGotten& got) {
  if (!d || !Described(z, d)) return;
  TZFSBlkPtrs roots = RootsNewestFirst(z, d);
  // Only the newest state is listed here; an analysis walks the older ones too.
  if (roots.size() > 1) roots.resize(1);
  // The newest state's datasets take the same places as in an analysis
  // (it lists them first), so an analysed drive keeps its own list and
  // the entries handed out still resolve through it.
  TZFSInfo local;
  bool stop = false;
  TListingSink s;
  s.DriveNumber = DriveNumberOf(d);
  s.Add = [&](const TFileInfo& fi, int64_t parent) {
    // Refusing an entry with -1 keeps everything below the top level out of the list.
    if (rootOnly && parent != FC_ROOT) return -1;
    TFile f;
    f.ParentCluster = parent;
    f.FileInfo = fi;
    // The callback gets a copy before the entry is stored, and may set stop, which ends the
    // listing through Running.
    if (got) got(d, TFileArray{f}, stop);
    out.push_back(std::move(f));
    return static_cast<int32_t>(out.size() - 1);
  };
  s.Get = [&out](int32_t n) -> TFileInfo* {
    // This points into a growing vector, so it holds only until the next Add.
    return n >= 0 && n < static_cast<int32_t>(out.size()) ? &out[static_cast<size_t>(n)].FileInfo : nullptr;
  };
  s.FindChild = [&out](int64_t parent, const std::string& name) {
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i].ParentCluster == parent && out[i].FileInfo.strName == name) return static_cast<int32_t>(i);
    return -1;
  };
  s.Running = [&stop] { return !stop; };
  // The entries handed out resolve through the datasets listed so far,
  // also when a throw ends the listing half way.
  struct TKeep {
    PDriveInfo Drive;
    TZFSInfo& Local;
    TFileData& Cache;
    ~TKeep() {
      // Runs before local is destroyed, as keep is declared after it. A drive that already has
      // datasets keeps them; otherwise the new list moves in, and the cache is cleared because its
      // key may have named a dataset of an earlier list.
      if (!Drive->ZFSInfo.DataSets.empty()) return;
      Drive->ZFSInfo.DataSets = std::move(Local.DataSets);
      Cache.Clear();
    }
  } keep{d, local, cache};
  AnalyseDataSets(MakeBlockIO(z, d), roots, local, s, false);
}

}  // namespace

}  // namespace zfs
