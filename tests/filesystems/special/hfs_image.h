#pragma once
// The HFS+ volumes of the reader's tests: xorriso writes the shared source
// tree as an HFS+ volume, and a small generator here changes copies of it
// in memory (header fields, journal, extents overflow file).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testkit.h"

namespace hfs_test {

// The shared Linux source tree and a file with a one-character name.
inline std::string SourceTree() {
  return testkit::Fixture(
      "hfs_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") +
                      " \"$OUT\" && printf 'one' > \"$OUT/a\" && touch -d '2020-01-02 03:04:05 UTC' \"$OUT/a\"");
}

inline std::string Image(int block) {
  return testkit::Fixture("hfs/b" + std::to_string(block) + ".img",
                          "bash " + testkit::SourcePath("tests/fixtures/make_hfs.sh") + " \"$OUT\" '" + SourceTree() +
                              "' " + std::to_string(block));
}

// Source files by the path HFS+ stores: names decomposed (NFD).
inline std::map<std::string, std::string> SourceByStoredPath() {
  const std::string out = testkit::Capture(
      "python3 -c 'import os,sys,unicodedata\nfor r,ds,fs in os.walk(sys.argv[1]):\n for f in fs:\n  p=os.path.join(r,f)\n  "
      "print(unicodedata.normalize(\"NFD\",os.path.relpath(p,sys.argv[1]))+\"\\t\"+p)' " +
      testkit::ShellQuote(SourceTree()));
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

struct FlsEntry {
  bool folder = false;
  int64_t id = 0;
};
// What fls lists, without the special files; deleted entries are marked *.
inline std::map<std::string, FlsEntry> Fls(const std::string& img) {
  std::istringstream in(testkit::Capture("fls -r -p -f hfs " + testkit::ShellQuote(img)));
  std::map<std::string, FlsEntry> m;
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    const std::string path = line.substr(tab + 1);
    if (path.empty() || path[0] == '$') continue;
    const auto colon = line.rfind(':', tab);
    const auto space = line.rfind(' ', colon);
    m[path] = {line[0] == 'd', std::stoll(line.substr(space + 1, colon - space - 1))};
  }
  return m;
}

inline uint64_t GetBE(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
  return v;
}
inline void PutBE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}
inline void PutLE(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// The generator: a volume image in memory and the structures it changes.
struct Volume {
  std::vector<uint8_t> b;
  uint32_t bs = 0, total = 0;
  uint64_t catalog = 0;  // byte of the catalog's first extent
  uint32_t nodeSize = 0;

  explicit Volume(const std::string& path) : b(testkit::ReadFile(path)) {
    bs = static_cast<uint32_t>(GetBE(b, 1024 + 40, 4));
    total = static_cast<uint32_t>(GetBE(b, 1024 + 44, 4));
    catalog = GetBE(b, 1024 + 272 + 16, 4) * bs;
    nodeSize = static_cast<uint32_t>(GetBE(b, catalog + 14 + 18, 2));
  }
  void Save(const std::string& path) const { testkit::WriteFile(path, b.data(), b.size()); }
  size_t Node(uint32_t n) const { return catalog + size_t{n} * nodeSize; }
  uint32_t NodeCount() const { return static_cast<uint32_t>(GetBE(b, 1024 + 272 + 20, 4) * bs / nodeSize); }
  // Offset of record r of a node, through the node's offset table.
  size_t Record(size_t node, int r) const { return node + GetBE(b, node + nodeSize - 2 * (r + 1), 2); }
  // The ASCII name of a catalog key at a record.
  std::string KeyName(size_t rec) const {
    std::string s;
    const size_t n = GetBE(b, rec + 6, 2);
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(b.at(rec + 8 + 2 * i + 1));
    return s;
  }
  size_t Body(size_t rec) const { return rec + 2 + GetBE(b, rec, 2); }
  // The leaf node and record of the file record named `name`.
  bool FindFile(const std::string& name, size_t& node, size_t& rec) const {
    for (uint32_t n = 1; n < NodeCount(); ++n) {
      node = Node(n);
      if (static_cast<int8_t>(b[node + 8]) != -1) continue;
      for (int r = 0; r < static_cast<int>(GetBE(b, node + 10, 2)); ++r) {
        rec = Record(node, r);
        if (KeyName(rec) == name && GetBE(b, Body(rec), 2) == 2) return true;
      }
    }
    return false;
  }
  // Adds blocks at the end: the alternate header moves to the new end.
  uint32_t Grow(uint32_t blocks) {
    const uint32_t first = total;
    total += blocks;
    std::fill(b.end() - 1024, b.end(), 0);
    b.resize(size_t{total} * bs, 0);
    PutBE(b, 1024 + 44, total, 4);
    std::copy_n(b.begin() + 1024, 512, b.end() - 1024);
    return first;
  }
  void SyncAlternate() { std::copy_n(b.begin() + 1024, 512, b.end() - 1024); }
  // An extents overflow file of one block: header node 0 and one leaf node
  // 1 of 512 bytes holding the given records (file ID, start block, extents).
  struct OverflowRecord {
    uint32_t fileID, startBlock;
    std::vector<std::pair<uint32_t, uint32_t>> extents;
  };
  void WriteOverflowTree(const std::vector<OverflowRecord>& records) {
    const uint32_t block = Grow(1);
    const size_t at = size_t{block} * bs;
    const uint32_t ns = 512;
    // Header node.
    b[at + 8] = 1;
    PutBE(b, at + 10, 3, 2);
    PutBE(b, at + 14 + 0, 1, 2);                   // depth
    PutBE(b, at + 14 + 2, 1, 4);                   // root
    PutBE(b, at + 14 + 6, records.size(), 4);      // leaf records
    PutBE(b, at + 14 + 10, 1, 4);                  // first leaf
    PutBE(b, at + 14 + 14, 1, 4);                  // last leaf
    PutBE(b, at + 14 + 18, ns, 2);                 // node size
    PutBE(b, at + 14 + 20, 10, 2);                 // max key length
    PutBE(b, at + 14 + 22, bs / ns, 4);            // total nodes
    PutBE(b, at + 14 + 38, 2 | 4, 4);              // big keys, variable index keys
    // Leaf node.
    const size_t leaf = at + ns;
    b[leaf + 8] = 0xFF;
    b[leaf + 9] = 1;
    PutBE(b, leaf + 10, records.size(), 2);
    size_t p = 14;
    for (size_t r = 0; r < records.size(); ++r) {
      PutBE(b, leaf + ns - 2 * (r + 1), p, 2);
      PutBE(b, leaf + p, 10, 2);
      PutBE(b, leaf + p + 4, records[r].fileID, 4);
      PutBE(b, leaf + p + 8, records[r].startBlock, 4);
      for (size_t k = 0; k < records[r].extents.size(); ++k) {
        PutBE(b, leaf + p + 12 + 8 * k, records[r].extents[k].first, 4);
        PutBE(b, leaf + p + 16 + 8 * k, records[r].extents[k].second, 4);
      }
      p += 12 + 64;
    }
    PutBE(b, leaf + ns - 2 * (records.size() + 1), p, 2);
    // The volume header's extents file fork.
    const size_t fork = 1024 + 192;
    std::fill_n(b.begin() + fork, 80, 0);
    PutBE(b, fork, bs, 8);
    PutBE(b, fork + 12, 1, 4);
    PutBE(b, fork + 16, block, 4);
    PutBE(b, fork + 20, 1, 4);
    SyncAlternate();
  }
  // Writes a fork's first eight extents into a fork record at `fork`.
  void PutForkExtents(size_t fork, const std::vector<std::pair<uint32_t, uint32_t>>& extents) {
    std::fill_n(b.begin() + fork + 16, 64, 0);
    for (size_t k = 0; k < extents.size() && k < 8; ++k) {
      PutBE(b, fork + 16 + 8 * k, extents[k].first, 4);
      PutBE(b, fork + 20 + 8 * k, extents[k].second, 4);
    }
  }
};

}  // namespace hfs_test
