#pragma once
// The save-progress page: runs the save walk (output/uSaveWalk.h) over the
// chosen files and shows how far it is, the file being written and the
// taskbar progress.
#include <cstdint>

#include "engine/e_uTypes.h"
#include "output/uSaveWalk.h"
#include "kit/uWizardPage.h"

class QLabel;
class QProgressBar;
class QTimer;
class TfrmImageSave;

class TfrmSaveProgress : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveProgress(QWidget* parent = nullptr);
  ~TfrmSaveProgress() override;

  void PrepareInfo();
  void Recovery(const TRecoveryFiles& files);
  void CloseInfo();
  void RecoveryProgressChanged(int64_t size) { FRecoveredSize += size; }
  void RecoveryProgressAdded(int64_t size) { FRecoverySize += size; }
  void TimePause();
  void TimeContinue();
  // The display step of the 500 ms timer.
  void ProgressTimer();

  const TSaveWalk& Walk() const { return walk_; }
  // The latest run was stopped by the user before its end.
  bool Stopped() const { return FStopped; }
  int64_t RecoverySize() const { return FRecoverySize; }
  int64_t RecoveredSize() const { return FRecoveredSize; }

  QLabel* lblInfo;
  QLabel* lblProgress;
  QProgressBar* pbMain;
  QTimer* tmrProgress;
  TfrmImageSave* frmImageSave;

 private:
  TSaveWalk walk_;
  int64_t FRecoverySize = 0;
  int64_t FRecoveredSize = 0;
  bool FStreams = false;
  bool FStopped = false;
};
