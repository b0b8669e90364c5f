#pragma once
// Path and text helpers of the virtual-disk readers. Container files name
// their extents and parents by text inside them; ResolveInside decides which
// of those names may be opened at all, TVM::OpenFile then reads only regular files.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vmpath {

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The name after the last "/".
inline std::string FileName(const std::string& path) {
  const size_t p = path.find_last_of('/');
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The folder before the last "/" ("" for a bare name, "/" for the root).
inline std::string Folder(const std::string& path) {
  const size_t p = path.find_last_of('/');
  if (p == std::string::npos) return {};
  return p == 0 ? std::string("/") : path.substr(0, p);
}

// The extension with its dot, as written ("" when none).
inline std::string Extension(const std::string& path) {
  const std::string name = FileName(path);
  const size_t p = name.find_last_of('.');
  return p == std::string::npos ? std::string() : name.substr(p);
}

// A name from a container joined to the folder of the file that names it;
// an absolute name stays. Windows separators are taken as "/".
inline std::string Combine(const std::string& folder, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name[0] == '/') return name;
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      if (!cur.empty()) lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

inline bool ContainsNoCase(const std::string& text, const std::string& what) {
  return Lower(text).find(Lower(what)) != std::string::npos;
}

// A text that is a whole decimal number (an optional sign, then digits).
inline bool IsInteger(const std::string& s) {
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size() || s.size() - i > 18) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

namespace detail {
inline std::string ResolveInside(const std::string& folder, const std::string& name, bool wantFolder) {
  namespace fs = std::filesystem;
  if (name.empty() || name.find('\0') != std::string::npos) return {};
  const std::string base = folder.empty() ? std::string(".") : folder;
  const fs::path joined = fs::path(Combine(base, name)).lexically_normal();
  std::error_code ec;
  const fs::path root = fs::canonical(base, ec);
  if (ec) return {};
  const fs::path real = fs::canonical(joined, ec);
  if (ec) return {};
  const std::string r = root.string(), t = real.string();
  const bool inside = t.size() > r.size() && t.compare(0, r.size(), r) == 0 &&
                      (r.back() == '/' || t[r.size()] == '/');
  if (!inside) return {};
  struct stat st {};
  if (::stat(t.c_str(), &st) != 0 || !(wantFolder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) return {};
  std::string out = joined.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}
}  // namespace detail

// A parent or extent name from inside a container (or a machine file),
// taken only where it stays in the folder of the file that names it (or a
// subfolder) and names a regular file there, links resolved. The joined,
// lexically normal path (the form folder listings use), or "" when the name
// leads elsewhere or to nothing readable. Such a name is outside input:
// "..", an absolute path to another folder or a link out of the folder must
// never steer a read.
inline std::string ResolveInside(const std::string& folder, const std::string& name) {
  return detail::ResolveInside(folder, name, false);
}

// The same for a folder a machine file names (a snapshot folder).
inline std::string ResolveFolderInside(const std::string& folder, const std::string& name) {
  return detail::ResolveInside(folder, name, true);
}

// A parent or extent name from inside a container, followed wherever it
// points: joined to the folder of the file that names it (an absolute name
// stays), links resolved, and taken only where it ends at a regular file, so
// a name can never lead a read to a device, a pipe or a folder. The joined,
// lexically normal path, or "" with the reason in `why`.
inline std::string ResolveFile(const std::string& folder, const std::string& name, std::string& why) {
  namespace fs = std::filesystem;
  why.clear();
  if (Trim(name).empty() || name.find('\0') != std::string::npos) {
    why = "no usable name";
    return {};
  }
  const fs::path joined = fs::path(Combine(folder.empty() ? std::string(".") : folder, name)).lexically_normal();
  struct stat st {};
  if (::stat(joined.c_str(), &st) != 0) {
    why = "not found";
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
    return {};
  }
  std::string out = joined.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Whether a machine file (XML, a snapshot list) is a regular file small
// enough to be read whole: such files are kilobytes, a huge one is not one.
inline bool IsSmallFile(const std::string& path, uintmax_t limit = 16u << 20) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) <= limit;
}

}  // namespace vmpath
