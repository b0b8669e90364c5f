#pragma once
// The VMware disk reader: text descriptors and their extent files (flat,
// hosted sparse "KDMV", server sparse "COWD", SESparse), the facts the mount
// dialog lists, the grain maps the virtual-disk service reads through, and
// the listing of a VMware machine's folder with its snapshot file (.vmsd).
#include <cstdint>
#include <string>
#include <vector>

#include "containers/e_uVM.h"

class TVMware {
 public:
  struct TVMDKHeaderServer {
    int32_t version = 0;
    int32_t flags = 0;
    uint32_t numSectors = 0;
    uint32_t grainSize = 0;
    uint32_t gdOffset = 0;
    uint32_t numGDEntries = 0;
    uint32_t freeSector = 0;
    std::string parentFileName;
  };
  struct TSnapshot {
    int32_t number = 0;
    std::string displayName;
    std::string description;
    std::vector<std::string> diskFileNames;
  };
  using TSnapshots = std::vector<TSnapshot>;

  // One extent line of a descriptor.
  struct TExtent {
    std::string Access;
    int64_t Size = 0;  // sectors
    std::string Kind;  // upper case
    std::string FileName;
    int64_t Offset = 0;  // sectors into a flat file
    bool HasFile = false;
  };
  // What a descriptor says.
  struct TDescriptor {
    std::vector<TExtent> Extents;
    std::string UUID, ParentUUID, ParentHint;
    // The content id of this state of the disk, and that of the parent's
    // state the disk was made over (empty: none named).
    std::string CID, ParentCID;
    bool PhysicalDevice = false;  // an extent names a raw device
  };

  TVMMountFiles GetFiles(const std::string& APath);
  bool GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& UUID,
                   std::string& AParentUUID, std::string& AParentPath, uint64_t& ASize,
                   bool& ASimpleDSK, TVMMountFile* AEntry = nullptr);
  // Drops the extent and delta files that belong to another name of the list.
  static void DeleteSubFiles(std::vector<std::string>& AFiles);
  // Maps the grains of a sparse extent; why nothing is mapped when its
  // header's sizes are refused, else empty.
  std::string ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType);
  int32_t ReadSnapshotVMDKSplit(const TVMFileName& AFileName, PDriveInfo ADriveInfo);

  // Helpers (public for the tests).
  // A "key = value" line: key trimmed and lowercased, value trimmed and
  // unquoted. False for a line without "=".
  static bool SplitKeyValue(const std::string& line, std::string& key, std::string& value);
  static TDescriptor ParseDescriptor(const std::string& text);
  static TSnapshots ReadSnapshotFile(const std::string& path);
  static bool ReadServerHeader(TBytesView buf, TVMDKHeaderServer& h);

  // Bounds for what a descriptor may hold.
  static constexpr int64_t MAX_DESCRIPTOR_BYTES = 0x100000;
  static constexpr size_t MAX_EXTENTS = 4096;

 private:
  std::string ReadHostedGrains(const TVMFileName& name, TVMFile& file);
  std::string ReadServerGrains(const TVMFileName& name, TVMFile& file);
  std::string ReadSeSparseGrains(const TVMFileName& name, TVMFile& file);
};

// The one VMware reader of the program (tests make their own).
extern TVMware* VMware;
