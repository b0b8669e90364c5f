#pragma once
// Path and text helpers of the virtual-disk readers. Container files name
// their extents and parents by text inside them; InsideFolder decides which
// of those names may be opened at all, TVM::OpenFile then reads only regular files.
#include <algorithm>
#include <cctype>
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

// A file named inside a container, as a path under the container's own
// folder; "" when the name leads anywhere else (an absolute name elsewhere,
// ".." out of the folder, a link that points out) or to anything but a
// regular file. A descriptor is outside input: without this, "/etc/passwd"
// or "../../x-flat.vmdk" would be read and shown as the examined disk's data.
inline std::string InsideFolder(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  try {
    if (folder.empty() || name.empty()) return {};
    const std::string joined = fs::path(Combine(folder, name)).lexically_normal().string();
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec) return {};
    const fs::path real = fs::canonical(joined, ec);
    if (ec || !fs::is_regular_file(real, ec)) return {};
    const fs::path rel = real.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") return {};
    return joined;
  } catch (...) {
    return {};
  }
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

}  // namespace vmpath
