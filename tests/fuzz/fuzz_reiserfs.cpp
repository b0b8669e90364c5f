// libFuzzer target of the ReiserFS reader. The input is a volume from its
// superblock on (the empty first 64 KiB are put before it), read through the
// virtual-disk seam: it is recognised, analysed (tree and journal walk),
// listed, every found file is read back in pieces, a superblock met in it is
// placed, and the whole input goes through the partition search's leaf scan.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TReiserFS reiser;
  Drives = &drives;
  General = &general;
  Files = &files;
  ReiserFS = &reiser;
  AnalyseRunning = true;

  std::vector<uint8_t> image(TReiserFS::SUPERBLOCK_OFFSET, 0);
  image.insert(image.end(), data, data + size);
  general.CompositeReaders.VM = testkit::MemoryDisk(image.data(), image.size(), testkit::TPastEnd::Short);
  TDriveInfo d;
  d.Drive = "fuzz";
  d.BytesPerSector = 512;
  d.SectorsCount = static_cast<int64_t>(image.size()) / 512 + 1;
  d.DriveTypes.Include(dtVM);
  const int32_t n = drives.Add(d);
  if (reiser.IsPartition(TBytesView(data, size), 0)) {
    drives.Get(n)->FileSystem = fsReiserFS;
    reiser.AnalyseSystem(n);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < files.List.size() && i < 500; ++i) {
      const TFile f = files.List[i];
      if (f.FileInfo.blnFolder) continue;
      const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
      reiser.GetFileData(drives.Get(n), out, f, 0, asked, 0);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      reiser.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
      reiser.GetSizeOnDisk(f);
      TFileFragments frags;
      reiser.GetFileFragments(f, frags);
    }
    TFileArray listed;
    reiser.GetFiles(drives.Get(n), listed, false, nullptr);
    TDriveInfo c;
    c.BytesPerSector = 512;
    if (reiser.GetDriveInfo(&c, TBytesView(data, size), 0, true))
      reiser.GetFirstSectorFromSuperBlock(drives.Get(n), &c, TReiserFS::SUPERBLOCK_OFFSET / 512);
  }
  // The leaf scan, chunk by chunk as the search hands them over.
  reiser.PartRecDoBeforeAnalyse();
  const size_t chunk = 256 * 512;
  for (size_t at = 0; at < image.size(); at += chunk)
    reiser.PartRecAnalyseSectors(TBytesView(image.data() + at, std::min(chunk, image.size() - at)), n,
                                 static_cast<int64_t>(at / 512));
  reiser.PartRecDoAfterAnalyse(n);
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  ReiserFS = nullptr;
  return 0;
}
