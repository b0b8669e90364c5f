#pragma once
// A found APFS file's bytes, read the way saving reads them: 128 KiB at a
// time through the reader.
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "filesystems/special/apfs/e_uAPFS.h"

inline std::vector<uint8_t> ReadAllAPFS(TAPFS& AReader, TDrives& ADrives, const TFile& f) {
  std::vector<uint8_t> out, piece;
  for (int64_t at = 0; at < f.FileInfo.aSize; at += 131072) {
    AReader.GetFileData(ADrives.Get(f.FileInfo.aDriveNumber), piece, f, at, 131072, 0);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}
