// Storage Spaces: pools made by the test generator in sgdisk partitions,
// their virtual disks read back equal to the FAT32 photo volume they hold
// (no Linux tool reads this format, so the bytes are the check), and the
// decoding steps on their own for the cases images cannot show cheaply.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers/e_uWSS.h"
#include "tests/containers/wss_gen.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_wss_test {

namespace {

using wssgen::Bytes;

const Bytes kPool = wssgen::Guid(0xa1a2a3a4, 0xb1b2b3b4, 0xc1c2c3c4, 0xd1d2d3d4);
Bytes MemberGuid(int i) { return wssgen::Guid(0x5eed1100u + unsigned(i), 0x12345678, 0x9abcdef0, 0x0fedcba9); }
const Bytes kDiskGuid = wssgen::Guid(0x76543210, 0xfedcba98, 0x13579bdf, 0x2468ace0);

struct Case {
  const char* name;
  uint8_t resiliency;  // 1 simple, 2 mirror, 3 parity
  uint8_t columns, copies, version;
  int members;
  uint8_t sectorExp;   // 9: 512-byte pool, else 4096
  int removed;         // member left out, -1 none
  int64_t recordGap;   // empty slots between records: a database over several chunks
  TRaidType type;
};

std::vector<Case> Cases() {
  return {
      {"simple_2col_v8", 1, 2, 1, 8, 2, 9, -1, 0, rt0},
      {"simple_2col_long_database", 1, 2, 1, 6, 2, 9, -1, 300, rt0},
      {"simple_2col_4k_v5", 1, 2, 1, 5, 2, 12, -1, 0, rt0},
      {"mirror_2way_v3", 2, 1, 2, 3, 2, 9, -1, 0, rt1},
      {"mirror_2way_v8_without_first", 2, 1, 2, 8, 2, 9, 0, 0, rt1},
      {"mirror_2way_4k_without_second", 2, 1, 2, 6, 2, 12, 1, 0, rt1},
      {"parity_3col_v11", 3, 3, 1, 11, 3, 9, -1, 0, rt5},
      {"parity_3col_4k", 3, 3, 1, 8, 3, 12, -1, 0, rt5},
      {"parity_3col_without_middle", 3, 3, 1, 11, 3, 9, 1, 0, rt5},
  };
}

class WssImagesTest : public MdServicesTest {
 protected:
  void SetUp() override {
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_FALSE(src.empty());
    dir = testkit::TempDir("wss");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::vector<std::string> Write(const Case& c) {
    stripe::Setup s{rt0, rboNone, c.members, 0, 262144, ""};
    if (c.resiliency == 2) s.type = rt1;
    if (c.resiliency == 3) s.type = rt5, s.order = rboLeftSynchronous;
    const stripe::Layout l = stripe::Make(s, src);
    std::vector<Bytes> entries;
    entries.push_back(wssgen::PoolEntry(c.version >= 4 ? 4 : 3, kPool, "Pool", c.sectorExp));
    for (int i = 0; i < c.members; ++i)
      entries.push_back(wssgen::DiskEntry(2, uint32_t(i + 1), MemberGuid(i), "Disk" + std::to_string(i)));
    wssgen::VDisk v;
    v.version = c.version;
    v.guid = kDiskGuid;
    v.size = c.version < 6 ? 1 : 64 << 20;
    v.resiliency = c.resiliency;
    v.copies = c.copies;
    v.columns = c.columns;
    entries.push_back(wssgen::VDiskEntry(v));
    for (int i = 0; i < c.members; ++i) entries.push_back(wssgen::SlabEntry(2, {1, 0, uint32_t(i), uint32_t(i + 1), 0}));
    const std::vector<Bytes> records = wssgen::Records(entries);
    std::vector<std::string> paths;
    for (int i = 0; i < c.members; ++i) {
      wssgen::Member m;
      m.poolGuid = kPool;
      m.memberGuid = MemberGuid(i);
      m.records = records;
      m.recordGap = c.recordGap;
      m.partitionBytes = 3 * wssgen::kSlab;
      m.data.push_back({2 * wssgen::kSlab, l.members[size_t(i)]});
      const std::string p = dir + "/" + c.name + "_" + std::to_string(i) + ".img";
      EXPECT_TRUE(wssgen::WriteImage(p, m)) << p;
      if (i != c.removed) paths.push_back(p);
    }
    return paths;
  }

  int32_t VirtualDisk() {
    int32_t found = -1, count = 0;
    for (int32_t i = 0; i < drives.Count(); ++i) {
      const PDriveInfo d = drives.Get(i);
      if (d->DriveTypes.Has(dtWSS) && d->DriveTypes.Has(dtPhysical)) found = i, ++count;
    }
    EXPECT_EQ(count, 1);
    return found;
  }

  std::string HashOf(int32_t disk) {
    const PDriveInfo d = drives.Get(disk);
    const int64_t bps = d->BytesPerSector;
    std::vector<uint8_t> out(src.size());
    const int64_t sectors = int64_t(src.size()) / bps;
    for (int64_t s = 0; s < sectors; s += 64) {
      const int64_t n = std::min<int64_t>(64, sectors - s);
      if (general.ReadSectors(d, s, n, &out[size_t(s * bps)]) != n * bps) return "short read at " + std::to_string(s);
    }
    return testkit::Sha256(out.data(), out.size());
  }

  std::vector<uint8_t> src;
  std::string dir;
};

TEST_F(WssImagesTest, VirtualDisksReadBackTheVolume) {
  const std::string want = testkit::Sha256(src.data(), src.size());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> paths = Write(c);
    ASSERT_TRUE(drives.Mount(paths));
    const int32_t disk = VirtualDisk();
    ASSERT_GE(disk, 0);
    const PDriveInfo d = drives.Get(disk);
    EXPECT_EQ(d->Serial, TRaidAutodetect::FormatUUID(kDiskGuid, 0, boBigEndian));
    EXPECT_EQ(d->BytesPerSector, c.sectorExp == 9 ? 512 : 4096);
    EXPECT_EQ(d->SectorsCount * d->BytesPerSector, c.version < 6 ? wssgen::kSlab : int64_t(64) << 20);
    EXPECT_EQ(d->RaidInfo.RaidType, c.type);
    EXPECT_EQ(d->RaidInfo.Status, c.removed < 0 ? rsGood : rsRecoverable);
    ASSERT_EQ(d->WSSInfo.Segments.size(), 1u);
    EXPECT_EQ(d->WSSInfo.Segments[0].Raid.Disks.size(), size_t(c.members));
    EXPECT_EQ(HashOf(disk), want);

    // Every member holds the database: one pool, nothing doubled.
    TWSS::TPools pools;
    ASSERT_TRUE(services.wss().ReadPools(pools, -1));
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].Name, "Pool");
    EXPECT_EQ(pools[0].PhysicalDisks.size(), size_t(c.members));
    EXPECT_EQ(pools[0].Volumes.size(), 1u);
    EXPECT_EQ(pools[0].Slabs.size(), size_t(c.members));

    // A partition on the virtual disk reads through the same rows.
    if (d->BytesPerSector == 512) {
      bool fat = false;
      for (int32_t i : d->Volumes) {
        const PDriveInfo v = drives.Get(i);
        if (v && v->FileSystem == fsFAT32) {
          fat = true;
          EXPECT_TRUE(v->DriveTypes.Has(dtWSS));
        }
      }
      EXPECT_TRUE(fat) << "no FAT32 volume on the virtual disk";
    }
    std::vector<int32_t> all;
    for (int32_t n = 0; n < drives.Count(); ++n) all.push_back(n);
    drives.CloseDisks(all);
    general.CloseReadSectorInfo();
  }
}

TEST_F(WssImagesTest, TheMountProbeAnswersForAMemberOnly) {
  const Case c = Cases()[0];
  const std::vector<std::string> paths = Write(c);
  ASSERT_TRUE(drives.Mount(paths));
  int32_t member = -1;
  for (int32_t i = 0; i < drives.Count(); ++i)
    if (drives.IsPhysical(i) && drives.Get(i)->DriveTypes.Has(dtMounted) && !drives.Get(i)->DriveTypes.Has(dtWSS))
      member = i;
  ASSERT_GE(member, 0);
  EXPECT_TRUE(services.wss().DisksHaveServiceInfo({member}));
  const std::string plain = dir + "/plain.img";
  testkit::WriteFile(plain, src.data(), src.size());
  ASSERT_TRUE(drives.Mount(std::vector<std::string>{plain}));
  EXPECT_FALSE(services.wss().DisksHaveServiceInfo({drives.Count() - 1}));
}

// --- The decoding steps on their own ---

// The header's place word says where the GUIDs lie; a header without it is
// read by the zeros of its third GUID. A member GUID whose digits hold
// "0000" must not move the pool.
TEST(WssDatabase, HeaderGuidsFollowThePlaceWordOrTheThirdGuid) {
  const Bytes zeroDigits = wssgen::Guid(0x5eed0000u, 0x12345678, 0x9abcdef0, 0x0fedcba9);
  struct Row {
    bool zeroThird, placeWord;
    const Bytes& memberGuid;
    const char* pool;
    const char* member;
  } rows[] = {
      {true, true, MemberGuid(0), "a1a2a3a4-b1b2b3b4-c1c2c3c4-d1d2d3d4", "5eed1100-12345678-9abcdef0-0fedcba9"},
      {false, true, MemberGuid(0), "a1a2a3a4-b1b2b3b4-c1c2c3c4-d1d2d3d4", "5eed1100-12345678-9abcdef0-0fedcba9"},
      {true, false, MemberGuid(0), "a1a2a3a4-b1b2b3b4-c1c2c3c4-d1d2d3d4", "5eed1100-12345678-9abcdef0-0fedcba9"},
      {false, false, MemberGuid(0), "a1a2a3a4-b1b2b3b4-c1c2c3c4-d1d2d3d4", "5eed1100-12345678-9abcdef0-0fedcba9"},
      {false, true, zeroDigits, "a1a2a3a4-b1b2b3b4-c1c2c3c4-d1d2d3d4", "5eed0000-12345678-9abcdef0-0fedcba9"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.zeroThird ? "pool first" : "pool second") + (r.placeWord ? ", place word" : ""));
    wssgen::Member m;
    m.poolGuid = kPool;
    m.memberGuid = r.memberGuid;
    m.zeroThirdGuid = r.zeroThird;
    m.records = {wssgen::Record(1, 0, 1, Bytes(48, 1))};
    int64_t last = 0;
    Bytes area = wssgen::DatabaseArea(m, last);
    area.resize(16 * 512);
    if (!r.placeWord) area[8] = area[9] = 0;
    std::string pool, member;
    int64_t R = 0, V = 0;
    EXPECT_TRUE(TWSS::DecodeSpaceHeader(area, 512, pool, member, R, V));
    EXPECT_EQ(pool, r.pool);
    EXPECT_EQ(member, r.member);
    EXPECT_EQ(R, 64);
  }
}

TEST(WssDatabase, EntriesAreRebuiltInPartOrderAndAMissingPartShortensThem) {
  Bytes entry(48 * 3);
  for (size_t i = 0; i < entry.size(); ++i) entry[i] = uint8_t(i);
  struct Row {
    std::vector<uint16_t> stored;  // parts in the order stored
    size_t length;
  } rows[] = {{{2, 0, 1}, 144}, {{1, 2, 0}, 144}, {{2, 0}, 96}, {{1, 2}, 96}};
  for (const Row& r : rows) {
    TWSS::TInnerSDBBs records;
    Bytes chunk;
    for (uint16_t p : r.stored) {
      const Bytes rec = wssgen::Record(7, p, 3, entry);
      chunk.insert(chunk.end(), rec.begin(), rec.end());
    }
    const Bytes noise = wssgen::Record(0, 0, 1, entry);  // id 0: no record
    chunk.insert(chunk.end(), noise.begin(), noise.end());
    TWSS::CollectRecords(chunk, 64, records);
    ASSERT_EQ(records.size(), r.stored.size());
    const TWSS::TSDBBs out = TWSS::Reassemble(records);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), r.length);
    // The parts present follow each other in part order.
    size_t at = 0;
    for (uint16_t p = 0; p < 3; ++p) {
      if (std::find(r.stored.begin(), r.stored.end(), p) == r.stored.end()) continue;
      EXPECT_EQ(out[0][at], uint8_t(p * 48));
      at += 48;
    }
  }
}

TEST(WssDatabase, TheWholeDatabaseAreaIsScanned) {
  struct Row {
    int64_t R, V;
    int32_t B;
    int64_t partition;
    int64_t chunks;
  } rows[] = {
      {64, 100, 512, 1 << 21, 1},
      {64, 2048, 512, 1 << 21, 1},
      {64, 2049, 512, 1 << 21, 2},             // one record past the first chunk
      {64, 8192, 4096, 1 << 21, 1},
      {64, 65536, 512, 1 << 21, 32},
      {4096, 0x7FFFFFFF, 512, 1 << 21, 4096},  // never past the 512 MiB before the first slab
      {4096, 0x7FFFFFFF, 4096, 1 << 21, 512},
      {64, 65536, 512, 1000, 4},               // nor past the partition
      {0, 10, 512, 1 << 21, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(TWSS::DatabaseChunks(r.R, r.V, r.B, r.partition), r.chunks) << r.R << " x " << r.V << " / " << r.B;
}

TWSS::TPool Parse(const std::vector<Bytes>& entries) {
  TWSS::TSDBBs e(entries.begin(), entries.end());
  return TWSS::ParseDatabaseEntries(e, "pool");
}

TEST(WssDatabase, VirtualDiskLayoutsFollowResiliencyCopiesAndColumns) {
  struct Row {
    uint8_t version, resiliency, columns, copies;
    bool accepted;
    TRaidType type;
    int32_t columnsAfter;
  } rows[] = {
      {11, 2, 2, 2, true, rt01, 4}, {8, 2, 3, 2, true, rt1e, 3}, {8, 2, 4, 2, true, rt10, 4},
      {8, 2, 1, 2, true, rt1, 2},   {11, 2, 1, 2, true, rt1, 2}, {5, 2, 2, 3, true, rt1, 3},
      {3, 1, 2, 1, true, rt0, 2},   {6, 3, 3, 1, true, rt5, 3},  {8, 4, 2, 1, false, rtAuto, 0},
      {8, 1, 0, 1, false, rtAuto, 0}, {8, 1, 2, 0, false, rtAuto, 0},
  };
  for (const Row& r : rows) {
    wssgen::VDisk v;
    v.version = r.version;
    v.guid = kDiskGuid;
    v.resiliency = r.resiliency;
    v.columns = r.columns;
    v.copies = r.copies;
    const TWSS::TPool p = Parse({wssgen::VDiskEntry(v)});
    SCOPED_TRACE(int(r.version) * 1000 + r.resiliency * 100 + r.columns * 10 + r.copies);
    ASSERT_EQ(p.Volumes.size(), r.accepted ? 1u : 0u);
    if (!r.accepted) continue;
    EXPECT_EQ(p.Volumes[0].RaidType, r.type);
    EXPECT_EQ(p.Volumes[0].ColumnsCount, r.columnsAfter);
    EXPECT_EQ(p.Volumes[0].Name, "Photos");
  }
  // Without a name or a GUID there is no virtual disk.
  wssgen::VDisk v;
  v.guid = kDiskGuid;
  v.name = "";
  EXPECT_TRUE(Parse({wssgen::VDiskEntry(v)}).Volumes.empty());
}

TEST(WssDatabase, SizesAndSectorSizesByEntryVersion) {
  struct SizeRow {
    uint8_t version;
    uint64_t stored, bytes;
  } sizes[] = {{5, 4, 1073741824}, {3, 1, 268435456}, {6, 4, 4}, {11, 1 << 30, 1 << 30}};
  for (const SizeRow& r : sizes) {
    wssgen::VDisk v;
    v.version = r.version;
    v.guid = kDiskGuid;
    v.size = r.stored;
    const TWSS::TPool p = Parse({wssgen::VDiskEntry(v)});
    ASSERT_EQ(p.Volumes.size(), 1u);
    EXPECT_EQ(p.Volumes[0].Size, r.bytes) << int(r.version);
  }
  struct SectorRow {
    uint8_t version, exponent;
    int32_t bps;
  } sectors[] = {{4, 9, 512}, {3, 9, 512}, {4, 12, 4096}, {4, 10, 4096}};
  for (const SectorRow& r : sectors)
    EXPECT_EQ(Parse({wssgen::PoolEntry(r.version, kPool, "P", r.exponent)}).BytesPerSector, r.bps);
}

TEST(WssDatabase, TwoCopiesOfOneDatabaseMakeOnePool) {
  wssgen::VDisk v;
  v.guid = kDiskGuid;
  const std::vector<Bytes> entries = {wssgen::PoolEntry(4, kPool, "P", 9), wssgen::DiskEntry(2, 1, MemberGuid(0), "A"),
                                      wssgen::VDiskEntry(v), wssgen::SlabEntry(1, {1, 0, 0, 1, 0}),
                                      wssgen::SlabEntry(2, {1, 1, 0, 1, 1})};
  TWSS::TPools pools;
  TWSS::MergePool(pools, Parse(entries));
  TWSS::MergePool(pools, Parse(entries));
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].PhysicalDisks.size(), 1u);
  EXPECT_EQ(pools[0].Volumes.size(), 1u);
  ASSERT_EQ(pools[0].Slabs.size(), 2u);
  EXPECT_EQ(pools[0].Slabs[1].Offset, 1u);
  EXPECT_EQ(pools[0].Slabs[1].Slab, 1u);
}

// --- Rows of slabs as segments ---

class WssSegmentsTest : public MdServicesTest {
 protected:
  int32_t AddMember(int64_t sectors) {
    TDriveInfo d;
    TDrives::ClearInfo(d);
    d.Drive = d.Caption = "member" + std::to_string(drives.Count());
    d.DriveTypes = {dtVolume};
    d.BytesPerSector = 512;
    d.SectorsCount = sectors;
    return drives.Add(d);
  }
};

TEST_F(WssSegmentsTest, RowsAreSortedPlacedAndKeepTheirFoundMembers) {
  const int32_t a = AddMember(int64_t(6) << 20), b = AddMember(int64_t(6) << 20), c = AddMember(int64_t(6) << 20);
  TWSS::TPool pool;
  pool.BytesPerSector = 512;
  for (auto [n, drive] : {std::pair{1, a}, {2, b}, {3, c}, {4, -1}}) {
    TWSS::TPhysicalDisk d;
    d.NumberInPool = n;
    d.DriveNumber = drive;
    pool.PhysicalDisks.push_back(d);
  }
  TWSS::TVolume v;
  v.ID = 9;
  v.Size = uint64_t(4) * wssgen::kSlab;
  v.Name = "V";
  v.RaidType = rt0;
  v.ColumnsCount = 2;
  v.CopiesCount = 1;
  // Row 3 listed before row 0; row 0 column 1 once on a missing member and
  // once on a found one; a slab of another disk and one beyond the columns.
  pool.Slabs = {{9, 0, 1, 0, 3, 5}, {9, 1, 2, 0, 3, 6}, {9, 0, 1, 0, 0, 0},
                {9, 1, 4, 0, 0, 1}, {9, 1, 2, 0, 0, 1}, {8, 0, 3, 0, 0, 0}, {9, 2, 3, 0, 0, 2}};
  TDriveInfo r;
  services.wss().BuildVirtualDisk(drives, pool, v, r);
  ASSERT_EQ(r.WSSInfo.Segments.size(), 2u);
  const TWSSSegment& s0 = r.WSSInfo.Segments[0];
  const TWSSSegment& s1 = r.WSSInfo.Segments[1];
  EXPECT_EQ(s0.Offset, 0);
  EXPECT_EQ(s1.Offset, 1572864);  // row 3 of 256 MiB in 512-byte sectors
  EXPECT_EQ(s0.Size, 1572864);
  EXPECT_EQ(s1.Size, r.SectorsCount - 1572864);
  ASSERT_EQ(s0.Raid.Disks.size(), 2u);
  EXPECT_EQ(s0.Raid.Disks[0].DriveNumber, a);
  EXPECT_EQ(s0.Raid.Disks[0].Offset, 2 * wssgen::kSlab);
  EXPECT_EQ(s0.Raid.Disks[1].DriveNumber, b);
  EXPECT_EQ(s0.Raid.Disks[1].Offset, 3 * wssgen::kSlab);
  EXPECT_EQ(s0.Raid.Disks[1].Size, (int64_t(6) << 20) * 512 - 3 * wssgen::kSlab);
  EXPECT_EQ(s1.Raid.Disks[0].Offset, 7 * wssgen::kSlab);
  EXPECT_EQ(s0.Raid.BlockSize, 262144);
  EXPECT_EQ(r.RaidInfo.Disks.size(), 4u);

  // A two-way mirror over three partitions keeps the first two distinct
  // ones met from the last listed back.
  v.RaidType = rt1;
  v.ColumnsCount = 2;
  v.CopiesCount = 2;
  pool.Slabs = {{9, 0, 1, 0, 0, 0}, {9, 1, 2, 0, 0, 0}, {9, 2, 3, 0, 0, 0}};
  TDriveInfo m;
  services.wss().BuildVirtualDisk(drives, pool, v, m);
  ASSERT_EQ(m.WSSInfo.Segments.size(), 1u);
  ASSERT_EQ(m.WSSInfo.Segments[0].Raid.Disks.size(), 2u);
  EXPECT_EQ(m.WSSInfo.Segments[0].Raid.Disks[0].DriveNumber, c);
  EXPECT_EQ(m.WSSInfo.Segments[0].Raid.Disks[1].DriveNumber, b);
}

TEST_F(WssSegmentsTest, ReadBlocksFollowTheSegments) {
  TWSSInfo info;
  info.Segments = {{0, 100, {}}, {100, 50, {}}, {150, 10, {}}};
  struct Row {
    int64_t start, count;
    std::vector<std::pair<int64_t, int64_t>> blocks;
  } rows[] = {
      {0, 10, {{0, 10}}},
      {95, 10, {{95, 5}, {0, 5}}},
      {90, 70, {{90, 10}, {0, 50}, {0, 10}}},
      {155, 20, {{5, 5}}},
      {160, 5, {}},
      {-1, 5, {}},
  };
  for (const Row& r : rows) {
    const TWSS::TReadBlocks got = TWSS::BuildReadBlocks(info, r.start, r.count);
    ASSERT_EQ(got.size(), r.blocks.size()) << r.start;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].StartingSector, r.blocks[i].first);
      EXPECT_EQ(got[i].SectorCount, r.blocks[i].second);
    }
  }
}

}  // namespace

}  // namespace qmt_wss_test
