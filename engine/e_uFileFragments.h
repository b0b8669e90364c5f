#pragma once
// A found file's fragments: where its sectors lie in the drive, run by run
// in file order. Each reader walks its own runs (extents, block lists,
// cluster chains); the step that turns them into fragments is this one.
#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"

class TFragmentList {
 public:
  // AFileSize bytes in sectors of ABytesPerSector: no fragment reaches past
  // the file's last sector.
  TFragmentList(TFileFragments& AResult, int64_t AFileSize, int64_t ABytesPerSector);
  // A run of ASectors sectors from drive sector AFirst; -1: a hole the file
  // reads as zeros. The run is cut at the file's end and joins the fragment
  // before it where it continues it; a run that adds no sector adds no
  // fragment. False once the file is covered.
  bool Add(int64_t AFirst, int64_t ASectors);
  // A run of ACount blocks of ABlockBytes each; the product of counts read
  // from disk saturates instead of overflowing.
  bool AddBlocks(int64_t AFirst, int64_t ACount, int64_t ABlockBytes);
  // File sectors that lie in no sector of their own (data kept inside a
  // metadata record): passed over, the next run starts after them.
  void Skip(int64_t ASectors);
  bool Full() const { return FDone >= FTotal; }
  int64_t BytesPerSector() const { return FBps; }

 private:
  TFileFragments& FResult;
  int64_t FBps;
  int64_t FTotal;
  int64_t FDone = 0;
  bool FJoinable = false;
};

// Fills AResult with the fragments AWalk adds (empty when the file has no
// sectors or the sector size is unknown); a walk that fails half-way leaves
// no fragments.
void FillFileFragments(TFileFragments& AResult, int64_t AFileSize, int64_t ABytesPerSector,
                       const std::function<void(TFragmentList&)>& AWalk);
