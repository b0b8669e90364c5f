/*
 * Shows an upload while it runs and passes the page's settings to the TFTPUploadRun that does the
 * work. The run reports back through callbacks, which add log rows, move the bar and measure the
 * rate. All of this happens inside the UploadFiles or UploadDiskImages call, with events handled
 * in between, so the page repaints and an abort can arrive mid-run. PrepareInfo comes before each
 * run, because End hides the share and rate labels and only PrepareInfo shows them again.
 */
#include "output/uFTPUpload.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QStyle>
#include <QTableWidget>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "output/uSaveWalk.h"

namespace {

// Any value other than an error or a warning gets the information icon.
QIcon LogIcon(QStyle* style, TLogIcon icon) {
  switch (icon) {
    case liError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case liWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default: return style->standardIcon(QStyle::SP_MessageBoxInformation);
  }
}

}  // namespace

TfrmFTPUpload::TfrmFTPUpload(QWidget* parent) : TWizardPage(parent) {
  // One timer serves every page and starts with the first one built. Only differences between two
  // Clock readings are used, so its starting point does not matter.
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  Clock = [] { return clock.elapsed(); };
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  auto* labels = new QHBoxLayout();
  lblProgress = new QLabel(QStringLiteral("Progress"), this);
  lblProgressValue = new QLabel(QStringLiteral("0%"), this);
  lblProgressValue->setAlignment(Qt::AlignCenter);
  lblSpeed = new QLabel(QStringLiteral("Speed"), this);
  lblSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblSpeed->setStyleSheet(QStringLiteral("color: #6D6D6D"));
  labels->addWidget(lblProgress, 1);
  labels->addWidget(lblProgressValue, 1);
  labels->addWidget(lblSpeed, 1);
  main->addLayout(labels);
  pbMain = new QProgressBar(this);
  // A thousand steps let the bar move by 0.1% while the label counts whole percents: a share of
  // 0.1234 gives bar value 123 and the text 12%.
  pbMain->setRange(0, 1000);
  pbMain->setTextVisible(false);
  main->addWidget(pbMain);
  main->addSpacing(8);
  lblUploadingLog = new QLabel(QStringLiteral("Uploading log:"), this);
  main->addWidget(lblUploadingLog);
  sgLog = new QTableWidget(0, 2, this);
  sgLog->setHorizontalHeaderLabels({QStringLiteral("Information"), QStringLiteral("Time")});
  sgLog->verticalHeader()->hide();
  sgLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgLog->setSelectionBehavior(QAbstractItemView::SelectRows);
  sgLog->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  sgLog->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Interactive);
  sgLog->setColumnWidth(1, 100);
  sgLog->setWordWrap(false);
  main->addWidget(sgLog, 1);
  laAutoClose = new QWidget(this);
  auto* ac = new QHBoxLayout(laAutoClose);
  ac->setContentsMargins(0, 0, 0, 0);
  cbAutoClose = new QCheckBox(QStringLiteral("Automatic close Master when complete success"), laAutoClose);
  ac->addWidget(cbAutoClose);
  ac->addStretch(1);
  main->addWidget(laAutoClose);
  connect(cbAutoClose, &QCheckBox::toggled, this, [](bool on) { Settings.AutoClose = on; });

  run_.OnLog = [this](const TFTPLogLine& l) { AddLog(l); };
  run_.OnProgress = [this](double x) { SetProgress(x); };
  run_.OnPiece = [this](int64_t n) { UpdateSpeed(n); };
  // Time the user spends on a question must not count as transfer time, so the rate window is
  // closed before each one.
  run_.OnBeforeQuestion = [this] { TimeReset(); };
}

// Each text has an English fallback, so every caption is written again on each call. That also
// puts "Progress" back after End has replaced it.
void TfrmFTPUpload::ChangeLanguage() {
  auto text = [](int i, const char* fallback) {
    const QString t = TextOf("MasterFTPFinalAction", i);
    return t.isEmpty() ? QString::fromUtf8(fallback) : t;
  };
  lblProgress->setText(text(3, "Progress"));
  lblUploadingLog->setText(text(4, "Uploading log:"));
  sgLog->setHorizontalHeaderLabels({text(5, "Information"), text(6, "Time")});
  cbAutoClose->setText(text(7, "Automatic close Master when complete success"));
  FitWidthToText(cbAutoClose, 14);
}

void TfrmFTPUpload::PrepareInfo(bool showAutoClose) {
  run_.Client.Disconnect();
  ChangeLanguage();
  // Once hidden, the row stays hidden.
  if (!laAutoClose->isHidden() && !showAutoClose) laAutoClose->hide();
  else cbAutoClose->setChecked(Settings.AutoClose);
  // Reset clears the flags, counts and log of the run but not its Client, so connection fields set
  // before this call are not cleared by it.
  run_.Reset();
  FEnded = FSucceeded = false;
  FSpeedSize = 0;
  sgLog->setRowCount(0);
  pbMain->setValue(-1);
  SetProgress(0);
  ShowSpeed(true);
}

QString TfrmFTPUpload::LogText(const TFTPLogLine& line) {
  QString format = TextOf("MasterFTPClient", line.Entry);
  // Without a translated text the entry number stands in: entry 52 with the argument a.txt uses
  // the pattern "52: %s", and entry 55 without an argument shows as "55".
  if (format.isEmpty()) format = QString::number(line.Entry) + (line.Arg.empty() ? "" : ": %s");
  return FormatText(format, {QString::fromStdString(line.Arg)});
}

void TfrmFTPUpload::AddLog(const TFTPLogLine& line) {
  const int row = sgLog->rowCount();
  sgLog->insertRow(row);
  auto* info = new QTableWidgetItem(LogIcon(style(), line.Icon), LogText(line));
  // The entry number stays with the row, since the visible text changes with the language.
  info->setData(Qt::UserRole, line.Entry);
  sgLog->setItem(row, 0, info);
  sgLog->setItem(row, 1, new QTableWidgetItem(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat)));
  sgLog->scrollToBottom();
  ApplicationProcessMessages(true);
}

void TfrmFTPUpload::SetProgress(double x) {
  x = std::clamp(x, 0.0, 1.0);
  const int v = static_cast<int>(pbMain->maximum() * x);
  // Pieces too small to move the bar stop here, which spares the repainting and event handling
  // below. In an upload of 10,000,000 bytes the bar moves once per 10,000 bytes.
  if (v == pbMain->value()) return;
  pbMain->setValue(v);
  lblProgressValue->setText(QStringLiteral("%1%").arg(static_cast<int>(x * 100)));
  TaskbarProgressSet(x);
  ApplicationProcessMessages();
}

void TfrmFTPUpload::ShowSpeed(bool visible) {
  lblProgressValue->setVisible(visible);
  lblSpeed->setVisible(visible);
  // The taskbar progress opens and closes together with the labels, so a ShowSpeed(true) needs a
  // later ShowSpeed(false), which End supplies.
  if (visible) TaskbarProgressBegin();
  else TaskbarProgressEnd();
  lblSpeed->clear();
  ApplicationProcessMessages(true);
}

// Averages the rate over windows of more than one second. A size of 0 means no window is open, and
// the next piece opens one. With pieces of 65536 bytes at 0, 500 and 1200 ms, the first two make
// 128 KB over 1.2 s, shown as 107 KB/s; the third opens the next window.
void TfrmFTPUpload::UpdateSpeed(int64_t n) {
  if (run_.Aborted()) return;
  const qint64 now = Clock();
  if (FSpeedSize <= 0) {
    FSpeedTime = now;
    FSpeedSize = n;
    return;
  }
  const double t = static_cast<double>(now - FSpeedTime) / 1000.0;
  // Being strictly above one second also keeps the division away from a zero time.
  if (t > 1) {
    const int64_t rate = std::llround(static_cast<double>(FSpeedSize) / 1024.0 / t);
    lblSpeed->setText(QStringLiteral("%1 KB/s").arg(QString::fromStdString(FormatNumber(rate))));
    FSpeedTime = now;
    FSpeedSize = n;
  } else {
    FSpeedSize += n;
  }
}

void TfrmFTPUpload::Begin() {
  SetProgress(0);
  FSpeedSize = 0;
}

// Runs after failed and aborted uploads too, so the full bar and "Complete" mean only that the run
// is over; FSucceeded and the log tell the outcome.
void TfrmFTPUpload::End() {
  SetProgress(1);
  ShowSpeed(false);
  QString done = TextOf("s_SaveImage", 11);
  if (done.isEmpty()) done = QStringLiteral("Complete");
  lblProgress->setText(done);
}

QString TfrmFTPUpload::Destination(const QString& browsed, const QString& typed) {
  // The browsed folder is returned with its blanks, which may belong to its name, while typed text
  // is trimmed: " /pub " becomes "/pub".
  if (!browsed.trimmed().isEmpty()) return browsed;
  if (!typed.trimmed().isEmpty()) return typed.trimmed();
  return QStringLiteral("/");
}

bool TfrmFTPUpload::UploadFiles(const TRecoveryFiles& files) {
  Begin();
  run_.Folders = Settings.RecoveryFolders;
  run_.RemoteDir = FRemoteDir.toStdString();
  // The run checks file names as it reaches them, so the replacement setting has to be in place
  // before it starts.
  SetNameCheck(Settings.ReplaceSymbols, Settings.UnknownSymbols.toStdString());
  const bool ok = run_.UploadFiles(files);
  End();
  // Set only after End, so events handled during the run or inside End still see Ended() as false.
  FEnded = true;
  FSucceeded = ok;
  return ok;
}

// Neither Folders nor the name check is set here: images all go into the one remote folder, and
// the run itself strips refused characters from their names.
bool TfrmFTPUpload::UploadDiskImages(const TSaveDiskImages& images) {
  Begin();
  run_.RemoteDir = FRemoteDir.toStdString();
  const bool ok = run_.UploadDiskImages(images);
  End();
  FEnded = true;
  FSucceeded = ok;
  return ok;
}

// This does not wait for the run to stop. The run notices the flag at its next check, and the
// pending upload call then returns false.
void TfrmFTPUpload::AbortActions() { run_.AbortActions(); }

QString TfrmFTPUpload::TargetText() const {
  const QString dir = FRemoteDir.trimmed().isEmpty() ? QStringLiteral("/") : FRemoteDir.trimmed();
  // The user name and password are left out of this text. A folder without a leading slash gets
  // one, so "pub" ends the text as "/pub".
  return QStringLiteral("ftp://%1:%2%3")
      .arg(QString::fromStdString(run_.Client.Host))
      .arg(run_.Client.Port)
      .arg(dir.startsWith('/') ? dir : "/" + dir);
}

// This follows the connection, not FEnded: it is also false while a run is replacing a connection
// the server dropped.
bool TfrmFTPUpload::IsWorking() const { return run_.Client.Connected(); }

// These setters write straight into the run's client, so they must be called before the upload
// that connects with them.
void TfrmFTPUpload::SetServerName(const QString& text) { run_.Client.SetServerName(text.toStdString()); }
void TfrmFTPUpload::SetProxyServerName(const QString& text) { run_.Client.SetProxyServerName(text.toStdString()); }
void TfrmFTPUpload::SetUserName(const QString& text) { run_.Client.UserName = text.toStdString(); }
void TfrmFTPUpload::SetPassword(const QString& text) { run_.Client.Password = text.toStdString(); }
void TfrmFTPUpload::SetProxyUserName(const QString& text) { run_.Client.ProxyUserName = text.toStdString(); }
void TfrmFTPUpload::SetProxyPassword(const QString& text) { run_.Client.ProxyPassword = text.toStdString(); }
void TfrmFTPUpload::SetPassiveMode(bool on) { run_.Client.Passive = on; }
void TfrmFTPUpload::SetUseProxy(bool on) { run_.Client.UseProxy = on; }
