#include "shell/uFindPartitionsOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "shell/uDiskSize.h"

namespace {

QString Boxed(const QString& text) { return QLatin1Char(' ') + text + QLatin1Char(' '); }

}  // namespace

const std::array<TFindSystemBox, kFindSystemBoxes>& FindSystemBoxes() {
  // FAT12 is neither offered nor searched for: a volume that small holds
  // nothing the search could tell from noise.
  static const std::array<TFindSystemBox, kFindSystemBoxes> boxes = {{
      {"cbFAT", "FAT", {fsFAT16, fsFAT32}},
      {"cbExFAT", "exFAT", {fsExFAT}},
      {"cbNTFS", "NTFS", {fsNTFS}},
      {"cbReFS", "ReFS", {fsReFS}},
      {"cbAPFS", "APFS", {fsAPFS}},
      {"cbHFS", "HFS+", {fsHFS}},
      {"cbExtX", "Ext2/3/4", {fsExt2, fsExt3, fsExt4}},
      {"cbXFS", "XFS", {fsXFS}},
      {"cbBtrfs", "Btrfs", {fsBtrfs}},
      {"cbReiserFS", "ReiserFS", {fsReiserFS}},
      {"cbZFS", "ZFS", {fsZFS}},
      {"cbUFS", "UFS", {fsUFS1, fsUFS2}},
      {"cbVMFS", "VMFS", {fsVMFS}},
      {"cbHikvision", "HikvisionFS", {fsHikvisionFS}},
  }};
  return boxes;
}

TFileSystems FileSystemsOfBoxes(const std::array<bool, kFindSystemBoxes>& checked) {
  TFileSystems s;
  for (int i = 0; i < kFindSystemBoxes; ++i)
    if (checked[static_cast<size_t>(i)]) s = s + FindSystemBoxes()[static_cast<size_t>(i)].Members;
  return s;
}

std::array<bool, kFindSystemBoxes> BoxesOfFileSystems(TFileSystems systems) {
  std::array<bool, kFindSystemBoxes> checked{};
  for (int i = 0; i < kFindSystemBoxes; ++i)
    checked[static_cast<size_t>(i)] = !(systems * FindSystemBoxes()[static_cast<size_t>(i)].Members).Empty();
  return checked;
}

TfrmFindPartitionsOptions::TfrmFindPartitionsOptions(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("frmFindPartitionsOptions"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  gbPhysicalDrive = new QGroupBox(QStringLiteral(" Choose Drive "), this);
  cmbDrives = new QComboBox(gbPhysicalDrive);
  cmbDrives->setObjectName(QStringLiteral("cmbDrives"));
  auto* driveBox = new QVBoxLayout(gbPhysicalDrive);
  driveBox->setContentsMargins(16, 12, 16, 12);
  driveBox->addWidget(cmbDrives);
  column->addWidget(gbPhysicalDrive);

  gbSystem = new QGroupBox(QStringLiteral(" System types "), this);
  auto* grid = new QGridLayout(gbSystem);
  grid->setContentsMargins(16, 12, 16, 12);
  for (int i = 0; i < kFindSystemBoxes; ++i) {
    const TFindSystemBox& b = FindSystemBoxes()[static_cast<size_t>(i)];
    auto* cb = new QCheckBox(QLatin1String(b.Caption), gbSystem);
    cb->setObjectName(QLatin1String(b.Name));
    cb->setChecked(i < 3);  // FAT, exFAT and NTFS: what cards and Windows disks hold
    grid->addWidget(cb, i / 4, i % 4);
    connect(cb, &QCheckBox::toggled, this, [this](bool) {
      if (OnFileSystemsChanged) OnFileSystemsChanged();
    });
    cbSystems[static_cast<size_t>(i)] = cb;
  }
  column->addWidget(gbSystem);

  gbSize = new QGroupBox(QStringLiteral(" Size "), this);
  frmDiskSize = new TfrmDiskSize(gbSize);
  auto* sizeBox = new QVBoxLayout(gbSize);
  sizeBox->setContentsMargins(16, 28, 16, 8);
  sizeBox->addWidget(frmDiskSize);
  column->addWidget(gbSize, 1);

  connect(cmbDrives, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!filling_) DriveChanged();
  });
}

void TfrmFindPartitionsOptions::PrepareInfo(int32_t driveNumber) {
  try {
    gbPhysicalDrive->setTitle(Boxed(TextOf("s_FindPartitions", 3)));
    gbSystem->setTitle(Boxed(TextOf("s_FindPartitions", 2)));
    gbSize->setTitle(Boxed(TextOf("s_FindPartitions", 1)));
    FDriveNumber = driveNumber;
    int32_t volume = -1, volumeDisk = -1;
    if (Drives && !Drives->IsWrongNumber(driveNumber) && !Drives->IsPhysical(driveNumber)) {
      const std::vector<int32_t> disks = Drives->GetParentPhysicalDrives(driveNumber);
      if (!disks.empty()) {
        FDriveNumber = disks.front();
        volume = driveNumber;
        volumeDisk = FDriveNumber;
      }
    }
    if (Drives && !Drives->IsWrongNumber(driveNumber)) Drives->GetInfo(Drives->Get(driveNumber), false, false);

    filling_ = true;
    cmbDrives->clear();
    int select = 0;
    if (Drives)
      for (int32_t n = 0; n < Drives->Count(); ++n) {
        if (!Drives->IsPhysical(n) || Drives->IsHidden(n)) continue;
        if (n == FDriveNumber) select = cmbDrives->count();
        cmbDrives->addItem(QString::fromStdString(Drives->Get(n)->Caption), n);
      }
    cmbDrives->setCurrentIndex(cmbDrives->count() > 0 ? select : -1);
    filling_ = false;

    frmDiskSize->PrepareInfo(volume < 0);
    DriveChanged();

    TFileSystems systems;
    if (Drives && !Drives->IsWrongNumber(FDriveNumber)) {
      if (Drives->IsPhysical(FDriveNumber)) {
        for (int32_t v : Drives->GetPhysicalDriveVolumes(FDriveNumber, false))
          if (const TDriveInfo* d = Drives->Get(v); d && d->FileSystem != fsUnknown) systems.Include(d->FileSystem);
      } else if (Drives->Get(FDriveNumber)->FileSystem != fsUnknown) {
        systems.Include(Drives->Get(FDriveNumber)->FileSystem);
      }
    }
    // FAT12 has no box: a disk holding only such volumes gets the defaults.
    if ((systems - TFileSystems{fsFAT12}).Empty()) systems = {fsFAT32, fsExFAT, fsNTFS};
    SetFileSystems(systems);

    if (volume >= 0 && FDriveNumber == volumeDisk) {
      const TDriveInfo* v = Drives->Get(volume);
      const TDriveInfo* disk = Drives->Get(FDriveNumber);
      if (v && disk) {
        // The volume's place counts from its disk's first sector and in the
        // disk's sectors, which a volume of its own sector size may not share.
        const int64_t vbps = Drives->GetBytesPerSector(v), dbps = Drives->GetBytesPerSector(disk);
        frmDiskSize->SetFirstSector(MulClamp(v->FirstSector - disk->FirstSector, vbps) / dbps);
        frmDiskSize->SetSectorsCount(MulClamp(v->SectorsCount, vbps) / dbps);
      }
    }
  } catch (...) {
    filling_ = false;
  }
}

void TfrmFindPartitionsOptions::DriveChanged() {
  try {
    const int i = cmbDrives->currentIndex();
    FDriveNumber = i >= 0 ? cmbDrives->itemData(i).toInt() : -1;
    FDiskSize = Drives && !Drives->IsWrongNumber(FDriveNumber) ? Drives->GetSize(FDriveNumber) : 0;
    frmDiskSize->SetDiskSize(FDiskSize);
    if (Drives && !Drives->IsWrongNumber(FDriveNumber))
      frmDiskSize->SetBytesPerSector(Drives->GetBytesPerSector(FDriveNumber));
    for (QCheckBox* cb : cbSystems) cb->setEnabled(FDiskSize > 0);
  } catch (...) {
  }
  if (OnDriveChanged) OnDriveChanged();
}

TFileSystems TfrmFindPartitionsOptions::FileSystems() const {
  std::array<bool, kFindSystemBoxes> checked{};
  for (int i = 0; i < kFindSystemBoxes; ++i) checked[static_cast<size_t>(i)] = cbSystems[static_cast<size_t>(i)]->isChecked();
  return FileSystemsOfBoxes(checked);
}

void TfrmFindPartitionsOptions::SetFileSystems(TFileSystems systems) {
  const auto checked = BoxesOfFileSystems(systems);
  for (int i = 0; i < kFindSystemBoxes; ++i) cbSystems[static_cast<size_t>(i)]->setChecked(checked[static_cast<size_t>(i)]);
}

int64_t TfrmFindPartitionsOptions::FirstSector() const {
  try {
    return frmDiskSize->FirstSector();
  } catch (...) {
    return 0;
  }
}

int64_t TfrmFindPartitionsOptions::SectorsCount() const {
  try {
    return frmDiskSize->SectorsCount();
  } catch (...) {
    return 0;
  }
}
