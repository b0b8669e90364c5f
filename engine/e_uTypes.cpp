#include "engine/e_uTypes.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <sstream>
#include <utility>

#include "filesystems/special/special_records.h"
#include "filesystems/unix/unix_records.h"
#include "filesystems/windows/windows_records.h"

TAnalyseSettings AnalyseSettings;
bool AnalyseRunning = false;
bool RecoveryRunning = false;
double AnalyseProgressOffset = 0.0;
double AnalyseProgressScale = 1.0;
TProgressOnProgressChanged OnAnalyseProgressChanged;
TSizeEvent OnRecoveryProgressChanged;
TSizeEvent OnRecoveryProgressAdded;

namespace {

// A record row from the record's place in TDriveInfo; how the analysis
// file stores it is the record's list of fields.
template <auto Field, bool SpansDevices = false>
constexpr TFileSystemRecord kRecord = {
    [](const TDriveInfo& s, TDriveInfo& d) { d.*Field = s.*Field; },
    [](TDriveInfo& s, TDriveInfo& d) noexcept { d.*Field = std::move(s.*Field); },
    [](analysis::TValueWriter& w, const TDriveInfo& d) { return analysis::WriteRecord(w, d.*Field); },
    [](analysis::TValueReader& r, TDriveInfo& d) { return analysis::ReadRecord(r, d.*Field); },
    SpansDevices,
};

// One row per TFileSystem, in its order.
constexpr TFileSystemFacts kFacts[] = {
    {.Name = "", .FamilyName = "", .ListName = "", .Family = fsUnknown, .Key = "",
     .SearchBit = -1, .Offered = false, .OfferedFirst = false,
     .SearchedByDefault = false, .LostVolumes = false, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = false, .AccessTime = TAccessTime::None, .MapColour = 0xFFFF0000,
     .SystemTypes = "", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = nullptr},
    {.Name = "FAT12", .FamilyName = "FAT", .ListName = "FAT", .Family = fsFAT12, .Key = "FAT",
     .SearchBit = stFAT, .Offered = false, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::Date, .MapColour = 0xFF579D1C,
     .SystemTypes = "vfat:fat12 msdos:fat12 fat:fat12", .MBRTypes = "\x01\x11", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::FATInfo>},
    {.Name = "FAT16", .FamilyName = "FAT", .ListName = "FAT", .Family = fsFAT12, .Key = "FAT",
     .SearchBit = stFAT, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::Date, .MapColour = 0xFF579D1C,
     .SystemTypes = "vfat:fat16 msdos:fat16 fat:fat16", .MBRTypes = "\x04\x06\x0E\x14\x16\x1E", .GPTTypes = "", .SizedByTable = false,
     .Record = nullptr},
    {.Name = "FAT32", .FamilyName = "FAT", .ListName = "FAT", .Family = fsFAT12, .Key = "FAT",
     .SearchBit = stFAT, .Offered = true, .OfferedFirst = true,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::Date, .MapColour = 0xFF579D1C,
     .SystemTypes = "vfat:fat32 msdos:fat32 fat:fat32", .MBRTypes = "\x0B\x0C\x1B\x1C", .GPTTypes = "", .SizedByTable = false,
     .Record = nullptr},
    {.Name = "exFAT", .FamilyName = "exFAT", .ListName = "exFAT", .Family = fsExFAT, .Key = "ExFAT",
     .SearchBit = stExFAT, .Offered = true, .OfferedFirst = true,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::Date, .MapColour = 0xFFAECF00,
     .SystemTypes = "exfat", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::exFATInfo>},
    {.Name = "NTFS", .FamilyName = "NTFS", .ListName = "NTFS", .Family = fsNTFS, .Key = "NTFS",
     .SearchBit = stNTFS, .Offered = true, .OfferedFirst = true,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF0083FF,
     .SystemTypes = "ntfs ntfs3", .MBRTypes = "\x07", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::NTFSInfo>},
    {.Name = "ReFS", .FamilyName = "ReFS", .ListName = "ReFS", .Family = fsReFS, .Key = "ReFS",
     .SearchBit = stReFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = true, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF63B3FF,
     .SystemTypes = "refs", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::ReFSInfo>},
    {.Name = "APFS", .FamilyName = "APFS", .ListName = "APFS", .Family = fsAPFS, .Key = "APFS",
     .SearchBit = stAPFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF305610,
     .SystemTypes = "apfs", .MBRTypes = "", .GPTTypes = "{7C3457EF-0000-11AA-AA11-00306543ECAC}", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::APFSInfo>},
    {.Name = "HFS+", .FamilyName = "HFS+", .ListName = "HFS+", .Family = fsHFS, .Key = "HFS",
     .SearchBit = stHFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFFFF7800,
     .SystemTypes = "hfsplus hfs", .MBRTypes = "", .GPTTypes = "{48465300-0000-11AA-AA11-00306543ECAC}", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::HFSInfo>},
    {.Name = "Ext2", .FamilyName = "Ext", .ListName = "Ext2/3/4", .Family = fsExt2, .Key = "ExtX",
     .SearchBit = stExt, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF7C3CB0,
     .SystemTypes = "ext2", .MBRTypes = "", .GPTTypes = "", .SizedByTable = true,
     .Record = &kRecord<&TDriveInfo::ExtXInfo>},
    {.Name = "Ext3", .FamilyName = "Ext", .ListName = "Ext2/3/4", .Family = fsExt2, .Key = "ExtX",
     .SearchBit = stExt, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF7C3CB0,
     .SystemTypes = "ext3", .MBRTypes = "", .GPTTypes = "", .SizedByTable = true,
     .Record = nullptr},
    {.Name = "Ext4", .FamilyName = "Ext", .ListName = "Ext2/3/4", .Family = fsExt2, .Key = "ExtX",
     .SearchBit = stExt, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF7C3CB0,
     .SystemTypes = "ext4", .MBRTypes = "", .GPTTypes = "", .SizedByTable = true,
     .Record = nullptr},
    {.Name = "XFS", .FamilyName = "XFS", .ListName = "XFS", .Family = fsXFS, .Key = "XFS",
     .SearchBit = stXFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFFFF00FF,
     .SystemTypes = "xfs", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::XFSInfo>},
    {.Name = "Btrfs", .FamilyName = "Btrfs", .ListName = "Btrfs", .Family = fsBtrfs, .Key = "Btrfs",
     .SearchBit = stBtrfs, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::None, .MapColour = 0xFF9F9FE7,
     .SystemTypes = "btrfs", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::BtrfsInfo>},
    {.Name = "ReiserFS", .FamilyName = "ReiserFS", .ListName = "ReiserFS", .Family = fsReiserFS, .Key = "ReiserFS",
     .SearchBit = stReiserFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF0014AD,
     .SystemTypes = "reiserfs", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::ReiserFSInfo>},
    {.Name = "ZFS", .FamilyName = "ZFS", .ListName = "ZFS", .Family = fsZFS, .Key = "ZFS",
     .SearchBit = stZFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = false,
     .HasAttributes = true, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFFF2CD00,
     .SystemTypes = "zfs zfs_member", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::ZFSInfo, true>},
    {.Name = "UFS1", .FamilyName = "UFS", .ListName = "UFS", .Family = fsUFS1, .Key = "UFS",
     .SearchBit = stUFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF87049A,
     .SystemTypes = "ufs", .MBRTypes = "", .GPTTypes = "{516E7CB6-6ECF-11D6-8FF8-00022D09712B}", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::UFSInfo>},
    {.Name = "UFS2", .FamilyName = "UFS", .ListName = "UFS", .Family = fsUFS1, .Key = "UFS",
     .SearchBit = stUFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = true, .HasClusters = false, .HasBlocks = true,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF87049A,
     .SystemTypes = "ufs:2", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = nullptr},
    {.Name = "VMFS", .FamilyName = "VMFS", .ListName = "VMFS", .Family = fsVMFS, .Key = "VMFS",
     .SearchBit = stVMFS, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = false, .LostVolumes = true, .HasClusters = false, .HasBlocks = false,
     .HasAttributes = false, .AccessTime = TAccessTime::DateTime, .MapColour = 0xFF8B0000,
     .SystemTypes = "vmfs", .MBRTypes = "", .GPTTypes = "{AA31E02A-400F-11DB-9590-000C2911D1B8}", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::VMFSInfo, true>},
    {.Name = "HikvisionFS", .FamilyName = "HikvisionFS", .ListName = "HikvisionFS", .Family = fsHikvisionFS,
     .Key = "Hikvision", .SearchBit = stHikvision, .Offered = true, .OfferedFirst = false,
     .SearchedByDefault = true, .LostVolumes = false, .HasClusters = false, .HasBlocks = false,
     .HasAttributes = false, .AccessTime = TAccessTime::None, .MapColour = 0xFFE79F9F,
     .SystemTypes = "", .MBRTypes = "", .GPTTypes = "", .SizedByTable = false,
     .Record = &kRecord<&TDriveInfo::HikvisionInfo>},
};
static_assert(std::size(kFacts) == FILE_SYSTEM_COUNT, "one row per file system");
static_assert(MAX_FILE_SYSTEMS <= 8 * sizeof(TFileSystems), "a set holds every file system");

// The rows registered at run time, after the built-in ones. A fixed array:
// a row handed out stays where it is while others are added.
struct TRegisteredFacts {
  std::array<TFileSystemFacts, MAX_FILE_SYSTEMS - FILE_SYSTEM_COUNT> Rows{};
  size_t Count = 0;
};
TRegisteredFacts& Registered() {
  static TRegisteredFacts r;
  return r;
}

}  // namespace

size_t FileSystemCount() { return FILE_SYSTEM_COUNT + Registered().Count; }

const TFileSystemFacts& FileSystemFacts(TFileSystem f) {
  const size_t i = static_cast<size_t>(f);
  if (i < FILE_SYSTEM_COUNT) return kFacts[i];
  if (i < FileSystemCount()) return Registered().Rows[i - FILE_SYSTEM_COUNT];
  return kFacts[0];
}

TFileSystem RegisterFileSystem(TFileSystemFacts AFacts) {
  TRegisteredFacts& reg = Registered();
  if (reg.Count >= reg.Rows.size() || AFacts.Record) return fsUnknown;
  const auto f = static_cast<TFileSystem>(FileSystemCount());
  if (AFacts.Family == fsUnknown) AFacts.Family = f;
  if (static_cast<size_t>(AFacts.Family) < FILE_SYSTEM_COUNT ||
      (AFacts.Family != f && FileSystemFacts(AFacts.Family).Family != AFacts.Family))
    return fsUnknown;
  if (AFacts.SearchBit != -1) {
    if (AFacts.SearchBit != stRegistered) return fsUnknown;
    for (size_t i = FILE_SYSTEM_COUNT; i < FileSystemCount(); ++i) {
      const TFileSystemFacts& other = FileSystemFacts(static_cast<TFileSystem>(i));
      if (other.SearchBit == stRegistered && other.Family != AFacts.Family) return fsUnknown;
    }
  }
  for (const char** text : {&AFacts.Name, &AFacts.FamilyName, &AFacts.ListName, &AFacts.Key, &AFacts.SystemTypes,
                            &AFacts.MBRTypes, &AFacts.GPTTypes})
    if (!*text) *text = "";
  reg.Rows[reg.Count++] = AFacts;
  return f;
}

const std::vector<const TFileSystemRecord*>& FileSystemRecords() {
  static const std::vector<const TFileSystemRecord*> records = [] {
    std::vector<const TFileSystemRecord*> r;
    for (const TFileSystemFacts& f : kFacts)
      if (f.Record) r.push_back(f.Record);
    return r;
  }();
  return records;
}

TFileSystem FileSystemOfSystemType(const std::string& AType, const std::string& AVersion) {
  auto plain = [](const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    const size_t e = s.find_last_not_of(" \t\r\n");
    std::string out = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string type = plain(AType), version = plain(AVersion);
  if (type.empty()) return fsUnknown;
  // A name with the version given wins over the bare type (UFS 2 over UFS).
  for (const bool withVersion : {true, false})
    for (size_t i = 1; i < FileSystemCount(); ++i) {
      std::istringstream names(FileSystemFacts(static_cast<TFileSystem>(i)).SystemTypes);
      for (std::string name; names >> name;) {
        const size_t colon = name.find(':');
        if ((colon != std::string::npos) != withVersion) continue;
        const bool same = withVersion ? name.substr(0, colon) == type && name.substr(colon + 1) == version
                                      : name == type;
        if (same)
          return static_cast<TFileSystem>(i);
      }
    }
  return fsUnknown;
}

uint16_t DefaultSearchTargets() {
  uint16_t targets = uint16_t{1} << stSignatures;
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (const TFileSystemFacts& f = FileSystemFacts(static_cast<TFileSystem>(i)); f.SearchedByDefault && f.SearchBit >= 0)
      targets |= static_cast<uint16_t>(1u << f.SearchBit);
  return targets;
}

TFileSystem FileSystemOfGPTType(const std::string& AType) {
  if (AType.empty()) return fsUnknown;
  for (size_t i = 1; i < FileSystemCount(); ++i) {
    const char* guids = FileSystemFacts(static_cast<TFileSystem>(i)).GPTTypes;
    if (!guids) continue;
    std::istringstream types(guids);
    for (std::string t; types >> t;)
      if (t == AType) return static_cast<TFileSystem>(i);
  }
  return fsUnknown;
}

TFileSystem FileSystemOfMBRType(uint8_t AType) {
  if (AType == 0) return fsUnknown;
  for (size_t i = 1; i < FileSystemCount(); ++i)
    if (std::strchr(FileSystemFacts(static_cast<TFileSystem>(i)).MBRTypes, static_cast<char>(AType)))
      return static_cast<TFileSystem>(i);
  return fsUnknown;
}
