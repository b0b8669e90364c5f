// Controller RAID sets made by the test generators on sparse member images,
// holding the FAT32 photo volume: DDF (LSI Logic big-endian and Adaptec
// little-endian, found by the anchor or by the deep search), Intel firmware
// sets matched by serial, HP logical drives, Promise sets and 3Ware units.
// Each set is recognised with the right level, order and members and reads
// back the volume byte for byte; RAID 5 sets also with a member left out.
// mdadm, examining the same DDF and Intel members, agrees on the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>

#include "tests/raid/ctl_gen.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"
#include "tests/support/throwing_pump.h"

namespace qmt_ctl_images_test {

namespace {

using ctlgen::Bytes;
using ctlgen::Image;

// 65536 bytes is 128 sectors, or 2 to the power 7. Build states this one size in three ways: as
// kUnit / 512 for Intel and the Adaptec log, as the power 7 for LSI, Promise and 3Ware, and as
// code 0 for HP. A change here needs all of them changed.
constexpr int64_t kUnit = 65536;
constexpr int64_t kDiskSectors = 200000;

enum class Vendor { DdfLsi, DdfAdaptec, Intel, HP, Promise, ThreeWare };

// One row holds both what Build writes and what the tests expect to be detected, so a change to a
// row moves both sides together.
struct Case {
  const char* name;
  Vendor vendor;
  TRaidType type;
  TRaidBlockOrder order;
  int members;
  TRaidManufacturer manufacturer;
};

// Member counts matter to Build: the RAID 50 row is split into two groups, so its count must stay
// even, and 6 gives two groups of 3.
std::vector<Case> Cases() {
  return {
      {"ddf_lsi_raid0", Vendor::DdfLsi, rt0, rboNone, 3, rmLSILogic},
      {"ddf_lsi_raid5", Vendor::DdfLsi, rt5, rboLeftSynchronous, 3, rmLSILogic},
      {"ddf_lsi_raid6", Vendor::DdfLsi, rt6, rboLeftAsynchronous, 4, rmLSILogic},
      {"ddf_lsi_raid50", Vendor::DdfLsi, rt50, rboLeftSynchronous, 6, rmLSILogic},
      {"ddf_adaptec_raid0_le", Vendor::DdfAdaptec, rt0, rboLeftAsynchronous, 2, rmAdaptec},
      {"ddf_adaptec_raid5_le", Vendor::DdfAdaptec, rt5, rboLeftAsynchronous, 3, rmAdaptec},
      {"intel_raid0", Vendor::Intel, rt0, rboNone, 2, rmIntel},
      {"intel_raid5", Vendor::Intel, rt5, rboLeftAsynchronous, 3, rmIntel},
      {"hp_raid0", Vendor::HP, rt0, rboHP, 2, rmHP},
      {"hp_raid5", Vendor::HP, rt5, rboHP, 3, rmHP},
      {"promise_raid0", Vendor::Promise, rt0, rboNone, 2, rmPromise},
      {"promise_raid5", Vendor::Promise, rt5, rboLeftAsynchronous, 3, rmPromise},
      {"3ware_raid0", Vendor::ThreeWare, rt0, rboNone, 2, rm3Ware},
      {"3ware_raid5", Vendor::ThreeWare, rt5, rboRightAsynchronous, 3, rm3Ware},
  };
}

// Serial(0) is "QMSER7000XYZ". Build stores these strings in the Intel metadata and SerialsFor
// hands the same ones to the mounted disks, so the two sides agree as long as both call this.
std::string Serial(int i) { return "QMSER" + std::to_string(7000 + i) + "XYZ"; }

// images[i] is member i in set order. The tests rely on that index when they compare detected
// members with the files written.
struct Built {
  std::vector<Image> images;
  stripe::Layout layout;
  ctlgen::ddf::Group ddf;  // for the DDF cases
};

// Works in two steps: the volume is cut into members with their parity and placed at sector 0 of
// each image, then the vendor's metadata is added on top. The switch translates level, order and
// stripe size into each vendor's own codes.
Built Build(const Case& c, const Bytes& src, int64_t sectors = kDiskSectors) {
  Built b;
  // HP RAID 5 needs its own layout because the parity stays on one member for 16 stripes before it
  // moves on. HP RAID 0 has no parity, so it goes through the ordinary layout below with its order
  // replaced by rboNone.
  if (c.vendor == Vendor::HP && c.type == rt5)
    b.layout = ctlgen::HeldParity(src, c.members, kUnit, 16);
  else if (c.type == rt50)
    b.layout = ctlgen::Raid50(src, 2, c.members / 2, kUnit, c.order == rboLeftSynchronous);
  else
    b.layout = stripe::Make({c.type, c.order == rboHP ? rboNone : c.order, c.members, 0, int(kUnit), c.name}, src);
  const stripe::Layout& l = b.layout;
  // The layout counts bytes, while the metadata generators take sectors, so both sizes are divided
  // by 512 once here.
  const uint64_t perMember = uint64_t(l.memberSize / 512), size = uint64_t(l.logicalSize / 512);
  for (int i = 0; i < c.members; ++i) {
    Image im;
    im.sectors = sectors;
    im.At(0, l.members[size_t(i)]);
    b.images.push_back(im);
  }
  switch (c.vendor) {
    case Vendor::DdfLsi:
    case Vendor::DdfAdaptec: {
      ctlgen::ddf::Group& g = b.ddf;
      const bool adaptec = c.vendor == Vendor::DdfAdaptec;
      g.big = !adaptec;
      g.vendor = adaptec ? "ADAPTEC" : "LSILOGIC";
      g.vds.push_back({ctlgen::ddf::Guid(3), "Photos", adaptec});
      ctlgen::ddf::Config cf;
      cf.guid = ctlgen::ddf::Guid(3);
      // RAID 50 is stored as level 5 too. What makes it a RAID 50 is the number of groups set
      // below, not the level.
      cf.level = c.type == rt0 ? 0 : c.type == rt6 ? 6 : 5;
      // 3 stands for left synchronous, and every other order in the table falls to 2, including
      // the RAID 0 rows, where there is no parity to place.
      cf.qualifier = c.order == rboLeftSynchronous ? 3 : 2;
      // RAID 50 is written as one record per group.
      const int groups = c.type == rt50 ? 2 : 1;
      cf.groups = uint8_t(groups);
      // Members per group, not in the whole set: 6 members in 2 groups store 3. The slices of refs
      // below are cut with this count.
      cf.count = uint16_t(c.members / groups);
      // Adaptec's stripe comes from its vendor log.
      cf.stripeExponent = adaptec ? 0 : 7;
      // 65536 / 512 = 128 sectors. For the LSI sets the record itself carries the stripe as 2 to
      // the power 7, the same 128.
      g.logBlockSectors = uint32_t(kUnit / 512);
      cf.blocks = perMember;
      cf.size = size;
      // References are handed out in member order, and the configs list them in that order. This
      // is what lets the reader put disks back in place when they are mounted in another order.
      for (int i = 0; i < c.members; ++i) g.refs.push_back(0x5EED0000u + uint32_t(i));
      for (int k = 0; k < groups; ++k) {
        cf.sequence = uint8_t(k);
        // Takes the k-th run of references: with 3 per group, group 0 gets members 0 to 2 and
        // group 1 gets members 3 to 5.
        cf.refs.assign(g.refs.begin() + k * cf.count, g.refs.begin() + (k + 1) * cf.count);
        // A start of 0 for each member matches the data written at sector 0 of the images above.
        cf.starts.assign(cf.count, 0);
        g.configs.push_back(cf);
      }
      // Runs last because each member's metadata is made from the whole group, so the refs and all
      // configs have to be in place first.
      for (size_t i = 0; i < b.images.size(); ++i) ctlgen::ddf::Metadata(g, i, b.images[i]);
      break;
    }
    case Vendor::Intel: {
      ctlgen::imsm::Set s;
      s.name = "Photos";
      s.level = c.type == rt0 ? 0 : 5;
      // The position in this list is the member's place in the set, and the index passed to
      // Metadata below picks the same entry for the disk.
      for (int i = 0; i < c.members; ++i) s.serials.push_back(Serial(i));
      s.perMember = perMember;
      s.size = size;
      s.stripe = uint16_t(kUnit / 512);
      for (size_t i = 0; i < b.images.size(); ++i) ctlgen::imsm::Metadata(s, i, b.images[i]);
      break;
    }
    case Vendor::HP: {
      ctlgen::hp::LogicalDrive ld;
      ld.id = 0x600508B1001C0001ull;
      // Code 3 covers both RAID 5 and RAID 50, told apart by parityGroups: 1 here gives RAID 5,
      // while CtlSetsTest uses 2 and expects RAID 50.
      ld.level = c.type == rt0 ? 0 : 3;
      ld.stripeCode = 0;  // 64 KiB
      ld.parityGroups = 1;
      // Slots start at 10 rather than 0, so a slot number cannot be mistaken for a member index.
      // The same 10 + i must be passed to Metadata below, or the disk would not be found among the
      // drive's slots.
      for (int i = 0; i < c.members; ++i) ld.slots.push_back(uint8_t(10 + i));
      ld.size = size;
      ld.memberSize = perMember;
      for (size_t i = 0; i < b.images.size(); ++i)
        ctlgen::hp::Metadata(uint8_t(10 + i), {ld}, i == 1, b.images[i]);
      break;
    }
    case Vendor::Promise:
      // Level code 4 is RAID 5 here, and 7 is the stripe as a power of two in sectors, 128 sectors
      // or 64 KiB.
      for (size_t i = 0; i < b.images.size(); ++i)
        ctlgen::promise::Metadata("PhotoSet", uint8_t(i), 7, c.type == rt0 ? 0 : 4, uint8_t(c.members),
                                  uint8_t(c.members), b.images[i]);
      break;
    case Vendor::ThreeWare: {
      ctlgen::threeware::Unit u;
      u.level = c.type == rt0 ? 0 : 5;
      // 2 to the power 7 is 128 sectors, which is kUnit.
      u.shift = 7;
      u.perGroup = uint8_t(c.members);
      u.name = "Photos";
      u.serial = "3WSER00001";
      // Stored member order differs from slot order: the slot decides.
      for (int i = 0; i < c.members; ++i) u.positions.push_back(uint8_t(i));
      u.memberSectors = perMember;
      for (size_t i = 0; i < b.images.size(); ++i) ctlgen::threeware::Metadata(u, uint8_t(i), i == 0, b.images[i]);
      break;
    }
  }
  return b;
}

class CtlImagesTest : public MdServicesTest {
 protected:
  // A failed assertion here keeps the test body from running, so no test compares hashes against
  // an empty source.
  void SetUp() override {
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_FALSE(src.empty());
    srcHash = testkit::Sha256(src.data(), src.size());
    dir = testkit::TempDir("ctlraid");
  }
  // The images are closed before their directory is removed. Forget is also needed here because a
  // failed ASSERT leaves a test before it reaches its own call.
  void TearDown() override {
    Forget();
    std::filesystem::remove_all(dir);
  }

  // The number in each file name is the image's index, which the tests later use to tell which
  // member a detected disk is. A failed write is reported but still yields a path, so paths and
  // images stay in step.
  std::vector<std::string> Write(const std::string& name, const std::vector<Image>& images) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < images.size(); ++i) {
      paths.push_back(dir + "/" + name + "_" + std::to_string(i) + ".img");
      EXPECT_TRUE(ctlgen::Write(paths.back(), images[i])) << paths.back();
    }
    return paths;
  }

  // Mounts the images together; Intel members get their disks' serials,
  // which images lack, and the sets are detected again as after a mount.
  void MountAll(const std::vector<std::string>& paths, const std::vector<std::string>& serials = {}) {
    // A failed ASSERT leaves this method but not the test that called it. The callers notice
    // through their own check that a set was found.
    ASSERT_TRUE(drives.Mount(paths));
    if (serials.empty()) return;
    // Drives are looked up by path because the drive list also holds sub-drives, so its numbering
    // need not follow paths. serials[i] therefore belongs to paths[i], and callers that reorder or
    // shorten one list must do the same to the other.
    for (size_t i = 0; i < paths.size() && i < serials.size(); ++i)
      for (int32_t n = 0; n < drives.Count(); ++n)
        if (drives.Get(n)->Drive == paths[i] && !drives.Get(n)->IsSubDrive) drives.Get(n)->Serial = serials[i];
    // Mounting has already run a detection, but without the serials. Its results are dropped first
    // so that the second pass starts afresh.
    autodetect->Clear();
    autodetect->ClearDrives(drives);
    autodetect->Autodetect(drives, true);
  }

  // Returns the set's drive number, or -1 when there is none. Finding more than one fails the test
  // without stopping it, and the last one is returned, so callers still have to check for -1
  // before using the result.
  int32_t DetectedSet(TRaidManufacturer m) {
    int32_t disk = -1, count = 0;
    for (int32_t n : Autodetected())
      if (drives.IsPhysical(n) && drives.Get(n)->RaidInfo.Manufacturer == m) disk = n, ++count;
    EXPECT_EQ(count, 1);
    return disk;
  }

  // The source's length is passed along so that the result can be compared with srcHash, which
  // covers exactly src.size() bytes.
  std::string HashOf(int32_t disk) {
    return raidsrc::DriveSha256(general, drives.Get(disk), static_cast<int64_t>(src.size()));
  }

  // Gives "-" when no drive has this number. A missing member has DriveNumber -1, so a gap in a
  // set can be compared as text like any other member.
  std::string FileOf(int32_t n) {
    const PDriveInfo d = drives.Get(n);
    return d ? std::filesystem::path(d->Drive).filename().string() : "-";
  }

  bool HasFat(int32_t disk) {
    for (int32_t v : drives.Get(disk)->SubDrives)
      if (drives.Get(v)->FileSystem == fsFAT32) return true;
    return false;
  }

  // The numbers are collected before anything is closed, so the loop does not run over a list that
  // is changing. Tests call this at the end of each round, after their last use of RaidInfo, so
  // that the next round's set is the one DetectedSet counts.
  void Forget() {
    std::vector<int32_t> all;
    for (int32_t n = 0; n < drives.Count(); ++n) all.push_back(n);
    if (!all.empty()) drives.CloseDisks(all);
    general.CloseReadSectorInfo();
  }

  // An empty result for the other vendors is meaningful: it makes MountAll keep the detection done
  // by the mount itself.
  std::vector<std::string> SerialsFor(const Case& c, size_t count) {
    std::vector<std::string> s;
    if (c.vendor == Vendor::Intel)
      for (size_t i = 0; i < count; ++i) s.push_back(Serial(int(i)));
    return s;
  }

  Bytes src;
  std::string srcHash, dir;
};

TEST_F(CtlImagesTest, EverySetReadsBackThePhotoVolume) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Built b = Build(c, src);
    const std::vector<std::string> paths = Write(c.name, b.images);
    // Mounted in reverse: the metadata, not the order, decides the members.
    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    std::vector<std::string> serials = SerialsFor(c, paths.size());
    // Reversed together with the paths, since MountAll pairs the two lists by index.
    std::reverse(serials.begin(), serials.end());
    MountAll(reversed, serials);
    const int32_t disk = DetectedSet(c.manufacturer);
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    EXPECT_EQ(info.RaidType, c.type);
    // For the other RAID 0 rows the reported order is left unchecked, as block order says nothing
    // about a set without parity. HP and Adaptec RAID 0 sets are expected to report the order
    // given in their rows.
    if (c.type != rt0 || c.vendor == Vendor::HP || c.vendor == Vendor::DdfAdaptec) {
      EXPECT_EQ(info.BlockOrder, c.order);
    }
    EXPECT_EQ(info.BlockSize, kUnit);
    EXPECT_EQ(info.Status, rsGood);
    ASSERT_EQ(info.Disks.size(), size_t(c.members));
    // Compared with paths, not reversed: member i must be the file written for member i although
    // it was mounted from the other end.
    for (size_t i = 0; i < info.Disks.size(); ++i)
      EXPECT_EQ(FileOf(info.Disks[i].DriveNumber), std::filesystem::path(paths[i]).filename().string()) << i;
    // Build names these sets "Photos". Promise sets are called "PhotoSet" there, and the HP
    // logical drive is given no name.
    if (c.vendor == Vendor::ThreeWare || c.vendor == Vendor::Intel || c.vendor == Vendor::DdfLsi) {
      EXPECT_EQ(info.Name, "Photos");
    }
    EXPECT_EQ(HashOf(disk), srcHash);
    EXPECT_TRUE(HasFat(disk)) << "no FAT32 volume listed";
    Forget();
  }
}

// Six rows are RAID 5 with three members each, so this makes 18 mounts. RAID 6 and RAID 50 rows
// are passed over.
TEST_F(CtlImagesTest, Raid5SetsReadWithAMemberLeftOut) {
  for (const Case& c : Cases()) {
    if (c.type != rt5) continue;
    const Built b = Build(c, src);
    // The images are written once per case and mounted again for each missing member. What changes
    // between rounds is the list of paths.
    const std::vector<std::string> all = Write(c.name, b.images);
    for (size_t gone = 0; gone < all.size(); ++gone) {
      SCOPED_TRACE(std::string(c.name) + " without " + std::to_string(gone));
      std::vector<std::string> paths = all, serials = SerialsFor(c, all.size());
      paths.erase(paths.begin() + long(gone));
      // The serial goes with its disk. Left in, it would shift the later serials onto the wrong
      // images.
      if (!serials.empty()) serials.erase(serials.begin() + long(gone));
      MountAll(paths, serials);
      const int32_t disk = DetectedSet(c.manufacturer);
      ASSERT_GE(disk, 0);
      const TRaidInfo& info = drives.Get(disk)->RaidInfo;
      // The set keeps its full size, with an empty place at the missing member's index. The hash
      // below can then match only if that member's blocks are worked out from the remaining ones.
      ASSERT_EQ(info.Disks.size(), all.size());
      EXPECT_EQ(info.Disks[gone].DriveNumber, -1);
      EXPECT_EQ(info.Status, rsRecoverable);
      EXPECT_EQ(HashOf(disk), srcHash);
      Forget();
    }
  }
}

// With every anchor wiped, only the deep search finds the DDF set; a disk
// below 13 windows of 4096 sectors is not searched. (Without an anchor there
// is no vendor log, so only sets whose records carry the stripe read back.)
TEST_F(CtlImagesTest, TheDeepSearchFindsDdfWithoutAnchors) {
  // 13 x 4096 = 53248 sectors is the smallest size searched, so the first two rows stand on either
  // side of the limit, one sector apart.
  const struct {
    const char* name;
    int64_t sectors;
    bool found;
  } sizes[] = {{"deep_53248", 53248, true}, {"deep_53247", 53247, false}, {"deep_big", kDiskSectors, true}};
  for (const Case& c : Cases()) {
    if (c.vendor != Vendor::DdfLsi) continue;
    for (const auto& s : sizes) {
      SCOPED_TRACE(std::string(c.name) + " " + s.name);
      Built b = Build(c, src, s.sectors);
      // The anchor is in the last sector. It is zeroed after Build, because Build writes it along
      // with the rest of the metadata, which stays in place for the search to find.
      for (Image& im : b.images) im.At(im.sectors - 1, Bytes(512, 0));
      MountAll(Write(std::string(c.name) + s.name, b.images));
      int32_t disk = -1;
      // No manufacturer is asked for here, so on a disk that is too small a set of any kind would
      // fail the check for -1.
      for (int32_t n : Autodetected())
        if (drives.IsPhysical(n)) disk = n;
      if (!s.found) {
        EXPECT_EQ(disk, -1);
        Forget();
        continue;
      }
      ASSERT_GE(disk, 0);
      const TRaidInfo& info = drives.Get(disk)->RaidInfo;
      EXPECT_EQ(info.RaidType, c.type);
      EXPECT_EQ(info.BlockSize, kUnit);
      EXPECT_EQ(info.Status, rsGood);
      EXPECT_EQ(HashOf(disk), srcHash);
      Forget();
    }
  }
}

// mdadm's --examine line "key : value" (first match), value trimmed.
std::string Field(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  // A match counts only at the start of the text or after a space or line break, so a key that is
  // the tail of a longer word is passed over.
  while (at != std::string::npos && at > 0 && text[at - 1] != ' ' && text[at - 1] != '\n')
    at = text.find(key, at + 1);
  if (at == std::string::npos) return {};
  const size_t colon = text.find(':', at);
  const size_t end = text.find('\n', colon);
  std::string v = text.substr(colon + 1, end - colon - 1);
  v.erase(0, v.find_first_not_of(' '));
  return v;
}

// mdadm describes the record of the member it examines: a RAID 50 group by
// group, with its place among the groups.
TEST_F(CtlImagesTest, MdadmAgreesOnBigEndianDdf) {
  for (const Case& c : Cases()) {
    if (c.vendor != Vendor::DdfLsi) continue;
    SCOPED_TRACE(c.name);
    const Built b = Build(c, src);
    const std::vector<std::string> paths = Write(c.name, b.images);
    MountAll(paths);
    const int32_t disk = DetectedSet(c.manufacturer);
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    // DisksInGroup is taken from the detected set: for RAID 50 it gives 6 / 3 = 2 groups. The
    // check below makes sure the division left no remainder.
    const size_t G = size_t(info.DisksInGroup), groups = info.Disks.size() / G;
    ASSERT_EQ(groups * G, info.Disks.size());
    for (size_t k = 0; k < groups; ++k) {
      SCOPED_TRACE(k);
      // The first member of each group is examined: for RAID 50 these are members 0 and 3. Error
      // output is captured as well, so a failing mdadm shows up in the test's message.
      const std::string out =
          testkit::Capture("mdadm --examine -e ddf " + testkit::ShellQuote(paths[k * G]) + " 2>&1");
      ASSERT_NE(out.find("Magic : de11de11"), std::string::npos) << out;
      // RAID 50 is expected as RAID5, since the record describes one group and the striping over
      // groups appears as the secondary level.
      const char* level = c.type == rt0 ? "RAID0" : c.type == rt6 ? "RAID6" : "RAID5";
      EXPECT_EQ(Field(out, "Raid Level[0]"), level);
      if (groups > 1) {
        EXPECT_EQ(Field(out, "Secondary Level[0]"), "Striped");
        EXPECT_EQ(Field(out, "Secondary Position[0]"), std::to_string(k) + " of " + std::to_string(groups));
      }
      // The detected sizes are in bytes, but mdadm prints the chunk in sectors and the device and
      // array sizes in KiB: 65536 bytes is "128 sectors".
      EXPECT_EQ(Field(out, "Chunk Size[0]"), std::to_string(info.BlockSize / 512) + " sectors");
      EXPECT_EQ(Field(out, "Device Size[0]"), std::to_string(info.Disks[0].Size / 1024));
      EXPECT_EQ(Field(out, "Array Size[0]"), std::to_string(TRaid::GetSize(info) / 1024));
      EXPECT_EQ(Field(out, "Name[0]"), info.Name);
      // Builds mdadm's member list from the detected set. With offsets of 0, the second group of
      // the RAID 50 set becomes "3 (3@0K 4@0K 5@0K)".
      std::string members = std::to_string(G) + " (";
      for (size_t i = k * G; i < (k + 1) * G; ++i)
        members += (i > k * G ? " " : "") + std::to_string(i) + "@" + std::to_string(info.Disks[i].Offset / 1024) + "K";
      EXPECT_EQ(Field(out, "Raid Devices[0]"), members + ")");
    }
    Forget();
  }
}

// mdadm reads Intel metadata only from a block device whose serial it can
// ask: each member is attached read-only to a loop device, whose name then
// serves as the serial.
TEST_F(CtlImagesTest, MdadmAgreesOnIntel) {
  struct Set {
    const char* name;
    uint8_t level;
    int members;
    TRaidType type;
    int group;
    const char* theirs;
  };
  // RAID 10 is stored with level 1, like the mirror, and differs by its 4 members. Both the reader
  // and mdadm are expected to report it as 10, with mirrors of 2 disks.
  const Set sets[] = {{"imsm_raid0", 0, 2, rt0, 2, "0"},
                      {"imsm_raid1", 1, 2, rt1, 2, "1"},
                      {"imsm_raid5", 5, 3, rt5, 3, "5"},
                      {"imsm_raid10", 1, 4, rt10, 2, "10"}};
  for (const Set& s : sets) {
    SCOPED_TRACE(s.name);
    ctlgen::imsm::Set m;
    m.name = s.name;
    m.level = s.level;
    for (int i = 0; i < s.members; ++i) m.serials.push_back(Serial(i));
    m.perMember = 40960;
    // Number of members' worth of data: all for RAID 0, one for a mirror, all but one for RAID 5
    // and half for RAID 10. The three-disk RAID 5 gets 2 x 40960 = 81920 sectors.
    const int64_t data = s.type == rt0 ? s.members : s.type == rt1 ? 1 : s.type == rt5 ? s.members - 1 : s.members / 2;
    m.size = m.perMember * uint64_t(data);
    std::vector<Image> images(size_t(s.members));
    for (size_t i = 0; i < images.size(); ++i) {
      images[i].sectors = 131072;
      ctlgen::imsm::Metadata(m, i, images[i]);
    }
    const std::vector<std::string> paths = Write(s.name, images);
    // losetup picks a free device and prints its name. This needs the right to attach loop
    // devices; without it the error text lands in loop and the prefix check below stops the test.
    const std::string loop = testkit::Capture("losetup -f --show -r " + testkit::ShellQuote(paths[0]) + " 2>&1");
    ASSERT_EQ(loop.rfind("/dev/loop", 0), 0u) << "losetup: " << loop;
    const std::string dev = loop.substr(0, loop.find('\n'));
    const std::string out =
        testkit::Capture("IMSM_NO_PLATFORM=1 IMSM_DEVNAME_AS_SERIAL=1 mdadm --examine " + dev + " 2>&1");
    // Detached before the output is checked, because a failed ASSERT leaves the test at once and
    // the loop device would stay attached.
    testkit::Run("losetup -d " + dev);
    ASSERT_NE(out.find("Checksum : "), std::string::npos) << out;
    EXPECT_NE(Field(out, "Checksum").find("correct"), std::string::npos) << out;

    MountAll(paths, m.serials);
    const int32_t disk = DetectedSet(rmIntel);
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    EXPECT_EQ(info.RaidType, s.type);
    EXPECT_EQ(info.DisksInGroup, s.group);
    EXPECT_EQ(Field(out, "RAID Level"), s.theirs);
    EXPECT_EQ(Field(out, "Members"), std::to_string(info.Disks.size()));
    EXPECT_EQ(Field(out, "Chunk Size"), std::to_string(info.BlockSize / 1024) + " KiB");
    // mdadm follows the sector count with the size in other units, so the text is cut at the first
    // space and just the number is compared.
    EXPECT_EQ(Field(out, "Array Size").substr(0, Field(out, "Array Size").find(' ')), std::to_string(info.Size / 512));
    EXPECT_EQ(Field(out, "Per Dev Size").substr(0, Field(out, "Per Dev Size").find(' ')),
              std::to_string(info.Disks[0].Size / 512));
    for (size_t i = 0; i < info.Disks.size(); ++i) EXPECT_GE(info.Disks[i].DriveNumber, 0) << i;
    Forget();
  }
}

}  // namespace

namespace {

// Sets described by their metadata alone (members hold no data): how the
// readers join members, name sets and treat what the metadata leaves out.
class CtlSetsTest : public CtlImagesTest {
 protected:
  std::vector<Image> Blank(int count, int64_t sectors = kDiskSectors) {
    std::vector<Image> v(static_cast<size_t>(count));
    for (Image& im : v) im.sectors = sectors;
    return v;
  }
  // The pointer leads into the drive's own record, so it is used before Forget closes the drive.
  // Null means no such set was detected.
  const TRaidInfo* Only(TRaidManufacturer m) {
    const int32_t n = DetectedSet(m);
    return n >= 0 ? &drives.Get(n)->RaidInfo : nullptr;
  }
};

TEST_F(CtlSetsTest, IntelMembersBySerial) {
  // In the rows with changed endings, "QMA-0000" is the shared first 8 characters. That is enough
  // to match when the deleted flag is set, but a live set needs the whole serial, so both its
  // places stay empty. In the last row the volume claims 3 members with 2 disk entries, and the
  // third place stays empty.
  const struct {
    const char* name;
    bool deleted;
    std::vector<std::string> stored, disks;  // serials in the block, of the images
    int members;                               // the volume's member count
    std::vector<int> expect;                   // image of each member, -1 none
  } rows[] = {
      {"exact", false, {"QMA-00000001", "QMA-00000002"}, {"QMA-00000002", "QMA-00000001"}, 2, {1, 0}},
      {"deleted_first_8", true, {"QMA-0000-OLD1", "QMB-0000-OLD2"}, {"QMB-0000-NEW", "QMA-0000-NEW"}, 2, {1, 0}},
      {"live_needs_all", false, {"QMA-0000-OLD1", "QMB-0000-OLD2"}, {"QMB-0000-NEW", "QMA-0000-NEW"}, 2, {-1, -1}},
      {"more_members_than_entries", false, {"QMC-1", "QMC-2"}, {"QMC-1", "QMC-2"}, 3, {0, 1, -1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ctlgen::imsm::Set s;
    s.level = 0;
    s.serials = r.stored;
    s.size = 4096;
    s.perMember = 2048;
    s.deleted = r.deleted;
    std::vector<Image> ims = Blank(2);
    for (size_t i = 0; i < ims.size(); ++i) {
      Bytes b = ctlgen::imsm::Block(s, i, uint64_t(ims[i].sectors));
      // The count lies behind the 216-byte header and two 48-byte disk entries: 216 + 96 + 128 =
      // byte 440. The offset holds for exactly two stored serials, so a row with more of them
      // would need another one.
      b[216 + 48 * 2 + 128] = uint8_t(r.members);  // the volume's member count
      // The block's first 512 bytes go to the last sector but one, and the rest goes in front of
      // it, starting one sector earlier.
      ims[i].At(ims[i].sectors - 2, Bytes(b.begin(), b.begin() + 512));
      ims[i].At(ims[i].sectors - 3, Bytes(b.begin() + 512, b.end()));
    }
    const std::vector<std::string> paths = Write(r.name, ims);
    MountAll(paths, r.disks);
    const TRaidInfo* info = Only(rmIntel);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->Disks.size(), r.expect.size());
    // expect[i] is an index into paths. In the "exact" row the first stored serial belongs to
    // image 1, hence {1, 0}.
    for (size_t i = 0; i < r.expect.size(); ++i)
      EXPECT_EQ(FileOf(info->Disks[i].DriveNumber),
                r.expect[i] < 0 ? "-" : std::filesystem::path(paths[size_t(r.expect[i])]).filename().string())
          << i;
    Forget();
  }
}

TEST_F(CtlSetsTest, HpLogicalDrivesSeenOnEveryMemberOnce) {
  ctlgen::hp::LogicalDrive a, b, hidden;
  a.id = 0xA;
  a.level = 3;
  // Six slots in 2 parity groups make a RAID 50 with 3 disks per group. Each group gives up one
  // disk to parity, so the size is 4 x 2000 = 8000 sectors.
  a.parityGroups = 2;
  a.slots = {1, 2, 3, 4, 5, 6};
  a.size = 8000;
  a.memberSize = 2000;
  b.id = 0xB;
  b.level = 2;
  b.slots = {1, 2, 3, 4};
  // Each step of the code doubles the stripe: 64 KiB shifted left by 2 is 256 KiB, the 262144
  // checked below.
  b.stripeCode = 2;
  b.size = 4000;
  b.memberSize = 2000;
  hidden = b;
  hidden.id = 0;  // ends the walk: what follows is never read
  ctlgen::hp::LogicalDrive after = b;
  after.id = 0xC;
  std::vector<Image> ims = Blank(6);
  // All six disks carry both records, in alternating order, though slots 5 and 6 are not in b. The
  // reader must therefore recognise repeated drives by what they are, not by their place in the
  // list.
  for (size_t i = 0; i < ims.size(); ++i)
    ctlgen::hp::Metadata(uint8_t(i + 1), i % 2 ? std::vector{b, a, hidden, after} : std::vector{a, b, hidden, after},
                         i == 5, ims[i]);
  MountAll(Write("hp_sets", ims));
  std::vector<const TRaidInfo*> sets;
  for (int32_t n : Autodetected())
    if (drives.IsPhysical(n) && drives.Get(n)->RaidInfo.Manufacturer == rmHP) sets.push_back(&drives.Get(n)->RaidInfo);
  ASSERT_EQ(sets.size(), 2u);
  // a is expected first, as it is the first record on the first image.
  const TRaidInfo& r50 = *sets[0];
  EXPECT_EQ(r50.RaidType, rt50);
  EXPECT_EQ(r50.DisksInGroup, 3);
  EXPECT_EQ(r50.RotateParity, 16);
  EXPECT_EQ(r50.BlockOrder, rboHP);
  EXPECT_EQ(r50.BlockSize, 65536);
  EXPECT_EQ(r50.Size, 8000 * 512);
  EXPECT_EQ(r50.Status, rsGood);
  const TRaidInfo& r01 = *sets[1];
  EXPECT_EQ(r01.RaidType, rt01);
  EXPECT_EQ(r01.DisksInGroup, 2);
  EXPECT_EQ(r01.BlockSize, 262144);
  ASSERT_EQ(r01.Disks.size(), 4u);
  EXPECT_EQ(r01.Disks[3].Size, 2000 * 512);
}

TEST_F(CtlSetsTest, PromiseSetsByName) {
  // Two sets of one name are one set; a disk of fewer than 131,072 sectors
  // gives a member size of 0 (not recorded), never a negative one; an
  // unlisted level code adds no set for its name.
  std::vector<Image> ims = Blank(4, 100000);
  // The second argument is the place in the set. Image 0 claims place 1 and image 1 claims place
  // 0, so the members come out swapped. Nobody claims place 2 of the 3, which leaves it at -1.
  ctlgen::promise::Metadata("Same", 1, 7, 0, 3, 3, ims[0]);
  ctlgen::promise::Metadata("Same", 0, 7, 0, 3, 3, ims[1]);
  ctlgen::promise::Metadata("Odd", 0, 7, 9, 2, 2, ims[2]);
  ctlgen::promise::Metadata("Same", 1, 7, 0, 3, 3, ims[3]);  // a second disk claiming place 1
  const std::vector<std::string> paths = Write("promise_sets", ims);
  MountAll(paths);
  const TRaidInfo* info = Only(rmPromise);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Name, "Same");
  EXPECT_EQ(info->RaidType, rt0);
  EXPECT_EQ(info->BlockSize, 128 * 512);
  ASSERT_EQ(info->Disks.size(), 3u);
  EXPECT_EQ(FileOf(info->Disks[0].DriveNumber), "promise_sets_1.img");
  // Image 0 and image 3 both claim this place, and the one mounted first keeps it.
  EXPECT_EQ(FileOf(info->Disks[1].DriveNumber), "promise_sets_0.img");
  EXPECT_EQ(info->Disks[2].DriveNumber, -1);
  for (const TRaidDisk& d : info->Disks) EXPECT_EQ(d.Size, 0);
}

// Covers the two things the metadata leaves to the reader: level 0 with 4 disks is taken as RAID
// 10, while 2 disks stay RAID 0, and a unit whose name is empty or all spaces is named after its
// serial.
TEST_F(CtlSetsTest, ThreeWareUnitsBySlot) {
  const struct {
    const char* name;
    uint8_t level;
    int members;
    std::string unitName;
    TRaidType type;
    std::string expectName;
  } rows[] = {
      {"raid0_of_4", 0, 4, "Unit4", rt10, "Unit4"},
      {"raid0_of_2", 0, 2, "Unit2", rt0, "Unit2"},
      {"raid6", 6, 4, "", rt6, "3WSERIAL6"},
      {"mirror", 2, 2, "   ", rt1, "3WSERIAL6"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ctlgen::threeware::Unit u;
    u.level = r.level;
    u.perGroup = uint8_t(r.members);
    u.name = r.unitName;
    u.serial = "3WSERIAL6";
    // Stored member order is not slot order: each disk goes to the member
    // whose position is its slot.
    for (int i = r.members - 1; i >= 0; --i) u.positions.push_back(uint8_t(i));
    u.memberSectors = 1000;
    std::vector<Image> ims = Blank(r.members, 20000);
    // Image i sits in slot i. With 4 members the stored positions are 3, 2, 1, 0, so member 0 is
    // the disk in slot 3.
    for (size_t i = 0; i < ims.size(); ++i) ctlgen::threeware::Metadata(u, uint8_t(i), i == 0, ims[i]);
    const std::vector<std::string> paths = Write(r.name, ims);
    MountAll(paths);
    const TRaidInfo* info = Only(rm3Ware);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->RaidType, r.type);
    EXPECT_EQ(info->Name, r.expectName);
    ASSERT_EQ(info->Disks.size(), size_t(r.members));
    // The expected file runs backwards for the same reason: member 0 of 4 is image 4 - 1 - 0 = 3.
    for (int i = 0; i < r.members; ++i)
      EXPECT_EQ(FileOf(info->Disks[size_t(i)].DriveNumber),
                std::filesystem::path(paths[size_t(r.members - 1 - i)]).filename().string());
    if (r.level == 6) {
      EXPECT_EQ(info->BlockOrder, rboRightAsynchronous);
    }
    Forget();
  }
}

}  // namespace

// What a throw inside the autodetection costs is told on the members'
// records: memory running out while a disk's metadata is read (made to
// happen through the message pump every sector read calls), or while the
// found set is added (through the interface's hook that creates its disk).
// Either way no set is listed, and no member is silent about it.
TEST_F(CtlSetsTest, AThrowDuringDetectionIsToldOnTheMembers) {
  // Each row makes one of the two places throw. The note is compared word for word, so a change to
  // the message text must be made here too.
  const struct {
    const char* name;
    bool pumpThrows, createThrows;
    const char* note;
  } rows[] = {
      {"metadata read", true, false, "the Promise RAID metadata on this disk was not read: out of memory"},
      {"set added", false, true, "the Promise Technology RAID set \"Lost\" was not added: out of memory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Image> ims = Blank(2, 150000);
    ctlgen::promise::Metadata("Lost", 0, 7, 0, 2, 2, ims[0]);
    ctlgen::promise::Metadata("Lost", 1, 7, 0, 2, 2, ims[1]);
    const std::vector<std::string> paths = Write(std::string("promise_throw_") + (r.pumpThrows ? "read" : "add"), ims);
    ASSERT_TRUE(drives.Mount(paths));
    // Mounting without a fault first shows that the images are good, so the set's absence later
    // comes from the throw.
    ASSERT_GE(DetectedSet(rmPromise), 0) << "the set is found when nothing throws";
    if (r.createThrows)
      raid->OnCreateRaidPhysical = [](const TRaidInfo&, bool) -> int32_t { throw std::bad_alloc(); };
    {
      // The throwing pump exists just for this block and is gone before the results are read. In
      // the second row the pointer is null and the hook does the throwing.
      std::unique_ptr<testkit::TThrowingPump> pump(r.pumpThrows ? new testkit::TThrowingPump : nullptr);
      autodetect->Clear();
      autodetect->ClearDrives(drives);
      autodetect->Autodetect(drives, true);
    }
    // The hook is taken out again so that later mounts can create their sets.
    raid->OnCreateRaidPhysical = nullptr;
    for (int32_t n : Autodetected()) EXPECT_NE(drives.Get(n)->RaidInfo.Manufacturer, rmPromise) << n;
    // Both members are checked, since a note on one disk alone would leave the other silent.
    for (const std::string& p : paths) {
      const std::vector<std::string> notes = drives.OpenNotesOf(p);
      EXPECT_TRUE(std::find(notes.begin(), notes.end(), r.note) != notes.end())
          << p << ": " << testing::PrintToString(notes);
    }
    Forget();
  }
}

}  // namespace qmt_ctl_images_test
