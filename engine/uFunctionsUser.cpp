/*
 * Turns engine values into texts for the user and works out names and folders on this computer for
 * reading settings and writing files. Sizes, numbers and dates pass through a few shared
 * formatters that take their separators from the locale. A name for a new file or folder goes
 * through SafeFileName or the stricter TargetFileName, and MakeTargetFolder chooses between them
 * by asking which file system the target volume holds, found by way of ExistingAncestor, the mount
 * table and the boot sector. Most functions catch exceptions and answer with an empty or neutral
 * value; the folder makers also leave the cause in errno.
 */
#include "engine/uFunctionsUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"

namespace fs = std::filesystem;

// True makes CheckFileName replace refused characters without asking, even when a dialog is set.
bool ReplaceSymbols = false;
// CheckFileName and TargetFileName read just the first byte. TargetFileName falls back to '_' when
// that byte is a blank, a control, not ASCII or itself an invalid symbol.
std::string UnknownSymbols = "_";
// May change the name in place; CheckFileName hands its result on to the caller unchanged. While
// it is unset, CheckFileName replaces characters as if ReplaceSymbols were true.
std::function<int(bool isFolder, std::string& name, const std::string& refused)> ShowRenameDialog;

// ---------------------------------------------------------------- numbers

namespace {

std::string ThousandsSep() { return ThousandsSeparator(); }
std::string DecimalSep() {
  const lconv* lc = std::localeconv();
  return lc && lc->decimal_point && *lc->decimal_point ? std::string(lc->decimal_point) : std::string(".");
}

// Digits of a non-negative whole number text grouped by threes.
std::string Group(const std::string& digits) {
  // A locale without grouping gives an empty separator, and the digits then stay as they are.
  const std::string sep = ThousandsSep();
  if (sep.empty()) return digits;
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    out += digits[i];
    // A separator follows a digit when the number of digits still to come is a multiple of three:
    // in "1234567" six follow the 1 and three follow the 4. The second test keeps one from being
    // added after the last digit.
    if ((n - i - 1) % 3 == 0 && i + 1 < n) out += sep;
  }
  return out;
}

std::string NumberFormat(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 18), std::fabs(value));
  std::string s = buf;
  const size_t dot = s.find('.');
  std::string whole = dot == std::string::npos ? s : s.substr(0, dot);
  std::string frac = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  std::string out = Group(whole);
  if (!frac.empty()) out += DecimalSep() + frac;
  // The sign is kept only if the rounded number is not zero: -0.004 with 2 decimals lies below the
  // limit of 0.005 and reads as zero without a minus.
  const bool negative = value < 0 && std::fabs(value) >= 0.5 * std::pow(10.0, -decimals);
  return negative ? "-" + out : out;
}

const char* const kSizeWords[] = {"bytes", "KB", "MB", "GB", "TB"};

// "1 byte", never "1 bytes".
const char* ByteWord(int64_t count) { return count == 1 || count == -1 ? "byte" : kSizeWords[0]; }

// The size test must come first, since the subtraction would wrap round for a text shorter than
// the tail.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string FormatNumber(int64_t value) {
  try {
    const bool neg = value < 0;
    // The negation is done unsigned, because the magnitude of INT64_MIN does not fit in an int64_t
    // and negating it there would overflow.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string g = Group(std::to_string(mag));
    return neg ? "-" + g : g;
  } catch (const std::exception&) {
    return {};
  }
}

// Shows up to the given number of decimals without closing zeros: with 2 decimals, 1.5 is first
// "1.50" and then "1.5", while 2 goes from "2.00" to "2.0" and ends as "2".
std::string FloatToText(int precision, int decimals, bool noDecimals, double value) {
  try {
    (void)precision;
    if (noDecimals) return NumberFormat(value, 0);
    std::string s = NumberFormat(value, decimals);
    const std::string s0 = NumberFormat(value, 0);
    if (s == s0) return s;
    // At most decimals - 1 zeros are removed, so the first decimal always stays. If that one is a
    // zero too, the whole fraction is zero and the text without decimals is returned; cutting
    // further would eat into the zeros of a number such as 100.
    for (int i = 0; i < decimals - 1 && !s.empty() && s.back() == '0'; ++i) s.pop_back();
    return (!s.empty() && s.back() == '0') ? s0 : s;
  } catch (const std::exception&) {
    return {};
  }
}

// Mode 1 rounds to a whole number, mode 2 cuts to one, and other modes show up to two decimals, so
// 1536 bytes read as 2 KB, 1 KB and 1.5 KB. The sign of the size is dropped.
std::string SizeToText(int64_t size, int mode) {
  try {
    const double a = std::fabs(static_cast<double>(size));
    if (a < 1024) return std::to_string(static_cast<int64_t>(a)) + " " + ByteWord(static_cast<int64_t>(a));
    int unit = 1;
    double v = a / 1024.0;
    // Stops at TB, the last entry of kSizeWords, so larger sizes show as a growing number of TB.
    // For 5368709120 bytes v runs 5242880, 5120, 5 and unit ends at 3, which is GB.
    while (unit < 4 && v >= 1024.0) {
      v /= 1024.0;
      ++unit;
    }
    std::string num;
    if (mode == 1) num = NumberFormat(std::round(v), 0);
    else if (mode == 2) num = NumberFormat(std::trunc(v), 0);
    else num = FloatToText(15, 2, false, v);
    return num + " " + kSizeWords[unit];
  } catch (const std::exception&) {
    return {};
  }
}

// Stays at GB from 1 GB upward, where SizeToText would change to TB: 2 TB shows as 2048 GB,
// grouped as the locale asks. From 100 GB on the decimals are cut off, not rounded.
std::string UnsignedSizeToText(int64_t size) {
  const double a = std::fabs(static_cast<double>(size));
  if (a < 1073741824.0) return SizeToText(size, 0);
  const double g = a / 1073741824.0;
  return (g < 100 ? FloatToText(15, 2, false, g) : NumberFormat(std::trunc(g), 0)) + " " + kSizeWords[3];
}

std::string BytesToText(int64_t count) { return FormatNumber(count) + " " + ByteWord(count); }

std::string SizeToTextWithBytes(int64_t size) {
  if (size == 0) return BytesToText(0);
  return SizeToText(size, 0) + " (" + BytesToText(size) + ")";
}

// Hours are neither padded nor wrapped at a day: 3725 gives "1:02:05" and 90000 gives "25:00:00".
std::string SecondsToTimeText(int64_t seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld:%.2d:%.2d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

std::string DateTimeToText(const std::string& format, TDateTime value) {
  try {
    // Zero stands for a time that is not set and gives an empty text.
    if (value == 0) return {};
    const time_t t = static_cast<time_t>(DateTimeToUnix(value));
    struct tm tmv {};
    // The value is broken down as UTC, so the time zone of this computer does not shift the text.
    if (!gmtime_r(&t, &tmv)) return {};
    // The first of January 1980 is where FAT dates begin, so an empty date field often reads as
    // this day. It is shown as no date, whatever the time of day.
    if (tmv.tm_year == 80 && tmv.tm_mon == 0 && tmv.tm_mday == 1) return {};
    char buf[256];
    // strftime answers 0 when the text does not fit in the buffer, and the result is then empty.
    const size_t n = std::strftime(buf, sizeof buf, format.c_str(), &tmv);
    return TrimBlanks(std::string(buf, n));
  } catch (const std::exception&) {
    return {};
  }
}

// ---------------------------------------------------------------- folders

std::string GetProgramFileName() {
  std::error_code ec;
  // The link names the running binary itself, so the result does not depend on the working
  // directory or on how the program was started.
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// Keeps the closing slash, which the callers rely on when they append a name directly. If the
// program file cannot be found, the working directory stands in.
std::string GetProgramFolder() {
  const std::string f = GetProgramFileName();
  const size_t slash = f.rfind('/');
  return slash == std::string::npos ? std::string("./") : f.substr(0, slash + 1);
}

std::string GetLanguageFolder() {
  // Beside the program in a build or an unpacked copy; in the shared data
  // folder when installed.
  const std::string beside = GetProgramFolder() + "Language/";
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside;
  // Normalising removes the "..": a program in /usr/bin/ gets a folder under /usr/share/.
  const std::string shared = fs::path(GetProgramFolder() + "../share/quenmark/Language").lexically_normal().string() + "/";
  if (fs::is_directory(shared, ec)) return shared;
  // With neither folder present the one beside the program is still returned, so a caller gets a
  // path but no promise that it exists.
  return beside;
}
std::string GetCommonLanguageFolder() { return GetLanguageFolder() + "Common/"; }

std::string GetSettingsFileName() {
  // The program folder is read-only when installed: settings live in the
  // user's configuration folder.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // An empty variable counts as unset; otherwise the path would start at the root of the file
  // system. Only the name is built here, the folder is not created.
  if (xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME")) base = std::string(home) + "/.config";
  else base = ".";
  return base + "/quenmark/Settings.ini";
}

std::string GetResourcesFolder() { return GetProgramFolder() + "Resources/"; }

namespace {

// The value of one XDG_*_DIR line of user-dirs.dirs: a quoted path, absolute
// or starting with $HOME.
std::string UserDir(const std::string& key, const std::string& home) {
  // Looks for user-dirs.dirs in the same configuration folder that GetSettingsFileName uses.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::string config = xdg && *xdg ? std::string(xdg) : home + "/.config";
  std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (!f) return {};
  std::string result;
  char line[4096];
  const std::string want = "XDG_" + key + "_DIR=";
  // The loop runs to the end of the file without stopping at a hit, so the last valid line for a
  // key wins.
  while (std::fgets(line, sizeof line, f)) {
    std::string l = line;
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l.compare(0, want.size(), want) != 0) continue;
    std::string v = l.substr(want.size());
    // The size test keeps a lone quote, which is both first and last character, from passing as a
    // quoted value.
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    // With a home of /home/a, "$HOME/Music" becomes /home/a/Music. Values that are not absolute
    // after this step are ignored.
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    if (!v.empty() && v.front() == '/') result = v;
  }
  std::fclose(f);
  return result;
}

}  // namespace

// Asks user-dirs.dirs first and falls back to the English folder name under the home folder. True
// only for a folder that exists; ADriveNumber can be -1 even then, when no drive list is loaded.
// On a false answer APath is empty and ADriveNumber is -1.
bool GetSpecialFolder(TCustomFolderType AKind, int32_t& ADriveNumber, std::string& ACaption, std::string& APath) {
  ADriveNumber = -1;
  APath.clear();
  try {
    // Indexed directly by AKind, so the rows must stay in the order of the TCustomFolderType
    // values, with cftFolder coming right after the last of them.
    static const struct {
      const char* key;
      const char* name;
    } kinds[] = {{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
                 {"MUSIC", "Music"},     {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"}};
    if (AKind >= cftFolder) return false;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return false;
    std::string path = UserDir(kinds[AKind].key, home);
    if (path.empty()) path = std::string(home) + "/" + kinds[AKind].name;
    // A user-dirs entry that points at the home folder itself means "none".
    if (fs::path(path).lexically_normal() == fs::path(std::string(home) + "/").lexically_normal() ||
        fs::path(path).lexically_normal() == fs::path(home).lexically_normal())
      return false;
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return false;
    APath = path;
    ACaption = kinds[AKind].name;
    if (Drives) ADriveNumber = Drives->GetNumberByPath(path);
    return true;
  } catch (const std::exception&) {
    APath.clear();
    return false;
  }
}

// Makes missing parents too and counts a folder that is already there as success. On false, errno
// holds the cause.
bool CreateFolder(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::error_code ec, made;
    fs::create_directories(path, made);
    // The state of the path decides, not the answer of create_directories, which also reports no
    // new folder when it already existed.
    if (fs::is_directory(path, ec)) return true;
    // The cause of the failure, not that of the check after it (a
    // read-only target answers EROFS, and the path then does not exist).
    errno = made ? made.value() : ENOTDIR;
    return false;
  } catch (const std::exception&) {
    errno = ENOMEM;
    return false;
  }
}

// Returns bare names, not paths, and does not enter subfolders. The extension is given without its
// point and compared without regard to ASCII case; "*" takes every regular file. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> GetFilesInFolder(const std::string& folder, const std::string& extension, bool sorted) {
  std::vector<std::string> out;
  try {
    std::error_code ec;
    std::string dir = folder;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const std::string tail = "." + UpperAscii(extension);
    // The error code covers only the opening of the folder. A failure while stepping on throws,
    // and the names gathered so far are then returned unsorted.
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (!e.is_regular_file(ec)) continue;
      const std::string name = e.path().filename().string();
      if (extension == "*" || EndsWith(UpperAscii(name), tail)) out.push_back(name);
    }
    if (sorted)
      std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        return UpperAscii(a) < UpperAscii(b);
      });
  } catch (const std::exception&) {
  }
  return out;
}

// Limits a long path for use as text; the result need not name an existing file. The front of the
// folder and the end of the name survive, so the extension stays visible: a folder of 180 bytes
// and a name of 119 become 158 and 100, or 259 with the slash, if no blanks are trimmed.
std::string ShortenPath(const std::string& path) {
  try {
    if (path.size() < 260) return path;
    const size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 100) name = TrimBlanks(name.substr(name.size() - 100));
    if (folder.size() >= 160) folder = TrimBlanks(folder.substr(0, 158));
    return folder + "/" + name;
  } catch (const std::exception&) {
    return path;
  }
}

// Puts the number before the extension: "photo.jpg" with 2 gives "photo (2).jpg". The folder part
// of the path is passed through untouched.
std::string NumberedFileName(const std::string& path, int64_t n) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // The extension runs from the name's last point on; a name that is all
  // extension (".cfg") keeps it whole behind the number.
  size_t dot = path.rfind('.');
  // A point that belongs to a folder, as in "a.b/name", is no extension.
  if (dot == std::string::npos || dot < nameStart) dot = path.size();
  std::string base = path.substr(nameStart, dot - nameStart), ext = path.substr(dot);
  const std::string number = " (" + std::to_string(n) + ")";
  // A name at the length limit (255 bytes) has no room for the number: the
  // base gives way, on a UTF-8 character boundary, or the numbered name would
  // be cut back to the very name it was to replace. A long tail after the
  // last point is no extension and gives way too.
  constexpr size_t kMax = 255;
  if (base.size() + number.size() + ext.size() > kMax) {
    if (ext.size() > 32) {
      base += ext;
      ext.clear();
    }
    // For a base of 251 bytes, " (2)" and ".jpg", this leaves 255 - 4 - 4 = 247 bytes of the base.
    size_t keep = std::min(base.size(), kMax - number.size() - ext.size());
    while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    base.resize(keep);
  }
  return path.substr(0, nameStart) + base + number + ext;
}

// Counting starts at 2 because the plain name counts as the first. Returns the name without its
// folder and creates nothing; empty when no free name was found.
std::string FreeFileName(const std::string& folder, const std::string& name) {
  try {
    std::error_code ec;
    const fs::path dir(folder);
    // A million taken names is no longer a clash but a loop: give up.
    for (int64_t n = 2; n < 1000000; ++n) {
      const std::string candidate = NumberedFileName(name, n);
      // The link itself is looked at as well as its target: a link that points nowhere fails the
      // plain exists test but still occupies the name.
      if (!fs::exists(fs::symlink_status(dir / candidate, ec)) && !fs::exists(dir / candidate, ec))
        return candidate;
    }
  } catch (const std::exception&) {
  }
  return {};
}

// Makes one folder below a parent that must exist and returns its path, or an empty text with the
// cause in errno. A folder that already has the name is used as it is; anything else there leads
// to "name (2)", "name (3)" and so on.
std::string MakeTargetFolder(const std::string& parent, const std::string& name) {
  int err = EINVAL;
  try {
    if (parent.empty()) {
      errno = EINVAL;
      return {};
    }
    std::string dir = parent;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // The first entry keeps the name as close to the original as possible. The stricter one is
    // tried after it only if the volume refuses the first, as a driver unknown to
    // TargetTakesWindowsNames may do.
    std::vector<std::string> bases{SafeFileName(name)};
    const std::string other = TargetFileName(name);
    // On a volume Windows reads the folder takes the name Windows opens,
    // whatever its driver here lets through.
    if (TargetTakesWindowsNames(dir)) bases = {other};
    else if (other != bases[0]) bases.push_back(other);
    for (const std::string& base : bases) {
      // Past a million taken names the clash is a loop, not a folder.
      for (int64_t n = 1; n < 1000000; ++n) {
        std::string candidate = base;
        if (n > 1) {
          const std::string number = " (" + std::to_string(n) + ")";
          // The number must fit within 255 bytes, so a candidate of 255 bytes keeps 251 before "
          // (2)", or fewer if the cut would split a character.
          size_t keep = std::min(candidate.size(), size_t{255} - number.size());
          while (keep > 0 && keep < candidate.size() && (static_cast<unsigned char>(candidate[keep]) & 0xC0) == 0x80)
            --keep;
          candidate = candidate.substr(0, keep) + number;
        }
        const std::string path = dir + "/" + candidate;
        if (::mkdir(path.c_str(), 0755) == 0) return path;
        // Saved at once, since the lstat below can overwrite errno.
        err = errno;
        if (err == EINTR) {
          // Undoes the step of the loop, so that an interrupted call is repeated with the same
          // name.
          --n;
          continue;
        }
        // Numbering helps only against a taken name. For other errors the next base is tried if
        // the name was refused, and otherwise the search ends.
        if (err != EEXIST) break;
        // A folder of the same name is shared; a file, a link or a device
        // in the way is not (a path under a file answers ENOTDIR, never
        // "free").
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return path;
      }
      if (!IsNameRefused(err)) break;
    }
  } catch (const std::exception&) {
    err = ENOMEM;
  }
  // Set last, because the calls and clean-up before this point may change errno.
  errno = err;
  return {};
}

void AfterFileCreate(const std::string&) {}
void AfterFileCreate2(const std::string&) {}

// ---------------------------------------------------------------- names

bool IsInvalidNameSymbol(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

std::string ReplaceInvalidSymbols(const std::string& name, char symbol) {
  std::string s = name;
  for (char& c : s)
    if (IsInvalidNameSymbol(c)) c = symbol;
  return s;
}

// Length in bytes of the character at i if a file name may hold it, or 0 for broken UTF-8 and
// control characters. Callers replace one byte on 0 and go on with the next, so a broken sequence
// cannot swallow the valid text behind it. The index must lie inside the text.
size_t NameCharLength(const std::string& s, size_t i) {
  // Shortest form only: an overlong form hides a '/' or ".." from this check
  // but not from a target that decodes it leniently (exfat-fuse does).
  const size_t n = Utf8SequenceLength(s, i);
  if (n == 0) return 0;
  const auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c < 0x20 || c == 0x7F ? 0 : 1;
  // C1 controls (U+0080-U+009F, C2 80-C2 9F): a FAT short-name byte read as
  // Latin-1 gives them.
  if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return 0;
  return n;
}

namespace {

// The names Windows keeps for its devices, whatever extension follows them
// ("aux.txt" too) and with blanks before the extension: no file takes one.
bool IsWindowsDeviceName(std::string base) {
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* n : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (base == n) return true;
  // Names such as "COM" and "COM10" are ordinary ones: a port needs exactly one digit after its
  // three letters. The length test also guarantees that something is left for the number.
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)) return false;
  const std::string number = base.substr(3);
  // COM0 to COM9, and the superscript digits Windows takes as the same.
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  // Superscript one, two and three in UTF-8, two bytes each, which is why the single-digit test
  // above cannot catch them.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Windows drops these from the end of a name, so a file written with them could not be opened
// there by its own name.
std::string WithoutTrailingDotsAndBlanks(std::string s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Gives a name that Windows can open too, where SafeFileName removes only what breaks a path here.
// It replaces the invalid symbols, drops dots and blanks at the end and marks device names; the
// result is at most 255 bytes and not empty.
std::string TargetFileName(const std::string& name) {
  char symbol = '_';
  if (!UnknownSymbols.empty()) {
    const unsigned char c = static_cast<unsigned char>(UnknownSymbols[0]);
    if (c > 0x20 && c < 0x7F && !IsInvalidNameSymbol(static_cast<char>(c))) symbol = static_cast<char>(c);
  }
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t n = NameCharLength(name, i);
    if (n == 0) {
      s += symbol;
      ++i;
      continue;
    }
    if (n == 1 && IsInvalidNameSymbol(name[i])) s += symbol;
    else s.append(name, i, n);
    i += n;
  }
  // Trimming comes after the cut to length, since the cut itself can leave a dot or blank at the
  // end. It can also leave nothing, as with a name made of blanks.
  s = WithoutTrailingDotsAndBlanks(SafeFileName(s));
  if (s.empty()) return std::string(1, symbol);
  // The first point counts here, not the last: Windows takes "con.tar.gz" for the device as well,
  // and the mark makes it "con_.tar.gz" with the default symbol.
  const size_t dot = s.find('.');
  if (IsWindowsDeviceName(s.substr(0, dot))) s.insert(dot == std::string::npos ? s.size() : dot, 1, symbol);
  // Only the added character can take the name past 255 bytes; the cut
  // keeps the device name's mark, which lies in its first bytes.
  if (s.size() > 255) s = WithoutTrailingDotsAndBlanks(SafeFileName(s));
  return s.empty() ? std::string(1, symbol) : s;
}

// The nearest folder or file on the way up that exists, so that a volume can be asked about before
// the target folder is made. Empty for an empty path or when nothing is found.
std::string ExistingAncestor(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
  for (int guard = 0; guard < 4096 && !p.empty(); ++guard) {
    if (fs::exists(p, ec)) return p.string();
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return {};
}

int64_t TargetFreeBytes(const std::string& path) {
  const std::string at = ExistingAncestor(path);
  struct statvfs v {};
  // An unknown amount counts as unlimited, so a volume that cannot be asked does not look full.
  if (at.empty() || ::statvfs(at.c_str(), &v) != 0) return INT64_MAX;
  // f_bavail leaves out the blocks reserved for the administrator. The product is formed in 128
  // bits, since two 64-bit factors can overflow, and is then capped at INT64_MAX.
  const unsigned __int128 b = static_cast<unsigned __int128>(v.f_bavail) * v.f_frsize;
  return b > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(b);
}

namespace {

// A field of /proc/self/mountinfo with its octal escapes (\040 for a blank)
// undone.
std::string MountField(const std::string& f) {
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' &&
        f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
      // The three digits are octal: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The first digit
      // is limited to 3, which keeps the value within one byte.
      s += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
      i += 3;
    } else {
      s += f[i];
    }
  }
  return s;
}

struct TMount {
  std::string type;    // "fuseblk", "fuse.fusefat", "ext4"
  std::string source;  // the device or file mounted, or the driver's own word
};

// The mount holding the (existing, canonical) path: the deepest mount point
// above it, the last one mounted there when several are.
TMount MountOf(const std::string& at) {
  TMount best;
  size_t bestLength = 0;
  bool found = false;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    std::istringstream f(line);
    std::string id, parent, mm, root, point;
    if (!(f >> id >> parent >> mm >> root >> point)) continue;
    std::string field;
    // A varying number of optional fields stands between the mount options and the file system
    // type; a lone "-" ends them.
    while (f >> field && field != "-") {
    }
    std::string type, source;
    if (!(f >> type >> source)) continue;
    // The escapes must be undone before comparing, or a mount point with a blank in it would not
    // match.
    point = MountField(point);
    // The character after the mount point has to be a slash: /media/card2 does not lie in
    // /media/card although the text begins the same.
    const bool inside = at == point || point == "/" ||
                        (at.size() > point.size() && at.compare(0, point.size(), point) == 0 && at[point.size()] == '/');
    // Equal length is accepted too, so a later mount on the same point replaces the earlier one.
    if (inside && (!found || point.size() >= bestLength)) {
      found = true;
      bestLength = point.size();
      best = {type, MountField(source)};
    }
  }
  return best;
}

// The Windows file system whose boot sector the device or image starts
// with; false when it cannot be read (a device the user may not open).
bool BootSectorFileSystem(const std::string& source, TFileSystem& fileSystem) {
  // True with fsUnknown is a real answer: the sector was read and bears none of the marks looked
  // for. False means that nothing could be learned, and the caller then goes by the driver's name.
  fileSystem = fsUnknown;
  if (source.empty() || source[0] != '/') return false;
  // Read-only and without waiting: a source named by a FUSE driver could be
  // anything, a pipe too.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t b[512];
  ssize_t got = -1;
  // Only regular files and block devices are read; for everything else got stays -1 and the answer
  // is false.
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    do {
      got = ::pread(fd, b, sizeof b, 0);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  // A short read leaves part of the buffer unset, so nothing less than the whole sector is
  // examined.
  if (got != static_cast<ssize_t>(sizeof b)) return false;
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) fileSystem = fsNTFS;
  else if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) fileSystem = fsExFAT;
  else if (b[510] == 0x55 && b[511] == 0xAA && (std::memcmp(b + 54, "FAT1", 4) == 0 || std::memcmp(b + 82, "FAT32", 5) == 0))
    fileSystem = fsFAT32;
  return true;
}

constexpr uint32_t kFuseMagic = 0x65735546;

// TargetFileSystem, and whether the volume is a FUSE one on a block device
// that could not be told.
TFileSystem WindowsFileSystemOf(const std::string& path, bool& untoldFuseBlock) {
  untoldFuseBlock = false;
  try {
    // The target itself may not exist yet; its nearest existing ancestor is on the volume it would
    // be created on.
    const std::string at = ExistingAncestor(path);
    struct statfs st {};
    if (at.empty() || ::statfs(at.c_str(), &st) != 0) return fsUnknown;
    // The kernel's own drivers by their magic numbers; FAT of any width is one.
    switch (static_cast<uint32_t>(st.f_type)) {
      case 0x4d44: return fsFAT32;
      case 0x2011BAB0: return fsExFAT;
      case 0x5346544e: return fsNTFS;
      case 0x7366746e: return fsNTFS;  // the ntfs3 driver
      case kFuseMagic: break;
      default: return fsUnknown;
    }
    // Every FUSE volume has one magic number: the mount's source tells what
    // it holds, else the driver's name.
    std::error_code ec;
    // Links are resolved first, because MountOf compares plain text with the mount points.
    const TMount m = MountOf(fs::weakly_canonical(at, ec).string());
    TFileSystem f = fsUnknown;
    // A sector that could be read settles the matter, even with fsUnknown; the driver's name is
    // not consulted then.
    if (BootSectorFileSystem(m.source, f)) return f;
    const size_t dot = m.type.find('.');
    // The type "fuse.exfat" yields "exfat"; one without a point, such as "fuseblk", yields an
    // empty name that matches no driver below.
    const std::string driver = dot == std::string::npos ? std::string() : m.type.substr(dot + 1);
    for (const char* n : {"ntfs-3g", "lowntfs-3g", "ntfs", "ntfs3"})
      if (driver == n) return fsNTFS;
    for (const char* n : {"exfat", "exfat-fuse", "fuse-exfat"})
      if (driver == n) return fsExFAT;
    for (const char* n : {"fusefat", "vfat", "msdos", "fat"})
      if (driver == n) return fsFAT32;
    // ntfs-3g and exfat-fuse name no driver on a block device.
    untoldFuseBlock = m.type == "fuseblk";
  } catch (const std::exception&) {
  }
  return fsUnknown;
}

}  // namespace

// fsUnknown covers both a file system of another kind and one that could not be determined;
// TargetTakesWindowsNames tells these apart for FUSE volumes on a block device.
TFileSystem TargetFileSystem(const std::string& path) {
  bool untold = false;
  return WindowsFileSystemOf(path, untold);
}

// In doubt about a FUSE block device the answer is true: ntfs-3g and exfat-fuse appear this way,
// and a name made for Windows is accepted by other file systems as well.
bool TargetTakesWindowsNames(const std::string& path) {
  bool untold = false;
  return WindowsFileSystemOf(path, untold) != fsUnknown || untold;
}

// Errors after which another spelling of the name is worth a try. ENOENT also comes from a missing
// parent, in which case the second attempt of MakeTargetFolder just fails in the same way.
bool IsNameRefused(int error) { return error == EINVAL || error == EILSEQ || error == ENOENT; }

std::string RemoveInvalidSymbols(const std::string& name) {
  std::string s;
  for (char c : name)
    if (!IsInvalidNameSymbol(c)) s += c;
  return s.empty() ? ReplaceInvalidSymbols(name, '_') : s;
}

// The index of the first byte of the name that occurs in refused, or npos. Zero bytes are passed
// over.
size_t FirstRefusedChar(const std::string& name, const std::string& refused) {
  for (size_t i = 0; i < name.size(); ++i)
    if (name[i] != '\0' && refused.find(name[i]) != std::string::npos) return i;
  return std::string::npos;
}

// Answers 1 when the name holds no refused character or the replacement step was taken, and
// otherwise passes on the dialog's result. The name is changed in place.
int CheckFileName(std::string& name, bool isFolder, const std::string& refused) {
  try {
    if (FirstRefusedChar(name, refused) == std::string::npos) return 1;
    if (ReplaceSymbols || !ShowRenameDialog) {
      if (!UnknownSymbols.empty())
        for (char& c : name)
          if (c != '\0' && refused.find(c) != std::string::npos) c = UnknownSymbols[0];
      return 1;
    }
    return ShowRenameDialog(isFolder, name, refused);
  } catch (const std::exception&) {
    // A check that could not be made lets no name through: the file is
    // skipped as when the dialog is closed without a name.
    return 7;
  }
}

// Makes one path component out of any text: slashes, backslashes, controls and broken bytes each
// become '_', and the length ends at 255 bytes or less. Symbols such as ':' and '?' stay;
// TargetFileName deals with those.
std::string SafeFileName(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const size_t n = NameCharLength(name, i);
    if (n == 0 || name[i] == '/' || name[i] == '\\') {
      s += '_';
      ++i;
    } else {
      s.append(name, i, n);
      i += n;
    }
  }
  if (s.empty()) return "_";
  // "." and ".." would name the folder itself or its parent instead of a new entry.
  if (s == ".") return "_";
  if (s == "..") return "__";
  constexpr size_t kMax = 255;
  if (s.size() <= kMax) return s;
  // Cut the base so that base + extension fits, on a UTF-8 character boundary.
  std::string ext;
  const size_t dot = s.rfind('.');
  // An ending longer than 32 bytes, point included, is not treated as an extension and is cut with
  // the rest. A name of 300 bytes ending in ".jpeg" keeps 250 bytes and then the 5 of its
  // extension.
  if (dot != std::string::npos && dot > 0 && s.size() - dot <= 32) ext = s.substr(dot);
  size_t keep = kMax - ext.size();
  while (keep > 0 && (static_cast<unsigned char>(s[keep]) & 0xC0) == 0x80) --keep;
  std::string out = s.substr(0, keep) + ext;
  if (out == "." || out == ".." || out.empty()) out = "_" + ext;
  return out;
}

// Every component passes through SafeFileName first, so "../x" becomes the single name ".._x".
// Empty is returned for an empty folder, for no components and when the result does not lie below
// the folder.
std::string SafeJoinPath(const std::string& folder, const std::vector<std::string>& components) {
  try {
    if (folder.empty()) return {};
    const fs::path base = fs::path(folder).lexically_normal();
    fs::path p = base;
    for (const std::string& c : components) p /= SafeFileName(c);
    const fs::path norm = p.lexically_normal();
    // The joined path must lie below the folder, never on or above it.
    const fs::path rel = norm.lexically_relative(base);
    if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || rel == ".") return {};
    return norm.string();
  } catch (const std::exception&) {
    return {};
  }
}

// ---------------------------------------------------------------- text

int LastPos(const std::string& part, const std::string& text) {
  if (part.empty()) return 0;
  const size_t p = text.rfind(part);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

// Orders runs of digits by value and other characters without regard to case, so "file9" comes
// before "file10". Zero does not mean identical texts: "a01" and "A1" compare as equal.
int CompareNatural(const std::string& a, const std::string& b) {
  try {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      const unsigned char ca = a[i], cb = b[j];
      if (std::isdigit(ca) && std::isdigit(cb)) {
        size_t ei = i, ej = j;
        while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
        while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
        std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
        // Without leading zeros the longer run is the larger number, and runs of equal length
        // compare as text, so numbers of any length work without overflow. A run of zeros alone
        // becomes empty, which min makes possible when no other digit is found.
        na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
        nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
        if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
        if (na != nb) return na < nb ? -1 : 1;
        i = ei;
        j = ej;
        continue;
      }
      const int la = std::tolower(ca), lb = std::tolower(cb);
      if (la != lb) return la < lb ? -1 : 1;
      ++i;
      ++j;
    }
    // All compared parts were equal, so the text with something left over comes second.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

namespace {
// CR, LF and the pair CR LF each count as one break. The result has at least one line, and a text
// that ends in a break gets an empty last line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  lines.push_back(cur);
  return lines;
}
}  // namespace

// Trims each line and reduces a run of empty lines to one: "a", three breaks and "b" come out as
// "a", one empty line and "b".
std::string TrimLines(const std::string& text) {
  try {
    std::string out;
    bool lastEmpty = true;  // empty lines at the start are dropped
    for (const std::string& raw : SplitLines(TrimBlanks(text))) {
      const std::string line = TrimBlanks(raw);
      if (line.empty()) {
        if (lastEmpty) continue;
        lastEmpty = true;
      } else {
        lastEmpty = false;
      }
      if (!out.empty()) out += "\n";
      out += line;
    }
    return TrimBlanks(out);
  } catch (const std::exception&) {
    return {};
  }
}

// Only blanks are merged; tabs and line breaks stay as they are.
std::string CollapseSpaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

void GetTextCounts(const std::string& text, int64_t& lines, int64_t& words, int64_t& characters) {
  lines = words = characters = 0;
  try {
    if (text.empty()) return;
    // Blanks are merged first because the word count below relies on single blanks between words.
    // The characters are counted after this step, so repeated blanks count once and line breaks
    // not at all.
    std::vector<std::string> ls = SplitLines(CollapseSpaces(text));
    // A closing line break ends the last line and does not begin a new one: two lines, each with
    // its break, count as 2.
    if (ls.size() > 1 && (text.back() == '\n' || text.back() == '\r')) ls.pop_back();
    lines = static_cast<int64_t>(ls.size());
    for (const std::string& l : ls) {
      // UTF-8 continuation bytes belong to the character before them.
      characters += std::count_if(l.begin(), l.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; });
      const std::string t = TrimBlanks(l);
      if (t.empty()) continue;
      // One blank separates two words, so "one two three" has two blanks and gives 3. Other white
      // space inside a line does not separate words.
      words += 1 + std::count(t.begin(), t.end(), ' ');
    }
  } catch (const std::exception&) {
  }
}

void AddDetailItem(TDetail& detail, const std::string& caption, const std::string& value) {
  try {
    detail.Items.push_back({caption, value});
  } catch (const std::exception&) {
  }
}

std::string WordToHex4(uint16_t code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", code);
  return buf;
}

// Takes the hexadecimal number of one UTF-16 unit and returns it as UTF-8. Empty for text that is
// no number and for values above FFFF, which would not fit in the unit.
std::string HexToChar(const std::string& text) {
  int64_t v = 0;
  if (text.empty() || !HexToInt64(text, v) || v < 0 || v > 0xFFFF) return {};
  const uint16_t u = static_cast<uint16_t>(v);
  return Utf16ToUtf8(&u, 1);
}

// The prefixes are matched in lower case only, and a single slash at the end is removed.
std::string StripLinkScheme(const std::string& link) {
  std::string s = link;
  if (s.rfind("http://", 0) == 0) s.erase(0, 7);
  if (s.rfind("https://", 0) == 0) s.erase(0, 8);
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// ---------------------------------------------------------------- texts

std::string TextNoFileSystem() {
  return "The drive has no file system that can be analysed. Choose the full analysis to search it.";
}
// The noun, the verb and the pronoun must agree with the count, so 1 gives "1 deleted file is" and
// "its", any other number "files are" and "their".
std::string TextDeletedSizesNotRecorded(int64_t count) {
  return std::to_string(count) + (count == 1 ? " deleted file is" : " deleted files are") +
         " listed empty: the volume no longer records " + (count == 1 ? "its" : "their") + " size.";
}
std::string TextDeletedBlocksNotRecorded(int64_t count) {
  return std::to_string(count) + (count == 1 ? " deleted file is" : " deleted files are") +
         " listed without data: the volume no longer records " + (count == 1 ? "its" : "their") + " blocks.";
}
std::string TextRecordsUnreadable(int64_t count) {
  return std::to_string(count) + (count == 1 ? " live file is" : " live files are") +
         " listed without data: " + (count == 1 ? "its" : "their") + " record could not be read.";
}
// A clause without capital or full stop, to be set into a longer sentence. Reasons without a text
// of their own give an empty one.
std::string TextDataGone(TDataGone why) {
  switch (why) {
    case dgSizeNotRecorded: return "its size is no longer recorded";
    case dgBlocksNotRecorded: return "its blocks are no longer recorded";
    case dgRecordUnreadable: return "its record could not be read";
    default: return {};
  }
}
std::string TextListedWithVolume(const std::string& caption) {
  return "This drive is a device of the volume listed under " + caption + "; its files are listed there.";
}
// The order of the arguments matters: first the older device and its transaction, then the newer
// device and its own.
std::string TextOlderDevice(const std::string& caption, int64_t generation, const std::string& newer,
                            int64_t newest) {
  return "The devices of one volume disagree: " + caption + " holds its state of transaction " +
         std::to_string(generation) + ", " + newer + " that of transaction " + std::to_string(newest) +
         "; the volume is listed from the newer, and the older device's copies are not read.";
}
std::string TextNeedsAdministrator() {
  return "Nothing was found. The program may need administrator rights to read this drive.";
}
std::string TextLostAndFound() { return "Lost and Found"; }
std::string TextLostAndFoundFolder(int64_t number) { return "Folder " + std::to_string(number); }
std::string TextDeepAnalyse() { return "Deep Analysis"; }
std::string TextSystemData() { return "Metadata"; }
