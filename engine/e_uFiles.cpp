#include "engine/e_uFiles.h"

#include <algorithm>

#include "engine/e_uDrives.h"

TFiles* Files = nullptr;

void TFiles::ClearInfo(TFileInfo& AFile, int32_t ADriveNumber) {
  AFile = TFileInfo{};
  AFile.aDriveNumber = ADriveNumber;
}

static void AddToParentIndex(TDriveInfo& drive, int64_t parent, int64_t fileNumber) {
  auto& idx = drive.ParentClusters;
  auto it = std::lower_bound(idx.begin(), idx.end(), parent,
                             [](const TParentClusterInfo& e, int64_t v) { return e.Number < v; });
  if (it == idx.end() || it->Number != parent) it = idx.insert(it, TParentClusterInfo{parent, {}});
  it->Files.push_back(fileNumber);
}

int32_t TFiles::Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool& RamFull,
                    bool CanIncFoundCount) {
  RamFull = false;
  try {
    if (OnCanBeAdded && !OnCanBeAdded(AFileInfo)) return -1;
    TFile f;
    f.ParentCluster = ParentCluster;
    f.FileInfo = AFileInfo;
    f.FileInfo.DefaultSize = f.FileInfo.aSize;
    try {
      List.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
      RamFull = true;
      return -1;
    }
    const int32_t n = Count() - 1;
    if (Drives) {
      if (PDriveInfo d = Drives->Get(AFileInfo.aDriveNumber)) {
        AddToParentIndex(*d, ParentCluster, n);
        if (AFileInfo.blnFolder) d->FileFirstClusters.push_back(AFileInfo.FirstCluster);
      }
    }
    if (CanIncFoundCount) ++FoundCount;
    if (OnAdded) OnAdded(n);
    return n;
  } catch (...) {
    return -1;
  }
}

int32_t TFiles::Add(const TFileInfo& AFileInfo, int64_t ParentCluster, bool CanIncFoundCount) {
  bool ramFull = false;
  return Add(AFileInfo, ParentCluster, ramFull, CanIncFoundCount);
}
