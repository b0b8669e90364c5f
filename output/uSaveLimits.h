#pragma once
// What every save road shares: how deep a folder tree it follows, how many
// times it asks for another name before it gives a file up, and when a
// target name counts as taken.
#include <filesystem>
#include <string>

constexpr int kMaxSaveDepth = 1024;
constexpr int kMaxNameAsks = 1000;

// A dangling link counts as taken: writing through it would leave the
// target folder.
inline bool PathTaken(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}
