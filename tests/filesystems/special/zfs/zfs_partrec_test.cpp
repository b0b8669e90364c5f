// What the full analysis recognises of ZFS in loose sectors: object sets
// stored plain, LZ4 or LZJB after padding, and object-set blocks already
// analysed.
#include <gtest/gtest.h>

#include "filesystems/special/zfs/zfs_partrec.h"
#include "tests/filesystems/special/zfs/zfs_gen.h"
#include "tests/filesystems/special/zfs/zfs_tree_gen.h"

namespace qmt_zfs_partrec_test {

using namespace zfstest;

namespace {

// An object set's block as a dataset keeps it.
std::vector<uint8_t> ObjSetBlock(TBlockStore& s, TByteOrder order = boLittleEndian) {
  // Object 1 is the ZAP whose ROOT entry names object 34, an empty directory, so the block's
  // meta-dnode describes a small but complete object tree.
  TObjSetBuilder b(s);
  b.Zap(1, 21, {{"ROOT", 34}});
  b.Dir(34, 34, {});
  TZFSBlkPtr bp = b.Finish(2);
  std::vector<uint8_t> blk = s.Blocks.at(bp.DVA[0].Offset);
  if (order == boBigEndian) {
    // The same meta-dnode with its multi-byte fields and pointer big-endian.
    TDnodePlan m;
    m.Type = 10;
    m.Levels = 2;
    m.DataSec = 32;
    TZFSBlkPtr p;
    // The block pointers of a dnode start at byte 64, so the little-endian pointer is parsed from
    // there and written back by EncodeDnode in the other order.
    ParseBlkPtr(TBytesView(blk), 64, boLittleEndian, p);
    p.ByteOrder = boBigEndian;
    m.Ptrs = {p};
    std::vector<uint8_t> d = EncodeDnode(m, boBigEndian);
    Put(d, 24, 0x1000, 8, boBigEndian);
    // Only the dnode at the front is replaced; the rest of the block keeps its little-endian
    // bytes.
    std::copy(d.begin(), d.end(), blk.begin());
  }
  return blk;
}

TEST(ZfsPartRec, BytesEmptyNeedsSixteenEqualBytes) {
  std::vector<uint8_t> zeros(512, 0), varied(512, 0);
  varied[7] = 1;
  EXPECT_TRUE(zfs::BytesEmpty(TBytesView(zeros), 0));
  // From 495 the sixteen bytes end at 510, still inside the 512.
  EXPECT_TRUE(zfs::BytesEmpty(TBytesView(std::vector<uint8_t>(512, 0xFF)), 496 - 1));
  EXPECT_FALSE(zfs::BytesEmpty(TBytesView(varied), 0));
  // Offset 500 leaves 12 bytes, which is too short for a run and counts as empty.
  EXPECT_TRUE(zfs::BytesEmpty(TBytesView(varied), 500)) << "too few bytes left";
  // Any of the sixteen bytes may differ, and two equal halves of eight
  // different bytes are no run of one value.
  for (size_t at : {0u, 8u, 15u}) {
    std::vector<uint8_t> one(64, 0x5A);
    // The run covers bytes 20 to 35, so the offsets 0, 8 and 15 touch its first byte, the start of
    // its second half and its last byte.
    one[20 + at] = 0x5B;
    EXPECT_FALSE(zfs::BytesEmpty(TBytesView(one), 20)) << "byte " << at;
    // The latest start is 36, which still leaves 28 bytes, so this result comes from comparing
    // bytes and not from a short tail.
    EXPECT_TRUE(zfs::BytesEmpty(TBytesView(one), 20 + at + 1)) << "after byte " << at;
  }
  std::vector<uint8_t> halves(64, 0);
  // The bytes run 0 to 7 twice, so a check that only compared the two halves of eight would
  // wrongly accept them.
  for (size_t k = 0; k < 16; ++k) halves[k] = static_cast<uint8_t>(k % 8);
  EXPECT_FALSE(zfs::BytesEmpty(TBytesView(halves), 0));
}

TEST(ZfsPartRec, ObjSetCandidates) {
  TBlockStore s;
  const std::vector<uint8_t> good = ObjSetBlock(s);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
    bool want;
  } cases[] = {
      {"a meta-dnode", [](std::vector<uint8_t>&) {}, true},
      {"not a dnode of dnodes", [](std::vector<uint8_t>& b) { b[0] = 19; }, false},
      {"no levels", [](std::vector<uint8_t>& b) { b[2] = 0; }, false},
      {"eight levels", [](std::vector<uint8_t>& b) { b[2] = 8; }, false},
      {"four pointers", [](std::vector<uint8_t>& b) { b[3] = 4; }, false},
      {"extra slots", [](std::vector<uint8_t>& b) { b[5] = 1; }, false},
      {"padding at 12 used", [](std::vector<uint8_t>& b) { b[13] = 1; }, false},
      {"first pointer embedded", [](std::vector<uint8_t>& b) { b[64 + 48 + 4] |= 0x80; }, false},
      {"physical size above logical", [](std::vector<uint8_t>& b) { b[64 + 48 + 2] = 0xFF; }, false},
      {"second copy of another size", [](std::vector<uint8_t>& b) { b[64 + 16] = 0x7F; }, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case spoils its own copy, so a refusal comes from that one change; the first case shows
    // that the unspoiled block passes.
    std::vector<uint8_t> b = good;
    k.spoil(b);
    zfs::TDnode dn;
    EXPECT_EQ(zfs::ObjSetCandidate(s.IO(), TBytesView(b), 0, dn), k.want);
  }
  std::vector<uint8_t> be = ObjSetBlock(s, boBigEndian);
  zfs::TDnode dn;
  ASSERT_TRUE(zfs::ObjSetCandidate(s.IO(), TBytesView(be), 0, dn));
  EXPECT_EQ(dn.BonusByteOrder, boBigEndian);
  // A 16-bit 32 read in the wrong byte order would give 8192, so this shows that the fields were
  // swapped and not just the order noted.
  EXPECT_EQ(dn.DataBlksZSec, 32);
}

TEST(ZfsPartRec, ObjectSetsAfterPaddingPlainOrCompressed) {
  TBlockStore s;
  const std::vector<uint8_t> os = ObjSetBlock(s);
  std::vector<uint8_t> lz4 = zfsgen::Compress(os, zfsgen::cmpLZ4);
  std::vector<uint8_t> lzjb = zfsgen::Compress(os, zfsgen::cmpLZJB);
  // Brings a block to one sector: a shorter one is filled with zeros, a longer one is cut after
  // its first 512 bytes.
  auto sector = [](std::vector<uint8_t> b) {
    b.resize(512, 0);
    return b;
  };
  // Replaces the big-endian length in front of the LZ4 data and leaves the data alone: 2049
  // becomes 00 00 08 01. The stream itself stays good, so a refusal comes from the length.
  auto withLength = [&](uint32_t l) {
    std::vector<uint8_t> b = lz4;
    b[0] = uint8_t(l >> 24), b[1] = uint8_t(l >> 16), b[2] = uint8_t(l >> 8), b[3] = uint8_t(l);
    return sector(b);
  };
  const uint32_t l = (uint32_t(lz4[0]) << 24) | (uint32_t(lz4[1]) << 16) | (uint32_t(lz4[2]) << 8) | lz4[3];
  struct Case {
    const char* name;
    std::vector<uint8_t> sec;
    // Tells SectorObjSet whether padding came before the sector; the same plain bytes are accepted
    // with true and refused with false.
    bool lastEmpty;
    bool want;
  } cases[] = {
      {"plain after padding", sector(os), true, true},
      {"plain after varied data", sector(os), false, false},
      {"LZ4 after padding", sector(lz4), true, true},
      {"LZ4 length 63", withLength(63), true, false},
      {"LZ4 length 2049", withLength(2049), true, false},
      {"LZJB after padding", sector(lzjb), true, true},
      {"zeros", std::vector<uint8_t>(512, 0), true, false},
  };
  // The real length has to reach the lower bound, or the unchanged LZ4 case could not be told from
  // the one with length 63.
  ASSERT_GE(l, 64u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    zfs::TDnode dn;
    EXPECT_EQ(zfs::SectorObjSet(s.IO(), TBytesView(k.sec), k.lastEmpty, dn), k.want);
  }
}

// Register returns true when the block was already known, so false means either a new entry or a
// data set with no pointer to go by.
TEST(ZfsPartRec, AnObjectSetBlockIsRegisteredOnce) {
  zfs::TDataSet d;
  zfs::TAddedDataSets added;
  EXPECT_FALSE(added.Register(d)) << "no meta-dnode pointers";
  TZFSBlkPtr bp;
  bp.DVA[0].Vdev = 1;
  bp.DVA[0].Offset = 4096;
  bp.Birth = 7;
  d.ObjSet.DnodePhys.BlkPtrs = {bp};
  EXPECT_FALSE(added.Register(d));
  EXPECT_TRUE(added.Register(d));
  // Space can be reused in ZFS, so the same vdev and offset with another birth is another block.
  d.ObjSet.DnodePhys.BlkPtrs[0].Birth = 8;
  EXPECT_FALSE(added.Register(d)) << "same place, another birth";
  d.ObjSet.DnodePhys.BlkPtrs[0].DVA[0].Vdev = 2;
  EXPECT_FALSE(added.Register(d)) << "another vdev";
  EXPECT_TRUE(added.Register(d));
}

}  // namespace

}  // namespace qmt_zfs_partrec_test
