// Writes a generated VMFS datastore as a sparse image file, for the scan
// harness's check, the oracle comparison and the fuzz target's seeds.
//   make_vmfs KIND PATH
// KIND: vmfs5, vmfs6 (two extents each), vmfs5-one (one extent).
#include <cstdio>
#include <string>

#include "tests/filesystems/special/vmfs/vmfs_gen.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_vmfs vmfs5|vmfs6|vmfs5-one PATH\n");
    return 2;
  }
  const std::string kind = argv[1];
  vmfsgen::TOptions o;
  if (kind == "vmfs6") o.Version = 6;
  else if (kind == "vmfs5-one") o.SecondExtent = false;
  else if (kind != "vmfs5") return 2;
  const vmfsgen::TStore s = vmfsgen::MakeStore(o);
  if (!s.Image.Save(argv[2])) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
