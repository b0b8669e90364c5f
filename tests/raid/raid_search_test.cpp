// The parameter search for RAID sets without metadata: the FAT32 photo
// volume striped by the test generator and handed over in shuffled order is
// found with its true layout; the scoring, the rows' reports, the member
// orders, the levels tried, adding and stopping, each on small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_raid_search_test {

namespace {

// The flag every long run watches, set for a test and cleared after it.
struct TRunning {
  TRunning() { AnalyseRunning = true; }
  ~TRunning() { AnalyseRunning = false; }
};

TRaidVendorTypes LinuxRows() { return TRaidAutodetect::SearchRows(rmLinux); }

// Linux's rows with their units cut to the true one and its two
// neighbours: every level, block order, sector size, byte order and member
// order is still tried, and a unit off by a factor of two is the nearest
// miss a layout can make; the six further units would only repeat the
// neighbours' misses at many times the cost.
TRaidVendorTypes LinuxRowsNear(int32_t unit) {
  TRaidVendorTypes rows = LinuxRows();
  for (TRaidVendorType& row : rows) {
    if (row.BlockSizes.size() <= 1) continue;
    std::vector<int32_t> near;
    for (int32_t s : row.BlockSizes)
      if (s == unit / 2 || s == unit || s == unit * 2) near.push_back(s);
    row.BlockSizes = near;
  }
  return rows;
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
    const TRaidsFound all = Search(LinuxRowsNear(c.setup.unit), disks);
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
    // Shown: the root folder, and the volume's label beside its caption.
    TDriveInfo volume = best->Drives[0];
    const TFileArray root = raid.FindRootFiles(&volume);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].FileInfo.strName, "DCIM");
    EXPECT_TRUE(root[0].FileInfo.blnFolder);
    EXPECT_EQ(volume.VolumeName, "PHOTOS");
    EXPECT_NE(volume.Caption.find("(PHOTOS)"), std::string::npos) << volume.Caption;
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


// Inode file systems score their layouts by the listing their analysis
// walks, for volumes the registry does not hold: striped over three members
// handed in shuffled order, the true layout comes first, with every photo
// and its folder found, and its root folder is shown after the search.
TEST_F(RaidSearchPhotoTest, InodeVolumesScoreTheirTrueLayout) {
  const struct {
    const char* kind;
    TFileSystem fs;
    int32_t files;
    std::set<std::string> root;
  } cases[] = {
      {"ext4", fsExt4, 26, {"DCIM", "lost+found"}},
      {"ufs2", fsUFS2, 25, {"DCIM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    src = testkit::ReadFile(raidsrc::PhotoVolumeImage(c.kind));
    const stripe::Setup setup{rt0, rboNone, 3, 0, 65536, std::string(c.kind) + "_raid0"};
    std::vector<int32_t> truth;
    const TRaidDisks disks = Members(setup, {1, 2, 0}, truth);
    const TRaidsFound all = Search(LinuxRowsNear(setup.unit), disks);
    const TRaidFound* best = Best(all);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->Info.RaidType, rt0);
    EXPECT_EQ(best->Info.BlockSize, setup.unit);
    EXPECT_EQ(DriveNumbers(best->Info), truth);
    EXPECT_GE(best->Recoverability, 0.65);
    ASSERT_FALSE(best->Drives.empty());
    EXPECT_EQ(best->Drives[0].FileSystem, c.fs);
    EXPECT_EQ(best->FilesFound, c.files);  // the folders and the 24 photos
    TDriveInfo volume = best->Drives[0];
    std::set<std::string> root;
    for (const TFile& f : raid.FindRootFiles(&volume)) root.insert(f.FileInfo.strName);
    EXPECT_EQ(root, c.root);
    for (const TRaidFound& f : all) {
      if (DriveNumbers(f.Info) != truth || f.Info.BlockSize != setup.unit) {
        EXPECT_LT(f.Recoverability, best->Recoverability)
            << TRaid::GetType(f.Info.RaidType, false, false) << " unit " << f.Info.BlockSize;
      }
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

// ------------------------------------------------------------ member orders and levels

class RaidSearchOrdersTest : public ::testing::Test {
 protected:
  TRaidDisks Present(int n) {
    TRaidDisks out;
    for (int i = 0; i < n; ++i) {
      TDriveInfo d;
      d.Drive = "/nonexistent/m" + std::to_string(i);
      out.push_back({false, drives.Add(d), 0, 0});
    }
    return out;
  }
  TEngineServices services;
  TDrives& drives = services.drives();
};

TEST_F(RaidSearchOrdersTest, EquivalentOrdersAreDropped) {
  TRunning running;
  // A mirror of three keeps one order per first member, in this order.
  EXPECT_EQ(TRaid::GetDiskOrders(rt1, 3, true, Present(3)),
            (TIntegerDoubleArray{{2, 1, 0}, {1, 2, 0}, {0, 2, 1}}));
  // Without order detection only the given order is tried.
  EXPECT_EQ(TRaid::GetDiskOrders(rt5, 4, false, Present(4)), (TIntegerDoubleArray{{0, 1, 2, 3}}));

  struct Case {
    TRaidType type;
    int members, group;
    size_t orders;
  };
  for (const Case& c : std::vector<Case>{
           {rt0, 3, 3, 6},      // every order stripes differently
           {rt5, 4, 4, 24},
           {rt10, 4, 2, 12},    // one data member per mirror pair, in pair order
           {rt10, 6, 2, 120},   // the third pair counts too
           {rt01, 4, 2, 12},
           {rt1, 4, 4, 4}}) {
    const TIntegerDoubleArray orders = TRaid::GetDiskOrders(c.type, c.group, true, Present(c.members));
    EXPECT_EQ(orders.size(), c.orders) << TRaid::GetType(c.type, false, false) << " of " << c.members;
    // The first permutation comes first: n-1 .. 0.
    ASSERT_FALSE(orders.empty());
    EXPECT_EQ(orders[0].front(), c.members - 1);
  }
  // A missing member (-1) is one member like the others for a stripe.
  TRaidDisks withGap = Present(2);
  withGap.push_back({false, -1, 0, 0});
  EXPECT_EQ(TRaid::GetDiskOrders(rt5, 3, true, withGap).size(), 6u);
}

TEST_F(RaidSearchOrdersTest, DroppingMatchesTheCompareOfEveryPair) {
  TRunning running;
  // The kept orders are exactly those a compare of each with every earlier
  // kept one keeps, for levels whose data members ignore some positions.
  for (TRaidType t : {rt1, rt10, rt01, rt5}) {
    const TRaidDisks disks = Present(4);
    TIntegerDoubleArray all;
    std::vector<int32_t> p = {3, 2, 1, 0};
    do all.push_back(p);
    while (std::prev_permutation(p.begin(), p.end()));
    TIntegerDoubleArray fast = all;
    TRaid::DropEquivalentOrders(t, 2, disks, fast);
    TIntegerDoubleArray slow;
    auto members = [&](const std::vector<int32_t>& o) {
      TRaidDisks d;
      for (int32_t i : o) d.push_back(disks[size_t(i)]);
      TRaidDiskNumbers key;
      if (t == rt10 || t == rt01) {
        for (int k = 0; k < 2; ++k) {
          const TRaidDisk& m = t == rt10 ? d[size_t(2 * k)] : d[size_t(k)];
          key.push_back({m.IsParentDrive, m.DriveNumber});
        }
        return key;
      }
      return TRaid::GetDataDiskNumbers(t, 2, d);
    };
    for (const auto& o : all) {
      bool dup = false;
      for (const auto& k : slow) dup = dup || members(k) == members(o);
      if (!dup) slow.push_back(o);
    }
    EXPECT_EQ(fast, slow) << TRaid::GetType(t, false, false);
  }
}

TEST_F(RaidSearchOrdersTest, LevelsTriedForAMemberSet) {
  struct Case {
    TRaidType asked;
    int members;
    TRaidTypes want;
  };
  for (const Case& c : std::vector<Case>{
           {rtAuto, 3, {rt5, rt1, rt0, rt1e, rtJbod, rt4, rtUnraid}},
           {rtAuto, 4, {rt5, rt0, rt10, rt6, rt1e, rt5ee, rtJbod, rt01, rt4, rt5e, rtUnraid, rtUnraidDP}},
           {rtAuto, 8, {rt5, rt0, rt10, rt50, rt6, rt1e, rt5ee, rtJbod, rt01, rt60, rt4, rt5e, rtUnraid, rtUnraidDP}},
           {rt6, 2, {rt6}}}) {
    EXPECT_EQ(TRaid::FindRaidsGetRaidVariants(c.asked, Present(c.members)), c.want) << c.members;
  }
}

TEST(RaidSearchVendors, TableHoldsTwelveMakersInOrder) {
  TRaidVendorInfos v;
  v.resize(3);  // emptied first
  TRaidAutodetect::FillVendors(v);
  std::vector<TRaidManufacturer> makers;
  for (const auto& i : v) makers.push_back(i.Manufacturer);
  EXPECT_EQ(makers, (std::vector<TRaidManufacturer>{rmAdaptec, rmApple, rmHP, rmIntel, rmLinux, rmUnraid, rmWindows,
                                                    rmDell, rmFujitsu, rmIBM, rmNEC, rmOracle}));
  const TRaidVendorType& hp5 = v[2].Raids[2];
  EXPECT_EQ(hp5.RaidType, rt5);
  EXPECT_TRUE(hp5.BlockOrders.Has(rboHP));
  EXPECT_EQ(hp5.RotateParity, 16);
  EXPECT_EQ(hp5.BlockSizes, (std::vector<int32_t>{262144}));
  const TRaidVendorType& ibm50 = v[9].Raids[5];
  EXPECT_EQ(ibm50.RaidType, rt50);
  EXPECT_EQ(ibm50.ParityGroupOffsets, (std::vector<bool>{true}));
  EXPECT_EQ(ibm50.DefaultBlockSizes, (std::vector<int32_t>{131072}));
  EXPECT_EQ(v[4].Raids[0].BlockSizes.size(), 9u);  // Linux RAID 0: 4 KiB .. 1 MiB
  for (const auto& i : v)
    for (const auto& r : i.Raids) {
      EXPECT_TRUE(r.BytesPerSector.empty());
      EXPECT_TRUE(r.ByteOrders.Empty());
    }
  // Completed, a mirror row yields candidates: one unrecorded unit, the none order.
  TRaidVendorType mirror = v[4].Raids[1];
  TRaid::CompleteVendorRow(mirror);
  EXPECT_EQ(mirror.BlockSizes, (std::vector<int32_t>{0}));
  EXPECT_TRUE(mirror.BlockOrders.Has(rboNone));
  EXPECT_EQ(mirror.BytesPerSector, (std::vector<int32_t>{512, 4096}));
  EXPECT_TRUE(mirror.ByteOrders.Has(rboStandard) && mirror.ByteOrders.Has(rbo4ByteReverse));
}

// ------------------------------------------------------------ scores and reports

TEST(RaidSearchScore, RecoverabilityFromCounters) {
  struct Case {
    int sig, sigFailed, general, generalFailed;
    double want;
  };
  for (const Case& c : std::vector<Case>{
           {10, 3, 40, 3, 0.7},   // 10 > 40 / 5: the signatures decide
           {5, 0, 100, 20, 0.9},  // 5 is not above 20: 1 - 0.2 + 0.1
           {0, 0, 0, 0, 0},
           {0, 0, 10, 0, 1.0},    // capped at 1
           {2, 2, 10, 10, 0.1}}) {
    TFindRaids f;
    f.FilesSignaturesTotal = c.sig;
    f.FilesSignaturesFailed = c.sigFailed;
    f.FilesGeneralTotal = c.general;
    f.FilesGeneralFailed = c.generalFailed;
    EXPECT_NEAR(TRaid::GetRecoverability(f), c.want, 1e-9) << c.sig << "/" << c.general;
  }
}

// A two-member mirror of the photo volume whose FAT32 listing and file starts
// come from a scripted reader: what each candidate lists is chosen per test.
class RaidSearchScriptedTest : public ::testing::Test {
 public:
  enum Kind { kSigOk, kSigBad, kPlainOk, kPlainZeroStart, kPlainDataBefore, kShort };
  struct Listed {
    std::string name;
    int64_t size;
    Kind kind;
    bool folder = false, deleted = false;
  };

 protected:
  void SetUp() override {
    const std::string img = raidsrc::SourceImage();
    for (int i = 0; i < 2; ++i) {
      TDriveInfo d;
      d.Drive = img;
      d.SectorsCount = raidsrc::kVolumeMiB << 11;
      disks.push_back({false, drives.Add(d), 0, 0});
    }
    TFileSystemReader& r = drives.Readers[fsFAT32];
    r.GetFiles = [this](PDriveInfo d, TFileArray& out, bool, const TOnFilesGotten& got) {
      const std::vector<Listed>& list = script(d->RaidInfo.BlockSize);
      for (size_t i = 0; i < list.size(); ++i) {
        TFile f;
        f.FileInfo.strName = list[i].name;
        f.FileInfo.aSize = list[i].size;
        f.FileInfo.blnFolder = list[i].folder;
        f.FileInfo.blnDeleted = list[i].deleted;
        f.FileInfo.FirstCluster = static_cast<int64_t>(i);
        out.push_back(f);
        bool stop = false;
        if (got) got(d, TFileArray{f}, stop);
        ++listedCalls;
        if (stop) return;
      }
    };
    r.GetShiftedFileData = [this](PDriveInfo d, std::vector<uint8_t>& out, TFile& f, int64_t, int64_t size,
                                  int32_t inc) {
      EXPECT_EQ(inc, -1);
      const Listed& l = script(d->RaidInfo.BlockSize)[size_t(f.FileInfo.FirstCluster)];
      if (l.kind == kShort) return;
      out.assign(size_t(size), 0);
      const size_t b = size_t(size / 2);
      const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
      switch (l.kind) {
        case kSigOk: std::memcpy(&out[b], jpeg, 4); break;
        case kSigBad: out[b] = 0x12; break;
        case kPlainOk: out[b] = 'x'; break;
        case kPlainDataBefore: out[b] = 'x'; out[b - 1] = 'y'; break;
        default: break;
      }
    };
  }

  // The rows tried: a mirror whose "unit" picks the script.
  TRaidsFound Run(const std::vector<int32_t>& units) {
    TRaidVendorType row;
    row.RaidType = rt1;
    row.BlockSizes = units;
    TRaid::CompleteVendorRow(row);
    row.BytesPerSector = {512};
    row.ByteOrders = {rboStandard};
    TRaidsFound all;
    TRunning running;
    raid.FindRaids({row}, disks, 0, false, [&](const TRaidsFound& f) { all.insert(all.end(), f.begin(), f.end()); },
                   nullptr);
    return all;
  }

  std::function<const std::vector<Listed>&(int32_t unit)> script;
  TEngineServices services;
  TDrives& drives = services.drives();
  TRaid& raid = services.raid();
  TRaidDisks disks;
  int listedCalls = 0;
};

std::vector<RaidSearchScriptedTest::Listed> Files(int count, const char* ext, RaidSearchScriptedTest::Kind kind) {
  std::vector<RaidSearchScriptedTest::Listed> out;
  for (int i = 0; i < count; ++i) out.push_back({"F" + std::to_string(i) + ext, 4096, kind});
  return out;
}
template <typename... T>
std::vector<RaidSearchScriptedTest::Listed> Join(std::vector<RaidSearchScriptedTest::Listed> a, T... rest) {
  (a.insert(a.end(), rest.begin(), rest.end()), ...);
  return a;
}

TEST_F(RaidSearchScriptedTest, ScoresOfListedFiles) {
  struct Case {
    const char* name;
    std::vector<Listed> files;
    bool reported;
    double rec;
    TRaidStatus status;
    int checked;  // files read whole
  };
  const std::vector<Case> cases = {
      {"only folders, deleted, small and system files", {{"DCIM", 4096, kSigOk, true},
                                                          {"A.JPG", 4096, kSigOk, false, true},
                                                          {"B.JPG", 1023, kSigOk},
                                                          {"$MFT", 4096, kSigOk},
                                                          {"HIBERFIL.SYS", 4096, kSigOk},
                                                          {"swapfile.sys", 4096, kSigOk}},
       false, 0, rsUnknown, 0},
      {"10 signatures, 3 wrong, 40 in all", Join(Files(7, ".JPG", kSigOk), Files(3, ".JPG", kSigBad),
                                                  Files(30, ".zzq", kPlainOk)),
       true, 0.7, rsGood, 40},
      {"5 signatures, 100 in all, 20 failing the zero test",
       Join(Files(5, ".JPG", kSigOk), Files(75, ".zzq", kPlainOk), Files(10, ".zzq", kPlainZeroStart),
            Files(10, ".zzq", kPlainDataBefore)),
       true, 0.9, rsGood, 100},
      {"unreadable starts do not count", Join(Files(4, ".JPG", kSigOk), Files(6, ".JPG", kShort)), true, 1.0, rsGood,
       4},
      {"a poor score is broken", Join(Files(1, ".JPG", kSigOk), Files(3, ".JPG", kSigBad)), true, 0.25, rsBroken, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = [&](int32_t) -> const std::vector<Listed>& { return c.files; };
    const TRaidsFound all = Run({65536});
    ASSERT_EQ(all.size(), c.reported ? 1u : 0u);
    EXPECT_EQ(raid.FFindRaids.FilesGeneralTotal, c.checked);
    EXPECT_EQ(raid.FFindRaids.DrivesTotal, 1);
    if (!c.reported) continue;
    EXPECT_NEAR(all[0].Recoverability, c.rec, 1e-9);
    EXPECT_EQ(all[0].Info.Status, c.status);
    EXPECT_TRUE(all[0].CanShow);
    EXPECT_EQ(all[0].FilesFound, static_cast<int32_t>(c.files.size()));
    ASSERT_FALSE(all[0].Drives.empty());
    EXPECT_EQ(all[0].Drives[0].FileSystem, fsFAT32);
  }
}

TEST_F(RaidSearchScriptedTest, MissingMembersBeyondWhatTheLevelLosesAreBroken) {
  // Every file begins right: the status is the members' alone.
  const std::vector<Listed> good = Files(10, ".JPG", kSigOk);
  script = [&](int32_t) -> const std::vector<Listed>& { return good; };
  struct Case {
    TRaidType type;
    TRaidBlockOrder order;
    int members;
    std::vector<int> missing;
    TRaidStatus want;
  };
  const std::vector<Case> cases = {
      {rt0, rboNone, 3, {}, rsGood},
      {rt0, rboNone, 3, {2}, rsBroken},
      {rt0, rboNone, 4, {1, 3}, rsBroken},
      {rt1, rboNone, 2, {1}, rsRecoverable},
      {rt5, rboLeftAsynchronous, 3, {2}, rsRecoverable},
      {rt5, rboLeftAsynchronous, 4, {2, 3}, rsBroken},
      {rt6, rboLeftSynchronousP_Q, 4, {3}, rsRecoverable},
      {rt6, rboLeftSynchronousP_Q, 5, {3, 4}, rsRecoverable},
      {rt6, rboLeftSynchronousP_Q, 5, {2, 3, 4}, rsBroken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(TRaid::GetType(c.type, false, false) + " of " + std::to_string(c.members) + ", missing " +
                 std::to_string(c.missing.size()));
    TRaidDisks set;
    for (int i = 0; i < c.members; ++i) {
      const bool gone = std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end();
      set.push_back(gone ? TRaidDisk{false, -1, 0, int64_t{raidsrc::kVolumeMiB} << 20} : disks[size_t(i % 2)]);
    }
    TRaidVendorType row;
    row.RaidType = c.type;
    row.BlockOrders = {c.order};
    row.BlockSizes = {65536};
    TRaid::CompleteVendorRow(row);
    row.BytesPerSector = {512};
    row.ByteOrders = {rboStandard};
    TRaidsFound all;
    TRunning running;
    raid.FindRaids({row}, set, 0, false, [&](const TRaidsFound& f) { all.insert(all.end(), f.begin(), f.end()); },
                   nullptr);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NEAR(all[0].Recoverability, 1.0, 1e-9);
    EXPECT_EQ(int(all[0].Info.Status), int(c.want));
    EXPECT_TRUE(all[0].CanShow);
  }
}

TEST_F(RaidSearchScriptedTest, ListingStopsAtTheCheckBudget) {
  const std::vector<Listed> many = Files(1000, ".JPG", kSigOk);
  script = [&](int32_t) -> const std::vector<Listed>& { return many; };
  const TRaidsFound all = Run({65536});
  ASSERT_EQ(all.size(), 1u);
  // One volume: (1 + 1) x 200 files, then the listing is asked to stop.
  EXPECT_EQ(raid.FFindRaids.FilesSignaturesTotal, 400);
  EXPECT_EQ(listedCalls, 400);
}

TEST_F(RaidSearchScriptedTest, RowOfPoorCandidatesReportsItsBest) {
  // Per unit, signature files of which a share read wrong.
  const std::map<int32_t, std::vector<Listed>> byUnit = {
      {4096, Join(Files(3, ".JPG", kSigOk), Files(7, ".JPG", kSigBad))},   // 0.3
      {8192, Join(Files(5, ".JPG", kSigOk), Files(5, ".JPG", kSigBad))},   // 0.5
      {16384, Join(Files(2, ".JPG", kSigOk), Files(8, ".JPG", kSigBad))},  // 0.2
      {32768, Join(Files(9, ".JPG", kSigOk), Files(1, ".JPG", kSigBad))},  // 0.9
  };
  script = [&](int32_t unit) -> const std::vector<Listed>& { return byUnit.at(unit); };
  struct Report {
    int32_t unit;
    double rec;
    bool canShow;
    TRaidStatus status;
  };
  struct Case {
    std::vector<int32_t> units;
    std::vector<Report> want;
  };
  for (const Case& c : std::vector<Case>{
           // The better poor one replaces the first, which is reported hidden;
           // the best poor one comes at the row's end.
           {{4096, 8192, 16384}, {{4096, 0.3, false, rsBroken}, {8192, 0.5, true, rsBroken}}},
           // A good one is reported at once and no poor one at the end.
           {{4096, 32768, 8192}, {{32768, 0.9, true, rsGood}, {4096, 0.3, false, rsBroken}}},
           {{16384}, {{16384, 0.2, true, rsBroken}}}}) {
    const TRaidsFound all = Run(c.units);
    ASSERT_EQ(all.size(), c.want.size()) << c.units.size();
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].Info.BlockSize, c.want[i].unit) << i;
      EXPECT_NEAR(all[i].Recoverability, c.want[i].rec, 1e-9) << i;
      EXPECT_EQ(all[i].CanShow, c.want[i].canShow) << i;
      EXPECT_EQ(all[i].Info.Status, c.want[i].status) << i;
    }
  }
}

TEST_F(RaidSearchScriptedTest, ClearingTheFlagStopsTheSearch) {
  const std::vector<Listed> good = Files(10, ".JPG", kSigOk);
  script = [&](int32_t) -> const std::vector<Listed>& { return good; };
  TRaidVendorType row;
  row.RaidType = rt1;
  row.BlockSizes = {4096, 8192, 16384, 32768};
  TRaid::CompleteVendorRow(row);
  // From the report callback.
  int reports = 0;
  double lastProgress = -1;
  {
    TRunning running;
    raid.FindRaids({row}, disks, 0, true, [&](const TRaidsFound&) {
      ++reports;
      AnalyseRunning = false;
    }, [&](double p) { lastProgress = p; });
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(raid.FFindRaids.CurrentVariant, 1);
  EXPECT_GT(raid.FFindRaids.TotalVariants, 1);
  EXPECT_GT(lastProgress, 0);
  EXPECT_FALSE(raid.FFindRaidsOnProgressChanged);
  // From the message pump while files are checked (a button the user
  // presses); the listing's own restore of the flag does not undo it.
  int pumps = 0;
  SetPumpClock([&] { return int64_t{pumps} * 1000; });
  SetProcessMessagesHook([&] {
    if (++pumps == 3) AnalyseRunning = false;
  });
  reports = 0;
  {
    TRunning running;
    raid.FindRaids({row}, disks, 0, false, [&](const TRaidsFound&) { ++reports; }, nullptr);
    EXPECT_FALSE(AnalyseRunning);
  }
  SetProcessMessagesHook(nullptr);
  SetPumpClock(nullptr);
  // The first candidate is abandoned unreported; nothing after it is tried.
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(raid.FFindRaids.CurrentVariant, 1);
  // Not running: nothing is tried.
  raid.FindRaids({row}, disks, 0, false, [&](const TRaidsFound&) { ++reports; }, nullptr);
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(raid.FFindRaids.TotalVariants, 16);  // 4 units x 2 sectors x 2 byte orders
}

TEST_F(RaidSearchScriptedTest, AddRaidsAddsTheChosenAndCallsItsEvents) {
  std::vector<std::string> events;
  raid.OnBeforeAddRaids = [&] { events.push_back("before"); };
  raid.OnRaidsAdded = [&](int32_t first) { events.push_back("added " + std::to_string(first)); };
  EXPECT_EQ(raid.AddRaids({}), -1);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "added -1"}));
  EXPECT_FALSE(drives.IsUpdating);

  const std::vector<Listed> good = Files(10, ".JPG", kSigOk);
  script = [&](int32_t) -> const std::vector<Listed>& { return good; };
  const TRaidsFound found = Run({65536});
  ASSERT_EQ(found.size(), 1u);
  events.clear();
  const int32_t before = drives.Count();
  const int32_t first = raid.AddRaids(found);
  EXPECT_EQ(first, before);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "added " + std::to_string(before)}));
  ASSERT_NE(drives.Get(first), nullptr);
  EXPECT_TRUE(drives.Get(first)->DriveTypes.Has(dtRaid));
  EXPECT_EQ(drives.Get(first)->RaidInfo.RaidType, rt1);
  ASSERT_FALSE(drives.Get(first)->SubDrives.empty());
  EXPECT_EQ(drives.Get(drives.Get(first)->SubDrives[0])->FileSystem, fsFAT32);
  EXPECT_FALSE(drives.IsUpdating);
}

}  // namespace

}  // namespace qmt_raid_search_test
