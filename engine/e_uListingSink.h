#pragma once
// A volume's files for a caller other than the analysis (the RAID search
// scoring a layout, a root-folder view): the reader's own tree walk hands
// each file here instead of adding it to the found files, so that a listing
// and an analysis walk the tree the same way. The walk leaves the
// analysis's bookkeeping alone while it lists.
#include <cstdint>

#include "engine/e_uTypes.h"

class TListingSink {
 public:
  // The walk runs as an analysis does, whether or not one is running: it
  // ends when the running flag is cleared or when the caller says stop.
  TListingSink(PDriveInfo ADrive, TFileArray& AResult, bool ARootOnly, const TOnFilesGotten& AOnFilesGotten)
      : FDrive(ADrive), FResult(AResult), FRootOnly(ARootOnly), FOnFilesGotten(AOnFilesGotten),
        FWasRunning(AnalyseRunning) {
    AnalyseRunning = true;
  }
  // A stop asked for while the listing ran stands; a listing made outside
  // an analysis leaves none running.
  ~TListingSink() { AnalyseRunning = FWasRunning && AnalyseRunning; }
  TListingSink(const TListingSink&) = delete;
  TListingSink& operator=(const TListingSink&) = delete;

  // Takes a file found in folder AParent; false once the walk is to end.
  bool Take(const TFileInfo& AInfo, int64_t AParent) {
    TFile f;
    f.ParentCluster = AParent;
    f.FileInfo = AInfo;
    FResult.push_back(f);
    if (FOnFilesGotten) FOnFilesGotten(FDrive, TFileArray{f}, FStopped);
    return !Stopped();
  }
  // The root folder's files alone: the walk descends nowhere.
  bool RootOnly() const { return FRootOnly; }
  bool Stopped() const { return FStopped || !AnalyseRunning; }

 private:
  PDriveInfo FDrive;
  TFileArray& FResult;
  bool FRootOnly;
  const TOnFilesGotten& FOnFilesGotten;
  bool FWasRunning;
  bool FStopped = false;
};
