#include "filesystems/special/zfs/zfs_datasets.h"

#include <algorithm>
#include <set>

#include "engine/e_uFiles.h"
#include "filesystems/special/zfs/zfs_filedata.h"

namespace zfs {

namespace {

// DSL directory bonus: head dataset at 8, child directory map at 32.
constexpr int64_t dslDirHeadDataSet = 8;
constexpr int64_t dslDirChildMap = 32;
constexpr int64_t dslDirNeeded = 88;
constexpr int64_t dsNeeded = 256;
constexpr int64_t dsBlkPtr = 128;

// Directory entry kinds of a ZAP entry's top bits, and the ones listed.
int EntryKind(uint8_t aType) {
  switch (aType) {
    case 1: return 1;
    case 2: return 2;   // character device
    case 4: return 3;   // directory
    case 6: return 4;
    case 8: return 5;   // regular file
    case 10: return 6;  // symbolic link
    case 12: return 7;
    default: return 0;
  }
}
bool DatasetKindListed(int kind) { return kind == 2 || kind == 3 || kind == 5 || kind == 6; }

bool Running(const TListingSink* s) { return !s || !s->Running || s->Running(); }

bool SameObjSetBlock(const TZFSBlkPtrs& a, const TZFSBlkPtrs& b) {
  if (a.empty() || b.empty()) return false;
  const TZFSBlkPtr &x = a.front(), &y = b.front();
  if (x.IsEmbeded || y.IsEmbeded) return false;
  return x.LSize == y.LSize && x.PSize == y.PSize && x.Compression == y.Compression &&
         x.DVA[0].Vdev == y.DVA[0].Vdev && x.DVA[0].Offset == y.DVA[0].Offset;
}

// The top of a dataset's object set: its dnode list and its root
// directory's object (0 when the master node names none). False when the
// dnode list cannot be read.
bool ReadDataSetTop(const TBlockIO& io, const TObjSet& os, TZFSDirectBlkPtrs& dnodes, uint64_t& rootObj) {
  rootObj = 0;
  const TDnode& mdn = os.DnodePhys;
  if (mdn.BlkPtrs.empty() || !GetDirectBlkPtrs(io, mdn.BlkPtrs, dnodes, mdn.MaxBlkId)) return false;
  TDnode master;
  ReadDnode(io, dnodes, {otMasterNode}, master, 1);
  TZapItems items;
  ReadZap(io, master.BlkPtrs, items, master.BonusByteOrder, TBytesView(master.Bonus));
  const TZapItem* r = FindZapItem(items, "root");
  rootObj = r ? r->Value : 0;
  return true;
}

// True when a dataset's files can be listed from this object set: its
// dnode list, its master node and its root directory read.
bool DataSetStateReads(const TBlockIO& io, const TObjSet& os) {
  TZFSDirectBlkPtrs dnodes;
  uint64_t rootObj = 0;
  TDnode root;
  return ReadDataSetTop(io, os, dnodes, rootObj) && rootObj != 0 &&
         ReadDnode(io, dnodes, {otDirectory}, root, rootObj);
}

// What the trees walked so far settled of the pool's current state. The
// newest tree that reads is that state, but a dataset it reaches whose own
// tree cannot be read (blocks past the end of a drive cut short), or whose
// child map cannot be read, tells nothing of its files or children: the
// next older tree that reads them gives them as they stand, not deleted.
struct TCurrentState {
  std::set<uint64_t> placed;    // DSL directories listed as current
  std::set<uint64_t> unread;    // reached as current, their dataset not read
  std::set<uint64_t> unreadKids;  // reached as current, their child map not read
};

struct TDslWalker {
  const TBlockIO& io;
  const TZFSDirectBlkPtrs& meta;
  TDataSets& list;
  TCurrentState& state;
  // Set when a dataset was listed as current from this tree.
  bool placedAny = false;
  // DSL directories of this uberblock already walked: a child map naming a
  // directory twice (or an ancestor) would otherwise repeat whole subtrees.
  std::set<uint64_t> visited;

  // current: reached through directories this tree gives as current (the
  // newest tree that reads, or one standing in for newer unread ones).
  void Walk(const std::string& name, std::vector<uint64_t>& path, uint64_t parent, uint64_t obj, bool current) {
    if (list.size() >= MaxDataSets || path.size() >= MaxDslDepth) return;
    if (!visited.insert(obj).second) return;
    const bool cur = (current || state.unread.count(obj) != 0) && state.placed.count(obj) == 0;
    TDnode dir;
    if (!ReadDnode(io, meta, {otDslDir}, dir, obj) && !cur) return;
    TBytesView b(dir.Bonus);
    if (!b.Contains(0, dslDirNeeded)) {
      if (cur) {
        state.unread.insert(obj);
        state.unreadKids.insert(obj);
      }
      return;
    }
    uint64_t head = BytesToInt(b, dir.BonusByteOrder, dslDirHeadDataSet, 8);
    uint64_t childMap = BytesToInt(b, dir.BonusByteOrder, dslDirChildMap, 8);
    TDnode dsn;
    TDslDataSet ds;
    TDataSet d;
    bool got = (ReadDnode(io, meta, {otDslDataSet, otDslDataSetNew}, dsn, head) || cur) &&
               DecodeDslDataSet(io, dsn, ds) && ReadObjSet(io, ds.BlkPtr, d.ObjSet);
    if (got && cur && !DataSetStateReads(io, d.ObjSet)) got = false;
    size_t self = list.size();
    if (got) {
      // An older uberblock that still points at a listed object set adds
      // nothing for this dataset, but its child datasets may have changed
      // since: they are walked all the same, or a file removed from a
      // child of an unchanged parent would never be met.
      for (size_t k = list.size(); k-- > 0;)
        if (SameObjSetBlock(list[k].ObjSet.DnodePhys.BlkPtrs, d.ObjSet.DnodePhys.BlkPtrs)) {
          self = k;
          break;
        }
      if (self == list.size()) {
        d.DirObj = obj;
        d.ParentObj = parent;
        d.Depth = path.size();
        d.Deleted = !cur;
        d.UsedBytes = ds.UsedBytes;
        d.Created = ds.CreationTime;
        d.Name = name;
        list.push_back(std::move(d));
      } else if (cur) {
        list[self].Deleted = false;
      }
      if (cur) {
        state.placed.insert(obj);
        state.unread.erase(obj);
        placedAny = true;
      }
    } else if (cur) {
      state.unread.insert(obj);
    } else if (state.unreadKids.count(obj) == 0) {
      return;
    }
    // The children are current where this directory is, or where a newer
    // tree reached it as current but could not read its child map.
    const bool kidsCurrent = cur || state.unreadKids.count(obj) != 0;
    if (childMap == 0) {
      if (kidsCurrent) state.unreadKids.erase(obj);
      return;
    }
    TDnode map;
    if (!ReadDnode(io, meta, {otDslDirChildMap}, map, childMap)) {
      if (kidsCurrent) state.unreadKids.insert(obj);
      if (!cur) return;
    } else if (kidsCurrent) {
      state.unreadKids.erase(obj);
    }
    TZapItems kids;
    ReadZap(io, map.BlkPtrs, kids, map.BonusByteOrder, TBytesView(map.Bonus));
    if (kids.empty()) return;
    if (self < list.size()) list[self].HasChild = true;
    path.push_back(obj);
    for (const TZapItem& k : kids) Walk(k.Name, path, obj, k.Value, kidsCurrent);
    path.pop_back();
  }
};

uint64_t FirstFill(const TDataSet& d) {
  const auto& p = d.ObjSet.DnodePhys.BlkPtrs;
  return p.empty() ? 0 : p.front().Fill;
}

struct TDataSetLister {
  const TBlockIO& io;
  TZFSInfo& info;
  const TListingSink& sink;
  const TDataSet& d;
  TZFSDataSet& s;
  std::vector<TFileDnode> dnodes;
  std::set<uint64_t> walkedDirs;

  const TFileDnode* FindDnode(uint64_t obj) const {
    auto it = std::lower_bound(dnodes.begin(), dnodes.end(), obj,
                               [](const TFileDnode& f, uint64_t v) { return f.Obj < v; });
    return it != dnodes.end() && it->Obj == obj ? &*it : nullptr;
  }

  void ReadFileDnodes() {
    std::vector<uint8_t> block;
    for (const TZFSDirectBlkPtr& e : s.BlkPtrs) {
      if (e.ItemCount == 0) continue;
      int copies = CopyCount(e.BlkPtr);
      for (int c = 0; c < copies; ++c) {
        if (!io.ReadBlock || !io.ReadBlock(e.BlkPtr, c, block)) continue;
        TBytesView v(block);
        bool any = false;
        for (uint64_t j = 0; j < e.ItemCount && v.Contains(static_cast<int64_t>(j) * DnodeSize, DnodeSize); ++j) {
          TFileDnode f;
          ParseDnode(io, v, static_cast<int64_t>(j) * DnodeSize, f.Dnode, e.BlkPtr.ByteOrder);
          if (f.Dnode.aType != otPlainFile && f.Dnode.aType != otDirectory) continue;
          f.Obj = e.ItemNumber + j;
          f.ParentObj = DecodeBonus(f.Dnode).Parent;
          dnodes.push_back(std::move(f));
          any = true;
        }
        if (any) break;
      }
      if (!Running(&sink)) return;
    }
  }

  bool BelongsHere(int64_t firstCluster) const {
    uint64_t idx = FirstClusterIndex(firstCluster);
    if (idx == info.DataSets.size()) return true;
    return idx < info.DataSets.size() && info.DataSets[idx].Obj == s.Obj;
  }

  // Reports an entry and what lies below it; true when anything was reported.
  bool Walk(std::vector<uint64_t>& path, TAddedFile& node, const std::string& name, int kind,
            uint64_t parent, uint64_t obj) {
    if (path.size() >= MaxDirDepth || std::find(path.begin(), path.end(), obj) != path.end()) return false;
    const TFileDnode* t = FindDnode(obj);
    bool reported = false;
    TAddedFile* cur = &node;
    if (DatasetKindListed(kind) && !name.empty()) {
      TFileInfo fi;
      TFiles::ClearInfo(fi, sink.DriveNumber);
      int64_t parentCluster = s.FirstCluster;
      if (parent != s.RootObj) {
        const TFileInfo* p = node.AddedFileNumber >= 0 && sink.Get ? sink.Get(node.AddedFileNumber) : nullptr;
        if (p) parentCluster = p->FirstCluster;
      }
      fi.blnFolder = kind == 3;
      fi.blnDeleted = d.Deleted;
      fi.strName = name;
      fi.FirstCluster = MakeFirstCluster(info.DataSets.size(), obj);
      if (t) ApplyFileAttributes(t->Dnode, fi);
      TAddedFile* merged = nullptr;
      auto range = node.ByObj.equal_range(obj);
      for (auto it = range.first; it != range.second && !merged; ++it) {
        TAddedFile& child = node.Files[it->second];
        TFileInfo* ci = sink.Get ? sink.Get(child.AddedFileNumber) : nullptr;
        if (!ci || ci->blnFolder != fi.blnFolder || ci->strName != fi.strName) continue;
        if (!d.Deleted && !BelongsHere(ci->FirstCluster)) continue;
        if (fi.blnFolder) {
          merged = &child;
        } else if (fi.aSize <= ci->aSize || ci->aSize == 0) {
          if (ci->aSize == 0) {
            ci->aSize = fi.aSize;
            ci->FirstCluster = fi.FirstCluster;
          }
          merged = &child;
        }
      }
      if (merged) {
        cur = merged;
      } else {
        int32_t n = sink.Add ? sink.Add(fi, parentCluster) : -1;
        if (n >= 0) {
          reported = true;
          TAddedFile child;
          child.Obj = obj;
          child.AddedFileNumber = n;
          node.Files.push_back(std::move(child));
          node.ByObj.emplace(obj, node.Files.size() - 1);
          cur = &node.Files.back();
        }
      }
    }
    if (!t || t->Dnode.aType != otDirectory) return reported;
    // A directory is listed once per dataset walk, however many entries
    // name it: a loop that skips the path check cannot repeat a subtree.
    if (!walkedDirs.insert(obj).second) return reported;
    TZapItems items;
    ReadZap(io, t->Dnode.BlkPtrs, items, t->Dnode.BonusByteOrder, {});
    path.push_back(obj);
    for (const TZapItem& it : items) {
      ApplicationProcessMessages();
      if (!Running(&sink)) break;
      if (Walk(path, *cur, it.Name, EntryKind(it.AType), obj, it.Value)) reported = true;
    }
    path.pop_back();
    return reported;
  }

};

}  // namespace

bool DecodeDslDataSet(const TBlockIO& io, const TDnode& dn, TDslDataSet& out) {
  out = TDslDataSet{};
  TBytesView b(dn.Bonus);
  if (!b.Contains(0, dsNeeded)) return false;
  TByteOrder o = dn.BonusByteOrder;
  auto at = [&](int i) { return BytesToInt(b, o, i * 8, 8); };
  out.DirObj = at(0); out.PrevSnapObj = at(1); out.PrevSnapTxg = at(2); out.NextSnapObj = at(3);
  out.SnapNamesZapObj = at(4); out.NumChildren = at(5);
  out.CreationTime = UnixToDateTime(static_cast<int64_t>(std::min<uint64_t>(at(6), 1ull << 40)));
  out.CreationTxg = at(7); out.DeadlistObj = at(8); out.UsedBytes = at(9);
  out.CompressedBytes = at(10); out.UncompressedBytes = at(11); out.UniqueBytes = at(12);
  out.FsidGuid = at(13); out.Guid = at(14); out.Restoring = at(15);
  return io.ParseBlkPtr && io.ParseBlkPtr(b, dsBlkPtr, o, out.BlkPtr);
}

void GetDataSets(const TBlockIO& io, const TZFSBlkPtrs& roots, bool all, TDataSets& list,
                 const TListingSink* progress, TNewestRead* newest) {
  list.clear();
  if (newest) *newest = TNewestRead{};
  // The newest tree that reads is the pool's state: what only older trees
  // hold is deleted. Newer trees that cannot be read (blocks past the end
  // of a drive cut short) tell nothing of the files, so what the first
  // readable tree holds is listed as it stands there, not as deleted; so is
  // a dataset whose own tree the newer ones could not read.
  bool newerRead = false;
  TCurrentState state;
  uint64_t newerTxg = 0;
  size_t count = roots.size();
  for (size_t i = 0; i < count; ++i) {
    TObjSet mos;
    TZFSDirectBlkPtrs meta;
    const TZapItem* rd = nullptr;
    TZapItems items;
    if (ReadObjSet(io, roots[i], mos) && GetDirectBlkPtrs(io, mos.DnodePhys.BlkPtrs, meta, mos.DnodePhys.MaxBlkId)) {
      TDnode od;
      ReadDnode(io, meta, {otObjectDirectory}, od, 1);
      ReadZap(io, od.BlkPtrs, items, od.BonusByteOrder, TBytesView(od.Bonus));
      rd = FindZapItem(items, "root_dataset");
    }
    const uint64_t txg = roots[i].Birth;
    if (!rd) {
      if (!newerRead && newest) {
        ++newest->Unread;
        newest->NewestTxg = std::max(newest->NewestTxg, txg);
      }
      newerTxg = std::max(newerTxg, txg);
      continue;
    }
    if (!newerRead && newest) newest->ReadTxg = txg;
    TDslWalker w{io, meta, list, state, false, {}};
    std::vector<uint64_t> path;
    w.Walk("", path, 0, rd->Value, !newerRead);
    if (newerRead && w.placedAny && newest) {
      // This older tree stands in for the newer ones where they could
      // not be read: files are listed as of its txg.
      newest->Unread = i;
      newest->NewestTxg = std::max(newest->NewestTxg, newerTxg);
      newest->ReadTxg = txg;
    }
    newerTxg = std::max(newerTxg, txg);
    newerRead = true;
    if (!all) break;
    if (progress && progress->Progress)
      progress->Progress(std::min(0.07, 0.07 * static_cast<double>(i + 1) / static_cast<double>(count)));
    ApplicationProcessMessages();
    if (!Running(progress)) break;
  }
}

std::string FolderName(const std::string& s) { return "Folder " + s; }

std::string LostAndFoundName(const TZFSInfo& info, int64_t folderNumber) {
  if (info.DataSets.empty()) return FolderName(std::to_string(folderNumber));
  return FolderName(std::to_string(FirstClusterIndex(folderNumber)) + "_" +
                    std::to_string(FirstClusterObject(folderNumber)));
}

namespace {

// Settles the folder of a dataset; sets s.FirstCluster.
void AddDataSetFolder(TZFSInfo& info, const TListingSink& sink, const TDataSet& d, TZFSDataSet& s) {
  s.FirstCluster = FC_ROOT;
  if (d.ParentObj == 0) return;
  int64_t parentCluster = 0;
  const TZFSDataSet* parent = nullptr;
  for (const TZFSDataSet& p : info.DataSets)
    if (p.Obj == d.ParentObj) {
      parent = &p;
      break;
    }
  if (s.Obj != 0 && parent) {
    parentCluster = parent->FirstCluster;
    // The parent's mount-point directory of the dataset's name becomes its folder.
    if (!TrimBlanks(d.Name).empty() && sink.FindChild) {
      int32_t n = sink.FindChild(parentCluster, d.Name);
      TFileInfo* fi = n >= 0 && sink.Get ? sink.Get(n) : nullptr;
      if (fi) {
        s.FirstCluster = fi->FirstCluster;
        if (sink.DriveIcon) fi->IconIndex = sink.DriveIcon();
        fi->aSize = static_cast<int64_t>(std::min<uint64_t>(d.UsedBytes, 1ull << 62));
        fi->TimeStamp.dtCreated = d.Created;
        return;
      }
    }
  }
  TFileInfo fi;
  TFiles::ClearInfo(fi, sink.DriveNumber);
  fi.blnFolder = true;
  fi.FirstCluster = MakeFirstCluster(info.DataSets.size(), s.RootObj);
  s.FirstCluster = fi.FirstCluster;
  fi.aSize = static_cast<int64_t>(std::min<uint64_t>(d.UsedBytes, 1ull << 62));
  if (sink.DriveIcon) fi.IconIndex = sink.DriveIcon();
  fi.TimeStamp.dtCreated = d.Created;
  fi.strName = TrimBlanks(d.Name).empty() ? FolderName(std::to_string(d.DirObj)) : d.Name;
  if (sink.Add) sink.Add(fi, parentCluster);
}

// An object set met loose on the disk (a version of a dataset no uberblock
// reaches) names no DSL directory, so no folder. Its root directory was made
// when its dataset was, and keeps that transaction and time in its znode:
// the one dataset listed whose root matches both is the one it is a version
// of, and its files belong in that dataset's folder, not the pool's root.
// Null when none or more than one matches.
const TZFSDataSet* VersionOf(const TBlockIO& io, const TZFSInfo& info, const TDnode& root) {
  const TFileAttributes a = DecodeBonus(root);
  if (!a.Valid || a.Gen == 0) return nullptr;
  const TZFSDataSet* found = nullptr;
  for (const TZFSDataSet& k : info.DataSets) {
    if (k.RootObj == 0) continue;
    TDnode dn;
    if (!ReadDnode(io, k.BlkPtrs, {otDirectory}, dn, k.RootObj)) continue;
    const TFileAttributes b = DecodeBonus(dn);
    if (!b.Valid || b.Gen != a.Gen || b.CrTime != a.CrTime) continue;
    if (found && found->Obj != k.Obj) return nullptr;
    found = &k;
  }
  return found;
}

}  // namespace

bool AnalyseDataSet(const TBlockIO& io, TZFSInfo& info, const TListingSink& sink, const TDataSet& d,
                    TAddedFile& node) {
  if (sink.Analysed) sink.Analysed(d);
  TZFSDataSet s;
  if (!ReadDataSetTop(io, d.ObjSet, s.BlkPtrs, s.RootObj)) return false;
  s.Obj = d.DirObj;
  s.ParentObj = d.ParentObj;
  s.Name = d.Name;
  TDataSetLister l{io, info, sink, d, s, {}, {}};
  l.ReadFileDnodes();
  bool listed = !l.dnodes.empty() || d.HasChild || (d.Name.rfind('$', 0) != 0 && s.RootObj != 0);
  if (!listed) return false;
  const TFileDnode* root = d.DirObj == 0 && d.ParentObj == 0 ? l.FindDnode(s.RootObj) : nullptr;
  if (const TZFSDataSet* k = root ? VersionOf(io, info, root->Dnode) : nullptr) {
    s.Obj = k->Obj;
    s.ParentObj = k->ParentObj;
    s.Name = k->Name;
    s.FirstCluster = k->FirstCluster;
  } else {
    AddDataSetFolder(info, sink, d, s);
  }
  bool reported = false;
  if (!l.dnodes.empty()) {
    std::vector<uint64_t> path;
    reported = l.Walk(path, node, "", 3, s.RootObj, s.RootObj);
  }
  if (!reported && d.Deleted) return false;
  info.DataSets.push_back(std::move(s));
  return true;
}

void AnalyseDataSets(const TBlockIO& io, const TZFSBlkPtrs& roots, TZFSInfo& info, const TListingSink& sink,
                     bool progress, TAddedFile* root) {
  info.DataSets.clear();
  info.Newest = {};
  TDataSets list;
  GetDataSets(io, roots, true, list, progress ? &sink : nullptr, &info.Newest);
  ApplicationProcessMessages();
  if (!Running(&sink) || list.empty()) return;
  // A dataset gets its folder from its parent's listing, so a parent goes
  // first: one whose current state an older tree gave (the newer tree could
  // not read it, but did read its children) comes after them in the walk.
  std::set<uint64_t> seen;
  bool parentLater = false;
  for (const TDataSet& d : list) {
    if (d.ParentObj != 0 && !seen.count(d.ParentObj)) parentLater = true;
    seen.insert(d.DirObj);
  }
  if (parentLater)
    std::stable_sort(list.begin(), list.end(), [](const TDataSet& a, const TDataSet& b) { return a.Depth < b.Depth; });
  TAddedFile local;
  TAddedFile& node = root ? *root : local;
  double total = 0, running = 0;
  for (const TDataSet& d : list) total += static_cast<double>(FirstFill(d));
  for (const TDataSet& d : list) {
    AnalyseDataSet(io, info, sink, d, node);
    running += static_cast<double>(FirstFill(d));
    if (progress && sink.Progress && total > 0) sink.Progress(0.07 + std::min(0.93, 0.93 * running / total));
    ApplicationProcessMessages();
    if (!Running(&sink)) break;
  }
}

int64_t GetFreeSize(const TBlockIO& io, const TZFSBlkPtrs& roots, int64_t driveBytes) {
  TDataSets list;
  GetDataSets(io, roots, false, list);
  uint64_t used = 0;
  for (const TDataSet& d : list) used += std::min<uint64_t>(d.UsedBytes, 1ull << 62);
  if (used > 0 && static_cast<int64_t>(used) < driveBytes) return driveBytes - static_cast<int64_t>(used);
  return 0;
}

}  // namespace zfs
