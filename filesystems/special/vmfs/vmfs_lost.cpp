// VMFS deleted and lost files: old directory entries left in the sub-block
// file, directories no walk reached, and descriptors no directory names.
#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

namespace {
constexpr int64_t kEntry = 140;
constexpr int64_t kBitmapEntry5 = 1024;
constexpr int64_t kPieceSectors = 256;

// Descriptors of the same content share this key, so that the duplicate
// test compares a few candidates rather than every pair of a large table.
uint64_t ContentKey(const TVMFSInode& n) {
  uint64_t k = static_cast<uint64_t>(n.Size) * 0x9E3779B97F4A7C15ULL;
  if (!n.Blocks.empty()) return k ^ (static_cast<uint64_t>(n.Blocks.front()) * 31 + n.Blocks.size());
  return k ^ std::hash<std::string_view>{}(
                 std::string_view(reinterpret_cast<const char*>(n.Data.data()), n.Data.size()));
}
}  // namespace

void TVMFS::ScanSubBlocks(int32_t D, size_t x, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || x >= d->VMFSInfo.Extents.size() || d->VMFSInfo.Version > 5) return;
  const TVMFSSystemFile& sbc = d->VMFSInfo.Extents[x].sbcFile;
  const TVMFSBitmapHeader& h = sbc.Header;
  if (!sbc.Item.Added || h.AreaCount <= 0 || h.AreaSize <= 0 || h.HdrSize < 0 || h.BmpEntriesPerArea < 0) return;
  const int64_t bps = std::max<int64_t>(1, Drives->GetBytesPerSector(d));
  // The areas must fit in the volume before they drive the scan.
  int64_t total = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(h.AreaCount), static_cast<int64_t>(h.AreaSize), &total) ||
      total > d->SectorsCount * bps)
    return;
  const int64_t piece = kPieceSectors * bps;
  const TVMFSInode item = sbc.Item;
  for (int64_t a = 0; a < h.AreaCount; ++a) {
    const int64_t areaStart = static_cast<int64_t>(h.HdrSize) + a * h.AreaSize;
    int64_t p = static_cast<int64_t>(h.BmpEntriesPerArea) * kBitmapEntry5;
    std::vector<uint8_t> buf;
    int64_t bufAt = 0, pos = 0;  // area offset of buf[0], its drive position
    TFileRecords pending;
    int64_t parent = 0, first = 0;
    bool dot = false;
    while (p < h.AreaSize) {
      if (buf.empty() || bufAt + static_cast<int64_t>(buf.size()) - p < kEntry) {
        bufAt = p;
        ReadData(d, x, buf, 0, pos, std::min(piece, h.AreaSize - p), areaStart + p, item);
        if (static_cast<int64_t>(buf.size()) < kEntry) break;
      }
      TFileRecord r;
      if (ParseDirectoryEntry(buf, p - bufAt, r, d->VMFSInfo.Version)) {
        if (r.Name == ".") {
          parent = MapObjectId(d, x, true, r.Id);
          dot = true;
        }
        r.Deleted = true;
        if (pending.empty()) first = p;
        AddUniqueRecord(r, pending);
        p += kEntry;
      } else {
        if (!pending.empty()) {
          // Without a "." the group's folder is named after where it lay.
          if (!dot) parent = MapObjectId(d, x, true, (pos + (p - bufAt)) / bps);
          WalkRecords(D, x, AProgress, true, pending, parent);
          // The group's block is this extent's, read here: the partition
          // search passing it later lists nothing of it again.
          d = Drives->Get(D);
          if (!d || x >= d->VMFSInfo.Extents.size()) return;
          const int64_t at = PlaceOf(d, x, item, areaStart + first);
          if (at >= 0) CheckAnalysedSector(true, at / bps);
          pending.clear();
          parent = 0;
          dot = false;
        }
        p = (p / 512 + 1) * 512;
      }
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) return;
    }
  }
}

void TVMFS::AddLostFolders(int32_t D, size_t x, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || x >= d->VMFSInfo.Extents.size()) return;
  // The list is not changed in size by the walk (it only sets marks), so
  // its indexes stay valid.
  for (size_t i = 0; i < d->VMFSInfo.Extents[x].Inodes.size(); ++i) {
    TVMFSInode& n = d->VMFSInfo.Extents[x].Inodes[i];
    if (n.Added || n.iType != 2) continue;
    n.Added = true;
    const TVMFSInode dir = n;
    TFileRecords records;
    ReadDirectory(d, x, records, dir);
    if (!records.empty()) WalkRecords(D, x, AProgress, true, records, MapObjectId(d, x, true, dir.Id));
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

void TVMFS::AddLostFiles(int32_t D, size_t x, bool AProgress) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files || x >= d->VMFSInfo.Extents.size()) return;
  TVMFSInodes& inodes = d->VMFSInfo.Extents[x].Inodes;
  std::unordered_multimap<uint64_t, size_t> byContent;
  for (size_t i = 0; i < inodes.size(); ++i) byContent.emplace(ContentKey(inodes[i]), i);
  for (size_t i = 0; i < inodes.size(); ++i) {
    if (inodes[i].Added || inodes[i].iType == 2) continue;
    inodes[i].Added = true;
    const TVMFSInode& n = inodes[i];
    if (GetInodeSize(n) <= 0) continue;
    bool same = false;
    const auto range = byContent.equal_range(ContentKey(n));
    for (auto it = range.first; it != range.second && !same; ++it)
      same = it->second != i && inodes[it->second].Added && SameContent(n, inodes[it->second]);
    if (same) continue;
    TFileInfo info;
    TFiles::ClearInfo(info, D);
    info.FirstCluster = MapObjectId(d, x, true, n.Id);
    info.blnFolder = false;
    info.blnDeleted = true;
    info.strName = GetLostAndFoundName(d, info.FirstCluster, false);
    info.aSize = GetInodeSize(inodes[i]);
    info.TimeStamp.dtCreated = inodes[i].CTime;
    info.TimeStamp.dtModified = inodes[i].MTime;
    info.TimeStamp.dtAccessed = inodes[i].ATime;
    Files->Add(info, FC_LOST_AND_FOUND, true);
    ++FAnalysedRecords;
    if (AProgress && OnAnalyseProgressChanged) {
      const double part = std::min(1.0, static_cast<double>(FAnalysedRecords) / static_cast<double>(inodes.size()));
      OnAnalyseProgressChanged((static_cast<double>(x) + part) / static_cast<double>(d->VMFSInfo.Extents.size()));
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

bool TVMFS::SameContent(const TVMFSInode& a, const TVMFSInode& b) {
  if (a.Size != b.Size) return false;
  if (!a.Blocks.empty()) return a.Blocks == b.Blocks;
  return !a.Data.empty() && a.Data == b.Data;
}

std::string TVMFS::GetLostAndFoundName(PDriveInfo d, int64_t AId, bool) {
  std::string n = "0000" + std::to_string(AId);
  n = n.substr(n.size() - 5);
  size_t x = 0;
  int64_t id = 0;
  if (!d || !FindObjectId(d, x, id, AId)) return n;
  if (TrimBlanks(d->VMFSInfo.Extents[x].Name).empty()) NameExtents(d, true);
  return d->VMFSInfo.Extents[x].Name + "_" + n;
}
