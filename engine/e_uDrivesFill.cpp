// Filling the drive list: the full enumeration, the additions after a device
// arrival, the partitions and unallocated areas of a disk.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.Linux.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"

namespace {

// Partitions and areas smaller than this are not worth a drive of their own,
// unless a reader recognises a file system at a small partition's start (a
// hybrid CD's HFS+ part, a small FAT boot partition).
constexpr int64_t MIN_DRIVE_BYTES = 8 * 1024 * 1024;
// Gaps between partitions up to this many sectors are alignment, not space.
constexpr int64_t ALIGNMENT_SLACK = 256;
constexpr int MAX_AREA_STEPS = 1025;

std::string SizeText(int64_t bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double v = static_cast<double>(bytes < 0 ? 0 : bytes);
  int u = 0;
  while (v >= 1024 && u < 5) v /= 1024, ++u;
  char s[32];
  std::snprintf(s, sizeof s, u == 0 ? "%.0f %s" : "%.1f %s", v, units[u]);
  return s;
}

// The file system a partition's type in its table names alone, before its
// header is read.
TFileSystem MarkedFileSystem(const TPhysicalDrive& disk, const TVolume& p) {
  switch (disk.PartitionStyle) {
    case PARTITION_STYLE_MBR: return FileSystemOfMBRType(p.MBRRecord.Structure.SystemIndicator);
    case PARTITION_STYLE_GPT: return FileSystemOfGPTType(GuidText(p.GPTRecord.PartitionType));
    default: return fsUnknown;
  }
}

// A partition of a composite reads through the same layout as its parent.
void CopyComposite(TDriveInfo& d, const TDriveInfo* parent) {
  if (!parent) return;
  d.WSSInfo = parent->WSSInfo;
  d.LVMInfo = parent->LVMInfo;
  d.VMInfo = parent->VMInfo;
  d.RaidInfo = parent->RaidInfo;
  d.DefaultRaidInfo = parent->RaidInfo;
}

}  // namespace

int32_t TDrives::AddDrive(TDriveInfo& info, bool CanAddToTreeView) {
  return Add(info, CanAddToTreeView);
}

int32_t TDrives::CountRealDrives() const {
  int32_t n = 0;
  for (const auto& d : List)
    if (IsReally(d.get())) ++n;
  return n;
}

namespace {

// A drive read straight from a disk or volume of this system: its device
// string is a disk number or a volume letter (an image path is longer), and
// no composite layer stands between it and the device. Composites follow
// their members through the registry's deletion cascade instead.
bool ReadsSystemDevice(const TDriveInfo& d) {
  if (d.Drive.empty() || d.Drive.size() >= 4) return false;
  for (TDriveType t : {dtMounted, dtRaid, dtXRaid, dtRaidZ, dtLVM, dtWSS, dtVM})
    if (d.DriveTypes.Has(t)) return false;
  return true;
}

}  // namespace

bool TDrives::DriveInUse(int32_t n) const {
  if (IsWrongNumber(n)) return false;
  if (AnalyseRunning && n == Current) return true;
  if (!Files) return false;
  // Root and deep-analysis entries are scaffolding the analysis leaves
  // behind; only an entry a reader or the carving pass found counts.
  for (const TFile& f : Files->List)
    if (f.FileInfo.aDriveNumber == n && !TFiles::IsRootDir(f.FileInfo) && !TFiles::IsDeepAnalyse(f.FileInfo))
      return true;
  return false;
}

void TDrives::DropGoneDevices(const TDrives& fresh) {
  std::set<std::string> present;
  for (const auto& d : fresh.List) present.insert(d->Drive);
  for (const TPhysicalDrive& disk : fresh.FPhysicalDrives) present.insert(disk.Drive);

  // One device's drives go or stay together: the disk, its volumes, the
  // partitions found on it and the user's virtual partitions on it all read
  // the same device string. Deleting the disk alone would take its volumes
  // along, found files and all.
  std::map<std::string, std::vector<int32_t>> gone;
  for (int32_t n = 0; n < Count(); ++n) {
    TDriveInfo& d = *List[static_cast<size_t>(n)];
    if (!ReadsSystemDevice(d)) continue;
    if (present.count(d.Drive)) {
      d.DeviceGone = false;  // it came back
      continue;
    }
    gone[d.Drive].push_back(n);
  }
  std::vector<int32_t> doomed;
  for (const auto& [device, numbers] : gone) {
    bool inUse = false;
    for (int32_t n : numbers) inUse = inUse || DriveInUse(n);
    if (inUse) {
      for (int32_t n : numbers) {
        TDriveInfo& d = *List[static_cast<size_t>(n)];
        if (d.DeviceGone) continue;
        d.DeviceGone = true;
        if (OnCaptionChanged) OnCaptionChanged(n, d.Caption);
      }
    } else {
      doomed.insert(doomed.end(), numbers.begin(), numbers.end());
    }
  }
  if (doomed.empty()) return;
  // From the highest number down, so that the numbers still waiting need
  // no renumbering of their own.
  std::sort(doomed.rbegin(), doomed.rend());
  Delete(doomed);
}

void TDrives::FillPartitions() {
  FPhysicalDrives = PartitionsInfo ? PartitionsInfo->GetPhysicalDrives() : TPhysicalDrives();
}

void TDrives::Fill() {
  TGeneral::TDeviceWork work(General);
  try {
    List.clear();
    UnallocatedCount = 0;
    FAllPhysicalDrivesByVolume.clear();
    if (General) General->CloseReadSectorInfo();
    FillPartitions();
    ApplicationProcessMessages();
    if (CompositeFill.RaidAutodetectClear) CompositeFill.RaidAutodetectClear(*this, false);
    FillVolumes(false);
    FillPhysicalDrives(false);
    CacheDriveSectors(*this);
    try {
      for (const TCompositeFillStep* step : {&CompositeFill.XRaid, &CompositeFill.WSS, &CompositeFill.ZFS,
                                             &CompositeFill.RaidAutodetect, &CompositeFill.LVM, &CompositeFill.VM})
        if (*step) (*step)(*this, false);
    } catch (const std::exception& e) {
      // The disks and volumes stay listed; the sets built of them may not.
      TellListIncomplete("the search for RAID sets, pools and volume groups stopped", e);
    }
    ClearDriveRAMs();
    if (OnAdded)
      for (int32_t i = 0; i < Count(); ++i) OnAdded(i);
  } catch (const std::exception& e) {
    ClearDriveRAMs();
    TellListIncomplete("the list of drives is incomplete", e);
  }
}

void TDrives::TellListIncomplete(const std::string& AWhat, const std::exception& e) {
  // No drive is there to carry the note: the list itself is short.
  try {
    if (OnMessage) OnMessage(TDrivesMessage::Warning, AWhat + ": " + WhyStopped(e));
  } catch (const std::exception&) {
    // The window could not show it either; the list stays as it is.
  }
}

void TDrives::EnumerateInto(TDrives& scratch) {
  scratch.CompositeFill = CompositeFill;
  // The probe recognises the volumes by the same readers.
  scratch.Readers = Readers;
  scratch.FillPartitions();
  if (scratch.CompositeFill.RaidAutodetectClear) scratch.CompositeFill.RaidAutodetectClear(scratch, true);
  scratch.FillVolumes(true);
  scratch.FillPhysicalDrives(true);
  CacheDriveSectors(scratch);
  try {
    for (const TCompositeFillStep* step : {&CompositeFill.XRaid, &CompositeFill.WSS, &CompositeFill.ZFS,
                                           &CompositeFill.RaidAutodetect, &CompositeFill.LVM, &CompositeFill.VM})
      if (*step) (*step)(scratch, true);
  } catch (const std::exception& e) {
    TellListIncomplete("the search for RAID sets, pools and volume groups stopped", e);
  }
  ClearDriveRAMs();
}

void TDrives::UpdateLanguage() {
  if (List.empty()) return;
  TGeneral::TDeviceWork work(General);
  try {
    for (int32_t n = 0; n < Count(); ++n) UpdateSubDrivesCaptions(n);
    ApplicationProcessMessages();
    // The captions of disks and volumes come from the enumeration, which
    // writes them in the language now chosen. The fresh list is a scratch
    // one, filled the way a device insertion fills it: Fill itself would
    // empty this list and close the read handles that open analyses,
    // previews and mounted images are using.
    TDrives scratch;
    EnumerateInto(scratch);
    for (int32_t n = 0; n < Count(); ++n) {
      TDriveInfo& d = *List[static_cast<size_t>(n)];
      bool renamed = false;
      for (const auto& sd : scratch.List) {
        if (!Same(d, *sd)) continue;
        d.VolumeName = sd->VolumeName;
        d.Caption = sd->Caption;
        if (OnCaptionChanged) OnCaptionChanged(n, d.Caption);
        renamed = true;
        break;
      }
      // An unallocated area the enumeration does not make (one of a mounted
      // image or of a disk's gap found later) is named by its kind and its
      // running number alone: the number is kept, the words follow the
      // language.
      if (!renamed && d.ReceivedType == rtByUnallocatedSpace && d.FileSystem == fsUnknown) {
        const size_t end = d.Caption.find_last_of("0123456789");
        if (end == std::string::npos) continue;
        size_t begin = end;
        while (begin > 0 && d.Caption[begin - 1] >= '0' && d.Caption[begin - 1] <= '9' && end - begin < 9) --begin;
        const int32_t number = std::atoi(d.Caption.substr(begin, end - begin + 1).c_str());
        const std::string text = FormatLanguageText(LanguageText(e_Drives, 23), number);
        if (text.empty() || text == d.Caption) continue;
        d.Caption = text;
        if (OnCaptionChanged) OnCaptionChanged(n, d.Caption);
      }
    }
  } catch (const std::exception&) {
    // Captions not yet renamed keep the earlier language.
  }
}

void TDrives::DeviceInserted() {
  TGeneral::TDeviceWork work(General);
  try {
    // Where each listed device string led before the look: a device the
    // look no longer finds has left the system.
    std::map<std::string, std::string> pathsBefore;
    if (General)
      for (const auto& d : List)
        if (ReadsSystemDevice(*d)) pathsBefore[d->Drive] = General->DeviceMap.PathOf(d->Drive);
    TDrives scratch;
    EnumerateInto(scratch);
    // The probe of the scratch registry replaced the disk list; this one's
    // disks are the scratch's from now on.
    FPhysicalDrives = scratch.FPhysicalDrives;

    // Without a device layer the scratch list is empty by construction, not
    // because every disk left: nothing is dropped then.
    if (PartitionsInfo) {
      DropGoneDevices(scratch);
      std::set<std::string> present;
      for (const auto& sd : scratch.List) present.insert(sd->Drive);
      for (const TPhysicalDrive& disk : scratch.FPhysicalDrives) present.insert(disk.Drive);
      for (const auto& [drive, path] : pathsBefore)
        if (!present.count(drive)) General->ForgetDevice(path);
    }
    // A refresh renews what the system counts of a mounted volume.
    for (const auto& sd : scratch.List)
      if (sd->aFreeSize > 0 && !sd->Drive.empty() && sd->Drive.size() < 4)
        for (const auto& d : List)
          if (Same(*d, *sd)) d->aFreeSize = sd->aFreeSize;
    // The kernel lists a new disk before its partitions: the look made in
    // between found them in the disk's own table. The system's volume at
    // such a partition's place is that partition, now with its letter and
    // the system's name; it takes the listed entry's place instead of
    // joining it as a second one.
    for (const auto& sdp : scratch.List) {
      const TDriveInfo& sd = *sdp;
      if (!IsReally(&sd) || sd.DriveTypes.Has(dtPhysical) || sd.DriveLetter.empty()) continue;
      bool known = false;
      for (const auto& d : List)
        if (Same(*d, sd)) known = true;
      if (known) continue;
      for (int32_t n = 0; n < Count(); ++n) {
        TDriveInfo& d = *List[static_cast<size_t>(n)];
        if (!IsReally(&d) || d.DriveTypes.Has(dtPhysical) || !d.DriveLetter.empty() || d.DeviceGone ||
            !ReadsSystemDevice(d) || d.Drive != sd.Drive || d.FirstSector != sd.FirstSector)
          continue;
        d.DriveLetter = sd.DriveLetter;
        d.DriveTypes = sd.DriveTypes;
        d.ReceivedType = sd.ReceivedType;
        d.VolumeName = sd.VolumeName;
        d.Caption = sd.Caption;
        if (sd.aFreeSize > 0) d.aFreeSize = sd.aFreeSize;
        // What a reader found in it stays read with the layout it was
        // found with; an idle entry takes the system's whole description.
        if (!DriveInUse(n)) {
          d.SectorsCount = sd.SectorsCount;
          d.FileSystem = sd.FileSystem;
          d.PartitionType = sd.PartitionType;
        }
        if (OnCaptionChanged) OnCaptionChanged(n, d.Caption);
        break;
      }
    }
    // A gone drive kept for its found files is no longer one of the real
    // drives the fresh enumeration is compared with.
    int32_t present = CountRealDrives();
    for (const auto& d : List)
      if (d->DeviceGone && IsReally(d.get())) --present;
    if (scratch.CountRealDrives() <= present) return;
    std::vector<std::pair<int32_t, int32_t>> moved;
    const int32_t before = Count();
    for (int32_t s = 0; s < scratch.Count(); ++s) {
      const TDriveInfo& sd = *scratch.List[static_cast<size_t>(s)];
      if (!IsReally(&sd)) continue;
      bool known = false;
      for (const auto& d : List)
        if (Same(*d, sd)) known = true;
      if (known) continue;
      TDriveInfo copy = sd;
      RenumberUnnamedDisk(copy, scratch.Count());
      const int32_t n = AddDrive(copy, true);
      if (n >= 0) moved.emplace_back(s, n);
    }
    for (int32_t n = before; n < Count(); ++n)
      for (int32_t& v : List[static_cast<size_t>(n)]->Volumes)
        for (const auto& [from, to] : moved)
          if (v == from) {
            v = to;
            break;
          }
  } catch (const std::exception& e) {
    ClearDriveRAMs();
    TellListIncomplete("the drives of the new device were not all added", e);
  }
}

void TDrives::FillVolumes(bool CanAddToTreeView) {
  try {
    FAllPhysicalDrivesByVolume.clear();
    FNextLocalNumber = FNextRemovableNumber = FNextSystemNumber = 0;
    if (!PartitionsInfo) return;
    TDrives_Linux layer(PartitionsInfo->Linux);

    // A disk the kernel lists without partitions and without a table of its
    // own, that holds a file system, is a volume as a whole.
    const auto wholeDisk = [&](const TLinuxDisk& disk) {
      for (const TPhysicalDrive& d : FPhysicalDrives) {
        if (d.DriveNumber != disk.Number) continue;
        if (d.NeedsAccess || !d.Volumes.empty() || d.BytesPerSector <= 0) return false;
        TDriveInfo probe;
        probe.Drive = d.Drive;
        probe.DriveTypes = {dtPhysical};
        probe.BytesPerSector = d.BytesPerSector;
        probe.SectorsCount = d.DiskSize / d.BytesPerSector;
        return RecogniseFileSystem(&probe, true, {}, 0);
      }
      return false;
    };

    TDrivesInfo volumes = layer.GetVolumesBySystem(wholeDisk);
    for (TDriveInfo& v : volumes) {
      PPhysicalDrive disk = nullptr;
      PVolume part = nullptr;
      // What the system says of the volume before a reader looks at it.
      const std::string systemLabel = v.VolumeName, systemCaption = v.Caption;
      const int64_t systemFree = v.aFreeSize;
      if (layer.GetVolumePhysicalDrive(*this, &v, disk, part)) {
        // From now on the volume is read through its disk.
        v.Drive = disk->Drive;
        v.ReceivedType = rtBySystemAndMBR;
        v.BytesPerSector = disk->BytesPerSector;
        v.PartitionType = v.PartitionType + part->PartitionType;
        v.FirstSector = static_cast<int64_t>(part->StartingSector);
        if (disk->PartitionStyle == PARTITION_STYLE_MBR && v.FileSystem == fsUnknown) {
          v.FileSystem = FileSystemOfMBRType(part->MBRRecord.Structure.SystemIndicator);
          v.DefaultSystem = v.FileSystem;
        }
        // The kernel's size of the partition, so that recognition can look at
        // the backup copies near its end.
        const int64_t partSectors = static_cast<int64_t>(part->SectorCount);
        v.SectorsCount = partSectors;
        DescribeVolume(&v, true, MarkedFileSystem(*disk, *part));
        if (v.SectorsCount == 0 || v.SectorsCount < 0 ||
            (FileSystemFacts(v.FileSystem).SizedByTable && partSectors != 0))
          v.SectorsCount = partSectors;
        SetDefaultInfo(v);
      } else {
        layer.UpdateDrive(&v);
        // A volume not placed on a table (a whole-disk file system, or one the
        // table does not list) is recognised through its own device.
        if (!v.DriveTypes.Has(dtNeedsAccess) && v.SectorsCount > 0) {
          const TFileSystem fromSystem = v.FileSystem;
          DescribeVolume(&v, true);
          if (v.FileSystem == fsUnknown) v.FileSystem = fromSystem;
          SetDefaultInfo(v);
        }
      }
      layer.UpdateDrive(&v);
      // A mounted volume's free size is the kernel's (statvfs): the count in
      // its superblock lags until the next unmount.
      if (systemFree > 0) v.aFreeSize = systemFree;
      // Without udev's word (no udevd, or a file system it does not label)
      // the volume's own header names it.
      if (systemLabel.empty() && !v.VolumeName.empty() && v.Caption == systemCaption && !systemCaption.empty())
        v.Caption = v.VolumeName + " (" + systemCaption + ")";
      if (v.SectorsCount > 0) AddDrive(v, CanAddToTreeView);
    }
    for (size_t i = 0; i < FPhysicalDrives.size(); ++i) {
      const TPhysicalDrive disk = FPhysicalDrives[i];
      FillDriveByMBR(disk, {}, CanAddToTreeView, nullptr);
      FillDrivesWithoutAccess(disk, CanAddToTreeView);
      AddUncoveredAreas(disk, static_cast<int32_t>(i), {}, CanAddToTreeView, nullptr);
    }
    for (auto& d : List) layer.UpdateDrive(d.get());
  } catch (const std::exception& e) {
    // The disks are listed all the same, with what was found of their
    // volumes.
    TellListIncomplete("the volumes of the computer were not all listed", e);
  }
}

void TDrives::RenumberUnnamedDisk(TDriveInfo& d, int32_t scratchCount) const {
  try {
    if (d.DriveTypes.Has(dtRaid)) return;
    // The probe numbered every disk and area it saw from the start: one that
    // came after another left would take the number of the one kept for its
    // found files. A numbered name takes the lowest number none listed holds.
    const bool disk = d.DriveTypes.Has(dtPhysical);
    const std::vector<std::pair<int, int32_t>> kinds =
        disk ? std::vector<std::pair<int, int32_t>>{{18, 1}}
             : std::vector<std::pair<int, int32_t>>{{23, 0}, {16, 0}, {17, 0}, {32, 0}};
    // A disk's name is its VolumeName (the caption adds the size); another
    // entry's caption may go on with " (label)".
    const auto nameOf = [disk](const TDriveInfo& e) { return disk ? e.VolumeName : e.Caption; };
    const auto holds = [](const std::string& text, const std::string& name) {
      return text == name || text.rfind(name + " (", 0) == 0;
    };
    for (const auto& [entry, first] : kinds) {
      const auto name = [entry = entry](int32_t k) { return FormatLanguageText(LanguageText(e_Drives, entry), k); };
      int32_t was = -1;
      for (int32_t k = first; k <= scratchCount + first && was < 0; ++k)
        if (holds(nameOf(d), name(k))) was = k;
      if (was < 0) continue;
      const auto taken = [&](int32_t k) {
        for (const auto& e : List)
          if (e->DriveTypes.Has(dtPhysical) == disk && holds(nameOf(*e), name(k))) return true;
        return false;
      };
      if (!taken(was)) return;
      int32_t k = first;
      while (taken(k) && k <= Count() + first) ++k;
      if (disk) {
        d.VolumeName = name(k);
        d.Caption = d.VolumeName + " (" + SizeText(static_cast<int64_t>(d.BytesPerSector) * d.SectorsCount) + ")";
      } else {
        d.Caption = name(k) + d.Caption.substr(name(was).size());
      }
      return;
    }
  } catch (const std::exception&) {
    // The disk keeps the name it had: a caption, nothing it holds.
  }
}

void TDrives::FillPhysicalDrives(bool CanAddToTreeView) {
  try {
    int32_t unnamed = 1;
    for (const TPhysicalDrive& disk : FPhysicalDrives) {
      TDriveInfo r;
      r.BytesPerSector = disk.BytesPerSector;
      r.DefaultBytesPerSector = disk.BytesPerSector;
      if (disk.BytesPerSector > 0 && disk.DiskSize / disk.BytesPerSector > 0)
        r.SectorsCount = disk.DiskSize / disk.BytesPerSector;
      if (!disk.Model.empty()) {
        r.VolumeName = r.Caption = disk.Model;
      } else {
        r.VolumeName = FormatLanguageText(LanguageText(e_Drives, 18), unnamed++);
        r.Caption = r.VolumeName + " (" + SizeText(static_cast<int64_t>(r.BytesPerSector) * r.SectorsCount) + ")";
      }
      r.Serial = disk.Serial;
      r.Drive = disk.Drive;
      r.DriveLetter = disk.Drive;
      r.DriveTypes = {dtPhysical};
      if (disk.NeedsAccess) r.DriveTypes.Include(dtNeedsAccess);
      if (disk.Removable) r.DriveTypes.Include(dtRemovable);
      r.DefaultSectorsCount = r.SectorsCount;
      for (int32_t i = 0; i < Count(); ++i) {
        const TDriveInfo& d = *List[static_cast<size_t>(i)];
        if (d.DriveTypes.Has(dtPhysical) || d.DriveTypes.Has(dtRaid)) continue;
        bool onDisk = d.Drive == disk.Drive;
        // A volume read through its own device node (not placed on the
        // table) still lies on this disk.
        if (!onDisk && PartitionsInfo && disk.DriveNumber >= 0)
          if (const auto* dev = PartitionsInfo->Linux.VolumeOf(d.Drive)) onDisk = dev->DiskNumber == disk.DriveNumber;
        if (onDisk) r.Volumes.push_back(i);
      }
      AddDrive(r, CanAddToTreeView);
    }
  } catch (const std::exception& e) {
    TellListIncomplete("the disks of the computer were not all listed", e);
  }
}

bool TDrives::SetPartitionCaption(TDriveInfo& d, const TPhysicalDrive& disk, TPartitionTypes flags) {
  const bool hidden = d.DriveTypes.Has(dtHidden);
  if (disk.Removable) {
    d.DriveTypes.Include(dtRemovable);
    if (d.Caption.empty() && !hidden)
      d.Caption = FormatLanguageText(LanguageText(e_Drives, 17), FNextRemovableNumber++);
    return false;
  }
  if (!d.Caption.empty() || hidden) return false;
  if (flags.Has(ptEFI) || flags.Has(ptRecovery)) {
    d.Caption = FormatLanguageText(LanguageText(e_Drives, 32), FNextSystemNumber++);
    return false;
  }
  if (TakeReaderCaption(Readers, d)) return true;
  d.Caption = FormatLanguageText(LanguageText(e_Drives, 16), FNextLocalNumber++);
  return false;
}

void TDrives::FillDriveByMBR(const TPhysicalDrive& disk, TDriveTypes types, bool CanAddToTreeView,
                             PDriveInfo parent) {
  const int64_t bps = disk.BytesPerSector > 0 ? disk.BytesPerSector : 512;
  const int64_t diskSectors = disk.DiskSize / bps;
  for (const TVolume& p : disk.Volumes) {
    // A partition that cannot be added is told on the disk, and the
    // next one is still tried.
    try {
      const auto start = static_cast<int64_t>(p.StartingSector);
      if (start < 0) continue;
      // The table may promise more than the disk holds: the disk's end wins,
      // and a size no disk has is named as the damage it is.
      const bool huge = IsHugeSizeClaim(p.SectorCount, static_cast<uint64_t>(bps));
      // A GPT entry that ends before it starts counts round past 2^64.
      const bool backwards = p.GPTRecord.EndingLBA != 0 && p.GPTRecord.EndingLBA < p.GPTRecord.StartingLBA;
      if (huge)
        AddOpenNote(disk.Drive,
                    "the partition at sector " + std::to_string(start) + " is read to the end of the disk: " +
                        (backwards ? std::string("its table entry ends before it starts")
                                   : HugeSizeWhy("its table entry")),
                    true, TNoteSource::Reader);
      int64_t count = huge ? diskSectors - start : static_cast<int64_t>(p.SectorCount);
      if (diskSectors > 0 && start < diskSectors && count > diskSectors - start) count = diskSectors - start;
      // A partition the table places wholly past the disk's end (an image
      // cut short, a copy interrupted) has none of its sectors here: it is
      // named, not left out in silence.
      if (diskSectors > 0 && start >= diskSectors && p.SectorCount > 0 && !p.PartitionType.Has(ptReserved))
        AddOpenNote(disk.Drive,
                    "the partition at sector " + std::to_string(start) + " (" + std::to_string(p.SectorCount) +
                        " sectors) lies past the end of the disk, which ends at sector " +
                        std::to_string(diskSectors) + ": none of it can be read",
                    true, TNoteSource::Reader);
      if (count <= 0 || p.PartitionType.Has(ptReserved)) continue;
      const bool small = count * bps < MIN_DRIVE_BYTES;
      bool covered = false;
      for (const auto& d : List)
        if (d->Drive == disk.Drive && d->FirstSector >= 0 && d->FirstSector == start) covered = true;
      for (const auto& e : FAllPhysicalDrivesByVolume)
        if (e.PhysicalDriveNumber >= 0 && e.PhysicalDriveNumber == disk.DriveNumber && e.StartingSector >= 0 &&
            e.StartingSector == start)
          covered = true;
      if (covered) continue;

      TDriveInfo r;
      r.Drive = disk.Drive;
      r.PartitionType = p.PartitionType;
      r.ReceivedType = rtByMBR;
      r.FirstSector = start;
      r.BytesPerSector = static_cast<int32_t>(bps);
      r.SectorsCount = count;
      r.DriveTypes = types;
      r.DriveTypes.Exclude(dtPhysical);
      r.DriveTypes.Include(dtVolume);
      if (disk.NeedsAccess) r.DriveTypes.Include(dtNeedsAccess);
      CopyComposite(r, parent);
      const TFileSystem marked = MarkedFileSystem(disk, p);
      // A table that promises more than the disk holds sizes the volume
      // when its own header does not.
      const bool recognised =
          DescribeVolume(&r, true, marked, huge ? count : static_cast<int64_t>(p.SectorCount)) &&
          r.FileSystem != fsUnknown;
      if (small && !recognised) continue;
      if (!TakeReaderCaption(Readers, r) && !r.VolumeName.empty())
        r.Caption = r.Caption.empty() ? r.VolumeName : r.Caption + " (" + r.VolumeName + ")";
      SetPartitionCaption(r, disk, p.PartitionType);
      if (r.FileSystem == fsUnknown && disk.PartitionStyle == PARTITION_STYLE_MBR)
        r.FileSystem = FileSystemOfMBRType(p.MBRRecord.Structure.SystemIndicator);
      SetDefaultInfo(r);
      AddDrive(r, CanAddToTreeView);
    } catch (const std::exception& e) {
      NoteVolumeNotAdded(*this, disk.Drive, static_cast<int64_t>(p.StartingSector), e);
    }
  }
}

void TDrives::FillDrivesWithoutAccess(const TPhysicalDrive&, bool) {
  // A disk the user may not open is listed with its volumes by the kernel's
  // partition list; nothing more can be learnt without rights.
}

void TDrives::AddAreaDrive(const TPhysicalDrive& disk, int64_t first, int64_t length, TDriveTypes types,
                           bool CanAddToTreeView, PDriveInfo parent, int depth) {
  const int64_t bps = disk.BytesPerSector > 0 ? disk.BytesPerSector : 512;
  if (length <= 0 || length * bps < MIN_DRIVE_BYTES || depth > 64) return;
  TDriveInfo r;
  r.Drive = disk.Drive;
  r.DriveTypes = types;
  r.DriveTypes.Exclude(dtPhysical);
  r.DriveTypes.Include(dtVolume);
  if (disk.NeedsAccess) r.DriveTypes.Include(dtNeedsAccess);
  if (disk.Removable) r.DriveTypes.Include(dtRemovable);
  r.FirstSector = first;
  r.BytesPerSector = static_cast<int32_t>(bps);
  r.SectorsCount = length;
  CopyComposite(r, parent);
  if (GetInfo(&r, true, false)) {
    r.ReceivedType = rtByMBR;
    // A caption the reader built already holds the volume's name; a
    // removable disk's numbered caption still takes it.
    if (!SetPartitionCaption(r, disk, {}) && !r.VolumeName.empty()) r.Caption += " (" + r.VolumeName + ")";
  } else {
    r.ReceivedType = rtByUnallocatedSpace;
    r.Caption = FormatLanguageText(LanguageText(e_Drives, 23), UnallocatedCount++);
  }
  // A file system cannot reach past the area it was found in.
  if (r.SectorsCount <= 0 || r.SectorsCount > length) r.SectorsCount = length;
  SetDefaultInfo(r);
  const int64_t used = r.SectorsCount;
  AddDrive(r, CanAddToTreeView);
  // A file system found at the start of the area leaves the rest to another
  // file system or to an unallocated entry.
  if (used < length) AddAreaDrive(disk, first + used, length - used, types, CanAddToTreeView, parent, depth + 1);
}

void TDrives::AddUncoveredAreas(const TPhysicalDrive& disk, int32_t, TDriveTypes types, bool CanAddToTreeView,
                                PDriveInfo parent) {
  try {
    // Nothing of a disk the user may not open was read: an "unallocated"
    // entry would claim a free area no one has looked at.
    if (disk.BytesPerSector <= 0 || disk.NeedsAccess) return;
    const int64_t total = disk.DiskSize / disk.BytesPerSector;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // [start, end)
    for (const auto& d : List)
      if (d->Drive == disk.Drive && !d->DriveTypes.Has(dtPhysical) && d->SectorsCount > 0)
        ranges.emplace_back(d->FirstSector, d->FirstSector + d->SectorsCount);
    if (disk.DriveNumber >= 0)
      for (const auto& e : FAllPhysicalDrivesByVolume)
        if (e.PhysicalDriveNumber == disk.DriveNumber && e.SectorsCount > 0)
          ranges.emplace_back(e.StartingSector, e.StartingSector + e.SectorsCount);

    std::vector<std::pair<int64_t, int64_t>> areas;
    int64_t pos = 0;
    for (int step = 0; step < MAX_AREA_STEPS && pos < total; ++step) {
      int64_t coveredTo = -1;
      for (const auto& [s, e] : ranges)
        if (s <= pos && pos < e) coveredTo = std::max(coveredTo, e);
      if (coveredTo > pos) {
        pos = coveredTo;
        continue;
      }
      int64_t next = total;
      for (const auto& [s, e] : ranges)
        if (s > pos) next = std::min(next, s);
      areas.emplace_back(pos, next - pos);
      pos = next;
    }
    for (const auto& [first, length] : areas)
      AddAreaDrive(disk, first, length, types, CanAddToTreeView, parent, 0);
  } catch (const std::exception& e) {
    // The areas listed so far stay; the disk says the rest are missing.
    AddOpenNote(disk.Drive, "the unallocated areas were not all listed: " + WhyStopped(e), true);
  }
}

void TDrives::AddUnallocatedSpaces(PDriveInfo diskRec, TDrivesInfo& parts) {
  try {
    if (!diskRec) return;
    std::stable_sort(parts.begin(), parts.end(),
                     [](const TDriveInfo& a, const TDriveInfo& b) { return a.FirstSector < b.FirstSector; });
    const int32_t bps = GetBytesPerSector(diskRec);
    int counter = 0;
    const auto gap = [&](int64_t first, int64_t count) {
      TDriveInfo u;
      if (count * bps < MIN_DRIVE_BYTES) return u;
      u = *diskRec;
      u.Analysed = u.FullAnalysed = aiNone;
      u.ParentClusters.clear();
      u.FileFirstClusters.clear();
      u.SubDrives.clear();
      u.DriveTypes.Exclude(dtPhysical);
      u.DriveTypes.Include(dtVolume);
      u.Caption = FormatLanguageText(LanguageText(e_Drives, 23), counter++);
      u.ReceivedType = rtByUnallocatedSpace;
      u.FirstSector = first;
      u.SectorsCount = count;
      u.RaidInfo.Status = rsUnknown;
      u.FileSystem = fsUnknown;
      SetDefaultInfo(u);
      u.DefaultRaidInfo = u.RaidInfo;
      GetInfo(&u, false, false);
      u.DefaultSystem = u.FileSystem;
      return u;
    };
    TDrivesInfo out;
    int64_t pos = 0;
    for (TDriveInfo& p : parts) {
      if (p.FirstSector - pos > ALIGNMENT_SLACK) {
        TDriveInfo u = gap(pos, p.FirstSector - pos);
        if (u.SectorsCount > 0) out.push_back(std::move(u));
      }
      pos = p.FirstSector + p.SectorsCount;
      out.push_back(std::move(p));
    }
    if (diskRec->SectorsCount - pos > ALIGNMENT_SLACK) {
      TDriveInfo u = gap(pos, diskRec->SectorsCount - pos);
      if (u.SectorsCount > 0) out.push_back(std::move(u));
    }
    parts = std::move(out);
  } catch (const std::exception&) {
  }
}

void TDrives::CacheDriveSectors(TDrives& from) {
  try {
    for (const TPhysicalDrive& d : from.FPhysicalDrives)
      if (!d.NeedsAccess) AddPhysicalDriveRAMs(d);
    for (const auto& d : from.List)
      if (!d->DriveTypes.Has(dtNeedsAccess)) AddDriveInfoRAMs(*d);
  } catch (const std::exception&) {
  }
}

bool TDrives::HoldsPartitionTable(PDriveInfo info) {
  try {
    if (!info || !PartitionsInfo) return false;
    const TVolumes vols = PartitionsInfo->GetVolumes(info);
    if (vols.empty() || info->SectorsCount < 0) return false;
    uint64_t end = 0;
    for (const TVolume& v : vols) {
      if (v.StartingSector == 0 || v.SectorCount == 0 || v.StartingSector < end ||
          v.SectorCount > static_cast<uint64_t>(info->SectorsCount) ||
          v.StartingSector > static_cast<uint64_t>(info->SectorsCount) - v.SectorCount)
        return false;
      end = v.StartingSector + v.SectorCount;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDrives::CheckIsPhysical(PDriveInfo info, bool AFresh) {
  try {
    if (!info) return false;
    // A device of 4 KiB sectors is mounted with its sector size set, which
    // GetInfo would otherwise take for a description made: its file system
    // was never looked for, and the device was called a volume of nothing.
    return HoldsPartitionTable(info) || !DescribeVolume(info, AFresh);
  } catch (const std::exception&) {
    return false;
  }
}

void TDrives::ListDiskPartitions(PDriveInfo ADisk, const TPhysicalDrive& ATable, bool CanAddToTreeView) {
  const int32_t last = Count() - 1;
  FPhysicalDrives.push_back(ATable);
  const TDriveTypes types = ADisk->DriveTypes;
  FillDriveByMBR(ATable, types, CanAddToTreeView, ADisk);
  FillDrivesWithoutAccess(ATable, CanAddToTreeView);
  AddUncoveredAreas(ATable, static_cast<int32_t>(FPhysicalDrives.size()) - 1, types, CanAddToTreeView, ADisk);
  for (int32_t n = last + 1; n < Count(); ++n) ADisk->Volumes.push_back(n);
}

bool TDrives::UpdateLogicalDriveToPhysical(int32_t ADriveNumber, bool CanAddToTreeView, bool ABlankIsDisk) {
  PDriveInfo d = Get(ADriveNumber);
  bool converted = false;
  try {
    // A file system recognised at its start makes it a volume, whatever
    // its boot sector's bytes at the partition table's place say.
    if (!d || d->DriveTypes.Has(dtPhysical) || d->FileSystem != fsUnknown || !PartitionsInfo) return false;
    if (ABlankIsDisk ? !CheckIsPhysical(d) : !HoldsPartitionTable(d)) return false;
    TPhysicalDrive disk;
    if (!PartitionsInfo->GetPhysicalDrive(d, disk)) return false;
    d->DriveTypes.Exclude(dtVolume);
    d->DriveTypes.Include(dtPhysical);
    converted = true;
    // A disk is no volume of another: the physical volumes an LVM volume
    // was listed on no longer offer it among their partitions.
    for (const auto& other : List) std::erase(other->Volumes, ADriveNumber);
    if (CanAddToTreeView && OnChangedToPhysical) OnChangedToPhysical(ADriveNumber);
    ApplicationProcessMessages();
    ListDiskPartitions(d, disk, CanAddToTreeView);
    return true;
  } catch (const std::exception& e) {
    if (converted)
      AddOpenNote(d->Drive.empty() ? d->Caption : d->Drive,
                  "the partitions of this disk were not all listed: " + WhyStopped(e), true);
    return converted;
  }
}
