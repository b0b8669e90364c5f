#pragma once
// The FTP browser page: connects with the options page's values, shows a
// remote folder in the program's file view, moves through folders, creates,
// renames, deletes and downloads remote items, and sets the destination path
// the upload page sends into. Every step is a line of the history grid.
// Recursive delete and download list each folder once, treat links as
// files, stop at a depth limit and never enter a folder twice.
#include <QInputDialog>
#include <QString>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "kit/uWizardPage.h"
#include "output/uFTPClient.h"
#include "output/uFileExists.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QTableWidget;
class QToolButton;
class TFileView;

class TfrmFTPClient : public TWizardPage {
  Q_OBJECT
 public:
  enum TFTPFileType { ftUp, ftFolder, ftFile };
  struct TFTPFile {
    TFTPFileType FileType = ftFile;
    int32_t ImageIndex = -1;
    std::string Name;
    int64_t Size = 0;
    TDateTime Date = 0;
    bool Link = false;
  };
  using TFTPFiles = std::vector<TFTPFile>;

  explicit TfrmFTPClient(QWidget* parent = nullptr);

  void PrepareInfo();
  void ChangeLanguage() override;
  void Connect();
  void Disconnect();
  void SystemIconsRefresh();

  // The connection, set by the host from the options page.
  void SetServerName(const QString& text) { FClient.SetServerName(text.toStdString()); }
  void SetProxyServerName(const QString& text) { FClient.SetProxyServerName(text.toStdString()); }
  void SetUserName(const QString& text) { FClient.UserName = text.toStdString(); }
  void SetPassword(const QString& text) { FClient.Password = text.toStdString(); }
  void SetProxyUserName(const QString& text) { FClient.ProxyUserName = text.toStdString(); }
  void SetProxyPassword(const QString& text) { FClient.ProxyPassword = text.toStdString(); }
  void SetPassiveMode(bool on) { FClient.Passive = on; }
  void SetUseProxy(bool on) { FClient.UseProxy = on; }
  void SetRemoteDir(const QString& dir) { FRemoteDir = dir.toStdString(); }
  QString DestPath() const { return QString::fromStdString(FDestPath); }
  bool ControlsEnabled() const { return FControlsEnabled; }
  bool Connected() const { return FClient.Connected(); }
  std::string CurrentDir() const { return FCurrentDir; }
  TFTPClient& Client() { return FClient; }
  const TFTPFiles& Files() const { return FFiles; }

  // The commands.
  void actOpenExecute();
  void actRefreshExecute();
  void actSaveExecute();
  void actDeleteExecute();
  void actRenameExecute();
  void actNewDirExecute();
  void GoUp();
  bool ChangeDirectory(const std::string& folder, const std::string& select);
  bool RefreshList(const std::string& select);
  void UpdateControls();
  void UpdateDestPath();
  // The in-place edit of a name ended with text.
  void RenameDone(const QString& text);
  // Selects the view's items by their index in Files().
  void Select(const std::vector<int32_t>& indexes);
  std::vector<int32_t> Selected() const;

  // Ordering of the view: ".." first, folders before files, then the
  // column (1 size, 2 date) and the name; only the last step turns over.
  static int Compare(const TFTPFile& a, const TFTPFile& b, int sortIndex, int sortReverse);
  // A file's size as the view shows it: KB with up to two decimals.
  static QString SizeText(int64_t size);

  // What a kind of entry is drawn with (0 up, 1 folder, 2 file by its
  // name); the shell installs the icon service here.
  std::function<int32_t(int kind, const std::string& name)> OnGetIcon;
  // The dialogs, replaceable in tests: the new folder's name, the local
  // folder to download into, the local file of a single download.
  std::function<bool(QString& name)> AskFolderName;
  // The dialog that asks a new folder's name: wide enough for its whole
  // title beside the frame's buttons (Qt sizes it by the edit box alone).
  static QInputDialog* MakeFolderNameDialog(QWidget* owner, const QString& title, const QString& label,
                                            const QString& text);
  std::function<bool(QString& folder)> AskTargetFolder;
  std::function<bool(const QString& suggested, QString& file)> AskSaveFile;

  // Every history line as entry and argument, in order (tests read it).
  std::vector<std::pair<int, std::string>> History;

  TFileView* FFileView;
  QTableWidget* sgHistory;
  QLabel* lblDestPath;
  QLineEdit* edDestPath;
  QAction *actOpen, *actRefresh, *actSave, *actDelete, *actRename, *actNewDir;
  QMenu* pmMain;

 private:
  void AddHistoryLine(int entry, const std::string& arg = {});
  // A failed step's line, then the client's reason where it gave one.
  void FailLine(int entry, const std::string& arg = {});
  bool ListCurrent(TFTPFiles& out);
  bool DeleteFolder(const std::string& name, int depth, std::set<std::string>& visited);
  void DownloadFolder(const std::string& name, const std::string& local, TRenameResult& answer, int depth,
                      std::set<std::string>& visited);
  void DownloadFile(const std::string& remote, const std::string& localName, TRenameResult& answer,
                    const std::string& folder);
  bool ResolveLocalConflict(const std::string& folder, std::string& name, TRenameResult& answer);
  void KeyDown(int& key, Qt::KeyboardModifiers mods);
  bool ValidIndex(int32_t i) const { return i >= 0 && i < static_cast<int32_t>(FFiles.size()); }

  TFTPClient FClient;
  TFTPFiles FFiles;
  bool FControlsEnabled = false;
  // The folder asked for could not be opened (not there, or refused):
  // nothing is uploaded until the user opens one that can be.
  bool FFolderMissing = false;
  bool FolderMissing(const std::string& folder);
  bool FAborted = false;
  std::string FDestPath;
  std::string FRemoteDir;
  std::string FCurrentDir;
  int FSortIndex = 0;
  int FSortReverse = 1;
};
