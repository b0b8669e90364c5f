/*
 * Finds the names of the computer, the user and the operating system, each with its own function,
 * and gathers them in a TSystemInfo. A source that fails gives way to the next one or to an empty
 * string, so callers get no error.
 */
#include "shell/uSystemInfo.h"

#include <QFile>
#include <QSysInfo>
#include <pwd.h>
#include <unistd.h>

#include <vector>

TSystemInfo SystemInfo;

namespace {
QString Trimmed(const QString& s) {
  int b = 0, e = s.size();
  while (b < e && s.at(b).unicode() <= ' ') ++b;
  while (e > b && s.at(e - 1).unicode() <= ' ') --e;
  return s.mid(b, e - b);
}

// A shell-style value: "quoted", 'quoted' or bare, with backslash escapes.
QString Unquote(QString v) {
  v = Trimmed(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.mid(1, v.size() - 2);
  QString out;
  for (int i = 0; i < v.size(); ++i) {
    // The character after a backslash is taken literally, so \n gives n; a backslash at the very
    // end stays.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return Trimmed(out);
}
}  // namespace

QString OSNameFromOsRelease(const QString& text) {
  QString pretty, name, version;
  for (const QString& line : text.split('\n')) {
    const QString t = Trimmed(line);
    if (t.startsWith('#')) continue;
    const int eq = t.indexOf('=');
    // Splits at the first equals sign, so the value may contain more of them.
    if (eq <= 0) continue;
    const QString key = t.left(eq);
    const QString value = Unquote(t.mid(eq + 1));
    if (key == "PRETTY_NAME") pretty = value;
    else if (key == "NAME") name = value;
    else if (key == "VERSION") version = value;
  }
  if (!pretty.isEmpty()) return pretty;
  if (!name.isEmpty()) return version.isEmpty() ? name : name + ' ' + version;
  return {};
}

QString GetLocalComputerName() {
  char buf[256] = {};
  // The last byte stays zero even if a long name is cut off without a terminator.
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return Trimmed(QString::fromLocal8Bit(buf));
}

QString GetLocalUserName() {
  struct passwd pw {};
  struct passwd* result = nullptr;
  std::vector<char> buf(16384);
  // pw_name points into buf, so it is converted while buf lives. A user without an entry gives 0
  // and a null result, and falls through to USER as an error does.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
      result->pw_name)
    return Trimmed(QString::fromLocal8Bit(result->pw_name));
  const QByteArray env = qgetenv("USER");
  return Trimmed(QString::fromLocal8Bit(env));
}

QString GetOSName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QString name = OSNameFromOsRelease(QString::fromUtf8(f.read(64 * 1024)));
    if (!name.isEmpty()) return name;
  }
  return Trimmed(QSysInfo::prettyProductName());
}

void FillSystemInfo(TSystemInfo& info) {
  // Cleared first, so no name survives from an earlier fill.
  info = TSystemInfo{};
  info.ComputerName = GetLocalComputerName();
  info.UserName = GetLocalUserName();
  info.OSName = GetOSName();
}

void GetSystemInfo(TSystemInfo& info) {
  FillSystemInfo(info);
}
