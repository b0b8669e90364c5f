#pragma once
// Per-drive record of the ZFS reader: the pool a vdev label describes and the
// datasets an analysis lists.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uByteOrder.h"

enum TZFSVdevType : uint8_t { zvDisk, zvMirror, zvRaidz, zvRaidz2, zvRaidz3 };

// A device of a mirror or RAID-Z vdev.
struct TZFSVdevChild {
  int32_t DriveNumber = -1;  // the member drive holding it, -1 when none
  TZFSVdevType aType = zvDisk;
  int32_t Id = 0;
  uint64_t Guid = 0;
  std::string Path;
};
using TZFSVdevChildren = std::vector<TZFSVdevChild>;

// A top-level vdev of a pool.
struct TZFSVdev {
  int32_t DriveNumber = -1;  // the member drive holding it, -1 when none
  TZFSVdevType aType = zvDisk;
  uint32_t Id = 0;  // top-level vdev number
  uint64_t Guid = 0;
  int32_t BlockSize = 512;  // 2^ashift
  uint64_t Size = 0;        // allocatable bytes
  std::string Path;         // device path recorded by the pool's host
  TZFSVdevChildren Children;
};
using TZFSVdevs = std::vector<TZFSVdev>;

struct TZFSPool {
  uint64_t PoolGuid = 0;
  uint64_t TopGuid = 0;
  uint64_t Guid = 0;  // the guid of the vdev whose label was read
  std::string Name;
  int32_t VdevChildren = 0;  // top-level vdevs of the pool
  TZFSVdevs Vdevs;
};
using TZFSPools = std::vector<TZFSPool>;

// One data virtual address of a block pointer.
struct TZFSDVA {
  uint32_t ASize = 0;  // allocated size, 24 bits used
  uint8_t Grid = 0;
  uint32_t Vdev = 0;   // top-level vdev number
  int64_t Offset = 0;  // 512-byte units from the end of the vdev's 4 MiB front area
  bool Gang = false;
};

struct TZFSBlkPtr {
  std::array<TZFSDVA, 3> DVA{};
  // Normal pointer: logical and physical size in 512-byte units minus 1.
  // Embedded pointer: LSize is the logical size in bytes minus 1, PSize the
  // raw size byte.
  int32_t LSize = 0;
  int32_t PSize = 0;
  uint8_t Compression = 0;
  bool IsEmbeded = false;
  uint8_t eType = 0;
  uint8_t aType = 0;  // object type of the block
  uint8_t Level = 0;  // indirection level, 0 for data
  TByteOrder ByteOrder = boLittleEndian;  // of the block's contents
  uint64_t Birth = 0;
  uint64_t Fill = 0;
  uint8_t Checksum = 0;             // checksum function of a normal pointer
  std::array<uint64_t, 4> Cksum{};  // the checksum of its physical block
  std::vector<uint8_t> EmbededData;  // the 112-byte payload of an embedded pointer
};
using TZFSBlkPtrs = std::vector<TZFSBlkPtr>;

// A level-0 pointer placed in its object's data.
struct TZFSDirectBlkPtr {
  uint64_t ItemNumber = 0;  // first 512-byte unit of the object's data the block holds
  uint64_t ItemCount = 0;   // 512-byte units in the block
  TZFSBlkPtr BlkPtr;
};
using TZFSDirectBlkPtrs = std::vector<TZFSDirectBlkPtr>;

struct TZFSDataSet {
  uint64_t Obj = 0;  // the DSL directory object
  uint64_t ParentObj = 0;
  uint64_t RootObj = 0;       // object number of the root directory
  int64_t FirstCluster = 0;   // first-cluster value of the dataset's folder entry
  std::string Name;
  TZFSDirectBlkPtrs BlkPtrs;  // the flattened pointers of the meta-dnode
};
using TZFSDataSets = std::vector<TZFSDataSet>;

// The newest uberblocks whose trees could not be read (whole or in a
// dataset's part), when the listing took an older one as the pool's state
// there: their count, the newest txg among them and the txg of the oldest
// tree listed as current.
struct TNewestRead {
  size_t Unread = 0;
  uint64_t NewestTxg = 0;
  uint64_t ReadTxg = 0;
};

struct TZFSInfo {
  TZFSPool Pool;
  TZFSDataSets DataSets;  // filled by the analysis
  TNewestRead Newest;     // filled by the analysis
};
