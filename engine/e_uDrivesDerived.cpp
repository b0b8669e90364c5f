// Drives made from a drive already listed: found partitions (sub-drives),
// virtual partitions the user defines, volumes of composite drives and the
// composite RAID disk itself; and the check made before an image is mounted.
#include <sys/stat.h>

#include <new>
#include <stdexcept>
#include <string>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"

int32_t TDrives::AddSubdrive(int32_t ADriveNumber, int32_t ADriveIcon) {
  try {
    const TDriveInfo* p = Get(ADriveNumber);
    if (!p) return -1;
    TDriveInfo d;
    ClearInfo(d);
    d.Caption = FormatLanguageText(LanguageText(e_Drives, 20), static_cast<int32_t>(p->SubDrives.size()));
    d.Drive = p->Drive;
    d.DriveLetter = p->DriveLetter;
    d.DriveTypes = p->DriveTypes;
    d.DriveTypes.Exclude(dtPhysical);
    d.DriveTypes.Include(dtVolume);
    d.DriveIcon = ADriveIcon;
    d.FirstSector = p->FirstSector;
    d.BytesPerSector = p->BytesPerSector;
    d.SectorsCount = p->SectorsCount;
    d.FullAnalysed = aiPartial;
    d.DefaultFirstSector = p->FirstSector;
    d.DefaultBytesPerSector = p->DefaultBytesPerSector;
    d.DefaultSectorsCount = p->SectorsCount;
    d.DefaultSectorsPerCluster = p->DefaultSectorsPerCluster;
    d.IsSubDrive = true;
    const int32_t n = Count();
    // The parent learns its sub-drive before the add event fires, so a
    // listener that looks for the parent finds it.
    List[static_cast<size_t>(ADriveNumber)]->SubDrives.push_back(n);
    const int32_t added = Add(d, true);
    if (added != n) {
      PDriveInfo parent = Get(ADriveNumber);
      if (parent && !parent->SubDrives.empty() && parent->SubDrives.back() == n) parent->SubDrives.pop_back();
      return -1;
    }
    return added;
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t TDrives::CreateVirtual(int32_t ADriveNumber, int64_t AFirstSector, int64_t ASectorsCount) {
  try {
    const TDriveInfo* p = Get(ADriveNumber);
    if (!p || NeedsFullDiskAccess(ADriveNumber)) return -1;
    // A range from the user's dialog: it must lie on the drive.
    if (AFirstSector < 0 || ASectorsCount <= 0) return -1;
    TDriveInfo d;
    ClearInfo(d);
    d.Drive = p->Drive;
    d.DriveTypes = p->DriveTypes;
    d.DriveTypes.Exclude(dtPhysical);
    d.DriveTypes.Include(dtVolume);
    d.DriveTypes.Include(dtVirtual);
    d.DriveIcon = StandardIcons.DiskNormal;
    d.FirstSector = AFirstSector;
    d.SectorsCount = ASectorsCount;
    // The range counts in the parent's sectors: left to the size query, a
    // record not yet in the list falls back to 512 and a partition on a
    // 4096-byte-sector disk is read at an eighth of its place.
    d.BytesPerSector = GetBytesPerSector(p);
    ResetDefaultInfo(d);
    d.WSSInfo = p->WSSInfo;
    d.LVMInfo = p->LVMInfo;
    d.VMInfo = p->VMInfo;
    d.RaidInfo = p->RaidInfo;
    d.DefaultRaidInfo = d.RaidInfo;
    CopyDeviceRecords(*p, d);
    // A set sector size would read as "already described" without the first
    // argument; the record is new, so nothing is described yet.
    GetInfo(&d, true, false);
    if (d.BytesPerSector <= 0) d.BytesPerSector = GetBytesPerSector(p);
    d.Caption = FormatLanguageText(LanguageText(e_Drives, 19), VirtualPartitionsCount++);
    if (!TakeReaderCaption(Readers, d) && !d.VolumeName.empty()) AppendVolumeName(d.Caption, d.VolumeName);
    const bool physical = IsPhysical(p);
    const int32_t n = Add(d, true);
    if (n < 0) return -1;
    if (physical) List[static_cast<size_t>(ADriveNumber)]->Volumes.push_back(n);
    return n;
  } catch (const std::exception& e) {
    NoteVolumeNotAdded(*this, ADriveNumber, AFirstSector, e);
    return -1;
  }
}

int32_t TDrives::CreateVolume(const TDriveInfo& ADriveInfo, int32_t AParentDriveNumber, int32_t& ADiskNumber,
                              bool CanAddToTreeView) {
  try {
    const TDriveInfo* p = Get(AParentDriveNumber);
    if (!p) return -1;
    TDriveInfo d = ADriveInfo;
    d.Id = 0;
    if (d.ReceivedType == rtByUnallocatedSpace) {
      d.Caption = FormatLanguageText(LanguageText(e_Drives, 23), UnallocatedCount++);
    } else {
      d.Caption = FormatText(LanguageText(e_Drives, 22), {p->Drive, std::to_string(ADiskNumber)});
      ++ADiskNumber;
    }
    d.Drive = p->Drive;
    GetInfo(&d, true, false);
    SetDefaultInfo(d);
    if (!TakeReaderCaption(Readers, d) && !d.VolumeName.empty()) d.Caption += " (" + d.VolumeName + ")";
    // The parent learns its volume before the add event fires: the drive
    // page draws the disk's bar with the volumes it lists then.
    const int32_t n = Count();
    List[static_cast<size_t>(AParentDriveNumber)]->Volumes.push_back(n);
    const int32_t added = Add(d, CanAddToTreeView);
    if (added != n) {
      if (PDriveInfo parent = Get(AParentDriveNumber); parent && !parent->Volumes.empty() && parent->Volumes.back() == n)
        parent->Volumes.pop_back();
      return -1;
    }
    return added;
  } catch (const std::exception& e) {
    NoteVolumeNotAdded(*this, AParentDriveNumber, ADriveInfo.FirstSector, e);
    return -1;
  }
}

int32_t TDrives::CreateRaidVolume(const TDriveInfo& ADriveInfo, int32_t AParentDriveNumber, int32_t& ADiskNumber,
                                  bool CanAddToTreeView) {
  TDriveInfo d = ADriveInfo;
  d.DefaultRaidInfo = d.RaidInfo;
  return CreateVolume(d, AParentDriveNumber, ADiskNumber, CanAddToTreeView);
}

int32_t TDrives::CreateRaidPhysical(const TDriveInfo& ADisk, bool CanAddToTreeView) {
  try {
    TDriveInfo d = ADisk;
    d.Drive = GetRaidName(d.RaidInfo, true, PhysicalRaidsCount, PhysicalJbodsCount);
    d.Caption = AddRaidManufacturer(d.RaidInfo, d.Drive);
    return Add(d, CanAddToTreeView);
  } catch (const std::exception&) {
    return -1;
  }
}

std::string TDrives::GetRaidName(const TRaidInfo& ARaidInfo, bool AExclusive, int32_t& ARaidCount,
                                 int32_t& AJbodCount) const {
  try {
    // A set without a recorded name is called by its level: a bare counter
    // ("RAID 0" for the first set found) reads as a level it may not be.
    std::string base = ARaidInfo.Name;
    // "RAID 5 2" would read as a level again.
    std::string sep = " ";
    if (base.empty()) {
      sep = " #";
      if (ARaidInfo.RaidType == rtJbod) ++AJbodCount;
      else ++ARaidCount;
      base = Keepers.RaidTypeText ? Keepers.RaidTypeText(ARaidInfo.RaidType) : RaidTypeName(ARaidInfo.RaidType);
    }
    std::string name = base;
    if (!AExclusive) return name;
    // Each pass moves to the next number, and no more names can be taken
    // than there are drives.
    for (int32_t k = 2; k <= Count() + 2; ++k) {
      bool taken = false;
      for (int32_t i = Count() - 1; i >= 0 && !taken; --i)
        taken = IsRaidPhysical(i) && List[static_cast<size_t>(i)]->Drive == name;
      if (!taken) break;
      name = base + sep + std::to_string(k);
    }
    return name;
  } catch (const std::exception&) {
    return {};
  }
}

std::string TDrives::AddRaidManufacturer(const TRaidInfo& ARaidInfo, const std::string& AValue) const {
  try {
    if (ARaidInfo.Manufacturer == rmUnknown || !Keepers.RaidManufacturerName) return AValue;
    const std::string maker = Keepers.RaidManufacturerName(ARaidInfo.Manufacturer);
    return maker.empty() ? AValue : AValue + " (" + maker + ")";
  } catch (const std::exception&) {
    return AValue;
  }
}

void TDrives::AppendVolumeName(std::string& ACaption, const std::string& AName) {
  try {
    if (ACaption.find(AName) == std::string::npos) ACaption += " (" + AName + ")";
  } catch (const std::exception&) {
  }
}

