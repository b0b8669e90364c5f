// make_ldm_disks SOURCE OUTDIR: lays SOURCE out as a striped dynamic volume
// of three columns (64 KiB stripes) over three MBR dynamic disks, written as
// OUTDIR/disk0.img .. disk2.img with their LDM databases. The scan harness's
// listing check uses it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/raid/ldm_gen.h"
#include "tests/raid/raid_stripe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_ldm_disks SOURCE OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const stripe::Bytes src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (src.empty()) return 1;
  const stripe::Layout l = stripe::Make({rt0, rboNone, 3, 0, 65536, "ldm"}, src);
  ldmgen::Group g;
  for (int i = 0; i < 3; ++i)
    g.disks.push_back({uint64_t(0x40 + i), "Disk" + std::to_string(i + 1),
                       "6d0e5a3c-1f2b-11e9-9c4b-00155d0a0" + std::to_string(200 + i)});
  g.volumes.push_back({0x60, "Photos", "gen", 1, uint64_t(l.logicalSize / 512),
                       {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}});
  g.components.push_back({0x70, "Photos-01", 1, 3, 0x60, 128, 3});
  for (int i = 0; i < 3; ++i)
    g.parts.push_back({uint64_t(0x80 + i), "Disk" + std::to_string(i + 1) + "-01", 2048, 0,
                       uint64_t(l.memberSize / 512), 0x70, uint64_t(0x40 + i), uint64_t(i)});
  for (int i = 0; i < 3; ++i) {
    ldmgen::Image im;
    im.path = std::string(argv[2]) + "/disk" + std::to_string(i) + ".img";
    im.sectors = 63 + 2048 + l.memberSize / 512 + ldmgen::kPrivate + 1024;
    im.data.push_back({2048, l.members[size_t(i)]});
    if (!ldmgen::Write(im, g.disks[size_t(i)], g)) return 1;
  }
  return 0;
}
