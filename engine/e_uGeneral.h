#pragma once
// The sector and analysis service: the one entry through which every byte of
// a drive is read, LZNT1 decompression, and the analysis and saving dispatch.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

// Reads of composite drives (RAID, Storage Spaces, LVM, virtual disks). Each
// composite service installs its reader when it is created; a kind without a
// reader fails its reads.
using TCompositeRead =
    std::function<int(PDriveInfo info, int64_t startingSector, int64_t sectorCount, void* buffer)>;
struct TCompositeReaders {
  TCompositeRead XRaid, WSS, LVM, Raid, VM;
};

// Where a device string of the drive records leads on this system. A number
// names a whole disk, a letter a volume; both are resolved through this map,
// filled by the device enumeration. Four or more characters are an image path.
class TDeviceMap {
 public:
  void SetDiskPath(int number, const std::string& path) { disks_[number] = path; }
  void SetVolumePath(const std::string& letter, const std::string& path) { volumes_[letter] = path; }
  void Clear() { disks_.clear(); volumes_.clear(); }
  // The path to open for a device string; empty when it names nothing known.
  std::string PathOf(const std::string& drive) const;

 private:
  std::map<int, std::string> disks_;
  std::map<std::string, std::string> volumes_;
};

// The largest read of one call: 1 GiB.
constexpr int64_t MAX_READ_BYTES = 0x40000000;

class TGeneral {
 public:
  TGeneral();
  ~TGeneral();
  TGeneral(const TGeneral&) = delete;
  TGeneral& operator=(const TGeneral&) = delete;

  // Reads sectorCount sectors from startingSector (absolute in the drive's
  // device) into buffer, which holds sectorCount x sector size bytes. Returns
  // the bytes read; 0 or less is failure. On a short or failed read the part
  // not read is zero-filled.
  int ReadSectors(PDriveInfo info, int64_t startingSector, int64_t sectorCount, void* buffer,
                  bool checkSystem = true);
  // The raw read of a device string; bytesPerSector below 1 counts as 512.
  int ReadSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                  void* buffer, int bytesPerSector);
  // The same without the sector cache (the cache filler uses it).
  int ReadDeviceSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                        void* buffer, int bytesPerSector);
  // Writes into a target file (disk images); never used on a source device.
  int WriteSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                   const void* buffer, int bytesPerSector);
  void CloseReadSectorInfo();
  void CloseWriteSectorInfo();

  // LZNT1 decompression of one compression unit. The output never grows past
  // outCapacity bytes; returns false (out empty) on malformed input.
  static bool DecompressLZNT1(const uint8_t* in, size_t inSize, size_t outCapacity,
                              std::vector<uint8_t>& out);

  TCompositeReaders CompositeReaders;
  TDeviceMap DeviceMap;
  TReadSectorInfo ReadSectorInfo;
  TReadSectorInfo WriteSectorInfo;

  // Counts device reads (tests and benchmarks look at it).
  uint64_t DeviceReads = 0;

 private:
  int OpenCached(TReadSectorInfo& cache, const std::string& drive, bool forWrite);
  uint64_t FLastReadDriveError = 0;  // Id of the drive whose read failed last
  int64_t FLastReadSector = 0;
};

extern TGeneral* General;
