// The whole-drive scan reads ahead on a thread of its own: every chunk comes
// in order with the image's own bytes, however often the ring of buffers
// wraps, with zeros past the drive's last sector; a chunk the thread could
// not read whole is read again the ordinary way, so an image cut short
// gives the scan what it gave before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadAhead.h"
#include "tests/support/testkit.h"

namespace qmt_read_ahead_test {

namespace {

constexpr int64_t kBps = 512;
constexpr int64_t kChunk = 256;

// Sector n of the image holds the 64-bit value n repeated.
std::string NumberedImage(const std::string& dir, int64_t sectors) {
  std::vector<uint8_t> data(static_cast<size_t>(sectors * kBps));
  for (int64_t s = 0; s < sectors; ++s)
    for (int64_t off = 0; off < kBps; off += 8) std::memcpy(&data[static_cast<size_t>(s * kBps + off)], &s, 8);
  const std::string path = dir + "/numbered.img";
  testkit::WriteFile(path, data.data(), data.size());
  return path;
}

bool Holds(const uint8_t* p, int64_t n) {
  for (int64_t off = 0; off < kBps; off += 8) {
    int64_t v;
    std::memcpy(&v, p + off, 8);
    if (v != n) return false;
  }
  return true;
}

bool Zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

TEST(ReadAhead, EveryChunkComesInOrderWithTheImagesBytes) {
  const std::string dir = testkit::TempDir("ahead");
  const std::string image = NumberedImage(dir, kChunk * 41 + 77);
  struct Case {
    const char* what;
    int64_t first, count;
    int slots;
  };
  const Case cases[] = {
      // Two slots over 42 chunks: the ring wraps twenty times; the drive
      // ends 77 sectors into the last buffer.
      {"ring of two, last chunk short", 0, kChunk * 41 + 77, 2},
      {"ring of three, starting inside the image", 300, kChunk * 20 + 5, 3},
      {"one sector", 1000, 1, 4},
      {"whole chunks only", 0, kChunk * 8, 16},
  };
  for (const Case& c : cases) {
    TReadAhead ahead;
    ASSERT_TRUE(ahead.Start(image, c.first, c.count, kBps, kChunk, c.slots)) << c.what;
    int64_t next = c.first, pieces = 0;
    TReadAhead::TPiece p;
    while (ahead.Next(p)) {
      ASSERT_EQ(p.First, next) << c.what;
      ASSERT_TRUE(p.Whole) << c.what;
      ASSERT_EQ(p.Buf->size(), static_cast<size_t>(kChunk * kBps));
      const int64_t expect = std::min(kChunk, c.first + c.count - next);
      ASSERT_EQ(p.Count, expect) << c.what;
      for (int64_t s = 0; s < p.Count; ++s) ASSERT_TRUE(Holds(p.Buf->data() + s * kBps, next + s)) << c.what << " " << s;
      EXPECT_TRUE(Zero(p.Buf->data() + p.Count * kBps, static_cast<size_t>((kChunk - p.Count) * kBps))) << c.what;
      next += p.Count;
      ++pieces;
      ahead.Release();
    }
    EXPECT_EQ(next, c.first + c.count) << c.what;
    EXPECT_EQ(pieces, (c.count + kChunk - 1) / kChunk) << c.what;
    // Reads fill several free slots at once, never more reads than chunks.
    EXPECT_LE(ahead.Reads(), static_cast<uint64_t>(pieces)) << c.what;
  }
}

TEST(ReadAhead, ChunksPastTheEndOfAnImageAreNotWhole) {
  const std::string dir = testkit::TempDir("ahead");
  const std::string image = NumberedImage(dir, kChunk * 3 + 10);
  TReadAhead ahead;
  // The drive claims more than the image holds.
  ASSERT_TRUE(ahead.Start(image, 0, kChunk * 6, kBps, kChunk, 2));
  std::vector<bool> whole;
  TReadAhead::TPiece p;
  while (ahead.Next(p)) {
    whole.push_back(p.Whole);
    ahead.Release();
  }
  EXPECT_EQ(whole, (std::vector<bool>{true, true, true, false, false, false}));
}

TEST(ReadAhead, StopsHalfwayAndRefusesWhatItCannotRead) {
  const std::string dir = testkit::TempDir("ahead");
  const std::string image = NumberedImage(dir, kChunk * 64);
  {
    TReadAhead ahead;
    ASSERT_TRUE(ahead.Start(image, 0, kChunk * 64, kBps, kChunk, 4));
    TReadAhead::TPiece p;
    ASSERT_TRUE(ahead.Next(p));
    // Leaving with a chunk held and the thread waiting for a free slot.
  }
  TReadAhead ahead;
  EXPECT_FALSE(ahead.Start(dir + "/missing.img", 0, 10, kBps, kChunk, 4));
  EXPECT_FALSE(ahead.Start(image, 0, 0, kBps, kChunk, 4));
  EXPECT_FALSE(ahead.Start(image, 0, 10, kBps, kChunk, 1));
  EXPECT_FALSE(ahead.Start(image, INT64_MAX - 5, 10, kBps, kChunk, 4));
  TReadAhead::TPiece p;
  EXPECT_FALSE(ahead.Next(p));
}

// What a full scan hands its hooks, chunk by chunk: the first sector and
// whether each sector of the buffer is the image's own (or zeros).
struct Seen {
  std::vector<int64_t> firsts;
  std::vector<int64_t> wrong;
  int64_t sectors = 0;
  std::vector<std::pair<int64_t, int64_t>> failed;
};

Seen Scan(const std::string& image, int64_t imageSectors, int64_t driveSectors, int slots) {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  general.ReadAheadSlots = slots;
  TDriveInfo d;
  d.Drive = image;
  d.SectorsCount = driveSectors;
  d.BytesPerSector = kBps;
  d.DriveTypes = {dtPhysical, dtMounted};
  const int32_t n = drives.Add(d);
  Seen seen;
  general.DeepHooks.Chunk = [&](const std::vector<uint8_t>& buf, PDriveInfo, int64_t first) {
    seen.firsts.push_back(first);
    for (int64_t s = 0; s < kChunk; ++s) {
      const uint8_t* p = buf.data() + s * kBps;
      const bool mine = first + s < imageSectors && first + s < driveSectors;
      if (mine ? !Holds(p, first + s) : !Zero(p, kBps)) seen.wrong.push_back(first + s);
    }
  };
  general.DeepHooks.Sector = [&](const std::vector<uint8_t>&, int64_t, PDriveInfo, int64_t) { ++seen.sectors; };
  AnalyseRunning = true;
  general.DeepAnalyseSystem(n);
  for (const TSectorRange& r : general.FailedSectors()) seen.failed.emplace_back(r.First, r.Count);
  return seen;
}

TEST(ReadAhead, AFullScanSeesTheSameWithAndWithoutIt) {
  const std::string dir = testkit::TempDir("ahead");
  struct Case {
    const char* what;
    int64_t imageSectors, driveSectors;
  };
  const Case cases[] = {
      {"drive ends inside a buffer", kChunk * 30 + 100, kChunk * 30 + 100},
      {"image cut short inside a chunk", kChunk * 9 + 40, kChunk * 12 + 3},
  };
  for (const Case& c : cases) {
    const std::string image = NumberedImage(dir, c.imageSectors);
    const Seen ahead = Scan(image, c.imageSectors, c.driveSectors, 2);
    const Seen plain = Scan(image, c.imageSectors, c.driveSectors, 0);
    EXPECT_TRUE(ahead.wrong.empty()) << c.what << ": first wrong sector " << ahead.wrong.front();
    EXPECT_TRUE(plain.wrong.empty()) << c.what;
    EXPECT_EQ(ahead.firsts, plain.firsts) << c.what;
    EXPECT_EQ(ahead.sectors, c.driveSectors) << c.what;
    EXPECT_EQ(plain.sectors, c.driveSectors) << c.what;
    EXPECT_EQ(ahead.failed, plain.failed) << c.what;
  }
}

}  // namespace

}  // namespace qmt_read_ahead_test
