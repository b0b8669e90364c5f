#pragma once
// Generated pool members mounted as drives read from memory, for the ZFS
// tests: each member is a drive of 512-byte sectors named "zfsgen:<i>".
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/filesystems/special/zfs/zfs_gen.h"

namespace zfsgen {

// Serves every "zfsgen:<i>" drive from images[i]; the vector must outlive
// the reads.
inline void ServeImages(TGeneral& general, const std::vector<TBytes>* images) {
  general.CompositeReaders.VM = [images](PDriveInfo info, int64_t first, int64_t count, void* buf) -> int {
    const int64_t bps = 512;
    std::memset(buf, 0, static_cast<size_t>(count * bps));
    if (!info || info->Drive.rfind("zfsgen:", 0) != 0) return 0;
    const size_t i = std::stoul(info->Drive.substr(7));
    if (i >= images->size() || first < 0) return 0;
    const TBytes& img = (*images)[i];
    const int64_t from = first * bps;
    if (from >= static_cast<int64_t>(img.size())) return 0;
    const int64_t n = std::min<int64_t>(count * bps, static_cast<int64_t>(img.size()) - from);
    std::memcpy(buf, img.data() + from, static_cast<size_t>(n));
    return static_cast<int>(count * bps);
  };
}

// Adds image i as a drive; returns its number.
inline int32_t AddImageDrive(TDrives& drives, size_t i, int64_t bytes) {
  TDriveInfo d;
  d.Drive = "zfsgen:" + std::to_string(i);
  d.Caption = d.Drive;
  d.BytesPerSector = 512;
  d.SectorsCount = bytes / 512;
  d.DriveTypes = {dtVM};
  return drives.Add(d);
}

}  // namespace zfsgen
