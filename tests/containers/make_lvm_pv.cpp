// make_lvm_pv OUT: writes an LVM2 physical volume of 8 MiB holding volume
// group vg0 with one linear logical volume "photos" of 5 extents, its text
// wrapped round the end of the metadata area. The scan harness's check of
// --detect uses it.
#include <cstdio>
#include <fstream>

#include "tests/containers/lvm_gen.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_lvm_pv OUT\n");
    return 2;
  }
  lvmgen::Pv p;
  p.text = lvmgen::Metadata("vg0", "VgId-aaaa", "PvId-bbbb", lvmgen::LinearVolume("photos", 5));
  p.textAt = p.mdaSize - 300;
  const lvmgen::Bytes img = lvmgen::Make(p);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
  return out ? 0 : 1;
}
