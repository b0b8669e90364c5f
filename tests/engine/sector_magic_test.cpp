// The magic-byte gate of the per-sector probes: a probe it refuses must be
// one that could not have taken the sector, so every place a magic may
// stand (zero bytes inside it, a header some bytes into a volume, the end
// of the buffer) is tried against what the gate answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/e_uSectorMagic.h"

namespace qmt_sector_magic_test {

namespace {

struct TCase {
  const char* name;
  TSectorMagic magic;
  int32_t bps;
  int64_t place;  // where the bytes are written from the position asked about, -1: nowhere
  int64_t asked;  // the position asked about
  size_t size;    // the buffer's size
  bool match;
};

TEST(SectorMagic, GateFindsEachMagicWhereItStands) {
  const TCase cases[] = {
      {"boot sector end", SectorMagic(510, "\x55\xAA"), 512, 510, 0, 1024, true},
      {"second sector", SectorMagic(510, "\x55\xAA"), 512, 510, 512, 1024, true},
      {"absent", SectorMagic(510, "\x55\xAA"), 512, -1, 0, 1024, false},
      // A zero byte leading or inside the magic is compared, not taken
      // for the end of the text.
      {"zero bytes", SectorMagic(1372, "\x00\x01\x19\x54"), 512, 1372, 0, 4096, true},
      {"zero bytes absent", SectorMagic(1372, "\x00\x01\x19\x54"), 512, -1, 0, 4096, false},
      {"zeros inside", SectorMagic(3, "ReFS\0\0\0\0"), 512, 3, 0, 512, true},
      // A superblock 1024 bytes into a volume: at the sector's start with
      // 512-byte sectors, 1024 bytes in with 4 KiB ones.
      {"base mod 512", SectorMagic(56, "\x53\xEF", 1024, true), 512, 56, 0, 4096, true},
      {"base mod 4096", SectorMagic(56, "\x53\xEF", 1024, true), 4096, 1080, 0, 8192, true},
      {"base mod 4096 wrong place", SectorMagic(56, "\x53\xEF", 1024, true), 4096, 56, 0, 8192, false},
      {"fixed base", SectorMagic(0, "H+", 1024), 512, 1024, 0, 2048, true},
      // The last bytes of the buffer, shorter than a load of eight.
      {"at the end", SectorMagic(0, "XFSB"), 512, 0, 1020, 1024, true},
      {"past the end", SectorMagic(0, "XFSB"), 512, -1, 1022, 1024, false},
      {"one byte", SectorByte(24, 0x0B), 512, 24, 0, 512, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> buf(c.size, 0xEE);
    if (c.place >= 0) std::memcpy(buf.data() + c.asked + c.place, c.magic.Bytes.data(), c.magic.Length);
    TSectorGate gate;
    gate.Add(5, {c.magic}, c.bps);
    EXPECT_EQ(gate.Match(TBytesView(buf), c.asked), c.match ? uint64_t{1} << 5 : 0u);
    EXPECT_EQ(AnySectorMagic({c.magic}, TBytesView(buf), c.asked, c.bps), c.match);
  }
}

TEST(SectorMagic, GateKeepsProbesApart) {
  std::vector<uint8_t> buf(1024, 0);
  std::memcpy(buf.data() + 512 + 32, "NXSB", 4);
  TSectorGate gate;
  gate.Add(7, {SectorMagic(32, "NXSB"), SectorMagic(32, "APSB")}, 512);
  gate.Add(12, {SectorMagic(0, "XFSB")}, 512);
  gate.Add(14, {}, 512);  // no magic: always asked
  EXPECT_EQ(gate.Known(), (uint64_t{1} << 7) | (uint64_t{1} << 12) | (uint64_t{1} << 14));
  EXPECT_EQ(gate.Match(TBytesView(buf), 0), uint64_t{1} << 14);
  EXPECT_EQ(gate.Match(TBytesView(buf), 512), (uint64_t{1} << 7) | (uint64_t{1} << 14));
}

// The gate's answers for a whole block, worked out one magic at a time,
// are its answers sector by sector: magics at the block's edges, a magic
// some sectors ahead of the one asked about, letters in either case,
// probes sharing a magic, one repeated inside larger sectors.
TEST(SectorMagic, BlockAnswersAreTheSectorAnswers) {
  TSectorMagic anyCase = SectorMagicAnyCase(16, "HIKVISIO", 512, true);
  TSectorMagic repeated = SectorMagic(0, "FILE");
  repeated.Step = 512;
  TSectorMagic lowBits = SectorByte(0, 0x05);
  lowBits.Mask[0] = 0x7F;
  struct TProbe {
    int32_t probe;
    std::vector<TSectorMagic> magics;
  };
  const std::vector<TProbe> probes = {
      {1, {SectorMagic(510, "\x55\xAA")}},
      {2, {SectorMagic(510, "\x55\xAA")}},  // the same bytes as probe 1
      {3, {SectorMagic(0, "H+", 1024)}},
      {4, {anyCase}},
      {5, {repeated}},
      {6, {lowBits}},
      {7, {SectorMagic(-8, "XFSB")}},  // before the sector asked about
  };
  for (const int32_t bps : {512, 4096}) {
    SCOPED_TRACE(bps);
    std::vector<uint8_t> buf(static_cast<size_t>(bps) * 8 + 100, 0x11);
    auto put = [&](size_t at, std::string_view bytes) {
      if (at + bytes.size() <= buf.size()) std::memcpy(buf.data() + at, bytes.data(), bytes.size());
    };
    const size_t b = static_cast<size_t>(bps);
    put(510, "\x55\xAA");
    put(b * 7 + 510, "\x55\xAA");  // the last whole sector
    put(1024, "H+");  // asked about at sector 0, past its end for 512-byte sectors
    put(b * 2 + 512 % b + 16, "hikVISIO");  // either case
    put(b * 3 + (bps > 512 ? 1536 : 0), "FILE");
    put(b * 4, "\x85");
    put(b * 5, "\x05");
    put(b * 6 - 8, "XFSB");
    put(buf.size() - 4, "XFSB");  // past the last whole sector
    TSectorGate gate;
    for (const TProbe& p : probes) gate.Add(p.probe, p.magics, bps);
    std::vector<uint64_t> block;
    gate.MatchSectors(TBytesView(buf), bps, block);
    ASSERT_EQ(block.size(), 8u);
    uint64_t seen = 0;
    for (size_t k = 0; k < block.size(); ++k) {
      EXPECT_EQ(block[k], gate.Match(TBytesView(buf), static_cast<int64_t>(k) * bps)) << "sector " << k;
      seen |= block[k];
    }
    EXPECT_EQ(block[0] & 6, 6u);  // both probes of the shared magic
    EXPECT_EQ(block[7] & 6, 6u);
    EXPECT_NE(block[0] & (1u << 3), 0u);
    EXPECT_NE(block[2] & (1u << 4), 0u);
    EXPECT_NE(block[3] & (1u << 5), 0u);
    EXPECT_NE(block[4] & (1u << 6), 0u);
    EXPECT_NE(block[5] & (1u << 6), 0u);
    EXPECT_NE(block[6] & (1u << 7), 0u);
    EXPECT_EQ(seen, 0xFEu);
    for (const TProbe& p : probes)
      for (size_t k = 0; k < block.size(); ++k)
        EXPECT_EQ((block[k] >> p.probe) & 1,
                  AnySectorMagic(p.magics, TBytesView(buf), static_cast<int64_t>(k) * bps, bps) ? 1u : 0u)
            << "probe " << p.probe << " sector " << k;
  }
}

// A letter compared in either case is still that letter: a byte that only
// differs from it in the bit 0x20 of a non-letter is refused.
// A block of many sectors is tested several sectors a load: magics in
// either half of a load, in the sectors left over after the last whole
// load, at the first and last sector, several in one load, and bytes that
// differ from a magic only in a masked-out bit or in the last byte.
TEST(SectorMagic, ManySectorsAnswerAsOneAtATime) {
  const int32_t bps = 512;
  const size_t sectors = 67;
  std::vector<uint8_t> buf(bps * sectors, 0x11);
  auto put = [&](size_t sector, size_t at, std::string_view bytes) {
    std::memcpy(buf.data() + sector * bps + at, bytes.data(), bytes.size());
  };
  TSectorMagic dot = SectorMagic(4, std::string_view("\x0C\x00\x01\x00.", 5));
  dot.Mask[3] = 0;
  TSectorGate gate;
  gate.Add(0, {SectorMagic(0, "XFSB")}, bps);
  gate.Add(1, {SectorMagic(510, "\x55\xAA")}, bps);
  gate.Add(2, {dot}, bps);
  for (size_t k : {0u, 3u, 4u, 5u, 13u, 63u, 64u, 66u}) put(k, 0, "XFSB");
  put(9, 0, "XFSC");  // the last byte differs
  for (size_t k : {1u, 7u, 8u, 65u}) put(k, 510, "\x55\xAA");
  put(20, 4, std::string_view("\x0C\x00\x01\x7F.", 5));  // the open byte set
  put(21, 4, std::string_view("\x0C\x00\x02\x00.", 5));  // one byte off
  std::vector<uint64_t> block;
  gate.MatchSectors(TBytesView(buf), bps, block);
  ASSERT_EQ(block.size(), sectors);
  for (size_t k = 0; k < sectors; ++k)
    EXPECT_EQ(block[k], gate.Match(TBytesView(buf), static_cast<int64_t>(k) * bps)) << "sector " << k;
  EXPECT_EQ(block[4], 1u);
  EXPECT_EQ(block[8], 2u);
  EXPECT_EQ(block[20], 4u);
  EXPECT_EQ(block[9] | block[21], 0u);
}

// A gate of many magics, as the full analysis builds: more than fit one
// test of a sector's bytes at once, bunched near the sector's start, past
// its end, before it, at its last bytes and repeated inside it. Each is
// planted at sectors all over a block, the first and last ones among
// them, beside bytes that differ from it in one bit.
TEST(SectorMagic, ManyMagicsAnswerAsOneAtATime) {
  std::vector<TSectorMagic> magics = {
      SectorMagic(0, "XFSB"), SectorMagic(0, "\x01\x01"), SectorMagic(3, "NTFS    "),
      SectorMagic(4, std::string_view("\x0C\x00\x01\x00.", 5)), SectorMagic(16, "HIKBTREE"),
      SectorByte(24, 0x0B), SectorMagic(32, "NXSB"), SectorMagic(32, "APSB"), SectorMagic(56, "\x53\xEF", 1024, true),
      SectorMagic(64, "_BHRfS_M"), SectorMagicAnyCase(52, "ReIsEr"), SectorMagicAnyCase(58, "ReIsEr"),
      SectorMagic(510, "\x55\xAA"), SectorMagic(0, "H+", 1024), SectorMagic(1372, std::string_view("\x00\x01\x19\x54", 4)),
      SectorMagic(-8, "XFSB"), SectorMagic(440, std::string_view("\0\0\0\0", 4)), SectorMagic(508, "ABCD")};
  magics[16].Mask[0] = 0xF8;
  TSectorMagic repeated = SectorMagic(0, "FILE");
  repeated.Step = 512;
  magics.push_back(repeated);
  for (const int32_t bps : {512, 4096}) {
    SCOPED_TRACE(bps);
    TSectorGate gate;
    for (size_t k = 0; k < magics.size(); ++k) gate.Add(static_cast<int32_t>(k), {magics[k]}, bps);
    gate.Add(40, {}, bps);  // always asked
    const size_t sectors = 96;
    std::vector<uint8_t> buf(sectors * static_cast<size_t>(bps) + 300);
    uint32_t seed = 7;
    for (uint8_t& b : buf) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (size_t k = 0; k < magics.size(); ++k) {
      const TSectorMagic& m = magics[k];
      for (size_t sector : {k, k + 30, k + 61, sectors - 1 - k % 3}) {
        const int64_t at = static_cast<int64_t>(sector) * bps + m.At(bps);
        if (at < 0 || static_cast<size_t>(at) + m.Length > buf.size()) continue;
        std::memcpy(buf.data() + at, m.Bytes.data(), m.Length);
        if (sector == k + 30 && static_cast<size_t>(at) + bps + m.Length <= buf.size()) {
          std::memcpy(buf.data() + at + bps, m.Bytes.data(), m.Length);
          buf[static_cast<size_t>(at + bps + m.Length - 1)] ^= 0x01;  // one bit off
        }
      }
    }
    std::vector<uint64_t> block;
    gate.MatchSectors(TBytesView(buf), bps, block);
    ASSERT_EQ(block.size(), sectors);
    uint64_t seen = 0;
    for (size_t k = 0; k < sectors; ++k) {
      EXPECT_EQ(block[k], gate.Match(TBytesView(buf), static_cast<int64_t>(k) * bps)) << "sector " << k;
      seen |= block[k];
    }
    EXPECT_EQ(seen, ((uint64_t{1} << magics.size()) - 1) | uint64_t{1} << 40);
  }
}

// A read shorter than one sector (an empty or cut image) holds no sector to
// answer for: no answers, and nothing is touched.
TEST(SectorMagic, NoWholeSectorGivesNoAnswers) {
  TSectorGate gate;
  gate.Add(0, {SectorMagic(0, "XFSB")}, 512);
  for (size_t size : {0u, 100u, 511u}) {
    std::vector<uint8_t> buf(size, 0);
    std::vector<uint64_t> fresh, used(3, 7);
    gate.MatchSectors(TBytesView(buf), 512, fresh);
    gate.MatchSectors(TBytesView(buf), 512, used);
    EXPECT_TRUE(fresh.empty() && used.empty()) << size << " bytes";
  }
}

TEST(SectorMagic, AnyCaseKeepsOtherBytesExact) {
  const TSectorMagic m = SectorMagicAnyCase(0, "R@");
  TSectorGate gate;
  gate.Add(0, {m}, 512);
  for (const auto& [text, match] : std::vector<std::pair<std::string, bool>>{
           {"R@", true}, {"r@", true}, {"R`", false}, {"2@", false}}) {
    std::vector<uint8_t> buf(512, 0);
    std::memcpy(buf.data(), text.data(), text.size());
    EXPECT_EQ(gate.Match(TBytesView(buf), 0), match ? 1u : 0u) << text;
    EXPECT_EQ(AnySectorMagic({m}, TBytesView(buf), 0, 512), match) << text;
  }
}

}  // namespace

}  // namespace qmt_sector_magic_test
