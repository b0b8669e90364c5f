#pragma once
// The device-mapper thin-provisioning metadata of an LVM2 thin pool: the
// superblock, the two-level mapping tree (devices, then each device's blocks)
// and the run list a thin volume is read through.
#include <cstdint>
#include <functional>
#include <vector>

#include "containers/container_types.h"
#include "engine/uFunctions.h"

namespace lvmthin {

struct TThinSuperblock {
  uint64_t MappingRoot = 0;       // block of the top (device) mapping node
  uint32_t DataBlockSectors = 0;  // 512-byte sectors per data block
  uint32_t MetaBlockSectors = 0;  // 512-byte sectors per metadata block
};

// The superblock at the start of the metadata volume; false when the
// signature is wrong or a block size is unusable.
bool ReadThinSuperblock(TBytesView ABuffer, TThinSuperblock& ASuper);

// One mapping node as it lies in its block.
struct TThinNode {
  bool Leaf = false;
  uint64_t BlockNumber = 0;
  uint32_t Entries = 0;   // entries that fit the block, never more than stored
  uint32_t MaxEntries = 0;
  uint32_t ValueSize = 0;
};
// False when the node does not fit its block.
bool ReadThinNode(TBytesView ABlock, TThinNode& ANode);
uint64_t ThinNodeKey(TBytesView ABlock, const TThinNode& ANode, uint32_t AEntry);
uint64_t ThinNodeValue(TBytesView ABlock, const TThinNode& ANode, uint32_t AEntry);

// Reads metadata block ABlock (whole) into AOut; false when unreadable.
using TThinBlockReader = std::function<bool(uint64_t ABlock, std::vector<uint8_t>& AOut)>;

// Walks the mappings of one thin device: the top tree is looked up by
// ADeviceId and only that device's tree is walked. Every leaf entry goes to
// AOnMapping(key = block in the device, value = data block << 24 | time).
// A node is used only when it names its own block; every node is visited
// once and the descent is bounded, so a looping or deep tree ends.
// AMaxNodes bounds the nodes read. Returns false when the device is absent.
bool WalkThinDevice(const TThinBlockReader& AReader, uint64_t ARoot, uint64_t ADeviceId, uint64_t AMaxNodes,
                    const std::function<void(uint64_t AKey, uint64_t AValue)>& AOnMapping);

// One mapping of the device as a run: the block AKey of the device holds
// data block (AValue >> 24); ABlockSectors sectors per block. The items are
// kept sorted without overlaps; an earlier mapping keeps its sectors and
// runs that continue each other on the data volume are merged.
void AddThinMapping(std::vector<TLVMThinItem>& AItems, uint64_t AKey, uint64_t AValue, int64_t ABlockSectors);
void InsertThinItem(std::vector<TLVMThinItem>& AItems, TLVMThinItem AItem, size_t APosition);
// Holes (FirstSector -1) between and around the runs, so that the list
// covers [0, ASize).
void FillThinHoles(std::vector<TLVMThinItem>& AItems, int64_t ASize);
// The item holding ASector, -1 when none does.
int64_t FindThinItem(const std::vector<TLVMThinItem>& AItems, int64_t ASector);

// The signature at offset 32 of the superblock.
inline constexpr uint64_t THIN_SUPERBLOCK_MAGIC = 27022010;

}  // namespace lvmthin
