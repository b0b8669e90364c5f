#pragma once
// The drive registry: every disk, volume, found partition, image and composite
// drive as one TDriveInfo, addressed by its index. Records live in stable
// storage, so a PDriveInfo stays valid while other drives are added.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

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

  std::vector<std::unique_ptr<TDriveInfo>> List;

 private:
  TDriveRAMs FDriveRAMs;
  uint64_t FNextId = 1;
};

// The one registry of the program (tests make their own).
extern TDrives* Drives;
