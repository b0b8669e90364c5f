/*
 * Keeps settings as an ordered list of sections, each with an ordered list of key and value
 * strings, and converts to numbers only on access. Parse fills the list from text and ToText turns
 * it back, with Load and Save wrapping them in file access. The typed readers go through Value and
 * the typed writers through WriteString, so lookup and replacement rules live in one place. Names
 * match without regard to ASCII case, and nothing reaches the disk until Save is called.
 */
#include "kit/uIniFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>

namespace {

// Settings and language files are a few KiB; anything far larger is not ours.
constexpr std::streamoff MAX_INI_BYTES = 16 * 1024 * 1024;

// Folds only a to z, by subtracting 32 ('k' 107 becomes 'K' 75). Bytes of multi-byte UTF-8
// characters are compared exactly, so accented letters that differ in case are different names.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The cast to unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
// count as blanks and be cut off.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// to_chars ignores the locale and gives the shortest text that reads back the same, so 0.1 is
// stored as "0.1". Infinity and NaN are stored as 0, since IniTextToFloat would refuse them.
std::string FloatToIniText(double value) {
  if (!std::isfinite(value)) value = 0;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  if (r.ec != std::errc()) return "0";
  return std::string(buf, r.ptr);
}

// Leaves value untouched on failure. The whole text must convert: "1,5" becomes "1.5" and is read,
// while "1,234.5" becomes "1.234.5", stops at the second point and is refused.
bool IniTextToFloat(const std::string& text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  for (char& c : t)
    if (c == ',') c = '.';
  const char* b = t.data();
  const char* e = t.data() + t.size();
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (*b == '+') ++b;
  double v = 0;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool TIniFile::Load(const std::string& path) {
  // Cleared before anything can fail, so a failed load never leaves the values of an earlier file
  // behind.
  sections_.clear();
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > MAX_INI_BYTES) return false;
    in.seekg(0);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), size);
    // Cuts the buffer to the bytes really read, or a short read would leave zero bytes at the end
    // of the text.
    text.resize(static_cast<size_t>(in.gcount()));
    Parse(text);
    return true;
  } catch (const std::exception&) {
    // The streams and the text may run out of memory: the file reads as
    // absent, as one that could not be opened does.
    sections_.clear();
    return false;
  }
}

void TIniFile::Parse(const std::string& text) {
  sections_.clear();
  size_t pos = 0;
  // A byte-order mark written by an editor is not part of the first line.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  // Points into sections_, which may move its elements when it grows. It stays valid because it is
  // set again right after the push_back below.
  Section* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      const size_t close = t.find(']');
      // A heading without its closing bracket is ignored, and the keys after it go to the section
      // already open.
      if (close == std::string::npos) continue;
      const std::string name = Trim(t.substr(1, close - 1));
      // A section that appears twice is continued, not duplicated, so its keys end up in a single
      // list.
      current = Find(name);
      if (!current) {
        sections_.push_back({name, {}});
        current = &sections_.back();
      }
      continue;
    }
    // Only the first equals sign separates: "a=b=c" gives key "a" and value "b=c". Lines before
    // the first heading are dropped.
    const size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    std::string value = Trim(line.substr(eq + 1));
    bool known = false;
    for (auto& kv : current->keys)
      if (SameName(kv.first, key)) {  // the first of repeated keys wins, as with the Windows routines
        known = true;
        break;
      }
    if (!known) current->keys.emplace_back(key, std::move(value));
  }
}

// Comments and unrecognised lines were not kept by Parse, so loading and saving a file removes
// them. Sections and keys keep their order.
std::string TIniFile::ToText() const {
  std::ostringstream out;
  bool first = true;
  for (const auto& s : sections_) {
    if (!first) out << "\n";
    first = false;
    out << "[" << s.name << "]\n";
    for (const auto& kv : s.keys) out << kv.first << "=" << kv.second << "\n";
  }
  return out.str();
}

// Writes to a neighbouring ".new" file and renames it over the target. The inner block ends before
// the rename so that the stream is closed by then.
bool TIniFile::Save(const std::string& path) const {
  const std::string tmp = path + ".new";
  try {
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) return false;
      const std::string text = ToText();
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      // Flushed before the check so that a write error still held back by the buffer, such as a
      // full disk, shows in the stream state.
      out.flush();
      if (!out) {
        out.close();
        std::remove(tmp.c_str());
        return false;
      }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
      std::remove(tmp.c_str());
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // The old file stays as it was; the half-written one goes.
    std::remove(tmp.c_str());
    return false;
  }
}

TIniFile::Section* TIniFile::Find(const std::string& section) {
  for (auto& s : sections_)
    if (SameName(s.name, section)) return &s;
  return nullptr;
}

const TIniFile::Section* TIniFile::Find(const std::string& section) const {
  for (const auto& s : sections_)
    if (SameName(s.name, section)) return &s;
  return nullptr;
}

bool TIniFile::HasSection(const std::string& section) const { return Find(section) != nullptr; }

std::optional<std::string> TIniFile::Value(const std::string& section,
                                           const std::string& key) const {
  const Section* s = Find(section);
  if (!s) return std::nullopt;
  for (const auto& kv : s->keys)
    if (SameName(kv.first, key)) return kv.second;
  return std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
  auto v = Value(section, key);
  return v ? *v : def;
}

// Trailing characters and overflow both give the default: "12abc" stops before the end, and a
// number beyond long long sets an error code.
long long TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                long long def) const {
  auto v = Value(section, key);
  if (!v) return def;
  const std::string t = Trim(*v);
  if (t.empty()) return def;
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  long long n = 0;
  auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr != e) return def;
  return n;
}

// Only numbers count, so a value such as "true" does not convert and gives def.
bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const std::string& section, const std::string& key, double def) const {
  auto v = Value(section, key);
  double d = def;
  if (v && IniTextToFloat(*v, d)) return d;
  return def;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  // A line break inside a value would start a new line of the file.
  std::string clean;
  clean.reserve(value.size());
  for (char c : value) clean.push_back(c == '\r' || c == '\n' ? ' ' : c);
  Section* s = Find(section);
  if (!s) {
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  // An existing key keeps its place and its spelling, and only the value changes. This also keeps
  // keys unique within a section.
  for (auto& kv : s->keys)
    if (SameName(kv.first, key)) {
      kv.second = clean;
      return;
    }
  s->keys.emplace_back(key, clean);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, long long value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
  WriteString(section, key, FloatToIniText(value));
}

void TIniFile::DeleteKey(const std::string& section, const std::string& key) {
  Section* s = Find(section);
  if (!s) return;
  for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
    if (SameName(it->first, key)) {
      // erase invalidates the iterator, so the loop must be left at once.
      s->keys.erase(it);
      return;
    }
}
