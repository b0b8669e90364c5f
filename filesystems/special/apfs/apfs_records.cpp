// APFS file-system tree records: inodes, directory records and the nodes
// holding a file's extents, joined into found files, and the file numbers
// that make every object of every volume one number within the drive.
#include <algorithm>
#include <unordered_set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {

constexpr uint64_t kIdMask = 0x0FFFFFFFFFFFFFFFULL;
constexpr int kTypeInode = 3, kTypeExtent = 8, kTypeDirRecord = 9;
constexpr int64_t kRootDirectory = 2, kPrivateDirectory = 3;
// Inode value.
constexpr int64_t kInParent = 0, kInPrivate = 8, kInCreated = 16, kInModified = 24, kInAccessed = 40,
                  kInMode = 80, kInFieldCount = 92, kInFields = 96;
constexpr uint8_t kFieldName = 4, kFieldDataStream = 8;
// Directory record.
constexpr int64_t kDrNameLength = 8, kDrName = 12, kDrFile = 0, kDrAdded = 8, kDrFlags = 16, kDrValueSize = 18;

}  // namespace

TAPFS::TFileType TAPFS::ModeToFileType(uint16_t m) {
  switch (m & 0xF000) {
    case 0x1000: return ftFIFO;
    case 0x2000: return ftCharacterDevice;
    case 0x4000: return ftDirectory;
    case 0x6000: return ftBlockDevice;
    case 0x8000: return ftRegularFile;
    case 0xA000: return ftSymbolicLink;
    case 0xC000: return ftSocket;
    case 0xE000: return ftWhiteout;
    default: return ftUnknown;
  }
}

TAPFS::TFileType TAPFS::DirTypeToFileType(uint16_t f) {
  switch (f & 0xF) {
    case 1: return ftFIFO;
    case 2: return ftCharacterDevice;
    case 4: return ftDirectory;
    case 6: return ftBlockDevice;
    case 8: return ftRegularFile;
    case 10: return ftSymbolicLink;
    case 12: return ftSocket;
    case 14: return ftWhiteout;
    default: return ftUnknown;
  }
}

TDateTime TAPFS::APFSTimeToDateTime(int64_t ns) {
  if (ns <= 0) return 0;
  const int64_t ms = (ns + 500000) / 1000000;
  return UnixToDateTime(ms / 1000, (ms % 1000) * 1000000);
}

bool TAPFS::ReadInodeRecord(TBytesView b, bool ARootOnly, TFileInfo& f, int64_t& AParent, int64_t ALength,
                            int64_t AValue) {
  const TBytesView v = b.Sub(AValue, ALength);
  if (v.Size < static_cast<size_t>(kInMode + 2)) return false;
  const int64_t parent = static_cast<int64_t>(v.LE64(kInParent) & kIdMask);
  const TFileType t = ModeToFileType(v.LE16(kInMode));
  if (t != ftDirectory && t != ftRegularFile) return false;
  if (ARootOnly && parent != kRootDirectory) return false;
  TFiles::ClearInfo(f, -1);
  AParent = parent;
  f.FirstCluster = static_cast<int64_t>(v.LE64(kInPrivate) & kIdMask);
  f.blnFolder = t == ftDirectory;
  f.TimeStamp.dtCreated = APFSTimeToDateTime(static_cast<int64_t>(v.LE64(kInCreated)));
  f.TimeStamp.dtModified = APFSTimeToDateTime(static_cast<int64_t>(v.LE64(kInModified)));
  f.TimeStamp.dtAccessed = APFSTimeToDateTime(static_cast<int64_t>(v.LE64(kInAccessed)));
  if (static_cast<int64_t>(v.Size) <= kInFields) return true;
  // Extended fields: a header per field, then the data of each, every
  // field's data starting 8-aligned. Anything reaching past the value ends
  // the parsing; the inode stays.
  const int64_t count = v.LE16(kInFieldCount);
  int64_t data = kInFields + 4 * count;
  if (data > static_cast<int64_t>(v.Size)) return true;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t h = kInFields + 4 * i;
    const uint8_t type = v.U8(h);
    const int64_t size = v.LE16(h + 2);
    if (!v.Contains(data, size)) break;
    if (type == kFieldName) f.strName = BytesToString(TTextEncoding::Utf8, v, static_cast<int32_t>(data), static_cast<int32_t>(size));
    else if (type == kFieldDataStream && size >= 8) f.aSize = std::max<int64_t>(0, static_cast<int64_t>(v.LE64(data)));
    data += (size + 7) / 8 * 8;
  }
  return true;
}

bool TAPFS::ReadDirRecord(TBytesView b, int64_t AKey, int64_t AKeyLength, TDirEntry& e, int64_t AValue,
                          int64_t AValueLength) {
  const TBytesView k = b.Sub(AKey, AKeyLength);
  const TBytesView v = b.Sub(AValue, AValueLength);
  if (k.Size < static_cast<size_t>(kDrName) || v.Size < static_cast<size_t>(kDrValueSize)) return false;
  const TFileType t = DirTypeToFileType(v.LE16(kDrFlags));
  if (t != ftDirectory && t != ftRegularFile) return false;
  e = TDirEntry{};
  e.ID = static_cast<int64_t>(v.LE64(kDrFile) & kIdMask);
  e.FileType = t;
  e.dtAdded = APFSTimeToDateTime(static_cast<int64_t>(v.LE64(kDrAdded)));
  const int64_t len = std::min<int64_t>(k.LE32(kDrNameLength) & 0x3FF, static_cast<int64_t>(k.Size) - kDrName);
  e.Name = BytesToString(TTextEncoding::Utf8, k, static_cast<int32_t>(kDrName), static_cast<int32_t>(len));
  // Names with "-dead" in them are ordinary names: they are listed.
  return !e.Name.empty();
}

// Records are gathered in the order the walk meets them and put in
// identifier order once (SettleDirEntries, SettleFileExtents): inserting each
// in place would cost a move of the whole list per record on a volume of
// millions of files.
void TAPFS::InsertDirEntry(const TDirEntry& e, TDirEntries& l) { l.push_back(e); }

void TAPFS::InsertFileExtent(const TFileExtent& e, TFileExtents& l) { l.push_back(e); }

namespace {

// A list settled before and grown since is a sorted run and a short tail:
// the tail is sorted and merged in, in the same stable order a sort of the
// whole would give, so a search that settles its waiting records after
// every leaf costs a pass per leaf rather than a sort.
template <class TList, class TLess>
void StableSortGrown(TList& l, TLess less) {
  const auto mid = std::is_sorted_until(l.begin(), l.end(), less);
  std::stable_sort(mid, l.end(), less);
  std::inplace_merge(l.begin(), mid, l.end(), less);
}

}  // namespace

void TAPFS::SettleDirEntries(TDirEntries& l) {
  // Of two records naming one identifier the first read stays.
  StableSortGrown(l, [](const TDirEntry& a, const TDirEntry& b) { return a.ID < b.ID; });
  l.erase(std::unique(l.begin(), l.end(), [](const TDirEntry& a, const TDirEntry& b) { return a.ID == b.ID; }),
          l.end());
}

void TAPFS::SettleFileExtents(TFileExtents& l) {
  StableSortGrown(l, [](const TFileExtent& a, const TFileExtent& b) { return a.ID < b.ID; });
  TFileExtents out;
  for (TFileExtent& e : l) {
    if (out.empty() || out.back().ID != e.ID) {
      out.push_back(std::move(e));
      continue;
    }
    // A file's nodes, each once, in the order they were met. Nodes met
    // after the file took the ones before are waiting again.
    TFileExtent& kept = out.back();
    if (!e.Deleted && !e.Blocks.empty()) kept.Deleted = false;
    AddExtentNodes(kept.Blocks, e.Blocks);
  }
  l = std::move(out);
}

void TAPFS::AddExtentNodes(std::vector<int64_t>& ANodes, const std::vector<int64_t>& AMore) {
  // A damaged disk may give one identifier to a record in every leaf: the
  // list stops where the read of a file's extents stops, and long lists
  // are looked up through a set rather than once per node.
  if (ANodes.size() * AMore.size() <= 4096) {
    for (int64_t b : AMore)
      if (ANodes.size() < kMaxExtentNodes && std::find(ANodes.begin(), ANodes.end(), b) == ANodes.end())
        ANodes.push_back(b);
    return;
  }
  std::unordered_set<int64_t> held(ANodes.begin(), ANodes.end());
  for (int64_t b : AMore)
    if (ANodes.size() < kMaxExtentNodes && held.insert(b).second) ANodes.push_back(b);
}

void TAPFS::AnalyseLeafRecords(bool ARootOnly, TBytesView b, const TNode& n, TDirEntries& ADirs,
                               TFileExtents& AExtents, TFileArray& AFiles, bool AReportProgress, bool ADeleted,
                               int64_t ANodeBlock) {
  for (const TNodeRecord& r : n.Records) {
    if (r.KeyLength < 8) continue;
    const uint64_t word = b.LE64(r.Key);
    const int64_t id = static_cast<int64_t>(word & kIdMask);
    const int type = static_cast<int>(word >> 60);
    if (id == 0) continue;
    if (type == kTypeInode) {
      TFile f;
      if (ReadInodeRecord(b, ARootOnly, f.FileInfo, f.ParentCluster, r.ValueLength, r.Value)) {
        f.FileInfo.FirstCluster = id;
        f.FileInfo.blnDeleted = ADeleted;
        AFiles.push_back(std::move(f));
        ++FAnalyseCurrent;
      }
    } else if (type == kTypeExtent) {
      // A file's extent records follow one another in a leaf: one note of
      // the node does for all of them. (A file already matched keeps its
      // entry with no blocks.)
      if (!AExtents.empty() && AExtents.back().ID == id && !AExtents.back().Blocks.empty() &&
          AExtents.back().Blocks.back() == ANodeBlock)
        continue;
      TFileExtent e;
      e.ID = id;
      e.Blocks.push_back(ANodeBlock);
      InsertFileExtent(e, AExtents);
    } else if (type == kTypeDirRecord && (!ARootOnly || id == kRootDirectory)) {
      TDirEntry e;
      if (ReadDirRecord(b, r.Key, r.KeyLength, e, r.Value, r.ValueLength)) {
        e.ParentID = id;
        InsertDirEntry(e, ADirs);
      }
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  if (AReportProgress && FAnalyseTotal > 0 && OnAnalyseProgressChanged)
    OnAnalyseProgressChanged(std::min(1.0, static_cast<double>(FAnalyseCurrent) / FAnalyseTotal) * 0.6);
}

void TAPFS::MatchDirEntries(TFileArray& files, TDirEntries& dirs) {
  SettleDirEntries(dirs);
  for (TFile& f : files) {
    auto it = std::lower_bound(dirs.begin(), dirs.end(), f.FileInfo.FirstCluster,
                               [](const TDirEntry& x, int64_t id) { return x.ID < id; });
    if (it == dirs.end() || it->ID != f.FileInfo.FirstCluster) continue;
    if (f.FileInfo.strName.empty()) f.FileInfo.strName = it->Name;
    if (f.FileInfo.TimeStamp.dtCreated == 0) f.FileInfo.TimeStamp.dtCreated = it->dtAdded;
    it->Deleted = true;
  }
}

void TAPFS::MatchFileExtents(TFileArray& files, TFileExtents& extents, bool AOnlyWhenEmpty) {
  SettleFileExtents(extents);
  for (TFile& f : files) {
    auto it = std::lower_bound(extents.begin(), extents.end(), f.FileInfo.FirstCluster,
                               [](const TFileExtent& x, int64_t id) { return x.ID < id; });
    if (it == extents.end() || it->ID != f.FileInfo.FirstCluster) continue;
    if (!it->Blocks.empty() && !(AOnlyWhenEmpty && !f.FileInfo.FirstClusters.empty()))
      AddExtentNodes(f.FileInfo.FirstClusters, it->Blocks);
    it->Deleted = true;
    it->Blocks.clear();
  }
}

int64_t TAPFS::GetFileNumber(PDriveInfo d, size_t AVolume, bool ACreate, int64_t AObjectID) {
  if (!d || AVolume >= d->APFSInfo.Volumes.size()) return -1;
  TAPFSIDs& ids = d->APFSInfo.Volumes[AVolume].IDs;
  auto it = std::lower_bound(ids.begin(), ids.end(), AObjectID,
                             [](const TAPFSID& x, int64_t id) { return x.ObjectID < id; });
  if (it != ids.end() && it->ObjectID == AObjectID) return it->NewID;
  if (!ACreate) return -1;
  int64_t next = 0;
  for (const TAPFSVolume& v : d->APFSInfo.Volumes) next += static_cast<int64_t>(v.IDs.size());
  ids.insert(it, {AObjectID, next});
  return next;
}

bool TAPFS::FindFileNumber(const TDriveInfo* d, size_t& AVolume, int64_t& AObjectID, int64_t AFileNumber) {
  if (!d) return false;
  for (size_t i = 0; i < d->APFSInfo.Volumes.size(); ++i)
    for (const TAPFSID& x : d->APFSInfo.Volumes[i].IDs)
      if (x.NewID == AFileNumber) {
        AVolume = i;
        AObjectID = x.ObjectID;
        return true;
      }
  return false;
}

bool TAPFS::IsTrashFolder(const TFile& f, int64_t ARootNumber) {
  if (!f.FileInfo.blnFolder || f.FileInfo.blnDeleted) return false;
  const std::string& n = f.FileInfo.strName;
  return (f.ParentCluster == ARootNumber && TFiles::IsRecycleBin(f, ARootNumber)) || n == ".Trash" ||
         n == ".Trashes" || n == "$RECYCLE.BIN";
}

void TAPFS::FinishFoundFiles(int32_t ADrive, size_t AVolume, TFileArray& files) {
  PDriveInfo d = Drives ? Drives->Get(ADrive) : nullptr;
  if (!d) return;
  const int64_t root = GetFileNumber(d, AVolume, true, kRootDirectory);
  TFileArray kept;
  kept.reserve(files.size());
  for (TFile& f : files) {
    if (!AnalyseRunning) break;
    ApplicationProcessMessages(false);
    if (TrimBlanks(f.FileInfo.strName).empty()) continue;
    const int64_t id = f.FileInfo.FirstCluster;
    if (id == kRootDirectory) {
      if (Files)
        for (int64_t k : TDrives::GetParentClusters(d, FC_ROOT))
          if (TFile* r = Files->Get(k); r && r->FileInfo.FirstCluster == root) r->FileInfo.TimeStamp = f.FileInfo.TimeStamp;
      continue;
    }
    f.FileInfo.FirstCluster = GetFileNumber(d, AVolume, true, id);
    f.ParentCluster = id == kPrivateDirectory ? root : GetFileNumber(d, AVolume, true, f.ParentCluster);
    if (IsTrashFolder(f, root)) f.FileInfo.IconIndex = StandardIcons.RecycleBin;
    kept.push_back(std::move(f));
  }
  files = std::move(kept);
}
