// The carving pass over raw images that hold files between random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "engine/e_uServices.h"
#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "tests/support/testkit.h"

namespace qmt_carving_test {

namespace fs = std::filesystem;

namespace {

constexpr int kBps = 512;

struct Placed {
  std::string name, ext;
  int64_t sector = 0;
  std::vector<uint8_t> bytes;
  // Types without an end mark run to the next header: their carved data is
  // the file followed by the zeros of its padding.
  bool exact = true;
};

class CarvingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = DefaultSearchTargets();
  }
  void TearDown() override {
    AnalyseRunning = false;
    AnalyseSettings = {};
  }

  static std::string Media() {
    return testkit::Fixture("carving_media", "bash " + testkit::SourcePath("tests/fixtures/make_carving_media.sh") + " \"$OUT\"");
  }

  // Random filler that names no type: no header at a sector start, no JPEG footer.
  void Filler(int sectors) {
    for (int s = 0; s < sectors; ++s) {
      std::vector<uint8_t> sec(kBps);
      for (auto& b : sec) b = static_cast<uint8_t>(rng() & 0xFF);
      for (int i = 0; i < 8; ++i) sec[i] = 0x11;
      for (int i = 1; i < kBps; ++i)
        if (sec[i - 1] == 0xFF && sec[i] == 0xD9) sec[i] = 0xD8;
      image.insert(image.end(), sec.begin(), sec.end());
    }
  }

  void Place(const std::string& file, bool exact) {
    Placed p;
    p.name = file;
    p.ext = fs::path(file).extension().string();
    p.bytes = testkit::ReadFile(Media() + "/" + file);
    p.sector = static_cast<int64_t>(image.size()) / kBps;
    p.exact = exact;
    image.insert(image.end(), p.bytes.begin(), p.bytes.end());
    // Zeros to the end of the sector, and a whole zero sector when fewer
    // than 16 would be left for the zero-tail rule.
    size_t pad = (kBps - image.size() % kBps) % kBps;
    if (pad < 16) pad += kBps;
    image.insert(image.end(), pad, 0);
    placed.push_back(std::move(p));
  }

  int32_t Analyse() {
    const std::string path = testkit::TempDir("img") + "/raw.img";
    testkit::WriteFile(path, image.data(), image.size());
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = kBps;
    d.SectorsCount = static_cast<int64_t>(image.size()) / kBps;
    d.DriveTypes = {dtPhysical, dtMounted};
    const int32_t n = drives.Add(d);
    general.AnalyseSystem(n);
    return n;
  }

  std::vector<const TFile*> Carved() const {
    std::vector<const TFile*> out;
    for (const TFile& f : files.List)
      if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder) out.push_back(&f);
    return out;
  }

  std::vector<uint8_t> Data(const TFile& f) {
    TFile copy = f;
    std::vector<uint8_t> out;
    general.GetFileData(out, copy, 0, f.FileInfo.aSize, -1);
    return out;
  }

  std::mt19937 rng{12345};
  std::vector<uint8_t> image;
  std::vector<Placed> placed;
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TFileSignatures& signatures = services.signatures();
  TAllFS* carver = &services.carver();
};

TEST_F(CarvingTest, FindsEveryTypeBetweenRandomBytesAndAtTheVeryEnd) {
  Filler(3);
  Place("a.jpg", true);
  Filler(5);
  Place("b.png", true);
  Filler(2);
  Place("c.gif", true);
  Filler(4);
  Place("f.pdf", true);
  Filler(3);
  Place("d.ico", true);
  Filler(2);
  Place("g.zip", true);
  Place("h.mp3", true);
  Place("e.jpg", true);  // the image ends with this file's last sector
  const int32_t n = Analyse();
  EXPECT_EQ(drives.Get(n)->FullAnalysed, aiFull);

  const auto carved = Carved();
  for (const Placed& p : placed) {
    const TFile* hit = nullptr;
    for (const TFile* f : carved)
      if (f->FileInfo.FirstCluster == p.sector) hit = f;
    ASSERT_NE(hit, nullptr) << p.name;
    const std::string& name = hit->FileInfo.strName;
    EXPECT_EQ(name.substr(name.size() - p.ext.size()), p.ext) << p.name;
    const auto data = Data(*hit);
    if (p.exact) {
      EXPECT_EQ(testkit::Sha256(data.data(), data.size()), testkit::Sha256(p.bytes.data(), p.bytes.size()))
          << p.name << " carved " << data.size() << " of " << p.bytes.size();
    } else {
      ASSERT_GE(data.size(), p.bytes.size()) << p.name;
      EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), data.begin())) << p.name;
      EXPECT_TRUE(std::all_of(data.begin() + static_cast<long>(p.bytes.size()), data.end(),
                              [](uint8_t b) { return b == 0; }))
          << p.name;
    }
  }
  EXPECT_EQ(carved.size(), placed.size());
}

TEST_F(CarvingTest, NamesFoldersAndNumbering) {
  Filler(1);
  Place("a.jpg", true);
  Place("e.jpg", true);
  Filler(1);
  Analyse();
  std::vector<std::string> names;
  int typeFolders = 0, deepFolders = 0;
  for (const TFile& f : files.List) {
    if (f.FileInfo.FirstCluster == FC_DEEP_ANALYSE) ++deepFolders;
    if (f.FileInfo.blnFolder && f.ParentCluster == FC_DEEP_ANALYSE) {
      ++typeFolders;
      EXPECT_NE(f.FileInfo.strName.find("(.jpg)"), std::string::npos) << f.FileInfo.strName;
    }
    if (!f.FileInfo.blnFolder && f.FileInfo.aDeepAnalyse) names.push_back(f.FileInfo.strName);
  }
  EXPECT_EQ(deepFolders, 1);
  EXPECT_EQ(typeFolders, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"File 00001.jpg", "File 00002.jpg"}));
}

// Sector-level rules on hand-made sectors fed straight to the pass.
class CarvingRulesTest : public CarvingTest {
 protected:
  std::vector<uint8_t> Sector(std::initializer_list<uint8_t> start, uint8_t fill = 0x11) {
    std::vector<uint8_t> s(kBps, fill);
    std::copy(start.begin(), start.end(), s.begin());
    return s;
  }
  void Run(const std::vector<std::vector<uint8_t>>& sectors) {
    TDriveInfo d;
    d.Drive = "/nonexistent-carving-drive";
    d.BytesPerSector = kBps;
    d.SectorsCount = 1000;
    const int32_t n = drives.Add(d);
    ASSERT_TRUE(carver->DoBeforeDeepAnalyse(n));
    int64_t s = 1;  // a header at sector 0 opens nothing
    for (const auto& sec : sectors) carver->DeepAnalyseSystem(sec, 0, s++);
    carver->DoAfterDeepAnalyse(n, s - 1);
  }
  // A JPEG's first sector: SOI, a frame header and a scan header, then scan data.
  std::vector<uint8_t> JpegHead() {
    return Sector({0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01,
                   0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
  }
  std::vector<std::pair<int64_t, int64_t>> Found() {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const TFile* f : Carved()) out.push_back({f->FileInfo.FirstCluster, f->FileInfo.aSize});
    return out;
  }
};

TEST_F(CarvingRulesTest, JpegEndsAtTheEndOfItsScanOrTheDriveEnd) {
  auto withEnd = JpegHead();
  withEnd[100] = 0xFF;
  withEnd[101] = 0xD9;
  Run({withEnd, Sector({0x11}), JpegHead(), Sector({0x11})});
  EXPECT_EQ(Found(), (std::vector<std::pair<int64_t, int64_t>>{{1, 102}, {3, 2 * kBps}}));
}

// The scan data is searched for its end sixteen places at a time: an EOI at
// either edge of such a block, or at the sector's edges, is found; the first
// EOI ends the scan; FF 00 stuffing and a lone D9 are no end.
TEST_F(CarvingRulesTest, EndOfImageAtEveryPlaceOfTheSector) {
  struct Case {
    std::vector<int> footers;   // where FF D9 is written
    std::vector<int> loneFF;    // FF alone (followed by 00)
    int64_t size;               // carved size; 2 sectors = no end found
  };
  const std::vector<Case> cases = {
      {{0}, {}, kBps + 2},          {{1}, {}, kBps + 3},
      {{14}, {}, kBps + 16},        {{15}, {}, kBps + 17},
      {{16}, {}, kBps + 18},        {{17}, {}, kBps + 19},
      {{31}, {}, kBps + 33},        {{494}, {}, kBps + 496},
      {{495}, {}, kBps + 497},      {{496}, {}, kBps + 498},
      {{kBps - 2}, {}, 2 * kBps},   {{300, 40}, {}, kBps + 42},
      {{7}, {200, 450}, kBps + 9},  {{}, {3, 100, kBps - 1}, 2 * kBps},
  };
  for (const Case& c : cases) {
    files.List.clear();
    auto body = Sector({0x11});
    for (int at : c.loneFF) {
      body[size_t(at)] = 0xFF;
      if (at + 1 < kBps) body[size_t(at) + 1] = 0x00;
    }
    for (int at : c.footers) {
      body[size_t(at)] = 0xFF;
      body[size_t(at) + 1] = 0xD9;
    }
    body[0] = c.footers.empty() || c.footers.back() != 0 ? 0x11 : 0xFF;
    // A lone D9 before the end does not end the file on its own.
    if (!c.footers.empty() && c.footers.back() > 2) body[size_t(c.footers.back()) - 2] = 0xD9;
    Run({JpegHead(), body});
    const auto found = Found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, c.size) << "end at " << (c.footers.empty() ? -1 : c.footers.back());
  }
}

// A header at a sector start inside a JPEG's APP1 segment is its EXIF
// thumbnail: the photo stays whole and the thumbnail is no file of its own.
TEST_F(CarvingRulesTest, HeaderInsideAnOpenJpegsSegmentKeepsItWhole) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x03, 0x00};
  jpeg.resize(4 + 0x300, 0x22);
  const std::vector<uint8_t> rest = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11,
                                     0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  jpeg.insert(jpeg.end(), rest.begin(), rest.end());
  jpeg.resize(2 * kBps + 20, 0x33);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  jpeg.resize(3 * kBps, 0x11);
  const uint8_t thumb[] = {0xFF, 0xD8, 0xFF, 0xE0};
  std::copy(std::begin(thumb), std::end(thumb), jpeg.begin() + kBps);
  std::vector<std::vector<uint8_t>> sectors;
  for (int s = 0; s < 3; ++s) sectors.emplace_back(jpeg.begin() + s * kBps, jpeg.begin() + (s + 1) * kBps);
  Run(sectors);
  EXPECT_EQ(Found(), (std::vector<std::pair<int64_t, int64_t>>{{1, 2 * kBps + 22}}));
}

// A PNG cut short inside its image data ends where the zeros that replaced
// the rest begin.
TEST_F(CarvingRulesTest, ZeroTailTruncatesPng) {
  auto png = Sector({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0, 0, 0, 16, 0, 0, 0, 16, 8, 2, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0x07, 0xD0, 'I', 'D', 'A', 'T'});
  auto end = Sector({0x11}, 0);
  end[0] = 0x42;
  end[37] = 0x43;
  Run({png, end});
  EXPECT_EQ(Found(), (std::vector<std::pair<int64_t, int64_t>>{{1, kBps + 38}}));
}

TEST_F(CarvingRulesTest, SmallMp3IsDropped) {
  Run({Sector({0xFF, 0xFB, 0x90}), Sector({0x11})});
  EXPECT_TRUE(Found().empty());
}

TEST_F(CarvingRulesTest, AnExecutableOnlyEndsAFile) {
  auto exe = Sector({0x4D, 0x5A, 0x90, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
  // A bitmap gives no end of its own: the next header ends it.
  auto bmp = Sector({0x42, 0x4D, 0x11, 0x11, 0x11, 0, 0, 0, 0, 0, 0x11, 0x11, 0, 0, 0x28, 0});
  Run({bmp, exe, Sector({0x11})});
  EXPECT_EQ(Found(), (std::vector<std::pair<int64_t, int64_t>>{{1, kBps}}));
}

// A header opens a file only where the whole marker of its format stands: a
// RAR archive starts "Rar!" 1A 07, a bzip2, gzip or Flash header holds the
// fields of its format, and an icon or cursor directory whose
// entries do not chain is no file, even where its first six bytes fit (an
// empty NTFS index sector starts 00 00 02 00 ...); a gzip member needs its
// whole ten-byte header, not 1F 8B 08 alone (random data holds those three
// every 16 MiB).
TEST_F(CarvingRulesTest, OnlyAWholeMarkerOpensAFile) {
  // A cursor directory of one entry: 32x32, hotspot (5, 9), 0x130 bytes at 22.
  const auto cursor = [this](uint8_t offset) {
    return Sector({0, 0, 2, 0, 1, 0, 32, 32, 0, 0, 5, 0, 9, 0, 0x30, 0x01, 0, 0, offset, 0, 0, 0});
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    std::vector<std::pair<int64_t, int64_t>> found;
  };
  std::vector<Case> cases;
  cases.push_back({"three letters", Sector({'R', 'a', 'r', ')', 0x11, 0x22}), {}});
  cases.push_back({"RAR 4 marker", Sector({'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}), {{1, 2 * kBps}}});
  cases.push_back({"RAR 5 marker", Sector({'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}), {{1, 2 * kBps}}});
  // bzip2: "BZh", a block size digit, the first block's magic.
  cases.push_back({"bzip2 without its block magic", Sector({'B', 'Z', 'h', '9', 0x41, 0x59, 0x26, 0x53}), {}});
  cases.push_back({"bzip2 with a block size of 0",
                   Sector({'B', 'Z', 'h', '0', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), {}});
  cases.push_back({"bzip2", Sector({'B', 'Z', 'h', '9', 0x31, 0x41, 0x59, 0x26, 0x53, 0x59}), {{1, 2 * kBps}}});
  // gzip: reserved flags clear, a level hint of 0, 2 or 4, a known system.
  cases.push_back({"gzip with reserved flags", Sector({0x1F, 0x8B, 8, 0x80, 0, 0, 0, 0, 0, 3}), {}});
  cases.push_back({"gzip with a wrong level hint", Sector({0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 7, 3}), {}});
  cases.push_back({"gzip", Sector({0x1F, 0x8B, 8, 0x08, 0x10, 0x20, 0x30, 0x40, 0, 3}), {{1, 2 * kBps}}});
  // An uncompressed Flash movie: a version and a length past its header.
  cases.push_back({"Flash without a version", Sector({'F', 'W', 'S', 0, 0, 4, 0, 0}), {}});
  cases.push_back({"Flash", Sector({'F', 'W', 'S', 10, 0, 4, 0, 0}), {{1, 2 * kBps}}});
  cases.push_back({"cursor", cursor(22), {{1, 22 + 0x130}}});
  cases.push_back({"cursor whose image is elsewhere", cursor(0x40), {}});
  cases.push_back({"gzip of gzip -9 on Unix", Sector({0x1F, 0x8B, 0x08, 0x08, 1, 2, 3, 4, 2, 3, 'a', 0}),
                   {{1, 2 * kBps}}});
  cases.push_back({"gzip from a stream", Sector({0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 255}), {{1, 2 * kBps}}});
  cases.push_back({"1F 8B 08, reserved flags", Sector({0x1F, 0x8B, 0x08, 0xE1, 1, 2, 3, 4, 0, 3}), {}});
  cases.push_back({"1F 8B 08, odd extra flags", Sector({0x1F, 0x8B, 0x08, 0x00, 1, 2, 3, 4, 0x9C, 3}), {}});
  cases.push_back({"1F 8B 08, no such system", Sector({0x1F, 0x8B, 0x08, 0x00, 1, 2, 3, 4, 0, 0x40}), {}});
  for (const Case& c : cases) {
    files.List.clear();
    Run({c.head, Sector({0x11})});
    EXPECT_EQ(Found(), c.found) << c.what;
  }
}

// Random bytes hold no file: 256 MiB of them, and sectors that begin with
// the short prefix of a type and go on at random, carve nothing.
TEST_F(CarvingRulesTest, RandomBytesCarveNothing) {
  std::mt19937_64 gen(20261216);
  std::vector<uint8_t> sector(kBps);
  const auto fill = [&](std::vector<uint8_t>& sec) {
    for (size_t i = 0; i < sec.size(); i += 8) {
      const uint64_t v = gen();
      std::memcpy(sec.data() + i, &v, 8);
    }
  };
  TDriveInfo d;
  d.Drive = "/nonexistent-carving-drive";
  d.BytesPerSector = kBps;
  constexpr int64_t kSectors = (int64_t{256} << 20) / kBps;
  d.SectorsCount = kSectors;
  const int32_t n = drives.Add(d);
  ASSERT_TRUE(carver->DoBeforeDeepAnalyse(n));
  // The pass is given runs of 256 sectors, as the analysis reads them.
  std::vector<uint8_t> run(256 * kBps);
  for (int64_t s = 0; s < kSectors; s += 256) {
    for (size_t i = 0; i < run.size(); i += 8) {
      const uint64_t v = gen();
      std::memcpy(run.data() + i, &v, 8);
    }
    for (int64_t k = 0; k < 256; ++k) carver->DeepAnalyseSystem(run, k * kBps, s + k);
  }
  carver->DoAfterDeepAnalyse(n, kSectors - 1);
  EXPECT_TRUE(Found().empty()) << Found().size() << " carved from random bytes";

  const std::vector<std::vector<uint8_t>> prefixes = {{'B', 'Z', 'h'}, {'B', 'Z', 'h', '9'}, {'R', 'a', 'r'}};
  for (const auto& prefix : prefixes) {
    files.List.clear();
    std::vector<std::vector<uint8_t>> sectors;
    for (int i = 0; i < 2000; ++i) {
      fill(sector);
      std::copy(prefix.begin(), prefix.end(), sector.begin());
      sectors.push_back(sector);
    }
    Run(sectors);
    EXPECT_TRUE(Found().empty()) << Found().size() << " carved after " << std::string(prefix.begin(), prefix.end());
  }
}

TEST_F(CarvingRulesTest, NoOpenFileAtTheEndAddsNothing) {
  Run({Sector({0x11}), Sector({0x22})});
  EXPECT_TRUE(Found().empty());
}

TEST_F(CarvingRulesTest, DataOfASmallFileAndPastItsEnd) {
  Filler(1);
  Place("a.jpg", true);
  const int32_t n = Analyse();
  (void)n;
  const auto carved = Carved();
  ASSERT_EQ(carved.size(), 1u);
  TFile f = *carved[0];
  std::vector<uint8_t> out;
  general.GetFileData(out, f, f.FileInfo.aSize, 10, -1);
  EXPECT_TRUE(out.empty());
  general.GetFileData(out, f, 100, 50, -1);
  EXPECT_EQ(out.size(), 50u);
  EXPECT_EQ(carver->GetSizeOnDisk(f), (f.FileInfo.aSize + kBps - 1) / kBps * kBps);
}

}  // namespace

}  // namespace qmt_carving_test
