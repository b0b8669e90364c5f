#pragma once
// What the properties window reads from and writes into the drive and file
// records, without a window: the numbers it offers, the current cluster or
// block value, the defaults a Reset shows, and the write-back of OK.
//
// The write-back is all or nothing. Every text is parsed and every value
// checked against the field that will hold it before the first field is
// written, so a bad value leaves each record exactly as it was (a half
// written drive record reads as a volume that never existed).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/e_uFiles.h"
#include "engine/e_uTypes.h"

namespace props {

// Bytes per sector offered in the boxes, and the sectors per cluster (the
// seventeen powers of two from 1 to 65536).
const std::vector<int32_t>& OfferedBytesPerSector();
const std::vector<int32_t>& OfferedSectorsPerCluster();

// The items of a numeric box around a current value: the offered values;
// a current value not among them added at the end, or 0 put first when it is
// 0. Selected is the index of the current value.
struct TNumberItems {
  std::vector<int64_t> Values;
  int32_t Selected = -1;
};
TNumberItems NumberItems(const std::vector<int32_t>& offered, int64_t current);

// The locale's thousands separator (empty in the C locale).
std::string ThousandsSeparator();
// A sector or size text: trimmed, every separator removed, then decimal
// digits only (no sign) that fit a signed 64-bit value.
bool ParseNumberText(const std::string& text, const std::string& separator, int64_t& value);
// A typed character a number edit accepts: a digit or the separator's first
// character (its low byte is what is compared).
bool IsNumberEditChar(char32_t ch, const std::string& separator);

// Has the volume a sectors-per-cluster row: clusters or blocks, except an
// LVM volume with no file system.
bool HasClusterRow(const TDriveInfo& d);
// The current sectors per cluster (or per block), as the file system's
// reader reads its record. A block file system whose bytes per sector is 0
// or less has none (false); a file system whose reader keeps no cluster size
// (and fsUnknown) gives 0.
bool CurrentSectorsPerCluster(const TDriveInfo& d, int64_t& value);

// --- the edits of OK ---------------------------------------------------------
struct TVolumeEdit {
  std::optional<TFileSystem> FileSystem;        // a file system is selected
  std::string FirstSector;                      // the edit's text
  std::string SectorsCount;
  std::optional<int64_t> SectorsPerCluster;     // the row is shown and has a selection
  std::optional<int32_t> BytesPerSector;        // the box has a selection
};
struct TPhysicalEdit {
  std::optional<int32_t> BytesPerSector;
  std::string SectorsCount;
};
struct TRaidEdit {
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = -1;
  std::optional<int32_t> DisksInGroup;      // the box is enabled (0: no selection)
  std::optional<bool> ParityGroupOffset;    // the box is enabled
  std::optional<int32_t> RotateParity;      // the spin box is enabled
  TRaidDisks Disks;
  bool Changed = false;                     // the user changed something
  bool StatusShown = false;                 // the status row is visible
  std::optional<int32_t> PhysicalBytesPerSector;  // the disk tab is visible with a choice
};
struct TFileSizeEdit {
  int32_t FileNumber = -1;
  std::string Size;  // empty: nothing to write (a folder or a drive entry)
};

// Which value stopped a write-back, for the message the window shows.
enum class TEditError {
  None, FirstSector, SectorsCount, PhysicalSectorsCount, BlockSize, FileSize, RaidMembers
};
struct TEditResult {
  TEditError Error = TEditError::None;
  std::string Value;  // the text or number that was refused
  bool Ok() const { return Error == TEditError::None; }
};

// All the edits of one OK; an absent part writes nothing.
struct TPropertiesEdit {
  PDriveInfo Volume = nullptr;
  std::optional<TVolumeEdit> VolumeEdit;
  PDriveInfo PhysicalDisk = nullptr;
  std::optional<TPhysicalEdit> PhysicalEdit;
  PDriveInfo RaidDrive = nullptr;
  std::optional<TRaidEdit> RaidEdit;
  std::optional<TFileSizeEdit> FileSize;
  std::string Separator;
};
// Checks everything, then writes everything; on an error nothing is written.
TEditResult ApplyEdits(const TPropertiesEdit& edit, TFileList* files);

// The parts, each also checked before it writes (used by ApplyEdits and the tests).
TEditResult CheckVolumeEdit(const TDriveInfo& r, const TVolumeEdit& e, const std::string& sep);
void WriteVolumeEdit(TDriveInfo& r, const TVolumeEdit& e, const std::string& sep);
TEditResult CheckPhysicalEdit(const TPhysicalEdit& e, const std::string& sep);
void WritePhysicalEdit(TDriveInfo& d, const TPhysicalEdit& e, const std::string& sep);
TEditResult CheckRaidEdit(const TRaidEdit& e);
void WriteRaidEdit(TDriveInfo& r, const TRaidEdit& e);

// --- Reset -----------------------------------------------------------------
// The volume's defaults put into the record: file system, every reader's
// cluster or block size, first sector, bytes per sector, sector count. A
// size a record cannot hold is left as it is.
void PutVolumeDefaults(TDriveInfo& r);
void PutPhysicalDefaults(TDriveInfo& d);
// The fields Reset changes and copies back afterwards; the readers' records
// are kept whole.
struct TVolumeSnapshot {
  TFileSystem FileSystem = fsUnknown;
  TDriveInfo Records;
  int64_t FirstSector = 0, SectorsCount = 0;
  int32_t BytesPerSector = 0;
};
TVolumeSnapshot TakeVolume(const TDriveInfo& r);
void RestoreVolume(TDriveInfo& r, const TVolumeSnapshot& s);

// --- RAID member order -------------------------------------------------------
// The selected members (rising indices) moved one place up or down as one
// block; returns the new indices of the moved members, empty when nothing
// could move (the first member selected for up, the last for down).
std::vector<int32_t> MoveMembers(TRaidDisks& disks, const std::vector<int32_t>& selected, bool up);

}  // namespace props
