// HFS+ file data through the one-file extent cache, size on disk and
// fragments. A found entry keeps only where its catalog record lies; the
// extents are read again from that node (or node copy) when it is asked for.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFileFragments.h"
#include "engine/e_uFailedKept.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"

namespace {
constexpr int64_t kNodeDescriptorSize = 14;
constexpr uint8_t kDataFork = 0;
}  // namespace

void THFS::LoadFileExtents(PDriveInfo d, const TFile& AFile) {
  const TFileInfo& fi = AFile.FileInfo;
  const bool inJournal = fi.JournalPosition > 0;
  const int64_t P = !fi.FirstClusters.empty() ? (fi.FirstClusters.front() & 0xFFFFFFFF) : fi.JournalPosition;
  TLastFileExtents& c = FLastFileExtents;
  if (c.Valid && c.DriveId == d->Id && c.FileID == fi.FirstCluster && c.Position == P) return;
  ++ExtentLoads;
  // A sector of the catalog (its header, the record's node, the overflow
  // file) that cannot be read is no byte of the file's: the file loses what
  // its own blocks do not give. Counted here, the loss would be told only
  // on the first read of the file and not on one the loaded extents serve.
  const TFailedTotalKept keep(General ? &General->FailedSectorTotal : nullptr);
  if (!c.Valid || c.DriveId != d->Id) {
    TBTreeHeader h;
    ReadCatalogHeader(d, h);
    c.CatalogFileNodeSize = h.NodeSize;
    c.CatalogFileBigKeysMask = h.BigKeys;
  }
  c.Valid = true;
  c.DriveId = d->Id;
  c.FileID = fi.FirstCluster;
  c.Position = P;
  c.Extents.clear();
  if (P <= 0 || fi.blnFolder) return;
  const int64_t ns = c.CatalogFileNodeSize;
  std::vector<uint8_t> node;
  if (inJournal && fi.FirstClusters.empty()) {
    if (d->BytesPerSector <= 0 || ns < d->BytesPerSector) return;
    ReadBytes(d, d->FirstSector + P, ns / d->BytesPerSector, node);
  } else {
    ReadForkData(d, d->HFSInfo.SystemFiles.Catalog, 0, node, ns, MulClamp(P, ns));
  }
  const TBytesView v(node);
  TNodeDescriptor nd;
  if (!ReadNodeDescriptor(v, 0, nd)) return;
  // Parsed as the pass that found it did: a journal copy as deleted records,
  // a live node with those past its record count as deleted.
  TCatalogLists L;
  ReadLeafRecords(v, kNodeDescriptorSize, inJournal, L, c.CatalogFileBigKeysMask, nd.Records,
                  ns - kNodeDescriptorSize - 2 * int64_t{nd.Records}, P);
  for (TCatalogEntry& e : L.Entries) {
    if (e.Info.blnFolder || e.Info.FirstCluster != fi.FirstCluster) continue;
    c.Extents = std::move(e.Extents);
    // More than eight extents: the rest are in the extents overflow file.
    // When they cannot all be found the data ends where the known ones do,
    // and the read comes back short.
    ReadOverflowExtents(d, static_cast<uint32_t>(fi.FirstCluster), kDataFork, e.ForkBlocks, c.Extents);
    return;
  }
}

void THFS::GetFileData(PDriveInfo d, std::vector<uint8_t>& AResult, const TFile& AFile, int64_t AStart, int64_t ASize,
                       int32_t IncDataSector) {
  AResult.clear();
  try {
    const int64_t size = AFile.FileInfo.aSize;
    if (!d || size <= 0 || AStart < 0 || AStart >= size || ASize <= 0 || !IsSystemFilled(d)) return;
    // Exactly the bytes asked for that the file has, never the rest of its
    // last block.
    const int64_t want = std::min(ASize, size - AStart);
    LoadFileExtents(d, AFile);
    ReadForkData(d, FLastFileExtents.Extents, IncDataSector, AResult, want, AStart);
  } catch (const std::exception&) {
    // No bytes: the caller tells the file unreadable.
    AResult.clear();
  }
}

int64_t THFS::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (!d) return AFile.FileInfo.aSize;
    LoadFileExtents(d, AFile);
    int64_t total = 0;
    for (const THFSFileExtent& e : FLastFileExtents.Extents)
      if (e.Start != 0) total = std::min<int64_t>(INT64_MAX / 2, total + MulClamp(e.Count, d->HFSInfo.BlockSize));
    return total;
  } catch (const std::exception&) {
    // The size the file's record gives stands in for what its extents hold.
    return AFile.FileInfo.aSize;
  }
}

void THFS::GetFileFragments(const TFile& AFile, TFileFragments& AResult) {
  AResult.clear();
  PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
  if (!d) return;
  FillFileFragments(AResult, AFile.FileInfo.aSize, d->BytesPerSector, [&](TFragmentList& l) {
    LoadFileExtents(d, AFile);
    for (const THFSFileExtent& e : FLastFileExtents.Extents)
      if (!l.AddBlocks(BlockToSector(d, e.Start), e.Count, d->HFSInfo.BlockSize)) break;
  });
}
