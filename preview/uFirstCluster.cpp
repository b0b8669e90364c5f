#include "preview/uFirstCluster.h"

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"

std::function<int(TFile& AFile, bool ADontShow, bool AChangePreview)> OnShowChangeFirstCluster;

bool CanChangeFirstCluster(int32_t AFileNumber) {
  TFile* f = Files ? Files->Get(AFileNumber) : nullptr;
  if (!f || f->FileInfo.blnFolder || !Drives) return false;
  PDriveInfo d = Drives->Get(f->FileInfo.aDriveNumber);
  if (!d) return false;
  // The reader settles the candidates as it does before a save; only a
  // reader that can lose a first cluster (FAT32's high word) has the step.
  const TFileSystemReader& r = Drives->Readers[d->FileSystem];
  if (!r.BeforeRecovery) return false;
  r.BeforeRecovery(*d, f->FileInfo);
  return f->FileInfo.FirstClusters.size() > 1;
}

int ShowChangeFirstCluster(TFile& AFile, bool ADontShow, bool AChangePreview) {
  return OnShowChangeFirstCluster ? OnShowChangeFirstCluster(AFile, ADontShow, AChangePreview) : 0;
}
