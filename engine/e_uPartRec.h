#pragma once
// What the partition search of a full analysis asks of a file-system reader.
// The registry does the bookkeeping (candidates, sub-drives, their ends);
// the readers recognise and collect. FAT and exFAT are called directly; every
// other reader installs its operations here when it is created, and a reader
// that installed nothing takes no part (its candidates are not placed).
#include <array>
#include <cstdint>
#include <functional>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// The search-target bit of a file system, -1 for none.
int SearchBit(TFileSystem f);

struct TPartRecReader {
  // Once before the scan (the reader's own search state).
  std::function<void(int32_t ADriveNumber)> DoBeforeAnalyse;
  // Each 256-sector block of the drive being read; AFirstSector is absolute.
  std::function<void(TBytesView buf, int32_t ADriveNumber, int64_t AFirstSector)> AnalyseSectors;
  // Each sector of the drive being read; ASectorNumber counts from its start.
  std::function<void(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber)>
      AnalyseForNewDrive;
  // Each sector that lies in (or before) an open sub-drive of this file
  // system; ASectorNumber counts from the sub-drive's start and may be
  // negative. AFirst is True for the first such sub-drive of the sector.
  std::function<void(TBytesView buf, int64_t AStart, int32_t ASubDrive, int64_t ASectorNumber, bool AFirst)>
      AnalyseSector;
  // A candidate met at its boot sector or superblock: fill its record and,
  // when buf holds the header itself at AStart (AHeaderSector, absolute),
  // move its FirstSector to the volume's start. AHeaderSector is -1 when buf
  // starts at the volume's first sector (the superblock offsets added).
  // ACopy tells a backup header. False refuses.
  std::function<bool(const TDriveInfo& AParent, TDriveInfo& ACandidate, TBytesView buf, int64_t AStart,
                     int64_t AHeaderSector, bool& ACopy)>
      GetCandidate;
  // A candidate describes the same volume as a drive already found (a
  // backup superblock, the same pool); such a candidate is not placed.
  std::function<bool(const TDriveInfo& AExisting, const TDriveInfo& ACandidate)> IsSameDrive;
  // The registry placed a found volume on a sub-drive (or a table partition
  // turned a collector into a view of it).
  std::function<void(int32_t ADriveNumber)> DriveAdded;
  // The scan has passed the end of an open sub-drive.
  std::function<void(int32_t ADriveNumber)> DriveAnalysed;
  // The per-drive preparation and closing of a sub-drive's analysis
  // (NTFS keeps work lists per drive).
  std::function<void(int32_t ADriveNumber)> SubDriveBefore;
  std::function<void(int32_t ADriveNumber)> SubDriveAfter;
  // After the scan, the reader adds what it collected under the drive.
  std::function<void(int32_t AParentDrive)> DoAfterAnalyse;
};

// One slot per search target bit 0..13 (TSearchTarget); 14, the carving
// pass, is not a file system.
using TPartRecReaders = std::array<TPartRecReader, 14>;
