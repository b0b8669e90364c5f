#pragma once
// A disk held in memory, read through the engine's virtual-disk seam
// (TGeneral::CompositeReaders.VM) in the drive's sector size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

namespace testkit {

enum class TPastEnd {
  Zeros,  // sectors past the data read as zeros, the read succeeds whole
  Short,  // the read returns only the bytes the data holds (0 for none)
};

inline int ReadMemoryDisk(const uint8_t* data, size_t size, TPastEnd pastEnd, PDriveInfo info,
                          int64_t first, int64_t count, void* buf) {
  const int64_t bps = Drives ? Drives->GetBytesPerSector(info) : 512;
  const int64_t want = count * bps, from = first * bps;
  std::memset(buf, 0, static_cast<size_t>(want));
  if (from < 0) return 0;
  const int64_t got = std::clamp<int64_t>(static_cast<int64_t>(size) - from, 0, want);
  if (got > 0) std::memcpy(buf, data + from, static_cast<size_t>(got));
  return static_cast<int>(pastEnd == TPastEnd::Zeros ? want : got);
}

// Reads the bytes as they are at each read.
inline TCompositeRead MemoryDisk(const uint8_t* data, size_t size, TPastEnd pastEnd) {
  return [=](PDriveInfo info, int64_t first, int64_t count, void* buf) {
    return ReadMemoryDisk(data, size, pastEnd, info, first, count, buf);
  };
}
// Reads the vector as it is at each read: it may grow or change in between.
inline TCompositeRead MemoryDisk(const std::vector<uint8_t>& image, TPastEnd pastEnd) {
  return [&image, pastEnd](PDriveInfo info, int64_t first, int64_t count, void* buf) {
    return ReadMemoryDisk(image.data(), image.size(), pastEnd, info, first, count, buf);
  };
}

// The fuzz input as one drive of 512-byte sectors read from memory (short
// past its end): the drive's number in ADrives.
inline int32_t AddMemoryDrive(TDrives& ADrives, TGeneral& AGeneral, const uint8_t* data, size_t size,
                              TDriveTypes ATypes = {dtVM}) {
  AGeneral.CompositeReaders.VM = MemoryDisk(data, size, TPastEnd::Short);
  TDriveInfo d;
  d.Drive = "fuzz";
  d.BytesPerSector = 512;
  d.SectorsCount = std::max<int64_t>(1, static_cast<int64_t>(size) / 512);
  d.DriveTypes = ATypes;
  return ADrives.Add(d);
}

// What a failing card does: a request that touches an unreadable sector
// fails whole (as a device answers EIO), every other one is served. It also
// counts what was asked of it, so a test can show a walk reads each sector
// about once.
struct TDiskFaults {
  std::vector<std::pair<int64_t, int64_t>> Bad;  // first sector, count
  int64_t Reads = 0;
  int64_t SectorsAsked = 0;
  // Above 0: the reads that fail before the disk serves every sector (a
  // weak card whose sectors read at a later try).
  int64_t FailingReads = -1;
  void Add(int64_t first, int64_t count) { Bad.emplace_back(first, count); }
  bool Hits(int64_t first, int64_t count) const {
    for (const auto& [b, n] : Bad)
      if (first < b + n && b < first + count) return true;
    return false;
  }
};

inline TCompositeRead FaultyMemoryDisk(const std::vector<uint8_t>& image, TPastEnd pastEnd,
                                       std::shared_ptr<TDiskFaults> faults) {
  return [&image, pastEnd, faults](PDriveInfo info, int64_t first, int64_t count, void* buf) {
    ++faults->Reads;
    faults->SectorsAsked += count;
    if (faults->FailingReads != 0 && faults->Hits(first, count)) {
      if (faults->FailingReads > 0) --faults->FailingReads;
      const int64_t bps = Drives ? Drives->GetBytesPerSector(info) : 512;
      std::memset(buf, 0, static_cast<size_t>(count * bps));
      return 0;
    }
    return ReadMemoryDisk(image.data(), image.size(), pastEnd, info, first, count, buf);
  };
}

// The full analysis of the disk the virtual-disk seam serves, of ASectors
// sectors of 512 bytes: the searched drive's number.
inline int32_t SearchMemoryDisk(TDrives& ADrives, TGeneral& AGeneral, int64_t ASectors) {
  TDriveInfo d;
  d.Drive = "memory";
  d.SectorsCount = ASectors;
  d.BytesPerSector = 512;
  d.DriveTypes = {dtVM, dtPhysical};
  const int32_t n = ADrives.Add(d);
  AGeneral.AnalyseSystem(n);
  return n;
}

// A full analysis searching ATargets (bits of SearchTargets) for as long as
// the object lives; the settings before it come back after.
class TFullSearchSettings {
 public:
  explicit TFullSearchSettings(uint16_t ATargets) : saved_(AnalyseSettings) {
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = ATargets;
  }
  ~TFullSearchSettings() { AnalyseSettings = saved_; }
  TFullSearchSettings(const TFullSearchSettings&) = delete;
  TFullSearchSettings& operator=(const TFullSearchSettings&) = delete;

 private:
  TAnalyseSettings saved_;
};

}  // namespace testkit
