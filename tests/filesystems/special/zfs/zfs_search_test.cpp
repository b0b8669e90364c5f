// The ZFS side of the full analysis's partition search, on a disk held in
// memory with no partition table: a pool whose front labels are gone is
// found by the object sets met before its end labels, placed against those
// labels, and its files come back byte for byte, each once.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_partrec.h"
#include "filesystems/special/zfs/zfs_reader.h"
#include "tests/filesystems/special/zfs/zfs_sample_pool.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_search_test {

namespace {

constexpr int64_t kLead = 1 << 20;  // zeros before the pool
constexpr int64_t kFrontLabels = 2 * TZFS::kLabelSize;

class ZfsSearch : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    settings.emplace(1u << stZFS);
    general.CompositeReaders.VM = testkit::MemoryDisk(disk, testkit::TPastEnd::Zeros);
  }
  void TearDown() override {
    settings.reset();
    EngineTest::TearDown();
  }
  int32_t Search() { return testkit::SearchMemoryDisk(drives, general, static_cast<int64_t>(disk.size()) / 512); }
  std::vector<uint8_t> ReadAll(const TFile& f) {
    std::vector<uint8_t> out;
    TFile copy = f;
    drives.Readers[fsZFS].GetFileData(drives.Get(f.FileInfo.aDriveNumber), out, copy, 0, f.FileInfo.aSize, 0);
    return out;
  }
  // Entries of this name on any drive.
  int Named(const std::string& name) const {
    int c = 0;
    for (const TFile& f : files.List) c += f.FileInfo.strName == name && !f.FileInfo.blnFolder;
    return c;
  }

  std::optional<testkit::TFullSearchSettings> settings;
  std::vector<uint8_t> disk;
};

// The first sector of the member that the search takes for an object set.
int64_t FirstObjSetSector(const std::vector<uint8_t>& m) {
  TZFS z;
  const zfs::TBlockIO io = zfs::MakeBlockIO(z, nullptr);
  bool lastEmpty = true;
  for (int64_t a = kFrontLabels; a + 512 <= static_cast<int64_t>(m.size()); a += 512) {
    TBytesView rest(m.data() + a, m.size() - static_cast<size_t>(a));
    zfs::TDnode dn;
    if (zfs::SectorObjSet(io, rest, lastEmpty, dn)) return a / 512;
    lastEmpty = zfs::BytesEmpty(rest, 512 - 16);
  }
  return -1;
}

struct TCase {
  const char* name;
  bool wipeFront;
  // An object set's sectors copied into the zeros before the pool: met
  // first, it must not list the dataset a second time.
  bool copyBefore;
};

class ZfsSearchCases : public ZfsSearch, public testing::WithParamInterface<TCase> {};

TEST_P(ZfsSearchCases, ThePoolIsPlacedAtItsStartAndListsEachFileOnceWithItsBytes) {
  const TCase& k = GetParam();
  zfsgen::TPoolPlan plan;
  zfstest::TGeneratedPool gen(plan);
  const std::vector<uint8_t>& member = gen.pool.Members[0];
  const int64_t objSet = FirstObjSetSector(member);
  ASSERT_GT(objSet, 0);
  disk.assign(static_cast<size_t>(kLead), 0);
  disk.insert(disk.end(), member.begin(), member.end());
  if (k.wipeFront) std::fill_n(disk.begin() + kLead, kFrontLabels, 0);
  if (k.copyBefore) std::copy_n(member.begin() + objSet * 512, 4 * 512, disk.begin() + kLead / 2);

  const int32_t n = Search();
  const auto subs = SubDrivesOf(n, fsZFS);
  const TDriveInfo* pool = nullptr;
  for (int32_t s : subs)
    if (drives.Get(s)->FirstSector == kLead / 512) pool = drives.Get(s);
  ASSERT_NE(pool, nullptr) << "no ZFS drive at the pool's start";
  EXPECT_EQ(pool->VolumeName, plan.Name);
  EXPECT_EQ(pool->ZFSInfo.Pool.PoolGuid, plan.PoolGuid);

  for (const auto& [path, bytes] : gen.sources) {
    SCOPED_TRACE(path);
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    EXPECT_EQ(Named(name), 1);
    for (const TFile& f : files.List) {
      if (f.FileInfo.strName != name || f.FileInfo.blnFolder) continue;
      EXPECT_EQ(f.FileInfo.blnDeleted, path == "old.jpg");
      EXPECT_EQ(f.FileInfo.aSize, static_cast<int64_t>(bytes.size()));
      const std::vector<uint8_t> got = ReadAll(f);
      EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(bytes.data(), bytes.size()));
    }
  }
}

TEST_F(ZfsSearch, AnObjectSetNoLabelPlacesMakesNoDriveAndListsNothing) {
  zfsgen::TPoolPlan plan;
  zfstest::TGeneratedPool gen(plan);
  const std::vector<uint8_t>& member = gen.pool.Members[0];
  const int64_t objSet = FirstObjSetSector(member);
  ASSERT_GT(objSet, 0);
  // The pool's data area without any of its four labels.
  disk.assign(static_cast<size_t>(kLead), 0);
  disk.insert(disk.end(), member.begin() + kFrontLabels, member.end() - kFrontLabels);
  const int32_t n = Search();
  EXPECT_TRUE(SubDrivesOf(n, fsZFS).empty());
  for (const auto& [path, bytes] : gen.sources) EXPECT_EQ(Named(path.substr(path.rfind('/') + 1)), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(Disks, ZfsSearchCases,
                         testing::Values(TCase{"FrontLabelsWiped", true, false},
                                         TCase{"ObjectSetCopyMetBeforeThePool", true, true},
                                         TCase{"Label0MetBeforeTheObjectSets", false, false}),
                         [](const testing::TestParamInfo<TCase>& i) { return std::string(i.param.name); });

}  // namespace

}  // namespace qmt_zfs_search_test
