#pragma once
// A generated sparse image as a drive of the engine: its bytes served as the
// virtual disk's sectors, the drive added as a volume (or a disk) and, as a
// volume, described by the readers.
#include <cstdint>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/filesystems/special/recorder_image.h"

namespace recorder {

// Serves `image` as the sectors of every virtual drive. The image is held by
// reference, so a test may put another one in its place later; each read is
// counted in `reads` when one is given.
inline void ServeImage(TGeneral& general, TDrives& drives, const TImage& image, int64_t* reads = nullptr) {
  general.CompositeReaders.VM = [&drives, &image, reads](PDriveInfo info, int64_t first, int64_t count, void* buf) {
    const int64_t bps = drives.GetBytesPerSector(info);
    image.Read(first * bps, buf, static_cast<size_t>(count * bps));
    if (reads) ++*reads;
    return static_cast<int>(count * bps);
  };
}

// Adds the image as a drive named `name` with `bps`-byte sectors; a volume
// is described by the readers, a disk is left for the partition search.
inline int32_t AddImageDrive(TDrives& drives, const std::string& name, const TImage& image, int32_t bps = 512,
                             bool physical = false) {
  TDriveInfo info;
  info.Drive = name;
  info.BytesPerSector = bps;
  info.SectorsCount = (image.Size + bps - 1) / bps;
  info.DriveTypes = {dtVM, physical ? dtPhysical : dtVolume};
  const int32_t n = drives.Add(info);
  if (!physical) drives.GetInfo(drives.Get(n), true, false);
  return n;
}

}  // namespace recorder
