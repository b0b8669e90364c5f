// Byte readers, bit helpers, capped arrays, hex parsing, names, the message
// pump and the analysed-block runs.
#include <gtest/gtest.h>

#include <vector>

#include "engine/uFunctions.h"

namespace qmt_functions_test {

namespace {

TEST(BytesToInt, RangeChecksAndByteOrder) {
  const std::vector<uint8_t> b = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  struct Case { TByteOrder order; int64_t off, count; uint64_t want; } cases[] = {
      {boLittleEndian, 0, 9, 0},             // count above 8
      {boLittleEndian, 0, 0, 0},             // count 0
      {boLittleEndian, -1, 2, 0},            // negative offset
      {boLittleEndian, 8, 2, 0},             // ends one byte past the buffer
      {boLittleEndian, 1, 8, 0x11F0DEBC9A785634ull},  // the last 8 bytes
      {boBigEndian, 0, 2, 0x1234},
      {boLittleEndian, 0, 2, 0x3412},
      {boBigEndian, 0, 8, 0x123456789ABCDEF0ull},
      {boLittleEndian, 2, 3, 0x9A7856},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BytesToInt(b, c.order, c.off, c.count), c.want) << c.off << "/" << c.count;
}

TEST(BytesToInt, ViewReadsPastTheEndYieldZero) {
  const std::vector<uint8_t> b = {1, 2, 3};
  TBytesView v(b);
  EXPECT_EQ(v.LE16(1), 0x0302);
  EXPECT_EQ(v.LE16(2), 0);
  EXPECT_EQ(v.LE32(0), 0u);
  EXPECT_EQ(v.U8(3), 0);
  EXPECT_EQ(v.Sub(2, 2).Size, 0u);
  EXPECT_EQ(v.Sub(1, 2).U8(1), 3);
  EXPECT_FALSE(v.Contains(INT64_MAX, 1));
}

TEST(BytesToSignedInt, SignExtension) {
  struct Case { std::vector<uint8_t> bytes; int64_t want; } cases[] = {
      {{0x80}, 0xFFFFFF80},
      {{0x80, 0xFF}, 0xFFFFFF80},  // a 2-byte 0xFF80 keeps the high half clear
      {{0x80, 0xFF, 0xFF, 0xFF}, -128},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {{0x7F}, 0x7F},
      {{0x00, 0x00, 0x80}, 0xFF800000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BytesToSignedInt(c.bytes, 0, static_cast<int64_t>(c.bytes.size())), c.want);
  EXPECT_EQ(BytesToSignedInt(std::vector<uint8_t>{0x80}, 0, 2), 0);
}

TEST(SmallHelpers, WordsFat12AndBits) {
  EXPECT_EQ(MakeWord(0x34, 0x12), 0x1234);
  EXPECT_EQ(MakeDWord(1, 2, 3, 4), 0x04030201u);
  EXPECT_EQ(GetFAT12Value(0x34, 0x12, true), 0x234);
  EXPECT_EQ(GetFAT12Value(0x34, 0x12, false), 0x123);
  EXPECT_EQ(SetBit(0, 33, true), 2u);  // bit numbers wrap at 32
  EXPECT_TRUE(IsBitSet(2, 33));
  EXPECT_EQ(SetBit(0xFF, 0, false), 0xFEu);
  EXPECT_TRUE(IsPowerOfTwo(0));
  EXPECT_TRUE(IsPowerOfTwo(4096));
  EXPECT_FALSE(IsPowerOfTwo(12));
  for (int e = 0; e <= 30; ++e) EXPECT_EQ(PowerOfTwo(e), 1 << e);
  for (int e = 0; e <= 15; ++e) EXPECT_EQ(PowerOfFour(e), 1 << (2 * e));
}

TEST(ArrayLength, RefusesHugeAndNegativeLengthsKeepingContents) {
  std::vector<uint8_t> a = {7, 8};
  EXPECT_FALSE(SetByteArrayLength(a, 0x40000001));
  EXPECT_FALSE(SetByteArrayLength(a, -1));
  EXPECT_EQ(a, (std::vector<uint8_t>{7, 8}));
  EXPECT_TRUE(SetByteArrayLength(a, 4));
  EXPECT_EQ(a, (std::vector<uint8_t>{7, 8, 0, 0}));
  std::vector<int64_t> b;
  EXPECT_TRUE(SetInt64ArrayLength(b, 3));
  EXPECT_EQ(b.size(), 3u);
}

// The one rule every reader applies to a size read from disk: 2^63 bytes
// and up, counted in units of any size, is refused; one unit less is not.
TEST(SizeClaim, EightEiBAndMoreIsRefusedInAnyUnit) {
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  const struct {
    uint64_t units, unitBytes;
    bool huge;
  } cases[] = {
      {kLimit - 1, 1, false},        {kLimit, 1, true},
      {UINT64_MAX, 1, true},         {kLimit / 512 - 1, 512, false},
      {kLimit / 512, 512, true},     {kLimit / 4096 - 1, 4096, false},
      {kLimit / 4096, 4096, true},   {uint64_t{0x7FFFFFFF} << 32, 1024, true},
      {12345, 0, false},             {0, 4096, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHugeSizeClaim(c.units, c.unitBytes), c.huge) << c.units << " x " << c.unitBytes;
  EXPECT_EQ(HugeSizeWhy("its header"), "its header claims a size of 8 EiB or more");
}

TEST(ArrayLength, OneGiBElementsSucceedsWhenMemoryAllows) {
  std::vector<uint8_t> a;
  EXPECT_TRUE(SetByteArrayLength(a, 0x40000000));
  EXPECT_EQ(a.size(), 0x40000000u);
}

TEST(Arrays, StringsAndIntegers) {
  EXPECT_TRUE(IsStringInArray("abc", {"x", "ABC"}, false));
  EXPECT_FALSE(IsStringInArray("abc", {"x", "ABC"}, true));
  std::vector<int32_t> v = {1, 2, 3, 2};
  EXPECT_TRUE(IsIntegerInArray(3, v));
  DeleteIntegerFromArray(2, v);
  EXPECT_EQ(v, (std::vector<int32_t>{1, 3, 2}));
  DeleteIntegerFromArray(9, v);
  EXPECT_EQ(v.size(), 3u);
}

TEST(HexToInt64, Cases) {
  struct Case { const char* text; bool ok; int64_t want; } cases[] = {
      {" 0x1f ", true, 31}, {"", true, 0}, {"12G", false, 99}, {"FFFFFFFFFFFFFFFF", true, -1},
      {"0X10", true, 16}, {"\t7\r\n", true, 7},
  };
  for (const auto& c : cases) {
    int64_t v = 99;
    EXPECT_EQ(HexToInt64(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.want) << c.text;
  }
}

TEST(BytesToString, CutsAtNulAndTrims) {
  const std::vector<uint8_t> b = {' ', 'N', 'A', 'M', 'E', 0, 'x', 'y'};
  EXPECT_EQ(BytesToString(TTextEncoding::Latin1, b, 0, 8), "NAME");
  EXPECT_EQ(BytesToString(TTextEncoding::Latin1, b, 20, 4), "");
  EXPECT_EQ(BytesToString(TTextEncoding::Latin1, b, 6, 100), "xy");
  const std::vector<uint8_t> u = {'A', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0};
  EXPECT_EQ(BytesToString(TTextEncoding::Utf16LE, u, 0, 10), "A\xC3\xA9\xF0\x9F\x98\x80");
  const std::vector<uint8_t> latin = {0xE9};
  EXPECT_EQ(BytesToString(TTextEncoding::Latin1, latin, 0, 1), "\xC3\xA9");
}

TEST(Utf, RoundTripAndBrokenSurrogates) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const std::u16string w = Utf8ToUtf16(s);
  EXPECT_EQ(w.size(), 5u);
  EXPECT_EQ(Utf16ToUtf8(reinterpret_cast<const uint16_t*>(w.data()), w.size()), s);
  const uint16_t lone[] = {0xD800, 'x'};
  EXPECT_EQ(Utf16ToUtf8(lone, 2), "\xEF\xBF\xBDx");
}

TEST(Times, EpochsAgree) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(1970, 1, 1, 0, 0, 0), 25569.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 12, 0, 0), 0.5);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  // 2000-01-01 00:00 UTC as a FILETIME.
  EXPECT_NEAR(FileTimeToDateTime(125911584000000000ull), EncodeDateTime(2000, 1, 1, 0, 0, 0), 1e-9);
  EXPECT_EQ(FileTimeToDateTime(0), 0);
}

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPumpClock([this] { return now; });
    SetProcessMessagesHook([this] { ++pumps; });
    SetPumpSwitch(true);
  }
  void TearDown() override {
    SetPumpClock(nullptr);
    SetProcessMessagesHook(nullptr);
    SetPumpSwitch(true);
  }
  int64_t now = 1000;
  int pumps = 0;
};

TEST_F(PumpTest, ThrottledUnlessForcedAndNeverWhenSwitchedOff) {
  ApplicationProcessMessages(false);
  now += 30;
  ApplicationProcessMessages(false);
  EXPECT_EQ(pumps, 1);
  now += 20;  // 50 ms since the pump: still too soon
  ApplicationProcessMessages(false);
  EXPECT_EQ(pumps, 1);
  now += 1;
  ApplicationProcessMessages(false);
  EXPECT_EQ(pumps, 2);
  ApplicationProcessMessages(true);
  ApplicationProcessMessages(true);
  EXPECT_EQ(pumps, 4);
  SetPumpSwitch(false);
  now += 1000;
  ApplicationProcessMessages(true);
  ApplicationProcessMessages(false);
  EXPECT_EQ(pumps, 4);
}

TEST(AnalysedBlocks, InsertGrowAndFind) {
  TAnalysedBlocks runs;
  EXPECT_FALSE(IsAnalysedBlock(runs, true, 10));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(IsAnalysedBlock(runs, true, 10));
  EXPECT_FALSE(IsAnalysedBlock(runs, true, 11));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Size, 2u);
  EXPECT_FALSE(IsAnalysedBlock(runs, true, 9));  // grows downward
  EXPECT_EQ(runs[0].Start, 9);
  EXPECT_FALSE(IsAnalysedBlock(runs, true, 100));
  EXPECT_FALSE(IsAnalysedBlock(runs, true, 50));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].Start, 50);  // kept sorted
  EXPECT_FALSE(IsAnalysedBlock(runs, false, 70));
  EXPECT_EQ(runs.size(), 3u);  // asking without add records nothing
  EXPECT_TRUE(IsAnalysedBlock(runs, false, 100));
  EXPECT_TRUE(IsAnalysedBlock(runs, false, 11));
}

TEST(AnalysedBlocks, SequentialRunStaysOneRun) {
  TAnalysedBlocks runs;
  for (int64_t b = 0; b < 10000; ++b) EXPECT_FALSE(IsAnalysedBlock(runs, true, b));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].Size, 10000u);
}

}  // namespace

}  // namespace qmt_functions_test
