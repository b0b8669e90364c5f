#pragma once
// The ZIP progress page: runs the ZIP writer (output/uZIPWriter.h) over the
// chosen files and shows the adding count, then the compression's share and
// the file being packed, with the taskbar progress.
#include <QString>
#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"
#include "output/uZIPWriter.h"

class QLabel;
class QProgressBar;
class QTimer;
class TfrmImageSave;

class TfrmZIPProgress : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmZIPProgress(QWidget* parent = nullptr);

  // The wizard sets these from the options page before PrepareInfo.
  QString FFileName;
  TZIPCompressionMethod FCompressionMethod = cmNormal;
  int64_t FVolumeSize = 0;
  QString FPassword;

  void PrepareInfo();
  // The run; true when the archive was written whole.
  bool Recovery(const TRecoveryFiles& files);
  void AbortRecovery();
  void TimePause();
  void TimeContinue();
  // The display step of the 500 ms timer.
  void ProgressTimer();
  // Replaces the wizard's comment line when compression begins.
  std::function<void(const QString& text)> OnSetComments;

  TZIPProgress& Worker() { return worker_; }
  double Progress() const { return FProgress; }

  QLabel* lblFile;
  QLabel* lblInfo;
  QLabel* lblProgress;
  QProgressBar* pbMain;
  QTimer* tmrProgress;
  TfrmImageSave* frmImageSave;

 private:
  void SetRecoveryStep(int step);
  TZIPProgress worker_;
  double FProgress = 0;
  int64_t FTotalSize = 0;
  int32_t FTotalFiles = 0;
  int32_t FAddedCount = 0;
  int32_t FCurrentFileNumber = -1;
};
