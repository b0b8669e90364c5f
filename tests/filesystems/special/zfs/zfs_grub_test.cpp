// The generated pools as another reader sees them: the boot loader's test
// tool must list the root of every layout's pool from its member images.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/filesystems/special/zfs/zfs_gen_fs.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_grub_test {

using zfsgen::TLayout;

namespace {

// One row per pool the boot loader's tool has to read. The name serves both as the suffix of the
// temporary directory and as the gtest parameter name, so it must be unique and hold only letters,
// digits and underscores.
struct GrubCase {
  const char* name;
  TLayout layout;
  int disks;
  int ashift;
  uint8_t metaCodec;
};

class ZfsGrub : public ::testing::TestWithParam<GrubCase> {};

TEST_P(ZfsGrub, ListsTheRootOfTheGeneratedPool) {
  const GrubCase c = GetParam();
  zfsgen::TPoolPlan plan;
  plan.Layout = c.layout;
  plan.Disks = c.disks;
  plan.Ashift = c.ashift;
  // 12 << 20 makes members of 12582912 bytes, 12 MiB.
  plan.MemberSize = 12 << 20;
  zfsgen::TPool pool(plan);
  pool.WriteLabels();
  std::vector<zfsgen::TGenFile> files = {{"hello.txt", zfsgen::TBytes(5000, 'h'), zfsgen::cmpOff},
                                         {"photo.jpg", testkit::RandomBytes(70000, 3), zfsgen::cmpOff},
                                         {"notes.lzjb", zfsgen::TBytes(9000, 'n'), zfsgen::cmpLZJB},
                                         {"gz.txt", zfsgen::TBytes(3000, 'g'), zfsgen::cmpGzip6}};
  zfsgen::WriteMinimalFileSystem(pool, files, c.metaCodec);
  const std::string dir = testkit::TempDir(std::string("zfs_grub_") + c.name);
  std::string args;
  // Images are written and passed in member order, m0.img first. Each path is added with a space
  // in front, so args can follow the member count directly.
  for (size_t i = 0; i < pool.Members.size(); ++i) {
    const std::string path = dir + "/m" + std::to_string(i) + ".img";
    testkit::WriteFile(path, pool.Members[i].data(), pool.Members[i].size());
    args += " " + testkit::ShellQuote(path);
  }
  // With several images the tool's default root is a RAID device; the pool
  // is reached through its first member.
  const std::string out = testkit::Capture("grub-fstest -r loop0 -c " + std::to_string(pool.Members.size()) + args +
                                           " ls /@/ 2>&1; echo rc=$?");
  // The shell echoes the tool's exit status into the captured text, so success is looked up there
  // as "rc=0". Error output is merged in as well and shows up in the failure message.
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  for (const auto& f : files) EXPECT_NE(out.find(f.Name), std::string::npos) << f.Name << "\n" << out;
  // A file's bytes as the boot loader reads them.
  const std::string src = dir + "/photo.src";
  // files[1] is photo.jpg, the name the cmp command below spells out. Reordering the file list
  // would compare the wrong contents.
  testkit::WriteFile(src, files[1].Data.data(), files[1].Data.size());
  const std::string cmp = testkit::Capture("grub-fstest -r loop0 -c " + std::to_string(pool.Members.size()) + args +
                                           " cmp /@/photo.jpg " + testkit::ShellQuote(src) + " 2>&1; echo rc=$?");
  // A pool can list its names correctly and still map file blocks wrongly. Comparing 70000 random
  // bytes catches this, where a file of one repeated letter could hide swapped blocks.
  EXPECT_NE(cmp.find("rc=0"), std::string::npos) << cmp;
}

// Only single_lzjb uses an ashift of 12, which means 4096-byte sectors; the other rows use 9,
// which means 512.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZfsGrub,
    ::testing::Values(GrubCase{"single", TLayout::Single, 1, 9, zfsgen::cmpLZ4},
                      GrubCase{"single_lzjb", TLayout::Single, 1, 12, zfsgen::cmpLZJB},
                      GrubCase{"mirror", TLayout::Mirror, 2, 9, zfsgen::cmpOff},
                      GrubCase{"stripe", TLayout::Stripe, 2, 9, zfsgen::cmpLZ4},
                      GrubCase{"mirrors", TLayout::StripeOfMirrors, 4, 9, zfsgen::cmpLZ4},
                      GrubCase{"raidz1", TLayout::RaidZ1, 4, 9, zfsgen::cmpLZ4},
                      GrubCase{"raidz2", TLayout::RaidZ2, 4, 9, zfsgen::cmpLZ4},
                      GrubCase{"raidz3", TLayout::RaidZ3, 4, 9, zfsgen::cmpLZ4}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace

}  // namespace qmt_zfs_grub_test
