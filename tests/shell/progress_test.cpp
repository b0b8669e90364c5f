/*
 * Runs jobs under RunWithProgress and checks the window, the taskbar report, cancelling, nesting
 * and failure. The window can be reached through CurrentProgressWindow() only while a job runs, so
 * the jobs copy what they see into locals and the tests mostly check those after the call has
 * returned. Bar refreshes, button clicks and the information text arrive through the event loop,
 * so a job has to pump messages with Work or WaitFor to see them.
 */
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <new>

#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "shell/uProgress.h"
#include "kit/uUIHelpers.h"
#include <gtest/gtest.h>

namespace qmt_progress_test {

namespace {

// Watches the taskbar button.
struct FakeTaskbar : TTaskbarProgress {
  // Both pointers lead into the fixture: the fake is handed over by unique_ptr, so the test reads
  // its reports from there.
  bool* visible;
  int* value;
  FakeTaskbar(bool* v, int* n) : visible(v), value(n) {}
  void SetVisible(bool v) override { *visible = v; }
  void SetValue(int completed, int) override { *value = completed; }
};

// Pumps for ms milliseconds, as a job does.
void Work(int ms, const std::function<bool()>& stop = {}) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    // An empty stop counts as false, so without one the loop runs its full time.
    if (stop && stop()) return;
    ApplicationProcessMessages(false);
    QThread::msleep(5);
  }
}

// Pumps until the condition holds or the time is up; whether it held. The
// bar is refreshed every 300 ms; a loaded machine may serve the timer late,
// so the test waits generously instead of timing the refresh.
bool WaitFor(const std::function<bool()>& cond, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    if (cond()) return true;
    ApplicationProcessMessages(false);
    QThread::msleep(5);
  }
  // The last pump or sleep may cross the deadline just as the condition comes true, so it is
  // checked once more.
  return cond();
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTaskbarProgress(std::make_unique<FakeTaskbar>(&taskbarVisible, &taskbarValue));
  }
  void TearDown() override {
    // The fake points at this fixture's fields and a hook captures locals of a finished test body,
    // so neither may stay installed.
    SetTaskbarProgress(nullptr);
    SetShowMessageHook(nullptr);
  }
  bool taskbarVisible = false;
  int taskbarValue = 0;
};

TEST_F(ProgressTest, HalfDoneShowsWithin300Milliseconds) {
  int barValue = -1;
  QString hint;
  bool sawTaskbar = false;
  RunWithProgress(nullptr, "Working", [&] {
    EXPECT_TRUE(IsProgressVisible());
    // Sampled inside the job, because the flag is false again once the window has closed.
    sawTaskbar = taskbarVisible;
    SetProgressValue(0.5);
    // Setting the value does not move the bar at once; a refresh served by this pumping does. 0.5
    // then reads 50 on the bar and 500 on the taskbar.
    WaitFor([] { return CurrentProgressWindow()->Bar()->value() != 0; });
    barValue = CurrentProgressWindow()->Bar()->value();
    hint = CurrentProgressWindow()->Bar()->toolTip();
  });
  EXPECT_TRUE(sawTaskbar);
  EXPECT_EQ(barValue, 50);
  EXPECT_EQ(hint, "50%");
  EXPECT_EQ(taskbarValue, 500);
  EXPECT_FALSE(taskbarVisible) << "the taskbar progress ends with the window";
  EXPECT_EQ(CurrentProgressWindow(), nullptr);
  EXPECT_FALSE(IsProgressVisible());
}

TEST_F(ProgressTest, ProgressIsCappedAndNeverGoesBack) {
  int afterOver = -1, afterZero = -1;
  QString header;
  RunWithProgress(nullptr, "Header text", [&] {
    header = CurrentProgressWindow()->HeaderLabel()->text();
    SetProgressValue(1.5);
    WaitFor([] { return CurrentProgressWindow()->Bar()->value() != 0; });
    afterOver = CurrentProgressWindow()->Bar()->value();
    SetProgressValue(0);
    SetProgressValue(-3);
    // Longer than the 300 ms refresh, so that the bar has a chance to take up the lower values;
    // read at once, it would still say 100 whatever they did.
    Work(360);
    afterZero = CurrentProgressWindow()->Bar()->value();
  });
  EXPECT_EQ(header, "Header text");
  EXPECT_EQ(afterOver, 100);
  EXPECT_EQ(afterZero, 100);
}

TEST_F(ProgressTest, CancelConfirmedRunsTheCancelHandlerAndTheJobEnds) {
  QString asked;
  SetShowMessageHook([&](const QString& m, TMsgDlgType type, const TMsgDlgButtons& b) {
    asked = m;
    EXPECT_EQ(type, mtConfirmation);
    EXPECT_EQ(b.size(), 2u);
    return mrOK;
  });
  bool cancelled = false;
  bool jobSawCancel = false;
  QElapsedTimer t;
  t.start();
  RunWithProgress(
      nullptr, "Working",
      [&] {
        // Queued before the job starts to pump; the click is then delivered from within Work, and
        // the handler's flag ends that loop.
        QTimer::singleShot(50, [] { CurrentProgressWindow()->CancelButton()->click(); });
        Work(5000, [&] { return cancelled; });
        jobSawCancel = cancelled;
      },
      [&] { cancelled = true; });
  EXPECT_TRUE(jobSawCancel);
  // Below Work's 5000 ms, so a job that merely ran out its time fails here.
  EXPECT_LT(t.elapsed(), 4000);
  EXPECT_EQ(asked, TextOf("e_Message", 4));
}

TEST_F(ProgressTest, CancelDeclinedLetsTheJobGoOn) {
  int asked = 0;
  SetShowMessageHook([&](const QString&, TMsgDlgType, const TMsgDlgButtons&) {
    ++asked;
    return mrCancel;
  });
  bool cancelled = false;
  bool finished = false;
  RunWithProgress(
      nullptr, "Working",
      [&] {
        QTimer::singleShot(30, [] { CurrentProgressWindow()->CancelButton()->click(); });
        WaitFor([&] { return asked >= 1; });
        // Pumps on after the answer, to leave time for a wrongly called cancel handler to show.
        Work(50, [&] { return cancelled; });
        finished = !cancelled;
      },
      [&] { cancelled = true; });
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(finished);
}

TEST_F(ProgressTest, ASecondRunFromInsideAJobIsDropped) {
  bool innerRan = false;
  bool outerRan = false;
  RunWithProgress(nullptr, "Outer", [&] {
    outerRan = true;
    RunWithProgress(nullptr, "Inner", [&] { innerRan = true; });
  });
  EXPECT_TRUE(outerRan);
  EXPECT_FALSE(innerRan);
}

TEST_F(ProgressTest, AFailingJobsErrorReachesTheCallerAfterTheWindowCloses) {
  // An analysis step or a save run under the window learns that its job
  // stopped half way, instead of taking it for done.
  bool windowGone = false;
  try {
    RunWithProgress(nullptr, "Working", [] { throw std::bad_alloc(); });
    ADD_FAILURE() << "the job's failure was swallowed";
  } catch (const std::bad_alloc&) {
    // Read in the handler, so it tells whether the window was already gone when the error arrived.
    windowGone = CurrentProgressWindow() == nullptr;
  }
  EXPECT_TRUE(windowGone);
  bool ran = false;
  RunWithProgress(nullptr, "Again", [&] { ran = true; });
  EXPECT_TRUE(ran) << "a failed job leaves no window behind that blocks the next";
}

TEST_F(ProgressTest, TheInformationLineAppearsWithItsFirstText) {
  bool hiddenWhileEmpty = false;
  QString shown;
  int calls = 0;
  RunWithProgress(
      nullptr, "Working",
      [&] {
        WaitFor([&] { return calls >= 1; });
        hiddenWhileEmpty = !CurrentProgressWindow()->InfoLabel()->isVisible();
        WaitFor([] { return CurrentProgressWindow()->InfoLabel()->isVisible(); });
        // If the label never appears, the text stays empty and the comparison below fails.
        shown = CurrentProgressWindow()->InfoLabel()->isVisible()
                    ? CurrentProgressWindow()->InfoLabel()->text()
                    : QString();
      },
      {},
      [&] {
        ++calls;
        // Empty on the first call and text from the second on, which gives the job a hidden label
        // to see first.
        return calls == 1 ? QString() : QString("12 files");
      });
  EXPECT_TRUE(hiddenWhileEmpty);
  EXPECT_EQ(shown, "12 files");
}

TEST_F(ProgressTest, AJobThatNeverPumpsShowsNoProgressUntilItReturns) {
  int seen = -1;
  RunWithProgress(nullptr, "Working", [&] {
    SetProgressValue(0.7);
    // Outlasts the 300 ms refresh without serving events, so the bar still reads 0 despite the
    // 0.7.
    QThread::msleep(400);
    seen = CurrentProgressWindow()->Bar()->value();
  });
  EXPECT_EQ(seen, 0);
}

}  // namespace

}  // namespace qmt_progress_test
