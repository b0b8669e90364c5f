#pragma once
// The Hyper-V disk reader: VHD (fixed, dynamic, differencing) and VHDX
// (with .avhdx checkpoints). Headers give the mount list its size and its own
// and parent identifiers; block tables and sector bitmaps give the grain map
// the virtual-disk service reads through.
#include <cstdint>
#include <string>

#include "containers/e_uVM.h"

class THyperV {
 public:
  struct TVHDHeader {
    uint32_t version = 0;
    int64_t dataOffset = 0;
    TDateTime timeStamp = 0;
    int64_t currentSize = 0;
    uint32_t diskType = 0;
    std::string UUID;
    int64_t tableOffset = 0;
    uint32_t maxTableEntries = 0;
    uint32_t blockSize = 0;
    std::string parentUUID;
    std::string ParentName;
  };
  struct TVHDXHeader {
    std::string FileWriteGuid, DataWriteGuid, LogGuid;
    uint16_t LogVersion = 0, Version = 0;
    uint32_t LogLength = 0;
    uint64_t LogOffset = 0;
    uint64_t BATOffset = 0;
    uint32_t BATLength = 0;
    uint64_t MetadataOffset = 0;
    uint32_t MetadataLength = 0;
    uint64_t BlockSize = 0;
    bool Fixed = false, HasParent = false;
    uint64_t VirtualDiskSize = 0;
    // 512 or 4096: one sector bitmap bit covers one logical sector.
    uint32_t LogicalSectorSize = 512;
    std::string VirtualDiskID, ParentLinkage, ParentLinkage2, ParentFile;
    // Why the region table or the metadata could not be read (empty when
    // they were): the disk's map cannot be built without them.
    std::string Problem;
  };

  TVMMountFiles GetFiles(const std::string& APath);
  void GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& UUID, std::string& AParentUUID,
                   std::string& AParentPath, uint64_t& ASize, TVMMountFile* AEntry = nullptr);
  // Empty, or why the file's map could not be built (the file is then not
  // read as a disk at all).
  std::string ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType);

  // Headers as read (public for the tests); False when none could be read.
  static bool ReadVHDHeader(const TVMFileName& AFileName, TVHDHeader& h);
  static bool ReadVHDXHeader(const TVMFileName& AFileName, TVHDXHeader& h);

 private:
  void ReadVHDGrains(const TVMFileName& name, TVMFile& file);
  std::string ReadVHDXGrains(const TVMFileName& name, TVMFile& file);
};

// The one Hyper-V reader of the program (tests make their own).
extern THyperV* HyperV;
