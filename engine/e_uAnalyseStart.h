#pragma once
// The opening every volume reader's analysis shares: the drive, the progress
// set back to 0, the drive marked partly analysed (an analysis that stops
// half way leaves it so), the reader's description of the volume read
// again, and the reader's per-analysis state reset. Null when there is no
// such drive or the volume no longer reads as the reader's.
#include <cstdint>

#include "engine/e_uDrives.h"
#include "engine/e_uTypes.h"

template <class TReader>
PDriveInfo StartAnalyse(TReader& AReader, TDrives* ADrives, int32_t ADriveNumber) {
  if (!ADrives) return nullptr;
  PDriveInfo d = ADrives->Get(ADriveNumber);
  if (!d) return nullptr;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0);
  d->Analysed = aiPartial;
  if (!AReader.GetDriveInfo(d)) return nullptr;
  AReader.DoBeforeAnalyse(d);
  return d;
}
