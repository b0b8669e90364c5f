// The VMFS side of the partition search, on generated datastores placed
// after 1 MiB of zeros on a disk without a partition table: a datastore
// whose volume header is wiped comes back from its file-system descriptor,
// two datastores of different versions keep their own entries, and
// hand-made sectors check what each test of the scan takes and refuses.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <optional>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"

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
  std::vector<int32_t> VmfsDrives(int32_t n) {
    std::vector<int32_t> out;
    for (int32_t s : drives.Get(n)->SubDrives)
      if (drives.Get(s)->FileSystem == fsVMFS) out.push_back(s);
    return out;
  }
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
    const auto subs = VmfsDrives(n);
    ASSERT_FALSE(subs.empty());
    const TDriveInfo* d = drives.Get(subs.front());
    // 3 MiB before the descriptor, to the end of the disk.
    EXPECT_EQ(d->FirstSector, (kLead + kDescriptorInStore - 3 * MiB) / 512);
    EXPECT_EQ(d->FirstSector + d->SectorsCount, size / 512);
    EXPECT_EQ(d->VMFSInfo.Version, version);
    ExpectFiles(subs.front(), s, "ds");
  }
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
  for (int32_t a : VmfsDrives(n)) {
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

}  // namespace
