#pragma once
// What the partition search of a full analysis asks of a file-system reader.
// The registry does the bookkeeping (candidates, sub-drives, their ends);
// the readers recognise and collect. A reader fills these in its slot of the
// reader table; one that fills nothing takes no part (its candidates are not
// placed).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uSectorMagic.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

class TDrives;

// The search-target bit of a file system, -1 for none.
int SearchBit(TFileSystem f);

struct TPartRecReader {
  // The reader keeps an open sub-drive of its file system under the searched
  // drive to collect the directories and records met outside every known
  // volume; when a partition of the drive's table starts, that sub-drive
  // becomes its view.
  bool Collects = false;
  // The header names the volume's first sector itself, so a volume already
  // standing there is known before the reader is asked.
  bool HeaderAtStart = false;
  // The reader's candidate is fully described by GetCandidate; the registry
  // asks for no drive information of its own.
  bool DescribedByCandidate = false;
  // The file system a new collector is made with (FAT guesses its variant
  // from the disk's size); empty: the reader's own.
  std::function<TFileSystem()> CollectorSystem;
  // Where a backup of the header lies after the volume's own, in sectors
  // (0: none the search needs to tell apart).
  int64_t CopyDistance = 0;
  // The bytes every header the family's Recognise takes carries, placed
  // from the sector offered to it (asked without the superblock offsets):
  // the new-partition check asks the family only at sectors where one of
  // them stands. Empty: asked at every sector.
  std::vector<TSectorMagic> HeaderMagics;
  // The bytes every sector AnalyseSector acts on carries, placed from the
  // sector offered: a sub-drive of this file system is offered only the
  // sectors where one of them stands. Empty: every sector.
  std::vector<TSectorMagic> SectorMagics;

  // Once before the scan (the reader's own search state).
  std::function<void(int32_t ADriveNumber)> DoBeforeAnalyse;
  // Each 256-sector block of the drive being read; AFirstSector is absolute.
  std::function<void(TBytesView buf, int32_t ADriveNumber, int64_t AFirstSector)> AnalyseSectors;
  // Each sector of the drive being read while found volumes wait to be
  // placed (PartRecInfo.FoundDrives is not empty); ASectorNumber counts
  // from its start.
  std::function<void(TBytesView buf, int64_t AStart, int32_t ADriveNumber, int64_t ASectorNumber)>
      AnalyseForNewDrive;
  // Each sector that lies in (or before) an open sub-drive of this file
  // system; ASectorNumber counts from the sub-drive's start and may be
  // negative. AFirst is True for the first such sub-drive of the sector.
  // With SectorMagics, only the sectors where one of them stands.
  std::function<void(TBytesView buf, int64_t AStart, int32_t ASubDrive, int64_t ASectorNumber, bool AFirst)>
      AnalyseSector;
  // Sectors of a sub-drive AnalyseSector acts on though none of
  // SectorMagics stands in them (a FAT root folder, which opens with no dot
  // entries), counted from the sub-drive's start: how many of ASectors hold
  // one.
  std::function<int(const TDriveInfo& ASubDrive, std::array<int64_t, 2>& ASectors)> UngatedSectors;
  // A candidate met at its boot sector or superblock: fill its place and
  // size and, when buf holds the header itself at AStart (AHeaderSector,
  // absolute), move its FirstSector to the volume's start. AHeaderSector is
  // -1 when buf starts at the volume's first sector (the superblock offsets
  // added). ACopy tells a backup header. False refuses.
  std::function<bool(const TDriveInfo& AParent, TDriveInfo& ACandidate, TBytesView buf, int64_t AStart,
                     int64_t AHeaderSector, bool& ACopy)>
      GetCandidate;
  // The search describes a candidate it is about to place (its tables);
  // False refuses the candidate.
  std::function<bool(TDriveInfo& ACandidate)> DescribeCandidate;
  // The partition finder met a candidate that may be a volume listed
  // already on AParent's device, met again through another of its headers
  // (a checkpoint copy, a volume superblock of a container): the number of
  // that drive, which may take in what the candidate adds (ALimit: sectors
  // from the candidate's start to the end of AParent); -1: a new volume;
  // -2: the candidate is refused.
  std::function<int32_t(TDrives& ADrives, const TDriveInfo& AParent, const TDriveInfo& ACandidate, int64_t ALimit)>
      ListedAgain;
  // A candidate describes the same volume as a drive already found (a
  // backup superblock, the same pool); such a candidate is not placed.
  std::function<bool(const TDriveInfo& AExisting, const TDriveInfo& ACandidate)> IsSameDrive;
  // A sub-drive the reader rebuilt from loose structures, with no header of
  // its own (its place is a guess): it holds no place against a header met
  // later, which is placed, and whose volume the reader then lets take the
  // rebuilt drive in (AnalyseForNewDrive).
  std::function<bool(const TDriveInfo& ADrive)> Rebuilt;
  // The partition finder met a header at ASector on the device of
  // AExisting, a listed volume that does not start there: True when the
  // header is that volume's copy (or too near it to be another volume).
  std::function<bool(const TDriveInfo& AExisting, int64_t ASector)> IsCopyNear;
  // The partition finder's last word on a header at ASector (absolute) of
  // drive ADrive, held in buf at AStart: what it points to is there.
  std::function<bool(int32_t ADrive, TBytesView buf, int64_t AStart, int64_t ASector)> ConfirmHeader;
  // The registry placed a found volume on a sub-drive (or a table partition
  // turned a collector into a view of it).
  std::function<void(int32_t ADriveNumber)> DriveAdded;
  // A collector became the view of a table partition whose first sector is
  // in buf at AStart: the reader describes the view.
  std::function<void(int32_t ADriveNumber, TBytesView buf, int64_t AStart)> ViewAdded;
  // The header of a sub-drive met again at the very start of the drive: the
  // reader looks at the sub-drive once more.
  std::function<void(int32_t ADriveNumber)> MetAgain;
  // The scan has passed the end of an open sub-drive.
  std::function<void(int32_t ADriveNumber)> DriveAnalysed;
  // A sub-drive that the reader may end early (the reader asked the
  // registry to close such sub-drives).
  std::function<bool(const TDriveInfo& ADrive)> CanBeTruncated;
  // After the scan, the reader adds what it collected under the drive.
  std::function<void(int32_t AParentDrive)> DoAfterAnalyse;
  // Why the drive's own sectors are no address space the search can read
  // the drive's volume from (a pool striped over its members by the file
  // system itself), empty when they are one. A full analysis of such a drive
  // lists it through its reader and tells this reason for searching and
  // carving nothing more of it.
  std::function<std::string(const TDriveInfo& ADrive)> NotSearchable;
};
