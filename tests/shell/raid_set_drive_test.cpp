// A Linux md RAID 5 set mounted in the window from its member images: the
// volume its data holds from sector 0 is listed on the drive page under the
// set, the fast analysis is offered for it and lists the photos as they
// are, and a second set mounted later leaves the first as it was.
#include <QBuffer>
#include <QImage>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <map>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "output/uMountImage.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "shell/uMain.h"
#include "shell/uMasterAnalyseType.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterResult.h"
#include "tests/raid/md_superblock.h"
#include "tests/raid/raid_stripe.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/uFileView.h"
#include "window_test.h"

namespace qmt_raid_set_drive_test {

namespace {

std::vector<uint8_t> Jpeg(int w, int h, int seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 7 + seed) & 255, (y * 5 + seed) & 255, (x ^ y) & 255));
  QByteArray ba;
  QBuffer buf(&ba);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "JPEG", 90);
  return {ba.begin(), ba.end()};
}

// One set: its member images in role order and the photos its ext4 holds
// (name -> bytes).
struct TSet {
  std::vector<std::string> members;
  std::map<std::string, std::vector<uint8_t>> photos;
};

// ext4 written by mkfs.ext4 from a folder of photos, striped over three
// members of an md RAID 5 set (1.2 superblocks, left-symmetric, 64 KiB
// chunks) by the tests' member writer, which mdadm --examine reads as md
// would. Sets of one test differ in their UUID; both carry the name md
// gives the first array of a host.
TSet MakeSet(const std::string& dir, uint8_t uuid, int seed) {
  TSet set;
  const std::string src = dir + "/src";
  std::filesystem::create_directories(src + "/DCIM");
  for (int i = 0; i < 3; ++i) {
    const std::string name = "IMG_" + std::to_string(seed * 10 + i) + ".jpg";
    set.photos[name] = Jpeg(200 + 40 * i, 150 + 30 * i, seed * 10 + i);
    testkit::WriteFile(src + "/DCIM/" + name, set.photos[name].data(), set.photos[name].size());
  }
  const std::string vol = dir + "/ext4.img";
  EXPECT_TRUE(testkit::Run("truncate -s 24M " + vol + " && mkfs.ext4 -q -L PHOTOS" + std::to_string(seed) + " -d " +
                           testkit::ShellQuote(src) + " " + vol));
  const std::vector<uint8_t> data = testkit::ReadFile(vol);
  mdgen::Set md;
  md.version = mdgen::Version::v12;
  md.level = 5;
  md.layout = 2;
  md.raidDisks = 3;
  md.uuid[15] = uuid;
  const stripe::Layout l = stripe::Make({rt5, rboLeftSynchronous, 3, 0, 65536, "raid5"}, data);
  md.dataBytes = l.memberSize;
  for (int i = 0; i < 3; ++i) {
    const mdgen::Bytes img = mdgen::MemberImage(md, {i, i, {}}, l.members[size_t(i)]);
    set.members.push_back(dir + "/member" + std::to_string(i) + ".img");
    testkit::WriteFile(set.members.back(), img.data(), img.size());
  }
  EXPECT_TRUE(testkit::Run("mdadm --examine " + set.members[0] + " | grep -q 'Raid Level : raid5'"));
  return set;
}

class RaidSetDriveTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    AnswerMessages();
    Preview = &preview;
    ClearTexts();
    ASSERT_TRUE(LoadFormTexts(languages + "/", "English"));
  }
  void TearDown() override {
    SetMountImageDialogHook(nullptr);
    Preview = nullptr;
    TWindowTest::TearDown();
  }
  // The members handed to the window's Mount command, as the user picks
  // them in its dialog.
  void Mount(TfMain& w, const TSet& set) {
    QStringList names;
    for (const std::string& m : set.members) names << QString::fromStdString(m);
    SetMountImageDialogHook([names]() { return names; });
    w.actMountImage->trigger();
  }
  // The RAID disks listed, in list order.
  std::vector<int32_t> Sets() const {
    std::vector<int32_t> out;
    for (int32_t n = 0; n < e.drives.Count(); ++n)
      if (e.drives.IsRaidPhysical(n)) out.push_back(n);
    return out;
  }
  // The volumes of a disk that hold the given file system.
  std::vector<int32_t> VolumesOf(int32_t disk, TFileSystem fs) const {
    std::vector<int32_t> out;
    if (const TDriveInfo* d = e.drives.Get(disk))
      for (int32_t v : d->Volumes)
        if (const TDriveInfo* x = e.drives.Get(v); x && x->FileSystem == fs) out.push_back(v);
    return out;
  }
  // The drives the page lists.
  static std::vector<int32_t> Listed(const TfrmMasterChooseDrive& page) {
    std::vector<int32_t> out;
    for (const TAnalyseChosenObject& o : page.Entries())
      if (o.aType == actDrive) out.push_back(o.DriveNumber);
    return out;
  }

  testkit::TEngine e;
  TIconServices icons;
  TPreview preview;
};

TEST_F(RaidSetDriveTest, ASetHoldingAFileSystemAtItsStartListsItsVolumeAndAnalysesItFast) {
  const std::string dir = testkit::TempDir("raidset");
  const TSet set = MakeSet(dir, 1, 1);

  auto w = std::make_unique<TfMain>(languages);
  e.drives.Clear();
  w->NextClick();
  ASSERT_EQ(w->ActivePage(), wpChooseDrive);
  auto* page = w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
  Mount(*w, set);

  const std::vector<int32_t> sets = Sets();
  ASSERT_EQ(sets.size(), 1u);
  const int32_t raid = sets[0];
  EXPECT_EQ(e.drives.Get(raid)->RaidInfo.Status, rsGood);
  // The set's volume is a drive of the page, under the RAID volumes, and
  // the set's bar on the disk map holds it.
  const std::vector<int32_t> ext4 = VolumesOf(raid, fsExt4);
  ASSERT_EQ(ext4.size(), 1u) << "the ext4 volume at the set's start";
  const int32_t vol = ext4[0];
  EXPECT_EQ(e.drives.Get(vol)->FirstSector, 0);
  EXPECT_EQ(e.drives.Get(vol)->SectorsCount, e.drives.Get(raid)->SectorsCount);
  const std::vector<int32_t> listed = Listed(*page);
  EXPECT_NE(std::find(listed.begin(), listed.end(), raid), listed.end());
  ASSERT_NE(std::find(listed.begin(), listed.end(), vol), listed.end());
  EXPECT_EQ(e.drives.GetViewGroup(vol), 2) << "RAID volumes";
  int bars = 0;
  for (const TDiskViewGroup& g : page->FileView()->DiskGroups())
    for (const TDiskViewItem& item : g.Items)
      if (item.DriveNumber == raid) {
        ++bars;
        EXPECT_EQ(item.Volumes.size(), 1u);
      }
  EXPECT_EQ(bars, 1);

  // Chosen, the volume offers the fast analysis first. It and the full one
  // list every photo live under its name with its size and bytes, once.
  // The set itself offers only the full analysis, which lists them so too.
  const struct {
    const char* name;
    int32_t drive;
    bool full;
  } cases[] = {{"the volume, fast", vol, false}, {"the volume, full", vol, true}, {"the set, full", raid, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool full = c.full;
    w->ShowPage(wpChooseDrive);
    page->SelectDrive(c.drive);
    // The list drawn again (a device came or went) keeps the choice: the
    // set and its volume are read through one layout, yet two drives.
    page->UpdateItems();
    ASSERT_EQ(page->GetChosenObject().DriveNumber, c.drive);
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpAnalyseType);
    auto* type = w->FrameAs<TfrmMasterAnalyseType>(wpAnalyseType);
    EXPECT_EQ(type->Fast()->isEnabled(), c.drive == vol);
    EXPECT_EQ(type->Fast()->isChecked(), c.drive == vol);
    if (full) type->Full()->setChecked(true);
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpAnalyseOptions);
    w->NextClick();
    ASSERT_EQ(w->ActivePage(), wpResult) << messages.join("|").toStdString();
    EXPECT_EQ(AnalyseSettings.FullAnalyse, full);
    auto* result = w->FrameAs<TfrmMasterResult>(wpResult);
    std::multimap<std::string, TFile*> found;
    for (int32_t tag : result->FileView()->Items()) {
      TFile& f = e.files.List[static_cast<size_t>(result->FoundItems()[static_cast<size_t>(tag)].FileNumber)];
      found.emplace(f.FileInfo.strName, &f);
    }
    for (const auto& [name, bytes] : set.photos) {
      ASSERT_EQ(found.count(name), 1u) << name;
      TFile& f = *found.find(name)->second;
      EXPECT_FALSE(f.FileInfo.blnDeleted) << name;
      EXPECT_EQ(f.FileInfo.aSize, static_cast<int64_t>(bytes.size())) << name;
      if (c.drive == vol) {
        EXPECT_EQ(f.FileInfo.aDriveNumber, vol) << name;
      }
      const std::vector<uint8_t> got = e.ReadAll(f);
      EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(bytes.data(), bytes.size())) << name;
    }
    // What the full analysis adds are the photos carved again under their
    // own rows; nothing is listed as a deleted file of no size.
    for (const auto& [name, f] : found)
      EXPECT_FALSE(f->FileInfo.blnDeleted && f->FileInfo.aSize == 0) << name;
  }
}

TEST_F(RaidSetDriveTest, MountingASecondSetKeepsTheFirstSetsNameAndPartitions) {
  const std::string dir = testkit::TempDir("raidsets");
  std::filesystem::create_directories(dir + "/a");
  std::filesystem::create_directories(dir + "/b");
  const TSet first = MakeSet(dir + "/a", 1, 1);
  const TSet second = MakeSet(dir + "/b", 2, 2);

  auto w = std::make_unique<TfMain>(languages);
  e.drives.Clear();
  w->NextClick();
  auto* page = w->FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
  Mount(*w, first);
  ASSERT_EQ(Sets().size(), 1u);
  int32_t raid = Sets()[0];
  const std::string name = e.drives.Get(raid)->Drive, caption = e.drives.Get(raid)->Caption;
  ASSERT_EQ(VolumesOf(raid, fsExt4).size(), 1u);
  const std::string volume = e.drives.Get(VolumesOf(raid, fsExt4)[0])->Caption;
  // The user's search over the set finds its volume listed already; a
  // virtual partition the user makes on the set is one of its volumes too.
  TFileSystems ext;
  ext.Include(fsExt4);
  e.drives.Find(raid, 0, e.drives.Get(raid)->SectorsCount, ext);
  const int32_t made = e.drives.CreateVirtual(raid, 8192, 16384);
  ASSERT_GE(made, 0);
  std::vector<std::string> partitions;
  for (int32_t v : e.drives.Get(raid)->Volumes) partitions.push_back(e.drives.Get(v)->Caption);
  ASSERT_EQ(partitions.size(), 2u);

  Mount(*w, second);
  ASSERT_EQ(Sets().size(), 2u);
  raid = -1;
  for (int32_t n : Sets())
    if (e.drives.Get(n)->RaidInfo.Disks[0].DriveNumber >= 0 &&
        e.drives.Get(e.drives.Get(n)->RaidInfo.Disks[0].DriveNumber)->Drive == first.members[0])
      raid = n;
  ASSERT_GE(raid, 0);
  EXPECT_EQ(e.drives.Get(raid)->Drive, name);
  EXPECT_EQ(e.drives.Get(raid)->Caption, caption);
  std::vector<std::string> kept;
  for (int32_t v : e.drives.Get(raid)->Volumes) kept.push_back(e.drives.Get(v)->Caption);
  EXPECT_EQ(kept, partitions) << "was " << volume;
  // The page lists both sets, each with its volume.
  const std::vector<int32_t> listed = Listed(*page);
  for (int32_t n : Sets()) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), n), listed.end());
    for (int32_t v : VolumesOf(n, fsExt4)) EXPECT_NE(std::find(listed.begin(), listed.end(), v), listed.end());
  }
}

}  // namespace

}  // namespace qmt_raid_set_drive_test
