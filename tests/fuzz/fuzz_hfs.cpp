// libFuzzer target of the HFS+ reader: the input is a volume image read
// through the virtual-disk seam; it is recognised, described (main or
// alternate header), analysed (catalog walk and journal pass), listed, and
// every found file's bytes, size on disk and fragments are asked for.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/hfs/e_uHFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  THFS hfs;
  Drives = &drives;
  General = &general;
  Files = &files;
  HFS = &hfs;
  AnalyseRunning = true;

  const int32_t n = testkit::AddMemoryDrive(drives, general, data, size);
  hfs.IsPartition(TBytesView(data, size), 0);
  drives.Get(n)->FileSystem = fsHFS;
  hfs.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
    const TFile f = files.List[i];
    if (f.FileInfo.blnFolder) continue;
    const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
    hfs.GetFileData(drives.Get(n), out, f, 0, asked, 0);
    if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
    hfs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
    if (out.size() > 4096) __builtin_trap();
    hfs.GetSizeOnDisk(f);
    TFileFragments frags;
    hfs.GetFileFragments(f, frags);
  }
  TFileArray listed;
  hfs.GetFiles(drives.Get(n), listed, false, nullptr);
  THFSStructure s;
  hfs.FillStructure(drives.Get(n), s);
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  HFS = nullptr;
  return 0;
}
