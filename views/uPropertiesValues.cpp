#include "views/uPropertiesValues.h"

#include <algorithm>
#include <clocale>
#include <limits>

#include "engine/e_uDrives.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "raid/e_uRaid.h"

namespace props {

const std::vector<int32_t>& OfferedBytesPerSector() {
  static const std::vector<int32_t> v{512, 4096};
  return v;
}

const std::vector<int32_t>& OfferedSectorsPerCluster() {
  static const std::vector<int32_t> v = [] {
    std::vector<int32_t> r;
    for (int32_t x = 1; x <= 65536; x *= 2) r.push_back(x);
    return r;
  }();
  return v;
}

TNumberItems NumberItems(const std::vector<int32_t>& offered, int64_t current) {
  TNumberItems out;
  out.Values.assign(offered.begin(), offered.end());
  for (size_t i = 0; i < out.Values.size(); ++i)
    if (out.Values[i] == current) out.Selected = static_cast<int32_t>(i);
  if (out.Selected >= 0) return out;
  if (current == 0) {
    out.Values.insert(out.Values.begin(), 0);
    out.Selected = 0;
  } else {
    out.Values.push_back(current);
    out.Selected = static_cast<int32_t>(out.Values.size() - 1);
  }
  return out;
}

std::string ThousandsSeparator() {
  const lconv* lc = std::localeconv();
  return lc && lc->thousands_sep ? std::string(lc->thousands_sep) : std::string();
}

bool ParseNumberText(const std::string& text, const std::string& separator, int64_t& value) {
  std::string s = text;
  if (!separator.empty())
    for (size_t p; (p = s.find(separator)) != std::string::npos;) s.erase(p, separator.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.erase(s.begin());
  while (!s.empty() && blank(s.back())) s.pop_back();
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool IsNumberEditChar(char32_t ch, const std::string& separator) {
  if (ch >= U'0' && ch <= U'9') return true;
  return !separator.empty() && (ch & 0xFF) == static_cast<unsigned char>(separator[0]);
}

TClusterField ClusterFieldOf(TFileSystem fs) {
  switch (fs) {
    case fsFAT12: case fsFAT16: case fsFAT32: return TClusterField::FAT;
    case fsExFAT: return TClusterField::ExFAT;
    case fsNTFS: return TClusterField::NTFS;
    case fsReFS: return TClusterField::ReFS;
    case fsAPFS: return TClusterField::APFS;
    case fsHFS: return TClusterField::HFS;
    case fsExt2: case fsExt3: case fsExt4: return TClusterField::ExtX;
    case fsXFS: return TClusterField::XFS;
    case fsReiserFS: return TClusterField::ReiserFS;
    case fsUFS1: case fsUFS2: return TClusterField::UFS;
    default: return TClusterField::None;
  }
}

bool IsBlockField(TClusterField f) {
  return f == TClusterField::APFS || f == TClusterField::HFS || f == TClusterField::ExtX ||
         f == TClusterField::XFS || f == TClusterField::ReiserFS || f == TClusterField::UFS;
}

int64_t BlockFieldLimit(TClusterField f) {
  return f == TClusterField::ReiserFS ? 0xFFFF : 0xFFFFFFFFll;
}

bool HasClusterRow(const TDriveInfo& d) {
  if (d.DriveTypes.Has(dtLVM) && d.FileSystem == fsUnknown) return false;
  return TDrives::HaveClustersOrBlocks(d.FileSystem);
}

namespace {

int64_t BlockSizeOf(const TDriveInfo& d, TClusterField f) {
  switch (f) {
    case TClusterField::APFS: return d.APFSInfo.BlockSize;
    case TClusterField::HFS: return d.HFSInfo.BlockSize;
    case TClusterField::ExtX: return d.ExtXInfo.BlockSize;
    case TClusterField::XFS: return d.XFSInfo.BlockSize;
    case TClusterField::ReiserFS: return d.ReiserFSInfo.BlockSize;
    case TClusterField::UFS: return d.UFSInfo.BlockSize;
    default: return 0;
  }
}

void SetBlockSize(TDriveInfo& d, TClusterField f, int64_t v) {
  switch (f) {
    case TClusterField::APFS: d.APFSInfo.BlockSize = static_cast<uint32_t>(v); break;
    case TClusterField::HFS: d.HFSInfo.BlockSize = static_cast<uint32_t>(v); break;
    case TClusterField::ExtX: d.ExtXInfo.BlockSize = static_cast<uint32_t>(v); break;
    case TClusterField::XFS: d.XFSInfo.BlockSize = static_cast<uint32_t>(v); break;
    case TClusterField::ReiserFS: d.ReiserFSInfo.BlockSize = static_cast<uint16_t>(v); break;
    case TClusterField::UFS: d.UFSInfo.BlockSize = static_cast<uint32_t>(v); break;
    default: break;
  }
}

// The block size a sectors-per-block choice gives with the drive's sector
// size as it was before OK; -1 when there is none to give (no sector size).
int64_t BlockBytes(int64_t sectorsPerBlock, int64_t bytesPerSector) {
  if (bytesPerSector <= 0 || sectorsPerBlock <= 0) return -1;
  if (sectorsPerBlock > std::numeric_limits<int64_t>::max() / bytesPerSector) return INT64_MAX;
  return sectorsPerBlock * bytesPerSector;
}

}  // namespace

bool CurrentSectorsPerCluster(const TDriveInfo& d, int64_t& value) {
  const TClusterField f = ClusterFieldOf(d.FileSystem);
  switch (f) {
    case TClusterField::FAT: value = d.FATInfo.SectorsPerCluster; return true;
    case TClusterField::ExFAT: value = d.exFATInfo.SectorsPerCluster; return true;
    case TClusterField::ReFS: value = d.ReFSInfo.SectorsPerCluster; return true;
    case TClusterField::NTFS:
      value = NTFS ? NTFS->GetSectorsPerCluster(const_cast<PDriveInfo>(&d))
                   : d.NTFSInfo.SectorsPerCluster;
      return true;
    case TClusterField::None: value = 0; return true;
    default:
      // A block size over a sector size of 0 would divide by zero: such a
      // drive simply has no sectors-per-block value yet.
      if (d.BytesPerSector <= 0) return false;
      value = BlockSizeOf(d, f) / d.BytesPerSector;
      return true;
  }
}

// --- checks and writes -------------------------------------------------------

TEditResult CheckVolumeEdit(const TDriveInfo& r, const TVolumeEdit& e, const std::string& sep) {
  int64_t v = 0;
  if (!ParseNumberText(e.FirstSector, sep, v)) return {TEditError::FirstSector, e.FirstSector};
  if (!ParseNumberText(e.SectorsCount, sep, v)) return {TEditError::SectorsCount, e.SectorsCount};
  if (e.SectorsPerCluster) {
    const TFileSystem fs = e.FileSystem ? *e.FileSystem : r.FileSystem;
    const TClusterField f = ClusterFieldOf(fs);
    const int64_t spc = *e.SectorsPerCluster;
    if (spc < 0 || spc > std::numeric_limits<int32_t>::max())
      return {TEditError::BlockSize, std::to_string(spc)};
    if (IsBlockField(f)) {
      const int64_t bytes = BlockBytes(spc, r.BytesPerSector);
      // ReiserFS keeps its block size in 16 bits: 65536 would wrap to 0, and
      // a block size of 0 reads nothing. Refused rather than cut.
      if (bytes > BlockFieldLimit(f)) return {TEditError::BlockSize, std::to_string(bytes)};
    }
  }
  return {};
}

void WriteVolumeEdit(TDriveInfo& r, const TVolumeEdit& e, const std::string& sep) {
  if (e.FileSystem) r.FileSystem = *e.FileSystem;
  int64_t v = 0;
  if (ParseNumberText(e.FirstSector, sep, v)) r.FirstSector = v;
  if (ParseNumberText(e.SectorsCount, sep, v)) r.SectorsCount = v;
  if (e.SectorsPerCluster) {
    const int64_t spc = *e.SectorsPerCluster;
    const TClusterField f = ClusterFieldOf(r.FileSystem);
    switch (f) {
      case TClusterField::FAT: r.FATInfo.SectorsPerCluster = static_cast<int32_t>(spc); break;
      case TClusterField::ExFAT: r.exFATInfo.SectorsPerCluster = static_cast<int32_t>(spc); break;
      case TClusterField::NTFS: r.NTFSInfo.SectorsPerCluster = static_cast<int32_t>(spc); break;
      case TClusterField::ReFS: r.ReFSInfo.SectorsPerCluster = static_cast<int32_t>(spc); break;
      case TClusterField::None: break;
      default: {
        // The sector size before this OK: the block size is what the user saw.
        const int64_t bytes = BlockBytes(spc, r.BytesPerSector);
        if (bytes >= 0 && bytes <= BlockFieldLimit(f)) SetBlockSize(r, f, bytes);
      }
    }
  }
  if (e.BytesPerSector) r.BytesPerSector = *e.BytesPerSector;
}

TEditResult CheckPhysicalEdit(const TPhysicalEdit& e, const std::string& sep) {
  int64_t v = 0;
  if (!ParseNumberText(e.SectorsCount, sep, v)) return {TEditError::PhysicalSectorsCount, e.SectorsCount};
  return {};
}

void WritePhysicalEdit(TDriveInfo& d, const TPhysicalEdit& e, const std::string& sep) {
  if (e.BytesPerSector) d.BytesPerSector = *e.BytesPerSector;
  int64_t v = 0;
  if (ParseNumberText(e.SectorsCount, sep, v)) d.SectorsCount = v;
}

TEditResult CheckRaidEdit(const TRaidEdit& e) {
  if (e.BlockSize == 0 || e.BlockSize < -1) return {TEditError::BlockSize, std::to_string(e.BlockSize)};
  for (const TRaidDisk& m : e.Disks)
    if (m.Offset < 0 || m.Size < 0) return {TEditError::RaidMembers, std::to_string(m.DriveNumber)};
  return {};
}

namespace {

int64_t SizeSum(const TRaidDisks& disks) {
  int64_t sum = 0;
  for (const TRaidDisk& d : disks)
    if (__builtin_add_overflow(sum, d.Size, &sum)) return -1;
  return sum;
}

// The geometry the segments of a Storage Spaces or LVM volume take over.
void PassGeometry(TRaidInfo& seg, const TRaidInfo& q, const TRaidEdit& e) {
  seg.RaidType = q.RaidType;
  seg.BlockOrder = q.BlockOrder;
  seg.BlockSize = q.BlockSize;
  if (e.DisksInGroup) seg.DisksInGroup = q.DisksInGroup;
  if (e.ParityGroupOffset) seg.ParityGroupOffset = q.ParityGroupOffset;
  if (e.RotateParity) seg.RotateParity = q.RotateParity;
  if (e.PhysicalBytesPerSector) seg.BytesPerSector = q.BytesPerSector;
}

}  // namespace

void WriteRaidEdit(TDriveInfo& r, const TRaidEdit& e) {
  TRaidInfo& q = r.RaidInfo;
  if (e.Changed)
    q.Status = rsUnknown;
  else if (e.StatusShown)
    q.Status = r.DefaultRaidInfo.Status;
  q.RaidType = e.RaidType;
  q.BlockOrder = e.BlockOrder;
  q.BlockSize = e.BlockSize;
  if (e.DisksInGroup) q.DisksInGroup = *e.DisksInGroup;
  if (e.ParityGroupOffset) q.ParityGroupOffset = *e.ParityGroupOffset;
  if (e.RotateParity) q.RotateParity = *e.RotateParity;
  const int64_t oldSum = SizeSum(q.Disks);
  q.Disks = e.Disks;
  const int64_t newSum = SizeSum(q.Disks);
  // Only new member sizes change what the set holds; a new level, order or
  // block size reads the same sectors differently.
  if (oldSum != newSum && r.BytesPerSector > 0) {
    const int64_t size = TRaid::GetSize(q);
    if (size > 0) r.SectorsCount = size / r.BytesPerSector;
  }
  if (e.PhysicalBytesPerSector) q.BytesPerSector = *e.PhysicalBytesPerSector;
  if (TDrives::IsWSS(&r)) {
    for (TWSSSegment& s : r.WSSInfo.Segments) PassGeometry(s.Raid, q, e);
  } else if (TDrives::IsLVM(&r) && !r.LVMInfo.Segments.empty()) {
    r.LVMInfo.Segments[0].Raid = q;
    for (size_t i = 1; i < r.LVMInfo.Segments.size(); ++i) PassGeometry(r.LVMInfo.Segments[i].Raid, q, e);
  }
}

TEditResult ApplyEdits(const TPropertiesEdit& edit, TFileList* files) {
  try {
    const std::string& sep = edit.Separator;
    TEditResult res;
    if (edit.VolumeEdit && edit.Volume) {
      res = CheckVolumeEdit(*edit.Volume, *edit.VolumeEdit, sep);
      if (!res.Ok()) return res;
    }
    if (edit.PhysicalEdit && edit.PhysicalDisk) {
      res = CheckPhysicalEdit(*edit.PhysicalEdit, sep);
      if (!res.Ok()) return res;
    }
    if (edit.RaidEdit && edit.RaidDrive) {
      res = CheckRaidEdit(*edit.RaidEdit);
      if (!res.Ok()) return res;
    }
    int64_t newSize = -1;
    if (edit.FileSize && !edit.FileSize->Size.empty()) {
      if (!ParseNumberText(edit.FileSize->Size, sep, newSize)) return {TEditError::FileSize, edit.FileSize->Size};
    }
    if (edit.VolumeEdit && edit.Volume) WriteVolumeEdit(*edit.Volume, *edit.VolumeEdit, sep);
    if (edit.PhysicalEdit && edit.PhysicalDisk) WritePhysicalEdit(*edit.PhysicalDisk, *edit.PhysicalEdit, sep);
    if (edit.RaidEdit && edit.RaidDrive) WriteRaidEdit(*edit.RaidDrive, *edit.RaidEdit);
    if (newSize >= 0 && files && edit.FileSize->FileNumber >= 0 &&
        static_cast<size_t>(edit.FileSize->FileNumber) < files->size())
      (*files)[static_cast<size_t>(edit.FileSize->FileNumber)].FileInfo.aSize = newSize;
    return {};
  } catch (...) {
    return {TEditError::RaidMembers, {}};
  }
}

// --- Reset -------------------------------------------------------------------

void PutVolumeDefaults(TDriveInfo& r) {
  r.FileSystem = r.DefaultSystem;
  const int64_t spc = r.DefaultSectorsPerCluster;
  const int32_t spc32 = static_cast<int32_t>(spc);
  r.FATInfo.SectorsPerCluster = spc32;
  r.exFATInfo.SectorsPerCluster = spc32;
  r.NTFSInfo.SectorsPerCluster = spc32;
  r.ReFSInfo.SectorsPerCluster = spc32;
  const int64_t bytes = BlockBytes(spc, r.DefaultBytesPerSector);
  for (TClusterField f : {TClusterField::APFS, TClusterField::HFS, TClusterField::ExtX, TClusterField::XFS,
                          TClusterField::UFS, TClusterField::ReiserFS})
    if (bytes >= 0 && bytes <= BlockFieldLimit(f)) SetBlockSize(r, f, bytes);
  r.FirstSector = r.DefaultFirstSector;
  r.BytesPerSector = static_cast<int32_t>(r.DefaultBytesPerSector);
  r.SectorsCount = r.DefaultSectorsCount;
}

void PutPhysicalDefaults(TDriveInfo& d) {
  d.BytesPerSector = static_cast<int32_t>(d.DefaultBytesPerSector);
  d.SectorsCount = d.DefaultSectorsCount;
}

TVolumeSnapshot TakeVolume(const TDriveInfo& r) {
  TVolumeSnapshot s;
  s.FileSystem = r.FileSystem;
  s.FAT = r.FATInfo.SectorsPerCluster;
  s.ExFAT = r.exFATInfo.SectorsPerCluster;
  s.NTFS = r.NTFSInfo.SectorsPerCluster;
  s.ReFS = r.ReFSInfo.SectorsPerCluster;
  s.APFS = r.APFSInfo.BlockSize;
  s.HFS = r.HFSInfo.BlockSize;
  s.ExtX = r.ExtXInfo.BlockSize;
  s.XFS = r.XFSInfo.BlockSize;
  s.UFS = r.UFSInfo.BlockSize;
  s.ReiserFS = r.ReiserFSInfo.BlockSize;
  s.FirstSector = r.FirstSector;
  s.SectorsCount = r.SectorsCount;
  s.BytesPerSector = r.BytesPerSector;
  return s;
}

void RestoreVolume(TDriveInfo& r, const TVolumeSnapshot& s) {
  r.FileSystem = s.FileSystem;
  r.FATInfo.SectorsPerCluster = s.FAT;
  r.exFATInfo.SectorsPerCluster = s.ExFAT;
  r.NTFSInfo.SectorsPerCluster = s.NTFS;
  r.ReFSInfo.SectorsPerCluster = s.ReFS;
  r.APFSInfo.BlockSize = s.APFS;
  r.HFSInfo.BlockSize = s.HFS;
  r.ExtXInfo.BlockSize = s.ExtX;
  r.XFSInfo.BlockSize = s.XFS;
  r.UFSInfo.BlockSize = s.UFS;
  r.ReiserFSInfo.BlockSize = s.ReiserFS;
  r.FirstSector = s.FirstSector;
  r.SectorsCount = s.SectorsCount;
  r.BytesPerSector = s.BytesPerSector;
}

// --- member order ------------------------------------------------------------

std::vector<int32_t> MoveMembers(TRaidDisks& disks, const std::vector<int32_t>& selected, bool up) {
  const int32_t n = static_cast<int32_t>(disks.size());
  std::vector<int32_t> sel;
  for (int32_t s : selected)
    if (s >= 0 && s < n) sel.push_back(s);
  std::sort(sel.begin(), sel.end());
  sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
  if (sel.empty()) return {};
  std::vector<int32_t> moved;
  if (up) {
    if (sel.front() == 0) return {};
    int32_t target = sel.front() - 1;
    for (int32_t s : sel) {
      const TRaidDisk m = disks[static_cast<size_t>(s)];
      disks.erase(disks.begin() + s);
      disks.insert(disks.begin() + target, m);
      moved.push_back(target++);
    }
  } else {
    if (sel.back() == n - 1) return {};
    int32_t target = sel.back() + 1;
    for (auto it = sel.rbegin(); it != sel.rend(); ++it) {
      const TRaidDisk m = disks[static_cast<size_t>(*it)];
      disks.erase(disks.begin() + *it);
      disks.insert(disks.begin() + target, m);
      moved.insert(moved.begin(), target--);
    }
  }
  return moved;
}

}  // namespace props
