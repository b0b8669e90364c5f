// libFuzzer target of the VDI, VHD, VHDX, Parallels and QCOW readers and the
// machine-folder readers. The input is one selector byte, a 4-byte
// little-endian length n, a child image of n bytes and a parent image (the
// rest). Both are written into a folder of their own with the extension the
// selector picks; the folder is listed as a machine folder (so the parent
// bytes are also offered as the machine's XML files), the child is mounted
// through the listing, then read as a chain of two laid by hand, and read as
// the content of a drive.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "containers/e_uHyperV.h"
#include "containers/e_uParallels.h"
#include "containers/e_uQemu.h"
#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "containers/e_uVirtualBox.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

struct TKind {
  const char* ext;
  TVMType machine;
};
constexpr TKind kKinds[] = {{".vdi", vtVirtualBox}, {".vhd", vtHyperV},  {".vhdx", vtHyperV},
                            {".hds", vtParallels},  {".qcow", vtQemu},   {".qcow2", vtQemu}};

const std::string& Folder() {
  static const std::string dir = [] {
    const std::string d = FuzzTempDir() + "/machine";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

void ReadSome(TVM& vm, TDriveInfo& d) {
  std::vector<uint8_t> buf(64 * 512);
  const int64_t end = d.SectorsCount > 0 ? d.SectorsCount : 1;
  for (int64_t s : {int64_t(0), int64_t(7), int64_t(2047), end / 2, end - 1, end + 5})
    vm.ReadSectors(&d, d.FirstSector + s, 64, buf.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const TKind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const size_t n = std::min<size_t>(size - 5, data[1] | data[2] << 8 | data[3] << 16 | static_cast<size_t>(data[4]) << 24);
  const uint8_t* child = data + 5;
  const uint8_t* parent = child + n;
  const size_t parentSize = size - 5 - n;

  TFuzzEngine engine("vm-formats", child, n);
  TVM vm;
  TVMware vmware;
  TVirtualBox virtualBox;
  THyperV hyperV;
  TParallels parallels;
  TQemu qemu;
  VM = &vm;
  VMware = &vmware;
  VirtualBox = &virtualBox;
  HyperV = &hyperV;
  Parallels = &parallels;
  Qemu = &qemu;
  vm.InstallReader(&engine.general);

  const std::string dir = Folder();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
  const std::string childPath = dir + "/child" + kind.ext, parentPath = dir + "/base" + kind.ext;
  Write(childPath, child, n);
  Write(parentPath, parent, parentSize);
  if (data[0] & 0x80) {
    // The parent's bytes as the machine's files.
    Write(dir + "/vm.vbox", parent, parentSize);
    Write(dir + "/DiskDescriptor.xml", parent, parentSize);
    Write(dir + "/Snapshots.xml", parent, parentSize);
  }

  // Through the listing, as the mount dialog does it.
  const TVMMountFiles listed = vm.GetFiles(dir, kind.machine);
  for (const TVMMountFile& e : listed) (void)vm.GetDiskName(&e);
  TDriveInfo mounted;
  mounted.Drive = childPath;
  vm.CheckDrive(childPath, &mounted);
  if (mounted.DriveTypes.Has(dtVM)) ReadSome(vm, mounted);

  // A chain of two laid by hand, whatever the identifiers say.
  TDriveInfo chain;
  chain.Drive = childPath;
  chain.VMInfo.Snapshots.resize(2);
  for (int i = 0; i < 2; ++i) {
    TVMFile f;
    f.Path = i == 0 ? childPath : parentPath;
    vm.ReadGrains({true, f.Path, nullptr}, &f);
    chain.VMInfo.Snapshots[static_cast<size_t>(i)].Files.push_back(std::move(f));
  }
  chain.VMInfo.Snapshots[0].ParentSnapshot = 1;
  chain.SectorsCount = chain.VMInfo.Snapshots[0].Files[0].SectorCount;
  chain.DriveTypes.Include(dtVM);
  ReadSome(vm, chain);

  // As the content of a drive (a VHDX is never recognised there).
  vm.CheckDrives(engine.drives, false);
  if (PDriveInfo d = engine.Drive(); d && d->DriveTypes.Has(dtVM)) ReadSome(vm, *d);

  vm.CloseInfo();
  VM = nullptr;
  VMware = nullptr;
  VirtualBox = nullptr;
  HyperV = nullptr;
  Parallels = nullptr;
  Qemu = nullptr;
  return 0;
}
