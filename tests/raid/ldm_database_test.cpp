// The dynamic-disk database decoders on hand-made records: variable-length
// fields, the walk over VBLK records and its limits, stripe sizes.
#include <gtest/gtest.h>

#include "raid/windows_ldm.h"
#include "tests/raid/ldm_gen.h"

namespace qmt_ldm_database_test {

namespace {

using ldmgen::Bytes;

// A VMDB sector and the given records, padded to the 64 sectors read.
Bytes Area(const std::vector<Bytes>& records, size_t size = 64 * 512) {
  Bytes b(512, 0);
  ldmgen::Str(b, 0, "VMDB");
  ldmgen::Be(b, 8, ldmgen::kRecord, 4);
  ldmgen::Be(b, 12, 512, 4);
  for (const Bytes& r : records) b.insert(b.end(), r.begin(), r.end());
  b.resize(std::max(b.size(), size));
  return b;
}

Bytes DiskRecord(uint64_t id, const std::string& guid) {
  Bytes d;
  ldmgen::Num(d, id);
  ldmgen::Text(d, "Disk");
  ldmgen::Text(d, guid);
  return ldmgen::Vblk(1, 1, 0, '4', 3, d);
}

TEST(LdmDatabase, VariableNumbersAndStrings) {
  struct Row {
    Bytes id;  // the object id field as stored
    uint64_t value;
  } rows[] = {
      {{0}, 0},
      {{1, 0x2A}, 42},
      {{2, 0x01, 0x00}, 256},
      {{8, 0, 0, 0, 0, 0, 0, 0x01, 0x02}, 258},
      // Longer than eight bytes: 0, and the fields after it still line up.
      {{9, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const Row& r : rows) {
    Bytes d = r.id;
    ldmgen::Text(d, "Disk");
    ldmgen::Text(d, "  guid-text\0tail");
    ldm::TDatabase db;
    ASSERT_TRUE(ldm::DecodeDatabase(Area({ldmgen::Vblk(1, 1, 0, '4', 3, d)}), 512, db));
    ASSERT_EQ(db.Disks.size(), 1u);
    EXPECT_EQ(db.Disks[0].ObjectId, r.value);
    EXPECT_EQ(db.Disks[0].GUID, "guid-text");
  }
}

TEST(LdmDatabase, TheWalkEndsWhereRecordsOrTheBufferEnd) {
  // An entry longer than its record ends that record; the next one counts.
  Bytes tooLong = DiskRecord(1, "a");
  ldmgen::Be(tooLong, 0x14, ldmgen::kRecord, 4);
  // A record without its signature ends the walk.
  Bytes blank(ldmgen::kRecord, 0);
  struct Row {
    const char* name;
    std::vector<Bytes> records;
    std::vector<uint64_t> ids;
  } rows[] = {
      {"all read", {DiskRecord(1, "a"), DiskRecord(2, "b")}, {1, 2}},
      {"entry past its record", {tooLong, DiskRecord(2, "b")}, {2}},
      {"no signature", {DiskRecord(1, "a"), blank, DiskRecord(3, "c")}, {1}},
      {"an id seen before", {DiskRecord(1, "a"), DiskRecord(1, "b")}, {1}},
  };
  for (const Row& r : rows) {
    ldm::TDatabase db;
    ASSERT_TRUE(ldm::DecodeDatabase(Area(r.records), 512, db)) << r.name;
    std::vector<uint64_t> ids;
    for (const ldm::TDisk& d : db.Disks) ids.push_back(d.ObjectId);
    EXPECT_EQ(ids, r.ids) << r.name;
  }
  // A database whose header is not sound gives nothing.
  for (auto [size, first] : {std::pair{0, 512}, {128, 0}}) {
    Bytes b = Area({DiskRecord(1, "a")});
    ldmgen::Be(b, 8, uint64_t(size), 4);
    ldmgen::Be(b, 12, uint64_t(first), 4);
    ldm::TDatabase db;
    EXPECT_FALSE(ldm::DecodeDatabase(b, 512, db));
  }
}

// The last record of the 64 sectors read holds a partition entry of a
// sound length whose name claims more bytes than are left: the fields after
// it would run past the buffer. The entry is dropped, and nothing outside
// the buffer is read (the sanitizer build watches); an entry that ends just
// inside is kept.
TEST(LdmDatabase, AnEntryRunningPastTheBufferIsDropped) {
  const size_t fields = 1 + 2 + 12 + 8 + 8 + 3 + 2 + 2 + 2;  // after the name's text
  for (int nameLength = 60; nameLength <= 255; nameLength += 13) {
    Bytes d;
    ldmgen::Num(d, 7);
    d.push_back(static_cast<uint8_t>(nameLength));
    d.resize(d.size() + size_t(nameLength), 'n');
    ldmgen::Zeros(d, 12);
    ldmgen::Fixed(d, 100, 8);
    ldmgen::Fixed(d, 0, 8);
    ldmgen::Num(d, 2048);
    ldmgen::Num(d, 1);
    ldmgen::Num(d, 2);
    ldmgen::Num(d, 0);
    Bytes rec = ldmgen::Vblk(1, 1, 0x08, '3', 3, Bytes(d.begin(), d.begin() + 40));
    ldmgen::Be(rec, 0x14, 16, 4);  // the entry claims 16 bytes, well inside its record
    Bytes area = Area({});
    area.resize(size_t(64 * 512 - ldmgen::kRecord));
    area.insert(area.end(), rec.begin(), rec.end());
    // The bytes the fields need that still lie inside the buffer.
    const size_t room = ldmgen::kRecord - 0x18;
    for (size_t k = 40; k < d.size() && k < room; ++k) area[area.size() - room + k] = d[k];
    ldmgen::Be(area, 12, uint64_t(64 * 512 - ldmgen::kRecord), 4);
    ldm::TDatabase db;
    ASSERT_TRUE(ldm::DecodeDatabase(area, 512, db));
    const bool fits = 2 + size_t(nameLength) + fields - 3 <= room;
    EXPECT_EQ(db.Partitions.size(), fits ? 1u : 0u) << nameLength;
  }
}

TEST(LdmDatabase, StripeSizes) {
  struct Row {
    uint64_t stored;
    int32_t bps;
    int32_t bytes;
  } rows[] = {
      {128, 512, 65536}, {1, 512, 512},   {uint64_t(1) << 21, 512, 1 << 30}, {0, 512, 0},
      {~uint64_t(0), 512, 0}, {96, 512, 0}, {uint64_t(1) << 22, 512, 0},      {uint64_t(1) << 21, 4096, 0},
      {16, 4096, 65536},
  };
  for (const Row& r : rows) EXPECT_EQ(ldm::StripeBytes(r.stored, r.bps), r.bytes) << r.stored << " / " << r.bps;
}

TEST(LdmDatabase, PrivHeadAndTocBlock) {
  ldmgen::Disk k{1, "Disk1", "6d0e5a3c-1f2b-11e9-9c4b-00155d0a0100"};
  ldmgen::Group g;
  ldm::TPrivHead ph;
  ASSERT_TRUE(ldm::DecodePrivHead(ldmgen::PrivHead(k, g, 63, 1000, 2000), ph));
  EXPECT_EQ(ph.DiskGUID, k.guid);
  EXPECT_EQ(ph.LogicalDiskStart, 63u);
  EXPECT_EQ(ph.Toc[0], 2u);
  EXPECT_FALSE(ldm::DecodePrivHead(Bytes(512, 0), ph));
  EXPECT_FALSE(ldm::DecodePrivHead(Bytes(200, 'P'), ph));
  uint64_t at = 0;
  EXPECT_TRUE(ldm::IsTocBlock(ldmgen::TocBlock(), at));
  EXPECT_EQ(at, 17u);
  for (uint64_t bad : {uint64_t(0), ~uint64_t(0)}) {
    Bytes t = ldmgen::TocBlock();
    ldmgen::Be(t, 0x2E, bad, 8);
    EXPECT_FALSE(ldm::IsTocBlock(t, at));
  }
}

}  // namespace

}  // namespace qmt_ldm_database_test
