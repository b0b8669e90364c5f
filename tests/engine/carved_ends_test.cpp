// Carved files end where their format says: each format's file placed on
// sectors, followed by noise, by zeros, by another file, holding an embedded
// file, and cut short, with the exact length that must come back.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "engine/e_uAllFS.h"
#include "engine/e_uCarvedEnds.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "tests/engine/carved_files.h"
#include "tests/support/testkit.h"

namespace qmt_carved_ends_test {

namespace {

using carved::Bytes;
constexpr int64_t kBps = 512;

class CarvedEndsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    Files = &files;
    FileSignatures = &signatures;
    carver = std::make_unique<TAllFS>();
    AllFS = carver.get();
    AnalyseRunning = true;
  }
  void TearDown() override {
    AllFS = nullptr;
    carver.reset();
    Drives = nullptr;
    General = nullptr;
    Files = nullptr;
    FileSignatures = nullptr;
    AnalyseRunning = false;
  }

  // Sectors fed to the pass from sector 1; the found files as (sector, size).
  std::vector<std::pair<int64_t, int64_t>> Carve(const Bytes& image) {
    files.List.clear();
    // A file behind the drive: a structure that breaks has the sectors it
    // held back read again.
    // A new name each time: the sector service keeps its files open.
    const std::string path = testkit::TempDir("carved-ends") + "/raw" + std::to_string(++images) + ".img";
    testkit::WriteFile(path, image.data(), image.size());
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = kBps;
    d.SectorsCount = static_cast<int64_t>(image.size()) / kBps;
    d.DriveTypes = {dtPhysical, dtMounted};
    const int32_t n = drives.Add(d);
    EXPECT_TRUE(carver->DoBeforeDeepAnalyse(n));
    // Sector 0 opens nothing: the image starts with one sector of noise.
    int64_t s = 0;
    for (size_t at = 0; at + kBps <= image.size(); at += kBps) carver->DeepAnalyseSystem(TBytesView(image), static_cast<int64_t>(at), s++);
    carver->DoAfterDeepAnalyse(n, s - 1);
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const TFile& f : files.List)
      if (f.FileInfo.aDeepAnalyse && !f.FileInfo.blnFolder) out.push_back({f.FileInfo.FirstCluster, f.FileInfo.aSize});
    return out;
  }

  TDrives drives;
  TGeneral general;
  TFiles files;
  TFileSignatures signatures;
  std::unique_ptr<TAllFS> carver;
  int images = 0;
};

enum class After { Noise, Zeros, Another, CutShort };

struct Case {
  const char* name;
  std::function<Bytes()> make;
  After after;
  // Bytes of the file to keep when cut short; the size the carve must report.
  int64_t cutAt = 0;
  int64_t expected = -1;  // -1: the whole file; 0: no file is found
};

TEST_F(CarvedEndsTest, EachFormatEndsAtItsOwnEnd) {
  using namespace carved;
  const auto jpeg = [] { return Jpeg({}); };
  const auto thumb = [] { return Jpeg({.thumbnailAtSector = true}); };
  const auto progressive = [] { return Jpeg({.progressive = true}); };
  const auto mpf = [] { return Jpeg({.mpfPreview = true}); };
  const auto png = [] { return Png(3000); };
  const auto gif = [] { return Gif(2000); };
  const auto zip = [] { return Zip({{"a.txt", Noise(3000, 1)}, {"b.jpg", Jpeg({})}}, /*alignSecond=*/true); };
  const auto docx = [] { return Docx(); };
  const auto mp3 = [] { return Mp3(2600, false); };
  const auto mp3art = [] { return Mp3(2600, true); };
  const auto pdf = [] { return Pdf(); };
  const auto ftypFirst = [] { return Mp4(Mp4Layout::FtypMoovMdat, false); };
  const auto mdatBeforeMoov = [] { return Mp4(Mp4Layout::FtypMdatMoov, false); };
  const auto moovFirst = [] { return Mp4(Mp4Layout::MoovMdat, false); };
  const auto qt = [] { return Mp4(Mp4Layout::FtypMoovMdat, true); };
  const auto mdatFirst = [] { return Mp4(Mp4Layout::MdatMoov, false); };
  const int64_t jpegCut = static_cast<int64_t>(jpeg().size()) - 301;
  const int64_t mp3Frame = 417;
  const std::vector<Case> cases = {
      {"jpeg+noise", jpeg, After::Noise},
      {"jpeg+zeros", jpeg, After::Zeros},
      {"jpeg+jpeg", jpeg, After::Another},
      {"jpeg with its EXIF thumbnail on a sector start", thumb, After::Another},
      {"progressive jpeg", progressive, After::Noise},
      {"jpeg with an MPF preview after its EOI", mpf, After::Noise},
      {"jpeg cut short", jpeg, After::CutShort, jpegCut, jpegCut},
      {"png+noise", png, After::Noise},
      {"png+zeros", png, After::Zeros},
      {"png+jpeg", png, After::Another},
      {"png cut short", png, After::CutShort, 1700, 1700},
      {"gif+noise", gif, After::Noise},
      {"gif+jpeg", gif, After::Another},
      {"gif cut short", gif, After::CutShort, 1200, 1200},
      {"zip holding a jpeg on a sector start, +noise", zip, After::Noise},
      {"zip+zeros", zip, After::Zeros},
      {"zip+jpeg", zip, After::Another},
      {"zip cut short", zip, After::CutShort, 2500, 2500},
      {"docx+noise", docx, After::Noise},
      {"mp3+noise", mp3, After::Noise},
      {"mp3+zeros", mp3, After::Zeros},
      {"mp3+jpeg", mp3, After::Another},
      {"mp3 with album art on a sector start", mp3art, After::Noise},
      // The chain runs to the first frame header that is not there.
      {"mp3 cut short", mp3, After::CutShort, 2550 * mp3Frame + 100, 2551 * mp3Frame},
      {"pdf+noise", pdf, After::Noise},
      {"pdf+zeros", pdf, After::Zeros},
      {"pdf+jpeg", pdf, After::Another},
      {"mp4 ftyp first", ftypFirst, After::Noise},
      {"mp4 ftyp first+jpeg", ftypFirst, After::Another},
      {"mp4 mdat before moov", mdatBeforeMoov, After::Zeros},
      {"mov moov first", moovFirst, After::Noise},
      {"mov with the qt brand", qt, After::Another},
      {"mov mdat first", mdatFirst, After::Noise},
      {"mp4 cut short in its media data", ftypFirst, After::CutShort, 3000, 3000},
      // No movie box, no clip.
      {"mp4 cut short before its movie box", mdatBeforeMoov, After::CutShort, 3000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.make();
    Bytes image = Noise(kBps, 4);
    Append(image, file);
    int64_t expected = c.expected < 0 ? static_cast<int64_t>(file.size()) : c.expected;
    if (c.after == After::CutShort) image.resize(static_cast<size_t>(kBps + c.cutAt));
    switch (c.after) {
      case After::Noise: Append(image, Noise(3 * kBps, 7)); break;
      case After::Zeros: image.resize(image.size() + 3 * kBps, 0); break;
      case After::Another: break;
      case After::CutShort:
        // Zeros where the rest was, as on a card whose clusters were wiped.
        PadTo(image, kBps, 0);
        image.resize(image.size() + kBps, 0);
        break;
    }
    PadTo(image, kBps, 0x5A);
    const int64_t second = static_cast<int64_t>(image.size()) / kBps;
    const Bytes next = Jpeg({.seed = 99});
    if (c.after == After::Another || c.after == After::CutShort) {
      Append(image, next);
      PadTo(image, kBps, 0);
    }
    Append(image, Noise(kBps, 5));
    const auto found = Carve(image);
    std::vector<std::pair<int64_t, int64_t>> want;
    if (expected > 0) want.push_back({1, expected});
    if (c.after == After::Another || c.after == After::CutShort) want.push_back({second, static_cast<int64_t>(next.size())});
    EXPECT_EQ(found, want);
  }
}

// Headers that chance puts at a sector start open nothing when the bytes
// behind them are no file of that type.
TEST_F(CarvedEndsTest, AHeaderWhoseStructureFailsOpensNoFile) {
  using namespace carved;
  struct Bad {
    const char* name;
    Bytes head;
  };
  const std::vector<Bad> bad = {
      {"mp3 frame with no second frame", {0xFF, 0xFB, 0x90, 0x64}},
      {"jpeg whose first segment has no length", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01}},
      {"jpeg scan without a frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 0x3F, 0}},
      {"png without IHDR", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'D', 'A', 'T'}},
      {"gif without an image", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"zip without a name", {'P', 'K', 3, 4, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ftyp with no movie", {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    Bytes image = Noise(kBps, 4);
    Append(image, b.head);
    Append(image, Noise(4 * kBps - static_cast<int64_t>(b.head.size()), 3));
    EXPECT_TRUE(Carve(image).empty());
  }
}

// The walkers take their bytes in any slicing, one byte at a time included,
// and answer the same end.
TEST_F(CarvedEndsTest, WalkersDoNotDependOnHowTheBytesArrive) {
  using namespace carved;
  struct W {
    const char* ext;
    Bytes file;
  };
  const std::vector<W> walks = {
      {".jpg", Jpeg({.thumbnailAtSector = true, .mpfPreview = true})},
      {".png", Png(2000)},
      {".gif", Gif(900)},
      {".zip", Zip({{"a", Noise(700, 2)}}, false)},
      {".mp3", Mp3(40, true)},
      {".mp4", Mp4(Mp4Layout::FtypMdatMoov, false)},
  };
  for (const W& w : walks) {
    for (int64_t slice : {1, 3, 512, 100000}) {
      SCOPED_TRACE(std::string(w.ext) + " in slices of " + std::to_string(slice));
      Bytes bytes = w.file;
      bytes.resize(bytes.size() + 64, 0);
      auto walker = MakeEndWalker(w.ext);
      ASSERT_TRUE(walker);
      TWalk state = TWalk::More;
      for (size_t at = 0; at < bytes.size() && state == TWalk::More; at += static_cast<size_t>(slice))
        state = walker->Feed(bytes.data() + at, std::min<int64_t>(slice, static_cast<int64_t>(bytes.size() - at)));
      EXPECT_EQ(state, TWalk::End);
      EXPECT_EQ(walker->EndAt(), static_cast<int64_t>(w.file.size()));
      EXPECT_TRUE(walker->Confirmed());
    }
  }
}

// Restart markers count 0 to 7 in turn from each scan's start; a scan whose
// markers skip or go back was cut and joined (or read through the wrong RAID
// layout) and is flawed, though it still ends at its EOI.
TEST_F(CarvedEndsTest, RestartMarkersOutOfTurnMarkAJpegFlawed) {
  using namespace carved;
  struct C {
    const char* name;
    std::vector<std::vector<uint8_t>> scans;  // the restart numbers of each scan
    bool flawed;
  };
  const std::vector<C> cases = {
      {"in turn, round past 7", {{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}}, false},
      {"each scan from 0", {{0, 1, 2}, {0, 1}}, false},
      {"none", {{}}, false},
      {"two units changed places", {{0, 1, 4, 5, 2, 3, 6}}, true},
      {"one skipped", {{0, 1, 3}}, true},
      {"not from 0", {{0, 1}, {2, 3}}, true},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes j = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00};
    uint32_t seed = 1;
    for (const auto& scan : c.scans) {
      j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
      Append(j, Noise(300, seed++));
      for (uint8_t r : scan) {
        j.insert(j.end(), {0xFF, static_cast<uint8_t>(0xD0 + r)});
        Append(j, Noise(300, seed++));
      }
    }
    j.insert(j.end(), {0xFF, 0xD9});
    for (int64_t slice : {1, 100000}) {
      auto walker = MakeEndWalker(".jpg");
      ASSERT_TRUE(walker);
      TWalk state = TWalk::More;
      for (size_t at = 0; at < j.size() && state == TWalk::More; at += static_cast<size_t>(slice))
        state = walker->Feed(j.data() + at, std::min<int64_t>(slice, static_cast<int64_t>(j.size() - at)));
      EXPECT_EQ(state, TWalk::End);
      EXPECT_EQ(walker->EndAt(), static_cast<int64_t>(j.size()));
      EXPECT_EQ(walker->Flawed(), c.flawed) << "in slices of " << slice;
    }
  }
}

}  // namespace

}  // namespace qmt_carved_ends_test
