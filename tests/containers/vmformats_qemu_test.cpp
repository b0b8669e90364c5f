// VDI, VHD, VHDX, Parallels, QCOW and QCOW2 images made by qemu-img from the
// GPT disk with FAT volumes: each mounts as a virtual disk whose sectors equal
// qemu-img's own raw conversion of it; children written by qemu-io read as
// qemu flattens them; images whose data this reader cannot read as meant
// (extended L2 entries, LUKS encryption) are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/containers/vmformats_support.h"
#include "tests/support/throwing_pump.h"

namespace qmt_vmformats_qemu_test {

namespace {

using vmftest::Fixtures;
using vmftest::TEngine;

struct TConversion {
  const char* folder;
  const char* file;
  TVMType machine;
};
void PrintTo(const TConversion& c, std::ostream* os) { *os << c.folder; }

class VmFormatQemu : public ::testing::TestWithParam<TConversion> {};

TEST_P(VmFormatQemu, MountedImageReadsEqualToItsRawConversion) {
  TEngine e;
  const TConversion c = GetParam();
  const std::string folder = Fixtures() + "/" + c.folder;
  const std::vector<uint8_t> raw = vmdktest::Slurp(folder + "/disk.raw");
  ASSERT_GE(raw.size(), 60u << 20);

  const TVMMountFiles listed = e.vm.GetFiles(folder, c.machine);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Path, folder + "/" + c.file);
  EXPECT_EQ(listed[0].Size, raw.size());
  EXPECT_EQ(listed[0].ParentNumber, -1);

  const int32_t n = e.drives.Mount(folder + "/" + c.file, false);
  ASSERT_GE(n, 0);
  PDriveInfo d = e.drives.Get(n);
  ASSERT_TRUE(d->DriveTypes.Has(dtVM));
  ASSERT_EQ(d->SectorsCount * 512, static_cast<int64_t>(raw.size()));
  const std::vector<uint8_t> got = e.ReadAll(d, d->SectorsCount);
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(raw.data(), raw.size()));
  // The GPT partitions became drives read through the virtual disk.
  ASSERT_GE(d->Volumes.size(), 2u);
  PDriveInfo fat32 = e.drives.Get(d->Volumes[0]);
  ASSERT_NE(fat32, nullptr);
  EXPECT_EQ(fat32->FileSystem, fsFAT32);
  EXPECT_EQ(fat32->FirstSector, 2048);
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, VmFormatQemu,
    ::testing::Values(TConversion{"vdi-static", "disk.vdi", vtVirtualBox},
                      TConversion{"vdi-dynamic", "disk.vdi", vtVirtualBox},
                      TConversion{"vhd-fixed", "disk.vhd", vtHyperV}, TConversion{"vhd-dynamic", "disk.vhd", vtHyperV},
                      TConversion{"vhdx-fixed", "disk.vhdx", vtHyperV},
                      TConversion{"vhdx-dynamic", "disk.vhdx", vtHyperV},
                      TConversion{"vhdx-block1m", "disk.vhdx", vtHyperV},
                      TConversion{"parallels", "disk.hds", vtParallels}, TConversion{"qcow", "disk.qcow", vtQemu},
                      TConversion{"qcow2", "disk.qcow2", vtQemu}, TConversion{"qcow2-deflate", "disk.qcow2", vtQemu},
                      TConversion{"qcow2-zstd", "disk.qcow2", vtQemu},
                      TConversion{"qcow2-c512", "disk.qcow2", vtQemu},
                      TConversion{"qcow2-c2m", "disk.qcow2", vtQemu}),
    [](const ::testing::TestParamInfo<TConversion>& i) {
      std::string s = i.param.folder;
      for (char& ch : s)
        if (ch == '-') ch = '_';
      return s;
    });

class VmFormatChain : public ::testing::TestWithParam<const char*> {};

// A child over a base of its own format: patterns it wrote read from it
// (a QCOW2 child one as a compressed cluster), ranges it zeroed read as zeros
// over the base's data, the rest (compressed clusters among it) from the base.
TEST_P(VmFormatChain, ChildReadsThroughItsBackingFileAsQemuFlattensIt) {
  TEngine e;
  const std::string fmt = GetParam();
  const std::string folder = Fixtures() + "/" + fmt + "-chain";
  const std::vector<uint8_t> want = vmdktest::Slurp(folder + "/child.raw");
  const TVMMountFiles listed = e.vm.GetFiles(folder, vtQemu);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Path, folder + "/base." + fmt);
  EXPECT_EQ(listed[1].ParentPath, folder + "/base." + fmt);
  EXPECT_EQ(listed[1].ParentNumber, 0);
  EXPECT_EQ(listed[0].ParentNumber, -1);

  TDriveInfo d = e.Open(folder + "/child." + fmt);
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  EXPECT_EQ(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
  ASSERT_EQ(d.SectorsCount * 512, static_cast<int64_t>(want.size()));
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(want.data(), want.size()));
  // The zeroed range lies over the FAT32 boot sector of the base.
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + (1 << 20), got.begin() + (1 << 20) + 512), std::vector<uint8_t>(512, 0));
  bool compressed = false;
  for (const TVMGrain& g : d.VMInfo.Snapshots[1].Files[0].Grains) compressed |= g.Compressed;
  EXPECT_TRUE(compressed);
  EXPECT_EQ(got[40 << 20], 0x12);
  EXPECT_EQ(got[(40064 << 10) + 100], 0x34);
}

INSTANTIATE_TEST_SUITE_P(Formats, VmFormatChain, ::testing::Values("qcow", "qcow2"));

// Extended L2 entries hold sub-cluster bitmaps, a LUKS image holds cipher
// text and an image with an external data file keeps its clusters there:
// none may be read as plain clusters of the image.
TEST(VmFormatRefused, ExtendedL2EncryptedAndExternalDataQcow2GiveNoData) {
  TEngine e;
  for (const char* name : {"extl2.qcow2", "luks.qcow2", "extdata.qcow2"}) {
    const std::string path = Fixtures() + "/refused/" + name;
    const TVMFileName fn{true, path, nullptr};
    ASSERT_EQ(e.vm.GetFileType(fn), vftQCOW2) << name;
    TQemu::TQCOW2Header h;
    ASSERT_TRUE(TQemu::ReadQCOW2Header(fn, h)) << name;
    EXPECT_FALSE(TQemu::CanRead(h)) << name;
    TVMFile f;
    e.vm.ReadGrains(fn, &f);
    EXPECT_TRUE(f.Grains.empty()) << name;
    EXPECT_EQ(f.SectorCount, 0) << name;
    e.vm.GetFiles(Fixtures() + "/refused", vtQemu);
    TDriveInfo d = e.Open(path);
    std::vector<uint8_t> buf(4096, 0xEE);
    EXPECT_EQ(e.vm.ReadSectors(&d, 0, 8, buf.data()), 0) << name;
    EXPECT_EQ(buf, std::vector<uint8_t>(4096, 0)) << name;
  }
}

// A program started with standard input closed gets descriptor 0 from its
// first open: the container it opens then is still read.
TEST(VmFormatRead, ContainerOpenedAsDescriptorZeroIsRead) {
  TEngine e;
  const std::string path = Fixtures() + "/qcow2/disk.qcow2";
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  const TVMFileType t = e.vm.GetFileType({true, path, nullptr});
  std::vector<uint8_t> head;
  const bool read = e.vm.ReadFileData({true, path, nullptr}, 0, 4, head);
  e.vm.CloseInfo();
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(t, vftQCOW2);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 4), (std::vector<uint8_t>{'Q', 'F', 'I', 0xFB}));
}

// Memory running out while a container's block map is read leaves no disk
// that reads as zeros where its map was not read: the file is not opened as
// a virtual disk, and its chain's notes say why.
TEST(VmFormatRead, AThrowWhileTheMapIsReadIsToldNotReadAsZeros) {
  for (const char* file : {"vdi-dynamic/disk.vdi", "vhd-dynamic/disk.vhd", "parallels/disk.hds", "qcow2/disk.qcow2"}) {
    SCOPED_TRACE(file);
    TEngine e;
    TDriveInfo d;
    {
      testkit::TThrowingPump pump;
      d = e.Open(Fixtures() + "/" + file);
    }
    EXPECT_FALSE(d.DriveTypes.Has(dtVM));
    bool told = false;
    std::string notes;
    for (const TDrives::TOpenNote& n : e.ChainNotes(d)) {
      told = told || (n.Problem && n.Text.find("out of memory") != std::string::npos);
      notes += n.Text + "; ";
    }
    EXPECT_TRUE(told) << notes;
  }
}

// A VHDX cut short: before its metadata the file is no disk, and the chain
// says why; inside its block table the blocks whose entries are gone have no
// known place (neither here nor in a parent) and read as unreadable, told as
// a cut, while a block whose entry the file holds still reads.
TEST(VmFormatRead, VhdxCutShortIsToldAndItsLostBlocksAreUnreadable) {
  const std::string folder = Fixtures() + "/vhdx-dynamic";
  THyperV::TVHDXHeader h;
  {
    TEngine e;
    ASSERT_TRUE(THyperV::ReadVHDXHeader({true, folder + "/disk.vhdx", nullptr}, h));
  }
  ASSERT_TRUE(h.Problem.empty()) << h.Problem;
  ASSERT_GT(h.MetadataOffset, 0u);
  ASSERT_GT(h.BATOffset, 0u);
  ASSERT_GE(h.BlockSize, 1u << 20);
  std::vector<uint8_t> whole = vmdktest::Slurp(folder + "/disk.vhdx");
  const std::vector<uint8_t> raw = vmdktest::Slurp(folder + "/disk.raw");
  ASSERT_EQ(raw.size(), h.VirtualDiskSize);
  // The block table moved to the file's end (both region tables name its
  // new place), so that a cut inside it leaves the data blocks whole.
  const uint64_t moved = (whole.size() + (1u << 20) - 1) / (1u << 20) * (1u << 20);
  std::vector<uint8_t> relocated = whole;
  relocated.resize(moved);
  relocated.insert(relocated.end(), whole.begin() + static_cast<std::ptrdiff_t>(h.BATOffset),
                   whole.begin() + static_cast<std::ptrdiff_t>(h.BATOffset + h.BATLength));
  int named = 0;
  for (size_t table : {size_t{192} << 10, size_t{256} << 10})
    for (size_t e = table + 16; e + 32 <= table + 4096; e += 32) {
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | relocated[e + 16 + static_cast<size_t>(i)];
      if (v != h.BATOffset) continue;
      for (int i = 0; i < 8; ++i) relocated[e + 16 + static_cast<size_t>(i)] = static_cast<uint8_t>(moved >> (8 * i));
      ++named;
    }
  ASSERT_EQ(named, 2);
  struct TCut {
    const char* name;
    const std::vector<uint8_t>* image;
    uint64_t at;
    bool disk;         // still read as a virtual disk
    const char* told;  // in a problem note of the chain
  };
  const TCut cuts[] = {
      {"before the metadata", &whole, h.MetadataOffset - 4096, false, "metadata"},
      {"inside the metadata", &whole, h.MetadataOffset + 4, false, "metadata"},
      {"after the first block table entry", &relocated, moved + 8, true, "cut short"},
  };
  const std::string dir = testkit::TempDir("vhdx_cut");
  for (const TCut& c : cuts) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.at, c.image->size());
    const std::string path = dir + "/cut.vhdx";
    testkit::WriteFile(path, c.image->data(), static_cast<size_t>(c.at));
    TEngine e;
    TDriveInfo d = e.Open(path);
    EXPECT_EQ(d.DriveTypes.Has(dtVM), c.disk);
    bool told = false;
    std::string notes;
    for (const TDrives::TOpenNote& n : e.ChainNotes(d)) {
      told = told || (n.Problem && n.Text.find(c.told) != std::string::npos);
      notes += n.Text + "; ";
    }
    EXPECT_TRUE(told) << notes;
    if (!c.disk) continue;
    ASSERT_EQ(d.SectorsCount * 512, static_cast<int64_t>(h.VirtualDiskSize));
    // The first block's entry is held: its sectors read as qemu-img's own.
    const int64_t perBlock = static_cast<int64_t>(h.BlockSize / 512);
    std::vector<uint8_t> first(static_cast<size_t>(perBlock) * 512);
    const int64_t lostBefore = e.general.FailedMark().AnyDepth;
    EXPECT_EQ(e.vm.ReadSectors(&d, 0, perBlock, first.data()), perBlock * 512);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), raw.begin()));
    EXPECT_EQ(e.general.FailedMark().AnyDepth, lostBefore);
    // The last block's entry is past the cut: zeros, counted as unreadable.
    std::vector<uint8_t> buf(512, 0xEE);
    e.vm.ReadSectors(&d, d.SectorsCount - 1, 1, buf.data());
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
    EXPECT_EQ(e.general.FailedMark().AnyDepth, lostBefore + 1);
  }
}

}  // namespace

}  // namespace qmt_vmformats_qemu_test
