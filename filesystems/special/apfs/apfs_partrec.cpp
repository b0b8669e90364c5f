// The APFS side of the partition search of a full analysis. Three kinds of
// evidence are taken from every sector: volume superblocks, physical objects
// (object-map objects and the nodes of physical trees, which carry their own
// block number as their identifier, so that two of them tell the container's
// start and block size) and leaf nodes of file-system trees. A container
// whose superblock is gone becomes a sub-drive once enough physical objects
// agree on its start; the leaves give deleted files of the volume they lie
// in, or of a volume assumed at the drive's start when nothing else is found.
#include <algorithm>
#include <cstring>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSectorMagic.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {

constexpr int64_t kRootDirectory = 2;
constexpr uint32_t kAssumedBlockSize = 4096;
// Pairs of physical objects that must agree on a start before a container
// is assumed there: fewer lets two stray nodes invent a volume.
constexpr int32_t kNeededVotes = 4;
// The unassigned finds go to the current volume this often (in sectors).
constexpr int64_t kFlushSectors = 2097152;
// The window is pumped every few sectors: asking the clock for every sector
// of a disk costs more than the three tests themselves.
constexpr int64_t kPumpSectors = 32;
constexpr uint8_t kTypeNode = 3;
constexpr uint8_t kSubtypeFSTree = 14;

// What the three tests of a sector need: a volume superblock's magic, or
// the type of a tree node (root or not) or an object map.
const std::vector<TSectorMagic> kSectorMagics = {SectorMagic(32, "APSB"), SectorMagic(24, "\x02"),
                                                 SectorMagic(24, "\x03"), SectorMagic(24, "\x0B")};

bool IsAPFS(const TDriveInfo* d) { return d && d->FileSystem == fsAPFS; }

// A container lists at most 100 volumes; merged finds are held to that.
constexpr size_t kMaxMergedVolumes = 100;

// The APFS drive of the device, elsewhere than the candidate, whose
// container or one of whose volumes carries the identifier; -1 when there
// is none.
int32_t ListedAPFSDrive(const TDrives& drives, const std::string& drive, const TDriveInfo& c, const TAPFSUUID& id) {
  for (int32_t i = 0; i < drives.Count(); ++i) {
    const TDriveInfo& e = *drives.List[static_cast<size_t>(i)];
    if (e.Drive != drive || TDrives::IsPhysical(&e) || e.FileSystem != fsAPFS || e.FirstSector == c.FirstSector)
      continue;
    if (e.APFSInfo.UUID == id) return i;
    for (const TAPFSVolume& v : e.APFSInfo.Volumes)
      if (v.UUID == id) return i;
  }
  return -1;
}

// The APFS drive of the device standing where a container without its
// superblock starts, with the same block size: it takes in the candidate's
// volumes it does not hold yet (a volume superblock met twice is one
// volume), growing by their size but never past the end of the disk
// (`ALimit` sectors from the start); -1 when there is none.
int32_t MergeBrokenAPFS(TDrives& drives, const std::string& drive, const TDriveInfo& c, int64_t ALimit) {
  for (int32_t i = 0; i < drives.Count(); ++i) {
    TDriveInfo& e = *drives.List[static_cast<size_t>(i)];
    if (e.Drive != drive || TDrives::IsPhysical(&e) || e.FileSystem != fsAPFS || e.FirstSector != c.FirstSector ||
        e.APFSInfo.BlockSize != c.APFSInfo.BlockSize)
      continue;
    bool added = false;
    for (const TAPFSVolume& v : c.APFSInfo.Volumes) {
      const bool held = std::any_of(e.APFSInfo.Volumes.begin(), e.APFSInfo.Volumes.end(),
                                    [&](const TAPFSVolume& w) { return w.UUID == v.UUID; });
      if (held || e.APFSInfo.Volumes.size() >= kMaxMergedVolumes) continue;
      e.APFSInfo.Volumes.push_back(v);
      added = true;
    }
    if (added) {
      e.SectorsCount = std::max(e.SectorsCount, std::min(ALimit, e.SectorsCount + c.SectorsCount));
      e.APFSInfo.TotalBlockCount =
          std::min<int64_t>(INT64_MAX / 4, e.APFSInfo.TotalBlockCount + c.APFSInfo.TotalBlockCount);
      TakeReaderCaption(drives.Readers, e);
    }
    return i;
  }
  return -1;
}

}  // namespace

std::vector<std::string> TAPFS::RecordNotes(const TDriveInfo& d) {
  if (!d.APFSInfo.StartGuessed) return {};
  return {"the APFS container found from what is left of it (its superblocks and checkpoints are gone) is read "
          "from sector " + std::to_string(d.FirstSector) +
          ": the container's start could not be confirmed (no two whole physical objects, which record their own "
          "block, agree on one), so its files may be read from the wrong place and none is called whole"};
}

int32_t TAPFS::ListedAgain(TDrives& ADrives, const TDriveInfo& AParent, const TDriveInfo& ACandidate, int64_t ALimit) {
  const TAPFSInfo& c = ACandidate.APFSInfo;
  if (c.Volumes.empty()) return -2;
  const TAPFSUUID& id = c.IsContainerBroken ? c.Volumes.back().UUID : c.UUID;
  int32_t again = ListedAPFSDrive(ADrives, AParent.Drive, ACandidate, id);
  if (again < 0 && c.IsContainerBroken) again = MergeBrokenAPFS(ADrives, AParent.Drive, ACandidate, ALimit);
  return again;
}

// ---------------------------------------------------------------- helpers

uint32_t TAPFS::PartRecGetBlockSize() const {
  const auto& b = FPartRec.Buckets;
  if (FPartRec.Current < 0 || static_cast<size_t>(FPartRec.Current) >= b.size()) return kAssumedBlockSize;
  const uint32_t bs = b[static_cast<size_t>(FPartRec.Current)].BlockSize;
  return bs != 0 && bs % kAssumedBlockSize == 0 && bs <= kMaxBlockSize ? bs : kAssumedBlockSize;
}

bool TAPFS::PartRecCheckAnalysedSector(bool AAdd, int64_t s) {
  std::vector<int64_t>& l = FPartRec.AnalysedSectors;
  auto it = std::lower_bound(l.begin(), l.end(), s);
  if (it != l.end() && *it == s) return true;
  // Past the bound a node may be decoded twice; its files are then found
  // listed already and not added again.
  if (AAdd && l.size() < kMaxPartRecAnalysedSectors) l.insert(it, s);
  return false;
}

void TAPFS::PartRecSectorsToBlocks(const TDriveInfo& d, std::vector<int64_t>& l) {
  const int64_t bs = d.APFSInfo.BlockSize, bps = d.BytesPerSector;
  std::vector<int64_t> out;
  if (bs > 0 && bps > 0)
    for (int64_t s : l)
      if (s >= d.FirstSector) out.push_back(MulClamp(s - d.FirstSector, bps) / bs);
  l = std::move(out);
}

PDriveInfo TAPFS::PartRecBucketDrive(TPartRecAddedVolume& b) {
  if (!Drives || b.Disk < 0 || b.Volume < 0) return nullptr;
  PDriveInfo d = Drives->Get(b.Disk);
  // The search takes the drives it superseded out of the list before it
  // ends, and the ones after them move down: the bucket's drive is found
  // again by its id, and keeps its new number.
  if (!d || d->Id != b.DiskId) {
    d = nullptr;
    for (int32_t i = 0; i < Drives->Count() && !d; ++i)
      if (PDriveInfo x = Drives->Get(i); x && x->Id == b.DiskId) {
        d = x;
        b.Disk = i;
      }
  }
  if (!d || !IsAPFS(d) || static_cast<size_t>(b.Volume) >= d->APFSInfo.Volumes.size()) return nullptr;
  return d;
}

// ---------------------------------------------------------------- the hooks

void TAPFS::PartRecDoBeforeAnalyse() {
  FPartRec = TPartRecState();
  FPartRec.Buckets.emplace_back();
  FPartRec.Current = 0;
}

void TAPFS::PartRecAnalyseSectors(TBytesView buf, int32_t D, int64_t S0) {
  try {
    if (!Drives || FPartRec.Buckets.empty()) return;
    const int64_t bps = Drives->GetBytesPerSector(D);
    if (bps <= 0) return;
    FPartRec.Drive = D;
    const int64_t sectors = static_cast<int64_t>(buf.Size) / bps;
    // A volume superblock carries its magic, the objects the other two
    // tests take one of three types: a sector with neither is none. The
    // whole block is looked at for them at once.
    thread_local TSectorGate gate;
    thread_local int64_t gateBps = -1;
    std::vector<uint64_t> mays;
    if (gateBps != bps) {
      gate.Clear();
      gate.Add(0, kSectorMagics, static_cast<int32_t>(bps));
      gateBps = bps;
    }
    gate.MatchSectors(buf, static_cast<int32_t>(bps), mays);
    int64_t pumped = 0;
    for (int64_t i = 0; i < sectors;) {
      const int64_t s = S0 + i, o = i * bps;
      const bool may = mays[static_cast<size_t>(i)] != 0;
      const bool superblock = may && PartRecCheckVolumeSuperblock(D, buf, o, s);
      const bool physical = may && PartRecCheckPhysicalObject(D, buf, o, s);
      const bool node = may && PartRecCheckNode(buf, o, s);
      if (s % kFlushSectors == 0) RunSearchStep(Drives, D, "APFS", [&] { PartRecFlushUnassigned(); });
      if (i - pumped >= kPumpSectors) {
        ApplicationProcessMessages(false);
        pumped = i;
      }
      if (!AnalyseRunning) return;
      // A found object fills its whole block: nothing else starts inside it.
      const int64_t step = superblock || physical || node ? PartRecGetBlockSize() / bps : 0;
      i += step > 0 ? step : 1;
    }
  } catch (const std::exception&) {
    // A chunk whose sectors cannot be taken in holds no find; the search
    // goes on with the next. What a found volume lists is a step of its
    // own, which tells why it stopped.
  }
}

bool TAPFS::PartRecCheckVolumeSuperblock(int32_t D, TBytesView buf, int64_t o, int64_t s) {
  if (!buf.Contains(o + 32, 4) || std::memcmp(buf.Data + o + 32, "APSB", 4) != 0) return false;
  TAPFSVolume v;
  if (!ReadVolumeSuperblock(buf, o, v, s)) return false;
  TPartRecState& r = FPartRec;
  for (const TPartRecAddedVolume& b : r.Buckets)
    if (IsSameUUID(b.UUID, v.UUID)) return true;
  for (const TAPFSVolume& f : r.FoundVolumes)
    if (IsSameUUID(f.UUID, v.UUID)) return true;
  // A voted container still waiting for its volume superblock.
  if (r.Buckets.size() >= 2 && IsEmptyUUID(r.Buckets.back().UUID)) {
    TPartRecAddedVolume& b = r.Buckets.back();
    b.UUID = v.UUID;
    if (PDriveInfo d = PartRecBucketDrive(b)) {
      TAPFSVolume& t = d->APFSInfo.Volumes[static_cast<size_t>(b.Volume)];
      t.ID = v.ID;
      t.AllocBlockCount = v.AllocBlockCount;
      t.MapID = v.MapID;
      t.RootID = v.RootID;
      t.FilesCount = v.FilesCount;
      t.FoldersCount = v.FoldersCount;
      t.VolumeName = v.VolumeName;
      t.UUID = v.UUID;
      if (d->BytesPerSector > 0 && s >= d->FirstSector) t.SuperBlockSector = s - d->FirstSector;
      const int64_t root = GetFileNumber(d, static_cast<size_t>(b.Volume), false, kRootDirectory);
      if (Files && root >= 0 && !v.VolumeName.empty())
        for (int64_t k : TDrives::GetParentClusters(d, FC_ROOT))
          if (TFile* f = Files->Get(k); f && f->FileInfo.FirstCluster == root) f->FileInfo.strName = v.VolumeName;
    }
    return true;
  }
  // A sub-drive of the searched drive that holds the sector takes it.
  if (const TDriveInfo* p = Drives->Get(D))
    for (int32_t n : std::vector<int32_t>(p->SubDrives)) {
      PDriveInfo d = Drives->Get(n);
      if (!IsAPFS(d) || s < d->FirstSector || d->SectorsCount <= 0 || s - d->FirstSector > d->SectorsCount) continue;
      v.SuperBlockSector = s - d->FirstSector;
      d->APFSInfo.Volumes.push_back(v);
      PartRecAddVolume(n, static_cast<int32_t>(d->APFSInfo.Volumes.size() - 1), true);
      return true;
    }
  if (r.FoundVolumes.size() >= kMaxPartRecFoundVolumes) r.FoundVolumes.erase(r.FoundVolumes.begin());
  r.FoundVolumes.push_back(std::move(v));
  return true;
}

bool TAPFS::PartRecVote(int32_t D, const TPhysicalBlockAddress& a, uint32_t& ABlockSize, int64_t& AFirstSector) {
  TPartRecState& r = FPartRec;
  const bool hadLast = r.HasLastAddress;
  const TPhysicalBlockAddress last = r.LastAddress;
  r.LastAddress = a;
  r.HasLastAddress = true;
  if (!hadLast) return false;
  // Only the pair the new object makes with the one before it is counted:
  // the tally of every earlier pair is kept, so a disk of physical objects
  // costs one vote each instead of a recount of all of them.
  const TDriveInfo* d = Drives->Get(D);
  if (!d || d->BytesPerSector <= 0) return false;
  const int64_t bps = d->BytesPerSector;
  const int64_t db = a.Block - last.Block;
  if (db <= 0 || a.Sector <= last.Sector) return false;
  const int64_t perBlock = MulClamp((a.Sector - last.Sector) / db, bps);
  if ((a.Sector - last.Sector) % db || perBlock <= 0 || perBlock % kAssumedBlockSize || perBlock > kMaxBlockSize)
    return false;
  const uint32_t bs = static_cast<uint32_t>(perBlock);
  const int64_t first = a.Sector - MulClamp(a.Block, perBlock) / bps;
  if (first < d->FirstSector) return false;
  auto it = std::find_if(r.Votes.begin(), r.Votes.end(),
                         [&](const TCoincidence& c) { return c.FirstSector == first && c.BlockSize == bs; });
  if (it == r.Votes.end()) {
    if (r.Votes.size() >= kMaxPartRecVotes) r.Votes.erase(r.Votes.begin(), r.Votes.begin() + kMaxPartRecVotes / 4);
    r.Votes.push_back({first, bs, 0});
    it = r.Votes.end() - 1;
  }
  // Two objects whose checksums show them whole, each of the block size
  // their distance gives, prove the start: each records its own block. The
  // search places a container there at its end when nothing else placed one.
  if (a.WholeSize == bs && last.WholeSize == bs) ++it->WholeCount;
  if (++it->Count < kNeededVotes) return false;
  // A start that still holds its container superblock is placed by the
  // partition finder itself, with the container's own description; the
  // vote never counts for it again.
  if (General && first - d->FirstSector < d->SectorsCount) {
    std::vector<uint8_t> head;
    const int64_t sectors = std::max<int64_t>(1, kAssumedBlockSize / bps);
    if (SetByteArrayLength(head, sectors * bps) &&
        General->ReadSectors(Drives->Get(D), first, sectors, head.data()) > 0) {
      FTmpDriveInfo.BytesPerSector = static_cast<int32_t>(bps);
      FTmpDriveInfo.SectorsCount = 0;
      if (TBytesView(head).LE32(32) == 0x4253584E && ReadContainerSuperblock(&FTmpDriveInfo, head, 0)) {
        it->Count = INT32_MIN / 2;
        return false;
      }
    }
  }
  // A start already standing as a volume is not voted again.
  for (const TPartRecAddedVolume& b : r.Buckets)
    if (b.Disk >= 0 && b.FirstSector == first) return false;
  ABlockSize = bs;
  AFirstSector = first;
  return true;
}

bool TAPFS::PartRecCheckPhysicalObject(int32_t D, TBytesView buf, int64_t o, int64_t s) {
  int64_t block = 0;
  uint32_t whole = 0;
  if (!IsWholePhysicalObject(buf, o, block, whole) && !IsPhysicalObject(buf, o, block)) return false;
  uint32_t bs = 0;
  int64_t first = 0;
  if (PartRecVote(D, {s, block, whole}, bs, first)) PartRecPlaceContainer(D, bs, first);
  return true;
}

void TAPFS::PartRecPlaceContainer(int32_t D, uint32_t bs, int64_t first) {
  TPartRecState& r = FPartRec;
  bool attached = false;
  for (size_t k = 0; k < r.FoundVolumes.size();) {
    if (r.FoundVolumes[k].SuperBlockSector > first) {
      TAPFSVolume v = std::move(r.FoundVolumes[k]);
      r.FoundVolumes.erase(r.FoundVolumes.begin() + static_cast<std::ptrdiff_t>(k));
      PartRecAttachVolume(D, std::move(v), bs, first);
      attached = true;
    } else {
      ++k;
    }
  }
  if (!attached) {
    // The container waits for its volume superblock (an empty UUID).
    TAPFSVolume v;
    v.SuperBlockSector = first;
    PartRecAttachVolume(D, std::move(v), bs, first);
  }
}

void TAPFS::PartRecAttachVolume(int32_t D, TAPFSVolume v, uint32_t bs, int64_t first) {
  if (!Drives) return;
  v.SuperBlockSector = std::max<int64_t>(0, v.SuperBlockSector - first);
  if (const TDriveInfo* p = Drives->Get(D))
    for (int32_t n : std::vector<int32_t>(p->SubDrives)) {
      PDriveInfo d = Drives->Get(n);
      if (IsAPFS(d) && d->FirstSector == first && d->APFSInfo.BlockSize == bs) {
        d->APFSInfo.Volumes.push_back(std::move(v));
        PartRecAddVolume(n, static_cast<int32_t>(d->APFSInfo.Volumes.size() - 1), true);
        return;
      }
    }
  const TDriveInfo* p = Drives->Get(D);
  if (!p || first < p->FirstSector || first - p->FirstSector >= p->SectorsCount) return;
  const int64_t bps = Drives->GetBytesPerSector(D);
  const int64_t sectors = p->SectorsCount - (first - p->FirstSector);
  const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsAPFS);
  PDriveInfo d = Drives->Get(n);
  if (!d || bps <= 0) return;
  d->FirstSector = d->DefaultFirstSector = first;
  d->SectorsCount = d->DefaultSectorsCount = sectors;
  d->BytesPerSector = d->DefaultBytesPerSector = static_cast<int32_t>(bps);
  d->CanBeAnalysed = true;
  d->APFSInfo = TAPFSInfo{};
  d->APFSInfo.IsContainerBroken = true;
  d->APFSInfo.BlockSize = bs;
  d->APFSInfo.TotalBlockCount = MulClamp(sectors, bps) / bs;
  if (!v.VolumeName.empty()) d->VolumeName = v.VolumeName;
  d->APFSInfo.Volumes.assign(1, std::move(v));
  PartRecAddVolume(n, 0, true);
}

void TAPFS::PartRecAddVolume(int32_t A, int32_t AVolume, bool AAllDeleted) {
  PDriveInfo d = Drives ? Drives->Get(A) : nullptr;
  if (!d || AVolume < 0 || static_cast<size_t>(AVolume) >= d->APFSInfo.Volumes.size()) return;
  TPartRecAddedVolume b;
  b.FirstSector = d->FirstSector;
  b.DiskId = d->Id;
  b.Disk = A;
  b.Volume = AVolume;
  b.BlockSize = d->APFSInfo.BlockSize;
  b.UUID = d->APFSInfo.Volumes[static_cast<size_t>(AVolume)].UUID;
  TPartRecState& r = FPartRec;
  // The registry's own find of a volume also met loose: it is placed once.
  r.FoundVolumes.erase(std::remove_if(r.FoundVolumes.begin(), r.FoundVolumes.end(),
                                      [&](const TAPFSVolume& f) { return !IsEmptyUUID(b.UUID) && f.UUID == b.UUID; }),
                       r.FoundVolumes.end());
  r.Buckets.push_back(std::move(b));
  r.Current = static_cast<int32_t>(r.Buckets.size() - 1);
  FAnalysedBlocks.clear();
  const uint32_t bs = d->APFSInfo.BlockSize;
  const int64_t first = d->FirstSector, bps = d->BytesPerSector;
  RunSearchStep(Drives, A, "APFS", [&] { WalkVolume(A, static_cast<size_t>(AVolume), AAllDeleted, false); });
  if (!FAnalysedBlocks.empty() && bps > 0)
    for (int64_t blk : FAnalysedBlocks.back()) PartRecCheckAnalysedSector(true, first + MulClamp(blk, bs) / bps);
  FAnalysedBlocks.clear();
}

bool TAPFS::PartRecCheckNode(TBytesView buf, int64_t o, int64_t s) {
  TObjectHeader h;
  if (!buf.Contains(o, 64)) return false;
  ReadObjectHeader(buf, o, h);
  if (h.ObjectType != kTypeNode || h.ObjectSubtype != kSubtypeFSTree) return false;
  TNodeHeader nh;
  ReadBtreeNodeHeader(buf, o + 32, nh);
  if (nh.Level != 0 || PartRecCheckAnalysedSector(false, s)) return false;
  const TBytesView node = buf.Sub(o, PartRecGetBlockSize());
  TBtreeInfo info;
  TNode n;
  if (node.Size == 0 || !DecodeNode(node, info, n) || n.Header.Level != 0) return false;
  TDirEntries dirs;
  TFileExtents extents;
  TFileArray files;
  AnalyseLeafRecords(false, node, n, dirs, extents, files, false, true, s);
  PartRecDistribute(files, extents, true, dirs);
  return true;
}

TFile* TAPFS::PartRecKnownFile(const TFile& AFile, size_t& ABucket) {
  TPartRecState& r = FPartRec;
  for (size_t k = 1; k < r.Buckets.size(); ++k) {
    PDriveInfo d = PartRecBucketDrive(r.Buckets[k]);
    if (!d) continue;
    const size_t vol = static_cast<size_t>(r.Buckets[k].Volume);
    const int64_t id = GetFileNumber(d, vol, false, AFile.FileInfo.FirstCluster);
    const int64_t parent = GetFileNumber(d, vol, false, AFile.ParentCluster);
    if (id < 0 || parent < 0) continue;
    TFileInfo probe = AFile.FileInfo;
    probe.aDriveNumber = r.Buckets[k].Disk;
    probe.FirstCluster = id;
    const int32_t n = Files->GetAddedNumber(probe, parent);
    if (TFile* f = Files->Get(n)) {
      ABucket = k;
      return f;
    }
  }
  return nullptr;
}

void TAPFS::PartRecDistribute(TFileArray& files, TFileExtents& extents, bool AFlush, TDirEntries& dirs) {
  TPartRecState& r = FPartRec;
  if ((files.empty() && extents.empty() && dirs.empty()) || r.Current < 0 ||
      static_cast<size_t>(r.Current) >= r.Buckets.size())
    return;
  MatchDirEntries(files, dirs);
  MatchFileExtents(files, extents, false);
  // A file some attached volume lists already (its walk, or a leaf met
  // before) is merged into that entry, and that volume becomes current: the
  // finds around it belong to it too.
  if (Files)
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const TFile& f) {
                                 if (!AnalyseRunning) return false;
                                 size_t bucket = 0;
                                 TFile* known = PartRecKnownFile(f, bucket);
                                 if (!known) return false;
                                 r.Current = static_cast<int32_t>(bucket);
                                 if (known->FileInfo.aSize <= 0) known->FileInfo.aSize = f.FileInfo.aSize;
                                 // A live file the walk listed keeps its tree's
                                 // extents; any other takes the leaves it lacks.
                                 if (!f.FileInfo.FirstClusters.empty() &&
                                     (known->FileInfo.FirstClusters.empty() || known->FileInfo.blnDeleted)) {
                                   std::vector<int64_t> blocks = f.FileInfo.FirstClusters;
                                   if (PDriveInfo d = PartRecBucketDrive(r.Buckets[bucket]))
                                     PartRecSectorsToBlocks(*d, blocks);
                                   AddExtentNodes(known->FileInfo.FirstClusters, blocks);
                                 }
                                 return true;
                               }),
                files.end());
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  const size_t cur = static_cast<size_t>(r.Current);
  {
    TPartRecAddedVolume& b = r.Buckets[cur];
    for (const TFileExtent& e : extents)
      if (!e.Deleted && !e.Blocks.empty()) InsertFileExtent(e, b.FileExtents);
    for (const TDirEntry& e : dirs)
      if (!e.Deleted) InsertDirEntry(e, b.DirEntries);
    MatchDirEntries(files, b.DirEntries);
    MatchFileExtents(files, b.FileExtents, false);
  }
  PDriveInfo d = PartRecBucketDrive(r.Buckets[cur]);
  if (!d) {
    TFileArray& kept = r.Buckets[cur].Files;
    for (TFile& f : files) kept.push_back(std::move(f));
  } else if (Files) {
    const int32_t D = r.Buckets[cur].Disk;
    FinishFoundFiles(D, static_cast<size_t>(r.Buckets[cur].Volume), files);
    d = Drives->Get(D);
    for (TFile& f : files) {
      if (!d) break;
      f.FileInfo.blnDeleted = true;
      f.FileInfo.aDriveNumber = D;
      PartRecSectorsToBlocks(*d, f.FileInfo.FirstClusters);
      // A file the walk of its volume listed already is not added twice.
      if (!Files->IsAdded(f.FileInfo, f.ParentCluster)) Files->Add(f.FileInfo, f.ParentCluster, true);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
      d = Drives->Get(D);
    }
  }
  files.clear();
  if (!AFlush) return;
  TPartRecAddedVolume& b = r.Buckets[cur];
  const size_t bound = PartRecPendingBound();
  if (b.Files.size() < bound && b.DirEntries.size() < bound && b.FileExtents.size() < bound) return;
  // The bound of what a bucket keeps waiting. A volume's drive takes what
  // waits now: extents go to its files listed without them, records whose
  // inode has not come are listed by name (an inode met later under that
  // name then adds nothing). Finds no container was placed for yet have
  // nowhere to go and are dropped. Either way the search says so.
  ++r.BoundHits;
  if (PartRecBucketDrive(b)) {
    PartRecPlaceExtents(cur);
    TPartRecAddedVolume& placed = r.Buckets[cur];
    AddUnmatchedDirEntries(placed.Disk, static_cast<size_t>(placed.Volume), placed.DirEntries);
  } else {
    r.Dropped += b.Files.size() + b.DirEntries.size() + b.FileExtents.size();
  }
  TPartRecAddedVolume& after = r.Buckets[cur];
  after.Files.clear();
  after.FileExtents.clear();
  after.DirEntries.clear();
}

size_t TAPFS::PartRecPendingBound() const {
  const TDriveInfo* d = Drives ? Drives->Get(FPartRec.Drive) : nullptr;
  const int64_t bytes = d ? MulClamp(d->SectorsCount, d->BytesPerSector) : 0;
  return PendingBound(bytes / kAssumedBlockSize);
}

void TAPFS::PartRecPlaceExtents(size_t k) {
  TPartRecAddedVolume& b = FPartRec.Buckets[k];
  if (PartRecBucketDrive(b)) PlaceLateExtents(b.Disk, static_cast<size_t>(b.Volume), b.FileExtents, true);
}

void TAPFS::PartRecFlushUnassigned() {
  TPartRecState& r = FPartRec;
  if (r.Current <= 0 || r.Buckets.empty() || r.Buckets[0].Files.empty()) return;
  TFileArray f = std::move(r.Buckets[0].Files);
  TFileExtents e = std::move(r.Buckets[0].FileExtents);
  TDirEntries l = std::move(r.Buckets[0].DirEntries);
  r.Buckets[0].Files.clear();
  r.Buckets[0].FileExtents.clear();
  r.Buckets[0].DirEntries.clear();
  PartRecDistribute(f, e, true, l);
}

void TAPFS::PartRecAddUnmatchedDirEntries() {
  TPartRecState& r = FPartRec;
  if (!Files || r.Current < 0 || static_cast<size_t>(r.Current) >= r.Buckets.size()) return;
  // Each volume's records whose inode never came are listed by name in that
  // volume, the way the walk's scan lists them; the unassigned finds go to
  // the current volume.
  for (size_t k = 0; k < r.Buckets.size() && AnalyseRunning; ++k) {
    const size_t owner = k == 0 ? static_cast<size_t>(r.Current) : k;
    TDirEntries l = std::move(r.Buckets[k].DirEntries);
    r.Buckets[k].DirEntries.clear();
    TPartRecAddedVolume& b = r.Buckets[owner];
    if (!PartRecBucketDrive(b)) continue;
    AddUnmatchedDirEntries(b.Disk, static_cast<size_t>(b.Volume), l);
  }
}

void TAPFS::PartRecFinish(int32_t D) {
  TPartRecState& r = FPartRec;
  if (r.Current <= 0) {
    // A disk with no trace of APFS gets no empty volume of it.
    const TPartRecAddedVolume& u = r.Buckets.front();
    const bool anything = !u.Files.empty() || !u.DirEntries.empty() || !r.FoundVolumes.empty();
    if (r.Buckets.size() <= 1 && Drives && anything) {
      const TDriveInfo* p = Drives->Get(D);
      if (!p) return;
      // Too few physical objects for the vote: two of them shown whole by
      // their checksums that agree on a start inside the drive place the
      // container there (the most such pairs win).
      const TCoincidence* proven = nullptr;
      for (const TCoincidence& c : r.Votes)
        if (c.WholeCount > 0 && c.FirstSector >= p->FirstSector &&
            c.FirstSector - p->FirstSector < p->SectorsCount && (!proven || c.WholeCount > proven->WholeCount))
          proven = &c;
      if (proven) {
        const TCoincidence c = *proven;
        PartRecPlaceContainer(D, c.BlockSize, c.FirstSector);
      } else {
        // Nothing placed a container: the finds belong to one assumed at
        // the drive's start.
        TAPFSVolume v;
        if (!r.FoundVolumes.empty()) v = r.FoundVolumes.front();
        else v.SuperBlockSector = p->FirstSector;
        const int64_t first = p->FirstSector;
        PartRecAttachVolume(D, std::move(v), kAssumedBlockSize, first);
        // Nothing left proves that start. The files' extents are read from
        // it, but none of them is called whole, and the drive says why.
        if (r.Buckets.size() > 1)
          if (PDriveInfo c = PartRecBucketDrive(r.Buckets.back())) {
            c->APFSInfo.StartGuessed = true;
            for (const std::string& text : RecordNotes(*c))
              Drives->AddOpenNote(c->Drive, text, true, TDrives::TNoteSource::Reader);
          }
      }
    }
    r.Current = static_cast<int32_t>(r.Buckets.size()) - 1;
  }
  if (AnalyseRunning) PartRecFlushUnassigned();
  if (AnalyseRunning) PartRecAddUnmatchedDirEntries();
}

void TAPFS::PartRecAnalyseForNewDrive(int32_t D, int64_t S) {
  try {
    if (!Drives || FPartRec.Buckets.empty() || Drives->PartRecInfo.FoundDrives.empty()) return;
    const int32_t n = Drives->PartRecTakeFoundDrive(D, S, [](const TDriveInfo& f) { return IsAPFS(&f); });
    PDriveInfo d = Drives->Get(n);
    if (!d) return;
    d->CanBeAnalysed = true;
    const size_t first = FPartRec.Buckets.size();
    for (size_t i = 0; i < d->APFSInfo.Volumes.size(); ++i) {
      PartRecAddVolume(n, static_cast<int32_t>(i), false);
      d = Drives->Get(n);
      if (!d || !AnalyseRunning) break;
    }
    // Leaves no tree reaches that are met next go to the container's first
    // volume, as its own scan gives them to the first volume whose window
    // holds them, until a file one of them holds is known in another.
    if (first < FPartRec.Buckets.size()) FPartRec.Current = static_cast<int32_t>(first);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "APFS", e);
  }
}

void TAPFS::PartRecDoAfterAnalyse(int32_t D) {
  try {
    if (AnalyseRunning && !FPartRec.Buckets.empty()) PartRecFinish(D);
    if (Files && Drives)
      for (size_t k = 1; k < FPartRec.Buckets.size() && AnalyseRunning; ++k) PartRecPlaceExtents(k);
    if (FPartRec.BoundHits > 0 && Drives)
      if (const TDriveInfo* d = Drives->Get(D))
        Drives->AddOpenNote(
            d->Drive,
            "the search for lost APFS volumes met more file-system records waiting for one another than " +
                std::to_string(PartRecPendingBound()) + " (one for each 4 KiB of the drive, and never fewer than " + std::to_string(kMinPending) + ")" +
                (FPartRec.Dropped > 0 ? ": " + std::to_string(FPartRec.Dropped) +
                                            " of them, found before any container was placed, are not listed"
                                      : ": files found after that may be listed by name only, without their data"),
            true, TDrives::TNoteSource::Reader);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "APFS", e);
  }
  FPartRec = TPartRecState();
}
