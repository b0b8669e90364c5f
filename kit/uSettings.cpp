/*
 * Moves the one global Settings object to and from an INI file. A single list of rows serves both
 * directions, with a flag choosing whether a row reads or writes. Loading fills Settings from the
 * file and then applies the first-start values if no language has come out of it. Saving loads the
 * present file first and lays the program's rows over it. Server, user and folder names of the FTP
 * and proxy rows pass through a reversible XOR, while passwords are only ever deleted from the
 * file.
 */
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uIniFile.h"
#include "kit/uShellFunctions.h"

TSettings Settings;
bool FullAnalyseEnabled = false;
bool RememberRecoveryType = false;

namespace {

std::string U8(const QString& s) { return s.toStdString(); }

// The transformation's key; changing it makes stored FTP values unreadable.
constexpr char16_t SCRAMBLE_KEY[] = u"Tolvane Quenmark settings";
// The array size counts the terminating zero; taking one off keeps it out of the repeating key.
constexpr int SCRAMBLE_KEY_LENGTH = static_cast<int>(sizeof(SCRAMBLE_KEY) / sizeof(char16_t)) - 1;

// The mask depends on the position alone, so encoder and decoder compute the same one without
// storing anything. The arithmetic is unsigned and may wrap; only the low 16 bits count.
uint16_t ScrambleMask(int i) {
  return static_cast<uint16_t>((SCRAMBLE_KEY[i % SCRAMBLE_KEY_LENGTH] * 40503u + 7919u * i) &
                               0xFFFFu);
}

// The rows of the file, in the order they are read and written. Reading and
// writing walk the same list, so the two cannot drift apart.
template <typename Ini>
void Exchange(Ini& ini, bool write) {
  auto str = [&](const char* sec, const char* key, QString& v) {
    if (write) ini.WriteString(sec, key, U8(v));
    else v = Q(ini.ReadString(sec, key, U8(v)));
  };
  auto scrambled = [&](const char* sec, const char* key, QString& v) {
    if (write) {
      ini.WriteString(sec, key, U8(ScrambleText(v, true)));
    } else {
      // An absent key leaves the field as it is. A key that is present is always decoded, so an
      // empty or malformed value clears the field.
      auto stored = ini.Value(sec, key);
      if (stored) v = ScrambleText(Q(*stored), false);
    }
  };
  auto flt = [&](const char* sec, const char* key, double& v) {
    if (write) ini.WriteFloat(sec, key, v);
    else v = ini.ReadFloat(sec, key, v);
  };
  auto boo = [&](const char* sec, const char* key, bool& v) {
    if (write) ini.WriteBool(sec, key, v);
    else v = ini.ReadBool(sec, key, v);
  };
  auto num = [&](const char* sec, const char* key, int& v) {
    if (write) {
      ini.WriteInteger(sec, key, v);
    } else {
      // Read in a wider type first: a number outside the 32-bit range is ignored and the field
      // keeps its value, where a plain cast would store some unrelated number.
      const long long n = ini.ReadInteger(sec, key, v);
      if (n >= INT32_MIN && n <= INT32_MAX) v = static_cast<int>(n);
    }
  };
  // The keys run Column0, Column1 and so on for as many entries as the array has, so resizing an
  // array in TSettings changes the rows of the file too.
  auto columns = [&](const char* sec, auto& arr) {
    for (size_t i = 0; i < arr.size(); ++i) {
      const std::string key = "Column" + std::to_string(i);
      flt(sec, key.c_str(), arr[i]);
    }
  };
  // A password never goes into the file, scrambled or not: the key is
  // removed on every write, and one left by an older version is not read.
  auto secret = [&](const char* sec, const char* key) {
    if (write) ini.DeleteKey(sec, key);
  };

  TSettings& s = Settings;
  str("Main", "Language", s.Language);
  flt("Main", "Left", s.Left);
  flt("Main", "Top", s.Top);
  flt("Main", "Width", s.Width);
  flt("Main", "Height", s.Height);
  boo("Main", "Maximize", s.Maximize);
  boo("Main", "DontAskOnClose", s.DontAskOnClose);
  num("Drives", "ViewStyle", s.DrivesViewStyle);
  num("Drives", "SortIndex", s.DrivesSortIndex);
  num("Drives", "SortReverse", s.DrivesSortReverse);
  columns("Drives", s.DrivesColumns);
  num("Result", "ViewStyle", s.ResultViewStyle);
  flt("Result", "LeftPanelWidth", s.LeftPanelWidth);
  flt("Result", "RightPanelWidth", s.RightPanelWidth);
  boo("Result", "ShowFolders", s.ShowFolders);
  boo("Result", "ShowFilter", s.ShowFilter);
  boo("Result", "ShowPreview", s.ShowPreview);
  boo("Result", "ShowDetails", s.ShowDetails);
  flt("Result", "DetailsHeight", s.DetailsHeight);
  boo("Result", "FoldersBalloon", s.FoldersBalloon);
  columns("Result", s.ResultColumns);
  boo("Master", "AutoClose", s.AutoClose);
  boo("Master", "OpenFolder", s.OpenFolder);
  num("Master_Recovery", "Type", s.RecoveryType);
  str("Master_Recovery", "Path", s.RecoveryPath);
  boo("Master_Recovery", "Folders", s.RecoveryFolders);
  boo("Master_Recovery", "ADS", s.RecoveryADS);
  boo("Master_Recovery", "ReplaceSymbols", s.ReplaceSymbols);
  str("Master_Recovery", "UnknownSymbols", s.UnknownSymbols);
  str("Master_ZIP", "File", s.ZIPFile);
  scrambled("Master_FTP", "ServerName", s.FTPServerName);
  scrambled("Master_FTP", "UserName", s.FTPUserName);
  // On reading this row does nothing, so a password typed in this session outlives a reload of the
  // settings.
  secret("Master_FTP", "Password");
  boo("Master_FTP", "RememberPassword", s.FTPRememberPassword);
  scrambled("Master_FTP", "RemoteDir", s.FTPRemoteDir);
  boo("Master_FTP", "PassiveMode", s.FTPPassiveMode);
  boo("Master_FTP_Proxy", "Use", s.ProxyUse);
  scrambled("Master_FTP_Proxy", "ServerName", s.ProxyServerName);
  scrambled("Master_FTP_Proxy", "UserName", s.ProxyUserName);
  secret("Master_FTP_Proxy", "Password");
  boo("Master_FTP_Proxy", "RememberPassword", s.ProxyRememberPassword);
  boo("Properties", "SystemAttributes", s.SystemAttributes);
  str("DiskImage", "Path", s.DiskImagePath);

  // A type outside the enumeration would steer the wizard nowhere.
  if (!write && (s.RecoveryType < rtSave || s.RecoveryType > rtUploadFTP))
    s.RecoveryType = rtSave;
}

}  // namespace

// XOR with the same mask undoes itself, so both directions share ScrambleMask and differ only in
// the hexadecimal packing.
QString ScrambleText(const QString& text, bool encode) {
  if (text.isEmpty()) return {};
  QString out;
  if (encode) {
    out.reserve(text.size() * 4);
    for (int i = 0; i < text.size(); ++i) {
      const uint16_t v = static_cast<uint16_t>(text.at(i).unicode() ^ ScrambleMask(i));
      // The padding to four digits matters because the decoder cuts the text into groups of four:
      // 0x4D must become "004D", or each later character would be read from the wrong place.
      out += QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
    }
    return out;
  }
  if (text.size() % 4 != 0) return {};
  for (int i = 0; i < text.size() / 4; ++i) {
    bool ok = false;
    const uint v = text.mid(i * 4, 4).toUInt(&ok, 16);
    // One group that is not hexadecimal discards the whole text; no half-decoded name is returned.
    if (!ok) return {};
    out += QChar(static_cast<char16_t>((v ^ ScrambleMask(i)) & 0xFFFF));
  }
  return out;
}

bool LoadSettings(const QString& fileName, QSize screen, const QString& setupLanguage) {
  bool read = false;
  TIniFile ini;
  read = ini.Load(fileName.toStdString());
  if (read) Exchange(ini, false);
  // The test is on the language, not on whether the file was read, so a file without a language
  // also gets its window centred. With the default 800 x 600 on a 1920 x 1080 screen, Left becomes
  // 560 and Top 240.
  if (Settings.Language.isEmpty()) {
    Settings.Language = setupLanguage.isEmpty() ? QStringLiteral("English") : setupLanguage;
    Settings.Left = (screen.width() - Settings.Width) / 2;
    Settings.Top = (screen.height() - Settings.Height) / 2;
  }
  ApplicationProcessMessages(true);
  return read;
}

bool LoadSettings() {
  QSize screen(1024, 768);
  // Without a primary screen the size stays 1024 x 768, which still gives usable centring.
  if (auto* s = QGuiApplication::primaryScreen()) screen = s->size();
  return LoadSettings(QString::fromStdString(GetSettingsFileName()), screen, GetSetupLanguage());
}

bool SaveSettings(const QString& fileName) {
  bool ok = false;
  TIniFile ini;
  // Keys another version added survive a save.
  ini.Load(fileName.toStdString());
  Exchange(ini, true);
  // A file cannot be created in a folder that does not exist, so the folder is made before the
  // write. The result returned is that of the write alone.
  QDir().mkpath(QFileInfo(fileName).absolutePath());
  ok = ini.Save(fileName.toStdString());
  ApplicationProcessMessages(true);
  return ok;
}

bool SaveSettings() { return SaveSettings(QString::fromStdString(GetSettingsFileName())); }
