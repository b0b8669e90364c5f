/*
 * Answers the program's questions about the desktop, the user's language and the file system.
 * Links and folders leave through one function, which a hook can replace. The language is taken
 * from environment variables and mapped through a fixed table, with English as the last resort.
 * Paths are traced to a mount by parsing /proc/self/mountinfo, and the mount found serves both the
 * search for the drive number and the test for acceptable folders. Several functions come in
 * pairs: one works on the values it is given, the other collects them from the system and calls
 * the first.
 */
#include "kit/uShellFunctions.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <cstdlib>
#include <utility>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctionsUser.h"
#include "kit/uUIHelpers.h"

void BringToFront(QWidget* window) {
  if (!window) return;
  // Raising a minimised window would not show it, so it is restored first. After that raise
  // changes the stacking order and activateWindow asks for the keyboard focus.
  if (window->isMinimized()) window->showNormal();
  window->raise();
  window->activateWindow();
}

namespace {
// The hook is a local static, built on first use, so it can be set even while other static objects
// are still being constructed.
TOpenUrlHook& OpenUrlHook() {
  static TOpenUrlHook hook;
  return hook;
}

void OpenUrl(const QUrl& url) {
  // An empty std::function must not be called, as it would throw; it means that the desktop
  // handles the address.
  if (OpenUrlHook())
    OpenUrlHook()(url);
  else
    QDesktopServices::openUrl(url);
}
}  // namespace

void SetOpenUrlHook(TOpenUrlHook hook) { OpenUrlHook() = std::move(hook); }

void OpenLink(const QString& link) {
  const QString t = link.trimmed();
  if (t.isEmpty()) return;
  // fromUserInput completes what a user leaves out: a bare host name gets a web scheme and an
  // absolute path becomes a file address.
  const QUrl url = QUrl::fromUserInput(t);
  if (url.isValid()) OpenUrl(url);
}

void OpenFolder(const QString& path) {
  const QString t = path.trimmed();
  if (t.isEmpty()) return;
  // The text is taken as a literal path, so a folder named "a#b" keeps its name and the "#" does
  // not start a fragment.
  OpenUrl(QUrl::fromLocalFile(t));
}

QString LanguageIdToName(const QString& id) {
  static const std::pair<int, const char*> table[] = {
      {1025, "Arabic"},    {1026, "Bulgarian"},     {1027, "Catalan"},      {1028, "TradChinese"},
      {1029, "Czech"},     {1030, "Danish"},        {1031, "Deutsch"},      {1032, "Greek"},
      {1033, "English"},   {1034, "Spanish"},       {1035, "Finnish"},      {1036, "French"},
      {1037, "Hebrew"},    {1038, "Hungarian"},     {1039, "Icelandic"},    {1040, "Italian"},
      {1041, "Japanese"},  {1042, "Korean"},        {1043, "Dutch"},        {1044, "Norwegian"},
      {1045, "Polish"},    {1046, "PortugueseBR"},  {1048, "Romanian"},     {1049, "Russian"},
      {1050, "Croatian"},  {1051, "Slovak"},        {1052, "Albanian"},     {1053, "Swedish"},
      {1054, "Thai"},      {1055, "Turkish"},       {1057, "Indonesian"},   {1058, "Ukrainian"},
      {1059, "Belarusian"}, {1060, "Slovenian"},    {1061, "Estonian"},     {1062, "Latvian"},
      {1063, "Lithuanian"}, {1065, "Farsi"},        {1071, "Macedonian"},   {1086, "Malaysian"},
      {1104, "Mongolian"}, {2052, "Chinese"},       {2070, "Portuguese"},   {2074, "SerbianLatin"},
      {3098, "Serbian"},   {4103, "Luxembourgish"}, {33280, "Breton"}};
  // Only the complete identifier is compared, with no fallback to its language part: 2057 is not
  // in the table and gets English by default, just as text that is no number does.
  bool ok = false;
  const int n = id.trimmed().toInt(&ok);
  if (ok)
    for (const auto& [code, name] : table)
      if (code == n) return QString::fromLatin1(name);
  return QStringLiteral("English");
}

QString LocaleToLanguageName(const QString& locale) {
  // The same languages as the identifier table, by their locale codes.
  static const std::pair<const char*, const char*> table[] = {
      {"ar", "Arabic"},     {"bg", "Bulgarian"},    {"ca", "Catalan"},     {"cs", "Czech"},
      {"da", "Danish"},     {"de", "Deutsch"},      {"el", "Greek"},       {"en", "English"},
      {"es", "Spanish"},    {"fi", "Finnish"},      {"fr", "French"},      {"he", "Hebrew"},
      {"hu", "Hungarian"},  {"is", "Icelandic"},    {"it", "Italian"},     {"ja", "Japanese"},
      {"ko", "Korean"},     {"nl", "Dutch"},        {"nb", "Norwegian"},   {"nn", "Norwegian"},
      {"no", "Norwegian"},  {"pl", "Polish"},       {"pt", "Portuguese"},  {"ro", "Romanian"},
      {"ru", "Russian"},    {"hr", "Croatian"},     {"sk", "Slovak"},      {"sq", "Albanian"},
      {"sv", "Swedish"},    {"th", "Thai"},         {"tr", "Turkish"},     {"id", "Indonesian"},
      {"uk", "Ukrainian"},  {"be", "Belarusian"},   {"sl", "Slovenian"},   {"et", "Estonian"},
      {"lv", "Latvian"},    {"lt", "Lithuanian"},   {"fa", "Farsi"},       {"mk", "Macedonian"},
      {"ms", "Malaysian"},  {"mn", "Mongolian"},    {"lb", "Luxembourgish"}, {"br", "Breton"},
      {"zh", "Chinese"},    {"sr", "Serbian"}};
  QString l = locale.trimmed();
  // "de_DE.UTF-8@euro": the modifier and the code set say nothing of the language.
  const QString modifier = l.section('@', 1);
  // The modifier has to be taken before this line cuts it off. For "sr_RS.UTF-8@latin" the
  // modifier is "latin", the rest shrinks to "sr_RS", and language and region become "sr" and
  // "RS".
  l = l.section('@', 0, 0).section('.', 0, 0);
  const QString lang = l.section('_', 0, 0).toLower();
  const QString region = l.section('_', 1).toUpper();
  // The cases that need a region or modifier come before the table, which knows languages only and
  // would answer plain Portuguese, Chinese or Serbian.
  if (lang == "pt" && region == "BR") return QStringLiteral("PortugueseBR");
  if (lang == "zh" && (region == "TW" || region == "HK" || region == "MO"))
    return QStringLiteral("TradChinese");
  if (lang == "sr" && modifier.compare("latin", Qt::CaseInsensitive) == 0)
    return QStringLiteral("SerbianLatin");
  for (const auto& [code, name] : table)
    if (lang == QLatin1String(code)) return QString::fromLatin1(name);
  return QStringLiteral("English");
}

QString GetSetupLanguage() {
  // The order is the POSIX precedence. The first variable that is set and not empty decides alone:
  // LC_ALL=C gives English even when LANG names German.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return LocaleToLanguageName(QString::fromLocal8Bit(v));
  }
  return QStringLiteral("English");
}

// The drive number is set to -1 before anything else, so it is defined even for a kind that is
// refused.
QString GetSpecialFolder(int kind, int& driveNumber, QString& path) {
  driveNumber = -1;
  if (kind < 0 || kind > 5) return {};
  // The position in this array is the kind number, and the fallback below relies on 2 being
  // downloads, so entries must not be reordered.
  static const QStandardPaths::StandardLocation kinds[] = {
      QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation,
      QStandardPaths::DownloadLocation, QStandardPaths::MusicLocation,
      QStandardPaths::PicturesLocation, QStandardPaths::MoviesLocation};
  QString result;
  result = QStandardPaths::writableLocation(kinds[kind]);
  // Without a download location of its own the profile's Downloads folder is meant.
  if (kind == 2 && result.isEmpty()) {
    const QString home = QDir::homePath();
    if (!home.isEmpty()) result = home + "/Downloads";
  }
  driveNumber = GetDriveNumberByPath(result);
  path = result;
  return result;
}

QString ExpandUserPath(const QString& typed) {
  const QString t = typed.trimmed();
  if (t.isEmpty()) return t;
  const QString home = QDir::homePath();
  if (t == QStringLiteral("~")) return home;
  // Only the user's own "~" is expanded. "~/img" keeps its slash through mid(1) and becomes home +
  // "/img"; "~other/x" counts as a relative name and ends up as home + "/~other/x".
  if (t.startsWith(QStringLiteral("~/"))) return home + t.mid(1);
  if (QDir::isAbsolutePath(t)) return t;
  return home + "/" + t;
}

namespace {
// mountinfo writes blanks, tabs, newlines and backslashes as octal escapes.
QString Unescape(const QString& s) {
  QString out;
  for (int i = 0; i < s.size(); ++i) {
    // Three characters must follow the backslash. "My\040Disk" becomes "My Disk"; a backslash
    // without three octal digits after it is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size()) {
      bool ok = false;
      const int v = s.mid(i + 1, 3).toInt(&ok, 8);
      if (ok) {
        out += QChar(v);
        // Skips the three digits; the loop's own step passes the backslash.
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool PathIsUnder(const QString& path, const QString& folder) {
  // The root needs its own case, since appending a slash to it would give "//". For other folders
  // the added slash keeps "/home2" from counting as part of "/home".
  if (folder == "/") return path.startsWith('/');
  return path == folder || path.startsWith(folder + '/');
}
}  // namespace

TMountEntry FindMountOfPath(const QString& mountInfoText, const QString& path) {
  TMountEntry best;
  if (path.isEmpty()) return best;
  const QStringList lines = mountInfoText.split('\n', Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    // The number of optional fields before the dash varies, so type and source are found relative
    // to it. In "36 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the mount point is field 4,
    // the dash field 7, the type field 8 and the source field 9. Without optional fields the dash
    // is field 6, the lowest position accepted.
    const int dash = f.indexOf("-");
    if (f.size() < 5 || dash < 6 || dash + 2 >= f.size()) continue;
    // Unescaping comes after the split; done earlier, a blank inside a mount point would break the
    // line into wrong fields.
    const QString mountPoint = Unescape(f[4]);
    if (!PathIsUnder(path, mountPoint)) continue;
    // Later lines over the same point hide earlier ones, so ">=" keeps the last.
    if (mountPoint.size() >= best.MountPoint.size()) {
      best.MountPoint = mountPoint;
      best.FileSystemType = f[dash + 1];
      best.Source = Unescape(f[dash + 2]);
    }
  }
  return best;
}

TMountEntry FindMountOfPath(const QString& path) {
  QFile f("/proc/self/mountinfo");
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Links are resolved so that the mount of the target is found. A path that does not exist has no
  // canonical form, and its cleaned text is used.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return FindMountOfPath(QString::fromUtf8(f.read(4 * 1024 * 1024)),
                         canonical.isEmpty() ? QDir::cleanPath(path) : canonical);
}

int GetDriveNumberByPath(const QString& path) {
  if (path.trimmed().isEmpty() || !Drives || !General) return -1;
  const TMountEntry m = FindMountOfPath(path);
  // Sources such as "tmpfs" or a network share are no device path, so no drive can match them.
  if (!m.Source.startsWith('/')) return -1;
  // A device can have several names, an entry under /dev/mapper often being a link to a /dev/dm-N
  // node. Both sides are therefore compared as written and with links resolved.
  const QString source = QFileInfo(m.Source).canonicalFilePath();
  for (int32_t i = 0; i < Drives->Count(); ++i) {
    const PDriveInfo d = Drives->Get(i);
    if (!d) continue;
    const QString dev = QString::fromStdString(General->DeviceMap.PathOf(d->Drive));
    if (!dev.isEmpty() && (dev == m.Source || QFileInfo(dev).canonicalFilePath() == source))
      return i;
  }
  return -1;
}

// A mount that was not found, with all its fields empty, refuses nothing by itself; only an empty
// path and "/" are turned down then.
bool IsAcceptableFolder(const QString& path, const TMountEntry& mount) {
  if (path.trimmed().isEmpty()) return false;
  // Cleaning drops a trailing slash, so "/mnt/usb/" is recognised as the mount point "/mnt/usb".
  const QString clean = QDir::cleanPath(path);
  if (clean == "/") return false;
  if (!mount.MountPoint.isEmpty() && clean == QDir::cleanPath(mount.MountPoint)) return false;
  // Types are compared as whole names, so each variant needs its own entry: "nfs" does not cover
  // "nfs4".
  static const char* refused[] = {"nfs",  "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs",
                                  "afs",  "9p",   "ncpfs", "fuse.gvfsd-fuse", "davfs", "fuse.davfs2",
                                  "iso9660", "udf"};
  for (const char* t : refused)
    if (mount.FileSystemType == QLatin1String(t)) return false;
  return true;
}

bool IsAcceptableFolder(const QString& path) {
  return IsAcceptableFolder(path, FindMountOfPath(path));
}

QString GetFileTypeName(const QString& ext) {
  QString e = ext.trimmed();
  if (e.startsWith('.')) e.remove(0, 1);
  if (e.isEmpty()) return {};
  QMimeDatabase db;
  // The database matches file names, so the extension is given a made-up stem; no file is opened.
  // The default type means that nothing matched.
  const QList<QMimeType> types = db.mimeTypesForFileName("x." + e);
  if (types.isEmpty() || types.first().isDefault()) return {};
  return types.first().comment().trimmed();
}

QStringList GetFilesInFolder(const QString& folder, const QString& extension, bool sorted) {
  QStringList out;
  // The std::string arguments select another overload; with QString arguments this function would
  // call itself.
  for (const std::string& name : ::GetFilesInFolder(folder.toStdString(), extension.toStdString(), sorted))
    out << QString::fromStdString(name);
  return out;
}

bool IsRunFromArchive(const QString& programFolder, bool languageFolderExists) {
  if (languageFolderExists) return false;
  // A ZIP opened as a folder (a file manager's archive mount) puts the
  // archive's name into the path of everything inside it.
  QString p = programFolder;
  // The added slash lets a program folder that itself ends in ".zip" match, as well as folders
  // deeper inside.
  if (!p.endsWith('/')) p += '/';
  return p.contains(QLatin1String(".zip/"));
}

bool IsRunFromArchive(bool showMessage) {
  const QString folder = QString::fromStdString(GetProgramFolder());
  // The concatenation needs the program folder to end with a slash.
  if (!IsRunFromArchive(folder, QFileInfo(folder + "Language").isDir())) return false;
  // The one text not taken from the language files: they are what is missing.
  if (showMessage)
    ShowMessage(QStringLiteral("Please extract the archive for running the program."),
                mtWarning, {mbOK}, mbHelp);
  return true;
}

bool IsHelperInstance(const QStringList& arguments) {
  // Argument 0 is the program itself, so the first real argument has index 1.
  return arguments.size() >= 2 && arguments.at(1) == QLatin1String("_helper");
}
