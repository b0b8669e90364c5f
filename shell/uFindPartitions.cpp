#include "shell/uFindPartitions.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "shell/uFindPartitionsOptions.h"
#include "shell/uFindPartitionsResults.h"
#include "shell/uLinks.h"

namespace {

QPointer<TfFindPartitions> g_open;
const QString kHelpTopic = QStringLiteral("ad_find_partitions.htm");

void SetText(QPushButton* b, const QString& text) {
  if (!text.isEmpty()) b->setText(text);
}

}  // namespace

TfFindPartitions::TfFindPartitions(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fFindPartitions"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Find Lost Partitions"));
  setFixedSize(412, 520);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* laFrames = new QWidget(this);
  auto* frames = new QVBoxLayout(laFrames);
  frames->setContentsMargins(16, 16, 16, 12);
  frmOptions = new TfrmFindPartitionsOptions(laFrames);
  frmResults = new TfrmFindPartitionsResults(laFrames);
  frames->addWidget(frmOptions);
  frames->addWidget(frmResults);
  frmResults->setVisible(false);
  column->addWidget(laFrames, 1);

  QHBoxLayout* row = AddDialogFoot(this, column);
  QWidget* laButtons = row->parentWidget();
  btnHelp = new QPushButton(QStringLiteral("Help"), laButtons);
  btnHelp->setShortcut(QKeySequence(Qt::Key_F1));
  btnFind = new QPushButton(QStringLiteral("Find"), laButtons);
  btnFind->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), laButtons);
  for (QPushButton* b : {btnHelp, btnFind, btnCancel}) b->setMinimumWidth(80);
  row->addWidget(btnHelp);
  row->addStretch(1);
  row->addWidget(btnFind);
  row->addWidget(btnCancel);

  frmOptions->OnDriveChanged = [this]() { UpdateButtons(); };
  frmOptions->OnFileSystemsChanged = [this]() { UpdateButtons(); };
  frmResults->OnLastFoundDriveNumberChange = [this](int32_t n) {
    FLeaving = true;
    FLastFoundDriveNumber = n;
    done(mrOK);
  };
  connect(btnFind, &QPushButton::clicked, this, [this]() { FindClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { CancelClick(); });
  connect(btnHelp, &QPushButton::clicked, this, []() { OpenHelpTopic(kHelpTopic); });

  const QString caption = TextOf("s_FindPartitions", 0);
  if (!caption.isEmpty()) setWindowTitle(caption);
  SetText(btnFind, TextOf("e_Controls", 15));
  SetText(btnCancel, TextOf("e_Controls", 1));
  SetText(btnHelp, TextOf("e_Controls", 2));
  // No help pages are set: a button that would open nothing is not shown.
  btnHelp->setVisible(!GetHelpTopicURL(kHelpTopic).isEmpty());
}

void TfFindPartitions::Prepare() {
  FLastFoundDriveNumber = -1;
  SetFrame(fpfOptions);
  frmOptions->PrepareInfo(FDriveNumber);
  UpdateButtons();
  if (btnFind->isEnabled()) btnFind->setFocus();
}

void TfFindPartitions::SetFrame(TFindPartitionFrame frame) {
  FFrame = frame;
  frmOptions->setVisible(frame == fpfOptions);
  frmResults->setVisible(frame != fpfOptions);
  const bool searching = frame == fpfSearch;
  if (searching != frmResults->Searching() || !searching) frmResults->ChangeSearchingStatus(searching);
  UpdateButtons();
  if (frame == fpfResults && btnCancel->isEnabled()) btnCancel->setFocus();
  ApplicationProcessMessages(true);
}

void TfFindPartitions::UpdateButtons() {
  switch (FFrame) {
    case fpfOptions: {
      const int32_t d = frmOptions->DriveNumber();
      btnFind->setEnabled(!frmOptions->FileSystems().Empty() && Drives && !Drives->IsWrongNumber(d) &&
                          frmOptions->DiskSize() > 0);
      SetText(btnFind, TextOf("e_Controls", 15));
      SetText(btnCancel, TextOf("e_Controls", 1));
      break;
    }
    case fpfSearch:
      btnFind->setEnabled(false);
      break;
    case fpfResults:
      btnFind->setEnabled(true);
      SetText(btnFind, TextOf("e_Controls", 17));
      SetText(btnCancel, TextOf("e_Controls", 11));
      break;
  }
}

void TfFindPartitions::FindClick() {
  if (FFrame == fpfSearch) return;
  if (FFrame == fpfResults) {
    SetFrame(fpfOptions);
    return;
  }
  if (!btnFind->isEnabled()) return;
  FLeaving = false;
  SetFrame(fpfSearch);
  try {
    // The switch pumps messages: a Cancel the user pressed then would be
    // lost, as the search clears the stop flag when it starts.
    if (Drives && !FLeaving)
      Drives->Find(frmOptions->DriveNumber(), frmOptions->FirstSector(), frmOptions->SectorsCount(),
                   frmOptions->FileSystems());
  } catch (const std::exception&) {
    // The window leaves the search before the application tells the user
    // what stopped it.
    SetFrame(fpfResults);
    throw;
  }
  // Whichever way the search ended (done, stopped, failed), the window
  // stops taking its reports here.
  SetFrame(fpfResults);
}

void TfFindPartitions::CancelClick() {
  if (FFrame == fpfSearch &&
      ShowMessage(TextOf("e_Message", 4), mtConfirmation, {mbOK, mbCancel}) != mrOK)
    return;
  FLeaving = true;
  if (Drives) Drives->CanSearch = false;
  ApplicationProcessMessages(true);
  done(mrCancel);
}

void TfFindPartitions::reject() { CancelClick(); }

int32_t ShowFindPartitionsDialog(int32_t driveNumber, QWidget* owner) {
  if (g_open) return -1;
  TfFindPartitions d(owner);
  // A guarded pointer: empty again once the dialog is gone, however it ends.
  g_open = &d;
  d.SetDriveNumber(driveNumber);
  d.Prepare();
  d.exec();
  return d.LastFoundDriveNumber();
}

TfFindPartitions* OpenFindPartitionsDialog() { return g_open.data(); }
