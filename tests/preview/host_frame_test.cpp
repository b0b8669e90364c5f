// The preview host and its picture and icon frames: which child shows,
// stale deliveries, button settings, and the turns and mirrors of a picture.
#include "tests/preview/preview_testkit.h"

#include <QAction>

#include "engine/e_uIcons.h"
#include "preview/uPreview.h"
#include "preview/uPreviewGeneral.h"
#include "preview/uPreviewIconFrame.h"
#include "preview/uPreviewImageFrame.h"
#include "preview/uSystemIcons.h"

namespace qmt_host_frame_test {

using previewkit::Encode;
using previewkit::PreviewFrameTest;
using previewkit::Gradient;
using previewkit::WaitFor;

namespace {

// Drives the preview host from request to display: a file is added, PreviewFile asks for it, and
// the test polls PreviewType until the result has arrived and a child frame has taken over. The
// host tests then look at which child is visible, the picture it holds, and the type changes and
// bar heights gathered by the two callbacks. The later tests use the picture frame without a host,
// giving it images or bytes directly and letting its turns and mirrors run to their end.
class Host : public PreviewFrameTest {
 protected:
  void SetUp() override {
    PreviewFrameTest::SetUp();
    host = std::make_unique<TfrmPreviewGeneral>();
    host->resize(640, 480);
    host->show();
    host->OnPreviewTypeChanged = [this](QObject*) { ++typeChanges; };
    host->OnButtonsHeightChanged = [this](float h) { heights.push_back(h); };
  }
  void TearDown() override {
    host.reset();
    PreviewFrameTest::TearDown();
  }
  std::unique_ptr<TfrmPreviewGeneral> host;
  int typeChanges = 0;
  std::vector<float> heights;
};

TEST_F(Host, PictureIsShownInTheImageFrame) {
  const int32_t a = AddFile("photo.jpg", Encode(Gradient(320, 200), "JPEG"));
  host->PreviewFile(a);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptImage; }));
  EXPECT_TRUE(host->frmImage->isVisible());
  EXPECT_FALSE(host->frmIcon->isVisible());
  EXPECT_EQ(host->frmImage->Picture().size(), QSize(320, 200));
  EXPECT_EQ(typeChanges, 1);
  ASSERT_FALSE(heights.empty());
  EXPECT_EQ(heights.back(), 32.f);
}

TEST_F(Host, EmptyFileAndUnshownKindsShowTheTypeIcon) {
  const int32_t empty = AddFile("empty.jpg", {});
  files.List[empty].FileInfo.IconIndex = SystemIconsThreaded->GetFileIcon("empty.jpg", false);
  host->PreviewFile(empty);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptIcon; }));
  EXPECT_TRUE(host->frmIcon->isVisible());
  EXPECT_EQ(host->frmIcon->Picture().width(), 256);
  // A file with no usable preview arrives as bytes, in the byte frame with
  // its button bar.
  const int32_t bad = AddFile("x.png", {9, 9, 9, 0, 0, 1});
  host->PreviewFile(bad);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptHex; }));
  EXPECT_FALSE(host->frmIcon->isVisible());
  EXPECT_TRUE(host->FrameOf(ptHex)->isVisible());
  EXPECT_EQ(heights.back(), 32.f);
}

TEST_F(Host, WrongIndexShowsTheDeletedFileIcon) {
  TfrmPreviewIcon frame;
  frame.Preview(12345);
  const QImage expected = SystemIconsThreaded->GetBitmap(StandardIcons.FileDeleted, 128);
  EXPECT_EQ(frame.Picture(), expected);
}

TEST_F(Host, OnlyTheLastChosenFileIsShown) {
  const int32_t a = AddFile("a.png", Encode(Gradient(30, 20), "PNG"));
  const int32_t b = AddFile("b.png", Encode(Gradient(50, 40), "PNG"));
  // The hook runs while a is being read and chooses b, so a's result is already stale when it is
  // ready. The check keeps b's own read from choosing b again.
  onRead = [&] {
    if (preview->Preview == a) host->PreviewFile(b);
  };
  host->PreviewFile(a);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptImage; }));
  // Both files are pictures, so only the size tells which of them is shown.
  EXPECT_EQ(host->frmImage->Picture().size(), QSize(50, 40));
  EXPECT_EQ(typeChanges, 1);
}

// The page's turn and mirror actions are offered while a picture is shown
// and only then: a text, the bytes or an icon cannot be turned.
TEST_F(Host, PictureActionsAreEnabledOnlyForAPicture) {
  QAction left, half, right, horz, vert;
  host->SetImageButtons(&left, &half, &right, &horz, &vert);
  const auto enabled = [&] {
    int n = 0;
    for (QAction* a : {&left, &half, &right, &horz, &vert}) n += a->isEnabled() ? 1 : 0;
    return n;
  };
  // A new QAction is enabled by default, so the zero shows that handing the actions over has
  // already switched them off.
  EXPECT_EQ(enabled(), 0);
  const int32_t picture = AddFile("a.png", Encode(Gradient(30, 20), "PNG"));
  // Named as a picture but plain text inside: the kind expected below follows the content, not the
  // extension.
  const int32_t text = AddFile("note.jpg", std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't', '\n'});
  const int32_t bytes = AddFile("x.png", {9, 9, 9, 0, 0, 1});
  // Neighbouring cases differ in kind, so the wait cannot be met by what the previous file left
  // shown. The picture comes twice to prove that the actions come back after a text.
  const std::pair<int32_t, TPreviewType> cases[] = {{picture, ptImage}, {text, ptText}, {picture, ptImage}, {bytes, ptHex}};
  for (const auto& c : cases) {
    const TPreviewType kind = c.second;
    SCOPED_TRACE(kind);
    host->PreviewFile(c.first);
    ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == kind; }));
    EXPECT_EQ(enabled(), kind == ptImage ? 5 : 0);
  }
  host->ClearPreview();
  EXPECT_EQ(enabled(), 0);
}

TEST_F(Host, ClearPreviewHidesEverything) {
  const int32_t a = AddFile("a.png", Encode(Gradient(30, 20), "PNG"));
  host->PreviewFile(a);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptImage; }));
  host->ClearPreview();
  EXPECT_EQ(host->PreviewType(), ptNone);
  EXPECT_FALSE(host->frmImage->isVisible());
  EXPECT_FALSE(host->frmIcon->isVisible());
  EXPECT_EQ(heights.back(), 0.f);
  EXPECT_EQ(preview->Preview, -1);
}

TEST_F(Host, ButtonSettingsReachTheChildrenOnlyOnChange) {
  const int32_t a = AddFile("a.png", Encode(Gradient(30, 20), "PNG"));
  host->PreviewFile(a);
  ASSERT_TRUE(WaitFor([&] { return host->PreviewType() == ptImage; }));
  host->SetShowButtons(true);  // already so: nothing happens
  EXPECT_EQ(host->frmImage->GetButtonsHeight(), 32.f);
  host->SetShowButtons(false);
  EXPECT_EQ(host->frmImage->GetButtonsHeight(), 0.f);
  host->SetShowButtons(true);
  EXPECT_EQ(host->frmImage->GetButtonsHeight(), 32.f);
}

TEST_F(Host, DetailsOnlyForThePendingPreview) {
  const int32_t a = AddFile("a.png", Encode(Gradient(30, 20), "PNG"));
  preview->PausePreview();
  host->PreviewFile(a);
  // This is not the chosen file, so the request is dropped and Details keeps its -1.
  host->GetDetails(a + 1);
  EXPECT_EQ(preview->Details, -1);
  std::vector<int32_t> got;
  host->OnDetailsReceived = [&](int32_t i, const TDetails&) { got.push_back(i); };
  host->GetDetails(a);
  ASSERT_TRUE(WaitFor([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], a);
}

// --- the picture frame on its own ---

class ImageFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    frame.resize(800, 632);  // a picture area of 800 x 600 above the bar
    frame.show();
    // Pending show and resize events run here, so the frame has its size before a test asks for
    // DisplaySize().
    QCoreApplication::processEvents();
  }
  // Starts one movement and waits until the frame is idle by both of its flags. A failed ASSERT
  // leaves only this helper, so the calling test still goes on to its own checks.
  void Turn(TfrmPreviewImage::TAnimationType t) {
    frame.StartAnimation(t);
    ASSERT_TRUE(WaitFor([&] { return !frame.Animating() && !frame.AnimProcessing(); }, 3000));
  }
  TfrmPreviewImage frame;
};

TEST_F(ImageFrame, FitsWithoutEnlarging) {
  // The scale is the smaller of the width and height ratios, and at most 1. 4000 x 3000 gives 0.2
  // on both sides; 200 x 100 would allow 4 and stays as it is; 100 x 1200 gives 0.5 by its height,
  // so 50 x 600.
  frame.Preview(-1, Gradient(4000, 3000));
  EXPECT_EQ(frame.DisplaySize(), QSizeF(800, 600));
  frame.Preview(-1, Gradient(200, 100));
  EXPECT_EQ(frame.DisplaySize(), QSizeF(200, 100));
  frame.Preview(-1, Gradient(100, 1200));
  EXPECT_EQ(frame.DisplaySize(), QSizeF(50, 600));
}

TEST_F(ImageFrame, LargePictureMovesAsAReducedCopy) {
  frame.Preview(-1, Gradient(4000, 3000));
  // The picture is swapped for the small copy inside this call, before the test lets any event
  // run: 4000 x 0.2 x 0.85 is 680 and 3000 x 0.2 x 0.85 is 510.
  frame.StartAnimation(TfrmPreviewImage::atRotateRight);
  EXPECT_EQ(frame.Picture().size(), QSize(680, 510));  // 0.85 x 0.2 of its size
  // A second click while it turns does nothing.
  frame.StartAnimation(TfrmPreviewImage::atFlipHorz);
  ASSERT_TRUE(WaitFor([&] { return !frame.Animating(); }, 3000));
  EXPECT_EQ(frame.Picture().size(), QSize(3000, 4000));  // full quality, turned once
  // After the turn the height of 4000 sets the scale: 600 / 4000 is 0.15, and 3000 x 0.15 is 450.
  EXPECT_EQ(frame.DisplaySize(), QSizeF(450, 600));

  frame.Preview(-1, Gradient(500, 500));  // 250,000 pixels: never reduced
  frame.StartAnimation(TfrmPreviewImage::atRotate180);
  EXPECT_EQ(frame.Picture().size(), QSize(500, 500));
  ASSERT_TRUE(WaitFor([&] { return !frame.Animating(); }, 3000));
}

TEST_F(ImageFrame, TurnsAndMirrorsMoveThePixels) {
  const QImage src = Gradient(64, 32);  // red grows to the right, green downwards
  struct Case {
    TfrmPreviewImage::TAnimationType type;
    QSize size;
    QPoint srcPoint, shownPoint;
  };
  // Sizes alone cannot tell a left turn from a right one, so each case follows one pixel. Turning
  // right brings the bottom left corner (0, 31) to the top left; turning left sends the top left
  // corner to the bottom, (0, 63).
  const Case cases[] = {
      {TfrmPreviewImage::atRotateRight, {32, 64}, {0, 31}, {0, 0}},
      {TfrmPreviewImage::atRotateLeft, {32, 64}, {0, 0}, {0, 63}},
      {TfrmPreviewImage::atRotate180, {64, 32}, {0, 0}, {63, 31}},
      {TfrmPreviewImage::atFlipHorz, {64, 32}, {0, 5}, {63, 5}},
      {TfrmPreviewImage::atFlipVert, {64, 32}, {5, 0}, {5, 31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // Loaded again for each case, since a turn replaces the frame's picture.
    frame.Preview(-1, src);
    Turn(c.type);
    ASSERT_EQ(frame.Picture().size(), c.size);
    EXPECT_EQ(frame.Picture().pixel(c.shownPoint), src.pixel(c.srcPoint));
  }
}

TEST_F(ImageFrame, PageActionsDriveTheAnimations) {
  QAction left(nullptr), half(nullptr), right(nullptr), horz(nullptr), vert(nullptr);
  frame.SetButtons(&left, &half, &right, &horz, &vert);
  frame.Preview(-1, Gradient(64, 32));
  right.trigger();
  ASSERT_TRUE(WaitFor([&] { return !frame.Animating(); }, 3000));
  EXPECT_EQ(frame.Picture().size(), QSize(32, 64));
  frame.actRotateRight->trigger();  // the frame's own action is no longer linked
  EXPECT_FALSE(frame.Animating());
}

TEST_F(ImageFrame, DecodesBytesItself) {
  EXPECT_TRUE(frame.PreviewBytes(Encode(Gradient(70, 30), "PNG")));
  EXPECT_EQ(frame.Picture().size(), QSize(70, 30));
  // A failed decode also clears the picture of the call before, so the 70 x 30 image does not stay
  // on show for bytes that gave none.
  EXPECT_FALSE(frame.PreviewBytes({1, 2, 3}));
  EXPECT_TRUE(frame.Picture().isNull());
}

}  // namespace

}  // namespace qmt_host_frame_test
