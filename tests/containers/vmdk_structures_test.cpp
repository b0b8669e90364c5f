// VMware structures no standard tool writes (server sparse, SESparse, hand
// descriptors with offsets and zero extents), made by small writers here;
// the listing rules; and hostile headers and names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/containers/vmdk_support.h"

namespace qmt_vmdk_structures_test {

namespace {

using vmdktest::Pattern;
using vmdktest::Put32;
using vmdktest::Put64;
using vmdktest::TVMEngine;

// The length comes from the string, so the file ends exactly where the text does, with no
// terminator and no added line break.
void WriteText(const std::string& path, const std::string& text) { testkit::WriteFile(path, text.data(), text.size()); }

// Each extent line in `extents` and each line in `extra` must bring its own line break. `extra`
// lands ahead of the extent section, where parent hints and ddb identifiers are put. The parentCID
// stays ffffffff, the usual mark for "no parent", even in descriptors given a parentFileNameHint,
// so those tests find their parent by name alone.
std::string FlatDescriptor(const std::string& extents, const std::string& extra = "") {
  return "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n" + extra +
         "createType=\"monolithicFlat\"\n\n# Extent description\n" + extents +
         "\n# The Disk Data Base\n#DDB\n\nddb.virtualHWVersion = \"4\"\n";
}

// A base disk of `sectors` sectors: a descriptor and its flat file of pattern bytes.
std::vector<uint8_t> MakeFlatBase(const std::string& dir, int64_t sectors) {
  // The base is made with pattern number 1 while the child disks here use 7, 3 and 8 for their own
  // data, so a sector served from the wrong layer shows up in the comparison.
  const std::vector<uint8_t> data = Pattern(static_cast<size_t>(sectors * 512), 1);
  testkit::WriteFile(dir + "/base-flat.vmdk", data.data(), data.size());
  // The image identifier is there for the listing test that expects it back as the UUID of
  // base.vmdk. The descriptor names the flat file without a folder, so the two must stay side by
  // side.
  WriteText(dir + "/base.vmdk", FlatDescriptor("RW " + std::to_string(sectors) + " FLAT \"base-flat.vmdk\" 0\n",
                                               "ddb.uuid.image=\"11111111-2222-3333-4444-555555555555\"\n"));
  return data;
}

// The buffer starts as 0xEE, so a sector that ReadSectors leaves untouched cannot pass for the
// zeros a test expects. The whole buffer comes back however little was read; callers that care
// about the byte count pass `got`.
std::vector<uint8_t> ReadVirtual(TVMEngine& e, TDriveInfo& d, int64_t first, int64_t count, int* got = nullptr) {
  std::vector<uint8_t> buf(static_cast<size_t>(count * 512), 0xEE);
  const int n = e.vm.ReadSectors(&d, first, count, buf.data());
  if (got) *got = n;
  return buf;
}

TEST(VmdkDescriptor, FlatExtentOffsetsAndZeroExtentsPlaceEveryExtent) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("flat");
  const std::vector<uint8_t> data = Pattern(256 * 512, 9);
  testkit::WriteFile(dir + "/data.bin", data.data(), data.size());
  // Sectors 0-15 come from sector 100 of the file, 16-23 are a zero extent,
  // 24-39 come from the file's start.
  WriteText(dir + "/disk.vmdk", FlatDescriptor("RW 16 FLAT \"data.bin\" 100\nRW 8 ZERO\nRW 16 FLAT \"data.bin\" 0\n"));
  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVMware);
  ASSERT_EQ(listed.size(), 1u);
  // 16 + 8 + 16 sectors: the zero extent counts towards the size although no file backs it.
  EXPECT_EQ(listed[0].Size, 40u * 512);
  TDriveInfo d = e.Open(dir + "/disk.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  EXPECT_EQ(d.SectorsCount, 40);
  int got = 0;
  const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 40, &got);
  // Zero extents count as read, so the total is the full 40 sectors, unlike sectors whose data is
  // missing.
  EXPECT_EQ(got, 40 * 512);
  // The expected disk is built in extent order: file sectors 100-115 first, then the resize to 24
  // sectors appends 8 sectors of zeros, then file sectors 0-15 follow.
  std::vector<uint8_t> want(data.begin() + 100 * 512, data.begin() + 116 * 512);
  want.resize(24 * 512, 0);
  want.insert(want.end(), data.begin(), data.begin() + 16 * 512);
  EXPECT_TRUE(v == want);
}

TEST(VmdkDescriptor, ShortFlatFileEndsTheDiskWhereItsDataDoes) {
  // The descriptor claims 32 sectors, the file holds 10 and a part sector:
  // the disk is 11 sectors, and a read past them brings zeros it does not
  // count as read.
  TVMEngine e;
  const std::string dir = testkit::TempDir("short");
  // 5220 bytes: ten whole sectors and 100 bytes of an eleventh.
  const std::vector<uint8_t> data = Pattern(10 * 512 + 100, 4);
  testkit::WriteFile(dir + "/d-flat.vmdk", data.data(), data.size());
  WriteText(dir + "/d.vmdk", FlatDescriptor("RW 32 FLAT \"d-flat.vmdk\" 0\n"));
  e.vm.GetFiles(dir, vtVMware);
  TDriveInfo d = e.Open(dir + "/d.vmdk");
  EXPECT_EQ(d.SectorsCount, 11);
  int got = 0;
  const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 32, &got);
  // The part sector counts as a whole one, so 5632 bytes are reported although the file holds
  // 5220.
  EXPECT_EQ(got, 11 * 512);
  std::vector<uint8_t> want = data;
  // The padding covers both the last 412 bytes of sector 10 and the 21 claimed sectors that have
  // no data.
  want.resize(32 * 512, 0);
  EXPECT_TRUE(v == want);
}

TEST(VmdkDescriptor, AHugeClaimOverASmallExtentIsReadInOnePass) {
  // 2 TiB claimed over a 1 MiB file: the disk is 1 MiB, and a full pass over
  // it asks the file for each sector about once.
  TVMEngine e;
  const std::string dir = testkit::TempDir("claim");
  const std::vector<uint8_t> data = Pattern(1 << 20, 6);
  testkit::WriteFile(dir + "/big-flat.vmdk", data.data(), data.size());
  // 4294967296 is 2^32, one more than 32 bits can hold, so a sector count cut to 32 bits would
  // come out as 0.
  WriteText(dir + "/big.vmdk", FlatDescriptor("RW 4294967296 FLAT \"big-flat.vmdk\" 0\n"));
  e.vm.GetFiles(dir, vtVMware);
  TDriveInfo d = e.Open(dir + "/big.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  EXPECT_EQ(d.SectorsCount, 2048);
  // ReadAll works on a drive from the engine's list, so the opened disk is added there first.
  const int32_t n = e.drives.Add(d);
  EXPECT_TRUE(e.ReadAll(e.drives.Get(n), 2048) == data);
}

// Extent names that lead out of the descriptor's folder, or to anything but
// a regular file, are never opened: the disk's sectors there are missing,
// never the bytes of a file of the examining machine.
TEST(VmdkHostile, ExtentNamesOutsideTheFolderAreRefused) {
  // The descriptor sits two folders below the root, so "../../elsewhere" leads to a file that does
  // exist. A refusal is then due to where the name points and not to a missing file.
  const std::string root = testkit::TempDir("names");
  const std::string dir = root + "/vm/disk";
  std::filesystem::create_directories(dir + "/sub");
  std::filesystem::create_directories(root + "/elsewhere");
  const std::vector<uint8_t> data = Pattern(64 * 512, 3);
  for (const std::string& p : {root + "/elsewhere/x-flat.vmdk", dir + "/sub/x-flat.vmdk"})
    testkit::WriteFile(p, data.data(), data.size());
  // The link's own name looks like a plain file of the folder; only resolving it shows that the
  // data lies outside.
  std::filesystem::create_symlink(root + "/elsewhere/x-flat.vmdk", dir + "/link-flat.vmdk");
  // The last two names must still be read: the final one contains "..", yet it resolves to a place
  // inside the folder, so rejecting a name merely for its dots would fail here.
  struct Case {
    const char* name;
    bool read;
  } cases[] = {
      {"../../elsewhere/x-flat.vmdk", false},
      {"/etc/passwd", false},
      {"/dev/zero", false},
      {"link-flat.vmdk", false},  // a link inside that points out
      {"sub/x-flat.vmdk", true},
      {"sub/../sub/x-flat.vmdk", true},
  };
  for (const Case& c : cases) {
    // A fresh engine for each name keeps the listing and any open files of one case from deciding
    // the next.
    TVMEngine e;
    std::filesystem::remove(dir + "/d.vmdk");
    WriteText(dir + "/d.vmdk", FlatDescriptor("RW 64 FLAT \"" + std::string(c.name) + "\" 0\n"));
    e.vm.GetFiles(dir, vtVMware);
    TDriveInfo d = e.Open(dir + "/d.vmdk");
    int got = -1;
    const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 8, &got);
    if (c.read) {
      EXPECT_EQ(got, 8 * 512) << c.name;
      EXPECT_TRUE(std::equal(v.begin(), v.end(), data.begin())) << c.name;
    } else {
      EXPECT_EQ(got, 0) << c.name;
      // Refused sectors are overwritten with zeros even though the read reports 0 bytes; the 0xEE
      // filling must not survive.
      EXPECT_EQ(v, std::vector<uint8_t>(8 * 512, 0)) << c.name;
    }
  }
}

// A parent is followed wherever its name points (snapshots kept in another
// folder), to a regular file only.
TEST(VmdkHostile, AParentNamedInAnotherFolderIsFollowed) {
  TVMEngine e;
  const std::string root = testkit::TempDir("parent");
  const std::string dir = root + "/vm";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(root + "/other");
  MakeFlatBase(root + "/other", 64);
  WriteText(dir + "/child.vmdk",
            FlatDescriptor("RW 64 FLAT \"child-flat.vmdk\" 0\n", "parentFileNameHint=\"../other/base.vmdk\"\n"));
  const std::vector<uint8_t> own = Pattern(64 * 512, 8);
  testkit::WriteFile(dir + "/child-flat.vmdk", own.data(), own.size());
  std::string uuid, parentUuid, parentPath;
  uint64_t size = 0;
  bool simple = false;
  // The child is queried directly as a text descriptor, without a folder listing, so the parent
  // path comes from the hint alone.
  e.vmware.GetFileInfo({true, dir + "/child.vmdk", nullptr}, vftVMDK_Split, uuid, parentUuid, parentPath, size, simple);
  // The hint is taken relative to the child's folder and the ".." is folded away, which lets the
  // path match the one a listing would give the base.
  EXPECT_EQ(parentPath, root + "/other/base.vmdk");
}

// Server sparse ("COWD") delta disk over a flat base: grain 1 and 3 are its
// own, the rest comes from the base named in its header.
std::vector<uint8_t> MakeServerSparse(uint32_t sectors, uint32_t grain, const std::string& parent,
                                      const std::vector<std::pair<uint32_t, uint32_t>>& grainToSector) {
  // The header takes four sectors, the directory sector 4 and the table sectors 5-36, so grain
  // data has to start at sector 37 or later. One table has 4096 entries, enough for 32768 sectors
  // at 8 per grain; grain numbers are not checked against that limit.
  std::vector<uint8_t> f(2048, 0);
  Put32(f, 0, 0x44574F43);
  Put32(f, 4, 1);
  Put32(f, 8, 3);
  Put32(f, 12, sectors);
  Put32(f, 16, grain);
  Put32(f, 20, 4);  // directory at sector 4
  Put32(f, 24, 1);
  // Offset 32 has two uses: a disk with a parent keeps the parent's name there, and one without
  // keeps three geometry numbers. The name gets no explicit end mark; the zeros already in the
  // header end it.
  if (!parent.empty()) std::copy(parent.begin(), parent.end(), f.begin() + 32);
  else {
    Put32(f, 32, 1024);
    Put32(f, 36, 16);
    Put32(f, 40, 63);
  }
  f.resize(5 * 512, 0);
  Put32(f, 4 * 512, 5);  // one table at sector 5, 16 KiB
  f.resize(5 * 512 + 16384, 0);
  // Grains not listed keep entry 0, which means not allocated, and those are read from the parent.
  for (const auto& [g, s] : grainToSector) Put32(f, 5 * 512 + g * 4, s);
  return f;
}

TEST(VmdkServerSparse, DeltaDiskReadsItsGrainsOverItsParent) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("cowd");
  const std::vector<uint8_t> base = MakeFlatBase(dir, 64);
  // Grain 1 covers disk sectors 8-15 and is stored at file sector 40; grain 3 covers 24-31 and is
  // stored at 48.
  std::vector<uint8_t> f = MakeServerSparse(64, 8, "base.vmdk", {{1, 40}, {3, 48}});
  const std::vector<uint8_t> own = Pattern(16 * 512, 7);
  // Padding up to sector 40 puts the 16 own sectors exactly where the two table entries point.
  f.resize(40 * 512, 0);
  f.insert(f.end(), own.begin(), own.end());
  testkit::WriteFile(dir + "/delta.vmdk", f.data(), f.size());

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVMware);
  ASSERT_EQ(listed.size(), 2u);  // base-flat.vmdk belongs to base.vmdk
  EXPECT_EQ(listed[1].Path, dir + "/delta.vmdk");
  EXPECT_EQ(listed[1].ParentPath, dir + "/base.vmdk");
  EXPECT_EQ(listed[1].Size, 64u * 512);
  EXPECT_EQ(listed[1].ParentNumber, 0);
  EXPECT_EQ(listed[0].UUID, "11111111-2222-3333-4444-555555555555");

  TDriveInfo d = e.Open(dir + "/delta.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  int got = 0;
  const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 64, &got);
  EXPECT_EQ(got, 64 * 512);
  // Start from the base and lay the own grains over it: 4096 bytes are one grain of 8 sectors, so
  // the first half goes to sector 8 and the second to sector 24.
  std::vector<uint8_t> want = base;
  std::copy(own.begin(), own.begin() + 4096, want.begin() + 8 * 512);
  std::copy(own.begin() + 4096, own.end(), want.begin() + 24 * 512);
  EXPECT_TRUE(v == want);
}

// The same header bytes are read in both meanings. Without a parent the geometry numbers must not
// come out as a name, and in both cases the sector count and grain size before them must still be
// right.
TEST(VmdkServerSparse, HeaderGivesAParentNameOnlyWhereGeometryCannotBe) {
  struct Case {
    const char* name;
    std::string parent;
    std::string want;
  } cases[] = {{"geometry", "", ""}, {"parent name", "parent-disk.vmdk", "parent-disk.vmdk"}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> f = MakeServerSparse(64, 8, c.parent, {});
    TVMware::TVMDKHeaderServer h;
    TVMware::ReadServerHeader(f, h);
    EXPECT_EQ(h.parentFileName, c.want) << c.name;
    EXPECT_EQ(h.numSectors, 64u);
    EXPECT_EQ(h.grainSize, 8u);
  }
}

// SESparse: 1024 sectors, grains of 8, tables of one sector (64 entries).
TEST(VmdkSeSparse, AllocatedZeroedAndUnallocatedGrainsThroughADescriptor) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("sesparse");
  const std::vector<uint8_t> base = MakeFlatBase(dir, 1024);
  std::vector<uint8_t> f(512, 0);
  Put64(f, 0, 0xCAFEBABE);
  Put64(f, 8, 0x0000000200000001ULL);
  Put64(f, 16, 1024);  // capacity
  Put64(f, 24, 8);     // grain size
  Put64(f, 32, 1);     // table size in sectors
  Put64(f, 128, 2);    // directory
  Put64(f, 144, 3);    // tables
  Put64(f, 192, 10);   // grains
  f.resize(10 * 512, 0);
  // A table of 64 entries with 8 sectors per grain covers 512 sectors, so the 1024-sector disk
  // needs two directory entries. The second stays 0, and sectors 512-1023 must therefore come from
  // the base.
  Put64(f, 2 * 512, 0x1000000000000000ULL);  // directory 0: table 0; directory 1: none
  // The top four bits hold the state, 3 for allocated. The grain number is split: its low 12 bits
  // go to bits 48-59 and the rest to the bottom. Grain 1 gives 0x3001000000000000, and grain
  // 0x1234 would give 0x3234000000000001.
  const auto allocated = [](uint64_t gn) {
    return (3ULL << 60) | ((gn & 0xFFF) << 48) | ((gn >> 12) & 0xFFFFFFFFFFFFULL);
  };
  Put64(f, 3 * 512 + 0 * 8, allocated(0));
  Put64(f, 3 * 512 + 1 * 8, 2ULL << 60);  // zeroed
  Put64(f, 3 * 512 + 2 * 8, 1ULL << 60);  // unmapped
  // Disk grain 5, sectors 40-47, is the second stored grain: grains start at file sector 10, so
  // its data lies at sectors 18-25. Entries 3 and 4 stay 0 and fall through to the base.
  Put64(f, 3 * 512 + 5 * 8, allocated(1));
  const std::vector<uint8_t> own = Pattern(16 * 512, 3);
  f.insert(f.end(), own.begin(), own.end());
  testkit::WriteFile(dir + "/snap-sesparse.vmdk", f.data(), f.size());
  WriteText(dir + "/snap.vmdk", FlatDescriptor("RW 1024 SESPARSE \"snap-sesparse.vmdk\"\n",
                                               "parentFileNameHint=\"base.vmdk\"\n"));

  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVMware);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].Path, dir + "/snap.vmdk");
  EXPECT_EQ(listed[1].ParentNumber, 0);
  TDriveInfo d = e.Open(dir + "/snap.vmdk");
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  int got = 0;
  const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 1024, &got);
  // Zeroed and unmapped grains count as delivered, so nothing is missing from the total.
  EXPECT_EQ(got, 1024 * 512);
  std::vector<uint8_t> want = base;
  std::copy(own.begin(), own.begin() + 4096, want.begin());
  // Grain 1 is zeroed and grain 2 unmapped; both hide the base with zeros, in contrast to an entry
  // of 0, which lets it show.
  std::fill(want.begin() + 8 * 512, want.begin() + 24 * 512, 0);
  std::copy(own.begin() + 4096, own.end(), want.begin() + 40 * 512);
  EXPECT_TRUE(v == want);
}

// The list is filtered in place and keeps its order. Names ending in -flat, -s001, -f002, -delta
// or -sesparse go when their disk is also listed. "disk-000001.vmdk" stays because it is a
// snapshot disk of its own, and "other-s1x.vmdk" stays because "s1x" is not an s followed by
// digits alone.
TEST(VmdkListing, SubFilesOfAnotherDiskAreDropped) {
  std::vector<std::string> names = {"/vm/disk.vmdk",           "/vm/disk-flat.vmdk",   "/vm/disk-s001.vmdk",
                                    "/vm/disk-f002.vmdk",      "/vm/disk-000001.vmdk", "/vm/disk-000001-delta.vmdk",
                                    "/vm/disk-000001-sesparse.vmdk", "/vm/other-s1x.vmdk", "/vm/other.vmdk"};
  TVMware::DeleteSubFiles(names);
  EXPECT_EQ(names, (std::vector<std::string>{"/vm/disk.vmdk", "/vm/disk-000001.vmdk", "/vm/other-s1x.vmdk",
                                             "/vm/other.vmdk"}));
  // With no descriptor beside it, the flat file is the sole way to reach the data, so it has to
  // stay.
  std::vector<std::string> one = {"/vm/disk-flat.vmdk"};
  TVMware::DeleteSubFiles(one);
  EXPECT_EQ(one.size(), 1u);
}

// Keys come back in lower case and without outer spaces; values lose their quotes and the spaces
// at either end but keep those inside. An extent line has no "=" and is refused, which tells it
// apart from a setting.
TEST(VmdkListing, KeyValueLinesAndIdentifiers) {
  struct Case {
    const char* line;
    bool ok;
    const char* key;
    const char* value;
  } cases[] = {{"ddb.uuid.image = \"60 00 C2 9a\"", true, "ddb.uuid.image", "60 00 C2 9a"},
               {"  ParentFileNameHint=\" ../base.vmdk \"  ", true, "parentfilenamehint", "../base.vmdk"},
               {"CID=fffffffe", true, "cid", "fffffffe"},
               {"RW 2048 FLAT \"x.vmdk\" 0", false, "", ""}};
  for (const Case& c : cases) {
    std::string k, v;
    EXPECT_EQ(TVMware::SplitKeyValue(c.line, k, v), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(k, c.key);
      EXPECT_EQ(v, c.value);
    }
  }
  // The extent section closes at the next comment line, so the RW line after "# DDB" adds nothing.
  // An identifier made up of zeros counts as none, and an extent without an offset, like the
  // first, is still accepted.
  const auto d = TVMware::ParseDescriptor(
      "# Disk DescriptorFile\nddb.uuid.parent=\"0000-0000\"\nddb.uuid.image=\"abc\"\n# Extent description\n"
      "RW 100 SPARSE \"a.vmdk\"\nRW 50 FLAT \"b.vmdk\" 7\n# DDB\nRW 9 FLAT \"ignored.vmdk\" 0\n");
  EXPECT_EQ(d.UUID, "abc");
  EXPECT_EQ(d.ParentUUID, "");
  ASSERT_EQ(d.Extents.size(), 2u);
  EXPECT_EQ(d.Extents[1].Kind, "FLAT");
  EXPECT_EQ(d.Extents[1].Offset, 7);
  EXPECT_EQ(d.Extents[0].Size, 100);
}

TEST(VmdkListing, DescriptorOfARawDeviceIsNotListed) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("rawdev");
  // After C++ escaping the descriptor names \\.\PhysicalDrive1, the Windows name of a whole disk.
  // There is no file to mount behind it, so the listing stays empty.
  WriteText(dir + "/rdm.vmdk", FlatDescriptor("RW 2048 FLAT \"\\\\.\\PhysicalDrive1\" 0\n"));
  EXPECT_TRUE(e.vm.GetFiles(dir, vtVMware).empty());
}

TEST(VmdkListing, SnapshotFileNamesTheDisks) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("vmsd");
  MakeFlatBase(dir, 16);
  // A snapshot is tied to a disk by its fileName entry. Both snapshots name base.vmdk, but the
  // second has a blank display name and must not replace the title and description of the first.
  WriteText(dir + "/machine.vmsd",
            ".encoding = \"UTF-8\"\nsnapshot0.uid = \"1\"\nsnapshot0.displayName = \"Before update\"\n"
            "snapshot0.description = \"clean\"\nsnapshot0.disk0.fileName = \"base.vmdk\"\n"
            "snapshot1.displayName = \"  \"\nsnapshot1.disk0.fileName = \"base.vmdk\"\n");
  const TVMMountFiles listed = e.vm.GetFiles(dir, vtVMware);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].SnapshotName, "Before update");
  EXPECT_EQ(listed[0].SnapshotDesc, "clean");
}

// ParentNumber is an index into the list, or -1 for none. The third file's identifier would match
// the first, but it also names a parent path that is not listed. The path decides, with no
// fallback to the identifier, so it stays at -1.
TEST(VmdkListing, ParentPathWinsOverParentIdentifier) {
  TVMMountFiles files(3);
  files[0].Path = "/a.vmdk";
  files[0].UUID = "u1";
  files[1].Path = "/b.vmdk";
  files[1].ParentUUID = "u1";
  files[2].Path = "/c.vmdk";
  files[2].ParentUUID = "u1";
  files[2].ParentPath = "/missing.vmdk";
  TVM::UpdateParentFiles(files);
  EXPECT_EQ(files[0].ParentNumber, -1);
  EXPECT_EQ(files[1].ParentNumber, 0);
  EXPECT_EQ(files[2].ParentNumber, -1);
}

TEST(VmdkListing, AddMountFileTakesEachPathOnceAndOnlyKnownExtensions) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("add");
  MakeFlatBase(dir, 16);
  const std::vector<uint8_t> raw = vmdktest::Slurp(dir + "/base.vmdk");
  // The copy holds a valid descriptor, so its extension is the one thing that can keep it out of
  // the list.
  testkit::WriteFile(dir + "/copy.raw", raw.data(), raw.size());
  TVMMountFiles list;
  const TVMFileTypes types = {vftVMDK_Split};
  e.vm.AddMountFile(dir + "/base.vmdk", types, list);
  e.vm.AddMountFile(dir + "/BASE.vmdk", types, list);
  e.vm.AddMountFile(dir + "/base.vmdk", types, list);
  e.vm.AddMountFile(dir + "/copy.raw", types, list);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Size, 16u * 512);
}

// Detection goes by content. The QFI cases differ in the version number alone, 3 for QCOW2 and 1
// for QCOW, and the last case shares the start of the descriptor signature, so a partial match
// must not be enough.
TEST(VmdkContainers, TypeByFirstBytesWhateverTheName) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("types");
  struct Case {
    const char* file;
    std::vector<uint8_t> head;
    TVMFileType want;
  } cases[] = {
      // The name says nothing: a .vhd or .vhdx without its header is raw.
      {"a.vhd", {0, 0, 0, 0}, vftNone},
      {"a.VHDX", {0}, vftNone},
      {"b.img", {'v', 'h', 'd', 'x', 'f', 'i', 'l', 'e'}, vftVHDX},
      {"a.bin", {'K', 'D', 'M', 'V'}, vftVMDK_Hosted},
      {"b.bin", {'C', 'O', 'W', 'D'}, vftVMDK_Server},
      {"c.bin", {0xBE, 0xBA, 0xFE, 0xCA}, vftVMDK_SeSparse},
      {"d.bin", {'c', 'o', 'n', 'e', 'c', 't', 'i', 'x'}, vftVHD},
      {"e.bin", {'Q', 'F', 'I', 0xFB, 0, 0, 0, 3}, vftQCOW2},
      {"f.bin", {'Q', 'F', 'I', 0xFB, 0, 0, 0, 1}, vftQCOW},
      {"g.bin", {'W', 'i', 't', 'h', 'o', 'u', 't', 'F', 'r', 'e', 'e', 'S', 'p', 'a', 'c', 'e'}, vftHDD},
      {"h.bin", {'#', ' ', 'D', 'i', 's', 'k', ' ', 'D', 'e', 's', 'c', 'r', 'i', 'p', 't', 'o', 'r', 'F', 'i', 'l', 'e'},
       vftVMDK_Split},
      {"i.bin", {'#', ' ', 'D', 'i', 's', 'k', ' ', 'x'}, vftNone},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = c.head;
    // Heads are padded to a full sector, so short signatures such as the single zero byte are not
    // judged on a tiny file.
    b.resize(512, 0);
    testkit::WriteFile(dir + "/" + c.file, b.data(), b.size());
    EXPECT_EQ(e.vm.GetFileType({true, dir + "/" + c.file, nullptr}), c.want) << c.file;
  }
  // A file that cannot be opened is reported as no container, not as an error.
  EXPECT_EQ(e.vm.GetFileType({true, dir + "/missing.bin", nullptr}), vftNone);
  // A fixed VHD: the raw disk, its footer in the last sector.
  std::vector<uint8_t> fixed(4096, 0x11);
  // The file has 8 sectors and 3584 is 7 * 512, the start of the last one. Its first bytes match
  // no signature, so the type can come from the footer alone. The d.bin case cannot show this,
  // since its single sector is both first and last.
  std::copy_n("conectix", 8, fixed.begin() + 3584);
  testkit::WriteFile(dir + "/fixed.img", fixed.data(), fixed.size());
  EXPECT_EQ(e.vm.GetFileType({true, dir + "/fixed.img", nullptr}), vftVHD);
}

TEST(VmdkContainers, GuidTextAndGrainRuns) {
  std::vector<uint8_t> g = {0x66, 0x77, 0xc2, 0x2d, 0x23, 0xf6, 0x00, 0x42, 0x9d, 0x64, 0x11, 0x5e, 0x9b, 0xfd, 0x4a, 0x08};
  // The first three fields are stored low byte first, so 66 77 c2 2d reads 2dc27766 and 23 f6
  // reads f623; the last eight bytes keep their order.
  EXPECT_EQ(TVM::GetUUID(g, 0), "{2dc27766-f623-4200-9d64-115e9bfd4a08}");
  EXPECT_EQ(TVM::GetUUID(std::vector<uint8_t>(16, 0), 0), "");
  // From offset 4 just 12 of the needed 16 bytes remain, so the answer is empty rather than a read
  // past the end.
  EXPECT_EQ(TVM::GetUUID(g, 4), "");

  TVMFile f;
  // Each call appends at the current end of the disk, so the order of calls sets FirstSector. The
  // second call merges because 100 + 8 = 108. The seven runs start at sectors 0, 16, 32, 40, 48,
  // 56 and 64.
  TVM::AddGrain(f, 8, 100);
  TVM::AddGrain(f, 8, 108);  // continues in the container
  TVM::AddGrain(f, 8, -1);
  TVM::AddGrain(f, 8, -1);   // unallocated runs merge
  TVM::AddGrain(f, 8, -2);
  TVM::AddGrain(f, 8, 0);
  TVM::AddGrain(f, 8, 8);    // a run at offset 0 never grows
  TVM::AddGrain(f, 8, 16, true);
  TVM::AddGrain(f, 8, 24, true);  // compressed grains stay one each
  ASSERT_EQ(f.Grains.size(), 7u);
  EXPECT_EQ(f.Grains[0].SectorCount, 16);
  EXPECT_EQ(f.Grains[1].FirstSector, 16);
  EXPECT_EQ(f.Grains[1].SectorCount, 16);
  EXPECT_EQ(f.Grains[2].OffsetSector, -2);
  EXPECT_EQ(f.Grains[4].FirstSector, 48);
  EXPECT_EQ(f.Grains[6].FirstSector, 64);
}

// Hostile inputs: a hosted header with absurd sizes, a directory whose
// entries all name one table, and an extent name that is a pipe.
TEST(VmdkHostile, AbsurdHeadersMapNothingAndNamesNeverReachAPipe) {
  TVMEngine e;
  const std::string dir = testkit::TempDir("hostile");
  std::vector<uint8_t> h(512, 0);
  Put32(h, 0, 0x564D444B);
  // With one sector per grain, a capacity of 2^62 asks for a directory no memory could hold, and
  // the file ends right where that directory should begin. The reader must give up without mapping
  // anything.
  Put64(h, 12, 1ULL << 62);  // capacity
  Put64(h, 20, 1);           // grain size
  Put32(h, 44, 512);
  Put64(h, 56, 1);
  testkit::WriteFile(dir + "/huge.bin", h.data(), h.size());
  TVMFile f;
  e.vm.ReadGrains({true, dir + "/huge.bin", nullptr}, &f);
  EXPECT_TRUE(f.Grains.empty());

  // 2^20 sectors, every directory entry naming the table at sector 2 whose
  // entries all point at sector 3: a bounded map, read once.
  std::vector<uint8_t> s(512 * 4, 0);
  Put32(s, 0, 0x564D444B);
  Put64(s, 12, 1 << 20);
  Put64(s, 20, 8);
  Put32(s, 44, 512);
  Put64(s, 56, 1);
  // Each loop fills one sector with 128 entries of 4 bytes: the directory at sector 1, then the
  // table at sector 2.
  for (int i = 0; i < 128; ++i) Put32(s, 512 + i * 4, 2);
  for (int i = 0; i < 128; ++i) Put32(s, 1024 + i * 4, 3);
  testkit::WriteFile(dir + "/same.bin", s.data(), s.size());
  const auto t0 = std::chrono::steady_clock::now();
  TVMFile g;
  e.vm.ReadGrains({true, dir + "/same.bin", nullptr}, &g);
  // The time limit catches a reader whose work grows out of hand when the same table is named over
  // and over.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_FALSE(g.Grains.empty());

  // Opening a pipe for reading normally waits until someone opens it for writing. Nobody does
  // here, so an engine that opened it would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir + "/pipe-flat.vmdk").c_str(), 0600), 0);
  WriteText(dir + "/pipe.vmdk", FlatDescriptor("RW 64 FLAT \"pipe-flat.vmdk\" 0\n"));
  e.vm.GetFiles(dir, vtVMware);
  TDriveInfo d = e.Open(dir + "/pipe.vmdk");
  // The disk still mounts although its one extent is refused; the loss shows up as zeros when its
  // sectors are read.
  ASSERT_TRUE(d.DriveTypes.Has(dtVM));
  int got = -1;
  const std::vector<uint8_t> v = ReadVirtual(e, d, 0, 64, &got);
  EXPECT_EQ(v, std::vector<uint8_t>(64 * 512, 0));
}

}  // namespace

}  // namespace qmt_vmdk_structures_test
