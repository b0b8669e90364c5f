// The preview coordinator and its thread: which request is served first,
// what is delivered and what is dropped, thumbnails, and shutdown.
#include "tests/preview/preview_testkit.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "preview/uPreview.h"

namespace qmt_coordinator_test {

using previewkit::Encode;
using previewkit::PreviewWorkerTest;
using previewkit::Gradient;
using previewkit::WaitFor;

namespace {

// Sets requests on one coordinator from the test's own thread and records what its callbacks
// deliver. A request is a file index in Preview or Details, or an entry in the Thumbnails queue;
// WaitFor then waits until the expected callbacks have come. The onRead hook runs while a file is
// being read, which lets a test change, pause or clear a request in the middle of a load. A
// delivered or cleared preview request goes back to -1, whereas a paused one stays set.
struct Delivery {
  int32_t index;
  TPreviewType kind;
  QSize size;
};

class Coordinator : public PreviewWorkerTest {
 protected:
  void SetUp() override {
    PreviewWorkerTest::SetUp();
    png = Encode(Gradient(64, 48), "PNG");
    preview->OnPreviewReceived = [this](int32_t i, TPreviewType t, PPreviewData d) {
      // Keeps the bitmap's size and not the pointer, so the record does not depend on how long the
      // preview data lives.
      delivered.push_back({i, t, d->Bitmap.size()});
    };
    preview->OnDetailsReceived = [this](int32_t i, const TDetails& d) {
      details.push_back(i);
      // Counts the rows of the first group only.
      if (!d.empty()) detailRows = d[0].Items.size();
    };
    preview->OnThumbnailsUpdated = [this] { ++updates; };
  }
  std::vector<uint8_t> png;
  std::vector<Delivery> delivered;
  std::vector<int32_t> details;
  size_t detailRows = 0;
  int updates = 0;
};

TEST_F(Coordinator, PreviewIsDeliveredWithItsDetails) {
  const int32_t a = AddFile("a.png", png);
  preview->Preview = a;
  ASSERT_TRUE(WaitFor([&] { return !delivered.empty(); }));
  EXPECT_EQ(delivered[0].index, a);
  EXPECT_EQ(delivered[0].kind, ptImage);
  EXPECT_EQ(delivered[0].size, QSize(64, 48));
  ASSERT_EQ(details.size(), 1u);  // the preview job also made the details
  EXPECT_EQ(detailRows, 3u);
  EXPECT_EQ(preview->Preview, -1);
}

TEST_F(Coordinator, NoUsablePreviewIsHexAndEmptyFileIsIcon) {
  const int32_t bad = AddFile("broken.png", {0, 0, 0, 0, 1, 2, 3});
  const int32_t empty = AddFile("empty.png", {});
  preview->Preview = bad;
  // The second request is made only after the first was delivered; set earlier, it would replace
  // the first one, which would then be dropped.
  ASSERT_TRUE(WaitFor([&] { return delivered.size() == 1; }));
  EXPECT_EQ(delivered[0].kind, ptHex);
  preview->Preview = empty;
  ASSERT_TRUE(WaitFor([&] { return delivered.size() == 2; }));
  EXPECT_EQ(delivered[1].kind, ptIcon);
}

TEST_F(Coordinator, RequestsAreServedPreviewThenDetailsThenThumbnails) {
  const int32_t t = AddFile("t.png", png);
  const int32_t d = AddFile("d.png", png);
  const int32_t p = AddFile("p.png", png);
  std::vector<std::string> order;
  preview->OnPreviewReceived = [&](int32_t, TPreviewType, PPreviewData) { order.push_back("preview"); };
  preview->OnDetailsReceived = [&](int32_t i, const TDetails&) {
    // The preview of p produces details as well, so only those of d are counted as the separate
    // details request.
    if (i == d) order.push_back("details");
  };
  preview->OnThumbnailsUpdated = [&] { order.push_back("thumbnail"); };
  // All three are set before the thread can pick: it picks on this thread.
  preview->AddThumbnails({t}, false);
  // The requests are set in the reverse of the expected order, so the result shows their priority
  // and not the order in which they were made.
  preview->Details = d;
  preview->Preview = p;
  ASSERT_TRUE(WaitFor([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"preview", "details", "thumbnail"}));
  EXPECT_TRUE(files.List[t].FileInfo.Thumbnail.Received);
  EXPECT_TRUE(preview->Thumbnails.empty());
}

TEST_F(Coordinator, StaleResultIsDroppedAndTheNewFileServed) {
  const int32_t a = AddFile("a.png", png);
  const int32_t b = AddFile("b.png", png);
  // While a is being loaded the user picks b.
  onRead = [&] {
    // The condition limits the switch to the time when a is still wanted, so the later read of b
    // leaves the request alone.
    if (preview->Preview == a) preview->Preview = b;
  };
  preview->Preview = a;
  ASSERT_TRUE(WaitFor([&] { return !delivered.empty(); }));
  // Exactly one delivery means that the finished work for a was thrown away and not delivered
  // ahead of b.
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].index, b);
}

TEST_F(Coordinator, PauseAbortsAndResumeServesTheSameFileAgain) {
  const int32_t a = AddFile("a.png", png);
  onRead = [&] { preview->PausePreview(); };
  preview->Preview = a;
  // Processing() alone could be false simply because the work has not started yet, so a read must
  // have been seen first.
  ASSERT_TRUE(WaitFor([&] { return !reads.empty() && !preview->Processing(); }));
  // Gives a wrongly kept result time to be queued and then lets it arrive, so that the empty list
  // proves something.
  QThread::msleep(150);
  QCoreApplication::processEvents();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(preview->Preview, a);  // the request stays
  // The hook would otherwise pause again on the first read after resuming, and the preview would
  // never arrive.
  onRead = nullptr;
  preview->ResumePreview();
  ASSERT_TRUE(WaitFor([&] { return !delivered.empty(); }));
  EXPECT_EQ(delivered[0].index, a);
}

TEST_F(Coordinator, ClearPreviewWithdrawsTheRequest) {
  const int32_t a = AddFile("a.png", png);
  onRead = [&] { preview->ClearPreview(); };
  preview->Preview = a;
  ASSERT_TRUE(WaitFor([&] { return !reads.empty() && !preview->Processing(); }));
  QThread::msleep(150);
  QCoreApplication::processEvents();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(preview->Preview, -1);
  // One read in total: unlike a pause, a cleared request is not taken up again.
  EXPECT_EQ(reads.size(), 1u);
}

TEST_F(Coordinator, ThumbnailsAreRecordedOnceAndLeaveTheQueue) {
  const int32_t a = AddFile("a.png", Encode(Gradient(400, 300), "PNG"));
  const int32_t broken = AddFile("x.png", {1, 2, 3, 4, 5, 0, 0, 0});
  const int32_t done = AddFile("done.png", png);
  const int32_t folder = AddFolder("dir");
  // The second a, the folder and the indexes -3 and 500, which are outside the list, are all
  // refused, which leaves a and broken.
  preview->AddThumbnails({a, broken, a, folder, -3, 500}, false);
  EXPECT_EQ(preview->Thumbnails, (std::vector<int32_t>{a, broken}));
  // A file recorded while it waits is not recorded again.
  preview->Thumbnails.push_back(done);
  files.List[done].FileInfo.Thumbnail.Received = true;
  ASSERT_TRUE(WaitFor([&] { return preview->Thumbnails.empty(); }));
  // One update each for a and broken; a failed thumbnail counts as recorded too. The file done
  // leaves the queue without an update, and its image is still null below, so nothing was made for
  // it.
  EXPECT_EQ(updates, 2);
  const TThumbnail& t = files.List[a].FileInfo.Thumbnail;
  EXPECT_TRUE(t.Received);
  EXPECT_FALSE(t.Broken);
  // 400 x 300 is scaled by 0.3 with its proportions kept.
  EXPECT_EQ(ThumbnailImage(files.List[a].FileInfo).size(), QSize(120, 90));
  EXPECT_TRUE(files.List[broken].FileInfo.Thumbnail.Broken);
  EXPECT_TRUE(ThumbnailImage(files.List[done].FileInfo).isNull());
  // To the front of the queue with ToBegin.
  const int32_t c = AddFile("c.png", png), d = AddFile("d.png", png);
  // Paused so that nothing is taken from the queue before its order is compared.
  preview->PauseThumbnails();
  preview->AddThumbnails({c}, false);
  preview->AddThumbnails({d}, true);
  EXPECT_EQ(preview->Thumbnails, (std::vector<int32_t>{d, c}));
}

TEST_F(Coordinator, QueuedFileThatIsGoneDoesNotBlockTheQueue) {
  const int32_t a = AddFile("a.png", png);
  const int32_t b = AddFile("b.png", png);
  preview->PauseThumbnails();
  preview->AddThumbnails({a, b}, false);
  files.List.erase(files.List.begin() + a);  // the list shrank under the queue
  // After the erase the old b.png sits at index a, and index b is past the end. The invalid index
  // goes first, where it would hold up the valid one if it were not discarded.
  preview->Thumbnails = {b, a};              // b is now out of range
  preview->ResumeThumbnails();
  ASSERT_TRUE(WaitFor([&] { return preview->Thumbnails.empty(); }));
  EXPECT_TRUE(files.List[a].FileInfo.Thumbnail.Received);
}

TEST_F(Coordinator, SynchronousThumbnailOnlyForImagesAndOnlyOnce) {
  const int32_t a = AddFile("a.jpg", Encode(Gradient(4000, 3000), "JPEG", 80));
  const int32_t txt = AddFile("n.txt", std::vector<uint8_t>(10, 'a'));
  int32_t w = 0, h = 0;
  // Receives the size of the source picture, 4000 x 3000, and not that of the 120 x 90 thumbnail.
  preview->OnThumbnailImageReceived = [&](int32_t W, int32_t H) { w = W; h = H; };
  EXPECT_TRUE(preview->GetThumbnail(a, {ptImage}, nullptr));
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 3000);
  EXPECT_EQ(ThumbnailImage(files.List[a].FileInfo).size(), QSize(120, 90));
  const size_t readsBefore = reads.size();
  // A 5 x 5 picture serves as a marker: if the second call recorded a thumbnail again, the size
  // would be 120 x 90.
  SetThumbnailImage(files.List[a].FileInfo, QImage(5, 5, QImage::Format_RGB32));
  EXPECT_TRUE(preview->GetThumbnail(a, {ptImage}, nullptr));  // recorded: unchanged
  EXPECT_EQ(ThumbnailImage(files.List[a].FileInfo).size(), QSize(5, 5));
  // The second call still reads the file once. Being recorded protects the stored image but does
  // not save the read.
  EXPECT_EQ(reads.size(), readsBefore + 1);
  // A text file is not among the wanted types and 77 is outside the list; both give false.
  EXPECT_FALSE(preview->GetThumbnail(txt, {ptImage}, nullptr));
  EXPECT_FALSE(preview->GetThumbnail(77, {ptImage}, nullptr));
  preview->FreeThumbnailEngine();
}

// The thread is left waiting for this thread (which does not pump) and the
// coordinator is then destroyed: the wait must be released, not dead-locked.
TEST_F(Coordinator, ShutdownWhileTheThreadWaitsOnTheInterfaceEnds) {
  const int32_t a = AddFile("a.png", png);
  preview->Preview = a;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pick is now queued
  std::atomic<bool> finished{false};
  // Turns a dead-lock into a failed run: after 1000 waits of 10 ms, about ten seconds, it aborts
  // the process, which would otherwise hang.
  std::thread watchdog([&] {
    for (int i = 0; i < 1000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!finished) {
      fprintf(stderr, "shutdown dead-locked\n");
      std::abort();
    }
  });
  Preview = nullptr;
  preview.reset();
  // Must be set before the join, or the watchdog would run its full time and abort a shutdown that
  // had succeeded.
  finished = true;
  watchdog.join();
  QCoreApplication::processEvents();  // the queued pick finds its caller gone
  EXPECT_TRUE(delivered.empty());
}

}  // namespace

}  // namespace qmt_coordinator_test
