// Partition tables (MBR with extended chains, GPT with its backup, Apple
// partition map) read from images the standard tools make, checked against
// what sleuthkit's mmls reports on the same images.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "tests/engine/engine_services.h"
#include "tests/support/gpt_image.h"
#include "tests/support/testkit.h"

namespace qmt_partitions_test {

namespace {

using Extent = std::pair<uint64_t, uint64_t>;  // start, length in sectors

// The partitions mmls lists: rows with a slot number, not the tables, the
// extended containers or the unallocated gaps.
std::set<Extent> MmlsPartitions(const std::string& image, int bps) {
  // Errors from mmls are discarded, so a run that prints nothing gives an empty set. The tests
  // guard against that by also checking a fixed count or a known extent.
  const std::string out =
      testkit::Capture("mmls -b " + std::to_string(bps) + " '" + image + "' 2>/dev/null");
  std::set<Extent> result;
  std::istringstream in(out);
  std::string line;
  // Group 1 is the slot, 2 the start, 3 the end and 4 the length. Headings and blank lines don't
  // match and are skipped. The zero-padded numbers are read as decimal, since stoull defaults to
  // base 10.
  const std::regex row(R"(^\d+:\s+(\S+)\s+(\d+)\s+(\d+)\s+(\d+)\s*(.*)$)");
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    if (m[1] == "Meta" || m[1] == "-------") continue;
    result.emplace(std::stoull(m[2]), std::stoull(m[4]));
  }
  return result;
}

// Puts the reader's volumes into the same form as MmlsPartitions. Order and repeated extents are
// lost, so the count has to be checked on the vector itself.
std::set<Extent> AsSet(const TVolumes& vols) {
  std::set<Extent> s;
  for (const TVolume& v : vols) s.emplace(v.StartingSector, v.SectorCount);
  return s;
}

// Gives -1 when stat fails. Divided by the sector size in Table that becomes 0 sectors.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Copies in host byte order, which matches the little-endian fields of MBR and GPT on a
// little-endian host. memcpy is needed because MBR fields are unaligned: the start of slot 0 lies
// at 446 + 8 = 454. The caller must leave room for the whole value.
void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
void Put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { std::memcpy(&b[off], &v, 8); }

using gptimage::MakeGPT;

// Writes start as given, so the caller chooses its base: the disk for the MBR, the EBR itself for
// a logical partition, the extended start for a link. Slots run from 0 to 3. The CHS bytes are
// left alone, and each call also signs the sector with 55 AA.
void PutMBREntry(std::vector<uint8_t>& s, size_t sectorOffset, int slot, uint8_t type, uint32_t start,
                 uint32_t count, uint8_t boot = 0) {
  const size_t e = sectorOffset + 446 + 16 * slot;
  s[e] = boot;
  s[e + 4] = type;
  Put32(s, e + 8, start);
  Put32(s, e + 12, count);
  s[sectorOffset + 510] = 0x55;
  s[sectorOffset + 511] = 0xAA;
}

class PartitionsTest : public EngineServicesTest {
 protected:
  // Runs the reader on an image file as if it were a physical disk. A partial sector at the end of
  // the file is dropped by the division.
  TVolumes Table(const std::string& image, int bps = 512) {
    TDriveInfo d;
    d.Drive = image;
    d.DriveTypes = {dtPhysical};
    d.BytesPerSector = bps;
    d.SectorsCount = FileSize(image) / bps;
    return parts.GetVolumes(&d);
  }
};

TEST_F(PartitionsTest, ToolMadeTablesMatchMmls) {
  const std::string mbr = dir + "/mbr.img", gpt = dir + "/gpt.img", mac = dir + "/mac.img";
  ASSERT_TRUE(testkit::Run("truncate -s 64M " + mbr + " " + gpt + " " + mac));
  // The extended container covers 22528 to 63488, and the last logical partition, 61440 + 2048,
  // ends exactly there. The container isn't counted as a volume, which leaves two primaries and
  // three logicals.
  ASSERT_TRUE(testkit::Run(
      "printf 'label: dos\\nstart=2048, size=20480, type=c, bootable\\nstart=22528, size=40960, type=5\\n"
      "start=24576, size=16384, type=83\\nstart=43008, size=16384, type=7\\nstart=61440, size=2048, type=b\\n"
      "start=65536, size=40000, type=83\\n' | sfdisk -q " + mbr));
  ASSERT_TRUE(testkit::Run("sgdisk -n1:2048:+20M -t1:ef00 -n2:0:+16M -t2:0c01 -n3:0:+20M -t3:0700 " + gpt +
                           " >/dev/null"));
  ASSERT_TRUE(testkit::Run("parted -s " + mac +
                           " mklabel mac mkpart a hfs+ 1MiB 20MiB mkpart b hfs+ 20MiB 40MiB 2>/dev/null"));

  struct Case {
    std::string image;
    PARTITION_STYLE style;
    size_t count;
  };
  // The Apple count is 5 although parted is asked for two partitions, because other map entries
  // count as volumes too, such as the one describing the map itself.
  for (const Case& c : {Case{mbr, PARTITION_STYLE_MBR, 5}, Case{gpt, PARTITION_STYLE_GPT, 3},
                        Case{mac, PARTITION_STYLE_APM, 5}}) {
    const std::set<Extent> expected = MmlsPartitions(c.image, 512);
    const TVolumes got = Table(c.image);
    EXPECT_EQ(got.size(), c.count) << c.image;
    EXPECT_EQ(AsSet(got), expected) << c.image;
    TDriveInfo d;
    d.Drive = c.image;
    d.SectorsCount = FileSize(c.image) / 512;
    EXPECT_EQ(parts.GetPartitionStyle(&d).Style, c.style) << c.image;
  }

  // The flags of the MBR entries: boot, primary, logical, and the table that holds each.
  const TVolumes m = Table(mbr);
  // The indexes below rely on the volumes coming in disk order, with the logicals between the two
  // primaries.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].StartingSector, 2048u);
  EXPECT_TRUE(m[0].PartitionType.Has(ptBoot) && m[0].PartitionType.Has(ptPrimary));
  EXPECT_EQ(m[1].StartingSector, 24576u);
  EXPECT_TRUE(m[1].PartitionType.Has(ptLogical));
  // The sector of the table holding the entry, not of the partition: the first EBR sits at the
  // extended start, and 22528 + 2048 gives 24576.
  EXPECT_EQ(m[1].MBRRecord.RelativeSector, 22528u);
  EXPECT_EQ(m[1].MBRRecord.Structure.SystemIndicator, 0x83);
  EXPECT_EQ(m[4].StartingSector, 65536u);
  EXPECT_TRUE(m[4].PartitionType.Has(ptPrimary));

  // GPT flags by type: EFI system, Microsoft basic data.
  const TVolumes g = Table(gpt);
  ASSERT_EQ(g.size(), 3u);
  // Whole sets are compared here, so an extra flag would fail as well as a missing one.
  EXPECT_EQ(g[0].PartitionType, TPartitionTypes({ptEFI}));
  EXPECT_EQ(g[1].PartitionType, TPartitionTypes({ptReserved}));
  EXPECT_EQ(g[2].PartitionType, TPartitionTypes({ptPrimary}));
}

TEST_F(PartitionsTest, GPTWithZappedPrimaryHeaderIsReadFromTheBackup) {
  const std::string gpt = dir + "/gpt.img", zapped = dir + "/zapped.img";
  ASSERT_TRUE(testkit::Run("truncate -s 64M " + gpt));
  ASSERT_TRUE(testkit::Run("sgdisk -n1:2048:+20M -n2:0:+16M -n3:0:0 " + gpt + " >/dev/null"));
  const std::set<Extent> expected = MmlsPartitions(gpt, 512);
  // Without this, an empty mmls result would match an empty volume list and the test would prove
  // nothing.
  ASSERT_EQ(expected.size(), 3u);
  // Header and entry array of the primary copy gone: only the backup at the end is left.
  ASSERT_TRUE(testkit::Run("cp " + gpt + " " + zapped + " && dd if=/dev/zero of=" + zapped +
                           " bs=512 seek=1 count=33 conv=notrunc status=none"));
  EXPECT_EQ(AsSet(Table(zapped)), expected);
  // Also when the protective MBR is gone with it.
  ASSERT_TRUE(testkit::Run("dd if=/dev/zero of=" + zapped + " bs=512 count=1 conv=notrunc status=none"));
  EXPECT_EQ(AsSet(Table(zapped)), expected);
}

TEST_F(PartitionsTest, GPTOn4096ByteSectors) {
  const std::string img = dir + "/g4k.img";
  // Extents count 4096-byte sectors, so 256 is byte 1 MiB. The second partition starts right where
  // the first ends, 256 + 2560 = 2816.
  const auto data = MakeGPT(4096, 4096, {{256, 2560}, {2816, 1024}});
  testkit::WriteFile(img, data.data(), data.size());
  const std::set<Extent> expected = MmlsPartitions(img, 4096);
  // Checks the hand-built image against mmls first, so a mistake in the image shows up here and
  // not as a reader failure.
  ASSERT_EQ(expected, (std::set<Extent>{{256, 2560}, {2816, 1024}}));
  EXPECT_EQ(AsSet(Table(img, 4096)), expected);
}

TEST_F(PartitionsTest, LoopingExtendedChainsEnd) {
  struct Case {
    const char* name;
    uint32_t link;  // where the second EBR's link points, relative to the extended start
  };
  // Links count from the extended start at 1000: 1000 leads to sector 2000, the second EBR itself,
  // and 0 leads back to the first at 1000.
  for (const Case& c : {Case{"self", 1000}, Case{"back to first", 0}}) {
    std::vector<uint8_t> d(4096 * 512);
    PutMBREntry(d, 0, 0, 0x0B, 63, 900);
    PutMBREntry(d, 0, 1, 0x0F, 1000, 3000);
    // First EBR at 1000: a logical partition and a link to the EBR at 2000.
    PutMBREntry(d, 1000 * 512, 0, 0x83, 63, 500);
    PutMBREntry(d, 1000 * 512, 1, 0x05, 1000, 1000);
    // Second EBR at 2000: a logical and a link back into the chain.
    PutMBREntry(d, 2000 * 512, 0, 0x83, 63, 500);
    PutMBREntry(d, 2000 * 512, 1, 0x05, c.link, 1000);
    const std::string img = dir + "/loop.img";
    testkit::WriteFile(img, d.data(), d.size());
    const TVolumes v = Table(img);
    // Each logical start is its own EBR plus 63, so 1063 and 2063. Reaching this line at all shows
    // that the walk ended.
    EXPECT_EQ(AsSet(v), (std::set<Extent>{{63, 900}, {1063, 500}, {2063, 500}})) << c.name;
  }
}

TEST_F(PartitionsTest, HostileHeadersAndEntriesAreRefusedOrBounded) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::set<Extent> expected;
  };
  const std::vector<Case> cases = {
      {"entries of 8192 bytes are refused",
       [](std::vector<uint8_t>& d) {
         // Offset 84 of the header, which is in sector 1, holds the size of one entry, normally
         // 128.
         Put32(d, 512 + 84, 8192);
         std::memset(&d[(2048 - 33) * 512], 0, 33 * 512);  // no backup either
       },
       {}},
      {"two entries with the same extent give one volume",
       [](std::vector<uint8_t>& d) { std::memcpy(&d[2 * 512 + 128], &d[2 * 512], 128); },
       {{34, 100}}},
      // The primary array stops at its first entry; the intact backup copy answers.
      {"an entry past the disk ends the walk",
       [](std::vector<uint8_t>& d) { Put64(d, 2 * 512 + 32, 1u << 30); },
       {{34, 100}, {200, 300}}},
  };
  for (const Case& c : cases) {
    auto d = MakeGPT(512, 2048, {{34, 100}, {200, 300}});
    c.damage(d);
    const std::string img = dir + "/hostile.img";
    testkit::WriteFile(img, d.data(), d.size());
    EXPECT_EQ(AsSet(Table(img)), c.expected) << c.name;
  }
}

TEST_F(PartitionsTest, MBREntryPastTheDiskEndNeedsASignedTable) {
  for (bool signedTable : {true, false}) {
    std::vector<uint8_t> d(2048 * 512);
    PutMBREntry(d, 0, 0, 0x83, 63, 1000);
    PutMBREntry(d, 0, 1, 0x83, 100000, 1000);
    // Must come after the PutMBREntry calls, since each of them writes the signature again.
    if (!signedTable) d[510] = d[511] = 0;
    const std::string img = dir + "/past.img";
    testkit::WriteFile(img, d.data(), d.size());
    const TVolumes v = Table(img);
    // The entry at 63 fits the disk and is kept either way. The one at 100000, on a disk of 2048
    // sectors, is kept only with the signature.
    EXPECT_EQ(v.size(), signedTable ? 2u : 1u);
  }
}

TEST_F(PartitionsTest, AppleMapWithLargeBlocksAndIPStorSegments) {
  // APM with 2048-byte blocks on 512-byte sectors: starts and lengths times 4.
  std::vector<uint8_t> d(4096 * 512);
  // The block size is big-endian, 0x0800 = 2048, so the map entries lie at bytes 2048 and 4096.
  d[0] = 'E', d[1] = 'R', d[2] = 0x08, d[3] = 0x00;
  for (int i = 1; i <= 2; ++i) {
    uint8_t* e = &d[static_cast<size_t>(i) * 2048];
    e[0] = 'P', e[1] = 'M';
    // These fields are 32-bit big-endian as well. Only the lowest byte is set, which is enough for
    // values below 256.
    e[7] = 2;                           // two map entries
    e[11] = static_cast<uint8_t>(i == 1 ? 1 : 16);  // first block
    e[15] = static_cast<uint8_t>(i == 1 ? 2 : 100);  // block count
    std::memcpy(e + 48, i == 1 ? "Apple_partition_map" : "Apple_HFS", i == 1 ? 19 : 9);
  }
  std::string img = dir + "/apm.img";
  testkit::WriteFile(img, d.data(), d.size());
  // Blocks 1 and 2 become {4, 8}, and blocks 16 and 100 become {64, 400}. The map's own entry is
  // reported as a volume.
  EXPECT_EQ(AsSet(Table(img)), (std::set<Extent>{{4, 8}, {64, 400}}));

  std::vector<uint8_t> s(4096 * 512);
  std::memcpy(&s[512], "<IPStorPartition", 16);
  // Only the first segment is usable: the second ends before it starts, and the third has a start
  // that isn't a number.
  const std::string xml =
      "<DynamicDiskSegment firstSector=\"2048\" lastSector=\"4096\" deviceName=\"vol1\"/>\n"
      "<dynamicdisksegment firstSector=\"5000\" lastSector=\"4000\"/>\n"
      "<DynamicDiskSegment firstSector=\"x\" lastSector=\"9000\"/>\n";
  std::memcpy(&s[1024], xml.data(), xml.size());
  img = dir + "/ipstor.img";
  testkit::WriteFile(img, s.data(), s.size());
  const TVolumes v = Table(img);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].StartingSector, 2048u);
  // The length is lastSector minus firstSector, 4096 - 2048, so lastSector itself isn't counted.
  EXPECT_EQ(v[0].SectorCount, 2048u);
  EXPECT_EQ(v[0].Caption, "vol1");
}

TEST_F(PartitionsTest, DiskWithoutTableIsRaw) {
  const std::string img = dir + "/blank.img";
  ASSERT_TRUE(testkit::Run("truncate -s 4M " + img));
  TDriveInfo d;
  d.Drive = img;
  d.SectorsCount = 8192;
  TPhysicalDrive pd;
  // Finding no table isn't a failure: the call still returns true and reports the style as raw
  // with no volumes. The size passed, 4 << 20 bytes, agrees with 8192 sectors of 512.
  ASSERT_TRUE(parts.GetPhysicalDriveInfo(&d, 4 << 20, 512, false, pd));
  EXPECT_TRUE(pd.Volumes.empty());
  EXPECT_EQ(pd.PartitionStyle, PARTITION_STYLE_RAW);
}

}  // namespace

}  // namespace qmt_partitions_test
