// The APFS deleted-file scan: after the walk, a window of blocks around each
// volume's metadata is read in large chunks and every block is tried as a
// file-system leaf. A leaf that no tree version reached any more (its tree
// was rewritten, its object map entry dropped) still holds the inodes,
// directory records and extents of files that are gone: they are listed as
// deleted unless the drive lists them already.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {

constexpr uint8_t kTypeNode = 3;        // a B-tree node that is not a root
constexpr uint8_t kSubtypeFSTree = 14;  // of a file-system tree
constexpr int64_t kRootDirectory = 2, kPrivateDirectory = 3;
// One chunk read is this many sectors, whatever the block size.
constexpr int64_t kChunkSectors = 256;
// Sector sizes past this are no real device's; a chunk of them would be a
// huge allocation.
constexpr int64_t kMaxSectorSize = 65536;

bool HitsFailed(const std::vector<TSectorRange>& AFailed, int64_t AFirst, int64_t ACount) {
  for (const TSectorRange& r : AFailed)
    if (AFirst < r.First + r.Count && r.First < AFirst + ACount) return true;
  return false;
}

}  // namespace

void TAPFS::FindDeletedFiles(int32_t D) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d) return;
  const size_t volumes = d->APFSInfo.Volumes.size();
  for (size_t i = 0; i < volumes; ++i) {
    ScanVolumeBlocks(D, i);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}

bool TAPFS::ScanTryNode(TBytesView b, int64_t ABlock, TDirEntries& ADirs, TFileExtents& AExtents,
                        TFileArray& AFiles) {
  // The two headers decide before anything is decoded: most blocks of a
  // window are file data.
  if (b.Size < 64) return false;
  TObjectHeader h;
  ReadObjectHeader(b, 0, h);
  if (h.ObjectType != kTypeNode || h.ObjectSubtype != kSubtypeFSTree) return false;
  TNodeHeader nh;
  ReadBtreeNodeHeader(b, 32, nh);
  if (nh.Level != 0 || CheckAnalysedBlock(false, ABlock)) return false;
  TBtreeInfo info;
  TNode n;
  if (!DecodeNode(b, info, n) || n.Header.Level != 0) return false;
  const size_t before = AFiles.size();
  AnalyseLeafRecords(false, b, n, ADirs, AExtents, AFiles, false, true, ABlock);
  // A leaf of only directory or extent records leaves them pending but is
  // no find: a run of misses is what ends the scan of an empty region.
  return AFiles.size() > before;
}

void TAPFS::ScanVolumeBlocks(int32_t D, size_t AVolume) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !General || !Files || AVolume >= d->APFSInfo.Volumes.size()) return;
  if (AVolume >= FAnalysedBlocks.size() || FAnalysedBlocks[AVolume].empty()) return;
  const int64_t bps = d->BytesPerSector;
  const int64_t bs = d->APFSInfo.BlockSize;
  // The block size comes from disk: a zero, a huge one or one that is not
  // whole sectors would give an empty or unbounded chunk.
  if (bps <= 0 || bps > kMaxSectorSize || bs <= 0 || bs > kMaxBlockSize || bs % bps) return;
  const int64_t sectorsPerBlock = bs / bps;
  const int64_t perChunk = std::max<int64_t>(1, bps * kChunkSectors / bs);

  // The lowest visited block places the window; it may be any number a
  // damaged tree pointed at.
  const int64_t lowest = FAnalysedBlocks[AVolume].front();
  const int64_t start = std::max<int64_t>(0, lowest - kScanWindowLead);
  if (start > INT64_MAX / bs - kScanWindowBlocks) return;
  int64_t end = start + kScanWindowBlocks;
  // Nothing past the drive is read.
  if (d->SectorsCount > 0) end = std::min(end, d->SectorsCount / sectorsPerBlock);
  if (end <= start) return;
  const int64_t chunks = (end - start + perChunk - 1) / perChunk;

  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, perChunk * bs)) return;
  const size_t volumes = d->APFSInfo.Volumes.size();
  TDirEntries dirs;
  TFileExtents extents;
  TFileArray found;
  int64_t misses = 0;
  int64_t boundHits = 0;
  const size_t bound = PendingBound(end - start);
  size_t attribution = AVolume;
  std::vector<TSectorRange> failed;

  for (int64_t c = 0; c < chunks; ++c) {
    const int64_t first = start + c * perChunk;
    const int64_t count = std::min(perChunk, end - first);
    const int64_t sector = first * sectorsPerBlock;
    // A read that fails may leave anything in the buffer: blocks of the
    // previous chunk would be decoded under this chunk's block numbers and
    // give files whose extents point elsewhere.
    std::fill(buf.begin(), buf.end(), 0);
    d = Drives->Get(D);
    if (!d) return;
    const int got = General->ReadSectors(d, d->FirstSector + sector, count * sectorsPerBlock, buf.data());
    failed = got > 0 ? General->FailedSectors() : std::vector<TSectorRange>{};
    const TBytesView chunk(buf.data(), static_cast<size_t>(count * bs));
    for (int64_t k = 0; k < count; ++k) {
      const int64_t block = first + k;
      // A block holding an unreadable sector is not what lies on disk.
      const bool readable =
          got > 0 && !HitsFailed(failed, d->FirstSector + sector + k * sectorsPerBlock, sectorsPerBlock);
      const bool hit = readable && ScanTryNode(chunk.Sub(k * bs, bs), block, dirs, extents, found);
      if (hit) {
        misses = 0;
        CheckAnalysedBlock(true, block);
        MatchDirEntries(found, dirs);
        MatchFileExtents(found, extents, false);
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const TFile& f) {
                                     return IsKnownFile(D, f.FileInfo.strName, attribution, f.FileInfo.FirstCluster,
                                                        f.ParentCluster);
                                   }),
                    found.end());
        FinishFoundFiles(D, attribution, found);
        for (TFile& f : found) {
          f.FileInfo.aDriveNumber = D;
          f.FileInfo.blnDeleted = true;
          if (!Files->IsAdded(f.FileInfo, f.ParentCluster)) Files->Add(f.FileInfo, f.ParentCluster, true);
        }
        found.clear();
      } else if (readable) {
        ++misses;
      }
      // Leaves without inodes fill the pending lists too, so they are held
      // to their bound after every block, not only after a find. Extents
      // past it are dropped (files met later lose their data), records
      // past it listed by name (an inode met later under it adds nothing).
      if (extents.size() > bound || dirs.size() > bound) {
        ++boundHits;
        extents.clear();
        AddUnmatchedDirEntries(D, AVolume, dirs);
        dirs.clear();
      }
      if (OnAnalyseProgressChanged)
        OnAnalyseProgressChanged(0.6 + 0.4 *
                                           ((static_cast<double>(k) / perChunk + static_cast<double>(c)) / chunks +
                                            static_cast<double>(AVolume)) /
                                           static_cast<double>(volumes));
      ApplicationProcessMessages(false);
      // Entries still waiting for their inodes are dropped: a cancelled
      // scan lists only what it has found whole.
      if (!AnalyseRunning) return;
      if (!hit && misses >= kScanMissRun) break;
    }
  }
  AddUnmatchedDirEntries(D, AVolume, dirs);
  PlaceLateExtents(D, AVolume, extents, false);
  if (boundHits > 0)
    if (const TDriveInfo* v = Drives->Get(D))
      Drives->AddOpenNote(v->Drive,
                          "the scan for deleted files of the APFS volume at sector " + std::to_string(v->FirstSector) +
                              " met more records waiting for their inodes than " + std::to_string(bound) +
                              " (one for each block scanned, and never fewer than " + std::to_string(kMinPending) +
                              "): deleted files found after that may be listed by "
                              "name only, without their data",
                          true, TDrives::TNoteSource::Reader);
}

void TAPFS::PlaceLateExtents(int32_t D, size_t AVolume, const TFileExtents& AExtents, bool ASectors) {
  // The drive's entries are indexed once: a lookup per pending list over a
  // drive of a million files would not end. Its files are the last listed.
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return;
  std::vector<std::pair<int64_t, size_t>> byNumber;
  for (size_t i = Files->List.size(); i-- > 0;) {
    const TFile& f = Files->List[i];
    if (f.FileInfo.aDriveNumber != D) break;
    // A live file the walk listed has its tree's extents; any other takes
    // the leaves it lacks (its extent records split over several).
    if (!f.FileInfo.blnFolder && (f.FileInfo.FirstClusters.empty() || f.FileInfo.blnDeleted))
      byNumber.emplace_back(f.FileInfo.FirstCluster, i);
  }
  std::sort(byNumber.begin(), byNumber.end());
  for (const TFileExtent& e : AExtents) {
    if (e.Deleted || e.Blocks.empty()) continue;
    const int64_t number = GetFileNumber(d, AVolume, false, e.ID);
    if (number <= 0) continue;
    std::vector<int64_t> blocks = e.Blocks;
    if (ASectors) PartRecSectorsToBlocks(*d, blocks);
    for (auto it = std::lower_bound(byNumber.begin(), byNumber.end(), std::make_pair(number, size_t{0}));
         it != byNumber.end() && it->first == number; ++it)
      AddExtentNodes(Files->List[it->second].FileInfo.FirstClusters, blocks);
  }
}

bool TAPFS::IsKnownFile(int32_t D, const std::string& AName, size_t& AVolume, int64_t AObjectID, int64_t AParentID) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files) return false;
  for (size_t v = 0; v < d->APFSInfo.Volumes.size(); ++v) {
    const int64_t id = GetFileNumber(d, v, false, AObjectID);
    const int64_t parent = GetFileNumber(d, v, false, AParentID);
    size_t pos = 0;
    // The index is read in place: a copy of a large folder's list per
    // found inode would make the scan quadratic.
    const int64_t at = id >= 0 && parent >= 0 ? TDrives::FindParentCluster(d->ParentClusters, parent, pos) : -1;
    if (at >= 0)
      for (int64_t k : d->ParentClusters[static_cast<size_t>(at)].Files)
        if (const TFile* f = Files->Get(k); f && f->FileInfo.FirstCluster == id && f->FileInfo.strName == AName) {
          AVolume = v;
          return true;
        }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return false;
  }
  return false;
}

void TAPFS::AddUnmatchedDirEntries(int32_t D, size_t AVolume, const TDirEntries& AEntries) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || !Files || AVolume >= d->APFSInfo.Volumes.size()) return;
  for (const TDirEntry& e : AEntries) {
    // Joined with an inode already, nameless, or the root and private
    // folders every volume has.
    if (!e.Deleted && !TrimBlanks(e.Name).empty() && e.ID != kRootDirectory && e.ID != kPrivateDirectory) {
      size_t v = AVolume;
      if (!IsKnownFile(D, e.Name, v, e.ID, e.ParentID)) {
        TFileInfo f;
        TFiles::ClearInfo(f, D);
        f.blnDeleted = true;
        const int64_t parent = GetFileNumber(d, AVolume, true, e.ParentID);
        f.FirstCluster = GetFileNumber(d, AVolume, true, e.ID);
        f.blnFolder = e.FileType == ftDirectory;
        f.strName = e.Name;
        f.TimeStamp.dtCreated = e.dtAdded;
        // No inode: no size and no data, only the name and where it was.
        if (!f.blnFolder) f.DataGone = dgSizeNotRecorded;
        if (!Files->IsAdded(f, parent)) Files->Add(f, parent, true);
      }
    }
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
}
