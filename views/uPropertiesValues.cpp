/*
 * Works out the numbers the properties window shows and writes its edits back into drive and file
 * records. ApplyEdits is the centre: it runs the Check functions over the parts present, then the
 * matching Write functions, so a refused value returns before a field is touched. Cluster and
 * block sizes go through the file system's reader in Drives, and Holds tries a size on a blank
 * record before it is accepted or written. The texts are parsed once to check and again to write,
 * so both passes need the same separator.
 */
#include "views/uPropertiesValues.h"

#include <algorithm>
#include <clocale>
#include <limits>

#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "raid/e_uRaid.h"

namespace props {

const std::vector<int32_t>& OfferedBytesPerSector() {
  static const std::vector<int32_t> v{512, 4096};
  return v;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<int32_t>& OfferedSectorsPerCluster() {
  static const std::vector<int32_t> v = [] {
    std::vector<int32_t> r;
    for (int32_t x = 1; x <= 65536; x *= 2) r.push_back(x);
    return r;
  }();
  return v;
}

// With {512, 4096} offered, 4096 gives index 1, 520 gives {512, 4096, 520} with index 2, and 0
// gives {0, 512, 4096} with index 0. Selected therefore points at a real item on return.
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

// The separator the numbers of these windows are written with, so that a
// size shown can be read back as typed.
std::string ThousandsSeparator() { return ::ThousandsSeparator(); }

// Leaves value untouched when it returns false, which lets the Write functions keep a field whose
// text does not parse.
bool ParseNumberText(const std::string& text, const std::string& separator, int64_t& value) {
  std::string s = text;
  // An empty separator is found at position 0 again and again without shortening the text, so the
  // loop would not end; hence the test.
  if (!separator.empty())
    for (size_t p; (p = s.find(separator)) != std::string::npos;) s.erase(p, separator.size());
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.erase(s.begin());
  while (!s.empty() && blank(s.back())) s.pop_back();
  // Nineteen digits is the longest an int64_t can need, and even nineteen nines stay below the
  // uint64_t limit, so the sum below cannot wrap. Leading zeros count towards the nineteen.
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Some nineteen-digit numbers still do not fit: 9223372036854775808 passes the loop and is
  // refused here.
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  value = static_cast<int64_t>(v);
  return true;
}

bool IsNumberEditChar(char32_t ch, const std::string& separator) {
  if (ch >= U'0' && ch <= U'9') return true;
  return !separator.empty() && (ch & 0xFF) == static_cast<unsigned char>(separator[0]);
}

bool HasClusterRow(const TDriveInfo& d) {
  if (d.DriveTypes.Has(dtLVM) && d.FileSystem == fsUnknown) return false;
  return TDrives::HaveClustersOrBlocks(d.FileSystem);
}

namespace {

// The reader's slot of a file system; none without the engine's services.
const TFileSystemReader* SlotOf(TFileSystem fs) { return Drives ? &Drives->Readers[fs] : nullptr; }

// Whether the record of fs holds spc sectors per cluster (or per block, over
// bps bytes per sector): set on a blank record, the value must read back.
// ReiserFS keeps its block size in 16 bits, so 65536 bytes would come back
// as 0, and a block size of 0 reads nothing: refused rather than cut. A
// block size needs a sector size and a count above 0.
bool Holds(TFileSystem fs, int64_t spc, int64_t bps) {
  // A reader lacking either accessor cannot show that the value survives, so the answer is no.
  // Callers rely on this: after a true result, SlotOf(fs) is not null and its setter exists.
  const TFileSystemReader* r = SlotOf(fs);
  if (!r || !r->SetSectorsPerCluster || !r->GetSectorsPerCluster) return false;
  if (spc < 0 || spc > std::numeric_limits<int32_t>::max() || bps > std::numeric_limits<int32_t>::max()) return false;
  if (FileSystemFacts(fs).HasBlocks && (bps <= 0 || spc <= 0)) return false;
  // The trial is made on a scratch record, so asking the question does not alter the drive.
  TDriveInfo probe;
  r->SetSectorsPerCluster(probe, spc, bps);
  return r->GetSectorsPerCluster(probe, bps) == spc;
}

// The bytes a refused block count would have taken, for the message.
std::string RefusedValue(TFileSystem fs, int64_t spc, int64_t bps) {
  // A block file system is reported in bytes: 128 sectors of 512 bytes become "65536". The caller
  // has already limited spc to 32 bits, so the product fits in 64.
  if (!FileSystemFacts(fs).HasBlocks || bps <= 0) return std::to_string(spc);
  return std::to_string(spc * bps);
}

}  // namespace

bool CurrentSectorsPerCluster(const TDriveInfo& d, int64_t& value) {
  // Zeroed first, so value is 0 both when false is returned and when the file system has no
  // cluster size to read.
  value = 0;
  const TFileSystemReader* r = SlotOf(d.FileSystem);
  if (!r || !r->GetSectorsPerCluster) return true;
  // A block size over a sector size of 0 would divide by zero: such a
  // drive simply has no sectors-per-block value yet.
  if (FileSystemFacts(d.FileSystem).HasBlocks && d.BytesPerSector <= 0) return false;
  value = r->GetSectorsPerCluster(d, d.BytesPerSector);
  return true;
}

// --- checks and writes -------------------------------------------------------

TEditResult CheckVolumeEdit(const TDriveInfo& r, const TVolumeEdit& e, const std::string& sep) {
  // Receives the parsed numbers only so that the parser can run; WriteVolumeEdit parses the texts
  // again.
  int64_t v = 0;
  if (!ParseNumberText(e.FirstSector, sep, v)) return {TEditError::FirstSector, e.FirstSector};
  if (!ParseNumberText(e.SectorsCount, sep, v)) return {TEditError::SectorsCount, e.SectorsCount};
  if (e.SectorsPerCluster) {
    // The size is judged against the file system about to be written, not the one being replaced,
    // because WriteVolumeEdit changes the file system first.
    const TFileSystem fs = e.FileSystem ? *e.FileSystem : r.FileSystem;
    const int64_t spc = *e.SectorsPerCluster;
    if (spc < 0 || spc > std::numeric_limits<int32_t>::max())
      return {TEditError::BlockSize, std::to_string(spc)};
    // A block count without a sector size writes nothing (see below) and is
    // no error; any other value the record cannot hold is refused.
    const bool unsized = FileSystemFacts(fs).HasBlocks && (r.BytesPerSector <= 0 || spc == 0);
    const TFileSystemReader* slot = SlotOf(fs);
    // A file system without a setter is not an error either, since the write skips it in the same
    // way.
    if (!unsized && slot && slot->SetSectorsPerCluster && !Holds(fs, spc, r.BytesPerSector))
      return {TEditError::BlockSize, RefusedValue(fs, spc, r.BytesPerSector)};
  }
  return {};
}

void WriteVolumeEdit(TDriveInfo& r, const TVolumeEdit& e, const std::string& sep) {
  // Has to come first: the cluster size below is stored through the reader of r.FileSystem, which
  // must already be the new choice.
  if (e.FileSystem) r.FileSystem = *e.FileSystem;
  int64_t v = 0;
  if (ParseNumberText(e.FirstSector, sep, v)) r.FirstSector = v;
  if (ParseNumberText(e.SectorsCount, sep, v)) r.SectorsCount = v;
  // The sector size before this OK: a block size is what the user saw.
  if (e.SectorsPerCluster && Holds(r.FileSystem, *e.SectorsPerCluster, r.BytesPerSector))
    SlotOf(r.FileSystem)->SetSectorsPerCluster(r, *e.SectorsPerCluster, r.BytesPerSector);
  // Stays last so that a block size is stored with the old sector size. With 8 sectors per block
  // and a change from 512 to 4096 bytes, the block stays 4096 bytes; the other order would make it
  // 32768.
  if (e.BytesPerSector) r.BytesPerSector = *e.BytesPerSector;
}

// Only the count arrives as text and can fail to parse; the sector size comes as a number.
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
  // A block size of -1, the default of TRaidEdit, is let through; 0 and anything below -1 are
  // refused.
  if (e.BlockSize == 0 || e.BlockSize < -1) return {TEditError::BlockSize, std::to_string(e.BlockSize)};
  for (const TRaidDisk& m : e.Disks)
    if (m.Offset < 0 || m.Size < 0) return {TEditError::RaidMembers, std::to_string(m.DriveNumber)};
  return {};
}

namespace {

// Returns -1 when the sum does not fit. CheckRaidEdit refuses negative sizes, so for a checked
// member list -1 cannot be mistaken for a real total.
int64_t SizeSum(const TRaidDisks& disks) {
  int64_t sum = 0;
  for (const TRaidDisk& d : disks)
    if (__builtin_add_overflow(sum, d.Size, &sum)) return -1;
  return sum;
}

// The geometry the segments of a Storage Spaces or LVM volume take over.
void PassGeometry(TRaidInfo& seg, const TRaidInfo& q, const TRaidEdit& e) {
  // Type, order and block size are passed on every time, the rest only when the edit carried them.
  // The segment's members and status are not touched.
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
  // An edit by the user makes the earlier status meaningless, so it becomes unknown. Without one,
  // a visible status row puts the default status back.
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
  // Must be taken before the new members replace the old ones. Reordering members leaves the sum
  // the same, so it does not touch the sector count.
  const int64_t oldSum = SizeSum(q.Disks);
  q.Disks = e.Disks;
  const int64_t newSum = SizeSum(q.Disks);
  // Only new member sizes change what the set holds; a new level, order or
  // block size reads the same sectors differently.
  if (oldSum != newSum && r.BytesPerSector > 0) {
    // Computed from the level, order, block size and members just stored, so it has to follow
    // those assignments. The division drops a partial sector: 1000000 bytes at 512 per sector give
    // 1953.
    const int64_t size = TRaid::GetSize(q);
    if (size > 0) r.SectorsCount = size / r.BytesPerSector;
  }
  if (e.PhysicalBytesPerSector) q.BytesPerSector = *e.PhysicalBytesPerSector;
  if (TDrives::IsWSS(&r)) {
    for (TWSSSegment& s : r.WSSInfo.Segments) PassGeometry(s.Raid, q, e);
  } else if (TDrives::IsLVM(&r) && !r.LVMInfo.Segments.empty()) {
    // The first segment takes the whole record, members included; the later ones keep their own
    // members and take only the geometry.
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
    // Means no size to write. Parsed numbers are not negative, so -1 cannot clash with a typed
    // one.
    int64_t newSize = -1;
    if (edit.FileSize && !edit.FileSize->Size.empty()) {
      if (!ParseNumberText(edit.FileSize->Size, sep, newSize)) return {TEditError::FileSize, edit.FileSize->Size};
    }
    // The order matters when the parts point at the same record: the RAID write runs last, so a
    // sector count worked out from new member sizes replaces the typed one, using the sector size
    // just written.
    if (edit.VolumeEdit && edit.Volume) WriteVolumeEdit(*edit.Volume, *edit.VolumeEdit, sep);
    if (edit.PhysicalEdit && edit.PhysicalDisk) WritePhysicalEdit(*edit.PhysicalDisk, *edit.PhysicalEdit, sep);
    if (edit.RaidEdit && edit.RaidDrive) WriteRaidEdit(*edit.RaidDrive, *edit.RaidEdit);
    // A size of 0 or more proves that edit.FileSize is present, so reading it here is valid. A
    // number outside the list writes nothing.
    if (newSize >= 0 && files && edit.FileSize->FileNumber >= 0 &&
        static_cast<size_t>(edit.FileSize->FileNumber) < files->size())
      (*files)[static_cast<size_t>(edit.FileSize->FileNumber)].FileInfo.aSize = newSize;
    return {};
  } catch (const std::exception&) {
    // An exception carries no refused text, so the value stays empty.
    return {TEditError::RaidMembers, {}};
  }
}

// --- Reset -------------------------------------------------------------------

void PutVolumeDefaults(TDriveInfo& r) {
  r.FileSystem = r.DefaultSystem;
  const int64_t spc = r.DefaultSectorsPerCluster;
  // Writes the size for each file system that heads its own family, not just the default one, so
  // choosing another file system after a Reset also finds the default size.
  for (size_t i = 1; i < FileSystemCount(); ++i) {
    const TFileSystem f = static_cast<TFileSystem>(i);
    if (FileSystemFacts(f).Family == f && Holds(f, spc, r.DefaultBytesPerSector))
      SlotOf(f)->SetSectorsPerCluster(r, spc, r.DefaultBytesPerSector);
  }
  r.FirstSector = r.DefaultFirstSector;
  // The reader calls above were given the default sector size directly, so they do not depend on
  // this assignment.
  r.BytesPerSector = static_cast<int32_t>(r.DefaultBytesPerSector);
  r.SectorsCount = r.DefaultSectorsCount;
}

void PutPhysicalDefaults(TDriveInfo& d) {
  d.BytesPerSector = static_cast<int32_t>(d.DefaultBytesPerSector);
  d.SectorsCount = d.DefaultSectorsCount;
}

// Covers what PutVolumeDefaults changes; a field added there has to be added here and in
// RestoreVolume too.
TVolumeSnapshot TakeVolume(const TDriveInfo& r) {
  TVolumeSnapshot s;
  s.FileSystem = r.FileSystem;
  TDrives::CopySystemsInfo(r, s.Records);
  s.FirstSector = r.FirstSector;
  s.SectorsCount = r.SectorsCount;
  s.BytesPerSector = r.BytesPerSector;
  return s;
}

// The mirror of TakeVolume: the snapshot is now the source of CopySystemsInfo and the drive its
// target.
void RestoreVolume(TDriveInfo& r, const TVolumeSnapshot& s) {
  r.FileSystem = s.FileSystem;
  TDrives::CopySystemsInfo(s.Records, r);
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
  // std::unique drops only neighbouring duplicates, so the sort must come first. A duplicate left
  // in would move a second member.
  std::sort(sel.begin(), sel.end());
  sel.erase(std::unique(sel.begin(), sel.end()), sel.end());
  if (sel.empty()) return {};
  std::vector<int32_t> moved;
  if (up) {
    // One selected member at the edge stops the whole move, even if others still had room.
    if (sel.front() == 0) return {};
    int32_t target = sel.front() - 1;
    // Rising order keeps the remaining indices valid, because each step shifts only places between
    // target and s. For A B C D with 1 and 3 selected, B goes to 0 and D to 1, giving B D A C and
    // {0, 1}: a scattered selection is drawn together.
    for (int32_t s : sel) {
      // A copy, since erase would invalidate a reference into the vector.
      const TRaidDisk m = disks[static_cast<size_t>(s)];
      disks.erase(disks.begin() + s);
      disks.insert(disks.begin() + target, m);
      moved.push_back(target++);
    }
  } else {
    if (sel.back() == n - 1) return {};
    int32_t target = sel.back() + 1;
    // Runs from the last index down for the same reason. For A B C D with 0 and 2 selected, C goes
    // to 3 and A to 2, giving B D A C and {2, 3}.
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
