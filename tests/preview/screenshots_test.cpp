// Pictures of the text and byte frames, the first-cluster window and the
// disk map of a GPT image with three FAT32 partitions beside a RAID set,
// saved under the build tree's fixture folder (screenshots/) for a person to
// look at. Run under Xvfb with QT_QPA_PLATFORM=xcb for the real window
// system; each picture must at least hold more than one colour.
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "preview/uChangeFirstCluster.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewTextFrame.h"
#include "tests/preview/dialog_testkit.h"
#include "tests/preview/screenshot_kit.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"
#include "views/hexviewer/ATCodepages.h"
#include "views/uDiskView.h"
#include "views/uFileView.h"

namespace qmt_screenshots_test {

namespace {

using shotkit::Save;

TEST(Screenshots, TextAndByteFrames) {
  testkit::TEngine e;
  TFile f;
  f.FileInfo.strName = "notes.txt";
  f.FileInfo.aDeepAnalyse = true;
  const std::string text =
      "Holiday notes\n\nDay 1: arrived at the caf\xc3\xa9 by the harbour.\nDay 2: boat trip, "
      "many photos (IMG_0412 to IMG_0470).\nDay 3: rain, museum.\n";
  f.FileInfo.aSize = static_cast<int64_t>(text.size());
  e.files.List.push_back(f);
  e.general.CarvedFileData = [&](std::vector<uint8_t>& out, TFile&, int64_t start, int64_t size) {
    out.clear();
    for (int64_t i = start; i < start + size && i < static_cast<int64_t>(text.size()); ++i)
      out.push_back(static_cast<uint8_t>(text[static_cast<size_t>(i)]));
  };
  TfrmPreviewText tf;
  tf.resize(640, 360);
  tf.show();
  TPreviewData data;
  data.Data.assign(text.begin(), text.end());
  data.TextEncoding = vEncUnicode8;
  tf.Preview(0, &data);
  EXPECT_TRUE(Save(&tf, "text_frame"));
  TfrmPreviewHex hf;
  hf.resize(760, 360);
  hf.show();
  hf.Preview(0);
  EXPECT_TRUE(Save(&hf, "hex_frame"));
}

TEST(Screenshots, FirstClusterWindow) {
  testkit::TEngine e;
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/fat";
  ASSERT_TRUE(testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_fat32_candidates.sh") + " " + dir));
  const int32_t n = e.AddImage(dir + "/fat32_candidates.img");
  ASSERT_GE(n, 0);
  e.general.AnalyseSystem(n);
  int32_t index = -1;
  // The deleted photo with two candidates (the other deleted one has none).
  for (int32_t i = 0; i < e.files.Count() && index < 0; ++i)
    if (e.files.List[static_cast<size_t>(i)].FileInfo.blnDeleted && CanChangeFirstCluster(i)) index = i;
  ASSERT_TRUE(CanChangeFirstCluster(index));
  bool shown = false;
  dialogkit::WhenShown<TfChangeFirstCluster>([] { return ChangeFirstClusterDialog(); },
                                             [&](TfChangeFirstCluster* w) {
                                               w->lbClusters->setCurrentRow(1);
                                               shown = Save(w, "first_cluster_window");
                                               w->btnCancel->click();
                                             });
  ResetChangeFirstCluster();
  ExecuteChangeFirstCluster(e.files.List[static_cast<size_t>(index)], true, false);
  EXPECT_TRUE(shown);
}

TEST(Screenshots, DiskMapOfAGptImageBesideARaidSet) {
  testkit::TEngine e;
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/gpt";
  ASSERT_TRUE(testkit::Run("bash " + testkit::SourcePath("tests/fixtures/make_gpt_fat32x3.sh") + " " + dir));
  const int32_t disk = e.drives.Mount(dir + "/gpt_fat32x3.img", false);
  ASSERT_GE(disk, 0);
  const std::vector<int32_t> volumes = e.drives.GetPhysicalDriveVolumes(disk, false);
  // The three partitions, as the manifest lists them, each read as FAT32.
  std::ifstream man(dir + "/gpt_fat32x3.manifest");
  std::vector<int64_t> firsts;
  for (std::string line; std::getline(man, line);) firsts.push_back(std::stoll(line.substr(line.find('\t') + 1)));
  // The space after the last partition comes as one more, unallocated entry.
  std::vector<int32_t> partitions;
  for (int32_t v : volumes)
    if (e.drives.Get(v)->ReceivedType != rtByUnallocatedSpace) partitions.push_back(v);
  ASSERT_EQ(partitions.size(), 3u);
  for (size_t i = 0; i < partitions.size(); ++i) {
    const TDriveInfo* v = e.drives.Get(partitions[i]);
    EXPECT_EQ(v->FirstSector, firsts[i]);
    EXPECT_EQ(v->FileSystem, fsFAT32);
  }
  TDriveInfo raid;
  raid.Caption = "RAID 5 of 4 disks";
  raid.DriveTypes.Include(dtRaid);
  raid.FileSystem = fsFAT32;
  raid.SectorsCount = 3 * 131072;
  raid.BytesPerSector = 512;
  const int32_t r = e.drives.Add(raid);
  TFileView view;
  view.resize(900, 420);
  view.AddDiskGroup(4, "Local disks");
  view.AddDiskGroup(7, "RAID");
  view.AddDiskItem(100, disk, "Disk 0", 4);
  for (size_t i = 0; i < volumes.size(); ++i) view.AddDiskVolume(101 + static_cast<int32_t>(i), 100, volumes[i]);
  view.AddDiskItem(200, r, "RAID", 7);
  view.SetViewStyle(vsDisks);
  view.SetSelectedItems({102});
  view.show();
  view.Update();
  EXPECT_EQ(view.SelectedItems(), (std::vector<int32_t>{102}));
  EXPECT_TRUE(Save(&view, "disk_map"));
}

}  // namespace

}  // namespace qmt_screenshots_test
