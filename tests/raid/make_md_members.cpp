// make_md_members VERSION SOURCE OUTDIR [DISKS]: stripes SOURCE into the
// DISKS (3 to 16, default 4) members of a Linux md RAID 5 set
// (left-symmetric, 64 KiB chunks) and writes each as OUTDIR/memberN.img with
// its superblock of VERSION (0.90, 1.0, 1.1, 1.2). The scan harness's check
// of --detect and the recovery scoreboard use it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_stripe.h"

int main(int argc, char** argv) {
  const int disks = argc == 5 ? std::atoi(argv[4]) : 4;
  if ((argc != 4 && argc != 5) || disks < 3 || disks > 16) {
    std::fprintf(stderr, "usage: make_md_members VERSION SOURCE OUTDIR [DISKS]\n");
    return 2;
  }
  const std::string version = argv[1];
  mdgen::Set s;
  if (version == "0.90") s.version = mdgen::Version::v090;
  else if (version == "1.0") s.version = mdgen::Version::v10;
  else if (version == "1.1") s.version = mdgen::Version::v11;
  else if (version == "1.2") s.version = mdgen::Version::v12;
  else return 2;
  std::ifstream in(argv[2], std::ios::binary);
  const stripe::Bytes src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (src.empty()) return 1;
  const stripe::Setup setup{rt5, rboLeftSynchronous, disks, 0, 65536, "raid5"};
  const stripe::Layout l = stripe::Make(setup, src);
  s.level = 5;
  s.layout = 2;
  s.raidDisks = disks;
  s.dataBytes = l.memberSize;
  for (int i = 0; i < disks; ++i) {
    const mdgen::Bytes img = mdgen::MemberImage(s, {i, i, {}}, l.members[size_t(i)]);
    std::ofstream out(std::string(argv[3]) + "/member" + std::to_string(i) + ".img", std::ios::binary);
    out.write(reinterpret_cast<const char*>(img.data()), std::streamsize(img.size()));
    if (!out) return 1;
  }
  return 0;
}
