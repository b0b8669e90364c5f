// LVM2 physical volumes written by the test generator: the label, the area
// header and the text (also wrapped round the end of its ring) are found and
// read back as pvck --dump metadata shows them; the structure rules of the
// label and the header; the test that a drive is a physical volume whose
// data starts with a file system; volumes on RAID sets.
#include <gtest/gtest.h>

#include <map>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "engine/e_uGeneral.h"
#include "raid/e_uRaid.h"
#include "tests/containers/lvm_gen.h"
#include "tests/raid/raid_source.h"
#include "tests/support/testkit.h"

namespace qmt_lvm_metadata_test {

namespace {

class LvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    general.CompositeReaders.VM = [this](PDriveInfo info, int64_t first, int64_t count, void* buf) {
      const std::vector<uint8_t>& img = images[info->Drive];
      ++reads[info->Drive];
      std::memset(buf, 0, size_t(count * 512));
      if (first < 0 || first * 512 >= int64_t(img.size())) return 0;
      const int64_t n = std::min<int64_t>(count * 512, int64_t(img.size()) - first * 512);
      std::memcpy(buf, img.data() + first * 512, size_t(n));
      return int(count * 512);
    };
  }

  int32_t AddDisk(const std::vector<uint8_t>& img, TDriveTypes types = {dtPhysical, dtVM}) {
    const std::string name = "pv" + std::to_string(images.size());
    images[name] = img;
    TDriveInfo d;
    d.Drive = name;
    d.DriveTypes = types;
    d.BytesPerSector = 512;
    d.SectorsCount = int64_t(img.size()) / 512;
    return drives.Add(d);
  }

  static std::string Text() {
    return lvmgen::Metadata("vg0", "VgId-aaaa", "PvId-bbbb", lvmgen::LinearVolume("photos", 5));
  }

  TLVM::TVolumeGroups Groups(int32_t drive = -1) {
    TLVM::TPhysicalVolumeHeaders headers;
    TLVM::TVolumeGroups groups;
    lvm->ReadVolumeGroups(drives, headers, drive, groups);
    lastHeaders = headers;
    return groups;
  }

  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TLVM* lvm = &services.lvm();
  std::map<std::string, std::vector<uint8_t>> images;
  std::map<std::string, int> reads;
  TLVM::TPhysicalVolumeHeaders lastHeaders;
};

// The text pvck prints between its two "---" lines.
std::string PvckText(const std::string& path) {
  const std::string out =
      testkit::Capture("LVM_SUPPRESS_FD_WARNINGS=1 pvck --dump metadata " + testkit::ShellQuote(path) + " 2>/dev/null");
  const size_t a = out.find("  ---\n");
  const size_t b = out.rfind("  ---");
  if (a == std::string::npos || b == std::string::npos || b <= a) return "(pvck printed no text)\n" + out;
  return out.substr(a + 6, b - a - 6);
}

std::string TrimEnd(std::string s) {
  while (!s.empty() && (s.back() == '\0' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST_F(LvmTest, TheTextReadIsTheTextPvckShows) {
  const std::string dir = testkit::TempDir("pv");
  struct Row {
    const char* name;
    int64_t textAt;
  };
  for (const Row& r : {Row{"plain", 512}, Row{"wrapped", (1 << 20) - 300}, Row{"wrapped at the header", (1 << 20) - 1}}) {
    SCOPED_TRACE(r.name);
    lvmgen::Pv p;
    p.text = Text();
    p.textAt = r.textAt;
    const lvmgen::Bytes img = lvmgen::Make(p);
    const std::string path = dir + "/pv.img";
    testkit::WriteFile(path, img.data(), img.size());
    const std::string shown = PvckText(path);

    images.clear();
    drives.Clear();
    const int32_t d = AddDisk(img);
    TLVM::TPhysicalVolumeHeaders headers;
    TLVM::TDescriptors areas, texts;
    lvm->ReadLabel(drives, drives.Get(d), d, headers, areas);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].ID, p.uuid);
    for (const auto& a : areas) lvm->ReadMetadataAreaHeader(drives, drives.Get(d), a, texts);
    ASSERT_EQ(texts.size(), 1u);
    const std::string read = lvm->ReadText(drives, drives.Get(d), texts[0]);
    EXPECT_EQ(TrimEnd(read), TrimEnd(shown));
    EXPECT_EQ(TrimEnd(read), TrimEnd(p.text));

    const TLVM::TVolumeGroups groups = Groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].Name, "vg0");
    ASSERT_EQ(groups[0].LogicalVolumes.size(), 1u);
    ASSERT_EQ(groups[0].LogicalVolumes[0].Segments.size(), 1u);
    EXPECT_EQ(groups[0].LogicalVolumes[0].Segments[0].ExtentCount, 5);
  }
}

TEST_F(LvmTest, TheLabelIsReadFromSectorOneOnly) {
  for (int sector : {0, 1, 2, 3}) {
    images.clear();
    drives.Clear();
    lvmgen::Pv p;
    p.text = Text();
    p.labelSector = sector;
    AddDisk(lvmgen::Make(p));
    EXPECT_EQ(Groups().size(), sector == 1 ? 1u : 0u) << "label in sector " << sector;
  }
}

TEST_F(LvmTest, AreasAndLocationsFollowTheirFlags) {
  // A header whose location 0 is ignored yields location 1 only.
  lvmgen::Pv p;
  p.text = Text();
  p.ignoreFirstLocation = true;
  int32_t d = AddDisk(lvmgen::Make(p));
  TLVM::TPhysicalVolumeHeaders headers;
  TLVM::TDescriptors areas, texts;
  lvm->ReadLabel(drives, drives.Get(d), d, headers, areas);
  for (const auto& a : areas) lvm->ReadMetadataAreaHeader(drives, drives.Get(d), a, texts);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Offset, p.mdaOffset + p.textAt);
  EXPECT_EQ(Groups().size(), 1u);

  // Two metadata areas: the second is not read (the label's stride lands on
  // the zero pair after the list).
  images.clear();
  drives.Clear();
  p = lvmgen::Pv();
  p.text = Text();
  p.secondArea = true;
  d = AddDisk(lvmgen::Make(p));
  headers.clear();
  areas.clear();
  lvm->ReadLabel(drives, drives.Get(d), d, headers, areas);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_EQ(areas[0].Offset, p.peStart);
  EXPECT_EQ(areas[1].Offset, p.mdaOffset);
  const TLVM::TVolumeGroups groups = Groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Name, "vg0");
}

TEST_F(LvmTest, TextSizesAreBounded) {
  // A location of exactly 32 MiB is read; one byte more is refused.
  lvmgen::Pv p;
  p.size = 40 << 20;
  p.mdaSize = 36 << 20;
  p.peStart = 38 << 20;
  p.text = Text();
  const int32_t d = AddDisk(lvmgen::Make(p));
  TLVM::TDescriptor t{d, p.mdaOffset + 512, TLVM::MAX_TEXT_BYTES, p.mdaOffset, p.mdaSize};
  EXPECT_EQ(lvm->ReadText(drives, drives.Get(d), t).size(), size_t(TLVM::MAX_TEXT_BYTES));
  t.Size = TLVM::MAX_TEXT_BYTES + 1;
  EXPECT_TRUE(lvm->ReadText(drives, drives.Get(d), t).empty());
  t.Size = 0;
  EXPECT_TRUE(lvm->ReadText(drives, drives.Get(d), t).empty());
  // A wrapped text longer than its ring is refused.
  t = {d, p.mdaOffset + p.mdaSize - 100, p.mdaSize, p.mdaOffset, p.mdaSize};
  EXPECT_TRUE(lvm->ReadText(drives, drives.Get(d), t).empty());
}

TEST_F(LvmTest, TwoCopiesOfAGroupCountOnce) {
  lvmgen::Pv p;
  p.text = Text();
  AddDisk(lvmgen::Make(p));
  p.uuid = "AnotherPvUuid0123456789abcdefghi";
  p.text = lvmgen::Metadata("vg0_copy", "VgId-aaaa", "PvId-cccc", "");
  AddDisk(lvmgen::Make(p));
  const TLVM::TVolumeGroups groups = Groups();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Name, "vg0");
  EXPECT_EQ(lastHeaders.size(), 2u);
}

TEST_F(LvmTest, AVolumeOnAMirrorBelongsToTheSet) {
  lvmgen::Pv p;
  p.text = Text();
  const lvmgen::Bytes img = lvmgen::Make(p);
  const int32_t a = AddDisk(img, {dtPhysical, dtVM});
  const int32_t b = AddDisk(img, {dtPhysical, dtVM});
  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.RaidType = rt1;
  info.DisksInGroup = 2;
  info.Disks = {{false, a, 0, int64_t(img.size())}, {false, b, 0, int64_t(img.size())}};
  const int32_t set = drives.Add(TRaid::GetRaidPhysical(info));
  ASSERT_EQ(Groups().size(), 1u);
  ASSERT_EQ(lastHeaders.size(), 1u);
  EXPECT_EQ(lastHeaders[0].DriveNumber, set);
}

TEST_F(LvmTest, APhysicalVolumeWhoseDataStartsWithAFileSystem) {
  // The first extent holds the start of a FAT32 volume made by mkfs.vfat.
  std::vector<uint8_t> volume = testkit::ReadFile(raidsrc::SourceImage());
  volume.resize(1 << 20);
  lvmgen::Pv p;
  p.text = Text();
  const int32_t withFs = AddDisk(lvmgen::Make(p, volume));
  const int32_t bare = AddDisk(lvmgen::Make(p));
  const int32_t none = AddDisk(std::vector<uint8_t>(1 << 20, 0));
  EXPECT_TRUE(lvm->IsDriveLVM2(drives.Get(withFs)));
  EXPECT_FALSE(lvm->IsDriveLVM2(drives.Get(bare)));
  EXPECT_FALSE(lvm->IsDriveLVM2(drives.Get(none)));
}

TEST_F(LvmTest, TheMountProbeAsksEachDriveInTurn) {
  const int32_t plain = AddDisk(std::vector<uint8_t>(1 << 20, 0));
  lvmgen::Pv p;
  p.text = Text();
  const int32_t pv = AddDisk(lvmgen::Make(p));
  const int32_t later = AddDisk(lvmgen::Make(p));
  EXPECT_FALSE(drives.CompositeFill.LVMHasServiceInfo({}));
  EXPECT_FALSE(drives.CompositeFill.LVMHasServiceInfo({plain}));
  reads.clear();
  EXPECT_TRUE(drives.CompositeFill.LVMHasServiceInfo({plain, pv, later}));
  EXPECT_EQ(reads[drives.Get(later)->Drive], 0);
}

}  // namespace

}  // namespace qmt_lvm_metadata_test
