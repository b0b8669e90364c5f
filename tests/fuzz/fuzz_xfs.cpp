// libFuzzer target of the XFS reader: the input is a volume image, read
// through the virtual-disk seam; it is recognised, analysed (walk and log
// pass), listed, and every found file's bytes are read back in pieces.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TXFS xfs;
  Drives = &drives;
  General = &general;
  Files = &files;
  XFS = &xfs;
  AnalyseRunning = true;

  const int32_t n = testkit::AddMemoryDrive(drives, general, data, size);
  if (xfs.IsPartition(TBytesView(data, size), 0)) {
    drives.Get(n)->FileSystem = fsXFS;
    xfs.AnalyseSystem(n);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
      const TFile f = files.List[i];
      if (f.FileInfo.blnFolder) continue;
      const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
      xfs.GetFileData(drives.Get(n), out, f, 0, asked, 0);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      xfs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
      xfs.GetSizeOnDisk(f);
      TFileFragments frags;
      xfs.GetFileFragments(f, frags);
    }
    TFileArray listed;
    xfs.GetFiles(drives.Get(n), listed, false, nullptr);
  }
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  XFS = nullptr;
  return 0;
}
