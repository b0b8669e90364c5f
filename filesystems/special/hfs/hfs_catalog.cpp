// The catalog B-tree: node and record parsers, the walk from the root, the
// rule by which entries join the found-file list, fork reading through an
// extent list and the extents overflow file.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace {

// Node descriptor.
constexpr int64_t kNdKind = 8;
constexpr int64_t kNdHeight = 9;
constexpr int64_t kNdRecords = 10;
constexpr int64_t kNodeDescriptorSize = 14;
constexpr int8_t kKindLeaf = -1;
constexpr int8_t kKindHeader = 1;

// Header record, from its start at byte 14 of node 0.
constexpr int64_t kHrDepth = 0;
constexpr int64_t kHrRoot = 2;
constexpr int64_t kHrNodeSize = 18;
constexpr int64_t kHrTotalNodes = 22;
constexpr int64_t kHrAttributes = 38;
constexpr uint32_t kBigKeysMask = 2;
constexpr uint16_t kMinNodeSize = 512, kMaxNodeSize = 32768;

// Leaf record types and lengths.
constexpr uint16_t kFolderRecord = 1, kFileRecord = 2, kFolderThread = 3, kFileThread = 4;
constexpr int64_t kFolderRecordSize = 88;
constexpr int64_t kFileRecordSize = 248;
constexpr int64_t kThreadHeader = 10;
// Fields of folder and file records.
constexpr int64_t kRecReserved1 = 4;
constexpr int64_t kRecID = 8;
constexpr int64_t kRecCreateDate = 12;
constexpr int64_t kRecModifyDate = 16;
constexpr int64_t kRecAccessDate = 24;
constexpr int64_t kRecFileMode = 42;
constexpr int64_t kRecReserved2 = 84;
constexpr int64_t kRecDataFork = 88;
constexpr int64_t kForkLogicalSize = 0;
constexpr int64_t kForkTotalBlocks = 12;

constexpr uint32_t kRootFolderID = 2;

// Extents overflow keys: fork type, pad, file ID, start block.
constexpr int64_t kExtKeyLength = 10;
constexpr int64_t kExtKeyForkType = 0;
constexpr int64_t kExtKeyFileID = 2;
constexpr int64_t kExtKeyStartBlock = 6;
constexpr int64_t kExtRecordSize = 64;
// Overflow records one fork may take before the search gives up: enough for
// a fork of any size a volume can hold in practice, and a bound when the
// tree is damaged.
constexpr int kMaxOverflowRecords = 1 << 16;


uint64_t PairKey(int64_t parent, int64_t id) {
  return (static_cast<uint64_t>(parent) << 32) ^ static_cast<uint32_t>(id);
}

std::string ThreadKey(const THFS::TThreadRecord& t) {
  return std::to_string(t.ID) + '/' + std::to_string(t.ParentID) + '/' + (t.Folder ? "d" : "f") + t.Name;
}

}  // namespace

// ---------------------------------------------------------------- parsers

bool THFS::ReadNodeDescriptor(TBytesView buf, int64_t AOffset, TNodeDescriptor& ADescriptor) {
  if (!buf.Contains(AOffset, kNodeDescriptorSize)) return false;
  ADescriptor.Kind = static_cast<int8_t>(buf.U8(AOffset + kNdKind));
  ADescriptor.Height = buf.U8(AOffset + kNdHeight);
  ADescriptor.Records = buf.BE16(AOffset + kNdRecords);
  return true;
}

bool THFS::ReadBTreeHeaderRecord(TBytesView buf, int64_t AOffset, TBTreeHeader& AHeader) {
  if (!buf.Contains(AOffset, kHrAttributes + 4)) return false;
  AHeader.Depth = buf.BE16(AOffset + kHrDepth);
  AHeader.Root = buf.BE32(AOffset + kHrRoot);
  AHeader.NodeSize = buf.BE16(AOffset + kHrNodeSize);
  AHeader.TotalNodes = buf.BE32(AOffset + kHrTotalNodes);
  AHeader.BigKeys = (buf.BE32(AOffset + kHrAttributes) & kBigKeysMask) != 0;
  return AHeader.NodeSize >= kMinNodeSize && AHeader.NodeSize <= kMaxNodeSize && AHeader.NodeSize % 512 == 0;
}

THFS::TModeType THFS::GetModeType(uint16_t AMode) {
  switch (AMode & 0xF000) {
    case 0x1000: return mtFIFO;
    case 0x2000: return mtCharacterDevice;
    case 0x4000: return mtDirectory;
    case 0x6000: return mtBlockDevice;
    case 0x8000: return mtRegularFile;
    case 0xA000: return mtSymbolicLink;
    case 0xC000: return mtSocket;
    case 0xE000: return mtWhiteout;
    default: return mtUnknown;
  }
}

std::string THFS::ReadNodeName(TBytesView buf, int64_t AOffset, bool ADeleted, int64_t ABytes) {
  // Names of one character are two bytes long and are names all the same.
  if (ABytes < 2 || !buf.Contains(AOffset, ABytes)) return {};
  std::u16string units;
  for (int64_t i = 0; i + 1 < ABytes; i += 2) {
    const char16_t u = static_cast<char16_t>(buf.BE16(AOffset + i));
    if (u != 0) {
      units.push_back(u);
    } else if (!units.empty()) {
      // A NUL inside a deleted name means its bytes were overwritten.
      if (ADeleted) return {};
      break;
    }
  }
  size_t b = 0, e = units.size();
  while (b < e && units[b] <= u' ') ++b;
  while (e > b && units[e - 1] <= u' ') --e;
  return Utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()) + b, e - b);
}

void THFS::TCatalogLists::AddEntry(TCatalogEntry&& AEntry) {
  ByID[PairKey(AEntry.ParentID, AEntry.Info.FirstCluster)] = Entries.size();
  Entries.push_back(std::move(AEntry));
}

bool THFS::MatchThreadRecord(const TThreadRecord& t, TCatalogLists& ALists) {
  // The thread of a live link is no trace of a removed file.
  if (ALists.Unlisted.count(PairKey(t.ParentID, t.ID))) return true;
  const auto it = ALists.ByID.find(PairKey(t.ParentID, t.ID));
  if (it == ALists.ByID.end() || it->second >= ALists.Entries.size()) return false;
  TCatalogEntry& e = ALists.Entries[it->second];
  if (e.ParentID != t.ParentID || e.Info.FirstCluster != t.ID) return false;
  const std::string name = TrimBlanks(t.Name);
  if (!name.empty()) e.Info.strName = name;
  return true;
}

void THFS::MatchLateThreads(TCatalogLists& L) {
  for (size_t i = L.Threads.size(); i-- > 0;)
    if (MatchThreadRecord(L.Threads[i], L)) L.Threads.erase(L.Threads.begin() + static_cast<std::ptrdiff_t>(i));
}

void THFS::ReadLeafRecords(TBytesView buf, int64_t S, bool D, TCatalogLists& L, bool ABigKeys, int64_t R,
                           int64_t M, int64_t P, const TByteRanges* AUnread) {
  auto unread = [AUnread](int64_t from, int64_t to) {
    if (AUnread)
      for (const auto& [a, b] : *AUnread)
        if (a < to && from < b) return true;
    return false;
  };
  if (M <= 0) return;
  const int64_t keyField = ABigKeys ? 2 : 1;
  const int64_t end = S + M;
  int64_t p = S;
  int64_t i = 0;
  uint32_t parent = 0;
  std::string name;
  while (p < end && buf.Contains(p, 2)) {
    const bool deleted = D || i >= R;
    const int64_t keyAt = p;
    const int64_t K = ABigKeys ? buf.BE16(p) : buf.U8(p);
    p += keyField;
    if (!buf.Contains(p, K)) break;
    parent = K > 0 ? buf.BE32(p) : 0;
    if (K > 4) {
      const int64_t bytes = std::min<int64_t>((2 * buf.BE16(p + 4)) & 0xFFFF, K - 6);
      name = ReadNodeName(buf, p + 6, deleted, bytes);
    }
    p += K;
    const uint16_t type = buf.BE16(p);
    if (type == kFolderRecord || type == kFileRecord) {
      const bool file = type == kFileRecord;
      const int64_t size = file ? kFileRecordSize : kFolderRecordSize;
      // A record cut by the end of the node is no record.
      if (!buf.Contains(p, size)) break;
      const uint32_t id = buf.BE32(p + kRecID);
      if (deleted && (id == 0 || buf.BE32(p + kRecReserved2) != 0 || (file && buf.BE32(p + kRecReserved1) != 0))) {
        // Not a record: the next key length is read from its first bytes.
        ++i;
        continue;
      }
      // Some tools record no permissions at all: a mode of 0 leaves the
      // record's own type to say what it is.
      const uint16_t rawMode = buf.BE16(p + kRecFileMode);
      if (rawMode == 0 || GetModeType(rawMode) == (file ? mtRegularFile : mtDirectory)) {
        TCatalogEntry e;
        TFiles::ClearInfo(e.Info, -1);
        e.ParentID = parent;
        e.Info.blnFolder = !file;
        e.Info.blnDeleted = deleted;
        e.Info.FirstCluster = id;
        e.Info.strName = name;
        e.Info.TimeStamp.dtCreated = ReadHFSDate(buf, p + kRecCreateDate);
        e.Info.TimeStamp.dtModified = ReadHFSDate(buf, p + kRecModifyDate);
        e.Info.TimeStamp.dtAccessed = ReadHFSDate(buf, p + kRecAccessDate);
        if (file) {
          e.Info.FirstClusters = {P};
          const uint64_t logical = buf.BE64(p + kRecDataFork + kForkLogicalSize);
          e.Info.aSize = static_cast<int64_t>(std::min<uint64_t>(logical, INT64_MAX / 2));
          e.ForkBlocks = buf.BE32(p + kRecDataFork + kForkTotalBlocks);
          const TBytesView fork = buf.Sub(p + kRecDataFork, 80);
          for (int k = 0; k < 8; ++k) {
            const uint32_t start = fork.BE32(16 + 8 * k), count = fork.BE32(20 + 8 * k);
            if (start == 0 || count == 0) break;
            e.Extents.push_back({start, count});
          }
        }
        if (file && !deleted && unread(keyAt, p + size)) {
          // Part of the record is zeros where its sectors could not be
          // read: its size and extents are not known.
          e.Info.aSize = 0;
          e.Info.DataGone = dgRecordUnreadable;
          e.ForkBlocks = 0;
          e.Extents.clear();
        }
        L.AddEntry(std::move(e));
      } else if (!deleted) {
        L.Unlisted.insert(PairKey(parent, id));
      }
      p += size;
    } else if (type == kFolderThread || type == kFileThread) {
      TThreadRecord t;
      t.ID = parent;
      t.ParentID = buf.BE32(p + 4);
      t.Folder = type == kFolderThread;
      t.Deleted = deleted;
      const int64_t bytes = (2 * buf.BE16(p + 8)) & 0xFFFF;
      t.Name = ReadNodeName(buf, p + kThreadHeader, deleted, bytes);
      p += kThreadHeader + bytes;
      if (!MatchThreadRecord(t, L) && !t.Name.empty()) {
        if (L.ThreadKeys.insert(ThreadKey(t)).second) {
          L.Threads.push_back(std::move(t));
        } else if (!t.Deleted) {
          // A live copy of a thread kept from a free node is live.
          for (TThreadRecord& o : L.Threads)
            if (ThreadKey(o) == ThreadKey(t)) o.Deleted = false;
        }
      }
    } else {
      break;
    }
    ++i;
  }
}

void THFS::ReadIndexPointers(TBytesView buf, bool ABigKeys, int64_t R, int64_t ALimit, std::vector<uint32_t>& out) {
  out.clear();
  int64_t p = kNodeDescriptorSize;
  for (int64_t i = 0; i < R && p < ALimit; ++i) {
    if (!buf.Contains(p, ABigKeys ? 2 : 1)) break;
    const int64_t K = ABigKeys ? buf.BE16(p) : buf.U8(p);
    p += (ABigKeys ? 2 : 1) + K;
    if (!buf.Contains(p, 4)) break;
    const uint32_t child = buf.BE32(p);
    if (child == 0) break;
    out.push_back(child);
    p += 4;
  }
}

// ---------------------------------------------------------------- fork reading

bool THFS::MapFileBlock(const THFSFileExtents& X, int64_t k, int64_t& AVolumeBlock, int64_t& ARunLeft) {
  if (k < 0) return false;
  for (const THFSFileExtent& e : X) {
    if (k < e.Count) {
      AVolumeBlock = e.Start == 0 ? 0 : int64_t{e.Start} + k;
      ARunLeft = e.Count - k;
      return true;
    }
    k -= e.Count;
  }
  return false;
}

bool THFS::ReadBytes(PDriveInfo d, int64_t ASector, int64_t ACount, std::vector<uint8_t>& AResult) {
  AResult.clear();
  if (!d || !General || ACount <= 0 || d->BytesPerSector <= 0) return false;
  if (!SetByteArrayLength(AResult, ACount * d->BytesPerSector)) return false;
  return General->ReadSectors(d, ASector, ACount, AResult.data()) > 0;
}

void THFS::ReadForkData(PDriveInfo d, const THFSFileExtents& X, int32_t IncDataSector, std::vector<uint8_t>& AResult,
                        int64_t ASize, int64_t AStart, std::vector<std::pair<int64_t, int64_t>>* AUnread) {
  AResult.clear();
  if (AUnread) AUnread->clear();
  if (!d || ASize <= 0 || AStart < 0 || d->BytesPerSector <= 0) return;
  const int64_t bs = d->HFSInfo.BlockSize, bps = d->BytesPerSector;
  if (bs <= 0 || bs % bps != 0) return;
  AResult.reserve(static_cast<size_t>(std::min<int64_t>(ASize, FILE_RUN_READ_BYTES)));
  std::vector<uint8_t> raw;
  int64_t done = 0;
  while (done < ASize) {
    const int64_t pos = AStart + done;
    int64_t block = 0, runLeft = 0;
    if (!MapFileBlock(X, pos / bs, block, runLeft)) break;
    const int64_t inBlock = pos % bs;
    const int64_t n = std::min({MulClamp(runLeft, bs) - inBlock, ASize - done, FILE_RUN_READ_BYTES});
    const size_t at = AResult.size();
    if (!SetByteArrayLength(AResult, at + n)) break;
    if (block > 0) {
      const int64_t byte = MulClamp(block, bs) + inBlock;
      const int64_t first = byte / bps, skip = byte % bps;
      const int64_t sectors = (skip + n + bps - 1) / bps;
      // Sectors that cannot be read stay zero.
      const int64_t from = d->FirstSector + IncDataSector + first;
      if (ReadBytes(d, from, sectors, raw))
        std::copy_n(raw.begin() + skip, n, AResult.begin() + static_cast<std::ptrdiff_t>(at));
      else if (AUnread)
        AUnread->push_back({static_cast<int64_t>(at), static_cast<int64_t>(at) + n});
      if (AUnread && General)
        for (const TSectorRange& r : General->FailedSectors()) {
          // The failed sectors in bytes of the result, clipped to this run.
          const int64_t lo = std::max<int64_t>(MulClamp(r.First - from, bps) - skip, 0);
          const int64_t hi = std::min<int64_t>(MulClamp(r.First - from + r.Count, bps) - skip, n);
          if (lo < hi) AUnread->push_back({static_cast<int64_t>(at) + lo, static_cast<int64_t>(at) + hi});
        }
    } else if (AUnread) {
      AUnread->push_back({static_cast<int64_t>(at), static_cast<int64_t>(at) + n});
    }
    done += n;
    ApplicationProcessMessages(false);
  }
}

// Key order of the extents overflow file: file ID, fork type, start block.
static int CompareExtentKey(TBytesView key, uint32_t id, uint8_t fork, uint32_t start) {
  const uint32_t kid = key.BE32(kExtKeyFileID);
  if (kid != id) return kid < id ? -1 : 1;
  const uint8_t kf = key.U8(kExtKeyForkType);
  if (kf != fork) return kf < fork ? -1 : 1;
  const uint32_t ks = key.BE32(kExtKeyStartBlock);
  return ks == start ? 0 : (ks < start ? -1 : 1);
}

bool THFS::ReadOverflowExtents(PDriveInfo d, uint32_t AFileID, uint8_t AForkType, uint32_t ATotalBlocks,
                               THFSFileExtents& AExtents) {
  if (!d) return false;
  uint64_t have = 0;
  for (const THFSFileExtent& e : AExtents) have += e.Count;
  if (have >= ATotalBlocks) return true;
  // The eight extents of the record must all be in use before the
  // overflow file holds more.
  if (AExtents.size() < 8 || d->HFSInfo.SystemFiles.Extents.empty()) return false;
  const THFSFileExtents& tree = d->HFSInfo.SystemFiles.Extents;
  std::vector<uint8_t> node;
  ReadForkData(d, tree, 0, node, 512, 0);
  TNodeDescriptor nd;
  TBTreeHeader h;
  if (!ReadNodeDescriptor(TBytesView(node), 0, nd) || nd.Kind != kKindHeader ||
      !ReadBTreeHeaderRecord(TBytesView(node), kNodeDescriptorSize, h))
    return false;
  const int64_t keyField = h.BigKeys ? 2 : 1;
  for (int round = 0; round < kMaxOverflowRecords && have < ATotalBlocks; ++round) {
    if (have > UINT32_MAX) return false;
    const uint32_t want = static_cast<uint32_t>(have);
    // Down from the root along the last key not above the one looked for.
    uint32_t n = h.Root;
    int height = h.Depth + 1;
    bool found = false;
    for (int depth = 0; depth <= kMaxDepth && n != 0; ++depth) {
      ReadForkData(d, tree, 0, node, h.NodeSize, MulClamp(n, h.NodeSize));
      const TBytesView v(node);
      if (static_cast<int64_t>(node.size()) < h.NodeSize || !ReadNodeDescriptor(v, 0, nd) || nd.Height != height - 1)
        return false;
      height = nd.Height;
      // Records through the offset table at the node's end.
      uint32_t child = 0;
      bool leaf = nd.Kind == kKindLeaf;
      for (int64_t r = 0; r < nd.Records; ++r) {
        const int64_t off = v.BE16(h.NodeSize - 2 * (r + 1));
        if (off < kNodeDescriptorSize || !v.Contains(off, keyField)) break;
        const int64_t K = h.BigKeys ? v.BE16(off) : v.U8(off);
        const TBytesView key = v.Sub(off + keyField, K);
        if (K < kExtKeyLength || key.Size == 0) break;
        const int cmp = CompareExtentKey(key, AFileID, AForkType, want);
        if (leaf) {
          if (cmp != 0) continue;
          const TBytesView rec = v.Sub(off + keyField + K, kExtRecordSize);
          if (rec.Size == 0) return false;
          const size_t before = AExtents.size();
          for (int k = 0; k < 8; ++k) {
            const uint32_t start = rec.BE32(8 * k), count = rec.BE32(8 * k + 4);
            if (start == 0 || count == 0) break;
            if (d->SectorsCount > 0 && BlockToSector(d, int64_t{start} + count) > d->SectorsCount) break;
            AExtents.push_back({start, count});
            have += count;
          }
          found = AExtents.size() > before;
          break;
        }
        if (cmp > 0) break;
        child = v.BE32(off + keyField + K);
      }
      if (leaf) break;
      n = child;
    }
    if (!found) return false;
  }
  return have >= ATotalBlocks;
}

// ---------------------------------------------------------------- the walk

namespace {

// The ends of a header node of this size: its offset table names the
// header, user data and map records at their fixed places.
bool HeaderNodeEnds(TBytesView v, int64_t ns) {
  return ns >= kMinNodeSize && v.Contains(ns - 6, 6) && v.BE16(ns - 2) == kNodeDescriptorSize &&
         v.BE16(ns - 4) == 120 && v.BE16(ns - 6) == 248;
}

// Catalog bytes read to find the node size when the header does not give it.
constexpr int64_t kGuessBytes = 256 * 1024;

}  // namespace

uint16_t THFS::GuessNodeSize(TBytesView v) {
  for (int64_t ns = kMinNodeSize; ns <= kMaxNodeSize; ns *= 2)
    if (HeaderNodeEnds(v, ns)) return static_cast<uint16_t>(ns);
  // No header node: the size at which the most places start like a node
  // and end with an offset table whose first record follows the descriptor.
  uint16_t best = 0;
  int64_t bestCount = 0;
  for (int64_t ns = kMinNodeSize; ns <= kMaxNodeSize; ns *= 2) {
    int64_t count = 0;
    for (int64_t at = ns; v.Contains(at, ns); at += ns) {
      TNodeDescriptor nd;
      if (!ReadNodeDescriptor(v, at, nd) || nd.Records == 0 || nd.Height == 0 || nd.Height > kMaxDepth) continue;
      if ((nd.Kind == kKindLeaf) != (nd.Height == 1) || (nd.Kind != kKindLeaf && nd.Kind != 0)) continue;
      if (v.BE16(at + ns - 2) == kNodeDescriptorSize) ++count;
    }
    if (count > bestCount) bestCount = count, best = static_cast<uint16_t>(ns);
  }
  return best;
}

bool THFS::ReadCatalogHeader(PDriveInfo d, TBTreeHeader& h) {
  h = {};
  h.NodeSize = 8192;
  h.BigKeys = true;
  if (!d) return false;
  std::vector<uint8_t> node;
  ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, kMaxNodeSize, 0);
  TBytesView v(node);
  TNodeDescriptor nd;
  TBTreeHeader r;
  const bool isHeader = ReadNodeDescriptor(v, 0, nd) && nd.Kind == kKindHeader;
  const bool sized = isHeader && ReadBTreeHeaderRecord(v, kNodeDescriptorSize, r);
  if (sized && HeaderNodeEnds(v, r.NodeSize)) {
    h = r;
    return true;
  }
  // A damaged node size: the nodes themselves tell it. The rest of the
  // header record is kept when the header node is one.
  ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, kGuessBytes, 0);
  const uint16_t ns = GuessNodeSize(TBytesView(node));
  if (ns == 0) {
    if (sized) h = r;
    return sized;
  }
  if (isHeader) {
    ReadBTreeHeaderRecord(TBytesView(node), kNodeDescriptorSize, r);
    h = r;
  }
  h.NodeSize = ns;
  if (!isHeader) h.BigKeys = true;
  return true;
}

bool THFS::ReadCatalogNode(PDriveInfo d, const TBTreeHeader& h, uint32_t ANode, std::vector<uint8_t>& ABuf,
                           TByteRanges* AUnread) {
  ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, ABuf, h.NodeSize, MulClamp(ANode, h.NodeSize), AUnread);
  return static_cast<int64_t>(ABuf.size()) >= kNodeDescriptorSize;
}

void THFS::WalkCatalogNode(PDriveInfo d, const TBTreeHeader& h, uint32_t N, int E, int ADepth, bool AProgress,
                           TCatalogLists& L) {
  if (FNodesRead >= kMaxNodes) return;
  if (N == 0 || ADepth > kMaxDepth) {
    FTreeDamaged = true;
    return;
  }
  // A node reached a second time (a damaged tree that shares or loops) is
  // walked once.
  if (!FVisited.insert(N).second) {
    FTreeDamaged = true;
    return;
  }
  ApplicationProcessMessages(false);
  if (!AnalyseRunning) return;
  std::vector<uint8_t> buf;
  TByteRanges unread;
  ++FNodesRead;
  TNodeDescriptor nd;
  if (!ReadCatalogNode(d, h, N, buf, &unread) || !ReadNodeDescriptor(TBytesView(buf), 0, nd) || nd.Height != E - 1 ||
      nd.Height == 0 || (nd.Kind == kKindLeaf) != (nd.Height == 1)) {
    FTreeDamaged = true;
    return;
  }
  const TBytesView v(buf);
  if (nd.Height >= 2) {
    std::vector<uint32_t> children;
    ReadIndexPointers(v, h.BigKeys, nd.Records, h.NodeSize, children);
    if (children.size() < nd.Records) FTreeDamaged = true;
    for (uint32_t c : children) {
      WalkCatalogNode(d, h, c, nd.Height, ADepth + 1, AProgress, L);
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
    return;
  }
  ReadLeafRecords(v, kNodeDescriptorSize, false, L, h.BigKeys, nd.Records,
                  h.NodeSize - kNodeDescriptorSize - 2 * int64_t{nd.Records}, N, &unread);
  const uint64_t total = uint64_t{d->HFSInfo.FilesCount} + d->HFSInfo.FoldersCount;
  if (AProgress && OnAnalyseProgressChanged && total > 0) {
    OnAnalyseProgressChanged(0.6 * std::min(1.0, static_cast<double>(L.Entries.size()) / static_cast<double>(total)));
    ApplicationProcessMessages(false);
  }
}

std::vector<bool> THFS::ReadNodeMap(PDriveInfo d, const TBTreeHeader& h, int64_t ANodes) {
  // Nodes the map does not reach count as in use.
  std::vector<bool> used(static_cast<size_t>(ANodes), true);
  std::vector<uint8_t> buf;
  const int64_t ns = h.NodeSize;
  auto apply = [&](const TBytesView& v, int64_t from, int64_t to, int64_t& first) {
    if (from < kNodeDescriptorSize || to > ns - 2 || to <= from) return false;
    for (int64_t i = from; i < to && first < ANodes; ++i)
      for (int bit = 0; bit < 8 && first < ANodes; ++bit, ++first)
        used[static_cast<size_t>(first)] = (v.U8(i) & (0x80 >> bit)) != 0;
    return true;
  };
  if (!ReadCatalogNode(d, h, 0, buf) || static_cast<int64_t>(buf.size()) < ns) return used;
  TBytesView v(buf);
  TNodeDescriptor nd;
  if (!ReadNodeDescriptor(v, 0, nd) || nd.Kind != kKindHeader || !HeaderNodeEnds(v, ns)) return used;
  int64_t first = 0;
  if (!apply(v, v.BE16(ns - 6), v.BE16(ns - 8), first)) return std::vector<bool>(static_cast<size_t>(ANodes), true);
  // Map nodes follow the header node's forward link, one record each.
  std::unordered_set<uint32_t> seen;
  uint32_t next = v.BE32(0);
  while (next != 0 && first < ANodes && next < ANodes && seen.insert(next).second) {
    if (!ReadCatalogNode(d, h, next, buf) || static_cast<int64_t>(buf.size()) < ns) break;
    v = TBytesView(buf);
    if (!ReadNodeDescriptor(v, 0, nd) || nd.Kind != 2 || !apply(v, v.BE16(ns - 2), v.BE16(ns - 4), first)) break;
    next = v.BE32(0);
  }
  // A map cut short leaves the rest in use.
  for (int64_t n = first; n < ANodes; ++n) used[static_cast<size_t>(n)] = true;
  return used;
}

void THFS::ScanCatalogNodes(PDriveInfo d, const TBTreeHeader& h, bool AProgress, TCatalogLists& L) {
  int64_t bytes = 0;
  for (const THFSFileExtent& e : d->HFSInfo.SystemFiles.Catalog)
    bytes = std::min<int64_t>(INT64_MAX / 2, bytes + MulClamp(e.Count, d->HFSInfo.BlockSize));
  const int64_t count = std::min<int64_t>(bytes / h.NodeSize, kMaxNodes);
  if (count <= 1) return;
  const std::vector<bool> used = ReadNodeMap(d, h, count);
  std::vector<uint8_t> buf;
  for (int64_t n = 1; n < count && FNodesRead < kMaxNodes; ++n) {
    if (FVisited.count(static_cast<uint32_t>(n))) continue;
    ++FNodesRead;
    if (n % 64 == 0) {
      if (AProgress && OnAnalyseProgressChanged)
        OnAnalyseProgressChanged(0.6 * static_cast<double>(n) / static_cast<double>(count));
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
    if (!ReadCatalogNode(d, h, static_cast<uint32_t>(n), buf) || static_cast<int64_t>(buf.size()) < h.NodeSize)
      continue;
    const TBytesView v(buf);
    TNodeDescriptor nd;
    if (!ReadNodeDescriptor(v, 0, nd) || nd.Kind != kKindLeaf || nd.Height != 1 || nd.Records == 0 ||
        v.BE16(h.NodeSize - 2) != kNodeDescriptorSize)
      continue;
    // A node the map gives as free holds what was deleted.
    ReadLeafRecords(v, kNodeDescriptorSize, !used[static_cast<size_t>(n)], L, h.BigKeys, nd.Records,
                    h.NodeSize - kNodeDescriptorSize - 2 * int64_t{nd.Records}, n);
  }
}

bool THFS::WalkCatalog(PDriveInfo d, bool AProgress, TCatalogLists& L) {
  L.Clear();
  FVisited.clear();
  FNodesRead = 0;
  FTreeDamaged = false;
  TBTreeHeader h;
  if (!d || !ReadCatalogHeader(d, h)) return false;
  WalkCatalogNode(d, h, h.Root, h.Depth + 1, 0, AProgress, L);
  // When the index cannot be followed, the leaves it no longer reaches are
  // still in the catalog file: every node not yet read is tried as one.
  if (FTreeDamaged && AnalyseRunning) ScanCatalogNodes(d, h, AProgress, L);
  FVisited.clear();
  // A thread read before its own record (node IDs out of key order) still
  // names it instead of standing as a deleted entry of its own.
  MatchLateThreads(L);
  return true;
}

void THFS::AnalyseCatalog(int32_t ADriveNumber, bool AProgress, std::unordered_set<uint64_t>* AUnlisted) {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  TCatalogLists L;
  if (WalkCatalog(d, AProgress, L)) AddFoundEntries(ADriveNumber, false, L);
  if (AUnlisted) *AUnlisted = std::move(L.Unlisted);
}

std::string THFS::GetVolumeName(PDriveInfo d) {
  try {
    TBTreeHeader h;
    if (!d || !ReadCatalogHeader(d, h)) return {};
    uint32_t n = h.Root;
    int height = h.Depth + 1;
    std::vector<uint8_t> buf;
    for (int depth = 0; depth <= kMaxDepth && n != 0; ++depth) {
      if (!ReadCatalogNode(d, h, n, buf)) return {};
      const TBytesView v(buf);
      TNodeDescriptor nd;
      if (!ReadNodeDescriptor(v, 0, nd) || nd.Height != height - 1) return {};
      height = nd.Height;
      if (nd.Height >= 2) {
        std::vector<uint32_t> children;
        ReadIndexPointers(v, h.BigKeys, std::min<int64_t>(nd.Records, 1), h.NodeSize, children);
        if (children.empty()) return {};
        n = children.front();
        continue;
      }
      TCatalogLists L;
      ReadLeafRecords(v, kNodeDescriptorSize, false, L, h.BigKeys, nd.Records,
                      h.NodeSize - kNodeDescriptorSize - 2 * int64_t{nd.Records}, n);
      for (const TCatalogEntry& e : L.Entries)
        if (e.Info.FirstCluster == kRootFolderID) return e.Info.strName;
      return {};
    }
  } catch (const std::exception&) {
    // The label alone is lost: the volume reads the same without it, and
    // its catalog tells the analysis why, should it fail there too.
  }
  return {};
}

// ---------------------------------------------------------------- adding entries

void THFS::AddCatalogEntry(const TFileInfo& AEntry, int64_t AParent) {
  if (!Files) return;
  if (!AEntry.blnDeleted) {
    Files->Add(AEntry, AParent, true);
    return;
  }
  for (int64_t index : TDrives::GetParentClusters(Drives ? Drives->Get(AEntry.aDriveNumber) : nullptr, AParent)) {
    TFile* f = Files->Get(static_cast<int32_t>(index));
    if (!f || f->FileInfo.FirstCluster != AEntry.FirstCluster || f->FileInfo.strName != AEntry.strName) continue;
    TFileInfo& o = f->FileInfo;
    if (o.blnDeleted) {
      // A later copy fills in what the first one lacked, never more.
      if (o.aSize <= 0) o.aSize = AEntry.aSize;
      if (o.FirstClusters.empty() && AEntry.aSize > 0) {
        if (AEntry.JournalPosition > 0) {
          o.aSize = AEntry.aSize;
          o.JournalPosition = AEntry.JournalPosition;
        } else if (o.JournalPosition <= 0) {
          o.aSize = AEntry.aSize;
          o.FirstClusters = AEntry.FirstClusters;
        }
      }
    }
    return;
  }
  Files->Add(AEntry, AParent, true);
}

void THFS::ListEntries(PDriveInfo d, int32_t ADriveNumber, bool ADeleted, TCatalogLists& L, TFileArray* AResult,
                       bool ARootDirOnly, const TOnFilesGotten* OnFilesGotten, bool& ACanBreak) {
  auto give = [&](TFileInfo& info, int64_t parent) {
    if (!AResult) {
      AddCatalogEntry(info, parent);
      return;
    }
    if (ARootDirOnly && parent != FC_ROOT) return;
    info.aDriveNumber = -1;
    if (info.blnDeleted) {
      for (const TFile& f : *AResult)
        if (f.ParentCluster == parent && f.FileInfo.FirstCluster == info.FirstCluster &&
            f.FileInfo.blnFolder == info.blnFolder && f.FileInfo.strName == info.strName)
          return;
    }
    TFile f;
    f.ParentCluster = parent;
    f.FileInfo = info;
    AResult->push_back(f);
    if (OnFilesGotten && *OnFilesGotten) (*OnFilesGotten)(d, TFileArray{f}, ACanBreak);
  };
  for (TCatalogEntry& e : L.Entries) {
    if (ACanBreak) return;
    if (e.Info.strName.empty() || e.Info.FirstCluster == kRootFolderID) continue;
    e.Info.blnDeleted = ADeleted || e.Info.blnDeleted;
    e.Info.aDriveNumber = ADriveNumber;
    give(e.Info, MapParentID(e.ParentID));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  for (const TThreadRecord& t : L.Threads) {
    if (ACanBreak) return;
    const std::string name = TrimBlanks(t.Name);
    if (t.ID == kRootFolderID || name.empty()) continue;
    TFileInfo info;
    TFiles::ClearInfo(info, ADriveNumber);
    // A live thread whose record the walk did not read (its leaf node could
    // not be read) names what is still on the volume: listed live, a file's
    // data lost with its record, never as something deleted.
    info.blnDeleted = ADeleted || t.Deleted;
    if (!info.blnDeleted && !t.Folder) info.DataGone = dgRecordUnreadable;
    info.FirstCluster = t.ID;
    info.blnFolder = t.Folder;
    info.strName = name;
    give(info, MapParentID(t.ParentID));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

void THFS::AddFoundEntries(int32_t ADriveNumber, bool ADeleted, TCatalogLists& L) {
  bool canBreak = false;
  ListEntries(Drives ? Drives->Get(ADriveNumber) : nullptr, ADriveNumber, ADeleted, L, nullptr, false, nullptr,
              canBreak);
}
