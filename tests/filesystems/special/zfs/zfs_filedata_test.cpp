// A ZFS file's bytes, size on disk and fragments from its flattened blocks.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/special/zfs/zfs_filedata.h"
#include "tests/filesystems/special/zfs/zfs_blocks.h"

namespace qmt_zfs_filedata_test {

using namespace zfstest;

namespace {

// The i * 7 term repeats every 256 bytes, which alone would make all 512-byte sectors alike.
// Adding i >> 9 raises each sector by one, so within 128 KiB no two sectors match and data read
// from the wrong sector of a block shows up.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
  return v;
}

// A dataset whose meta-dnode holds object 5: a file of 128 KiB blocks
// behind one indirect block, with null slots as holes.
struct TFileImage {
  TBlockStore s;
  // Flattened pointers of the meta-dnode, filled by SetMeta; Prepare looks up the file's dnode
  // through them.
  TZFSDirectBlkPtrs meta;
  std::vector<uint8_t> content;  // what the file reads as, holes as zeros
  // Set only by the constructor that takes a list of present blocks.
  TZFSBlkPtr indirect;

  // The list must not be empty, since MaxBlkId is its size less one. DataSec is not set here, so
  // blockSize has to agree with the plan's default.
  explicit TFileImage(const std::vector<bool>& present, size_t blockSize = 131072) {
    std::vector<TZFSBlkPtr> kids(present.size());
    for (size_t i = 0; i < present.size(); ++i) {
      // Each block gets its own seed (1, 32, 63, ...), so blocks served in the wrong order do not
      // compare equal. An absent block leaves its kids slot as a default, null pointer.
      std::vector<uint8_t> d = Pattern(blockSize, static_cast<uint8_t>(i * 31 + 1));
      if (present[i]) {
        kids[i] = s.Add(d, zfs::otPlainFile);
        content.insert(content.end(), d.begin(), d.end());
      } else {
        content.insert(content.end(), blockSize, 0);
      }
    }
    indirect = s.AddIndirect(kids, zfs::otPlainFile, 1);
    TDnodePlan f;
    f.Type = zfs::otPlainFile;
    f.Levels = 2;
    // The id of the last block, not a count: three slots give 2. Levels is 2 because the data
    // blocks sit under one level of indirect blocks.
    f.MaxBlkId = present.size() - 1;
    f.Ptrs = {indirect};
    SetMeta(f);
  }
  // For plans that need no blocks of their own, or whose blocks are added to the store later;
  // content stays empty.
  explicit TFileImage(const TDnodePlan& f) { SetMeta(f); }

  // Writes the dnode into slot 5 of an otherwise zero block of 32 dnodes, at byte 5 * 512 = 2560,
  // so object 5 is the only one that exists. It may be called again once the real pointers are
  // known, as the indirect block test does.
  void SetMeta(const TDnodePlan& f) {
    std::vector<uint8_t> blk(16384, 0);
    auto d = EncodeDnode(f);
    std::copy(d.begin(), d.end(), blk.begin() + 5 * 512);
    TZFSBlkPtr mb = s.Add(blk, zfs::otDnode);
    zfs::GetDirectBlkPtrs(s.IO(), {mb}, meta);
  }
};

TEST(ZfsFileData, ServesExactlyTheBytesAsked) {
  TFileImage img(std::vector<bool>{true, true, true});
  // 393216 - 1000 = 392216, so the size limit falls inside block 2 and the bytes stored after it
  // must not be served.
  int64_t size = static_cast<int64_t>(img.content.size()) - 1000;  // the last block is partly used
  zfs::TFileData fd;
  auto io = img.s.IO();
  ASSERT_TRUE(fd.Prepare(io, 1, zfs::MakeFirstCluster(0, 5), img.meta, 5));
  struct Case {
    // The first case takes 72 bytes from block 0 (131000 to 131071) and 28 from block 1.
    const char* name;
    int64_t start, len, wantLen;
  } cases[] = {
      {"across a block boundary", 131000, 100, 100},
      {"whole file", 0, size, size},
      {"past the end is cut", size - 10, 100, 10},
      {"at the end gives nothing", size, 10, 0},
      {"beyond the end gives nothing", size + 5000, 10, 0},
      {"zero length", 10, 0, 0},
      {"negative start", -1, 10, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Starts non-empty so that a request yielding nothing must also clear what the caller passed
    // in.
    std::vector<uint8_t> out{1, 2, 3};
    fd.Read(io, size, k.start, k.len, out);
    ASSERT_EQ(static_cast<int64_t>(out.size()), k.wantLen);
    // Also keeps the iterator valid: a start of -1 or size + 5000 lies outside content.
    if (k.wantLen > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.end(), img.content.begin() + k.start));
    }
  }
}

TEST(ZfsFileData, HolesReadAsZerosAndLaterDataStaysInPlace) {
  struct Case {
    const char* name;
    std::vector<bool> present;
  } cases[] = {
      {"hole in the middle", {true, true, false, true}},
      {"hole at the start", {false, true, true}},
      {"two holes", {true, false, false, true}},
      {"hole at the end", {true, true, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TFileImage img(k.present);
    zfs::TFileData fd;
    auto io = img.s.IO();
    ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
    int64_t size = static_cast<int64_t>(img.content.size());
    std::vector<uint8_t> all, piece;
    for (int64_t at = 0; at < size; at += 131072) {
      fd.Read(io, size, at, 131072, piece);
      all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(all, img.content);
    // Starting at 100 puts every block boundary, holes included, at an unaligned place in the
    // result, and the length asks for 100 bytes beyond the end.
    fd.Read(io, size, 100, size, piece);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), img.content.begin() + 100));
  }
}

TEST(ZfsFileData, AnUnreadableBlockReadsAsZeros) {
  TFileImage img(std::vector<bool>{true, true});
  auto io = img.s.IO();
  zfs::TFileData fd;
  ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
  // Erased after Prepare, so the pointer is still in the flattened list and only the read of the
  // data fails. The 8 bytes asked for straddle the boundary: four from block 0, four from the lost
  // block.
  img.s.Blocks.erase(fd.Blocks()[1].BlkPtr.DVA[0].Offset);
  std::vector<uint8_t> out;
  fd.Read(io, 262144, 131072 - 4, 8, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{img.content[131068], img.content[131069], img.content[131070],
                                       img.content[131071], 0, 0, 0, 0}));
}

// A file of 4 KiB blocks under two indirect blocks of eight slots each
// (block ids 0-7 and 8-15), slot 2 of the first a hole. When the second
// indirect block cannot be had as written, its half of the file is
// unreadable: counted, never another object's bytes nor zeros shown as the
// file's; the hole stays a hole.
TEST(ZfsFileData, BlocksUnderAnIndirectBlockThatIsNotItsOwnAreUnreadable) {
  constexpr size_t kBlock = 4096;
  constexpr int64_t kSize = 16 * kBlock;
  struct Case {
    const char* name;
    bool foreign, gone;
    int64_t unread;
  } cases[] = {
      {"sound", false, false, 0},
      {"another object's pointers in its place", true, false, 8 * kBlock},
      {"unreadable", false, true, 8 * kBlock},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TEngineServices services;
    // The empty plan only provides a store; SetMeta below installs the real dnode once the
    // indirect blocks have places.
    TFileImage img{TDnodePlan{}};
    TBlockStore& s = img.s;
    std::vector<uint8_t> content;
    std::vector<TZFSBlkPtr> kids[2];
    for (int i = 0; i < 16; ++i) {
      std::vector<uint8_t> d = Pattern(kBlock, static_cast<uint8_t>(i * 13 + 5));
      if (i == 2) {
        content.insert(content.end(), kBlock, 0);
        // The null pointer has to be pushed, or blocks 3 to 7 would each move down a slot.
        kids[0].push_back(TZFSBlkPtr{});
        continue;
      }
      kids[i / 8].push_back(s.Add(d, zfs::otPlainFile));
      content.insert(content.end(), d.begin(), d.end());
    }
    std::vector<TZFSBlkPtr> others;
    for (int i = 0; i < 8; ++i) others.push_back(s.Add(Pattern(kBlock, static_cast<uint8_t>(200 + i)), zfs::otPlainFile));
    // 1024 bytes hold eight 128-byte block pointers, which is why block 8 starts the second
    // indirect block.
    TZFSBlkPtr first = s.AddIndirect(kids[0], zfs::otPlainFile, 1, 1024);
    TZFSBlkPtr second = s.AddIndirect(kids[1], zfs::otPlainFile, 1, 1024);
    const int64_t at = second.DVA[0].Offset;
    if (k.foreign) {
      // The foreign block is well formed and points at readable data, so only the checksum mark
      // set next tells it from the file's own.
      s.Blocks[at] = s.Blocks[s.AddIndirect(others, zfs::otPlainFile, 1, 1024).DVA[0].Offset];
      s.BadChecksum.insert(at);
    }
    if (k.gone) s.Blocks.erase(at);
    TDnodePlan f;
    f.Type = zfs::otPlainFile;
    f.Levels = 2;
    f.NBlkPtr = 2;
    f.DataSec = kBlock / 512;
    f.MaxBlkId = 15;
    f.Ptrs = {first, second};
    img.SetMeta(f);
    auto io = s.IO();
    zfs::TFileData fd;
    ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
    TGeneral& general = services.general();
    // Cleared after Prepare so that the count compared below comes from this Read alone.
    general.LastUnreadBytes = 0;
    std::vector<uint8_t> out;
    fd.Read(io, kSize, 0, kSize, out);
    ASSERT_EQ(static_cast<int64_t>(out.size()), kSize);
    EXPECT_EQ(general.LastUnreadBytes, k.unread);
    // The first half hangs on the sound indirect block and must be right in all three cases; the
    // lost half is 8 * 4096 = 32768 bytes, all zeros.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8 * kBlock, content.begin()));
    if (k.unread == 0) EXPECT_EQ(out, content);
    else EXPECT_EQ(std::count(out.begin() + 8 * kBlock, out.end(), 0), 8 * static_cast<int64_t>(kBlock));
    // The hole alone: zeros, and nothing counted.
    general.LastUnreadBytes = 0;
    fd.Read(io, kSize, 2 * kBlock, kBlock, out);
    EXPECT_EQ(out, std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(general.LastUnreadBytes, 0);
  }
}

TEST(ZfsFileData, PreparesAFileOnceAndKeysTheCacheByDriveAndFile) {
  TFileImage img(std::vector<bool>{true, true, true});
  auto io = img.s.IO();
  zfs::TFileData fd;
  ASSERT_TRUE(fd.Prepare(io, 7, 5, img.meta, 5));
  // Taken after the first Prepare, which had to read the dnode and the indirect block.
  int before = img.s.TotalReads;
  ASSERT_TRUE(fd.Prepare(io, 7, 5, img.meta, 5));
  EXPECT_EQ(img.s.TotalReads, before) << "the same file reads no dnode or indirect block again";
  ASSERT_TRUE(fd.Prepare(io, 8, 5, img.meta, 5));
  EXPECT_GT(img.s.TotalReads, before) << "another drive's record with the same file value";
  // A failed preparation leaves nothing that another request could hit.
  EXPECT_FALSE(fd.Prepare(io, 8, 6, img.meta, 6));
  EXPECT_TRUE(fd.Blocks().empty());
  // Drive 8's file 5 was ready just before; the failed request for object 6, whose dnode slot is
  // all zeros, drops it too.
  EXPECT_FALSE(fd.Holds(8, 5));
  std::vector<uint8_t> out{9};
  fd.Read(io, 100, 0, 100, out);
  EXPECT_TRUE(out.empty());
}

TEST(ZfsFileData, EmbeddedFileReadsWithoutTheDiskAndTakesNoSpace) {
  TDnodePlan f;
  f.Type = zfs::otPlainFile;
  TZFSBlkPtr e;
  e.IsEmbeded = true;
  // Sizes are held less one, so 99 means 100 bytes. The payload is filled to 112, and its last 12
  // bytes must not appear in the file.
  e.aType = zfs::otPlainFile;
  e.LSize = 99;
  e.PSize = 99;
  for (int i = 0; i < 112; ++i) e.EmbededData.push_back(static_cast<uint8_t>('a' + i % 26));
  f.Ptrs = {e};
  TFileImage img(f);
  auto io = img.s.IO();
  zfs::TFileData fd;
  ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
  // Prepare has read the dnode block, so the log is emptied to show that Read itself touches
  // nothing.
  img.s.Reads.clear();
  std::vector<uint8_t> out;
  fd.Read(io, 100, 0, 100, out);
  EXPECT_TRUE(img.s.Reads.empty());
  EXPECT_EQ(std::string(out.begin(), out.end()),
            std::string(e.EmbededData.begin(), e.EmbededData.begin() + 100));
  EXPECT_EQ(fd.SizeOnDisk(), 0);
  TFileFragments fr;
  fd.Fragments(100, 512, fr);
  ASSERT_EQ(fr.size(), 1u);
  // The data has no place of its own on the drive, which the single fragment reports as sector -1.
  EXPECT_EQ(fr[0].FirstSectorInDrive, -1);
}

TEST(ZfsFileData, SizeOnDiskAndFragmentsCountIn512ByteUnits) {
  TFileImage img(std::vector<bool>{true, true, true});
  auto io = img.s.IO();
  zfs::TFileData fd;
  ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
  // Data blocks only: the indirect block is not counted.
  EXPECT_EQ(fd.SizeOnDisk(), 3 * 131072);
  // Block offsets count 512-byte units from the end of the 4 MiB at the front of the device, hence
  // the 8192 sectors added below. The three blocks lie back to back and merge into one fragment.
  // Its length follows the file size, rounded up: 131073 bytes take 257 sectors.
  int64_t first = fd.Blocks()[0].BlkPtr.DVA[0].Offset;
  struct Case {
    int32_t bps;
    int64_t size;
    std::vector<TFileFragment> want;
  } cases[] = {
      {512, 3 * 131072, {{first + 8192, 0, 768}}},
      {4096, 3 * 131072, {{(first * 512 + (4 << 20)) / 4096, 0, 96}}},
      {512, 131072 + 1, {{first + 8192, 0, 257}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.bps);
    TFileFragments fr;
    fd.Fragments(k.size, k.bps, fr);
    ASSERT_EQ(fr.size(), k.want.size());
    for (size_t i = 0; i < fr.size(); ++i) {
      EXPECT_EQ(fr[i].FirstSectorInDrive, k.want[i].FirstSectorInDrive);
      EXPECT_EQ(fr[i].FirstSectorInFile, k.want[i].FirstSectorInFile);
      EXPECT_EQ(fr[i].SectorCount, k.want[i].SectorCount);
    }
  }
}

TEST(ZfsFileData, FragmentsOfAFileWithAHoleKeepTheirPlaceInTheFile) {
  TFileImage img(std::vector<bool>{true, false, true});
  auto io = img.s.IO();
  zfs::TFileData fd;
  ASSERT_TRUE(fd.Prepare(io, 1, 5, img.meta, 5));
  TFileFragments fr;
  fd.Fragments(3 * 131072, 512, fr);
  ASSERT_EQ(fr.size(), 2u);
  EXPECT_EQ(fr[0].FirstSectorInFile, 0);
  // The hole yields no fragment but still takes up 256 sectors of the file, so the third block
  // begins at 2 * 256 = 512.
  EXPECT_EQ(fr[1].FirstSectorInFile, 512);
  EXPECT_EQ(fr[1].SectorCount, 256);
}

// The dataset index sits above bit 48 and the object below it. The last case sets all 48 low bits,
// which must not spill into the index. With index 0 the value equals the object number, so other
// tests pass a plain 5.
TEST(ZfsFirstCluster, SplitsDatasetIndexAndObject) {
  struct Case {
    uint64_t index, obj;
  } cases[] = {{0, 0}, {0, 34}, {1, 7}, {3, (1ull << 48) - 1}};
  for (const Case& k : cases) {
    int64_t fc = zfs::MakeFirstCluster(k.index, k.obj);
    EXPECT_EQ(zfs::FirstClusterIndex(fc), k.index);
    EXPECT_EQ(zfs::FirstClusterObject(fc), k.obj);
  }
  EXPECT_EQ(zfs::MakeFirstCluster(1, 7), (int64_t{1} << 48) + 7);
}

}  // namespace

}  // namespace qmt_zfs_filedata_test
