// LVM2 logical volumes as drives of the registry: linear and striped pieces
// of physical volumes, RAID layouts over sub-volume drives, thin maps over a
// pool's data volume; and the reads that split a range into those pieces.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "containers/e_uLVM.h"
#include "containers/lvm_thin.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

namespace {

// Logical-volume drives and the metadata count in 512-byte sectors.
constexpr int64_t kSector = 512;
// Volume reads nest (a thin volume reads its pool's data volume, which
// reads a physical volume, maybe on RAID); metadata that makes a volume its
// own member must not recurse without end.
constexpr int kMaxReadDepth = 8;
// Bounds of one thin device's map: the nodes read and the runs kept.
constexpr uint64_t kMaxThinNodes = 1u << 20;
// Once the list holds this many runs, AddThinPoolSegment passes no further mapping to
// AddThinMapping, and the blocks left out become holes that read as zeros.
constexpr size_t kMaxThinItems = 1u << 22;
// Sector counts from the metadata are kept well inside int64_t, so sums of
// an offset and a size never overflow.
constexpr int64_t kMaxSectors = INT64_MAX / 4096;

// Strips spaces and control characters from both ends. The cast to unsigned matters: with a signed
// char, bytes of 128 and up would be negative, so they would count as below 33 and non-ASCII text
// would lose its ends.
std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) < 33) --e;
  return s.substr(b, e - b);
}

// Volume ids in the metadata text carry dashes, while FindPhysicalVolumeDrive compares them with
// header ids without any.
std::string WithoutDashes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '-'), s.end());
  return s;
}

// Extents times the extent size, 0 when it would not fit.
int64_t Sectors(int64_t extents, int64_t extentSize) {
  // A negative count, an extent size that is not positive, or a product above kMaxSectors gives
  // -1, so callers test for a negative result. Dividing the limit instead of multiplying first
  // keeps the test itself from overflowing. With 8192-sector extents, 10 extents give 81920
  // sectors.
  if (extents < 0 || extentSize <= 0 || extents > kMaxSectors / extentSize) return -1;
  return extents * extentSize;
}

// Follows the removal of one drive from a list whose later numbers move down by one: with drive 4
// removed, 4 becomes -1, 5 becomes 4 and 3 stays.
void RenumberOne(int32_t& n, int32_t removed) {
  if (n == removed) n = -1;
  else if (n > removed) --n;
}

// A segment can name drives in three places, and all of them have to move together. It is needed
// for a record that is still being built and is not in the registry yet.
void RenumberSegments(TLVMSegments& segments, int32_t removed) {
  for (TLVMSegment& s : segments) {
    RenumberOne(s.Stripe.DriveNumber, removed);
    RenumberOne(s.Thin.DriveNumber, removed);
    for (TRaidDisk& d : s.Raid.Disks) RenumberOne(d.DriveNumber, removed);
  }
}

// A usable segment has a positive size and an end that fits int64_t, so BuildReadBlocks can add
// and subtract its bounds without overflow.
bool SegmentUsable(const TLVMSegment& s) {
  return s.Offset >= 0 && s.Size > 0 && s.Offset <= INT64_MAX - s.Size;
}

}  // namespace

// While FillDrives runs, the registry it is filling takes the place of the global Drives. The
// result may be null, so callers check it.
TDrives* TLVM::Registry() const { return FRegistry ? FRegistry : Drives; }

// Without a registry the answer is no.
bool TLVM::CanDriveBeDeleted(int32_t ADriveNumber) const {
  TDrives* d = Registry();
  return d && d->LVMCanDriveBeDeleted(ADriveNumber);
}

void TLVM::DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers) {
  if (TDrives* d = Registry()) d->LVMDriveDeleted(ADriveNumber, AUpdatedNumbers);
}

// Keeps the numbers held during FillDrives right when a drive goes: later passes find physical
// volumes through FHeaders and sub-volumes through AddedDriveNumber, and a stale number would make
// them read another drive.
void TLVM::Renumber(int32_t ARemoved) {
  for (TPhysicalVolumeHeader& h : FHeaders) RenumberOne(h.DriveNumber, ARemoved);
  for (TVolumeGroup& g : FGroups)
    for (TLogicalVolume& lv : g.LogicalVolumes) RenumberOne(lv.AddedDriveNumber, ARemoved);
}

// Reads the volume groups and adds their volumes as drives. FHeaders and FGroups are working state
// of this one call: the Add methods look drives up through them, and both are emptied at the end.
// The former FRegistry is put back even after a standard exception, because the handler below lets
// it fall through to the cleanup.
void TLVM::FillDrives(TDrives& ADrives, bool CanAddToTreeView) {
  TDrives* saved = FRegistry;
  FRegistry = &ADrives;
  try {
    FHeaders.clear();
    FGroups.clear();
    if (ReadVolumeGroups(ADrives, FHeaders, -1, FGroups))
      for (TVolumeGroup& g : FGroups) AddVolumeGroupDrives(ADrives, g, CanAddToTreeView);
  } catch (const std::exception& e) {
    // The groups added so far stay; every physical volume seen says that
    // its groups, or some of their volumes, may be missing.
    const std::string why = WhyStopped(e);
    // The headers must still be filled here, as they are the only link from the failure to the
    // drives that get the note; that is why they are cleared only after the handler.
    for (const TPhysicalVolumeHeader& h : FHeaders)
      if (const PDriveInfo d = ADrives.Get(h.DriveNumber))
        ADrives.AddOpenNote(d->Drive, "the LVM volume groups of this disk were not all added: " + why, true,
                            TDrives::TNoteSource::Reader);
  }
  FHeaders.clear();
  FGroups.clear();
  FRegistry = saved;
}

// Adds the volumes of one group in three passes, in order of dependence. Each pass stores the new
// drive number in AddedDriveNumber, which the thin pass reads to reach a pool's data and metadata
// volumes and which the snapshot notes use at the end.
void TLVM::AddVolumeGroupDrives(TDrives& ADrives, TVolumeGroup& g, bool CanAddToTreeView) {
  // RAID and thin volumes look up the drives of their sub-volumes, which
  // the linear pass adds first.
  for (TLogicalVolume& lv : g.LogicalVolumes)
    if (!IsRaidLogicalVolume(lv)) AddLinearVolume(ADrives, g, lv, CanAddToTreeView);
  for (TLogicalVolume& lv : g.LogicalVolumes)
    if (IsRaidLogicalVolume(lv)) AddRaidLogicalVolume(ADrives, g, lv, CanAddToTreeView);
  for (TLogicalVolume& lv : g.LogicalVolumes)
    if (IsThinLogicalVolume(lv)) AddThinVolume(ADrives, g, lv, CanAddToTreeView);
  // A classic snapshot is its origin overlaid with the chunks kept in its
  // copy-on-write store; that overlay is not read. The store itself lies on
  // plain extents and is added like any volume: it must not pass for a
  // volume of its own, nor the snapshot for one that is not there.
  for (const TLogicalVolume& lv : g.LogicalVolumes)
    for (const TLogicalVolumeSegment& s : lv.Segments) {
      // Only a snapshot segment that names its store leads to a note, and the first such segment
      // of a volume is enough.
      if (s.SegmentTypeStr != "snapshot" || s.CowStore.empty()) continue;
      const TLogicalVolume* store = FindVolume(g, s.CowStore);
      // The store may have no drive, if it was not added; then there is nothing to attach the note
      // to.
      const PDriveInfo d = store ? ADrives.Get(store->AddedDriveNumber) : nullptr;
      const std::string text = "the logical volume " + s.CowStore + " of volume group " + g.Name +
                               " is the copy-on-write store of a snapshot of " + s.Origin +
                               ": the snapshot's state is not read (only the origin's present state is), and "
                               "the store holds no file system of its own";
      if (d) ADrives.AddOpenNote(d->Drive, text, true, TDrives::TNoteSource::Reader);
      break;
    }
}

// The first segment decides for the whole volume. Pool types also count as RAID here when they
// sort at or after stRaid0; AddRaidLogicalVolume then drops them because they have no RAID list.
bool TLVM::IsRaidLogicalVolume(const TLogicalVolume& lv) {
  if (lv.Segments.empty()) return false;
  const TLogicalVolumeSegment& s = lv.Segments.front();
  return (s.SegmentType >= stRaid0 && s.SegmentType != stThin) || !s.Raids.empty();
}

bool TLVM::IsThinLogicalVolume(const TLogicalVolume& lv) {
  return !lv.Segments.empty() && lv.Segments.front().SegmentType == stThin;
}

// A volume is hidden when the metadata does not mark it visible and another volume of the group is
// built on it, as a RAID image, RAID metadata, or the metadata or a tier of a tiered pool. An
// invisible volume that nothing here refers to stays an ordinary one, so its data is still
// offered.
bool TLVM::IsHiddenLogicalVolume(const TVolumeGroup& g, const TLogicalVolume& lv) {
  if (lv.Visible) return false;
  for (const TLogicalVolume& other : g.LogicalVolumes)
    for (const TLogicalVolumeSegment& s : other.Segments) {
      for (const TMetaRaid& r : s.Raids)
        if (r.LogicalVolumeData == lv.Name || r.LogicalVolumeMeta == lv.Name) return true;
      if (s.SegmentType == stTierThinPool) {
        if (s.Metadata == lv.Name) return true;
        for (const TMetaStripe& t : s.Stripes)
          if (t.PhysicalVolume == lv.Name) return true;
      }
    }
  return false;
}

// Finds a volume by its exact name; the pointer points into the group's own list and lasts only
// while that list is unchanged. An empty name is refused, so that a reference left out of the
// metadata cannot match an unnamed volume.
const TLVM::TLogicalVolume* TLVM::FindVolume(const TVolumeGroup& g, const std::string& name) const {
  if (name.empty()) return nullptr;
  for (const TLogicalVolume& lv : g.LogicalVolumes)
    if (lv.Name == name) return &lv;
  return nullptr;
}

// Goes from the name used inside the group to the volume's id and from there to the drive whose
// header carries that id. The result is -1 when the name is unknown or no such disk was found, and
// peStart is then 0, so callers may add it without a check.
int32_t TLVM::FindPhysicalVolumeDrive(const TVolumeGroup& g, const std::string& name, int64_t& peStart) const {
  peStart = 0;
  for (const TPhysicalVolume& pv : g.PhysicalVolumes) {
    if (pv.Name != name) continue;
    const std::string id = WithoutDashes(pv.ID);
    for (const TPhysicalVolumeHeader& h : FHeaders)
      if (!id.empty() && h.ID == id) {
        // peStart is the sector where the extents begin on the physical volume. A value out of
        // range counts as 0, which keeps the sums with an extent offset within int64_t.
        peStart = pv.peStart >= 0 && pv.peStart <= kMaxSectors ? pv.peStart : 0;
        return h.DriveNumber;
      }
    return -1;
  }
  return -1;
}

// Finds the drive already added for a sub-volume by comparing Serial, which VolumeRecord fills
// with the volume's id. The search runs from the highest number down, so the last drive added wins
// if several share the id.
int32_t TLVM::FindSubVolumeDrive(TDrives& ADrives, const TVolumeGroup& g, const std::string& name) const {
  const TLogicalVolume* lv = FindVolume(g, name);
  if (!lv || lv->ID.empty()) return -1;
  for (int32_t i = ADrives.Count() - 1; i >= 0; --i) {
    const PDriveInfo d = ADrives.Get(i);
    if (!d || !ADrives.IsLVM(i) || d->Serial != lv->ID) continue;
    // A sub-volume with a piece missing counts as a missing member, so
    // that the layout rebuilds it from the others.
    for (const TReadBlock& b : BuildReadBlocks(d->LVMInfo, 0, d->SectorsCount))
      if (b.BlockType != rbRaid && ADrives.IsWrongNumber(b.DriveNumber)) return -1;
    return i;
  }
  return -1;
}

// Completes a record before it goes into the registry. With AGetInfo the file system at the start
// of the volume is examined too; hidden volumes skip that step and get only the default values.
void TLVM::FinishDrive(TDrives& ADrives, TDriveInfo& r, bool AGetInfo) {
  if (AGetInfo) {
    // The volume is as large as its segments, whatever size the file
    // system at its start claims: a pool's data volume that happens to
    // start with one must still reach its last block.
    const int64_t sectors = r.SectorsCount;
    ADrives.GetInfo(&r, true, false);
    // Both values are restored because GetInfo may replace them with what the file system states,
    // while the segments of this record are counted in 512-byte sectors.
    r.SectorsCount = sectors;
    r.BytesPerSector = static_cast<int32_t>(kSector);
    if (!r.VolumeName.empty()) TDrives::AppendVolumeName(r.Caption, r.VolumeName);
  }
  TDrives::SetDefaultInfo(r);
}

namespace {

// The common start of every logical-volume record. Serial has to be the volume's id, since
// FindSubVolumeDrive recognises the drive by it.
TDriveInfo VolumeRecord(const TLVM::TVolumeGroup& g, const TLVM::TLogicalVolume& lv) {
  TDriveInfo r;
  TDrives::ClearInfo(r);
  r.Caption = g.Name + "." + lv.Name;
  r.Serial = lv.ID;
  r.ReceivedType = rtAutodetected;
  r.DriveIcon = GetStandardIcon(itDrive, false);
  r.BytesPerSector = static_cast<int32_t>(kSector);
  r.LVMInfo.Name = lv.Name;
  r.LVMInfo.ID = lv.ID;
  return r;
}

// A logical volume that could not be added is told on the record of a
// physical volume of its group, the drive the user opened.
void NoteVolumeNotAdded(TDrives& drives, const TLVM::TPhysicalVolumeHeaders& headers, const TLVM::TVolumeGroup& g,
                        const TLVM::TLogicalVolume& lv, const std::exception& e) {
  auto plain = [](std::string id) {
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
  };
  for (const TLVM::TPhysicalVolumeHeader& h : headers)
    for (const TLVM::TPhysicalVolume& pv : g.PhysicalVolumes)
      if (const PDriveInfo d = drives.Get(h.DriveNumber); d && plain(pv.ID) == h.ID) {
        drives.AddOpenNote(d->Drive,
                           "the logical volume " + lv.Name + " of volume group " + g.Name + " was not added: " +
                               WhyStopped(e),
                           true);
        // One note per volume is enough, so the search ends at the first physical volume of the
        // group that has a drive.
        return;
      }
}

// Lists the volume under a physical disk, once only: a volume with several segments on the same
// disk calls this once for each of them. Numbers of missing or non-physical drives are ignored.
void ListVolumeOn(TDrives& drives, int32_t disk, int32_t volume) {
  PDriveInfo d = drives.Get(disk);
  if (!d || !drives.IsPhysical(disk)) return;
  if (std::find(d->Volumes.begin(), d->Volumes.end(), volume) == d->Volumes.end()) d->Volumes.push_back(volume);
}

}  // namespace

// Adds a volume whose first segment is striped, the type that also covers plain linear pieces.
// Other types are left to the later passes. A failure in one volume ends in a note and does not
// stop the rest of the group.
void TLVM::AddLinearVolume(TDrives& ADrives, TVolumeGroup& g, TLogicalVolume& lv, bool CanAddToTreeView) {
  try {
    if (!lv.Segments.empty() && lv.Segments.front().SegmentType != stStriped) return;
    TDriveInfo r = VolumeRecord(g, lv);
    r.DriveTypes = {dtVolume, dtLVM};
    const bool hidden = IsHiddenLogicalVolume(g, lv);
    if (hidden) r.DriveTypes.Include(dtHidden);
    // The path comes from the first physical volume of the group whose device name is not blank.
    for (const TPhysicalVolume& pv : g.PhysicalVolumes)
      if (const std::string dev = TrimText(pv.Device); !dev.empty()) {
        r.LVMInfo.Path = dev;
        break;
      }
    for (const TLogicalVolumeSegment& s : lv.Segments)
      AddSegment(ADrives, g, s, r.LVMInfo.Segments, r.SectorsCount, -1);
    // A volume without a mapped sector has nothing to offer.
    if (r.SectorsCount <= 0) return;

    // When a piece lies directly on a RAID drive, the volume takes over that drive's RAID
    // description. The first such piece decides, and the loop ends after it.
    for (const TLVMSegment& s : r.LVMInfo.Segments) {
      if (!ADrives.IsRaid(s.Stripe.DriveNumber)) continue;
      int32_t raid = s.Stripe.DriveNumber;
      r.DriveTypes.Include(dtRaid);
      r.LVMInfo.IsSimpleLVMOnRaid = true;
      r.RaidInfo = ADrives.Get(raid)->RaidInfo;
      r.RaidInfo.Name = r.Caption;
      // The RAID disk's stand-in for its unrecognised space goes: the
      // volume now tells what that space holds.
      std::vector<int32_t> gone;
      // The numbers to delete are collected first, from both lists and without duplicates, because
      // each deletion changes the numbering and may change the very lists being walked.
      const PDriveInfo rd = ADrives.Get(raid);
      for (const std::vector<int32_t>* list : {&rd->Volumes, &rd->SubDrives})
        for (int32_t v : *list)
          if (const PDriveInfo vd = ADrives.Get(v); vd && vd->ReceivedType == rtByUnallocatedSpace &&
                                                      std::find(gone.begin(), gone.end(), v) == gone.end())
            gone.push_back(v);
      // Deleting from the highest number down keeps the remaining entries valid: with 9 and 6 to
      // go, removing 9 leaves 6 where it was, while removing 6 first would turn 9 into 8.
      std::sort(gone.rbegin(), gone.rend());
      for (int32_t v : gone) {
        if (ADrives.IsWrongNumber(v)) continue;
        ADrives.Delete(v);
        // The record is not in the registry yet, so its own segment numbers have to be moved here,
        // or they would point at the wrong drives after the deletion.
        RenumberSegments(r.LVMInfo.Segments, v);
      }
      break;
    }
    FinishDrive(ADrives, r, !hidden);
    if (r.Drive.empty()) r.Drive = r.Caption;
    const int32_t n = ADrives.Add(r, CanAddToTreeView);
    if (n < 0) return;
    // From here on the volume can be found as a pool's data or metadata volume by the thin pass.
    lv.AddedDriveNumber = n;
    if (!hidden && ADrives.UpdateLogicalDriveToPhysical(n, CanAddToTreeView)) return;
    for (const TLVMSegment& s : r.LVMInfo.Segments) {
      ListVolumeOn(ADrives, s.Stripe.DriveNumber, n);
      for (const TRaidDisk& m : s.Raid.Disks) ListVolumeOn(ADrives, m.DriveNumber, n);
    }
  } catch (const std::exception& e) {
    NoteVolumeNotAdded(ADrives, FHeaders, g, lv, e);
  }
}

// Adds a RAID volume over the drives of its images, which must already be in the registry. An
// image without a drive does not stop it; AddRaidSegment enters it as a missing member.
void TLVM::AddRaidLogicalVolume(TDrives& ADrives, TVolumeGroup& g, TLogicalVolume& lv, bool CanAddToTreeView) {
  try {
    // Thin pools and tier pools have no RAID list and get no drive.
    if (!lv.Segments.empty() && lv.Segments.front().Raids.empty()) return;
    TDriveInfo r = VolumeRecord(g, lv);
    r.DriveTypes = {dtVolume, dtLVM, dtRaid};
    for (const TLogicalVolumeSegment& s : lv.Segments)
      AddSegment(ADrives, g, s, r.LVMInfo.Segments, r.SectorsCount, -1);
    if (r.SectorsCount <= 0 || r.LVMInfo.Segments.empty()) return;
    // The record as a whole shows the layout of its first segment; reads still use the layout of
    // whichever segment holds the sectors.
    r.RaidInfo = r.LVMInfo.Segments.front().Raid;
    r.RaidInfo.Name = r.Caption;
    if (RaidAutodetect) {
      TRaidFound found;
      found.Info = r.RaidInfo;
      TRaidAutodetect::TEngineerItem item;
      item.ReceivedFunction = "Linux LVM";
      item.ByteOrder = boLittleEndian;
      item.OndiskRaidType = lv.Segments.front().SegmentTypeStr;
      item.OndiskBlockOrder = -1;
      item.RaidInfo = r.RaidInfo;
      RaidAutodetect->AddAutodetected(found, item);
    }
    FinishDrive(ADrives, r, true);
    const int32_t n = ADrives.Add(r, CanAddToTreeView);
    if (n < 0) return;
    lv.AddedDriveNumber = n;
    ADrives.UpdateLogicalDriveToPhysical(n, CanAddToTreeView);
  } catch (const std::exception& e) {
    NoteVolumeNotAdded(ADrives, FHeaders, g, lv, e);
  }
}

// Adds a thin volume once its pool's sub-volumes have their drives. Each segment is resolved
// through AddThinSegment, and a segment whose pool cannot be found adds nothing, so a volume with
// no resolved segment gets no drive.
void TLVM::AddThinVolume(TDrives& ADrives, TVolumeGroup& g, TLogicalVolume& lv, bool CanAddToTreeView) {
  try {
    TDriveInfo r = VolumeRecord(g, lv);
    r.DriveTypes = {dtVolume, dtLVM};
    for (const TLogicalVolumeSegment& s : lv.Segments)
      AddSegment(ADrives, g, s, r.LVMInfo.Segments, r.SectorsCount, -1);
    if (r.SectorsCount <= 0) return;
    FinishDrive(ADrives, r, true);
    if (r.Drive.empty()) r.Drive = r.Caption;
    const int32_t n = ADrives.Add(r, CanAddToTreeView);
    if (n < 0) return;
    lv.AddedDriveNumber = n;
    if (ADrives.UpdateLogicalDriveToPhysical(n, CanAddToTreeView)) return;
    for (const TLVMSegment& s : r.LVMInfo.Segments) ListVolumeOn(ADrives, s.Thin.DriveNumber, n);
  } catch (const std::exception& e) {
    NoteVolumeNotAdded(ADrives, FHeaders, g, lv, e);
  }
}

// Turns one metadata segment into sectors and appends it to out. ADeviceId matters only for pool
// segments: it names the thin device whose mappings are wanted, and -1 means that no mapping is
// read. A thin segment goes through its pool and comes back here with the pool's own segments.
void TLVM::AddSegment(TDrives& ADrives, const TVolumeGroup& g, const TLogicalVolumeSegment& s, TLVMSegments& out,
                      int64_t& ASectorsCount, int64_t ADeviceId) {
  if (s.SegmentType == stThin) {
    AddThinSegment(ADrives, g, s, out, ASectorsCount);
    return;
  }
  TLVMSegment x;
  x.Offset = Sectors(s.StartExtent, g.ExtentSize);
  x.Size = Sectors(s.ExtentCount, g.ExtentSize);
  // A segment whose bounds do not fit, or that is empty, is dropped; the range it should cover
  // then counts as a gap when the volume is read.
  if (x.Offset < 0 || x.Size <= 0) return;
  if (s.SegmentType == stStriped) AddStripedSegment(ADrives, g, s, x);
  else if (s.SegmentType == stThinPool || s.SegmentType == stTierThinPool) AddThinPoolSegment(ADrives, g, s, ADeviceId, x);
  else AddRaidSegment(ADrives, g, s, x);
  // x is empty after the move, so the end is taken from the stored copy.
  out.push_back(std::move(x));
  // The volume ends where its last segment does.
  ASectorsCount = std::max(ASectorsCount, out.back().Offset + out.back().Size);
}

void TLVM::AddStripedSegment(TDrives&, const TVolumeGroup& g, const TLogicalVolumeSegment& s, TLVMSegment& x) {
  if (s.Stripes.empty()) return;
  // One stripe is a plain linear piece: its start is the extent offset plus the beginning of the
  // extent area. With 8192-sector extents, start extent 10 and an area beginning at sector 2048,
  // it starts at sector 83968.
  if (s.Stripes.size() == 1) {
    int64_t pe = 0;
    x.Stripe.DriveNumber = FindPhysicalVolumeDrive(g, s.Stripes[0].PhysicalVolume, pe);
    const int64_t at = Sectors(s.Stripes[0].StartExtent, g.ExtentSize);
    x.Stripe.StartingSector = at < 0 ? 0 : at + pe;
    // An offset that cannot be represented makes the piece missing instead of letting it point at
    // the start of the disk.
    if (at < 0) x.Stripe.DriveNumber = -1;
    return;
  }
  // Several stripes are RAID 0 over the physical volumes' areas, each area
  // holding an equal share of the segment, in units of stripe_size.
  TRaidInfo& r = x.Raid;
  TRaid::ClearInfo(r);
  r.Manufacturer = rmLinux;
  r.RaidType = rt0;
  r.BlockOrder = rboNone;
  // StripeSize is in sectors and BlockSize in bytes, so 128 becomes 65536. A size that is not
  // positive or would overflow gives 0.
  r.BlockSize = s.StripeSize > 0 && s.StripeSize <= INT32_MAX / kSector ? s.StripeSize * static_cast<int32_t>(kSector) : 0;
  r.DisksInGroup = static_cast<int32_t>(s.Stripes.size());
  r.BytesPerSector = static_cast<int32_t>(kSector);
  r.ByteOrder = rboStandard;
  const int64_t share = x.Size / static_cast<int64_t>(s.Stripes.size());
  for (const TMetaStripe& st : s.Stripes) {
    int64_t pe = 0;
    TRaidDisk d;
    d.DriveNumber = FindPhysicalVolumeDrive(g, st.PhysicalVolume, pe);
    const int64_t at = Sectors(st.StartExtent, g.ExtentSize);
    if (at < 0) d.DriveNumber = -1;
    // Offsets and sizes of RAID members are in bytes, unlike the sectors of a linear piece. A bad
    // start counts as 0 in the sum, and the drive number of -1 set above keeps that area from
    // being read.
    d.Offset = (std::max<int64_t>(at, 0) + pe) * kSector;
    d.Size = share * kSector;
    r.Disks.push_back(d);
  }
  r.Size = x.Size * kSector;
  r.Status = TRaid::GetStatus(r);
}

// Builds the RAID description of a segment from its type and its images. Disks keeps exactly one
// entry per image, in metadata order, missing ones included, because the position in the list is
// the image's role in the layout.
void TLVM::AddRaidSegment(TDrives& ADrives, const TVolumeGroup& g, const TLogicalVolumeSegment& s, TLVMSegment& x) {
  TRaidInfo& r = x.Raid;
  TRaid::ClearInfo(r);
  r.Manufacturer = rmLinux;
  switch (s.SegmentType) {
    case stRaid0: r.RaidType = rt0; r.BlockOrder = rboNone; break;
    case stRaid1: r.RaidType = rt1; r.BlockOrder = rboNone; break;
    case stRaid4: r.RaidType = rt4; r.BlockOrder = rboLeftParity; break;
    case stRaid5:
    case stRaid5_ls: r.RaidType = rt5; r.BlockOrder = rboLeftSynchronous; break;
    case stRaid5_la: r.RaidType = rt5; r.BlockOrder = rboLeftAsynchronous; break;
    case stRaid5_ra: r.RaidType = rt5; r.BlockOrder = rboRightAsynchronous; break;
    case stRaid5_rs: r.RaidType = rt5; r.BlockOrder = rboRightSynchronous; break;
    case stRaid6:
    case stRaid6_zr: r.RaidType = rt6; r.BlockOrder = rboRightAsynchronous; break;
    case stRaid6_nr: r.RaidType = rt6; r.BlockOrder = rboLeftAsynchronous; break;
    case stRaid6_nc: r.RaidType = rt6; r.BlockOrder = rboLeftSynchronousQP; break;
    case stRaid10: r.RaidType = rt10; r.BlockOrder = rboNone; break;
    default: r.RaidType = rtAuto; r.BlockOrder = rboNone; break;
  }
  r.BlockSize = s.StripeSize > 0 && s.StripeSize <= INT32_MAX / kSector ? s.StripeSize * static_cast<int32_t>(kSector) : 0;
  const auto count = static_cast<int32_t>(std::min<size_t>(s.Raids.size(), INT32_MAX));
  // LVM's raid10 keeps two copies of every unit, whatever the image count.
  r.DisksInGroup = s.SegmentType == stRaid10 ? std::min(2, count) : count;
  r.ParityQAbsoluteDiskNumbers = true;
  r.BytesPerSector = static_cast<int32_t>(kSector);
  r.ByteOrder = rboStandard;
  int64_t fallback = -1;
  for (const TMetaRaid& m : s.Raids) {
    TRaidDisk d;
    d.DriveNumber = FindSubVolumeDrive(ADrives, g, m.LogicalVolumeData);
    if (const PDriveInfo dd = ADrives.Get(d.DriveNumber)) {
      d.Size = dd->SectorsCount * ADrives.GetBytesPerSector(dd);
      // The first image that is present supplies the size for the missing ones, so that they do
      // not shrink the computed size of the array.
      if (fallback < 0) fallback = d.Size;
    }
    r.Disks.push_back(d);
  }
  if (fallback < 0) fallback = x.Size * kSector;
  // This must come before the sizes are filled in and the status is computed, since it turns stale
  // images into missing ones.
  LeaveOutStaleImages(ADrives, g, s, r);
  for (TRaidDisk& d : r.Disks)
    if (d.DriveNumber < 0) d.Size = fallback;
  r.Size = TRaid::GetSize(r);
  r.Status = TRaid::GetStatus(r);
}

// Works in two passes: the first reads the superblock of every image and remembers the one with
// the highest update count, the second compares the others with it. An image without a readable
// superblock is kept, as nothing shows that it is older. When no superblock can be read, all
// images stay.
void TLVM::LeaveOutStaleImages(TDrives& ADrives, const TVolumeGroup& g, const TLogicalVolumeSegment& s, TRaidInfo& r) {
  // Each image's _rmeta starts with the kernel's RAID superblock: an update
  // count, and the images the freshest one knows as failed. An image whose
  // count is behind (more than the one update md allows) or that is marked
  // failed holds an older state: it is left out, as md leaves it out.
  struct TMetaSb {
    bool Valid = false;
    uint64_t Events = 0;
    uint64_t Failed = 0;
  };
  constexpr uint32_t kDmRaidMagic = 0x64526D44;  // "DmRd"
  constexpr int64_t kEvents = 16, kFailed = 24;
  // The vector gets its full size at once and never grows, so fresh can safely point into it.
  std::vector<TMetaSb> metas(r.Disks.size());
  const TMetaSb* fresh = nullptr;
  for (size_t i = 0; i < s.Raids.size() && i < metas.size(); ++i) {
    if (s.Raids[i].LogicalVolumeMeta.empty() || !General) continue;
    const PDriveInfo md = ADrives.Get(FindSubVolumeDrive(ADrives, g, s.Raids[i].LogicalVolumeMeta));
    const int64_t B = md ? ADrives.GetBytesPerSector(md) : 0;
    if (!md || B < kSector || B > 65536) continue;
    std::vector<uint8_t> buf(static_cast<size_t>(B), 0);
    if (General->ReadSectors(md, 0, 1, buf.data()) <= 0) continue;
    const TBytesView v(buf);
    if (BytesToInt(v, boLittleEndian, 0, 4) != kDmRaidMagic) continue;
    metas[i] = {true, BytesToInt(v, boLittleEndian, kEvents, 8), BytesToInt(v, boLittleEndian, kFailed, 8)};
    // With equal counts the first image found stays the reference.
    if (!fresh || metas[i].Events > fresh->Events) fresh = &metas[i];
  }
  if (!fresh) return;
  for (size_t i = 0; i < metas.size(); ++i) {
    const TMetaSb& m = metas[i];
    if (!m.Valid || &m == fresh || r.Disks[i].DriveNumber < 0) continue;
    // Bit i of the mask stands for image i. Only 64 images fit, and the bound also prevents a
    // shift by 64 or more.
    const bool failed = i < 64 && ((fresh->Failed >> i) & 1);
    // With the newest count at 120, an image at 119 or 120 stays and one at 118 goes, unless the
    // failed mask names it.
    if (m.Events + 1 >= fresh->Events && !failed) continue;
    const PDriveInfo image = ADrives.Get(r.Disks[i].DriveNumber);
    // The drive number and the reason are recorded first, because the next statement clears the
    // number.
    r.LeftOut.push_back({r.Disks[i].DriveNumber,
                         (image ? image->Caption : s.Raids[i].LogicalVolumeData) + " (image " + std::to_string(i) +
                             ", events " + std::to_string(m.Events) + ") is " +
                             (failed ? "marked failed by" : "older than") + " the volume's newest metadata (events " +
                             std::to_string(fresh->Events) + "): left out, the volume is read without it"});
    r.Disks[i].DriveNumber = -1;
  }
}

// Builds the view one thin volume has of its pool: the pool's segments are rebuilt with this
// volume's device id, and the first that overlaps the thin segment is copied with the thin
// segment's own bounds. The work is repeated for each thin volume because the mapping list differs
// per device.
void TLVM::AddThinSegment(TDrives& ADrives, const TVolumeGroup& g, const TLogicalVolumeSegment& s, TLVMSegments& out,
                          int64_t& ASectorsCount) {
  const TLogicalVolume* pool = FindVolume(g, s.ThinPool);
  if (!pool) return;
  TThinMetaVolume mv;
  mv.AddedDriveNumber = pool->AddedDriveNumber;
  mv.Name = pool->Name;
  int64_t poolSectors = 0;
  for (const TLogicalVolumeSegment& ps : pool->Segments)
    if (ps.SegmentType == stThinPool || ps.SegmentType == stTierThinPool)
      AddSegment(ADrives, g, ps, mv.Segments, poolSectors, s.DeviceId);
  const int64_t start = Sectors(s.StartExtent, g.ExtentSize);
  const int64_t size = Sectors(s.ExtentCount, g.ExtentSize);
  if (start < 0 || size <= 0) return;
  for (const TLVMSegment& ps : mv.Segments) {
    // Skips pool segments that do not touch the range of sectors from start up to start + size.
    if (ps.Offset >= start + size || ps.Offset + ps.Size <= start) continue;
    TLVMSegment x = ps;
    x.Offset = start;
    x.Size = size;
    // A thin volume may be larger than its pool: what no block maps reads
    // as zeros up to its own end.
    lvmthin::FillThinHoles(x.Thin.Items, size);
    out.push_back(std::move(x));
    ASectorsCount = std::max(ASectorsCount, start + size);
    break;
  }
}

// Fills the thin part of a segment: the drive that holds the pool's data, and the sorted runs that
// map the device's sectors onto it. If the metadata volume is missing or its superblock is
// unusable, the list ends up as one hole and the volume reads as zeros.
void TLVM::AddThinPoolSegment(TDrives& ADrives, const TVolumeGroup& g, const TLogicalVolumeSegment& s,
                              int64_t ADeviceId, TLVMSegment& x) {
  const TLogicalVolume* meta = FindVolume(g, s.Metadata);
  const TLogicalVolume* data = nullptr;
  if (s.SegmentType == stThinPool) {
    data = FindVolume(g, s.Pool);
  } else {
    // In a tiered pool the first tier that has a drive serves as the data volume. A tier without a
    // drive is passed over, and a name the group does not know ends the search.
    for (const TMetaStripe& t : s.Stripes) {
      const TLogicalVolume* tier = FindVolume(g, t.PhysicalVolume);
      if (!tier) break;
      if (!ADrives.IsWrongNumber(tier->AddedDriveNumber)) {
        data = tier;
        break;
      }
    }
  }
  // With -1 the runs are still kept, so BuildReadBlocks can tell mapped blocks that are lost from
  // blocks that were never written.
  x.Thin.DriveNumber = data && !ADrives.IsWrongNumber(data->AddedDriveNumber) ? data->AddedDriveNumber : -1;
  const PDriveInfo md = meta ? ADrives.Get(meta->AddedDriveNumber) : nullptr;
  if (md && General && ADeviceId >= 0) {
    const int64_t B = ADrives.GetBytesPerSector(md);
    std::vector<uint8_t> sb;
    lvmthin::TThinSuperblock super;
    if (B > 0 && SetByteArrayLength(sb, B) && General->ReadSectors(md, md->FirstSector, 1, sb.data(), true) > 0 &&
        lvmthin::ReadThinSuperblock(TBytesView(sb), super)) {
      const int64_t M = int64_t(super.MetaBlockSectors) * kSector;
      // An implausible size counts as 0 bytes; then there are no blocks, the reader below refuses
      // each request and the walk yields no mapping.
      const int64_t metaBytes = md->SectorsCount > 0 && md->SectorsCount <= kMaxSectors ? md->SectorsCount * B : 0;
      const uint64_t blocks = static_cast<uint64_t>(metaBytes / M);
      // Metadata blocks have their own size M, which need not match the drive's sector size B. The
      // sectors covering the block are read whole and the block is cut out: with M 4096 and B 512,
      // block 3 lies at byte 12288, so 8 sectors are read from sector 24.
      const auto read = [&](uint64_t block, std::vector<uint8_t>& buf) {
        if (block >= blocks) return false;
        const int64_t at = static_cast<int64_t>(block) * M;
        const int64_t first = at / B, within = at % B;
        const int64_t count = (within + M + B - 1) / B;
        std::vector<uint8_t> raw;
        if (!SetByteArrayLength(raw, count * B)) return false;
        if (General->ReadSectors(md, md->FirstSector + first, count, raw.data(), true) <= 0) return false;
        buf.assign(raw.begin() + within, raw.begin() + within + M);
        return true;
      };
      std::vector<TLVMThinItem>& items = x.Thin.Items;
      lvmthin::WalkThinDevice(read, super.MappingRoot, static_cast<uint64_t>(ADeviceId),
                              std::min<uint64_t>(blocks, kMaxThinNodes), [&](uint64_t key, uint64_t value) {
                                // For key 3, value 0x5000002 and 128-sector blocks, the data block
                                // is 0x5000002 >> 24 = 5, so device sectors 384 to 511 lie at
                                // sector 640 of the data volume.
                                if (items.size() < kMaxThinItems)
                                  lvmthin::AddThinMapping(items, key, value, super.DataBlockSectors);
                              });
    }
  }
  // This runs whether or not a map was read, so the list covers the whole segment in either case.
  lvmthin::FillThinHoles(x.Thin.Items, x.Size);
}

// Splits a sector range into consecutive blocks that each come from a single source. The blocks
// follow each other without gaps and their counts add up to count, which lets ReadSectors place
// them in the buffer one after another. An invalid range gives an empty list.
TLVM::TReadBlocks TLVM::BuildReadBlocks(const TLVMInfo& info, int64_t start, int64_t count) {
  TReadBlocks out;
  if (start < 0 || count <= 0 || start > INT64_MAX - count) return out;
  int64_t s = start, r = count;
  while (r > 0) {
    const TLVMSegment* seg = nullptr;
    // next becomes the nearest segment start after s, so that a gap ends exactly where data begins
    // again. The segments need not be sorted; the first usable one that holds s wins.
    int64_t next = -1;
    for (const TLVMSegment& x : info.Segments) {
      if (!SegmentUsable(x)) continue;
      if (x.Offset <= s && s - x.Offset < x.Size) {
        seg = &x;
        break;
      }
      if (x.Offset > s && (next < 0 || x.Offset < next)) next = x.Offset;
    }
    if (!seg) {
      // Between or after segments: zeros, counted.
      TReadBlock b;
      b.SectorCount = next < 0 ? r : std::min(r, next - s);
      out.push_back(b);
      s += b.SectorCount;
      r -= b.SectorCount;
      continue;
    }
    const int64_t rel = s - seg->Offset;
    const int64_t L = std::min(r, seg->Size - rel);
    // The order of these tests sets the kind of read: a member list means RAID, then a data drive
    // or a map means thin, and everything else is a linear piece.
    if (!seg->Raid.Disks.empty()) {
      TReadBlock b;
      b.BlockType = rbRaid;
      b.StartingSector = rel;
      b.SectorCount = L;
      b.RaidInfo = seg->Raid;
      out.push_back(std::move(b));
    } else if (seg->Thin.DriveNumber >= 0 || !seg->Thin.Items.empty()) {
      const std::vector<TLVMThinItem>& items = seg->Thin.Items;
      int64_t at = rel, left = L;
      while (left > 0) {
        TReadBlock b;
        b.BlockType = rbThin;
        const int64_t i = lvmthin::FindThinItem(items, at);
        if (i < 0) {
          // Without an item at this position the zeros reach up to the next item, or to the end of
          // the piece when none follows.
          const auto it = std::upper_bound(items.begin(), items.end(), at,
                                           [](int64_t v, const TLVMThinItem& x) { return v < x.OffsetSector; });
          b.SectorCount = it == items.end() ? left : std::min(left, it->OffsetSector - at);
          b.Unprovisioned = true;
        } else {
          const TLVMThinItem& it = items[size_t(i)];
          // An item that begins at device sector 384 and data sector 640 and is 128 sectors long
          // gives, for at = 400, d = 16: reading starts at data sector 656 and covers at most 112
          // sectors.
          const int64_t d = at - it.OffsetSector;
          b.SectorCount = std::min(left, it.SectorCount - d);
          if (it.FirstSector >= 0 && it.FirstSector <= INT64_MAX - d) {
            b.DriveNumber = seg->Thin.DriveNumber;
            b.StartingSector = it.FirstSector + d;
          } else {
            // A hole is marked as never written. An item whose position would overflow is not, so
            // ReadSectors reports it as missing data.
            b.Unprovisioned = it.FirstSector < 0;
          }
        }
        // The count must be positive here, or the loop would never end.
        if (b.SectorCount <= 0) b.SectorCount = left;  // a malformed list reads as zeros
        at += b.SectorCount;
        left -= b.SectorCount;
        out.push_back(std::move(b));
      }
    } else {
      TReadBlock b;
      b.DriveNumber = seg->Stripe.DriveNumber;
      b.StartingSector = seg->Stripe.StartingSector + rel;
      b.SectorCount = L;
      if (seg->Stripe.StartingSector < 0 || seg->Stripe.StartingSector > INT64_MAX - rel) b.DriveNumber = -1;
      out.push_back(std::move(b));
    }
    s += L;
    r -= L;
  }
  return out;
}

// Reads a byte range of one member drive, whatever its sector size. Offsets are relative to the
// member's FirstSector. ReadSectors does not use the result, so a failed member read does not end
// the volume's read.
bool TLVM::ReadMemberBytes(PDriveInfo m, int64_t off, int64_t len, uint8_t* dest) {
  TDrives* reg = Registry();
  if (!m || !reg || !General || off < 0 || len <= 0) return false;
  // Whole sectors of the member's own size that cover the bytes: a
  // physical volume of 4096-byte sectors is read where the bytes lie.
  const int64_t a = reg->GetBytesPerSector(m);
  if (a <= 0 || off > INT64_MAX - len - a) return false;
  const int64_t v = off / a, k = off % a;
  // With 4096-byte sectors, offset 5120 and length 1024, v is 1, k is 1024 and c is (1024 + 1024 +
  // 4095) / 4096 = 1: one sector is read and the bytes are copied from 1024 on.
  const int64_t c = (k + len + a - 1) / a;
  if (m->FirstSector < 0 || v > INT64_MAX - m->FirstSector) return false;
  // An aligned range goes straight into the caller's buffer; the other path needs a buffer of
  // whole sectors, because reading into dest would write past its end.
  if (k == 0 && len == c * a) return General->ReadSectors(m, m->FirstSector + v, c, dest, true) > 0;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, c * a)) return false;
  const bool ok = General->ReadSectors(m, m->FirstSector + v, c, buf.data(), true) > 0;
  std::memcpy(dest, buf.data() + k, static_cast<size_t>(len));
  return ok;
}

// Reads sectors of a logical volume into buffer, which must hold count sectors of the volume's own
// size. It returns the full byte count even when single pieces could not be read, and 0 for bad
// arguments, nesting that is too deep or an exception.
int TLVM::ReadSectors(PDriveInfo info, int64_t start, int64_t count, void* buffer) {
  if (!info || !buffer || count <= 0 || start < 0) return 0;
  TDrives* reg = Registry();
  const int64_t bps = reg ? reg->GetBytesPerSector(info) : kSector;
  // The limits keep count * bps and the later conversion to 512-byte sectors from overflowing. The
  // sector size must be a multiple of 512, since segments are kept in that unit.
  if (bps <= 0 || bps % kSector != 0 || count > MAX_READ_BYTES / bps || start > kMaxSectors / bps) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t bytes = count * bps;
  // The buffer is cleared first because holes and missing members are never written to; their
  // zeros come from here.
  std::memset(out, 0, static_cast<size_t>(bytes));
  if (FDepth >= kMaxReadDepth) return 0;
  // FDepth is shared by all nested reads of this object, so it has to go down again on every way
  // out, exceptions included.
  struct Depth {
    int& d;
    explicit Depth(int& x) : d(x) { ++d; }
    ~Depth() { --d; }
  } depth(FDepth);
  try {
    const int64_t f = bps / kSector;
    int64_t pos = 0;
    // Converts to the 512-byte units of the segments: with 4096-byte sectors f is 8, so sector 2
    // with a count of 1 becomes start 16, count 8.
    for (const TReadBlock& b : BuildReadBlocks(info->LVMInfo, start * f, count * f)) {
      const int64_t len = b.SectorCount * kSector;
      // Guards the caller's buffer: a block that would reach past its end stops the read.
      if (len <= 0 || pos + len > bytes) break;
      uint8_t* dest = out + pos;
      if (b.BlockType == rbRaid) {
        if (Raid) Raid->ReadSectors(info, b.RaidInfo, b.StartingSector, b.SectorCount, dest, static_cast<int32_t>(kSector));
      } else if (reg && !reg->IsWrongNumber(b.DriveNumber) && b.StartingSector >= 0 &&
                 b.StartingSector <= kMaxSectors) {
        ReadMemberBytes(reg->Get(b.DriveNumber), b.StartingSector * kSector, len, dest);
      } else if (General && !b.Unprovisioned) {
        // A stripe on a physical volume that is not there: its zeros are
        // lost bytes, not the volume's.
        General->NoteMemberMissing((len + bps - 1) / bps);
      }
      // The position advances whether or not the piece was read, so later pieces still land in
      // their right place.
      pos += len;
    }
    return static_cast<int>(bytes);
  } catch (const std::exception&) {
    // The read's blocks did not fit in memory: a failed read, all zeros.
    std::memset(out, 0, static_cast<size_t>(bytes));
    return 0;
  }
}
