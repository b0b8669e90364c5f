/*
 * Runs the archive writer inside Recovery, on the caller's thread, and shows how far it is. The
 * writer's callbacks mostly just store numbers; ProgressTimer turns them into text and bar
 * positions, and gets its turn because the writer pumps messages between its steps. The file name,
 * method, volume size and password must be set first, then PrepareInfo resets the display, then
 * Recovery runs. The global RecoveryRunning is shared with the writer, and clearing it stops the
 * run.
 */
#include "output/uZIPProgress.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uImageSave.h"
#include "output/uSaveWalk.h"

namespace {

// Counts files at every level, leaving out folders themselves: a folder with three files beside
// one loose file gives 4.
int32_t CountFiles(const TRecoveryFiles& files, int depth) {
  if (depth > 1024) return 0;
  int32_t n = 0;
  for (const TRecoveryFile& r : files) {
    const TFile* f = Files ? Files->Get(r.FileNumber) : nullptr;
    if (f && !f->FileInfo.blnFolder) ++n;
    n += CountFiles(r.Children, depth + 1);
  }
  return n;
}

}  // namespace

TfrmZIPProgress::TfrmZIPProgress(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 24, 24, 24);
  auto* top = new QHBoxLayout();
  frmImageSave = new TfrmImageSave(this);
  frmImageSave->SetIconIndex(GetStandardIcon(itDrive, false));
  auto* texts = new QVBoxLayout();
  lblFile = new QLabel("File", this);
  // Names found on a disk may contain markup characters; plain text shows them as they are.
  lblFile->setTextFormat(Qt::PlainText);
  QFont bold = lblFile->font();
  bold.setBold(true);
  lblFile->setFont(bold);
  lblInfo = new QLabel("Recovering...", this);
  lblInfo->setTextFormat(Qt::PlainText);
  texts->addWidget(lblFile);
  texts->addWidget(lblInfo);
  top->addWidget(frmImageSave);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  main->addLayout(top);
  main->addSpacing(12);
  AddPercentRow(this, main, lblProgress, pbMain);
  main->addStretch(1);
  tmrProgress = new QTimer(this);
  tmrProgress->setInterval(500);
  connect(tmrProgress, &QTimer::timeout, this, [this] { ProgressTimer(); });

  // While adding, the writer passes -1 and the count; while packing, the file's number and -1.
  // ProgressTimer relies on this to choose its line.
  worker_.OnFileChanged = [this](int32_t fileIndex, int32_t count) {
    FCurrentFileNumber = fileIndex;
    FAddedCount = count;
  };
  worker_.OnProgressChanged = [this](double fraction) { FProgress = std::clamp(fraction, 0.0, 1.0); };
  worker_.OnSetRecoveryStep = [this](int step) { SetRecoveryStep(step); };
}

void TfrmZIPProgress::PrepareInfo() {
  FProgress = 0;
  FTotalFiles = 0;
  FAddedCount = 0;
  FCurrentFileNumber = -1;
  lblInfo->setText(TextOf("MasterSaveProgress", 2));
  lblFile->setText(QFileInfo(FFileName).fileName());
  ProgressTimer();
  // ProgressTimer only moves the bar forward, so what an earlier run left has to be cleared here.
  pbMain->setValue(0);
  lblProgress->setText("0%");
  TaskbarProgressSet(0);
  TaskbarProgressBegin();
  ApplicationProcessMessages(true);
}

// The stored share and the bar must both go back to 0: with the old bar value left, ProgressTimer
// would show nothing until the new phase had passed it.
void TfrmZIPProgress::SetRecoveryStep(int step) {
  FProgress = 0;
  pbMain->setValue(0);
  TaskbarProgressSet(0);
  lblProgress->setText("0%");
  if (step == 1) {
    // The adding count is over; the status line now names files.
    FAddedCount = 0;
    if (OnSetComments) OnSetComments(TextOf("MasterZIPProgress", 2));
    else ChangeComments(TextOf("MasterZIPProgress", 2));
  }
  ApplicationProcessMessages(true);
}

bool TfrmZIPProgress::Recovery(const TRecoveryFiles& files) {
  TGeneral::TDeviceWork work(General);
  bool ok = false;
  FTotalSize = RecoveryFilesSize(files);
  FTotalFiles = CountFiles(files, 0);
  tmrProgress->start();
  frmImageSave->SetMoving(true);
  // Must be set before the writer starts, which otherwise adds no entry and reports the run as
  // stopped.
  RecoveryRunning = true;
  TaskbarProgressBegin();
  worker_.Folders = Settings.RecoveryFolders;
  // The name check follows the settings the rename dialog may change.
  SetNameCheck(Settings.ReplaceSymbols, Settings.UnknownSymbols.toStdString());
  ok = worker_.Recovery(files, FFileName.trimmed().toStdString(), FPassword.toStdString(), FCompressionMethod,
                        FVolumeSize);
  // Cleared only after the writer has returned, since the writer reads it to tell a stop from a
  // failure.
  RecoveryRunning = false;
  TaskbarProgressEnd();
  tmrProgress->stop();
  frmImageSave->SetMoving(false);
  // Shows the last values, which may have come in after the final tick.
  ProgressTimer();
  return ok;
}

// Only raises the flags. The writer sees them at its next entry or after the current piece of at
// most 128 KiB, then removes what it has written, and Recovery returns false.
void TfrmZIPProgress::AbortRecovery() {
  RecoveryRunning = false;
  worker_.AbortRecovery();
  ApplicationProcessMessages(true);
}

// Halts the display alone; the writer is not told.
void TfrmZIPProgress::TimePause() {
  tmrProgress->stop();
  frmImageSave->SetMoving(false);
}

void TfrmZIPProgress::TimeContinue() {
  tmrProgress->start();
  frmImageSave->SetMoving(true);
}

void TfrmZIPProgress::ProgressTimer() {
  // A positive count means the adding phase. After it the file's number is checked against the
  // list, as it may be -1 or no longer valid.
  if (FAddedCount > 0)
    lblInfo->setText(FormatText(TextOf("MasterZIPProgress", 3), {QLocale().toString(FAddedCount)}));
  else if (Files && !Files->IsWrongNumber(FCurrentFileNumber))
    lblInfo->setText(FormatText(
        TextOf("MasterSaveProgress", 3),
        {QString::fromStdString(Files->List[static_cast<size_t>(FCurrentFileNumber)].FileInfo.strName).trimmed()}));
  else
    lblInfo->setText(TextOf("MasterSaveProgress", 2));
  // Rounds down: with a maximum of 100, a share of 0.257 gives position 25 and the text "25%".
  const int position = static_cast<int>(pbMain->maximum() * FProgress);
  // The bar never moves back within a phase.
  if (position > pbMain->value()) {
    pbMain->setValue(position);
    TaskbarProgressSet(FProgress);
    lblProgress->setText(QString("%1%").arg(static_cast<int>(FProgress * 100)));
  }
}
