// LZNT1 decoding of hand-made chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/e_uGeneral.h"

namespace qmt_lznt1_test {

namespace {

std::vector<uint8_t> Chunk(bool compressed, const std::vector<uint8_t>& body) {
  const uint16_t h = static_cast<uint16_t>((compressed ? 0xB000 : 0x3000) | (body.size() - 1));
  std::vector<uint8_t> out = {static_cast<uint8_t>(h & 0xFF), static_cast<uint8_t>(h >> 8)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::string Decode(const std::vector<uint8_t>& in, size_t capacity, bool* ok = nullptr) {
  std::vector<uint8_t> out;
  const bool r = TGeneral::DecompressLZNT1(in.data(), in.size(), capacity, out);
  if (ok) *ok = r;
  return std::string(out.begin(), out.end());
}

TEST(Lznt1, CompressedChunkWithBackReference) {
  // "abc" as literals, then a copy of 9 bytes from 3 back.
  const auto in = Chunk(true, {0x08, 'a', 'b', 'c', 0x06, 0x20});
  bool ok = false;
  EXPECT_EQ(Decode(in, 65536, &ok), "abcabcabcabc");
  EXPECT_TRUE(ok);
}

TEST(Lznt1, UncompressedChunkIsCopied) {
  std::vector<uint8_t> body(4096);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
  const auto in = Chunk(false, body);
  std::vector<uint8_t> out;
  ASSERT_TRUE(TGeneral::DecompressLZNT1(in.data(), in.size(), 65536, out));
  EXPECT_EQ(out, body);
}

TEST(Lznt1, ShortChunkBeforeAnotherIsPaddedToItsFullSize) {
  auto in = Chunk(true, {0x00, 'x', 'y'});
  const auto second = Chunk(true, {0x00, 'z'});
  in.insert(in.end(), second.begin(), second.end());
  const std::string out = Decode(in, 65536);
  ASSERT_EQ(out.size(), 4097u);
  EXPECT_EQ(out.substr(0, 2), "xy");
  EXPECT_EQ(out[4095], '\0');
  EXPECT_EQ(out[4096], 'z');
}

TEST(Lznt1, OffsetWiderThanTheSplitAfterSixteenBytes) {
  // 17 literals, then a reference 17 back of length 3: past 16 bytes the
  // offset takes 5 bits and the length 11.
  std::vector<uint8_t> body;
  std::string lit = "ABCDEFGHIJKLMNOPQ";
  size_t i = 0;
  while (i < 16) {
    body.push_back(0x00);
    for (int k = 0; k < 8; ++k) body.push_back(static_cast<uint8_t>(lit[i++]));
  }
  body.push_back(0x02);  // a literal, then a reference
  body.push_back('Q');
  const uint16_t token = static_cast<uint16_t>((16u << 11) | 0);  // offset 17, length 3
  body.push_back(static_cast<uint8_t>(token & 0xFF));
  body.push_back(static_cast<uint8_t>(token >> 8));
  EXPECT_EQ(Decode(Chunk(true, body), 65536), lit + "ABC");
}

TEST(Lznt1, MalformedInputFails) {
  struct Case { const char* what; std::vector<uint8_t> in; } cases[] = {
      {"reference before any byte", Chunk(true, {0x01, 0x00, 0x00})},
      {"offset past the start", Chunk(true, {0x02, 'a', 0x00, 0x40})},
      {"token cut off", Chunk(true, {0x02, 'a', 0x06})},
      {"chunk longer than the input", {0x10, 0xB0, 0x00, 'a'}},
      {"nothing but an end mark", {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(Decode(c.in, 65536, &ok), "") << c.what;
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(Lznt1, OutputNeverGrowsPastTheUnit) {
  // A long self-copy asks for more than the capacity allows.
  const auto in = Chunk(true, {0x02, 'a', 0xFF, 0x0F});
  const std::string out = Decode(in, 100);
  EXPECT_EQ(out, std::string(100, 'a'));
}

}  // namespace

}  // namespace qmt_lznt1_test
