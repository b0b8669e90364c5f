// ZFS labels, name-value lists, uberblocks and block reads over arbitrary
// input: the input is a name-value list, an uberblock ring and the disk of
// every member the list names, all at once.
#include <cstdint>
#include <vector>

#include "engine/e_uServices.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TEngineServices* services = new TEngineServices();
  TDrives& drives = services->drives();
  TZFS& zfs = services->zfs();
  while (drives.Count() > 0) drives.Delete(drives.Count() - 1);
  const TBytesView in(data, size);

  TZFS::TXDRItems items;
  TZFS::ParseNVLists(in, 0, items);
  const int32_t n = testkit::AddMemoryDrive(drives, services->general(), data, size);
  PDriveInfo d = drives.Get(n);
  if (!d) return 0;
  zfs.IsPartition(in, 0);
  zfs.GetDriveInfo(d, in, 0);
  // Every member the label names is this same input.
  for (TZFSVdev& v : d->ZFSInfo.Pool.Vdevs) {
    v.DriveNumber = n;
    for (TZFSVdevChild& c : v.Children) c.DriveNumber = n;
  }
  TZFSStructure s;
  zfs.FillStructure(d, s);
  TZFS::TRootBps roots;
  TZFS::CollectUberblocks(in, roots);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < roots.size() && i < 8; ++i)
    for (int copy = 0; copy < 3; ++copy) zfs.ReadBlock(d, roots[i].BlkPtr, out, 0, copy);
  TZFSBlkPtr bp;
  for (int64_t at = 0; at + 128 <= static_cast<int64_t>(size) && at < 4096; at += 128) {
    TZFS::ParseBlkPtr(in, at, bp, boLittleEndian);
    TZFS::ParseBlkPtr(in, at, bp, boBigEndian);
  }
  zfs.GetRootBlockPointers(d);
  zfs.DisksHaveServiceInfo({n});
  return 0;
}
