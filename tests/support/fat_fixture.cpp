/*
 * Supplies FAT tests with an image, the list of what it should hold, and an engine to read it
 * with. A script run produces the image, and its manifest is parsed into expected entries. TEngine
 * sets the program-wide flags for its lifetime, registers the image as a volume, and then gives
 * the path and content of found entries for comparison with the manifest.
 */
#include "tests/support/fat_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "tests/support/testkit.h"

namespace testkit {

std::string FatImage(int bits, int sectorSize) {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/fat";
  Run("bash " + SourcePath("tests/fixtures/make_fat.sh") + " " + dir + " " + std::to_string(bits) + " " +
      std::to_string(sectorSize));
  return dir + "/fat" + std::to_string(bits) + "_" + std::to_string(sectorSize) + ".img";
}

std::vector<TManifestLine> FatManifest(int bits, int sectorSize) {
  std::string img = FatImage(bits, sectorSize);
  // Swaps the four characters of ".img" for the manifest's ending, so fat16_512.img leads to
  // fat16_512.manifest.
  std::ifstream in(img.substr(0, img.size() - 4) + ".manifest");
  std::vector<TManifestLine> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    TManifestLine m;
    std::string state, size, mtime;
    std::getline(s, state, '\t');
    std::getline(s, size, '\t');
    std::getline(s, m.Sha256, '\t');
    std::getline(s, m.Path, '\t');
    std::getline(s, mtime, '\t');
    m.State = state.empty() ? '?' : state[0];
    // An empty or non-numeric size or time makes stoll throw, so a malformed line stops the test
    // instead of passing as 0.
    m.Size = std::stoll(size);
    m.MTime = std::stoll(mtime);
    out.push_back(m);
  }
  return out;
}

TEngine::TEngine() {
  // The images' times were written in UTC; found times are local.
  setenv("TZ", "UTC", 1);
  tzset();
  AnalyseRunning = true;
  RecoveryRunning = true;
  AnalyseSettings = {};
}

TEngine::~TEngine() {
  AnalyseRunning = false;
  RecoveryRunning = false;
  OnAnalyseProgressChanged = nullptr;
  OnRecoveryProgressChanged = nullptr;
  OnRecoveryProgressAdded = nullptr;
}

int32_t TEngine::AddImage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  TDriveInfo d;
  d.Drive = path;
  d.SectorsCount = st.st_size / 512;
  d.DriveTypes.Include(dtMounted);
  const int32_t n = drives.Add(d);
  return fat.RecogniseVolume(drives.Get(n)) ? n : -1;
}

std::string TEngine::PathOf(const TFile& f) const {
  std::string path = f.FileInfo.strName;
  int64_t parent = f.ParentCluster;
  // The cap of 64 levels ends the walk when damaged folders are their own ancestors.
  for (int depth = 0; depth < 64 && parent != FC_ROOT; ++depth) {
    const TFile* dir = nullptr;
    for (const TFile& g : files.List)
      if (g.FileInfo.blnFolder && g.FileInfo.aDriveNumber == f.FileInfo.aDriveNumber && g.FileInfo.FirstCluster == parent)
        dir = &g;
    // Names found so far are kept: c.txt in sub, whose parent cluster 5 matches no folder, gives
    // "<orphan 5>/sub/c.txt".
    if (!dir) return "<orphan " + std::to_string(parent) + ">/" + path;
    path = dir->FileInfo.strName + "/" + path;
    parent = dir->ParentCluster;
  }
  return path;
}

std::vector<uint8_t> TEngine::ReadAll(TFile& f) {
  std::vector<uint8_t> all, piece;
  while (static_cast<int64_t>(all.size()) < f.FileInfo.aSize) {
    // The offset is the number of bytes gathered so far, so a short piece is continued where it
    // ended; an empty one stops the loop and leaves the result shorter than aSize.
    general.GetFileData(piece, f, static_cast<int64_t>(all.size()), 0x20000);
    if (piece.empty()) break;
    all.insert(all.end(), piece.begin(), piece.end());
  }
  return all;
}

}  // namespace testkit
