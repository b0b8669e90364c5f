// Uberblocks, block pointers and block reads: every block of a generated
// pool reads back equal to what was written, on every layout, healthy and
// with as many members absent as its parity covers.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/e_uServices.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "raid/e_uRaid.h"
#include "tests/filesystems/special/zfs/zfs_support.h"
#include "tests/support/testkit.h"

namespace qmt_zfs_blocks_test {

using zfsgen::TBytes;
using zfsgen::TLayout;

namespace {

// Gives each test its own engine whose drives read from the buffers in images. SetUp hands over
// the address of that vector while it is still empty. Mount fills it afterwards, so the vector
// must stay the same object for as long as the drives are used.
class ZfsBlocks : public ::testing::Test {
 protected:
  // Declared first because the two references below are bound to objects obtained from it, and
  // members are initialised in declaration order.
  TEngineServices services;
  TDrives& drives = services.drives();
  TZFS& zfs = services.zfs();
  std::vector<TBytes> images;
  void SetUp() override { zfsgen::ServeImages(services.general(), &images); }

  // Mounts the members (all but those in `absent`) and builds the pool
  // drive; its number, -1 when none was made.
  int32_t Mount(const zfsgen::TPool& gen, const std::vector<int>& absent = {}) {
    // Works on a copy, so gen stays as written. Images of absent members are copied too, which
    // keeps each drive's image index equal to its member number. A member is absent only because
    // no drive is added for it.
    images = gen.Members;
    for (size_t i = 0; i < images.size(); ++i)
      if (std::find(absent.begin(), absent.end(), static_cast<int>(i)) == absent.end())
        zfsgen::AddImageDrive(drives, i, gen.Plan.MemberSize);
    // Counted after the member drives are added, so any growth comes from FillRaid. If the count
    // was 2 and one pool drive appears, the result is 2, the index of the last drive.
    const int32_t before = drives.Count();
    zfs.FillRaid(drives, false);
    return drives.Count() > before ? drives.Count() - 1 : -1;
  }
};

// The second half stays random and depends on the seed, so blocks written with different seeds
// differ. For 1536 bytes, 0 to 767 repeat the ten-character text and 768 to 1535 are random.
TBytes Data(size_t n, uint32_t seed) {
  TBytes b = testkit::RandomBytes(n, seed);
  // Compressible halves, so that every codec stores less than it reads.
  for (size_t i = 0; i < n / 2; ++i) b[i] = static_cast<uint8_t>("zfs block "[i % 10]);
  return b;
}

// A block as a test needs it later: the decoded pointer to read through, and the bytes that read
// must return.
struct Written {
  TZFSBlkPtr bp;
  TBytes logical;
};

// Blocks of several sizes and codecs on every top-level vdev.
std::vector<Written> WriteBlocks(zfsgen::TPool& gen) {
  // The sizes include 1, 3, 5 and 7 sectors as well as larger powers of two, so on RAID-Z some
  // blocks fill a row only partly and others span many rows.
  struct Shape { size_t size; uint8_t codec; };
  const Shape shapes[] = {{512, 2},    {1536, 2},  {4096, 2},  {7 * 512, 2}, {131072, 2}, {8192, 3},
                          {16384, 10}, {8192, 14}, {65536, 15}, {32768, 16}, {20480, 2},  {2560, 15}};
  std::vector<Written> w;
  // The seed keeps rising across vdevs as well as shapes, so a read that lands on the wrong block
  // or vdev cannot match by chance repetition of content.
  uint32_t seed = 1;
  for (int top = 0; top < gen.Tops(); ++top)
    for (const Shape& s : shapes) {
      const zfsgen::TWritten x = gen.WriteBlock(Data(s.size, seed++), s.codec, top);
      Written r;
      // The pointer comes from the raw 128 bytes through the parser under test, in the pool's byte
      // order, so a decoding error also shows up as a failed read.
      TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), x.Raw.size()), 0, r.bp,
                        gen.Plan.BigEndian ? boBigEndian : boLittleEndian);
      r.logical = x.Logical;
      // LSize holds the number of 512-byte sectors minus one: 2 stands for 1536 bytes. The
      // expected data is zero-padded to that length because a read returns whole sectors.
      r.logical.resize(static_cast<size_t>((r.bp.LSize + 1) * 512), 0);
      w.push_back(r);
    }
  return w;
}

// One row of the layout table: disks counts the members of the whole pool, not of one vdev, and
// name becomes the test's suffix.
struct PoolCase {
  const char* name;
  TLayout layout;
  int disks;
  int ashift;
  int tolerate;  // members that may be absent at once
};

class ZfsPoolReads : public ZfsBlocks, public ::testing::WithParamInterface<PoolCase> {};

// Every subset of up to `k` members out of n.
void Subsets(int n, int k, std::vector<int>& cur, int from, std::vector<std::vector<int>>& out) {
  // The empty set is not emitted, so the caller adds it itself. For n = 4 and k = 2 the order
  // starts {0}, {0,1}, {0,2}, {0,3}, {1}, giving 10 sets in all.
  if (!cur.empty()) out.push_back(cur);
  // Also ends the recursion at once for k = 0, so layouts without redundancy are read only with
  // all members present.
  if (static_cast<int>(cur.size()) == k) return;
  for (int i = from; i < n; ++i) {
    cur.push_back(i);
    // Continuing from i + 1 keeps the indices rising, so no set is produced twice in another
    // order.
    Subsets(n, k, cur, i + 1, out);
    cur.pop_back();
  }
}

// Writes the blocks once, then reads them all back for each set of absent members, each time
// through a newly built engine.
TEST_P(ZfsPoolReads, EveryBlockReadsBackHealthyAndDegraded) {
  const PoolCase c = GetParam();
  zfsgen::TPoolPlan plan;
  plan.Layout = c.layout;
  plan.Disks = c.disks;
  plan.Ashift = c.ashift;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const std::vector<Written> blocks = WriteBlocks(gen);
  // Starts with the empty set, which is the healthy pool.
  std::vector<std::vector<int>> absentSets = {{}};
  std::vector<int> cur;
  Subsets(static_cast<int>(gen.Members.size()), c.tolerate, cur, 0, absentSets);
  for (const auto& absent : absentSets) {
    // A new engine per set keeps drives and pool state of the previous round out of this one. It
    // serves the same images vector, which is refilled below.
    TEngineServices fresh;
    zfsgen::ServeImages(fresh.general(), &images);
    TDrives& reg = fresh.drives();
    images = gen.Members;
    for (size_t i = 0; i < images.size(); ++i)
      if (std::find(absent.begin(), absent.end(), static_cast<int>(i)) == absent.end())
        zfsgen::AddImageDrive(reg, i, plan.MemberSize);
    PDriveInfo d = nullptr;
    // A pool of one disk is read through the member drive itself: GetDriveInfo prepares it and no
    // separate pool drive is expected.
    if (c.layout == TLayout::Single) {
      d = reg.Get(0);
      ASSERT_TRUE(fresh.zfs().GetDriveInfo(d));
    } else {
      const int32_t before = reg.Count();
      fresh.zfs().FillRaid(reg, false);
      // Exactly one pool drive must appear, even with members absent.
      ASSERT_EQ(reg.Count(), before + 1) << c.name;
      d = reg.Get(reg.Count() - 1);
    }
    std::string lost;
    for (int a : absent) lost += std::to_string(a) + " ";
    for (size_t i = 0; i < blocks.size(); ++i) {
      std::vector<uint8_t> out;
      fresh.zfs().ReadBlock(d, blocks[i].bp, out, 0, 0);
      // The flag describes the latest ReadBlock, so it has to be checked before the next read.
      EXPECT_FALSE(fresh.zfs().LastReadIncomplete) << c.name << " block " << i << " absent " << lost;
      EXPECT_TRUE(out == blocks[i].logical) << c.name << " block " << i << " absent " << lost;
    }
  }
}

// The last number is the parity count, or the mirror width minus one. The four-disk stripe of
// mirrors allows only 1, because two arbitrary losses could take both halves of one pair. RAID-Z3
// on 4 disks leaves a single data column.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ZfsPoolReads,
    ::testing::Values(PoolCase{"single", TLayout::Single, 1, 9, 0}, PoolCase{"mirror", TLayout::Mirror, 2, 9, 1},
                      PoolCase{"mirror3", TLayout::Mirror, 3, 12, 2}, PoolCase{"stripe", TLayout::Stripe, 2, 9, 0},
                      PoolCase{"mirrors", TLayout::StripeOfMirrors, 4, 9, 1},
                      PoolCase{"raidz1", TLayout::RaidZ1, 4, 9, 1}, PoolCase{"raidz1_4k", TLayout::RaidZ1, 5, 12, 1},
                      PoolCase{"raidz2", TLayout::RaidZ2, 4, 9, 2}, PoolCase{"raidz2_6", TLayout::RaidZ2, 6, 12, 2},
                      PoolCase{"raidz3", TLayout::RaidZ3, 4, 9, 3}, PoolCase{"raidz3_9", TLayout::RaidZ3, 9, 9, 3}),
    [](const auto& tp) { return std::string(tp.param.name); });

// Two members are gone, more than the table allows for this layout, yet each mirror still has one
// copy. The blocks lie on both mirrors, so both surviving halves are read.
TEST_F(ZfsBlocks, StripeOfMirrorsLosesOneOfEachPair) {
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::StripeOfMirrors;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const std::vector<Written> blocks = WriteBlocks(gen);
  const int32_t p = Mount(gen, {0, 3});
  ASSERT_GE(p, 0);
  for (const Written& w : blocks) {
    std::vector<uint8_t> out;
    zfs.ReadBlock(drives.Get(p), w.bp, out, 0, 0);
    EXPECT_TRUE(out == w.logical);
  }
}

TEST_F(ZfsBlocks, RaidZ1SwapsItsFirstColumnsPastOneMiB) {
  // A block of 3 units on 4 columns whose byte offset has bit 20 set: data
  // in columns f, f + 2 and f + 3, parity in f + 1.
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::RaidZ1;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  // 1048576 / 512 + 1 = 2049 sectors, so the byte offset is 1049088, with bit 20 set. 2049 % 4 = 1
  // gives the first column and 2049 / 4 = 512 the row.
  const int64_t unit = (int64_t{1} << 20) / 512 + 1;  // f = 1, row 512
  const TBytes data = Data(1536, 9);
  const zfsgen::TWritten x = gen.WriteBlock(data, 2, 0, unit);
  const int64_t row = unit / 4;
  // Columns are numbered on from f without wrapping: 1, 2, 3, 4. Column 4 is member 0 one row
  // further down, hence the modulo for the member and the extra row for the offset.
  auto column = [&](int child) {
    const TBytes& m = gen.Members[static_cast<size_t>(child % 4)];
    const int64_t at = zfsgen::TPool::kFront + (row + (child >= 4 ? 1 : 0)) * 512;
    return TBytes(m.begin() + at, m.begin() + at + 512);
  };
  // Without the swap, parity would be in column 1 and the data in 2, 3 and 4. Swapping the first
  // two columns moves the first data sector to 1 and parity to 2.
  EXPECT_EQ(column(1), TBytes(data.begin(), data.begin() + 512));
  EXPECT_EQ(column(3), TBytes(data.begin() + 512, data.begin() + 1024));
  EXPECT_EQ(column(4), TBytes(data.begin() + 1024, data.end()));
  // Single parity is the byte-wise XOR of the three data sectors.
  TBytes parity(512, 0);
  for (size_t i = 0; i < 512; ++i) parity[i] = data[i] ^ data[512 + i] ^ data[1024 + i];
  EXPECT_EQ(column(2), parity);
  // Read back with the column of each part absent in turn.
  for (int absent = 0; absent < 4; ++absent) {
    TEngineServices fresh;
    zfsgen::ServeImages(fresh.general(), &images);
    images = gen.Members;
    for (int i = 0; i < 4; ++i)
      if (i != absent) zfsgen::AddImageDrive(fresh.drives(), static_cast<size_t>(i), plan.MemberSize);
    fresh.zfs().FillRaid(fresh.drives(), false);
    TZFSBlkPtr bp;
    TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, boLittleEndian);
    std::vector<uint8_t> out;
    fresh.zfs().ReadBlock(fresh.drives().Get(fresh.drives().Count() - 1), bp, out, 0, 0);
    EXPECT_TRUE(out == data) << absent;
  }
}

TEST_F(ZfsBlocks, GaloisPowersOfTheRebuild) {
  // The coefficients of Q and R rows are powers of 2 and 4 in GF(2^8) with
  // the polynomial 0x11D: 4^5 = 0x74.
  const TRaid& g = services.raid();
  struct Case { int base, exp, want; };
  // 2^8 is 0x100, reduced by 0x11D to 0x1D, and 4^4 is the same value. One more factor of 4 gives
  // 0x74 without reduction. 2^255 is 1 because the field has 255 nonzero elements.
  const Case cases[] = {{2, 0, 1}, {2, 7, 0x80}, {2, 8, 0x1D}, {4, 4, 0x1D}, {4, 5, 0x74}, {2, 255, 1}};
  for (const Case& c : cases) {
    int v = 1;
    for (int i = 0; i < c.exp; ++i) v = g.GaloisMult(v, c.base);
    EXPECT_EQ(v, c.want) << c.base << "^" << c.exp;
  }
}

TEST_F(ZfsBlocks, RaidZ2RebuildsFromQWhenPIsAbsentToo) {
  // A 2-unit block on 4 columns starting at column 0: P in 0, Q in 1, data
  // in 2 and 3. Without P and the first data column only Q is left.
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::RaidZ2;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const TBytes data = Data(1024, 4);
  // The fixed offset 0 puts the first column on member 0, which the choice of absent members below
  // relies on.
  const zfsgen::TWritten x = gen.WriteBlock(data, 2, 0, 0);
  // Q and the second data sector survive. With Q = 2*D0 ^ D1, the missing sector is (Q ^ D1)
  // divided by 2 in the field.
  const int32_t p = Mount(gen, {0, 2});
  ASSERT_GE(p, 0);
  TZFSBlkPtr bp;
  TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, boLittleEndian);
  std::vector<uint8_t> out;
  zfs.ReadBlock(drives.Get(p), bp, out, 0, 0);
  EXPECT_FALSE(zfs.LastReadIncomplete);
  EXPECT_TRUE(out == data);
}

TEST_F(ZfsBlocks, TooManyAbsentColumnsReadAsZerosAndSaySo) {
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::RaidZ1;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const TBytes data = Data(1536, 5);
  // At offset 0 bit 20 is clear, so parity stays in column 0 and the three data sectors lie in
  // columns 1, 2 and 3.
  const zfsgen::TWritten x = gen.WriteBlock(data, 2, 0, 0);
  // Two data sectors are lost and one parity sector cannot give both back. The pool must still
  // mount, and the third sector, bytes 1024 to 1535, is still on member 3.
  const int32_t p = Mount(gen, {1, 2});
  ASSERT_GE(p, 0);
  TZFSBlkPtr bp;
  TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, boLittleEndian);
  std::vector<uint8_t> out;
  zfs.ReadBlock(drives.Get(p), bp, out, 0, 0);
  EXPECT_TRUE(zfs.LastReadIncomplete);
  ASSERT_EQ(out.size(), data.size());
  // The parts that are present still read.
  EXPECT_TRUE(std::equal(out.begin() + 1024, out.end(), data.begin() + 1024));
}

TEST_F(ZfsBlocks, HostileGeometryNeverDivides) {
  // Vdevs as a damaged label could give them: no children, fewer children
  // than parity, a zero block size.
  struct Case { const char* what; TZFSVdevType type; int children; int32_t block; };
  const Case cases[] = {{"no columns", zvRaidz, 0, 512},     {"parity only", zvRaidz3, 3, 512},
                        {"zero unit", zvRaidz, 4, 0},         {"unit below a sector", zvRaidz2, 5, 256}};
  for (const Case& c : cases) {
    // The vdev tree is filled in by hand, bypassing labels, and its children have no drives behind
    // them. A division by a zero column count or unit would end the process, so reaching the
    // checks is part of the test.
    TDriveInfo d;
    d.DriveTypes = {dtRaidZ};
    TZFSVdev v;
    v.aType = c.type;
    v.BlockSize = c.block;
    v.Children.resize(static_cast<size_t>(c.children));
    d.ZFSInfo.Pool.Vdevs = {v};
    TZFSBlkPtr bp;
    // (3 + 1) * 512 = 2048 bytes, the length the output must have even though no sector could be
    // read.
    bp.LSize = bp.PSize = 3;
    bp.DVA[0].Offset = 12345;
    std::vector<uint8_t> out;
    zfs.ReadBlock(&d, bp, out, 0, 0);
    EXPECT_EQ(out.size(), 2048u) << c.what;
    EXPECT_TRUE(zfs.LastReadIncomplete) << c.what;
  }
}

TEST_F(ZfsBlocks, MirrorReadsTheFirstPresentChild) {
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::Mirror;
  plan.Disks = 2;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const TBytes data = Data(4096, 6);
  const zfsgen::TWritten x = gen.WriteBlock(data, 2);
  // The copy on the second child differs: it must be the one read.
  const int64_t at = zfsgen::TPool::kFront;
  // Only the second copy is changed, after the write, at the pool's first data byte where this
  // first block starts. Finding the flipped byte in the output proves which member was read.
  gen.Members[1][static_cast<size_t>(at)] ^= 0xFF;
  const int32_t p = Mount(gen, {0});
  ASSERT_GE(p, 0);
  TZFSBlkPtr bp;
  TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, boLittleEndian);
  std::vector<uint8_t> out;
  zfs.ReadBlock(drives.Get(p), bp, out, 0, 0);
  ASSERT_EQ(out.size(), data.size());
  EXPECT_EQ(out[0], data[0] ^ 0xFF);
  EXPECT_TRUE(std::equal(out.begin() + 1, out.end(), data.begin() + 1));
}

TEST_F(ZfsBlocks, EmbeddedBlocksNeedNoDisk) {
  zfsgen::TPoolPlan plan;
  zfsgen::TPool gen(plan);
  // 100 bytes fit in the 14 payload words of a pointer, which hold 112.
  const TBytes payload = Data(100, 8);
  const zfsgen::TWritten x = gen.EmbeddedBlock(payload);
  TZFSBlkPtr bp;
  TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, boLittleEndian);
  EXPECT_TRUE(bp.IsEmbeded);
  // For an embedded block LSize counts bytes minus one, not sectors, so the read returns exactly
  // 100 bytes without padding.
  EXPECT_EQ(bp.LSize, 99);
  // The words of the second and third addresses hold payload here, so they must not be counted as
  // copies.
  EXPECT_EQ(TZFS::GetCopyCount(bp), 1);
  TDriveInfo nowhere;  // no drive, no vdevs: any disk read would fail
  std::vector<uint8_t> out;
  zfs.ReadBlock(&nowhere, bp, out, 0, 0);
  EXPECT_FALSE(zfs.LastReadIncomplete);
  EXPECT_EQ(out, payload);
}

TEST_F(ZfsBlocks, ReadsThatCannotStartLeaveNothing) {
  TDriveInfo d;
  TZFSVdev v;
  v.Id = 0;
  // 1 MiB is 2048 sectors, and offsets in pointers are in sectors, so 2048 is the first address
  // past the end.
  v.Size = 1 << 20;
  d.ZFSInfo.Pool.Vdevs = {v};
  // An address at or past the vdev's allocatable bytes is what an older
  // tree's overwritten block gives when read as pointers: no member sector
  // is read for it (none would be counted lost).
  struct Case { const char* what; int32_t lsize; uint32_t vdev; int copy; int64_t offset; };
  const Case cases[] = {{"negative size", -1, 0, 0, 0}, {"copy 3", 0, 0, 3, 0}, {"no such vdev", 0, 7, 0, 0},
                        {"past the vdev", 0, 0, 0, 2048}, {"far past the vdev", 0, 0, 1, 15925253},
                        {"negative address", 0, 0, 0, -8}};
  for (const Case& c : cases) {
    TZFSBlkPtr bp;
    bp.LSize = c.lsize;
    // A pointer has three addresses, 0 to 2. For copy 3 the last one is filled instead, and only
    // the read below asks for the one that does not exist.
    bp.DVA[static_cast<size_t>(std::min(c.copy, 2))].Vdev = c.vdev;
    bp.DVA[static_cast<size_t>(std::min(c.copy, 2))].Offset = c.offset;
    bp.DVA[static_cast<size_t>(std::min(c.copy, 2))].ASize = 8;
    // Starts with old content, so an empty result shows that ReadBlock cleared the buffer. This
    // differs from a read with lost sectors, which keeps its full length.
    std::vector<uint8_t> out = {1, 2, 3};
    zfs.ReadBlock(&d, bp, out, 0, c.copy);
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_TRUE(zfs.LastReadIncomplete) << c.what;
  }
}

TEST(ZfsBlkPtr, DecodesInEitherByteOrder) {
  for (bool be : {false, true}) {
    zfsgen::TPoolPlan plan;
    plan.BigEndian = be;
    plan.Layout = TLayout::Stripe;
    plan.Disks = 2;
    plan.MemberSize = 12 << 20;
    zfsgen::TPool gen(plan);
    // Takes the first 8 sectors of the second vdev, so the next block there starts at offset 8 and
    // its address is not zero.
    gen.WriteBlock(Data(4096, 1), 2, 1);
    const zfsgen::TWritten x = gen.WriteBlock(Data(8192, 2), 15, 1, -1, 19, 2);
    TZFSBlkPtr bp;
    TZFS::ParseBlkPtr(TBytesView(x.Raw.data(), 128), 0, bp, be ? boBigEndian : boLittleEndian);
    EXPECT_EQ(bp.DVA[0].Vdev, 1u) << be;
    EXPECT_EQ(bp.DVA[0].Offset, 8) << be;
    EXPECT_EQ(bp.LSize, 15) << be;
    EXPECT_EQ(bp.Compression, 15) << be;
    EXPECT_EQ(bp.aType, 19) << be;
    EXPECT_EQ(bp.Level, 2) << be;
    EXPECT_EQ(bp.eType, 7) << be;  // fletcher4
    EXPECT_EQ(bp.ByteOrder, be ? boBigEndian : boLittleEndian) << be;
    EXPECT_EQ(bp.Birth, 4u) << be;
    EXPECT_FALSE(bp.IsEmbeded);
    // The dedup and encryption flags beside the level leave it alone.
    zfsgen::TBytes flagged(x.Raw.begin(), x.Raw.begin() + 128);
    // This is the top byte of the property word at 48: byte 55 in little-endian, 48 in big-endian.
    // Level uses its low five bits and byte order the highest. Setting 0x60 turns 0x82 into 0xE2,
    // and the level is still 2.
    flagged[be ? 48 : 55] |= 0x60;
    TZFS::ParseBlkPtr(TBytesView(flagged.data(), 128), 0, bp, be ? boBigEndian : boLittleEndian);
    EXPECT_EQ(bp.Level, 2) << be;
    EXPECT_EQ(bp.ByteOrder, be ? boBigEndian : boLittleEndian) << be;
  }
  // Fewer than 128 bytes leave the record zero.
  const std::vector<uint8_t> shortBuf(127, 0xFF);
  TZFSBlkPtr bp;
  // A nonzero start value shows that the parser resets the record rather than leaving it
  // untouched.
  bp.LSize = 5;
  TZFS::ParseBlkPtr(shortBuf, 0, bp, boLittleEndian);
  EXPECT_EQ(bp.LSize, 0);
  EXPECT_EQ(bp.DVA[0].Offset, 0);
}

TEST(ZfsBlkPtr, CopyCountFollowsTheFilledAddresses) {
  struct Case { int64_t off1, off2; int want; };
  // The first address counts even with offset 0, and each later one counts if its offset is not 0.
  // The last case has a gap in the middle and gives 2, so the result is a count, not the highest
  // index in use.
  for (const Case& c : {Case{0, 0, 1}, Case{5, 0, 2}, Case{5, 9, 3}, Case{0, 9, 2}}) {
    TZFSBlkPtr bp;
    bp.DVA[1].Offset = c.off1;
    bp.DVA[2].Offset = c.off2;
    EXPECT_EQ(TZFS::GetCopyCount(bp), c.want);
  }
}

TEST(ZfsUberblocks, RingsInBothByteOrdersNewestLast) {
  zfsgen::TPoolPlan plan;
  plan.MemberSize = 8 << 20;
  zfsgen::TPool gen(plan);
  const zfsgen::TWritten a = gen.WriteBlock(Data(512, 1));
  // The transaction groups go in as 10, 12, 11 in slots 3, 5 and 9, so neither writing order nor
  // slot order gives the sorted list expected below. One record is big-endian.
  gen.AddUberblock(10, a.Raw, 3, 1700000000, false);
  gen.AddUberblock(12, a.Raw, 5, 1700000100, true);
  gen.AddUberblock(11, a.Raw, 9, 1700000050, false);
  const TBytes& m = gen.Members[0];
  TZFS::TRootBps list;
  // The uberblock ring is the second 128 KiB of the 256 KiB label.
  TZFS::CollectUberblocks(TBytesView(m.data() + 131072, 131072), list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Txg, 10u);
  EXPECT_EQ(list[1].Txg, 11u);
  EXPECT_EQ(list[2].Txg, 12u);
  EXPECT_EQ(list[2].Version, 28u);
  EXPECT_EQ(list[1].TimeStamp, UnixToDateTime(1700000050));
  EXPECT_EQ(list[0].BlkPtr.LSize, 0);
  EXPECT_EQ(list[0].BlkPtr.eType, 7);
  // The same transaction group found again (another label) keeps the first.
  TBytes other(131072, 0);
  // Slots are 1024 bytes, so this moves group 12 from slot 5 to slot 0 of a second ring. The byte
  // changed next lies in its root block pointer, leaving the group number alone.
  std::copy(m.begin() + 131072 + 5 * 1024, m.begin() + 131072 + 6 * 1024, other.begin());
  other[40] ^= 1;
  TZFS::CollectUberblocks(other, list);
  EXPECT_EQ(list.size(), 3u);
}

TEST_F(ZfsBlocks, PoolUberblocksComeFromEveryMember) {
  zfsgen::TPoolPlan plan;
  plan.Layout = TLayout::RaidZ1;
  plan.Disks = 4;
  plan.MemberSize = 12 << 20;
  zfsgen::TPool gen(plan);
  gen.WriteLabels();
  const zfsgen::TWritten a = gen.WriteBlock(Data(512, 1));
  gen.AddUberblock(20, a.Raw, 4);
  // Member 2 alone holds a newer one.
  zfsgen::TPool other(plan);
  // The whole ring of member 2 is replaced in each label, so that member no longer holds group 20.
  // The first 128 KiB of the labels are left as they were, so it still belongs to the pool.
  other.AddUberblock(21, a.Raw, 6);
  for (int64_t at : gen.LabelOffsets())
    std::copy(other.Members[2].begin() + at + 131072, other.Members[2].begin() + at + 262144,
              gen.Members[2].begin() + at + 131072);
  const int32_t p = Mount(gen, {0});
  ASSERT_GE(p, 0);
  const TZFS::TRootBps list = zfs.GetRootBlockPointers(drives.Get(p));
  // Group 20 comes from members 1 and 3 and group 21 from member 2 alone, so both appear only if
  // the rings of several members are merged.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.back().Txg, 21u);
}

}  // namespace

}  // namespace qmt_zfs_blocks_test
