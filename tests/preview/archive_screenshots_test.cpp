// Pictures of the archive frame (a walked folder, the password panel), the
// executable frame and both cards, made from the archives and DLLs of the
// preview fixtures and saved under the build tree's fixture folder
// (screenshots/) for a person to look at. Run under Xvfb with
// QT_QPA_PLATFORM=xcb for the real window system; each picture must at
// least hold more than two colours.
#include "tests/preview/preview_testkit.h"

#include <QImage>

#include "kit/uLanguage.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewArchiveFrame.h"
#include "preview/uPreviewExe.h"
#include "preview/uPreviewExeFrame.h"
#include "preview/uSystemIcons.h"
#include "tests/preview/screenshot_kit.h"
#include "views/uFileView.h"

namespace qmt_archive_screenshots_test {

using previewkit::FoundFilesTest;

namespace {

using shotkit::Save;

TPreviewThreadTypes Types(std::initializer_list<TPreviewThreadType> l) {
  TPreviewThreadTypes t;
  for (auto x : l) t.Include(x);
  return t;
}

class ArchiveShots : public FoundFilesTest {
 protected:
  void SetUp() override {
    FoundFilesTest::SetUp();
    static bool loaded = LoadCommonTexts(QString::fromStdString(testkit::SourcePath("resources/Language")),
                                         QStringLiteral("English"));
    ASSERT_TRUE(loaded);
    archives = testkit::Fixture("archives_v1", "bash " + testkit::SourcePath("tests/fixtures/make_archives.sh") +
                                                   " \"$OUT\"");
    exes = testkit::Fixture("exe_v1", "bash " + testkit::SourcePath("tests/fixtures/make_exe.sh") + " \"$OUT\"");
    ASSERT_FALSE(archives.empty());
    ASSERT_FALSE(exes.empty());
  }
  std::string archives, exes;
  TIconServices icons;
};

TEST_F(ArchiveShots, WalkedFolderPasswordPanelAndCard) {
  const int32_t nested = AddFile("nested.zip", testkit::ReadFile(archives + "/nested.zip"));
  const int32_t enc = AddFile("enc.zip", testkit::ReadFile(archives + "/enc.zip"));
  TPreviewArchive reader;
  TPreviewData d;
  ASSERT_TRUE(reader.GetData(d, nested, Types({ptPreview, ptThumbnail}), nullptr));
  TfrmPreviewArchive frame;
  frame.resize(640, 300);
  frame.show();
  frame.Preview(nested, &d);
  EXPECT_TRUE(Save(&frame, "archive_top"));
  // Into docs, then deep.
  for (const char* name : {"docs", "deep"}) {
    for (int32_t t : frame.fvMain->Items())
      if (t >= 0 && frame.Items()[static_cast<size_t>(t)].Name == name) frame.fvMain->SetSelectedItems({t});
    frame.OpenSelected();
  }
  EXPECT_TRUE(Save(&frame, "archive_folder"));
  EXPECT_TRUE(Save(d.Bitmap, "archive_card"));

  TPreviewData p;
  ASSERT_TRUE(reader.GetData(p, enc, Types({ptPreview}), nullptr));
  frame.Preview(enc, &p);
  EXPECT_TRUE(frame.PasswordShown());
  EXPECT_TRUE(Save(&frame, "archive_password"));
}

TEST_F(ArchiveShots, ExecutableFrameAndCard) {
  const int32_t index = AddFile("fixture.dll", testkit::ReadFile(exes + "/base.dll"));
  TPreviewExe reader;
  TPreviewData d;
  ASSERT_TRUE(reader.GetData(d, index, Types({ptPreview}), nullptr));
  TfrmPreviewExe frame;
  frame.resize(520, 420);
  frame.show();
  frame.Preview(index, &d);
  EXPECT_TRUE(Save(&frame, "exe_frame"));
  TPreviewData card;
  ASSERT_TRUE(reader.GetData(card, index, Types({ptThumbnail}), nullptr));
  EXPECT_TRUE(Save(card.Bitmap, "exe_card"));
}

}  // namespace

}  // namespace qmt_archive_screenshots_test
