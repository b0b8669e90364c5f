// libFuzzer target of the VMware reader and the virtual-disk service: the
// input is a container file, taken once as a mounted file (hosted, server
// sparse, SESparse or a descriptor) and once as the content of a drive; its
// map is built and sectors are read at the start, inside and at the end.
#include <cstdint>
#include <vector>

#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

void ReadSome(TVM& vm, TDriveInfo& d) {
  std::vector<uint8_t> buf(64 * 512);
  const int64_t end = d.SectorsCount > 0 ? d.SectorsCount : 1;
  for (int64_t s : {int64_t(0), int64_t(1), int64_t(127), end / 2, end - 1, end + 5})
    vm.ReadSectors(&d, d.FirstSector + s, 64, buf.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzEngine engine("vmdk", data, size);
  TVM& vm = engine.services.vm();
  TVMware& vmware = engine.services.vmware();
  const std::string path = engine.Drive()->Drive;

  // As a mounted container.
  TDriveInfo mounted;
  mounted.Drive = path;
  if (vm.ReadSnapshot({true, path, nullptr}, &mounted) >= 0) {
    mounted.DriveTypes.Include(dtVM);
    int64_t total = 0;
    for (const TVMFile& f : mounted.VMInfo.Snapshots[0].Files) total += f.SectorCount;
    mounted.SectorsCount = total;
    ReadSome(vm, mounted);
  }
  std::string uuid, parentUuid, parentPath;
  uint64_t bytes = 0;
  bool simple = false;
  vmware.GetFileInfo({true, path, nullptr}, vm.GetFileType({true, path, nullptr}), uuid, parentUuid, parentPath,
                     bytes, simple);

  // As the content of a drive.
  vm.CheckDrives(engine.drives, false);
  if (PDriveInfo d = engine.Drive(); d && d->DriveTypes.Has(dtVM)) ReadSome(vm, *d);

  vm.CloseInfo();
  return 0;
}
