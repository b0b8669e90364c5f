#pragma once
// The information records of the ext2/3/4, XFS, Btrfs, ReiserFS and UFS
// readers as a drive entry stores them, one writer and one reader each.
#include "engine/e_uTypes.h"
#include "output/analysis/value_codec.h"

namespace analysis {

bool WriteExtXInfo(TValueWriter& w, const TExtXInfo& v);
bool ReadExtXInfo(TValueReader& r, TExtXInfo& v);
bool WriteXFSInfo(TValueWriter& w, const TXFSInfo& v);
bool ReadXFSInfo(TValueReader& r, TXFSInfo& v);
bool WriteBtrfsInfo(TValueWriter& w, const TBtrfsInfo& v);
bool ReadBtrfsInfo(TValueReader& r, TBtrfsInfo& v);
bool WriteReiserFSInfo(TValueWriter& w, const TReiserFSInfo& v);
bool ReadReiserFSInfo(TValueReader& r, TReiserFSInfo& v);
bool WriteUFSInfo(TValueWriter& w, const TUFSInfo& v);
bool ReadUFSInfo(TValueReader& r, TUFSInfo& v);

}  // namespace analysis
