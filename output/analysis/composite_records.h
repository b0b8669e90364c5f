#pragma once
// The composite-drive records of a drive entry: RAID layout, Storage Spaces,
// LVM and virtual disk. One writer and one reader per record; each writer
// first checks for a cancel, each reader fills a record that starts cleared.
#include "containers/container_types.h"
#include "output/analysis/value_codec.h"
#include "raid/raid_types.h"

namespace analysis {

bool WriteRaidInfo(TValueWriter& w, const TRaidInfo& v);
bool ReadRaidInfo(TValueReader& r, TRaidInfo& v);
bool WriteWSSInfo(TValueWriter& w, const TWSSInfo& v);
bool ReadWSSInfo(TValueReader& r, TWSSInfo& v);
bool WriteLVMInfo(TValueWriter& w, const TLVMInfo& v);
bool ReadLVMInfo(TValueReader& r, TLVMInfo& v);
bool WriteVMInfo(TValueWriter& w, const TVMInfo& v);
bool ReadVMInfo(TValueReader& r, TVMInfo& v);

// The fewest bytes a stored RAID record takes (every text and array empty).
inline constexpr size_t kMinRaidInfoBytes = 1 + 1 + 1 + 1 + 4 + 4 + 1 + 4 + 4 + 1 + 4 + 1 + 2 + 8 + 4;

}  // namespace analysis
