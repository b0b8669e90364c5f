#pragma once
// DDF (the SNIA Common RAID Disk Data Format) as controllers write it: an
// anchor header in the last sector of each member points at a primary and a
// secondary header; sections at fixed distances from the header hold the
// controller data, the virtual disk records, the configuration records and
// this disk's physical disk data. The standard writes every field
// big-endian; some controllers write the same structures little-endian.
// Only what describing the arrays needs is decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"
#include "raid/raid_types.h"

namespace ddf {

constexpr uint32_t kHeaderMagic = 0xDE11DE11;
constexpr uint32_t kHeaderMagicOld = 0x31907157;
constexpr uint32_t kControllerMagic = 0xAD111111;
constexpr uint32_t kPhysRecordsMagic = 0x22222222;
constexpr uint32_t kVirtualMagic = 0xDDDDDDDD;
constexpr uint32_t kConfigMagic = 0xEEEEEEEE;
constexpr uint32_t kPhysDataMagic = 0x33333333;

// Anchor and headers.
constexpr int64_t kHdrRevision = 32;
constexpr int64_t kHdrRevisionBytes = 8;
constexpr int64_t kHdrPrimary = 96;
constexpr int64_t kHdrSecondary = 104;
constexpr int64_t kHdrMaxPrimaryEntries = 136;
constexpr int64_t kHdrController = 192;
constexpr int64_t kHdrPhysRecords = 200;
constexpr int64_t kHdrVirtual = 208;
constexpr int64_t kHdrConfig = 216;
constexpr int64_t kHdrPhysData = 224;
constexpr int64_t kHdrVendorLog = 248;
// Controller data: the vendor part of the controller GUID.
constexpr int64_t kCtlVendor = 8;
constexpr int64_t kCtlVendorBytes = 8;
// Physical disk data.
constexpr int64_t kPdReference = 32;
// Virtual disk records.
constexpr int64_t kVdPopulated = 8;
constexpr int64_t kVdFirstEntry = 64;
constexpr int64_t kVdEntryBytes = 64;
constexpr int64_t kVdEntryId = 16;  // the GUID's last 8 bytes identify the disk
constexpr int64_t kVdEntryType = 28;
constexpr uint32_t kVdTypeUnicodeName = 1u << 2;
constexpr int64_t kVdEntryName = 48;
constexpr int64_t kVdEntryNameBytes = 16;
// Configuration records.
constexpr int64_t kCfgId = 24;
constexpr int64_t kCfgPrimaryCount = 64;
constexpr int64_t kCfgStripeExponent = 66;
constexpr int64_t kCfgLevel = 67;
constexpr int64_t kCfgQualifier = 68;
constexpr int64_t kCfgSecondaryCount = 69;
constexpr int64_t kCfgSecondarySequence = 70;
constexpr int64_t kCfgBlockCount = 72;
constexpr int64_t kCfgSize = 80;
constexpr int64_t kCfgRotateParity = 90;
constexpr int64_t kCfgReferences = 512;
// Vendor log records (little-endian controllers).
constexpr int64_t kLogFirstSector = 8;
constexpr int64_t kLogSectors = 64;
constexpr int64_t kLogId = 8;
constexpr int64_t kLogBlockSize = 92;
constexpr int64_t kLogBlockSizeAlt = 96;

// Sections read.
constexpr int64_t kVirtualSectors = 32;
constexpr int64_t kConfigSectors = 64;
// The deep search: windows of this many sectors, this many from the end.
constexpr int64_t kDeepWindow = 4096;
constexpr int64_t kDeepWindows = 13;
constexpr int64_t kDeepMinimum = kDeepWindow * kDeepWindows;  // 53,248 sectors

constexpr int32_t kMaxEntries = 256;

// A header as found: sections are sector distances from Primary (or from
// Secondary for the second copy); -1 marks an absent one.
struct THeader {
  std::string Version;
  int64_t Primary = -1;
  int64_t Secondary = -1;
  int64_t Controller = -1, PhysicalDiskRecords = -1, VirtualDisk = -1, Configuration = -1,
          PhysicalDiskData = -1, DiagnosticSpace = -1;
  int32_t MaxPrimaryEntries = -1;  // -1: unknown (deep search)
};

struct TDisk {
  int32_t DiskNumber = -1;
  uint32_t ID = 0;
  int32_t BytesPerSector = 512;  // of the disk that holds the reference
  int64_t Sectors = 0;
};
struct TVirtualDisk {
  uint64_t ID = 0;
  int32_t GroupsInRaid = 1;
  int32_t DefaultBlockSize = 0;  // bytes, 0 = unknown
  std::string Name;
};
struct TRaidDisk {
  uint32_t ID = 0;  // 0 = empty
  int64_t Offset = 0;  // starting block on the member, sectors
};
struct TRaid {
  uint64_t ID = 0;
  TByteOrder ByteOrder = boBigEndian;
  std::string Version;
  int32_t OndiskRaidType = 0;
  int32_t OndiskBlockOrder = 0;
  TRaidManufacturer Manufacturer = rmUnknown;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;
  int32_t DisksInGroup = 0;
  bool ParityGroupOffset = false;
  int32_t RotateParity = 0;
  int64_t DiskSize = 0;  // sectors per member
  int64_t RaidSize = 0;  // sectors
  std::vector<TRaidDisk> Disks;
};
struct TInfo {
  std::vector<TDisk> Disks;
  std::vector<TVirtualDisk> VirtualDisks;
  std::vector<TRaid> Raids;
};

// The identifier rule: 8 bytes at o, unless the upper 4 are 0 or all ones,
// then the 4 bytes at o.
uint64_t ReadId(TBytesView b, TByteOrder order, int64_t o);
bool IsValidId(uint64_t id);
// Whether the sector starts with a header signature in the order.
bool IsHeader(TBytesView sector, TByteOrder order);
bool DecodeAnchor(TBytesView sector, TByteOrder order, THeader& out);
// The manufacturer named by the controller data; rmUnknown when none.
TRaidManufacturer VendorOf(TBytesView sector);
// Adds the virtual disks of a 32-sector section to info; false when the
// section's signature or count is not sound.
bool DecodeVirtualDisks(TBytesView section, TByteOrder order, TInfo& info);
// Block sizes of known virtual disks from the vendor log; true when a record
// named one of them.
bool DecodeVendorLog(TBytesView area, int32_t bytesPerSector, TInfo& info);
// Level from the level code, by the table of the manufacturer.
TRaidType LevelOf(int32_t code, int32_t groups, TRaidManufacturer m);
// Adds or merges every configuration record of a 64-sector section; true
// when at least one record was there.
bool DecodeConfigurations(TBytesView section, int32_t bytesPerSector, TByteOrder order, const THeader& h,
                          TRaidManufacturer m, TInfo& info);
// The reference of a physical disk data sector; false without its signature.
bool DecodePhysicalDiskData(TBytesView sector, TByteOrder order, uint32_t& reference);

// Deep search over one window read at sector `first` of the disk: records
// the first sector of every structure seen. Returns nothing; the caller
// turns the places into a header.
struct TDeepPlaces {
  int64_t Header = -1, Controller = -1, PhysicalDiskRecords = -1, VirtualDisk = -1, Configuration = -1,
          PhysicalDiskData = -1;
  TByteOrder Order = boBigEndian;
  bool HasOrder = false;
};
void ScanWindow(TBytesView window, int32_t bytesPerSector, int64_t first, TDeepPlaces& places);
// The header the deep search reads with: false when no configuration
// record was seen.
bool DeepHeader(const TDeepPlaces& p, int64_t sectors, THeader& out);

}  // namespace ddf
