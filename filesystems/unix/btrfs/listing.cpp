// The walk of the root tree and every tree it names, and the file listing
// built from the inodes, names and directory entries met on the way.
#include <algorithm>
#include <optional>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"

namespace {
// Tree ids below this are internal trees; they share the top-level tree's
// name space.
constexpr int64_t kFirstSubvolume = 255;
constexpr int64_t kRootTreeID = 1;
// Nodes one analysis reads at most: far beyond any real volume's metadata
// (64 GiB of 16 KiB nodes), it ends a walk that hostile pointers would
// otherwise spread over every address of the volume.
constexpr size_t kMaxNodes = size_t{1} << 22;
// The most bytes of leaves one read takes.
constexpr int64_t kRunBytes = int64_t{1} << 20;

TBtrfs::TFileType TypeFromCode(uint8_t code) {
  switch (code) {
    case 1: return TBtrfs::ftRegularFile;
    case 2: return TBtrfs::ftDirectory;
    case 3: return TBtrfs::ftCharacterDevice;
    case 4: return TBtrfs::ftBlockDevice;
    case 5: return TBtrfs::ftFIFO;
    case 6: return TBtrfs::ftSocket;
    case 7: return TBtrfs::ftSymbolicLink;
    default: return TBtrfs::ftUnknown;
  }
}

int64_t NameSpace(int64_t subvolume) { return subvolume < kFirstSubvolume ? kFirstSubvolume : subvolume; }
}  // namespace

namespace {
uint64_t FileKeyHash(int64_t subvolume, int64_t inode) { return TBtrfsIDs::KeyHash(subvolume, inode); }
}  // namespace

namespace {
uint64_t NameKeyHash(int64_t subvolume, int64_t inode, int64_t parent, std::string_view name) {
  uint64_t h = std::hash<std::string_view>()(name);
  for (int64_t v : {subvolume, inode, parent}) h = (h ^ static_cast<uint64_t>(v)) * 0x9E3779B97F4A7C15ull;
  return h;
}
}  // namespace

uint64_t TBtrfs::TWalkLists::DirItemHash(const TDirItem& e) const {
  return NameKeyHash(e.SubVolumeID, e.ObjectID, e.ParentID, NameOf(e));
}

void TBtrfs::TWalkLists::MarkListed(int64_t subvolume, int64_t inode, int64_t parent, std::string_view name) {
  const int64_t at = DirItemKeys.Find(NameKeyHash(subvolume, inode, parent, name), [&](size_t p) {
    const TDirItem& o = DirItems[p];
    return o.SubVolumeID == subvolume && o.ObjectID == inode && o.ParentID == parent && NameOf(o) == name;
  });
  if (at < 0 || DirItems[static_cast<size_t>(at)].Listed) return;
  DirItems[static_cast<size_t>(at)].Listed = true;
  ++ListedItems;
  CompactDirItems();
}

void TBtrfs::TWalkLists::CompactDirItems() {
  if (ListedItems < TDirItems::kBlock || ListedItems * 2 < DirItems.size()) return;
  TDirItems kept;
  std::string names;
  size_t bytes = 0;
  for (size_t i = 0; i < DirItems.size(); ++i)
    if (!DirItems[i].Listed) bytes += DirItems[i].NameLength;
  names.reserve(bytes);
  for (size_t i = 0; i < DirItems.size(); ++i) {
    const TDirItem& e = DirItems[i];
    if (e.Listed) continue;
    TDirItem& k = kept.emplace_back();
    k = e;
    k.NameAt = names.size();
    names.append(NameOf(e));
  }
  DirItems = std::move(kept);
  Names.swap(names);
  ListedItems = 0;
  DirItemKeys.clear();
  for (size_t i = 0; i < DirItems.size(); ++i)
    if (!DirItemKeys.Add(DirItemHash(DirItems[i]), i, [&](size_t p) { return DirItemHash(DirItems[p]); })) {
      // An index that cannot take them all leaves the rest unmerged, as a
      // full one does while the walk gathers.
      while (DirItems.size() > i) DirItems.pop_back();
      break;
    }
}

void TBtrfs::TWalkLists::CompactFiles() {
  if (Open != kNoEntry || DeadFiles < btrfs::TChunkedList<TDirFile>::kBlock || DeadFiles * 2 < DirFiles.size()) return;
  btrfs::TChunkedList<TDirFile> kept;
  for (size_t i = 0; i < DirFiles.size(); ++i)
    if (!DirFiles[i].Added) kept.emplace_back() = std::move(DirFiles[i]);
  DirFiles = std::move(kept);
  DeadFiles = 0;
  FilesOf.clear();
  // In their old order, so each inode's chain runs as it did.
  for (size_t i = 0; i < DirFiles.size(); ++i)
    if (!SetNewest(i)) {
      while (DirFiles.size() > i) DirFiles.pop_back();
      break;
    }
}

size_t TBtrfs::TWalkLists::NewestOf(int64_t subvolume, int64_t inode) const {
  const int64_t at = FilesOf.Find(FileKeyHash(subvolume, inode), [&](size_t p) {
    return DirFiles[p].SubVolumeID == subvolume && DirFiles[p].Inode == inode;
  });
  return at < 0 ? kNoEntry : static_cast<size_t>(at);
}

bool TBtrfs::TWalkLists::SetNewest(size_t n) {
  TDirFile& f = DirFiles[n];
  const uint64_t h = FileKeyHash(f.SubVolumeID, f.Inode);
  const auto same = [&](size_t p) { return DirFiles[p].SubVolumeID == f.SubVolumeID && DirFiles[p].Inode == f.Inode; };
  const auto hashOf = [&](size_t p) { return FileKeyHash(DirFiles[p].SubVolumeID, DirFiles[p].Inode); };
  if (FilesOf.Find(h, same) >= 0) {
    const int64_t prev = FilesOf.Replace(h, n, same, hashOf);
    if (prev < 0) return false;
    f.PrevSame = static_cast<size_t>(prev);
    return true;
  }
  f.PrevSame = kNoEntry;
  return FilesOf.Add(h, n, hashOf);
}

size_t TBtrfs::TWalkLists::AppendFile(int64_t subvolume, int64_t inode) {
  TDirFile& f = DirFiles.emplace_back();
  f.SubVolumeID = subvolume;
  f.Inode = inode;
  f.AFile = std::make_unique<TFile>();
  TFiles::ClearInfo(f.AFile->FileInfo, -1);
  f.AFile->ParentCluster = 0;
  f.AFile->FileInfo.FirstCluster = inode;
  const size_t n = DirFiles.size() - 1;
  if (!SetNewest(n)) {
    DirFiles.pop_back();
    return kNoEntry;
  }
  return n;
}

void TBtrfs::TWalkLists::AddDirItem(int64_t subvolume, int64_t inode, int64_t parent, TFileType type,
                                    std::string_view name, bool live) {
  if (name.size() > UINT16_MAX) return;
  TDirItem e;
  e.SubVolumeID = subvolume;
  e.ObjectID = inode;
  e.ParentID = parent;
  e.FileType = type;
  e.Live = live;
  e.NameAt = Names.size();
  e.NameLength = static_cast<uint16_t>(name.size());
  Names.append(name);
  const uint64_t h = DirItemHash(e);
  const bool kept = DirItemKeys.Find(h, [&](size_t p) {
    const TDirItem& o = DirItems[p];
    return o.SubVolumeID == e.SubVolumeID && o.ObjectID == e.ObjectID && o.ParentID == e.ParentID &&
           NameOf(o) == NameOf(e);
  }) >= 0;
  if (!kept) {
    DirItems.push_back(e);
    if (DirItemKeys.Add(h, DirItems.size() - 1, [&](size_t p) { return DirItemHash(DirItems[p]); })) return;
    DirItems.pop_back();
  }
  Names.resize(e.NameAt);
}

void TBtrfs::TWalkLists::EntriesOf(int64_t subvolume, int64_t inode, std::vector<size_t>& out) const {
  out.clear();
  // Each link points to an earlier entry, so the chain ends.
  for (size_t k = NewestOf(subvolume, inode); k != kNoEntry; k = DirFiles[k].PrevSame) out.push_back(k);
  std::reverse(out.begin(), out.end());
}

void TBtrfs::AddLeaf(TFileInfo& AInfo, int64_t ALeaf) {
  // Nearly every file's extents lie in one leaf: its address is kept as the
  // first leaf rather than in FirstClusters, whose list would cost a heap
  // block for every file.
  if (FirstLeaf(AInfo) <= 0 && ALeaf > 0) {
    SetFirstLeaf(AInfo, ALeaf);
    return;
  }
  if (ALeaf == FirstLeaf(AInfo)) return;
  auto& leaves = AInfo.FirstClusters;
  if (std::find(leaves.begin(), leaves.end(), ALeaf) == leaves.end()) leaves.push_back(ALeaf);
}

bool TBtrfs::TreeLost(const TWalkLists& L, int64_t tree) {
  // The root tree lost a node: any tree's root item may have been in it.
  return L.LostTrees.count(tree) > 0 || L.LostTrees.count(kRootTreeID) > 0;
}

int64_t TBtrfs::MapRootObjectID(int64_t o) { return o == btrfs::kFirstFreeObjectID ? FC_ROOT : o; }

int64_t TBtrfs::SubVolumeFolder(PDriveInfo d, int64_t self, int64_t parentTree, int64_t dir) {
  // A name from a hostile root tree that points nowhere sensible stays at
  // the top, where the subvolume was before it knew its folder.
  if (parentTree <= 0 || parentTree == self || dir < btrfs::kFirstFreeObjectID) return FC_ROOT;
  const int64_t n = GetNewID(d, true, MapRootObjectID(dir), parentTree);
  return n < 0 ? FC_ROOT : n;
}

int64_t TBtrfs::GetNewID(PDriveInfo d, bool ACreate, int64_t o, int64_t s) {
  if (!d) return -1;
  s = NameSpace(s);
  TBtrfsIDs& ids = d->BtrfsInfo.IDs;
  if (const int64_t at = ids.Find(s, o); at >= 0) return ids.List[static_cast<size_t>(at)].NewID;
  if (!ACreate) return -1;
  const int64_t n = s == kFirstSubvolume && o == FC_ROOT ? FC_ROOT : static_cast<int64_t>(ids.List.size());
  if (!ids.Add({s, o, n})) return -1;
  return n;
}

int64_t TBtrfs::GetObjectID(const TDriveInfo* d, int64_t n) const {
  if (!d || n < 0 || n >= static_cast<int64_t>(d->BtrfsInfo.IDs.List.size())) return -1;
  return d->BtrfsInfo.IDs.List[static_cast<size_t>(n)].ObjectID;
}

bool TBtrfs::IsAnalysedNode(int64_t a, bool add) {
  if (FAnalysedNodes.count(a)) return true;
  if (add) FAnalysedNodes.insert(a);
  return false;
}

bool TBtrfs::IsWalkedNode(int64_t tree, int64_t a) {
  // A snapshot shares its nodes with its source: a node is walked once for
  // every tree that reaches it, as its items belong to each of them.
  if (!FWalkedNodes.insert({tree, a}).second) return true;
  FAnalysedNodes.insert(a);
  return false;
}

void TBtrfs::DoBeforeAnalyse(PDriveInfo d) {
  if (d) d->BtrfsInfo.IDs.clear();
  FAnalysedNodes.clear();
  FWalkedNodes.clear();
  // The numbers are handed out afresh: extents cached under an old number
  // would belong to another file now.
  FLastFileExtents = TLastFileExtents();
  FUsedExtents = TUsedExtents();
}

void TBtrfs::DoAfterAnalyse(PDriveInfo) {
  FAnalysedNodes.clear();
  FWalkedNodes.clear();
}

void TBtrfs::ReadTreeNodes(PDriveInfo d, TWalkLists& L, int64_t treeID, uint8_t* dest, int64_t a, int64_t bytes,
                           const TKeyRange& range) {
  const int64_t failed = General ? General->FailedSectorTotal : 0;
  const int64_t unread = General ? General->LastUnreadBytes : 0;
  const int64_t got = ReadNodes(d, dest, a, bytes);
  // The log's trees only add to the committed ones, which stay whole.
  if (L.InLog || L.Stale) return;
  if (got < bytes || (General && (General->FailedSectorTotal > failed || General->LastUnreadBytes > unread))) {
    L.LostTrees.insert(treeID);
    // Past this many lost nodes in one tree, the whole tree counts as lost.
    constexpr size_t kMaxLostRanges = 4096;
    std::vector<TKeyRange>& lost = L.LostRanges[treeID];
    if (lost.size() < kMaxLostRanges) lost.push_back(range);
    else lost.assign(1, TKeyRange());
  }
}

bool TBtrfs::KeyLost(const TLostRanges& lost, int64_t tree, const btrfs::TKey& key) {
  const auto holds = [&](int64_t t, const TKeyOrder& k) {
    const auto at = lost.find(t);
    return at != lost.end() &&
           std::any_of(at->second.begin(), at->second.end(), [&](const TKeyRange& r) { return r.Holds(k); });
  };
  if (holds(tree, KeyOrder(key))) return true;
  // The tree's root item lay in a lost node of the root tree: none of the
  // tree was read.
  return holds(kRootTreeID, KeyOrder({tree, btrfs::itRootItem, 0})) ||
         holds(kRootTreeID, KeyOrder({tree, btrfs::itRootItem, -1}));
}

void TBtrfs::WalkTree(PDriveInfo d, TWalkLists& L, int parentLevel, int64_t treeID, bool showProgress,
                      bool followRoots, int64_t a, const TKeyRange& range) {
  if (a <= 0 || FWalkedNodes.size() >= kMaxNodes || IsWalkedNode(treeID, a)) return;
  const int64_t size = d->BtrfsInfo.NodeSize;
  std::vector<uint8_t> node;
  if (size <= 0 || !SetByteArrayLength(node, size)) return;
  ReadTreeNodes(d, L, treeID, node.data(), a, size, range);
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  WalkNode(d, L, parentLevel, treeID, showProgress, followRoots, a, node, range);
}

void TBtrfs::WalkNode(PDriveInfo d, TWalkLists& L, int parentLevel, int64_t treeID, bool showProgress,
                      bool followRoots, int64_t a, std::vector<uint8_t>& node, const TKeyRange& range) {
  const int64_t size = d->BtrfsInfo.NodeSize;
  const TBytesView v(node);
  btrfs::TNodeHeader h;
  if (!btrfs::ReadNodeHeader(v, 0, h) || h.Level > btrfs::kMaxLevel) return;
  if (parentLevel >= 0 && h.Level != parentLevel - 1) return;
  MarkMetadataChunk(d, a);
  if (h.Level == 0) {
    WalkLeaf(d, v, L, showProgress, followRoots, h, a, treeID);
    return;
  }
  btrfs::TPointers ptrs;
  btrfs::ReadKeyPointers(v, 0, h, ptrs);
  node.clear();
  node.shrink_to_fit();
  // Leaves written together lie one after another: a run of them under
  // this node is read at once, up to kRunBytes.
  const size_t most = h.Level == 1 ? static_cast<size_t>(std::max<int64_t>(1, kRunBytes / size)) : 1;
  std::vector<uint8_t> run, leaf;
  // The keys under children i up to j: from child i's first key to child
  // j's, the last child's reaching as far as this node's own range.
  const auto under = [&](size_t i, size_t j) {
    TKeyRange r = range;
    r.From = KeyOrder(ptrs[i].Key);
    if (j < ptrs.size()) {
      r.To = KeyOrder(ptrs[j].Key);
      r.ToEnd = false;
    }
    return r;
  };
  for (size_t i = 0; i < ptrs.size();) {
    size_t j = i + 1;
    while (j < ptrs.size() && j - i < most && ptrs[j - 1].LogicalAddress > 0 &&
           ptrs[j - 1].LogicalAddress <= INT64_MAX - size && ptrs[j].LogicalAddress == ptrs[j - 1].LogicalAddress + size)
      ++j;
    if (j - i == 1) {
      WalkTree(d, L, h.Level, treeID, false, followRoots, ptrs[i].LogicalAddress, under(i, j));
    } else {
      const int64_t bytes = static_cast<int64_t>(j - i) * size;
      if (!SetByteArrayLength(run, bytes)) return;
      std::fill(run.begin(), run.end(), 0);
      ReadTreeNodes(d, L, treeID, run.data(), ptrs[i].LogicalAddress, bytes, under(i, j));
      for (size_t k = i; k < j; ++k) {
        const int64_t c = ptrs[k].LogicalAddress;
        if (FWalkedNodes.size() >= kMaxNodes || IsWalkedNode(treeID, c)) continue;
        const auto from = run.begin() + static_cast<std::ptrdiff_t>(k - i) * size;
        leaf.assign(from, from + size);
        WalkNode(d, L, h.Level, treeID, false, followRoots, c, leaf, under(k, k + 1));
        ApplicationProcessMessages(false);
        if (!AnalyseRunning) return;
      }
    }
    if (showProgress && OnAnalyseProgressChanged)
      OnAnalyseProgressChanged(0.2 * static_cast<double>(j) / static_cast<double>(ptrs.size()));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
    i = j;
  }
}

void TBtrfs::WalkLeaf(PDriveInfo d, TBytesView buf, TWalkLists& L, bool showProgress, bool followRoots,
                      const btrfs::TNodeHeader& h, int64_t a, int64_t owner) {
  // The owner is the tree the leaf was reached from, not the header's owner:
  // a snapshot's leaves keep the owner of the subvolume that wrote them.
  btrfs::TItems items;
  btrfs::ReadItems(buf, 0, h, items);
  // An old leaf of the newest commit, in a tree the walk could not read
  // whole: a tree block is written once per transaction, at its commit, and
  // one freed before its commit is never written, so the leaf belongs to
  // the trees that commit roots and what it holds stands.
  const bool committed = L.Stale && d && d->BtrfsInfo.Generation > 0 && h.Generation == d->BtrfsInfo.Generation &&
                         TreeLost(L, owner);
  int64_t roots = 0, rootsDone = 0;
  if (showProgress)
    roots = std::count_if(items.begin(), items.end(),
                          [](const btrfs::TItem& i) { return i.Key.ItemType == btrfs::itRootItem; });
  // The last entry of (owner, inode) that is not reported yet, or nullptr.
  // The open entry is the newest of its inode: the items that follow its
  // inode item find it without a search.
  const auto open = [&](int64_t inode) -> TDirFile* {
    if (L.Open == kNoEntry || L.OpenOwner != owner) return nullptr;
    TDirFile& f = L.DirFiles[L.Open];
    return f.Inode == inode && !f.Added && f.AFile ? &f : nullptr;
  };
  const auto pending = [&](int64_t inode) -> TDirFile* {
    if (TDirFile* f = open(inode)) return f;
    for (size_t k = L.NewestOf(owner, inode); k != kNoEntry; k = L.DirFiles[k].PrevSame)
      if (!L.DirFiles[k].Added && L.DirFiles[k].AFile) return &L.DirFiles[k];
    return nullptr;
  };
  for (const btrfs::TItem& item : items) {
    const btrfs::TKey& k = item.Key;
    // Items come in key order: once they pass to another inode, the open
    // one has all its items and goes to the file list.
    if (L.Open != kNoEntry && (L.OpenOwner != owner || L.DirFiles[L.Open].Inode != k.ObjectID)) CloseOpenFile(d, L);
    switch (k.ItemType) {
      case btrfs::itInodeItem: {
        btrfs::TInodeItem inode;
        if (!btrfs::ReadInodeItem(item.Data, inode) || inode.Kind == btrfs::ikOther) break;
        const btrfs::TCopyAge age = btrfs::CopyAge(h.Generation, inode);
        // Old leaves hold a copy of the inode from each transaction that
        // changed it, met in the order of their addresses, not of their
        // age: one entry gathers them all (and the extents of each), the
        // newest copy's fields standing.
        TDirFile* copy = nullptr;
        if (L.Stale)
          for (size_t j = L.NewestOf(owner, k.ObjectID); j != kNoEntry && !copy; j = L.DirFiles[j].PrevSame)
            if (TDirFile& f = L.DirFiles[j]; f.StaleCopy && f.HasInode && !f.Added && f.AFile) copy = &f;
        if (copy) {
          if (!(copy->Age < age)) break;
        } else {
          if (L.Stale || L.DirFiles.empty() || L.DirFiles.back().SubVolumeID != owner ||
              L.DirFiles.back().Inode != k.ObjectID || !L.DirFiles.back().AFile) {
            if (L.AppendFile(owner, k.ObjectID) == kNoEntry) break;
          }
          copy = &L.DirFiles.back();
        }
        copy->HasInode = true;
        copy->StaleCopy = L.Stale;
        copy->Age = age;
        // The copy of the newest commit, or one whose place in the live
        // tree could not be read: nothing shows the file gone.
        if (committed || (L.Stale && KeyLost(L.LostRanges, owner, k))) copy->Unread = true;
        if (L.Drive >= 0 && !L.Stale) {
          L.Open = L.DirFiles.size() - 1;
          L.OpenOwner = owner;
        }
        TFileInfo& fi = copy->AFile->FileInfo;
        fi.blnFolder = inode.Kind == btrfs::ikDirectory;
        fi.Atributes.blnReadOnly = (inode.Flags & btrfs::kInodeFlagReadOnly) != 0;
        fi.Atributes.blnCompressed = (inode.Flags & btrfs::kInodeFlagCompress) != 0;
        // A directory's size counts its names twice over; it means nothing to a user.
        fi.aSize = fi.blnFolder ? 0 : std::max<int64_t>(0, inode.Size);
        fi.TimeStamp.dtAccessed = inode.Accessed;
        fi.TimeStamp.dtModified = inode.Modified;
        fi.TimeStamp.dtCreated = inode.Created;
        fi.TimeStamp.dtMetadataModified = inode.Changed;
        break;
      }
      case btrfs::itInodeRef: {
        std::string name = btrfs::ReadInodeRefName(item.Data);
        if (name.empty()) break;
        bool taken = false;
        if (L.Stale) {
          // Old copies of one inode gather in one entry whose newest copy's
          // size and extents stand: the name is the one that copy's leaf
          // gives, not an older one (the file renamed since, the bytes of
          // its later name would pass for the old name's).
          for (size_t j = L.NewestOf(owner, k.ObjectID); j != kNoEntry; j = L.DirFiles[j].PrevSame) {
            TDirFile& f = L.DirFiles[j];
            if (f.Added || !f.AFile || !f.StaleCopy) continue;
            if (f.AFile->FileInfo.strName.empty() ||
                (f.Age.Node == h.Generation && f.NameGeneration < h.Generation)) {
              f.AFile->ParentCluster = k.Offset;
              f.AFile->FileInfo.strName = std::move(name);
              f.NameGeneration = h.Generation;
              taken = true;
            }
            break;
          }
          if (taken) break;
        }
        if (TDirFile* f = open(k.ObjectID); f && f->AFile->FileInfo.strName.empty()) {
          f->AFile->ParentCluster = k.Offset;
          f->AFile->FileInfo.strName = std::move(name);
          break;
        }
        for (size_t j = L.NewestOf(owner, k.ObjectID); j != kNoEntry; j = L.DirFiles[j].PrevSame) {
          TDirFile& f = L.DirFiles[j];
          if (f.Added || !f.AFile || !f.AFile->FileInfo.strName.empty()) continue;
          f.AFile->ParentCluster = k.Offset;
          f.AFile->FileInfo.strName = name;
          break;
        }
        break;
      }
      case btrfs::itDirItem: {
        btrfs::TDirEntry e;
        if (!btrfs::ReadDirEntry(item.Data, e) || e.LocationType != btrfs::itInodeItem || e.Inode <= 0) break;
        const TFileType t = TypeFromCode(e.Type);
        if (t != ftDirectory && t != ftRegularFile) break;
        L.AddDirItem(owner, e.Inode, k.ObjectID, t, e.Name, !L.Stale);
        break;
      }
      case btrfs::itDirLogIndex: {
        // The log's record of a folder's index numbers logged whole: from
        // the key's offset to the 8-byte end in the item.
        constexpr size_t kMaxLogRanges = 1 << 16;
        if (L.InLog && item.Data.Contains(0, 8) && L.LogIndexRanges.size() < kMaxLogRanges) {
          const uint64_t first = static_cast<uint64_t>(k.Offset), last = item.Data.LE64(0);
          if (first <= last) L.LogIndexRanges[{owner, k.ObjectID}].push_back({first, last});
        }
        break;
      }
      case btrfs::itDirIndex: {
        constexpr size_t kMaxLogIndexes = 1 << 20;
        if (L.InLog) {
          if (L.LogIndexes.size() < kMaxLogIndexes) L.LogIndexes.insert({owner, k.ObjectID, k.Offset});
          break;
        }
        if (L.Stale || L.LogIndexRanges.empty()) break;
        const auto ranges = L.LogIndexRanges.find({owner, k.ObjectID});
        if (ranges == L.LogIndexRanges.end()) break;
        const uint64_t index = static_cast<uint64_t>(k.Offset);
        const bool logged = std::any_of(ranges->second.begin(), ranges->second.end(),
                                        [&](const auto& r) { return index >= r.first && index <= r.second; });
        btrfs::TDirEntry e;
        if (logged && !L.LogIndexes.count({owner, k.ObjectID, index}) && btrfs::ReadDirEntry(item.Data, e) &&
            e.LocationType == btrfs::itInodeItem && e.Inode > 0 && L.LogRemoved.size() < kMaxLogIndexes)
          L.LogRemoved.insert({owner, e.Inode, k.ObjectID});
        break;
      }
      case btrfs::itExtentData: {
        if (TDirFile* f = pending(k.ObjectID)) AddLeaf(f->AFile->FileInfo, a);
        break;
      }
      case btrfs::itRootItem: {
        int64_t root = 0;
        // Only the root tree names trees; a root item met anywhere else is
        // not followed, so hostile trees cannot nest without end.
        if (followRoots && btrfs::ReadRootItem(item.Data, root)) {
          // A deleted subvolume keeps its root item until the cleaner has
          // freed its whole tree; no name leads to it any more.
          constexpr size_t kMaxDeadTrees = 1 << 16;
          if (k.ObjectID >= kFirstSubvolume && btrfs::IsDeadRoot(item.Data) && L.DeadTrees.size() < kMaxDeadTrees)
            L.DeadTrees.insert(k.ObjectID);
          if (L.Open != kNoEntry) CloseOpenFile(d, L);
          WalkTree(d, L, -1, k.ObjectID, false, false, root, TKeyRange());
          if (L.Open != kNoEntry) CloseOpenFile(d, L);
        }
        if (showProgress && OnAnalyseProgressChanged)
          OnAnalyseProgressChanged(0.2 * std::min(1.0, static_cast<double>(++rootsDone) / static_cast<double>(roots)));
        ApplicationProcessMessages(false);
        if (!AnalyseRunning) return;
        break;
      }
      case btrfs::itRootBackref:
      case btrfs::itRootRef: {
        const int64_t id = k.ItemType == btrfs::itRootRef ? k.Offset : k.ObjectID;
        if (L.SubVolumeIDs.count(id)) break;
        TSubVolume s;
        s.ID = id;
        s.ParentTree = k.ItemType == btrfs::itRootRef ? k.ObjectID : k.Offset;
        if (!btrfs::ReadRootRef(item.Data, s.SubtreeID, s.Name)) break;
        L.SubVolumeIDs.insert(id);
        L.SubVolumes.push_back(std::move(s));
        break;
      }
      default:
        break;
    }
  }
}

bool TBtrfs::ListedUnder(const TWalkLists& L, const TDirItem& AItem) {
  PDriveInfo d = Drives ? Drives->Get(L.ListDrive) : nullptr;
  if (!d || !Files) return false;
  const TBtrfsIDs& ids = d->BtrfsInfo.IDs;
  const int64_t self = ids.Find(NameSpace(AItem.SubVolumeID), MapRootObjectID(AItem.ObjectID));
  const int64_t parent = ids.Find(NameSpace(AItem.SubVolumeID), MapRootObjectID(AItem.ParentID));
  if (self < 0 || parent < 0) return false;
  TFileInfo fi;
  TFiles::ClearInfo(fi, L.ListDrive);
  fi.FirstCluster = ids.List[static_cast<size_t>(self)].NewID;
  fi.strName = L.NameOf(AItem);
  const int64_t parentID = ids.List[static_cast<size_t>(parent)].NewID;
  // The name of a file listed already, folder or not: a second entry for it
  // would only wait to be dropped as a duplicate.
  for (const bool folder : {false, true}) {
    fi.blnFolder = folder;
    if (Files->GetAddedNumber(fi, parentID) >= 0) return true;
  }
  return false;
}

int32_t TBtrfs::LiveFileOf(const TWalkLists& L, int64_t ASubVolume, int64_t AInode) {
  PDriveInfo d = Drives ? Drives->Get(L.ListDrive) : nullptr;
  if (!d) return -1;
  const int64_t at = d->BtrfsInfo.IDs.Find(NameSpace(ASubVolume), MapRootObjectID(AInode));
  if (at < 0) return -1;
  const int64_t id = d->BtrfsInfo.IDs.List[static_cast<size_t>(at)].NewID;
  return id >= 0 && static_cast<size_t>(id) < L.LiveFile.size() ? L.LiveFile[static_cast<size_t>(id)] : -1;
}

void TBtrfs::MergeDirItems(TWalkLists& L) {
  std::vector<size_t> same;
  for (size_t i = 0; i < L.DirItems.size(); ++i) {
    const TDirItem& it = L.DirItems[i];
    if (it.Listed) continue;
    if (L.ListDrive >= 0 && ListedUnder(L, it)) continue;
    const std::string_view name = L.NameOf(it);
    TDirFile* found = nullptr;
    // A file of this inode listed live, whose further names are hard links:
    // the list's entry, or a link gathered and not listed yet.
    const int32_t liveListed = L.ListDrive >= 0 ? LiveFileOf(L, it.SubVolumeID, it.ObjectID) : -1;
    std::optional<size_t> live;
    L.EntriesOf(it.SubVolumeID, it.ObjectID, same);
    for (size_t k : same) {
      TDirFile& f = L.DirFiles[k];
      // Taken by the list: the look-up above answered for it.
      if (f.Added || !f.AFile) continue;
      if (!live && f.HasInode && f.Link && !f.AFile->FileInfo.blnFolder) live = k;
      if (f.AFile->ParentCluster != 0 && f.AFile->ParentCluster != it.ParentID) continue;
      found = &f;
      break;
    }
    const TFile* listedAs = liveListed >= 0 && Files ? Files->Get(liveListed) : nullptr;
    if (found) {
      // Its inode item read from the live tree, its own name lost with a
      // node that could not be read: the live name stands for it.
      if (it.Live && found->HasInode && !found->StaleCopy && TreeLost(L, it.SubVolumeID)) {
        found->Unread = true;
        found->AFile->FileInfo.blnDeleted = false;
      }
      found->AFile->FileInfo.blnFolder = it.FileType == ftDirectory;
      if (found->AFile->ParentCluster == 0) found->AFile->ParentCluster = it.ParentID;
      if (found->AFile->FileInfo.strName.empty()) found->AFile->FileInfo.strName = name;
    } else if ((listedAs || live) && it.Live && it.FileType == ftRegularFile) {
      // Another name of a live file: a hard link, with the same data.
      TDirFile copy;
      copy.SubVolumeID = it.SubVolumeID;
      copy.Inode = it.ObjectID;
      copy.HasInode = true;
      if (listedAs) {
        // The list's entry holds its data, under the numbers the list knows
        // it by.
        copy.AFile = std::make_unique<TFile>(*listedAs);
        copy.AFile->FileInfo.FirstCluster = it.ObjectID;
      } else {
        copy.AFile = std::make_unique<TFile>(*L.DirFiles[*live].AFile);
      }
      copy.Link = true;
      copy.AFile->ParentCluster = it.ParentID;
      copy.AFile->FileInfo.strName = name;
      copy.AFile->FileInfo.blnDeleted = false;
      L.DirFiles.push_back(std::move(copy));
      if (!L.SetNewest(L.DirFiles.size() - 1)) return;
    } else {
      // A name whose inode item was not met: a deleted file. Unless the
      // live tree that holds the name lost a node to an unreadable read:
      // the inode item may lie there, and the file stands, its record
      // unread.
      const bool unread = it.Live && TreeLost(L, it.SubVolumeID);
      const size_t n = L.AppendFile(it.SubVolumeID, it.ObjectID);
      if (n == kNoEntry) return;
      TDirFile& f = L.DirFiles[n];
      f.Unread = unread;
      f.AFile->ParentCluster = it.ParentID;
      f.AFile->FileInfo.blnFolder = it.FileType == ftDirectory;
      f.AFile->FileInfo.blnDeleted = !unread;
      if (unread && !f.AFile->FileInfo.blnFolder) f.AFile->FileInfo.DataGone = dgRecordUnreadable;
      f.AFile->FileInfo.strName = name;
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

void TBtrfs::AddSubVolumes(int32_t D, TWalkLists& L, bool deleted) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return;
  for (TSubVolume& s : L.SubVolumes) {
    if (s.Added) continue;
    TFileInfo fi;
    TFiles::ClearInfo(fi, D);
    fi.blnFolder = true;
    fi.blnDeleted = deleted;
    fi.FirstCluster = GetNewID(d, true, FC_ROOT, s.ID);
    fi.strName = s.Name;
    fi.IconIndex = GetStandardIcon(itDrive, deleted);
    const int32_t n = Files->Add(fi, SubVolumeFolder(d, s.ID, s.ParentTree, s.SubtreeID), true);
    // The folder the partition search listed as deleted from a loose leaf
    // before this volume's superblock was met: the tree shows it stands.
    if (TFile* o = deleted ? nullptr : Files->Get(n); o && o->FileInfo.blnDeleted) {
      o->FileInfo.blnDeleted = false;
      o->FileInfo.IconIndex = fi.IconIndex;
    }
    s.Added = true;
  }
}

TFile TBtrfs::NumberedEntry(PDriveInfo d, int32_t D, const TDirFile& f) {
  TFile out = *f.AFile;
  out.ParentCluster = GetNewID(d, true, MapRootObjectID(f.AFile->ParentCluster), f.SubVolumeID);
  out.FileInfo.FirstCluster = GetNewID(d, true, MapRootObjectID(f.AFile->FileInfo.FirstCluster), f.SubVolumeID);
  out.FileInfo.aDriveNumber = D;
  return out;
}

const std::string& TBtrfs::NameOf(const TDirFile& f) {
  static const std::string none;
  if (f.AFile) return f.AFile->FileInfo.strName;
  const TFile* e = Files ? Files->Get(f.FileNumber) : nullptr;
  return e ? e->FileInfo.strName : none;
}

void TBtrfs::NoteLiveFile(TWalkLists& L, const TFile& AEntry, int32_t ANumber) {
  const TFileInfo& fi = AEntry.FileInfo;
  if (fi.blnFolder || fi.blnDeleted || fi.FirstCluster < 0) return;
  const auto at = static_cast<size_t>(fi.FirstCluster);
  if (at >= L.LiveFile.size()) {
    if (at >= TBtrfsIDs::kMaxEntries) return;
    L.LiveFile.resize(std::max(at + 1, L.LiveFile.size() * 2), -1);
  }
  if (L.LiveFile[at] < 0) L.LiveFile[at] = ANumber;
}

bool TBtrfs::AddDirFile(PDriveInfo d, int32_t D, TWalkLists& L, TDirFile& f, bool deleted, bool final) {
  if (f.Added || !f.AFile || !Files) return false;
  TFileInfo& fi = f.AFile->FileInfo;
  if ((!final && f.AFile->ParentCluster == 0) || fi.strName.empty()) {
    fi.blnDeleted = true;  // waits for the deleted-file pass
    return false;
  }
  fi.blnDeleted = deleted && !f.Link && !f.Unread;
  // An old copy that stands only because its place in the live tree could
  // not be read: the file's current record is lost, and the old copy's
  // size and bytes may be of an earlier state.
  if (f.Unread && f.StaleCopy && !fi.blnFolder && d && f.Age.Node != d->BtrfsInfo.Generation)
    fi.DataGone = dgRecordUnreadable;
  // A name the log's replay removes: the file is deleted as the kernel's
  // mount shows the volume.
  if (!fi.blnDeleted && !L.LogRemoved.empty() && L.LogRemoved.count({f.SubVolumeID, f.Inode, f.AFile->ParentCluster}))
    fi.blnDeleted = true;
  if (!L.DeadTrees.empty() && L.DeadTrees.count(f.SubVolumeID)) fi.blnDeleted = true;
  f.Added = true;
  ++L.DeadFiles;
  // Every tree's root directory carries the name "..".
  if (fi.strName == "..") return false;
  const TFile e = NumberedEntry(d, D, f);
  const int32_t listed = Files->GetAddedNumber(e.FileInfo, e.ParentCluster);
  if (listed >= 0) {
    if (f.HasInode) NoteLiveFile(L, e, listed);
    TFile* o = Files->Get(listed);
    // A file the partition search listed live from a loose leaf of the last
    // commit keeps that entry's data over one whose record was not read.
    if (o && o->FileInfo.FirstClusterInfo == fciSector && !e.FileInfo.blnDeleted &&
        !(f.Unread && !o->FileInfo.blnDeleted)) {
      // Listed by the partition search from a loose leaf, before this
      // volume's trees were read, as a file read by sector: the trees show
      // it stands, and how to read it.
      o->FileInfo = e.FileInfo;
      Files->UpdateIcon(listed);
      f.Parent = f.AFile->ParentCluster;
      f.FileNumber = listed;
      f.AFile.reset();
      return true;
    }
    if (!o || o->FileInfo.blnFolder || !o->FileInfo.blnDeleted) return false;
    const auto age = L.StaleAges.find(listed);
    if (f.StaleCopy && age != L.StaleAges.end() && age->second < f.Age) {
      // A newer copy of a file an earlier chunk's old leaves listed: its
      // size and times stand, and its leaves join the listed ones (the
      // extents' own generations settle what overlaps).
      TFileInfo& shown = o->FileInfo;
      const TFileInfo& newer = e.FileInfo;
      shown.aSize = newer.aSize;
      shown.TimeStamp = newer.TimeStamp;
      shown.Atributes.blnReadOnly = newer.Atributes.blnReadOnly;
      shown.Atributes.blnCompressed = newer.Atributes.blnCompressed;
      // The copy of the newest commit: the file stands.
      if (!newer.blnDeleted && shown.blnDeleted) {
        shown.blnDeleted = false;
        if (newer.DataGone != dgNone) shown.DataGone = newer.DataGone;
        Files->UpdateIcon(listed);
      }
      if (FirstLeaf(newer) > 0) AddLeaf(shown, FirstLeaf(newer));
      for (int64_t leaf : newer.FirstClusters) AddLeaf(shown, leaf);
      age->second = f.Age;
    } else if (o->FileInfo.aSize <= 0) {
      // A deleted copy listed without data takes the data of a later one.
      o->FileInfo.FirstClusters = e.FileInfo.FirstClusters;
      SetFirstLeaf(o->FileInfo, FirstLeaf(e.FileInfo));
      o->FileInfo.aSize = e.FileInfo.aSize;
    }
    return false;
  }
  // Old copies of an inode that now stands under another name (renamed,
  // or its number given to a later file): the newest copy's size and
  // extents may be of a time after this name was given up, so nothing
  // shows which bytes the name held.
  TFileInfo shown = e.FileInfo;
  if (f.StaleCopy && shown.blnDeleted && !shown.blnFolder && shown.DataGone == dgNone &&
      LiveFileOf(L, f.SubVolumeID, f.Inode) >= 0)
    shown.DataGone = dgBlocksNotRecorded;
  const int32_t count = Files->Count();
  const int32_t n = Files->Add(shown, e.ParentCluster, true);
  if (n < 0 || n != count) return false;
  if (f.StaleCopy) L.StaleAges[n] = f.Age;
  // The list's entry now holds the file: the walk keeps what marks its
  // directory item listed until the entry is dropped.
  f.Parent = f.AFile->ParentCluster;
  f.FileNumber = n;
  if (f.HasInode) NoteLiveFile(L, e, n);
  f.AFile.reset();
  return true;
}

void TBtrfs::AddDirFileOf(PDriveInfo d, int32_t D, TWalkLists& L, size_t n, bool deleted, bool final) {
  TDirFile& f = L.DirFiles[n];
  // The directory item of the same name has nothing to add now: the merge
  // would find the name in the list.
  if (AddDirFile(d, D, L, f, deleted, final)) L.MarkListed(f.SubVolumeID, f.Inode, f.Parent, NameOf(f));
  // Whether listed or dropped as a copy, the entry is done with.
  if (f.Added) f.AFile.reset();
}

void TBtrfs::CloseOpenFile(PDriveInfo d, TWalkLists& L) {
  const size_t open = L.Open;
  L.Open = kNoEntry;
  if (open < L.DirFiles.size()) AddDirFileOf(d, L.Drive, L, open, false, false);
  L.CompactFiles();
}

void TBtrfs::AddDirFiles(int32_t D, TWalkLists& L, bool deleted, bool final, bool linksOnly) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return;
  for (size_t i = 0; i < L.DirFiles.size(); ++i) {
    TDirFile& f = L.DirFiles[i];
    if (f.Added || (linksOnly && !f.Link && !f.Unread)) continue;
    AddDirFileOf(d, D, L, i, deleted, final);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
  L.CompactFiles();
}

void TBtrfs::AnalyseVolume(int32_t D, bool showProgress, TWalkLists& L) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  L.ListDrive = D;
  if (d->BtrfsInfo.Root > 0) {
    L.Drive = D;
    WalkLogTrees(d, L);
    if (L.Open != kNoEntry) CloseOpenFile(d, L);
    WalkTree(d, L, -1, kRootTreeID, showProgress, true, d->BtrfsInfo.Root, TKeyRange());
    if (L.Open != kNoEntry) CloseOpenFile(d, L);
    L.Drive = -1;
    AddSubVolumes(D, L, false);
    AddDirFiles(D, L, false, false);
    MergeDirItems(L);
    AddDirFiles(D, L, false, false, true);
  }
  ApplicationProcessMessages(false);
  if (AnalyseRunning && RunsStaleLeafPass(IsFullAnalyse(), d->BtrfsInfo.DevCount)) AnalyseMetadataChunks(D, showProgress, L);
}

int32_t TBtrfs::VolumeListedElsewhere(const TDriveInfo* d) const {
  if (!d || !Drives || d->BtrfsInfo.DevCount <= 1) return -1;
  for (int32_t i = 0; i < Drives->Count(); ++i) {
    const TDriveInfo* o = Drives->Get(i);
    // Only a drive that holds the volume's files from its trees counts: one
    // analysed but told to list nothing (it was the other device then) does
    // not, nor a volume rebuilt from loose leaves, which has no tree. Nor
    // does a device of an older transaction than this one: it leaves the
    // volume to the newer device, and what it holds (rows carved from it,
    // a volume found on it) is no listing of the volume's trees.
    if (o && o != d && IsSystemFilled(o) && o->BtrfsInfo.Root > 0 && o->BtrfsInfo.UUID == d->BtrfsInfo.UUID &&
        o->BtrfsInfo.DevItem.ID != d->BtrfsInfo.DevItem.ID && !OlderDevice(o, d) && !Drives->IsEmpty(i))
      return i;
  }
  return -1;
}

int32_t TBtrfs::NewerDevice(const TDriveInfo* d) const {
  if (!d || !Drives || d->BtrfsInfo.DevCount <= 1) return -1;
  int32_t best = -1;
  for (int32_t i = 0; i < Drives->Count(); ++i) {
    const TDriveInfo* o = Drives->Get(i);
    if (o && o != d && IsSystemFilled(o) && o->BtrfsInfo.UUID == d->BtrfsInfo.UUID &&
        o->BtrfsInfo.DevItem.ID != d->BtrfsInfo.DevItem.ID && OlderDevice(best < 0 ? d : Drives->Get(best), o))
      best = i;
  }
  return best;
}

void TBtrfs::AnalyseSystem(int32_t D) {
  PDriveInfo d = StartAnalyse(*this, Drives, D);
  if (!d) return;
  // A device that missed the volume's later transactions (it dropped out
  // and the rest went on without it) would list an older state: the device
  // of the newest transaction lists the volume, whatever the order given.
  if (const int32_t newer = NewerDevice(d); newer >= 0) {
    const TDriveInfo* n = Drives->Get(newer);
    DoAfterAnalyse(d);
    d->Analysed = aiFull;
    if (General && General->OnMessage)
      General->OnMessage(TextOlderDevice(d->Caption, d->BtrfsInfo.Generation, n->Caption, n->BtrfsInfo.Generation));
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
    return;
  }
  // The devices of one volume each carry its whole tree: the volume is
  // listed once, under the first of them analysed.
  if (const int32_t other = VolumeListedElsewhere(d); other >= 0) {
    DoAfterAnalyse(d);
    d->Analysed = aiFull;
    if (General && General->OnMessage) General->OnMessage(TextListedWithVolume(Drives->Get(other)->Caption));
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
    return;
  }
  const bool whole = RunAnalysisStep(Drives, D, [&] {
    if (!d->BtrfsInfo.ChunksFilled) ReadChunkTree(d);
    TWalkLists lists;
    if (AnalyseRunning) AnalyseVolume(D, true, lists);
  });
  DoAfterAnalyse(d);
  if (whole && AnalyseRunning) {
    d->Analysed = aiFull;
    if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  }
}

void TBtrfs::GetFiles(PDriveInfo d, TFileArray& AResult, bool ARootDirOnly, const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  try {
    if (!d || !GetDriveInfo(d)) return;
    DoBeforeAnalyse(d);
    if (!d->BtrfsInfo.ChunksFilled) ReadChunkTree(d);
    const int32_t D = Drives ? static_cast<int32_t>(std::find_if(Drives->List.begin(), Drives->List.end(),
                                                                 [&](const auto& p) { return p.get() == d; }) -
                                                    Drives->List.begin())
                             : -1;
    bool stop = false;
    const auto hand = [&](const TFile& f) {
      AResult.push_back(f);
      if (OnFilesGotten) OnFilesGotten(d, TFileArray{f}, stop);
    };
    TWalkLists L;
    if (d->BtrfsInfo.Root > 0) {
      WalkLogTrees(d, L);
      WalkTree(d, L, -1, kRootTreeID, false, true, d->BtrfsInfo.Root, TKeyRange());
      for (TSubVolume& s : L.SubVolumes) {
        if (s.Added || stop) continue;
        TFile f;
        TFiles::ClearInfo(f.FileInfo, D);
        f.ParentCluster = SubVolumeFolder(d, s.ID, s.ParentTree, s.SubtreeID);
        f.FileInfo.blnFolder = true;
        f.FileInfo.FirstCluster = GetNewID(d, true, FC_ROOT, s.ID);
        f.FileInfo.strName = s.Name;
        f.FileInfo.IconIndex = GetStandardIcon(itDrive, false);
        s.Added = true;
        hand(f);
      }
      if (!stop) MergeDirItems(L);
      for (size_t i = 0; i < L.DirFiles.size(); ++i) {
        TDirFile& f = L.DirFiles[i];
        if (stop) break;
        if (f.Added || !f.AFile || f.AFile->FileInfo.strName.empty() || f.AFile->FileInfo.strName == "..") continue;
        if (f.AFile->ParentCluster == 0 || L.DeadTrees.count(f.SubVolumeID)) f.AFile->FileInfo.blnDeleted = true;
        const TFile e = NumberedEntry(d, D, f);
        if (ARootDirOnly && e.ParentCluster != FC_ROOT) continue;
        const bool dup = std::any_of(AResult.begin(), AResult.end(), [&](const TFile& o) {
          return o.FileInfo.FirstCluster == e.FileInfo.FirstCluster && o.FileInfo.blnFolder == e.FileInfo.blnFolder &&
                 o.FileInfo.strName == e.FileInfo.strName;
        });
        if (!dup) hand(e);
      }
    }
    DoAfterAnalyse(d);
  } catch (const std::exception& e) {
    NoteListingStopped(Drives, d, e);
  }
}
