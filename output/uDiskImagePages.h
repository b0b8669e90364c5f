#pragma once
// The pages of the disk-image wizard that need nothing of the shell: the
// choice between a local disk and FTP, the target file or folder with its
// space and FAT checks, and the writing page with progress, elapsed and
// remaining time. What they decide lives in plain functions tests call
// without a window.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"
#include "output/uDiskImage.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class TfrmImageSave;

// The choice of the type page; lasts while the program runs, not stored.
extern TRecoveryType DiskImageRecoveryType;

// Bytes of every image: sectors times the drive's sector size.
int64_t DiskImagesSize(const TSaveDiskImages& images);
// The path first offered: with one image the folder joined with the drive's
// caption (without the characters a file name may not hold) and ".dsk";
// with several the folder itself. An empty folder is the home folder.
QString DefaultDiskImagePath(const TSaveDiskImages& images, const QString& folder);
// The save dialog's name with its extension replaced by ".dsk" (appended
// when it has none; a point in a folder name does not count).
QString DiskImageFileNameOf(const QString& chosen);
// The folder part of a path as the pages use it; empty for a bare name.
QString DiskImageFolderOf(const QString& path);
// Remaining seconds from the time spent and the share done (-1 before an
// estimate exists), and the time timer's next interval in ms for them.
int64_t RemainingSeconds(int64_t elapsedMs, double progress);
int TimeTimerInterval(int64_t remainingSeconds);

class TfrmSaveImageType : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveImageType(QWidget* parent = nullptr);
  void PrepareInfo(const TSaveDiskImages& images);
  void ApplySettings(bool toForm) override;
  void ChangeLanguage() override;
  std::function<void()> OnTypeChanged;

  QRadioButton* rbDisk;
  QRadioButton* rbFTP;
  QLabel* lblDisksSelected;
  QLabel* lblSpaceRequired;
};

class TfrmSaveImageDiskOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveImageDiskOptions(QWidget* parent = nullptr);
  void PrepareInfo(const TSaveDiskImages& images);
  void ChangeLanguage() override;
  bool CanProcess(const TSaveDiskImages& images);
  QString GetPath() const;
  int64_t SpaceAvailable() const { return FSpaceAvailable; }

  // The save dialog (one image) and the folder chooser (several); tests
  // answer them. Empty: nothing chosen.
  std::function<QString(const QString& start)> SaveDialog;
  std::function<QString(const QString& start)> FolderDialog;

  QLabel* lblPath;
  QLineEdit* edPath;
  QPushButton* btnPath;
  QLabel* lblDisksSelected;
  QLabel* lblSpaceRequired;
  QLabel* lblSpaceAvailable;

 private:
  void PathChanged();
  void PathClick();
  bool FMultipleImages = false;
  QString FLastPath;
  int64_t FSpaceAvailable = -1;
  int64_t FSpaceRequired = 0;
};

class TfrmSaveImageDiskProcess : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmSaveImageDiskProcess(QWidget* parent = nullptr);
  void PrepareInfo();
  // Writes every image; true when all were written whole.
  bool DoActions(const TSaveDiskImages& images, const QString& path);
  void AbortActions();
  bool IsWorking() const { return writer_.IsWorking(); }
  void TimePause();
  void TimeContinue();
  void ProgressTimer();
  void TimeTimer();
  TDiskImageWriter& Writer() { return writer_; }
  // The run's end as lines for the wizard's comment (empty when all went well).
  QString ResultText() const;
  // Milliseconds of the clock; replaceable in tests.
  std::function<int64_t()> Now;

  TfrmImageSave* frmImageSave;
  QLabel* lblDrive;
  QLabel* lblFile;
  QLabel* lblProgress;
  QLabel* lblTimeElapsed;
  QLabel* lblTimeRemaining;
  QLabel* lblResult;
  QProgressBar* pbMain;
  QTimer* tmrProgress;
  QTimer* tmrTime;

 private:
  void Working(bool on);
  void SetProgress(double value, bool show);
  TDiskImageWriter writer_;
  double FProgress = 0;
  int64_t FStartTime = 0;
  int64_t FPausedTime = 0;
};
