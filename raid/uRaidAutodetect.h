#pragma once
// Recognition of RAID metadata that controllers, firmware and software RAID
// write onto their member disks. Every vendor reader is one row of a table
// (run in a fixed order); every array found becomes a RAID disk of the
// registry with its volumes, marked as autodetected.
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"
#include "raid/raid_types.h"
#include "raid/windows_ldm.h"

namespace ddf {
struct TInfo;
}

class TDrives;

class TRaidAutodetect {
 public:
  // What one reader saw of one array, kept for diagnostics.
  struct TEngineerItem {
    std::string ReceivedFunction;  // the reader's word ("Linux", "DDF", ...)
    TByteOrder ByteOrder = boLittleEndian;
    std::string Version;
    std::string OndiskRaidType;    // the level as stored
    int32_t OndiskBlockOrder = -1; // the layout code as stored; -1: none
    TRaidInfo RaidInfo;
  };
  using TEngineerItems = std::vector<TEngineerItem>;

  // Linux md: one set per UUID (the first superblock seen decides it) and one
  // member per superblock found.
  struct TLinuxRaid {
    TByteOrder ByteOrder = boLittleEndian;
    int32_t MajorVersion = 0;
    int32_t OndiskRaidType = 0;
    int32_t OndiskBlockOrder = 0;
    TRaidType RaidType = rtAuto;
    TRaidBlockOrder BlockOrder = rboNone;
    int32_t BlockSize = 0;
    int32_t BlockSizeBigEndian = 0;
    int32_t DisksInGroup = 0;
    int32_t TotalDisks = 1;
    std::string UUID;
    std::string Name;
    int64_t MemberSize = 0;  // bytes of data each member holds, for a missing one
    uint64_t Events = 0;     // the update count of the superblock that described it
  };
  using TLinuxRaids = std::vector<TLinuxRaid>;
  struct TLinuxDisk {
    int32_t DriveNumber = -1;
    int64_t Offset = 0;
    int64_t Size = 0;
    int32_t Pos = 0;
    std::string RaidUUID;
    int64_t DevNumber = -1;
    uint64_t Events = 0;
    std::vector<int32_t> Roles;  // the role its superblock gives each device number
    bool operator==(const TLinuxDisk&) const = default;
  };
  using TLinuxDisks = std::vector<TLinuxDisk>;
  struct TLinuxInfo {
    TLinuxRaids Raids;
    TLinuxDisks Disks;
  };

  // Windows dynamic disks: one drive per PRIVHEAD read (the first disk seen
  // with a disk GUID keeps it) and one set per volume GUID over all disks.
  struct TWindowsDrive {
    int32_t DriveNumber = -1;
    uint64_t Offset = 0;  // bytes to the disk's data area
    std::string DiskGUID;
  };
  struct TWindowsRaid {
    int32_t OndiskRaidType = 0;
    TRaidType RaidType = rtAuto;
    TRaidBlockOrder BlockOrder = rboNone;
    int32_t BlockSize = 0;
    int32_t DisksInGroup = 0;
    int64_t RaidSize = 0;
    std::string VolumeGUID;
    std::string Name;
    std::vector<ldm::TPartition> Partitions;
  };
  struct TWindowsInfo {
    std::vector<TWindowsDrive> Drives;
    std::vector<TWindowsRaid> Raids;
  };

  // A vendor reader: examines one drive (ADriveNumber >= 0) or every drive
  // its format admits, appends each array it builds to ARaids, and answers
  // whether it recognised anything.
  using TReader = bool (TRaidAutodetect::*)(TRaidsInfo& ARaids, int32_t ADriveNumber);
  struct TReaderRow {
    const char* Word;
    TReader Read;
  };

  TRaidAutodetect();
  ~TRaidAutodetect();
  TRaidAutodetect(const TRaidAutodetect&) = delete;
  TRaidAutodetect& operator=(const TRaidAutodetect&) = delete;

  // Points the registry's composite seams at this service (the constructor
  // does it for the registry that exists then).
  void InstallFill(TDrives* drives);

  void Clear();
  // Removes every drive the autodetection added.
  void ClearDrives(TDrives& ADrives);
  void Autodetect(TDrives& Sender, bool AddToTreeView);
  // Records an array that another service (LVM, Storage Spaces) assembled.
  void AddAutodetected(const TRaidFound& ARaidFound, const TEngineerItem& AEngineerItem);
  // True as soon as one of the drives, in order, carries metadata a reader
  // recognises; the arrays found so are dropped.
  bool DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers);
  static std::string GetName(TRaidManufacturer AManufacturer);
  // The 16 bytes at AOffset as four 32-bit words in AOrder, each as eight
  // lower-case hex digits, joined by "-".
  static std::string FormatUUID(TBytesView ABuffer, int64_t AOffset, TByteOrder AOrder);

  bool FindVendorRaids(TRaidsInfo& ARaids, bool AStopAtFirst, int32_t ADriveNumber);

  // --- Vendor readers (rows of Readers()) ---
  bool ReadLinux(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadWindows(TRaidsInfo& ARaids, int32_t ADriveNumber);
  // Older Adaptec, Dawicontrol, Apple RAID, Areca and GEOM Vinum.
  bool ReadAdaptecOld(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadApple(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadAreca(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadDawicontrol(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadVinum(TRaidsInfo& ARaids, int32_t ADriveNumber);
  // Controller and firmware metadata near the end of each member disk.
  bool Read3Ware(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadDDF(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadHP(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadIntel(TRaidsInfo& ARaids, int32_t ADriveNumber);
  bool ReadPromise(TRaidsInfo& ARaids, int32_t ADriveNumber);
  // DDF structures found by their signatures when the anchor is lost.
  bool ReadDDFDeep(TRaidsInfo& ARaids, int32_t ADriveNumber);

  // The readers in the order they run; the deep search (when there is one)
  // runs only when none of them recognised anything.
  static const std::vector<TReaderRow>& Readers();
  static TReader DeepReader();

  // The vendor table of the parameter search: what each maker offers per
  // level, one entry per maker in a fixed order.
  static void FillVendors(TRaidVendorInfos& Vendors);
  // One maker's rows of that table, completed as the search takes them.
  static TRaidVendorTypes SearchRows(TRaidManufacturer AManufacturer);
  static void AddVendorRow(TRaidVendorInfos& Vendors, TRaidManufacturer AManufacturer, TRaidType ARaidType,
                           TRaidBlockOrders ABlockOrders, const std::vector<int32_t>& ABlockSizesKiB,
                           int32_t ADefaultBlockSizeKiB, int32_t ARotateParity = 0,
                           bool AParityGroupOffset = false);
  static void AddDDFVendorRows(TRaidVendorInfos& Vendors, TRaidManufacturer AManufacturer,
                               int32_t ADefaultBlockSizeKiB);

  // Diagnostics of the runs since the last Clear.
  const TEngineerItems& EngineerItems() const { return FEngineerItems; }
  TRaidManufacturers AutodetectedVendors() const { return FAutodetectedVendors; }
  bool FillEngineerInfo() const { return FFillEngineerInfo; }

 private:
  TDrives* Registry() const;
  // A reader's look at one disk. Nothing in it throws on purpose; what
  // reaches here is memory running out on what a hostile record asks for.
  // The sets the disk would have joined then lack it, so the disk's record
  // tells which metadata went unread, and the reader goes on to the next
  // disk.
  template <class TStep>
  void ExamineDisk(int32_t ADriveNumber, const char* AVendor, TStep&& AStep) {
    try {
      AStep();
    } catch (const std::exception& e) {
      NoteDisks({ADriveNumber}, std::string("the ") + AVendor + " RAID metadata on this disk was not read", e);
    }
  }
  // "AWhat: the reason" on the record of each drive of ADriveNumbers.
  void NoteDisks(const std::vector<int32_t>& ADriveNumbers, const std::string& AWhat, const std::exception& e);
  void AddEngineerItem(const TEngineerItem& AItem);
  // Keeps a set a reader built, and notes for the engineer which reader met
  // it and how its metadata described it.
  void KeepFound(TRaidsInfo& ARaids, const TRaidInfo& AInfo, const char* AReader, TByteOrder AByteOrder,
                 const std::string& AOndiskRaidType, int32_t AOndiskBlockOrder = -1,
                 const std::string& AVersion = std::string());
  // Linux md, one region of one disk.
  bool ReadLinuxRegion(TLinuxInfo& AInfo, int32_t ADriveNumber, PDriveInfo ADrive, int64_t AStart,
                       int64_t ACount, int32_t ABytesPerSector, std::vector<uint8_t>& ABuffer);
  void BuildLinuxSet(const TLinuxInfo& AInfo, const TLinuxRaid& ARaid, TRaidsInfo& ARaids);
  // Windows dynamic disks: one disk, one database, one volume.
  bool ReadWindowsSector(PDriveInfo ADrive, int64_t ASector, int64_t ACount, int32_t ABytesPerSector,
                         std::vector<uint8_t>& ABuffer);
  void ReadWindowsDisk(TWindowsInfo& AInfo, int32_t ADriveNumber, const TPhysicalDrive& ADisk);
  void ReadWindowsDatabase(TWindowsInfo& AInfo, PDriveInfo ADrive, int64_t ASector, int32_t ABytesPerSector);
  void BuildWindowsSet(const TWindowsInfo& AInfo, const TWindowsRaid& ARaid, TRaidsInfo& ARaids);
  // DDF: every configuration gathered over the disks becomes an array.
  void BuildDDFSets(const ddf::TInfo& AInfo, TRaidsInfo& ARaids);

  TRaidManufacturers FAutodetectedVendors;
  bool FFillEngineerInfo = true;
  TEngineerItems FEngineerItems;
  // The registry of the run in progress (the Sender of Autodetect); the
  // program's registry otherwise.
  TDrives* FDrives = nullptr;
  TDrives* FFillIn = nullptr;
};

// A drive examined as a disk of its own by a metadata reader: its partition
// table and its size. A mounted image is the whole file, even where a file
// system at its start made it a volume of the size that file system claims.
bool RaidMemberDiskOf(PDriveInfo d, TPhysicalDrive& disk);

// Every drive a metadata reader looks at as a possible member, once each:
// the disks of the disk list (with their table read, ADisk set), then
// images mounted together (ADisk null), also where a file system at their
// start made them a volume.
void ForEachMemberCandidate(TDrives& ADrives,
                            const std::function<void(int32_t ADriveNumber, const TPhysicalDrive* ADisk)>& AVisit);

// The one autodetection service of the program (tests make their own).
extern TRaidAutodetect* RaidAutodetect;
