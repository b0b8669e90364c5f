// The NTFS reader over arbitrary volume bytes: analysis, stream lists and
// data reads must stay inside their buffers, end and never allocate without
// bound. The input is the start of a volume; the rest reads as zeros.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is the start of a volume of 4096 sectors; the rest reads as zeros.
  TFuzzEngine e("ntfs", data, size, 4096);
  TNTFS& ntfs = e.services.ntfs();
  const int32_t d = e.drive;
  TFiles& files = e.files;
  TDrives& drives = e.drives;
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
  return 0;
}
