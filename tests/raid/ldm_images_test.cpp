// Windows dynamic disks made by the test generator on MBR disks and on GPT
// disks partitioned by sgdisk, holding the FAT32 photo volume in every kind
// of dynamic volume: the volume is recognised as a RAID disk of the right
// level over the right partitions and reads back the volume byte for byte,
// mirrored and RAID-5 volumes also with a disk left out. ldmtool, reading
// the same images, agrees on the type, stripe size and partitions.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "raid/windows_ldm.h"
#include "tests/raid/ldm_gen.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_ldm_images_test {

namespace {

using ldmgen::Bytes;

enum class Kind { Simple, Spanned, Striped, Mirrored, Raid5, MirroredStripe };

struct Case {
  const char* name;
  Kind kind;
  int columns;  // striped and RAID-5
  bool gpt;
  bool sector6Only;
  // The RaidType the reader must report. Later tests also pick their cases by it: rt1 and rt5 for
  // the left-out disk, rt0 and rt5 for the zero stripe size, so rt01 takes part in neither.
  TRaidType type;
};

std::vector<Case> Cases() {
  return {
      {"simple_mbr", Kind::Simple, 1, false, false, rtJbod},
      {"simple_mbr_privhead_in_sector_6", Kind::Simple, 1, false, true, rtJbod},
      {"spanned_gpt", Kind::Spanned, 1, true, false, rtJbod},
      {"striped_2_mbr", Kind::Striped, 2, false, false, rt0},
      {"striped_3_gpt", Kind::Striped, 3, true, false, rt0},
      {"mirrored_mbr", Kind::Mirrored, 1, false, false, rt1},
      {"raid5_3_gpt", Kind::Raid5, 3, true, false, rt5},
      {"mirrored_stripe_mbr", Kind::MirroredStripe, 2, false, true, rt01},
  };
}

constexpr int64_t kUnit = 65536;
constexpr uint64_t kStripeSectors = kUnit / 512;

// Adding 100 keeps the number at three digits, so the last group has the twelve a GUID needs: disk
// 0 ends in 00155d0a0100.
std::string DiskGuid(int i) { return "6d0e5a3c-1f2b-11e9-9c4b-00155d0a0" + std::to_string(100 + i); }

struct Built {
  ldmgen::Group group;
  std::vector<Bytes> data;  // per disk, the bytes of its partition at kStart
  std::vector<std::vector<int>> order;  // expected member disks in order
};

constexpr uint64_t kStart = 256;  // sectors into the data area

// Fills the database records and the matching disk contents for one volume. Records refer to each
// other by id: disks count from 0x40, the volume is 0x60, components are 0x70 and 0x71, partitions
// count from 0x80. An id changed in one place must change wherever it is named. data must stay
// indexed like group.disks, as Write pairs the two by index.
Built Build(const Case& c, const Bytes& src) {
  Built b;
  ldmgen::Group& g = b.group;
  const uint64_t srcSectors = src.size() / 512;
  auto disk = [&](int i) { g.disks.push_back({uint64_t(0x40 + i), "Disk" + std::to_string(i + 1), DiskGuid(i)}); };
  auto volume = [&](uint64_t size, uint64_t components, const char* type) {
    g.volumes.push_back({0x60, "Volume1", type, components, size,
                         {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}});
  };
  uint64_t partId = 0x80;
  auto part = [&](uint64_t comp, int diskIndex, uint64_t offset, uint64_t size, uint64_t column) {
    // Braced initialisers run left to right, so the id takes partId before the increment and the
    // name after it: a first partition, on disk 0, has id 0x80 and the name Disk1-0129. The number
    // keeps names distinct, which ldmtool's lookup by name needs.
    g.parts.push_back({partId++, "Disk" + std::to_string(diskIndex + 1) + "-0" + std::to_string(partId), kStart, offset,
                       size, comp, uint64_t(0x40 + diskIndex), column});
  };
  switch (c.kind) {
    case Kind::Simple: {
      disk(0);
      volume(srcSectors, 1, "gen");
      // The third value gives the component's layout: 2 for whole or joined pieces, 1 for stripes,
      // 3 for RAID-5. The fourth is how many partitions belong to it. The two zeros are the stripe
      // size and column count, which the striped and RAID-5 kinds fill in.
      g.components.push_back({0x70, "Volume1-01", 2, 1, 0x60, 0, 0});
      part(0x70, 0, 0, srcSectors, 0);
      b.data = {src};
      b.order = {{0}};
      break;
    }
    case Kind::Spanned: {
      disk(0), disk(1);
      volume(srcSectors, 1, "gen");
      g.components.push_back({0x70, "Volume1-01", 2, 2, 0x60, 0, 0});
      // With an odd sector count the second piece takes the spare sector: 5 sectors split into 2
      // and 3.
      const uint64_t half = srcSectors / 2;
      // Listed second piece first: the order comes from the offsets.
      part(0x70, 1, half, srcSectors - half, 0);
      part(0x70, 0, 0, half, 0);
      b.data = {Bytes(src.begin(), src.begin() + long(half * 512)), Bytes(src.begin() + long(half * 512), src.end())};
      b.order = {{0, 1}};
      break;
    }
    case Kind::Striped:
    case Kind::Raid5: {
      const bool r5 = c.kind == Kind::Raid5;
      stripe::Setup s{r5 ? rt5 : rt0, r5 ? rboLeftSynchronous : rboNone, c.columns, 0, int(kUnit), ""};
      const stripe::Layout l = stripe::Make(s, src);
      for (int i = 0; i < c.columns; ++i) disk(i);
      volume(uint64_t(l.logicalSize / 512), 1, r5 ? "raid5" : "gen");
      g.components.push_back({0x70, "Volume1-01", uint8_t(r5 ? 3 : 1), uint64_t(c.columns), 0x60, kStripeSectors,
                              uint64_t(c.columns)});
      // Columns listed from the last: the order comes from the column index.
      for (int i = c.columns - 1; i >= 0; --i) part(0x70, i, 0, uint64_t(l.memberSize / 512), uint64_t(i));
      b.data = l.members;
      // One empty list, so that order[0] exists for the loop to fill.
      b.order = {{}};
      for (int i = 0; i < c.columns; ++i) b.order[0].push_back(i);
      break;
    }
    case Kind::Mirrored: {
      disk(0), disk(1);
      volume(srcSectors, 2, "gen");
      g.components.push_back({0x70, "Volume1-01", 2, 1, 0x60, 0, 0});
      g.components.push_back({0x71, "Volume1-02", 2, 1, 0x60, 0, 0});
      part(0x70, 0, 0, srcSectors, 0);
      part(0x71, 1, 0, srcSectors, 0);
      b.data = {src, src};
      b.order = {{0, 1}};
      break;
    }
    case Kind::MirroredStripe: {
      stripe::Setup s{rt0, rboNone, 2, 0, int(kUnit), ""};
      const stripe::Layout l = stripe::Make(s, src);
      for (int i = 0; i < 4; ++i) disk(i);
      volume(uint64_t(l.logicalSize / 512), 2, "gen");
      g.components.push_back({0x70, "Volume1-01", 1, 2, 0x60, kStripeSectors, 2});
      g.components.push_back({0x71, "Volume1-02", 1, 2, 0x60, kStripeSectors, 2});
      // Disks 0 and 1 carry the first copy, 2 and 3 the second; disk 3 gets component 0x71 and
      // column 1. The contents below repeat the same two layout members to match.
      for (int i = 0; i < 4; ++i) part(i < 2 ? 0x70 : 0x71, i, 0, uint64_t(l.memberSize / 512), uint64_t(i % 2));
      b.data = {l.members[0], l.members[1], l.members[0], l.members[1]};
      b.order = {{0, 1, 2, 3}};
      break;
    }
  }
  return b;
}

// A case goes through Build, Write, Mount, DetectedSet, the checks and Forget, in that order. The
// services live for the whole test and serve all its cases, so state left by one would reach the
// next.
class LdmImagesTest : public MdServicesTest {
 protected:
  void SetUp() override {
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_FALSE(src.empty());
    srcHash = testkit::Sha256(src.data(), src.size());
    dir = testkit::TempDir("ldm");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Writes every disk; returns all paths (the left-out one included).
  std::vector<std::string> Write(const Case& c, const Built& b) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < b.group.disks.size(); ++i) {
      ldmgen::Image im;
      im.path = dir + "/" + c.name + "_" + std::to_string(i) + ".img";
      im.gpt = c.gpt;
      im.privheadOnlyInSector6 = c.sector6Only;
      // 4096 is the start of the data area on GPT disks and more than the 63 sectors of MBR disks,
      // so one sum fits both. The rest makes room for the gap before the partition, its data, the
      // private area and 2048 spare sectors.
      im.sectors = 4096 + int64_t(kStart) + int64_t(b.data[i].size() / 512) + ldmgen::kPrivate + 2048;
      im.data.push_back({int64_t(kStart), b.data[i]});
      EXPECT_TRUE(ldmgen::Write(im, b.group.disks[i], b.group)) << im.path;
      paths.push_back(im.path);
    }
    return paths;
  }

  // Returns the number of the one physical drive autodetected as a Windows set. With none it
  // returns -1, so callers must check before using it; with several it returns the last, and the
  // count check has already failed the test.
  int32_t DetectedSet() {
    const std::vector<int32_t> found = Autodetected();
    int32_t disk = -1, count = 0;
    for (int32_t n : found)
      if (drives.IsPhysical(n) && drives.Get(n)->RaidInfo.Manufacturer == rmWindows) disk = n, ++count;
    EXPECT_EQ(count, 1);
    return disk;
  }

  std::string HashOf(int32_t disk) {
    return raidsrc::DriveSha256(general, drives.Get(disk), static_cast<int64_t>(src.size()));
  }

  std::string FileOf(int32_t n) {
    const PDriveInfo d = drives.Get(n);
    return d ? std::filesystem::path(d->Drive).filename().string() : "-";
  }

  // Must end every case: DetectedSet looks over all open drives and would count a set left from
  // the case before. The numbers are gathered first because closing changes the list.
  void Forget() {
    std::vector<int32_t> all;
    for (int32_t n = 0; n < drives.Count(); ++n) all.push_back(n);
    drives.CloseDisks(all);
    general.CloseReadSectorInfo();
  }

  Bytes src;
  std::string srcHash, dir;
};

TEST_F(LdmImagesTest, EveryVolumeKindReadsBackTheVolume) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Built b = Build(c, src);
    const std::vector<std::string> paths = Write(c, b);
    ASSERT_TRUE(drives.Mount(std::vector<std::string>(paths.rbegin(), paths.rend())));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    // Refers into the open drive, so nothing may use it after Forget.
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    EXPECT_EQ(info.RaidType, c.type);
    EXPECT_EQ(info.Status, rsGood);
    EXPECT_EQ(info.Name, "Volume1");
    if (c.type == rt0 || c.type == rt5 || c.type == rt01) {
      EXPECT_EQ(info.BlockSize, kUnit);
    }
    if (c.type == rt5) {
      EXPECT_EQ(info.BlockOrder, rboLeftSynchronous);
    }
    if (c.type == rt01) {
      EXPECT_EQ(info.DisksInGroup, 2);
    }
    ASSERT_EQ(info.Disks.size(), b.order[0].size());
    for (size_t i = 0; i < info.Disks.size(); ++i) {
      EXPECT_EQ(FileOf(info.Disks[i].DriveNumber),
                std::filesystem::path(paths[size_t(b.order[0][i])]).filename().string())
          << "member " << i;
      const int64_t dataStart = c.gpt ? 4096 : 63;
      // On MBR this is (63 + 256) * 512 = 163328 bytes, on GPT (4096 + 256) * 512 = 2228224.
      EXPECT_EQ(info.Disks[i].Offset, (dataStart + int64_t(kStart)) * 512);
    }
    EXPECT_EQ(HashOf(disk), srcHash);
    bool fat = false;
    for (int32_t v : drives.Get(disk)->SubDrives) fat = fat || drives.Get(v)->FileSystem == fsFAT32;
    EXPECT_TRUE(fat) << "no FAT32 volume listed";
    Forget();
  }
}

TEST_F(LdmImagesTest, MirroredAndRaid5VolumesReadWithADiskLeftOut) {
  for (const Case& c : Cases()) {
    if (c.type != rt1 && c.type != rt5) continue;
    const Built b = Build(c, src);
    const std::vector<std::string> all = Write(c, b);
    // The images are written once and each round mounts all but one of them, so a three-disk
    // RAID-5 gives three rounds. Forget between rounds lets the same files be mounted again.
    for (size_t gone = 0; gone < all.size(); ++gone) {
      SCOPED_TRACE(std::string(c.name) + " without " + std::to_string(gone));
      std::vector<std::string> paths = all;
      paths.erase(paths.begin() + long(gone));
      ASSERT_TRUE(drives.Mount(paths));
      const int32_t disk = DetectedSet();
      ASSERT_GE(disk, 0);
      const TRaidInfo& info = drives.Get(disk)->RaidInfo;
      ASSERT_EQ(info.Disks.size(), all.size());
      // A missing disk keeps its place in the set. gone counts disks, yet works as the member
      // index since both kinds have their members in disk order.
      EXPECT_EQ(info.Disks[gone].DriveNumber, -1);
      EXPECT_EQ(info.Status, rsRecoverable);
      EXPECT_EQ(HashOf(disk), srcHash);
      Forget();
    }
  }
}

}  // namespace

namespace {

// A stripe size stored as 0 says nothing of the stripe: the set is listed
// with its block size left to be found rather than read with a made-up one.
TEST_F(LdmImagesTest, AStripeSizeOfZeroLeavesTheBlockSizeOpen) {
  for (const Case& c : Cases()) {
    if (c.type != rt0 && c.type != rt5) continue;
    SCOPED_TRACE(c.name);
    Built b = Build(c, src);
    // Only the database entry changes; the data on the disks keeps its 64 KiB stripes. These two
    // kinds have a single component, so index 0 is the one that counts.
    b.group.components[0].stripe = 0;
    ASSERT_TRUE(drives.Mount(Write(c, b)));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    EXPECT_EQ(drives.Get(disk)->RaidInfo.RaidType, c.type);
    EXPECT_EQ(drives.Get(disk)->RaidInfo.BlockSize, -1);
    Forget();
  }
}

// ldmtool's answer for a command over the images, as text.
std::string Ldmtool(const std::vector<std::string>& paths, const std::string& command) {
  std::string cmd = "ldmtool";
  for (const std::string& p : paths) cmd += " -d " + testkit::ShellQuote(p);
  return testkit::Capture(cmd + " " + command + " 2>&1");
}

// A value of ldmtool's JSON answer: the text after "key" : up to the next
// comma or line end, quotes removed.
std::string JsonValue(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\" : ");
  // A missing key gives an empty string, on which std::stoll in the caller throws and so fails the
  // test.
  if (at == std::string::npos) return {};
  // Skips the key, its two quotes and the three characters of space, colon and space, hence 5 more
  // than the key's length.
  size_t from = at + key.size() + 5;
  size_t to = json.find_first_of(",\n", from);
  std::string v = json.substr(from, to - from);
  if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}
// The strings of the "partitions" list.
std::vector<std::string> JsonList(const std::string& json, const std::string& key) {
  std::vector<std::string> out;
  size_t at = json.find("\"" + key + "\" : [");
  if (at == std::string::npos) return out;
  const size_t end = json.find(']', at);
  for (size_t q = json.find('"', json.find('[', at)); q < end; q = json.find('"', q + 1)) {
    const size_t close = json.find('"', q + 1);
    out.push_back(json.substr(q + 1, close - q - 1));
    // q now stands on the closing quote, so the loop's next search finds the opening quote of the
    // following string. In an empty list the first quote found lies past the bracket and the loop
    // never runs.
    q = close;
  }
  return out;
}

TEST_F(LdmImagesTest, LdmtoolAgrees) {
  // ldmtool tells simple from spanned volumes, while the reader calls both rtJbod. A type name
  // outside this map fails the assertion on count below.
  const std::map<std::string, TRaidType> types = {
      {"simple", rtJbod}, {"spanned", rtJbod}, {"striped", rt0}, {"mirrored", rt1}, {"RAID5", rt5}};
  for (const Case& c : Cases()) {
    // ldmtool refuses mirrors of striped components.
    if (c.kind == Kind::MirroredStripe) continue;
    SCOPED_TRACE(c.name);
    const Built b = Build(c, src);
    const std::vector<std::string> paths = Write(c, b);
    std::string scan = "scan";
    for (const std::string& p : paths) scan += " " + testkit::ShellQuote(p);
    EXPECT_NE(testkit::Capture("ldmtool " + scan + " 2>/dev/null").find(b.group.guid), std::string::npos);
    const std::string vol = Ldmtool(paths, "show volume " + b.group.guid + " Volume1");

    ASSERT_TRUE(drives.Mount(paths));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    ASSERT_TRUE(types.count(JsonValue(vol, "type"))) << vol;
    EXPECT_EQ(types.at(JsonValue(vol, "type")), info.RaidType);
    EXPECT_EQ(std::stoll(JsonValue(vol, "size")) * 512, info.Size);
    const int64_t chunk = std::stoll(JsonValue(vol, "chunk-size")) * 512;
    if (chunk > 0) {
      EXPECT_EQ(chunk, info.BlockSize);
    }
    const std::vector<std::string> names = JsonList(vol, "partitions");
    ASSERT_EQ(names.size(), info.Disks.size());
    std::vector<std::string> theirs, ours;
    for (const std::string& name : names) {
      const std::string part = Ldmtool(paths, "show partition " + b.group.guid + " " + name);
      const std::string dsk = Ldmtool(paths, "show disk " + b.group.guid + " " + JsonValue(part, "disk"));
      // ldmtool gives a partition's start relative to the disk's data area, so the two are added;
      // our Offset counts from the start of the disk, in bytes.
      const int64_t offset = (std::stoll(JsonValue(dsk, "data-start")) + std::stoll(JsonValue(part, "start"))) * 512;
      theirs.push_back(std::filesystem::path(JsonValue(dsk, "device")).filename().string() + "@" +
                       std::to_string(offset) + "+" + std::to_string(std::stoll(JsonValue(part, "size")) * 512));
    }
    for (const TRaidDisk& m : info.Disks)
      ours.push_back(FileOf(m.DriveNumber) + "@" + std::to_string(m.Offset) + "+" + std::to_string(m.Size));
    // Stripes and parity keep ldmtool's column order; pieces of a span it
    // lists as stored, where we order them by their place in the volume.
    if (c.kind == Kind::Spanned) {
      std::sort(theirs.begin(), theirs.end());
      std::sort(ours.begin(), ours.end());
    }
    EXPECT_EQ(ours, theirs);
    Forget();
  }
}

}  // namespace

}  // namespace qmt_ldm_images_test
