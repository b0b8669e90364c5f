/*
 * Puts the engine's global state in place around each test and turns its found-file list into
 * something a test can check. A test registers an image as a volume or a disk, and once entries
 * are in the list it looks them up by path through Listing and hands an entry's index to DataSha
 * to compare content. SearchTest adds its own search settings on top and undoes them before the
 * base tear-down.
 */
#include "tests/support/engine_test.h"

#include <filesystem>

#include "engine/uFunctions.h"
#include "tests/support/testkit.h"

namespace testkit {

void EngineTest::SetUp() {
  AnalyseRunning = true;
}

void EngineTest::TearDown() {
  AnalyseRunning = false;
  SetProcessMessagesHook(nullptr);
}

int32_t EngineTest::AddVolumeImage(const std::string& path, int32_t bytesPerSector) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  TDriveInfo d;
  d.Drive = path;
  d.BytesPerSector = bytesPerSector;
  // A failed size query gives a drive of 0 sectors rather than an error, and a partial last sector
  // is dropped: 1300 bytes at 512 per sector count as 2.
  d.SectorsCount = ec ? 0 : static_cast<int64_t>(size) / bytesPerSector;
  d.DriveTypes = {dtVolume, dtMounted};
  return drives.Add(d);
}

int32_t EngineTest::AddDiskImage(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  TDriveInfo d;
  d.Drive = path;
  d.BytesPerSector = 512;
  d.SectorsCount = ec ? 0 : static_cast<int64_t>(size) / 512;
  d.DriveTypes = {dtPhysical};
  return drives.Add(d);
}

void SearchTest::SetUp() {
  EngineTest::SetUp();
  // The copy must be taken before the two fields change, or TearDown would put the test's own
  // values back.
  saved_ = AnalyseSettings;
  AnalyseSettings.FullAnalyse = true;
  AnalyseSettings.SearchTargets = targets_;
}

void SearchTest::TearDown() {
  AnalyseSettings = saved_;
  EngineTest::TearDown();
}

std::map<std::string, TListed> EngineTest::Listing(int32_t drive, bool deletedFoldersName) const {
  std::map<int64_t, std::string> folderPath{{FC_ROOT, ""}};
  std::map<int64_t, bool> namedByLive;
  const auto pathOf = [&](const TFile& f) {
    auto it = folderPath.find(f.ParentCluster);
    const std::string parent = it == folderPath.end() ? "?" + std::to_string(f.ParentCluster) : it->second;
    return parent.empty() ? f.FileInfo.strName : parent + "/" + f.FileInfo.strName;
  };
  // Each pass names the folders whose parents are known; a chain of folders
  // listed deepest first needs as many passes as it is deep.
  for (size_t pass = 0; pass <= files.List.size(); ++pass) {
    // With folder b (cluster 20, parent 10) listed before a (cluster 10, under the root), the
    // first pass names only a, the second gives b the path a/b, and the third changes nothing and
    // ends the loop.
    bool changed = false;
    for (const TFile& f : files.List) {
      const TFileInfo& fi = f.FileInfo;
      if (fi.aDriveNumber != drive || !fi.blnFolder || fi.FirstCluster == FC_ROOT) continue;
      if (fi.blnDeleted && !deletedFoldersName) continue;
      if (!folderPath.count(f.ParentCluster)) continue;
      // The first name a folder gets stays (a folder linked inside itself
      // would otherwise grow its path on every pass), but a live folder
      // takes the cluster over from a deleted one.
      auto named = namedByLive.find(fi.FirstCluster);
      if (named != namedByLive.end() && (named->second || fi.blnDeleted)) continue;
      folderPath[fi.FirstCluster] = pathOf(f);
      namedByLive[fi.FirstCluster] = !fi.blnDeleted;
      changed = true;
    }
    if (!changed) break;
  }
  std::map<std::string, TListed> out;
  for (size_t i = 0; i < files.List.size(); ++i) {
    const TFileInfo& fi = files.List[i].FileInfo;
    if (fi.aDriveNumber != drive || fi.FirstCluster == FC_ROOT) continue;
    // Entries that share a path collapse into one, the later in the list replacing the earlier.
    out[pathOf(files.List[i])] = {fi.blnFolder, fi.blnDeleted, fi.aSize, fi.TimeStamp.dtModified,
                                  static_cast<int32_t>(i)};
  }
  return out;
}

std::vector<int32_t> EngineTest::SubDrivesOf(int32_t disk, TFileSystem fs) {
  std::vector<int32_t> out;
  for (int32_t s : drives.Get(disk)->SubDrives)
    if (drives.Get(s)->FileSystem == fs) out.push_back(s);
  return out;
}

std::string EngineTest::DataSha(int32_t index) {
  // The index must be a position in the found-file list, as Listing stores it; the default -1 of
  // TListed is not one.
  TFile f = files.List[static_cast<size_t>(index)];
  std::vector<uint8_t> data;
  general.GetFileData(data, f, 0, f.FileInfo.aSize);
  return Sha256(data.data(), data.size());
}

}  // namespace testkit
