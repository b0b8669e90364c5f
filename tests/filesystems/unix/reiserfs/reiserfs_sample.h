#pragma once
// The sample volume the ReiserFS tests share: a volume made by mkreiserfs,
// filled by the generator with files of every data layout, a folder spread
// over several leaves, and a journal transaction that logged an older leaf
// (naming a since-removed file), a copy of a live leaf and a superblock.
#include <map>
#include <string>
#include <vector>

#include "tests/filesystems/unix/reiserfs/reiserfs_image.h"
#include "tests/support/testkit.h"

namespace reiser_sample {

struct Expected {
  std::vector<uint8_t> data;
  bool folder = false, deleted = false;
  uint32_t mtime = 0;
};

struct Sample {
  std::vector<uint8_t> image;
  std::map<std::string, Expected> files;  // by path
  uint32_t bs = 4096;
  std::vector<uint32_t> leaves;
  uint32_t journal = 0;
  uint32_t removedLeaf = 0;  // the journal block of the older leaf
};

inline std::string EmptyVolume(const std::string& variant) {
  return testkit::Fixture("reiserfs/empty-" + variant + ".img",
                          "bash " + testkit::SourcePath("tests/fixtures/make_reiserfs.sh") + " \"$OUT\" " + variant);
}

inline reiser_gen::Times T(uint32_t base) { return {base + 1, base + 2, base + 3}; }

// Folder "many" holds this many files, too many names for one leaf.
constexpr int kMany = 300;

// The sample written into an empty volume's bytes.
inline Sample Make(std::vector<uint8_t> empty, bool withJournal = true, int manyFiles = kMany) {
  using namespace reiser_gen;
  Sample s;
  Volume v(std::move(empty));
  s.bs = v.bs;
  s.journal = v.journal;
  const uint32_t bs = v.bs;
  std::vector<Entry> root{{".", 1, 2}, {"..", 0, 1}};
  auto file = [&](const std::string& name, uint32_t oid, std::vector<uint8_t> data, bool tail,
                  std::vector<size_t> holes = {}, bool oldSD = false) {
    v.StatData(2, oid, false, data.size(), T(1600000000 + oid), oldSD);
    v.FileData(2, oid, data, tail, holes, oldSD);
    for (size_t h : holes) std::fill(data.begin() + static_cast<long>(h * bs), data.begin() + static_cast<long>((h + 1) * bs), 0);
    root.push_back({name, 2, oid});
    s.files[name] = {data, false, false, 1600000000 + oid + 2};
  };
  file("tail.txt", 5, testkit::RandomBytes(300, 5), true);
  file("blocks.bin", 6, testkit::RandomBytes(2 * bs, 6), false);
  file("both.dat", 7, testkit::RandomBytes(2 * bs + 100, 7), true);
  file("hole.bin", 8, testkit::RandomBytes(3 * bs, 8), false, {1});
  file("old.txt", 9, testkit::RandomBytes(50, 9), true, {}, true);
  // A folder whose entries need several directory items in several leaves.
  root.push_back({"many", 2, 10});
  v.StatData(2, 10, true, 0, T(1500000000));
  s.files["many"] = {{}, true, false, 1500000002};
  std::vector<Entry> many{{".", 2, 10}, {"..", 1, 2}};
  for (int i = 0; i < manyFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f_%04d.txt", i);
    const uint32_t oid = 1000 + static_cast<uint32_t>(i);
    auto data = testkit::RandomBytes(20 + static_cast<size_t>(i), oid);
    v.StatData(10, oid, false, data.size(), T(1400000000 + oid));
    v.FileData(10, oid, data, true);
    many.push_back({name, 10, oid});
    s.files[std::string("many/") + name] = {data, false, false, 1400000000 + oid + 2};
  }
  v.Directory(2, 10, many, 100);
  v.StatData(1, 2, true, 0, T(1300000000));
  v.Directory(1, 2, root);
  s.leaves = v.Write();

  if (withJournal) {
    // The older root leaf: the root folder naming a file since removed, and
    // that file's stat data and tail.
    Volume old(v.img);
    std::vector<Entry> oldRoot = root;
    oldRoot.push_back({"removed.jpg", 2, 50});
    old.items.clear();
    old.StatData(1, 2, true, 0, T(1300000000));
    old.Directory(1, 2, oldRoot);
    auto gone = testkit::RandomBytes(1000, 50);
    old.StatData(2, 50, false, gone.size(), T(1650000000));
    old.FileData(2, 50, gone, true);
    std::sort(old.items.begin(), old.items.end(), Volume::Less);
    const auto oldLeaf = old.Leaf(old.items);
    s.files["removed.jpg"] = {gone, false, true, 1650000002};
    const uint32_t live = s.leaves[s.leaves.size() > 1 ? 1 : 0];
    s.removedLeaf = v.Transaction({{s.leaves[0], oldLeaf},
                                   {live, v.Block(live)},
                                   {16, v.Block(16)}});
  }
  s.image = std::move(v.img);
  return s;
}

inline Sample Make(const std::string& variant, bool withJournal = true) {
  return Make(testkit::ReadFile(EmptyVolume(variant)), withJournal);
}

// A small empty volume written by hand for the fuzz target's seeds: 4 KiB
// blocks, the superblock in block 16, its bitmap in 17, an 8-block journal
// from 18 (its header in 26), the tree from block 30 on.
inline std::vector<uint8_t> TinyEmptyVolume(uint32_t blocks = 96) {
  using reiser_gen::Put;
  std::vector<uint8_t> img(size_t{blocks} * 4096, 0);
  const size_t sb = 65536;
  Put(img, sb + 0, blocks, 4);
  Put(img, sb + 4, blocks - 31, 4);
  Put(img, sb + 8, 30, 4);
  Put(img, sb + 12, 18, 4);
  Put(img, sb + 20, 8, 4);
  Put(img, sb + 44, 4096, 2);
  std::memcpy(img.data() + sb + 52, "ReIsEr2Fs", 9);
  Put(img, sb + 68, 2, 2);
  Put(img, sb + 70, 1, 2);
  Put(img, sb + 72, 2, 2);
  std::memcpy(img.data() + sb + 100, "seed", 4);
  for (uint32_t b = 0; b < 30; ++b) img[17 * 4096 + b / 8] |= static_cast<uint8_t>(1u << (b % 8));
  return img;
}

// A stale leaf: the root folder naming a file whose stat data is gone (only
// its tail is left), followed by another object, as leaves hold many.
inline std::vector<uint8_t> LooseLeaf(const std::vector<uint8_t>& volume, const std::vector<uint8_t>& data) {
  using namespace reiser_gen;
  Volume v(volume);
  v.items.clear();
  v.Directory(1, 2, {{".", 1, 2}, {"..", 0, 1}, {"lost.png", 2, 60}});
  v.FileData(2, 60, data, true);
  v.StatData(2, 61, false, 10, {1, 2, 3});
  std::sort(v.items.begin(), v.items.end(), Volume::Less);
  return v.Leaf(v.items);
}

// Where the disk sample keeps its volume and its loose leaf.
constexpr int64_t kDiskStart = 2048;        // sectors
constexpr int64_t kLooseLeafBlock = 12000;  // in the volume, past its tree

// A 128 MiB disk without a partition table: the sample volume at sector
// 2048 and a loose leaf (naming lost.png, 700 bytes) in its free space.
inline std::vector<uint8_t> Disk(const Sample& s, const std::vector<uint8_t>& lost) {
  std::vector<uint8_t> disk(128u << 20, 0);
  std::copy(s.image.begin(), s.image.end(), disk.begin() + kDiskStart * 512);
  const auto leaf = LooseLeaf(s.image, lost);
  std::copy(leaf.begin(), leaf.end(), disk.begin() + kDiskStart * 512 + kLooseLeafBlock * s.bs);
  return disk;
}

}  // namespace reiser_sample
