#pragma once
// The RAID service: maps logical sectors of any striped, mirrored, parity or
// concatenated layout to member sectors, reads them with parity rebuild,
// describes layouts (options, captions, sizes, status) and turns a layout
// into drive records of the registry. It keeps no per-set state: every
// operation works on the TRaidInfo record it is given.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "raid/raid_types.h"

class TDrives;
class TGeneral;

// A set to be added together with the volumes already found on it.
struct TRaidFound {
  double Recoverability = 0;
  int32_t FilesFound = 0;
  bool CanShow = false;
  TRaidInfo Info;
  TDrivesInfo Drives;
};
using TRaidsFound = std::vector<TRaidFound>;

// Counters of the RAID parameter search.
struct TFindRaids {
  int64_t Count = 0;
  int64_t Done = 0;
};

class TRaid {
 public:
  // One contiguous run of sectors on one member, in logical order. For a block
  // whose member is missing the row's other blocks are listed too.
  struct TRaidReadBlock {
    int32_t DataBlockNumber = 0;  // own position in ParityData (the Q exponent)
    bool IsParentDrive = false;
    int32_t DriveNumber = -1;
    int64_t Offset = 0;           // bytes to the member's data area
    int64_t StartingSector = 0;   // inside the data area; -1 = beyond the member's size
    int64_t SectorCount = 0;
    int32_t DrivePosParityP = 0;  // member position of P, -1 for none
    int32_t DrivePosParityQ = 0;
    std::vector<TRaidReadBlock> ParityData;
    std::vector<TRaidReadBlock> ParityP;
    std::vector<TRaidReadBlock> ParityQ;
  };
  using TRaidReadBlocks = std::vector<TRaidReadBlock>;

  TRaid();
  ~TRaid();
  TRaid(const TRaid&) = delete;
  TRaid& operator=(const TRaid&) = delete;

  // Points the sector entry's RAID seam at this service (the constructor does
  // it when the sector service exists).
  void InstallReader(TGeneral* general);

  // --- Records ---
  static void ClearInfo(TRaidInfo& ARaidInfo);
  // Same set: everything but the byte order, sector size, Q numbering, Unraid
  // member and parent flags agrees.
  static bool Same(const TRaidInfo& ARaidInfo1, const TRaidInfo& ARaidInfo2);
  // The members that carry a level's readable data, in a canonical order.
  static TRaidDiskNumbers GetDataDiskNumbers(TRaidType ARaidType, int32_t ACount,
                                             const TRaidDisks& ADisks);
  // Present: the reading drive itself, or a valid index of the registry.
  static bool IsPresent(const TRaidDisk& ADisk);
  static bool IsPresent(bool AIsParentDrive, int32_t ADriveNumber);

  // --- Geometry ---
  static TRaidReadBlocks GetReadBlocks(const TRaidInfo& RaidInfo, int64_t StartingSector,
                                       int64_t SectorCount, int32_t BytesPerSector);
  static int32_t GetParityCol50(int64_t ARow, TRaidBlockOrder ABlockOrder, int32_t AGroups,
                                int32_t AGroup, int32_t ADisksInGroup, int32_t ARotateParity,
                                int32_t ARotateFirstParity, bool AParityGroupOffset);
  static void GetParityCol60(int64_t ARow, TRaidBlockOrder ABlockOrder, int32_t AGroups,
                             int32_t AGroup, int32_t ADisksInGroup, int32_t ARotateParity,
                             int32_t ARotateFirstParity, bool AParityGroupOffset,
                             int32_t& AParityP, int32_t& AParityQ);
  static void InitReadBlock(TRaidReadBlock& ABlock);

  // --- Reads ---
  // Reads SectorCount logical sectors of the layout into Buffer (SectorCount x
  // BytesPerSector bytes); returns the bytes produced, 0 when nothing could be.
  int ReadSectors(PDriveInfo DriveInfo, const TRaidInfo& RaidInfo, int64_t StartingSector,
                  int64_t SectorCount, void* Buffer, int32_t BytesPerSector);
  // The same with the drive's own layout and sector size.
  int ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount,
                  void* Buffer);
  int GaloisMult(int a, int b) const;
  // -1 when b is 0.
  int GaloisDiv(int a, int b) const;

  // --- Options, captions, size, status ---
  static TRaidTypes GetTypes(TRaidType ARaidType);
  static std::string GetType(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo);
  static int32_t GetMinimumDisks(TRaidType ARaidType);
  static bool HasDisksInGroup(TRaidType ARaidType);
  static bool HasParityGroupOffset(TRaidType ARaidType);
  static bool HasRotateParity(TRaidType ARaidType);
  static TRaidBlockOrders GetBlockOrders(TRaidType ARaidType, TRaidBlockOrder AddItem,
                                         bool AddNone);
  static bool HasBlockOrders(TRaidType ARaidType);
  static std::string GetBlockOrder(TRaidBlockOrder ABlockOrder);
  static std::string GetBlockOrderForProperties(TRaidType ARaidType, TRaidBlockOrder ABlockOrder);
  // The items a block-order box shows: caption and value; Selectable False for
  // the separator lines. Selected is the index to select.
  struct TComboItem {
    std::string Caption;
    int32_t Value = 0;
    bool Selectable = true;
  };
  struct TComboItems {
    std::vector<TComboItem> Items;
    int32_t Selected = -1;
  };
  static TComboItems FillBlockOrders(TRaidBlockOrders ABlockOrders, TRaidBlockOrder ASelectValue,
                                     bool AddUnknown, bool AddDetectAutomatically);
  static std::vector<int32_t> GetAllBlockSizes(TRaidType ARaidType, bool IncludeRare,
                                               int32_t AddSize);
  static bool HasBlockSizes(TRaidType ARaidType);
  static std::string GetBlockSize(const TRaidInfo& ARaidInfo, bool AUseUnknown);
  static std::vector<int32_t> GetDisksInGroup(TRaidType ARaidType, int32_t ADisksCount);
  static int32_t GetDisksInGroup(const TRaidInfo& ARaidInfo);
  static int32_t GetGroupCount(int32_t ADisksCount, int32_t ADisksInGroup);
  static std::vector<bool> GetAllParityGroupOffsets(TRaidType ARaidType);
  static std::vector<int32_t> GetBytesPerSector(int32_t ABytesPerSector);
  static int32_t GetMaximumBytesPerSector(const TRaidInfo& ARaidInfo);
  static std::vector<int32_t> GetDiskOffsets(TRaidType ARaidType);
  static TRaidByteOrders GetByteOrders(TRaidByteOrder AByteOrder);
  static std::string GetByteOrder(TRaidByteOrder AByteOrder);
  static int64_t GetSize(const TRaidInfo& ARaidInfo);
  static int64_t GetDiskSize(const TRaidInfo& ARaidInfo);
  static TRaidStatus GetStatus(const TRaidInfo& ARaidInfo);
  static std::string GetStatus(TRaidStatus AStatus);
  static bool IsRaidBroken(const TRaidInfo& ARaidInfo);
  static bool HasUndetectedFields(const TRaidInfo& ARaidInfo);
  static std::string GetDriveCaption(const TDriveInfo& ADriveInfo, int32_t AFilesInRoot);

  // --- Drives in the registry ---
  static TDriveInfo GetRaidPhysical(const TRaidInfo& ARaidInfo);
  int32_t AddRaid(const TRaidFound& ARaid, TDrives& ADrives, bool CanAddToTreeView);
  int32_t AddRaid(const TRaidFound& ARaid);
  bool AddSubDrive(PDriveInfo AParentDrive, int64_t AOffset, int64_t ASize, TDrivesInfo& AResult,
                   bool IfPartitionOnly, const std::string& ACaption);
  TDrivesInfo FindDrives(PDriveInfo ADriveInfo, bool AddUnallocatedSpaceToEmptyDisk);
  TDrivesInfo FindDrives(const TRaidInfo& ARaidInfo, bool AddUnallocatedSpaceToEmptyDisk);
  bool CanDriveBeDeleted(int32_t ADriveNumber) const;
  void DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers);
  static bool UpdateDisksCount(TRaidInfo& ARaidInfo);

  // The registry's RAID disk and volume makers. Left empty, AddRaid adds the
  // disk record itself and its volumes as sub-drives of it.
  std::function<int32_t(const TRaidInfo&, bool canAddToTreeView)> OnCreateRaidPhysical;
  std::function<int32_t(const TDriveInfo&, int32_t parent, int32_t& diskNumber, bool)>
      OnCreateRaidVolume;

  // Set by every ReadSectors: no blocks, or a block neither read nor rebuilt.
  bool FLastDriveNil = false;
  TFindRaids FFindRaids;
  std::function<void(double)> FFindRaidsOnProgressChanged;

 private:
  void BuildGaloisTables();
  void ClearGaloisTables();
  PDriveInfo MemberDrive(PDriveInfo parent, bool isParentDrive, int32_t driveNumber) const;
  void ReadMemberBlock(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest,
                       int32_t bytesPerSector);
  void RebuildFromP(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest, int32_t bps);
  void RebuildFromQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                    uint8_t* dest, int32_t bps);
  void RebuildFromPQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                     uint8_t* dest, int32_t bps);
  int32_t GetQExponent(const TRaidInfo& info, const TRaidReadBlock& block, int32_t i) const;
  TVolumes ProbeVolumes(PDriveInfo drive);
  bool ProbeFileSystem(const uint8_t* buffer, size_t size, int32_t bps, TFileSystem& fs) const;

  std::vector<uint8_t> FGaloisLog;
  std::vector<uint8_t> FGaloisILog;
  TGeneral* FInstalledIn = nullptr;
  int FDepth = 0;  // nesting of member reads (RAID on RAID)
};

// The one RAID service of the program (tests make their own).
extern TRaid* Raid;
