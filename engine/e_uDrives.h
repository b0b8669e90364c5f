#pragma once
// The drive registry: every disk, volume, found partition, image and composite
// drive as one TDriveInfo, addressed by its index (its drive number). Records
// live in stable storage, so a PDriveInfo stays valid while other drives are
// added; only deleting that very drive ends it. Caches keyed by a drive use
// its Id, never its address or number.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uReaders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

// The composite services' part of an enumeration (RAID metadata, Storage
// Spaces, ZFS pools, LVM, virtual disks). Each service installs its step when
// it is created; a missing step is skipped.
using TCompositeFillStep = std::function<void(class TDrives& drives, bool CanAddToTreeView)>;
// Whether one of the given drives carries the metadata of a composite kind.
using TCompositeProbe = std::function<bool(const std::vector<int32_t>& ADriveNumbers)>;
struct TCompositeFill {
  TCompositeFillStep XRaid, WSS, ZFS, RaidAutodetectClear, RaidAutodetect, LVM, VM;
  // Forgets the member disks the RAID detection collected before.
  TCompositeFillStep RaidAutodetectClearDrives;
  // Looks at a file being mounted: a virtual-machine disk container fills
  // the record (snapshot chain in VMInfo, dtVM, SectorsCount of the current
  // snapshot); any other file leaves it as it is.
  std::function<void(const std::string& path, PDriveInfo record)> VMCheckDrive;
  // Asked after several files were mounted together, in this order; the
  // composites are looked for again only when one of them answers True.
  TCompositeProbe XRaidHasServiceInfo, WSSHasServiceInfo, LVMHasServiceInfo, ZFSHasServiceInfo, RaidHasServiceInfo;
};

// The kind of message a registry routine shows the user.
enum class TDrivesMessage : uint8_t { Warning, Information };

using TPhysicalDrivesByVolume = std::vector<TPhysicalDriveByVolume>;

// A service that keeps drive numbers inside drive records (RAID members,
// Storage Spaces and LVM segments; a file-system reader's records keep
// theirs through its slots of the reader table, alike). When a drive
// goes, DriveDeleted renumbers its references for the removal of ADriveNumber
// (references to it become -1, higher ones drop by one) and adds each
// composite that lost a member, under its number after the removal, to
// AUpdatedNumbers once. CanDriveBeDeleted answers whether a composite has no
// member left. An empty slot means the registry's own renumbering of the
// record, where it has one.
struct TDriveNumberKeeper {
  std::function<void(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers)> DriveDeleted;
  std::function<bool(int32_t ADriveNumber)> CanDriveBeDeleted;
};
struct TDriveNumberKeepers {
  TDriveNumberKeeper WSS, LVM, Raid;
  // Caption of a RAID metadata vendor; empty: no vendor named in captions.
  std::function<std::string(TRaidManufacturer)> RaidManufacturerName;
  // Whether two RAID layouts describe the same set; empty: the registry's
  // own comparison of level, geometry and members.
  std::function<bool(const TRaidInfo&, const TRaidInfo&)> RaidSame;
  // Display text of a RAID level; empty: the registry's own names.
  std::function<std::string(TRaidType)> RaidTypeText;
};

class TDrives {
 public:
  TDrives() = default;
  TDrives(const TDrives&) = delete;
  TDrives& operator=(const TDrives&) = delete;

  // --- The list (adding, copying, clearing, deleting) ---------------------

  int32_t Count() const { return static_cast<int32_t>(List.size()); }
  // The record of a drive, nullptr for a wrong number.
  PDriveInfo Get(int32_t number) const {
    return IsWrongNumber(number) ? nullptr : List[static_cast<size_t>(number)].get();
  }
  // Appends a copy of the record (nested arrays included) and returns its
  // number; -1 when the copy cannot be made. OnAdded fires when
  // CanAddToTreeView.
  int32_t Add(const TDriveInfo& ADrive, bool CanAddToTreeView = false);
  // Index of a record in the list, -1 when it is not in it.
  int32_t IndexOf(const TDriveInfo* info) const;
  // Resets a record to the registry's defaults.
  static void ClearInfo(TDriveInfo& aDrive);
  // A copy for a new drive that starts from the source's user defaults.
  void CopyInfo(const TDriveInfo& Source, TDriveInfo& Dest) const;
  // Copies only the file-system information records, all of them or, when
  // memory runs out (std::bad_alloc reaches the caller), none.
  static void CopySystemsInfo(const TDriveInfo& Source, TDriveInfo& Dest);
  // Copies the records that describe the devices a volume spans, which a
  // drive cut out of the source still lies on. May throw std::bad_alloc.
  static void CopyDeviceRecords(const TDriveInfo& Source, TDriveInfo& Dest);
  void Clear();
  void ClearDriveRAMs() { FDriveRAMs.clear(); }
  // Remove drives with everything that depends on them: a disk's volumes,
  // found partitions, composites that lost all their members, the found
  // files; every stored drive number above a removed one drops by one.
  void Delete(int32_t Number);
  void Delete(const std::vector<int32_t>& Numbers);
  // Removes a drive's found partitions that have none of their own.
  void DeleteSubdrives(int32_t ADriveNumber);
  // Removes mounted and created drives after the user confirmed (OnConfirm).
  // The list is renumbered in place as drives go.
  void CloseDisks(std::vector<int32_t>& DriveNumbers);

  // --- Filling the list from the computer's disks, and disk images -------

  void Fill();
  // A list of drives that a throw left short, told to the user: no drive is
  // there to carry the note.
  void TellListIncomplete(const std::string& AWhat, const std::exception& e);
  // Merges a fresh enumeration into the list: drives that appeared are
  // added; disks and volumes whose device is gone are deleted, or kept and
  // marked DeviceGone while they are in use (DriveInUse).
  void DeviceInserted();
  // Found files of the drive are listed, or its analysis runs.
  bool DriveInUse(int32_t n) const;
  // After the user chose another language: the captions of found
  // partitions, disks and volumes are made again in it.
  void UpdateLanguage();
  void FillPartitions();
  void FillVolumes(bool CanAddToTreeView);
  void FillPhysicalDrives(bool CanAddToTreeView);
  void FillDriveByMBR(const TPhysicalDrive& ADrive, TDriveTypes ADriveTypes, bool CanAddToTreeView,
                      PDriveInfo AParentDrive);
  void FillDrivesWithoutAccess(const TPhysicalDrive& ADrive, bool CanAddToTreeView);
  void AddUncoveredAreas(const TPhysicalDrive& APhysicalDrive, int32_t AIndex, TDriveTypes ADriveTypes,
                         bool CanAddToTreeView, PDriveInfo AParentDrive);
  void AddUnallocatedSpaces(PDriveInfo APhysicalDrive, TDrivesInfo& APartitions);
  // True when the caption given is the one the drive's reader builds.
  bool SetPartitionCaption(TDriveInfo& ADrive, const TPhysicalDrive& APhysicalDrive, TPartitionTypes AFlags);
  // A drive a device probe (of scratchCount drives) gave a numbered name
  // ("Disk n", "Unallocated space n") whose number a listed drive holds
  // takes the lowest number none holds.
  void RenumberUnnamedDisk(TDriveInfo& ADrive, int32_t scratchCount) const;
  void CacheDriveSectors(TDrives& ADrives);
  // A partition table whose volumes all lie inside the drive, in order.
  bool HoldsPartitionTable(PDriveInfo ADriveInfo);
  // A table, or neither a table nor a file system (a blank disk). AFresh:
  // the record was never described (a file or device just mounted), so a
  // sector size it holds is the device's, not a description made.
  bool CheckIsPhysical(PDriveInfo ADriveInfo, bool AFresh = false);
  // A volume that holds a partition table where a file system would be (a
  // guest's disk kept in a logical volume, a virtual disk inside a volume)
  // becomes a disk: its partitions and unallocated areas become drives of
  // their own, listed as its Volumes, and it leaves every other drive's
  // Volumes. ABlankIsDisk: a drive with neither table nor file system is a
  // blank disk as well (a virtual disk is a disk whatever it holds; a blank
  // logical volume stays a volume). True when it became a disk.
  bool UpdateLogicalDriveToPhysical(int32_t ADriveNumber, bool CanAddToTreeView, bool ABlankIsDisk = false);
  // The partitions and unallocated areas of a disk's table become drives
  // (reading through the disk's own layers), listed as its Volumes.
  void ListDiskPartitions(PDriveInfo ADisk, const TPhysicalDrive& ATable, bool CanAddToTreeView);
  int32_t CountRealDrives() const;
  // Adds a disk image or virtual-machine disk file: a whole disk with its
  // partitions and unallocated areas, or a single volume. Returns the file's
  // drive number, -1 when refused or when it could not be added.
  int32_t Mount(const std::string& AFileName, bool CanAddToTreeView);
  // Mounts each file, then looks for composites (RAID sets, pools, volume
  // groups) among all that was added. True when any file became a drive.
  bool Mount(const std::vector<std::string>& AFileNames);
  // The composite detection a mount of several files runs over the drives
  // it added (and every drive before them, which a set may also take as a
  // member); a single mounted file is looked at as well, so that a lone
  // physical volume or member is opened as the set it belongs to. True when
  // a probe recognised metadata and the composites were looked for.
  bool DetectComposites(const std::vector<int32_t>& AAdded, bool CanAddToTreeView);
  // A throw ended that search: each file it started from says so.
  void NoteCompositeSearchStopped(const std::vector<int32_t>& AAdded, const std::exception& e);
  // Drives whose sectors a composite reads as a member (a RAID disk, a pool's
  // vdev, a physical volume, a Storage Spaces disk); a disk counts when one
  // of its volumes does and none of the others holds a file system.
  std::vector<int32_t> CompositeMembers() const;
  // What opening a drive tried and refused, or found worth telling, with the
  // reason, in the words a person reads: a file that is no image, what a
  // composite lacks, the parent each file of a virtual disk was read over
  // and each parent, extent or file of its chain that was refused (Problem:
  // the drive reads incomplete or not at all). The drive's properties and
  // the scan harness show them. Kept per drive path, at most kMaxOpenNotes;
  // AddOpenNote is the one way a note is made.
  enum class TNoteSource : uint8_t {
    Mount,      // the mount of a file
    Composite,  // made again by each NoteComposites
    Chain,      // made again by each read of a virtual disk's chain
    Reader,     // a reader's own account of a volume it read in part or not at all
    // The mount of a file found nothing it knows: true of the mount, moot
    // once a search places a volume in the file.
    Unrecognised,
  };
  struct TOpenNote {
    std::string Drive;
    std::string Text;
    bool Problem = false;
    TNoteSource Source = TNoteSource::Mount;
  };
  std::vector<TOpenNote> OpenNotes;
  static constexpr size_t kMaxOpenNotes = 1024;
  // The partition searches take a smaller volume for a stray boot sector,
  // unless the drive or its partition table describes it.
  static constexpr int64_t kMinFoundPartitionBytes = 10485760;
  void AddOpenNote(const std::string& ADrive, const std::string& AText, bool AProblem,
                   TNoteSource ASource = TNoteSource::Mount);
  // Forgets a drive's notes of one source, before it is looked at again.
  void DropOpenNotes(const std::string& ADrive, TNoteSource ASource);
  // Notes what the composites found lack (absent members, vdevs, physical
  // volumes) and drops the notes of drives that turned out to be members.
  void NoteComposites();
  std::vector<std::string> OpenNotesOf(const std::string& ADrive) const;
  // Size in bytes of a regular file or a block device (links followed); -1
  // when it cannot be had or the path is neither (a folder, a pipe, a
  // character device).
  static int64_t MountFileSize(const std::string& FileName);
  // The sector size a block device reports; 512 for a file.
  static int32_t MountSectorSize(const std::string& FileName);
  // When the file's first bytes name a disk format this program does not
  // read (a QEMU QED image, offered among QEMU's disks), what to tell the
  // user of it; empty otherwise.
  static std::string UnreadFormatOf(const std::string& FileName);
  // True when the file must not be mounted: missing (silently), empty
  // (warning), or already the file of a listed drive (information and
  // OnShowMounted with that drive).
  bool IsMountRefused(const std::string& AFileName);

  // Which file system a drive holds; its reader then describes the drive.
  bool GetInfo(PDriveInfo ADriveInfo, bool CanGetIfAnalyzed, bool CanFillClustersUsage,
               TVolumeAccount* AAccount = nullptr);
  // GetInfo of a volume the user expects to read (a partition its table
  // lists, a mounted image, a volume of the system): a header the
  // recognition took and its reader refused, a partition its table marks as
  // AMarked that holds no such header, and a volume that reaches past the
  // drive's end (its header's size, else ATableSectors, the table's) are
  // told on the drive's notes with the reader's reason.
  bool DescribeVolume(PDriveInfo ADriveInfo, bool CanGetIfAnalyzed, TFileSystem AMarked = fsUnknown,
                      int64_t ATableSectors = 0);
  // The one wording of a volume whose drive ends at AHeldSectors of its
  // ATotalSectors (both in the drive's sectors, from the volume's start);
  // APlace tells what that cut leaves out, when the reader knows.
  void NoteVolumeCut(const TDriveInfo& ADriveInfo, int64_t AHeldSectors, int64_t ATotalSectors,
                     const std::string& APlace);
  // The one test of a sector buffer against every reader's boot-sector or
  // superblock check; an empty set allows all.
  bool IsPartition(TBytesView buf, int64_t AStart, int32_t BytesPerSector, TFileSystem& AFileSystem,
                   bool AddSuperblockOffset, TFileSystems AFileSystems) const;

  // --- Drives derived from a listed drive ---------------------------------

  // A found partition under a drive: a copy of the parent's place that the
  // caller then moves and describes. Its number, or -1.
  int32_t AddSubdrive(int32_t ADriveNumber, int32_t ADriveIcon);
  // A partition the user defines on any drive; recognised and described.
  int32_t CreateVirtual(int32_t ADriveNumber, int64_t AFirstSector, int64_t ASectorsCount);
  // A volume the RAID or LVM service prepared, added under its parent.
  int32_t CreateVolume(const TDriveInfo& ADriveInfo, int32_t AParentDriveNumber, int32_t& ADiskNumber,
                       bool CanAddToTreeView);
  int32_t CreateRaidVolume(const TDriveInfo& ADriveInfo, int32_t AParentDriveNumber, int32_t& ADiskNumber,
                           bool CanAddToTreeView);
  // The composite disk of a RAID layout, its record as the RAID service
  // describes it (TRaid::GetRaidPhysical); the registry names it.
  int32_t CreateRaidPhysical(const TDriveInfo& ADisk, bool CanAddToTreeView);
  std::string GetRaidName(const TRaidInfo& ARaidInfo, bool AExclusive, int32_t& ARaidCount,
                          int32_t& AJbodCount) const;
  std::string AddRaidManufacturer(const TRaidInfo& ARaidInfo, const std::string& AValue) const;
  // Appends " (name)" unless the caption already holds the name.
  static void AppendVolumeName(std::string& ACaption, const std::string& AName);

  // --- Partition search of a full analysis -------------------------------

  void PartRecClearInfo(int32_t aDriveNumber);
  // Whether device sector ASector of the searched drive lies in one of its
  // volumes that is a set's or a group's member: what lies there is listed
  // through that set (its volumes and their folders), never again here.
  bool PartRecInMember(int64_t ASector) const;
  // Prepares the readers and the collector sub-drives; AFileSystems gets the
  // file systems whose boot sectors the new-partition check looks for.
  void PartRecDoBeforeAnalyse(int32_t ADriveNumber, TFileSystems& AFileSystems);
  // ASectorNumber counts from the drive's FirstSector; AStart is the byte
  // offset of that sector in buf.
  void PartRecCheckForExistPartition(int32_t ADriveNumber, int64_t ASectorNumber, TBytesView buf,
                                     int64_t AStart);
  void PartRecCheckForNewPartition(int32_t ADriveNumber, int64_t ASectorNumber, TBytesView buf, int64_t AStart,
                                   TFileSystems AFileSystems);
  void PartRecCheckSubDrivesForEnd(int64_t SectorNumber, bool DeleteNTFSTruncated);
  int32_t PartRecAddSubdrive(int32_t AParentDrive, TFileSystem AFileSystem);
  // Moves candidate AFoundDriveNumber of PartRecInfo.FoundDrives onto a drive.
  void PartRecApplyFoundDriveInfoToDrive(int32_t ADriveNumber, int32_t AFoundDriveNumber);
  // The last found candidate AOfFamily takes whose end reaches sector N of
  // drive D, moved onto a new sub-drive of the searched drive: its number,
  // or -1 when there is none.
  int32_t PartRecTakeFoundDrive(int32_t D, int64_t N, const std::function<bool(const TDriveInfo&)>& AOfFamily);
  // A drive found inside another is read through the same composite layers.
  static void PartRecCopyComposites(const TDriveInfo& AFrom, TDriveInfo& ATo);
  void PartRecDoAfterAnalyse(int32_t ADriveNumber);
  // The full analysis' calls for one block and one sector of drive D (in
  // the order: block, sector before carving, sector after carving).
  void PartRecAnalyseChunk(TBytesView buf, int32_t D, int64_t AFirstSector);
  void PartRecAnalyseSector(TBytesView buf, int64_t AStart, int32_t D, int64_t N, TFileSystems AFileSystems);
  void PartRecAnalyseSubDrives(TBytesView buf, int64_t AStart, int32_t D, int64_t N);
  // The first sector of the block being read, from index AFrom of ACount
  // (ANFirst: the block's first sector, counted as N), on which the two
  // per-sector calls could act as things stand; ACount when none. The
  // sectors before it need neither call; after a call, ask again.
  int64_t PartRecNextBusySector(TBytesView buf, int32_t D, int64_t ANFirst, int64_t AFrom, int64_t ACount,
                                TFileSystems AFileSystems);

  // --- Searching a range of a drive for lost partitions ------------------

  void Find(int32_t ADriveNumber, int64_t AFirstSector, int64_t ASectorsCount, TFileSystems ASystems);

  // --- Predicates and sizes ------------------------------------------------

  bool IsWrongNumber(int32_t Number) const { return Number < 0 || Number >= Count(); }
  static bool IsPhysical(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtPhysical); }
  static bool IsRemovable(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtRemovable); }
  static bool IsWSS(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtWSS); }
  static bool IsLVM(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtLVM); }
  static bool IsRaid(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtRaid); }
  static bool IsXRaid(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtXRaid); }
  static bool IsRaidZ(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtRaidZ); }
  static bool IsMounted(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtMounted); }
  static bool IsVM(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtVM); }
  static bool IsHidden(const TDriveInfo* d) { return d && d->DriveTypes.Has(dtHidden); }
  static bool IsSubDrive(const TDriveInfo* d) { return d && d->IsSubDrive; }
  static bool IsReally(const TDriveInfo* d);
  bool IsPhysical(int32_t n) const { return IsPhysical(Get(n)); }
  bool IsVolume(int32_t n) const { return HasType(n, dtVolume); }
  bool IsRemovable(int32_t n) const { return IsRemovable(Get(n)); }
  bool IsWSS(int32_t n) const { return IsWSS(Get(n)); }
  bool IsLVM(int32_t n) const { return IsLVM(Get(n)); }
  bool IsRaid(int32_t n) const { return IsRaid(Get(n)); }
  bool IsXRaid(int32_t n) const { return IsXRaid(Get(n)); }
  bool IsRaidZ(int32_t n) const { return IsRaidZ(Get(n)); }
  bool IsFound(int32_t n) const { return HasType(n, dtFound); }
  bool IsMounted(int32_t n) const { return IsMounted(Get(n)); }
  bool IsVirtual(int32_t n) const { return HasType(n, dtVirtual); }
  bool IsVM(int32_t n) const { return IsVM(Get(n)); }
  bool IsHidden(int32_t n) const { return IsHidden(Get(n)); }
  bool IsSubDrive(int32_t n) const { return IsSubDrive(Get(n)); }
  bool IsRaidPhysical(int32_t n) const { return HasType(n, dtPhysical) && HasType(n, dtRaid); }
  bool IsRaidVolume(int32_t n) const { return HasType(n, dtVolume) && HasType(n, dtRaid); }
  bool IsReally(int32_t n) const { return IsReally(Get(n)); }
  // Nothing found on the drive yet (True for a wrong number).
  bool IsEmpty(int32_t n) const;
  bool HasSubDrives(int32_t n) const;
  bool IsParentDriveForSubDrive(int32_t ParentDrive, int32_t SubDrive) const;
  // The drive is marked as needing rights and the device still cannot be opened.
  bool NeedsFullDiskAccess(int32_t n) const;
  static bool HaveClusters(TFileSystem AFileSystem) { return FileSystemFacts(AFileSystem).HasClusters; }
  static bool HaveBlocks(TFileSystem AFileSystem);
  static bool HaveClustersOrBlocks(TFileSystem f) { return HaveClusters(f) || HaveBlocks(f); }
  // The mounted file system holding the path is FAT12/16/32.
  static bool IsDiskFAT(const std::string& AFullPath);
  // A RAID drive has a layout to show; ACanEdit tells whether it may be edited.
  static bool HasRaidInfo(const TDriveInfo* ADriveInfo, bool& ACanEdit);
  // Size in bytes; 0 when unknown.
  int64_t GetSize(const TDriveInfo* d) const;
  int64_t GetSize(int32_t n) const { return GetSize(Get(n)); }
  // Cluster or block size in sectors; False where the file system has none.
  bool GetSectorsPerCluster(const TDriveInfo* ADriveInfo, int32_t& AResult) const;
  // The sectors that cover a byte range.
  static void GetSectorsToRead(int64_t AStartingByte, int64_t ABytesCount, int32_t ABytesPerSector,
                               int64_t& AFirstSector, int64_t& ASectorsCount, int32_t& AOffset);
  static std::string GetSystemNameBySystem(TFileSystem AFileSystem, bool CanGetUnknown = true);
  static std::string GetSystemNameBySystem(const TDriveInfo* d, bool CanGetUnknown = true);
  std::string GetSystemNameBySystem(int32_t n, bool CanGetUnknown = true) const;
  static std::string GetVolumeName(const TDriveInfo* d);
  std::string GetVolumeName(int32_t n) const { return GetVolumeName(Get(n)); }
  // The group of the drive list the drive is shown in.
  int32_t GetViewGroup(int32_t n) const;
  static void SetDefaultInfo(TDriveInfo& d);
  static void ResetDefaultInfo(TDriveInfo& d);
  // The two records describe the same drive.
  bool Same(const TDriveInfo& ADrive1, const TDriveInfo& ADrive2) const;
  // Rebuilds the captions of a drive's found partitions ("NTFS partition 1").
  void UpdateSubDrivesCaptions(int32_t ADriveNumber);
  // After the user chose another file system for drive n: an unallocated
  // entry is named after the file system (and its label) it now holds.
  void UpdateCaptionForFileSystem(int32_t n);
  // After the user placed drive n by hand (file system, first sector,
  // length): the volume header there bounds the length and gives the
  // cluster size the user left at 0, and the free space of the new place.
  void FitToVolumeHeader(int32_t n);

  // --- Captions and queries ----------------------------------------------

  std::string GetDriveTypeCaption(const TDriveInfo* d) const;
  std::string GetDriveTypeCaption(int32_t n) const { return GetDriveTypeCaption(Get(n)); }
  std::string GetPartitionTypeCaption(int32_t n) const;
  std::string GetPhysicalPartitionStyle(const TDriveInfo* d) const;
  std::string GetPhysicalPartitionStyle(int32_t n) const { return GetPhysicalPartitionStyle(Get(n)); }
  // Sector size of a drive: its own, its RAID layout's, its disk's, else
  // 512; never 0.
  int32_t GetBytesPerSector(const TDriveInfo* info) const;
  int32_t GetBytesPerSector(int32_t number) const;
  // iSize bytes from byte iStart of the drive; bytes past the drive's end
  // are zeros. Empty when the range starts outside the drive.
  std::vector<uint8_t> GetDriveData(const TDriveInfo* d, int64_t iStart, int64_t iSize) const;
  std::vector<uint8_t> GetDriveData(int32_t n, int64_t iStart, int64_t iSize) const {
    return GetDriveData(Get(n), iStart, iSize);
  }
  int32_t GetNumberByPath(const std::string& APath) const;
  static std::string GetMountPath(const TDriveInfo* d);
  int32_t GetParentDriveForSubDrive(int32_t SubDrive) const;
  std::vector<int32_t> GetParentPhysicalDrives(int32_t n) const;
  PDrivesInfo GetParentPhysicalDrives(const TDriveInfo* VolumeInfo) const;
  std::vector<int32_t> GetPhysicalDriveVolumes(const TDriveInfo* d, bool CanGetSubDrives) const;
  std::vector<int32_t> GetPhysicalDriveVolumes(int32_t n, bool CanGetSubDrives) const {
    return GetPhysicalDriveVolumes(Get(n), CanGetSubDrives);
  }
  int32_t GetFoundSubDrivesCount(int32_t ADriveNumber) const;
  bool CanBeAnalysed(int32_t n) const;
  bool CanBeSaved(int32_t n) const;
  bool CanCloseDisk(int32_t n) const;
  bool CanFindPartitions(int32_t n) const;
  static bool FilesHaveAttributes(TFileSystem AFileSystem);
  static std::string GetDriveLetter(const std::string& ADrive) { return ADrive; }

  // --- The parent-cluster index of found files ---------------------------

  // Position of Number in a drive's index, -1 when missing; insertPos is
  // where it would go.
  static int64_t FindParentCluster(const TParentClusters& idx, int64_t Number, size_t& insertPos);
  static void AddParentCluster(PDriveInfo ADriveInfo, int64_t Number, int64_t FileIndex);
  static void DeleteParentCluster(PDriveInfo ADriveInfo, int64_t Number, int64_t FileIndex);
  static void ClearParentClusters(PDriveInfo ADriveInfo);
  static std::vector<int64_t> GetParentClusters(const TDriveInfo* ADriveInfo, int64_t ANumber);
  std::vector<int64_t> GetParentClusters(int32_t ADriveNumber, int64_t ANumber) const {
    return GetParentClusters(Get(ADriveNumber), ANumber);
  }
  static std::vector<int64_t> GetFoundPosParentClusters(const TDriveInfo* ADriveInfo);
  // Every file number above the removed run [aFileNumber, aFileNumber+Count)
  // drops by Count, in the index of every drive.
  void MoveParentClusters(int64_t aFileNumber, int32_t Count);
  void MergeParentClusters(int32_t SourceNumber, int32_t DestNumber);

  // --- The sector cache used while the composite layers look for members --

  bool GetDriveRAM(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                   void* buffer, uint32_t bytesPerSector) const;
  void AddDriveRAM(const std::string& drive, int32_t bytesPerSector, int64_t sectorCount,
                   int64_t startingSector);
  void AddPhysicalDriveRAMs(const TPhysicalDrive& disk);
  void AddDriveInfoRAMs(const TDriveInfo& info);
  const TDriveRAMs& DriveRAMs() const { return FDriveRAMs; }

  // --- Built-in renumbering of composite members --------------------------

  // References to ADriveNumber in RaidInfo.Disks (RAID), in every Storage
  // Spaces segment's members (WSS) or in every LVM segment's stripe, RAID
  // members and thin pool (LVM) become -1, higher ones drop by one; each
  // drive that lost a member joins AUpdatedNumbers under its number after
  // the removal.
  void RaidDriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  void WSSDriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  void LVMDriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  bool RaidCanDriveBeDeleted(int32_t ADriveNumber) const;
  bool WSSCanDriveBeDeleted(int32_t ADriveNumber) const;
  bool LVMCanDriveBeDeleted(int32_t ADriveNumber) const;
  static bool RaidInfoSame(const TRaidInfo& a, const TRaidInfo& b);
  static std::string RaidTypeName(TRaidType t);

  // --- Fields -------------------------------------------------------------

  TPhysicalDrives FPhysicalDrives;
  TPhysicalDrivesByVolume FAllPhysicalDrivesByVolume;
  int32_t UnallocatedCount = 0;
  int32_t VirtualPartitionsCount = 0;
  int32_t PhysicalRaidsCount = 0;
  int32_t PhysicalJbodsCount = 0;
  int32_t FNextLocalNumber = 0;
  int32_t FNextRemovableNumber = 0;
  int32_t FNextSystemNumber = 0;
  std::vector<std::unique_ptr<TDriveInfo>> List;
  int32_t Current = -1;
  bool CanSearch = false;
  int32_t FoundCount = 0;
  TPartRecInfo PartRecInfo;
  // The new-partition check's magics for the set and sector size it was
  // last made for; probe k is family k.
  TSectorGate PartRecGate;
  std::vector<TFileSystem> PartRecGateOrder;
  // The chosen targets' readers as the per-sector steps need them, worked
  // out again when the chosen targets change.
  struct TPartRecChosen {
    uint32_t Targets = ~0u;
    std::array<int, SEARCH_FILE_SYSTEM_BITS> Collectors{};  // bits whose reader collects
    size_t CollectorCount = 0;
    uint32_t CollectorBits = 0;  // the same as a set
    std::array<const TPartRecReader*, SEARCH_FILE_SYSTEM_BITS> ForNewDrive{};
    size_t ForNewDriveCount = 0;
  };
  TPartRecChosen PartRecChosenCache;
  const TPartRecChosen& PartRecChosen();
  uint64_t PartRecGateSet = 0;
  int32_t PartRecGateBps = -1;
  // The same for the sub-drives' sector steps, by family: which families'
  // SectorMagics stand in each sector of the block being read.
  TSectorGate PartRecSubGate;
  int32_t PartRecSubGateBps = -1;
  // The two gates made ready for a search set and sector size.
  void PartRecReadyGate(TFileSystems AFileSystems, int32_t ABytesPerSector);
  void PartRecReadySubGate(int32_t ABytesPerSector);
  // One slot per file system: how the registry and the sector service reach
  // the readers.
  TReaderTable Readers;
  // The search hooks that answer for a search-target bit, and the file
  // system of the collector a reader keeps for it.
  const TPartRecReader& PartRecReader(int bit) const;
  TFileSystem PartRecCollectorSystem(int bit) const;
  bool IsUpdating = false;

  TDriveEvent OnAdded;
  TDriveEvent OnBeforeDeleted;
  TDriveEvent OnDeleted;
  TDriveEvent OnFound;
  TDriveEvent OnShowMounted;
  TDriveEvent OnChangedToPhysical;
  std::function<void(double Progress)> OnFindProgressChanged;
  std::function<void(int32_t Number, const std::string& Caption)> OnCaptionChanged;
  // Asks the user to confirm closing drives; the text is the question. No
  // routine installed: closing goes ahead (it only removes list entries).
  std::function<bool(const std::string& Text)> OnConfirm;
  // Shows a message with an OK button (installed by the interface).
  std::function<void(TDrivesMessage Kind, const std::string& Text)> OnMessage;
  // The folder tree drops a group node of the drive list when it has no
  // children left (-5 RAID disks, -6 found, -7 mounted, -8 RAID volumes).
  std::function<void(int32_t NodeData)> OnDeleteRootGroupNode;

  TDriveNumberKeepers Keepers;
  TCompositeFill CompositeFill;

 private:
  int32_t AddDrive(TDriveInfo& info, bool CanAddToTreeView);
  bool RecogniseFileSystem(PDriveInfo info, bool superblocks, TFileSystems allowed, int64_t offset);
  void AddAreaDrive(const TPhysicalDrive& disk, int64_t first, int64_t length, TDriveTypes types,
                    bool CanAddToTreeView, PDriveInfo parent, int depth);
  bool HasType(int32_t n, TDriveType t) const {
    const TDriveInfo* d = Get(n);
    return d && d->DriveTypes.Has(t);
  }
  bool IsOnlySubDriveSame(int32_t ADriveNumber) const;
  void DropGoneDevices(const TDrives& fresh);
  // A full enumeration of the computer's disks into a scratch registry,
  // leaving this list and its open handles alone.
  void EnumerateInto(TDrives& scratch);
  void MergeSubDriveIntoDrive(int32_t ASubDrive, int32_t ADriveNumber);
  bool IsOccupied(int32_t D, TFileSystem AFileSystem, int64_t AFirstSector) const;
  // A sub-drive its reader rebuilt with no header of its own.
  bool IsRebuilt(const TDriveInfo& ADrive) const;
  bool PlaceCandidate(int32_t D, int64_t N, TBytesView buf, int64_t O, TDriveInfo& C);
  void FindByPartitionTable(int32_t D, int64_t AFirstSector, int64_t ASectorsCount, TFileSystems ASystems);
  void FindChained(int32_t D, int64_t AFirstSector, int64_t ASectorsCount, TFileSystems ASystems);
  void FindBySectorScan(int32_t D, int64_t AFirstSector, int64_t ASectorsCount, TFileSystems ASystems);
  bool CheckSectorForPartition(int32_t D, TBytesView buf, int64_t P, int64_t S, bool W, TFileSystems A,
                               int64_t& ANextSector);
  // -2: refused; -1: may be added as new; otherwise the drive re-found.
  int32_t CheckFoundPartition(int32_t D, TBytesView buf, int64_t P, bool ACopy, TFileSystem F, int64_t S);
  void DeleteOne(int32_t N, std::vector<int32_t>& work, std::vector<int32_t>& updated);
  void NotifyKeepers(int32_t N, std::vector<int32_t>& updated);
  bool KeeperAllows(int32_t D);

  TDriveRAMs FDriveRAMs;
  uint64_t FNextId = 1;
  // While set, every drive number Delete removes is appended, in order.
  std::vector<int32_t>* FRemoved = nullptr;
};

// Whether raw reads of disks are refused to this process (not root, and not
// able to open the device).
bool IsFullDiskAccessDenied(const std::string& devicePath);

// The one registry of the program (tests make their own).
extern TDrives* Drives;

// Bytes per sector of a drive: its own, else what the registry knows of it
// (its RAID set's, its disk's), else 512.
int32_t SectorSizeOf(const TDriveInfo* d);
