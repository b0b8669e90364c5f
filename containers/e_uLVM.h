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

class TDrives;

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
    int64_t StartExtent = 0, ExtentCount = 0;
    int32_t StripeSize = 0;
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
    int64_t ExtentSize = 0;  // 512-byte sectors per extent
    TPhysicalVolumes PhysicalVolumes;
    TLogicalVolumes LogicalVolumes;
  };
  using TVolumeGroups = std::vector<TVolumeGroup>;

  TLVM();
  ~TLVM();
  TLVM(const TLVM&) = delete;
  TLVM& operator=(const TLVM&) = delete;

  // Points the registry's mount probe at this service (the constructor does
  // it for the registry that exists then).
  void InstallFill(TDrives* drives);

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
  TDrives* FFillIn = nullptr;
};

// The one LVM service of the program (tests make their own).
extern TLVM* LVM;
