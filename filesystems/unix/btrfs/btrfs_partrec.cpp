// The Btrfs side of the partition search of a full analysis. Volumes met at
// a superblock (the registry's candidates, placed by the superblock's own
// address) are analysed like any Btrfs volume. Besides, every sector is tried
// as the start of a leaf: leaves need no superblock, and their items rebuild
// volumes (one per file-system id), their chunk maps and device items, their
// subvolumes and files, all listed as deleted and read by the sectors of the
// leaves that hold their extents. Sectors count in the device's sectors.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"

namespace {

// A leaf holds at most this many items: a 64 KiB node of item headers alone.
constexpr uint32_t kMaxLeafItems = 2617;
constexpr int64_t kFlagsTopByte = 63;
constexpr int64_t kDefaultNodeSize = 65536;
// Chunks a rebuilt volume keeps at most: a disk of hostile chunk items must
// not grow its map without end (a real volume of 16 TiB has about 16,000).
constexpr size_t kMaxRebuiltChunks = 1u << 16;

bool IsBtrfs(const TDriveInfo* d) { return d && d->FileSystem == fsBtrfs; }

bool IsZero(const TBtrfsUUID& u) {
  return std::all_of(u.begin(), u.end(), [](uint8_t b) { return b == 0; });
}

// The superblock of a candidate names its own byte position: one of the
// three places Btrfs writes it.
int64_t SuperblockPlace(TBytesView buf, int64_t at) {
  if (!buf.Contains(at + 48, 8)) return -1;
  const int64_t own = static_cast<int64_t>(buf.LE64(at + 48));
  for (int64_t o : btrfs::kSuperblockOffsets)
    if (o == own) return own;
  return -1;
}

}  // namespace

void TBtrfs::FillPartRecSlot(TPartRecReader& p) {
  p.DoBeforeAnalyse = [this](int32_t) { PartRecDoBeforeAnalyse(); };
  p.AnalyseSectors = [this](TBytesView buf, int32_t d, int64_t first) { PartRecAnalyseSectors(buf, d, first); };
  p.AnalyseForNewDrive = [this](TBytesView, int64_t, int32_t d, int64_t n) { PartRecAnalyseForNewDrive(d, n); };
  p.DoAfterAnalyse = [this](int32_t d) { PartRecDoAfterAnalyse(d); };
  p.GetCandidate = [this](const TDriveInfo& parent, TDriveInfo& c, TBytesView buf, int64_t at, int64_t header,
                          bool& copy) {
    copy = false;
    const int64_t sbAt = header < 0 ? at + btrfs::kSuperblockOffsets[0] : at;
    if (!GetDriveInfo(&c, buf, sbAt)) return false;
    if (header < 0) return true;
    const int64_t place = SuperblockPlace(buf, sbAt);
    const int64_t bps = c.BytesPerSector > 0 ? c.BytesPerSector : 512;
    if (place < 0 || place % bps != 0) return false;
    // A copy further in than the drive reaches names no volume here.
    if (header - place / bps < parent.FirstSector) return false;
    c.FirstSector = header - place / bps;
    copy = place != btrfs::kSuperblockOffsets[0];
    return true;
  };
  // The copies of one volume's superblock name the same device.
  p.IsSameDrive = [](const TDriveInfo& e, const TDriveInfo& c) {
    return IsBtrfs(&e) && e.FirstSector == c.FirstSector && e.BtrfsInfo.UUID == c.BtrfsInfo.UUID;
  };
  // A volume rebuilt from leaves met before any superblock of it (the first
  // one gone, its copy 64 MiB in): the copy still places the volume, whose
  // trees then list it, and takes the rebuilt drive in.
  p.Rebuilt = [](const TDriveInfo& d) { return IsBtrfs(&d) && d.BtrfsInfo.Root <= 0; };
}

bool TBtrfs::IsPartRecLeaf(TBytesView buf, int64_t pos) {
  // Asked for every sector of a disk: the two bytes that refuse nearly all
  // of them come first.
  if (!buf.Contains(pos, btrfs::kHeaderSize) || buf.U8(pos + kFlagsTopByte) != 1 || buf.U8(pos + 100) != 0)
    return false;
  btrfs::TNodeHeader h;
  if (!btrfs::ReadNodeHeader(buf, pos, h)) return false;
  // The checksum is 4 bytes (crc32c) to 32 (sha256, blake2): its first 8
  // bytes are not zero, and read as a number they may have the top bit set.
  return h.Level == 0 && h.ItemCount > 0 && h.ItemCount <= kMaxLeafItems && buf.LE64(pos) != 0 &&
         h.LogicalAddress > 0 && !IsZero(h.FSUUID) &&
         !IsZero(h.ChunkTreeUUID) && buf.U8(pos + kFlagsTopByte) == 1;
}

int64_t TBtrfs::GuessNodeSize(TBytesView buf, int64_t pos) {
  // The first item's data lies at the very end of the leaf.
  if (!buf.Contains(pos + btrfs::kHeaderSize, btrfs::kItemHeaderSize)) return 0;
  const int64_t v = int64_t{buf.LE32(pos + btrfs::kHeaderSize + 17)} + buf.LE32(pos + btrfs::kHeaderSize + 21) +
                    btrfs::kHeaderSize;
  return v > 0 && v % 512 == 0 && v <= btrfs::kMaxNodeSpan ? v : 0;
}

void TBtrfs::PartRecDoBeforeAnalyse() { PartRecClear(); }

void TBtrfs::PartRecClear() {
  FPartRecNodes.clear();
  FPartRecNodeIndex.clear();
  FPartRecFiles.clear();
  FPartRecFileIndex.clear();
  FPartRecListedElsewhere.clear();
  FPartRecLostRanges.clear();
  FPartRecNamedSubVolumes.clear();
  FPartRecLeavesByTree.clear();
}

void TBtrfs::PartRecAnalyseSectors(TBytesView buf, int32_t P, int64_t S0) {
  try {
    const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
    if (!p || !General) return;
    const int64_t B = Drives->GetBytesPerSector(p);
    if (B <= 0) return;
    std::vector<uint8_t> whole;
    for (int64_t k = 0; (k + 1) * B < static_cast<int64_t>(buf.Size); ++k) {
      const int64_t pos = k * B;
      if (!IsPartRecLeaf(buf, pos)) continue;
      int64_t NS = GuessNodeSize(buf, pos);
      const bool sized = NS > 0;
      TBytesView leaf = buf.Sub(pos, static_cast<int64_t>(buf.Size) - pos);
      if (NS <= 0) {
        NS = kDefaultNodeSize;
      } else if (pos + NS > static_cast<int64_t>(buf.Size)) {
        // A leaf running past the end of the chunk is read whole from its
        // own sector.
        if (!SetByteArrayLength(whole, (NS + B - 1) / B * B)) return;
        std::fill(whole.begin(), whole.end(), 0);
        General->ReadSectors(Drives->Get(P), S0 + k, static_cast<int64_t>(whole.size()) / B, whole.data(), true);
        leaf = TBytesView(whole);
      }
      // A leaf of a volume checksummed by crc32c (the other checksums fill
      // more than the first 4 of the 32 bytes) whose crc32c fails is not
      // one leaf's bytes: a write that tore, or space reused in part.
      if (sized && leaf.LE32(4) == 0 && leaf.LE64(8) == 0 && leaf.LE64(16) == 0 && leaf.LE64(24) == 0 &&
          !btrfs::ChecksumHolds(leaf.Sub(0, NS)))
        continue;
      PartRecAnalyseLeaf(P, leaf, S0 + k, NS);
      if (!AnalyseRunning) return;
    }
    ApplicationProcessMessages(false);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "Btrfs", e);
  }
}

void TBtrfs::PartRecAnalyseLeaf(int32_t P, TBytesView v, int64_t S, int64_t NS) {
  btrfs::TNodeHeader h;
  if (!btrfs::ReadNodeHeader(v, 0, h) || FPartRecListedElsewhere.count(h.FSUUID)) return;
  btrfs::TItems items;
  btrfs::ReadItems(v, 0, h, items);
  if (items.empty()) return;
  AddPartRecNode(h, items, S);
  NoteOldAllocations(h.FSUUID, items);
  for (const btrfs::TItem& it : items) {
    const btrfs::TKey& k = it.Key;
    switch (k.ItemType) {
      case btrfs::itInodeItem: PartRecInodeItem(P, h, it, NS); break;
      case btrfs::itInodeRef: PartRecInodeRef(P, h, it, NS); break;
      case btrfs::itDirItem: PartRecDirItem(P, h, it, NS); break;
      case btrfs::itExtentData: PartRecExtentItem(P, h, it, NS, S); break;
      case btrfs::itRootBackref: PartRecSubVolume(P, h, it, NS, k.Offset, k.ObjectID); break;
      case btrfs::itRootRef: PartRecSubVolume(P, h, it, NS, k.ObjectID, k.Offset); break;
      case btrfs::itDevItem: {
        TBtrfsDevItem dev;
        if (!btrfs::ReadDevItem(it.Data, 0, dev) || dev.FSUUID != h.FSUUID || IsZero(dev.UUID)) break;
        PDriveInfo d = Drives->Get(PartRecVolume(P, h.FSUUID, NS));
        if (d && IsZero(d->BtrfsInfo.DevItem.UUID)) d->BtrfsInfo.DevItem = dev;
        break;
      }
      case btrfs::itChunkItem: {
        TBtrfsChunk c;
        if (!btrfs::ReadChunkItem(it.Data, 0, c, k.Offset) || c.Items.empty() || c.MinimalIO == 0 ||
            c.MinimalIO % 512 != 0)
          break;
        PDriveInfo d = Drives->Get(PartRecVolume(P, h.FSUUID, NS));
        // A volume found by its superblock keeps the chunk map its own
        // chunk tree gave it.
        if (d && d->BtrfsInfo.Root <= 0 && d->BtrfsInfo.Chunks.size() < kMaxRebuiltChunks)
          btrfs::AddChunk(c, d->BtrfsInfo.Chunks);
        break;
      }
      default: break;
    }
    if (!AnalyseRunning) return;
  }
}

void TBtrfs::AddPartRecNode(const btrfs::TNodeHeader& h, const btrfs::TItems& items, int64_t S) {
  if (FPartRecNodes.size() >= kMaxPartRecNodes || items.empty()) return;
  if (!FPartRecNodeIndex.insert({h.FSUUID, h.LogicalAddress}).second) return;
  FPartRecNodes.push_back(
      {h.FSUUID, h.LogicalAddress, S, h.Owner, h.Generation, KeyOrder(items.front().Key), KeyOrder(items.back().Key)});
}

bool TBtrfs::NewerLeafSpans(const TBtrfsUUID& fsid, int64_t tree, int64_t generation, const btrfs::TKey& key) {
  if (FPartRecLeavesByTree.empty() && !FPartRecNodes.empty()) {
    for (size_t i = 0; i < FPartRecNodes.size(); ++i)
      FPartRecLeavesByTree[{FPartRecNodes[i].FSUUID, FPartRecNodes[i].Owner}].push_back(i);
    for (auto& [owner, leaves] : FPartRecLeavesByTree)
      std::sort(leaves.begin(), leaves.end(),
                [&](size_t a, size_t b) { return FPartRecNodes[a].FirstKey < FPartRecNodes[b].FirstKey; });
  }
  const auto at = FPartRecLeavesByTree.find({fsid, tree});
  if (at == FPartRecLeavesByTree.end()) return false;
  const std::vector<size_t>& leaves = at->second;
  const TKeyOrder k = KeyOrder(key);
  // The leaves whose first key is not past k, nearest first.
  auto it = std::upper_bound(leaves.begin(), leaves.end(), k,
                             [&](const TKeyOrder& x, size_t n) { return x < FPartRecNodes[n].FirstKey; });
  for (size_t looked = 0; it != leaves.begin() && looked < kMaxSpanLook; ++looked) {
    const TPartRecNode& n = FPartRecNodes[*--it];
    if (n.Generation > generation && k <= n.LastKey) return true;
  }
  return false;
}

int32_t TBtrfs::FindPartRecDrive(int32_t P, const TBtrfsUUID& fsid) const {
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return -1;
  for (int32_t s : p->SubDrives) {
    const TDriveInfo* d = Drives->Get(s);
    if (IsBtrfs(d) && d->BtrfsInfo.UUID == fsid) return s;
  }
  return -1;
}

int32_t TBtrfs::PartRecVolume(int32_t P, const TBtrfsUUID& fsid, int64_t NS) {
  const int32_t found = FindPartRecDrive(P, fsid);
  if (found >= 0) return found;
  try {
    const int32_t n = Drives->PartRecAddSubdrive(P, fsBtrfs);
    PDriveInfo d = Drives->Get(n);
    if (!d) return -1;
    d->BtrfsInfo.UUID = fsid;
    d->BtrfsInfo.SectorSize = static_cast<uint32_t>(Drives->GetBytesPerSector(d));
    d->BtrfsInfo.NodeSize = static_cast<uint32_t>(NS);
    d->BtrfsInfo.Root = 0;
    d->BtrfsInfo.ChunksFilled = true;
    return n;
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "Btrfs", e);
    return -1;
  }
}

TBtrfs::TPartRecFile* TBtrfs::PartRecFile(const btrfs::TNodeHeader& h, int64_t inode, int64_t NS) {
  const auto key = std::make_tuple(h.FSUUID, h.Owner, inode);
  auto it = FPartRecFileIndex.find(key);
  if (it != FPartRecFileIndex.end()) return &FPartRecFiles[it->second];
  if (FPartRecFiles.size() >= kMaxPartRecFiles) return nullptr;
  TPartRecFile f;
  f.FSUUID = h.FSUUID;
  f.NodeSize = static_cast<int32_t>(NS);
  f.SubVolumeID = h.Owner;
  f.ObjectID = inode;
  TFiles::ClearInfo(f.AFile.FileInfo, -1);
  f.AFile.ParentCluster = 0;
  f.AFile.FileInfo.FirstCluster = inode;
  FPartRecFiles.push_back(std::move(f));
  FPartRecFileIndex.emplace(key, FPartRecFiles.size() - 1);
  return &FPartRecFiles.back();
}

TFile* TBtrfs::PartRecTarget(TPartRecFile& f) {
  if (Files && !Files->IsWrongNumber(f.AddedFileNumber)) return Files->Get(f.AddedFileNumber);
  return &f.AFile;
}

int64_t TBtrfs::PartRecParent(const TPartRecFile& f, const TFile& target, int64_t parentInode) {
  if (&target == &f.AFile) return parentInode;
  PDriveInfo d = Drives ? Drives->Get(target.FileInfo.aDriveNumber) : nullptr;
  return d ? GetNewID(d, true, MapRootObjectID(parentInode), f.SubVolumeID) : parentInode;
}

void TBtrfs::PartRecInodeItem(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& it, int64_t NS) {
  btrfs::TInodeItem inode;
  if (it.Key.ObjectID <= btrfs::kFirstFreeObjectID || !btrfs::ReadInodeItem(it.Data, inode) ||
      inode.Kind == btrfs::ikOther)
    return;
  TPartRecFile* f = PartRecFile(h, it.Key.ObjectID, NS);
  if (!f) return;
  TFile* t = PartRecTarget(*f);
  if (!t || (t != &f->AFile && !t->FileInfo.blnDeleted)) return;
  TFileInfo& fi = t->FileInfo;
  // Old leaves hold old copies of an inode: the newest wins. Its change
  // time cannot tell: copies a second apart carry the same.
  const btrfs::TCopyAge age = btrfs::CopyAge(h.Generation, inode);
  if (f->RootTreeAdded && age < f->Age) return;
  f->Age = age;
  if (!f->DirItemAdded) fi.blnFolder = inode.Kind == btrfs::ikDirectory;
  fi.Atributes.blnReadOnly = (inode.Flags & btrfs::kInodeFlagReadOnly) != 0;
  fi.Atributes.blnCompressed = (inode.Flags & btrfs::kInodeFlagCompress) != 0;
  fi.aSize = fi.blnFolder ? 0 : std::max<int64_t>(0, inode.Size);
  fi.TimeStamp.dtAccessed = inode.Accessed;
  fi.TimeStamp.dtModified = inode.Modified;
  fi.TimeStamp.dtCreated = inode.Created;
  fi.TimeStamp.dtMetadataModified = inode.Changed;
  f->RootTreeAdded = true;
  if (f->DirItemAdded && t == &f->AFile) ReportPartRecFile(P, *f);
}

void TBtrfs::PartRecInodeRef(int32_t, const btrfs::TNodeHeader& h, const btrfs::TItem& it, int64_t NS) {
  if (it.Key.ObjectID <= btrfs::kFirstFreeObjectID) return;
  const std::string name = btrfs::ReadInodeRefName(it.Data);
  if (name.empty()) return;
  TPartRecFile* f = PartRecFile(h, it.Key.ObjectID, NS);
  // Leaves are met by address: an older leaf's name does not replace a
  // newer one's.
  if (!f || f->DirItemAdded || h.Generation < f->NameGeneration) return;
  TFile* t = PartRecTarget(*f);
  if (!t || (t != &f->AFile && !t->FileInfo.blnDeleted)) return;
  t->ParentCluster = PartRecParent(*f, *t, it.Key.Offset);
  t->FileInfo.strName = name;
  f->InodeRefAdded = true;
  f->NameGeneration = h.Generation;
  f->NameKey = it.Key;
}

void TBtrfs::PartRecDirItem(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& it, int64_t NS) {
  btrfs::TDirEntry e;
  if (!btrfs::ReadDirEntry(it.Data, e) || e.LocationType != btrfs::itInodeItem ||
      e.Inode <= btrfs::kFirstFreeObjectID || e.Type == 0 || e.Type > 7)
    return;
  TPartRecFile* f = PartRecFile(h, e.Inode, NS);
  if (!f || (f->DirItemAdded && h.Generation < f->NameGeneration)) return;
  TFile* t = PartRecTarget(*f);
  if (!t || (t != &f->AFile && !t->FileInfo.blnDeleted)) return;
  t->ParentCluster = PartRecParent(*f, *t, it.Key.ObjectID);
  t->FileInfo.blnFolder = e.Type == 2;
  t->FileInfo.strName = e.Name;
  f->DirItemAdded = true;
  f->NameGeneration = h.Generation;
  f->NameKey = it.Key;
  if (f->RootTreeAdded && t == &f->AFile) ReportPartRecFile(P, *f);
}

void TBtrfs::PartRecExtentItem(int32_t, const btrfs::TNodeHeader& h, const btrfs::TItem& it, int64_t NS, int64_t S) {
  TPartRecFile* f = PartRecFile(h, it.Key.ObjectID, NS);
  if (!f) return;
  TFile* t = PartRecTarget(*f);
  if (!t) return;
  int64_t v = S;
  if (t != &f->AFile) {
    // Only an entry read by sector takes a leaf's sector: a live file's
    // leaves are logical addresses, and a sector among them would be read
    // as one.
    if (t->FileInfo.FirstClusterInfo != fciSector) return;
    if (const TDriveInfo* d = Drives ? Drives->Get(t->FileInfo.aDriveNumber) : nullptr) v -= d->FirstSector;
  }
  auto& leaves = t->FileInfo.FirstClusters;
  if (leaves.size() < kMaxLeavesPerFile && std::find(leaves.begin(), leaves.end(), v) == leaves.end())
    leaves.push_back(v);
}

void TBtrfs::PartRecSubVolume(int32_t P, const btrfs::TNodeHeader& h, const btrfs::TItem& it, int64_t NS,
                              int64_t parentTree, int64_t id) {
  if (!Files) return;
  const TDriveInfo* p = Drives->Get(P);
  if (!p) return;
  int64_t dir = 0;
  std::string name;
  for (int32_t s : p->SubDrives) {
    PDriveInfo d = Drives->Get(s);
    if (!IsBtrfs(d) || d->BtrfsInfo.UUID != h.FSUUID) continue;
    const int64_t known = GetNewID(d, false, FC_ROOT, id);
    if (known < 0) continue;
    // The volume's walk met the subvolume's tree (a deleted snapshot the
    // cleaner has not dropped yet) but no name for it, which only an old
    // leaf of the root tree keeps: its files would wait in Lost and Found.
    // Only a volume still gathering (its known folders not yet handed to
    // Lost and Found) can tell that no folder has its number.
    constexpr size_t kMaxNamedSubVolumes = 4096;
    if (!d->FileFirstClusters.empty() && FPartRecNamedSubVolumes.size() < kMaxNamedSubVolumes &&
        FPartRecNamedSubVolumes.insert({s, id}).second &&
        std::find(d->FileFirstClusters.begin(), d->FileFirstClusters.end(), known) == d->FileFirstClusters.end() &&
        btrfs::ReadRootRef(it.Data, dir, name)) {
      TFileInfo fi;
      TFiles::ClearInfo(fi, s);
      fi.blnFolder = true;
      fi.blnDeleted = true;
      fi.FirstCluster = known;
      fi.strName = name;
      fi.IconIndex = GetStandardIcon(itDrive, true);
      Files->Add(fi, SubVolumeFolder(d, id, parentTree, dir), true);
    }
    return;
  }
  if (!btrfs::ReadRootRef(it.Data, dir, name)) return;
  const int32_t D = PartRecVolume(P, h.FSUUID, NS);
  PDriveInfo d = Drives->Get(D);
  if (!d) return;
  TFileInfo fi;
  TFiles::ClearInfo(fi, D);
  fi.blnFolder = true;
  fi.blnDeleted = true;
  fi.FirstCluster = GetNewID(d, true, FC_ROOT, id);
  fi.strName = name;
  fi.IconIndex = GetStandardIcon(itDrive, true);
  Files->Add(fi, SubVolumeFolder(d, id, parentTree, dir), true);
}

void TBtrfs::ReportPartRecFile(int32_t P, TPartRecFile& f) {
  if (!Files || !Files->IsWrongNumber(f.AddedFileNumber)) return;
  TBtrfsUUID fsid = f.FSUUID;
  const int32_t D = PartRecVolume(P, fsid, f.NodeSize);
  PDriveInfo d = Drives->Get(D);
  if (!d) return;
  TFile& a = f.AFile;
  a.FileInfo.aDriveNumber = D;
  a.FileInfo.FirstClusterInfo = fciSector;
  a.FileInfo.blnDeleted = true;
  a.ParentCluster = GetNewID(d, true, MapRootObjectID(a.ParentCluster), f.SubVolumeID);
  a.FileInfo.FirstCluster = GetNewID(d, true, MapRootObjectID(a.FileInfo.FirstCluster), f.SubVolumeID);
  for (int64_t& v : a.FileInfo.FirstClusters) v -= d->FirstSector;
  f.AddedFileNumber = Files->Add(a.FileInfo, a.ParentCluster, true);
}

void TBtrfs::PartRecAnalyseForNewDrive(int32_t P, int64_t N) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const TDriveInfo* p = Drives->Get(P);
    if (!p) return;
    const int64_t at = p->FirstSector + N;
    const auto& found = Drives->PartRecInfo.FoundDrives;
    for (size_t i = found.size(); i-- > 0;) {
      if (!IsBtrfs(&found[i]) || found[i].FirstSector + found[i].SectorsCount < at) continue;
      const int32_t M = Drives->PartRecInfo.MainDrive;
      // Its files listed already from loose leaves, as deleted ones read by
      // sector, would be listed a second time on a drive of their own.
      int32_t rebuilt = RebuiltPartRecDrive(P, found[i].BtrfsInfo.UUID);
      if (rebuilt < 0 && M != P) rebuilt = RebuiltPartRecDrive(M, found[i].BtrfsInfo.UUID);
      if (rebuilt >= 0) {
        PDriveInfo r = Drives->Get(rebuilt);
        const int64_t oldFirst = r->FirstSector;
        TBtrfsIDs ids = std::move(r->BtrfsInfo.IDs);
        Drives->PartRecApplyFoundDriveInfoToDrive(rebuilt, static_cast<int32_t>(i));
        r = Drives->Get(rebuilt);
        if (!r) return;
        r->BtrfsInfo.IDs = std::move(ids);
        ShiftSectorEntries(rebuilt, oldFirst - r->FirstSector);
        AnalyseFoundVolume(rebuilt, true);
        return;
      }
      const int32_t n = Drives->PartRecAddSubdrive(M, fsBtrfs);
      if (n < 0) return;
      Drives->PartRecApplyFoundDriveInfoToDrive(n, static_cast<int32_t>(i));
      AnalyseFoundVolume(n);
      return;
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "Btrfs", e);
  }
}

int32_t TBtrfs::RebuiltPartRecDrive(int32_t P, const TBtrfsUUID& fsid) const {
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return -1;
  for (int32_t s : p->SubDrives) {
    const TDriveInfo* d = Drives->Get(s);
    if (IsBtrfs(d) && d->BtrfsInfo.Root <= 0 && d->BtrfsInfo.UUID == fsid) return s;
  }
  return -1;
}

void TBtrfs::AnalyseFoundVolume(int32_t n, bool takeIn) {
  PDriveInfo d = Drives ? Drives->Get(n) : nullptr;
  if (!d) return;
  // A device of a volume another drive lists already: its trees and its
  // copies of the volume's leaves would list every file again.
  if (const int32_t other = VolumeListedElsewhere(d); other >= 0) {
    FPartRecListedElsewhere.insert(d->BtrfsInfo.UUID);
    if (General && General->OnMessage) General->OnMessage(TextListedWithVolume(Drives->Get(other)->Caption));
    return;
  }
  // A device that missed the volume's later transactions: the device of
  // the newest one lists the volume (see AnalyseSystem), and this one's
  // leaves are of an older state.
  if (const int32_t newer = NewerDevice(d); newer >= 0) {
    const TDriveInfo* o = Drives->Get(newer);
    FPartRecListedElsewhere.insert(d->BtrfsInfo.UUID);
    if (General && General->OnMessage)
      General->OnMessage(TextOlderDevice(d->Caption, d->BtrfsInfo.Generation, o->Caption, o->BtrfsInfo.Generation));
    return;
  }
  {
    // The numbers handed out to the files listed from loose leaves stay
    // theirs: the walk's entries of the same files then meet them.
    TBtrfsIDs ids;
    if (takeIn) ids = std::move(d->BtrfsInfo.IDs);
    DoBeforeAnalyse(d);
    if (takeIn) d->BtrfsInfo.IDs = std::move(ids);
  }
  try {
    if (!d->BtrfsInfo.ChunksFilled) ReadChunkTree(d);
    TWalkLists lists;
    if (AnalyseRunning) AnalyseVolume(n, false, lists);
    if (!lists.LostRanges.empty()) {
      TLostRanges& lost = FPartRecLostRanges[d->BtrfsInfo.UUID];
      for (auto& [tree, ranges] : lists.LostRanges) {
        std::vector<TKeyRange>& to = lost[tree];
        to.insert(to.end(), ranges.begin(), ranges.end());
      }
    }
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, n, "Btrfs", e);
  }
  DoAfterAnalyse(Drives->Get(n));
}

void TBtrfs::PartRecDoAfterAnalyse(int32_t P) {
  try {
    for (TPartRecFile& f : FPartRecFiles) {
      if (!AnalyseRunning) break;
      if (Files && !Files->IsWrongNumber(f.AddedFileNumber)) continue;
      // A file known only by its inode item has no name to list.
      if (f.DirItemAdded || (f.RootTreeAdded && f.InodeRefAdded)) ReportPartRecFile(P, f);
    }
    if (AnalyseRunning) PartRecMarkCommitted();
    if (AnalyseRunning) FixFirstSectors(P);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, P, "Btrfs", e);
  }
  PartRecClear();
}

int64_t TBtrfs::PartRecSuperGeneration(const TBtrfsUUID& fsid) const {
  if (!Drives) return 0;
  int64_t g = 0;
  const auto take = [&](const TDriveInfo* d) {
    if (IsBtrfs(d) && d->BtrfsInfo.UUID == fsid) g = std::max(g, d->BtrfsInfo.Generation);
  };
  for (int32_t k = 0; k < Drives->Count(); ++k) take(Drives->Get(k));
  for (const TDriveInfo& d : Drives->PartRecInfo.FoundDrives) take(&d);
  return g;
}

void TBtrfs::PartRecMarkCommitted() {
  if (!Files) return;
  // A tree block is written once per transaction, at its commit, and one
  // freed before its commit is not written: a leaf of the generation the
  // newest superblock names is part of the trees that superblock roots. A
  // file whose newest inode copy and whose name lie in such leaves stands,
  // though the trees themselves could not be read; one of an older leaf
  // may be of an earlier state, and stays listed as deleted.
  // Only for a volume whose trees listed nothing: where they were read,
  // what they do not list is gone, and what they list is listed already.
  const auto treesListed = [&](const TBtrfsUUID& fsid) {
    std::vector<int32_t> volumes;
    for (int32_t k = 0; k < Drives->Count(); ++k)
      if (const TDriveInfo* d = Drives->Get(k); IsBtrfs(d) && d->BtrfsInfo.UUID == fsid && d->BtrfsInfo.Root > 0)
        volumes.push_back(k);
    for (const TFile& f : Files->List)
      if (!f.FileInfo.blnDeleted && !f.FileInfo.blnFolder && !f.FileInfo.aDeepAnalyse &&
          f.FileInfo.FirstClusterInfo != fciSector &&
          std::find(volumes.begin(), volumes.end(), f.FileInfo.aDriveNumber) != volumes.end())
        return true;
    return false;
  };
  std::map<TBtrfsUUID, int64_t> committed;
  for (const TPartRecFile& f : FPartRecFiles) {
    if (Files->IsWrongNumber(f.AddedFileNumber)) continue;
    // File-system trees only: the top one and subvolumes.
    if (f.SubVolumeID != 5 && f.SubVolumeID < btrfs::kFirstFreeObjectID) continue;
    auto at = committed.find(f.FSUUID);
    if (at == committed.end())
      at = committed.emplace(f.FSUUID, treesListed(f.FSUUID) ? -1 : PartRecSuperGeneration(f.FSUUID)).first;
    const int64_t g = at->second;
    // No superblock of the volume was met and its trees listed nothing:
    // no commit tells which leaves are current. A file stands unless a
    // newer leaf of its tree, spanning the key of its name's item or of its
    // inode item, lacks it (a name whose inode item was not met is judged by
    // its name alone); its record is then not known to be the current one.
    const bool noCommit =
        g == 0 && !NewerLeafSpans(f.FSUUID, f.SubVolumeID, f.NameGeneration, f.NameKey) &&
        (!f.RootTreeAdded || !NewerLeafSpans(f.FSUUID, f.SubVolumeID, f.Age.Node, {f.ObjectID, btrfs::itInodeItem, 0}));
    if (!f.RootTreeAdded && !noCommit) continue;
    const auto lost = FPartRecLostRanges.find(f.FSUUID);
    // Its inode item's place in the trees could not be read: nothing shows
    // the file gone.
    const bool unread = lost != FPartRecLostRanges.end() &&
                        KeyLost(lost->second, f.SubVolumeID, {f.ObjectID, btrfs::itInodeItem, 0});
    if (!unread && !noCommit && (g <= 0 || f.Age.Node != g || f.NameGeneration != g)) continue;
    TFile* t = Files->Get(f.AddedFileNumber);
    if (!t || !t->FileInfo.blnDeleted || t->FileInfo.FirstClusterInfo != fciSector) continue;
    t->FileInfo.blnDeleted = false;
    // Not of the last commit: the file's current record is lost, and this
    // copy's size and bytes may be of an earlier state. With no commit to
    // judge by, on a volume the search read whole, an inode item no newer
    // leaf contradicts is the newest record there is: its bytes are given.
    // Where sectors of the volume could not be read, a newer copy may lie
    // there; a name met without an inode item has no bytes at all.
    const bool someUnread =
        (lost != FPartRecLostRanges.end() && !lost->second.empty()) || (General && General->FailedSectorTotal > 0);
    if ((unread || (noCommit && (!f.RootTreeAdded || someUnread))) && !t->FileInfo.blnFolder &&
        (g <= 0 || f.Age.Node != g))
      t->FileInfo.DataGone = dgRecordUnreadable;
    Files->UpdateIcon(f.AddedFileNumber);
  }
}

int64_t TBtrfs::GetNodeFirstSector(PDriveInfo d, const TPartRecNode& node) const {
  // The chunk holding the node; only layouts that keep a chunk's bytes in
  // one run on each device tell where the device starts.
  const TBtrfsChunks& chunks = d->BtrfsInfo.Chunks;
  auto it = std::upper_bound(chunks.begin(), chunks.end(), node.VirtualAddress,
                             [](int64_t v, const TBtrfsChunk& x) { return v < x.AddressVirtual; });
  if (it == chunks.begin()) return -1;
  --it;
  const int64_t inChunk = node.VirtualAddress - it->AddressVirtual;
  if (inChunk >= it->Size || (it->RaidType != rtJbod && it->RaidType != rt1)) return -1;
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (bps <= 0) return -1;
  const TBtrfsDevItem& own = d->BtrfsInfo.DevItem;
  for (const TBtrfsChunkItem& s : it->Items) {
    // The stripes on the searched device itself are the volume's own: with
    // no device item known, every stripe may be.
    if (!IsZero(own.UUID) && (s.DeviceID != own.ID || s.DeviceUUID != own.UUID)) continue;
    if (s.Offset < 0 || s.Offset > INT64_MAX / 2) continue;
    const int64_t byte = s.Offset + inChunk;
    if (byte % bps != 0) continue;
    const int64_t first = node.SectorNumber - byte / bps;
    if (first >= 0) return first;
  }
  return -1;
}

void TBtrfs::FixFirstSectors(int32_t P) {
  const TDriveInfo* p = Drives ? Drives->Get(P) : nullptr;
  if (!p) return;
  const std::vector<int32_t> subs = p->SubDrives;
  for (int32_t D : subs) {
    PDriveInfo d = Drives->Get(D);
    if (!IsBtrfs(d) || d->BtrfsInfo.Root > 0 || d->BtrfsInfo.Chunks.empty()) continue;
    std::map<int64_t, int64_t> votes;
    int64_t best = -1, bestCount = 0;
    for (const TPartRecNode& node : FPartRecNodes) {
      if (node.FSUUID != d->BtrfsInfo.UUID) continue;
      const int64_t first = GetNodeFirstSector(d, node);
      if (first < 0) continue;
      // The first value to reach the top count keeps it on a tie.
      if (const int64_t c = ++votes[first]; c > bestCount) {
        bestCount = c;
        best = first;
      }
    }
    if (best < 0 || best == d->FirstSector) continue;
    const int64_t shift = d->FirstSector - best;
    if (d->SectorsCount + shift <= 0) continue;
    d->FirstSector = best;
    d->DefaultFirstSector = best;
    d->SectorsCount += shift;
    d->DefaultSectorsCount = d->SectorsCount;
    ShiftSectorEntries(D, shift);
  }
}

void TBtrfs::ShiftSectorEntries(int32_t D, int64_t shift) {
  if (!Files || shift == 0) return;
  // Only this volume's sector-addressed entries move with it.
  for (TFile& f : Files->List)
    if (f.FileInfo.aDriveNumber == D && f.FileInfo.FirstClusterInfo == fciSector)
      for (int64_t& v : f.FileInfo.FirstClusters) v += shift;
}
