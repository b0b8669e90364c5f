// Reads of generated RAID sets through the sector entry: healthy, degraded,
// beyond repair, reversed byte order and member sector sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <random>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "raid/e_uRaid.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_raid_read_test {

namespace {

using testkit::RandomBytes;

class RaidReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("members");
  }
  void TearDown() override {
  }

  // Writes the members as image files, registers them and the RAID disk;
  // returns the disk's number.
  int32_t Assemble(const stripe::Setup& s, const stripe::Layout& l, int memberBps = 512) {
    const int first = drives.Count();
    for (size_t i = 0; i < l.members.size(); ++i) {
      const std::string path = dir + "/" + s.name + "_" + std::to_string(i) + ".img";
      testkit::WriteFile(path, l.members[i].data(), l.members[i].size());
      TDriveInfo d;
      d.Drive = path;
      d.BytesPerSector = memberBps;
      d.SectorsCount = static_cast<int64_t>(l.members[i].size()) / memberBps;
      drives.Add(d);
    }
    TRaidInfo info = stripe::Info(s, l, first);
    info.Status = TRaid::GetStatus(info);
    // RAID 5E offers no size of its own making: the set records it.
    if (TRaid::GetSize(info) == 0) info.Size = l.logicalSize;
    return drives.Add(TRaid::GetRaidPhysical(info));
  }

  // The whole disk through the sector entry, in 128 KiB reads.
  stripe::Bytes ReadAll(int32_t disk, int64_t bytes) {
    stripe::Bytes out(static_cast<size_t>(bytes));
    const int64_t sectors = bytes / 512;
    for (int64_t s = 0; s < sectors; s += 256) {
      const int64_t n = std::min<int64_t>(256, sectors - s);
      EXPECT_EQ(general.ReadSectors(drives.Get(disk), s, n, &out[size_t(s * 512)]), n * 512)
          << "sector " << s;
    }
    return out;
  }

  void Remove(int32_t disk, std::initializer_list<int> members) {
    for (int m : members) drives.Get(disk)->RaidInfo.Disks[size_t(m)].DriveNumber = -1;
  }
  void Restore(int32_t disk, const TRaidInfo& info) { drives.Get(disk)->RaidInfo = info; }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TRaid* raid = &services.raid();
  std::string dir;
};

TEST(Galois, FieldOperations) {
  TRaid r;
  EXPECT_EQ(r.GaloisMult(2, 128), 29);
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(r.GaloisMult(x, 1), x);
    EXPECT_EQ(r.GaloisMult(x, 7), stripe::GfMul(uint8_t(x), 7));
    if (x > 0) {
      EXPECT_EQ(r.GaloisDiv(x, x), 1);
    }
  }
  EXPECT_EQ(r.GaloisDiv(5, 0), -1);
  EXPECT_EQ(r.GaloisDiv(0, 7), 0);
  EXPECT_EQ(r.GaloisMult(r.GaloisDiv(200, 77), 77), 200);
}

TEST_F(RaidReadTest, EveryLayoutReadsBackTheSource) {
  const auto src = RandomBytes(600 * 1024 + 512 * 3, 1);
  for (const auto& s : stripe::AllSpecs(16384)) {
    const auto l = stripe::Make(s, src);
    const int32_t disk = Assemble(s, l);
    ASSERT_GE(drives.Get(disk)->SectorsCount * 512, static_cast<int64_t>(src.size())) << s.name;
    const auto got = ReadAll(disk, static_cast<int64_t>(src.size()));
    EXPECT_TRUE(got == src) << s.name;
    EXPECT_EQ(drives.Get(disk)->RaidInfo.Status, rsGood) << s.name;
  }
}

TEST_F(RaidReadTest, EveryRedundantLayoutSurvivesItsMissingMembers) {
  const auto src = RandomBytes(300 * 1024, 2);
  for (const auto& s : stripe::AllSpecs(8192)) {
    if (s.type == rt0) continue;
    const auto l = stripe::Make(s, src);
    const int32_t disk = Assemble(s, l);
    const TRaidInfo whole = drives.Get(disk)->RaidInfo;
    std::vector<std::vector<int>> cases;
    for (int a = 0; a < s.members; ++a) cases.push_back({a});
    if (s.type == rt6)
      for (int a = 0; a < s.members; ++a)
        for (int b = a + 1; b < s.members; ++b) cases.push_back({a, b});
    for (const auto& gone : cases) {
      for (int m : gone) drives.Get(disk)->RaidInfo.Disks[size_t(m)].DriveNumber = -1;
      const auto got = ReadAll(disk, static_cast<int64_t>(src.size()));
      EXPECT_TRUE(got == src) << s.name << " without " << gone[0]
                              << (gone.size() > 1 ? "," + std::to_string(gone[1]) : "");
      EXPECT_FALSE(raid->FLastDriveNil) << s.name;
      EXPECT_EQ(TRaid::GetStatus(drives.Get(disk)->RaidInfo), rsRecoverable) << s.name;
      Restore(disk, whole);
    }
  }
}

// A member copied short (its image ends at a quarter of its data): what
// lies past its end is read as the set reads without it, so every layout
// that survives the member's absence reads the source back whole, counts
// no sector lost, and tells that the others stood in.
TEST_F(RaidReadTest, EveryRedundantLayoutRebuildsWhatAShortMemberLacks) {
  const auto src = RandomBytes(300 * 1024, 6);
  for (const auto& s : stripe::AllSpecs(8192)) {
    if (s.type == rt0) continue;
    const auto l = stripe::Make(s, src);
    const int32_t disk = Assemble(s, l);
    const int64_t stood = raid->StoodInSectors();
    for (int a = 0; a < s.members; ++a) {
      const std::string path = dir + "/" + s.name + "_" + std::to_string(a) + ".img";
      const auto& m = l.members[size_t(a)];
      const size_t quarter = m.size() / 4 / 512 * 512;
      std::filesystem::resize_file(path, quarter);
      const int64_t failed = general.FailedSectorTotal;
      const auto got = ReadAll(disk, static_cast<int64_t>(src.size()));
      EXPECT_TRUE(got == src) << s.name << " with member " << a << " cut";
      EXPECT_EQ(general.FailedSectorTotal, failed) << s.name << " with member " << a << " cut";
      testkit::WriteFile(path, m.data(), m.size());
    }
    // A member holding only parity, or a mirror half never read first, is
    // not asked for: the others are.
    EXPECT_GT(raid->StoodInSectors(), stood) << s.name;
  }
}

// The members stay open between reads: each member file is opened once for
// the whole set, whole and with a member gone.
TEST_F(RaidReadTest, Raid5MembersAreOpenedOncePerMember) {
  const auto src = RandomBytes(3 * 40 * 16384, 4);
  const stripe::Setup s{rt5, rboLeftAsynchronous, 4, 0, 16384, "opens"};
  const auto l = stripe::Make(s, src);
  const int32_t disk = Assemble(s, l);
  const uint64_t before = general.DeviceOpens;
  EXPECT_TRUE(ReadAll(disk, static_cast<int64_t>(src.size())) == src);
  EXPECT_LE(general.DeviceOpens - before, 4u);
  Remove(disk, {1});
  EXPECT_TRUE(ReadAll(disk, static_cast<int64_t>(src.size())) == src);
  EXPECT_LE(general.DeviceOpens - before, 4u);
}

TEST_F(RaidReadTest, Raid5RebuildIsTheXorOfTheRow) {
  const auto src = RandomBytes(4 * 3 * 8192, 3);
  const stripe::Setup s{rt5, rboLeftSynchronous, 4, 0, 8192, "xor"};
  const auto l = stripe::Make(s, src);
  const int32_t disk = Assemble(s, l);
  Remove(disk, {2});
  // Row 0 holds data on members 0, 1, 2 and parity on 3: its third unit is
  // the XOR of the other three members' first units.
  stripe::Bytes buf(8192);
  ASSERT_EQ(general.ReadSectors(drives.Get(disk), 32, 16, buf.data()), 8192);
  stripe::Bytes x(8192, 0);
  for (int m : {0, 1, 3})
    for (size_t i = 0; i < x.size(); ++i) x[i] ^= l.members[size_t(m)][i];
  EXPECT_TRUE(buf == x);
}

TEST_F(RaidReadTest, TooManyMissingMembersGiveLostSectorsAndTheFlag) {
  const auto src = RandomBytes(3 * 8192, 4);
  struct Case {
    stripe::Setup setup;
    std::vector<int> gone;
  };
  const Case cases[] = {{{rt5, rboLeftSynchronous, 4, 0, 8192, "five"}, {1, 2}},
                        {{rt6, rboLeftSynchronous, 5, 0, 8192, "six"}, {1, 2, 3}}};
  for (const Case& c : cases) {
    const auto l = stripe::Make(c.setup, src);
    const int32_t disk = Assemble(c.setup, l);
    for (int m : c.gone) drives.Get(disk)->RaidInfo.Disks[size_t(m)].DriveNumber = -1;
    stripe::Bytes buf(3 * 8192, 0xEE);
    const int64_t failedBefore = general.FailedSectorTotal;
    ASSERT_EQ(general.ReadSectors(drives.Get(disk), 0, 48, buf.data()), 3 * 8192);
    EXPECT_TRUE(raid->FLastDriveNil) << c.setup.name;
    // The zeros are lost sectors, as a bad sector's are, never data.
    EXPECT_EQ(general.FailedSectorTotal - failedBefore, 32) << c.setup.name;
    // Units 1 and 2 lie on missing members and come back as zeros.
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 8192, src.begin())) << c.setup.name;
    EXPECT_TRUE(std::all_of(buf.begin() + 16384, buf.end(), [](uint8_t v) { return v == 0; }))
        << c.setup.name;
    EXPECT_EQ(TRaid::GetStatus(drives.Get(disk)->RaidInfo), rsBroken);
  }
}

TEST_F(RaidReadTest, ReversedWordsAreTurnedBack) {
  stripe::Bytes src(4096);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  const stripe::Setup s{rt1, rboNone, 2, 0, 4096, "rev"};
  const int32_t disk = Assemble(s, stripe::Make(s, src));
  drives.Get(disk)->RaidInfo.ByteOrder = rbo4ByteReverse;
  stripe::Bytes buf(512);
  ASSERT_EQ(general.ReadSectors(drives.Get(disk), 0, 1, buf.data()), 512);
  EXPECT_EQ((stripe::Bytes(buf.begin(), buf.begin() + 8)),
            (stripe::Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
}

// The member cache the parameter search reads through changes nothing a
// read answers (bytes, lost sectors, the flag) with members missing, a
// member cut short and reversed words; a second pass over the set reads
// nothing from the members again.
TEST_F(RaidReadTest, MemberCacheChangesNothingButTheDeviceReads) {
  const auto src = RandomBytes(200 * 1024, 9);
  struct Case {
    stripe::Setup setup;
    std::vector<int> gone;
    bool cut, reversed;
  };
  const Case cases[] = {
      {{rt5, rboLeftSynchronous, 4, 0, 8192, "whole"}, {}, false, false},
      {{rt5, rboLeftAsynchronous, 3, 0, 16384, "degraded"}, {1}, false, true},
      {{rt6, rboLeftSynchronous, 5, 0, 8192, "double"}, {0, 3}, false, false},
      {{rt5, rboLeftSynchronous, 4, 0, 8192, "lost"}, {1, 2}, false, false},
      {{rt0, rboNone, 3, 0, 4096, "cut"}, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup.name);
    const auto l = stripe::Make(c.setup, src);
    const int32_t disk = Assemble(c.setup, l);
    for (int m : c.gone) drives.Get(disk)->RaidInfo.Disks[size_t(m)].DriveNumber = -1;
    if (c.reversed) drives.Get(disk)->RaidInfo.ByteOrder = rbo4ByteReverse;
    // The image ends halfway through what its drive record says it holds.
    if (c.cut) std::filesystem::resize_file(dir + "/" + c.setup.name + "_1.img", l.members[1].size() / 2);
    struct Pass {
      stripe::Bytes bytes;
      std::vector<int64_t> lost;
      std::vector<bool> nil;
    };
    // Reads of 37 sectors, which start and end inside units.
    auto pass = [&] {
      Pass p;
      p.bytes.assign(src.size(), 0);
      const int64_t sectors = static_cast<int64_t>(src.size()) / 512;
      for (int64_t s = 0; s < sectors; s += 37) {
        const int64_t n = std::min<int64_t>(37, sectors - s);
        const int64_t before = general.FailedSectorTotal;
        general.ReadSectors(drives.Get(disk), s, n, &p.bytes[size_t(s * 512)]);
        p.lost.push_back(general.FailedSectorTotal - before);
        p.nil.push_back(raid->FLastDriveNil);
      }
      return p;
    };
    const Pass plain = pass();
    raid->BeginMemberCache();
    const Pass cached = pass();
    const uint64_t reads = general.DeviceReads;
    const Pass again = pass();
    const uint64_t rereads = general.DeviceReads - reads;
    raid->EndMemberCache();
    for (const Pass* p : {&cached, &again}) {
      EXPECT_TRUE(p->bytes == plain.bytes);
      EXPECT_EQ(p->lost, plain.lost);
      EXPECT_EQ(p->nil, plain.nil);
    }
    if (c.cut) {
      EXPECT_GT(std::accumulate(plain.lost.begin(), plain.lost.end(), int64_t{0}), 0);
    } else {
      EXPECT_EQ(rereads, 0u);
    }
  }
}

TEST_F(RaidReadTest, LargeMemberSectorsAreCutToTheRequest) {
  const auto src = RandomBytes(256 * 1024, 5);
  const stripe::Setup s{rt0, rboNone, 2, 0, 65536, "big"};
  auto l = stripe::Make(s, src);
  // Each member's data area starts 1 KiB into a disk of 4096-byte sectors.
  for (auto& m : l.members) m.insert(m.begin(), 1024, 0xAB);
  for (auto& m : l.members) m.resize((m.size() + 4095) / 4096 * 4096, 0);
  const int32_t disk = Assemble(s, l, 4096);
  for (auto& m : drives.Get(disk)->RaidInfo.Disks) m.Offset = 1024;
  stripe::Bytes buf(3 * 512);
  ASSERT_EQ(general.ReadSectors(drives.Get(disk), 127, 3, buf.data()), 3 * 512);
  EXPECT_TRUE(std::equal(buf.begin(), buf.end(), src.begin() + 127 * 512));
}

TEST_F(RaidReadTest, LevelsWithoutMappingReadNothing) {
  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.RaidType = rtAuto;
  info.Disks = {{true, -1, 0, 0}};
  TDriveInfo d;
  stripe::Bytes buf(512, 0x55);
  EXPECT_EQ(raid->ReadSectors(&d, info, 0, 1, buf.data(), 512), 0);
  EXPECT_TRUE(raid->FLastDriveNil);
  info.RaidType = rtRaidz;
  EXPECT_EQ(raid->ReadSectors(&d, info, 0, 1, buf.data(), 512), 0);
  // A sector size of 0 is read as 512, not as an empty request; the member
  // (an unreadable drive here, with no mirror to stand in) leaves zeros
  // that the read says it could not give.
  info.RaidType = rt1;
  EXPECT_EQ(raid->ReadSectors(&d, info, 0, 1, buf.data(), 0), 512);
  EXPECT_TRUE(raid->FLastDriveNil);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(RaidReadTest, ALayoutNamingItselfDoesNotRecurseForever) {
  TDriveInfo self;
  self.DriveTypes = {dtPhysical, dtRaid};
  self.SectorsCount = 100;
  TRaid::ClearInfo(self.RaidInfo);
  self.RaidInfo.RaidType = rt1;
  self.RaidInfo.Disks = {{true, -1, 0, 0}};
  stripe::Bytes buf(512, 0x55);
  EXPECT_EQ(general.ReadSectors(&self, 0, 1, buf.data()), 512);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(RaidReadTest, RemovedDrivesLeaveTheirMembersMissing) {
  for (int i = 0; i < 6; ++i) drives.Add(TDriveInfo());
  TDriveInfo d;
  d.RaidInfo.Disks = {{false, 3, 0, 0}, {false, 5, 0, 0}};
  const int32_t disk = drives.Add(d);  // number 6
  std::vector<int32_t> updated;
  raid->DriveDeleted(3, updated);
  EXPECT_EQ(drives.Get(disk)->RaidInfo.Disks[0].DriveNumber, -1);
  EXPECT_EQ(drives.Get(disk)->RaidInfo.Disks[1].DriveNumber, 4);
  EXPECT_EQ(updated, (std::vector<int32_t>{5}));
  EXPECT_FALSE(raid->CanDriveBeDeleted(disk));
  raid->DriveDeleted(4, updated);
  EXPECT_EQ(updated, (std::vector<int32_t>{5}));
  EXPECT_TRUE(raid->CanDriveBeDeleted(disk));
}

}  // namespace

}  // namespace qmt_raid_read_test
