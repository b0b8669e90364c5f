#pragma once
// A sample pool for the ZFS tests and the scan harness's check: a root
// dataset with a child "home" and its child "user"; files stored plain, in
// a fat ZAP directory, with a hole, embedded, with system attributes; a
// symbolic link and a FIFO; and two states, the older one still holding
// old.jpg, which the newest state deleted.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/filesystems/special/zfs/zfs_gen.h"
#include "tests/filesystems/special/zfs/zfs_tree_gen.h"

namespace zfstest {

inline std::vector<uint8_t> SampleBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// A pool of one layout holding a root dataset, a child "home" with its own
// child "user", and two states: the older one still holds old.jpg.
struct TGeneratedPool {
  zfsgen::TPool pool;
  TAlloc alloc;
  std::map<std::string, std::vector<uint8_t>> sources;  // path under the root -> bytes

  explicit TGeneratedPool(const zfsgen::TPoolPlan& plan) : pool(plan) {
    alloc.Add = [this](const std::vector<uint8_t>& d, uint8_t type, uint8_t level) {
      // File data compressed with LZ4, metadata with LZJB, as pools do.
      uint8_t codec = type == 19 && level == 0 ? zfsgen::cmpLZ4 : zfsgen::cmpLZJB;
      zfsgen::TWritten w = pool.WriteBlock(d, codec, 0, -1, type, level);
      TZFSBlkPtr bp;
      TZFS::ParseBlkPtr(TBytesView(w.Raw.data(), 128), 0, bp, pool.Plan.BigEndian ? boBigEndian : boLittleEndian);
      alloc.Raw[{bp.DVA[0].Vdev, bp.DVA[0].Offset}] = std::vector<uint8_t>(w.Raw.begin(), w.Raw.end());
      return bp;
    };
    std::vector<uint8_t> holey(3 * 131072 + 5000, 0);
    auto fill = SampleBytes(holey.size(), 7);
    std::copy(fill.begin(), fill.begin() + 131072, holey.begin());
    std::copy(fill.begin() + 2 * 131072, fill.end(), holey.begin() + 2 * 131072);
    sources = {{"a.txt", SampleBytes(3000, 1)},
               {"photo.jpg", SampleBytes(300000, 2)},
               {"sub/b_file_with_a_long_name.bin", SampleBytes(70000, 3)},
               {"sub/holey.bin", holey},
               {"tiny.txt", {'e', 'm', 'b', 'e', 'd', 'd', 'e', 'd', '\n'}},
               {"sa.txt", SampleBytes(1234, 4)},
               {"home/c.txt", SampleBytes(700, 5)},
               {"home/user/d.txt", SampleBytes(9000, 6)},
               {"old.jpg", SampleBytes(40000, 8)}};
    auto root = [&](bool withOld) {
      TObjSetBuilder r(alloc);
      r.Zap(1, 21, {{"ROOT", 34}, {"VERSION", 5}});
      std::vector<std::pair<std::string, uint64_t>> top = {
          {"a.txt", kFile << 60 | 35}, {"photo.jpg", kFile << 60 | 36}, {"sub", kDir << 60 | 37},
          {"tiny.txt", kFile << 60 | 40}, {"sa.txt", kFile << 60 | 41}, {"home", kDir << 60 | 42},
          {"link", kLink << 60 | 43}, {"fifo", kFifo << 60 | 44}};
      if (withOld) top.push_back({"old.jpg", kFile << 60 | 45});
      r.Dir(34, 34, top);
      r.File(35, 34, sources["a.txt"]);
      r.File(36, 34, sources["photo.jpg"]);
      r.Dir(37, 34, {{"b_file_with_a_long_name.bin", kFile << 60 | 38}, {"holey.bin", kFile << 60 | 39}}, true);
      r.File(38, 37, sources["sub/b_file_with_a_long_name.bin"]);
      r.File(39, 37, holey);
      r.EmbeddedFile(40, 34, std::string(sources["tiny.txt"].begin(), sources["tiny.txt"].end()));
      r.File(41, 34, sources["sa.txt"], true);
      r.Dir(42, 34, {});
      r.File(43, 34, {'a', '.', 't', 'x', 't'});
      r.Fifo(44, 34);
      if (withOld) r.File(45, 34, sources["old.jpg"]);
      return r.Finish(2);
    };
    auto small = [&](std::vector<std::pair<std::string, uint64_t>> entries,
                     std::vector<std::pair<uint64_t, std::string>> files) {
      TObjSetBuilder b(alloc);
      b.Zap(1, 21, {{"ROOT", 34}, {"VERSION", 5}});
      b.Dir(34, 34, entries);
      for (auto& [obj, path] : files) b.File(obj, 34, sources[path]);
      return b.Finish(2);
    };
    TZFSBlkPtr rNew = root(false), rOld = root(true);
    TZFSBlkPtr user = small({{"d.txt", kFile << 60 | 35}}, {{35, "home/user/d.txt"}});
    TZFSBlkPtr home = small({{"c.txt", kFile << 60 | 35}, {"user", kDir << 60 | 36}}, {{35, "home/c.txt"}});
    auto mos = [&](const TZFSBlkPtr& rootSet) {
      TPoolBuilder p(alloc);
      uint64_t u = p.DataSet(user, 9000);
      uint64_t h = p.DataSet(home, 1000, {{"user", u}});
      return p.Finish(p.DataSet(rootSet, 500000, {{"home", h}}));
    };
    TZFSBlkPtr older = mos(rOld), newest = mos(rNew);
    pool.AddUberblock(10, alloc.Raw.at({older.DVA[0].Vdev, older.DVA[0].Offset}).size() == 128
                              ? ToArray(alloc.Raw.at({older.DVA[0].Vdev, older.DVA[0].Offset}))
                              : std::array<uint8_t, 128>{},
                      10);
    pool.AddUberblock(11, ToArray(alloc.Raw.at({newest.DVA[0].Vdev, newest.DVA[0].Offset})), 11);
    pool.WriteLabels();
  }
  static std::array<uint8_t, 128> ToArray(const std::vector<uint8_t>& v) {
    std::array<uint8_t, 128> a{};
    std::copy(v.begin(), v.begin() + 128, a.begin());
    return a;
  }
  std::vector<std::string> Write(const std::string& dir) const {
    std::vector<std::string> paths;
    for (size_t i = 0; i < pool.Members.size(); ++i) {
      paths.push_back(dir + "/m" + std::to_string(i) + ".img");
      if (FILE* f = std::fopen(paths.back().c_str(), "wb")) {
        std::fwrite(pool.Members[i].data(), 1, pool.Members[i].size(), f);
        std::fclose(f);
      }
    }
    return paths;
  }
};

}  // namespace zfstest
