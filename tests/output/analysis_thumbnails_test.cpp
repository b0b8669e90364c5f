// The interface's part of the analysis file: thumbnails saved as PNG come
// back as the same pictures, and the file dialogs get Qt filters.
#include <QImage>
#include <gtest/gtest.h>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "output/analysis/entries.h"
#include "output/uAnalysisThumbnails.h"
#include "output/uSaveAnalysisInfo.h"
#include "tests/support/testkit.h"

namespace qmt_analysis_thumbnails_test {

namespace {

// The picture is returned as shared_ptr<void>, the form the thumbnail field takes. The pointer
// still destroys it as a QImage, but readers must cast it back to that type.
std::shared_ptr<void> Picture(int w, int h, bool noisy) {
  auto img = std::make_shared<QImage>(w, h, QImage::Format_RGB32);
  // A fixed seed gives the same noise on every run, so the size of the PNG doesn't vary between
  // runs.
  uint32_t x = 12345;
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < w; ++c) {
      x = x * 1103515245u + 12345u;
      img->setPixel(c, y, noisy ? (x >> 8) : qRgb(c % 256, y % 256, 80));
    }
  return img;
}

TEST(AnalysisThumbnails, PictureTravelsAsPngAndComesBackTheSame) {
  const analysis::TThumbnailCodec codec = PngThumbnailCodec();
  TFile f;
  TFiles::ClearInfo(f.FileInfo, 0);
  f.FileInfo.Thumbnail.Received = true;
  f.FileInfo.Thumbnail.Image = Picture(96, 64, false);
  analysis::TValueWriter w;
  ASSERT_TRUE(analysis::WriteFileEntry(w, f, true, codec));
  analysis::TValueReader r(w.Held().data(), w.Held().size());
  TFile back;
  ASSERT_TRUE(analysis::ReadFileEntry(r, back, codec));
  const auto* img = static_cast<const QImage*>(back.FileInfo.Thumbnail.Image.get());
  // The test stops here on null because the picture is dereferenced below.
  ASSERT_NE(img, nullptr);
  const auto* original = static_cast<const QImage*>(f.FileInfo.Thumbnail.Image.get());
  // QImages of different formats don't compare equal, and the PNG decoder may choose another one,
  // so the result is converted first. PNG is lossless, which allows an exact comparison.
  EXPECT_EQ(img->convertToFormat(QImage::Format_RGB32), *original);
}

TEST(AnalysisThumbnails, PictureWhosePngPassesTheLengthFieldIsLeftOut) {
  // Noise does not compress: 200 x 200 pixels take well over 65,535 bytes.
  const analysis::TThumbnailCodec codec = PngThumbnailCodec();
  TFile f;
  TFiles::ClearInfo(f.FileInfo, 0);
  f.FileInfo.Thumbnail.Received = true;
  f.FileInfo.Thumbnail.Image = Picture(200, 200, true);
  f.FileInfo.Thumbnail.Text = "200 x 200";
  analysis::TValueWriter w;
  // An oversized picture doesn't fail the entry: writing still succeeds, and the entry reads back
  // without the image.
  ASSERT_TRUE(analysis::WriteFileEntry(w, f, true, codec));
  analysis::TValueReader r(w.Held().data(), w.Held().size());
  TFile back;
  ASSERT_TRUE(analysis::ReadFileEntry(r, back, codec));
  EXPECT_FALSE(back.FileInfo.Thumbnail.Image);
  // The caption survives although the picture was dropped, so the two are stored independently.
  EXPECT_EQ(back.FileInfo.Thumbnail.Text, "200 x 200");
}

TEST(AnalysisThumbnails, DialogFiltersInQtForm) {
  // Each description and pattern pair becomes "description (pattern)", and several pairs are
  // joined with ";;", the separator Qt file dialogs expect.
  EXPECT_EQ(DialogFilter("Data Analysis Information|*.dai"), "Data Analysis Information (*.dai)");
  EXPECT_EQ(DialogFilter("Data Analysis Information|*.dai|All Files|*.*"),
            "Data Analysis Information (*.dai);;All Files (*.*)");
}

}  // namespace

}  // namespace qmt_analysis_thumbnails_test
