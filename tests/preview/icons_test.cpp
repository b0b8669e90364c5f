// File-type icons: one entry per type and look, placeholders replaced from
// the icon theme, standard icons, pictures by size.
#include "tests/preview/preview_testkit.h"

#include <QPainter>

#include "engine/e_uFiles.h"
#include "preview/uSystemIcons.h"

namespace qmt_icons_test {

using previewkit::WaitFor;

namespace {

// QImage's own comparison also takes the pixel format into account, so both sides are converted to
// ARGB32 first and only size and pixels decide.
bool SamePixels(const QImage& a, const QImage& b) {
  return a.convertToFormat(QImage::Format_ARGB32) == b.convertToFormat(QImage::Format_ARGB32);
}

TEST(TypeIcons, SameTypeSharesAnEntryAndTheDeletedLookHasItsOwn) {
  // With false the pictures can be compared straight after the lookup; the service built with true
  // needs WaitIdle first.
  TSystemIcons icons(false);
  const int32_t upper = icons.GetFileIcon("IMG_0001.JPG", false);
  const int32_t lower = icons.GetFileIcon("b.jpg", false);
  const int32_t jpeg = icons.GetFileIcon("c.jpeg", false);  // same MIME type, same picture
  EXPECT_EQ(upper, lower);
  EXPECT_EQ(lower, jpeg);
  const int32_t deleted = icons.GetFileIcon("d.jpg", true);
  EXPECT_NE(deleted, lower);
  // A request is served from one of four picture sizes, so the deleted look is compared at each of
  // them.
  for (float size : {16.f, 32.f, 48.f, 256.f})
    EXPECT_FALSE(SamePixels(icons.GetBitmap(lower, size), icons.GetBitmap(deleted, size))) << size;
  // The fetched picture is the theme's, not the standard file's.
  EXPECT_FALSE(SamePixels(icons.GetBitmap(lower, 48), icons.GetBitmap(icons.Standard().FileNormal, 48)));
}

TEST(TypeIcons, NamesWithoutAKnownTypeGetTheStandardFile) {
  TSystemIcons icons(false);
  // The count is taken before the lookups, so an entry added for an unknown type would show as a
  // difference at the end.
  const int32_t count = icons.Count();
  EXPECT_EQ(icons.GetFileIcon("README", false), icons.Standard().FileNormal);
  EXPECT_EQ(icons.GetFileIcon("README", true), icons.Standard().FileDeleted);
  EXPECT_EQ(icons.GetFileIcon("blob.qqqzz", false), icons.Standard().FileNormal);
  EXPECT_EQ(icons.GetFileIcon("blob.qqqzz", true), icons.Standard().FileDeleted);
  EXPECT_EQ(icons.Count(), count);  // no new entry
  EXPECT_EQ(icons.FetchCount(), 0);
}

TEST(TypeIcons, StandardIconsByKindAndLook) {
  TSystemIcons icons(false);
  const TStandardIcons& s = icons.Standard();
  EXPECT_EQ(icons.GetStandardIcon(itFile, false), s.FileNormal);
  EXPECT_EQ(icons.GetStandardIcon(itFolder, true), s.FolderDeleted);
  EXPECT_EQ(icons.GetStandardIcon(itDrive, false), s.DiskNormal);
  EXPECT_EQ(icons.GetStandardIcon(itDriveRemovable, true), s.DiskRemovableDeleted);
  // 9 lies outside the known kinds and gives -1, an index for which GetBitmap returns a null
  // picture.
  EXPECT_EQ(icons.GetStandardIcon(static_cast<TIconType>(9), false), -1);
  EXPECT_EQ(s.DiskMounted, s.DiskNormal);
  EXPECT_EQ(icons.GetFolderIconByFullPath("/nowhere/at/all", false), s.FolderNormal);
  EXPECT_EQ(icons.GetDriveIconByFullPath("/dev/sdz", true), s.DiskDeleted);
  // Every standard entry has a picture at every size.
  for (int32_t i = 0; i < 17; ++i)
    for (float size : {16.f, 32.f, 48.f, 256.f}) EXPECT_FALSE(icons.GetBitmap(i, size).isNull()) << i;
}

TEST(TypeIcons, BitmapBySize) {
  TSystemIcons icons(false);
  const int32_t png = icons.GetFileIcon("a.png", false);
  EXPECT_TRUE(icons.GetBitmap(-1, 16).isNull());
  // Count() is the first index past the last entry, so this checks the upper bound as -1 checks
  // the lower.
  EXPECT_TRUE(icons.GetBitmap(icons.Count(), 16).isNull());
  // A size between two pictures takes the next larger one: 17 gets 32, 40 gets 48 and 128 gets
  // 256.
  const std::pair<float, int> sizes[] = {{16, 16}, {17, 32}, {32, 32}, {40, 48}, {48, 48}, {128, 256}};
  for (const auto& [asked, got] : sizes) EXPECT_EQ(icons.GetBitmap(png, asked).width(), got) << asked;
  // The scale is the position in 16, 32, 48, 256: 24 needs the 32 picture at position 1, and 49 is
  // just too big for 48 and goes to 3.
  EXPECT_EQ(TSystemIcons::ScaleForSize(16), 0);
  EXPECT_EQ(TSystemIcons::ScaleForSize(24), 1);
  EXPECT_EQ(TSystemIcons::ScaleForSize(49), 3);
}

TEST(TypeIcons, ThreadedServiceAnswersAtOnceAndFetchesOnceInTheBackground) {
  TSystemIcons icons(true);
  int refreshes = 0;
  icons.OnRefreshNeeded = [&] { ++refreshes; };
  const int32_t a = icons.GetFileIcon("a.pdf", false);
  const int32_t b = icons.GetFileIcon("b.PDF", false);
  EXPECT_EQ(a, b);
  // The standard entries take 0 to 16, so 17 or more means the type got its own entry at once,
  // before its picture had to be there.
  ASSERT_GE(a, 17);
  icons.WaitIdle();
  // The callback is waited for separately, because an idle service alone does not show that the
  // refresh has been delivered.
  ASSERT_TRUE(WaitFor([&] { return refreshes > 0; }));
  EXPECT_EQ(icons.FetchCount(), 1);
  EXPECT_FALSE(SamePixels(icons.GetBitmap(a, 48), icons.GetBitmap(icons.Standard().FileNormal, 48)));
}

TEST(TypeIcons, ServicesInstallTheEngineAndViewSources) {
  {
    // The inner block sets the lifetime: the globals are filled while services lives, and its end
    // must put them back to null and -1.
    TIconServices services;
    ASSERT_NE(SystemIconsThreaded, nullptr);
    ASSERT_NE(SystemIconsSync, nullptr);
    EXPECT_EQ(StandardIcons.FileNormal, SystemIconsThreaded->Standard().FileNormal);
    TFileInfo f;
    f.strName = "photo.jpg";
    TFiles::UpdateIcon(f);
    // Another name of the same type serves for comparison, since both must share one entry.
    EXPECT_EQ(f.IconIndex, SystemIconsThreaded->GetFileIcon("x.jpg", false));
    SystemIconsThreaded->WaitIdle();
  }
  EXPECT_EQ(SystemIconsThreaded, nullptr);
  EXPECT_EQ(StandardIcons.FileNormal, -1);
}

}  // namespace

}  // namespace qmt_icons_test
