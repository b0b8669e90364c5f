// The autodetection driver: runs the vendor readers of its table over the
// registry's drives and adds every array they describe as a RAID disk.
#include "raid/uRaidAutodetect.h"

#include <algorithm>
#include <cstdio>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/controller_disks.h"
#include "raid/member_read.h"

TRaidAutodetect* RaidAutodetect = nullptr;

namespace {

const char* const kNames[] = {
    "",        "3Ware",     "Adaptec",   "Apple",        "Areca",   "Dawicontrol", "DDF",
    "Dell",    "Fujitsu",   "HP",        "IBM",          "Intel",   "Linux",       "LSI Logic",
    "NEC",     "NVidia",    "Oracle",    "Panasonic",    "Promise Technology",    "Silicon Image",
    "Unraid OS", "VIA",     "GEOM Vinum", "VMware",      "Microsoft", "ZFS"};
static_assert(sizeof(kNames) / sizeof(kNames[0]) == rmZFS + 1, "one caption per manufacturer");

}  // namespace

TRaidAutodetect::TRaidAutodetect() {
  Clear();
  if (Drives) InstallFill(Drives);
}

TRaidAutodetect::~TRaidAutodetect() {
  FEngineerItems.clear();
  // Leave no seam pointing at a dead service.
  if (FFillIn && FFillIn == Drives) {
    TCompositeFill& c = FFillIn->CompositeFill;
    c.RaidAutodetectClear = nullptr;
    c.RaidAutodetect = nullptr;
    c.RaidAutodetectClearDrives = nullptr;
    c.RaidHasServiceInfo = nullptr;
    FFillIn->Keepers.RaidManufacturerName = nullptr;
  }
}

void TRaidAutodetect::InstallFill(TDrives* drives) {
  if (!drives) return;
  TCompositeFill& c = drives->CompositeFill;
  c.RaidAutodetectClear = [this](TDrives&, bool) { Clear(); };
  c.RaidAutodetect = [this](TDrives& d, bool canAdd) { Autodetect(d, canAdd); };
  c.RaidAutodetectClearDrives = [this](TDrives& d, bool) { ClearDrives(d); };
  // The probe runs on the registry that asks, which has the seam.
  c.RaidHasServiceInfo = [this, drives](const std::vector<int32_t>& numbers) {
    TDrives* saved = FDrives;
    FDrives = drives;
    const bool r = DisksHaveServiceInfo(numbers);
    FDrives = saved;
    return r;
  };
  drives->Keepers.RaidManufacturerName = [](TRaidManufacturer m) { return GetName(m); };
  FFillIn = drives;
}

TDrives* TRaidAutodetect::Registry() const { return FDrives ? FDrives : Drives; }

const std::vector<TRaidAutodetect::TReaderRow>& TRaidAutodetect::Readers() {
  // The fixed order of the vendor readers: 3Ware, older Adaptec, Apple,
  // Areca, Dawicontrol, DDF, HP, Intel, Linux md, GEOM Vinum, Promise,
  // Windows dynamic disks. Each reader joins at its place in this list.
  static const std::vector<TReaderRow> rows = {
      {"3Ware", &TRaidAutodetect::Read3Ware},
      {"AdaptecOld", &TRaidAutodetect::ReadAdaptecOld},
      {"Apple", &TRaidAutodetect::ReadApple},
      {"Areca", &TRaidAutodetect::ReadAreca},
      {"Dawicontrol", &TRaidAutodetect::ReadDawicontrol},
      {"DDF", &TRaidAutodetect::ReadDDF},
      {"HP", &TRaidAutodetect::ReadHP},
      {"Intel", &TRaidAutodetect::ReadIntel},
      {"Linux", &TRaidAutodetect::ReadLinux},
      {"GEOM Vinum", &TRaidAutodetect::ReadVinum},
      {"Promise", &TRaidAutodetect::ReadPromise},
      {"Windows", &TRaidAutodetect::ReadWindows},
  };
  return rows;
}

TRaidAutodetect::TReader TRaidAutodetect::DeepReader() { return &TRaidAutodetect::ReadDDFDeep; }

void TRaidAutodetect::Clear() {
  FEngineerItems.clear();
  FAutodetectedVendors = {};
  FFillEngineerInfo = true;
}

// What throws here (the list of numbers, the registry's renumbering) leaves
// the old sets listed; the composite search that called says it stopped.
void TRaidAutodetect::ClearDrives(TDrives& ADrives) {
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < ADrives.Count(); ++i)
    if (ADrives.Get(i)->ReceivedType == rtAutodetected) numbers.push_back(i);
  if (!numbers.empty()) ADrives.Delete(numbers);
}

void TRaidAutodetect::AddEngineerItem(const TEngineerItem& AItem) {
  if (FFillEngineerInfo) FEngineerItems.push_back(AItem);
}

void TRaidAutodetect::KeepFound(TRaidsInfo& ARaids, const TRaidInfo& AInfo, const char* AReader,
                                TByteOrder AByteOrder, const std::string& AOndiskRaidType,
                                int32_t AOndiskBlockOrder, const std::string& AVersion) {
  ARaids.push_back(AInfo);
  TEngineerItem item;
  item.ReceivedFunction = AReader;
  item.ByteOrder = AByteOrder;
  item.Version = AVersion;
  item.OndiskRaidType = AOndiskRaidType;
  item.OndiskBlockOrder = AOndiskBlockOrder;
  item.RaidInfo = AInfo;
  AddEngineerItem(item);
}

void TRaidAutodetect::AddAutodetected(const TRaidFound& ARaidFound, const TEngineerItem& AEngineerItem) {
  FAutodetectedVendors.Include(ARaidFound.Info.Manufacturer);
  try {
    AddEngineerItem(AEngineerItem);
  } catch (const std::exception&) {
    // The engineer's list is diagnostics: the set itself is added all the same.
  }
}

bool TRaidAutodetect::FindVendorRaids(TRaidsInfo& ARaids, bool AStopAtFirst, int32_t ADriveNumber) {
  ARaids.clear();
  // A reader that a throw stopped (building its sets, or listing the disks
  // to look at) may have left sets out: every disk it was looking at says
  // so, and the next reader runs all the same.
  auto run = [&](const char* AWord, TReader ARead) {
    try {
      return (this->*ARead)(ARaids, ADriveNumber);
    } catch (const std::exception& e) {
      std::vector<int32_t> looked;
      if (ADriveNumber >= 0) {
        looked.push_back(ADriveNumber);
      } else if (TDrives* drives = Registry()) {
        try {
          for (const ctlraid::TMemberDisk& disk : ctlraid::MemberDisks(*drives, -1)) looked.push_back(disk.Number);
        } catch (const std::exception&) {
          // Not even the list of disks fits: no note would either.
        }
      }
      const std::string word = std::string(AWord) == "AdaptecOld" ? "Adaptec" : AWord;
      NoteDisks(looked, "the search for " + word + " RAID sets stopped", e);
      return false;
    }
  };
  bool result = false;
  for (const TReaderRow& row : Readers()) {
    result = run(row.Word, row.Read) || result;
    if (AStopAtFirst && result) break;
  }
  if (!result)
    if (TReader deep = DeepReader()) result = run("DDF", deep);
  if (!AStopAtFirst) FFillEngineerInfo = false;
  return result;
}

void TRaidAutodetect::NoteDisks(const std::vector<int32_t>& ADriveNumbers, const std::string& AWhat,
                                const std::exception& e) {
  TRaid::NoteStopped(Registry(), ADriveNumbers, AWhat, e);
}

void TRaidAutodetect::Autodetect(TDrives& Sender, bool AddToTreeView) {
  TDrives* saved = FDrives;
  FDrives = &Sender;
  struct Restore {
    TDrives*& at;
    TDrives* was;
    ~Restore() { at = was; }
  } restore{FDrives, saved};
  TRaidsInfo raids;
  FindVendorRaids(raids, false, -1);
  for (const TRaidInfo& info : raids) {
    FAutodetectedVendors.Include(info.Manufacturer);
    // A set a throw kept from the list (its volumes, its disk) is told on
    // each member it was read from; the other sets are added all the same.
    try {
      TRaidFound found;
      found.Info = info;
      if (Raid && !TRaid::HasUndetectedFields(info)) found.Drives = Raid->FindDrives(found.Info, true);
      const int32_t n = Raid ? Raid->AddRaid(found, Sender, AddToTreeView) : -1;
      if (PDriveInfo d = Sender.Get(n)) d->ReceivedType = rtAutodetected;
    } catch (const std::exception& e) {
      NoteDisks(TRaid::MemberNumbers(info.Disks), "the " + GetName(info.Manufacturer) + " RAID set " +
                             (info.Name.empty() ? std::string() : "\"" + info.Name + "\" ") + "was not added", e);
    }
  }
}

bool TRaidAutodetect::DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers) {
  for (int32_t n : ADriveNumbers) {
    TRaidsInfo raids;
    if (FindVendorRaids(raids, true, n)) return true;
  }
  return false;
}

std::string TRaidAutodetect::GetName(TRaidManufacturer AManufacturer) {
  const auto i = static_cast<size_t>(AManufacturer);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : std::string();
}

std::string TRaidAutodetect::FormatUUID(TBytesView ABuffer, int64_t AOffset, TByteOrder AOrder) {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    char part[16];
    std::snprintf(part, sizeof part, "%08x",
                  static_cast<unsigned>(BytesToInt(ABuffer, AOrder, AOffset + 4 * k, 4)));
    if (k) s += '-';
    s += part;
  }
  return s;
}

void ForEachMemberCandidate(TDrives& ADrives,
                            const std::function<void(int32_t ADriveNumber, const TPhysicalDrive* ADisk)>& AVisit) {
  std::vector<std::string> seen;
  auto met = [&](const std::string& drive) {
    if (std::find(seen.begin(), seen.end(), drive) != seen.end()) return true;
    seen.push_back(drive);
    return false;
  };
  for (const TPhysicalDrive& disk : ADrives.FPhysicalDrives) {
    if (met(disk.Drive)) continue;
    for (int32_t i = 0; i < ADrives.Count(); ++i)
      if (ADrives.IsPhysical(i) && ADrives.Get(i)->Drive == disk.Drive) {
        AVisit(i, &disk);
        break;
      }
  }
  for (int32_t i = 0; i < ADrives.Count(); ++i) {
    const PDriveInfo d = ADrives.Get(i);
    if (!d->DriveTypes.Has(dtMounted) || d->IsSubDrive || d->DriveTypes.Has(dtRaid) || d->DriveTypes.Has(dtLVM) ||
        d->DriveTypes.Has(dtWSS) || d->DriveTypes.Has(dtXRaid) || met(d->Drive))
      continue;
    AVisit(i, nullptr);
  }
}

bool RaidMemberDiskOf(PDriveInfo d, TPhysicalDrive& disk) {
  if (!d || !PartitionsInfo || !PartitionsInfo->GetPhysicalDrive(d, disk)) return false;
  if (memberread::WholeImage(d)) {
    const int64_t file = TDrives::MountFileSize(d->Drive);
    if (file > 0) disk.DiskSize = file;
  }
  return true;
}
