// The HFS+ side of the partition search of a full analysis. Four kinds of
// evidence are collected from every sector: volume headers (main or
// alternate copy), journal info blocks, journal headers and catalog leaf
// nodes. A volume becomes a sub-drive when the generic partition test places
// it, or when a header, a journal info block and a journal header agree on
// where it starts, in whatever order they were met. Leaf nodes are listed as
// deleted entries of the volume they lie in; those no volume explains end on
// an HFS+ sub-drive of their own after the scan.
#include <algorithm>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace {

constexpr int64_t kHeaderOffset = 1024;
constexpr int64_t kHeaderSize = 512;
constexpr int64_t kVhCatalogFork = 272;
constexpr int64_t kForkTotalBlocks = 12;
constexpr uint32_t kCatalogFileID = 4;
constexpr uint16_t kSignatureHFSPlus = 0x482B;  // "H+"
constexpr uint16_t kSignatureHFSX = 0x4858;     // "HX"

// Journal info block (big-endian): flags, a 32-byte device signature, then
// the journal's offset and size in bytes.
constexpr int64_t kJibFlags = 0;
constexpr int64_t kJibSignature = 4;
constexpr int64_t kJibSignatureSize = 32;
constexpr int64_t kJibOffset = 36;
constexpr int64_t kJibSize = 44;
// The journal lives in this file system; other flags (on another device,
// still to be initialised) describe no journal header the scan can pair.
constexpr uint32_t kJibInFS = 1;

// Journal header (little-endian as Mac OS X on Intel writes it).
constexpr uint32_t kJournalMagic = 0x4A4E4C78;  // "xLNJ"
constexpr uint32_t kJournalEndian = 0x12345678;
constexpr int64_t kJhHeaderSize = 40;

constexpr int64_t kNodeDescriptorSize = 14;
constexpr int64_t kNdKind = 8, kNdHeight = 9, kNdRecords = 10;
constexpr uint8_t kKindLeaf = 0xFF;

constexpr int64_t kRootFolderID = 2;
constexpr uint32_t kLeftoverBlockSize = 4096;
constexpr int64_t kPumpSectors = 32;

bool IsHFS(const TDriveInfo* d) { return d && d->FileSystem == fsHFS; }

uint64_t ThreadKey(int64_t parent, int64_t id) {
  return (static_cast<uint64_t>(parent) << 32) ^ static_cast<uint32_t>(id);
}

bool Inside(const TDriveInfo& A, int64_t s) {
  return s >= A.FirstSector && A.SectorsCount > 0 && s - A.FirstSector <= A.SectorsCount - 1;
}

// Drops the oldest quarter of the items `unplaced` picks (or of all, when
// none is unplaced): a batch keeps the cost of the bound linear.
template <class T, class TUnplaced>
size_t DropOldest(std::vector<T>& list, TUnplaced unplaced) {
  const size_t want = std::max<size_t>(1, list.size() / 4);
  size_t candidates = 0;
  for (const T& x : list) candidates += unplaced(x) ? 1 : 0;
  const bool any = candidates > 0;
  size_t dropped = 0;
  auto end = std::remove_if(list.begin(), list.end(), [&](const T& x) {
    if (dropped >= want || (any && !unplaced(x))) return false;
    ++dropped;
    return true;
  });
  list.erase(end, list.end());
  return dropped;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t THFS::AddedDrive(uint64_t AId) const {
  if (!Drives) return -1;
  const TDriveInfo* m = Drives->Get(Drives->PartRecInfo.MainDrive);
  if (!m) return -1;
  for (int32_t n : m->SubDrives)
    if (const TDriveInfo* d = Drives->Get(n); d && d->Id == AId && IsHFS(d)) return n;
  return -1;
}

std::vector<int32_t> THFS::AddedDrives() {
  std::vector<int32_t> out;
  for (uint64_t id : FPartRec.AddedVolumes)
    if (const int32_t n = AddedDrive(id); n >= 0) out.push_back(n);
  return out;
}

bool THFS::IsInAnalysedExtents(int64_t s) const {
  auto it = FAnalysedRuns.upper_bound(s);
  if (it == FAnalysedRuns.begin()) return false;
  --it;
  return s <= it->second;
}

bool THFS::IsInJournalArea(const TDriveInfo& A, int64_t s) const {
  const THFSJournal& j = A.HFSInfo.Journal;
  if (A.BytesPerSector <= 0 || j.Start <= 0 || j.Size <= 0) return false;
  const int64_t first = A.FirstSector + j.Start / A.BytesPerSector;
  const int64_t last = A.FirstSector + (j.Start + j.Size) / A.BytesPerSector;
  return s >= first && s <= last;
}

void THFS::IndexThreads() {
  FThreadIndex.clear();
  for (size_t k = 0; k < FPartRec.Nodes.size(); ++k) {
    const TThreadRecords& t = FPartRec.Nodes[k].ThreadRecords;
    for (size_t i = 0; i < t.size(); ++i)
      if (t[i].ID != 0) FThreadIndex.emplace(ThreadKey(t[i].ParentID, t[i].ID), std::make_pair(k, i));
  }
}

void THFS::StoreNode(TPartRecNode&& ANode) {
  TPartRecStructure& r = FPartRec;
  const size_t records = ANode.Files.size() + ANode.ThreadRecords.size();
  if (records == 0) return;
  if (r.Nodes.size() >= kMaxPartRecNodes || r.Records + records > kMaxPartRecRecords) {
    const size_t before = r.Nodes.size();
    DropOldest(r.Nodes, [](const TPartRecNode& n) { return !n.Added; });
    r.Dropped += before - r.Nodes.size();
    r.Records = 0;
    for (const TPartRecNode& n : r.Nodes) r.Records += n.Files.size() + n.ThreadRecords.size();
    IndexThreads();
    if (r.Records + records > kMaxPartRecRecords) {
      ++r.Dropped;
      return;
    }
  }
  const size_t k = r.Nodes.size();
  for (size_t i = 0; i < ANode.ThreadRecords.size(); ++i) {
    const TThreadRecord& t = ANode.ThreadRecords[i];
    if (t.ID != 0) FThreadIndex.emplace(ThreadKey(t.ParentID, t.ID), std::make_pair(k, i));
  }
  r.Records += records;
  r.Nodes.push_back(std::move(ANode));
}

// ---------------------------------------------------------------- the hooks

void THFS::PartRecDoBeforeAnalyse() {
  FPartRec = TPartRecStructure();
  TDrives::ClearInfo(FPartRec.DriveInfo);
  FThreadIndex.clear();
  FAnalysedRuns.clear();
  IndexJournalFinds();
}

void THFS::PartRecAnalyseSectors(TBytesView buf, int32_t D, int64_t S0) {
  try {
    const int64_t bps = Drives ? Drives->GetBytesPerSector(D) : 0;
    if (bps <= 0) return;
    if (bps != FPartRecBps) {
      FPartRecBps = bps;
      IndexJournalFinds();
    }
    // Each test refuses a sector without its fixed bytes: the flags and
    // the first zeros of the device signature, the journal's magic and byte
    // order mark, a leaf's kind and height.
    static const TScanGate::TTests kTests = {
        {SectorMagic(kHeaderOffset, "H+"), SectorMagic(kHeaderOffset, "HX")},
        {SectorMagic(kJibFlags, "\0\0\0\x01\0\0\0\0")},
        {SectorMagic(0, "xLNJ\x78\x56\x34\x12")},
        {SectorMagic(kNdKind, "\xFF\x01")}};
    FPartRecGate.Scan(buf, bps, kTests);
    if (!FPartRecGate.Any()) return;
    for (int64_t b = 0; b * bps < static_cast<int64_t>(buf.Size); ++b) {
      const int64_t s = S0 + b, o = b * bps;
      if (const uint64_t may = FPartRecGate[b]; may != 0) {
        if (may & 1) CheckVolumeHeader(D, buf, o, s);
        if (may & 2) CheckJournalInfoBlock(buf, o, s, bps);
        if (may & 4) CheckJournalHeader(buf, o, s, bps);
        if (may & 8) CheckLeafNode(buf, o, s);
      }
      // The window is pumped every few sectors: asking the clock for every
      // sector of a disk costs more than the four tests themselves.
      if (b % kPumpSectors == kPumpSectors - 1) ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
  } catch (const std::exception&) {
    // A chunk whose sectors cannot be taken in holds no find; the search
    // goes on with the next.
  }
}

void THFS::CheckVolumeHeader(int32_t D, TBytesView buf, int64_t o, int64_t s) {
  const uint16_t sig = buf.BE16(o + kHeaderOffset);
  if (sig != kSignatureHFSPlus && sig != kSignatureHFSX) return;
  TPartRecStructure& r = FPartRec;
  TDriveInfo& x = r.DriveInfo;
  TDrives::ClearInfo(x);
  x.BytesPerSector = Drives ? Drives->GetBytesPerSector(D) : 512;
  x.DefaultBytesPerSector = x.BytesPerSector;
  x.SectorsCount = 0;
  if (!GetDriveInfo(&x, buf, o)) return;
  x.FileSystem = fsHFS;
  x.FirstSector = s;
  // The alternate copy near a volume's end (its main header wiped) names a
  // volume that starts before it: found where its catalog is, read through
  // the searched drive.
  if (const TDriveInfo* d = Drives->Get(D)) {
    x.Drive = d->Drive;
    x.DriveTypes = d->DriveTypes;
    TDrives::PartRecCopyComposites(*d, x);
    const TDriveInfo met = x;
    if (GetDriveFirstSector(&x, s) && x.HFSInfo.IsVolumeHeaderCopy) DescribeFromAlternate(x, buf.Sub(o + kHeaderOffset, kHeaderSize));
    else x = met;
  }
  const double date = x.HFSInfo.CreateDate;
  // A volume already standing: a sub-drive of the searched drive, or one
  // this search added.
  if (date != 0) {
    if (const TDriveInfo* d = Drives->Get(D))
      for (int32_t n : d->SubDrives)
        if (const TDriveInfo* e = Drives->Get(n); IsHFS(e) && e->HFSInfo.CreateDate == date) return;
    for (int32_t n : AddedDrives())
      if (const TDriveInfo* e = Drives->Get(n); e && e->CanBeAnalysed && e->HFSInfo.CreateDate == date) return;
  }
  // A volume built from leaf nodes alone learns its geometry from a header
  // of its block size.
  const std::vector<int32_t> added = AddedDrives();
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    PDriveInfo e = Drives->Get(*it);
    if (e && e->CanBeAnalysed && e->HFSInfo.CreateDate == 0 && e->HFSInfo.BlockSize == x.HFSInfo.BlockSize) {
      e->HFSInfo = x.HFSInfo;
      return;
    }
  }
  if (r.FoundVolumes.size() >= kMaxPartRecVolumes) r.Dropped += DropOldest(r.FoundVolumes, [](const TDriveInfo&) { return true; });
  r.FoundVolumes.push_back(x);
  PairJournalFinds(r.FoundVolumes.back());
}

namespace {
// Sectors from a volume's start to its journal info block.
int64_t InfoSectors(const TDriveInfo& V) {
  return V.BytesPerSector > 0 ? int64_t{V.HFSInfo.Journal.Info} * V.HFSInfo.BlockSize / V.BytesPerSector : 0;
}
// Pairs tried for one find at most: a disk of forged copies must not make
// every find try every other one.
constexpr int kMaxPairTries = 4096;
}  // namespace

void THFS::IndexJournalFinds() {
  FJibBySector.clear();
  FJibByHeader.clear();
  FJournalHeaderSet.clear();
  for (const TPartRecJournalInfo& i : FPartRec.JournalInfos) {
    FJibBySector.emplace(i.Sector, i.Offset);
    FJibByHeader.emplace(i.Sector + i.Offset / FPartRecBps, i.Sector);
  }
  for (int64_t h : FPartRec.JournalHeaders) FJournalHeaderSet.insert(h);
}

void THFS::ForgetJournalInfo(const TPartRecJournalInfo& I) {
  auto& list = FPartRec.JournalInfos;
  auto at = std::find_if(list.rbegin(), list.rend(),
                         [&](const TPartRecJournalInfo& x) { return x.Sector == I.Sector && x.Offset == I.Offset; });
  if (at != list.rend()) list.erase(std::next(at).base());
  for (auto [it, end] = FJibBySector.equal_range(I.Sector); it != end; ++it)
    if (it->second == I.Offset) {
      FJibBySector.erase(it);
      break;
    }
  for (auto [it, end] = FJibByHeader.equal_range(I.Sector + I.Offset / FPartRecBps); it != end; ++it)
    if (it->second == I.Sector) {
      FJibByHeader.erase(it);
      break;
    }
}

void THFS::ForgetJournalHeader(int64_t H) {
  auto& list = FPartRec.JournalHeaders;
  auto at = std::find(list.rbegin(), list.rend(), H);
  if (at != list.rend()) list.erase(std::next(at).base());
  if (auto it = FJournalHeaderSet.find(H); it != FJournalHeaderSet.end()) FJournalHeaderSet.erase(it);
}

void THFS::PairJournalFinds(const TDriveInfo& AVolume) {
  // The stored info blocks that may be this volume's: its start lies at
  // most a volume's length before the header met, the block that many
  // sectors after its start. The latest are tried first.
  const TDriveInfo V = AVolume;
  const int64_t info = InfoSectors(V);
  if (info <= 0 || V.SectorsCount <= 0) return;
  const int64_t low = V.FirstSector - V.SectorsCount + info, high = V.FirstSector + info;
  auto it = FJibBySector.upper_bound(high);
  for (int tries = 0; it != FJibBySector.begin() && tries < kMaxPairTries; ++tries) {
    --it;
    if (it->first < low) break;
    const TPartRecJournalInfo I{it->first, it->second};
    const int64_t H = I.Sector - info + I.Offset / FPartRecBps;
    if (!FJournalHeaderSet.count(H) || !TryAddJournalledVolume(I, H)) continue;
    ForgetJournalInfo(I);
    ForgetJournalHeader(H);
    return;
  }
}

void THFS::CheckJournalInfoBlock(TBytesView buf, int64_t o, int64_t s, int64_t bps) {
  if (!buf.Contains(o, kJibSize + 8) || buf.BE32(o + kJibFlags) != kJibInFS) return;
  for (int64_t i = 0; i < kJibSignatureSize; ++i)
    if (buf.U8(o + kJibSignature + i) != 0) return;
  const uint64_t offset = buf.BE64(o + kJibOffset), size = buf.BE64(o + kJibSize);
  if (offset == 0 || size == 0 || offset % static_cast<uint64_t>(bps) != 0 || size % static_cast<uint64_t>(bps) != 0 ||
      offset > static_cast<uint64_t>(INT64_MAX / 4))
    return;
  TPartRecStructure& r = FPartRec;
  const TPartRecJournalInfo info{s, static_cast<int64_t>(offset)};
  // The journal header each found volume would have with this block.
  for (size_t k = 0; k < r.FoundVolumes.size(); ++k) {
    const int64_t H = s - InfoSectors(r.FoundVolumes[k]) + info.Offset / bps;
    if (!FJournalHeaderSet.count(H) || !TryAddJournalledVolume(info, H)) continue;
    ForgetJournalHeader(H);
    return;
  }
  if (r.JournalInfos.size() >= kMaxPartRecJournalFinds) {
    r.Dropped += DropOldest(r.JournalInfos, [](const TPartRecJournalInfo&) { return true; });
    IndexJournalFinds();
  }
  r.JournalInfos.push_back(info);
  FJibBySector.emplace(info.Sector, info.Offset);
  FJibByHeader.emplace(info.Sector + info.Offset / FPartRecBps, info.Sector);
}

void THFS::CheckJournalHeader(TBytesView buf, int64_t o, int64_t s, int64_t bps) {
  if (!buf.Contains(o, kJhHeaderSize + 4) || buf.LE32(o) != kJournalMagic || buf.LE32(o + 4) != kJournalEndian) return;
  const uint32_t size = buf.LE32(o + kJhHeaderSize);
  if (size == 0 || size % static_cast<uint32_t>(bps) != 0) return;
  TPartRecStructure& r = FPartRec;
  // The info block each found volume would have with this header: at its
  // start's sector plus the block's place, where start = s - offset.
  for (size_t k = 0; k < r.FoundVolumes.size(); ++k) {
    const int64_t key = s + InfoSectors(r.FoundVolumes[k]);
    int tries = 0;
    for (auto [it, end] = FJibByHeader.equal_range(key); it != end && tries < kMaxPairTries; ++it, ++tries) {
      const TPartRecJournalInfo I{it->second, (key - it->second) * bps};
      if (!TryAddJournalledVolume(I, s)) continue;
      ForgetJournalInfo(I);
      return;
    }
  }
  if (r.JournalHeaders.size() >= kMaxPartRecJournalFinds) {
    r.Dropped += DropOldest(r.JournalHeaders, [](int64_t) { return true; });
    IndexJournalFinds();
  }
  r.JournalHeaders.push_back(s);
  FJournalHeaderSet.insert(s);
}

bool THFS::IsJournalOfFoundVolume(const TDriveInfo& V, const TPartRecJournalInfo& I, int64_t H,
                                  int64_t& P) const {
  const int64_t bps = V.BytesPerSector;
  // Block 0 holds the volume header: a volume without a journal names none.
  if (bps <= 0 || V.HFSInfo.Journal.Info == 0 || V.HFSInfo.BlockSize == 0) return false;
  P = I.Sector - int64_t{V.HFSInfo.Journal.Info} * V.HFSInfo.BlockSize / bps;
  if (P < 0 || P + I.Offset / bps != H) return false;
  // The header met may be the main copy at the start or the alternate one
  // near the end.
  return P <= V.FirstSector && V.FirstSector - P <= V.SectorsCount;
}

bool THFS::TryAddJournalledVolume(const TPartRecJournalInfo& I, int64_t H) {
  TPartRecStructure& r = FPartRec;
  // A disk of forged triples must not make sub-drives without end.
  if (r.AddedVolumes.size() >= kMaxPartRecVolumes) return false;
  for (size_t k = 0; k < r.FoundVolumes.size(); ++k) {
    int64_t P = 0;
    if (!IsJournalOfFoundVolume(r.FoundVolumes[k], I, H, P)) continue;
    const TDriveInfo V = r.FoundVolumes[k];
    const TDriveInfo* main = Drives->Get(Drives->PartRecInfo.MainDrive);
    if (!main || P < main->FirstSector) continue;
    const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsHFS);
    PDriveInfo a = Drives->Get(n);
    if (!a) return false;
    a->FirstSector = a->DefaultFirstSector = P;
    a->SectorsCount = a->DefaultSectorsCount = V.SectorsCount;
    a->BytesPerSector = a->DefaultBytesPerSector = V.BytesPerSector;
    a->HFSInfo = V.HFSInfo;
    a->HFSInfo.IsVolumeHeaderCopy = V.FirstSector != P;
    a->CanBeAnalysed = true;
    // The volume's own header (main, or alternate at its end) describes it
    // in full, the catalog's overflow extents too; the copy met stands
    // when neither is left.
    const THFSInfo met = a->HFSInfo;
    if (!GetDriveInfo(a) || a->HFSInfo.CreateDate != met.CreateDate) {
      a = Drives->Get(n);
      a->SectorsCount = a->DefaultSectorsCount = V.SectorsCount;
      a->HFSInfo = met;
      ReadJournalInfo(a, a->HFSInfo.Journal.Info, a->HFSInfo.Journal.Size, a->HFSInfo.Journal.Start);
      if (a->VolumeName.empty()) a->VolumeName = GetVolumeName(a);
    }
    if (a->DefaultSectorsPerCluster == 0 && a->BytesPerSector > 0)
      a->DefaultSectorsPerCluster = static_cast<int32_t>(a->HFSInfo.BlockSize / static_cast<uint32_t>(a->BytesPerSector));
    r.FoundVolumes.erase(r.FoundVolumes.begin() + static_cast<std::ptrdiff_t>(k));
    AnalyseAddedVolume(n);
    return true;
  }
  return false;
}

void THFS::CheckLeafNode(TBytesView buf, int64_t o, int64_t s) {
  if (!buf.Contains(o, kNodeDescriptorSize) || buf.U8(o + kNdKind) != kKindLeaf || buf.U8(o + kNdHeight) != 1) return;
  const int64_t R = buf.BE16(o + kNdRecords);
  if (R == 0) return;
  TPartRecStructure& r = FPartRec;
  TCatalogLists L;
  ReadLeafRecords(buf, o + kNodeDescriptorSize, true, L, r.LastBigKeysMask, R,
                  int64_t{r.LastNodeSize} - 2 * R - kNodeDescriptorSize, s);
  MatchLateThreads(L);
  TPartRecNode node;
  node.Sector = s;
  node.Files = std::move(L.Entries);
  node.ThreadRecords = std::move(L.Threads);
  if (!node.Files.empty()) PlaceFoundNode(node);
  StoreNode(std::move(node));
}

void THFS::PlaceFoundNode(TPartRecNode& node) {
  // A live node of a volume's catalog has been listed by the walk.
  if (IsInAnalysedExtents(node.Sector)) {
    node.Added = true;
  } else {
    const std::vector<int32_t> added = AddedDrives();
    bool placed = false;
    for (auto it = added.rbegin(); it != added.rend() && !placed; ++it) {
      const TDriveInfo* a = Drives->Get(*it);
      if (a && IsInJournalArea(*a, node.Sector)) {
        AddNodeEntries(*it, node);
        placed = true;
      }
    }
    if (!placed)
      for (int32_t n : added) {
        const TDriveInfo* a = Drives->Get(n);
        if (a && a->CanBeAnalysed) AddNodeEntries(n, node);
        if (!AnalyseRunning) break;
      }
  }
  // What a listed node's named entries said is in the found-file list now;
  // only entries a thread may still name are kept.
  if (node.Added)
    node.Files.erase(std::remove_if(node.Files.begin(), node.Files.end(),
                                    [](const TCatalogEntry& e) { return !e.Info.strName.empty(); }),
                     node.Files.end());
}

void THFS::AddNodeEntries(int32_t A, TPartRecNode& node) {
  const TDriveInfo* a = Drives ? Drives->Get(A) : nullptr;
  if (!a || node.Files.empty() || !Inside(*a, node.Sector)) return;
  // Threads of stored nodes in this volume name the entries of this one;
  // a thread used so is no entry of its own.
  for (TCatalogEntry& e : node.Files) {
    auto [it, end] = FThreadIndex.equal_range(ThreadKey(e.ParentID, e.Info.FirstCluster));
    std::vector<std::pair<size_t, size_t>> hits;
    for (; it != end; ++it) hits.push_back(it->second);
    std::sort(hits.rbegin(), hits.rend());
    for (auto [k, i] : hits) {
      if (k >= FPartRec.Nodes.size() || i >= FPartRec.Nodes[k].ThreadRecords.size()) continue;
      TPartRecNode& other = FPartRec.Nodes[k];
      TThreadRecord& t = other.ThreadRecords[i];
      if (t.ID == 0 || !Inside(*a, other.Sector) || t.ParentID != e.ParentID || t.ID != e.Info.FirstCluster) continue;
      const std::string name = TrimBlanks(t.Name);
      if (!name.empty()) e.Info.strName = name;
      t = TThreadRecord();
    }
  }
  node.Added = true;
  const int64_t first = a->FirstSector;
  for (const TCatalogEntry& e : node.Files) {
    if (e.Info.strName.empty()) continue;
    if (e.Info.FirstCluster == kRootFolderID) {
      if (PDriveInfo w = Drives->Get(A); w && w->VolumeName.empty()) w->VolumeName = e.Info.strName;
      continue;
    }
    TFileInfo info = e.Info;
    info.blnDeleted = true;
    info.aDriveNumber = A;
    if (!info.FirstClusters.empty()) {
      info.JournalPosition = info.FirstClusters.front() - first;
      info.FirstClusters.clear();
    }
    AddCatalogEntry(info, MapParentID(e.ParentID));
    ApplicationProcessMessages(false);
  }
}

void THFS::AddNodeThreads(int32_t A, TPartRecNode& node) {
  const TDriveInfo* a = Drives ? Drives->Get(A) : nullptr;
  if (!a || node.ThreadRecords.empty() || !Inside(*a, node.Sector)) return;
  const auto unlisted = FPartRec.Unlisted.find(a->Id);
  for (const TThreadRecord& t : node.ThreadRecords) {
    const std::string name = TrimBlanks(t.Name);
    if (t.ID == 0 || name.empty()) continue;
    if (unlisted != FPartRec.Unlisted.end() && unlisted->second.count(ThreadKey(t.ParentID, t.ID))) continue;
    if (t.ID == kRootFolderID) {
      if (PDriveInfo w = Drives->Get(A); w && w->VolumeName.empty()) w->VolumeName = name;
      continue;
    }
    TFileInfo info;
    TFiles::ClearInfo(info, A);
    info.blnDeleted = true;
    info.FirstCluster = t.ID;
    info.blnFolder = t.Folder;
    info.strName = name;
    AddCatalogEntry(info, MapParentID(t.ParentID));
    ApplicationProcessMessages(false);
  }
}

void THFS::PartRecAnalyseForNewDrive(int32_t D, int64_t S) {
  try {
    if (!Drives || Drives->PartRecInfo.FoundDrives.empty()) return;
    const int32_t n = Drives->PartRecTakeFoundDrive(D, S, [](const TDriveInfo& f) { return IsHFS(&f); });
    if (n >= 0) AnalyseAddedVolume(n);
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "HFS+", e);
  }
}

void THFS::AnalyseAddedVolume(int32_t A) {
  TPartRecStructure& r = FPartRec;
  PDriveInfo a = Drives ? Drives->Get(A) : nullptr;
  if (!a) return;
  r.AddedVolumes.push_back(a->Id);
  const uint32_t total = a->HFSInfo.TotalBlocks;
  const double date = a->HFSInfo.CreateDate;
  r.FoundVolumes.erase(std::remove_if(r.FoundVolumes.begin(), r.FoundVolumes.end(),
                                      [&](const TDriveInfo& v) {
                                        return v.HFSInfo.TotalBlocks == total && v.HFSInfo.CreateDate == date;
                                      }),
                       r.FoundVolumes.end());
  AnalyseCatalog(A, false, &r.Unlisted[a->Id]);
  MarkCatalogExtents(A);
  if ((a = Drives->Get(A)) == nullptr) return;
  TBTreeHeader h;
  if (ReadCatalogHeader(a, h)) {
    r.LastNodeSize = h.NodeSize;
    r.LastBigKeysMask = h.BigKeys;
  }
  for (TPartRecNode& node : r.Nodes) {
    if (node.Added || IsInAnalysedExtents(node.Sector)) continue;
    AddNodeEntries(A, node);
    if (!AnalyseRunning) return;
  }
}

void THFS::MarkCatalogExtents(int32_t A) {
  const TDriveInfo* a = Drives ? Drives->Get(A) : nullptr;
  if (!a || a->BytesPerSector <= 0 || a->HFSInfo.BlockSize == 0) return;
  const int64_t spb = a->HFSInfo.BlockSize / static_cast<uint32_t>(a->BytesPerSector);
  for (const THFSFileExtent& x : a->HFSInfo.SystemFiles.Catalog) {
    const TPartRecExtent run{a->FirstSector + MulClamp(x.Start, spb), MulClamp(x.Count, spb)};
    FPartRec.AnalysedExtents.push_back(run);
    // Both ends belong to the run; runs that meet or overlap become one.
    int64_t first = run.Start, last = run.Start > INT64_MAX - run.Count ? INT64_MAX : run.Start + run.Count;
    auto it = FAnalysedRuns.upper_bound(first);
    if (it != FAnalysedRuns.begin() && std::prev(it)->second >= first - 1) --it;
    while (it != FAnalysedRuns.end() && (last == INT64_MAX || it->first <= last + 1)) {
      first = std::min(first, it->first);
      last = std::max(last, it->second);
      it = FAnalysedRuns.erase(it);
    }
    FAnalysedRuns.emplace(first, last);
  }
  // The nodes met before this volume that are its live catalog nodes.
  for (TPartRecNode& node : FPartRec.Nodes)
    if (!node.Added && IsInAnalysedExtents(node.Sector)) node.Added = true;
}

void THFS::PartRecDoAfterAnalyse(int32_t D) {
  try {
    AssemblePartRecResults();
  } catch (const std::exception& e) {
    NoteSearchStopped(Drives, D, "HFS+", e);
  }
  const uint64_t dropped = FPartRec.Dropped;
  FPartRec = TPartRecStructure();
  FPartRec.Dropped = dropped;
  FThreadIndex.clear();
  FAnalysedRuns.clear();
  IndexJournalFinds();
}

// ---------------------------------------------------------------- after the scan

void THFS::CompleteNamesFromThreads(TCatalogEntry& e) {
  auto [it, end] = FThreadIndex.equal_range(ThreadKey(e.ParentID, e.Info.FirstCluster));
  std::vector<std::pair<size_t, size_t>> hits;
  for (; it != end; ++it) hits.push_back(it->second);
  std::sort(hits.rbegin(), hits.rend());
  for (auto [k, i] : hits) {
    if (k >= FPartRec.Nodes.size() || i >= FPartRec.Nodes[k].ThreadRecords.size()) continue;
    TThreadRecord& t = FPartRec.Nodes[k].ThreadRecords[i];
    if (t.ID == 0 || t.ParentID != e.ParentID || t.ID != e.Info.FirstCluster || t.Folder != e.Info.blnFolder) continue;
    std::string& name = e.Info.strName;
    // A name cut short by a damaged record is the start of the thread's.
    if (name.empty() || (t.Name.size() > name.size() && t.Name.compare(0, name.size(), name) == 0)) {
      name = t.Name;
      t = TThreadRecord();
    }
  }
}

void THFS::PruneFoundNodes() {
  for (auto n = FPartRec.Nodes.rbegin(); n != FPartRec.Nodes.rend(); ++n) {
    TCatalogEntries& files = n->Files;
    for (size_t i = files.size(); i-- > 0;) {
      TCatalogEntry& e = files[i];
      bool drop = n->Added && !e.Info.strName.empty();
      if (!drop) {
        CompleteNamesFromThreads(e);
        drop = e.Info.strName.empty();
      }
      if (drop) files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

bool THFS::AddLeftoverNodesVolume() {
  TPartRecStructure& r = FPartRec;
  const std::vector<int32_t> added = AddedDrives();
  // Only nodes that lie in no added volume ask for a volume of their own:
  // two volumes found side by side make no third one between them.
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (const TPartRecNode& node : r.Nodes) {
    if (node.Files.empty() && node.ThreadRecords.empty()) continue;
    bool explained = false;
    for (int32_t n : added)
      if (const TDriveInfo* a = Drives->Get(n); a && Inside(*a, node.Sector)) explained = true;
    if (explained) continue;
    bool any = !node.Files.empty();
    for (const TThreadRecord& t : node.ThreadRecords) any = any || t.ID != 0;
    if (!any) continue;
    low = std::min(low, node.Sector);
    high = std::max(high, node.Sector);
  }
  if (low > high) return false;
  const int32_t n = Drives->PartRecAddSubdrive(Drives->PartRecInfo.MainDrive, fsHFS);
  PDriveInfo a = Drives->Get(n);
  if (!a) return false;
  a->HFSInfo.BlockSize = kLeftoverBlockSize;
  for (const TDriveInfo& v : r.FoundVolumes)
    if (Inside(v, low) && Inside(v, high)) {
      // The header's geometry counts from where it was met, so the volume
      // starts there too.
      a->FirstSector = a->DefaultFirstSector = v.FirstSector;
      a->SectorsCount = a->DefaultSectorsCount = v.SectorsCount;
      a->HFSInfo = v.HFSInfo;
      break;
    }
  AnalyseAddedVolume(n);
  return true;
}

void THFS::PlaceLeftoverNode(TPartRecNode& node) {
  const std::vector<int32_t> added = AddedDrives();
  for (auto it = added.rbegin(); it != added.rend(); ++it) {
    const TDriveInfo* a = Drives->Get(*it);
    if (a && IsInJournalArea(*a, node.Sector)) {
      AddNodeEntries(*it, node);
      AddNodeThreads(*it, node);
      return;
    }
  }
  for (int32_t n : added) {
    AddNodeEntries(n, node);
    AddNodeThreads(n, node);
    if (!AnalyseRunning) return;
  }
}

void THFS::AssemblePartRecResults() {
  // What was found is placed also after a cancelled search.
  // A throw ends the placing; the stop the user asked for stands after it
  // all the same.
  struct TRestore {
    bool Running;
    ~TRestore() { AnalyseRunning = AnalyseRunning && Running; }
  } restore{AnalyseRunning};
  AnalyseRunning = true;
  if (Drives) {
    PruneFoundNodes();
    if (AddLeftoverNodesVolume()) PruneFoundNodes();
    for (TPartRecNode& node : FPartRec.Nodes) {
      if (IsInAnalysedExtents(node.Sector)) continue;
      PlaceLeftoverNode(node);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
    }
  }
}

void THFS::DescribeFromAlternate(TDriveInfo& c, TBytesView h) {
  // The journal, the catalog's overflow extents and the name were read
  // from the wrong start: read again from the volume's own.
  ReadForkExtents(&c, h, kVhCatalogFork, c.HFSInfo.SystemFiles.Catalog);
  ReadOverflowExtents(&c, kCatalogFileID, 0, h.BE32(kVhCatalogFork + kForkTotalBlocks), c.HFSInfo.SystemFiles.Catalog);
  ReadJournalInfo(&c, c.HFSInfo.Journal.Info, c.HFSInfo.Journal.Size, c.HFSInfo.Journal.Start);
  c.VolumeName = GetVolumeName(&c);
}

bool THFS::PartRecGetCandidate(TDriveInfo& c, TBytesView buf, int64_t at, int64_t header, bool& copy) {
  copy = false;
  try {
    c.SectorsCount = 0;
    if (!GetDriveInfo(&c, buf, at)) return false;
    if (header < 0) return true;
    // The sector met is the volume's start when its catalog is found from
    // there; else the header is the alternate copy near the end.
    if (!GetDriveFirstSector(&c, header)) return false;
    copy = c.HFSInfo.IsVolumeHeaderCopy;
    if (copy) DescribeFromAlternate(c, buf.Sub(at + kHeaderOffset, kHeaderSize));
    return true;
  } catch (const std::exception&) {
    // A header met in passing that cannot be taken in is no candidate.
    return false;
  }
}
