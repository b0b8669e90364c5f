// A FAT32 card image (mkfs.vfat, mcopy, mdel) and an NTFS volume image
// (make_ntfs.sh) are mounted and analysed, the analysis is saved, both
// images are removed, and fresh engine services load the file: the found
// files come back as they were listed, the images come back as drives, and
// not one sector is read. The file is also walked by the independent checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "output/uSaveAnalysisInfo.h"
#include "tests/filesystems/windows/ntfs/ntfs_support.h"
#include "tests/support/fat_fixture.h"
#include "tests/support/testkit.h"

namespace qmt_images_round_trip_test {

namespace {

// Every found entry but the drives' roots: drive caption, folder path,
// name, size, flags and times, in list order.
std::vector<std::string> Listing(TDrives& drives, TFiles& files) {
  std::map<std::pair<int32_t, int64_t>, size_t> folders;
  for (size_t i = 0; i < files.List.size(); ++i) {
    const TFileInfo& f = files.List[i].FileInfo;
    if (f.blnFolder) folders.emplace(std::make_pair(f.aDriveNumber, f.FirstCluster), i);
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < files.List.size(); ++i) {
    const TFile& e = files.List[i];
    const TFileInfo& f = e.FileInfo;
    if (TFiles::IsRootDir(f)) continue;
    std::string path = f.strName;
    int64_t parent = e.ParentCluster;
    for (int depth = 0; depth < 64 && parent != FC_ROOT; ++depth) {
      auto it = folders.find({f.aDriveNumber, parent});
      if (it == folders.end()) break;
      const TFile& dir = files.List[it->second];
      path = dir.FileInfo.strName + "/" + path;
      if (dir.ParentCluster == parent) break;
      parent = dir.ParentCluster;
    }
    const TDriveInfo* d = drives.Get(f.aDriveNumber);
    // Times travel to the millisecond.
    auto ms = [](double t) { return std::llround(t * 86400000.0); };
    std::ostringstream s;
    s << (d ? d->Caption : "?") << "|" << path << "|" << f.aSize << "|" << f.blnFolder << f.blnDeleted
      << f.aDeepAnalyse << f.Atributes.blnReadOnly << f.Atributes.blnHidden << f.Atributes.blnSystem
      << f.Atributes.blnArchive << f.Atributes.blnCompressed << "|" << ms(f.TimeStamp.dtCreated) << "|"
      << ms(f.TimeStamp.dtModified) << "|" << ms(f.TimeStamp.dtAccessed) << "|" << f.FirstCluster << "|"
      << f.DataStartingSector;
    out.push_back(s.str());
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// The lines of one list that the other lacks, a few of each, for the message.
std::string Difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string out;
  auto missing = [&](const std::vector<std::string>& x, const std::vector<std::string>& y, const char* tag) {
    int shown = 0;
    for (const std::string& l : x)
      if (std::find(y.begin(), y.end(), l) == y.end() && shown++ < 3) out += std::string(tag) + l.substr(0, 300) + "\n";
  };
  missing(a, b, "only before: ");
  missing(b, a, "only after: ");
  return out + "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

std::string Check(const std::string& path) {
  return testkit::Capture("python3 " + testkit::SourcePath("tests/fixtures/dai_check.py") + " " +
                          testkit::ShellQuote(path) + " || echo CHECK-FAILED");
}

TEST(AnalysisImages, SavedAnalysisLoadsWithoutTheImagesAndReadsNoSector) {
  const std::string dir = testkit::TempDir("img");
  const std::string fatSource = testkit::FatImage(32, 512);
  const std::string ntfsSource = ntfstest::Fixture() + "/ntfs.img";
  ASSERT_FALSE(fatSource.empty());
  const std::string card = dir + "/card.img", volume = dir + "/volume.img";
  std::filesystem::copy_file(fatSource, card);
  std::filesystem::copy_file(ntfsSource, volume);
  const std::string saved = dir + "/analysis.dai", again = dir + "/again.dai";

  std::vector<std::string> before, captions;
  {
    TEngineServices services;
    TDrives& drives = services.drives();
    for (const std::string& image : {card, volume}) {
      const int32_t n = drives.Mount(image, false);
      ASSERT_GE(n, 0) << image;
      AnalyseRunning = true;
      services.general().AnalyseSystem(n);
    }
    AnalyseRunning = false;
    before = Listing(drives, services.files());
    ASSERT_GT(before.size(), 10u);
    for (int32_t n = 0; n < drives.Count(); ++n) captions.push_back(drives.Get(n)->Caption);

    TSaveAnalysisInfo info;
    ASSERT_TRUE(info.Save(saved, true));
    const std::string dump = Check(saved);
    ASSERT_EQ(dump.find("CHECK-FAILED"), std::string::npos) << dump;
    const std::vector<std::string> lines = Lines(dump);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'D'; }),
              drives.Count());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == 'F'; }),
              static_cast<long>(services.files().List.size()));

    // Loaded in the run that saved it, each drive replaces itself, and a
    // second save holds the same entries.
    ASSERT_TRUE(info.Load(saved, true));
    for (const auto& a : info.LastDrivesAdded()) {
      EXPECT_TRUE(a.Replaced);
      EXPECT_EQ(a.OldNumber, a.NewNumber);
    }
    EXPECT_EQ(drives.Count(), static_cast<int32_t>(captions.size()));
    ASSERT_TRUE(info.Save(again, true));
    std::vector<std::string> first = Lines(dump), second = Lines(Check(again));
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    EXPECT_TRUE(first == second) << Difference(first, second);
    AnalyseSettings.FullAnalyse = false;
  }
  std::filesystem::remove(card);
  std::filesystem::remove(volume);

  TEngineServices services;
  TDrives& drives = services.drives();
  TSaveAnalysisInfo info;
  std::string message;
  info.ShowMessage = [&](const std::string& t, bool) { message = t; };
  ASSERT_TRUE(info.Load(saved, true));
  AnalyseSettings.FullAnalyse = false;
  EXPECT_EQ(services.general().DeviceReads, 0u);
  EXPECT_EQ(services.general().DeviceOpens, 0u);
  ASSERT_EQ(drives.Count(), static_cast<int32_t>(captions.size()));
  for (int32_t n = 0; n < drives.Count(); ++n) {
    EXPECT_EQ(drives.Get(n)->Caption, captions[static_cast<size_t>(n)]);
    EXPECT_TRUE(drives.Get(n)->DriveTypes.Has(dtMounted));
    EXPECT_NE(message.find(captions[static_cast<size_t>(n)]), std::string::npos) << message;
  }
  const std::vector<std::string> after = Listing(drives, services.files());
  EXPECT_TRUE(after == before) << Difference(before, after);
}

}  // namespace

}  // namespace qmt_images_round_trip_test
