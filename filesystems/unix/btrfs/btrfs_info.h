#pragma once
// Per-drive state of the Btrfs reader, kept inside TDriveInfo: the
// superblock's description, the chunk map and the numbers handed out to
// (subvolume, inode) pairs.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uPositionIndex.h"
#include "raid/raid_types.h"

using TBtrfsUUID = std::array<uint8_t, 16>;

struct TBtrfsDevItem {
  int64_t ID = 0;
  int64_t TotalBytes = 0;
  int64_t BytesUsed = 0;
  TBtrfsUUID UUID{};
  TBtrfsUUID FSUUID{};
};

// One stripe of a chunk.
struct TBtrfsChunkItem {
  int64_t DeviceID = 0;
  int64_t Offset = 0;  // bytes from the start of that device
  TBtrfsUUID DeviceUUID{};
};
using TBtrfsChunkItems = std::vector<TBtrfsChunkItem>;

// One chunk of the logical address space.
struct TBtrfsChunk {
  int64_t AddressVirtual = 0;
  int64_t Size = 0;
  bool HasMetadata = false;
  uint32_t MinimalIO = 0;
  TRaidType RaidType = rtJbod;
  int32_t BlockSize = 0;  // stripe length in bytes
  int32_t DisksInGroup = 0;
  TBtrfsChunkItems Items;
};
using TBtrfsChunks = std::vector<TBtrfsChunk>;

struct TBtrfsID {
  int64_t SubVolumeID = 0;
  int64_t ObjectID = 0;
  int64_t NewID = 0;
};

// The numbering table: entries in the order they were handed out, with an
// index from (subvolume, object) to the entry so that a volume of many files
// is numbered in linear time.
struct TBtrfsIDs {
  static constexpr size_t kMaxEntries = TPositionIndex::kMaxPositions;
  std::vector<TBtrfsID> List;
  TPositionIndex Index;
  static uint64_t KeyHash(int64_t subvolume, int64_t object) {
    return static_cast<uint64_t>(subvolume) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(object);
  }
  // The entry of (subvolume, object) in List, -1 when there is none.
  int64_t Find(int64_t subvolume, int64_t object) const {
    return Index.Find(KeyHash(subvolume, object), [&](size_t p) {
      return List[p].SubVolumeID == subvolume && List[p].ObjectID == object;
    });
  }
  // Appends an entry and indexes it unless its pair has one already (the
  // first one wins); false when the index cannot take it.
  bool Add(const TBtrfsID& id) {
    const bool indexed = Find(id.SubVolumeID, id.ObjectID) >= 0;
    List.push_back(id);
    if (indexed || Index.Add(KeyHash(id.SubVolumeID, id.ObjectID), List.size() - 1, [&](size_t p) {
          return KeyHash(List[p].SubVolumeID, List[p].ObjectID);
        }))
      return true;
    List.pop_back();
    return false;
  }
  // Indexes List afresh, as it was read back from a file.
  bool Reindex() {
    std::vector<TBtrfsID> all;
    all.swap(List);
    Index.clear();
    List.reserve(all.size());
    for (const TBtrfsID& id : all)
      if (!Add(id)) return false;
    return true;
  }
  void clear() {
    List.clear();
    Index.clear();
  }
};

struct TBtrfsStructureRecord {
  std::string Name;
  int64_t Address = 0;  // a sector number
};
using TBtrfsStructure = std::vector<TBtrfsStructureRecord>;

struct TBtrfsInfo {
  TBtrfsUUID UUID{};
  int64_t Root = 0;
  int64_t Chunck = 0;
  int64_t TotalBytes = 0;
  int64_t BytesUsed = 0;
  uint32_t SectorSize = 0;
  uint32_t NodeSize = 0;
  int64_t DevCount = 0;
  // The checksum type of the tree nodes, as the superblock names it; -1
  // where it is not known (a drive read back from an analysis file): the
  // nodes' checksums are then not checked.
  int32_t ChecksumType = -1;
  TBtrfsDevItem DevItem;
  // The transaction of the superblock read. Every device of a healthy
  // volume carries the same; a device that dropped out and missed later
  // transactions carries an older one. Not kept in an analysis file: 0
  // there, which makes no device older than another.
  int64_t Generation = 0;
  bool ChunksFilled = false;
  TBtrfsChunks Chunks;  // sorted by AddressVirtual, never overlapping
  TBtrfsIDs IDs;
};
