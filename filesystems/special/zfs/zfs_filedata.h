#pragma once
// The data of one ZFS file: its block tree flattened once into a list of
// data blocks, kept for the next request on the same file (a recovery reads
// a file in 128 KiB pieces one after the other), and byte ranges, size on
// disk and fragments served from it.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/e_uTypes.h"
#include "filesystems/special/zfs/zfs_objects.h"

namespace zfs {

// First-cluster value of a ZFS entry: dataset index x 2^48 + object number.
constexpr int ObjectBits = 48;
int64_t MakeFirstCluster(uint64_t index, uint64_t obj);
uint64_t FirstClusterIndex(int64_t firstCluster);
uint64_t FirstClusterObject(int64_t firstCluster);

// A ZFS block address counts 512-byte units behind the 4 MiB of labels and
// boot area at the front of each member.
constexpr int64_t VdevFrontBytes = 4 << 20;

class TFileData {
 public:
  // Flattens the blocks of object obj of a dataset whose meta-dnode is
  // metaList, unless the list of that file (drive id, first cluster) is
  // already held. A failure empties the cache, so no later request is
  // answered from the blocks of another file.
  bool Prepare(const TBlockIO& io, uint64_t driveId, int64_t firstCluster,
               const TZFSDirectBlkPtrs& metaList, uint64_t obj);
  void Clear();

  // Exactly the file's bytes [start, start + size) cut at fileSize; holes
  // and blocks that cannot be read come back as zeros, the latter (and the
  // blocks under an indirect block that cannot be had) counted unreadable.
  // Uses the prepared list.
  void Read(const TBlockIO& io, int64_t fileSize, int64_t start, int64_t size,
            std::vector<uint8_t>& out) const;
  // Bytes allocated to the prepared file (embedded blocks take none).
  int64_t SizeOnDisk() const;
  // The prepared file's data as runs of drive sectors; an embedded block
  // is one sector at -1.
  void Fragments(int64_t fileSize, int32_t bytesPerSector, TFileFragments& out) const;

  const TZFSDirectBlkPtrs& Blocks() const { return FBlkPtrs; }
  bool Holds(uint64_t driveId, int64_t firstCluster) const {
    return FValid && FDriveId == driveId && FFirstCluster == firstCluster;
  }

 private:
  bool FValid = false;
  uint64_t FDriveId = 0;
  int64_t FFirstCluster = 0;
  TZFSDirectBlkPtrs FBlkPtrs;
  // 512-byte units [first, end) of the data that indirect blocks no copy
  // gives would hold, in rising order.
  std::vector<std::pair<uint64_t, uint64_t>> FLost;
  // A short symbolic link of a znode-bonus file system keeps its target in
  // the bonus buffer right after the znode and has no data block.
  std::vector<uint8_t> FInline;
};

}  // namespace zfs
