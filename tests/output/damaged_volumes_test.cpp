// Volumes on a card with unreadable sectors in their directories or inode
// tables: every file outside the bad range is listed and saved byte for
// byte, the files whose data the range hits are saved marked, and the save
// report names them with their lost bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "output/uSaveWalk.h"
#include "tests/filesystems/windows/exfat_writer.h"
#include "tests/support/engine_test.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace qmt_damaged_volumes_test {

namespace {

namespace fs = std::filesystem;
using TRanges = std::vector<std::pair<int64_t, int64_t>>;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, &b[at], 2);
  return v;
}

// A volume as it went in: the image, and every live file's bytes by path.
struct TVolume {
  std::vector<uint8_t> image;
  std::map<std::string, std::vector<uint8_t>> files;
  // Where the exFAT writer put each root entry set (byte offset, entries).
  std::map<std::string, std::pair<uint32_t, int>> places;
};

// What a case makes unreadable, and what that must cost.
struct TDamage {
  TRanges bad;
  std::set<std::string> lost;  // entries or inodes in the bad range: not listed
  std::set<std::string> hurt;  // data in the bad range: saved and marked
};

class DamagedVolumes : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    general.CompositeReaders.VM = testkit::FaultyMemoryDisk(image, testkit::TPastEnd::Short, faults);
    AnalyseRunning = true;
  }
  void TearDown() override {
    AnalyseRunning = false;
    RecoveryRunning = false;
    EngineTest::TearDown();
  }

  // The image (held in `image`) as a drive, recognised and analysed.
  int32_t Analyse() {
    TDriveInfo info;
    info.Drive = "memory";
    info.SectorsCount = static_cast<int64_t>(image.size() / 512);
    info.DriveTypes = {dtVM, dtVolume};
    const int32_t n = drives.Add(info);
    PDriveInfo d = drives.Get(n);
    EXPECT_TRUE(drives.GetInfo(d, true, false));
    EXPECT_TRUE(drives.Readers[d->FileSystem].AnalyseSystem);
    if (drives.Readers[d->FileSystem].AnalyseSystem) drives.Readers[d->FileSystem].AnalyseSystem(n);
    return n;
  }

  // The first sector of a listed file's data, found by its first bytes.
  int64_t DataSector(const testkit::TListed& f) {
    std::vector<uint8_t> head;
    general.GetFileData(head, files.List[static_cast<size_t>(f.index)], 0, 512);
    if (head.size() != 512) return -1;
    for (size_t at = 0; at + 512 <= image.size(); at += 512)
      if (std::memcmp(&image[at], head.data(), 512) == 0) return static_cast<int64_t>(at / 512);
    return -1;
  }

  std::vector<uint8_t> image;
  std::shared_ptr<testkit::TDiskFaults> faults = std::make_shared<testkit::TDiskFaults>();
};

// ------------------------------------------------------------ the volumes

// FAT32 with a photo folder of 150 entries over ten one-sector clusters:
// mkfs.vfat and mcopy, 8.3 names so each file takes one entry.
TVolume Fat32Folder() {
  TVolume v;
  const std::string dir = testkit::TempDir("fat32dcim");
  fs::create_directories(dir + "/src/DCIM");
  for (int i = 1; i <= 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    std::vector<uint8_t> data = testkit::RandomBytes(600 + 17 * static_cast<size_t>(i), static_cast<uint32_t>(i));
    testkit::WriteFile(dir + "/src/DCIM/" + name, data.data(), data.size());
    // The reader shows a short name's extension in lower case.
    name[9] = 'j', name[10] = 'p', name[11] = 'g';
    v.files[std::string("DCIM/") + name] = std::move(data);
  }
  std::vector<uint8_t> readme = testkit::RandomBytes(3000, 999);
  testkit::WriteFile(dir + "/src/README.TXT", readme.data(), readme.size());
  v.files["README.txt"] = readme;
  const std::string img = dir + "/fat32.img";
  // The shell's sorted glob puts the entries in number order.
  EXPECT_TRUE(testkit::Run("export MTOOLS_SKIP_CHECK=1; truncate -s 40M " + img + " && mkfs.vfat -F 32 -s 1 -n PHOTOS " +
                           img + " >/dev/null && mcopy -i " + img + " " + dir + "/src/README.TXT ::/ && mmd -i " + img +
                           " ::/DCIM && mcopy -i " + img + " " + dir + "/src/DCIM/IMG_* ::/DCIM/"));
  v.image = testkit::ReadFile(img);
  return v;
}

// exFAT from mkfs.exfat, filled by the test writer: twenty files and a
// folder with two more, all in the root's one cluster.
TVolume ExFatRoot() {
  TVolume v;
  const std::string dir = testkit::TempDir("exfatroot");
  const std::string img = dir + "/exfat.img";
  EXPECT_TRUE(testkit::Run("truncate -s 8M " + img + " && mkfs.exfat -c 4096 -L CARD " + img + " >/dev/null"));
  exfat_writer::Volume w(testkit::ReadFile(img));
  for (int i = 0; i < 20; ++i) {
    const std::string name = "file_" + std::to_string(100 + i) + ".bin";
    std::vector<uint8_t> data = testkit::RandomBytes(1000 + 300 * static_cast<size_t>(i), static_cast<uint32_t>(i + 7));
    const exfat_writer::SetPlace p = w.Add(w.Root(), std::u16string(name.begin(), name.end()), data, i % 3 == 0);
    v.places[name] = {p.offset, p.entries};
    v.files[name] = std::move(data);
  }
  const exfat_writer::SetPlace folder = w.Add(w.Root(), u"Folder", {}, false, true);
  v.places["Folder"] = {folder.offset, folder.entries};
  for (int i = 0; i < 2; ++i) {
    const std::string name = "inner_" + std::to_string(i) + ".jpg";
    std::vector<uint8_t> data = testkit::RandomBytes(5000, static_cast<uint32_t>(i + 50));
    w.Add(folder.firstCluster, std::u16string(name.begin(), name.end()), data, false);
    v.files["Folder/" + name] = std::move(data);
  }
  v.image = w.Image();
  return v;
}

// ext4 with 1 KiB blocks from mke2fs -d over the shared source tree.
TVolume Ext4Tree() {
  TVolume v;
  const std::string src =
      testkit::Fixture("linux_tree", "bash " + testkit::SourcePath("tests/fixtures/linux_tree.sh") + " \"$OUT\"");
  const std::string img = testkit::Fixture(
      "ext/ext4_1024.img",
      "bash " + testkit::SourcePath("tests/fixtures/make_ext.sh") + " \"$OUT\" '" + src + "' ext4 1024 ''");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string rel = fs::relative(e.path(), src).string();
    if (e.is_regular_file() && rel != "to_delete.jpg") v.files[rel] = testkit::ReadFile(e.path().string());
  }
  v.image = testkit::ReadFile(img);
  return v;
}

// ------------------------------------------------------------ where the damage goes

using TListing = std::map<std::string, testkit::TListed>;

// What a case may look at to place its damage: the volume as it went in,
// and the clean listing with each entry's first cluster (or inode) and the
// first sector of its data.
struct TProbe {
  const TVolume& v;
  std::function<int64_t(const std::string&)> first;
  std::function<int64_t(const std::string&)> dataSector;
};

// The DCIM folder's second cluster (entries 16-31: IMG_0015 to IMG_0030)
// and the first data sector of IMG_0100.
TDamage Fat32DirectoryCluster(const TProbe& p) {
  const std::vector<uint8_t>& b = p.v.image;
  const int64_t reserved = Le16(b, 14), fats = b[16], fatSize = Le32(b, 36);
  const int64_t first = p.first("DCIM");
  const int64_t second = Le32(b, static_cast<size_t>(reserved * 512 + 4 * first)) & 0x0FFFFFFF;
  TDamage dmg;
  dmg.bad = {{reserved + fats * fatSize + (second - 2), 1}, {p.dataSector("DCIM/IMG_0100.jpg"), 1}};
  for (int i = 15; i <= 30; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "DCIM/IMG_%04d.jpg", i);
    dmg.lost.insert(name);
  }
  dmg.hurt = {"DCIM/IMG_0100.jpg"};
  return dmg;
}

// The root cluster's second sector (entries 16-31) and the first data
// sector of the last root file.
TDamage ExFatRootSector(const TProbe& p) {
  const std::vector<uint8_t>& b = p.v.image;
  const int64_t heap = Le32(b, 88), root = Le32(b, 96), spc = int64_t{1} << b[109];
  TDamage dmg;
  dmg.bad = {{heap + (root - 2) * spc + 1, 1}, {p.dataSector("file_119.bin"), 1}};
  // A set any of whose entries lies in the bad sector is lost (one whose
  // name entries alone are there comes back under a made-up name).
  for (const auto& [name, place] : p.v.places) {
    const int64_t from = place.first, to = place.first + 32 * place.second;
    if (from < 1024 && to > 512) dmg.lost.insert(name);
  }
  dmg.hurt = {"file_119.bin"};
  return dmg;
}

// The inode-table sector holding the inode of docs/report.pdf (and its
// neighbour's), and the first data sector of photo.jpg.
TDamage Ext4InodeSector(const TProbe& p) {
  const std::vector<uint8_t>& b = p.v.image;
  const int64_t bs = int64_t{1024} << Le32(b, 1024 + 24);
  const int64_t perGroup = Le32(b, 1024 + 40), inodeSize = Le16(b, 1024 + 88);
  const bool wide = Le32(b, 1024 + 96) & 0x80;
  const int64_t descSize = wide ? Le16(b, 1024 + 254) : 32;
  const int64_t gdt = (bs == 1024 ? 2 : 1) * bs;
  const auto sectorOf = [&](int64_t ino) {
    const int64_t g = (ino - 1) / perGroup, i = (ino - 1) % perGroup;
    const int64_t table = Le32(b, static_cast<size_t>(gdt + g * descSize + 8));
    return (table * bs + i * inodeSize) / 512;
  };
  TDamage dmg;
  const int64_t bad = sectorOf(p.first("docs/report.pdf"));
  dmg.bad = {{bad, 1}, {p.dataSector("photo.jpg"), 1}};
  // Every file whose own inode, or a folder's above it, is in that sector.
  for (const auto& [path, data] : p.v.files) {
    for (std::string at = path;; at = at.substr(0, at.rfind('/'))) {
      if (sectorOf(p.first(at)) == bad) dmg.lost.insert(path);
      if (at.find('/') == std::string::npos) break;
    }
  }
  dmg.hurt = {"photo.jpg"};
  return dmg;
}

TEST_F(DamagedVolumes, OnlyWhatTheBadSectorsHoldIsLostAndTheHurtFilesAreNamed) {
  struct Case {
    const char* what;
    std::function<TVolume()> make;
    std::function<TDamage(const TProbe&)> damage;
  } cases[] = {
      {"FAT32, a bad cluster in the middle of a folder", Fat32Folder, Fat32DirectoryCluster},
      {"exFAT, a bad sector in the root cluster", ExFatRoot, ExFatRootSector},
      {"ext4, a bad sector in the inode table", Ext4Tree, Ext4InodeSector},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TVolume v = c.make();
    image = v.image;
    faults->Bad.clear();
    const int32_t clean = Analyse();
    const TListing before = Listing(clean, false);
    for (const auto& [path, data] : v.files) ASSERT_TRUE(before.count(path)) << path;
    const TProbe probe{
        v,
        [&](const std::string& path) -> int64_t {
          return files.List[static_cast<size_t>(before.at(path).index)].FileInfo.FirstCluster;
        },
        [&](const std::string& path) -> int64_t { return DataSector(before.at(path)); }};
    const TDamage dmg = c.damage(probe);
    ASSERT_FALSE(dmg.lost.empty());
    for (const auto& [first, count] : dmg.bad) {
      ASSERT_GT(first, 0);
      faults->Add(first, count);
    }

    const int32_t n = Analyse();
    const TListing after = Listing(n, false);
    const std::string out = testkit::TempDir("saved");
    RecoveryRunning = true;
    int64_t damaged = 0;
    std::map<std::string, int64_t> named;
    for (const auto& [path, data] : v.files) {
      SCOPED_TRACE(path);
      const auto it = after.find(path);
      if (dmg.lost.count(path)) {
        // A file whose own record was lost is gone from the listing, or,
        // where its folder still names it, listed live with that reason
        // and no bytes.
        if (it != after.end()) {
          EXPECT_FALSE(it->second.deleted);
          EXPECT_EQ(files.List[static_cast<size_t>(it->second.index)].FileInfo.DataGone, dgRecordUnreadable);
        }
        continue;
      }
      ASSERT_NE(it, after.end());
      EXPECT_FALSE(it->second.deleted);
      EXPECT_EQ(it->second.size, static_cast<int64_t>(data.size()));
      // Each file into a folder of its own, so names never meet.
      TSaveWalk w;
      w.Path = out + "/" + std::to_string(it->second.index);
      fs::create_directories(w.Path);
      TRecoveryFiles one(1);
      one[0].FileNumber = it->second.index;
      w.Run(one);
      EXPECT_EQ(w.Failed, 0);
      damaged += w.Damaged;
      for (const auto& [name, bytes] : w.DamagedNames) named[path] = bytes;
      const std::string saved = w.Path + "/" + fs::path(path).filename().string();
      // A hurt file is kept marked by its name, never under the clean one.
      const std::vector<uint8_t> got = testkit::ReadFile(dmg.hurt.count(path) ? saved + PARTIAL_SUFFIX : saved);
      if (dmg.hurt.count(path)) {
        EXPECT_FALSE(fs::exists(saved));
        EXPECT_EQ(w.Saved, 0);
        EXPECT_EQ(got.size(), data.size());
        EXPECT_EQ(files.List[static_cast<size_t>(it->second.index)].FileInfo.DamagedBytes, 512);
      } else {
        EXPECT_EQ(w.Saved, 1);
        EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(data.data(), data.size()));
      }
    }
    RecoveryRunning = false;
    // The report names exactly the hurt files, each with its one lost sector.
    EXPECT_EQ(damaged, static_cast<int64_t>(dmg.hurt.size()));
    for (const std::string& h : dmg.hurt) EXPECT_EQ(named[h], 512) << h;
    EXPECT_EQ(named.size(), dmg.hurt.size());
  }
}

}  // namespace

}  // namespace qmt_damaged_volumes_test
