// The VMFS side of the partition search, on generated datastores placed
// after 1 MiB of zeros on a disk without a partition table: a datastore
// whose volume header is wiped comes back from its file-system descriptor,
// two datastores of different versions keep their own entries, and
// hand-made sectors check what each test of the scan takes and refuses.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"

namespace qmt_vmfs_search_test {

namespace {

using vmfsgen::MiB;
using vmfsgen::TStore;

constexpr int64_t kLead = MiB;  // zeros before the first datastore
// The generator writes the first file-system descriptor 2 MiB past the
// data origin, which lies 17 MiB into the store.
constexpr int64_t kDescriptorInStore = 19 * MiB;

std::string Sha(const std::vector<uint8_t>& v) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(v.data(), v.size(), d);
  std::string s;
  char h[3];
  for (unsigned char c : d) {
    std::snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

// Copies a store into the disk at byte `at`, its volume header wiped; a
// non-zero `lvm` gives its descriptors a logical volume and extent UUIDs of
// their own (the generator writes the same ones into every store).
void Place(vmfsgen::TImage& disk, const TStore& s, int64_t at, uint8_t lvm = 0) {
  for (const auto& [start, bytes] : s.Image.Pieces) {
    std::vector<uint8_t> b = bytes;
    if (lvm != 0)
      for (size_t o = (512 - static_cast<size_t>(start % 512)) % 512; o + 512 <= b.size(); o += 512)
        if (b[o] == 0x5E && b[o + 1] == 0xF1 && b[o + 2] == 0xAB && b[o + 3] == 0x2F)
          for (size_t i = 0; i < 16; ++i) {
            b[o + 177 + i] = static_cast<uint8_t>(lvm + i);
            b[o + 9 + i] = static_cast<uint8_t>(b[o + 9 + i] + 0x20);
          }
    disk.Write(at + start, b.data(), b.size());
  }
  const std::vector<uint8_t> zeros(4608, 0);
  disk.Write(at + MiB, zeros.data(), zeros.size());
}

class VmfsSearch : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AnalyseRunning = true;
    settings.emplace(1u << stVMFS);
    general.CompositeReaders.VM = [this](PDriveInfo, int64_t first, int64_t count, void* buf) {
      disk.Read(first * 512, buf, static_cast<size_t>(count * 512));
      return static_cast<int>(count * 512);
    };
  }
  void TearDown() override {
    settings.reset();
    EngineTest::TearDown();
  }
  int32_t Search(int64_t bytes) { return testkit::SearchMemoryDisk(drives, general, bytes / 512); }
  std::vector<uint8_t> Read(int32_t index) {
    std::vector<uint8_t> all, piece;
    TFile& f = files.List[static_cast<size_t>(index)];
    for (int64_t at = 0; at < f.FileInfo.aSize; at += 131072) {
      general.GetFileData(piece, f, at, 131072, 0);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    return all;
  }
  // Every live file of the store is listed under its extent's folder with
  // its bytes.
  void ExpectFiles(int32_t drive, const TStore& s, const std::string& root) {
    const auto listing = Listing(drive);
    for (const vmfsgen::TExpectedFile& f : s.Files) {
      if (f.Deleted || f.Folder || f.Path[0] == '.' || f.Path == "big.bin") continue;
      SCOPED_TRACE(f.Path);
      auto it = listing.find(root + "/" + f.Path);
      ASSERT_NE(it, listing.end());
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.Data.size()));
      EXPECT_EQ(Sha(Read(it->second.index)), Sha(f.Data));
    }
  }

  std::optional<testkit::TFullSearchSettings> settings;
  vmfsgen::TImage disk;
};

TEST_F(VmfsSearch, AWipedHeaderLeavesTheDescriptorToFindTheDatastore) {
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    vmfsgen::TOptions o;
    o.Version = version;
    const TStore s = vmfsgen::MakeStore(o);
    disk = vmfsgen::TImage();
    Place(disk, s, kLead);
    const int64_t size = (kLead + s.Image.Size + 2 * MiB) / MiB * MiB;
    const int32_t n = Search(size);
    const auto subs = SubDrivesOf(n, fsVMFS);
    ASSERT_FALSE(subs.empty());
    const TDriveInfo* d = drives.Get(subs.front());
    // 3 MiB before the descriptor, to the end of the disk.
    EXPECT_EQ(d->FirstSector, (kLead + kDescriptorInStore - 3 * MiB) / 512);
    EXPECT_EQ(d->FirstSector + d->SectorsCount, size / 512);
    EXPECT_EQ(d->VMFSInfo.Version, version);
    ExpectFiles(subs.front(), s, "ds");
  }
}

TEST_F(VmfsSearch, AnIntactHeaderPlacesTheDatastoreOnce) {
  const TStore s = vmfsgen::MakeStore(vmfsgen::TOptions());
  for (const auto& [start, bytes] : s.Image.Pieces) disk.Write(kLead + start, bytes.data(), bytes.size());
  const int32_t n = Search((kLead + s.Image.Size + 2 * MiB) / MiB * MiB);
  const auto subs = SubDrivesOf(n, fsVMFS);
  // Its descriptors, met later, belong to the drive the header made.
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(drives.Get(subs[0])->FirstSector, kLead / 512);
  EXPECT_EQ(drives.Get(subs[0])->VMFSInfo.Extents.size(), 2u);
  ExpectFiles(subs[0], s, "ds");
}

TEST_F(VmfsSearch, DatastoresOfTwoVersionsKeepTheirOwnEntries) {
  vmfsgen::TOptions o5, o6;
  o5.Label = "five";
  o6.Version = 6;
  o6.Label = "six";
  const TStore s5 = vmfsgen::MakeStore(o5), s6 = vmfsgen::MakeStore(o6);
  const int64_t at6 = (kLead + s5.Image.Size) / MiB * MiB + 2 * MiB;
  Place(disk, s5, kLead);
  Place(disk, s6, at6, 0xC0);
  const int64_t size = (at6 + s6.Image.Size) / MiB * MiB + 2 * MiB;
  const int32_t n = Search(size);
  int32_t five = -1, six = -1;
  for (int32_t a : SubDrivesOf(n, fsVMFS)) {
    const TDriveInfo* d = drives.Get(a);
    for (const TVMFSExtent& e : d->VMFSInfo.Extents) {
      if (e.Name == "five") five = a;
      if (e.Name == "six") six = a;
    }
  }
  ASSERT_GE(five, 0);
  ASSERT_GE(six, 0);
  ASSERT_NE(five, six);
  EXPECT_EQ(drives.Get(five)->VMFSInfo.Version, 5);
  EXPECT_EQ(drives.Get(six)->VMFSInfo.Version, 6);
  ExpectFiles(five, s5, "five");
  ExpectFiles(six, s6, "six");
  // Whatever else the search lists, nothing of one version lands on the
  // drive of the other.
  for (const TFile& f : files.List) {
    const TDriveInfo* d = drives.Get(f.FileInfo.aDriveNumber);
    if (!d || d->FileSystem != fsVMFS) continue;
    if (f.FileInfo.aDriveNumber == five) {
      EXPECT_NE(f.FileInfo.strName, "six");
    }
    if (f.FileInfo.aDriveNumber == six) {
      EXPECT_NE(f.FileInfo.strName, "five");
    }
  }
}

// A store of two extents, each with its own descriptor table and root:
// descriptor IDs are numbered per extent, so the same ID names a different
// file in each. Whether the volume header is there or wiped, the search
// lists every entry of both extents at its path, and no row reads another
// row's bytes (an entry matched with the descriptor of the other extent,
// or of the wrong directory).
struct TTwoExtentCase {
  const char* what;
  int version;
  bool wiped;
};

class VmfsTwoExtents : public VmfsSearch, public ::testing::WithParamInterface<TTwoExtentCase> {};

TEST_P(VmfsTwoExtents, EachEntryKeepsItsOwnExtentsBytes) {
  const TTwoExtentCase& c = GetParam();
  SCOPED_TRACE(c.what);
  vmfsgen::TOptions o;
  o.Version = c.version;
  const TStore s = vmfsgen::MakeStore(o);
  if (c.wiped) {
    Place(disk, s, kLead);
  } else {
    for (const auto& [start, bytes] : s.Image.Pieces) disk.Write(kLead + start, bytes.data(), bytes.size());
  }
  const int32_t n = Search((kLead + s.Image.Size + 2 * MiB) / MiB * MiB);
  const auto subs = SubDrivesOf(n, fsVMFS);
  ASSERT_EQ(subs.size(), 1u);
  const TDriveInfo* d = drives.Get(subs[0]);
  ASSERT_EQ(d->VMFSInfo.Extents.size(), 2u);
  // What went in, by path: every live file of both extents.
  std::map<std::string, std::vector<uint8_t>> want;
  for (const vmfsgen::TExpectedFile& f : s.Files)
    if (!f.Deleted && !f.Folder && f.Path[0] != '.' && f.Path != "big.bin") want["ds/" + f.Path] = f.Data;
  want["datastore1/second.txt"] = vmfsgen::Pattern(70000, 21);
  const auto listing = Listing(subs[0]);
  for (const auto& [path, data] : want) {
    SCOPED_TRACE(path);
    auto it = listing.find(path);
    if (it == listing.end()) {
      ADD_FAILURE() << "not listed";
      continue;
    }
    EXPECT_FALSE(it->second.deleted);
    EXPECT_EQ(it->second.size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(Sha(Read(it->second.index)), Sha(data));
  }
  // The system files each extent's root names are listed live, once.
  for (const std::string path : {"ds/.fbb.sf", "ds/.fdc.sf", "ds/.sbc.sf", "ds/.pbc.sf", "ds/.pb2.sf",
                                 "datastore1/.fdc.sf"}) {
    EXPECT_TRUE(listing.count(path) && !listing.at(path).deleted) << path;
  }
  // No two rows with data hold the same bytes (the generator writes no
  // content twice under names the reader lists), and a row holding a file
  // that went in bears its name.
  std::map<std::string, std::string> bySha, named;
  for (const auto& [path, data] : want) named[Sha(data)] = path.substr(path.rfind('/') + 1);
  for (size_t i = 0; i < files.List.size(); ++i) {
    const TFileInfo& f = files.List[i].FileInfo;
    if (f.aDriveNumber != subs[0] || f.blnFolder || f.aSize <= 0) continue;
    const std::string sha = Sha(Read(static_cast<int32_t>(i)));
    const std::string row = f.strName + (f.blnDeleted ? " (deleted)" : "");
    const auto [it, fresh] = bySha.emplace(sha, f.strName);
    EXPECT_TRUE(fresh) << row << " reads the bytes of " << it->second;
    if (named.count(sha)) {
      EXPECT_EQ(f.strName, named.at(sha)) << row << " reads the bytes of " << named.at(sha);
    }
  }
}

const TTwoExtentCase kTwoExtentCases[] = {
    {"VMFS 3/5, header wiped", 5, true},
    {"VMFS6, header wiped", 6, true},
    {"VMFS 3/5, header intact", 5, false},
    {"VMFS6, header intact", 6, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, VmfsTwoExtents, ::testing::ValuesIn(kTwoExtentCases),
                         [](const ::testing::TestParamInfo<TTwoExtentCase>& i) {
                           return "case" + std::to_string(i.index);
                         });

// ---------------------------------------------------------------- planted structures

std::vector<uint8_t> Entry5(uint32_t type, uint64_t id, const std::string& name) {
  std::vector<uint8_t> e(140, 0);
  vmfsgen::Put(e, 0, type, 4);
  vmfsgen::Put(e, 4, id, 8);
  vmfsgen::PutText(e, 12, name);
  return e;
}

std::vector<uint8_t> Entry6(uint32_t type, uint64_t id, int64_t off, const std::string& name) {
  std::vector<uint8_t> e(288, 0);
  vmfsgen::Put(e, 0, type, 4);
  vmfsgen::Put(e, 4, id, 8);
  vmfsgen::Put(e, 16, static_cast<uint64_t>(off), 8);
  vmfsgen::PutText(e, 24, name);
  return e;
}

// A VMFS 3/5 directory block of these entries, one after another.
std::vector<uint8_t> Block5(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> b;
  for (const auto& e : entries) b.insert(b.end(), e.begin(), e.end());
  b.resize((b.size() + 511) / 512 * 512, 0);
  return b;
}

// A VMFS6 directory block: a 64-byte header, then 288-byte slots.
std::vector<uint8_t> Block6(const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> b(4096, 0);
  for (size_t k = 0; k < entries.size(); ++k) std::copy(entries[k].begin(), entries[k].end(), b.begin() + 64 + 288 * static_cast<long>(k));
  return b;
}

// The place of slot k of block n of a VMFS6 directory.
int64_t Slot6(int64_t n, int64_t k) { return 0x11000 + n * 4096 + 64 + 288 * k; }

// The first sector of `bytes` in the store that starts with `magic`.
int64_t FindSector(const TStore& s, uint32_t magic) {
  for (const auto& [start, bytes] : s.Image.Pieces)
    for (size_t o = (512 - static_cast<size_t>(start % 512)) % 512; o + 4 <= bytes.size(); o += 512)
      if ((bytes[o] | bytes[o + 1] << 8 | bytes[o + 2] << 16 | static_cast<uint32_t>(bytes[o + 3]) << 24) == magic)
        return start + static_cast<int64_t>(o);
  return -1;
}

struct TPlantCase {
  const char* what;
  int version;
  // Writes into the disk at byte `free` (a clear stretch past the store,
  // inside the datastore's sub-drive); `s` is the store.
  std::function<void(vmfsgen::TImage& disk, const TStore& s, int64_t free)> plant;
  size_t drives;       // VMFS sub-drives the search makes
  const char* listed;  // a name that must be listed on them, or nullptr
  const char* absent;  // a name that must not be, or nullptr
};

// A file-system descriptor of another datastore (its own UUID and logical
// volume).
std::vector<uint8_t> ForeignDescriptor(const TStore& s) {
  std::vector<uint8_t> d(512);
  s.Image.Read(kDescriptorInStore, d.data(), d.size());
  for (size_t i = 0; i < 16; ++i) {
    d[9 + i] = static_cast<uint8_t>(0xE0 + i);
    d[177 + i] = static_cast<uint8_t>(0xF0 - i);
  }
  return d;
}

// A copy of the store's first file descriptor with a planted sector `at`
// sectors into it.
void DescriptorWithPlant(vmfsgen::TImage& disk, const TStore& s, int64_t free, int64_t bytes, int64_t at) {
  std::vector<uint8_t> fd(static_cast<size_t>(bytes));
  const int64_t p = FindSector(s, 0x10C00001);
  s.Image.Read(p, fd.data(), fd.size());
  disk.Write(free, fd.data(), fd.size());
  const auto d = ForeignDescriptor(s);
  disk.Write(free + at * 512, d.data(), d.size());
}

class VmfsSearchCases : public VmfsSearch, public ::testing::WithParamInterface<TPlantCase> {};

TEST_P(VmfsSearchCases, PlantedStructure) {
  const TPlantCase& c = GetParam();
  SCOPED_TRACE(c.what);
  vmfsgen::TOptions o;
  o.Version = c.version;
  o.SecondExtent = false;
  const TStore s = vmfsgen::MakeStore(o);
  Place(disk, s, kLead);
  const int64_t free = (kLead + s.Image.Size) / MiB * MiB + MiB;
  c.plant(disk, s, free);
  const int32_t n = Search(free + 4 * MiB);
  const auto subs = SubDrivesOf(n, fsVMFS);
  EXPECT_EQ(subs.size(), c.drives);
  bool listed = false, absent = true;
  for (const TFile& f : files.List) {
    if (std::find(subs.begin(), subs.end(), f.FileInfo.aDriveNumber) == subs.end()) continue;
    if (c.listed && f.FileInfo.strName == c.listed) listed = true;
    if (c.absent && f.FileInfo.strName == c.absent) absent = false;
  }
  if (c.listed) {
    EXPECT_TRUE(listed) << c.listed;
  }
  EXPECT_TRUE(absent) << c.absent;
}

const TPlantCase kPlantCases[] = {
    {"a copy of the store's own descriptor", 5,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) {
       std::vector<uint8_t> d(512);
       s.Image.Read(kDescriptorInStore, d.data(), d.size());
       disk.Write(free, d.data(), d.size());
     },
     1, nullptr, nullptr},
    {"a descriptor of another logical volume", 5,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) {
       const auto d = ForeignDescriptor(s);
       disk.Write(free + 3 * MiB, d.data(), d.size());
     },
     2, nullptr, nullptr},
    {"a descriptor inside the 4 sectors of a VMFS 3/5 file descriptor", 5,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) { DescriptorWithPlant(disk, s, free, 2048, 3); }, 1,
     nullptr, nullptr},
    {"a descriptor just past a VMFS 3/5 file descriptor", 5,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) { DescriptorWithPlant(disk, s, free, 2048, 4); }, 2,
     nullptr, nullptr},
    {"a descriptor inside the 16 sectors of a VMFS6 file descriptor", 6,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) { DescriptorWithPlant(disk, s, free, 8192, 12); }, 1,
     nullptr, nullptr},
    {"a descriptor just past a VMFS6 file descriptor", 6,
     [](vmfsgen::TImage& disk, const TStore& s, int64_t free) { DescriptorWithPlant(disk, s, free, 8192, 16); }, 2,
     nullptr, nullptr},
    {"a VMFS 3/5 block with a named entry", 5,
     [](vmfsgen::TImage& disk, const TStore&, int64_t free) {
       const auto b = Block5({Entry5(2, 0x7000, "."), Entry5(2, 0x7001, ".."), Entry5(3, 0x7002, "found.jpg")});
       disk.Write(free, b.data(), b.size());
     },
     1, "found.jpg", nullptr},
    {"a VMFS 3/5 block of only its dot entries", 5,
     [](vmfsgen::TImage& disk, const TStore&, int64_t free) {
       const auto b = Block5({Entry5(2, 0x7000, "."), Entry5(2, 0x7001, "..")});
       disk.Write(free, b.data(), b.size());
     },
     1, nullptr, ".."},
    {"a VMFS 3/5 pair of entries without a dot entry", 5,
     [](vmfsgen::TImage& disk, const TStore&, int64_t free) {
       const auto b = Block5({Entry5(3, 0x7003, "stray1.jpg"), Entry5(3, 0x7004, "stray2.jpg")});
       disk.Write(free, b.data(), b.size());
     },
     1, nullptr, "stray1.jpg"},
    {"a VMFS6 block whose entries sit on their slots", 6,
     [](vmfsgen::TImage& disk, const TStore&, int64_t free) {
       const auto b = Block6({Entry6(3, 0x7005, Slot6(3, 0), "slot0.jpg"), Entry6(3, 0x7006, Slot6(3, 1), "slot1.jpg")});
       disk.Write(free, b.data(), b.size());
     },
     1, "slot1.jpg", nullptr},
    {"a VMFS6 block whose entries miss their slots", 6,
     [](vmfsgen::TImage& disk, const TStore&, int64_t free) {
       const auto b =
           Block6({Entry6(3, 0x7005, Slot6(3, 0) + 8, "off0.jpg"), Entry6(3, 0x7006, Slot6(3, 1) + 8, "off1.jpg")});
       disk.Write(free, b.data(), b.size());
     },
     1, nullptr, "off1.jpg"},
};

// A loose directory block on a store of two extents whose "." names a
// directory of each (the roots share ID 4) but that neither directory
// addresses: its entry's ID names a file in both extents, so it is listed
// by name with no bytes rather than with either file's.
TEST_F(VmfsSearch, AnEntryNoExtentOwnsIsNamedWithoutBytes) {
  vmfsgen::TOptions o;
  const TStore s = vmfsgen::MakeStore(o);
  Place(disk, s, kLead);
  const int64_t free = (kLead + s.Image.Size) / MiB * MiB + MiB;
  const uint64_t shared = vmfsgen::DescriptorId(0, 2);  // ".fdc.sf" of one extent, "second.txt" of the other
  const auto b = Block5({Entry5(2, 4, "."), Entry5(2, 4, ".."), Entry5(3, shared, "stray.jpg")});
  disk.Write(free, b.data(), b.size());
  const int32_t n = Search(free + 4 * MiB);
  const auto subs = SubDrivesOf(n, fsVMFS);
  ASSERT_EQ(subs.size(), 1u);
  int stray = 0;
  for (const TFile& f : files.List) {
    if (f.FileInfo.aDriveNumber != subs[0] || f.FileInfo.strName != "stray.jpg") continue;
    ++stray;
    EXPECT_TRUE(f.FileInfo.blnDeleted);
    EXPECT_EQ(f.FileInfo.aSize, 0);
  }
  EXPECT_EQ(stray, 1);
  // The two extents' own files keep their bytes.
  const auto listing = Listing(subs[0]);
  ASSERT_TRUE(listing.count("datastore1/second.txt"));
  EXPECT_EQ(Sha(Read(listing.at("datastore1/second.txt").index)), Sha(vmfsgen::Pattern(70000, 21)));
}

// More loose entries than the search keeps, on a disk with no datastore:
// the oldest go, the newest are placed on a drive of their own at the end.
TEST_F(VmfsSearch, PendingEntriesPastTheBoundDropTheOldest) {
  constexpr int kPerGroup = 400;
  const int groups = static_cast<int>(TVMFS::kMaxPendingRecords / kPerGroup) + 20;
  int64_t at = MiB;
  uint64_t id = 0x10000;
  for (int g = 0; g < groups; ++g) {
    std::vector<std::vector<uint8_t>> e{Entry5(2, 0x100 + static_cast<uint64_t>(g), "."), Entry5(2, 0x1, "..")};
    for (int i = 0; i < kPerGroup; ++i)
      e.push_back(Entry5(3, id++, "g" + std::to_string(g) + "_" + std::to_string(i) + ".jpg"));
    const auto b = Block5(e);
    disk.Write(at, b.data(), b.size());
    at += static_cast<int64_t>(b.size()) + 512;  // a clear sector ends the group
  }
  const int32_t n = Search((at + 2 * MiB) / MiB * MiB);
  EXPECT_GT(services.vmfs().PartRecDropped, 0u);
  const auto subs = SubDrivesOf(n, fsVMFS);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(drives.Get(subs[0])->FirstSector, 0);
  bool first = false, last = false;
  const std::string newest = "g" + std::to_string(groups - 1) + "_" + std::to_string(kPerGroup - 1) + ".jpg";
  for (const TFile& f : files.List) {
    if (f.FileInfo.aDriveNumber != subs[0]) continue;
    first = first || f.FileInfo.strName == "g0_0.jpg";
    if (f.FileInfo.strName == newest) {
      last = true;
      EXPECT_TRUE(f.FileInfo.blnDeleted);
    }
  }
  EXPECT_FALSE(first);
  EXPECT_TRUE(last);
}

INSTANTIATE_TEST_SUITE_P(Edges, VmfsSearchCases, ::testing::ValuesIn(kPlantCases),
                         [](const ::testing::TestParamInfo<TPlantCase>& i) { return "case" + std::to_string(i.index); });

}  // namespace

}  // namespace qmt_vmfs_search_test
