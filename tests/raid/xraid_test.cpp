// XRaid composite drives. A test generator splits a disk image (an MBR with
// three partitions, the FAT32 photo volume in the third) into members whose
// byte-wise XOR is the disk, each signed in its second-to-last sector. Which
// sets are joined, the composite's geometry and volumes, and the XOR reads
// over members of different sector sizes, missing and unreadable members.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "raid/e_uXRaid.h"
#include "tests/raid/raid_source.h"
#include "tests/support/testkit.h"

namespace qmt_xraid_test {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kPart1 = 2048, kPartSectors = 2048;  // two small partitions before the volume

// An MBR disk: partitions 1 and 2 filled with a pattern, the volume in 3.
Bytes Disk(const Bytes& volume) {
  const int64_t third = kPart1 + 2 * kPartSectors;
  const int64_t sectors = third + int64_t(volume.size()) / 512 + 2048;  // whole 4096-byte sectors too
  Bytes d(size_t(sectors * 512), 0);
  auto entry = [&](int i, int64_t start, int64_t count, uint8_t type) {
    uint8_t* e = &d[size_t(446 + 16 * i)];
    e[4] = type;
    for (int k = 0; k < 4; ++k) {
      e[8 + k] = uint8_t(start >> (8 * k));
      e[12 + k] = uint8_t(count >> (8 * k));
    }
  };
  entry(0, kPart1, kPartSectors, 0x83);
  entry(1, kPart1 + kPartSectors, kPartSectors, 0x83);
  entry(2, third, int64_t(volume.size()) / 512, 0x0C);
  d[510] = 0x55;
  d[511] = 0xAA;
  for (int64_t i = kPart1 * 512; i < third * 512; ++i) d[size_t(i)] = uint8_t(i * 31 + 7);
  std::memcpy(&d[size_t(third * 512)], volume.data(), volume.size());
  return d;
}

void Sign(Bytes& m, int64_t bps) {
  const size_t at = m.size() - size_t(2 * bps);
  const uint8_t sig[] = {0x57, 0x47, 0x61, 0x6D};
  std::memcpy(&m[at], sig, 4);
}

// Members A = disk XOR K and B = K, K random but clear over the MBR, so
// that A shows the partition table. B may be larger and have its own
// sector size.
std::pair<Bytes, Bytes> Split(const Bytes& disk, int64_t bpsB, int64_t extraB) {
  Bytes k = testkit::RandomBytes(disk.size(), 77);
  std::memset(k.data(), 0, 512);
  Bytes a(disk.size());
  for (size_t i = 0; i < a.size(); ++i) a[i] = disk[i] ^ k[i];
  k.resize(k.size() + size_t(extraB), 0);
  Sign(a, 512);
  Sign(k, bpsB);
  return {a, k};
}

class XRaidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("xraid");
    volume = testkit::ReadFile(raidsrc::SourceImage());
    disk = Disk(volume);
  }

  int32_t Add(const Bytes& img, int32_t bps = 512) {
    const std::string path = dir + "/m" + std::to_string(files++) + ".img";
    testkit::WriteFile(path, img.data(), img.size());
    TDriveInfo d;
    d.Drive = path;
    d.DriveTypes = {dtPhysical};
    d.BytesPerSector = bps;
    d.SectorsCount = int64_t(img.size()) / bps;
    return drives.Add(d);
  }

  int32_t Composite() const {
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.IsXRaid(i) && drives.IsPhysical(i)) return i;
    return -1;
  }

  Bytes Read(int32_t n, int64_t first, int64_t count) {
    const int64_t bps = drives.GetBytesPerSector(n);
    Bytes out(size_t(count * bps), 0xEE);
    for (int64_t s = 0; s < count; s += 256) {
      const int64_t c = std::min<int64_t>(256, count - s);
      EXPECT_EQ(general.ReadSectors(drives.Get(n), drives.Get(n)->FirstSector + first + s, c, &out[size_t(s * bps)]),
                c * bps);
    }
    return out;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TXRaid& xraid = services.xraid();
  std::string dir;
  Bytes volume, disk;
  int files = 0;
};

TEST_F(XRaidTest, WhichSignedDisksAreJoined) {
  const auto [a, b] = Split(disk, 512, 0);
  Bytes lone = volume;  // no partition table
  lone.resize(lone.size() + 4096, 0);
  Sign(lone, 512);
  Bytes loneDisk = disk;
  Sign(loneDisk, 512);
  Bytes unsignedB = b;
  std::memset(&unsignedB[unsignedB.size() - 1024], 0, 4);
  Bytes plainA = a;
  std::memset(&plainA[plainA.size() - 1024], 0, 4);
  struct Row {
    const char* name;
    std::vector<const Bytes*> members;
    bool joined;
  } rows[] = {
      {"a lone signed disk without a table", {&lone}, true},
      {"a lone signed disk with a table", {&loneDisk}, false},
      {"A and B", {&a, &b}, true},
      {"identical members", {&a, &a}, false},
      {"two members without a table", {&b, &b}, false},
      {"an unsigned member is no member", {&a, &unsignedB}, false},
      {"no signed member", {&plainA}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    drives.Clear();
    for (const Bytes* m : r.members) Add(*m);
    xraid.FillDrives(drives, false);
    EXPECT_EQ(Composite() >= 0, r.joined);
  }
}

TEST_F(XRaidTest, ALoneSignedDiskReadsLikeTheDisk) {
  Bytes lone = volume;
  lone.resize(lone.size() + 4096, 0);
  Sign(lone, 512);
  Add(lone);
  xraid.FillDrives(drives, false);
  const int32_t c = Composite();
  ASSERT_GE(c, 0);
  EXPECT_EQ(drives.Get(c)->Drive, "_XRAID_LOST_DRIVE_");
  EXPECT_TRUE(drives.IsHidden(c));
  EXPECT_EQ(drives.Get(c)->ReceivedType, rtAutodetected);
  EXPECT_EQ(drives.Get(c)->SectorsCount * 512, int64_t(lone.size()));
  EXPECT_EQ(drives.Get(c)->FileSystem, fsFAT32);
  EXPECT_EQ(Read(c, 0, int64_t(lone.size()) / 512), lone);
}

TEST_F(XRaidTest, JoinedMembersReadAsTheirXorWithTheSmallestGeometry) {
  struct Row {
    const char* name;
    int32_t bpsB;
    int64_t extraB;
  } rows[] = {{"equal members", 512, 0}, {"a larger member of 4096-byte sectors", 4096, 3 << 20}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    drives.Clear();
    const auto [a, b] = Split(disk, r.bpsB, r.extraB);
    const int32_t ma = Add(a), mb = Add(b, r.bpsB);
    xraid.FillDrives(drives, false);
    const int32_t c = Composite();
    ASSERT_GE(c, 0);
    const PDriveInfo d = drives.Get(c);
    EXPECT_EQ(d->BytesPerSector, 512);
    EXPECT_EQ(d->SectorsCount, int64_t(a.size()) / 512);
    ASSERT_EQ(d->RaidInfo.Disks.size(), 2u);
    EXPECT_EQ(d->RaidInfo.Disks[0].DriveNumber, ma);
    EXPECT_EQ(d->RaidInfo.Disks[1].DriveNumber, mb);
    EXPECT_EQ(d->RaidInfo.Disks[1].Size, int64_t(b.size()));
    // Every byte is A XOR B: the disk, but where A's signature lies over
    // B's random bytes (signatures at the same place cancel out).
    Bytes want = disk;
    for (size_t i = a.size() - 1024; i < a.size() - 1020; ++i) want[i] = a[i] ^ b[i];
    EXPECT_EQ(Read(c, 0, int64_t(disk.size()) / 512), want);
    // The volumes of its table read through the members too (the two
    // small ones are below the registry's smallest volume).
    ASSERT_EQ(d->Volumes.size(), 1u);
    const int32_t v = d->Volumes[0];
    EXPECT_EQ(drives.Get(v)->FirstSector, kPart1 + 2 * kPartSectors);
    EXPECT_TRUE(drives.IsXRaid(v));
    EXPECT_EQ(drives.Get(v)->FileSystem, fsFAT32);
    EXPECT_EQ(testkit::Sha256(Read(v, 0, int64_t(volume.size()) / 512).data(), volume.size()),
              testkit::Sha256(volume.data(), volume.size()));
  }
}

TEST_F(XRaidTest, MixedSectorSizesMissingAndUnreadableMembers) {
  // Two members of 64 KiB: 512-byte and 4096-byte sectors.
  const Bytes m1 = testkit::RandomBytes(65536, 1), m2 = testkit::RandomBytes(65536, 2);
  const int32_t d1 = Add(m1), d2 = Add(m2, 4096);
  TDriveInfo c;
  c.Drive = "_XRAID_LOST_DRIVE_";
  c.DriveTypes = {dtPhysical, dtXRaid, dtHidden};
  c.BytesPerSector = 512;
  c.SectorsCount = 128;
  c.RaidInfo.Disks = {{false, d1, 0, 65536}, {false, d2, 0, 65536}};
  const int32_t n = drives.Add(c);
  // Composite sector 9 is bytes 512..1023 of the 4096-byte member's sector 1.
  Bytes got(512);
  ASSERT_EQ(xraid.ReadSectors(drives.Get(n), 9, 1, got.data()), 512);
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(got[i], m1[9 * 512 + i] ^ m2[4096 + 512 + i]) << i;
  // A member that is gone makes every byte it covers zero, not the rest's XOR.
  drives.Get(n)->RaidInfo.Disks[1].DriveNumber = -1;
  ASSERT_EQ(xraid.ReadSectors(drives.Get(n), 9, 1, got.data()), 512);
  EXPECT_EQ(got, Bytes(512, 0));
  // A member whose image ends early: the bytes past its end are lost.
  const Bytes shortM = testkit::RandomBytes(32768, 3);
  const int32_t d3 = Add(shortM);
  drives.Get(n)->RaidInfo.Disks[1].DriveNumber = d3;
  Bytes two(2 * 512);
  ASSERT_EQ(xraid.ReadSectors(drives.Get(n), 63, 2, two.data()), 1024);
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(two[i], m1[63 * 512 + i] ^ shortM[63 * 512 + i]) << i;
  EXPECT_EQ(Bytes(two.begin() + 512, two.end()), Bytes(512, 0));
}

}  // namespace

}  // namespace qmt_xraid_test
