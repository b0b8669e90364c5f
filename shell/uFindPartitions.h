#pragma once
// The partition search window: the options frame (disk, file systems,
// range), then the results frame where found partitions appear while the
// search runs; picking one closes the window with it.
#include <QDialog>

#include <cstdint>

class QPushButton;
class QWidget;
class TfrmFindPartitionsOptions;
class TfrmFindPartitionsResults;

class TfFindPartitions : public QDialog {
  Q_OBJECT
 public:
  enum TFindPartitionFrame { fpfOptions, fpfSearch, fpfResults };

  explicit TfFindPartitions(QWidget* owner = nullptr);

  // What opening does: options for the drive, nothing picked yet.
  void Prepare();
  void SetFrame(TFindPartitionFrame frame);
  TFindPartitionFrame Frame() const { return FFrame; }
  void FindClick();
  void CancelClick();
  void UpdateButtons();
  int32_t DriveNumber() const { return FDriveNumber; }
  void SetDriveNumber(int32_t n) { FDriveNumber = n; }
  int32_t LastFoundDriveNumber() const { return FLastFoundDriveNumber; }

  TfrmFindPartitionsOptions* frmOptions;
  TfrmFindPartitionsResults* frmResults;
  QPushButton* btnHelp;
  QPushButton* btnFind;
  QPushButton* btnCancel;

 public slots:
  // The close box and Escape: as Cancel, the stop question included.
  void reject() override;

 private:
  TFindPartitionFrame FFrame = fpfOptions;
  // The user left (Cancel or a pick, confirmed) since the search was asked for.
  bool FLeaving = false;
  int32_t FDriveNumber = -1;
  int32_t FLastFoundDriveNumber = -1;
};

// Shows the window for a drive and returns the found partition the user
// picked, -1 when none (and at once while the window is already open).
int32_t ShowFindPartitionsDialog(int32_t driveNumber, QWidget* owner = nullptr);
// The open window, nullptr when none (tests answer it).
TfFindPartitions* OpenFindPartitionsDialog();
