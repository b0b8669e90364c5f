#pragma once
// ZFS objects above the block layer: dnodes, object sets, the flattening of
// a dnode's block tree into its data blocks, ZAP objects (micro and fat) and
// the file attributes kept in a dnode's bonus buffer.
//
// Everything here stands on bytes and on two callbacks of the pool layer
// (decode a block pointer, read one copy of a block), so it is tested on
// hand-built buffers and fuzzed without a pool.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "filesystems/special/zfs/zfs_info.h"

namespace zfs {

// Object types this layer tests for.
constexpr uint8_t otObjectDirectory = 1;
constexpr uint8_t otDnode = 10;  // the meta-dnode's blocks: a file of dnodes
constexpr uint8_t otDslDir = 12;
constexpr uint8_t otDslDirChildMap = 13;
constexpr uint8_t otDslDataSet = 16;
constexpr uint8_t otPlainFile = 19;
constexpr uint8_t otDirectory = 20;
constexpr uint8_t otMasterNode = 21;
constexpr uint8_t otDslDataSetNew = 196;  // dataset with the bonus as a dataset record
constexpr uint8_t bonusZnode = 17;
constexpr uint8_t bonusSA = 44;

constexpr int64_t DnodeSize = 512;
constexpr int64_t BlkPtrSize = 128;
constexpr int64_t ObjSetTypeOffset = 704;

struct TDnode {
  uint8_t aType = 0;
  uint8_t IndBlkShift = 0;
  uint8_t nLevels = 0;
  uint8_t nBlkPtr = 0;
  uint8_t BonusType = 0;
  uint8_t ExtraSlots = 0;
  uint8_t Compress = 0;
  uint8_t Flags = 0;
  uint16_t DataBlksZSec = 0;
  uint16_t Bonuslen = 0;
  uint64_t MaxBlkId = 0;
  uint64_t Used = 0;
  TZFSBlkPtrs BlkPtrs;
  TByteOrder BonusByteOrder = boLittleEndian;
  std::vector<uint8_t> Bonus;
};

struct TObjSet {
  TDnode DnodePhys;  // the meta-dnode
  uint64_t OSType = 0;
};

struct TZapItem {
  std::string Name;
  uint8_t AType = 0;   // bits 60..63 of the value: a directory entry's kind
  uint64_t Value = 0;  // bits 0..59: an object number
};
using TZapItems = std::vector<TZapItem>;

// What the objects layer needs of the pool: decoding a 128-byte block
// pointer and reading (and decompressing) one copy of a block. Read returns
// false when the copy cannot be had; its buffer then holds nothing useful.
struct TBlockIO {
  std::function<bool(TBytesView buf, int64_t pos, TByteOrder order, TZFSBlkPtr& out)> ParseBlkPtr;
  std::function<bool(const TZFSBlkPtr& bp, int copy, std::vector<uint8_t>& out)> ReadBlock;
  // The latest ReadBlock's copy failed its checksum on every side it has.
  std::function<bool()> ChecksumBad;
  // The latest ReadBlock's copy lacks parts it could not read (an absent
  // member of the pool, a sector that failed): those parts are zeros.
  std::function<bool()> Incomplete;
};

// Copies a pointer names: one for an embedded pointer, else the DVAs in use.
int CopyCount(const TZFSBlkPtr& bp);
// A hole: no embedded payload and no allocated first DVA.
bool IsHole(const TZFSBlkPtr& bp);
// 512-byte units a level-0 block holds (an embedded block's byte size rounded up).
uint64_t BlockUnits(const TZFSBlkPtr& bp);

void ParseDnode(const TBlockIO& io, TBytesView buf, int64_t pos, TDnode& dnode, TByteOrder order);
bool ReadObjSet(const TBlockIO& io, const TZFSBlkPtr& bp, TObjSet& objSet);

// The upper bound of entries one flattening yields, whatever MaxBlkId says:
// a list entry costs about 200 bytes, so this keeps one file's list below
// about 1.6 GB (a 1 TiB file of 128 KiB blocks needs 8 Mi entries).
constexpr uint64_t MaxDirectBlkPtrs = 8u << 20;

// Block ids [First, First + Count) of an object.
struct TBlockIdRange {
  uint64_t First = 0;
  uint64_t Count = 0;
};
using TBlockIdRanges = std::vector<TBlockIdRange>;

// Flattens the block trees of a dnode's pointers into its level-0 blocks in
// data order. Each block is placed by its block id (its slot in the tree),
// so holes anywhere in the tree leave gaps in ItemNumber instead of shifting
// what follows. At most maxBlkId + 1 blocks are taken; an indirect block met
// twice is not expanded again. An indirect block is expanded only from a
// copy read whole that does not fail its pointer's checksum: the place of
// an older tree's indirect block may hold another object's pointers since,
// whose blocks would pass their own checksums. The block ids under an
// indirect block no copy gives go to lost (when given), in rising order;
// they are no holes. True when the list is not empty.
bool GetDirectBlkPtrs(const TBlockIO& io, const TZFSBlkPtrs& ptrs, TZFSDirectBlkPtrs& list,
                      uint64_t maxBlkId = UINT64_MAX, TBlockIdRanges* lost = nullptr);
// The entry holding 512-byte unit item, or -1.
int64_t FindDirectBlkPtr(const TZFSDirectBlkPtrs& list, uint64_t item);
// Dnode obj of an object set whose meta-dnode was flattened into metaList;
// true when its type is one of types (any when empty). dnode holds the last
// decoded dnode either way; a copy of the dnode block that fails its
// checksum holds another state's dnodes and is not decoded.
bool ReadDnode(const TBlockIO& io, const TZFSDirectBlkPtrs& metaList,
               const std::vector<uint8_t>& types, TDnode& dnode, uint64_t obj);
void ReadZap(const TBlockIO& io, const TZFSBlkPtrs& ptrs, TZapItems& items, TByteOrder order,
             TBytesView bonus);
// The first item whose name equals name ignoring case, or nullptr.
const TZapItem* FindZapItem(const TZapItems& items, const std::string& name);

// The attributes of a file's bonus buffer, decoded whatever its layout.
struct TFileAttributes {
  bool Valid = false;
  uint64_t ATime = 0, MTime = 0, CTime = 0, CrTime = 0;
  uint64_t Gen = 0, Mode = 0, Size = 0, Parent = 0, Links = 0, XAttr = 0, Rdev = 0;
  uint64_t Flags = 0, Uid = 0, Gid = 0;
};
TFileAttributes DecodeBonus(const TDnode& dnode);
void ApplyFileAttributes(const TDnode& dnode, TFileInfo& file);

}  // namespace zfs
