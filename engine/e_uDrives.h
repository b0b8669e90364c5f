#pragma once
// The drive registry: every disk, volume, found partition, image and composite
// drive as one TDriveInfo, addressed by its index. Records live in stable
// storage, so a PDriveInfo stays valid while other drives are added.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// The composite services' part of an enumeration (RAID metadata, Storage
// Spaces, ZFS pools, LVM, virtual disks). Each service installs its step when
// it is created; a missing step is skipped.
using TCompositeFillStep = std::function<void(class TDrives& drives, bool CanAddToTreeView)>;
struct TCompositeFill {
  TCompositeFillStep XRaid, WSS, ZFS, RaidAutodetectClear, RaidAutodetect, LVM, VM;
};

class TDrives {
 public:
  TDrives() = default;
  TDrives(const TDrives&) = delete;
  TDrives& operator=(const TDrives&) = delete;

  int32_t Count() const { return static_cast<int32_t>(List.size()); }
  bool IsWrongNumber(int32_t number) const { return number < 0 || number >= Count(); }
  // The record of a drive, nullptr for a wrong number.
  PDriveInfo Get(int32_t number) const {
    return IsWrongNumber(number) ? nullptr : List[static_cast<size_t>(number)].get();
  }
  // Appends a copy of the record; returns its number, -1 on failure.
  int32_t Add(const TDriveInfo& info);
  // Index of a record in the list, -1 when it is not in it.
  int32_t IndexOf(const TDriveInfo* info) const;

  // Sector size of a drive: its own, its RAID layout's, else 512; never 0.
  int32_t GetBytesPerSector(const TDriveInfo* info) const;
  int32_t GetBytesPerSector(int32_t number) const;

  // The in-memory sector cache used while the composite layers look for their
  // members.
  bool GetDriveRAM(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                   void* buffer, uint32_t bytesPerSector) const;
  void AddDriveRAM(const std::string& drive, int32_t bytesPerSector, int64_t sectorCount,
                   int64_t startingSector);
  void AddPhysicalDriveRAMs(const TPhysicalDrive& disk);
  void AddDriveInfoRAMs(const TDriveInfo& info);
  void ClearDriveRAMs() { FDriveRAMs.clear(); }
  const TDriveRAMs& DriveRAMs() const { return FDriveRAMs; }

  // Filling the list from the computer's disks, and images with partitions.
  void Fill();
  void DeviceInserted();
  void FillPartitions();
  void FillVolumes(bool CanAddToTreeView);
  void FillPhysicalDrives(bool CanAddToTreeView);
  void FillDriveByMBR(const TPhysicalDrive& ADrive, TDriveTypes ADriveTypes, bool CanAddToTreeView,
                      PDriveInfo AParentDrive);
  void FillDrivesWithoutAccess(const TPhysicalDrive& ADrive, bool CanAddToTreeView);
  void AddUncoveredAreas(const TPhysicalDrive& APhysicalDrive, int32_t AIndex, TDriveTypes ADriveTypes,
                         bool CanAddToTreeView, PDriveInfo AParentDrive);
  void AddUnallocatedSpaces(PDriveInfo APhysicalDrive, TDrivesInfo& APartitions);
  void SetPartitionCaption(TDriveInfo& ADrive, const TPhysicalDrive& APhysicalDrive, TPartitionTypes AFlags);
  void CacheDriveSectors(TDrives& ADrives);
  bool CheckIsPhysical(PDriveInfo ADriveInfo);
  int32_t CountRealDrives() const;
  // Adds a disk image file: a whole disk with its partitions and unallocated
  // areas, or a single volume. Returns the file's drive number, -1 when refused.
  int32_t Mount(const std::string& AFileName, bool CanAddToTreeView);

  // Which file system a drive holds; its reader then describes the drive.
  bool GetInfo(PDriveInfo ADriveInfo, bool CanGetIfAnalyzed, bool CanFillClustersUsage);
  // The one test of a sector buffer against every reader's boot-sector or
  // superblock check; an empty set allows all.
  bool IsPartition(TBytesView buf, int64_t AStart, int32_t BytesPerSector, TFileSystem& AFileSystem,
                   bool AddSuperblockOffset, TFileSystems AFileSystems) const;

  TPhysicalDrives FPhysicalDrives;
  std::vector<TPhysicalDriveByVolume> FAllPhysicalDrivesByVolume;
  int32_t UnallocatedCount = 0;
  int32_t FNextLocalNumber = 0;
  int32_t FNextRemovableNumber = 0;
  int32_t FNextSystemNumber = 0;
  TDriveEvent OnAdded;
  TCompositeFill CompositeFill;

  std::vector<std::unique_ptr<TDriveInfo>> List;

 private:
  int32_t AddDrive(TDriveInfo& info, bool CanAddToTreeView);
  bool RecogniseFileSystem(PDriveInfo info, bool superblocks, TFileSystems allowed, int64_t offset);
  void AddAreaDrive(const TPhysicalDrive& disk, int64_t first, int64_t length, TDriveTypes types,
                    bool CanAddToTreeView, PDriveInfo parent, int depth);

  TDriveRAMs FDriveRAMs;
  uint64_t FNextId = 1;
};

// The one registry of the program (tests make their own).
extern TDrives* Drives;
