/*
 * Drives one save run and shows its progress. PrepareInfo comes first: it fixes whether streams
 * are written, resets the display and sets the engine's progress hooks; Recovery then returns only
 * when the walk has ended, and CloseInfo puts the display to rest. During the walk the hooks only
 * add to two byte counters, and a timer turns these into the bar, the percentage and the taskbar
 * progress.
 */
#include "output/uSaveProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "output/uImageSave.h"
#include "output/uSaveOptions.h"
#include "output/uSaveWalk.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"

// ------------------------------------------------------------------ the page

TfrmSaveProgress::TfrmSaveProgress(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 24, 24, 24);
  auto* top = new QHBoxLayout();
  frmImageSave = new TfrmImageSave(this);
  frmImageSave->SetIconIndex(GetStandardIcon(itDrive, false));
  lblInfo = new QLabel("Recovering...", this);
  lblInfo->setTextFormat(Qt::PlainText);
  top->addWidget(frmImageSave);
  top->addSpacing(12);
  top->addWidget(lblInfo, 1);
  main->addLayout(top);
  main->addSpacing(12);
  AddPercentRow(this, main, lblProgress, pbMain);
  main->addStretch(1);
  tmrProgress = new QTimer(this);
  tmrProgress->setInterval(500);
  connect(tmrProgress, &QTimer::timeout, this, [this] { ProgressTimer(); });
}

TfrmSaveProgress::~TfrmSaveProgress() {
  // The engine must not call into a page that is gone.
  OnRecoveryProgressChanged = nullptr;
  OnRecoveryProgressAdded = nullptr;
}

void TfrmSaveProgress::PrepareInfo() {
  lblInfo->setText(TextOf("MasterSaveProgress", 2));
  // A ticked streams box has no effect on a FAT32 or exFAT target: FStreams stays false and the
  // walk writes the files alone.
  FStreams = Settings.RecoveryADS && CanHoldStreamFiles(Settings.RecoveryPath.trimmed().toStdString());
  // ProgressTimer only ever raises the bar, so each run must start it from zero.
  pbMain->setValue(0);
  lblProgress->setText("0%");
  OnRecoveryProgressChanged = [this](int64_t size) { RecoveryProgressChanged(size); };
  OnRecoveryProgressAdded = [this](int64_t size) { RecoveryProgressAdded(size); };
  TaskbarProgressBegin();
}

void TfrmSaveProgress::Recovery(const TRecoveryFiles& files) {
  FRecoverySize = RecoveryFilesSize(files);
  FRecoveredSize = 0;
  frmImageSave->SetMoving(true);
  walk_.Path = Settings.RecoveryPath.trimmed().toStdString();
  walk_.Folders = Settings.RecoveryFolders;
  walk_.Streams = FStreams;
  // The name check follows the settings the rename dialog may change.
  SetNameCheck(Settings.ReplaceSymbols, Settings.UnknownSymbols.toStdString());
  tmrProgress->start();
  // Must be set before Run, which does not set it: the walk returns at its first entry while this
  // is false.
  RecoveryRunning = true;
  walk_.Run(files);
  // The walk clears the flag itself only for a target that takes no more.
  FStopped = !RecoveryRunning && !walk_.TargetClosed;
  // FStopped must be worked out before this: a user's stop leaves the flag false with TargetClosed
  // false, while a read-only target sets TargetClosed and is no stop.
  RecoveryRunning = false;
  tmrProgress->stop();
  ProgressTimer();
}

void TfrmSaveProgress::CloseInfo() {
  frmImageSave->SetMoving(false);
  TaskbarProgressEnd();
}

void TfrmSaveProgress::TimePause() {
  tmrProgress->stop();
  frmImageSave->SetMoving(false);
}

void TfrmSaveProgress::TimeContinue() {
  tmrProgress->start();
  frmImageSave->SetMoving(true);
}

void TfrmSaveProgress::ProgressTimer() {
  if (Files && !Files->IsWrongNumber(walk_.CurrentFile))
    lblInfo->setText(FormatText(
        TextOf("MasterSaveProgress", 3),
        {QString::fromStdString(Files->List[static_cast<size_t>(walk_.CurrentFile)].FileInfo.strName).trimmed()}));
  double fraction = FRecoverySize > 0 ? static_cast<double>(FRecoveredSize) / static_cast<double>(FRecoverySize) : 0.0;
  fraction = std::clamp(fraction, 0.0, 1.0);
  // If 50 of 100 bytes are done and the total grows to 200, the fraction falls from 0.5 to 0.25;
  // bar and label stay where they were.
  const int position = static_cast<int>(pbMain->maximum() * fraction);
  // The bar never moves back, also when the total grows.
  if (position > pbMain->value()) {
    pbMain->setValue(position);
    TaskbarProgressSet(fraction);
    lblProgress->setText(QString("%1%").arg(static_cast<int>(fraction * 100)));
  }
}
