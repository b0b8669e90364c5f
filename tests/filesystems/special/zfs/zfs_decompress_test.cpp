// Block decompression: every codec a block pointer names, decoded to the
// block's logical size and never past it.
#include <gtest/gtest.h>

#include <algorithm>

#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/lzjb.h"
#include "tests/filesystems/special/zfs/zfs_gen.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_decompress_test {

using zfsgen::TBytes;

namespace {

// Text with repeats and runs of zeros, as metadata blocks look.
TBytes Sample(size_t n) {
  TBytes b(n, 0);
  const std::string words = "dnode zap object set dataset uberblock ";
  for (size_t i = 0; i < n; ++i) b[i] = (i / 700) % 3 == 1 ? 0 : static_cast<uint8_t>(words[(i * 7) % words.size()]);
  const TBytes noise = testkit::RandomBytes(std::min<size_t>(300, n - n / 2), 7);
  std::copy(noise.begin(), noise.end(), b.begin() + static_cast<long>(n / 2));
  return b;
}

TEST(ZfsDecompress, EveryCodecGivesTheLogicalBytes) {
  struct Case { uint8_t codec; size_t size; };
  const Case cases[] = {{3, 4096},  {3, 131072}, {4, 8192},  {10, 65536}, {13, 512},
                        {14, 4096}, {14, 131072}, {15, 16384}, {16, 131072}, {16, 512}};
  for (const Case& c : cases) {
    const TBytes in = Sample(c.size);
    const TBytes stored = zfsgen::Compress(in, c.codec);
    std::vector<uint8_t> out;
    EXPECT_TRUE(TZFS::DecompressBlock(stored, static_cast<int32_t>(c.size), out, c.codec)) << int(c.codec);
    EXPECT_EQ(out, in) << int(c.codec) << " " << c.size;
  }
}

TEST(ZfsDecompress, StoredBlocksAreCutOrPadded) {
  const TBytes in = Sample(1000);
  for (uint8_t codec : {0, 1, 2, 17, 127}) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(TZFS::DecompressBlock(in, 600, out, codec));
    EXPECT_EQ(out, TBytes(in.begin(), in.begin() + 600)) << int(codec);
    ASSERT_TRUE(TZFS::DecompressBlock(in, 1500, out, codec));
    TBytes want = in;
    want.resize(1500, 0);
    EXPECT_EQ(out, want) << int(codec);
  }
}

TEST(ZfsDecompress, BrokenStreamsReadAsZerosAndSaySo) {
  const TBytes in = Sample(8192);
  TBytes zlibBad = zfsgen::Compress(in, 10);
  zlibBad[zlibBad.size() / 2] ^= 0xFF;
  zlibBad[zlibBad.size() / 2 + 1] ^= 0x55;
  TBytes lz4Zero = zfsgen::Compress(in, 15);
  lz4Zero[0] = lz4Zero[1] = lz4Zero[2] = lz4Zero[3] = 0;  // length 0
  TBytes lz4Long = zfsgen::Compress(in, 15);
  lz4Long[0] = 0x7F;  // a length past the stored bytes
  TBytes zstdBad = zfsgen::Compress(in, 16);
  zstdBad[8] ^= 0xFF;  // the frame's magic
  TBytes zstdShort = TBytes(zstdBad.begin(), zstdBad.begin() + 6);
  struct Case { const char* what; TBytes stored; uint8_t codec; };
  const Case cases[] = {
      {"zlib corrupt", zlibBad, 10}, {"lz4 length 0", lz4Zero, 15}, {"lz4 length too long", lz4Long, 15},
      {"zstd bad magic", zstdBad, 16}, {"zstd no header", zstdShort, 16}, {"lz4 no header", TBytes{1, 2}, 15},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(TZFS::DecompressBlock(c.stored, 8192, out, c.codec)) << c.what;
    EXPECT_EQ(out, TBytes(8192, 0)) << c.what;
  }
}

TEST(ZfsDecompress, ZlibWithAnyLevelIdAndNothingPastTheSize) {
  const TBytes in = Sample(20000);
  for (uint8_t id = 4; id <= 13; ++id) {
    std::vector<uint8_t> out;
    // A stream longer than the logical size stops at it.
    ASSERT_TRUE(TZFS::DecompressBlock(zfsgen::Compress(in, id), 5000, out, id)) << int(id);
    EXPECT_EQ(out, TBytes(in.begin(), in.begin() + 5000)) << int(id);
  }
}

TEST(ZfsDecompress, ZstdIgnoresVersionAndLevel) {
  const TBytes in = Sample(4096);
  TBytes stored = zfsgen::Compress(in, 16);
  stored[4] = 0xFF;
  stored[5] = 0xEE;
  stored[6] = 0xDD;
  stored[7] = 0xCC;
  std::vector<uint8_t> out;
  ASSERT_TRUE(TZFS::DecompressBlock(stored, 4096, out, 16));
  EXPECT_EQ(out, in);
}

TEST(ZfsDecompress, ZLEPairs) {
  struct Case { TBytes stored; int32_t size; TBytes want; };
  const Case cases[] = {
      {{0x40, 0x99}, 8, TBytes(8, 0)},
      {{0x00, 0x41}, 4, {0x41, 0, 0, 0}},
      {{0x02, 1, 2, 3, 0x41, 0x00, 9}, 8, {1, 2, 3, 0, 0, 9, 0, 0}},
      {{0x3F, 1, 2}, 6, {1, 2, 0, 0, 0, 0}},      // a literal run cut by the input
      {{0x05, 1, 2, 3, 4, 5, 6}, 3, {1, 2, 3}},   // and by the size
      {{0xFF, 0x00, 7}, 4, {0, 0, 0, 0}},          // a zero run past the end
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(TZFS::DecompressBlock(c.stored, c.size, out, 14));
    EXPECT_EQ(out, c.want);
  }
}

TEST(ZfsDecompress, LZJBEdges) {
  // Literals 'a' 'b', then a reference of length 66 at distance 2: it
  // overshoots a size of 10 and is cut to it.
  const TBytes overshoot = {0x04, 'a', 'b', static_cast<uint8_t>((66 - 3) << 2), 2};
  std::vector<uint8_t> out;
  LZJBDecompress(overshoot, 0, static_cast<int64_t>(overshoot.size()), 10, out);
  EXPECT_EQ(out, TBytes({'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}));
  // A reference before the start of the output yields zeros; so does the
  // distance 0, which names the byte 1024 places back.
  const TBytes before = {0x06, 'x', 0x00, 5, 0x00, 0};
  out.clear();
  LZJBDecompress(before, 0, static_cast<int64_t>(before.size()), 8, out);
  EXPECT_EQ(out, TBytes({'x', 0, 0, 0, 0, 0, 0, 0}));
  // Input ending inside a reference reads the missing byte as zero.
  const TBytes cut = {0x02, 'q', 0x00};
  out.clear();
  LZJBDecompress(cut, 0, static_cast<int64_t>(cut.size()), 6, out);
  EXPECT_EQ(out, TBytes({'q', 0, 0, 0, 0, 0}));
  // Nothing decoded leaves the result empty.
  out.clear();
  LZJBDecompress(TBytes{}, 0, 0, 16, out);
  EXPECT_TRUE(out.empty());
}

}  // namespace

}  // namespace qmt_zfs_decompress_test
