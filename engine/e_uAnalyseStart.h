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

// Why a reader's analysis or listing stopped, kept on the drive's record: a
// volume that lists less than it holds says so.
inline void NoteStopped(TDrives* ADrives, const TDriveInfo* d, const char* AWork, const std::string& AWhy) {
  if (!ADrives || !d) return;
  ADrives->AddOpenNote(d->Drive,
                       std::string("the ") + AWork + " of the " + TDrives::GetSystemNameBySystem(d) +
                           " volume at sector " + std::to_string(d->FirstSector) + " stopped: " + AWhy,
                       true, TDrives::TNoteSource::Reader);
}

// The same for what a library threw at the reader: memory running out on a
// hostile count is told as such.
inline void NoteStopped(TDrives* ADrives, const TDriveInfo* d, const char* AWork, const std::exception& e) {
  NoteStopped(ADrives, d, AWork, WhyStopped(e));
}

// Entries a reader listed that the list or the folder tree could not take
// (memory ran out for the index or a node): stored or not, the user would
// not find them, and the drive's record says so. AWhat: "files", "folders".
inline void NoteNotShown(TDrives* ADrives, const TDriveInfo* d, const char* AWhat, const std::exception& e) {
  if (!ADrives || !d) return;
  ADrives->AddOpenNote(d->Drive,
                       std::string(AWhat) + " of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                           std::to_string(d->FirstSector) + " are not shown: " + WhyStopped(e),
                       true, TDrives::TNoteSource::Reader);
}

inline void NoteAnalysisStopped(TDrives* ADrives, int32_t ADriveNumber, const std::string& AWhy) {
  NoteStopped(ADrives, ADrives ? ADrives->Get(ADriveNumber) : nullptr, "analysis", AWhy);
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
  } catch (const std::exception& e) {
    NoteAnalysisStopped(ADrives, ADriveNumber, WhyStopped(e));
  }
  return false;
}

// A listing asked outside an analysis (the files of a drive for the mount
// check or the folder chooser) that a throw ended keeps the files it gave;
// the reason goes to the drive's record.
inline void NoteListingStopped(TDrives* ADrives, const TDriveInfo* ADrive, const std::exception& e) {
  NoteStopped(ADrives, ADrive, "listing", WhyStopped(e));
}

// A step of the lost-volume search that a throw ended: the volumes of
// AFamily (of any family when it is empty) it was gathering or listing on
// the drive may be missing, and the drive's record says so.
inline void NoteSearchStopped(TDrives* ADrives, int32_t ADriveNumber, const char* AFamily, const std::exception& e) {
  const TDriveInfo* d = ADrives ? ADrives->Get(ADriveNumber) : nullptr;
  if (!d) return;
  ADrives->AddOpenNote(d->Drive,
                       std::string("the search for lost ") + AFamily + (*AFamily ? " " : "") +
                           "volumes stopped: " + WhyStopped(e),
                       true, TDrives::TNoteSource::Reader);
}

// One step of the lost-volume search that lists what a found volume holds
// (its folders, its files): work the user would miss, not a probe of a
// sector. A throw ends that step alone; the drive's record tells why. False
// when the step was ended so.
template <class TStep>
bool RunSearchStep(TDrives* ADrives, int32_t ADriveNumber, const char* AFamily, TStep&& AStep) {
  try {
    AStep();
    return true;
  } catch (const std::exception& e) {
    NoteSearchStopped(ADrives, ADriveNumber, AFamily, e);
  }
  return false;
}

// A volume found on a drive (by its table or by the search) that a throw
// kept from the list: the parent's record names where it lies.
inline void NoteVolumeNotAdded(TDrives& ADrives, const std::string& AParentDrive, int64_t AFirstSector,
                               const std::exception& e) {
  ADrives.AddOpenNote(AParentDrive,
                      "the volume at sector " + std::to_string(AFirstSector) + " was not added: " + WhyStopped(e),
                      true);
}

inline void NoteVolumeNotAdded(TDrives& ADrives, int32_t AParent, int64_t AFirstSector, const std::exception& e) {
  if (const TDriveInfo* p = ADrives.Get(AParent)) NoteVolumeNotAdded(ADrives, p->Drive, AFirstSector, e);
}
