// Deleted files from stale tree nodes. Btrfs never rewrites a node in place:
// a changed node goes elsewhere and the old copy stays in its metadata chunk
// until the space is reused. Every node-sized block of each chunk that held
// a live node is read once; a leaf of this file system that the live walk
// did not meet feeds its items into the walk's lists, and the names, inodes
// and extents found only there become deleted files. Old copies of files
// that still exist are matched with their live entries and dropped.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"

bool TBtrfs::RunsStaleLeafPass(bool AFullAnalyse, int64_t ADevCount) {
  // A full analysis of a one-device volume finds old leaves in the partition
  // search, sector by sector; only a volume spread over devices needs the
  // pass then.
  return !(AFullAnalyse && ADevCount == 1);
}

void TBtrfs::AnalyseMetadataChunks(int32_t D, bool AShowProgress, TWalkLists& L) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || d->BtrfsInfo.Chunks.empty()) return;
  std::vector<size_t> chunks;
  for (size_t i = 0; i < d->BtrfsInfo.Chunks.size(); ++i)
    if (d->BtrfsInfo.Chunks[i].HasMetadata) chunks.push_back(i);
  L.Stale = true;
  for (size_t k = 0; k < chunks.size(); ++k) {
    AnalyseMetadataChunk(D, chunks[k], AShowProgress, L, chunks.size(), k);
    AddSubVolumes(D, L, true);
    AddDirFiles(D, L, true, false);
    MergeDirItems(L);
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
  }
  AddDirFiles(D, L, true, true);
}

void TBtrfs::AnalyseMetadataChunk(int32_t D, size_t AChunk, bool AShowProgress, TWalkLists& L, size_t ACount,
                                  size_t ADone) {
  PDriveInfo d = Drives ? Drives->Get(D) : nullptr;
  if (!d || AChunk >= d->BtrfsInfo.Chunks.size()) return;
  // A copy: reading a leaf may not change the map, but the walk's steps
  // reach the drive record.
  const TBtrfsChunk chunk = d->BtrfsInfo.Chunks[AChunk];
  const int64_t N = d->BtrfsInfo.NodeSize;
  std::vector<uint8_t> node;
  if (N <= 0 || chunk.Size <= 0 || !SetByteArrayLength(node, N)) return;
  int misses = 0, mostMisses = 0;
  for (int64_t j = 0; j * N < chunk.Size; ++j) {
    const int64_t a = chunk.AddressVirtual + j * N;
    if (!IsAnalysedNode(a, false)) {
      std::fill(node.begin(), node.end(), 0);
      ++StaleNodesRead;
      const bool read = ReadLogical(d, node.data(), a, N) == N;
      const TBytesView v(node);
      btrfs::TNodeHeader h;
      // A node carries the logical address it was written at. Checking it
      // keeps a block of zeros, or one block that a hostile chunk maps under
      // many addresses, from passing for a leaf at every step of a chunk of
      // any length: each block on the devices then counts as a leaf once.
      // An old leaf whose checksum fails is not one leaf's bytes (a write
      // that tore, space reused in part): none of its items is taken. Nor
      // is another copy's: copies of an old block differ where a write
      // that never reached its commit (a crash) got to one of them only.
      if (read && btrfs::ReadNodeHeader(v, 0, h) && h.LogicalAddress == a && h.FSUUID == d->BtrfsInfo.UUID &&
          h.Level == 0 && (d->BtrfsInfo.ChecksumType != btrfs::kChecksumCrc32c || btrfs::ChecksumHolds(v))) {
        WalkLeaf(d, v, L, false, false, h, a, h.Owner);
        btrfs::TItems items;
        btrfs::ReadItems(v, 0, h, items);
        NoteOldAllocations(h.FSUUID, items);
        misses = 0;
      } else {
        ++misses;
        mostMisses = std::max(mostMisses, misses);
        // Past this many blocks in a row that hold no leaf of this
        // volume, the rest of the chunk is taken for unused.
        if (misses >= kMaxStaleMisses) return;
        if (AShowProgress && OnAnalyseProgressChanged && ACount > 0) {
          const double f = std::max(std::min(1.0, static_cast<double>(mostMisses) / kMaxStaleMisses),
                                    std::min(1.0, static_cast<double>(j * N) / static_cast<double>(chunk.Size)));
          OnAnalyseProgressChanged(0.2 + 0.8 * (static_cast<double>(ADone) + f) / static_cast<double>(ACount));
        }
      }
    }
    if ((j + 1) * N >= chunk.Size) break;
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) return;
    d = Drives->Get(D);
    if (!d) return;
  }
}
