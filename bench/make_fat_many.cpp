// Writes a FAT32 or exFAT image of many files for the listing benchmarks,
// where the kernel here mounts neither and mtools takes minutes per
// thousand files:
//   make_fat_many fat32|exfat IMAGE FILES [PER_FOLDER]
// The volume is made by mkfs.vfat (512-byte clusters) or mkfs.exfat (512-byte
// clusters), so the boot sector, FAT layout, bitmap and up-case table are the
// tool's; this program then fills the directories, FAT chains and (exFAT)
// allocation bitmap straight into the image. The tree: folders
// "Folder 000000".. of PER_FOLDER files each (default 1,000; a FAT32 root
// holds at most 32,767 folders), named P0000000.JPG (8.3), every tenth
// "0000000 holiday photo.jpg" (a long name), every 97th empty, sizes up to
// 1,499 bytes starting with a JPEG marker; every 50th file is deleted as a
// system deletes it (entry marked, clusters freed, bytes left). exFAT files
// are contiguous without a FAT chain, except every seventh, which has one.
// Check the result with fsck.vfat -n / fsck.exfat -n and fls -r -p.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t kPerFolder = 1000;  // files a folder holds
constexpr uint32_t kClusterBytes = 512;

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "make_fat_many: %s\n", why.c_str());
  std::exit(1);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void Put16(uint8_t* p, uint32_t v) { p[0] = v & 0xff; p[1] = (v >> 8) & 0xff; }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v); Put16(p + 2, v >> 16); }
void Put64(uint8_t* p, uint64_t v) { Put32(p, static_cast<uint32_t>(v)); Put32(p + 4, static_cast<uint32_t>(v >> 32)); }

struct File {
  std::string name;
  uint32_t size = 0;
  bool deleted = false;
  bool chained = false;  // exFAT: a FAT chain instead of a contiguous run
};

std::vector<File> FolderFiles(uint32_t folder, uint32_t files) {
  std::vector<File> out;
  for (uint32_t i = folder * kPerFolder; i < files && i < (folder + 1) * kPerFolder; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, i % 10 == 0 ? "%07u holiday photo.jpg" : "P%07u.JPG", i);
    File f;
    f.name = name;
    f.size = i % 97 == 0 ? 0 : 4 + (i * 7919u) % 1496;
    f.deleted = i % 50 == 7;
    f.chained = i % 7 == 3;
    out.push_back(f);
  }
  return out;
}

std::string FolderName(uint32_t folder) {
  char name[32];
  std::snprintf(name, sizeof name, "Folder %06u", folder);
  return name;
}

uint32_t Clusters(uint64_t bytes) { return static_cast<uint32_t>((bytes + kClusterBytes - 1) / kClusterBytes); }

// File bytes: a JPEG start, then the file's number repeated.
void FillData(uint8_t* at, uint32_t size, uint32_t seed) {
  static const uint8_t head[4] = {0xff, 0xd8, 0xff, 0xe0};
  for (uint32_t k = 0; k < size; ++k) at[k] = k < 4 ? head[k] : static_cast<uint8_t>(seed + k);
}

// DOS date and time of 2024-05-06 07:08:10 plus a few seconds by file.
uint32_t DosTime(uint32_t i) {
  const uint32_t sec = (10 + 2 * (i % 20)) / 2;
  return (44u << 25) | (5u << 21) | (6u << 16) | (7u << 11) | (8u << 5) | sec;
}

class Image {
 public:
  Image(const std::string& path, uint64_t bytes) {
    fd_ = ::open(path.c_str(), O_RDWR);
    if (fd_ < 0) Die("cannot open " + path);
    size_ = bytes;
    void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) Die("cannot map " + path);
    p_ = static_cast<uint8_t*>(m);
  }
  ~Image() {
    ::msync(p_, size_, MS_SYNC);
    ::munmap(p_, size_);
    ::close(fd_);
  }
  uint8_t* At(uint64_t off, uint64_t len) {
    if (off > size_ || len > size_ - off) Die("a write past the image's end");
    return p_ + off;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint8_t* p_ = nullptr;
};

// ---- FAT32 ----

uint8_t ShortSum(const uint8_t* n) {
  uint8_t s = 0;
  for (int k = 0; k < 11; ++k) s = static_cast<uint8_t>(((s & 1) << 7) + (s >> 1) + n[k]);
  return s;
}

class Fat32 {
 public:
  Fat32(Image& img) : img_(img) {
    const uint8_t* b = img_.At(0, 512);
    bps_ = Get16(b + 11);
    if (bps_ != 512 || b[13] != 1) Die("expected 512-byte sectors and clusters");
    const uint32_t reserved = Get16(b + 14);
    fats_ = b[16];
    const uint32_t total = Get16(b + 19) ? Get16(b + 19) : Get32(b + 32);
    fatSectors_ = Get32(b + 36);
    root_ = Get32(b + 44);
    fsinfo_ = Get16(b + 48);
    backup_ = Get16(b + 50);
    fatStart_ = reserved;
    dataStart_ = reserved + fats_ * fatSectors_;
    clusters_ = (total - dataStart_);
    next_ = 2;
    while (next_ < clusters_ + 2 && Fat(next_) != 0) ++next_;
  }

  uint32_t Fat(uint32_t c) { return Get32(img_.At((uint64_t{fatStart_} * bps_) + 4ull * c, 4)) & 0x0fffffff; }
  void SetFat(uint32_t c, uint32_t v) {
    for (uint32_t k = 0; k < fats_; ++k) Put32(img_.At((uint64_t{fatStart_} + k * fatSectors_) * bps_ + 4ull * c, 4), v);
  }
  uint8_t* Cluster(uint32_t c) { return img_.At((uint64_t{dataStart_} + (c - 2)) * bps_, kClusterBytes); }

  // n clusters in a row, chained when `chain`, else left free in the FAT (a
  // deleted file's).
  uint32_t Take(uint32_t n, bool chain) {
    if (n == 0) return 0;
    if (next_ + n > clusters_ + 2) Die("the volume is full");
    const uint32_t first = next_;
    for (uint32_t k = 0; k < n; ++k)
      if (chain) SetFat(first + k, k + 1 < n ? first + k + 1 : 0x0fffffff);
    next_ += n;
    if (chain) used_ += n;
    return first;
  }

  void Fill(uint32_t files) {
    const uint32_t folders = (files + kPerFolder - 1) / kPerFolder;
    // The root's folder entries, after what mkfs put there.
    std::vector<uint8_t> root;
    {
      const uint8_t* r = Cluster(root_);
      for (uint32_t o = 0; o < kClusterBytes && r[o] != 0; o += 32) root.insert(root.end(), r + o, r + o + 32);
    }
    std::vector<uint8_t> rootPlan = root;
    for (uint32_t d = 0; d < folders; ++d) Entries(rootPlan, FolderName(d), d, 0, 0, true, false, 0);
    // The root grows from its one cluster by a chain of its own.
    const uint32_t rootClusters = Clusters(rootPlan.size() + 32);
    std::vector<uint32_t> rootChain{root_};
    const uint32_t extra = Take(rootClusters - 1, true);
    for (uint32_t k = 0; k + 1 < rootClusters; ++k) rootChain.push_back(extra + k);
    SetFat(root_, rootClusters > 1 ? extra : 0x0fffffff);
    root.clear();
    for (uint32_t d = 0; d < folders; ++d) {
      const std::vector<File> list = FolderFiles(d, files);
      std::vector<uint8_t> dir;
      Dot(dir, ".", 0);
      Dot(dir, "..", 0);
      std::vector<uint32_t> starts;
      for (size_t k = 0; k < list.size(); ++k)
        Entries(dir, list[k].name, d * kPerFolder + static_cast<uint32_t>(k), 0, list[k].size, false, list[k].deleted, 0);
      const uint32_t dirFirst = Take(Clusters(dir.size() + 32), true);
      dir.clear();
      Dot(dir, ".", dirFirst);
      Dot(dir, "..", 0);
      for (size_t k = 0; k < list.size(); ++k) {
        const File& f = list[k];
        const uint32_t i = d * kPerFolder + static_cast<uint32_t>(k);
        const uint32_t first = Take(Clusters(f.size), !f.deleted);
        if (first) FillData(Cluster(first), f.size, i);
        Entries(dir, f.name, i, first, f.size, false, f.deleted, 0);
      }
      Write(dir, dirFirst);
      Entries(root, FolderName(d), d, dirFirst, 0, true, false, 0);
    }
    std::vector<uint8_t> whole;
    {
      const uint8_t* r = Cluster(root_);
      for (uint32_t o = 0; o < kClusterBytes && r[o] != 0; o += 32) whole.insert(whole.end(), r + o, r + o + 32);
    }
    whole.insert(whole.end(), root.begin(), root.end());
    whole.resize(rootChain.size() * kClusterBytes, 0);
    for (size_t k = 0; k < rootChain.size(); ++k)
      std::memcpy(Cluster(rootChain[k]), whole.data() + k * kClusterBytes, kClusterBytes);
    // The free count and next-free hint of both FSInfo sectors.
    uint32_t freeCount = 0;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) freeCount += Fat(c) == 0;
    for (uint32_t s : {fsinfo_, static_cast<uint32_t>(backup_ + fsinfo_)}) {
      uint8_t* info = img_.At(uint64_t{s} * bps_, 512);
      if (Get32(info) != 0x41615252) continue;
      Put32(info + 488, freeCount);
      Put32(info + 492, next_);
    }
  }

 private:
  // A folder's entries written over its contiguous clusters.
  void Write(std::vector<uint8_t>& dir, uint32_t first) {
    dir.resize(Clusters(dir.size() + 32) * kClusterBytes, 0);
    std::memcpy(Cluster(first), dir.data(), dir.size());
  }

  static void Dot(std::vector<uint8_t>& dir, const char* name, uint32_t cluster) {
    uint8_t e[32] = {};
    std::memset(e, ' ', 11);
    std::memcpy(e, name, std::strlen(name));
    e[11] = 0x10;
    Put16(e + 14, DosTime(0) & 0xffff);
    Put16(e + 16, DosTime(0) >> 16);
    Put16(e + 22, DosTime(0) & 0xffff);
    Put16(e + 24, DosTime(0) >> 16);
    Put16(e + 20, cluster >> 16);
    Put16(e + 26, cluster & 0xffff);
    dir.insert(dir.end(), e, e + 32);
  }

  // One name: its long-name entries where it is no plain 8.3 name, and its
  // short entry; a deleted one has 0xE5 in the first byte of each.
  static void Entries(std::vector<uint8_t>& dir, const std::string& name, uint32_t i, uint32_t cluster, uint32_t size,
                      bool folder, bool deleted, int) {
    uint8_t sn[11];
    std::memset(sn, ' ', 11);
    const bool plain = !folder && name.size() == 12 && name[0] == 'P';
    if (plain) {
      std::memcpy(sn, name.data(), 8);
      std::memcpy(sn + 8, name.data() + 9, 3);
    } else {
      char buf[12];
      std::snprintf(buf, sizeof buf, "%c%07u", folder ? 'F' : 'H', i % 10000000);
      std::memcpy(sn, buf, 8);
      if (!folder) std::memcpy(sn + 8, "JPG", 3);
    }
    if (!plain) {
      const uint8_t sum = ShortSum(sn);
      std::vector<uint16_t> u(name.begin(), name.end());
      const size_t parts = (u.size() + 12) / 13;
      if (u.size() % 13) {
        u.push_back(0);
        while (u.size() % 13) u.push_back(0xffff);
      }
      for (size_t p = parts; p-- > 0;) {
        uint8_t e[32] = {};
        e[0] = deleted ? 0xe5 : static_cast<uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0));
        e[11] = 0x0f;
        e[13] = sum;
        static const int place[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (int k = 0; k < 13; ++k) Put16(e + place[k], u[p * 13 + k]);
        dir.insert(dir.end(), e, e + 32);
      }
    }
    uint8_t e[32] = {};
    std::memcpy(e, sn, 11);
    if (deleted) e[0] = 0xe5;
    e[11] = folder ? 0x10 : 0x20;
    const uint32_t t = DosTime(i);
    Put16(e + 14, t & 0xffff);
    Put16(e + 16, t >> 16);
    Put16(e + 18, t >> 16);
    Put16(e + 22, t & 0xffff);
    Put16(e + 24, t >> 16);
    Put16(e + 20, cluster >> 16);
    Put16(e + 26, cluster & 0xffff);
    Put32(e + 28, folder ? 0 : size);
    dir.insert(dir.end(), e, e + 32);
  }

  Image& img_;
  uint32_t bps_ = 512, fats_ = 2, fatSectors_ = 0, root_ = 2, fsinfo_ = 1, backup_ = 6;
  uint32_t fatStart_ = 0, dataStart_ = 0, clusters_ = 0, next_ = 2, used_ = 0;
};

// ---- exFAT ----

class ExFat {
 public:
  ExFat(Image& img) : img_(img) {
    const uint8_t* b = img_.At(0, 512);
    if (std::memcmp(b + 3, "EXFAT   ", 8) != 0) Die("no exFAT boot sector");
    bps_ = 1u << b[108];
    spc_ = 1u << b[109];
    if (bps_ * spc_ != kClusterBytes) Die("expected 512-byte clusters");
    fatOff_ = Get32(b + 80);
    heapOff_ = Get32(b + 88);
    clusters_ = Get32(b + 92);
    root_ = Get32(b + 96);
    // The root's first cluster holds the bitmap's and up-case table's entries.
    for (uint32_t c = root_;;) {
      const uint8_t* r = Cluster(c);
      for (uint32_t o = 0; o < kClusterBytes; o += 32) {
        if (r[o] == 0x81) bitmap_ = Get32(r + o + 20);
        if (r[o] == 0) { c = 0; break; }
        rootUsed_.insert(rootUsed_.end(), r + o, r + o + 32);
      }
      if (c == 0) break;
      c = Fat(c);
      if (c < 2 || c >= clusters_ + 2) break;
    }
    if (!bitmap_) Die("no allocation bitmap");
    rootChain_.push_back(root_);
    for (uint32_t c = Fat(root_); c >= 2 && c < clusters_ + 2 && rootChain_.size() < 1000; c = Fat(c)) rootChain_.push_back(c);
    next_ = 2;
    for (uint32_t c = 2; c < clusters_ + 2; ++c)
      if (Used(c)) next_ = c + 1;
  }

  uint8_t* Cluster(uint32_t c) { return img_.At((uint64_t{heapOff_} * bps_) + uint64_t{c - 2} * kClusterBytes, kClusterBytes); }
  uint32_t Fat(uint32_t c) { return Get32(img_.At(uint64_t{fatOff_} * bps_ + 4ull * c, 4)); }
  void SetFat(uint32_t c, uint32_t v) { Put32(img_.At(uint64_t{fatOff_} * bps_ + 4ull * c, 4), v); }
  bool Used(uint32_t c) { return *img_.At(uint64_t{heapOff_} * bps_ + uint64_t{bitmap_ - 2} * kClusterBytes + (c - 2) / 8, 1) >> ((c - 2) % 8) & 1; }
  void SetUsed(uint32_t c) {
    *img_.At(uint64_t{heapOff_} * bps_ + uint64_t{bitmap_ - 2} * kClusterBytes + (c - 2) / 8, 1) |= static_cast<uint8_t>(1u << ((c - 2) % 8));
  }

  // n clusters in a row: marked used unless the file is deleted, chained in
  // the FAT where asked.
  uint32_t Take(uint32_t n, bool used, bool chain) {
    if (n == 0) return 0;
    if (next_ + n > clusters_ + 2) Die("the volume is full");
    const uint32_t first = next_;
    for (uint32_t k = 0; k < n; ++k) {
      if (used) SetUsed(first + k);
      if (chain) SetFat(first + k, k + 1 < n ? first + k + 1 : 0xffffffff);
    }
    next_ += n;
    return first;
  }

  void Fill(uint32_t files) {
    const uint32_t folders = (files + kPerFolder - 1) / kPerFolder;
    std::vector<uint8_t> root = rootUsed_;
    for (uint32_t d = 0; d < folders; ++d) {
      const std::vector<File> list = FolderFiles(d, files);
      std::vector<uint8_t> dir;
      for (const File& f : list) Set(dir, f.name, 0, 0, 0, false, false, false);
      // Every third folder has a FAT chain, the others none.
      const bool dirChain = d % 3 == 1;
      const uint32_t dirBytes = Clusters(dir.size() + 32) * kClusterBytes;
      const uint32_t dirFirst = Take(dirBytes / kClusterBytes, true, dirChain);
      dir.clear();
      for (size_t k = 0; k < list.size(); ++k) {
        const File& f = list[k];
        const uint32_t i = d * kPerFolder + static_cast<uint32_t>(k);
        const uint32_t first = Take(Clusters(f.size), !f.deleted, f.chained && !f.deleted);
        if (first) FillData(Cluster(first), f.size, i);
        Set(dir, f.name, i, first, f.size, false, f.deleted, f.chained && !f.deleted);
      }
      dir.resize(dirBytes, 0);
      for (uint32_t k = 0; k < dirBytes / kClusterBytes; ++k) std::memcpy(Cluster(dirFirst + k), dir.data() + k * kClusterBytes, kClusterBytes);
      Set(root, FolderName(d), d, dirFirst, dirBytes, true, false, dirChain);
    }
    // The root's chain grows to hold the folders' entry sets.
    const uint32_t need = Clusters(root.size() + 32);
    while (rootChain_.size() < need) {
      const uint32_t c = Take(1, true, false);
      SetFat(rootChain_.back(), c);
      SetFat(c, 0xffffffff);
      rootChain_.push_back(c);
    }
    root.resize(rootChain_.size() * kClusterBytes, 0);
    for (size_t k = 0; k < rootChain_.size(); ++k) std::memcpy(Cluster(rootChain_[k]), root.data() + k * kClusterBytes, kClusterBytes);
    // The share of the heap in use, as the boot sector keeps it; its
    // checksum sector leaves this byte out.
    uint64_t used = 0;
    for (uint32_t c = 2; c < clusters_ + 2; ++c) used += Used(c);
    for (uint64_t s : {uint64_t{0}, uint64_t{12}}) *img_.At(s * bps_ + 112, 1) = static_cast<uint8_t>(used * 100 / clusters_);
  }

 private:
  static uint16_t NameHash(const std::string& name) {
    uint16_t h = 0;
    for (char ch : name) {
      const uint16_t c = static_cast<uint16_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : static_cast<uint8_t>(ch));
      for (uint8_t byte : {static_cast<uint8_t>(c & 0xff), static_cast<uint8_t>(c >> 8)})
        h = static_cast<uint16_t>(((h & 1) ? 0x8000 : 0) + (h >> 1) + byte);
    }
    return h;
  }

  // A file or folder's entry set: file, stream extension and name entries,
  // its checksum over all of them; a deleted set has the in-use bits clear.
  static void Set(std::vector<uint8_t>& dir, const std::string& name, uint32_t i, uint32_t cluster, uint64_t size,
                  bool folder, bool deleted, bool chain) {
    const size_t names = (name.size() + 14) / 15;
    std::vector<uint8_t> s((2 + names) * 32, 0);
    s[0] = 0x85;
    s[1] = static_cast<uint8_t>(1 + names);
    Put16(s.data() + 4, folder ? 0x10 : 0x20);
    const uint32_t t = DosTime(i);
    Put32(s.data() + 8, t);
    Put32(s.data() + 12, t);
    Put32(s.data() + 16, t);
    s[20] = static_cast<uint8_t>(i % 200);
    s[21] = static_cast<uint8_t>(i % 200);
    uint8_t* st = s.data() + 32;
    st[0] = 0xc0;
    st[1] = static_cast<uint8_t>(0x01 | (cluster && !chain ? 0x02 : 0));
    st[3] = static_cast<uint8_t>(name.size());
    Put16(st + 4, NameHash(name));
    Put64(st + 8, size);
    Put32(st + 20, cluster);
    Put64(st + 24, size);
    for (size_t n = 0; n < names; ++n) {
      uint8_t* e = s.data() + 64 + n * 32;
      e[0] = 0xc1;
      for (size_t k = 0; k < 15 && n * 15 + k < name.size(); ++k) Put16(e + 2 + 2 * k, static_cast<uint8_t>(name[n * 15 + k]));
    }
    uint16_t sum = 0;
    for (size_t k = 0; k < s.size(); ++k) {
      if (k == 2 || k == 3) continue;
      sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + s[k]);
    }
    Put16(s.data() + 2, sum);
    if (deleted)
      for (size_t k = 0; k < s.size(); k += 32) s[k] &= 0x7f;
    dir.insert(dir.end(), s.begin(), s.end());
  }

  Image& img_;
  uint32_t bps_ = 512, spc_ = 1, fatOff_ = 0, heapOff_ = 0, clusters_ = 0, root_ = 0, bitmap_ = 0, next_ = 2;
  std::vector<uint8_t> rootUsed_;
  std::vector<uint32_t> rootChain_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) Die("usage: make_fat_many fat32|exfat IMAGE FILES [PER_FOLDER]");
  const std::string kind = argv[1], path = argv[2];
  const uint32_t files = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (argc == 5) kPerFolder = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  if (kind != "fat32" && kind != "exfat") Die("the kind is fat32 or exfat");
  if (files == 0 || files > 9999999 || kPerFolder == 0) Die("FILES is 1 to 9,999,999 and PER_FOLDER at least 1");
  if (kind == "fat32" && (files + kPerFolder - 1) / kPerFolder > 32767) Die("a FAT32 folder holds at most 65,535 entries");
  // Room for every file's clusters, the folders, both FATs and some spare.
  uint64_t clusters = 0;
  const uint32_t folders = (files + kPerFolder - 1) / kPerFolder;
  for (uint32_t d = 0; d < folders; ++d)
    for (const File& f : FolderFiles(d, files)) clusters += Clusters(f.size) + 3 * 32 / kClusterBytes + 1;
  clusters += clusters / 10 + 70000;
  const uint64_t bytes = ((clusters * (kClusterBytes + 8) + (32u << 20)) >> 20) << 20;
  if (::truncate(path.c_str(), 0) != 0 && errno != ENOENT) Die("cannot empty " + path);
  {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) Die("cannot make " + path);
    ::close(fd);
  }
  const std::string mk = kind == "fat32" ? "mkfs.vfat -F 32 -s 1 -S 512 '" + path + "' >/dev/null"
                                         : "mkfs.exfat -c 512 '" + path + "' >/dev/null";
  if (std::system(mk.c_str()) != 0) Die("mkfs failed: " + mk);
  Image img(path, bytes);
  if (kind == "fat32") {
    Fat32 v(img);
    v.Fill(files);
  } else {
    ExFat v(img);
    v.Fill(files);
  }
  return 0;
}
