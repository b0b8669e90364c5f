#pragma once
// The Parallels disk reader: images with the header "WithoutFreeSpace" or
// "WithouFreSpacExt" (size for the mount list, block table for the grain
// map), and the listing of a Parallels machine's folder with the images,
// parents and snapshots its "DiskDescriptor.xml" and "Snapshots.xml" name.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/e_uVM.h"

class TParallels {
 public:
  struct TSnapshotFile {
    std::string GUID, Path, ParentGUID, ParentPath;
  };
  using TSnapshotFiles = std::vector<TSnapshotFile>;
  struct TSnapshot {
    std::string GUID, Name, Description;
    TDateTime DateTime = 0;
  };
  using TSnapshots = std::vector<TSnapshot>;

  TVMMountFiles GetFiles(const std::string& APath);
  void GetFileInfo(const TVMFileName& AFileName, uint64_t& ASize);
  void ReadGrains(const TVMFileName& AFileName, PVMFile AFile);

  // The machine's XML files (public for the tests); what cannot be parsed
  // gives nothing.
  static TSnapshotFiles ReadDiskDescriptor(const std::string& APath);
  static TSnapshots ReadSnapshots(const std::string& APath);
  // "yyyy-MM-dd hh:mm[:ss]"; 0 when the text is not in that form.
  static TDateTime ParseDateTime(const std::string& AText);
};

// The one Parallels reader of the program (tests make their own).
extern TParallels* Parallels;
