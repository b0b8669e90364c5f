#include "shell/uCreateVirtualPartition.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "shell/uDiskSize.h"
#include "shell/uLinks.h"

namespace {

QPointer<TfCreateVirtualPartition> g_open;
const QString kHelpTopic = QStringLiteral("main_about.htm");

QString Boxed(const QString& text) { return QLatin1Char(' ') + text + QLatin1Char(' '); }

void SetText(QPushButton* b, const QString& text) {
  if (!text.isEmpty()) b->setText(text);
}

}  // namespace

TfCreateVirtualPartition::TfCreateVirtualPartition(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fCreateVirtualPartition"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Create Virtual Partition"));
  setFixedSize(412, 348);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* body = new QWidget(this);
  auto* boxes = new QVBoxLayout(body);
  boxes->setContentsMargins(16, 16, 16, 12);
  boxes->setSpacing(12);
  gbPhysicalDrive = new QGroupBox(QStringLiteral(" Choose Drive "), body);
  cmbDrives = new QComboBox(gbPhysicalDrive);
  cmbDrives->setObjectName(QStringLiteral("cmbDrives"));
  auto* driveBox = new QVBoxLayout(gbPhysicalDrive);
  driveBox->setContentsMargins(16, 12, 16, 12);
  driveBox->addWidget(cmbDrives);
  boxes->addWidget(gbPhysicalDrive);
  gbSize = new QGroupBox(QStringLiteral(" Size "), body);
  frmDiskSize = new TfrmDiskSize(gbSize);
  auto* sizeBox = new QVBoxLayout(gbSize);
  sizeBox->setContentsMargins(16, 28, 16, 8);
  sizeBox->addWidget(frmDiskSize);
  boxes->addWidget(gbSize, 1);
  column->addWidget(body, 1);

  QHBoxLayout* row = AddDialogFoot(this, column);
  QWidget* laButtons = row->parentWidget();
  btnHelp = new QPushButton(QStringLiteral("Help"), laButtons);
  btnHelp->setShortcut(QKeySequence(Qt::Key_F1));
  btnCreate = new QPushButton(QStringLiteral("Create"), laButtons);
  btnCreate->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), laButtons);
  for (QPushButton* b : {btnHelp, btnCreate, btnCancel}) b->setMinimumWidth(80);
  row->addWidget(btnHelp);
  row->addStretch(1);
  row->addWidget(btnCreate);
  row->addWidget(btnCancel);

  const QString caption = TextOf("s_CreateVirtual", 0);
  if (!caption.isEmpty()) setWindowTitle(caption);
  SetText(btnCreate, TextOf("e_Controls", 13));
  SetText(btnCancel, TextOf("e_Controls", 11));
  SetText(btnHelp, TextOf("e_Controls", 2));
  gbPhysicalDrive->setTitle(Boxed(TextOf("s_CreateVirtual", 1)));
  gbSize->setTitle(Boxed(TextOf("s_CreateVirtual", 2)));
  btnHelp->setVisible(!GetHelpTopicURL(kHelpTopic).isEmpty());

  connect(cmbDrives, &QComboBox::currentIndexChanged, this, [this](int) {
    if (!filling_) DriveChanged();
  });
  connect(btnCreate, &QPushButton::clicked, this, [this]() { CreateClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { done(mrCancel); });
  connect(btnHelp, &QPushButton::clicked, this, []() { OpenHelpTopic(kHelpTopic); });
}

void TfCreateVirtualPartition::Prepare(int32_t driveNumber) {
  FCreatedDriveNumber = -1;
  FParentDriveNumber = driveNumber;
  int32_t volume = -1;
  if (Drives && !Drives->IsWrongNumber(driveNumber) && !Drives->IsPhysical(driveNumber)) {
    const std::vector<int32_t> disks = Drives->GetParentPhysicalDrives(driveNumber);
    if (!disks.empty()) {
      FParentDriveNumber = disks.front();
      volume = driveNumber;
    }
  }
  const bool valid = Drives && !Drives->IsWrongNumber(FParentDriveNumber);
  if (valid) Drives->GetInfo(Drives->Get(FParentDriveNumber), false, false);

  {
    // The choices below are the program's: DriveChanged waits for the list.
    const QScopedValueRollback<bool> filling(filling_, true);
    // A drive that is no disk (a mounted volume image) can still carry a
    // partition of the user's: it is offered as it is.
    cmbDrives->setCurrentIndex(FillDiskChoice(cmbDrives, FParentDriveNumber));
  }

  frmDiskSize->PrepareInfo(true);
  DriveChanged();
  const int i = cmbDrives->currentIndex();
  if (volume >= 0 && i >= 0 && cmbDrives->itemData(i).toInt() == FParentDriveNumber) {
    const TDriveInfo* v = Drives->Get(volume);
    const TDriveInfo* disk = Drives->Get(FParentDriveNumber);
    if (v && disk) {
      // In the disk's own sectors, counted from its first sector.
      const int64_t vbps = Drives->GetBytesPerSector(v), dbps = Drives->GetBytesPerSector(disk);
      frmDiskSize->SetFirstSector(MulClamp(v->FirstSector - disk->FirstSector, vbps) / dbps);
      frmDiskSize->SetSectorsCount(MulClamp(v->SectorsCount, vbps) / dbps);
    }
  }
  if (btnCreate->isEnabled()) btnCreate->setFocus();
}

void TfCreateVirtualPartition::DriveChanged() {
  const int i = cmbDrives->currentIndex();
  if (i < 0 || !Drives) {
    btnCreate->setEnabled(false);
    frmDiskSize->SetDiskSize(0);
    return;
  }
  const int32_t n = cmbDrives->itemData(i).toInt();
  const int64_t size = Drives->GetSize(n);
  btnCreate->setEnabled(size > 0);
  frmDiskSize->SetDiskSize(size);
  if (!Drives->IsWrongNumber(n)) frmDiskSize->SetBytesPerSector(Drives->GetBytesPerSector(n));
}

void TfCreateVirtualPartition::CreateClick() {
  const int i = cmbDrives->currentIndex();
  if (i < 0 || !Drives || !btnCreate->isEnabled()) return;
  const int32_t disk = cmbDrives->itemData(i).toInt();
  btnCreate->setEnabled(false);
  // Unless the partition is made, the user may correct the range and try
  // again, after a refusal as after a throw.
  auto enableAgain = qScopeGuard([this, disk] { btnCreate->setEnabled(Drives && Drives->GetSize(disk) > 0); });
  ApplicationProcessMessages(true);
  const int64_t first = frmDiskSize->FirstSector();
  const int64_t count = frmDiskSize->SectorsCount();
  FCreatedDriveNumber = Drives->CreateVirtual(disk, first, count);
  if (FCreatedDriveNumber < 0) {
    // Closing with OK on a refusal would look like success and select
    // nothing: the user is told and may correct the range.
    ShowMessage(TextOf("s_CreateVirtual", 3), mtError, {mbOK});
    return;
  }
  enableAgain.dismiss();
  done(mrOK);
}

int32_t ShowCreateVirtualPartitionDialog(int32_t driveNumber, QWidget* owner) {
  if (g_open) return -1;
  TfCreateVirtualPartition d(owner);
  // A guarded pointer: empty again once the dialog is gone, however it ends.
  g_open = &d;
  d.Prepare(driveNumber);
  return d.exec() == mrOK ? d.CreatedDriveNumber() : -1;
}

TfCreateVirtualPartition* OpenCreateVirtualPartitionDialog() { return g_open.data(); }
