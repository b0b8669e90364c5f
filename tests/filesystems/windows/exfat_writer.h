#pragma once
// A test-only exFAT writer: takes an empty volume made by mkfs.exfat and adds
// folders, contiguous (no FAT chain) and fragmented files, and deletes entry
// sets the way a system does (in-use bits cleared, clusters freed), so the
// reader can be checked against known bytes without mounting anything.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace exfat_writer {

struct Timestamp {
  uint32_t dos = 0;     // DOS date and time
  uint8_t tenMs = 0;    // 0..199
  uint8_t offset = 0;   // UTC offset byte (bit 7: valid)
};

inline uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(month) << 21) |
         (static_cast<uint32_t>(day) << 16) | (static_cast<uint32_t>(hour) << 11) |
         (static_cast<uint32_t>(minute) << 5) | static_cast<uint32_t>(second / 2);
}

// Where an entry set lives: its directory cluster and the byte offset of its
// file entry inside it.
struct SetPlace {
  uint32_t dirCluster = 0;
  uint32_t offset = 0;
  int entries = 0;
  uint32_t firstCluster = 0;
  std::vector<uint32_t> clusters;
};

class Volume {
 public:
  explicit Volume(std::vector<uint8_t> image) : img_(std::move(image)) {
    bps_ = 1u << img_[108];
    spc_ = 1u << img_[109];
    fatOff_ = Le32(80);
    heapOff_ = Le32(88);
    clusterCount_ = Le32(92);
    root_ = Le32(96);
    // The allocation bitmap's entry sits in the root directory.
    for (uint32_t o = 0; o < ClusterBytes(); o += 32) {
      uint8_t* e = Cluster(root_) + o;
      if (e[0] == 0x81) bitmap_ = Get32(e + 20);
    }
    if (bitmap_ == 0) throw std::runtime_error("no bitmap");
  }

  const std::vector<uint8_t>& Image() const { return img_; }
  uint32_t Root() const { return root_; }
  uint32_t ClusterBytes() const { return bps_ * spc_; }
  uint32_t ClusterCount() const { return clusterCount_; }
  uint64_t ClusterOffset(uint32_t c) const {
    return (static_cast<uint64_t>(heapOff_) + static_cast<uint64_t>(c - 2) * spc_) * bps_;
  }
  uint8_t* Cluster(uint32_t c) { return img_.data() + ClusterOffset(c); }

  bool Used(uint32_t c) const {
    const uint64_t o = ClusterOffset(bitmap_) + (c - 2) / 8;
    return img_[o] & (1u << ((c - 2) % 8));
  }
  void SetUsed(uint32_t c, bool used) {
    const uint64_t o = ClusterOffset(bitmap_) + (c - 2) / 8;
    if (used) img_[o] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
    else img_[o] &= static_cast<uint8_t>(~(1u << ((c - 2) % 8)));
  }
  uint32_t Fat(uint32_t c) const { return Get32(img_.data() + static_cast<uint64_t>(fatOff_) * bps_ + 4ull * c); }
  void SetFat(uint32_t c, uint32_t v) { Put32(img_.data() + static_cast<uint64_t>(fatOff_) * bps_ + 4ull * c, v); }

  // Clusters are then given out as a system gives them out on a card that
  // has holes: the first n free ones, wherever they lie.
  void SetFirstFit(bool on) { firstFit_ = on; }

  // n free clusters in a row, or spread with one free cluster between each
  // (fragmented), or the first free ones (first fit); marked used.
  std::vector<uint32_t> Allocate(uint32_t n, bool spread) {
    std::vector<uint32_t> out;
    for (uint32_t c = 2; firstFit_ && c < clusterCount_ + 2 && out.size() < n; ++c)
      if (!Used(c)) out.push_back(c);
    if (firstFit_ && out.size() != n) out.clear();
    for (uint32_t start = 2; !firstFit_ && start + (spread ? 2 * n : n) <= clusterCount_ + 2 && out.empty(); ++start) {
      bool ok = true;
      for (uint32_t i = 0; i < (spread ? 2 * n : n) && ok; ++i) ok = !Used(start + i);
      if (!ok) continue;
      for (uint32_t i = 0; i < n; ++i) out.push_back(start + (spread ? 2 * i : i));
    }
    if (out.size() != n) throw std::runtime_error("volume full");
    for (uint32_t c : out) SetUsed(c, true);
    return out;
  }

  // Adds a file (or folder when folder is set; data then is ignored and one
  // zeroed cluster is given to it) to the directory starting at dirCluster.
  // A fragmented file's clusters are spread unless spread is cleared: then
  // it is a FAT chain over contiguous clusters, as systems often write.
  SetPlace Add(uint32_t dirCluster, const std::u16string& name, const std::vector<uint8_t>& data, bool fragmented,
               bool folder = false, Timestamp created = {}, Timestamp modified = {}, Timestamp accessed = {},
               uint16_t attributes = 0, bool spread = true) {
    SetPlace p;
    const uint64_t size = folder ? ClusterBytes() : data.size();
    const uint32_t n = static_cast<uint32_t>((size + ClusterBytes() - 1) / ClusterBytes());
    if (n > 0) p.clusters = Allocate(n, fragmented && spread);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* c = Cluster(p.clusters[i]);
      std::fill(c, c + ClusterBytes(), 0);
      if (!folder) {
        const uint64_t from = static_cast<uint64_t>(i) * ClusterBytes();
        const uint64_t len = std::min<uint64_t>(ClusterBytes(), data.size() - from);
        std::copy(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(from + len), c);
      }
      if (fragmented) SetFat(p.clusters[i], i + 1 < n ? p.clusters[i + 1] : 0xFFFFFFFF);
    }
    p.firstCluster = n ? p.clusters[0] : 0;

    const int nameEntries = static_cast<int>((name.size() + 14) / 15);
    p.entries = 2 + nameEntries;
    std::vector<uint8_t> set(static_cast<size_t>(p.entries) * 32, 0);
    set[0] = 0x85;
    set[1] = static_cast<uint8_t>(p.entries - 1);
    Put16(&set[4], static_cast<uint16_t>(attributes | (folder ? 0x10 : 0x20)));
    Put32(&set[8], created.dos);
    Put32(&set[12], modified.dos);
    Put32(&set[16], accessed.dos);
    set[20] = created.tenMs;
    set[21] = modified.tenMs;
    set[22] = created.offset;
    set[23] = modified.offset;
    set[24] = accessed.offset;
    uint8_t* s = &set[32];
    s[0] = 0xC0;
    // An empty file has no clusters and so no "no FAT chain" flag either.
    s[1] = static_cast<uint8_t>(0x01 | (fragmented || n == 0 ? 0 : 0x02));
    s[3] = static_cast<uint8_t>(name.size());
    Put16(s + 4, NameHash(name));
    Put64(s + 8, size);
    Put32(s + 20, p.firstCluster);
    Put64(s + 24, size);
    for (int k = 0; k < nameEntries; ++k) {
      uint8_t* e = &set[static_cast<size_t>(64 + 32 * k)];
      e[0] = 0xC1;
      for (size_t i = 0; i < 15 && 15 * k + i < name.size(); ++i) Put16(e + 2 + 2 * i, name[15 * k + i]);
    }
    Put16(&set[2], SetChecksum(set));

    p.dirCluster = dirCluster;
    p.offset = FreeSlot(dirCluster, p.entries);
    std::copy(set.begin(), set.end(), Cluster(dirCluster) + p.offset);
    if (folder) folders_.push_back(p);
    return p;
  }

  // Gives a folder made by Add a second cluster (the next free one), as a
  // system does when its entries outgrow the first: the folder becomes a
  // FAT chain, its sizes grow and later files of it go into the new cluster
  // (Add with the returned cluster as dirCluster). The folder's clusters are
  // then not contiguous when another file was added after it.
  uint32_t Grow(uint32_t folderCluster) {
    for (const SetPlace& f : folders_) {
      if (f.firstCluster != folderCluster) continue;
      const uint32_t extra = Allocate(1, false)[0];
      std::fill(Cluster(extra), Cluster(extra) + ClusterBytes(), 0);
      SetFat(folderCluster, extra);
      SetFat(extra, 0xFFFFFFFF);
      uint8_t* e = Cluster(f.dirCluster) + f.offset;
      uint8_t* stream = e + 32;
      stream[1] = 0x01;  // in a FAT chain now
      Put64(stream + 8, 2ull * ClusterBytes());
      Put64(stream + 24, 2ull * ClusterBytes());
      std::vector<uint8_t> set(e, e + 32 * f.entries);
      Put16(e + 2, SetChecksum(set));
      return extra;
    }
    throw std::runtime_error("no such folder");
  }

  // Deletes a set: clears the in-use bit of its entries and frees its
  // clusters in the bitmap; clearChain also zeroes its FAT entries.
  void Delete(const SetPlace& p, bool clearChain) {
    uint8_t* e = Cluster(p.dirCluster) + p.offset;
    for (int i = 0; i < p.entries; ++i) e[32 * i] &= 0x7F;
    for (uint32_t c : p.clusters) {
      SetUsed(c, false);
      if (clearChain) SetFat(c, 0);
    }
  }

  static uint16_t NameHash(const std::u16string& name) {
    uint16_t h = 0;
    for (char16_t ch : name) {
      const char16_t u = (ch >= u'a' && ch <= u'z') ? static_cast<char16_t>(ch - 32) : ch;
      for (uint8_t b : {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)})
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + b);
    }
    return h;
  }
  static uint16_t SetChecksum(const std::vector<uint8_t>& set) {
    uint16_t h = 0;
    for (size_t i = 0; i < set.size(); ++i) {
      if (i == 2 || i == 3) continue;
      h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + set[i]);
    }
    return h;
  }

 private:
  uint32_t FreeSlot(uint32_t dir, int entries) {
    uint8_t* c = Cluster(dir);
    for (uint32_t o = 0; o + 32u * static_cast<uint32_t>(entries) <= ClusterBytes(); o += 32) {
      bool free = true;
      for (int i = 0; i < entries && free; ++i) free = c[o + 32 * i] == 0;
      if (free) return o;
    }
    throw std::runtime_error("directory full");
  }
  uint32_t Le32(size_t o) const { return Get32(img_.data() + o); }
  static uint32_t Get32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  static void Put16(uint8_t* p, uint16_t v) { p[0] = v & 0xFF, p[1] = v >> 8; }
  static void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  static void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  std::vector<uint8_t> img_;
  std::vector<SetPlace> folders_;
  uint32_t bps_ = 512, spc_ = 1, fatOff_ = 0, heapOff_ = 0, clusterCount_ = 0, root_ = 0, bitmap_ = 0;
  bool firstFit_ = false;
};

}  // namespace exfat_writer
