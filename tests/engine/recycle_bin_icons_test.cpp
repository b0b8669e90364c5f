// The recycle bins in a volume's root get the recycle-bin icon after the
// analysis, whatever file system listed them; a folder of the same name
// deeper in the tree is a plain folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "engine/e_uIcons.h"
#include "tests/support/engine_test.h"
#include "tests/support/testkit.h"

namespace qmt_recycle_bin_icons_test {

namespace {

std::string Lowered(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

class RecycleBinIcons : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    saved_ = StandardIcons;
    StandardIcons.RecycleBin = 91;
    AnalyseRunning = true;
  }
  void TearDown() override {
    AnalyseRunning = false;
    StandardIcons = saved_;
    EngineTest::TearDown();
  }

 private:
  TStandardIcons saved_;
};

TEST_F(RecycleBinIcons, RootBinsOfFatAndExtGetTheirIcon) {
  const std::string dir = testkit::TempDir("bins");
  const std::string tree = dir + "/tree";
  ASSERT_TRUE(testkit::Run("mkdir -p '" + tree + "/$RECYCLE.BIN' '" + tree + "/.Trash-1000/files' '" + tree +
                           "/Photos/RECYCLER' && echo hi > '" + tree + "/.Trash-1000/files/a.txt'"));
  struct Case {
    const char* system;
    std::string make;
  };
  const Case cases[] = {
      {"FAT", "truncate -s 16M " + dir + "/fat.img && mkfs.vfat -F 16 " + dir +
                  "/fat.img >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + dir + "/fat.img '" + tree + "'/* '" +
                  tree + "'/.Trash-1000 ::/"},
      {"ext4", "truncate -s 16M " + dir + "/ext4.img && mkfs.ext4 -q -d '" + tree + "' " + dir + "/ext4.img"},
  };
  for (const Case& c : cases) {
    const std::string image = dir + (std::string(c.system) == "FAT" ? "/fat.img" : "/ext4.img");
    ASSERT_TRUE(testkit::Run(c.make)) << c.system;
    const int32_t n = AddVolumeImage(image);
    ASSERT_TRUE(drives.GetInfo(drives.Get(n), true, false, nullptr)) << c.system;
    general.AnalyseSystem(n);
    const auto listed = Listing(n);
    for (const auto& [entry, bin] : {std::pair{"$RECYCLE.BIN", true}, std::pair{".Trash-1000", true},
                                     std::pair{"Photos/RECYCLER", false}, std::pair{"Photos", false}}) {
      const std::string path = entry;  // a lambda may not take a structured binding
      // mtools keeps "$RECYCLE.BIN" as "$RECYCLE.bin": names are matched as
      // the file systems compare them, without regard to case.
      const auto at = std::find_if(listed.begin(), listed.end(), [&](const auto& e) {
        return Lowered(e.first) == Lowered(path);
      });
      ASSERT_NE(at, listed.end()) << c.system << ": " << path << " not among " << [&listed] {
        std::string all;
        for (const auto& named : listed) all += named.first + "; ";
        return all;
      }();
      const int32_t icon = files.List[static_cast<size_t>(at->second.index)].FileInfo.IconIndex;
      EXPECT_EQ(icon == StandardIcons.RecycleBin, bin) << c.system << ": " << path << " icon " << icon;
    }
  }
}

}  // namespace

}  // namespace qmt_recycle_bin_icons_test
