// The steps readers share: a found file's fragment list, and the listing of
// a directory block the partition search met on an inode file system.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "engine/e_uFileFragments.h"
#include "engine/e_uPartRecRecords.h"
#include "engine/e_uServices.h"

namespace qmt_shared_reader_steps_test {

namespace {

struct TRun {
  int64_t first, count, blockBytes;  // blockBytes 0: count is in sectors
};

TEST(FileFragments, RunsBecomeFragmentsCutAtTheFilesEnd) {
  struct Frag {
    int64_t drive, file, count;
  };
  const struct {
    const char* name;
    int64_t size;
    std::vector<TRun> runs;
    std::vector<Frag> want;
  } cases[] = {
      {"a run that continues the last one joins it", 4096, {{100, 4, 0}, {104, 4, 0}}, {{100, 0, 8}}},
      {"holes join holes, not data", 4096, {{-1, 2, 0}, {-1, 2, 0}, {10, 4, 0}}, {{-1, 0, 4}, {10, 4, 4}}},
      {"the last run is cut at the file's last sector", 1000, {{50, 8, 0}}, {{50, 0, 2}}},
      // Extents past the file's end (a fork's preallocated blocks) add no
      // fragment, empty or not.
      {"runs past the end add nothing", 512, {{7, 1, 0}, {90, 0, 0}, {95, 3, 0}}, {{7, 0, 1}}},
      {"an empty run in the middle is passed over", 2048, {{7, 2, 0}, {30, 0, 0}, {40, 2, 0}}, {{7, 0, 2}, {40, 2, 2}}},
      // A block count from a damaged extent saturates instead of wrapping
      // to a small or negative length.
      {"a hostile block count saturates", 8192, {{0, INT64_MAX / 2, 4096}}, {{0, 0, 16}}},
      {"blocks of 4 KiB are 8 sectors", 10000, {{800, 1, 4096}, {900, 2, 4096}}, {{800, 0, 8}, {900, 8, 12}}},
      {"no sectors, no fragments", 0, {{1, 1, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFileFragments got;
    FillFileFragments(got, c.size, 512, [&](TFragmentList& l) {
      for (const TRun& r : c.runs)
        if (!(r.blockBytes ? l.AddBlocks(r.first, r.count, r.blockBytes) : l.Add(r.first, r.count))) break;
    });
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].FirstSectorInDrive, c.want[i].drive) << i;
      EXPECT_EQ(got[i].FirstSectorInFile, c.want[i].file) << i;
      EXPECT_EQ(got[i].SectorCount, c.want[i].count) << i;
    }
  }
}

TEST(FileFragments, SkippedSectorsLeaveAGapAndAFailedWalkLeavesNothing) {
  TFileFragments got;
  FillFileFragments(got, 4 * 512, 512, [](TFragmentList& l) {
    l.Add(10, 1);
    l.Skip(1);  // data kept inside a metadata record
    l.Add(12, 2);
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].FirstSectorInFile, 2);
  FillFileFragments(got, 4 * 512, 512, [](TFragmentList& l) {
    l.Add(10, 1);
    throw std::bad_alloc();
  });
  EXPECT_TRUE(got.empty());
}

// ----------------------------------------------------------- directory blocks

struct Entry {
  uint32_t Inode = 0;
  bool Deleted = false;
  enum TType { ftUnknown, ftRegular, ftDirectory } FileType = ftUnknown;
  std::string FileName;
};
struct Record {
  int64_t SectorNumber = 0;
  bool Added = false;
  std::vector<Entry> DirectoryEntries;
};

// A volume of its own for each case, with the analysis running.
struct Volume {
  TEngineServices services;
  int32_t n = -1;
  bool wasRunning = AnalyseRunning;
  Volume() {
    TDriveInfo d;
    d.Drive = "volume";
    d.FirstSector = 1000;
    d.SectorsCount = 5000;
    n = services.drives().Add(d);
    AnalyseRunning = true;
  }
  ~Volume() { AnalyseRunning = wasRunning; }
  // The entries listed under folder 11, in order, with L or D, and "0"
  // after a file listed empty because its size is no longer recorded.
  std::string Listing() {
    std::string s;
    for (const TFile& f : services.files().List)
      if (f.ParentCluster == 11)
        s += f.FileInfo.strName + (f.FileInfo.blnDeleted ? ":D" : ":L") +
             (f.FileInfo.DataGone == dgSizeNotRecorded ? "0 " : " ");
    return s;
  }
};

// Folder 11 at sector 1200: a file, a folder, an entry naming the folder
// itself, and an entry whose inode cannot be read.
Record Block() {
  Record r;
  r.SectorNumber = 1200;
  r.DirectoryEntries = {{11, false, Entry::ftDirectory, "."},
                        {2, false, Entry::ftDirectory, ".."},
                        {12, false, Entry::ftRegular, "a.jpg"},
                        {13, false, Entry::ftDirectory, "sub"},
                        {11, false, Entry::ftDirectory, "loop"},
                        {99, false, Entry::ftRegular, "gone.txt"}};
  return r;
}

TPartRecInodeHooks Hooks(bool owns, bool folderFree) {
  TPartRecInodeHooks h;
  h.OwnsBlock = [owns](PDriveInfo, int64_t rel, uint32_t self) { return owns && rel == 200 && self == 11; };
  h.IsInodeFree = [folderFree](PDriveInfo, bool, uint32_t n) { return n == 11 && folderFree; };
  h.Describe = [](PDriveInfo, uint32_t n, TFileInfo& info) {
    if (n == 99) return false;
    info.FirstCluster = n;
    info.aSize = n == 12 ? 7000 : 0;
    return true;
  };
  return h;
}

TEST(PartRecDirectoryBlock, ListsEntriesWithTheDeletedRule) {
  const struct {
    const char* name;
    bool check, owns, folderFree;
    std::string want;
  } cases[] = {
      // A folder never lists itself; an unreadable inode's entry is deleted,
      // and listed empty with the reason.
      {"checked, live folder", true, true, false, "a.jpg:L sub:L gone.txt:D0 "},
      {"checked, folder inode freed", true, true, true, "a.jpg:D sub:D gone.txt:D0 "},
      {"checked, block not the folder's", true, false, false, ""},
      {"unchecked: a deleted folder's block", false, false, false, "a.jpg:D sub:D gone.txt:D0 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Volume v;
    Record r = Block();
    AddPartRecDirectoryBlock(v.n, r, c.check, 2, Hooks(c.owns, c.folderFree));
    EXPECT_EQ(v.Listing(), c.want);
    EXPECT_EQ(r.Added, !c.want.empty());
  }
}

TEST(PartRecDirectoryBlock, AStaleCopyListsNothingTwice) {
  Volume v;
  Record r = Block(), copy = Block();
  AddPartRecDirectoryBlock(v.n, r, false, 2, Hooks(false, false));
  AddPartRecDirectoryBlock(v.n, copy, false, 2, Hooks(false, false));
  EXPECT_EQ(v.Listing(), "a.jpg:D sub:D gone.txt:D0 ");
}

}  // namespace

}  // namespace qmt_shared_reader_steps_test
