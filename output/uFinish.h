#pragma once
// The finish page shown after a save run (also a stopped one): how the run
// ended, the share invitation and the open-folder / auto-close choices.
#include <vector>

#include "kit/uWizardPage.h"

class QCheckBox;
class QLabel;
class QPushButton;

class TfrmFinish : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmFinish(QWidget* parent = nullptr);

  void PrepareInfo(bool vCentered, bool showAutoClose, bool showOpenFolder);
  // How the run ended: files that could not be written are never shown as
  // saved; with none the line is hidden.
  // Files not saved, and files saved with bytes that could not be read.
  void SetFailedCount(int64_t failed, int64_t damaged = 0);
  // One more line below the counts (a run that wrote nothing says why).
  void AddFailedLine(const QString& line);
  // How a save ended: how many files are whole and where, what failed, and
  // the window's comment for a run that did not save everything (a stopped
  // run says so). Never says "saved" of a run with failures.
  void SetSaveResult(int64_t saved, int64_t failed, int64_t damaged, bool stopped, const QString& folder);
  // A run whose result is not whole (failures, a stopped or broken archive):
  // the window's comment says so instead of "The files have been saved".
  void SetIncomplete(bool stopped);
  // The window's comment for this run; empty: the page's usual one.
  QString Comment() const { return FComment; }
  // Left edge of button i of n in a row w wide.
  static double ShareButtonLeft(int n, double w, int i);
  // The share address of a kind (0 and 2); empty while the program has no
  // web site to recommend, and then the button is not shown.
  static QString ShareLink(int kind);

  QLabel* lblMain;
  QLabel* lblSaved;
  QLabel* lblFailed;
  QLabel* imgMain;
  QWidget* laCenter;
  QWidget* laSocialButtons;
  QCheckBox* cbAutoClose;
  QCheckBox* cbOpenFolder;
  std::vector<QPushButton*> FButtons;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void MainResized();
  void ArrangeButtons();
  bool FVCentered = true;
  QString FComment;
};
