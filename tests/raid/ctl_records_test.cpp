// The decoders of the controller RAID records on single structures: level
// and qualifier tables, stripe sizes, counts that must be refused, records
// merged over members, and every field kept inside what was read.
#include <gtest/gtest.h>

#include "raid/ddf.h"
#include "raid/hp_raid.h"
#include "raid/intel_raid.h"
#include "raid/promise_raid.h"
#include "tests/raid/ctl_gen.h"

namespace qmt_ctl_records_test {

namespace {

using ctlgen::Bytes;
using ctlgen::Put;

TEST(DdfRecords, LevelTables) {
  const struct {
    int code, groups;
    TRaidType adaptec, standard;
  } rows[] = {
      {0x00, 1, rt0, rt0},     {0x01, 1, rt1, rt1},     {0x01, 2, rt10, rt10},   {0x04, 1, rt4, rt4},
      {0x05, 1, rt5, rt5},     {0x05, 2, rt50, rt50},   {0x06, 1, rt6, rt6},     {0x06, 2, rt60, rt60},
      {0x0B, 1, rt1e, rt1e},   {0x0F, 1, rtJbod, rt5e}, {0x11, 1, rt1e, rt10},   {0x16, 1, rt6, rtAuto},
      {0x16, 2, rt60, rtAuto}, {0x19, 1, rt5ee, rt5ee}, {0x23, 1, rt5, rt5},     {0x23, 2, rt50, rt50},
      {0x35, 1, rt5ee, rtAuto}, {0x77, 1, rtAuto, rtAuto},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(ddf::LevelOf(r.code, r.groups, rmAdaptec), r.adaptec);
    EXPECT_EQ(ddf::LevelOf(r.code, r.groups, rmLSILogic), r.standard);
  }
}

TEST(DdfRecords, AnchorsInEitherOrderAndVendors) {
  for (bool big : {true, false}) {
    Bytes h(512, 0);
    Put(h, 0, 0xDE11DE11u, 4, big);
    ctlgen::Str(h, 32, "01.02.00");
    Put(h, 96, 1000, 8, big);
    Put(h, 104, UINT64_MAX, 8, big);
    Put(h, 192, 1, 4, big);
    Put(h, 200, 0xFFFFFFFFu, 4, big);
    Put(h, 216, 36, 4, big);
    ddf::THeader out;
    EXPECT_FALSE(ddf::DecodeAnchor(h, big ? boLittleEndian : boBigEndian, out));
    ASSERT_TRUE(ddf::DecodeAnchor(h, big ? boBigEndian : boLittleEndian, out));
    EXPECT_EQ(out.Version, "01.02.00");
    EXPECT_EQ(out.Primary, 1000);
    EXPECT_EQ(out.Secondary, -1);  // all ones: no copy
    EXPECT_EQ(out.Controller, 1);
    EXPECT_EQ(out.PhysicalDiskRecords, -1);
    EXPECT_EQ(out.Configuration, 36);
    EXPECT_EQ(out.MaxPrimaryEntries, 256);
  }
  const struct {
    const char* vendor;
    TRaidManufacturer m;
  } vendors[] = {{"LSILOGIC", rmLSILogic}, {"ADAPTEC ", rmAdaptec}, {"Dell    ", rmDell}, {"FSC     ", rmFujitsu},
                 {"IBM     ", rmIBM},      {"NEC     ", rmNEC},     {"ORACLE  ", rmOracle}, {"LINUX   ", rmUnknown}};
  for (const auto& v : vendors) {
    Bytes s(512, 0);
    ctlgen::Str(s, 8, v.vendor);
    EXPECT_EQ(ddf::VendorOf(s), v.m) << v.vendor;
  }
}

// One configuration record in a 64-sector section.
Bytes Record(uint16_t count, uint8_t exponent, uint8_t level, uint8_t qualifier, uint8_t groups, uint8_t seq,
             std::vector<uint32_t> refs, bool big = true) {
  Bytes b(64 * 512, 0xFF);
  std::memset(b.data(), 0, 512);
  Put(b, 0, 0xEEEEEEEEu, 4, big);
  Put(b, 24, 0x1122334455667788ull, 8, big);
  Put(b, 64, count, 2, big);
  b[66] = exponent;
  b[67] = level;
  b[68] = qualifier;
  b[69] = groups;
  b[70] = seq;
  Put(b, 72, 1000, 8, big);
  Put(b, 80, 2000, 8, big);
  for (size_t i = 0; i < refs.size(); ++i) {
    Put(b, 512 + 4 * i, refs[i], 4, big);
    Put(b, 512 + 4 * 256 + 8 * i, 64 * i, 8, big);
  }
  for (size_t i = refs.size(); i < 256; ++i) Put(b, 512 + 4 * 256 + 8 * i, 0, 8, big);
  return b;
}

TEST(DdfRecords, ConfigurationRecords) {
  ddf::THeader h;
  h.MaxPrimaryEntries = 256;
  const struct {
    const char* name;
    uint16_t count;
    uint8_t exponent, level, qualifier;
    int32_t defaultBlock;
    TRaidManufacturer m;
    size_t raids;
    TRaidType type;
    TRaidBlockOrder order;
    bool groupOffset;
    int32_t blockSize;
  } rows[] = {
      {"exponent_7", 3, 7, 5, 3, 0, rmLSILogic, 1, rt5, rboLeftSynchronous, true, 65536},
      {"exponent_12_default", 3, 12, 5, 2, 32768, rmLSILogic, 1, rt5, rboLeftAsynchronous, true, 32768},
      {"exponent_12_no_default", 3, 12, 5, 0, 0, rmLSILogic, 1, rt5, rboRightAsynchronous, true, 512 << 12},
      {"qualifier_1_none", 3, 7, 5, 1, 0, rmLSILogic, 1, rt5, rboNone, true, 65536},
      {"adaptec_raid5", 3, 7, 5, 3, 0, rmAdaptec, 1, rt5, rboLeftAsynchronous, false, 65536},
      {"adaptec_raid6", 4, 7, 0x16, 0, 0, rmAdaptec, 1, rt6, rboLeftAsynchronousQP, false, 65536},
      {"adaptec_1e_interleaved", 3, 7, 0x11, 1, 0, rmAdaptec, 1, rt1e, rboInterleaved, false, 65536},
      {"adaptec_1e_near", 3, 7, 0x11, 0, 0, rmAdaptec, 1, rt1e, rboNear, false, 65536},
      {"count_0_skipped", 0, 7, 5, 3, 0, rmLSILogic, 0, rtAuto, rboNone, false, 0},
      {"count_257_skipped", 257, 7, 5, 3, 0, rmLSILogic, 0, rtAuto, rboNone, false, 0},
      {"exponent_past_int", 3, 40, 0, 0, 0, rmLSILogic, 1, rt0, rboRightAsynchronous, true, -1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ddf::TInfo info;
    if (r.defaultBlock) info.VirtualDisks.push_back({0x1122334455667788ull, 1, r.defaultBlock, "v"});
    std::vector<uint32_t> refs;
    for (int i = 0; i < std::min<int>(r.count, 4); ++i) refs.push_back(0xA0 + uint32_t(i));
    EXPECT_TRUE(ddf::DecodeConfigurations(Record(r.count, r.exponent, r.level, r.qualifier, 1, 0, refs), 512,
                                          boBigEndian, h, r.m, info));
    ASSERT_EQ(info.Raids.size(), r.raids);
    if (!r.raids) continue;
    const ddf::TRaid& x = info.Raids[0];
    EXPECT_EQ(x.RaidType, r.type);
    EXPECT_EQ(x.BlockOrder, r.order);
    EXPECT_EQ(x.ParityGroupOffset, r.groupOffset);
    EXPECT_EQ(x.BlockSize, r.blockSize);
    ASSERT_EQ(x.Disks.size(), size_t(r.count));
    EXPECT_EQ(x.Disks[1].ID, 0xA1u);
    EXPECT_EQ(x.Disks[1].Offset, 64);
  }
}

TEST(DdfRecords, Raid50AsTwoRecordsFillsEachHalf) {
  ddf::THeader h;
  h.MaxPrimaryEntries = 256;
  ddf::TInfo info;
  for (bool big : {true, false}) {
    SCOPED_TRACE(big);
    info = {};
    const TByteOrder o = big ? boBigEndian : boLittleEndian;
    ASSERT_TRUE(ddf::DecodeConfigurations(Record(3, 7, 5, 3, 2, 1, {4, 5, 6}, big), 512, o, h, rmLSILogic, info));
    ASSERT_TRUE(ddf::DecodeConfigurations(Record(3, 7, 5, 3, 2, 0, {1, 2, 3}, big), 512, o, h, rmLSILogic, info));
    ASSERT_EQ(info.Raids.size(), 1u);
    EXPECT_EQ(info.Raids[0].RaidType, rt50);
    EXPECT_EQ(info.Raids[0].DisksInGroup, 3);
    ASSERT_EQ(info.Raids[0].Disks.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(info.Raids[0].Disks[i].ID, i + 1);
  }
}

// The deep search knows no entry count: it is read from where the all-ones
// reference fill ends. A record whose starting blocks would lie past the
// 64 sectors read is dropped rather than read in part.
TEST(DdfRecords, EntriesStayInsideTheRead) {
  ddf::THeader deep;
  deep.MaxPrimaryEntries = -1;
  ddf::TInfo info;
  Bytes b = Record(2, 7, 0, 0, 1, 0, {7, 8});
  EXPECT_TRUE(ddf::DecodeConfigurations(b, 512, boBigEndian, deep, rmUnknown, info));
  ASSERT_EQ(info.Raids.size(), 1u);
  EXPECT_EQ(info.Raids[0].Disks[1].Offset, 64);

  // The same record starting in the section's last sector.
  Bytes late(64 * 512, 0);
  std::memcpy(&late[63 * 512], b.data(), 512);
  ddf::THeader h;
  h.MaxPrimaryEntries = 256;
  info = {};
  EXPECT_TRUE(ddf::DecodeConfigurations(late, 512, boBigEndian, h, rmUnknown, info));
  EXPECT_TRUE(info.Raids.empty());
}

TEST(DdfRecords, VirtualDisksAndNames) {
  for (bool big : {true, false}) {
    Bytes b(32 * 512, 0);
    const TByteOrder o = big ? boBigEndian : boLittleEndian;
    Put(b, 0, 0xDDDDDDDDu, 4, big);
    Put(b, 8, 3, 2, big);
    auto entry = [&](int k, uint64_t id, bool wide, const std::string& name) {
      const size_t e = 64 + 64 * size_t(k);
      Put(b, e + 16, id, 8, big);
      Put(b, e + 28, wide ? 4 : 0, 4, big);
      for (size_t i = 0; i < name.size(); ++i) {
        if (wide) Put(b, e + 48 + 2 * i, uint8_t(name[i]), 2, big);
        else b[e + 48 + i] = uint8_t(name[i]);
      }
    };
    entry(0, 0x0102030405060708ull, false, "Ascii");
    entry(1, 0x1112131415161718ull, true, "Wide");
    entry(2, 0x0102030405060708ull, false, "Again");  // the second group of the first
    ddf::TInfo info;
    ASSERT_TRUE(ddf::DecodeVirtualDisks(b, o, info));
    ASSERT_EQ(info.VirtualDisks.size(), 2u);
    EXPECT_EQ(info.VirtualDisks[0].Name, "Ascii");
    EXPECT_EQ(info.VirtualDisks[0].GroupsInRaid, 2);
    EXPECT_EQ(info.VirtualDisks[1].Name, "Wide");
    Put(b, 8, 0, 2, big);
    EXPECT_FALSE(ddf::DecodeVirtualDisks(b, o, info));
    Put(b, 8, 256, 2, big);
    EXPECT_FALSE(ddf::DecodeVirtualDisks(b, o, info));
  }
}

TEST(IntelRecords, LevelsMembersAndStripes) {
  const struct {
    const char* name;
    uint8_t level;
    int members;
    uint16_t stripe;
    TRaidType type;
    int32_t group, blockSize;
    int64_t memberSectors;  // of a 6000-sector volume
  } rows[] = {
      {"raid0", 0, 3, 128, rt0, 3, 65536, 2000},
      {"raid0_stripe_0", 0, 2, 0, rt0, 2, -1, 3000},
      {"raid1", 1, 2, 128, rt1, 2, 65536, 6000},
      {"raid10", 1, 4, 128, rt10, 2, 65536, 3000},
      {"raid5_3", 5, 3, 64, rt5, 3, 32768, 3000},
      {"level_9", 9, 2, 128, rtAuto, 2, 65536, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ctlgen::imsm::Set s;
    s.level = r.level;
    for (int i = 0; i < r.members; ++i) s.serials.push_back("S" + std::to_string(i));
    s.size = 6000;
    s.perMember = 3000;
    s.stripe = r.stripe;
    Bytes b = ctlgen::imsm::Block(s, 0, 100000);
    b.resize(4 * 512, 0);
    imsm::TRaid x;
    ASSERT_TRUE(imsm::Decode(b, 512, x));
    EXPECT_FALSE(x.Deleted);
    EXPECT_EQ(x.RaidType, r.type);
    EXPECT_EQ(x.DisksInGroup, r.group);
    EXPECT_EQ(x.BlockSize, r.blockSize);
    EXPECT_EQ(x.MemberSize, r.memberSectors * 512);
    if (r.level == 5) {
      EXPECT_EQ(x.BlockOrder, rboLeftAsynchronous);
    }
  }
}

TEST(IntelRecords, DeletedSetsAndCountsPastTheImage) {
  ctlgen::imsm::Set s;
  s.level = 5;
  s.serials = {"A1", "A2", "A3", "A4"};
  s.size = 6000;
  s.deleted = true;
  Bytes b = ctlgen::imsm::Block(s, 0, 100000);
  b.resize(4 * 512, 0);
  imsm::TRaid x;
  ASSERT_TRUE(imsm::Decode(b, 512, x));
  EXPECT_TRUE(x.Deleted);
  EXPECT_EQ(x.Disks.size(), 4u);
  EXPECT_EQ(x.RaidType, rt5);
  // A disk count whose volume entry lies beyond the four sectors.
  b[0] = 'I';
  b[56] = 40;
  EXPECT_FALSE(imsm::Decode(b, 512, x));
  b[56] = 0;
  EXPECT_FALSE(imsm::Decode(b, 512, x));  // not deleted: no recount
}

TEST(HpRecords, Entries) {
  const struct {
    const char* name;
    uint8_t level, stripeCode, groups;
    int disks;
    TRaidType type;
    int32_t group, blockSize;
  } rows[] = {
      {"raid0", 0, 1, 1, 3, rt0, 3, 131072},
      {"level2_of_4", 2, 2, 1, 4, rt01, 2, 262144},
      {"level2_of_2", 2, 4, 1, 2, rt1, 2, 524288},
      {"level3_two_groups", 3, 8, 2, 6, rt50, 3, 1048576},
      {"level3", 3, 3, 1, 3, rt5, 3, 65536},
      {"level5_two_groups", 5, 0, 2, 8, rt60, 4, 65536},
      {"level7", 7, 0, 9, 3, rtAuto, 3, 65536},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ctlgen::hp::LogicalDrive ld;
    ld.id = 5;
    ld.level = r.level;
    ld.stripeCode = r.stripeCode;
    ld.parityGroups = r.groups;
    for (int i = 0; i < r.disks; ++i) ld.slots.push_back(uint8_t(i + 3));
    ld.size = 1000;
    ld.memberSize = 500;
    ctlgen::Image im;
    im.sectors = 70000;
    ctlgen::hp::Metadata(0, {ld}, false, im);
    const Bytes& area = im.pieces.back().second;
    hp::TRaid x;
    ASSERT_TRUE(hp::DecodeEntry(area, 0, x));
    EXPECT_EQ(x.RaidType, r.type);
    EXPECT_EQ(x.DisksInGroup, r.group);
    EXPECT_EQ(x.BlockSize, r.blockSize);
    EXPECT_EQ(x.RaidSize, 1000);
    EXPECT_EQ(x.DiskSize, 500);
    ASSERT_EQ(x.Disks.size(), size_t(r.disks));
    EXPECT_EQ(x.Disks.back(), r.disks + 2);
    // The entry after the last has id 0: the walk ends there.
    int64_t sector = 0, e = 0;
    hp::EntryPlace(1, 512, sector, e);
    EXPECT_EQ(sector * 512 + e, 4 * 512 + 32);
    EXPECT_FALSE(hp::DecodeEntry(TBytesView(area).Sub(sector * 512, 4 * 512), e, x));
  }
}

TEST(PromiseAnd3WareRecords, Levels) {
  const struct {
    int level, total;
    bool set;
    TRaidType type;
    TRaidBlockOrder order;
  } rows[] = {{0, 2, true, rt0, rboNone},   {1, 2, true, rt1, rboNone}, {1, 4, true, rt01, rboNone},
              {4, 3, true, rt5, rboLeftAsynchronous}, {8, 3, false, rtAuto, rboNone}};
  for (const auto& r : rows) {
    promise::TBlock b;
    b.Level = r.level;
    b.TotalDisks = r.total;
    TRaidType t = rtAuto;
    TRaidBlockOrder o = rboNone;
    EXPECT_EQ(promise::LevelOf(b, t, o), r.set) << r.level;
    if (r.set) {
      EXPECT_EQ(t, r.type);
      EXPECT_EQ(o, r.order);
    }
  }
  ctlgen::threeware::Unit u;
  u.number = 2;
  u.name = "  ";
  u.serial = "SER42";
  u.positions = {2, 0, 1};
  u.memberSectors = (uint64_t(1) << 32) + 5;
  ctlgen::Image im;
  im.sectors = 20000;
  ctlgen::threeware::Metadata(u, 1, false, im);
  threeware::TBlock b;
  ASSERT_TRUE(threeware::Decode(im.pieces.back().second, b));
  EXPECT_EQ(b.Slot, 1);
  EXPECT_EQ(b.Serial, "SER42");
  EXPECT_EQ(b.Name, "");  // the other unit's name does not count
  ASSERT_EQ(b.Members.size(), 3u);
  EXPECT_EQ(b.Members[0].Pos, 2);
  EXPECT_EQ(b.Members[2].Size, (int64_t(1) << 32) + 5);
}

// A FastTrak block as a working controller leaves it (the field values of a
// published dump of a two-disk mirror): the disk's place, the set's status
// and the stripe shift are neighbours of fields with other values, so a
// decoder reading any of them one place off gets a wrong set.
TEST(PromiseAnd3WareRecords, PromiseBlockAsTheControllerWritesIt) {
  const struct {
    uint8_t place, shift;
  } rows[] = {{0, 7}, {1, 7}, {3, 5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.place));
    Bytes b(4 * 512, 0);
    const std::string id = "Promise Technology, Inc.";
    std::copy(id.begin(), id.end(), b.begin());
    Put(b, 0x200, 0xFDFEFFC0u, 4, false);  // integrity
    b[0x204] = 0x07;                        // the disk's flags
    b[0x205] = r.place;
    Put(b, 0x208, 0x4B033EDDu, 4, false);  // the disk's id, two words
    Put(b, 0x20C, 0xE84Eu, 4, false);
    Put(b, 0x214, 1953394096u, 4, false);  // the disk's sectors
    Put(b, 0x218, 0xFFFFFFFFu, 4, false);  // no rebuild under way
    b[0x21C] = 0x79;                        // generation
    b[0x21E] = 0x0F;                        // status
    b[0x21F] = 1;                           // mirror
    b[0x220] = 2;
    b[0x221] = r.shift;
    b[0x222] = 1;
    b[0x223] = 1;
    const std::string name = "Mirror                          ";  // 32, blank-padded
    std::copy(name.begin(), name.end(), b.begin() + 0x294);
    Put(b, 0x2B4, 0x8B8C8D8Eu, 4, false);  // filler the controller leaves after the name
    promise::TBlock got;
    ASSERT_TRUE(promise::Decode(b, got));
    EXPECT_EQ(got.Pos, r.place);
    EXPECT_EQ(got.Shift, r.shift);
    EXPECT_EQ(got.Level, 1);
    EXPECT_EQ(got.TotalDisks, 2);
    EXPECT_EQ(got.DisksInGroup, 1);
    EXPECT_EQ(got.Name, "Mirror");
  }
}

}  // namespace

}  // namespace qmt_ctl_records_test
