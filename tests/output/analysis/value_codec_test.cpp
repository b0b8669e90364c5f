// The value kinds of the analysis file as bytes, and the reader's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/e_uValueCodec.h"

namespace qmt_value_codec_test {

namespace {

using namespace analysis;

// Taking ints lets hex values and characters such as 'A' share one braced list without narrowing
// errors. The cast keeps the low eight bits of each.
std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// The value read back is kept apart from the value written because narrow widths lose the sign: -2
// in two bytes is FE FF, which reads as 65534.
struct IntCase {
  int64_t value;
  size_t width;
  std::vector<uint8_t> stored;
  int64_t readBack;
};

TEST(AnalysisValues, IntegersAreLittleEndianAndReadWithTheirWidthsSignedness) {
  const IntCase cases[] = {
      {0x12, 1, Bytes({0x12}), 0x12},
      {-1, 1, Bytes({0xFF}), 255},  // 1- and 2-byte values come back unsigned
      {-2, 2, Bytes({0xFE, 0xFF}), 65534},
      {-1, 4, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), -1},  // 4-byte values are signed
      {0x80000000LL, 4, Bytes({0, 0, 0, 0x80}), -2147483648LL},
      {5000000000LL, 8, Bytes({0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}), 5000000000LL},
      {-8, 8, Bytes({0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), -8},
  };
  for (const IntCase& c : cases) {
    TValueWriter w;
    ASSERT_TRUE(w.Int(c.value, c.width));
    EXPECT_EQ(w.Held(), c.stored) << c.value << " width " << c.width;
    TValueReader r(w.Held().data(), w.Held().size());
    EXPECT_EQ(r.Int(c.width), c.readBack) << c.value << " width " << c.width;
    EXPECT_TRUE(r.Ok());
    // Nothing left over means the reader moved on by exactly the width, so a following field would
    // start in the right place.
    EXPECT_EQ(r.Left(), 0);
  }
}

TEST(AnalysisValues, WideZeroFieldIsThatManyZeroBytes) {
  TValueWriter w;
  // The width exceeds the eight bytes of an int64_t, so the writer has to pad and the reader has
  // to step over all 23 bytes.
  w.Int(0, 23);
  EXPECT_EQ(w.Held(), std::vector<uint8_t>(23, 0));
  TValueReader r(w.Held().data(), w.Held().size());
  EXPECT_EQ(r.Int(23), 0);
  EXPECT_EQ(r.Left(), 0);
}

// The length field is lengthWidth bytes wide and counts bytes, not characters. "Ab" is two UTF-16
// units and stores 4; a character outside the basic plane is a surrogate pair and also stores 4.
struct TextCase {
  const char* name;
  std::string text;
  size_t lengthWidth;
  std::vector<uint8_t> stored;
};

TEST(AnalysisValues, TextsAreUtf16WithTheirByteLength) {
  const TextCase cases[] = {
      {"empty, 1-byte length", "", 1, Bytes({0})},
      {"empty, 2-byte length", "", 2, Bytes({0, 0})},
      {"ascii", "Ab", 2, Bytes({4, 0, 'A', 0, 'b', 0})},
      {"accented", "\xC3\xA9", 1, Bytes({2, 0xE9, 0})},
      {"outside the basic plane", "\xF0\x9F\x93\xB7", 2, Bytes({4, 0, 0x3D, 0xD8, 0xF7, 0xDC})},
  };
  for (const TextCase& c : cases) {
    TValueWriter w;
    w.Text(c.text, c.lengthWidth);
    EXPECT_EQ(w.Held(), c.stored) << c.name;
    TValueReader r(w.Held().data(), w.Held().size());
    EXPECT_EQ(r.Text(c.lengthWidth), c.text) << c.name;
    EXPECT_TRUE(r.Ok()) << c.name;
  }
}

TEST(AnalysisValues, OverlongTextIsShortenedAtACharacterBoundary) {
  // 127 units fit a 1-byte length; the 128th character is a pair whose first
  // half would be the 127th unit, so the text stops before it.
  const std::string photo = "\xF0\x9F\x93\xB7";
  // The text comes to 126 + 2 + 4 = 132 units or 264 bytes, more than the 255 that a 1-byte length
  // can express.
  const std::string text = std::string(126, 'a') + photo + "tail";
  TValueWriter w;
  w.Text(text, 1);
  // 126 units of two bytes make 252. A 127th unit would still fit as 254, but it would be half of
  // the pair.
  ASSERT_EQ(w.Held()[0], 252);
  TValueReader r(w.Held().data(), w.Held().size());
  EXPECT_EQ(r.Text(1), std::string(126, 'a'));

  const std::string longer(40000, 'x');  // 80,000 bytes for a 2-byte length
  TValueWriter w2;
  w2.Text(longer, 2);
  TValueReader r2(w2.Held().data(), w2.Held().size());
  // The largest 2-byte length, 65,535, is odd, so the limit is 32,767 whole units, or 65,534
  // bytes.
  EXPECT_EQ(r2.Text(2), std::string(32767, 'x'));
  EXPECT_EQ(r2.Left(), 0);
}

TEST(AnalysisValues, OddTextLengthDropsTheLastByte) {
  // Length 3 covers one whole unit, 'Z' and 0, plus half of another. The stray 0x41 is consumed
  // without being delivered, so the reader ends after the text.
  const auto stored = Bytes({3, 'Z', 0, 0x41});
  TValueReader r(stored.data(), stored.size());
  EXPECT_EQ(r.Text(1), "Z");
  EXPECT_EQ(r.Left(), 0);
}

// The day is the whole part of the value plus 693594, and ms is the size of the fraction in
// milliseconds, never negative. For -1.25 that gives day 693593 and 21600000 ms, read back as -1 -
// 0.25.
struct DateCase {
  double value;
  int32_t day, ms;
  double readBack;
};

TEST(AnalysisValues, DateTimesAreDayNumberAndMilliseconds) {
  const DateCase cases[] = {
      {0, 693594, 0, 0},
      {1.5, 693595, 43200000, 1.5},
      {45000.25, 738594, 21600000, 45000.25},
      {-1.25, 693593, 21600000, -1.25},
      // The fraction takes the sign of the day offset: half a day before the
      // zero point has offset 0 and comes back as half a day after it.
      {-0.5, 693594, 43200000, 0.5},
      {NAN, 693594, 0, 0},
      {1e300, 693594, 0, 0},
  };
  for (const DateCase& c : cases) {
    int32_t day = 0, ms = 0;
    DateTimeToStored(c.value, day, ms);
    EXPECT_EQ(day, c.day) << c.value;
    EXPECT_EQ(ms, c.ms) << c.value;
    EXPECT_DOUBLE_EQ(StoredToDateTime(day, ms), c.readBack) << c.value;
  }
}

TEST(AnalysisValues, StoredDatesOutOfRangeReadAsZero) {
  EXPECT_EQ(StoredToDateTime(0, 0), 0);
  EXPECT_EQ(StoredToDateTime(-5, 100), 0);
  // Day 693600 is within range, so the milliseconds decide: 86400000 is a full day, one more than
  // the last valid value.
  EXPECT_EQ(StoredToDateTime(693600, 86400000), 0);
  EXPECT_EQ(StoredToDateTime(693600, -1), 0);
}

TEST(AnalysisValues, BooleansTakeAnyNonZeroByteAsTrue) {
  const auto stored = Bytes({0, 1, 0x80});
  TValueReader r(stored.data(), stored.size());
  EXPECT_FALSE(r.Bool());
  EXPECT_TRUE(r.Bool());
  EXPECT_TRUE(r.Bool());
}

TEST(AnalysisValues, HugeCountWithTenBytesLeftAllocatesNothing) {
  // The count reads as 2147483647. With eight bytes per item that would be about 16 GiB, while
  // only ten bytes follow the count.
  auto stored = Bytes({0xFF, 0xFF, 0xFF, 0x7F});
  stored.resize(14, 0);
  TValueReader r(stored.data(), stored.size());
  std::vector<int64_t> items;
  EXPECT_FALSE(ReadIntArray(r, items, 8));
  EXPECT_FALSE(r.Ok());
  // Capacity is checked rather than size, since a vector that was grown and then cleared would
  // also have size 0.
  EXPECT_EQ(items.capacity(), 0u);
}

TEST(AnalysisValues, NegativeCountAndShortTextFailTheReader) {
  // A 4-byte count is signed, so these bytes mean -1.
  const auto negative = Bytes({0xFF, 0xFF, 0xFF, 0xFF});
  TValueReader r(negative.data(), negative.size());
  std::vector<int32_t> items;
  EXPECT_FALSE(ReadIntArray(r, items, 4));

  // The length promises ten bytes but two follow. The 'a' that is present isn't delivered as a
  // partial text.
  const auto shortText = Bytes({10, 0, 'a', 0});
  TValueReader t(shortText.data(), shortText.size());
  EXPECT_EQ(t.Text(2), "");
  EXPECT_FALSE(t.Ok());
}

TEST(AnalysisValues, ReadPastTheEndFailsForGoodAndDeliversZeros) {
  const auto stored = Bytes({1, 2, 3});
  TValueReader r(stored.data(), stored.size());
  EXPECT_EQ(r.Int(4), 0);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.Int(1), 0);  // even what would still be there
  EXPECT_EQ(r.Text(1), "");
}

TEST(AnalysisValues, EnumerationBeyondItsLastOrdinalFails) {
  const auto stored = Bytes({2, 3});
  TValueReader r(stored.data(), stored.size());
  // The argument is the highest ordinal allowed, itself included: 2 passes and the next byte, 3,
  // fails the reader.
  EXPECT_EQ(r.Enum(2), 2);
  EXPECT_TRUE(r.Ok());
  r.Enum(2);
  EXPECT_FALSE(r.Ok());
}

TEST(AnalysisValues, WriterHandsOnPiecesOfJustOverOneMebibyte) {
  std::vector<size_t> pieces;
  // With a sink the writer hands its bytes on in pieces, and the returned bool tells it whether
  // the piece was taken.
  TValueWriter w([&](const uint8_t*, size_t n) {
    pieces.push_back(n);
    return true;
  });
  const std::vector<uint8_t> block(1024, 7);
  for (int i = 0; i < 1024; ++i) w.Bytes(block.data(), block.size());
  EXPECT_TRUE(pieces.empty());  // exactly 1 MiB is still held
  // This byte takes the held data past 1,048,576, and the whole buffer goes out as one piece.
  w.Int(1, 1);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], 1048577u);
  w.Int(2, 1);
  // The last byte is far below the threshold, so only Flush delivers it. Skipping the final Flush
  // would lose the end of the data.
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ(pieces.size(), 2u);
}

TEST(AnalysisValues, ShortWriteFailsTheWriter) {
  TValueWriter w([](const uint8_t*, size_t) { return false; });
  w.Int(1, 4);
  EXPECT_FALSE(w.Flush());
  EXPECT_FALSE(w.Ok());
  // The failure sticks: later writes are refused too, so a caller can check once at the end.
  EXPECT_FALSE(w.Int(2, 4));
}

}  // namespace

}  // namespace qmt_value_codec_test
