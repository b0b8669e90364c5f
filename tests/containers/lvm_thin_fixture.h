#pragma once
// A thin pool for the tests: two thin devices over one data volume, the
// first holding a source image in scrambled data blocks, the second sharing
// most of those blocks, holding blocks of its own and leaving some unmapped.
// The pool's metadata is written by thin_restore from the XML that
// thin_dump prints, so the mapping trees are the real tools' own.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/containers/lvm_group_gen.h"

namespace lvmthinfix {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kBlockSectors = 128;  // 64 KiB data blocks
constexpr int64_t kBlock = kBlockSectors * 512;
constexpr int64_t kMetaBytes = 4 << 20;

struct Pool {
  Bytes data;          // the pool's data volume
  Bytes meta;          // the pool's metadata volume (thin_restore output)
  Bytes expect1, expect2;
  std::string xml;
};

// Plain file and shell helpers, so that the scan harness's image maker can
// use this without the test kit.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
inline void Save(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
inline Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool Zero(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// Device 1 shows `src`; device 2 (`size2` bytes) shows the same but for its
// own blocks 100..109 and the unmapped blocks 200..203.
inline Pool Make(const Bytes& src, int64_t size2, const std::string& dir) {
  Pool p;
  const int64_t blocks = int64_t(src.size()) / kBlock;
  const int64_t own = 10;
  p.data.assign(size_t((blocks + own) * kBlock), 0);
  p.expect1 = src;
  p.expect2 = src;
  p.expect2.resize(size_t(size2), 0);
  std::string dev1, dev2;
  int64_t mapped1 = 0, mapped2 = 0;
  auto map = [](std::string& s, int64_t origin, int64_t data) {
    s += "    <single_mapping origin_block=\"" + std::to_string(origin) + "\" data_block=\"" + std::to_string(data) +
         "\" time=\"0\"/>\n";
  };
  for (int64_t i = 0; i < blocks; ++i) {
    const uint8_t* b = &src[size_t(i * kBlock)];
    const int64_t d = (i * 389) % blocks;  // a scrambled, one-to-one placement
    const bool ownBlock = i >= 100 && i < 100 + own;
    const bool unmapped2 = i >= 200 && i < 204;
    if (!Zero(b, kBlock) || ownBlock) {
      std::memcpy(&p.data[size_t(d * kBlock)], b, size_t(kBlock));
      map(dev1, i, d);
      ++mapped1;
    }
    if (ownBlock) {
      const int64_t od = blocks + (i - 100);
      for (int64_t k = 0; k < kBlock; ++k) p.data[size_t(od * kBlock + k)] = uint8_t(0xA5 ^ (k * 7 + i));
      std::memcpy(&p.expect2[size_t(i * kBlock)], &p.data[size_t(od * kBlock)], size_t(kBlock));
      map(dev2, i, od);
      ++mapped2;
    } else if (unmapped2) {
      std::memset(&p.expect2[size_t(i * kBlock)], 0, size_t(kBlock));
    } else if (!Zero(b, kBlock)) {
      map(dev2, i, d);
      ++mapped2;
    }
  }
  const int64_t nrData = blocks + own;
  p.xml = "<superblock uuid=\"\" time=\"1\" transaction=\"2\" flags=\"0\" version=\"2\" data_block_size=\"" +
          std::to_string(kBlockSectors) + "\" nr_data_blocks=\"" + std::to_string(nrData) + "\">\n" +
          "  <device dev_id=\"1\" mapped_blocks=\"" + std::to_string(mapped1) +
          "\" transaction=\"0\" creation_time=\"0\" snap_time=\"0\">\n" + dev1 + "  </device>\n" +
          "  <device dev_id=\"2\" mapped_blocks=\"" + std::to_string(mapped2) +
          "\" transaction=\"1\" creation_time=\"1\" snap_time=\"1\">\n" + dev2 + "  </device>\n</superblock>\n";
  const std::string xmlPath = dir + "/map.xml", metaPath = dir + "/meta.img";
  Save(xmlPath, p.xml);
  const std::string cmd = "truncate -s " + std::to_string(kMetaBytes) + " " + Quote(metaPath) +
                          " && thin_restore -q -i " + Quote(xmlPath) + " -o " + Quote(metaPath);
  if (std::system(cmd.c_str()) != 0)
    throw std::runtime_error("thin_restore failed (is thin-provisioning-tools installed?)");
  p.meta = Load(metaPath);
  return p;
}

// The pool and its thin volumes "thin1" (device 1) and "thin2" (device 2)
// in a group: data on physical volume dataPv, metadata on metaPv.
inline void AddTo(lvmgen::Group& g, const Pool& p, int dataPv, int metaPv, int64_t size1, int64_t size2) {
  using lvmgen::Segment;
  using lvmgen::StripedBody;
  const int64_t dn = g.ExtentsFor(int64_t(p.data.size()));
  const int64_t de = g.Alloc(dataPv, dn);
  g.Write(dataPv, de, p.data.data(), int64_t(p.data.size()));
  const int64_t mn = g.ExtentsFor(int64_t(p.meta.size()));
  const int64_t me = g.Alloc(metaPv, mn);
  g.Write(metaPv, me, p.meta.data(), int64_t(p.meta.size()));
  g.AddVolume("pool_tmeta", false, {Segment(1, 0, mn, StripedBody({{g.PvName(metaPv), me}}, 0))});
  g.AddVolume("pool_tdata", false, {Segment(1, 0, dn, StripedBody({{g.PvName(dataPv), de}}, 0))});
  g.AddVolume("pool", false,
              {Segment(1, 0, dn,
                       "type = \"thin-pool\"\nmetadata = \"pool_tmeta\"\npool = \"pool_tdata\"\ntransaction_id = 2\n"
                       "chunk_size = " + std::to_string(kBlockSectors) +
                           "\ndiscards = \"passdown\"\nzero_new_blocks = 1\n")});
  for (int dev = 1; dev <= 2; ++dev)
    g.AddVolume("thin" + std::to_string(dev), true,
                {Segment(1, 0, g.ExtentsFor(dev == 1 ? size1 : size2),
                         "type = \"thin\"\nthin_pool = \"pool\"\ntransaction_id = " + std::to_string(dev - 1) +
                             "\ndevice_id = " + std::to_string(dev) + "\n")});
}

}  // namespace lvmthinfix
