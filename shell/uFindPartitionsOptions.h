#pragma once
// The first frame of the partition search: which disk, which file systems
// and which range of the disk to search.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class TfrmDiskSize;

// One file-system box and the file systems it stands for: one box per
// family the facts table offers, in the table's order.
struct TFindSystemBox {
  std::string Name;
  const char* Caption;
  TFileSystems Members;
};
const std::vector<TFindSystemBox>& FindSystemBoxes();
// The file systems of the checked boxes, and the boxes a set checks (a box
// is checked when the set holds any of its members).
TFileSystems FileSystemsOfBoxes(const std::vector<bool>& checked);
std::vector<bool> BoxesOfFileSystems(TFileSystems systems);
// The file systems the window offers first, when a disk names none.
TFileSystems FirstOfferedFileSystems();

class TfrmFindPartitionsOptions : public QWidget {
  Q_OBJECT
 public:
  explicit TfrmFindPartitionsOptions(QWidget* parent = nullptr);

  // Fills the frame for a drive: a disk, or a volume whose disk is chosen
  // and whose extent becomes the preset range.
  void PrepareInfo(int32_t driveNumber);
  int32_t DriveNumber() const { return FDriveNumber; }
  int64_t DiskSize() const { return FDiskSize; }
  TFileSystems FileSystems() const;
  void SetFileSystems(TFileSystems systems);
  int64_t FirstSector() const;
  int64_t SectorsCount() const;

  std::function<void()> OnDriveChanged;
  std::function<void()> OnFileSystemsChanged;

  QGroupBox* gbPhysicalDrive;
  QComboBox* cmbDrives;
  QGroupBox* gbSystem;
  std::vector<QCheckBox*> cbSystems;
  QGroupBox* gbSize;
  TfrmDiskSize* frmDiskSize;

 private:
  void DriveChanged();
  int32_t FDriveNumber = -1;
  int64_t FDiskSize = 0;
  bool filling_ = false;
};
