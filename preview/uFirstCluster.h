#pragma once
// What the previews ask of the file's reader, through the reader table,
// about deleted files whose first cluster has several candidates (FAT32): whether the user may choose another,
// and the dialog that lets them.
#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"

// True only for a file (not a folder) whose candidates, computed now by its
// drive's reader, number more than one.
bool CanChangeFirstCluster(int32_t AFileNumber);
// Shows the first-cluster dialog through the installed hook; its modal
// result, 0 when no dialog is installed.
int ShowChangeFirstCluster(TFile& AFile, bool ADontShow, bool AChangePreview);
// The dialog installs itself here.
extern std::function<int(TFile& AFile, bool ADontShow, bool AChangePreview)> OnShowChangeFirstCluster;
