#include "engine/e_uLanguage.h"

#include "engine/e_uTexts.h"

#include <clocale>
#include <cstdio>

std::vector<std::string> e_Drives = {
    "Local volumes",          // 0
    "Physical disks",         // 1
    "Found partitions",       // 2
    "Mounted images",         // 3
    "Removable volumes",      // 4
    "Floppy disk",            // 5
    "Local disk",             // 6
    "Removable disk",         // 7
    "Mounted partition",      // 8
    "Hard disk",              // 9
    "Removable drive",        // 10
    "Disk image",             // 11
    "Virtual disk",           // 12
    "Virtual partition",      // 13
    "%s partition",           // 14
    "%s partition %d",        // 15
    "Local disk %d",          // 16
    "Removable disk %d",      // 17
    "Disk %d",                // 18
    "Virtual partition %d",   // 19
    "Partition %d",           // 20
    "Disk %s",                // 21
    "%s volume %s",           // 22
    "Unallocated space %d",   // 23
    "Dynamic",                // 24
    "", "", "",
    "Free size",              // 28
    "File system",            // 29
    "", "",
    "System partition %d",    // 32
    "Boot",                   // 33
    "Primary",                // 34
    "Logical",                // 35
    "EFI system",             // 36
    "Recovery",               // 37
    "APFS container",         // 38
    "APFS container %d",      // 39
    "", "",
    "%d volumes",             // 42
    "%s",                     // 43: size of a volume without a known file system
    "Found partition %s",     // 44
};

std::vector<std::string> e_Raid = [] {
  std::vector<std::string> t(38);
  t[0] = "RAID disks";
  t[1] = "RAID volumes";
  t[2] = "RAID disk";
  t[3] = "RAID %d";
  t[4] = "RAID volume";
  t[5] = "JBOD disk";
  t[6] = "JBOD %d";
  t[7] = "JBOD volume";
  t[8] = "None";
  t[9] = "Unknown";
  t[10] = "Detect automatically";
  t[12] = "Good";
  t[13] = "Recoverable";
  t[14] = "Broken";
  t[15] = "%s, files in root: %s";
  t[16] = "Missing disk";
  t[32] = "Standard";
  t[33] = "4-byte reversed";
  return t;
}();

std::vector<std::string> e_General = {
    "bytes", "KB", "MB", "GB", "TB",  // 0..4
    "", "", "", "",
    "Desktop",         // 9
    "Custom folders",  // 10
    "Documents",       // 11
    "Pictures",        // 12
    "Music",           // 13
    "Videos",          // 14
    "This computer",   // 15
    "",
    "Lost and found",  // 17
    "Deep analysis",   // 18
    "System data",     // 19
    "Placing the found records",  // 20
    "", "",
    "Downloads",       // 23
};

std::vector<std::string> e_Files = {
    "", "", "", "", "",
    "Read-only",   // 5
    "Hidden",      // 6
    "System",      // 7
    "Archive",     // 8
    "Compressed",  // 9
    "Encrypted",   // 10
};

std::vector<std::string> e_Message = {
    "", "", "", "", "", "", "", "",
    "The file \"%s\" is empty or cannot be read.",  // 8
    "", "",
    "Close \"%s\"?",              // 11
    "Close the selected disks?",  // 12
    "", "",
    "The file \"%s\" is already mounted.",  // 15
};

std::vector<std::string> s_Properties = {
    "", "", "", "",
    "Unknown",  // 4
};

namespace {
// The name a built-in table has in the language files.
const char* SectionName(const std::vector<std::string>& section) {
  if (&section == &e_Drives) return "e_Drives";
  if (&section == &e_Raid) return "e_Raid";
  if (&section == &e_General) return "e_General";
  if (&section == &e_Files) return "e_Files";
  if (&section == &e_Message) return "e_Message";
  if (&section == &s_Properties) return "s_Properties";
  return nullptr;
}
}  // namespace

std::string LanguageText(const std::vector<std::string>& section, int index) {
  if (index < 0) return {};
  // The language the user chose speaks first; a text its file lacks stays
  // the built-in English one rather than going blank.
  if (const char* name = SectionName(section)) {
    std::string loaded = GetText(name, index);
    if (!loaded.empty()) return loaded;
  }
  if (static_cast<size_t>(index) >= section.size()) return {};
  return section[static_cast<size_t>(index)];
}

namespace {
// The one conversion a text may hold, checked so that a language file cannot
// make the formatting read an argument that is not there.
// The conversions of a text in order ("sd" for "%s ... %d"); a text whose
// last % stands alone has none that can be trusted.
std::string Conversions(const std::string& format) {
  std::string kinds;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 >= format.size()) return "?";
    if (format[i + 1] != '%') kinds += format[i + 1];
    ++i;
  }
  return kinds;
}

char SingleConversion(const std::string& format) {
  const std::string kinds = Conversions(format);
  return kinds.size() == 1 ? kinds[0] : 0;
}
}  // namespace

std::string FormatLanguageText(const std::string& format, int value) {
  if (SingleConversion(format) != 'd') return format;
  char buf[512];
  std::snprintf(buf, sizeof buf, format.c_str(), value);
  return buf;
}

std::string FormatLanguageText(const std::string& format, const std::string& value) {
  if (SingleConversion(format) != 's') return format;
  char buf[1024];
  std::snprintf(buf, sizeof buf, format.c_str(), value.c_str());
  return buf;
}

std::string FormatLanguageText(const std::string& format, const std::string& text, int value) {
  if (Conversions(format) != "sd") return format;
  char buf[1024];
  std::snprintf(buf, sizeof buf, format.c_str(), text.c_str(), value);
  return buf;
}

std::string ThousandsSeparator() {
  // The C and POSIX locales name none; the interface's number texts (Qt's
  // locale) group with a comma there, and every number of one session
  // must read alike.
  if (const std::lconv* lc = std::localeconv(); lc && lc->thousands_sep && *lc->thousands_sep)
    return lc->thousands_sep;
  return ",";
}

std::string FormatThousands(int64_t value) {
  const std::string sep = ThousandsSeparator();
  // The magnitude as unsigned, so the smallest int64 has one too.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const std::string digits = std::to_string(mag);
  std::string out = value < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    out += digits[i];
    const size_t left = digits.size() - i - 1;
    if (left > 0 && left % 3 == 0) out += sep;
  }
  return out;
}

std::string FormatText(const std::string& format, std::initializer_list<std::string> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char f = format[i + 1];
      if (f == 's' || f == 'd') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
      if (f == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

