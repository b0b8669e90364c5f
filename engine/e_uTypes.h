#pragma once
// The engine's shared records, enumerations, program-wide settings, work
// flags and events. Drives and found files are addressed everywhere by their
// index in TDrives::List and TFiles::List.
#include <array>
#include <cstdint>
#include <utility>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "containers/container_types.h"
#include "engine/e_uByteOrder.h"
#include "engine/e_uSets.h"
#include "filesystems/special/special_info.h"
#include "filesystems/unix/unix_info.h"
#include "filesystems/windows/exfat/exfat_info.h"
#include "filesystems/windows/fat/fat_info.h"
#include "filesystems/windows/ntfs/ntfs_info.h"
#include "filesystems/windows/refs/refs_info.h"
#include "raid/raid_types.h"

// Days since 30 December 1899; the fraction is the time of day.
using TDateTime = double;

enum TFileSystem : uint8_t {
  fsUnknown, fsFAT12, fsFAT16, fsFAT32, fsExFAT, fsNTFS, fsReFS, fsAPFS, fsHFS,
  fsExt2, fsExt3, fsExt4, fsXFS, fsBtrfs, fsReiserFS, fsZFS, fsUFS1, fsUFS2, fsVMFS,
  fsHikvisionFS
};
using TFileSystems = TEnumSet<TFileSystem, 3>;

enum TDriveType : uint8_t {
  dtPhysical, dtVolume, dtRemovable, dtWSS, dtLVM, dtRaid, dtXRaid, dtRaidZ, dtFound,
  dtMounted, dtVirtual, dtNeedsAccess, dtVM, dtHidden
};
using TDriveTypes = TEnumSet<TDriveType, 2>;

enum TPartitionType : uint8_t {
  ptBoot, ptPrimary, ptLogical, ptEFI, ptReserved, ptRecovery, ptLdmMetadata, ptLdmData,
  ptAppleRaid
};
using TPartitionTypes = TEnumSet<TPartitionType, 2>;

enum TReceivedType : uint8_t {
  rtUnknown, rtBySystem, rtByMBR, rtBySystemAndMBR, rtByUnallocatedSpace, rtAutodetected
};
enum TAnalyseInformation : uint8_t { aiNone, aiPartial, aiFull };
enum TFirstClusterInfo : uint8_t { fciNormal, fciUnknown, fciSector };
enum TCustomFolderType : uint8_t {
  cftDesktop, cftDocuments, cftDownloads, cftMusic, cftPictures, cftVideo, cftFolder
};
enum PARTITION_STYLE : uint8_t {
  PARTITION_STYLE_MBR, PARTITION_STYLE_GPT, PARTITION_STYLE_APM, PARTITION_STYLE_IPSTOR,
  PARTITION_STYLE_RAW
};
enum TAnalyseChosenType : uint8_t { actDrive, actCustomFolder };
enum TRecoveryType : uint8_t { rtSave, rtCreateZIP, rtUploadFTP };
enum TZIPCompressionMethod : uint8_t { cmStore, cmFast, cmNormal, cmBest };
enum TViewStyle : uint8_t {
  vsDisks, vsThumbnails, vsLargeIcons, vsIcons, vsList, vsDetails, vsTiles
};

// Special values of TFile::FileInfo.FirstCluster and TFile::ParentCluster.
constexpr int64_t FC_UNSELECTED = -1;      // as ParentCluster: a tree root entry
constexpr int64_t FC_CUSTOM_FOLDER = -2;   // a custom folder's root entry
constexpr int64_t FC_ROOT = -8;            // a drive's root entry / top level of a drive
constexpr int64_t FC_SYSTEM_DATA = -9;     // the file system's own metadata folder
constexpr int64_t FC_LOST_AND_FOUND = -10; // the lost-and-found folder
constexpr int64_t FC_DEEP_ANALYSE = -11;   // the carving pass's folder
constexpr int64_t FC_NTFS_NO_NUMBER = -12; // an NTFS record whose number was lost
constexpr int64_t FC_SIGNATURE_BASE = -100;  // -100 - r: carving folder of signature row r

struct TDiskGeometry {
  int64_t Cylinders = 0;
  uint32_t MediaType = 0;
  uint32_t TracksPerCylinder = 0;
  uint32_t SectorsPerTrack = 0;
  uint32_t BytesPerSector = 0;
};

struct TParentClusterInfo {
  int64_t Number = 0;
  std::vector<int64_t> Files;
};
// Kept in rising order of Number. A deque: readers meet parents in falling
// order as often as in rising order, and a vector moved every entry behind
// each one added at the front (80,000 parents took seconds).
using TParentClusters = std::deque<TParentClusterInfo>;

struct TDriveInfo {
  std::string VolumeName;
  std::string Caption;
  std::string Drive;
  std::string DriveLetter;
  std::string Serial;
  TDriveTypes DriveTypes;
  TPartitionTypes PartitionType;
  TReceivedType ReceivedType = rtUnknown;
  TFileSystem FileSystem = fsUnknown;
  int32_t DriveIcon = 0;
  TWSSInfo WSSInfo;
  TLVMInfo LVMInfo;
  TVMInfo VMInfo;
  TRaidInfo RaidInfo;
  TFATInfo FATInfo;
  TexFATInfo exFATInfo;
  TNTFSInfo NTFSInfo;
  TReFSInfo ReFSInfo;
  TAPFSInfo APFSInfo;
  THFSInfo HFSInfo;
  TExtXInfo ExtXInfo;
  TXFSInfo XFSInfo;
  TBtrfsInfo BtrfsInfo;
  TReiserFSInfo ReiserFSInfo;
  TZFSInfo ZFSInfo;
  TUFSInfo UFSInfo;
  TVMFSInfo VMFSInfo;
  THikvisionInfo HikvisionInfo;
  int64_t FirstSector = 0;
  int32_t BytesPerSector = 0;  // below 1: the sector-size query decides
  int64_t SectorsCount = 0;
  int64_t aFreeSize = -1;
  TAnalyseInformation Analysed = aiNone;
  TAnalyseInformation FullAnalysed = aiNone;
  TDiskGeometry DiskGeometry;
  TFileSystem DefaultSystem = fsUnknown;
  TRaidInfo DefaultRaidInfo;
  int64_t DefaultFirstSector = 0;
  int64_t DefaultBytesPerSector = 0;
  int64_t DefaultSectorsCount = 0;
  int64_t DefaultSectorsPerCluster = 0;
  TParentClusters ParentClusters;
  std::vector<int64_t> FileFirstClusters;
  std::vector<int32_t> Volumes;
  std::vector<int32_t> SubDrives;
  bool CanBeAnalysed = true;
  bool IsSubDrive = false;
  // A mounted image whose own volume its reader placed past the file's
  // start (known by a header copy at the file's end): as a member disk of a
  // set it is still the whole file.
  bool PlacedInImage = false;
  // The disk or volume left the system while found files of it were still
  // listed (or its analysis ran): the record stays so those files keep
  // their drive, and the drive page says the device is gone.
  bool DeviceGone = false;
  // Identity of this record for caches; never reused within a run. Set by the
  // registry when the drive is added.
  uint64_t Id = 0;
};
using TDrivesInfo = std::vector<TDriveInfo>;
using PDriveInfo = TDriveInfo*;
using PDrivesInfo = std::vector<PDriveInfo>;
using TDriveEvent = std::function<void(int32_t Number)>;

struct TAtributes {
  bool blnReadOnly = false;
  bool blnHidden = false;
  bool blnSystem = false;
  bool blnArchive = false;
  bool blnCompressed = false;
  bool blnEncrypted = false;
};

struct TTimeStamp {
  TDateTime dtCreated = 0;
  TDateTime dtModified = 0;
  TDateTime dtAccessed = 0;
  TDateTime dtMetadataModified = 0;
};

// A thumbnail's caption ("1024 x 768"). Most found files are never shown:
// the text is kept on the heap only once there is one, so that an entry
// pays a pointer for it rather than a whole string (24 bytes a file).
class TThumbnailText {
 public:
  TThumbnailText() = default;
  TThumbnailText(const TThumbnailText& o) : p_(o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr) {}
  TThumbnailText(TThumbnailText&&) noexcept = default;
  TThumbnailText& operator=(const TThumbnailText& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<std::string>(*o.p_) : nullptr;
    return *this;
  }
  TThumbnailText& operator=(TThumbnailText&&) noexcept = default;
  TThumbnailText& operator=(std::string s) {
    if (s.empty()) p_.reset();
    else p_ = std::make_unique<std::string>(std::move(s));
    return *this;
  }
  TThumbnailText& operator=(const char* s) { return *this = std::string(s ? s : ""); }
  const std::string& str() const {
    static const std::string none;
    return p_ ? *p_ : none;
  }
  operator const std::string&() const { return str(); }  // NOLINT: read as the string it was
  bool empty() const { return !p_; }
  friend bool operator==(const TThumbnailText& a, std::string_view b) { return std::string_view(a.str()) == b; }

 private:
  std::unique_ptr<std::string> p_;
};

// The decoded thumbnail lives on the interface side; the engine only keeps it
// alive with the entry.
struct TThumbnail {
  bool Received = false;
  bool Broken = false;
  bool PasswordProtected = false;
  std::shared_ptr<void> Image;
  TThumbnailText Text;
};

// A deleted file the volume still names but whose data it no longer maps:
// its freed inode kept no size (listed empty), or a size is known (from a
// journal's copy of the inode) but not the blocks that held the bytes. A
// file its folder names live whose own record (inode, entry set) sits in a
// sector that could not be read: still live, but nothing tells its size or
// where its bytes are.
enum TDataGone : uint8_t { dgNone, dgSizeNotRecorded, dgBlocksNotRecorded, dgRecordUnreadable };

// Fields are grouped by size rather than by meaning: a million found files
// must fit in memory, and the padding between mixed one-byte and eight-byte
// fields cost 24 bytes an entry.
struct TFileInfo {
  int64_t FirstCluster = 0;
  int64_t FirstSector = -1;
  int64_t aSize = 0;
  int64_t DefaultSize = 0;
  int64_t DataStartingSector = -1;
  int64_t JournalPosition = 0;
  int32_t aDriveNumber = -1;
  int32_t InnerDriveNumber = -1;
  int32_t OffsetInSector = 0;
  int32_t IconIndex = -1;
  bool blnFolder = false;
  bool blnDeleted = false;
  bool aDeepAnalyse = false;
  bool FirstClustersChanged = false;
  bool blnFragmented = false;
  // Why a listed file has nothing to read, as its reader knows it: no
  // damage, and nothing to save as if it were the file.
  TDataGone DataGone = dgNone;
  // Bytes of the file that could not be read (bad sectors, an image cut
  // short, a chain that ends early), as the latest read of the whole file
  // found them; 0 while it has not been read or when every byte was there.
  int64_t DamagedBytes = 0;
  TFirstClusterInfo FirstClusterInfo = fciNormal;
  TAtributes Atributes;
  std::string strName;
  std::vector<int64_t> FirstClusters;
  TThumbnail Thumbnail;
  TTimeStamp TimeStamp;
};

struct TFile {
  int64_t ParentCluster = 0;
  TFileInfo FileInfo;
};
using PFile = TFile*;
using TFileArray = std::vector<TFile>;
using TFileEvent = std::function<void(int32_t FileNumber)>;

struct TDriveRAM {
  std::string Drive;
  int64_t StartingSector = 0;
  int64_t SectorCount = 0;
  std::vector<uint8_t> Data;
};
using TDriveRAMs = std::vector<TDriveRAM>;

struct TReadSectorInfo {
  std::string LastDrive;
  int hFile = -1;  // -1: not open (0 is a valid descriptor)
};

struct TADS {
  int64_t aType = 0;
  int64_t aSize = 0;
  bool IsSystem = false;
  std::string sType;
  std::string Name;
};
using TADSDynArray = std::vector<TADS>;

struct TRecoveryFile {
  int32_t FileNumber = -1;
  bool Deleted = false;
  std::vector<TRecoveryFile> Children;
};
using TRecoveryFiles = std::vector<TRecoveryFile>;
using PRecoveryFiles = TRecoveryFiles*;

struct TFileFragment {
  int64_t FirstSectorInDrive = 0;
  int64_t FirstSectorInFile = 0;
  int64_t SectorCount = 0;
};
using TFileFragments = std::vector<TFileFragment>;

struct TAnalysedBlock {
  int64_t Start = 0;
  uint32_t Size = 0;
};
using TAnalysedBlocks = std::vector<TAnalysedBlock>;

// Tree items belong to the interface; the engine keeps them as opaque handles.
using TTreeItemHandle = void*;

struct TFolder {
  int32_t Id = -1;
  TTreeItemHandle Item = nullptr;
};

struct TCustomFolder {
  TCustomFolderType FolderType = cftFolder;
  std::string Path;
  std::string Caption;
  int32_t IconIndex = 0;
  int32_t FileIndex = -1;
  TTreeItemHandle Item = nullptr;
};
using TCustomFolders = std::vector<TCustomFolder>;

struct TFileFilter {
  bool Existing = false, Deleted = false, AllFiles = false, Archive = false, Audio = false,
       Database = false, Document = false, Image = false, Video = false;
};

struct TDetailItem {
  std::string Caption;
  std::string Value;
};
using TDetailItems = std::vector<TDetailItem>;
struct TDetail {
  std::string Caption;
  TDetailItems Items;
};
using TDetails = std::vector<TDetail>;

struct TAnalyseChosenObject {
  TAnalyseChosenType aType = actDrive;
  int32_t DriveNumber = -1;
  int32_t CustomFolderNumber = -1;
};
using TAnalyseChosenObjects = std::vector<TAnalyseChosenObject>;

struct TSaveDiskImage {
  int32_t DriveNumber = -1;
  int64_t FirstSector = 0;
  int64_t SectorsCount = 0;
};
using TSaveDiskImages = std::vector<TSaveDiskImage>;

struct TPhysicalDriveByVolume {
  std::string Drive;
  int32_t PhysicalDriveNumber = -1;
  int64_t StartingSector = 0;
  int64_t SectorsCount = 0;
};

struct TPartRecInfo {
  int32_t MainDrive = -1;
  std::vector<int32_t> Volumes;
  // Volumes met at their boot sector or superblock, described but not yet
  // placed on a sub-drive.
  std::vector<TDriveInfo> FoundDrives;
  // Sectors of the drive's volumes that are a set's or a group's members
  // (first sector, count): what lies there is listed through that set.
  std::vector<std::pair<int64_t, int64_t>> MemberRanges;
};

// Partition-table records.
struct TMBRStructure {
  uint8_t BootIndicator = 0;
  uint8_t StartingHead = 0;
  uint16_t StartingCylAndSect = 0;
  uint8_t SystemIndicator = 0;
  uint8_t EndingHead = 0;
  uint16_t EndingCylAndSect = 0;
  uint32_t StartingSector = 0;
  uint32_t NumberOfSects = 0;
};
struct TMBRRecord {
  uint32_t RelativeSector = 0;
  TMBRStructure Structure;
};
struct TGPTRecord {
  std::array<uint8_t, 16> PartitionType{};
  std::array<uint8_t, 16> PartitionId{};
  uint64_t StartingLBA = 0;
  uint64_t EndingLBA = 0;
  uint64_t Attributes = 0;
  std::array<uint16_t, 36> Name{};
};
using TGPTRecords = std::vector<TGPTRecord>;

struct TVolume {
  uint64_t StartingSector = 0;
  uint64_t SectorCount = 0;
  TPartitionTypes PartitionType;
  std::string Caption;
  TMBRRecord MBRRecord;
  TGPTRecord GPTRecord;
};
using TVolumes = std::vector<TVolume>;
using PVolume = TVolume*;

struct TPhysicalDrive {
  std::string Drive;
  int32_t DriveNumber = -1;
  int32_t BytesPerSector = 0;
  int64_t DiskSize = 0;
  PARTITION_STYLE PartitionStyle = PARTITION_STYLE_RAW;
  bool Removable = false;
  bool NeedsAccess = false;
  TVolumes Volumes;
  // Linux additions: what the device layer learnt of the disk.
  std::string Model;
  std::string Serial;
};
using TPhysicalDrives = std::vector<TPhysicalDrive>;
using PPhysicalDrive = TPhysicalDrive*;

using TOnFilesGotten =
    std::function<void(PDriveInfo ADriveInfo, const TFileArray& AFiles, bool& CanBreak)>;
using TProgressOnProgressChanged = std::function<void(double NewPosition)>;
using TSizeEvent = std::function<void(int64_t ASize)>;

// Bits of TAnalyseSettings::SearchTargets.
enum TSearchTarget : uint8_t {
  stFAT, stExFAT, stNTFS, stReFS, stAPFS, stHFS, stExt, stXFS, stBtrfs, stReiserFS, stZFS,
  stUFS, stVMFS, stHikvision, stSignatures,
  // The one bit the built-in targets leave free: a file system registered
  // at run time may search under it (RegisterFileSystem).
  stRegistered
};
// Bits 0..13 and 15 are file systems; bit 14 is the carving pass, which no
// file system's row names.
constexpr int SEARCH_FILE_SYSTEM_BITS = stRegistered + 1;

namespace analysis {
class TValueWriter;
class TValueReader;
}  // namespace analysis

// A reader's own record in TDriveInfo: how it passes to another drive and
// how an analysis file stores it. The file stores the records of every
// family in the order of TFileSystem, whatever the drive's file system.
struct TFileSystemRecord {
  void (*Copy)(const TDriveInfo& ASource, TDriveInfo& ADest);
  // Hands the record over without allocating: cannot fail.
  void (*Move)(TDriveInfo& ASource, TDriveInfo& ADest) noexcept;
  bool (*Write)(analysis::TValueWriter& w, const TDriveInfo& ADrive);
  bool (*Read)(analysis::TValueReader& r, TDriveInfo& ADrive);
  // The record describes the devices a volume spans (a pool's member disks,
  // a datastore's extents), so a drive cut out of such a drive keeps it.
  bool SpansDevices;
};

// Which time of a file's last access a file system records.
enum class TAccessTime : uint8_t {
  None,     // none at all
  Date,     // the day alone (FAT)
  DateTime  // day and time
};

// What the program knows of a file system whether or not a reader for it is
// built: one row of the facts table, the one place besides the reader table
// where a file system is named. Each column is asked for every file system,
// so a new file system is its reader's folder and one row here.
struct TFileSystemFacts {
  const char* Name;
  // The family it is listed and searched with (FAT12/16/32 are one FAT),
  // the family's name in texts and in lists and the disk map's legend.
  const char* FamilyName;
  const char* ListName;
  TFileSystem Family;
  // The family's short key: the partition-search window names its box and
  // keeps its setting under "cb" and this key.
  const char* Key;
  // Its search-target bit (-1 none); whether the partition-search window
  // offers it (FAT12: a volume that small holds nothing the search could
  // tell from noise), and whether the window checks it when the disk names
  // no file system of its own (what cards and Windows disks hold).
  int8_t SearchBit;
  bool Offered;
  bool OfferedFirst;
  // A full analysis searches for it unless told otherwise, and its search
  // looks for lost volumes of it (a recorder's disk is read whole by the
  // reader's own scan instead).
  bool SearchedByDefault;
  bool LostVolumes;
  // Its allocation unit is called a cluster, or a block.
  bool HasClusters;
  bool HasBlocks;
  // Its files carry attributes; the time of a file's last access it records.
  bool HasAttributes;
  TAccessTime AccessTime;
  // The disk map's colour (0xAARRGGBB).
  uint32_t MapColour;
  // The names the system's volume probe (blkid) and mount table give it,
  // blank-separated, each "type" or "type:version" (lower case); a type
  // listed only with versions is a family whose variant its header tells.
  const char* SystemTypes;
  // The MBR partition types that name it, before its header is read.
  const char* MBRTypes;
  // The GPT partition type GUIDs that name it alone (upper case, in braces,
  // blank-separated); none where a type is shared (Linux data, Microsoft
  // basic data).
  const char* GPTTypes;
  // Its superblock may give less than the partition holds: the partition
  // table's size stands.
  bool SizedByTable;
  // On the family's row, the reader's record (none: the reader keeps
  // nothing in the drive's information).
  const TFileSystemRecord* Record;
};
constexpr size_t FILE_SYSTEM_COUNT = static_cast<size_t>(fsHikvisionFS) + 1;
// What a TFileSystems set holds: the built-in file systems and room for
// those registered at run time.
constexpr size_t MAX_FILE_SYSTEMS = 24;
// The built-in file systems and those registered so far: the values below
// it have a row.
size_t FileSystemCount();
const TFileSystemFacts& FileSystemFacts(TFileSystem f);
// Plugs in a file system the program was built without (a reader kept
// apart, a test's made-up one) by its row of facts: it takes the next value
// past the built-in ones, so the built-in values, search bits and stored
// records stay as they are and the analysis files and search settings
// saved before load unchanged. The row's Family of fsUnknown means the new
// value itself; its search bit is -1 or stRegistered, held by one family
// at most; it keeps no record in the drive's information (TDriveInfo has
// no field for it); its texts live as long as the program. Register before
// the services start: the tables worked out once (the search targets'
// readers, the search window's boxes) see only the rows registered by then.
// fsUnknown when the row is refused or no value is left.
TFileSystem RegisterFileSystem(TFileSystemFacts AFacts);
// The search targets of a full analysis unless told otherwise: the file
// systems searched for by default, and the file signatures.
uint16_t DefaultSearchTargets();
// The file system the system's probe names by type and version (blkid's
// TYPE and VERSION, or the mount table's type); fsUnknown for none or for a
// family whose variant the probe did not give.
TFileSystem FileSystemOfSystemType(const std::string& AType, const std::string& AVersion);
// The file system an MBR partition type names; fsUnknown for none.
TFileSystem FileSystemOfMBRType(uint8_t AType);
// The file system a GPT partition type (its GUID as text) names alone.
TFileSystem FileSystemOfGPTType(const std::string& AType);
// The readers' records, each once, in the order of their families' rows:
// the order an analysis file stores them in.
const std::vector<const TFileSystemRecord*>& FileSystemRecords();

struct TAnalyseSettings {
  bool FullAnalyse = false;
  uint16_t SearchTargets = 0;
  bool Has(TSearchTarget t) const { return (SearchTargets >> t) & 1u; }
};

// Program-wide settings, flags and events; written and read on the
// interface thread only.
extern TAnalyseSettings AnalyseSettings;
extern bool AnalyseRunning;
extern bool RecoveryRunning;
extern double AnalyseProgressOffset;
extern double AnalyseProgressScale;
extern TProgressOnProgressChanged OnAnalyseProgressChanged;
extern TSizeEvent OnRecoveryProgressChanged;
extern TSizeEvent OnRecoveryProgressAdded;
