#include "preview/uFirstCluster.h"

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "filesystems/windows/fat/e_uFAT.h"

std::function<int(TFile& AFile, bool ADontShow, bool AChangePreview)> OnShowChangeFirstCluster;

bool CanChangeFirstCluster(int32_t AFileNumber) {
  try {
    TFile* f = Files ? Files->Get(AFileNumber) : nullptr;
    if (!f || f->FileInfo.blnFolder || !Drives || !FAT) return false;
    PDriveInfo d = Drives->Get(f->FileInfo.aDriveNumber);
    if (!d || d->FileSystem != fsFAT32) return false;
    FAT->ChangeFileFirstCluster(f->FileInfo);
    return f->FileInfo.FirstClusters.size() > 1;
  } catch (...) {
    return false;
  }
}

int ShowChangeFirstCluster(TFile& AFile, bool ADontShow, bool AChangePreview) {
  try {
    return OnShowChangeFirstCluster ? OnShowChangeFirstCluster(AFile, ADontShow, AChangePreview) : 0;
  } catch (...) {
    return 0;
  }
}
