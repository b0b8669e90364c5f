// libFuzzer target of the partition search: the input is a disk read through
// the virtual-disk seam. A full analysis looks for FAT, exFAT and NTFS
// volumes in every sector (boot sectors, directory clusters that teach a
// lost volume its geometry, loose MFT records and the first records of a
// lost MFT), XFS and Btrfs volumes (superblocks of any group, loose inode
// cores, directory blocks and leaves), HFS+ volumes (headers, journal info
// blocks, journal headers and loose catalog leaves), ZFS pools (loose vdev
// labels and object sets, placed against each other), VMFS datastores
// (volume headers, loose file-system descriptors, file descriptors and
// directory blocks of both layouts), APFS containers (physical objects, loose
// volume superblocks and leaves), then the lost-partition search walks it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/engine/search_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  searchkit::TSearchEngine e;
  AnalyseSettings.SearchTargets |= (1u << stXFS) | (1u << stBtrfs) | (1u << stHFS) | (1u << stZFS) |
                                   (1u << stVMFS) | (1u << stAPFS);
  e.image.assign(data, data + size);
  // The disk claims more than the input holds: volumes may reach past it.
  const int32_t n = e.AddMemoryDisk(std::max<int64_t>(1, static_cast<int64_t>(size) / 512) + 64);
  e.general.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < e.files.List.size() && i < 500; ++i) {
    TFile f = e.files.List[i];
    e.general.GetFileData(out, f, 0, 8192);
  }
  e.drives.Find(n, 0, e.drives.Get(n)->SectorsCount, {});
  return 0;
}
