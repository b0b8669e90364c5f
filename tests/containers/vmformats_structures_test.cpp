// Images no standard tool makes, written here from the formats' layouts:
// differencing VHD blocks with partial bitmaps, VHDX children (partial and
// zero blocks, parent locators, the newer of two headers), 4096-byte-sector
// VHDX, VDI children with free and zero blocks and block extra data, old and
// new Parallels tables, VirtualBox and Parallels machine folders; and the
// rule that names from inside images never lead out of their folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "containers/vm_paths.h"
#include "tests/containers/vmformats_builders.h"

namespace qmt_vmformats_structures_test {

namespace {

using vmdktest::Pattern;
using vmftest::TEngine;

std::vector<uint8_t> Cut(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<std::ptrdiff_t>(from),
                              v.begin() + static_cast<std::ptrdiff_t>(from + n));
}
void Save(const std::string& path, const std::vector<uint8_t>& v) { testkit::WriteFile(path, v.data(), v.size()); }
void SaveText(const std::string& path, const std::string& text) { testkit::WriteFile(path, text.data(), text.size()); }

const TVMMountFile* Entry(const TVMMountFiles& list, const std::string& path) {
  for (const TVMMountFile& e : list)
    if (e.Path == path) return &e;
  return nullptr;
}

// ---------------------------------------------------------------- VHD

// Block 0 holds sectors 4-7 by its bitmap byte 0x0F (the first sector is the
// byte's high bit), block 1's bitmap lies past the file's end, block 2 is
// whole: the rest reads from the parent, found by its identifier, but for
// block 1, which is neither known to be the child's nor the parent's and is
// unreadable.
TEST(VhdDifferencing, BitmapDecidesSectorBySectorAndAnUnreadableBitmapShiftsNothing) {
  TEngine e;
  const std::string dir = testkit::TempDir("vhddiff");
  const uint32_t block = 2 << 20;
  const std::vector<uint8_t> parent = Pattern(3 * block, 1);
  Save(dir + "/parent.vhd", vmfbuild::FixedVhd(parent, "{0a0a0a0a-1111-2222-3333-444444444444}"));
  vmfbuild::TVhdBlock b0, b1, b2;
  b0.present = true;
  b0.bitmap = {0x0F};
  b0.data = Pattern(block, 2);
  b1.unreadable = true;
  b2.present = true;
  b2.bitmap.assign(512, 0xFF);
  b2.data = Pattern(block, 3);
  Save(dir + "/child.vhd", vmfbuild::DynamicVhd(3 * block, block, {b0, b1, b2}, "{0b0b0b0b-1111-2222-3333-444444444444}",
                                                "{0a0a0a0a-1111-2222-3333-444444444444}"));

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtHyperV);
  ASSERT_EQ(listed.size(), 2u);
  const TVMMountFile* child = Entry(listed, dir + "/child.vhd");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->ParentUUID, "{0a0a0a0a-1111-2222-3333-444444444444}");
  EXPECT_TRUE(child->ParentPath.empty());
  ASSERT_GE(child->ParentNumber, 0);
  EXPECT_EQ(listed[static_cast<size_t>(child->ParentNumber)].Path, dir + "/parent.vhd");
  EXPECT_EQ(child->Size, 3u * block);

  TDriveInfo d = e.Open(dir + "/child.vhd");
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  ASSERT_EQ(d.SectorsCount, 3 * block / 512);
  const vmftest::TDiskRead read = vmftest::ReadDiskFailures(e, d);
  const std::vector<uint8_t>& got = read.bytes;
  std::vector<uint8_t> want = parent;
  std::copy_n(b0.data.begin() + 4 * 512, 4 * 512, want.begin() + 4 * 512);
  std::fill_n(want.begin() + block, block, 0);
  std::copy(b2.data.begin(), b2.data.end(), want.begin() + 2 * block);
  EXPECT_TRUE(Cut(got, 0, 8 * 512) == Cut(want, 0, 8 * 512));
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(read.All(block / 512, block / 512, 1));
  EXPECT_EQ(read.FailedCount(), block / 512);
}

// A dynamic VHD kept inside a partition (as hosts keep them in logical
// volumes): its footer copy at the start names it, its footer at the end of
// the drive's range gives the map.
TEST(VhdOnDrive, DriveHoldingADynamicVhdBecomesTheVirtualDisk) {
  TEngine e;
  const std::string dir = testkit::TempDir("vhdondrive");
  const uint32_t block = 2 << 20;
  vmfbuild::TVhdBlock b0;
  b0.present = true;
  b0.bitmap.assign(512, 0xFF);
  b0.data = Pattern(block, 70);
  const std::vector<uint8_t> vhd =
      vmfbuild::DynamicVhd(2 * block, block, {b0, {}}, "{0c0c0c0c-1111-2222-3333-444444444444}", "");
  std::vector<uint8_t> img(1 << 20, 0x11);
  img.insert(img.end(), vhd.begin(), vhd.end());
  img.resize(img.size() + (1 << 20), 0x22);
  Save(dir + "/holder.img", img);
  TDriveInfo v;
  v.Drive = dir + "/holder.img";
  v.DriveTypes = {dtVolume};
  v.FirstSector = 2048;
  v.SectorsCount = static_cast<int64_t>(vhd.size() / 512);
  const int32_t n = e.drives.Add(v);
  e.vm.CheckDrives(e.drives, false);
  PDriveInfo d = e.drives.Get(n);
  ASSERT_TRUE(d->DriveTypes.Has(dtVM));
  ASSERT_EQ(d->SectorsCount, 2 * block / 512);
  std::vector<uint8_t> got(2 * block);
  ASSERT_EQ(e.general.ReadSectors(d, 0, 2 * block / 512, got.data()), static_cast<int>(got.size()));
  EXPECT_TRUE(Cut(got, 0, block) == b0.data);
  EXPECT_TRUE(Cut(got, block, block) == std::vector<uint8_t>(block, 0));
}

// ---------------------------------------------------------------- VHDX

// A child whose block 0 is whole, block 1 partial (sectors 0-11 by its
// bitmap, bit 0 the first sector), block 2 zero and block 3 absent; its
// relative parent path names another folder, the parent lies in its own.
// The parent's header at 128 KiB is the newer one and names it.
TEST(VhdxChild, PartialZeroAndAbsentBlocksReadThroughTheParentItsLocatorNames) {
  TEngine e;
  const std::string dir = testkit::TempDir("vhdxchild");
  const uint32_t block = 1 << 20;
  const std::vector<uint8_t> parentData = Pattern(4 * block, 9);
  vmfbuild::TVhdx p;
  p.dataWriteGuid1 = "{11111111-0000-0000-0000-000000000001}";
  p.seq1 = 3;
  p.dataWriteGuid2 = "{22222222-0000-0000-0000-000000000002}";
  p.seq2 = 7;
  for (int i = 0; i < 4; ++i) p.blocks.push_back({6, Cut(parentData, static_cast<size_t>(i) * block, block)});
  Save(dir + "/parent.vhdx", vmfbuild::Vhdx(p));

  vmfbuild::TVhdx c;
  c.dataWriteGuid1 = "{33333333-0000-0000-0000-000000000003}";
  const std::vector<uint8_t> c0 = Pattern(block, 10), c1 = Pattern(block, 11);
  c.blocks = {{6, c0}, {7, c1}, {2, {}}, {0, {}}};
  c.bitmap.assign(1 << 20, 0);
  c.bitmap[256] = 0xFF;  // block 1 starts at bit 2048
  c.bitmap[257] = 0x0F;
  c.parent = {{"parent_linkage", "{22222222-0000-0000-0000-000000000002}"},
              {"relative_path", "..\\Other Folder\\parent.vhdx"},
              {"absolute_win32_path", "D:\\Hyper-V\\Other Folder\\parent.vhdx"}};
  Save(dir + "/child.avhdx", vmfbuild::Vhdx(c));

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtHyperV);
  ASSERT_EQ(listed.size(), 2u);
  const TVMMountFile* child = Entry(listed, dir + "/child.avhdx");
  const TVMMountFile* parent = Entry(listed, dir + "/parent.vhdx");
  ASSERT_TRUE(child && parent);
  EXPECT_EQ(parent->UUID, "{22222222-0000-0000-0000-000000000002}");
  EXPECT_EQ(child->UUID, "{33333333-0000-0000-0000-000000000003}");
  EXPECT_EQ(child->ParentUUID, parent->UUID);
  EXPECT_EQ(child->ParentPath, dir + "/parent.vhdx");
  EXPECT_EQ(child->ParentNumber, static_cast<int32_t>(parent - listed.data()));

  TDriveInfo d = e.Open(dir + "/child.avhdx");
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  ASSERT_EQ(d.SectorsCount, 4 * block / 512);
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  std::vector<uint8_t> want = parentData;
  std::copy(c0.begin(), c0.end(), want.begin());
  std::copy_n(c1.begin(), 12 * 512, want.begin() + block);
  std::fill_n(want.begin() + 2 * block, block, 0);
  EXPECT_TRUE(Cut(got, block, 16 * 512) == Cut(want, block, 16 * 512));
  EXPECT_TRUE(got == want);

  // The parent moved to where the relative path points: followed there.
  const std::string other = std::filesystem::path(dir).parent_path().string() + "/Other Folder";
  std::filesystem::remove_all(other);
  std::filesystem::create_directories(other);
  std::filesystem::rename(dir + "/parent.vhdx", other + "/parent.vhdx");
  {
    TEngine f;
    TDriveInfo moved = f.Open(dir + "/child.avhdx");
    ASSERT_EQ(moved.VMInfo.Snapshots.size(), 2u);
    EXPECT_TRUE(vmftest::ReadDisk(f, moved) == want);
    const auto notes = f.ChainNotes(moved);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].Text, dir + "/child.avhdx: parent " + other + "/parent.vhdx");
  }
  // Gone: the child alone, and the record says whose parent is missing.
  std::filesystem::remove_all(other);
  TEngine g;
  TDriveInfo alone = g.Open(dir + "/child.avhdx");
  EXPECT_EQ(alone.VMInfo.Snapshots.size(), 1u);
  const auto notes = g.ChainNotes(alone);
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(notes.back().Problem);
  EXPECT_EQ(notes.back().Text, dir + "/child.avhdx: parent " + dir + "/parent.vhdx refused: not found");
  // What the child leaves to its parent (block 1 past its 12 sectors, block
  // 3) is unreadable; its own sectors and its zero block read.
  const auto lostOnly = [&](const vmftest::TDiskRead& r) {
    EXPECT_TRUE(r.All(0, block / 512 + 12, 0));
    EXPECT_TRUE(r.All(block / 512 + 12, block / 512 - 12, 1));
    EXPECT_TRUE(r.All(2 * block / 512, block / 512, 0));
    EXPECT_TRUE(r.All(3 * block / 512, block / 512, 1));
    EXPECT_TRUE(Cut(r.bytes, 0, block) == c0);
  };
  lostOnly(vmftest::ReadDiskFailures(g, alone));

  // A parent of that name whose data write identifier is not the one the
  // child links to (written since, or another disk put there) is not read.
  vmfbuild::TVhdx another = p;
  another.dataWriteGuid2 = "{44444444-0000-0000-0000-000000000004}";
  Save(dir + "/parent.vhdx", vmfbuild::Vhdx(another));
  TEngine h;
  TDriveInfo wrong = h.Open(dir + "/child.avhdx");
  EXPECT_EQ(wrong.VMInfo.Snapshots.size(), 1u);
  const auto told = h.ChainNotes(wrong);
  ASSERT_FALSE(told.empty());
  EXPECT_TRUE(told.back().Problem);
  EXPECT_NE(told.back().Text.find("refused: not this disk's parent"), std::string::npos) << told.back().Text;
  lostOnly(vmftest::ReadDiskFailures(h, wrong));
}

// With 4096-byte logical sectors one bitmap covers 2^23 of them: the chunk
// ratio is eight times larger and each bit stands for eight 512-byte sectors.
TEST(VhdxSectors4096, BitmapBitsCoverWholeLogicalSectors) {
  TEngine e;
  const std::string dir = testkit::TempDir("vhdx4k");
  const uint32_t block = 1 << 20;
  vmfbuild::TVhdx v;
  v.logicalSector = 4096;
  v.size = 2 * block;
  const std::vector<uint8_t> data = Pattern(block, 21);
  v.blocks = {{7, data}, {6, Pattern(block, 22)}};
  v.bitmap = {0x05};  // logical sectors 0 and 2 of block 0
  Save(dir + "/disk.vhdx", vmfbuild::Vhdx(v));
  THyperV::TVHDXHeader h;
  ASSERT_TRUE(THyperV::ReadVHDXHeader({true, dir + "/disk.vhdx", nullptr}, h));
  EXPECT_EQ(h.LogicalSectorSize, 4096u);

  e.vm.GetFiles(dir, vtHyperV);
  TDriveInfo d = e.Open(dir + "/disk.vhdx");
  ASSERT_EQ(d.SectorsCount, 2 * block / 512);
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  std::vector<uint8_t> want(2 * block, 0);
  std::copy_n(data.begin(), 4096, want.begin());
  std::copy_n(data.begin() + 8192, 4096, want.begin() + 8192);
  const std::vector<uint8_t> second = Pattern(block, 22);
  std::copy(second.begin(), second.end(), want.begin() + block);
  EXPECT_TRUE(Cut(got, 0, 16384) == Cut(want, 0, 16384));
  EXPECT_TRUE(got == want);
}

// ---------------------------------------------------------------- VDI

// A child with a block of its own, a free block (the parent's), a zero block
// (zeros, not the parent's) and a block in its second slot, each slot led by
// 512 bytes of extra data.
TEST(VdiChild, FreeBlocksReadTheParentZeroBlocksReadZerosAndExtraDataIsSkipped) {
  TEngine e;
  const std::string dir = testkit::TempDir("vdichild");
  const uint32_t block = 1 << 20;
  std::vector<std::vector<uint8_t>> ps;
  for (int i = 0; i < 4; ++i) ps.push_back(Pattern(block, 30 + i));
  Save(dir + "/base.vdi", vmfbuild::Vdi(4 * block, {0, 1, 2, 3}, ps, "{40404040-0000-0000-0000-000000000001}", ""));
  const std::vector<uint8_t> c0 = Pattern(block, 40), c3 = Pattern(block, 43);
  Save(dir + "/child.vdi", vmfbuild::Vdi(4 * block, {0, 0xFFFFFFFF, 0xFFFFFFFE, 1}, {c0, c3},
                                         "{40404040-0000-0000-0000-000000000002}",
                                         "{40404040-0000-0000-0000-000000000001}", 512));

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVirtualBox);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].Path, dir + "/base.vdi");
  EXPECT_EQ(listed[0].ParentNumber, -1);
  EXPECT_EQ(listed[1].ParentUUID, "{40404040-0000-0000-0000-000000000001}");
  EXPECT_EQ(listed[1].ParentNumber, 0);
  EXPECT_EQ(listed[1].Size, 4u * block);

  TDriveInfo d = e.Open(dir + "/child.vdi");
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  ASSERT_EQ(got.size(), 4u * block);
  EXPECT_TRUE(Cut(got, 0, block) == c0);
  EXPECT_TRUE(Cut(got, block, block) == ps[1]);
  EXPECT_TRUE(Cut(got, 2 * block, block) == std::vector<uint8_t>(block, 0));
  EXPECT_TRUE(Cut(got, 3 * block, block) == c3);
}

// Offsets of an image with other sectors are in that unit: refused.
TEST(VdiChild, SectorSizeOtherThan512GivesNoMap) {
  TEngine e;
  const std::string dir = testkit::TempDir("vdi4k");
  Save(dir + "/disk.vdi", vmfbuild::Vdi(1 << 20, {0}, {Pattern(1 << 20, 5)}, "{40404040-0000-0000-0000-000000000009}", "",
                                        0, 4096));
  TVMFile f;
  e.vm.ReadGrains({true, dir + "/disk.vdi", nullptr}, &f);
  EXPECT_TRUE(f.Grains.empty());
}

// ---------------------------------------------------------------- Parallels

struct TTableCase {
  const char* signature;
  std::vector<TVMGrain> grains;
};

// Entries 2048 and 4096 with 2048 sectors per cluster: sector numbers under
// the old signature (one run), cluster numbers under the new one (two runs).
TEST(ParallelsTable, EntryUnitFollowsTheSignature) {
  TEngine e;
  const std::string dir = testkit::TempDir("hdstable");
  const std::vector<TTableCase> cases = {
      {"WithoutFreeSpace", {{0, 2048, 4096}}},
      {"WithouFreSpacExt", {{0, 4194304, 2048}, {2048, 8388608, 2048}}},
  };
  for (const TTableCase& c : cases) {
    Save(dir + "/disk.hds", vmfbuild::Hds(c.signature, 2048, 4096, {2048, 4096}));
    e.vm.CloseInfo();
    TVMFile f;
    e.vm.ReadGrains({true, dir + "/disk.hds", nullptr}, &f);
    ASSERT_EQ(f.Grains.size(), c.grains.size()) << c.signature;
    for (size_t i = 0; i < c.grains.size(); ++i) {
      EXPECT_EQ(f.Grains[i].FirstSector, c.grains[i].FirstSector) << c.signature;
      EXPECT_EQ(f.Grains[i].OffsetSector, c.grains[i].OffsetSector) << c.signature;
      EXPECT_EQ(f.Grains[i].SectorCount, c.grains[i].SectorCount) << c.signature;
    }
    EXPECT_EQ(f.SectorCount, 4096);
  }
}

// A machine folder: a base image (old signature), a snapshot image whose
// empty entry reads the base, an image no descriptor names, and the two XML
// files with a zero parent identifier, a name outside the folder and a
// snapshot time in the wrong form.
TEST(ParallelsMachine, DescriptorAndSnapshotsNameImagesParentsAndDates) {
  TEngine e;
  const std::string root = testkit::TempDir("hdsmachine");
  const std::string dir = root + "/vm.pvm";
  std::filesystem::create_directories(dir + "/harddisk.hdd");
  const std::string hdd = dir + "/harddisk.hdd";
  const std::string A = "{5fbaabe3-6958-40ff-92a7-860e329aab41}", B = "{2e0c1a8e-2c0d-4b0c-9f43-1c7cf4a2b0e7}";
  const std::vector<uint8_t> base0 = Pattern(1 << 20, 50), base1 = Pattern(1 << 20, 51), snap0 = Pattern(1 << 20, 52);
  std::vector<uint8_t> base = vmfbuild::Hds("WithoutFreeSpace", 2048, 4096, {2048, 4096});
  vmfbuild::Place(base, 1 << 20, base0);
  vmfbuild::Place(base, 2 << 20, base1);
  Save(hdd + "/harddisk.hdd.0." + A + ".hds", base);
  std::vector<uint8_t> snap = vmfbuild::Hds("WithouFreSpacExt", 2048, 4096, {1, 0});
  vmfbuild::Place(snap, 1 << 20, snap0);
  Save(hdd + "/harddisk.hdd.0." + B + ".hds", snap);
  Save(hdd + "/loose.hds", vmfbuild::Hds("WithoutFreeSpace", 2048, 4096, {0, 0}));
  Save(root + "/outside.hds", vmfbuild::Hds("WithoutFreeSpace", 2048, 4096, {0, 0}));
  SaveText(hdd + "/DiskDescriptor.xml",
           "<?xml version='1.0' encoding='UTF-8'?>\n<Parallels_disk_image Version=\"1.0\">\n"
           "<StorageData><Storage><Start>0</Start><End>4096</End><Blocksize>2048</Blocksize>\n"
           "<Image><GUID>" + A + "</GUID><Type>Compressed</Type><File>harddisk.hdd.0." + A + ".hds</File></Image>\n"
           "<Image><GUID>" + B + "</GUID><Type>Compressed</Type><File>harddisk.hdd.0." + B + ".hds</File></Image>\n"
           "<Image><GUID>{99999999-0000-0000-0000-000000000000}</GUID><File>../../outside.hds</File></Image>\n"
           "</Storage></StorageData>\n<Snapshots>\n"
           "<Shot><GUID>" + A + "</GUID><ParentGUID>00000000-0000-0000-0000-000000000000</ParentGUID></Shot>\n"
           "<Shot><GUID>" + B + "</GUID><ParentGUID>" + A + "</ParentGUID></Shot>\n"
           "</Snapshots></Parallels_disk_image>\n");
  SaveText(dir + "/Snapshots.xml",
           "<?xml version='1.0' encoding='UTF-8'?>\n<ParallelsSavedStates>\n<SavedStateItem guid=\"\">\n"
           "<SavedStateItem guid=\"" + B + "\"><Name>Before update</Name><DateTime>2024-02-03 04:05:06</DateTime>"
           "<Description>clean system</Description></SavedStateItem>\n"
           "<SavedStateItem guid=\"" + A + "\"><Name>Bad date</Name><DateTime>03.02.2024 04:05</DateTime>"
           "</SavedStateItem>\n</SavedStateItem>\n</ParallelsSavedStates>\n");

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtParallels);
  ASSERT_EQ(listed.size(), 3u);
  const TVMMountFile* b = Entry(listed, hdd + "/harddisk.hdd.0." + A + ".hds");
  const TVMMountFile* s = Entry(listed, hdd + "/harddisk.hdd.0." + B + ".hds");
  const TVMMountFile* loose = Entry(listed, hdd + "/loose.hds");
  ASSERT_TRUE(b && s && loose);
  EXPECT_EQ(b->UUID, A);
  EXPECT_EQ(b->ParentNumber, -1);
  EXPECT_TRUE(b->SnapshotName.empty());
  EXPECT_EQ(s->UUID, B);
  EXPECT_EQ(s->ParentPath, b->Path);
  EXPECT_EQ(s->ParentNumber, static_cast<int32_t>(b - listed.data()));
  EXPECT_EQ(s->SnapshotName, "Before update");
  EXPECT_EQ(s->SnapshotDesc, "clean system");
  EXPECT_DOUBLE_EQ(s->Date, EncodeDateTime(2024, 2, 3, 4, 5, 6));
  EXPECT_EQ(s->Size, 4096u * 512);
  EXPECT_TRUE(loose->UUID.empty());
  EXPECT_EQ(loose->ParentNumber, -1);
  EXPECT_EQ(e.vm.GetDiskName(s), "harddisk.hdd");

  TDriveInfo d = e.Open(s->Path);
  ASSERT_EQ(d.VMInfo.Snapshots.size(), 2u);
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  ASSERT_EQ(got.size(), 2u << 20);
  EXPECT_TRUE(Cut(got, 0, 1 << 20) == snap0);
  EXPECT_TRUE(Cut(got, 1 << 20, 1 << 20) == base1);
}

// ---------------------------------------------------------------- VirtualBox

// A machine file registers a base disk and its differencing child in a
// relative snapshot folder, and a disk outside the machine's folder; the
// snapshots name the disks they use (a name of blanks renames nothing).
TEST(VirtualBoxMachine, MachineFileNamesDisksSnapshotsAndTheirTimes) {
  TEngine e;
  const std::string root = testkit::TempDir("vboxmachine");
  const std::string dir = root + "/vm";
  std::filesystem::create_directories(dir + "/Snaps");
  const std::string P = "{6a6a6a6a-0000-4000-8000-000000000001}", C = "{6a6a6a6a-0000-4000-8000-000000000002}";
  const uint32_t block = 1 << 20;
  Save(dir + "/base.vdi", vmfbuild::Vdi(2 * block, {0, 1}, {Pattern(block, 60), Pattern(block, 61)}, P, ""));
  Save(dir + "/Snaps/" + C + ".vdi", vmfbuild::Vdi(2 * block, {0xFFFFFFFF, 0}, {Pattern(block, 62)}, C, P));
  Save(root + "/outside.vdi", vmfbuild::Vdi(2 * block, {0xFFFFFFFF, 0xFFFFFFFF}, {}, "{6a6a6a6a-0000-4000-8000-000000000009}", ""));
  std::string upperP = P;
  for (char& ch : upperP) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  SaveText(dir + "/vm.vbox",
           "<?xml version=\"1.0\"?>\n<VirtualBox xmlns=\"http://www.virtualbox.org/\" version=\"1.16-linux\">\n"
           "<Machine uuid=\"{77777777-0000-0000-0000-000000000000}\" name=\"vm\" snapshotFolder=\"Snaps\">\n"
           "<MediaRegistry><HardDisks>\n"
           "<HardDisk uuid=\"" + P + "\" location=\"base.vdi\" format=\"VDI\" type=\"Normal\">\n"
           "<HardDisk uuid=\"" + C + "\" location=\"Snaps/" + C + ".vdi\" format=\"VDI\"/>\n</HardDisk>\n"
           "<HardDisk uuid=\"{6a6a6a6a-0000-4000-8000-000000000009}\" location=\"../outside.vdi\" format=\"VDI\"/>\n"
           "</HardDisks></MediaRegistry>\n"
           "<Snapshot uuid=\"{88888888-0000-0000-0000-000000000001}\" name=\"Installed\" timeStamp=\"2024-05-06T07:08:09Z\">\n"
           "<Description>Fresh system</Description>\n"
           "<StorageControllers><StorageController name=\"SATA\" type=\"AHCI\">"
           "<AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\"><Image uuid=\"" + upperP + "\"/></AttachedDevice>"
           "</StorageController></StorageControllers>\n<Snapshots>\n"
           "<Snapshot uuid=\"{88888888-0000-0000-0000-000000000002}\" name=\"   \" timeStamp=\"2024-06-01T10:00:00Z\">\n"
           "<StorageControllers><StorageController name=\"SATA\">"
           "<AttachedDevice type=\"HardDisk\" port=\"0\" device=\"0\"><Image uuid=\"" + C + "\"/></AttachedDevice>"
           "</StorageController></StorageControllers>\n</Snapshot>\n</Snapshots>\n</Snapshot>\n"
           "</Machine>\n</VirtualBox>\n");

  TVirtualBox::TMachineFiles m;
  ASSERT_TRUE(TVirtualBox::ReadMachineFile(dir + "/vm.vbox", m));
  EXPECT_EQ(m.SnapshotFolder, dir + "/Snaps");
  EXPECT_EQ(m.Disks, (std::vector<std::string>{dir + "/base.vdi", dir + "/Snaps/" + C + ".vdi"}));
  ASSERT_EQ(m.Snapshots.size(), 2u);
  EXPECT_EQ(m.Snapshots[0].imageUUIDs, std::vector<std::string>{P});

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVirtualBox);
  ASSERT_EQ(listed.size(), 2u);
  const TVMMountFile* base = Entry(listed, dir + "/base.vdi");
  const TVMMountFile* child = Entry(listed, dir + "/Snaps/" + C + ".vdi");
  ASSERT_TRUE(base && child);
  EXPECT_EQ(base->SnapshotName, "Installed");
  EXPECT_EQ(base->SnapshotDesc, "Fresh system");
  EXPECT_DOUBLE_EQ(base->Date, UTCToLocal(EncodeDateTime(2024, 5, 6, 7, 8, 9)));
  EXPECT_TRUE(child->SnapshotName.empty());
  EXPECT_DOUBLE_EQ(child->Date, UTCToLocal(EncodeDateTime(2024, 6, 1, 10, 0, 0)));
  EXPECT_EQ(child->ParentNumber, static_cast<int32_t>(base - listed.data()));

  TDriveInfo d = e.Open(child->Path);
  const std::vector<uint8_t> got = vmftest::ReadDisk(e, d);
  ASSERT_EQ(got.size(), 2u * block);
  EXPECT_TRUE(Cut(got, 0, block) == Pattern(block, 60));
  EXPECT_TRUE(Cut(got, block, block) == Pattern(block, 62));
}

// ---------------------------------------------------------------- names from images

TEST(VmPaths, NamesFromImagesResolveOnlyToRegularFilesInsideTheirFolder) {
  const std::string root = testkit::TempDir("vmpaths");
  const std::string dir = root + "/vm";
  std::filesystem::create_directories(dir + "/sub");
  SaveText(dir + "/base.img", "x");
  SaveText(dir + "/sub/deep.img", "x");
  SaveText(root + "/outside.img", "x");
  ASSERT_EQ(::symlink((root + "/outside.img").c_str(), (dir + "/link.img").c_str()), 0);
  struct TCase {
    std::string name, want;
  };
  const std::vector<TCase> cases = {
      {"base.img", dir + "/base.img"},
      {"sub\\deep.img", dir + "/sub/deep.img"},
      {"./sub/../base.img", dir + "/base.img"},
      {dir + "/base.img", dir + "/base.img"},
      {"../outside.img", ""},
      {root + "/outside.img", ""},
      {"link.img", ""},
      {"sub", ""},
      {"missing.img", ""},
      {"/dev/zero", ""},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(vmpath::ResolveInside(dir, c.name), c.want) << c.name;
  EXPECT_EQ(vmpath::ResolveFolderInside(dir, "sub"), dir + "/sub");
  EXPECT_EQ(vmpath::ResolveFolderInside(dir, ".."), "");
}

// A QCOW2 child's backing name: beyond the first 1024 bytes it is read at its
// own offset; it is followed to another folder too, to a regular file only.
TEST(QcowBacking, NameIsReadWhereItLiesAndFollowedWhereItPoints) {
  TEngine e;
  const std::string src = vmftest::Fixtures() + "/qcow2-chain";
  const std::string root = testkit::TempDir("qcowbacking");
  const std::string dir = root + "/vm";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(src + "/base.qcow2", dir + "/base.qcow2");
  std::filesystem::copy_file(src + "/base.qcow2", root + "/base.qcow2");
  const std::vector<uint8_t> child = vmdktest::Slurp(src + "/child.qcow2");
  struct TCase {
    std::string name;
    bool far;
    std::string want;
  };
  const std::vector<TCase> cases = {
      {"base.qcow2", true, dir + "/base.qcow2"},
      {dir + "/base.qcow2", false, dir + "/base.qcow2"},
      {"../base.qcow2", false, root + "/base.qcow2"},
      {root + "/base.qcow2", false, root + "/base.qcow2"},
      {"..", false, ""},
      {"/dev/zero", false, ""},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> img = child;
    uint64_t at = 0x200;
    if (c.far) {
      at = img.size();
      img.resize(img.size() + 512, 0);
    }
    std::copy(c.name.begin(), c.name.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
    vmftest::PutBE64(img, 8, at);
    vmftest::PutBE32(img, 16, static_cast<uint32_t>(c.name.size()));
    Save(dir + "/child.qcow2", img);
    e.vm.CloseInfo();
    std::string parent;
    uint64_t size = 0;
    e.qemu.GetFileInfo({true, dir + "/child.qcow2", nullptr}, vftQCOW2, parent, size);
    EXPECT_EQ(parent, c.want) << c.name;
    EXPECT_EQ(size, 60u << 20) << c.name;
  }
}

}  // namespace

}  // namespace qmt_vmformats_structures_test
