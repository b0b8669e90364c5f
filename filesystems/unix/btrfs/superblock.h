#pragma once
// The Btrfs superblock, the device item it carries and the chunk items of its
// system chunk array (the same chunk items fill the chunk tree).
#include <cstdint>

#include "engine/uFunctions.h"
#include "filesystems/unix/btrfs/btrfs_info.h"

namespace btrfs {

// "_BHRfS_M" read as a little-endian 64-bit value.
constexpr uint64_t kMagic = 0x4D5F53665248425FULL;
// The superblock and its two copies, in bytes from the start of a device.
constexpr int64_t kSuperblockOffsets[3] = {65536, 67108864, 274877906944LL};
constexpr int64_t kSuperblockSize = 4096;

namespace sb {
constexpr int64_t kFsUUID = 32;
constexpr int64_t kMagic = 64;
constexpr int64_t kGeneration = 72;
constexpr int64_t kRoot = 80;
constexpr int64_t kChunkRoot = 88;
constexpr int64_t kLogRoot = 96;
constexpr int64_t kTotalBytes = 112;
constexpr int64_t kBytesUsed = 120;
constexpr int64_t kNumDevices = 136;
constexpr int64_t kSectorSize = 144;
constexpr int64_t kNodeSize = 148;
constexpr int64_t kLeafSize = 152;
constexpr int64_t kSysChunkArraySize = 160;
constexpr int64_t kChecksumType = 196;
constexpr int64_t kDevItem = 201;
constexpr int64_t kLabel = 299;
constexpr int64_t kLabelSize = 256;
constexpr int64_t kSysChunkArray = 811;
constexpr int64_t kSysChunkArrayMax = 2048;
}  // namespace sb

constexpr int64_t kDevItemSize = 98;
constexpr int64_t kKeySize = 17;
constexpr int64_t kChunkItemSize = 48;  // without its stripes
constexpr int64_t kStripeSize = 32;
constexpr uint8_t kChunkItemKey = 228;

// The node size of a superblock at start of buf (the leaf size where the
// node size is 0); 0 when there is none.
uint32_t NodeSizeOf(TBytesView buf, int64_t start);
// A superblock starts at byte start of buf: its signature, a sector size
// that is a non-zero multiple of 512 and a node or leaf size.
bool IsSuperblock(TBytesView buf, int64_t start);

// The device item at pos; false (and a cleared item) when its sector size is
// not a non-zero multiple of 512 or it does not fit.
bool ReadDevItem(TBytesView buf, int64_t pos, TBtrfsDevItem& item);

// The RAID layout of a chunk from its type flags.
TRaidType RaidTypeOf(uint64_t flags);

// The chunk item at pos, starting at logical address `address`. Stripes that
// do not fit in buf are left out.
bool ReadChunkItem(TBytesView buf, int64_t pos, TBtrfsChunk& chunk, int64_t address);

// Inserts a chunk keeping the map sorted by address; a chunk that starts at
// or overlaps one already there is dropped (the first one read wins).
// Returns whether it was inserted.
bool AddChunk(const TBtrfsChunk& chunk, TBtrfsChunks& chunks);

// The chunks of the system chunk array of the superblock at start of buf.
void ReadSystemChunkArray(TBytesView buf, int64_t start, TBtrfsChunks& chunks);

// The chunk holding logical address a, or nullptr.
const TBtrfsChunk* FindChunk(const TBtrfsChunks& chunks, int64_t a);

inline bool SameUUID(const TBtrfsUUID& a, const TBtrfsUUID& b) { return a == b; }
bool IsEmptyUUID(const TBtrfsUUID& a);
TBtrfsUUID ReadUUID(TBytesView buf, int64_t pos);

}  // namespace btrfs
