// A layout as drive records of the registry: the RAID disk, the volumes on
// it, and member references that follow when drives leave the registry.
#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"

namespace {

// Volumes smaller than this are offered as RAID volumes only when a reader
// recognises their start.
constexpr int64_t MIN_SUBDRIVE_BYTES = 8 * 1024 * 1024;
// Sectors read where a volume may begin: enough for every superblock offset.
constexpr int64_t PROBE_SECTORS = 136;
// The most partition-table entries taken from one disk.
constexpr size_t MAX_VOLUMES = 128;

void SetDefaultInfo(TDriveInfo& d) {
  d.DefaultSystem = d.FileSystem;
  d.DefaultFirstSector = d.FirstSector;
  d.DefaultBytesPerSector = d.BytesPerSector;
  d.DefaultSectorsCount = d.SectorsCount;
  d.DefaultRaidInfo = d.RaidInfo;
}

}  // namespace

TDriveInfo TRaid::GetRaidPhysical(const TRaidInfo& ARaidInfo) {
  TDriveInfo d;
  d.Caption = GetType(ARaidInfo.RaidType, true, false);
  d.Drive = d.Caption;
  d.DriveTypes = {dtPhysical, dtRaid};
  d.DriveIcon = GetStandardIcon(itDrive, false);
  d.FirstSector = 0;
  // A layout without a sector size is read in 512-byte sectors, and its
  // sector count is taken in the same unit.
  const int32_t bps = ARaidInfo.BytesPerSector > 0 ? ARaidInfo.BytesPerSector : 512;
  d.BytesPerSector = bps;
  d.SectorsCount = (ARaidInfo.Size > 0 ? ARaidInfo.Size : GetSize(ARaidInfo)) / bps;
  d.RaidInfo = ARaidInfo;
  d.DefaultRaidInfo = ARaidInfo;
  d.DefaultFirstSector = d.FirstSector;
  d.DefaultBytesPerSector = bps;
  d.DefaultSectorsCount = d.SectorsCount;
  return d;
}

int32_t TRaid::AddRaid(const TRaidFound& ARaid, TDrives& ADrives, bool CanAddToTreeView) {
  // A throw before the disk stands reaches the caller, which tells the
  // members that their set was not added.
  const int32_t index = OnCreateRaidPhysical
                            ? OnCreateRaidPhysical(ARaid.Info, CanAddToTreeView)
                            // The registry names the disk and adds the metadata vendor's name.
                            : ADrives.CreateRaidPhysical(GetRaidPhysical(ARaid.Info), CanAddToTreeView);
  if (index < 0) return -1;
  try {
    int32_t diskNumber = 0;
    for (const TDriveInfo& v : ARaid.Drives) {
      if (OnCreateRaidVolume) {
        OnCreateRaidVolume(ADrives, v, index, diskNumber, CanAddToTreeView);
      } else {
        TDriveInfo vol = v;
        vol.IsSubDrive = true;
        const int32_t n = ADrives.Add(vol);
        if (PDriveInfo disk = ADrives.Get(index); disk && n >= 0) disk->SubDrives.push_back(n);
        ++diskNumber;
      }
      ApplicationProcessMessages();
    }
  } catch (const std::exception& e) {
    // The disk stands with some of its volumes: it is returned (so it is
    // kept, and cleared with the other found sets), and it says what it lacks.
    NoteStopped(&ADrives, {index}, "the volumes of this set were not all added", e);
  }
  return index;
}

void TRaid::NoteStopped(TDrives* ADrives, const std::vector<int32_t>& ANumbers, const std::string& AWhat,
                        const std::exception& e) {
  NoteStopped(ADrives, ANumbers, AWhat, WhyStopped(e));
}

void TRaid::NoteStopped(TDrives* ADrives, const std::vector<int32_t>& ANumbers, const std::string& AWhat,
                        const std::string& AWhy) {
  if (!ADrives) return;
  for (int32_t n : ANumbers)
    if (const PDriveInfo d = ADrives->Get(n))
      ADrives->AddOpenNote(d->Drive, AWhat + ": " + AWhy, true, TDrives::TNoteSource::Reader);
}

std::vector<int32_t> TRaid::MemberNumbers(const TRaidDisks& ADisks) {
  std::vector<int32_t> out;
  for (const TRaidDisk& m : ADisks)
    if (!m.IsParentDrive && m.DriveNumber >= 0 && std::find(out.begin(), out.end(), m.DriveNumber) == out.end())
      out.push_back(m.DriveNumber);
  return out;
}

int32_t TRaid::AddRaid(const TRaidFound& ARaid) {
  return Drives ? AddRaid(ARaid, *Drives, true) : -1;
}

bool TRaid::ProbeFileSystem(const uint8_t* buffer, size_t size, int32_t bps,
                            TFileSystem& fs) const {
  fs = fsUnknown;
  // The registry's one recogniser; the empty set admits every file system.
  return Drives && Drives->IsPartition(TBytesView(buffer, size), 0, bps, fs, true, TFileSystems()) &&
         fs != fsUnknown;
}

TVolumes TRaid::ProbeVolumes(PDriveInfo drive) {
  return PartitionsInfo && drive ? PartitionsInfo->GetVolumes(drive) : TVolumes();
}

bool TRaid::AddSubDrive(PDriveInfo AParentDrive, int64_t AOffset, int64_t ASize,
                        TDrivesInfo& AResult, bool IfPartitionOnly, const std::string& ACaption) {
  if (!AParentDrive || AOffset < 0 || ASize <= 0) return false;
  const int64_t bps = AParentDrive->BytesPerSector > 0 ? AParentDrive->BytesPerSector : 512;
  if (ASize > INT64_MAX / bps) return false;
  // A small volume is kept only when a reader recognises its start.
  const bool small = ASize * bps < MIN_SUBDRIVE_BYTES;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, PROBE_SECTORS * bps)) return false;
  const TRaidInfo layout = AParentDrive->RaidInfo;
  auto probe = [&](int64_t at) {
    // A Storage Spaces disk is read row by row through its own segments;
    // its drive-level layout only names the members.
    if (AParentDrive->DriveTypes.Has(dtWSS) && General)
      return General->ReadSectors(AParentDrive, AParentDrive->FirstSector + at, PROBE_SECTORS, buf.data()) > 0;
    return ReadSectors(AParentDrive, layout, at, PROBE_SECTORS, buf.data(), static_cast<int32_t>(bps)) > 0;
  };
  TFileSystem fs = fsUnknown;
  bool found = false;
  if (probe(AOffset)) found = ProbeFileSystem(buf.data(), buf.size(), static_cast<int32_t>(bps), fs);
  // A header kept past the volume's start (a datastore's, 1 MiB in): where
  // each reader says its header stands on a volume not read before.
  if (!found && Drives) {
    TDriveInfo candidate;
    TDrives::ClearInfo(candidate);
    candidate.FirstSector = AOffset;
    candidate.SectorsCount = ASize;
    candidate.BytesPerSector = static_cast<int32_t>(bps);
    for (TFileSystem family : TReaderTable::RecognitionOrder()) {
      const TFileSystemReader& r = Drives->Readers[family];
      const int64_t at = r.HeaderSector ? r.HeaderSector(candidate, static_cast<int32_t>(bps)) : 0;
      TFileSystem deep = fsUnknown;
      if (at > 0 && at < ASize && probe(AOffset + at) &&
          ProbeFileSystem(buf.data(), buf.size(), static_cast<int32_t>(bps), deep) &&
          FileSystemFacts(deep).Family == family) {
        fs = deep;
        found = true;
        break;
      }
    }
  }
  if (!found) {
    if (IfPartitionOnly || small) return false;
    fs = fsUnknown;
  }
  AResult.emplace_back();
  TDriveInfo& d = AResult.back();
  const std::string trimmed = TrimBlanks(ACaption);
  d.Caption = !trimmed.empty()
                  ? ACaption
                  : FormatText(LanguageText(e_Drives, 21), {std::to_string(AResult.size() - 1)});
  d.DriveTypes = {dtVolume, dtRaid};
  d.FileSystem = fs;
  d.DriveIcon = GetStandardIcon(itDrive, false);
  d.FirstSector = AOffset;
  d.BytesPerSector = static_cast<int32_t>(bps);
  d.SectorsCount = ASize;
  d.RaidInfo = layout;
  d.RaidInfo.Status = rsUnknown;
  SetDefaultInfo(d);
  return true;
}

TDrivesInfo TRaid::FindDrives(PDriveInfo ADriveInfo, bool AddUnallocatedSpaceToEmptyDisk) {
  TDrivesInfo result;
  if (!ADriveInfo) return result;
  try {
    TDriveInfo& D = *ADriveInfo;
    // 1. The partition table read through the set itself.
    TVolumes volumes = ProbeVolumes(ADriveInfo);
    for (size_t i = 0; i < volumes.size() && i < MAX_VOLUMES; ++i) {
      const TVolume& v = volumes[i];
      const int64_t start = static_cast<int64_t>(v.StartingSector);
      const int64_t count = v.StartingSector == 0 ? D.SectorsCount
                                                  : static_cast<int64_t>(v.SectorCount);
      AddSubDrive(ADriveInfo, start, count, result, false, v.Caption);
      ApplicationProcessMessages();
    }
    // 2. Striped sets whose partition table was written to the first member
    // alone describe the member: scale it to the set.
    if (result.empty() && (D.RaidInfo.RaidType == rt0 || D.RaidInfo.RaidType == rt5)) {
      const int64_t n = static_cast<int64_t>(D.RaidInfo.Disks.size());
      const int64_t factor = D.RaidInfo.RaidType == rt0 ? n : n - 1;
      TDriveInfo copy = D;
      copy.RaidInfo.RaidType = rt1;
      TVolumes first = factor > 0 ? ProbeVolumes(&copy) : TVolumes();
      for (size_t i = 0; i < first.size() && i < MAX_VOLUMES; ++i) {
        const TVolume& v = first[i];
        const auto start = static_cast<int64_t>(v.StartingSector);
        const auto count = static_cast<int64_t>(v.SectorCount);
        if (start > INT64_MAX / factor || count > INT64_MAX / factor) continue;
        const int64_t s = start * factor;
        const int64_t c = start == 0 ? D.SectorsCount : count * factor;
        AddSubDrive(ADriveInfo, s, c, result, false, std::string());
        ApplicationProcessMessages();
      }
    }
    // 3. No table: the whole disk, when a file system starts it.
    if (result.empty()) AddSubDrive(ADriveInfo, 0, D.SectorsCount, result, true, std::string());
    // 4. The gaps between the volumes.
    if ((AddUnallocatedSpaceToEmptyDisk || !result.empty()) && Drives)
      Drives->AddUnallocatedSpaces(ADriveInfo, result);
  } catch (const std::exception& e) {
    // The volumes found so far are kept; the set says it was read in part.
    if (Drives)
      Drives->AddOpenNote(ADriveInfo->Drive,
                          std::string("the set's volumes were looked for in part: ") +
                              WhyStopped(e),
                          true);
  }
  return result;
}

TDrivesInfo TRaid::FindDrives(const TRaidInfo& ARaidInfo, bool AddUnallocatedSpaceToEmptyDisk) {
  TDriveInfo disk = GetRaidPhysical(ARaidInfo);
  return FindDrives(&disk, AddUnallocatedSpaceToEmptyDisk);
}

bool TRaid::CanDriveBeDeleted(int32_t ADriveNumber) const {
  PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
  if (!d) return true;
  for (const TRaidDisk& m : d->RaidInfo.Disks)
    if (m.DriveNumber != -1) return false;
  return true;
}

void TRaid::DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers) {
  if (!Drives) return;
  for (int32_t i = 0; i < Drives->Count(); ++i) {
    if (i == ADriveNumber) continue;
    PDriveInfo d = Drives->Get(i);
    if (!d) continue;
    const int32_t after = i > ADriveNumber ? i - 1 : i;
    for (TRaidDisk& m : d->RaidInfo.Disks) {
      if (m.DriveNumber == ADriveNumber) {
        m.DriveNumber = -1;
        if (std::find(AUpdatedNumbers.begin(), AUpdatedNumbers.end(), after) ==
            AUpdatedNumbers.end())
          AUpdatedNumbers.push_back(after);
      } else if (m.DriveNumber > ADriveNumber) {
        --m.DriveNumber;
      }
    }
  }
}

bool TRaid::UpdateDisksCount(TRaidInfo& ARaidInfo) {
  bool added = false;
  const size_t minimum = static_cast<size_t>(std::max(0, GetMinimumDisks(ARaidInfo.RaidType)));
  while (ARaidInfo.Disks.size() < minimum) {
    ARaidInfo.Disks.push_back(TRaidDisk());
    added = true;
  }
  if (ARaidInfo.DisksInGroup < 1) {
    const auto groups =
        GetDisksInGroup(ARaidInfo.RaidType, static_cast<int32_t>(ARaidInfo.Disks.size()));
    if (!groups.empty()) ARaidInfo.DisksInGroup = groups.front();
  }
  if (ARaidInfo.DisksInGroup > 0) {
    const size_t g = static_cast<size_t>(ARaidInfo.DisksInGroup);
    // Bounded: at most one group's worth of members is added.
    while (ARaidInfo.Disks.size() % g != 0) {
      ARaidInfo.Disks.push_back(TRaidDisk());
      added = true;
    }
  }
  return added;
}
