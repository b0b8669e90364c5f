// The older Adaptec, Dawicontrol, Apple RAID, Areca and GEOM Vinum readers
// on small disks held in memory: what each record's fields become, where
// the members land, what is missing, what each reader reads, and records
// that lie.
#include <gtest/gtest.h>

#include "raid/adaptec_raid.h"
#include "raid/apple_raid.h"
#include "raid/areca_raid.h"
#include "raid/vinum.h"
#include "tests/raid/oldraid_gen.h"
#include "tests/raid/oldraid_mem.h"

namespace qmt_oldraid_records_test {

namespace {

using oldgen::Bytes;

// 4 MiB makes 8192 sectors, so the last sector is 8191. Places counted from the end below follow
// from that: kSectors - 64 is sector 8128.
constexpr int64_t kDisk = 4 << 20;  // bytes of each disk
constexpr int64_t kSectors = kDisk / 512;

// Each helper builds a zeroed image, puts the generated metadata where the reader looks for it and
// returns the index the disk got in the registry. The tests compare that index with the
// DriveNumber of the members found. Images are named mem0, mem1 and so on in the order added, and
// Reset starts again at mem0, which is how the tests look up the reads of a disk.
class OldRaidTest : public MemDisksTest {
 protected:
  // A disk whose last sector is the older Adaptec anchor, with the array
  // record 64 sectors before the end.
  int32_t AdaptecDisk(const oldgen::AdaptecArray& a, uint32_t diskId, uint64_t recordSector = kSectors - 64,
                      oldgen::AdaptecPointer pointer = oldgen::AdaptecPointer::Table) {
    Bytes img(kDisk, 0);
    Put(img, kDisk - 512, oldgen::AdaptecAnchor(recordSector, diskId, pointer));
    // The record stays at sector 8128 whatever recordSector says. Only the anchor changes, so a
    // test can make it name a place where no record lies.
    Put(img, (kSectors - 64) * 512, oldgen::AdaptecRecord(a));
    return AddDisk(img);
  }
  int32_t DawiDisk(const oldgen::DawiRecord& r, int64_t back = 1) {
    Bytes img(kDisk, 0);
    // back counts sectors from the end of the disk: 1 is the last sector, 8191, and 1025 is sector
    // 7167.
    Put(img, (kSectors - back) * 512, oldgen::DawiSector(r));
    return AddDisk(img);
  }
  int32_t ArecaDisk(uint16_t total, uint16_t id, uint16_t pos, const std::string& name,
                    const std::vector<std::pair<int, oldgen::ArecaVolume>>& volumes) {
    Bytes img(kDisk, 0);
    Put(img, 0, oldgen::ArecaHead(total, id, pos, name));
    // The volume records go to byte 1024, which is sector 2. With no volumes given that area stays
    // zero, as on a member that knows its set and place but not what the set holds.
    if (!volumes.empty()) Put(img, 1024, oldgen::ArecaVolumes(volumes));
    return AddDisk(img);
  }
  // A disk with one Apple RAID partition from sector 64 of length sectors,
  // its header in place; outer: a second header 32 sectors below it.
  int32_t AppleDisk(int64_t length, const Bytes& header, const Bytes& outer = {}) {
    Bytes img(kDisk, 0);
    const int64_t at = oldgen::AppleHeaderSector(64, length);
    Put(img, at * 512, header);
    if (!outer.empty()) Put(img, (at - 32) * 512, outer);
    // The image holds no partition table. The reader learns of the partition from the volumes
    // registered with the disk, so start and length here must agree with the place the header was
    // put at.
    return AddDisk(img, {Partition(64, uint64_t(length), {ptPrimary, ptAppleRaid})});
  }
  int32_t VinumDisk(const std::string& name, const std::string& config) {
    Bytes img(kDisk, 0);
    for (const oldgen::Piece& p : oldgen::VinumPieces(name, config)) Put(img, p.at, p.data);
    return AddDisk(img);
  }
  // A member whose disk was not found has the number -1.
  int32_t Drive(const TRaidDisk& d) const { return d.DriveNumber; }
};

// ---------------------------------------------------------------- older Adaptec

TEST_F(OldRaidTest, AdaptecLevelsAndMembers) {
  struct Row {
    uint8_t level;
    TRaidType type;
  };
  // Level 5 is expected as rtAuto: the array is still reported with its members, but its layout is
  // left open. Reset is needed in each round, or the disks of the previous level would be found
  // again.
  for (const Row& r : {Row{0, rt0}, Row{1, rt1}, Row{5, rtAuto}}) {
    SCOPED_TRACE(int(r.level));
    Reset();
    oldgen::AdaptecArray a;
    a.level = r.level;
    a.sectors = 3000;
    a.members = {{0xA1, 1000}, {0xA2, 1000}, {0xA3, 1000}};
    const int32_t d1 = AdaptecDisk(a, 0xA1);
    const int32_t d3 = AdaptecDisk(a, 0xA3);  // the second member's disk is absent
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadAdaptecOld(raids, -1));
    ASSERT_EQ(raids.size(), 1u);  // found through two members, built once
    const TRaidInfo& i = raids[0];
    EXPECT_EQ(i.Manufacturer, rmAdaptec);
    EXPECT_EQ(i.RaidType, r.type);
    EXPECT_EQ(i.BlockSize, 65536);
    // The size is 3000 sectors at each level, the mirror included, so it is not reduced according
    // to the level.
    EXPECT_EQ(i.Size, 3000 * 512);
    EXPECT_EQ(i.Name, "Photos");
    EXPECT_EQ(i.DisksInGroup, 3);
    ASSERT_EQ(i.Disks.size(), 3u);
    EXPECT_EQ(Drive(i.Disks[0]), d1);
    EXPECT_EQ(Drive(i.Disks[1]), -1);
    EXPECT_EQ(Drive(i.Disks[2]), d3);
    EXPECT_EQ(i.Disks[2].Size, 1000 * 512);
    EXPECT_EQ(i.Disks[0].Offset, 0);
    // One absent member means something different for a stripe than for a mirror, so the status is
    // compared with the common rule instead of a fixed value.
    EXPECT_EQ(i.Status, TRaid::GetStatus(i));
  }
}

TEST_F(OldRaidTest, AdaptecMemberTableEndsAtAnEmptyEntry) {
  oldgen::AdaptecArray a;
  a.sectors = 100;
  // The third entry is well formed, but it comes after the end, so one member is expected and not
  // two.
  a.members = {{1, 50}, {2, 0}, {3, 50}};  // a size of 0 ends the table
  AdaptecDisk(a, 1);
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadAdaptecOld(raids, -1));
  EXPECT_EQ(raids[0].Disks.size(), 1u);
  // Sixteen entries at most: the record has room for no more.
  Reset();
  // The list still holds the three entries from above. Sixteen are appended and the first three
  // then dropped, which leaves the ids 100 to 115 with a size of 10 sectors each.
  for (uint32_t k = 0; k < 16; ++k) a.members.push_back({100 + k, 10});
  a.members.erase(a.members.begin(), a.members.begin() + 3);
  Bytes img(kDisk, 0);
  Put(img, kDisk - 512, oldgen::AdaptecAnchor(kSectors - 64, 100));
  Bytes rec = oldgen::AdaptecRecord(a);
  // Entries are 64 bytes long and start at byte 128, so a seventeenth would start at 128 + 64 * 16
  // = 1152, with its id at 1156 and its size at 1172. The size must not be 0, because an empty
  // entry would end the table by itself and the limit of sixteen would go untested.
  oldgen::Be(rec, 128 + 64 * 16 + 4, 999, 4);  // a seventeenth entry past the table
  oldgen::Be(rec, 128 + 64 * 16 + 20, 10, 8);
  Put(img, (kSectors - 64) * 512, rec);
  AddDisk(img);
  // Reset clears the disks and the reads, not this list, so the array from the first half has to
  // be removed by hand.
  raids.clear();
  ASSERT_TRUE(autodetect->ReadAdaptecOld(raids, -1));
  EXPECT_EQ(raids[0].Disks.size(), 16u);
}

TEST_F(OldRaidTest, AdaptecAnchorPointingOffTheDiskGivesNoArray) {
  oldgen::AdaptecArray a;
  a.members = {{1, 10}};
  // 8192 is the first sector past the end. The other two become -1 and the lowest 64-bit number
  // when taken as signed, so a check against the disk's end alone would let them through.
  for (uint64_t at : {uint64_t(kSectors), ~uint64_t{0}, uint64_t{1} << 63}) {
    Reset();
    AdaptecDisk(a, 1, at, oldgen::AdaptecPointer::Both);
    TRaidsInfo raids;
    EXPECT_FALSE(autodetect->ReadAdaptecOld(raids, -1));
    EXPECT_TRUE(raids.empty());
    // One read only: the anchor; nothing at the place it names.
    EXPECT_EQ(reads["mem0"].size(), 1u);
  }
}

// The table is found through the pointer the controller's driver follows,
// and through the reserved area's start where a block leaves that 0 or
// names a place without a table.
TEST_F(OldRaidTest, AdaptecTableIsFoundThroughEitherPointer) {
  // reads counts the anchor as well. With one usable pointer that makes 2: the anchor and the
  // table, so a pointer of 0 costs no read. In the last row sector 7992 holds only zeros, so it is
  // read in vain before the area's start is tried, which makes 3.
  const struct {
    const char* name;
    uint64_t table, area;
    size_t reads;
  } rows[] = {
      {"table pointer only", kSectors - 64, 0, 2},
      {"area start only", 0, kSectors - 64, 2},
      {"table pointer names no table", kSectors - 200, kSectors - 64, 3},
  };
  oldgen::AdaptecArray a;
  a.sectors = 3000;
  a.members = {{7, 1000}, {8, 1000}, {9, 1000}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    Bytes img(kDisk, 0);
    // The anchor is built with the area's start, then the table pointer at byte 0x104 is
    // overwritten as four big-endian bytes. That way both pointers are set separately in each row,
    // 0 included.
    Bytes anchor = oldgen::AdaptecAnchor(r.area, 7, oldgen::AdaptecPointer::Area);
    oldgen::Be(anchor, 0x104, r.table, 4);
    Put(img, kDisk - 512, anchor);
    Put(img, (kSectors - 64) * 512, oldgen::AdaptecRecord(a));
    AddDisk(img);
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadAdaptecOld(raids, -1));
    ASSERT_EQ(raids.size(), 1u);
    EXPECT_EQ(raids[0].BlockSize, 65536);
    EXPECT_EQ(raids[0].Disks.size(), 3u);
    EXPECT_EQ(reads["mem0"].size(), r.reads);
  }
}

TEST_F(OldRaidTest, AnUndecodedLevelIsListedWithoutVolumes) {
  oldgen::AdaptecArray a;
  a.level = 5;
  a.sectors = 2000;
  a.members = {{1, 1000}, {2, 1000}};
  AdaptecDisk(a, 1);
  AdaptecDisk(a, 2);
  // This goes through the whole detection instead of one reader, since the drive entry and the
  // engineer items are what is checked. Two disks carry the same array, yet one drive and one item
  // are expected, and the item keeps the level as the text found on disk.
  autodetect->Autodetect(drives, false);
  ASSERT_EQ(Autodetected().size(), 1u);
  EXPECT_TRUE(drives.Get(Autodetected()[0])->SubDrives.empty());
  ASSERT_EQ(autodetect->EngineerItems().size(), 1u);
  EXPECT_EQ(autodetect->EngineerItems()[0].ReceivedFunction, "AdaptecOld");
  EXPECT_EQ(autodetect->EngineerItems()[0].OndiskRaidType, "5");
  EXPECT_EQ(autodetect->EngineerItems()[0].ByteOrder, boBigEndian);
}

// ---------------------------------------------------------------- Dawicontrol

TEST_F(OldRaidTest, DawicontrolLevelCodes) {
  struct Row {
    const char* name;
    uint8_t level;
    uint16_t stripe;
    uint8_t perGroup, wide;
    TRaidType type;
    TRaidBlockOrder order;
    size_t positions;
    int64_t memberSize;  // sectors
    int64_t size;        // sectors of the array as built
  };
  // The level code alone does not decide the type. Code 1 is a span with a stripe of 0 and parity
  // otherwise; code 2 is a plain mirror when perGroup is 255, with the count taken from wideCount,
  // and else two groups of perGroup members. The member sizes follow from 6000 sectors: 6000 / 3 =
  // 2000 for the stripe, 6000 / (3 - 1) = 3000 for parity, and 6000 / 4 = 1500 for the mirror of
  // stripes.
  const Row rows[] = {
      {"stripe", 0, 128, 3, 0, rt0, rboNone, 3, 2000, 6000},
      {"span", 1, 0, 3, 0, rtJbod, rboNone, 3, 6000, 6000},  // size from the one member present
      {"parity", 1, 128, 3, 0, rt5, rboRightAsynchronous, 3, 3000, 6000},
      {"mirror", 2, 128, 255, 2, rt1, rboNone, 2, 6000, 6000},
      {"mirror of stripes", 2, 128, 4, 0, rt01, rboNone, 8, 1500, 6000},
      {"unknown", 7, 128, 3, 0, rtAuto, rboNone, 3, 6000, 6000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    oldgen::DawiRecord rec;
    rec.level = r.level;
    rec.stripeSectors = r.stripe;
    rec.perGroup = r.perGroup;
    rec.wideCount = r.wide;
    rec.sectors = 6000;
    // One disk is enough for the reader to lay out the whole set; the other positions are filled
    // in without a drive.
    const int32_t d = DawiDisk(rec);
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadDawicontrol(raids, -1));
    ASSERT_EQ(raids.size(), 1u);
    const TRaidInfo& i = raids[0];
    EXPECT_EQ(i.Manufacturer, rmDawicontrol);
    EXPECT_EQ(i.RaidType, r.type);
    EXPECT_EQ(i.BlockOrder, r.order);
    EXPECT_EQ(i.BlockSize, r.stripe * 512);
    ASSERT_EQ(i.Disks.size(), r.positions);
    EXPECT_EQ(Drive(i.Disks[0]), d);
    EXPECT_EQ(i.Disks[0].Size, r.memberSize * 512);
    EXPECT_EQ(i.Size, r.size * 512);
  }
}

TEST_F(OldRaidTest, DawicontrolMembersOfTheSecondGroupFollowTheFirst) {
  oldgen::DawiRecord rec;
  rec.level = 2;
  rec.perGroup = 4;
  rec.sectors = 8000;
  // The position in the set is group * perGroup + pos, here 1 * 4 + 2 = 6. The same record is
  // changed and written again for the next disks, so whatever is not touched stays equal and ties
  // them to one set.
  rec.pos = 2;
  rec.group = 1;
  const int32_t d = DawiDisk(rec);
  rec.pos = 0;
  rec.group = 255;  // counts as group 0
  const int32_t first = DawiDisk(rec);
  rec.pos = 1;
  rec.group = 0;
  rec.state = 2;  // not recorded as a member
  DawiDisk(rec);
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadDawicontrol(raids, -1));
  ASSERT_EQ(raids[0].Disks.size(), 8u);
  EXPECT_EQ(raids[0].DisksInGroup, 4);
  // Position 1 must stay empty although a disk claims it, because that disk's state is 2.
  for (size_t p = 0; p < 8; ++p)
    EXPECT_EQ(Drive(raids[0].Disks[p]), p == 6 ? d : p == 0 ? first : -1) << p;
  EXPECT_EQ(raids[0].Status, TRaid::GetStatus(raids[0]));
}

TEST_F(OldRaidTest, DawicontrolLooksNoFurtherThanTheRecord) {
  oldgen::DawiRecord rec;
  rec.sectors = 100;
  // The record lies in sector 7167, the third place looked at. The reader steps back 512 sectors
  // at a time, through 8191, 7679 and 7167, and the comparison also fixes the order of the reads
  // and that none follows the hit.
  DawiDisk(rec, 1025);
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadDawicontrol(raids, -1));
  std::vector<int64_t> at;
  for (const Read& r : reads["mem0"]) at.push_back(r.sector);
  EXPECT_EQ(at, (std::vector<int64_t>{kSectors - 1, kSectors - 513, kSectors - 1025}));
}

// ---------------------------------------------------------------- Apple RAID

Bytes AppleMember(const std::string& set, const std::string& member, const std::string& level, const std::string& chunk,
                  const std::vector<std::string>& members, uint64_t size = 0) {
  // The set name is the same for all sets, so sets are told apart by their ids and not by the
  // name.
  return oldgen::AppleHeader(set, member, size, oldgen::ApplePlist("Photos", level, chunk, members));
}

TEST_F(OldRaidTest, AppleStripeOnTwoDisks) {
  // The partition is 2003 sectors long: its last whole 4 KiB block starts at
  // sector 64 + 1992.
  const int32_t a = AppleDisk(2003, AppleMember("SET-1", "M-A", "Stripe", "32768", {"M-A", "M-B"}, 512000));
  const int32_t b = AppleDisk(2003, AppleMember("SET-1", "M-B", "Stripe", "32768", {"M-A", "M-B"}, 512000));
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadApple(raids, -1));
  ASSERT_EQ(raids.size(), 1u);  // found through both members, built once
  const TRaidInfo& i = raids[0];
  EXPECT_EQ(i.Manufacturer, rmApple);
  EXPECT_EQ(i.RaidType, rt0);
  EXPECT_EQ(i.BlockSize, 32768);
  EXPECT_EQ(i.Name, "Photos");
  ASSERT_EQ(i.Disks.size(), 2u);
  EXPECT_EQ(Drive(i.Disks[0]), a);
  EXPECT_EQ(Drive(i.Disks[1]), b);
  // The member's data starts where the partition does, at sector 64. The size comes from the
  // header and is in bytes, 512000, which is less than the partition holds.
  EXPECT_EQ(i.Disks[1].Offset, 64 * 512);
  EXPECT_EQ(i.Disks[1].Size, 512000);
  EXPECT_EQ(i.Size, 2 * 512000);
  EXPECT_EQ(i.Status, rsGood);
  EXPECT_EQ(reads["mem0"].front().sector, 64 + 1992);
  EXPECT_EQ(reads["mem0"].front().count, 8);
}

TEST_F(OldRaidTest, AppleLevelsAndChunkTexts) {
  struct Row {
    const char* level;
    const char* chunk;
    TRaidType type;
    int32_t block;
  };
  // The chunk is a decimal number or a hexadecimal one after 0x or 0X, so 0x8000 gives 32768. A
  // text with other characters, without digits or too large for the 32-bit block size gives 0, and
  // the set is still reported.
  const Row rows[] = {
      {"Stripe", "32768", rt0, 32768}, {"Stripe", "0x8000", rt0, 32768}, {"Stripe", "0X10000", rt0, 65536},
      {"Stripe", "32k", rt0, 0},       {"Stripe", "0x", rt0, 0},         {"Stripe", "99999999999", rt0, 0},
      {"Mirror", "", rt1, 0},          {"Concat", "", rtJbod, 0},        {"RAID5", "", rtAuto, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.level) + " " + r.chunk);
    Reset();
    AppleDisk(2048, AppleMember("S", "M", r.level, r.chunk, {"M", "N"}));
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadApple(raids, -1));
    EXPECT_EQ(raids[0].RaidType, r.type);
    EXPECT_EQ(raids[0].BlockSize, r.block);
    ASSERT_EQ(raids[0].Disks.size(), 2u);
    EXPECT_EQ(Drive(raids[0].Disks[1]), -1);  // N was not found
    ASSERT_EQ(autodetect->EngineerItems().size(), 1u);
    EXPECT_EQ(autodetect->EngineerItems()[0].OndiskRaidType, r.level);
    // Reset does not touch what the detector has collected. Without this the items of earlier rows
    // would still be there when the next row expects exactly one.
    autodetect->Clear();
  }
}

TEST_F(OldRaidTest, AppleMirrorOfStripesIsOneSetOfFourInGroupsOfTwo) {
  // The outer header is the same on all four disks and leaves its own member id empty. Which inner
  // set a disk belongs to is told by the inner header, whose set id appears in the outer list.
  const Bytes outer = AppleMember("OUTER", "", "Mirror", "", {"IN-1", "IN-2"});
  std::vector<int32_t> d;
  // Disks listed with the second inner set first: the order comes from the
  // outer set's list.
  d.push_back(AppleDisk(4096, AppleMember("IN-2", "C", "Stripe", "32768", {"C", "D"}, 1 << 19), outer));
  d.push_back(AppleDisk(4096, AppleMember("IN-2", "D", "Stripe", "32768", {"C", "D"}, 1 << 19), outer));
  d.push_back(AppleDisk(4096, AppleMember("IN-1", "A", "Stripe", "32768", {"A", "B"}, 1 << 19), outer));
  d.push_back(AppleDisk(4096, AppleMember("IN-1", "B", "Stripe", "32768", {"A", "B"}, 1 << 19), outer));
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadApple(raids, -1));
  ASSERT_EQ(raids.size(), 1u);
  const TRaidInfo& i = raids[0];
  // A mirror of two stripe sets: every block lies on one member of each
  // set, so it is read as a mirror of stripes, not a stripe of mirrors.
  EXPECT_EQ(i.RaidType, rt01);
  EXPECT_EQ(i.DisksInGroup, 2);
  EXPECT_EQ(i.BlockSize, 32768);
  ASSERT_EQ(i.Disks.size(), 4u);
  // IN-1 comes first in the outer list, so its members A and B, added third and fourth, take
  // places 0 and 1. C and D of IN-2 follow.
  EXPECT_EQ(Drive(i.Disks[0]), d[2]);
  EXPECT_EQ(Drive(i.Disks[1]), d[3]);
  EXPECT_EQ(Drive(i.Disks[2]), d[0]);
  EXPECT_EQ(Drive(i.Disks[3]), d[1]);
  // Two members of 524288 bytes make one stripe set of 1 MiB. The second set is a copy and adds
  // nothing to the size.
  EXPECT_EQ(i.Size, 2 * (1 << 19));
  EXPECT_EQ(i.Status, rsGood);
}

TEST_F(OldRaidTest, ApplePropertyListShapes) {
  appleraid::THeader h;
  h.MemberUUID = "SELF";
  struct Row {
    const char* name;
    std::string plist;
    std::vector<std::string> members;
    std::string setName;
  };
  // The parser is called directly, without a disk. Line breaks and indents make no difference, and
  // a list is accepted without the closing dict tag. A members key followed by a plain string
  // instead of an array yields no members.
  const Row rows[] = {
      {"one line", "<dict><key>AppleRAID-Members</key><array><string>A</string><string>B</string></array></dict>",
       {"A", "B"}, ""},
      {"pretty printed",
       "<dict>\n\t<key>AppleRAID-SetName</key>\n\t<string>Card</string>\n\t<key>AppleRAID-Members</key>\n\t<array>\n"
       "\t\t<string>A</string>\n\t\t<string>B</string>\n\t</array>\n</dict>\n",
       {"A", "B"}, "Card"},
      {"an empty member is this one", "<dict><key>AppleRAID-Members</key><array><string></string><string>B</string></array>",
       {"SELF", "B"}, ""},
      {"no array", "<dict><key>AppleRAID-Members</key><string>A</string></dict>", {}, ""},
      {"the first list counts",
       "<key>AppleRAID-Members</key><array><string>A</string></array><key>AppleRAID-Members</key><array><string>Z</string></array>",
       {"A"}, ""},
      {"unknown keys", "<dict><key>Other</key><string>x</string><key>AppleRAID-SetName</key><string>N</string></dict>",
       {}, "N"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    h.Plist = r.plist;
    const appleraid::TSet s = appleraid::ParseSet(h, false);
    EXPECT_EQ(s.Partitions, r.members);
    EXPECT_EQ(s.DisksInGroup, int32_t(r.members.size()));
    EXPECT_EQ(s.Name, r.setName);
  }
}

TEST_F(OldRaidTest, AppleHeadersThatLie) {
  // A header whose member list is endless is cut; one at a partition
  // shorter than a block, or running off the disk, is not read at all.
  std::string many = "<dict><key>AppleRAID-Members</key><array>";
  for (int k = 0; k < 1000; ++k) many += "<string>m" + std::to_string(k) + "</string>";
  many += "</array></dict>";
  // The cut after 3900 bytes leaves 189 whole entries, m0 to m188, and no closing tag, so the end
  // of the list has to come from the end of the text.
  AppleDisk(2048, oldgen::AppleHeader("S", "m0", 0, many.substr(0, 3900)));
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadApple(raids, -1));
  EXPECT_LE(raids[0].Disks.size(), 256u);

  Reset();
  Bytes img(kDisk, 0);
  // The first partition has 7 sectors where a header block needs 8. The second starts at sector
  // 8184, so its 64 sectors pass the end at 8192. The third wraps round: its start plus 64 gives
  // 59 in 64 bits, which a simple comparison of the end would accept.
  AddDisk(img, {Partition(64, 7, {ptAppleRaid}), Partition(kSectors - 8, 64, {ptAppleRaid}),
                Partition(~uint64_t{0} - 4, 64, {ptAppleRaid})});
  raids.clear();
  EXPECT_FALSE(autodetect->ReadApple(raids, -1));
  EXPECT_TRUE(reads["mem0"].empty());
}

// ---------------------------------------------------------------- Areca

TEST_F(OldRaidTest, ArecaTwoVolumesOverFourMembers) {
  // The volumes sit in slots 0 and 5, so the empty slots between them must not end the search.
  // Only the first disk carries them; the other two have just their head and still become members
  // of both volumes.
  const std::vector<std::pair<int, oldgen::ArecaVolume>> vols = {
      {0, {"Parity", 3, 3000, 0, 128}}, {5, {"Fast", 0, 1000, 2, 64}}};
  std::vector<int32_t> d;
  // Places listed out of order, the one at place 1 absent.
  d.push_back(ArecaDisk(4, 7, 2, "Set", vols));
  d.push_back(ArecaDisk(4, 7, 0, "Set", {}));
  d.push_back(ArecaDisk(4, 7, 3, "Set", {}));
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadAreca(raids, -1));
  ASSERT_EQ(raids.size(), 2u);
  const TRaidInfo& p = raids[0];
  const TRaidInfo& f = raids[1];
  EXPECT_EQ(p.RaidType, rt5);
  EXPECT_EQ(p.BlockOrder, rboLeftSynchronous);
  EXPECT_EQ(p.BlockSize, 65536);
  EXPECT_EQ(p.Name, "Parity");
  EXPECT_EQ(p.Size, 3000 * 512);
  EXPECT_EQ(p.DisksInGroup, 4);
  EXPECT_EQ(f.RaidType, rt0);
  EXPECT_EQ(f.BlockSize, 32768);
  ASSERT_EQ(p.Disks.size(), 4u);
  ASSERT_EQ(f.Disks.size(), 4u);
  // Indexed by place: d[1] was written for place 0, d[0] for place 2 and d[2] for place 3.
  const int32_t want[] = {d[1], -1, d[0], d[2]};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(Drive(p.Disks[k]), want[k]);
    EXPECT_EQ(Drive(f.Disks[k]), want[k]);
    // A start of 0 still lies past the controller's own area.
    EXPECT_EQ(p.Disks[k].Offset, 266240);
    // A start counts in units of 262144 bytes and the 266240 bytes at the front are added to it,
    // so a start of 2 gives 790528.
    EXPECT_EQ(f.Disks[k].Offset, 2 * 262144 + 266240);
    // Each volume's sectors are shared among the members that hold data: 3000 / (4 - 1) = 1000 for
    // parity and 1000 / 4 = 250 for the stripe.
    EXPECT_EQ(p.Disks[k].Size, 1000 * 512);
    EXPECT_EQ(f.Disks[k].Size, 250 * 512);
  }
  // The same absent member leaves the parity volume readable and breaks the stripe, so the status
  // belongs to the volume and not to the whole set.
  EXPECT_EQ(p.Status, rsRecoverable);
  EXPECT_EQ(f.Status, rsBroken);
}

TEST_F(OldRaidTest, ArecaLevelCodes) {
  struct Row {
    uint8_t code;
    uint16_t disks;
    TRaidType type;
    TRaidBlockOrder order;
  };
  // Code 1 depends on the disk count: two disks are a mirror, three are rt1e with near copies. An
  // unknown code still gives a volume with all its places.
  const Row rows[] = {{0, 2, rt0, rboNone},   {1, 2, rt1, rboNone},         {1, 3, rt1e, rboNear},
                      {2, 3, rt4, rboRightParity}, {3, 3, rt5, rboLeftSynchronous}, {4, 4, rt6, rboAreca},
                      {9, 3, rtAuto, rboNone}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.code) + " on " + std::to_string(r.disks));
    Reset();
    ArecaDisk(r.disks, 1, 0, "S", {{0, {"V", r.code, 600, 0, 128}}});
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadAreca(raids, -1));
    EXPECT_EQ(raids[0].RaidType, r.type);
    EXPECT_EQ(raids[0].BlockOrder, r.order);
    EXPECT_EQ(raids[0].Disks.size(), r.disks);
  }
}

// Both sets have id 9 and a disk at place 0, so only the name separates them. The numbers expected
// below are registry indexes in the order added: the disk at index 2 takes place 1 of Left before
// the one at index 3, and place 1 of Right stays empty.
TEST_F(OldRaidTest, ArecaSetsAreKeptApartByIdAndName) {
  ArecaDisk(2, 9, 0, "Left", {{0, {"L", 0, 100, 0, 128}}});
  ArecaDisk(2, 9, 0, "Right", {{0, {"R", 0, 100, 0, 128}}});
  ArecaDisk(2, 9, 1, "Left", {});
  ArecaDisk(2, 9, 1, "Left", {});  // a second disk at a taken place is no member
  ArecaDisk(0, 9, 1, "Right", {});  // no disk count: no member record
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadAreca(raids, -1));
  ASSERT_EQ(raids.size(), 2u);
  EXPECT_EQ(raids[0].Name, "L");
  EXPECT_EQ(Drive(raids[0].Disks[1]), 2);
  EXPECT_EQ(raids[1].Name, "R");
  EXPECT_EQ(Drive(raids[1].Disks[1]), -1);
}

TEST_F(OldRaidTest, ArecaSetFormsFromALaterMemberWithVolumes) {
  // The first member seen has lost its volume records; the next has them.
  ArecaDisk(2, 3, 0, "S", {});
  const int32_t b = ArecaDisk(2, 3, 1, "S", {{0, {"V", 0, 100, 0, 128}}});
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadAreca(raids, -1));
  ASSERT_EQ(raids.size(), 1u);
  EXPECT_EQ(Drive(raids[0].Disks[0]), -1);
  EXPECT_EQ(Drive(raids[0].Disks[1]), b);
  // A member count past any controller is no record.
  Reset();
  ArecaDisk(60000, 3, 0, "S", {{0, {"V", 0, 100, 0, 128}}});
  raids.clear();
  EXPECT_FALSE(autodetect->ReadAreca(raids, -1));
}

TEST_F(OldRaidTest, ServiceInfoStopsAtTheDriveWithAnArecaSet) {
  const int32_t plain = AddDisk(Bytes(kDisk, 0));
  const int32_t member = ArecaDisk(2, 1, 0, "S", {{0, {"V", 0, 100, 0, 128}}});
  const int32_t third = ArecaDisk(2, 1, 1, "S", {});
  // Starts the record of reads afresh, so that an empty list for the third disk speaks for the
  // call below alone.
  reads.clear();
  EXPECT_TRUE(autodetect->DisksHaveServiceInfo({plain, member, third}));
  EXPECT_TRUE(reads[drives.Get(third)->Drive].empty());
}

// ---------------------------------------------------------------- GEOM Vinum

TEST_F(OldRaidTest, VinumLinesAsTheyAreWritten) {
  // Both drives carry this same text. Keywords count in either case and after leading blanks. The
  // subdisks of vol0.p0 are listed in reverse, so their order must come from plexoffset. The plex
  // with an unknown organisation, the one without a name and the subdisk without a plex are
  // dropped, which leaves three sets.
  const std::string config =
      "volume vol0\n"
      "plex name vol0.p0 org striped 512s vol vol0\n"
      "sd name vol0.p0.s1 drive d2 len 1000s driveoffset 265s plex vol0.p0 plexoffset 512s\n"
      "sd name vol0.p0.s0 drive d1 len 1000s driveoffset 265s plex vol0.p0 plexoffset 0s\n"
      "  PLEX name r5 org raid5 128s\n"
      "sd name r5.s0 drive d1 len 12x driveoffset 1265s plex r5 plexoffset 0s\n"
      "sd name r5.s1 drive gone len 100s driveoffset 1265s plex r5 plexoffset 128s\n"
      "plex name cat org concat vol myvol\n"
      "plex name odd org spiral vol x\n"
      "plex org concat\n"
      "sd name lost drive d1 len 10s\n";
  const int32_t d1 = VinumDisk("d1", config);
  const int32_t d2 = VinumDisk("d2", config);
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadVinum(raids, -1));
  ASSERT_EQ(raids.size(), 3u);  // both copies on both drives, each object once
  const TRaidInfo& s = raids[0];
  EXPECT_EQ(s.Manufacturer, rmVinum);
  EXPECT_EQ(s.RaidType, rt0);
  EXPECT_EQ(s.BlockSize, 512 * 512);
  EXPECT_EQ(s.Name, "vol0");
  ASSERT_EQ(s.Disks.size(), 2u);
  EXPECT_EQ(Drive(s.Disks[0]), d1);
  EXPECT_EQ(Drive(s.Disks[1]), d2);
  EXPECT_EQ(s.Disks[0].Offset, 265 * 512);
  EXPECT_EQ(s.Disks[0].Size, 1000 * 512);
  EXPECT_EQ(s.Size, 2 * 1000 * 512);
  const TRaidInfo& r = raids[1];
  EXPECT_EQ(r.RaidType, rt5);
  EXPECT_EQ(r.BlockOrder, rboLeftAsynchronous);
  // A plex without a volume goes by its own name.
  EXPECT_EQ(r.Name, "r5");
  ASSERT_EQ(r.Disks.size(), 2u);
  EXPECT_EQ(r.Disks[0].Size, 0);  // "12x" is no number
  EXPECT_EQ(Drive(r.Disks[1]), -1);
  // The text gives this subdisk an offset and a length, but its drive is absent, so both stay 0.
  EXPECT_EQ(r.Disks[1].Offset, 0);
  EXPECT_EQ(r.Disks[1].Size, 0);
  EXPECT_EQ(raids[2].RaidType, rtJbod);
  EXPECT_EQ(raids[2].Name, "myvol");  // not "org", the word after "myvol "
  EXPECT_TRUE(raids[2].Disks.empty());
}

TEST_F(OldRaidTest, VinumMirrorsAndEqualPlaces) {
  struct Row {
    const char* org;
    int subdisks;
    TRaidType type;
    size_t members;
    int32_t group;
  };
  // All subdisks lie on the one drive d, so a mirror's members are counted by subdisk and not by
  // drive. The short forms m and s stand for the same organisations as the long words.
  const Row rows[] = {{"mirror", 2, rt1, 2, 2}, {"m", 3, rt1, 3, 3}, {"mirror", 4, rt1, 4, 4},
                      {"concat", 3, rtJbod, 1, 1}, {"s 128s", 3, rt0, 1, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.org) + " x" + std::to_string(r.subdisks));
    Reset();
    // Every subdisk at plex offset 0: copies in a mirror (a mirror of all
    // of them, however many), one column else.
    std::string config = std::string("plex name p org ") + r.org + "\n";
    for (int k = 0; k < r.subdisks; ++k)
      config += "sd name p.s" + std::to_string(k) + " drive d plex p len 100s driveoffset 265s plexoffset 0s\n";
    VinumDisk("d", config);
    TRaidsInfo raids;
    ASSERT_TRUE(autodetect->ReadVinum(raids, -1));
    EXPECT_EQ(raids[0].RaidType, r.type);
    EXPECT_EQ(raids[0].Disks.size(), r.members);
    EXPECT_EQ(raids[0].DisksInGroup, r.group);
  }
}

TEST_F(OldRaidTest, VinumValuesAndNumbers) {
  // A number may end in s. Anything else that is not a plain number, a negative one and one too
  // large for 64 bits all give 0.
  const std::pair<const char*, int64_t> numbers[] = {{"265s", 265}, {"265", 265}, {"12x", 0}, {"", 0},
                                                     {"s", 0},      {"-5s", 0},   {"99999999999999999999", 0}};
  for (const auto& [text, n] : numbers) EXPECT_EQ(vinum::Number(text), n) << text;
  // The key matches in either case and only as a whole word, so xdrive is passed over. Several
  // blanks count as one, and a key that is missing or has nothing after it gives an empty text.
  EXPECT_EQ(vinum::Value("sd NAME a DRIVE  b", "drive"), "b");
  EXPECT_EQ(vinum::Value("sd name a xdrive b drive c", "drive"), "c");
  EXPECT_EQ(vinum::Value("sd name a drive", "drive"), "");
  EXPECT_EQ(vinum::Value("sd name", "len"), "");
}

TEST_F(OldRaidTest, VinumConfigLengthsThatDoNotFit) {
  const std::string config = "plex name p org concat\nsd name s drive d plex p len 10s driveoffset 265s\n";
  for (uint64_t length : {uint64_t{0}, uint64_t{100}, uint64_t{1} << 40, ~uint64_t{0}, uint64_t{1} << 63}) {
    SCOPED_TRACE(length);
    Reset();
    Bytes img(kDisk, 0);
    Put(img, 4096, oldgen::VinumHeader("d", length));
    Bytes text(4096, 0);
    oldgen::Str(text, 0, config);
    Put(img, 4608, text);
    AddDisk(img);
    TRaidsInfo raids;
    // The result is left unchecked on purpose of the loop: what counts is that no length, however
    // large, makes a single read exceed 1025 sectors.
    autodetect->ReadVinum(raids, -1);
    for (const Read& r : reads["mem0"]) EXPECT_LE(r.count, 1025);
  }
  // A text with no end within what was read is taken up to the buffer's end.
  Reset();
  // Filling the disk with x instead of zeros leaves no zero byte behind the text to mark its end.
  // The x run that follows is neither a plex nor a subdisk line, so one set is expected.
  Bytes img(kDisk, 'x');
  Put(img, 4096, oldgen::VinumHeader("d", 1024));
  oldgen::Str(img, 4608, config);
  AddDisk(img);
  TRaidsInfo raids;
  ASSERT_TRUE(autodetect->ReadVinum(raids, -1));
  EXPECT_EQ(raids.size(), 1u);
}

}  // namespace

}  // namespace qmt_oldraid_records_test
