// Linux md sets made by the test generators from the FAT32 photo volume:
// every superblock version and byte order over the md levels and layouts,
// mounted as images the way the program mounts several files. The set is
// recognised, its members stand in role order, the assembled disk reads back
// the volume byte for byte and offers it as a volume; for little-endian
// members the decoded fields equal what mdadm --examine reports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "raid/linux_md.h"
#include "tests/raid/md_fixture.h"
#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_md_images_test {

namespace {

using mdgen::Version;

struct Row {
  const char* name;
  Version version;
  bool bigEndian;
  int32_t level;
  uint32_t layout;
  stripe::Setup setup;  // the layout the generator stripes (linear: members only)
  TRaidType type;
  TRaidBlockOrder order;
  const char* mdLayout;  // mdadm's name of the layout; empty where it prints none
};

const int kUnit = 65536;

std::vector<Row> Rows() {
  auto S = [](TRaidType t, TRaidBlockOrder o, int n, int g = 0) { return stripe::Setup{t, o, n, g, kUnit, ""}; };
  return {
      {"linear_1_2", Version::v12, false, -1, 0, S(rtJbod, rboNone, 2), rtJbod, rboNone, ""},
      {"raid0_0_90", Version::v090, false, 0, 0, S(rt0, rboNone, 3), rt0, rboNone, ""},
      {"raid1_1_0", Version::v10, false, 1, 0, S(rt1, rboNone, 2), rt1, rboNone, ""},
      {"raid4_1_1", Version::v11, false, 4, 0, S(rt4, rboRightParity, 3), rt4, rboRightParity, ""},
      {"raid5_la_1_2", Version::v12, false, 5, 0, S(rt5, rboLeftAsynchronous, 4), rt5, rboLeftAsynchronous,
       "left-asymmetric"},
      {"raid5_ra_0_90_be", Version::v090, true, 5, 1, S(rt5, rboRightAsynchronous, 4), rt5, rboRightAsynchronous,
       ""},
      {"raid5_ls_0_90", Version::v090, false, 5, 2, S(rt5, rboLeftSynchronous, 4), rt5, rboLeftSynchronous,
       "left-symmetric"},
      {"raid5_rs_1_0", Version::v10, false, 5, 3, S(rt5, rboRightSynchronous, 4), rt5, rboRightSynchronous,
       "right-symmetric"},
      {"raid5_parity_first_1_2", Version::v12, false, 5, 4, S(rt4, rboLeftParity, 3), rt4, rboLeftParity,
       "parity-first"},
      {"raid5_parity_last_1_1", Version::v11, false, 5, 5, S(rt4, rboRightParity, 3), rt4, rboRightParity,
       "parity-last"},
      {"raid6_ls_1_2", Version::v12, false, 6, 2, S(rt6, rboLeftSynchronousP_Q, 5), rt6, rboLeftSynchronousP_Q,
       "left-symmetric"},
      {"raid6_la_0_90_be", Version::v090, true, 6, 0, S(rt6, rboLeftAsynchronousP_Q, 5), rt6,
       rboLeftAsynchronousP_Q, ""},
      {"raid10_n2_4_1_2", Version::v12, false, 10, 0x102, S(rt10, rboNone, 4, 2), rt10, rboNone, "near=2"},
      {"raid10_n2_3_1_0", Version::v10, false, 10, 0x102, S(rt1e, rboNear, 3), rt1e, rboNear, "near=2"},
      {"raid10_f2_1_2", Version::v12, false, 10, 0x201, S(rt1e, rboFar, 3), rt1e, rboFar, "far=2"},
      {"raid10_o2_1_1", Version::v11, false, 10, 0x10201, S(rt1e, rboInterleaved, 3), rt1e, rboInterleaved,
       "offset=2"},
  };
}

// "Key : Value" lines of mdadm --examine; the "this" line of a 0.90
// superblock under the key "this".
std::map<std::string, std::string> Examine(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(testkit::Capture("mdadm --examine " + testkit::ShellQuote(path) + " 2>&1"));
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(" : ");
    auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(' '));
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    };
    if (line.rfind("this", 0) == 0) out["this"] = line;
    else if (colon != std::string::npos) out[trim(line.substr(0, colon))] = trim(line.substr(colon + 3));
  }
  return out;
}

// mdadm prints a 1.x UUID byte by byte; the reader shows each group of four
// as a little-endian word.
std::string MdadmUuidAsWords(const std::string& mdadm, bool perByte) {
  std::string s;
  std::istringstream in(mdadm);
  for (std::string g; std::getline(in, g, ':');) {
    if (!s.empty()) s += '-';
    if (perByte && g.size() == 8) g = g.substr(6, 2) + g.substr(4, 2) + g.substr(2, 2) + g.substr(0, 2);
    s += g;
  }
  return s;
}

class MdImagesTest : public MdServicesTest {
 protected:
  void SetUp() override {
    MdServicesTest::SetUp();
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_EQ(src.size(), size_t(raidsrc::kVolumeMiB << 20));
    srcHash = testkit::Sha256(src.data(), src.size());
    dir = testkit::TempDir("md");
  }

  // The members' data areas of a row, in role order.
  std::vector<mdgen::Bytes> Data(const Row& r, int64_t& memberBytes) {
    if (r.level == -1) {
      // Linear: the volume cut into equal pieces, one per member.
      const int n = r.setup.members;
      memberBytes = stripe::CeilDiv(int64_t(src.size()), int64_t(n) * kUnit) * kUnit;
      std::vector<mdgen::Bytes> out;
      for (int i = 0; i < n; ++i) {
        const size_t from = std::min(src.size(), size_t(i * memberBytes));
        const size_t to = std::min(src.size(), size_t((i + 1) * memberBytes));
        out.emplace_back(src.begin() + long(from), src.begin() + long(to));
      }
      return out;
    }
    const stripe::Layout l = stripe::Make(r.setup, src);
    memberBytes = l.memberSize;
    return l.members;
  }

  mdgen::Set SetOf(const Row& r, int64_t memberBytes) {
    mdgen::Set s;
    s.version = r.version;
    s.bigEndian = r.bigEndian;
    s.level = r.level;
    s.layout = r.layout;
    s.chunkBytes = r.level == -1 || r.level == 1 ? 0 : kUnit;
    s.raidDisks = r.setup.members;
    s.dataBytes = memberBytes;
    return s;
  }

  // Writes the member images; skipped roles get no file.
  std::vector<std::string> WriteMembers(const Row& r, std::vector<int> skip = {},
                                        std::map<int, mdgen::Member> custom = {}) {
    int64_t memberBytes = 0;
    const std::vector<mdgen::Bytes> data = Data(r, memberBytes);
    const mdgen::Set s = SetOf(r, memberBytes);
    std::vector<std::string> paths;
    for (int i = 0; i < int(data.size()); ++i) {
      if (std::find(skip.begin(), skip.end(), i) != skip.end()) continue;
      mdgen::Member m{i, i, {}};
      if (custom.count(i)) m = custom[i];
      const mdgen::Bytes img = mdgen::MemberImage(s, m, data[size_t(i)]);
      paths.push_back(dir + "/" + r.name + "_" + std::to_string(i) + ".img");
      testkit::WriteFile(paths.back(), img.data(), img.size());
    }
    return paths;
  }

  std::string HashOf(int32_t disk) {
    return raidsrc::DriveSha256(general, drives.Get(disk), static_cast<int64_t>(src.size()));
  }

  // The one autodetected disk, checked to be a Linux set with a FAT32 volume.
  int32_t DetectedSet() {
    const std::vector<int32_t> found = Autodetected();
    EXPECT_EQ(found.size(), 1u);
    if (found.size() != 1) return -1;
    const PDriveInfo d = drives.Get(found[0]);
    EXPECT_EQ(d->RaidInfo.Manufacturer, rmLinux);
    EXPECT_NE(d->Caption.find("(Linux)"), std::string::npos) << d->Caption;
    bool fat = false;
    for (int32_t v : d->SubDrives) fat = fat || drives.Get(v)->FileSystem == fsFAT32;
    EXPECT_TRUE(fat) << "no FAT32 volume listed on " << d->Caption;
    return found[0];
  }

  // Closes every drive as the user closes mounted images (the disk list
  // forgets them too) and lets the sector entry forget the files, which the
  // next case may write anew under the same names.
  void Forget() {
    std::vector<int32_t> all;
    for (int32_t n = 0; n < drives.Count(); ++n) all.push_back(n);
    drives.CloseDisks(all);
    general.CloseReadSectorInfo();
  }

  std::string MemberFile(const TRaidDisk& m) {
    const PDriveInfo d = drives.Get(m.DriveNumber);
    return d ? std::filesystem::path(d->Drive).filename().string() : "-";
  }

  std::vector<uint8_t> src;
  std::string srcHash;
  std::string dir;
};

TEST_F(MdImagesTest, EveryVersionLevelAndLayoutReadsBackTheVolume) {
  for (const Row& r : Rows()) {
    SCOPED_TRACE(r.name);
    const std::vector<std::string> paths = WriteMembers(r);
    // Mounted in reverse, so the role order cannot come from the mount order.
    std::vector<std::string> reversed(paths.rbegin(), paths.rend());
    ASSERT_TRUE(drives.Mount(reversed));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    EXPECT_EQ(info.RaidType, r.type);
    EXPECT_EQ(info.BlockOrder, r.order);
    EXPECT_EQ(info.Status, rsGood);
    if (r.type == rt10) {
      EXPECT_EQ(info.DisksInGroup, 2);
    }
    ASSERT_EQ(info.Disks.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(MemberFile(info.Disks[i]), std::filesystem::path(paths[i]).filename().string()) << "role " << i;
    EXPECT_EQ(HashOf(disk), srcHash);

    if (!r.bigEndian) {
      const auto& items = autodetect->EngineerItems();
      ASSERT_FALSE(items.empty());
      const TRaidAutodetect::TEngineerItem& item = items.back();
      for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        const auto mdadm = Examine(paths[i]);
        const std::string level = r.level == -1 ? "linear" : "raid" + std::to_string(r.level);
        EXPECT_EQ(mdadm.at("Raid Level"), level);
        EXPECT_EQ(item.OndiskRaidType, std::to_string(r.level));
        EXPECT_EQ(mdadm.at("Raid Devices"), std::to_string(info.Disks.size()));
        if (mdadm.count("Chunk Size") && r.level != -1) {
          EXPECT_EQ(mdadm.at("Chunk Size"), std::to_string(info.BlockSize / 1024) + "K");
        }
        if (*r.mdLayout) {
          EXPECT_EQ(mdadm.at("Layout"), r.mdLayout);
        }
        // The superblock of this member, decoded alone.
        const std::vector<uint8_t> img = testkit::ReadFile(paths[i]);
        int64_t at = -1;
        for (int64_t p = 0; p + 4 <= int64_t(img.size()) && at < 0; p += 512)
          if (md::HasMagic(img, p, boLittleEndian)) at = p;
        md::TSuperblock sb;
        ASSERT_TRUE(md::Decode(img, at, boLittleEndian, sb));
        const bool v1 = r.version != Version::v090;
        EXPECT_EQ(sb.UUID, MdadmUuidAsWords(mdadm.at(v1 ? "Array UUID" : "UUID"), v1));
        if (v1) {
          EXPECT_EQ(mdadm.at("Device Role"), "Active device " + std::to_string(sb.Role));
        } else {
          std::istringstream words(mdadm.at("this"));
          std::string w, number, major, minor, raidDevice;
          words >> w >> number >> major >> minor >> raidDevice;
          EXPECT_EQ(raidDevice, std::to_string(sb.Role));
        }
        EXPECT_EQ(sb.Role, int32_t(i));
      }
    }
    Forget();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

TEST_F(MdImagesTest, Raid5WithoutAMemberIsListedRecoverableAndReadsBack) {
  const Row r = Rows()[4];  // RAID 5 left-asymmetric, 1.2
  for (int gone = 0; gone < 4; ++gone) {
    SCOPED_TRACE(gone);
    ASSERT_TRUE(drives.Mount(WriteMembers(r, {gone})));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    ASSERT_EQ(info.Disks.size(), 4u);
    EXPECT_EQ(info.Disks[size_t(gone)].DriveNumber, -1);
    EXPECT_EQ(info.Status, rsRecoverable);
    EXPECT_EQ(HashOf(disk), srcHash);
    Forget();
  }
}

// A first disk that failed and was replaced: the new disk got device number
// 3 and serves in role 0 (the old device 0 is marked faulty). Placed by its
// device number it would fall outside the set, and the set would miss a
// member it has.
TEST_F(MdImagesTest, AReplacedFirstDiskServesInItsRole) {
  for (Version v : {Version::v12, Version::v090}) {
    SCOPED_TRACE(mdgen::VersionName(v));
    Row row = Rows()[4];
    row.version = v;
    row.setup.members = 3;
    const std::vector<uint16_t> roles = {0xFFFE, 1, 2, 0};
    std::map<int, mdgen::Member> custom = {{0, {0, 3, roles}}, {1, {1, 1, roles}}, {2, {2, 2, roles}}};
    const std::vector<std::string> paths = WriteMembers(row, {}, custom);
    const auto mdadm = Examine(paths[0]);
    if (v == Version::v12) {
      EXPECT_EQ(mdadm.at("Device Role"), "Active device 0");
    } else {
      std::istringstream words(mdadm.at("this"));
      std::string w, number, major, minor, raidDevice;
      words >> w >> number >> major >> minor >> raidDevice;
      EXPECT_EQ(number, "3");
      EXPECT_EQ(raidDevice, "0");
    }
    ASSERT_TRUE(drives.Mount(paths));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    ASSERT_EQ(info.Disks.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(MemberFile(info.Disks[i]), std::filesystem::path(paths[i]).filename().string());
    EXPECT_EQ(info.Status, rsGood);
    EXPECT_EQ(HashOf(disk), srcHash);
    Forget();
  }
}

// A member that dropped out earlier holds the set as it was then: its
// superblock's update count is behind the others', whose role tables mark
// it faulty. md leaves it out, and so does the reader: the set reads
// degraded (the current volume, rebuilt) or, with too few members left,
// broken, never with the old member's bytes; the member is named with both
// counts and belongs to the set, so it is not read as a disk of its own.
TEST_F(MdImagesTest, AMemberOlderThanTheSetIsLeftOut) {
  struct Case {
    const char* name;
    Row row;
    std::vector<int> stale;
    TRaidStatus status;
  };
  auto with = [](Row r, Version v, int members) {
    r.version = v;
    r.setup.members = members;
    return r;
  };
  const std::vector<Row> rows = Rows();
  const std::vector<Case> cases = {
      {"raid5 1.2", with(rows[6], Version::v12, 3), {1}, rsRecoverable},
      {"raid5 0.90", with(rows[6], Version::v090, 3), {1}, rsRecoverable},
      {"raid6 1.2", with(rows[10], Version::v12, 4), {1}, rsRecoverable},
      {"raid1 1.0 first member stale", with(rows[2], Version::v10, 3), {0}, rsRecoverable},
      {"raid5 two stale", with(rows[6], Version::v12, 3), {1, 2}, rsBroken},
  };
  // The older state: the same volume with its second half's bytes other.
  std::vector<uint8_t> old = src;
  for (size_t i = old.size() / 2; i < old.size(); ++i) old[i] = uint8_t(old[i] ^ 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> roles;
    for (int i = 0; i < c.row.setup.members; ++i) roles.push_back(i == c.stale[0] ? 0xFFFE : uint16_t(i));
    std::map<int, mdgen::Member> fresh;
    for (int i = 0; i < c.row.setup.members; ++i) fresh[i] = {i, i, roles, 20};
    const std::vector<std::string> current = WriteMembers(c.row, c.stale, fresh);
    // The stale members, striped from the older volume with the older count.
    const std::vector<uint8_t> now = src;
    src = old;
    std::vector<int> others;
    for (int i = 0; i < c.row.setup.members; ++i)
      if (std::find(c.stale.begin(), c.stale.end(), i) == c.stale.end()) others.push_back(i);
    std::map<int, mdgen::Member> older;
    for (int i : c.stale) older[i] = {i, i, {}, 5};
    Row oldRow = c.row;
    oldRow.name = "old";
    const std::vector<std::string> stale = WriteMembers(oldRow, others, older);
    src = now;
    for (const std::string& p : stale) EXPECT_EQ(Examine(p).at("Events"), "5") << p;
    EXPECT_EQ(Examine(current[0]).at("Events"), "20");

    // The stale member first, so the first found is not the one that wins.
    std::vector<std::string> mounted = stale;
    mounted.insert(mounted.end(), current.begin(), current.end());
    ASSERT_TRUE(drives.Mount(mounted));
    const std::vector<int32_t> found = Autodetected();
    ASSERT_EQ(found.size(), 1u);
    const TRaidInfo& info = drives.Get(found[0])->RaidInfo;
    ASSERT_EQ(info.Disks.size(), size_t(c.row.setup.members));
    for (int i : c.stale) EXPECT_EQ(info.Disks[size_t(i)].DriveNumber, -1) << "role " << i;
    EXPECT_EQ(info.Status, c.status);
    ASSERT_EQ(info.LeftOut.size(), c.stale.size());
    const std::vector<int32_t> members = drives.CompositeMembers();
    for (const auto& [n, why] : info.LeftOut) {
      EXPECT_NE(why.find("events 5) is older than the set (events 20)"), std::string::npos) << why;
      EXPECT_NE(std::find(members.begin(), members.end(), n), members.end()) << why;
      bool noted = false;
      for (const TDrives::TOpenNote& note : drives.OpenNotes) noted = noted || (note.Text == why && note.Problem);
      EXPECT_TRUE(noted) << why;
    }
    if (c.status == rsRecoverable) {
      EXPECT_EQ(HashOf(found[0]), srcHash);
    } else {
      // What no member left holds reads as not read, never as zeros or
      // the older member's bytes counted as read.
      std::vector<uint8_t> buf(size_t(c.row.setup.members) * kUnit);
      const int64_t failed = general.FailedSectorTotal;
      general.ReadSectors(drives.Get(found[0]), 0, int64_t(buf.size()) / 512, buf.data());
      EXPECT_GT(general.FailedSectorTotal, failed);
    }
    Forget();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

// Members in GPT partitions typed Linux RAID by sgdisk, 1 MiB into each disk.
TEST_F(MdImagesTest, MembersInLinuxRaidPartitions) {
  for (Version v : {Version::v12, Version::v090, Version::v10}) {
    SCOPED_TRACE(mdgen::VersionName(v));
    Row r = Rows()[6];  // RAID 5 left-symmetric
    r.version = v;
    std::vector<std::string> disks;
    for (const std::string& member : WriteMembers(r)) {
      const std::vector<uint8_t> img = testkit::ReadFile(member);
      const int64_t sectors = int64_t(img.size()) / 512;
      const std::string disk = member + ".disk";
      ASSERT_TRUE(testkit::Run("truncate -s " + std::to_string(img.size() + (4 << 20)) + " " + testkit::ShellQuote(disk) +
                               " && sgdisk -n 1:2048:+" + std::to_string(sectors) + " -t 1:fd00 " +
                               testkit::ShellQuote(disk) + " >/dev/null"));
      const int fd = ::open(disk.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, img.data(), img.size(), 1 << 20), ssize_t(img.size()));
      ::close(fd);
      std::filesystem::remove(member);
      disks.push_back(disk);
    }
    ASSERT_TRUE(drives.Mount(disks));
    const int32_t disk = DetectedSet();
    ASSERT_GE(disk, 0);
    const TRaidInfo& info = drives.Get(disk)->RaidInfo;
    ASSERT_EQ(info.Disks.size(), disks.size());
    const int64_t dataStart = (1 << 20) + (v == Version::v12 ? (1 << 20) : 0);
    for (size_t i = 0; i < disks.size(); ++i) {
      EXPECT_EQ(MemberFile(info.Disks[i]), std::filesystem::path(disks[i]).filename().string());
      EXPECT_EQ(info.Disks[i].Offset, dataStart);
    }
    EXPECT_EQ(HashOf(disk), srcHash);
    Forget();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
}

}  // namespace

}  // namespace qmt_md_images_test
