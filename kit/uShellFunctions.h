#pragma once
// The program's dealings with the desktop: bringing the window forward,
// opening links and folders, special folders, the system's language, the
// program's own folders, and the file system a path lies on.
#include <QString>
#include <QStringList>
#include <functional>

class QUrl;
class QWidget;

void BringToFront(QWidget* window);
// Opens a web address, mail link or file; nothing for a blank text.
void OpenLink(const QString& link);
void OpenFolder(const QString& path);
// What hands a link or folder to the desktop; tests put their own in its
// place, and an empty hook brings the desktop's back.
using TOpenUrlHook = std::function<void(const QUrl& url)>;
void SetOpenUrlHook(TOpenUrlHook hook);

// Language name of a Windows language identifier written as decimal text
// ("1031" -> "Deutsch"); "English" for anything not in the table.
QString LanguageIdToName(const QString& id);
// Language name of a POSIX locale name ("de_DE.UTF-8" -> "Deutsch",
// "pt_BR" -> "PortugueseBR"); "English" when unknown, empty, "C" or "POSIX".
QString LocaleToLanguageName(const QString& locale);
// The language the user's environment asks for (LC_ALL, LC_MESSAGES, LANG).
QString GetSetupLanguage();

// Special folders: 0 desktop, 1 documents, 2 downloads, 3 music, 4 pictures,
// 5 videos. Returns the path (also in path) and the number of the drive that
// holds it; for a kind outside 0..5 returns empty and leaves path alone.
QString GetSpecialFolder(int kind, int& driveNumber, QString& path);

// A folder or file name as the user typed it, as the program writes to it:
// "~" and "~/..." name the home folder (a shell would expand them, a
// program's own edit box does not), and a name that is not absolute lies in
// the home folder, never in whatever folder the program was started from.
// Empty stays empty.
QString ExpandUserPath(const QString& typed);

// One mounted file system as /proc/self/mountinfo lists it.
struct TMountEntry {
  QString MountPoint;
  QString FileSystemType;
  QString Source;
};
// The mount a path lies on: the entry whose mount point is the longest
// leading folder of the path. Empty when none matches.
TMountEntry FindMountOfPath(const QString& mountInfoText, const QString& path);
TMountEntry FindMountOfPath(const QString& path);
// Number of the first drive of the registry whose device is the source of the
// path's mount; -1 for an empty path, no match or no registry.
int GetDriveNumberByPath(const QString& path);

// A folder a custom folder may be made of: not empty, not the root of a
// file system, not on a network share or an optical disc.
bool IsAcceptableFolder(const QString& path, const TMountEntry& mount);
bool IsAcceptableFolder(const QString& path);

// The description of a file extension (".txt"), empty when unknown.
QString GetFileTypeName(const QString& ext);

// Names (without folder) of the plain files of a folder with the extension
// (without dot, compared without regard to case), sorted by name when asked.
QStringList GetFilesInFolder(const QString& folder, const QString& extension, bool sorted);

// A start from inside a ZIP archive opened as a folder: no Language folder
// and the program's folder lies inside a ".zip" path.
bool IsRunFromArchive(const QString& programFolder, bool languageFolderExists);
bool IsRunFromArchive(bool showMessage);
// The first argument is exactly "_helper".
bool IsHelperInstance(const QStringList& arguments);
