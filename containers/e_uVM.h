#pragma once
// The virtual-disk service: turns the disk container files of virtual
// machines into drives. It recognises a container, asks the format reader of
// its kind for the grain map, links the container to its parents into a
// snapshot chain kept in the drive record (VMInfo) and serves every sector
// read of such a drive by walking that chain. Virtual disks are addressed in
// 512-byte sectors whatever the sector size of the device holding them.
#include <cstdint>
#include <string>
#include <vector>

#include "containers/container_types.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;
class TGeneral;

enum TVMType : uint8_t { vtVMware, vtVirtualBox, vtHyperV, vtParallels, vtQemu };
enum TVMFileType : uint8_t {
  vftNone, vftVMDK_Split, vftVMDK_Hosted, vftVMDK_Server, vftVMDK_SeSparse, vftVDI, vftVHD,
  vftVHDX, vftHDD, vftQCOW, vftQCOW2
};
using TVMFileTypes = std::vector<TVMFileType>;

// Names a container: with IsMounted the file at Path, else the content of
// the drive DriveInfo itself.
struct TVMFileName {
  bool IsMounted = false;
  std::string Path;
  PDriveInfo DriveInfo = nullptr;
};

// One disk or snapshot of a virtual machine's folder, as offered for mounting.
struct TVMMountFile {
  std::string Path;
  std::string SnapshotName;
  std::string SnapshotDesc;
  std::string UUID;
  std::string ParentUUID;
  std::string ParentPath;
  // The parent's name as the file writes it, and why it was not taken when
  // ParentPath is empty; ParentRaw when the file says its parent is a raw
  // image whatever that file's first bytes look like.
  std::string ParentName;
  std::string ParentProblem;
  bool ParentRaw = false;
  // Which state of a disk its children were made over (a VHDX's data write
  // identifier, a VMDK's content id, a VDI's modification id), and which
  // state of its parent this one names (ParentLinkAlt: a second one the
  // format allows); empty where the format keeps none.
  std::string LinkId;
  std::string ParentLinkId;
  std::string ParentLinkAlt;
  uint64_t Size = 0;  // bytes of the virtual disk
  TDateTime Date = 0;
  int32_t ParentNumber = -1;
  bool IsSimpleDSK = false;  // offered as a plain disk image
};
using TVMMountFiles = std::vector<TVMMountFile>;
using PVMMountFile = TVMMountFile*;
using PVMFile = TVMFile*;
using PVMSnapshot = TVMSnapshot*;

// The sector size of every virtual disk.
constexpr int64_t VM_SECTOR = 512;
// Largest piece of a container read at once while maps are built.
constexpr int64_t VM_MAP_PIECE = 0x20000;

class TVM {
 public:
  TVM();
  ~TVM();
  TVM(const TVM&) = delete;
  TVM& operator=(const TVM&) = delete;

  // Points the sector entry's virtual-disk seam and the registry's
  // enumeration step at this service.
  void InstallReader(TGeneral* general);
  void InstallFill(TDrives* drives);

  void PrepareInfo();
  void CloseInfo();

  // --- Listing a virtual machine's folder --------------------------------
  TVMMountFiles GetFiles(const std::string& APath, TVMType AVirtualMachine);
  // Why the last GetFiles listed nothing of a folder that it could not read
  // through (memory running out on what a hostile file asked for); empty
  // when the listing is whole.
  const std::string& ListProblem() const { return FListProblem; }
  std::string GetDiskName(const TVMMountFile* AFile) const;
  // Adds a container file to a listing; AAnyName takes it whatever its
  // extension (a file opened by itself, a parent named from another folder).
  void AddMountFile(const std::string& AFile, const TVMFileTypes& ATypes, TVMMountFiles& AResult,
                    bool AAnyName = false);
  static void UpdateParentFiles(TVMMountFiles& AFiles);
  // The regular files of a folder (and its subfolders when asked), as
  // lexically normal paths in name order; bounded, links to folders not
  // followed.
  static std::vector<std::string> ListFiles(const std::string& APath, bool ARecursive);
  const TVMMountFiles& MountFiles() const { return FMountFiles; }

  // --- Containers --------------------------------------------------------
  TVMFileType GetFileType(const TVMFileName& AFileName);
  static bool IsFileExists(const TDriveInfo* ADriveInfo, const TVMSnapshot* ASnapshot);
  std::string GetParentFile(const std::string& AFile) const;
  // 16 bytes at AStart as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; empty when all zero.
  static std::string GetUUID(TBytesView buf, int64_t AStart);
  // Why the container's header sizes were refused and nothing was mapped,
  // else empty.
  std::string ReadGrains(const TVMFileName& AFileName, PVMFile AFile);
  // Appends the container and its parents to the drive's chain; the index of
  // the container's snapshot, -1 when nothing was added.
  int32_t ReadSnapshot(const TVMFileName& AFileName, PDriveInfo ADriveInfo);
  // Turns every non-physical drive whose content is a container into a
  // virtual disk.
  void CheckDrives(TDrives& ADrives, bool CanAddToTreeView);
  // Makes a newly mounted file's record a virtual disk when the last listing
  // offered the file as one.
  void CheckDrive(const std::string& AFileName, PDriveInfo ADriveInfo);

  // ASize bytes of a container from byte AOffset; bytes not there stay zero.
  // False when nothing was read.
  bool ReadFileData(const TVMFileName& AFile, int64_t AOffset, int64_t ASize,
                    std::vector<uint8_t>& AResult);
  // The same into a caller's buffer of ASize bytes; the bytes read (0 on failure).
  int64_t ReadFileBytes(const TVMFileName& AFile, int64_t AOffset, int64_t ASize, uint8_t* dest);
  // Bytes of a container: the file's size, or the drive's size; -1 unknown.
  int64_t ContainerSize(const TVMFileName& AFile);
  // Reads virtual sectors of a virtual-disk drive: bytes delivered, 0 on
  // failure. Sectors not delivered are zero-filled.
  int ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer);

  // Appends a run to a file's grain map, merging it into the last run when
  // they continue each other in the container or are both unallocated.
  static void AddGrain(TVMFile& AFile, int64_t ACount, int64_t AOffset, bool ACompressed = false);
  // Appends a compressed cluster packed at a byte offset of the container;
  // it never merges with its neighbours.
  static void AddCompressedGrain(TVMFile& AFile, int64_t ACount, int64_t AByteOffset, int64_t ABytes,
                                 TVMCodec ACodec);

  // Notes what reading a virtual disk's chain found (a parent used, a part
  // refused) among the registry's notes, under the drive's path.
  static void Note(PDriveInfo ADriveInfo, const std::string& AText, bool AProblem);

  // Longest snapshot chain followed; a longer one is cut there.
  static constexpr int MAX_CHAIN = 64;
  // Most runs a file's map may hold (a bound for hostile maps).
  static constexpr size_t MAX_GRAINS = 1u << 24;

 private:
  int64_t ReadSnapshotSectors(PDriveInfo drive, int32_t snapshot, uint8_t* buffer, int64_t count,
                              int64_t start, int depth);
  const TVMGrain* FindGrain(const TVMFile& file, int64_t sector);
  // The n sectors of a compressed grain from sector pos of it: n, or 0 when
  // its stored form could not be read or inflated (dest then holds zeros).
  int64_t ReadCompressedGrain(const TVMFileName& name, const TVMGrain& grain, int64_t pos,
                              int64_t n, uint8_t* dest);
  bool InflatePacked(const TVMFileName& name, const TVMGrain& grain, int64_t grainBytes);
  bool OpenFile(const std::string& path);
  int32_t ReadSnapshotAs(const TVMFileName& AFileName, PDriveInfo ADriveInfo, bool ARaw);
  // Reads the parent of the mounted container at index AIndex of the chain,
  // noting which file it was, or why there is none.
  void FollowParent(const std::string& APath, int32_t AIndex, PDriveInfo ADriveInfo);
  // Notes a container whose map reaches past its end (a file cut short):
  // those sectors read as unreadable.
  void NoteCut(const TVMFileName& AFileName, const TVMFile& AFile, PDriveInfo ADriveInfo);
  // The listing's entry of a container, added when the listing lacks it.
  bool FindEntry(const std::string& APath, TVMMountFile& AEntry);

  TVMMountFiles FMountFiles;
  std::string FListProblem;
  TVMType FMountVM = vtVMware;
  std::string FLastFileName;
  // -1: none open (0 is a valid descriptor where standard input is closed).
  int FLastHandle = -1;
  const TVMFile* FLastVMFile = nullptr;
  int32_t FLastGrainNumber = -1;
  // The last inflated grain: which container and where its stored form starts.
  std::string FInflatedPath;
  uint64_t FInflatedDrive = 0;
  int64_t FInflatedOffset = -1;
  std::vector<uint8_t> FInflated;
  TGeneral* FInstalledIn = nullptr;
  TDrives* FFillIn = nullptr;
  int FReadDepth = 0;

  friend class TVMware;
};

// The one virtual-disk service of the program (tests make their own).
extern TVM* VM;
