// The FAT reader on images made by mkfs.vfat and mtools, and on hand-made
// structures where no tool makes the case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "engine/e_uServices.h"
#include "engine/uFunctions.h"
#include "filesystems/windows/fat/boot_sector.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_fat_test {

namespace {

using testkit::TEngine;

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string CopyImage(const std::string& from, const std::string& name) {
  const std::string to = testkit::TempDir(name) + "/image.img";
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  return to;
}

const TFile* Find(TEngine& e, const std::string& path, bool folder = false) {
  for (const TFile& f : e.files.List)
    if (f.FileInfo.blnFolder == folder && e.PathOf(f) == path) return &f;
  return nullptr;
}

// ------------------------------------------------------------------ images

struct Variant {
  int bits, sectorSize;
};

class FatImageTest : public ::testing::TestWithParam<Variant> {};

TEST_P(FatImageTest, ListsWhatWentInAndReadsItBack) {
  const Variant v = GetParam();
  const std::string img = testkit::FatImage(v.bits, v.sectorSize);
  const auto manifest = testkit::FatManifest(v.bits, v.sectorSize);
  ASSERT_FALSE(manifest.empty());
  TEngine e;
  const int32_t n = e.AddImage(img);
  ASSERT_GE(n, 0);
  const TFileSystem want = v.bits == 12 ? fsFAT12 : v.bits == 16 ? fsFAT16 : fsFAT32;
  EXPECT_EQ(e.drives.Get(n)->FileSystem, want);
  EXPECT_EQ(e.drives.Get(n)->BytesPerSector, v.sectorSize);
  e.general.AnalyseSystem(n);
  EXPECT_EQ(e.drives.Get(n)->Analysed, aiFull);
  EXPECT_EQ(e.drives.Get(n)->VolumeName, "QMTEST");

  int files = 0;
  for (const TFile& f : e.files.List) files += f.FileInfo.blnFolder ? 0 : 1;
  EXPECT_EQ(files, static_cast<int>(manifest.size())) << "no file more, none less";

  for (const auto& m : manifest) {
    SCOPED_TRACE(m.Path);
    const TFile* found = Find(e, m.Path);
    ASSERT_NE(found, nullptr);
    TFile f = *found;
    EXPECT_EQ(f.FileInfo.blnDeleted, m.State == 'D');
    EXPECT_EQ(f.FileInfo.aSize, m.Size);
    EXPECT_EQ(DateTimeToUnix(f.FileInfo.TimeStamp.dtModified), m.MTime);
    // Every file here is contiguous, the deleted ones included.
    const std::vector<uint8_t> data = e.ReadAll(f);
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), m.Sha256);
  }
  const TFile* album = Find(e, "Photo Album", true);
  ASSERT_NE(album, nullptr);
  EXPECT_FALSE(album->FileInfo.blnDeleted);
  const TFile* old = Find(e, "Old Stuff", true);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->FileInfo.blnDeleted);
  EXPECT_EQ(Find(e, "Lost and Found", true), nullptr) << "every file lies in a listed folder";
}

INSTANTIATE_TEST_SUITE_P(Variants, FatImageTest,
                         ::testing::Values(Variant{12, 512}, Variant{16, 512}, Variant{32, 512},
                                           Variant{12, 4096}, Variant{16, 4096}, Variant{32, 4096}),
                         [](const auto& tp) {
                           return "FAT" + std::to_string(tp.param.bits) + "_" + std::to_string(tp.param.sectorSize);
                         });

TEST(FatImage, ZeroedBootSectorFallsBackToTheBackup) {
  const std::string img = CopyImage(testkit::FatImage(32, 512), "backup");
  PatchFile(img, 0, std::vector<uint8_t>(512, 0));
  TEngine e;
  const int32_t n = e.AddImage(img);
  ASSERT_GE(n, 0);
  EXPECT_EQ(e.drives.Get(n)->FileSystem, fsFAT32);
  e.general.AnalyseSystem(n);
  const auto manifest = testkit::FatManifest(32, 512);
  for (const auto& m : manifest) {
    const TFile* found = Find(e, m.Path);
    ASSERT_NE(found, nullptr) << m.Path;
    TFile f = *found;
    const auto data = e.ReadAll(f);
    EXPECT_EQ(testkit::Sha256(data.data(), data.size()), m.Sha256) << m.Path;
  }
}

// A boot sector whose jump is zeroed keeps its parameter block: fls reads
// the volume, and so does the reader (FAT12 and FAT16 have no backup).
TEST(FatImage, BootSectorWithItsJumpZeroedIsRead) {
  for (int bits : {12, 16}) {
    const std::string img = CopyImage(testkit::FatImage(bits, 512), "nojump" + std::to_string(bits));
    PatchFile(img, 0, {0, 0, 0});
    ASSERT_TRUE(testkit::Run("fls " + testkit::ShellQuote(img) + " >/dev/null")) << "fls refuses FAT" << bits;
    TEngine e;
    const int32_t n = e.AddImage(img);
    ASSERT_GE(n, 0);
    EXPECT_EQ(e.drives.Get(n)->FileSystem, bits == 12 ? fsFAT12 : fsFAT16);
    e.general.AnalyseSystem(n);
    for (const auto& m : testkit::FatManifest(bits, 512)) {
      const TFile* found = Find(e, m.Path);
      ASSERT_NE(found, nullptr) << "FAT" << bits << " " << m.Path;
      TFile f = *found;
      const auto data = e.ReadAll(f);
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), m.Sha256) << m.Path;
    }
  }
}

// A volume whose allocation table cannot be read is not read: without it no
// chain is followed and no entry is told live from deleted, so the analysis
// fails and says why instead of reporting an empty volume as read in full.
TEST(FatImage, AnUnreadableTableFailsTheReadWithItsReason) {
  const std::string dir = testkit::TempDir("fat_table_gone");
  const std::string made = dir + "/made.img", src = dir + "/a.bin";
  std::vector<uint8_t> data(30000, 0x5A);
  testkit::WriteFile(src, data.data(), data.size());
  ASSERT_TRUE(testkit::Run("truncate -s 16M " + made + " && mkfs.fat -F 16 -s 1 " + made +
                           " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + made + " " + src + " ::/"));
  int64_t fatFirst = 0, fatSize = 0;
  {
    TEngine e;
    const int32_t n = e.AddImage(made);
    ASSERT_GE(n, 0);
    fatFirst = e.drives.Get(n)->FATInfo.FATFirstSector;
    fatSize = e.drives.Get(n)->FATInfo.FATSize;
    ASSERT_GT(fatSize, fatFirst + 2);
  }
  const struct {
    const char* name;
    int64_t keptSectors;  // the image is cut here
    const char* reason;
  } cases[] = {
      // Both copies' last sectors lie past the cut.
      {"cut before the first copy ends", fatFirst + fatSize - 1, "no copy of the allocation table can be read"},
      // The boot sector's table no longer fits what holds the volume.
      {"cut inside the first copy", fatFirst + 2, "more than the volume holds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = dir + "/cut.img";
    std::filesystem::copy_file(made, img, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(img, static_cast<uintmax_t>(c.keptSectors * 512));
    TEngine e;
    const int32_t n = e.AddImage(img);
    ASSERT_GE(n, 0) << "the boot sector alone still names the volume";
    TDriveInfo copy = *e.drives.Get(n);
    EXPECT_FALSE(e.fat.GetDriveInfo(&copy, true));
    e.general.AnalyseSystem(n);
    EXPECT_NE(e.drives.Get(n)->Analysed, aiFull);
    // Beside it the listing may name the sectors it could not read.
    const std::vector<std::string> notes = e.drives.OpenNotesOf(img);
    const auto why = std::find_if(notes.begin(), notes.end(),
                                  [](const std::string& t) { return t.find("cannot be read") != std::string::npos; });
    ASSERT_NE(why, notes.end());
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
  }
}

// An image cut inside its volume lists what lies before the cut, from the
// first table copy when the second is cut, and its drive tells where the
// cut lies; a whole image says nothing of the kind.
TEST(FatImage, ACutImageListsWhatPrecedesTheCutAndSaysWhere) {
  const std::string dir = testkit::TempDir("fat_cut");
  std::map<std::string, std::vector<uint8_t>> sources;
  std::string names;
  // Long names take four entries each, so a root sector holds four files.
  for (int i = 1; i <= 30; ++i) {
    const std::string name = "a_rather_long_file_name_" + std::to_string(i) + ".bin";
    sources[name] = testkit::RandomBytes(static_cast<size_t>(400 + 97 * i), static_cast<uint32_t>(i));
    testkit::WriteFile(dir + "/" + name, sources[name].data(), sources[name].size());
    names += " " + dir + "/" + name;
  }
  struct Made {
    std::string path;
    int64_t fatFirst, fatSize, rootFirst, rootSecond;  // sectors; rootSecond: FAT32's second root cluster
  };
  auto make = [&](int bits, const char* size) {
    Made m;
    m.path = dir + "/fat" + std::to_string(bits) + ".img";
    // One file at a time, so that FAT32's root grows into clusters after the files' data.
    std::string cmd = "truncate -s " + std::string(size) + " " + m.path + " && mkfs.vfat -F " + std::to_string(bits) +
                      " -s 1 " + m.path + " >/dev/null";
    for (int i = 1; i <= 30; ++i)
      cmd += " && MTOOLS_SKIP_CHECK=1 mcopy -i " + m.path + " " + dir + "/a_rather_long_file_name_" +
             std::to_string(i) + ".bin ::/";
    EXPECT_TRUE(testkit::Run(cmd));
    TEngine e;
    const int32_t n = e.AddImage(m.path);
    EXPECT_GE(n, 0);
    TDriveInfo d = *e.drives.Get(n);
    EXPECT_TRUE(e.fat.GetDriveInfo(&d, true));
    m.fatFirst = d.FATInfo.FATFirstSector;
    m.fatSize = d.FATInfo.FATSize;
    m.rootFirst = d.FileSystem == fsFAT32 ? d.FATInfo.DataFirstSector : d.FATInfo.RootDirFirstSector;
    m.rootSecond = -1;
    if (d.FileSystem == fsFAT32 && d.FATInfo.RootDirFirstCluster < d.FATInfo.FATTable.size()) {
      const int64_t next = d.FATInfo.FATTable[d.FATInfo.RootDirFirstCluster];
      m.rootSecond = d.FATInfo.DataFirstSector + (next - 2);
    }
    return m;
  };
  const Made fat16 = make(16, "4M"), fat32 = make(32, "40M");
  ASSERT_GT(fat32.rootSecond, fat32.rootFirst + 4) << "the root's second cluster follows the first files' data";

  const struct {
    const char* name;
    const Made& made;
    int64_t keptSectors;
    int listed;         // files listed, the first ones copied
    bool whole;         // their data is all before the cut
    const char* where;  // in the note; empty: no note
  } cases[] = {
      {"FAT16 cut inside the second table copy", fat16, fat16.fatFirst + fat16.fatSize + fat16.fatSize / 2, 0, false,
       "inside copy 2 of the allocation table"},
      {"FAT16 cut after two root sectors", fat16, fat16.rootFirst + 2, 8, false, "inside the root folder"},
      {"FAT32 cut inside the second table copy", fat32, fat32.fatFirst + fat32.fatSize + 3, 0, false,
       "inside copy 2 of the allocation table"},
      {"FAT32 cut at the root's second cluster", fat32, fat32.rootSecond, 4, true, "in the data area"},
      {"FAT16 whole", fat16, -1, 30, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string img = dir + "/cut.img";
    std::filesystem::copy_file(c.made.path, img, std::filesystem::copy_options::overwrite_existing);
    if (c.keptSectors >= 0) std::filesystem::resize_file(img, static_cast<uintmax_t>(c.keptSectors * 512));
    TEngine e;
    const int32_t n = e.AddImage(img);
    ASSERT_GE(n, 0);
    e.general.AnalyseSystem(n);
    std::vector<std::string> listed;
    for (const TFile& found : e.files.List) {
      if (found.FileInfo.blnFolder) continue;
      const std::string path = e.PathOf(found);
      listed.push_back(path);
      const auto src = sources.find(path);
      ASSERT_NE(src, sources.end()) << path;
      TFile f = found;
      EXPECT_FALSE(f.FileInfo.blnDeleted) << path;
      EXPECT_EQ(f.FileInfo.aSize, static_cast<int64_t>(src->second.size())) << path;
      if (c.whole) {
        const std::vector<uint8_t> data = e.ReadAll(f);
        EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(src->second.data(), src->second.size()))
            << path;
      }
    }
    ASSERT_EQ(listed.size(), static_cast<size_t>(c.listed));
    for (int i = 1; i <= c.listed; ++i) {
      const std::string want = "a_rather_long_file_name_" + std::to_string(i) + ".bin";
      EXPECT_NE(std::find(listed.begin(), listed.end(), want), listed.end()) << want;
    }
    const std::vector<std::string> notes = e.drives.OpenNotesOf(img);
    if (!*c.where) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    // Beside it the listing may name the sectors it could not read.
    const std::string cut = "cut short: the image ends at sector " + std::to_string(c.keptSectors) + " of its";
    const auto said = std::find_if(notes.begin(), notes.end(),
                                   [&cut](const std::string& t) { return t.find(cut) != std::string::npos; });
    ASSERT_NE(said, notes.end()) << (notes.empty() ? std::string() : notes[0]);
    EXPECT_NE(said->find(c.where), std::string::npos) << *said;
  }
}

// The FAT entry of a cluster in a FAT16 image (first FAT copy).
int64_t Fat16EntryOffset(TEngine& e, int32_t n, int64_t cluster) {
  const PDriveInfo d = e.drives.Get(n);
  return int64_t{d->FATInfo.FATFirstSector} * d->BytesPerSector + cluster * 2;
}

// A card imaged with more than its volume (data after the volume's end): the
// image's drive keeps the image's extent, so a full analysis reads all of
// it, while the volume's own geometry stays the boot sector's. A copy of
// the volume (a sub-drive) is the volume.
TEST(FatImage, AWholeImageKeepsItsExtentPastTheVolume) {
  const struct {
    int bits, volumeMiB, imageMiB;
  } cases[] = {{16, 16, 24}, {32, 40, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string dir = testkit::TempDir("fat_extent" + std::to_string(c.bits));
    const std::string img = dir + "/card.img", src = dir + "/a.bin";
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + c.bits);
    testkit::WriteFile(src, data.data(), data.size());
    ASSERT_TRUE(testkit::Run("truncate -s " + std::to_string(c.imageMiB) + "M " + img + " && mkfs.vfat -F " +
                             std::to_string(c.bits) + " -s 1 " + img + " " + std::to_string(c.volumeMiB * 1024) +
                             " >/dev/null 2>&1 && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + src + " ::/"));
    TEngine e;
    const int32_t n = e.AddImage(img);
    ASSERT_GE(n, 0);
    const int64_t imageSectors = int64_t{c.imageMiB} << 11, volumeSectors = int64_t{c.volumeMiB} << 11;
    EXPECT_EQ(e.drives.Get(n)->SectorsCount, imageSectors);
    TDriveInfo copy = *e.drives.Get(n);
    copy.IsSubDrive = true;
    ASSERT_TRUE(e.fat.GetDriveInfo(&copy, false));
    EXPECT_EQ(copy.SectorsCount, volumeSectors);
    // No cluster past what the table describes, whatever holds the volume.
    EXPECT_EQ(TFAT::ClusterCount(*e.drives.Get(n)), TFAT::ClusterCount(copy));
    EXPECT_LT(TFAT::ClusterCount(copy), volumeSectors);
    e.general.AnalyseSystem(n);
    const TFile* f = Find(e, "a.bin");
    ASSERT_NE(f, nullptr);
    TFile file = *f;
    EXPECT_EQ(e.ReadAll(file), data);
  }
}

TEST(FatImage, DirectoryChainThatLoopsEnds) {
  const std::string img = CopyImage(testkit::FatImage(16, 512), "loop");
  int64_t album = 0, entryOffset = 0;
  {
    TEngine e;
    const int32_t n = e.AddImage(img);
    e.general.AnalyseSystem(n);
    const TFile* f = Find(e, "Photo Album", true);
    ASSERT_NE(f, nullptr);
    album = f->FileInfo.FirstCluster;
    entryOffset = Fat16EntryOffset(e, n, album);
  }
  // The folder's single cluster now names itself as its successor.
  PatchFile(img, entryOffset, {static_cast<uint8_t>(album & 0xFF), static_cast<uint8_t>(album >> 8)});
  TEngine e;
  const int32_t n = e.AddImage(img);
  e.general.AnalyseSystem(n);
  int inAlbum = 0;
  for (const TFile& f : e.files.List) inAlbum += f.ParentCluster == album ? 1 : 0;
  EXPECT_EQ(inAlbum, 4) << "Nested, the jpg, tiny.bin and empty.dat, each once";
}

// A folder deleted whole has no chain left: mtools gives a folder the
// clusters it grew into only when it is done, past its files' data, and a
// writer that grows it at once puts them between the files. Every entry of
// each kind of folder is listed under it, with its bytes.
TEST(FatImage, DeletedFolderOfSeveralClustersListsEveryFile) {
  struct Case {
    const char* name;
    bool growAtOnce;  // each file written alone (mtools then grows the folder before the next)
    // Each file ends in a cluster that holds only a line of text and zeros,
    // as a short entry would: the folder's next cluster lies past such a
    // cluster of the file whose entry it holds.
    bool textTails;
  };
  for (const Case c : {Case{"grown at the end", false, false}, Case{"grown between files", true, false},
                       Case{"grown between files ending in text", true, true}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = testkit::TempDir(std::string("deleted_folder_") + (c.growAtOnce ? "each" : "end") +
                                             (c.textTails ? "_text" : ""));
    const std::string img = dir + "/fat32.img", at = testkit::ShellQuote(img);
    ASSERT_TRUE(testkit::Run("truncate -s 40M " + at + " && mkfs.fat -F 32 -s 1 -n QMTEST " + at + " >/dev/null"));
    ASSERT_TRUE(testkit::Run("MTOOLS_SKIP_CHECK=1 mmd -i " + at + " ::/Gone ::/Kept"));
    std::map<std::string, std::string> gone;  // path -> sha256
    std::string batch;
    for (int k = 1; k <= 14; ++k) {
      const std::string name = "Holiday letter number " + std::to_string(k) + ".txt";
      std::vector<uint8_t> bytes = testkit::RandomBytes(c.textTails ? 512 * (1 + k % 3) : 700 + 311 * k, 8300 + k);
      if (c.textTails) {
        const std::string tail = "Total: 42.50 EUR";
        bytes.insert(bytes.end(), tail.begin(), tail.end());
      }
      testkit::WriteFile(dir + "/" + name, bytes.data(), bytes.size());
      gone["Gone/" + name] = testkit::Sha256(bytes.data(), bytes.size());
      const std::string put = testkit::ShellQuote(dir + "/" + name);
      if (c.growAtOnce) {
        ASSERT_TRUE(testkit::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " " + put + " ::/Gone/"));
      } else {
        batch += " " + put;
      }
    }
    if (!batch.empty()) {
      ASSERT_TRUE(testkit::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + at + batch + " ::/Gone/"));
    }
    const std::vector<uint8_t> kept = testkit::RandomBytes(5000, 8399);
    testkit::WriteFile(dir + "/kept.bin", kept.data(), kept.size());
    ASSERT_TRUE(testkit::Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " " + testkit::ShellQuote(dir + "/kept.bin") +
                             " ::/Kept/ && MTOOLS_SKIP_CHECK=1 mdeltree -i " + at + " ::/Gone"));

    TEngine e;
    const int32_t n = e.AddImage(img);
    ASSERT_GE(n, 0);
    e.general.AnalyseSystem(n);
    int listed = 0;
    for (const TFile& f : e.files.List) {
      if (f.FileInfo.blnFolder) continue;
      const std::string path = e.PathOf(f);
      if (path == "Kept/kept.bin") {
        EXPECT_FALSE(f.FileInfo.blnDeleted);
        continue;
      }
      SCOPED_TRACE(path);
      const auto want = gone.find(path);
      ASSERT_NE(want, gone.end()) << "listed under no folder of its own";
      EXPECT_TRUE(f.FileInfo.blnDeleted);
      TFile copy = f;
      const std::vector<uint8_t> data = e.ReadAll(copy);
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), want->second);
      ++listed;
    }
    EXPECT_EQ(listed, static_cast<int>(gone.size())) << "each file of the deleted folder, once";
  }
}

TEST(FatImage, Fat32EntriesKeepTwentyEightBits) {
  const std::string img = CopyImage(testkit::FatImage(32, 512), "mask");
  int64_t offset = 0;
  uint32_t next = 0;
  {
    TEngine e;
    const int32_t n = e.AddImage(img);
    e.general.AnalyseSystem(n);
    const TFile* f = Find(e, "big.bin");
    ASSERT_NE(f, nullptr);
    const PDriveInfo d = e.drives.Get(n);
    offset = int64_t{d->FATInfo.FATFirstSector} * 512 + f->FileInfo.FirstCluster * 4;
    next = d->FATInfo.FATTable[static_cast<size_t>(f->FileInfo.FirstCluster)];
  }
  // The reserved top four bits set: the link is still the same cluster.
  const uint32_t v = next | 0xF0000000u;
  PatchFile(img, offset, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)});
  TEngine e;
  const int32_t n = e.AddImage(img);
  e.general.AnalyseSystem(n);
  TFile f = *Find(e, "big.bin");
  EXPECT_FALSE(f.FileInfo.blnDeleted);
  // What the 28 bits make of the entry is told: a reader of all 32 would
  // end the chain there.
  EXPECT_EQ(e.drives.OpenNotesOf(img),
            std::vector<std::string>{"the FAT volume at sector 0: 1 entry of the allocation table has the reserved "
                                     "top four bits set; cluster numbers keep 28 bits, so those bits were left out "
                                     "of the links and free marks"});
  const auto data = e.ReadAll(f);
  for (const auto& m : testkit::FatManifest(32, 512))
    if (m.Path == "big.bin") {
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), m.Sha256);
    }
}

// ------------------------------------------------------------------ boot sector

std::vector<uint8_t> BootSector(uint16_t bps, uint8_t spc, uint16_t reserved, uint8_t fats, uint16_t rootEntries,
                                uint32_t total, uint16_t fatSize16) {
  std::vector<uint8_t> b(512, 0);
  b[0] = 0xEB;
  std::memcpy(&b[3], "MSDOS5.0", 8);
  b[11] = bps & 0xFF;
  b[12] = bps >> 8;
  b[13] = spc;
  b[14] = reserved & 0xFF;
  b[15] = reserved >> 8;
  b[16] = fats;
  b[17] = rootEntries & 0xFF;
  b[18] = rootEntries >> 8;
  if (total < 0x10000) {
    b[19] = total & 0xFF;
    b[20] = (total >> 8) & 0xFF;
  } else {
    std::memcpy(&b[32], &total, 4);
  }
  b[22] = fatSize16 & 0xFF;
  b[23] = fatSize16 >> 8;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

TEST(FatBootSector, RefusesWhatIsNotAFatBootSector) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"sound", [](auto&) {}, true},
      {"NTFS at 3", [](auto& b) { std::memcpy(&b[3], "NTFS", 4); }, false},
      {"520 bytes per sector", [](auto& b) { b[11] = 0x08; b[12] = 0x02; }, false},
      {"0 bytes per sector", [](auto& b) { b[11] = 0; b[12] = 0; }, false},
      {"3 sectors per cluster", [](auto& b) { b[13] = 3; }, false},
      {"0 sectors per cluster", [](auto& b) { b[13] = 0; }, false},
      {"no 55 AA", [](auto& b) { b[511] = 0; }, false},
      {"jump zeroed, no media byte", [](auto& b) { b[0] = 0; }, false},
      {"jump zeroed, media byte F8", [](auto& b) { b[0] = 0; b[21] = 0xF8; }, true},
      {"jump zeroed, media byte F0", [](auto& b) { b[0] = 0; b[21] = 0xF0; }, true},
      {"jump zeroed, media byte 80", [](auto& b) { b[0] = 0; b[21] = 0x80; }, false},
      {"first byte alone zeroed", [](auto& b) { b[0] = 0; b[1] = 0x3C; b[21] = 0xF8; }, false},
      {"no total", [](auto& b) { b[19] = b[20] = 0; }, false},
      {"three FATs", [](auto& b) { b[16] = 3; }, false},
      {"no reserved sector", [](auto& b) { b[14] = 0; }, false},
      {"tables past the end", [](auto& b) { b[22] = 0xFF; b[23] = 0x7F; }, false},
  };
  for (const Case& c : cases) {
    auto b = BootSector(512, 4, 1, 2, 512, 20000, 20);
    c.change(b);
    EXPECT_EQ(TFAT::IsPartition(TBytesView(b), 0), c.accepted) << c.what;
  }
  // A buffer too short to hold a boot sector is refused, not read past.
  auto b = BootSector(512, 4, 1, 2, 512, 20000, 20);
  EXPECT_FALSE(TFAT::IsPartition(TBytesView(b.data(), 300), 0));
}

TEST(FatBootSector, VariantFollowsTheDataClusterCount) {
  // 1 reserved + 2 x 12 FAT sectors + 32 root sectors = 57 sectors before the data.
  auto withClusters = [](uint32_t clusters) { return BootSector(512, 1, 1, 2, 512, 57 + clusters, 12); };
  EXPECT_EQ(TFAT::GetFileSystem(TBytesView(withClusters(4084)), 0), fsFAT12);
  EXPECT_EQ(TFAT::GetFileSystem(TBytesView(withClusters(4085)), 0), fsFAT16);
  auto fat32 = BootSector(512, 1, 32, 2, 0, 100, 0);
  fat32[36] = 1;  // the 32-bit FAT size
  EXPECT_EQ(TFAT::GetFileSystem(TBytesView(fat32), 0), fsFAT32) << "sectors per FAT 0 means FAT32 whatever the count";
}

// Recognition, the volume's description and the partition search read the
// sector count by one rule: the 16-bit total when it is set, else the 32-bit one.
TEST(FatBootSector, EveryCallerTakesTheSameSectorCount) {
  struct Case {
    uint32_t total16, total32;
    int64_t want;
  };
  const Case cases[] = {{20000, 0, 20000}, {0, 70000, 70000}, {20000, 99999, 20000}};
  TEngineServices services;
  const TPartRecReader& search = services.drives().Readers[fsFAT16].PartRec;
  for (const Case& c : cases) {
    auto b = BootSector(512, 4, 1, 2, 512, 0, 20);
    b[19] = c.total16 & 0xFF;
    b[20] = c.total16 >> 8;
    std::memcpy(&b[32], &c.total32, 4);
    fat::TBootSector boot;
    ASSERT_TRUE(fat::DecodeBootSector(TBytesView(b), 0, boot)) << c.want;
    EXPECT_EQ(boot.TotalSectors, c.want);
    TDriveInfo parent, candidate;
    bool copy = true;
    ASSERT_TRUE(search.GetCandidate(parent, candidate, TBytesView(b), 0, 0, copy));
    EXPECT_EQ(candidate.SectorsCount, c.want);
    EXPECT_FALSE(copy);
  }
}

// ------------------------------------------------------------------ entries

std::vector<uint8_t> ShortEntry(const char name11[12], uint8_t attr, uint16_t cluster, uint32_t size) {
  std::vector<uint8_t> e(32, 0);
  std::memcpy(e.data(), name11, 11);
  e[11] = attr;
  e[26] = cluster & 0xFF;
  e[27] = cluster >> 8;
  std::memcpy(&e[28], &size, 4);
  return e;
}

std::vector<uint8_t> LfnPiece(const std::u16string& chars13, uint8_t seq, uint8_t sum) {
  std::vector<uint8_t> e(32, 0xFF);
  static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  e[0] = seq;
  e[11] = 0x0F;
  e[12] = 0;
  e[13] = sum;
  e[26] = e[27] = 0;
  for (int i = 0; i < 13; ++i) {
    const char16_t c = i < static_cast<int>(chars13.size()) ? chars13[i] : (i == static_cast<int>(chars13.size()) ? 0 : 0xFFFF);
    e[pos[i]] = c & 0xFF;
    e[pos[i] + 1] = c >> 8;
  }
  return e;
}

TEST(FatEntry, DeletedShortNameShowsQuestionMarkAndLowerCaseExtension) {
  auto e = ShortEntry("\xE5" "EST    TXT", 0x20, 5, 10);
  TFileInfo info;
  bool empty = false;
  int32_t sum = 0;
  std::u16string lfn;
  ASSERT_TRUE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(e), false, empty, sum, lfn, info, 0));
  EXPECT_EQ(info.strName, "?EST.txt");
  EXPECT_TRUE(info.blnDeleted);
  EXPECT_TRUE(info.Atributes.blnArchive);
}

// Bytes of 0x80 and above are Latin-1 characters in the extension as in the
// base name, so a name is always valid UTF-8.
TEST(FatEntry, ExtensionBytesAboveAsciiAreConvertedLikeTheBaseName) {
  const struct {
    const char* name11;
    const char* want;
  } cases[] = {
      {"PHOTO   JP\x90", "PHOTO.jp\xC2\x90"},
      {"\xC9T\xC9     \xC4\xD6\xDC", "\xC3\x89T\xC3\x89.\xC3\x84\xC3\x96\xC3\x9C"},
      {"CAFE    \xE9  ", "CAFE.\xC3\xA9"},
      // Bytes written in UTF-8 (their Latin-1 text shows a broken bar) are
      // read as UTF-8, in the extension too; bytes that only look so are not.
      {"A       \xC3\xA6 ", "A.\xC3\xA6"},
      {"A       \xA6\xE9 ", "A.\xC2\xA6\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto e = ShortEntry(c.name11, 0x20, 5, 10);
    TFileInfo info;
    bool empty = false;
    int32_t sum = 0;
    std::u16string lfn;
    ASSERT_TRUE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(e), false, empty, sum, lfn, info, 0)) << c.want;
    EXPECT_EQ(info.strName, c.want);
  }
}

// mtools writes a name it can keep as 8.3 in the code page's bytes, with no
// long name beside it.
TEST(FatImage, ShortNameWithHighBytesInItsExtensionIsValidText) {
  const std::string dir = testkit::TempDir("fat_high_ext");
  const std::string img = dir + "/high.img", src = dir + "/x.txt";
  testkit::WriteFile(src, "hello\n", 6);
  ASSERT_TRUE(testkit::Run("truncate -s 2M " + img + " && mkfs.vfat " + img + " >/dev/null && "
                           "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 mcopy -i " + img + " " + src +
                           " '::/\xC3\x89T\xC3\x89.\xC3\x89T\xC3\x89'"));
  TEngine e;
  const int32_t n = e.AddImage(img);
  ASSERT_GE(n, 0);
  e.general.AnalyseSystem(n);
  // Code page 850 keeps E-acute as 0x90; base and extension read it alike.
  const TFile* f = Find(e, "\xC2\x90T\xC2\x90.\xC2\x90t\xC2\x90");
  ASSERT_NE(f, nullptr);
  TFile copy = *f;
  EXPECT_EQ(e.ReadAll(copy), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', '\n'}));
}

TEST(FatEntry, InvalidAndSpecialEntries) {
  TFileInfo info;
  bool empty = false;
  int32_t sum = 0;
  std::u16string lfn;
  std::vector<uint8_t> zeros(32, 0);
  EXPECT_FALSE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(zeros), false, empty, sum, lfn, info, 0));
  EXPECT_TRUE(empty);
  auto dot = ShortEntry(".          ", 0x10, 3, 0);
  EXPECT_FALSE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(dot), false, empty, sum, lfn, info, 0));
  auto label = ShortEntry("MY DISK    ", 0x08, 0, 0);
  TFileInfo none;
  EXPECT_TRUE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(label), false, empty, sum, lfn, none, 0));
  EXPECT_TRUE(none.strName.empty()) << "a label is not a file";
  EXPECT_TRUE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(label), true, empty, sum, lfn, none, 0));
  EXPECT_EQ(none.strName, "MY DISK");
  // Reading past the buffer is refused.
  EXPECT_FALSE(TFAT::ParseDirectoryEntry(nullptr, TBytesView(label.data(), 20), false, empty, sum, lfn, none, 0));
}

TEST(FatEntry, TimestampsDecodeWithTheTenMillisecondField) {
  // 2021-06-15 10:20:30 -> date (41 << 9) | (6 << 5) | 15, time (10 << 11) | (20 << 5) | 15.
  const uint16_t date = (41 << 9) | (6 << 5) | 15, time = (10 << 11) | (20 << 5) | 15;
  EXPECT_EQ(DateTimeToUnix(TFAT::DecodeTimestamp(date, time, 0)), 1623752430);
  EXPECT_EQ(DateTimeToUnix(TFAT::DecodeTimestamp(date, time, 150)), 1623752431);
  EXPECT_EQ(TFAT::DecodeTimestamp(0, time, 0), 0);
  EXPECT_EQ(TFAT::DecodeTimestamp((41 << 9) | (13 << 5) | 1, 0, 0), 0) << "month 13";
}

// A FAT16 volume in memory: the reader reads it through the virtual-disk seam.
struct MemoryVolume {
  std::vector<uint8_t> bytes;
  TEngine e;
  int32_t n = -1;
  // 1 reserved sector, 2 FATs of 8 sectors, 32 root sectors, 1-sector clusters.
  static constexpr int64_t kRoot = 17, kData = 49;
  MemoryVolume() : bytes(512 * 5000, 0) {
    auto b = BootSector(512, 1, 1, 2, 512, 5000, 8);
    std::copy(b.begin(), b.end(), bytes.begin());
    e.general.CompositeReaders.VM = [this](PDriveInfo, int64_t s, int64_t c, void* buf) {
      const int64_t from = s * 512, len = c * 512;
      if (from < 0 || from + len > static_cast<int64_t>(bytes.size())) return 0;
      std::memcpy(buf, bytes.data() + from, static_cast<size_t>(len));
      return static_cast<int>(len);
    };
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = 5000;
    d.DriveTypes.Include(dtVM);
    n = e.drives.Add(d);
  }
  void SetFat(uint16_t cluster, uint16_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      const size_t at = 512 * (1 + copy * 8) + cluster * 2;
      bytes[at] = value & 0xFF;
      bytes[at + 1] = value >> 8;
    }
  }
  void Put(int64_t sector, int index, const std::vector<uint8_t>& entry) {
    std::copy(entry.begin(), entry.end(), bytes.begin() + sector * 512 + index * 32);
  }
  uint8_t* Cluster(int64_t c) { return &bytes[static_cast<size_t>((kData + c - 2) * 512)]; }
};

TEST(FatEntry, LongNamePiecesWithAnotherChecksumAreIgnored) {
  MemoryVolume m;
  m.Put(MemoryVolume::kRoot, 0, LfnPiece(u"stale", 0x41, 0x11));
  m.Put(MemoryVolume::kRoot, 1, LfnPiece(u"ort.doc", 0x42, 0x22));
  m.Put(MemoryVolume::kRoot, 2, LfnPiece(u"Quarterly Rep", 0x01, 0x22));
  m.Put(MemoryVolume::kRoot, 3, ShortEntry("REPORT  DOC", 0x20, 0, 0));
  ASSERT_TRUE(m.e.fat.RecogniseVolume(m.e.drives.Get(m.n)));
  m.e.general.AnalyseSystem(m.n);
  ASSERT_EQ(m.e.files.List.size(), 1u);
  EXPECT_EQ(m.e.files.List[0].FileInfo.strName, "Quarterly Report.doc");
}

// A live entry whose first cluster both table copies call free lost its
// chain (a removal torn after the table was written): the folder calls it
// live and so is it listed, its data read through the free clusters from
// its first, every byte a guess. One whose first copy alone calls it free
// is a torn write of that copy: the file stands, and what the first copy
// no longer chains is not read as its own.
TEST(FatEntry, LiveEntryWithFreeFirstClusterStandsWithItsDataAGuess) {
  MemoryVolume m;
  m.Put(MemoryVolume::kRoot, 0, ShortEntry("FREE    BIN", 0x20, 10, 1000));
  m.Put(MemoryVolume::kRoot, 1, ShortEntry("EMPTY   BIN", 0x20, 0, 0));
  m.Put(MemoryVolume::kRoot, 2, ShortEntry("USED    BIN", 0x20, 20, 100));
  m.Put(MemoryVolume::kRoot, 3, ShortEntry("TORN    BIN", 0x20, 30, 1000));
  // A removed folder, its cluster free: its entries are gone with it.
  m.Put(MemoryVolume::kRoot, 4, ShortEntry("\xE5" "LD        ", 0x10, 40, 0));
  std::copy_n(ShortEntry(".          ", 0x10, 40, 0).begin(), 32, m.Cluster(40));
  std::copy_n(ShortEntry("..         ", 0x10, 0, 0).begin(), 32, m.Cluster(40) + 32);
  std::copy_n(ShortEntry("GONE    BIN", 0x20, 50, 600).begin(), 32, m.Cluster(40) + 64);
  m.SetFat(20, 0xFFFF);
  m.SetFat(30, 31);
  m.SetFat(31, 0xFFFF);
  // The first copy's sector holding cluster 30's entry from before the file.
  m.bytes[512 + 30 * 2] = m.bytes[512 + 30 * 2 + 1] = 0;
  m.bytes[512 + 31 * 2] = m.bytes[512 + 31 * 2 + 1] = 0;
  std::fill_n(m.Cluster(30), 512, uint8_t{0x30});
  std::fill_n(m.Cluster(31), 512, uint8_t{0x31});
  std::fill_n(m.Cluster(10), 512, uint8_t{0x10});
  std::fill_n(m.Cluster(11), 512, uint8_t{0x11});
  m.e.fat.RecogniseVolume(m.e.drives.Get(m.n));
  m.e.general.AnalyseSystem(m.n);
  ASSERT_EQ(m.e.files.List.size(), 6u);
  EXPECT_EQ(m.e.PathOf(m.e.files.List[5]), "?LD/GONE.bin");
  EXPECT_TRUE(m.e.files.List[5].FileInfo.blnDeleted) << "gone with its folder";
  TFile freed = m.e.files.List[0];
  EXPECT_FALSE(freed.FileInfo.blnDeleted) << "the folder calls it live";
  EXPECT_EQ(freed.FileInfo.DamagedBytes, 0) << "no chain to fall short of";
  std::vector<uint8_t> want(512, 0x10);
  want.resize(1000, 0x11);
  EXPECT_EQ(m.e.ReadAll(freed), want);
  EXPECT_EQ(m.e.general.LastGuessedBytes, 1000) << "every byte read from a guessed place";
  EXPECT_FALSE(m.e.files.List[1].FileInfo.blnDeleted) << "size 0 is never judged by the FAT";
  EXPECT_FALSE(m.e.files.List[2].FileInfo.blnDeleted);
  TFile torn = m.e.files.List[3];
  EXPECT_FALSE(torn.FileInfo.blnDeleted);
  // Past its first cluster the first copy chains nothing: the rest is lost.
  EXPECT_EQ(torn.FileInfo.DamagedBytes, 1000 - 512);
  const std::vector<uint8_t> data = m.e.ReadAll(torn);
  EXPECT_EQ(data, std::vector<uint8_t>(512, 0x30));
}

TEST(FatWalk, SubdirectoryWithoutDotEntriesIsNotWalkedAndZeroEntryEndsIt) {
  MemoryVolume m;
  m.Put(MemoryVolume::kRoot, 0, ShortEntry("GOOD       ", 0x10, 30, 0));
  m.Put(MemoryVolume::kRoot, 1, ShortEntry("BAD        ", 0x10, 40, 0));
  m.SetFat(30, 0xFFFF);
  m.SetFat(40, 0xFFFF);
  auto put = [&](int64_t c, int i, const std::vector<uint8_t>& e) { std::copy(e.begin(), e.end(), m.Cluster(c) + i * 32); };
  put(30, 0, ShortEntry(".          ", 0x10, 30, 0));
  put(30, 1, ShortEntry("..         ", 0x10, 0, 0));
  put(30, 2, ShortEntry("INSIDE  TXT", 0x20, 0, 0));
  // entry 3 all zeros: the directory ends; entry 4 is never read.
  put(30, 4, ShortEntry("HIDDEN  TXT", 0x20, 0, 0));
  put(40, 0, ShortEntry("NOTDOT  TXT", 0x20, 0, 0));
  m.e.fat.RecogniseVolume(m.e.drives.Get(m.n));
  m.e.general.AnalyseSystem(m.n);
  std::vector<std::string> names;
  for (const TFile& f : m.e.files.List) names.push_back(m.e.PathOf(f));
  EXPECT_EQ(names, (std::vector<std::string>{"GOOD", "BAD", "GOOD/INSIDE.txt"}));
}

// ------------------------------------------------------------------ chains

TEST(FatChain, EndMarksAndHostileLinksEndTheChain) {
  TEngine e;
  TDriveInfo d;
  d.FileSystem = fsFAT32;
  d.SectorsCount = 1000;
  d.FATInfo.SectorsPerCluster = 1;
  d.FATInfo.FATTable.assign(1002, 0);
  auto& t = d.FATInfo.FATTable;
  t[2] = 3;
  t[3] = 0x0FFFFFF8;
  t[4] = 0x0FFFFFF7;
  t[5] = 0;
  t[6] = 5000;  // past the table
  t[7] = 1;
  EXPECT_EQ(e.fat.NextCluster(&d, 2), 3u);
  for (uint32_t c : {3u, 4u, 5u, 6u, 7u, 2000u}) EXPECT_EQ(e.fat.NextCluster(&d, c), 0u) << c;
}

TEST(FatChain, DeletedDataSkipsClustersInUseAndWraps) {
  TEngine e;
  TDriveInfo d;
  d.FileSystem = fsFAT16;
  d.SectorsCount = 200;
  d.FATInfo.SectorsPerCluster = 1;
  d.FATInfo.FATTable.assign(202, 0);
  auto& t = d.FATInfo.FATTable;
  t[101] = 0xFFFF;
  t[102] = 0xFFFF;
  EXPECT_EQ(e.fat.GetNextRecoveryCluster(&d, 100), 103u);
  // Past N + 2 the search goes on at cluster 2.
  for (size_t c = 2; c < t.size(); ++c) t[c] = 0xFFFF;
  t[201] = 0;
  t[3] = 0;
  EXPECT_EQ(e.fat.GetNextRecoveryCluster(&d, 201), 202u) << "202 lies outside the table";
  t.push_back(0xFFFF);
  t.push_back(0xFFFF);
  EXPECT_EQ(e.fat.GetNextRecoveryCluster(&d, 201), 3u);
  // A volume without a free cluster: the cluster before the start, after one pass.
  t[3] = 0xFFFF;
  t[201] = 0xFFFF;
  EXPECT_EQ(e.fat.GetNextRecoveryCluster(&d, 150), 149u);
}

TEST(FatData, ReadsFromTheMiddleAndCutsTheTail) {
  MemoryVolume m;
  // A 1300-byte file in clusters 10, 11, 12.
  m.Put(MemoryVolume::kRoot, 0, ShortEntry("DATA    BIN", 0x20, 10, 1300));
  m.SetFat(10, 11);
  m.SetFat(11, 12);
  m.SetFat(12, 0xFFFF);
  for (int c = 10; c <= 13; ++c) std::memset(m.Cluster(c), 'a' + c - 10, 512);
  m.e.fat.RecogniseVolume(m.e.drives.Get(m.n));
  m.e.general.AnalyseSystem(m.n);
  TFile f = m.e.files.List.at(0);
  std::vector<uint8_t> got;
  m.e.general.GetFileData(got, f, 1100, 1000);
  ASSERT_EQ(got.size(), 200u) << "only aSize mod C of the last cluster";
  EXPECT_EQ(got.front(), 'c');
  m.e.general.GetFileData(got, f, 500, 20);
  ASSERT_EQ(got.size(), 20u);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(12, 'a') + std::string(8, 'b'));
  m.e.general.GetFileData(got, f, 1300, 10);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(m.e.general.GetSizeOnDisk(f), 1536);
}

// A deleted file's clusters that the table gives to a file again hold that
// file's bytes now: they come back as zeros counted unread, the free ones
// as they are. A live file's link no copy of the table gave is a guess:
// the clusters after it count as unread though their bytes are passed on.
// A live file's chain that ends or loops before its size ends its data
// there (the free cluster 12 that follows holds another file's old bytes):
// the listing counts the rest as missing and the volume's note says why.
TEST(FatData, ClustersTakenAgainOrReachedByAGuessAreNotIntact) {
  struct Case {
    const char* what;
    bool deleted;
    std::vector<std::pair<uint16_t, uint16_t>> fat;  // cluster, value
    bool unreadLink;                                  // the table's entry of 10 no copy gave
    std::string want;                                 // per 512-byte cluster: its letter, or 0
    int64_t unread;
    size_t size = 1300;                               // the bytes the read gives
  };
  const std::vector<Case> cases = {
      {"deleted, its clusters free", true, {}, false, "abc", 0},
      {"deleted, a live file starts where it did", true, {{10, 11}, {11, 0xFFFF}}, false, "00c", 1024},
      {"deleted, a live file holds its middle", true, {{11, 0xFFFF}}, false, "a0c", 512},
      {"live, its link 10 unread", false, {{11, 12}, {12, 0xFFFF}}, true, "abc", 788},
      {"live, the chain ends at 11", false, {{11, 0xFFFF}}, false, "ab", 0, 1024},
      {"live, 11 marked bad", false, {{11, 0xFFF7}}, false, "ab", 0, 1024},
      {"live, 11 free", false, {{11, 0}}, false, "ab", 0, 1024},
      {"live, 11 links past the volume", false, {{11, 3000}}, false, "ab", 0, 1024},
      {"live, 11 links back to 10", false, {{11, 10}}, false, "ab", 0, 1024},
      {"live, 10 links to itself", false, {{10, 10}}, false, "a", 0, 512},
  };
  for (const Case& k : cases) {
    MemoryVolume m;
    // A 1300-byte file in clusters 10, 11, 12.
    m.Put(MemoryVolume::kRoot, 0, ShortEntry(k.deleted ? "\xE5" "ATA    BIN" : "DATA    BIN", 0x20, 10, 1300));
    if (!k.deleted) m.SetFat(10, 11);
    for (const auto& [c, v] : k.fat) m.SetFat(c, v);
    for (int c = 10; c <= 13; ++c) std::memset(m.Cluster(c), 'a' + c - 10, 512);
    m.e.fat.RecogniseVolume(m.e.drives.Get(m.n));
    m.e.general.AnalyseSystem(m.n);
    if (k.unreadLink) m.e.drives.Get(m.n)->FATInfo.FATTable.at(10) = FAT_ENTRY_UNREAD;
    TFile f = m.e.files.List.at(0);
    ASSERT_EQ(f.FileInfo.blnDeleted, k.deleted) << k.what;
    std::vector<uint8_t> got;
    m.e.general.GetFileData(got, f, 0, 1300);
    ASSERT_EQ(got.size(), k.size) << k.what;
    for (size_t i = 0; i < k.want.size(); ++i)
      EXPECT_EQ(got[i * 512], k.want[i] == '0' ? 0 : k.want[i]) << k.what << ", cluster " << i;
    EXPECT_EQ(m.e.general.LastUnreadBytes, k.unread) << k.what;
    EXPECT_EQ(m.e.general.LastGuessedBytes, k.unreadLink ? k.unread : 0) << k.what << ": read from a guessed place";
    if (k.deleted || k.unreadLink) continue;
    EXPECT_EQ(f.FileInfo.DamagedBytes, static_cast<int64_t>(1300 - k.size)) << k.what;
    const bool told = std::any_of(m.e.drives.OpenNotes.begin(), m.e.drives.OpenNotes.end(), [](const auto& n) {
      return n.Text.find("the cluster chain of DATA.bin ends before the size") != std::string::npos;
    });
    EXPECT_TRUE(told) << k.what;
  }
}

// ------------------------------------------------------------------ FAT32 high words

TEST(FatHighWord, ChangeFileFirstClusterLeavesOtherFilesAlone) {
  TEngine e;
  const int32_t n = e.AddImage(testkit::FatImage(16, 512));
  TFileInfo info;
  info.aDriveNumber = n;
  info.blnDeleted = true;
  info.aSize = 100;
  info.FirstCluster = 0x1234;
  info.strName = "x.jpg";
  e.fat.ChangeFileFirstCluster(info);
  EXPECT_FALSE(info.FirstClustersChanged) << "FAT16 has no high word to restore";
  EXPECT_EQ(info.FirstCluster, 0x1234);
}

// A FAT32 volume of more than 65536 clusters: a deleted file's first
// cluster has candidates in each 65536 above its low word. A folder made
// just before the file and grown past its data later leaves its first
// cluster's chain running elsewhere: the stored cluster is still the file's.
TEST(FatHighWord, DeletedFileAfterAGrownFolderKeepsItsCluster) {
  const std::string dir = testkit::TempDir("fat_high_word_folder");
  const std::string img = dir + "/fat32.img", at = testkit::ShellQuote(img);
  ASSERT_TRUE(testkit::Run("truncate -s 48M " + at + " && mkfs.fat -F 32 -s 1 " + at + " >/dev/null"));
  const std::vector<uint8_t> gone = testkit::RandomBytes(33531, 8451);
  testkit::WriteFile(dir + "/notes.cfg", gone.data(), gone.size());
  std::string cmd = "MTOOLS_SKIP_CHECK=1 mmd -i " + at + " ::/Letters && MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " " +
                    testkit::ShellQuote(dir + "/notes.cfg") + " ::/Letters/";
  for (int k = 1; k <= 12; ++k) {
    const std::string name = dir + "/a letter with a long name " + std::to_string(k) + ".txt";
    const std::vector<uint8_t> bytes = testkit::RandomBytes(900 + k, 8460 + k);
    testkit::WriteFile(name, bytes.data(), bytes.size());
    cmd += " && MTOOLS_SKIP_CHECK=1 mcopy -i " + at + " " + testkit::ShellQuote(name) + " ::/Letters/";
  }
  ASSERT_TRUE(testkit::Run(cmd + " && MTOOLS_SKIP_CHECK=1 mdel -i " + at + " ::/Letters/notes.cfg"));
  TEngine e;
  const int32_t n = e.AddImage(img);
  ASSERT_GE(n, 0);
  e.general.AnalyseSystem(n);
  // A deleted short name has lost its first letter.
  const TFile* f = nullptr;
  for (const TFile& g : e.files.List)
    if (g.FileInfo.blnDeleted && g.FileInfo.aSize == static_cast<int64_t>(gone.size()) &&
        e.PathOf(g).rfind("Letters/", 0) == 0)
      f = &g;
  ASSERT_NE(f, nullptr);
  TFile copy = *f;
  const std::vector<uint8_t> data = e.ReadAll(copy);
  EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(gone.data(), gone.size()));
}

// A name moved to another folder leaves a deleted entry whose first
// cluster the live one holds. The volume has more than 65536 clusters, so
// the read looks 65536 on for a free run; a .dat file has no signature to
// confirm what lies there: every byte counts as read from a guessed place.
TEST(FatHighWord, AMovedFirstClusterWithNothingToConfirmItIsAGuess) {
  const std::string dir = testkit::TempDir("fat_high_word_guess");
  const std::string img = dir + "/fat32.img", at = testkit::ShellQuote(img);
  const std::vector<uint8_t> bytes = testkit::RandomBytes(1820, 8471);
  testkit::WriteFile(dir + "/notes.dat", bytes.data(), bytes.size());
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_TRUE(testkit::Run("truncate -s 48M " + at + " && mkfs.fat -F 32 -s 1 " + at + " >/dev/null && " + m +
                           "mmd -i " + at + " ::/Work && " + m + "mcopy -i " + at + " " +
                           testkit::ShellQuote(dir + "/notes.dat") + " ::/ && " + m + "mmove -i " + at +
                           " ::/notes.dat ::/Work/notes.dat"));
  TEngine e;
  const int32_t n = e.AddImage(img);
  ASSERT_GE(n, 0);
  e.general.AnalyseSystem(n);
  const TFile* gone = nullptr;
  for (const TFile& g : e.files.List)
    if (g.FileInfo.blnDeleted && !g.FileInfo.blnFolder && g.FileInfo.aSize == 1820) gone = &g;
  ASSERT_NE(gone, nullptr);
  TFile f = *gone;
  std::vector<uint8_t> data;
  e.general.GetFileData(data, f, 0, 1820);
  EXPECT_GT(f.FileInfo.FirstCluster, 0xFFFF) << "moved to the first free run above the live file's cluster";
  EXPECT_EQ(e.general.LastUnreadBytes, 1820);
  EXPECT_EQ(e.general.LastGuessedBytes, 1820);
  // The live name keeps its bytes.
  TFile live = *Find(e, "Work/notes.dat");
  const std::vector<uint8_t> own = e.ReadAll(live);
  EXPECT_EQ(testkit::Sha256(own.data(), own.size()), testkit::Sha256(bytes.data(), bytes.size()));
}

TEST(FatHighWord, DeletedJpegGetsTheCandidatesItsHeaderFits) {
  TEngine e;
  const int32_t n = e.AddImage(testkit::FatImage(32, 512));
  e.general.AnalyseSystem(n);
  TFile f = *Find(e, "Deleted Photo.jpg");
  ASSERT_TRUE(f.FileInfo.blnDeleted);
  const int64_t first = f.FileInfo.FirstCluster;
  std::vector<uint8_t> data;
  e.general.GetFileData(data, f, 0, 3);
  EXPECT_TRUE(f.FileInfo.FirstClustersChanged);
  EXPECT_EQ(f.FileInfo.FirstClusters, std::vector<int64_t>{first}) << "the volume has fewer than 65536 clusters";
  // A second call keeps what the dialog may have chosen.
  f.FileInfo.FirstCluster = 77;
  e.fat.ChangeFileFirstCluster(f.FileInfo);
  EXPECT_EQ(f.FileInfo.FirstCluster, 77);
}

}  // namespace

}  // namespace qmt_fat_test
