// VMware disks made by qemu-img from a GPT disk with FAT volumes: every
// subformat mounts as a virtual disk whose sectors equal the raw disk's, a
// 4.2 GiB disk reads across its 2 GiB extent files, and a delta disk written
// by qemu-io reads as qemu flattens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/containers/vmdk_support.h"

namespace qmt_vmdk_qemu_test {

namespace {

using vmdktest::Fixtures;
using vmdktest::TVMEngine;

class VmdkQemu : public ::testing::TestWithParam<const char*> {};

TEST_P(VmdkQemu, MountedSubformatReadsEqualToTheRawDisk) {
  TVMEngine e;
  const std::string folder = Fixtures() + "/" + GetParam();
  const std::vector<uint8_t> raw = vmdktest::Slurp(Fixtures() + "/gpt_fat.raw");
  ASSERT_EQ(raw.size(), 60u << 20);

  // The folder lists the disk once (extent files belong to the descriptor),
  // as a virtual disk of the raw disk's size.
  const TVMMountFiles listed = e.vm.GetFiles(folder, vtVMware);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Path, folder + "/disk.vmdk");
  EXPECT_EQ(listed[0].Size, raw.size());
  EXPECT_FALSE(listed[0].IsSimpleDSK);
  EXPECT_EQ(listed[0].ParentNumber, -1);

  const int32_t n = e.drives.Mount(folder + "/disk.vmdk", false);
  ASSERT_GE(n, 0);
  PDriveInfo d = e.drives.Get(n);
  EXPECT_TRUE(d->DriveTypes.Has(dtVM));
  EXPECT_TRUE(d->DriveTypes.Has(dtPhysical));
  ASSERT_EQ(d->SectorsCount * 512, static_cast<int64_t>(raw.size()));
  const std::vector<uint8_t> got = e.ReadAll(d, d->SectorsCount);
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(raw.data(), raw.size()));

  // Its GPT partitions became drives read through the virtual disk.
  ASSERT_GE(d->Volumes.size(), 2u);
  PDriveInfo fat32 = e.drives.Get(d->Volumes[0]);
  ASSERT_NE(fat32, nullptr);
  EXPECT_EQ(fat32->FileSystem, fsFAT32);
  EXPECT_EQ(fat32->FirstSector, 2048);
  EXPECT_TRUE(fat32->DriveTypes.Has(dtVM));
}

INSTANTIATE_TEST_SUITE_P(Subformats, VmdkQemu,
                         ::testing::Values("monolithicSparse", "monolithicFlat", "twoGbMaxExtentSparse",
                                           "twoGbMaxExtentFlat", "streamOptimized"));

class VmdkBig : public ::testing::TestWithParam<const char*> {};

// Marks around 1 MiB, 2047-2049 MiB and 4096 MiB: reads that end one extent
// file and continue in the next, and reads of never-written grains.
TEST_P(VmdkBig, ReadsAcrossExtentFilesEqualToTheRawDisk) {
  TVMEngine e;
  const std::string folder = Fixtures() + "/big-" + GetParam();
  e.vm.GetFiles(folder, vtVMware);
  TDriveInfo d = e.Open(folder + "/disk.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  ASSERT_EQ(d.SectorsCount, 4200LL * 2048);
  FILE* f = std::fopen((Fixtures() + "/big.raw").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  for (int64_t mib : {0, 1, 1000, 2047, 2048, 2049, 4096, 4199}) {
    const int64_t first = std::max<int64_t>(0, mib * 2048 - 40);
    const int64_t count = std::min<int64_t>(97, d.SectorsCount - first);
    std::vector<uint8_t> want(static_cast<size_t>(count * 512)), got(want.size(), 0xEE);
    ASSERT_EQ(fseeko(f, first * 512, SEEK_SET), 0);
    ASSERT_EQ(std::fread(want.data(), 1, want.size(), f), want.size());
    EXPECT_EQ(e.vm.ReadSectors(&d, first, count, got.data()), count * 512) << mib;
    EXPECT_TRUE(got == want) << "MiB " << mib;
  }
  std::fclose(f);
  // A read that starts at the disk's end delivers nothing and leaves zeros.
  std::vector<uint8_t> past(1024, 0xEE);
  EXPECT_EQ(e.vm.ReadSectors(&d, d.SectorsCount, 2, past.data()), 0);
  EXPECT_EQ(past, std::vector<uint8_t>(1024, 0));
  // One that runs past it delivers what lies inside.
  EXPECT_EQ(e.vm.ReadSectors(&d, d.SectorsCount - 1, 2, past.data()), 512);
}

INSTANTIATE_TEST_SUITE_P(SplitDisks, VmdkBig,
                         ::testing::Values("twoGbMaxExtentSparse", "twoGbMaxExtentFlat", "monolithicSparse"));

TEST(VmdkChain, DeltaDiskReadsThroughItsParentAsQemuFlattensIt) {
  TVMEngine e;
  const std::string folder = Fixtures() + "/chain";
  const std::vector<uint8_t> want = vmdktest::Slurp(folder + "/child.raw");
  const TVMMountFiles listed = e.vm.GetFiles(folder, vtVMware);
  ASSERT_EQ(listed.size(), 2u);
  // Sorted by path: base, then child, whose parent is the base.
  EXPECT_EQ(listed[0].Path, folder + "/base.vmdk");
  EXPECT_EQ(listed[1].ParentPath, folder + "/base.vmdk");
  EXPECT_EQ(listed[1].ParentNumber, 0);
  EXPECT_EQ(listed[0].ParentNumber, -1);

  TDriveInfo d = e.Open(folder + "/child.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  EXPECT_EQ(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
  EXPECT_EQ(d.VMInfo.Snapshots[1].ParentSnapshot, -1);
  ASSERT_EQ(d.SectorsCount * 512, static_cast<int64_t>(want.size()));
  std::vector<uint8_t> got(want.size());
  ASSERT_EQ(e.vm.ReadSectors(&d, 0, d.SectorsCount, got.data()), static_cast<int>(want.size()));
  EXPECT_EQ(testkit::Sha256(got.data(), got.size()), testkit::Sha256(want.data(), want.size()));
}

// A container the last listing did not offer (a listing of another folder)
// is still known by its first bytes, and its parent by its own header.
TEST(VmdkChain, FileTheListingDidNotOfferIsKnownByItsSignature) {
  TVMEngine e;
  const std::string folder = Fixtures() + "/chain";
  e.vm.GetFiles(Fixtures() + "/monolithicFlat", vtVMware);
  TDriveInfo d = e.Open(folder + "/child.vmdk");
  EXPECT_TRUE(d.DriveTypes.Has(dtVM));
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  EXPECT_EQ(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
}

// Two delta disks that name each other as parent (by file and by content
// id): the chain ends at the second, whose parent is then missing, and the
// first's own grains still read.
TEST(VmdkChain, ParentsThatLoopEndTheChain) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("loop");
  std::vector<uint8_t> child = vmdktest::Slurp(Fixtures() + "/chain/child.vmdk");
  // Writes `value` over the bytes from where `key` starts, or right after it.
  const auto put = [](std::vector<uint8_t>& c, const std::string& key, const std::string& value, bool after) {
    auto it = std::search(c.begin(), c.end(), key.begin(), key.end());
    EXPECT_NE(it, c.end()) << key;
    if (it != c.end()) std::copy(value.begin(), value.end(), after ? it + static_cast<std::ptrdiff_t>(key.size()) : it);
  };
  // qemu-img writes an identifier without leading zeros (CID=ac9080), so a
  // new one takes the old one's width: its last digits, the rest being zeros.
  const auto sameWidth = [](const std::vector<uint8_t>& c, const std::string& key, const std::string& value) {
    auto it = std::search(c.begin(), c.end(), key.begin(), key.end());
    if (it == c.end()) return value;
    const auto from = it + static_cast<std::ptrdiff_t>(key.size());
    const size_t width = static_cast<size_t>(std::find(from, c.end(), '\n') - from);
    EXPECT_TRUE(width >= 1 && width <= value.size()) << key << " is " << width << " wide";
    return value.substr(value.size() - std::clamp<size_t>(width, 1, value.size()));
  };
  const auto patched = [&](const std::string& to, const std::string& cid, const std::string& parentCid) {
    std::vector<uint8_t> c = child;
    put(c, "base.vmdk", to, false);
    put(c, "\nCID=", sameWidth(c, "\nCID=", cid), true);
    put(c, "parentCID=", sameWidth(c, "parentCID=", parentCid), true);
    return c;
  };
  const auto x = patched("yyyy.vmdk", "0000000a", "0000000b"), y = patched("xxxx.vmdk", "0000000b", "0000000a");
  testkit::WriteFile(dir + "/xxxx.vmdk", x.data(), x.size());
  testkit::WriteFile(dir + "/yyyy.vmdk", y.data(), y.size());
  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVMware);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ParentNumber, 1);
  EXPECT_EQ(listed[1].ParentNumber, 0);

  TDriveInfo d = e.Open(dir + "/xxxx.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  EXPECT_EQ(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
  EXPECT_EQ(d.VMInfo.Snapshots[1].ParentSnapshot, VM_PARENT_LACKING);
  // The pattern qemu-io wrote at 1000 KiB reads back; a grain neither disk
  // holds reads as zeros (and counts as unreadable).
  std::vector<uint8_t> buf(512 * 4);
  ASSERT_EQ(e.vm.ReadSectors(&d, 2000, 4, buf.data()), 2048);
  EXPECT_EQ(buf, std::vector<uint8_t>(2048, 0xAB));
  ASSERT_EQ(e.vm.ReadSectors(&d, 0, 4, buf.data()), 2048);
  EXPECT_EQ(buf, std::vector<uint8_t>(2048, 0));
}

// A content id is a number: a parent whose descriptor writes it with eight
// digits (as VMware does) is the parent of a child that names it without
// leading zeros (as qemu-img does); another number is refused.
TEST(VmdkChain, ContentIdsMatchAsNumbersWhateverTheirWidth) {
  const std::string dir = testkit::TempDir("cidwidth");
  ASSERT_TRUE(testkit::Run("cd " + dir +
                           " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse base.vmdk 4M"
                           " && qemu-io -f vmdk -c 'write -P 0x11 0 64k' base.vmdk >/dev/null"
                           " && qemu-img create -q -f vmdk -o subformat=twoGbMaxExtentSparse -b base.vmdk -F vmdk "
                           "child.vmdk && sed -i 's/^CID=.*/CID=00ac9080/' base.vmdk"));
  struct Case {
    const char* parentCid;
    bool parentTaken;
  } cases[] = {{"ac9080", true}, {"00AC9080", true}, {"ac9081", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parentCid);
    ASSERT_TRUE(testkit::Run("sed -i 's/^parentCID=.*/parentCID=" + std::string(c.parentCid) + "/' " + dir +
                             "/child.vmdk"));
    TVMEngine e;
    TDriveInfo d = e.Open(dir + "/child.vmdk");
    ASSERT_TRUE(d.DriveTypes.Has(dtVM));
    ASSERT_FALSE(d.VMInfo.Snapshots.empty());
    std::vector<uint8_t> buf(512 * 4);
    const int got = e.vm.ReadSectors(&d, 0, 4, buf.data());
    if (c.parentTaken) {
      ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
      EXPECT_EQ(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
      EXPECT_EQ(got, 2048);
      EXPECT_EQ(buf, std::vector<uint8_t>(2048, 0x11));
    } else {
      EXPECT_NE(d.VMInfo.Snapshots[0].ParentSnapshot, 1);
      EXPECT_NE(buf, std::vector<uint8_t>(2048, 0x11));
    }
  }
}

// A drive whose content is a sparse VMDK (a container file kept inside a
// partition) becomes a virtual disk with the partitions of that disk.
TEST(VmdkOnDrive, DriveHoldingAContainerBecomesTheVirtualDisk) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("ondrive");
  std::vector<uint8_t> img(1 << 20, 0x11);
  const std::vector<uint8_t> vmdk = vmdktest::Slurp(Fixtures() + "/monolithicSparse/disk.vmdk");
  img.insert(img.end(), vmdk.begin(), vmdk.end());
  testkit::WriteFile(dir + "/holder.img", img.data(), img.size());
  TDriveInfo v;
  v.Drive = dir + "/holder.img";
  v.DriveTypes = {dtVolume};
  v.FirstSector = 2048;
  v.SectorsCount = static_cast<int64_t>(vmdk.size() / 512);
  const int32_t n = e.drives.Add(v);
  e.vm.CheckDrives(e.drives, false);
  PDriveInfo d = e.drives.Get(n);
  ASSERT_TRUE(d->DriveTypes.Has(dtVM));
  EXPECT_TRUE(d->DriveTypes.Has(dtPhysical));
  EXPECT_EQ(d->VMInfo.ContentFirstSector, 2048);
  const std::vector<uint8_t> raw = vmdktest::Slurp(Fixtures() + "/gpt_fat.raw");
  ASSERT_EQ(d->SectorsCount * 512, static_cast<int64_t>(raw.size()));
  const std::vector<uint8_t> got = e.ReadAll(d, d->SectorsCount);
  EXPECT_TRUE(got == raw);
  ASSERT_GE(d->Volumes.size(), 2u);
  EXPECT_EQ(e.drives.Get(d->Volumes[0])->FileSystem, fsFAT32);
}

}  // namespace

}  // namespace qmt_vmdk_qemu_test
