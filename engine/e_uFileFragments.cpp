/*
 * Turns runs of drive sectors into fragments written straight into the caller's result. Add and
 * Skip both advance FDone, the file sector where the next fragment starts, and it never passes
 * FTotal. Once Add returns false, further runs change nothing.
 */
#include "engine/e_uFileFragments.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "engine/uFunctions.h"

TFragmentList::TFragmentList(TFileFragments& AResult, int64_t AFileSize, int64_t ABytesPerSector)
    : FResult(AResult), FBps(ABytesPerSector) {
  // Rounds up: 1025 bytes in 512-byte sectors give 3. Zero makes the list full from the start, so
  // the walk isn't run.
  FTotal = FBps > 0 && AFileSize > 0 ? AFileSize / FBps + (AFileSize % FBps ? 1 : 0) : 0;
}

bool TFragmentList::Add(int64_t AFirst, int64_t ASectors) {
  const int64_t n = std::min(ASectors, FTotal - FDone);
  if (n <= 0) return !Full();
  if (AFirst < 0) AFirst = -1;
  if (FJoinable && !FResult.empty()) {
    TFileFragment& last = FResult.back();
    // Holes join holes; drive runs join only when adjacent, 100 plus 8 sectors meeting 108. The
    // INT64_MAX test keeps that sum from overflowing.
    const bool joins = AFirst < 0 ? last.FirstSectorInDrive < 0
                                  : last.FirstSectorInDrive >= 0 &&
                                        last.FirstSectorInDrive <= INT64_MAX - last.SectorCount &&
                                        last.FirstSectorInDrive + last.SectorCount == AFirst;
    if (joins) {
      last.SectorCount += n;
      FDone += n;
      return !Full();
    }
  }
  FResult.push_back({AFirst, FDone, n});
  FDone += n;
  FJoinable = true;
  return !Full();
}

bool TFragmentList::AddBlocks(int64_t AFirst, int64_t ACount, int64_t ABlockBytes) {
  return FBps > 0 && Add(AFirst, MulClamp(ACount, ABlockBytes) / FBps);
}

void TFragmentList::Skip(int64_t ASectors) {
  if (ASectors <= 0) return;
  FDone += std::min(ASectors, FTotal - FDone);
  // Joining across the gap would shift the next run to the wrong file sectors.
  FJoinable = false;
}

void FillFileFragments(TFileFragments& AResult, int64_t AFileSize, int64_t ABytesPerSector,
                       const std::function<void(TFragmentList&)>& AWalk) {
  AResult.clear();
  try {
    TFragmentList list(AResult, AFileSize, ABytesPerSector);
    if (!list.Full()) AWalk(list);
  } catch (const std::exception&) {
    AResult.clear();
  }
}
