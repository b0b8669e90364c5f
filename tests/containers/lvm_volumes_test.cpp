// LVM2 logical volumes written by the test generator around the FAT32 photo
// volume (made with mkfs.vfat and mcopy): every segment kind becomes a drive
// that reads back the volume byte for byte, also with a physical volume
// gone where the layout allows it, and on physical volumes of 4096-byte
// sectors; thin volumes read their own device of a pool whose metadata
// thin_restore wrote; the drives' flags, order and member bookkeeping.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "raid/e_uRaid.h"
#include "tests/containers/lvm_group_gen.h"
#include "tests/containers/lvm_thin_fixture.h"
#include "tests/raid/raid_source.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/testkit.h"

namespace qmt_lvm_volumes_test {

namespace {

using lvmgen::Bytes;
using lvmgen::Group;
using lvmgen::Segment;
using lvmgen::StripedBody;

constexpr int kUnit = 65536;

using lvmgen::RaidVolume;
using lvmgen::StripedVolume;

class LvmVolumesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("lvm_volumes");
    src = testkit::ReadFile(raidsrc::SourceImage());
    ASSERT_EQ(src.size(), size_t(raidsrc::kVolumeMiB << 20));
  }

  // The group's physical volumes as image files.
  std::vector<std::string> Write(const Group& g) {
    std::vector<std::string> paths;
    for (const Bytes& img : g.Images()) {
      paths.push_back(dir + "/pv" + std::to_string(files++) + ".img");
      testkit::WriteFile(paths.back(), img.data(), img.size());
    }
    return paths;
  }
  // The files as drives (but those in `gone`), then the volumes' drives.
  void Load(const std::vector<std::string>& paths, const std::vector<int>& gone = {}, int32_t bps = 512) {
    for (size_t i = 0; i < paths.size(); ++i) {
      if (std::find(gone.begin(), gone.end(), int(i)) != gone.end()) continue;
      TDriveInfo d;
      d.Drive = paths[i];
      d.DriveTypes = {dtPhysical};
      d.BytesPerSector = bps;
      d.SectorsCount = int64_t(std::filesystem::file_size(paths[i])) / bps;
      drives.Add(d);
    }
    lvm.FillDrives(drives, false);
  }
  void Load(const Group& g) { Load(Write(g)); }

  int32_t Volume(const std::string& id) const {
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.IsLVM(i) && drives.Get(i)->Serial == id) return i;
    return -1;
  }

  Bytes Read(int32_t n, int64_t bytes) {
    Bytes out(size_t(bytes), 0xEE);
    for (int64_t s = 0; s * 512 < bytes; s += 256) {
      const int64_t c = std::min<int64_t>(256, bytes / 512 - s);
      const int got = general.ReadSectors(drives.Get(n), s, c, &out[size_t(s * 512)]);
      if (got != c * 512) ADD_FAILURE() << "short read at sector " << s << ": " << got;
    }
    return out;
  }

  // A report of where two images first differ, empty when equal.
  static std::string Diff(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size()) return "sizes differ";
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != want[i]) return "first difference at byte " + std::to_string(i);
    return "";
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TLVM& lvm = services.lvm();
  std::string dir;
  Bytes src;
  int files = 0;
};

struct Kind {
  const char* name;
  int pvs;
  int64_t extents;  // of each physical volume
  std::function<void(Group&, const Bytes&)> build;
  std::vector<int> canLose;  // physical volumes the volume survives without
};

std::vector<Kind> Kinds() {
  auto raid = [](const char* type, TRaidType t, TRaidBlockOrder o, int n, int group = 0) {
    return [=](Group& g, const Bytes& s) { RaidVolume(g, "data", type, {t, o, n, group, kUnit, type}, s); };
  };
  return {
      {"linear", 1, 35, [](Group& g, const Bytes& s) { g.Linear("data", 0, s); }, {}},
      {"linear_two_pvs",
       2,
       20,
       [](Group& g, const Bytes& s) {
         // 20 extents on the first volume, the rest on the second.
         const int64_t all = g.ExtentsFor(int64_t(s.size())), head = 20;
         const int64_t a = g.Alloc(0, head), b = g.Alloc(1, all - head);
         g.Write(0, a, s.data(), head * g.ExtentBytes());
         g.Write(1, b, s.data() + head * g.ExtentBytes(), int64_t(s.size()) - head * g.ExtentBytes());
         g.AddVolume("data", true,
                     {Segment(1, 0, head, StripedBody({{"pv0", a}}, 0)),
                      Segment(2, head, all - head, StripedBody({{"pv1", b}}, 0))});
       },
       {}},
      {"striped2", 2, 18, [](Group& g, const Bytes& s) { StripedVolume(g, "data", 2, s); }, {}},
      {"striped3", 3, 12, [](Group& g, const Bytes& s) { StripedVolume(g, "data", 3, s); }, {}},
      {"raid0", 3, 13, raid("raid0", rt0, rboNone, 3), {}},
      {"raid1", 2, 36, raid("raid1", rt1, rboNone, 2), {0, 1}},
      {"raid4", 3, 19, raid("raid4", rt4, rboLeftParity, 3), {0}},
      {"raid5_ls", 4, 14, raid("raid5_ls", rt5, rboLeftSynchronous, 4), {0, 2}},
      {"raid5_la", 4, 14, raid("raid5_la", rt5, rboLeftAsynchronous, 4), {1}},
      {"raid5_rs", 4, 14, raid("raid5_rs", rt5, rboRightSynchronous, 4), {3}},
      {"raid5_ra", 4, 14, raid("raid5_ra", rt5, rboRightAsynchronous, 4), {2}},
      {"raid6_zr", 5, 14, raid("raid6_zr", rt6, rboRightAsynchronous, 5), {4}},
      {"raid6_nr", 5, 14, raid("raid6_nr", rt6, rboLeftAsynchronous, 5), {0}},
      {"raid6_nc", 5, 14, raid("raid6_nc", rt6, rboLeftSynchronousQP, 5), {2}},
      {"raid10", 4, 19, raid("raid10", rt10, rboNone, 4, 2), {1, 2}},
  };
}

TEST_F(LvmVolumesTest, EveryKindReadsBackTheVolume) {
  for (const Kind& k : Kinds()) {
    Group g("vg" + std::string(k.name), k.pvs, k.extents);
    k.build(g, src);
    const std::vector<std::string> paths = Write(g);
    std::vector<std::vector<int>> runs = {{}};
    for (int gone : k.canLose) runs.push_back({gone});
    for (const std::vector<int>& gone : runs) {
      SCOPED_TRACE(std::string(k.name) + (gone.empty() ? "" : " without pv" + std::to_string(gone[0])));
      drives.Clear();
      Load(paths, gone);
      const int32_t n = Volume(g.LvId("data"));
      ASSERT_GE(n, 0);
      // As large as its segments, which may pass the file system's end.
      EXPECT_GE(drives.Get(n)->SectorsCount * 512, int64_t(src.size()));
      EXPECT_EQ(drives.Get(n)->SectorsCount % 2048, 0);
      EXPECT_EQ(drives.Get(n)->FileSystem, fsFAT32);
      EXPECT_EQ(Diff(Read(n, int64_t(src.size())), src), "");
    }
    for (const std::string& p : paths) std::filesystem::remove(p);
  }
}

TEST_F(LvmVolumesTest, PhysicalVolumesOf4096ByteSectors) {
  for (const char* kind : {"linear", "striped2", "raid5_ls"}) {
    SCOPED_TRACE(kind);
    drives.Clear();
    Group g(std::string("vg4k") + kind, 4, 36);
    for (const Kind& k : Kinds())
      if (std::string(k.name) == kind) k.build(g, src);
    Load(Write(g), {}, 4096);
    const int32_t n = Volume(g.LvId("data"));
    ASSERT_GE(n, 0);
    EXPECT_EQ(drives.Get(n)->BytesPerSector, 512);
    EXPECT_EQ(Diff(Read(n, int64_t(src.size())), src), "");
    // An odd range inside: the member sectors that cover it, no more.
    Bytes part(3 * 512);
    ASSERT_EQ(general.ReadSectors(drives.Get(n), 4097, 3, part.data()), 3 * 512);
    EXPECT_EQ(0, std::memcmp(part.data(), &src[4097 * 512], part.size()));
  }
}

TEST_F(LvmVolumesTest, ThinVolumesReadTheirOwnDevice) {
  const int64_t size1 = int64_t(src.size()), size2 = 40 << 20;
  const lvmthinfix::Pool pool = lvmthinfix::Make(src, size2, dir);
  Group g("vgthin", 2, 44);
  lvmthinfix::AddTo(g, pool, 0, 1, size1, size2);
  Load(g);
  const int32_t t1 = Volume(g.LvId("thin1")), t2 = Volume(g.LvId("thin2"));
  ASSERT_GE(t1, 0);
  ASSERT_GE(t2, 0);
  EXPECT_EQ(Diff(Read(t1, size1), pool.expect1), "");
  // The second device differs where it holds blocks of its own, reads zeros
  // where it maps none, and past the pool's data.
  EXPECT_EQ(Diff(Read(t2, size2), pool.expect2), "");
  EXPECT_NE(pool.expect1, Bytes(pool.expect2.begin(), pool.expect2.begin() + size1));
  // The pool gets no drive; its sub-volumes do, and are not hidden.
  EXPECT_LT(Volume(g.LvId("pool")), 0);
  for (const char* sub : {"pool_tdata", "pool_tmeta"}) {
    const int32_t n = Volume(g.LvId(sub));
    ASSERT_GE(n, 0) << sub;
    EXPECT_FALSE(drives.IsHidden(n)) << sub;
  }
  EXPECT_EQ(drives.Get(t1)->LVMInfo.Segments.at(0).Thin.DriveNumber, Volume(g.LvId("pool_tdata")));
}

TEST_F(LvmVolumesTest, DrivesComeInPassOrderWithHiddenSubVolumesFlagged) {
  Group g("vgorder", 2, 44);
  RaidVolume(g, "mirror", "raid1", {rt1, rboNone, 2, 0, kUnit, ""}, src);
  Bytes small(1 << 20, 0x5A);
  g.Linear("plain", 0, small);
  Load(g);
  std::vector<std::string> order;
  for (int32_t i = 0; i < drives.Count(); ++i)
    if (drives.IsLVM(i)) order.push_back(drives.Get(i)->LVMInfo.Name + (drives.IsHidden(i) ? "*" : ""));
  const std::vector<std::string> want = {"mirror_rmeta_0*", "mirror_rimage_0*", "mirror_rmeta_1*", "mirror_rimage_1*",
                                         "plain", "mirror"};
  EXPECT_EQ(order, want);
  const int32_t m = Volume(g.LvId("mirror"));
  ASSERT_GE(m, 0);
  EXPECT_TRUE(drives.IsRaid(m));
  EXPECT_EQ(drives.Get(m)->RaidInfo.RaidType, rt1);
  EXPECT_EQ(drives.Get(m)->Caption, "vgorder.mirror (PHOTOS)");
  EXPECT_EQ(drives.Get(m)->ReceivedType, rtAutodetected);
  // The linear volume is listed among its physical volume's volumes.
  const int32_t plain = Volume(g.LvId("plain"));
  EXPECT_EQ(drives.Get(plain)->Drive, "vgorder.plain");
  EXPECT_EQ(drives.Get(plain)->LVMInfo.Path, "/dev/loop0");
  const std::vector<int32_t>& vols = drives.Get(0)->Volumes;
  EXPECT_NE(std::find(vols.begin(), vols.end(), plain), vols.end());
}

// A raid1 volume one of whose images dropped out earlier: its _rmeta's
// update count is behind the other's, which marks it failed, and it holds
// an older state. It is left out and named; the volume reads the current
// state from the image that stayed.
TEST_F(LvmVolumesTest, AnImageOlderThanTheVolumeIsLeftOut) {
  Bytes old = src;
  for (size_t i = old.size() / 2; i < old.size(); ++i) old[i] = uint8_t(old[i] ^ 0x5A);
  for (bool failedBit : {true, false}) {
    SCOPED_TRACE(failedBit ? "marked failed" : "count behind only");
    Group g("vgstale", 2, 44);
    RaidVolume(g, "mirror", "raid1", {rt1, rboNone, 2, 0, kUnit, ""}, src,
               {lvmgen::RaidMetaSuperblock(2, 0, 5, 0), lvmgen::RaidMetaSuperblock(2, 1, 20, failedBit ? 1 : 0)},
               {old, {}});
    Load(g);
    const int32_t m = Volume(g.LvId("mirror"));
    ASSERT_GE(m, 0);
    const TLVMSegment& seg = drives.Get(m)->LVMInfo.Segments.at(0);
    ASSERT_EQ(seg.Raid.Disks.size(), 2u);
    EXPECT_EQ(seg.Raid.Disks[0].DriveNumber, -1);
    ASSERT_EQ(seg.Raid.LeftOut.size(), 1u);
    EXPECT_NE(seg.Raid.LeftOut[0].second.find("events 5"), std::string::npos) << seg.Raid.LeftOut[0].second;
    EXPECT_TRUE(Read(m, int64_t(src.size())) == src);
    // As a mount does once the composites are found.
    drives.NoteComposites();
    bool noted = false;
    for (const TDrives::TOpenNote& n : drives.OpenNotes) noted = noted || n.Text == seg.Raid.LeftOut[0].second;
    EXPECT_TRUE(noted);
    drives.Clear();
  }
}

TEST_F(LvmVolumesTest, SectorsOutsideEverySegmentReadAsZerosAndCount) {
  // Two segments with a gap between them and none after.
  Group g("vggap", 1, 10);
  Bytes a(2 << 20, 0x11), b(1 << 20, 0x22);
  const int64_t ea = g.Alloc(0, 2), eb = g.Alloc(0, 1);
  g.Write(0, ea, a.data(), int64_t(a.size()));
  g.Write(0, eb, b.data(), int64_t(b.size()));
  g.AddVolume("gappy", true,
              {Segment(1, 0, 2, StripedBody({{"pv0", ea}}, 0)), Segment(2, 3, 1, StripedBody({{"pv0", eb}}, 0))});
  Load(g);
  const int32_t n = Volume(g.LvId("gappy"));
  ASSERT_GE(n, 0);
  EXPECT_EQ(drives.Get(n)->SectorsCount, 4 * 2048);
  // From the first segment's end into the gap and on into the second.
  Bytes buf(4096 * 512, 0xEE);
  ASSERT_EQ(lvm.ReadSectors(drives.Get(n), 4096 - 8, 4096, buf.data()), 4096 * 512);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(buf[8 * 512], 0x00);
  EXPECT_EQ(buf[(2048 + 8) * 512], 0x22);
  // A read that begins in the gap.
  ASSERT_EQ(lvm.ReadSectors(drives.Get(n), 4096, 2049, buf.data()), 2049 * 512);
  EXPECT_EQ(buf[0], 0x00);
  EXPECT_EQ(buf[2048 * 512], 0x22);
  // A missing physical volume reads as zeros too, with the count whole.
  drives.Get(n)->LVMInfo.Segments[0].Stripe.DriveNumber = -1;
  ASSERT_EQ(lvm.ReadSectors(drives.Get(n), 0, 8, buf.data()), 8 * 512);
  EXPECT_EQ(buf[0], 0x00);
}

TEST_F(LvmVolumesTest, MemberReferencesFollowDeletions) {
  Group g("vgdel", 2, 44);
  g.Linear("one", 1, Bytes(1 << 20, 0x33));
  const Bytes mirrored(4 << 20, 0x44);
  RaidVolume(g, "mirror", "raid1", {rt1, rboNone, 2, 0, kUnit, ""}, mirrored);
  Load(g);
  const int32_t one = Volume(g.LvId("one"));
  ASSERT_GE(one, 0);
  EXPECT_EQ(drives.Get(one)->LVMInfo.Segments[0].Stripe.DriveNumber, 1);
  EXPECT_FALSE(lvm.CanDriveBeDeleted(one));
  // The first physical volume goes, and with it the sub-volumes lying on
  // it: references to them become -1, later ones move down by one.
  drives.Delete(0);
  EXPECT_LT(Volume(g.LvId("mirror_rimage_0")), 0);
  const int32_t oneNow = Volume(g.LvId("one"));
  ASSERT_GE(oneNow, 0);
  EXPECT_EQ(drives.Get(oneNow)->LVMInfo.Segments[0].Stripe.DriveNumber, 0);
  const int32_t mirror = Volume(g.LvId("mirror"));
  ASSERT_GE(mirror, 0);
  const TRaidDisks& m = drives.Get(mirror)->LVMInfo.Segments[0].Raid.Disks;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].DriveNumber, -1);
  ASSERT_GE(m[1].DriveNumber, 0);
  EXPECT_EQ(drives.Get(m[1].DriveNumber)->LVMInfo.Name, "mirror_rimage_1");
  EXPECT_EQ(Diff(Read(mirror, int64_t(mirrored.size())), mirrored), "");
  EXPECT_FALSE(lvm.CanDriveBeDeleted(mirror));
  // Once the last physical volume goes, nothing is left to read.
  drives.Delete(0);
  for (int32_t i = 0; i < drives.Count(); ++i)
    if (drives.IsLVM(i)) {
      EXPECT_TRUE(lvm.CanDriveBeDeleted(i)) << drives.Get(i)->LVMInfo.Name;
    }
}

}  // namespace

}  // namespace qmt_lvm_volumes_test
