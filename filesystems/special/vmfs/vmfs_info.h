#pragma once
// Per-drive record of the VMFS reader: the datastore's volume header and one
// entry per extent (file-system descriptor) with its loaded system files and
// file descriptors.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

using TVMFSUUID = std::array<uint8_t, 16>;

// A file-descriptor ID and the first-cluster number its entry got.
struct TVMFSID {
  int64_t ObjectID = 0;
  int64_t NewID = 0;
};
using TVMFSIDs = std::vector<TVMFSID>;

// One parsed file descriptor.
struct TVMFSInode {
  bool Added = false;  // reached by the walk (or used otherwise)
  int64_t Id = 0;
  int64_t Pos = 0;  // byte position in the volume's address space
  int32_t iType = 0;  // 2: directory; 3 to 6 are files
  int64_t Size = 0;
  int64_t BlockSize = 0;
  int64_t BlockCount = 0;
  double MTime = 0, CTime = 0, ATime = 0;  // TDateTime values
  int32_t ZLA = 0;  // address mode
  std::vector<int64_t> Blocks;
  std::vector<uint8_t> Data;  // resident data
};
using TVMFSInodes = std::vector<TVMFSInode>;  // sorted by Id, no duplicates

struct TVMFSBitmapHeader {
  int32_t ItemsPerBitmapEntry = 0;
  int32_t BmpEntriesPerArea = 0;
  int32_t HdrSize = 0;
  int32_t DataSize = 0;
  int32_t AreaSize = 0;
  int32_t TotalItems = 0;
  int32_t AreaCount = 0;
};

// A loaded system file (".sbc.sf", ".pbc.sf", ".pb2.sf"); Item.Added tells
// it was loaded.
struct TVMFSSystemFile {
  TVMFSInode Item;
  TVMFSBitmapHeader Header;
};

struct TVMFSExtent {
  TVMFSID RootId;  // descriptor of the extent's root directory, its folder entry
  int64_t VMFSBaseSector = 0;  // the file-system descriptor, relative to the drive
  int64_t DataBaseSector = 0;  // drive sector of position 0 of the metadata's positions
  TVMFSUUID UUID{};
  std::string Name;
  int32_t DevBlockSize = 0;
  int64_t BlockSize = 0;  // file block size in bytes
  double CTime = 0;       // TDateTime
  TVMFSUUID LvmUUID{};
  int32_t FDCHeaderSize = 0;
  int32_t FDCBitmapCount = 0;
  int32_t SubblockSize = 0;
  TVMFSSystemFile sbcFile, pbcFile, pb2File;
  TVMFSInodes Inodes;
  TVMFSIDs IDs;
};
using TVMFSExtents = std::vector<TVMFSExtent>;

struct TVMFSInfo {
  int32_t Version = 0;  // 0: not known yet
  TVMFSUUID VolUUID{};
  TVMFSUUID LvmUUID{};
  TVMFSExtents Extents;
};

// Where a datastore's structures lie, in sectors of the drive: the volume
// header, the logical-volume header behind it, and per extent its
// file-system descriptor and the first data sector of each system file its
// root directory names.
struct TVMFSStructureFile {
  std::string Name;
  int64_t Address = 0;
};

struct TVMFSStructureExtent {
  std::string Name;
  int64_t Address = 0;
  std::vector<TVMFSStructureFile> Files;
};

struct TVMFSStructure {
  int64_t VolumeInfo = 0;
  int64_t LVMInfo = 0;
  std::vector<TVMFSStructureExtent> Extents;
};
