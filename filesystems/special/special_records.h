#pragma once
// The information records of the APFS, HFS+, ZFS, VMFS and video-recorder
// readers as a drive entry stores them, one writer and one reader each, and
// the table of stored fields our records do not hold yet.
#include "engine/e_uTypes.h"
#include "output/analysis/value_codec.h"

namespace analysis {

bool WriteAPFSInfo(TValueWriter& w, const TAPFSInfo& v);
bool ReadAPFSInfo(TValueReader& r, TAPFSInfo& v);
bool WriteHFSInfo(TValueWriter& w, const THFSInfo& v);
bool ReadHFSInfo(TValueReader& r, THFSInfo& v);
bool WriteZFSInfo(TValueWriter& w, const TZFSInfo& v);
bool ReadZFSInfo(TValueReader& r, TZFSInfo& v);
bool WriteVMFSInfo(TValueWriter& w, const TVMFSInfo& v);
bool ReadVMFSInfo(TValueReader& r, TVMFSInfo& v);
bool WriteHikvisionInfo(TValueWriter& w, const THikvisionInfo& v);
bool ReadHikvisionInfo(TValueReader& r, THikvisionInfo& v);

// Stored fields that have no place in our records while their readers are
// partial: the writer stores each as its cleared value (a drive number as
// -1, no drive), the reader reads it and lets it go. A reader that grows a
// field takes it off this list and reads it into the record.
struct TUnheldField {
  const char* Record;
  const char* Fields;
};
inline constexpr TUnheldField kUnheldFields[] = {
    {"TAPFSInfo", "IsContainerBroken, TotalBlockCount, MapID, UUID"},
    {"TAPFSVolume", "SuperBlockSector, ID, AllocBlockCount, MapID, RootID, FilesCount, FoldersCount, "
                    "VolumeName, IDs"},
    {"TZFSPool", "TopGuid, Name, VdevChildren"},
    {"TZFSVdev", "DriveNumber, aType, Id, BlockSize, Size"},
    {"TZFSVdevChild", "DriveNumber, aType, Id"},
    {"TZFSInfo", "DataSets (with their block pointers)"},
    {"TVMFSInfo", "Version, VolUUID, LvmUUID, Extents (with inodes and system files)"},
};

}  // namespace analysis
