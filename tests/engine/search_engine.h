#pragma once
// The engine services a full analysis with the partition search needs, a
// disk held in memory, and the disk with lost partitions made by the
// standard tools, for the tests of the search and of its readers.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/support/memory_disk.h"
#include "tests/support/testkit.h"

namespace searchkit {

// The engine services a full analysis needs, pointed to by the globals.
struct TSearchEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TFAT& fat = services.fat();
  TexFAT& exfat = services.exfat();
  TNTFS& ntfs = services.ntfs();
  TExtX& ext = services.extx();
  TPartitionsInfo& parts = services.partitions();
  TAnalyseSettings saved = AnalyseSettings;
  // A disk held in memory, read through the virtual-disk seam.
  std::vector<uint8_t> image;

  TSearchEngine() {
    AnalyseRunning = true;
    AnalyseSettings.FullAnalyse = true;
    AnalyseSettings.SearchTargets = (1u << stFAT) | (1u << stExFAT) | (1u << stNTFS);
    general.CompositeReaders.VM = testkit::MemoryDisk(image, testkit::TPastEnd::Zeros);
  }
  ~TSearchEngine() {
    AnalyseSettings = saved;
  }
  // The in-memory disk as a drive of the list.
  // Sectors past the image read as zeros.
  int32_t AddMemoryDisk(int64_t sectors, bool physical = true) {
    TDriveInfo d;
    d.Drive = "memory";
    d.SectorsCount = sectors;
    d.BytesPerSector = 512;
    d.DriveTypes = {dtVM, physical ? dtPhysical : dtVolume};
    return drives.Add(d);
  }
  void Put(int64_t sector, const std::vector<uint8_t>& bytes) {
    const size_t at = static_cast<size_t>(sector * 512);
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
  }
  TBytesView At(int64_t sector) const { return TBytesView(image.data() + sector * 512, 512); }
  std::vector<TFileSystem> SubSystems(int32_t n) const {
    std::vector<TFileSystem> out;
    for (int32_t s : drives.Get(n)->SubDrives) out.push_back(drives.Get(s)->FileSystem);
    return out;
  }
  // "dir/name" of every found entry of a drive, with the entry.
  std::map<std::string, const TFile*> Paths(int32_t drive) const {
    std::map<int64_t, std::string> folders;
    std::map<std::string, const TFile*> out;
    for (int pass = 0; pass < 8; ++pass)
      for (const TFile& f : files.List) {
        if (f.FileInfo.aDriveNumber != drive || (f.ParentCluster < 0 && f.ParentCluster != FC_ROOT)) continue;
        std::string path = f.FileInfo.strName;
        if (f.ParentCluster != FC_ROOT) {
          auto it = folders.find(f.ParentCluster);
          if (it == folders.end()) continue;
          path = it->second + "/" + path;
        }
        if (f.FileInfo.blnFolder) folders[f.FileInfo.FirstCluster] = path;
        out[path] = &f;
      }
    return out;
  }
  std::string Sha(const TFile& f) {
    std::vector<uint8_t> data;
    TFile copy = f;
    general.GetFileData(data, copy, 0, f.FileInfo.aSize);
    return testkit::Sha256(data.data(), data.size());
  }
};

// count sectors of an image from sector first (all of it by default), in
// one read: a disk image of tens of MiB is read often here.
inline std::vector<uint8_t> ReadImage(const std::string& path, int64_t first = 0, int64_t count = -1) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(0, std::ios::end);
  const int64_t size = static_cast<int64_t>(f.tellg());
  const int64_t from = std::min(first * 512, std::max<int64_t>(size, 0));
  const int64_t n = count < 0 ? size - from : std::min(count * 512, size - from);
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(n, 0)));
  f.seekg(from);
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

inline std::string LostParts() {
  return testkit::Fixture("lost_parts", "bash " + testkit::SourcePath("tests/fixtures/make_lost_parts.sh") +
                                             " \"$OUT\"");
}

inline std::vector<int64_t> Starts(const std::string& dir) {
  std::ifstream in(dir + "/starts");
  std::vector<int64_t> out;
  for (int64_t s; in >> s;) out.push_back(s);
  return out;
}

struct TWant {
  int part;
  std::string sha, path;
};
inline std::vector<TWant> Manifest(const std::string& dir) {
  std::ifstream in(dir + "/manifest");
  std::vector<TWant> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    TWant w;
    std::string part;
    std::getline(s, part, '\t');
    std::getline(s, w.sha, '\t');
    std::getline(s, w.path, '\t');
    w.part = std::stoi(part);
    out.push_back(w);
  }
  return out;
}

}  // namespace searchkit
