// The thin-pool map: the mapping trees thin_restore writes are walked to
// exactly the mappings thin_dump prints, one device at a time; the run list
// keeps earlier mappings, merges runs that continue each other and covers
// the rest with holes; hostile trees (loops, strangers, overfull nodes,
// endless depth) end.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "containers/lvm_thin.h"
#include "tests/containers/lvm_thin_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_lvm_thin_test {

namespace {

using Bytes = std::vector<uint8_t>;
using Map = std::map<uint64_t, uint64_t>;  // device block -> data block

lvmthin::TThinBlockReader ReaderOf(const Bytes& meta, int64_t blockBytes) {
  return [&meta, blockBytes](uint64_t block, std::vector<uint8_t>& out) {
    if (block >= meta.size() / uint64_t(blockBytes)) return false;
    out.assign(meta.begin() + int64_t(block) * blockBytes, meta.begin() + int64_t(block + 1) * blockBytes);
    return true;
  };
}

// Each device's mappings as thin_dump prints them.
std::map<int, Map> Dump(const std::string& metaPath) {
  std::map<int, Map> out;
  const std::string xml = testkit::Capture("thin_dump " + testkit::ShellQuote(metaPath));
  const std::regex dev("<device dev_id=\"(\\d+)\""), single("<single_mapping origin_block=\"(\\d+)\" data_block=\"(\\d+)\""),
      range("<range_mapping origin_begin=\"(\\d+)\" data_begin=\"(\\d+)\" length=\"(\\d+)\"");
  int current = -1;
  std::istringstream in(xml);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, dev)) current = std::stoi(m[1]);
    else if (std::regex_search(line, m, single)) out[current][std::stoull(m[1])] = std::stoull(m[2]);
    else if (std::regex_search(line, m, range))
      for (uint64_t i = 0; i < std::stoull(m[3]); ++i) out[current][std::stoull(m[1]) + i] = std::stoull(m[2]) + i;
  }
  return out;
}

TEST(LvmThin, TheWalkOfEachDeviceIsWhatThinDumpPrints) {
  const std::string dir = testkit::TempDir("lvm_thin");
  // A source with some zero blocks, so that the devices map unevenly.
  Bytes src = testkit::RandomBytes(size_t(400 * lvmthinfix::kBlock), 5);
  for (int64_t b = 0; b < 400; b += 3) std::memset(&src[size_t(b * lvmthinfix::kBlock)], 0, size_t(lvmthinfix::kBlock));
  const lvmthinfix::Pool pool = lvmthinfix::Make(src, 420 * lvmthinfix::kBlock, dir);
  const std::map<int, Map> dump = Dump(dir + "/meta.img");
  ASSERT_EQ(dump.size(), 2u);

  lvmthin::TThinSuperblock super;
  ASSERT_TRUE(lvmthin::ReadThinSuperblock(TBytesView(pool.meta), super));
  EXPECT_EQ(super.DataBlockSectors, uint32_t(lvmthinfix::kBlockSectors));
  const int64_t M = int64_t(super.MetaBlockSectors) * 512;
  for (const auto& [device, want] : dump) {
    Map got;
    EXPECT_TRUE(lvmthin::WalkThinDevice(ReaderOf(pool.meta, M), super.MappingRoot, uint64_t(device), 1 << 20,
                                        [&](uint64_t k, uint64_t v) { got[k] = v >> 24; }));
    EXPECT_EQ(got, want) << "device " << device;
  }
  Map none;
  EXPECT_FALSE(lvmthin::WalkThinDevice(ReaderOf(pool.meta, M), super.MappingRoot, 3, 1 << 20,
                                       [&](uint64_t k, uint64_t v) { none[k] = v; }));
  EXPECT_TRUE(none.empty());
  // A wrong signature is no superblock.
  Bytes bad = pool.meta;
  bad[32] ^= 1;
  EXPECT_FALSE(lvmthin::ReadThinSuperblock(TBytesView(bad), super));
}

TEST(LvmThin, RunsKeepEarlierMappingsAndMergeContinuations) {
  using Items = std::vector<TLVMThinItem>;
  struct Row {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> mappings;  // key, data block
    Items want;                                          // with D = 8
  } rows[] = {
      {"runs that continue each other merge", {{0, 5}, {1, 6}, {2, 7}}, {{0, 40, 24}}},
      {"merged from both sides", {{0, 5}, {2, 7}, {1, 6}}, {{0, 40, 24}}},
      {"not continuing on the data volume", {{0, 5}, {1, 9}}, {{0, 40, 8}, {8, 72, 8}}},
      {"the same block twice: the first counts", {{3, 1}, {3, 2}}, {{24, 8, 8}}},
      {"out of order", {{4, 0}, {1, 3}}, {{8, 24, 8}, {32, 0, 8}}},
      {"a key past the sector range is dropped", {{uint64_t(1) << 62, 1}}, {}},
  };
  for (const Row& r : rows) {
    Items items;
    for (const auto& [k, b] : r.mappings) lvmthin::AddThinMapping(items, k, b << 24 | 0x123, 8);
    ASSERT_EQ(items.size(), r.want.size()) << r.name;
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].OffsetSector, r.want[i].OffsetSector) << r.name;
      EXPECT_EQ(items[i].FirstSector, r.want[i].FirstSector) << r.name;
      EXPECT_EQ(items[i].SectorCount, r.want[i].SectorCount) << r.name;
    }
  }
  // A later run that overlaps an earlier one only fills what is left.
  Items items{{0, 100, 16}};
  lvmthin::InsertThinItem(items, {8, 500, 16}, 1);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].OffsetSector, 16);
  EXPECT_EQ(items[1].FirstSector, 508);
  EXPECT_EQ(items[1].SectorCount, 8);

  lvmthin::FillThinHoles(items, 40);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2].OffsetSector, 24);
  EXPECT_EQ(items[2].FirstSector, -1);
  EXPECT_EQ(items[2].SectorCount, 16);
  EXPECT_EQ(lvmthin::FindThinItem(items, 20), 1);
  EXPECT_EQ(lvmthin::FindThinItem(items, 40), -1);
  Items empty;
  lvmthin::FillThinHoles(empty, 10);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].FirstSector, -1);
}

// A metadata image of 4 KiB blocks with hand-made nodes.
struct Nodes {
  Bytes meta = Bytes(64 * 4096, 0);
  void Node(uint64_t block, bool leaf, std::vector<std::pair<uint64_t, uint64_t>> entries, uint32_t max = 20,
            uint32_t stored = 0, uint64_t own = UINT64_MAX) {
    uint8_t* p = &meta[size_t(block * 4096)];
    auto le = [](uint8_t* at, uint64_t v, int n) {
      for (int i = 0; i < n; ++i) at[i] = uint8_t(v >> (8 * i));
    };
    le(p + 4, leaf ? 2 : 1, 4);
    le(p + 8, own == UINT64_MAX ? block : own, 8);
    le(p + 16, stored ? stored : uint32_t(entries.size()), 4);
    le(p + 20, max, 4);
    le(p + 24, 8, 4);
    for (size_t e = 0; e < entries.size(); ++e) {
      le(p + 32 + 8 * e, entries[e].first, 8);
      le(p + 32 + 8 * max + 8 * e, entries[e].second, 8);
    }
  }
  std::vector<uint64_t> Walk(uint64_t root, uint64_t device) const {
    std::vector<uint64_t> keys;
    lvmthin::WalkThinDevice(ReaderOf(meta, 4096), root, device, 1 << 20, [&](uint64_t k, uint64_t) { keys.push_back(k); });
    return keys;
  }
};

TEST(LvmThin, HostileTreesEnd) {
  struct Row {
    const char* name;
    std::function<void(Nodes&)> build;
    std::vector<uint64_t> keys;
  } rows[] = {
      {"a node that points at itself",
       [](Nodes& n) {
         n.Node(1, true, {{7, 2}});
         n.Node(2, false, {{0, 2}, {5, 3}});
         n.Node(3, true, {{5, 0}});
       },
       {5}},
      {"a node that names another block is skipped with its subtree",
       [](Nodes& n) {
         n.Node(1, true, {{7, 2}});
         n.Node(2, false, {{0, 3}, {9, 4}});
         n.Node(3, true, {{1, 0}}, 20, 0, 30);
         n.Node(4, true, {{9, 0}});
       },
       {9}},
      {"an entry count past the slots is cut to the slots",
       [](Nodes& n) {
         n.Node(1, true, {{7, 2}});
         n.Node(2, true, {{4, 0}, {6, 0}}, 4, 100000);
       },
       {4, 6, 0, 0}},
      {"keys that would overrun the block: the node is refused",
       [](Nodes& n) {
         n.Node(1, true, {{7, 2}});
         n.Node(2, true, {{4, 0}}, 600);
       },
       {}},
      {"a chain deeper than any real tree",
       [](Nodes& n) {
         n.Node(1, true, {{7, 2}});
         for (uint64_t b = 2; b < 60; ++b) n.Node(b, false, {{0, b + 1}});
         n.Node(60, true, {{1, 0}});
       },
       {}},
      {"a block past the metadata's end", [](Nodes& n) { n.Node(1, true, {{7, 5000}}); }, {}},
  };
  for (const Row& r : rows) {
    Nodes n;
    r.build(n);
    EXPECT_EQ(n.Walk(1, 7), r.keys) << r.name;
  }
}

}  // namespace

}  // namespace qmt_lvm_thin_test
