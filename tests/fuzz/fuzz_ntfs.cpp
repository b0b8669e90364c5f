// The NTFS reader over arbitrary volume bytes: analysis, stream lists and
// data reads must stay inside their buffers, end and never allocate without
// bound. The input is the start of a volume; the rest reads as zeros.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/fuzz_ntfs_" + std::to_string(getpid()) + ".img";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  TDrives drives;
  TGeneral general;
  TFiles files;
  TNTFS ntfs;
  Drives = &drives;
  General = &general;
  Files = &files;
  AnalyseRunning = true;
  TDriveInfo info;
  info.Drive = path;
  info.SectorsCount = 4096;
  const int32_t d = drives.Add(info);
  ntfs.AnalyseSystem(d);
  std::vector<uint8_t> out;
  TADSDynArray ads;
  for (int64_t i = 0; i < files.Count() && i < 64; ++i) {
    const TFile& file = files.List[static_cast<size_t>(i)];
    ntfs.GetFileData(drives.Get(d), out, file, 0, 65536, -1, 0);
    if (static_cast<int64_t>(out.size()) > 65536) __builtin_trap();
    ntfs.FillADS(file, ads);
    for (size_t k = 0; k < ads.size() && k < 8; ++k)
      ntfs.GetFileData(drives.Get(d), out, file, 0, 4096, static_cast<int32_t>(k), 0);
    ntfs.GetSizeOnDisk(file);
  }
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  return 0;
}
