// libFuzzer target of the APFS reader: the input is a container image read
// through the virtual-disk seam; it is recognised (as a container or a loose
// volume superblock, placed by the container-start vote), described through
// its superblock copies, analysed (every version of every volume tree, then
// the scan of the blocks around each volume for leaves no tree reaches),
// listed, and every found file's bytes, size on disk and fragments are
// asked for. A superblock at any of the first 64 blocks is asked where its
// container starts, as the partition search asks of a checkpoint copy.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TAPFS apfs;
  Drives = &drives;
  General = &general;
  Files = &files;
  APFS = &apfs;
  AnalyseRunning = true;

  const int32_t n = testkit::AddMemoryDrive(drives, general, data, size);
  apfs.IsPartition(TBytesView(data, size), 0);
  // A container superblock met anywhere may be a checkpoint copy that
  // places its container further back.
  for (size_t o = 0; o + 4096 <= size && o < (size_t{64} << 12); o += 4096)
    if (apfs.IsPartition(TBytesView(data, size), static_cast<int64_t>(o)))
      apfs.ContainerStartOfCopy(*drives.Get(n), TBytesView(data, size), static_cast<int64_t>(o),
                                static_cast<int64_t>(o / 512));
  drives.Get(n)->FileSystem = fsAPFS;
  apfs.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
    const TFile f = files.List[i];
    if (f.FileInfo.blnFolder) continue;
    const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
    apfs.GetFileData(drives.Get(n), out, f, 0, asked, 0);
    if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
    apfs.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
    if (out.size() > 4096) __builtin_trap();
    apfs.GetSizeOnDisk(f);
    TFileFragments frags;
    apfs.GetFileFragments(f, frags);
  }
  TFileArray listed;
  apfs.GetFiles(drives.Get(n), listed, false, nullptr);
  TAPFSStructure layout;
  apfs.FillStructure(drives.Get(n), layout);
  // The same bytes as a volume superblock met alone at the drive's start.
  TDriveInfo loose;
  loose.BytesPerSector = 512;
  if (apfs.GetDriveInfo(&loose, TBytesView(data, size), 0))
    apfs.GetDriveInfoVolume(drives.Get(n), &loose, 0);
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  APFS = nullptr;
  return 0;
}
