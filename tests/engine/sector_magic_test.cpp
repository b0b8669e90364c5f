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

}  // namespace

}  // namespace qmt_sector_magic_test
