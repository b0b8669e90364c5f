// make_oldraid_disks CASE SOURCE OUTDIR: lays SOURCE out as the members of
// one set of the older Adaptec, Dawicontrol, Apple RAID, Areca or GEOM
// Vinum formats (CASE names one of the tests' cases, e.g. areca_two_volumes)
// and writes them as OUTDIR/m0.img, m1.img ... The scan harness's listing
// check uses it.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/raid/oldraid_sets.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_oldraid_disks CASE SOURCE OUTDIR\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  const stripe::Bytes src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (src.empty()) return 1;
  for (const oldsets::Case& c : oldsets::kCases)
    if (c.name == std::string(argv[1])) return c.build(argv[3], src).ok ? 0 : 1;
  std::fprintf(stderr, "make_oldraid_disks: no case %s\n", argv[1]);
  return 2;
}
