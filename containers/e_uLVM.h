#pragma once
// LVM2: finds physical volumes by their label, reads the metadata-area
// headers and the text metadata they point to, and parses the text into
// volume groups with their physical volumes, logical volumes and segments.
// It only reads; it never writes to a drive.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "raid/raid_types.h"

class TDrives;
class TGeneral;

class TLVM {
 public:
  enum TSegmentType : uint8_t {
    stOther, stStriped, stRaid0, stRaid1, stRaid4, stRaid5, stRaid5_la, stRaid5_ra, stRaid5_ls,
    stRaid5_rs, stRaid6, stRaid6_zr, stRaid6_nr, stRaid6_nc, stRaid10, stThin, stThinPool,
    stTierThinPool
  };

  // A candidate area of a label, then a located metadata text. A text keeps
  // the circular area it lies in, so that a text wrapping round its end is
  // read back whole.
  struct TDescriptor {
    int32_t DriveNumber = -1;
    int64_t Offset = 0;  // bytes from the drive's first sector
    int64_t Size = 0;    // bytes
    int64_t AreaStart = 0;
    int64_t AreaSize = 0;
  };
  using TDescriptors = std::vector<TDescriptor>;
  struct TPhysicalVolumeHeader {
    int32_t DriveNumber = -1;
    std::string ID;  // 32 characters, no dashes
  };
  using TPhysicalVolumeHeaders = std::vector<TPhysicalVolumeHeader>;
  struct TMetaValue {
    std::string Name;
    std::string Value;
  };
  using TMetaValues = std::vector<TMetaValue>;
  struct TMetaBlock {
    std::string Name;
    TMetaValues Values;
    std::vector<TMetaBlock> Blocks;
  };
  struct TMetaStripe {
    std::string PhysicalVolume;
    int64_t StartExtent = 0;
  };
  using TMetaStripes = std::vector<TMetaStripe>;
  struct TMetaRaid {
    std::string LogicalVolumeData;
    std::string LogicalVolumeMeta;
  };
  using TMetaRaids = std::vector<TMetaRaid>;
  struct TPhysicalVolume {
    std::string Name, ID, Device;
    int64_t DevSize = 0, peStart = 0, peCount = 0;
  };
  using TPhysicalVolumes = std::vector<TPhysicalVolume>;
  struct TLogicalVolumeSegment {
    TSegmentType SegmentType = stOther;
    std::string SegmentTypeStr, Metadata, Pool, ThinPool;
    // A snapshot segment: the volume it was taken of and the volume that
    // stores its copied-on-write chunks.
    std::string Origin, CowStore;
    int64_t StartExtent = 0, ExtentCount = 0;
    int32_t StripeSize = 0;
    // The thin device a thin segment reads in its pool (-1: none given).
    int64_t DeviceId = -1;
    TMetaStripes Stripes;
    TMetaRaids Raids;
  };
  using TLogicalVolumeSegments = std::vector<TLogicalVolumeSegment>;
  struct TLogicalVolume {
    int32_t AddedDriveNumber = -1;
    std::string Name, ID;
    bool Visible = false;
    TLogicalVolumeSegments Segments;
  };
  using TLogicalVolumes = std::vector<TLogicalVolume>;
  struct TVolumeGroup {
    std::string Name, ID;
    // How many times the group's metadata was written: of two copies, the
    // one with the higher count is the group as it is now.
    int64_t Seqno = 0;
    int64_t ExtentSize = 0;  // 512-byte sectors per extent
    TPhysicalVolumes PhysicalVolumes;
    TLogicalVolumes LogicalVolumes;
  };
  using TVolumeGroups = std::vector<TVolumeGroup>;

  // A thin pool's volume with its segments, built for one thin segment.
  struct TThinMetaVolume {
    int32_t AddedDriveNumber = -1;
    std::string Name;
    TLVMSegments Segments;
  };
  using TThinMetaVolumes = std::vector<TThinMetaVolume>;
  enum TReadBlockType : uint8_t { rbRaid, rbStripe, rbThin };
  // One piece of a read, in 512-byte sectors: of the member for a stripe or
  // thin piece (DriveNumber -1: zeros), of the segment's layout for a RAID
  // piece.
  struct TReadBlock {
    TReadBlockType BlockType = rbStripe;
    int32_t DriveNumber = -1;
    int64_t StartingSector = 0;
    int64_t SectorCount = 0;
    TRaidInfo RaidInfo;
    // A thin volume's block the pool never provisioned: zeros by design,
    // not bytes a missing member held.
    bool Unprovisioned = false;
  };
  using TReadBlocks = std::vector<TReadBlock>;

  TLVM();
  ~TLVM();
  TLVM(const TLVM&) = delete;
  TLVM& operator=(const TLVM&) = delete;

  // Points the registry's mount probe, enumeration step and member keeper at
  // this service (the constructor does it for the registry that exists then).
  void InstallFill(TDrives* drives);
  // Points the sector entry's LVM seam at this service.
  void InstallReader(TGeneral* general);

  // --- Logical volumes as drives ---
  // Adds a drive for every logical volume that can be mapped, group by group.
  void FillDrives(TDrives& ADrives, bool CanAddToTreeView);
  // Sectors of a logical-volume drive (512-byte sectors, StartingSector
  // counted from the volume's start). Sectors no segment maps, and members
  // that are missing, read as zeros and are counted; 0 only on failure.
  int ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer);
  // The pieces a read of [AStart, AStart + ACount) is made of, in order,
  // covering the whole range.
  static TReadBlocks BuildReadBlocks(const TLVMInfo& AInfo, int64_t AStart, int64_t ACount);
  bool CanDriveBeDeleted(int32_t ADriveNumber) const;
  void DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);

  bool DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers);
  // A physical volume with a valid area header whose first area starts with
  // a known file system.
  bool IsDriveLVM2(PDriveInfo ADriveInfo);
  bool ReadVolumeGroups(TDrives& ADrives, TPhysicalVolumeHeaders& AHeaders, int32_t ADriveNumber,
                        TVolumeGroups& AGroups);

  // --- The steps of ReadVolumeGroups ---
  void ReadLabel(TDrives& ADrives, PDriveInfo ADriveInfo, int32_t ADriveNumber,
                 TPhysicalVolumeHeaders& AHeaders, TDescriptors& AAreas);
  void ReadMetadataAreaHeader(TDrives& ADrives, PDriveInfo ADriveInfo, const TDescriptor& AArea,
                              TDescriptors& ATexts);
  // The text of one location (joined when it wraps round its area); empty
  // when refused or unreadable.
  std::string ReadText(TDrives& ADrives, PDriveInfo ADriveInfo, const TDescriptor& AText);
  bool ReadMetadataText(TDrives& ADrives, PDriveInfo ADriveInfo, const TDescriptor& AText,
                        TVolumeGroups& AGroups);
  // Keeps one disk per physical volume, the one with the newest metadata,
  // and names each disk whose copy of a group's metadata is older than the
  // copy the group is read by.
  void KeepNewestCopies(TDrives& ADrives, TPhysicalVolumeHeaders& AHeaders, const TVolumeGroups& AGroups);
  static constexpr size_t kMaxCopies = 4096;
  static void ParseMetadata(const std::string& AText, TMetaBlock& ABlock);
  static bool ParseVolumeGroup(const TMetaBlock& ABlock, TVolumeGroups& AGroups);

  // --- Values of a block (own values only, names without regard to case) ---
  static const TMetaValue* FindValue(const TMetaBlock& ABlock, const std::string& AName);
  static std::string GetString(const TMetaBlock& ABlock, const std::string& AName);
  static int64_t GetInt64(const TMetaBlock& ABlock, const std::string& AName);
  static int32_t GetInt32(const TMetaBlock& ABlock, const std::string& AName);
  static TSegmentType SegmentTypeOf(const std::string& AType, const std::string& AThinPool);

  // The largest metadata text read.
  static constexpr int64_t MAX_TEXT_BYTES = 33554432;

 private:
  TDrives* Registry() const;
  void AddVolumeGroupDrives(TDrives& ADrives, TVolumeGroup& AGroup, bool CanAddToTreeView);
  static bool IsRaidLogicalVolume(const TLogicalVolume& AVolume);
  static bool IsThinLogicalVolume(const TLogicalVolume& AVolume);
  static bool IsHiddenLogicalVolume(const TVolumeGroup& AGroup, const TLogicalVolume& AVolume);
  void AddLinearVolume(TDrives& ADrives, TVolumeGroup& AGroup, TLogicalVolume& AVolume, bool CanAddToTreeView);
  void AddRaidLogicalVolume(TDrives& ADrives, TVolumeGroup& AGroup, TLogicalVolume& AVolume, bool CanAddToTreeView);
  void AddThinVolume(TDrives& ADrives, TVolumeGroup& AGroup, TLogicalVolume& AVolume, bool CanAddToTreeView);
  void AddSegment(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                  TLVMSegments& ASegments, int64_t& ASectorsCount, int64_t ADeviceId);
  void AddStripedSegment(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                         TLVMSegment& AResult);
  void AddRaidSegment(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                      TLVMSegment& AResult);
  // Leaves out of a RAID segment the images whose metadata is older than the
  // freshest image's, or that it marks failed, each named in ARaid.LeftOut.
  void LeaveOutStaleImages(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                           TRaidInfo& ARaid);
  void AddThinSegment(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                      TLVMSegments& ASegments, int64_t& ASectorsCount);
  void AddThinPoolSegment(TDrives& ADrives, const TVolumeGroup& AGroup, const TLogicalVolumeSegment& ASegment,
                          int64_t ADeviceId, TLVMSegment& AResult);
  int32_t FindPhysicalVolumeDrive(const TVolumeGroup& AGroup, const std::string& AName, int64_t& APeStart) const;
  int32_t FindSubVolumeDrive(TDrives& ADrives, const TVolumeGroup& AGroup, const std::string& AName) const;
  const TLogicalVolume* FindVolume(const TVolumeGroup& AGroup, const std::string& AName) const;
  void FinishDrive(TDrives& ADrives, TDriveInfo& ADrive, bool AGetInfo);
  // Member drive numbers held while the volumes of a scan are built.
  void Renumber(int32_t ARemoved);
  bool ReadMemberBytes(PDriveInfo AMember, int64_t AByteOffset, int64_t ALength, uint8_t* ADest);

  TDrives* FFillIn = nullptr;
  TGeneral* FReaderIn = nullptr;
  // The registry of the enumeration in progress, and what it has read.
  TDrives* FRegistry = nullptr;
  TPhysicalVolumeHeaders FHeaders;
  // Each copy of a group's metadata read by ReadVolumeGroups: the disk it
  // lies on, the group's id and name and the copy's seqno.
  struct TMetadataCopy {
    int32_t DriveNumber = -1;
    std::string ID, Name;
    int64_t Seqno = 0;
  };
  std::vector<TMetadataCopy> FCopies;
  TVolumeGroups FGroups;
  int FDepth = 0;  // nesting of volume reads (a thin volume reads its pool)
};

// The one LVM service of the program (tests make their own).
extern TLVM* LVM;
