/*
 * Works out target paths, sizes and time estimates for saving drives as image files, and runs the
 * three wizard pages built on them. The type page keeps its choice in a global, the options page
 * settles the target and asks about space, FAT limits and the source drive, and the writing page
 * drives a TDiskImageWriter. The writer's progress callback just stores the share done, which
 * timers turn into the bar and the times. PrepareInfo must come first on the two later pages: it
 * sets the mode and sizes CanProcess reads, and the start time and timers DoActions relies on.
 */
#include "output/uDiskImagePages.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "kit/uUIHelpers.h"
#include "output/uImageSave.h"
#include "output/uSaveWalk.h"

TRecoveryType DiskImageRecoveryType = rtSave;

namespace {

QString CountText(const TSaveDiskImages& images) {
  return FormatText(TextOf("s_SaveImage", 7), {QString::fromStdString(FormatNumber(static_cast<int64_t>(images.size())))});
}

QString RequiredText(const TSaveDiskImages& images) {
  return FormatText(TextOf("MasterSaveOptions", 9), {QString::fromStdString(SizeToText(DiskImagesSize(images)))});
}

// A negative time is shown as zero; the clock behind Now is the system time and may be set back
// during a run.
QString TimeText(int64_t seconds) { return QString::fromStdString(SecondsToTimeText(std::max<int64_t>(seconds, 0))); }

}  // namespace

// An entry with a wrong drive number, or without a positive sector count and sector size, adds
// nothing. The division tests the product before it is formed, so the sum cannot wrap to a
// negative size. With sum at 0 and 512-byte sectors, 2048 sectors pass the test and add 1048576
// bytes.
int64_t DiskImagesSize(const TSaveDiskImages& images) {
  int64_t sum = 0;
  for (const TSaveDiskImage& im : images) {
    if (!Drives || Drives->IsWrongNumber(im.DriveNumber) || im.SectorsCount <= 0) continue;
    const int64_t bps = Drives->GetBytesPerSector(im.DriveNumber);
    if (bps > 0 && im.SectorsCount <= (INT64_MAX - sum) / bps) sum += im.SectorsCount * bps;
  }
  return sum;
}

QString DefaultDiskImagePath(const TSaveDiskImages& images, const QString& folder) {
  QString base = folder.trimmed().isEmpty() ? QDir::homePath() : folder.trimmed();
  // An empty list also leaves here, so images[0] below is sure to exist.
  if (images.size() != 1) return base;
  // The root folder already ends in a slash and must not get a second one.
  if (!base.endsWith('/')) base += '/';
  return base + QString::fromStdString(TDiskImageWriter::ImageFileName(images[0].DriveNumber));
}

// An empty choice stays empty, which PathClick takes as nothing chosen. "/a.b/disk" has no suffix
// in its last part and becomes "/a.b/disk.dsk".
QString DiskImageFileNameOf(const QString& chosen) {
  if (chosen.isEmpty()) return chosen;
  const QFileInfo fi(chosen);
  const QString suffix = fi.suffix();
  if (suffix.isEmpty()) return chosen + ".dsk";
  // The cut leaves the point in place: "disk.img" has 8 characters, less 3 gives "disk.", and
  // "dsk" follows. Of "disk.tar.gz" just the last suffix goes, giving "disk.tar.dsk".
  return chosen.left(chosen.size() - suffix.size()) + "dsk";
}

QString DiskImageFolderOf(const QString& path) {
  const QString t = path.trimmed();
  const qsizetype slash = t.lastIndexOf('/');
  if (slash < 0) return QString();
  // For "/disk.dsk" the slash is at 0 and left(0) would be empty, which the options page reads as
  // no folder at all; hence the root is returned by name.
  return slash == 0 ? QStringLiteral("/") : t.left(slash);
}

// Time spent divided by the share done estimates the whole run, and the time spent is taken off
// again: 30000 ms at 0.25 means 120000 ms in total, so 90 seconds remain. The lower bound on
// progress also keeps the division away from zero.
int64_t RemainingSeconds(int64_t elapsedMs, double progress) {
  if (progress < 0.001 || elapsedMs < 0) return -1;
  return static_cast<int64_t>((static_cast<double>(elapsedMs) / progress - static_cast<double>(elapsedMs)) / 1000.0);
}

// A distant end is refreshed less often: 90 seconds give 0, raised to 1, so 1000 ms; 350 give 3000
// ms; 500 and more stay at 5000 ms.
int TimeTimerInterval(int64_t remainingSeconds) {
  return static_cast<int>(std::clamp<int64_t>(remainingSeconds / 100, 1, 5)) * 1000;
}

// ---------------------------------------------------------------- type page

TfrmSaveImageType::TfrmSaveImageType(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  rbDisk = new QRadioButton("Save to hard disk", this);
  rbFTP = new QRadioButton("Upload via FTP", this);
  auto* group = new QButtonGroup(this);
  group->addButton(rbDisk);
  group->addButton(rbFTP);
  // Checked before the toggled signal is connected below, so building the page reports no change
  // of type.
  rbDisk->setChecked(true);
  main->addWidget(rbDisk);
  main->addWidget(rbFTP);
  main->addSpacing(16);
  lblDisksSelected = new QLabel(this);
  lblSpaceRequired = new QLabel(this);
  main->addWidget(lblDisksSelected);
  main->addWidget(lblSpaceRequired);
  main->addStretch(1);
  for (QRadioButton* rb : {rbDisk, rbFTP})
    connect(rb, &QRadioButton::toggled, this, [this](bool on) {
      // A switch toggles both buttons, one off and one on; testing for on gives a single call for
      // it.
      if (on && OnTypeChanged) OnTypeChanged();
    });
}

void TfrmSaveImageType::ChangeLanguage() {
  rbDisk->setText(TextOf("MasterRecoverType", 2));
  rbFTP->setText(TextOf("MasterRecoverType", 6));
}

void TfrmSaveImageType::PrepareInfo(const TSaveDiskImages& images) {
  // Restoring the stored choice can toggle a button and so call OnTypeChanged.
  ApplySettings(true);
  ChangeLanguage();
  lblDisksSelected->setText(CountText(images));
  lblSpaceRequired->setText(RequiredText(images));
}

void TfrmSaveImageType::ApplySettings(bool toForm) {
  // A stored value other than rtUploadFTP selects the disk button, so one of the two is checked
  // whatever the variable holds.
  if (toForm) (DiskImageRecoveryType == rtUploadFTP ? rbFTP : rbDisk)->setChecked(true);
  else DiskImageRecoveryType = rbFTP->isChecked() ? rtUploadFTP : rtSave;
}

// ---------------------------------------------------------------- disk options page

TfrmSaveImageDiskOptions::TfrmSaveImageDiskOptions(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  auto* row = new QHBoxLayout();
  lblPath = new QLabel("Path:", this);
  edPath = new QLineEdit(this);
  btnPath = new QPushButton(this);
  btnPath->setIcon(QIcon::fromTheme(QStringLiteral("folder-open"), style()->standardIcon(QStyle::SP_DirOpenIcon)));
  btnPath->setFixedWidth(32);
  row->addWidget(lblPath);
  row->addWidget(edPath, 1);
  row->addWidget(btnPath);
  main->addLayout(row);
  main->addSpacing(16);
  lblDisksSelected = new QLabel(this);
  lblSpaceRequired = new QLabel(this);
  lblSpaceAvailable = new QLabel(this);
  main->addWidget(lblDisksSelected);
  main->addWidget(lblSpaceRequired);
  main->addWidget(lblSpaceAvailable);
  main->addStretch(1);
  connect(edPath, &QLineEdit::textChanged, this, [this] { PathChanged(); });
  connect(btnPath, &QPushButton::clicked, this, [this] { PathClick(); });
  // A cancelled dialog gives an empty string, and PathClick then leaves the path as it was. Both
  // choosers are plain function members, so they can be exchanged after construction.
  SaveDialog = [this](const QString& start) {
    QFileDialog d(this, QString(), start, QStringLiteral("Disk Images (DSK) (*.dsk)"));
    d.setAcceptMode(QFileDialog::AcceptSave);
    // A file that is there is settled by the file-exists question when writing.
    d.setOption(QFileDialog::DontConfirmOverwrite);
    return d.exec() == QDialog::Accepted && !d.selectedFiles().isEmpty() ? d.selectedFiles().first() : QString();
  };
  FolderDialog = [](const QString& start) {
    QString path = start;
    return SelectFolder(TextOf("MasterSaveOptions", 7), QString(), path, false) ? path : QString();
  };
}

void TfrmSaveImageDiskOptions::ChangeLanguage() { lblPath->setText(TextOf("MasterSaveOptions", 2)); }

void TfrmSaveImageDiskOptions::PrepareInfo(const TSaveDiskImages& images) {
  ChangeLanguage();
  // The mode, the cleared space and the required size have to be in place before the path is set
  // below, because setText runs PathChanged at once through textChanged.
  FMultipleImages = images.size() > 1;
  // Forgetting the last folder makes PathChanged query the free space anew, even when the folder
  // is the same as on the last visit.
  FLastPath.clear();
  FSpaceAvailable = -1;
  FSpaceRequired = DiskImagesSize(images);
  lblDisksSelected->setText(CountText(images));
  lblSpaceRequired->setText(RequiredText(images));
  const QString path = DefaultDiskImagePath(images, Settings.DiskImagePath);
  // QLineEdit sends no textChanged when the text stays the same, so in that case the check is
  // called by hand.
  if (edPath->text() == path) PathChanged();
  else edPath->setText(path);
}

QString TfrmSaveImageDiskOptions::GetPath() const { return edPath->text(); }

// With several images the whole text is the folder, with one it is the part before the last slash.
// Typing a file name therefore leaves the folder equal to FLastPath and costs no new space query.
// FSpaceAvailable is -1 while the amount is unknown, and FLastPath is then empty, so the next
// change of the text asks again. A failed query does not block the Next button.
void TfrmSaveImageDiskOptions::PathChanged() {
  const QString folder = FMultipleImages ? edPath->text().trimmed() : DiskImageFolderOf(edPath->text());
  SetNextEnabled(!folder.isEmpty());
  if (folder.isEmpty()) {
    FLastPath.clear();
    FSpaceAvailable = -1;
    lblSpaceAvailable->clear();
    return;
  }
  if (folder == FLastPath) return;
  int64_t free = 0;
  if (GetDiskFreeSpace(folder.toStdString(), free)) {
    FLastPath = folder;
    FSpaceAvailable = free;
    lblSpaceAvailable->setText(
        FormatText(TextOf("MasterSaveOptions", 10), {QString::fromStdString(SizeToText(free))}));
  } else {
    FLastPath.clear();
    FSpaceAvailable = -1;
    lblSpaceAvailable->clear();
  }
}

// A new text reaches PathChanged through textChanged, so the free space follows without a call
// here.
void TfrmSaveImageDiskOptions::PathClick() {
  const QString start = edPath->text().trimmed();
  if (FMultipleImages) {
    const QString folder = FolderDialog ? FolderDialog(start) : QString();
    if (!folder.isEmpty()) edPath->setText(folder);
  } else {
    const QString chosen = SaveDialog ? SaveDialog(start) : QString();
    if (!chosen.isEmpty()) edPath->setText(DiskImageFileNameOf(chosen));
  }
}

// Puts its questions one after the other; a refusal of one returns false at once and leaves the
// stored folder unchanged.
bool TfrmSaveImageDiskOptions::CanProcess(const TSaveDiskImages& images) {
  const QString path = edPath->text().trimmed();
  const QString folder = FMultipleImages ? path : DiskImageFolderOf(path);
  // An unknown amount is held as -1 and must not count as too little space.
  if (FSpaceAvailable > 0 && FSpaceAvailable < FSpaceRequired && !ConfirmWarning(TextOf("s_SaveImage", 8))) return false;
  bool large = false;
  // The limit holds for a single file, so each image is sized alone; the total of several may
  // exceed it without a question.
  for (const TSaveDiskImage& im : images) large = large || DiskImagesSize({im}) > FATFileSizeLimit;
  if (large && IsTargetFAT(folder.toStdString()) && !ConfirmWarning(TextOf("e_Message", 18))) return false;
  // Writing onto the drive being imaged may overwrite the very sectors
  // still to be copied (or the free space an image file's own file
  // system could give back).
  for (const TSaveDiskImage& im : images)
    if (IsTargetOnSourceDrive(folder.toStdString(), im.DriveNumber)) {
      if (!ConfirmWarning(TextOf("e_Message", 2))) return false;
      // One confirmation covers the remaining images too.
      break;
    }
  // Just the folder is kept, since DefaultDiskImagePath adds the file name itself for a single
  // image.
  Settings.DiskImagePath = folder;
  return true;
}

// ---------------------------------------------------------------- writing page

TfrmSaveImageDiskProcess::TfrmSaveImageDiskProcess(QWidget* parent) : TWizardPage(parent) {
  Now = [] { return QDateTime::currentMSecsSinceEpoch(); };
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 24, 24, 24);
  auto* top = new QHBoxLayout();
  frmImageSave = new TfrmImageSave(this);
  frmImageSave->SetIconIndex(GetStandardIcon(itDrive, false));
  auto* texts = new QVBoxLayout();
  lblDrive = new QLabel("Drive:", this);
  lblFile = new QLabel("File:", this);
  for (QLabel* l : {lblDrive, lblFile}) {
    // Captions and file names can hold characters that a QLabel would otherwise take for rich
    // text.
    l->setTextFormat(Qt::PlainText);
    texts->addWidget(l);
  }
  QFont bold = lblDrive->font();
  bold.setBold(true);
  lblDrive->setFont(bold);
  top->addWidget(frmImageSave);
  top->addSpacing(12);
  top->addLayout(texts, 1);
  main->addLayout(top);
  main->addSpacing(12);
  AddPercentRow(this, main, lblProgress, pbMain);
  auto* times = new QHBoxLayout();
  lblTimeElapsed = new QLabel("Time elapsed:", this);
  lblTimeRemaining = new QLabel("Time remaining:", this);
  times->addWidget(lblTimeElapsed);
  times->addStretch(1);
  times->addWidget(lblTimeRemaining);
  main->addLayout(times);
  main->addSpacing(12);
  lblResult = new QLabel(this);
  lblResult->setTextFormat(Qt::PlainText);
  lblResult->setWordWrap(true);
  lblResult->hide();
  main->addWidget(lblResult);
  main->addStretch(1);
  tmrProgress = new QTimer(this);
  tmrProgress->setInterval(500);
  tmrTime = new QTimer(this);
  connect(tmrProgress, &QTimer::timeout, this, [this] { ProgressTimer(); });
  connect(tmrTime, &QTimer::timeout, this, [this] { TimeTimer(); });

  // Stores the share without drawing; tmrProgress picks it up twice a second, however often the
  // writer reports.
  writer_.OnProgress = [this](double v) { SetProgress(v, false); };
  writer_.OnImageStarted = [this](int32_t drive) {
    const PDriveInfo d = Drives ? Drives->Get(drive) : nullptr;
    if (!d) return;
    frmImageSave->SetIconIndex(d->DriveIcon);
    lblDrive->setText(DriveCaptionWithDevice(*d));
  };
  writer_.OnFileStarted = [this](const std::string& path) {
    lblFile->setText(FormatText(TextOf("s_SaveImage", 10), {QFileInfo(QString::fromStdString(path)).fileName()}));
  };
  writer_.OnPause = [this] { TimePause(); };
  writer_.OnContinue = [this] { TimeContinue(); };
}

void TfrmSaveImageDiskProcess::PrepareInfo() {
  FStartTime = Now();
  lblDrive->clear();
  lblFile->clear();
  lblResult->clear();
  lblResult->hide();
  lblTimeElapsed->setText(FormatText(TextOf("MasterProgress", 6), {TimeText(0)}));
  lblTimeRemaining->setText(TextOf("MasterProgress", 8));
  // Drawn at once, because the bar still stands at full after an earlier run.
  SetProgress(0, true);
  Working(true);
}

void TfrmSaveImageDiskProcess::SetProgress(double value, bool show) {
  FProgress = std::clamp(value, 0.0, 1.0);
  if (show) ProgressTimer();
}

void TfrmSaveImageDiskProcess::Working(bool on) {
  lblTimeElapsed->setVisible(on);
  lblTimeRemaining->setVisible(on);
  if (on) {
    tmrProgress->start();
    // The interval is given again at this start because TimeTimer may have stretched it to 5000 ms
    // in the run before.
    tmrTime->start(1000);
    TaskbarProgressBegin();
  } else {
    tmrProgress->stop();
    tmrTime->stop();
    TaskbarProgressEnd();
  }
  frmImageSave->SetMoving(on);
  ApplicationProcessMessages(true);
}

bool TfrmSaveImageDiskProcess::DoActions(const TSaveDiskImages& images, const QString& path) {
  bool ok = false;
  // Names the first image until OnFileStarted replaces the text with the name of the file being
  // written.
  if (!images.empty() && Drives && Drives->Get(images[0].DriveNumber))
    lblFile->setText(FormatText(TextOf("s_SaveImage", 10),
                                {QString::fromStdString(Drives->Get(images[0].DriveNumber)->Caption + ".dsk")}));
  ok = writer_.DoActions(images, path.toStdString());
  // The bar is filled after a failed or stopped run as well; how the run ended is told by
  // lblResult.
  SetProgress(1, true);
  Working(false);
  lblDrive->clear();
  lblFile->setText(TextOf("s_SaveImage", 11));
  const QString result = ResultText();
  lblResult->setText(result);
  lblResult->setVisible(!result.isEmpty());
  return ok;
}

// Reads the counters the writer holds after a run, so it belongs after writer_.DoActions. The last
// error is added just when something failed, and a run without failures, bad sectors or a stop
// gives an empty text, which hides lblResult.
QString TfrmSaveImageDiskProcess::ResultText() const {
  QStringList lines;
  if (writer_.Failed > 0) {
    lines << FormatText(TextOf("s_OutputResult", 0), {QString::number(writer_.Failed)});
    if (!writer_.LastError.empty())
      lines << FormatText(TextOf("s_OutputResult", 1), {QString::fromStdString(writer_.LastError)});
  }
  if (writer_.BadSectors > 0)
    lines << FormatText(TextOf("s_SaveImage", 9), {QString::fromStdString(FormatNumber(writer_.BadSectors))});
  if (writer_.Aborted()) lines << TextOf("s_OutputResult", 2);
  return lines.join('\n');
}

void TfrmSaveImageDiskProcess::AbortActions() {
  writer_.AbortActions();
  ApplicationProcessMessages(true);
}

void TfrmSaveImageDiskProcess::TimePause() {
  FPausedTime = Now();
  tmrProgress->stop();
  tmrTime->stop();
  frmImageSave->SetMoving(false);
}

void TfrmSaveImageDiskProcess::TimeContinue() {
  // Moves the start forward by the length of the pause, so that paused time counts neither as
  // elapsed nor in the estimate. Started at 1000, paused at 5000 and continued at 9000, the start
  // becomes 5000 and the elapsed time is still 4000 ms. TimePause must have set FPausedTime for
  // this pause.
  FStartTime = Now() + FStartTime - FPausedTime;
  tmrProgress->start();
  // Started without a number, the timer keeps the interval TimeTimer chose last.
  tmrTime->start();
  frmImageSave->SetMoving(true);
}

void TfrmSaveImageDiskProcess::ProgressTimer() {
  const int position = static_cast<int>(pbMain->maximum() * FProgress);
  // A new run starts at 0, so the bar may also move back.
  if (position != pbMain->value() || lblProgress->text() != QString("%1%").arg(static_cast<int>(FProgress * 100))) {
    pbMain->setValue(position);
    lblProgress->setText(QString("%1%").arg(static_cast<int>(FProgress * 100)));
    TaskbarProgressSet(FProgress);
  }
}

void TfrmSaveImageDiskProcess::TimeTimer() {
  const int64_t elapsed = Now() - FStartTime;
  lblTimeElapsed->setText(FormatText(TextOf("MasterProgress", 6), {TimeText(elapsed / 1000)}));
  const int64_t r = RemainingSeconds(elapsed, FProgress);
  // Until an estimate exists, the label keeps the text from PrepareInfo and the timer its present
  // interval.
  if (r >= 0) {
    lblTimeRemaining->setText(FormatText(TextOf("MasterProgress", 7), {TimeText(r)}));
    tmrTime->setInterval(TimeTimerInterval(r));
  }
}
