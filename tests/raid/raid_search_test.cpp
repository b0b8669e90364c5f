// The parameter search for RAID sets without metadata: the FAT32 photo
// volume striped by the test generator and handed over in shuffled order is
// found with its true layout; the scoring, the rows' reports, the member
// orders, the levels tried, adding and stopping, each on small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace {

// The flag every long run watches, set for a test and cleared after it.
struct TRunning {
  TRunning() { AnalyseRunning = true; }
  ~TRunning() { AnalyseRunning = false; }
};

TRaidVendorTypes LinuxRows() {
  TRaidVendorInfos vendors;
  TRaidAutodetect::FillVendors(vendors);
  for (TRaidVendorInfo& v : vendors)
    if (v.Manufacturer == rmLinux) {
      for (TRaidVendorType& row : v.Raids) TRaid::CompleteVendorRow(row);
      return v.Raids;
    }
  return {};
}

std::vector<int32_t> DriveNumbers(const TRaidInfo& info) {
  std::vector<int32_t> out;
  for (const TRaidDisk& d : info.Disks) out.push_back(d.DriveNumber);
  return out;
}

// ------------------------------------------------------------ the photo volume

class RaidSearchPhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("search");
    src = testkit::ReadFile(raidsrc::SourceImage());
  }

  // The members of a generated set as drives, in the given (shuffled) order;
  // returns the member disks as the search gets them and, in truth, the
  // drive numbers in stripe order.
  TRaidDisks Members(const stripe::Setup& s, const std::vector<int>& shuffle, std::vector<int32_t>& truth) {
    const stripe::Layout l = stripe::Make(s, src);
    std::vector<int32_t> numbers(l.members.size());
    TRaidDisks handed;
    for (int i : shuffle) {
      const std::string path = dir + "/" + s.name + "_" + std::to_string(i) + ".img";
      testkit::WriteFile(path, l.members[size_t(i)].data(), l.members[size_t(i)].size());
      TDriveInfo d;
      d.Drive = path;
      d.SectorsCount = static_cast<int64_t>(l.members[size_t(i)].size()) / 512;
      numbers[size_t(i)] = drives.Add(d);
      handed.push_back({false, numbers[size_t(i)], 0, 0});
    }
    truth = numbers;
    return handed;
  }

  TRaidsFound Search(const TRaidVendorTypes& rows, const TRaidDisks& disks) {
    TRaidsFound all;
    TRunning running;
    raid.FindRaids(rows, disks, 0, true, [&](const TRaidsFound& f) { all.insert(all.end(), f.begin(), f.end()); },
                   nullptr);
    return all;
  }

  // The shown candidate of the highest score.
  static const TRaidFound* Best(const TRaidsFound& all) {
    const TRaidFound* best = nullptr;
    for (const TRaidFound& f : all)
      if (f.CanShow && (!best || f.Recoverability > best->Recoverability)) best = &f;
    return best;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TRaid& raid = services.raid();
  std::string dir;
  std::vector<uint8_t> src;
};

TEST_F(RaidSearchPhotoTest, ShuffledMembersGiveTheirTrueLayout) {
  struct Case {
    stripe::Setup setup;
    std::vector<int> shuffle;
  };
  const std::vector<Case> cases = {
      {{rt5, rboLeftAsynchronous, 3, 0, 65536, "raid5"}, {2, 0, 1}},
      {{rt0, rboNone, 4, 0, 65536, "raid0"}, {3, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup.name);
    std::vector<int32_t> truth;
    const TRaidDisks disks = Members(c.setup, c.shuffle, truth);
    const TRaidsFound all = Search(LinuxRows(), disks);
    const TRaidFound* best = Best(all);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->Info.RaidType, c.setup.type);
    EXPECT_EQ(best->Info.BlockOrder, c.setup.order);
    EXPECT_EQ(best->Info.BlockSize, c.setup.unit);
    EXPECT_EQ(DriveNumbers(best->Info), truth);
    EXPECT_GE(best->Recoverability, 0.65);
    EXPECT_NE(best->Info.Status, rsBroken);
    ASSERT_FALSE(best->Drives.empty());
    EXPECT_EQ(best->Drives[0].FileSystem, fsFAT32);
    EXPECT_EQ(best->FilesFound, 25);  // the folder and its 24 photos
    // Every other layout scores lower. A sector size that maps the same
    // bytes ties with it, and so does a far-mirrored RAID 1E over the same
    // members of a RAID 0: the first half of each member is striped as RAID 0
    // stripes it, and every photo lies in that half.
    for (const TRaidFound& f : all) {
      const bool sameOrder = f.Info.BlockSize == c.setup.unit && DriveNumbers(f.Info) == truth;
      const bool same = sameOrder && f.Info.RaidType == c.setup.type && f.Info.BlockOrder == c.setup.order;
      const bool farTwin = sameOrder && c.setup.type == rt0 && f.Info.RaidType == rt1e && f.Info.BlockOrder == rboFar;
      if (!same && !farTwin) {
        EXPECT_LT(f.Recoverability, best->Recoverability)
            << TRaid::GetType(f.Info.RaidType, false, false) << " order " << int(f.Info.BlockOrder) << " unit "
            << f.Info.BlockSize;
      }
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

}  // namespace
