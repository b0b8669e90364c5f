#include "shell/uFindPartitionsOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "shell/uDiskSize.h"

namespace {

QString Boxed(const QString& text) { return QLatin1Char(' ') + text + QLatin1Char(' '); }

}  // namespace

const std::vector<TFindSystemBox>& FindSystemBoxes() {
  static const std::vector<TFindSystemBox> boxes = [] {
    std::vector<TFindSystemBox> out;
    for (size_t i = 1; i < FileSystemCount(); ++i) {
      const TFileSystem f = static_cast<TFileSystem>(i);
      const TFileSystemFacts& facts = FileSystemFacts(f);
      if (!facts.Offered) continue;
      const TFileSystemFacts& family = FileSystemFacts(facts.Family);
      auto box = std::find_if(out.begin(), out.end(), [&](const TFindSystemBox& b) { return b.Caption == family.ListName; });
      if (box == out.end()) box = out.insert(out.end(), {std::string("cb") + family.Key, family.ListName, {}});
      box->Members.Include(f);
    }
    return out;
  }();
  return boxes;
}

TFileSystems FileSystemsOfBoxes(const std::vector<bool>& checked) {
  TFileSystems s;
  const auto& boxes = FindSystemBoxes();
  for (size_t i = 0; i < boxes.size() && i < checked.size(); ++i)
    if (checked[i]) s = s + boxes[i].Members;
  return s;
}

std::vector<bool> BoxesOfFileSystems(TFileSystems systems) {
  const auto& boxes = FindSystemBoxes();
  std::vector<bool> checked(boxes.size(), false);
  for (size_t i = 0; i < boxes.size(); ++i) checked[i] = !(systems * boxes[i].Members).Empty();
  return checked;
}

TFileSystems FirstOfferedFileSystems() {
  TFileSystems s;
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).OfferedFirst) s.Include(static_cast<TFileSystem>(i));
  return s;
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
  const std::vector<bool> first = BoxesOfFileSystems(FirstOfferedFileSystems());
  for (size_t i = 0; i < FindSystemBoxes().size(); ++i) {
    const TFindSystemBox& b = FindSystemBoxes()[i];
    auto* cb = new QCheckBox(QString::fromUtf8(b.Caption), gbSystem);
    cb->setObjectName(QString::fromStdString(b.Name));
    cb->setChecked(first[i]);
    const int at = static_cast<int>(i);
    grid->addWidget(cb, at / 4, at % 4);
    connect(cb, &QCheckBox::toggled, this, [this](bool) {
      if (OnFileSystemsChanged) OnFileSystemsChanged();
    });
    cbSystems.push_back(cb);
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

  {
    // The choices below are the program's: DriveChanged waits for the list.
    const QScopedValueRollback<bool> filling(filling_, true);
    cmbDrives->setCurrentIndex(FillDiskChoice(cmbDrives, FDriveNumber));
  }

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
  // A disk holding only volumes the window does not offer gets the first choice.
  if (std::none_of(FindSystemBoxes().begin(), FindSystemBoxes().end(),
                   [&](const TFindSystemBox& b) { return !(systems * b.Members).Empty(); }))
    systems = FirstOfferedFileSystems();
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
}

void TfrmFindPartitionsOptions::DriveChanged() {
  const int i = cmbDrives->currentIndex();
  FDriveNumber = i >= 0 ? cmbDrives->itemData(i).toInt() : -1;
  FDiskSize = Drives && !Drives->IsWrongNumber(FDriveNumber) ? Drives->GetSize(FDriveNumber) : 0;
  frmDiskSize->SetDiskSize(FDiskSize);
  if (Drives && !Drives->IsWrongNumber(FDriveNumber))
    frmDiskSize->SetBytesPerSector(Drives->GetBytesPerSector(FDriveNumber));
  for (QCheckBox* cb : cbSystems) cb->setEnabled(FDiskSize > 0);
  if (OnDriveChanged) OnDriveChanged();
}

TFileSystems TfrmFindPartitionsOptions::FileSystems() const {
  std::vector<bool> checked;
  for (const QCheckBox* cb : cbSystems) checked.push_back(cb->isChecked());
  return FileSystemsOfBoxes(checked);
}

void TfrmFindPartitionsOptions::SetFileSystems(TFileSystems systems) {
  const std::vector<bool> checked = BoxesOfFileSystems(systems);
  for (size_t i = 0; i < cbSystems.size() && i < checked.size(); ++i) cbSystems[i]->setChecked(checked[i]);
}

int64_t TfrmFindPartitionsOptions::FirstSector() const {
  return frmDiskSize->FirstSector();
}

int64_t TfrmFindPartitionsOptions::SectorsCount() const {
  return frmDiskSize->SectorsCount();
}
