#pragma once
// The FTP upload page, the last working page of both FTP roads: it runs an
// upload (output/uFTPUploadRun.h) on the interface thread, writes every step
// into its log grid with an icon and the time, and shows the share done and
// the rate. Another page's road (the disk-image wizard) calls it the same
// way: set the connection, RemoteDir, PrepareInfo, then one of the runs.
#include <QDateTime>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"
#include "output/uFTPUploadRun.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QTableWidget;

class TfrmFTPUpload : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmFTPUpload(QWidget* parent = nullptr);

  void PrepareInfo(bool showAutoClose);
  void ChangeLanguage() override;
  bool UploadFiles(const TRecoveryFiles& files);
  // Where the files go: the folder the browser shows or has selected; when
  // it has none (it lost its connection, or the folder typed on the options
  // page could not be entered) the typed folder itself, which the upload
  // then enters or fails on; the server's root only when nothing was typed.
  static QString Destination(const QString& browsed, const QString& typed);
  bool UploadDiskImages(const TSaveDiskImages& images);
  void AbortActions();
  bool IsWorking() const;
  // A run has ended on this page (until the next PrepareInfo), and whether
  // it ended without an error line.
  bool Ended() const { return FEnded; }
  bool Succeeded() const { return FSucceeded; }
  void TimeReset() { FSpeedSize = 0; }

  // The connection, set by the host from the options page.
  void SetServerName(const QString& text);
  void SetProxyServerName(const QString& text);
  void SetUserName(const QString& text);
  void SetPassword(const QString& text);
  void SetProxyUserName(const QString& text);
  void SetProxyPassword(const QString& text);
  void SetPassiveMode(bool on);
  void SetUseProxy(bool on);
  void SetRemoteDir(const QString& dir) { FRemoteDir = dir; }
  // Where the run sends the files, as a person reads it: ftp://host:port/folder.
  QString TargetText() const;
  QString RemoteDir() const { return FRemoteDir; }

  TFTPUploadRun& Run() { return run_; }
  // The rate text and share shown; for tests of the display.
  void SetProgress(double x);
  void ShowSpeed(bool visible);
  void UpdateSpeed(int64_t n);
  // The line's text as the log shows it.
  static QString LogText(const TFTPLogLine& line);
  // Milliseconds since the rate window opened; replaceable in tests.
  std::function<qint64()> Clock;

  QCheckBox* cbAutoClose;
  QWidget* laAutoClose;
  QLabel* lblProgress;
  QLabel* lblProgressValue;
  QLabel* lblSpeed;
  QLabel* lblUploadingLog;
  QProgressBar* pbMain;
  QTableWidget* sgLog;

 private:
  void AddLog(const TFTPLogLine& line);
  void Begin();
  void End();
  TFTPUploadRun run_;
  QString FRemoteDir;
  qint64 FSpeedTime = 0;
  int64_t FSpeedSize = 0;
  bool FEnded = false;
  bool FSucceeded = false;
};
