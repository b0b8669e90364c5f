#pragma once
// The virtual partition window: a disk and a range of its sectors that the
// registry then adds as a partition of its own, for a volume whose table
// entry is lost but whose place the user knows.
#include <QDialog>

#include <cstdint>

class QComboBox;
class QGroupBox;
class QPushButton;
class TfrmDiskSize;

class TfCreateVirtualPartition : public QDialog {
  Q_OBJECT
 public:
  explicit TfCreateVirtualPartition(QWidget* owner = nullptr);

  // What opening does for the drive given (a disk, a volume, or -1).
  void Prepare(int32_t driveNumber);
  void CreateClick();
  int32_t ParentDriveNumber() const { return FParentDriveNumber; }
  int32_t CreatedDriveNumber() const { return FCreatedDriveNumber; }

  QGroupBox* gbPhysicalDrive;
  QComboBox* cmbDrives;
  QGroupBox* gbSize;
  TfrmDiskSize* frmDiskSize;
  QPushButton* btnHelp;
  QPushButton* btnCreate;
  QPushButton* btnCancel;

 private:
  void DriveChanged();
  int32_t FParentDriveNumber = -1;
  int32_t FCreatedDriveNumber = -1;
  bool filling_ = false;
};

// Shows the window and returns the new drive's number, -1 when none was
// made (and at once while the window is already open).
int32_t ShowCreateVirtualPartitionDialog(int32_t driveNumber, QWidget* owner = nullptr);
// The open window, nullptr when none (tests answer it).
TfCreateVirtualPartition* OpenCreateVirtualPartitionDialog();
