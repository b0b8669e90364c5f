#pragma once
// The VirtualBox disk reader: VDI images (header for the mount list, block
// map for the grain map) and the listing of a VirtualBox machine's folder,
// whose machine files (.vbox) name the disks, the snapshot folder and the
// snapshots that use each disk.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/e_uVM.h"

class TVirtualBox {
 public:
  struct TVDIHeader {
    uint32_t signature = 0;
    uint32_t version = 0;
    uint32_t ImageType = 0;
    uint32_t ImageFlags = 0;
    std::string ImageDescription;
    uint32_t offsetBlocks = 0;
    uint32_t offsetData = 0;
    uint32_t Cylinders = 0;
    uint32_t Heads = 0;
    uint32_t Sectors = 0;
    uint32_t SectorSize = 0;
    uint64_t DiskSize = 0;
    uint32_t BlockSize = 0;
    uint32_t BlockExtraData = 0;
    uint32_t BlocksInHDD = 0;
    uint32_t BlocksAllocated = 0;
    std::string UUID;
    std::string LinkUUID;
    // Which state of the disk this is (changed by each session that writes
    // it) and which state of its parent a differencing disk was made over;
    // empty where the header keeps none (all zeros).
    std::string ModifyUUID;
    std::string ParentModifyUUID;
  };
  struct TSnapshot {
    std::string UUID;
    std::string name;
    std::string description;
    TDateTime timeStamp = 0;
    std::vector<std::string> imageUUIDs;  // lower case
  };
  using TSnapshots = std::vector<TSnapshot>;

  // What the machine files of a folder say.
  struct TMachineFiles {
    TSnapshots Snapshots;
    std::vector<std::string> Disks;
    std::string SnapshotFolder;
  };

  TVMMountFiles GetFiles(const std::string& APath);
  // AEntry, when given, also takes the states of the disk and its parent
  // (LinkId, ParentLinkId) that the parent check compares.
  void GetFileInfo(const TVMFileName& AFileName, std::string& UUID, std::string& AParentUUID, uint64_t& ASize,
                   TVMMountFile* AEntry = nullptr);
  void ReadGrains(const TVMFileName& AFileName, PVMFile AFile);

  // Helpers (public for the tests).
  static TVDIHeader DecodeHeader(TBytesView v);
  // Adds what one machine file says to AResult; False when it cannot be parsed.
  static bool ReadMachineFile(const std::string& APath, TMachineFiles& AResult);
  // An XML Schema date and time ("2024-03-05T10:20:30Z", fractions and
  // offsets allowed) as local time; 0 when the text is not one.
  static TDateTime ParseXmlDateTime(const std::string& AText);
};

// The one VirtualBox reader of the program (tests make their own).
extern TVirtualBox* VirtualBox;
