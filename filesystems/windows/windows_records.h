#pragma once
// The information records of the FAT, exFAT, NTFS and ReFS readers as a
// drive entry stores them, one writer and one reader each.
#include "filesystems/windows/exfat/exfat_info.h"
#include "filesystems/windows/fat/fat_info.h"
#include "filesystems/windows/ntfs/ntfs_info.h"
#include "filesystems/windows/refs/refs_info.h"
#include "output/analysis/value_codec.h"

namespace analysis {

bool WriteFATInfo(TValueWriter& w, const TFATInfo& v);
bool ReadFATInfo(TValueReader& r, TFATInfo& v);
bool WriteExFATInfo(TValueWriter& w, const TexFATInfo& v);
bool ReadExFATInfo(TValueReader& r, TexFATInfo& v);
bool WriteNTFSInfo(TValueWriter& w, const TNTFSInfo& v);
bool ReadNTFSInfo(TValueReader& r, TNTFSInfo& v);
bool WriteReFSInfo(TValueWriter& w, const TReFSInfo& v);
bool ReadReFSInfo(TValueReader& r, TReFSInfo& v);

}  // namespace analysis
