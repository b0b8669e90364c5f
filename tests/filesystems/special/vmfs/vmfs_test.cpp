// The VMFS reader on datastores written by the generator: the volume header
// and extents, the tree of each extent with times and sizes, every address
// mode read back byte for byte, old directory entries, unreached folders and
// descriptors, and the decoders on hand-made structures.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "engine/e_uIcons.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/filesystems/special/recorder_drive.h"
#include "tests/filesystems/special/vmfs/vmfs_gen.h"
#include "tests/support/engine_test.h"

namespace qmt_vmfs_test {

namespace {

using vmfsgen::MiB;
using vmfsgen::TStore;

std::string Sha(const std::vector<uint8_t>& v) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(v.data(), v.size(), d);
  std::string s;
  char h[3];
  for (unsigned char c : d) {
    std::snprintf(h, sizeof h, "%02x", c);
    s += h;
  }
  return s;
}

vmfsgen::TOptions OfVersion(int version) {
  vmfsgen::TOptions o;
  o.Version = version;
  return o;
}

class Vmfs : public testkit::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AnalyseRunning = true;
    recorder::ServeImage(general, drives, image, &reads);
  }
  int32_t AddStore(const TStore& s) {
    image = s.Image;
    return recorder::AddImageDrive(drives, "vmfs", image);
  }
  int32_t Analyse(const TStore& s) {
    const int32_t n = AddStore(s);
    EXPECT_EQ(drives.Get(n)->FileSystem, fsVMFS);
    general.AnalyseSystem(n);
    return n;
  }
  std::vector<uint8_t> Read(int32_t index, int64_t start = 0, int64_t size = -1) {
    std::vector<uint8_t> all, piece;
    TFile& f = files.List[static_cast<size_t>(index)];
    if (size < 0) {
      for (int64_t at = 0; at < f.FileInfo.aSize; at += 131072) {
        general.GetFileData(piece, f, at, 131072, 0);
        all.insert(all.end(), piece.begin(), piece.end());
      }
      return all;
    }
    general.GetFileData(all, f, start, size, 0);
    return all;
  }
  // Path of every entry below the extent root folder named `root`.
  std::map<std::string, testkit::TListed> Under(int32_t drive, const std::string& root) {
    std::map<std::string, testkit::TListed> out;
    for (const auto& [path, l] : Listing(drive)) {
      if (path.rfind(root + "/", 0) == 0) out[path.substr(root.size() + 1)] = l;
    }
    return out;
  }
  vmfsgen::TImage image;
  int64_t reads = 0;
};

// ---------------------------------------------------------------- whole stores

TEST_F(Vmfs, EachExtentIsAFolderAndEveryLiveFileReadsBackInEveryMode) {
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    const TStore s = vmfsgen::MakeStore(OfVersion(version));
    const int32_t n = Analyse(s);
    const TDriveInfo* d = drives.Get(n);
    EXPECT_EQ(d->Analysed, aiFull);
    EXPECT_EQ(d->VMFSInfo.Version, version);
    ASSERT_EQ(d->VMFSInfo.Extents.size(), 2u);
    EXPECT_EQ(d->VMFSInfo.Extents[0].Name, "ds");
    // The second extent has no label: it is named by the first free number.
    EXPECT_EQ(d->VMFSInfo.Extents[1].Name, "datastore1");
    EXPECT_EQ(d->VMFSInfo.Extents[0].RootId.NewID, INT64_MAX);
    EXPECT_EQ(d->VMFSInfo.Extents[1].RootId.NewID, INT64_MAX - 1);
    const auto ds = Under(n, "ds");
    for (const vmfsgen::TExpectedFile& f : s.Files) {
      SCOPED_TRACE(f.Path);
      auto it = ds.find(f.Path);
      ASSERT_NE(it, ds.end());
      EXPECT_EQ(it->second.folder, f.Folder);
      EXPECT_EQ(it->second.deleted, f.Deleted);
      if (f.Folder || f.Path[0] == '.') continue;
      EXPECT_EQ(it->second.size, static_cast<int64_t>(f.Data.size()));
      EXPECT_EQ(Sha(Read(it->second.index)), Sha(f.Data));
    }
    const auto second = Under(n, "datastore1");
    ASSERT_TRUE(second.count("second.txt"));
    EXPECT_EQ(Sha(Read(second.at("second.txt").index)), Sha(vmfsgen::Pattern(70000, 21)));
  }
}

// The layout report names sectors of the drive; what lies there is checked
// in the image's own bytes, not against the reader's records.
TEST_F(Vmfs, StructureReportPointsAtTheHeadersAndEachSystemFilesFirstSector) {
  auto le = [&](int64_t at, size_t n) {
    const std::vector<uint8_t> b = image.Bytes(at, n);
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = v << 8 | b[i];
    return v;
  };
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    const TStore s = vmfsgen::MakeStore(OfVersion(version));
    const int32_t n = Analyse(s);
    TVMFSStructure st;
    VMFS->FillStructure(drives.Get(n), st);
    EXPECT_EQ(le(st.VolumeInfo * 512, 4), 0xC001D00Du);
    // The logical-volume header opens with the device's size in bytes and
    // names at 84 the logical volume each extent's descriptor names at 177.
    EXPECT_EQ(static_cast<int64_t>(le(st.LVMInfo * 512, 8)), drives.Get(n)->SectorsCount * 512);
    ASSERT_EQ(st.Extents.size(), 2u);
    EXPECT_EQ(image.Bytes(st.LVMInfo * 512 + 84, 16), image.Bytes(st.Extents[0].Address * 512 + 177, 16));
    const std::vector<std::vector<std::string>> names = {{".fbb.sf", ".fdc.sf", ".pbc.sf", ".sbc.sf", ".pb2.sf"},
                                                         {".fdc.sf"}};
    const std::vector<std::string> roots = {"ds", "datastore1"};
    for (size_t x = 0; x < 2; ++x) {
      const TVMFSStructureExtent& e = st.Extents[x];
      SCOPED_TRACE(e.Name);
      EXPECT_EQ(e.Name, roots[x]);
      const uint64_t magic = le(e.Address * 512, 4);
      EXPECT_TRUE(magic == 0x2FABF15E || magic == 0x2FABF15F) << std::hex << magic;
      std::vector<std::string> got;
      const auto listed = Under(n, roots[x]);
      for (const TVMFSStructureFile& f : e.Files) {
        got.push_back(f.Name);
        ASSERT_TRUE(listed.count(f.Name)) << f.Name;
        // The sector holds the file's first bytes as the listing reads them.
        const std::vector<uint8_t> head = Read(listed.at(f.Name).index, 0, 512);
        ASSERT_FALSE(head.empty()) << f.Name;
        EXPECT_EQ(image.Bytes(f.Address * 512, head.size()), head) << f.Name;
      }
      EXPECT_EQ(got, names[x]);
    }
  }
}

TEST_F(Vmfs, LostDescriptorsAreListedOnceWithTheirContents) {
  for (int version : {5, 6}) {
    SCOPED_TRACE(version);
    const TStore s = vmfsgen::MakeStore(OfVersion(version));
    const int32_t n = Analyse(s);
    std::multiset<std::string> lost, want;
    for (const auto& [path, l] : Listing(n)) {
      // The lost files lie directly in the lost-and-found folder.
      const std::string top = "Lost and Found/";
      if (path.rfind(top, 0) != 0 || l.folder || path.find('/', top.size()) != std::string::npos) continue;
      EXPECT_TRUE(l.deleted);
      EXPECT_EQ(path.substr(top.size()).rfind("ds_", 0), 0u) << path;
      lost.insert(Sha(Read(l.index)));
    }
    // The copy of a lost descriptor, the empty one and the one sharing a
    // live file's blocks are not listed.
    for (const auto& data : s.LostData) want.insert(Sha(data));
    EXPECT_EQ(lost, want);
    // The unreached folder's file is listed under a folder of its own.
    bool inner = false;
    for (const TFile& f : files.List)
      inner = inner || (f.FileInfo.aDriveNumber == n && f.FileInfo.strName == "inner.txt" && f.FileInfo.blnDeleted);
    EXPECT_TRUE(inner);
  }
}

TEST_F(Vmfs, OldDirectoryBlocksGiveBackOnlyWhatTheTreeLost) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  // Entries of the live "photos" found again in old blocks add nothing.
  int small = 0;
  for (const TFile& f : files.List) small += f.FileInfo.strName == "small.txt";
  EXPECT_EQ(small, 1);
  ASSERT_TRUE(ds.count("photos/old.jpg"));
  EXPECT_TRUE(ds.at("photos/old.jpg").deleted);
  // A group without "." hangs below a number of its own.
  bool orphan = false;
  for (const TFile& f : files.List)
    if (f.FileInfo.strName == "orphan.txt") {
      orphan = true;
      EXPECT_TRUE(f.FileInfo.blnDeleted);
      EXPECT_GE(f.ParentCluster, 0);
      EXPECT_EQ(VMFS->GetLostAndFoundName(drives.Get(n), f.ParentCluster, true).rfind("ds_", 0), 0u);
    }
  EXPECT_TRUE(orphan);
}

TEST_F(Vmfs, SubBlocksPastTwoGibibytesInsideTheirFileRead) {
  vmfsgen::TOptions o;
  o.FarSubBlocks = true;
  o.SecondExtent = false;
  const TStore s = vmfsgen::MakeStore(o);
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  ASSERT_TRUE(ds.count("photos/small.txt"));
  EXPECT_EQ(Sha(Read(ds.at("photos/small.txt").index)), Sha(vmfsgen::Pattern(10000, 2)));
  ASSERT_TRUE(ds.count("tree.bin"));
  EXPECT_EQ(Sha(Read(ds.at("tree.bin").index)), Sha(vmfsgen::Pattern(static_cast<size_t>(2 * MiB + 5), 43)));
}

TEST_F(Vmfs, FileDataIsExactlyTheBytesAskedForThatTheFileHas) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  const int32_t m1 = ds.at("mode1.bin").index;
  const int64_t size = ds.at("mode1.bin").size;
  struct TCase {
    int64_t start, size, expect;
  };
  const TCase cases[] = {
      {MiB - 50, 100, 100},         // across a block boundary (into the hole)
      {size - 10, 100, 10},         // clipped at the end
      {size, 10, 0},                // at the end
      {size + 5, 10, 0},            // past it
      {0, 0, 0},                    // nothing asked
      {-1, 10, 0},                  // a negative start
  };
  std::vector<uint8_t> full = s.Files[0].Data;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.start);
    const auto got = Read(m1, c.start, c.size);
    ASSERT_EQ(static_cast<int64_t>(got.size()), c.expect);
    if (c.expect > 0) {
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin() + c.start));
    }
  }
}

TEST_F(Vmfs, SizeOnDiskFollowsTheAddressMode) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  struct TCase {
    const char* path;
    int64_t expect;
  };
  const TCase cases[] = {
      {"mode1.bin", 2 * MiB},           // two blocks and a hole
      {"photos/small.txt", 2 * 8192},   // two sub-blocks
      {"photos/res.txt", 2048},         // resident in its descriptor
      {"mode3.bin", 1024 * MiB},        // one pointer block's reach
      {"empty.txt", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(general.GetSizeOnDisk(files.List[static_cast<size_t>(ds.at(c.path).index)]), c.expect);
  }
}

TEST_F(Vmfs, PointerBlocksAreReadOncePerFile) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  const uint64_t before = VMFS->PointerBlockLoads;
  Read(ds.at("mode3.bin").index);
  EXPECT_EQ(VMFS->PointerBlockLoads - before, 1u);
}

TEST_F(Vmfs, CachesDoNotOutliveARebuildOfTheExtents) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  const int32_t m3 = ds.at("mode3.bin").index;
  EXPECT_EQ(Read(m3, 0, 1000).size(), 1000u);
  // The drive is described again on a store whose descriptors are gone: a
  // stale cache would still read the old file.
  PDriveInfo d = drives.Get(n);
  image.Zero(17 * MiB + 4 * MiB, static_cast<size_t>(MiB));
  VMFS->GetDriveInfo(d);
  EXPECT_TRUE(Read(m3, 0, 1000).empty());
}

TEST_F(Vmfs, DirectoriesMarkEntriesPastTheirSizeAndAreReadOnce) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = Analyse(s);
  PDriveInfo d = drives.Get(n);
  TVMFSExtent& e = d->VMFSInfo.Extents[0];
  TVMFS::TFileRecords root, photos, again;
  VMFS->DoBeforeAnalyse(d);
  VMFS->ReadDirectory(d, 0, root, e.Inodes.front());
  int64_t id = 0;
  for (const auto& r : root)
    if (r.Name == "photos") id = r.Id;
  TVMFSInode dir;
  ASSERT_TRUE(TVMFS::FindInode(e.Inodes, false, dir, id));
  VMFS->ReadDirectory(d, 0, photos, dir);
  // Four entries fit the directory's size; the fifth lies past it.
  std::vector<std::pair<std::string, bool>> got;
  for (const auto& r : photos) got.emplace_back(r.Name, r.Deleted);
  const std::vector<std::pair<std::string, bool>> want = {
      {".", false}, {"..", false}, {"small.txt", false}, {"res.txt", false}, {"gone.jpg", true}};
  EXPECT_EQ(got, want);
  // Its first sector was read: a second read (a loop in the tree) gives nothing.
  VMFS->ReadDirectory(d, 0, again, dir);
  EXPECT_TRUE(again.empty());
  VMFS->DoAfterAnalyse(d);
}

TEST_F(Vmfs, CancellingLeavesTheAnalysisPartial) {
  const TStore s = vmfsgen::MakeStore({});
  const int32_t n = AddStore(s);
  int calls = 0;
  OnAnalyseProgressChanged = [&](double) {
    if (++calls == 3) AnalyseRunning = false;
  };
  general.AnalyseSystem(n);
  OnAnalyseProgressChanged = nullptr;
  EXPECT_EQ(drives.Get(n)->Analysed, aiPartial);
  for (const TFile& f : files.List) EXPECT_NE(f.ParentCluster, FC_LOST_AND_FOUND);
  AnalyseRunning = true;
}

// The oracle: vmfs-tools' debugvmfs on the same store saved as an image.
std::string RunTool(const std::string& cmd, std::string* sha = nullptr) {
  std::string out;
  std::vector<uint8_t> bytes;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    pclose(p);
  }
  if (sha) *sha = Sha(bytes);
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(Vmfs, ListingAndContentsMatchDebugvmfs) {
  ASSERT_EQ(std::system("command -v debugvmfs > /dev/null"), 0) << "debugvmfs (vmfs-tools) is missing";
  vmfsgen::TOptions o;
  const TStore s = vmfsgen::MakeStore(o);
  char path[] = "/tmp/qm_vmfs_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_TRUE(s.Image.Save(path));
  const int32_t n = Analyse(s);
  const auto ds = Under(n, "ds");
  for (const std::string folder : {"", "photos"}) {
    SCOPED_TRACE(folder);
    std::set<std::string> theirs, ours;
    std::string text = RunTool("debugvmfs " + std::string(path) + " ls /" + folder + " 2>/dev/null");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string name = text.substr(at, end - at);
      if (name != "." && name != "..") theirs.insert(name);
      at = end == std::string::npos ? text.size() : end + 1;
    }
    for (const auto& [p, l] : ds) {
      const std::string prefix = folder.empty() ? "" : folder + "/";
      if (l.deleted || p.rfind(prefix, 0) != 0 || p.find('/', prefix.size()) != std::string::npos) continue;
      ours.insert(p.substr(prefix.size()));
    }
    EXPECT_EQ(ours, theirs);
  }
  for (const vmfsgen::TExpectedFile& f : s.Files) {
    if (f.Folder || f.Deleted || f.Path[0] == '.') continue;
    SCOPED_TRACE(f.Path);
    const std::string mine = Sha(Read(ds.at(f.Path).index));
    EXPECT_EQ(mine, Sha(f.Data));
    // The tool reads nothing of files in the second pointer-block mode, and
    // takes the two-level tree for plain pointer blocks.
    if (f.Mode == 5 || f.Mode == 4304) continue;
    std::string theirs;
    RunTool("debugvmfs " + std::string(path) + " cat /" + f.Path + " 2>/dev/null", &theirs);
    EXPECT_EQ(mine, theirs);
  }
  std::remove(path);
}

// ---------------------------------------------------------------- structures

TEST(VmfsStructures, VolumeHeaderTests) {
  struct TCase {
    int32_t version;
    int64_t sizeAt;
    bool partition, described;
  };
  const TCase cases[] = {
      {5, 512, true, true}, {6, 4096, true, true}, {3, 512, true, true},
      {0, 512, true, false}, {-2, 512, true, false},   // only the header check takes these
      {6, 512, false, false},                            // VMFS6 keeps the size at 4096
  };
  TEngineServices services;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> h(4608, 0);
    vmfsgen::Put(h, 0, 0xC001D00D, 4);
    vmfsgen::Put(h, 4, static_cast<uint32_t>(c.version), 4);
    vmfsgen::Put(h, static_cast<size_t>(c.sizeAt), 100 * MiB, 8);
    EXPECT_EQ(VMFS->IsPartition(h, 0), c.partition);
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.Drive = "none";
    EXPECT_EQ(VMFS->GetDriveInfo(&d, h, 0), c.described);
    if (c.described) {
      EXPECT_EQ(d.SectorsCount, 100 * MiB / 512);
    }
  }
  // A cut buffer is no header.
  std::vector<uint8_t> h(8, 0);
  vmfsgen::Put(h, 0, 0xC001D00D, 4);
  EXPECT_FALSE(VMFS->IsPartition(h, 0));
  EXPECT_FALSE(VMFS->IsPartition(h, 6));
}

TEST(VmfsStructures, VolumeNameFallsBackToTheShortName) {
  TEngineServices services;
  struct TCase {
    std::string ident, name, expect;
  };
  const TCase cases[] = {{"ident", "short", "ident"}, {"", "short", "short"}, {"   ", "short", "short"}};
  for (const TCase& c : cases) {
    std::vector<uint8_t> h = vmfsgen::VolumeHeader(5, 100 * MiB, c.name);
    vmfsgen::PutText(h, 46, c.ident);
    TDriveInfo d;
    d.BytesPerSector = 512;
    d.Drive = "none";
    ASSERT_TRUE(VMFS->GetDriveInfo(&d, h, 0));
    EXPECT_EQ(d.VolumeName, c.expect);
  }
}

TEST(VmfsStructures, UUIDText) {
  TVMFSUUID u{};
  EXPECT_EQ(TVMFS::UUIDToString(u, true), "");
  for (int i = 0; i < 16; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_EQ(TVMFS::UUIDToString(u, true), "/vmfs/volumes/03020100-07060504-0908-0a0b0c0d0e0f");
  EXPECT_EQ(TVMFS::UUIDToString(u, false), "/vmfs/03020100-07060504-0908-0a0b0c0d0e0f");
}

TEST(VmfsStructures, ExtentNamesSkipTakenNumbers) {
  TEngineServices services;
  TDriveInfo d;
  d.VMFSInfo.Extents.resize(4);
  d.VMFSInfo.Extents[2].Name = "datastore2";
  VMFS->NameExtents(&d, false);
  EXPECT_EQ(d.VMFSInfo.Extents[0].Name, "datastore1");
  EXPECT_EQ(d.VMFSInfo.Extents[1].Name, "datastore3");
  EXPECT_EQ(d.VMFSInfo.Extents[2].Name, "datastore2");
  EXPECT_EQ(d.VMFSInfo.Extents[3].Name, "datastore4");
}

TEST(VmfsStructures, FileSystemDescriptor) {
  struct TCase {
    uint32_t magic;
    int64_t blockSize;
    bool ok;
  };
  const TCase cases[] = {{0x2FABF15E, MiB, true}, {0x2FABF15F, MiB, true}, {0x2FABF15D, MiB, false},
                         {0x2FABF15E, 0, false}, {0x2FABF15E, -5, false}};
  for (const TCase& c : cases) {
    std::vector<uint8_t> b(512, 0);
    vmfsgen::Put(b, 0, c.magic, 4);
    vmfsgen::Put(b, 161, static_cast<uint64_t>(c.blockSize), 8);
    TVMFSExtent e;
    EXPECT_EQ(TVMFS::ParseFSDescriptor(b, e), c.ok);
  }
  TVMFSExtent e;
  EXPECT_FALSE(TVMFS::ParseFSDescriptor(std::vector<uint8_t>(100, 0), e));
}

std::vector<uint8_t> Descriptor(int v, int32_t type, int64_t id, int64_t blockCount, int32_t zla, int64_t size,
                                size_t firstZero, size_t count) {
  std::vector<uint8_t> b(v > 5 ? 8192 : 2048, 0);
  vmfsgen::Put(b, 0, 0x10C00001, 4);
  const size_t m = v > 5 ? 4096 : 512;
  vmfsgen::Put(b, m, static_cast<uint64_t>(id), 8);
  vmfsgen::Put(b, m + 12, static_cast<uint32_t>(type), 4);
  vmfsgen::Put(b, m + 20, static_cast<uint64_t>(size), 8);
  vmfsgen::Put(b, m + 28, MiB, 8);
  vmfsgen::Put(b, m + 36, static_cast<uint64_t>(blockCount), 8);
  vmfsgen::Put(b, m + 68, static_cast<uint32_t>(zla), 4);
  for (size_t k = 0; k < std::min(firstZero, count); ++k) {
    if (zla == 4305) b[(v > 5 ? 4608 : 1024) + k] = static_cast<uint8_t>(k % 255 + 1);
    else if (v > 5) vmfsgen::Put(b, 5632 + k * 8, 0x41 + k, 8);
    else vmfsgen::Put(b, 1024 + k * 4, 0x41 + k, 4);
  }
  return b;
}

TEST(VmfsStructures, FileDescriptors) {
  struct TCase {
    const char* what;
    int v;
    int32_t type;
    int64_t id, blockCount;
    int32_t zla;
    int64_t size;
    size_t filled;
    bool ok;
    size_t blocks, data;
  };
  const TCase cases[] = {
      {"56 blocks then zeros", 5, 3, 4, 1, 1, 0, 56, true, 56, 0},
      {"no blocks", 5, 3, 4, 1, 1, 0, 0, true, 0, 0},
      {"VMFS6 list", 6, 3, 4, 1, 1, 0, 320, true, 320, 0},
      {"ID 0", 5, 3, 0, 1, 1, 0, 5, false, 0, 0},
      {"type 1", 5, 1, 4, 1, 1, 0, 5, false, 0, 0},
      {"type 7", 5, 7, 4, 1, 1, 0, 5, false, 0, 0},
      {"negative count", 5, 3, 4, -1, 1, 0, 5, false, 0, 0},
      {"resident of size 10", 5, 3, 4, 1, 4305, 10, 100, true, 0, 10},
      {"resident of size 0", 5, 3, 4, 1, 4305, 0, 100, true, 0, 100},
      {"resident past its area", 5, 3, 4, 1, 4305, 5000, 1024, true, 0, 1024},
      {"VMFS6 resident of size 0", 6, 3, 4, 1, 4305, 0, 3584, true, 0, 3584},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto b = Descriptor(c.v, c.type, c.id, c.blockCount, c.zla, c.size, c.filled, c.v > 5 ? 3584 : 1024);
    TVMFSInode n;
    ASSERT_EQ(TVMFS::ParseFileDescriptor(b, 0, n, c.v), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(n.Blocks.size(), c.blocks);
    EXPECT_EQ(n.Data.size(), c.data);
  }
  // A descriptor cut by the buffer's end is not read.
  auto b = Descriptor(5, 3, 4, 1, 1, 0, 0, 0);
  TVMFSInode n;
  EXPECT_FALSE(TVMFS::ParseFileDescriptor(b, 1, n, 5));
  EXPECT_FALSE(TVMFS::ParseFileDescriptor(b, 0, n, 6));
}

TEST(VmfsStructures, DirectoryEntries) {
  struct TCase {
    const char* what;
    std::vector<uint8_t> name;
    int32_t type;
    bool ok;
  };
  const TCase cases[] = {
      {"one letter", {'a'}, 3, true},
      {"a word", {'a', 'b', 'c', 'd'}, 2, true},
      {"all zero", {}, 3, false},
      {"zero word before the last byte", {'a', 'b', 0, 0, 'c'}, 3, false},
      {"type 1", {'a'}, 1, false},
      {"type 7", {'a'}, 7, false},
  };
  for (int v : {5, 6}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " v" + std::to_string(v));
      std::vector<uint8_t> b(v > 5 ? 288 : 140, 0);
      vmfsgen::Put(b, 0, static_cast<uint32_t>(c.type), 4);
      vmfsgen::Put(b, 4, 0x44, 8);
      std::copy(c.name.begin(), c.name.end(), b.begin() + (v > 5 ? 24 : 12));
      TVMFS::TFileRecord r;
      EXPECT_EQ(TVMFS::ParseDirectoryEntry(b, 0, r, v), c.ok);
    }
  }
  TVMFS::TFileRecord r;
  EXPECT_FALSE(TVMFS::ParseDirectoryEntry(std::vector<uint8_t>(23, 3), 0, r, 5));
  // Two entries of the same type, ID and name are one record.
  TVMFS::TFileRecords list;
  TVMFS::AddUniqueRecord({3, 7, 0, false, "x"}, list);
  TVMFS::AddUniqueRecord({3, 7, 0, true, "x"}, list);
  TVMFS::AddUniqueRecord({3, 8, 0, false, "x"}, list);
  EXPECT_EQ(list.size(), 2u);
}

TEST(VmfsStructures, BlockAddresses) {
  struct TCase {
    const char* what;
    int v;
    uint64_t raw;
    int64_t index, blockSize;
    int32_t type;
    int64_t entry, item;
  };
  const TCase cases[] = {
      {"VMFS6 file block", 6, (0x00280000ULL << 32) | 0x00018001, 0, MiB, 1, 3 * 512 + 5, 0},
      {"VMFS5 file block", 5, (77u << 6) | 1, 0, MiB, 1, 77, 0},
      {"mode 7 at 10", 5, (100u << 6) | 7, 10, MiB, 7, 110, 0},
      {"mode 7 at 520", 5, (100u << 6) | 7, 520, MiB, 7, 108, 0},
      {"mode 7 with 1 GiB blocks", 5, (100u << 6) | 7, 3, 1LL << 30, 7, 100, 0},
      {"VMFS5 sub-block", 5, vmfsgen::SubBlock(5, 1000, 37), 0, MiB, 2, 1000, 37},
      {"VMFS6 sub-block", 6, vmfsgen::SubBlock(6, 200, 700), 0, MiB, 2, 200, 700},
      {"pointer block", 5, vmfsgen::PointerBlock(5000, 9), 0, MiB, 3, 5000, 9},
      {"descriptor", 5, vmfsgen::DescriptorId(12, 7), 0, MiB, 4, 12, 7},
      {"second pointer block", 5, vmfsgen::Pointer2Block(300, 20), 0, MiB, 5, 300, 20},
      {"hole", 5, 0, 0, MiB, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> list(static_cast<size_t>(c.index + 1), 0);
    list.back() = static_cast<int64_t>(c.raw);
    const TVMFS::TBlockItem b = TVMFS::DecodeBlockAddress(c.v, list, c.index, c.blockSize);
    EXPECT_EQ(b.BlockType, c.type);
    EXPECT_EQ(b.Entry, c.entry);
    EXPECT_EQ(b.Item, c.item);
  }
  const TVMFS::TBlockItem out = TVMFS::DecodeBlockAddress(5, {0x41}, 1, MiB);
  EXPECT_EQ(out.BlockType, 0);
}

TEST(VmfsStructures, ItemPositionsAreSixtyFourBit) {
  TVMFSSystemFile f;
  f.Header = {16, 1, 0x10000, 8192, 16 * 8192 + 1024, 0, 20000};
  const int64_t p = TVMFS::GetItemPosition(5, f, {2, 19999, 3});
  EXPECT_EQ(p, 0x10000 + (319987 / 16) * int64_t{132096} + 1024 + (319987 % 16) * 8192);
  EXPECT_GT(p, int64_t{1} << 31);
  f.Header.ItemsPerBitmapEntry = 0;
  EXPECT_EQ(TVMFS::GetItemPosition(5, f, {2, 1, 1}), -1);
}

TEST(VmfsStructures, LostNamesAndContent) {
  TEngineServices services;
  TDriveInfo d;
  d.VMFSInfo.Extents.resize(1);
  d.VMFSInfo.Extents[0].IDs = {{44, 12}, {48, 7}};
  d.VMFSInfo.Extents[0].Name = "ds";
  EXPECT_EQ(VMFS->GetLostAndFoundName(&d, 12, false), "ds_00012");
  EXPECT_EQ(VMFS->GetLostAndFoundName(&d, 123456, false), "23456");
  d.VMFSInfo.Extents[0].Name = "";
  EXPECT_EQ(VMFS->GetLostAndFoundName(&d, 7, true), "datastore1_00007");
  TVMFSInode a, b;
  a.Size = b.Size = 10;
  a.Blocks = b.Blocks = {1, 2};
  EXPECT_TRUE(TVMFS::SameContent(a, b));
  b.Blocks = {1, 3};
  EXPECT_FALSE(TVMFS::SameContent(a, b));
  a.Blocks.clear();
  b.Blocks.clear();
  a.Data = b.Data = {1, 2, 3};
  EXPECT_TRUE(TVMFS::SameContent(a, b));
  a.Data.clear();
  b.Data.clear();
  EXPECT_FALSE(TVMFS::SameContent(a, b));
}

}  // namespace

}  // namespace qmt_vmfs_test
