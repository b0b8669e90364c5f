#pragma once
// The opening every volume reader's analysis shares: the drive, the progress
// set back to 0, the drive marked partly analysed (an analysis that stops
// half way leaves it so), the reader's description of the volume read
// again, and the reader's per-analysis state reset. Null when there is no
// such drive or the volume no longer reads as the reader's.
#include <cstdint>
#include <exception>
#include <new>
#include <string>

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

// Why a reader's analysis stopped, kept on the drive's record: a volume that
// lists less than it holds says so.
inline void NoteAnalysisStopped(TDrives* ADrives, int32_t ADriveNumber, const std::string& AWhy) {
  const PDriveInfo d = ADrives ? ADrives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  ADrives->AddOpenNote(d->Drive,
                       "the analysis of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                           std::to_string(d->FirstSector) + " stopped: " + AWhy,
                       true, TDrives::TNoteSource::Reader);
}

// One step of a reader's analysis. What it throws (memory running out on a
// hostile count, a length no container holds) ends the step, and the reason
// goes to the drive's record; the caller then leaves the drive partly
// analysed instead of calling it done. False when the step was ended so.
template <class TStep>
bool RunAnalysisStep(TDrives* ADrives, int32_t ADriveNumber, TStep&& AStep) {
  try {
    AStep();
    return true;
  } catch (const std::bad_alloc&) {
    NoteAnalysisStopped(ADrives, ADriveNumber, "out of memory");
  } catch (const std::exception& e) {
    NoteAnalysisStopped(ADrives, ADriveNumber, e.what());
  }
  return false;
}
