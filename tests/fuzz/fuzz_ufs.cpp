// libFuzzer target of the UFS reader: the input is a volume image, read
// through the virtual-disk seam; it is recognised at either superblock
// place, analysed (walk and lost-directory scan), listed, every found file
// is read back in pieces, and its sectors are tried as loose directory
// blocks the way the partition search tries them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/ufs/e_uUFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TUFS ufs;
  Drives = &drives;
  General = &general;
  Files = &files;
  UFS = &ufs;
  AnalyseRunning = true;

  const int32_t n = testkit::AddMemoryDrive(drives, general, data, size);
  const TBytesView whole(data, size);
  TFileSystem kind = fsUnknown;
  if (ufs.IsPartitionUFS1(whole, 8192)) kind = fsUFS1;
  else if (ufs.IsPartitionUFS2(whole, 65536)) kind = fsUFS2;
  if (kind != fsUnknown) {
    drives.Get(n)->FileSystem = kind;
    ufs.AnalyseSystem(n);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
      const TFile f = files.List[i];
      if (f.FileInfo.blnFolder) continue;
      const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
      ufs.GetFileData(drives.Get(n), out, f, 0, asked, 0);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      ufs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
      ufs.GetSizeOnDisk(f);
      TFileFragments frags;
      ufs.GetFileFragments(f, frags);
    }
    TFileArray listed;
    ufs.GetFiles(drives.Get(n), listed, false, nullptr);
    TUFSStructure groups;
    ufs.FillStructure(drives.Get(n), groups);
    // A superblock met by the search, placed by its group headers.
    TDriveInfo c;
    c.BytesPerSector = 512;
    const int64_t at = kind == fsUFS1 ? 8192 : 65536;
    if (ufs.GetDriveInfo(&c, whole, at)) {
      bool copy = false;
      ufs.GetFirstSectorFromSuperblock(drives.Get(n), &c, at / 512, copy);
    }
  }
  // The search's directory-block tries, chunk by chunk as it reads.
  ufs.PartRecDoBeforeAnalyse();
  for (size_t at = 0; at < size && at < (size_t{4} << 20); at += 256 * 512)
    ufs.PartRecAnalyseSectors(TBytesView(data + at, std::min<size_t>(256 * 512, size - at)), n,
                              static_cast<int64_t>(at / 512));
  ufs.PartRecDoAfterAnalyse(n);
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  UFS = nullptr;
  return 0;
}
