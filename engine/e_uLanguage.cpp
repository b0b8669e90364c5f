#include "engine/e_uLanguage.h"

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
    "", "", "", "", "", "", "", "",
    "Local disk %d",          // 16
    "Removable disk %d",      // 17
    "Disk %d",                // 18
    "", "",
    "Disk %s",                // 21
    "",
    "Unallocated space %d",   // 23
    "", "", "", "", "", "", "", "",
    "System partition %d",    // 32
};

std::string LanguageText(const std::vector<std::string>& section, int index) {
  if (index < 0 || static_cast<size_t>(index) >= section.size()) return {};
  return section[static_cast<size_t>(index)];
}

namespace {
// The one conversion a text may hold, checked so that a language file cannot
// make the formatting read an argument that is not there.
char SingleConversion(const std::string& format) {
  char kind = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%') {
      ++i;
      continue;
    }
    if (kind || i + 1 >= format.size()) return 0;
    kind = format[i + 1];
    ++i;
  }
  return kind;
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
