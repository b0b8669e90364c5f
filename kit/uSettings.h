#pragma once
// The user's settings: program-wide values with built-in defaults, read once
// at start and written once when the main window closes. Also the run-time
// flags kept beside them that are never stored.
#include <QSize>
#include <QString>
#include <array>
#include <string>

#include "engine/e_uTypes.h"  // TRecoveryType

class TIniFile;


struct TSettings {
  // [Main]
  QString Language;  // empty marks a first start
  double Left = 0.0;
  double Top = 0.0;
  double Width = 800.0;
  double Height = 600.0;
  bool Maximize = true;
  bool DontAskOnClose = false;
  // [Drives]
  int DrivesViewStyle = 5;  // vsDetails
  int DrivesSortIndex = 0;
  int DrivesSortReverse = 1;  // 1 ascending, -1 descending
  std::array<double, 5> DrivesColumns{220, 160, 100, 100, 130};
  // [Result]
  int ResultViewStyle = 1;  // vsThumbnails
  double LeftPanelWidth = 200.0;
  double RightPanelWidth = 300.0;
  bool ShowFolders = true;
  bool ShowFilter = false;
  bool ShowPreview = true;
  bool ShowDetails = true;
  double DetailsHeight = 200.0;
  bool FoldersBalloon = true;
  std::array<double, 6> ResultColumns{200, 130, 90, 80, 110, 110};
  // [Master]
  bool AutoClose = false;
  bool OpenFolder = true;
  // [Master_Recovery]
  int RecoveryType = rtSave;
  QString RecoveryPath;
  bool RecoveryFolders = false;
  bool RecoveryADS = true;
  bool ReplaceSymbols = false;
  QString UnknownSymbols = "_";
  // [Master_ZIP]
  QString ZIPFile;
  // [Master_FTP]. The password lives for the session only: it is never
  // written to the file (a remembered one belongs in the desktop keyring).
  QString FTPServerName;
  QString FTPUserName;
  QString FTPPassword;
  bool FTPRememberPassword = false;
  QString FTPRemoteDir;
  bool FTPPassiveMode = true;
  // [Master_FTP_Proxy]; its password is treated like the account password.
  bool ProxyUse = false;
  QString ProxyServerName;
  QString ProxyUserName;
  QString ProxyPassword;
  bool ProxyRememberPassword = false;
  // [Properties]
  bool SystemAttributes = false;
  // [DiskImage]
  QString DiskImagePath;  // empty: the user's home folder is offered
};

extern TSettings Settings;

// Run-time values never stored. AnalyseRunning and RecoveryRunning are the
// engine's (engine/e_uTypes.h).
extern bool FullAnalyseEnabled;
extern bool RememberRecoveryType;

// Reads every setting from the file, each with its current value as the
// default; then the first-start rule: an empty language becomes
// setupLanguage and the window is centred on a screen of the given size.
// False when the file could not be read (the defaults stay in force).
bool LoadSettings(const QString& fileName, QSize screen, const QString& setupLanguage);
// The same with the settings file, the primary screen and the system language.
bool LoadSettings();
// Writes every setting; false when the file could not be written.
bool SaveSettings(const QString& fileName);
bool SaveSettings();

// The reversible form the FTP account values take in the file: four
// hexadecimal digits per UTF-16 unit. An empty text stays empty; a stored
// form that is not a whole number of 4-digit groups reads as empty.
QString ScrambleText(const QString& text, bool encode);
