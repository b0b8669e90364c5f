#pragma once
// What the XFS tests share: the volumes mkfs.xfs -p makes of the shared
// source tree, xfs_db over them, and big-endian fields written by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace xfs_test {

inline std::string SourceTree() {
  return testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
}

inline std::string Image(const std::string& variant) {
  return testkit::Fixture("xfs/" + variant + ".img", "bash " + testkit::SourcePath("tests/fixtures/make_xfs.sh") +
                                                         " \"$OUT\" '" + SourceTree() + "' " + variant);
}

// xfs_db run read-only (or in expert mode) over an image.
inline std::string XfsDb(const std::string& img, const std::vector<std::string>& cmds, bool write = false) {
  std::string c = write ? "xfs_db -x" : "xfs_db -r";
  for (const auto& s : cmds) c += " -c " + testkit::ShellQuote(s);
  return testkit::Capture(c + " " + testkit::ShellQuote(img) + " 2>/dev/null");
}

inline int64_t FirstNumber(const std::string& text, const std::string& after) {
  const auto p = text.find(after);
  if (p == std::string::npos) return -1;
  return std::stoll(text.substr(p + after.size()), nullptr, 0);
}

inline void PutBE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

}  // namespace xfs_test
