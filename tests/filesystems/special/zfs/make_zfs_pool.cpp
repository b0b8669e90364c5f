// Writes the sample ZFS pool for the scan harness's check: member images
// m0.img ... and the source files under src/, for a layout.
//   make_zfs_pool OUTDIR single|mirror|raidz1
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/filesystems/special/zfs/zfs_sample_pool.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_zfs_pool OUTDIR single|mirror|raidz1\n");
    return 2;
  }
  const std::string out = argv[1], layout = argv[2];
  zfsgen::TPoolPlan plan;
  if (layout == "mirror") {
    plan.Layout = zfsgen::TLayout::Mirror;
    plan.Disks = 2;
  } else if (layout == "raidz1") {
    plan.Layout = zfsgen::TLayout::RaidZ1;
    plan.Disks = 4;
  } else if (layout != "single") {
    return 2;
  }
  zfstest::TGeneratedPool gen(plan);
  ::mkdir(out.c_str(), 0755);
  gen.Write(out);
  for (const auto& [path, bytes] : gen.sources) {
    std::string full = out + "/src/" + path;
    for (size_t at = out.size() + 1; (at = full.find('/', at + 1)) != std::string::npos;)
      ::mkdir(full.substr(0, at).c_str(), 0755);
    FILE* f = std::fopen(full.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
