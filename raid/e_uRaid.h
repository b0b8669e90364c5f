#pragma once
// The RAID service: maps logical sectors of any striped, mirrored, parity or
// concatenated layout to member sectors, reads them with parity rebuild,
// describes layouts (options, captions, sizes, status) and turns a layout
// into drive records of the registry. It keeps no per-set state: every
// operation works on the TRaidInfo record it is given.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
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

// What the files of a candidate's volumes hold when read whole: how many
// live files were read, how many of them have a format that gives a
// structure to follow to its end (a JPEG's segments, scan data and restart
// markers through EOI, a PNG's chunks, a ZIP's records) and how many of
// those parse; Digest sums every byte read, so candidates that yield the
// same files can be told from ones that differ.
struct TRaidContent {
  int32_t Read = 0;
  int32_t Checked = 0;
  int32_t Sound = 0;
  int32_t Unreadable = 0;
  // Photos whose markers all stand where they belong, to their end mark,
  // yet whose scan data does not decode: bytes of another place.
  int32_t Corrupt = 0;
  // Photos whose headers lead into their scan data and which then do not
  // read whole (Corrupt among them): the walk breaks, a restart marker
  // comes out of turn, no end mark comes within the file's size, or the
  // scan does not decode. A file named .jpg whose headers do not parse
  // says nothing of the layout and is not counted.
  int32_t NotWhole = 0;
  uint64_t Digest = 0;
  // Each file read whole, by FileKey, with the sum of its bytes: layouts
  // left tied are compared file by file.
  std::map<std::string, uint64_t> Files;
};

// Counters of the RAID parameter search.
struct TFindRaids {
  // Candidates in all and done; 64 bits, as permutations of many members
  // times every other choice pass what 32 bits hold.
  int64_t TotalVariants = 0;
  int64_t CurrentVariant = 0;
  int32_t DrivesTotal = 0;
  int32_t DriveCurrent = 0;
  int32_t FilesTotal = 0;
  int32_t FilesSignaturesTotal = 0;
  int32_t FilesSignaturesFailed = 0;
  int32_t FilesGeneralTotal = 0;
  int32_t FilesGeneralFailed = 0;
  // Candidates a throw kept from being scored (memory running out on what
  // a candidate's volume asked for), and the last reason: the search tells
  // the members at its end rather than once per candidate.
  int64_t VariantsFailed = 0;
  std::string FailedWhy;
};

// What one vendor offers for one level: the values the parameter search
// tries. Block sizes are bytes.
struct TRaidVendorType {
  TRaidType RaidType = rtAuto;
  TRaidBlockOrders BlockOrders;
  std::vector<int32_t> BlockSizes;
  std::vector<int32_t> DefaultBlockSizes;
  std::vector<bool> ParityGroupOffsets;
  int32_t RotateParity = 0;
  int32_t RotateFirstParity = 0;
  std::vector<int32_t> BytesPerSector;
  TRaidByteOrders ByteOrders;
};
using TRaidVendorTypes = std::vector<TRaidVendorType>;
struct TRaidVendorInfo {
  TRaidManufacturer Manufacturer = rmUnknown;
  TRaidVendorTypes Raids;
};
using TRaidVendorInfos = std::vector<TRaidVendorInfo>;
// Member orders, each a permutation of 0 .. member count - 1.
using TIntegerDoubleArray = std::vector<std::vector<int32_t>>;
using TOnRaidsFound = std::function<void(const TRaidsFound& ARaidsFound)>;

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
  // The one wording of RAID work a throw ended (memory running out on what a
  // hostile record asked for): "AWhat: the reason" on the record of each of
  // the drives, as a problem the drive's properties and the scan harness
  // show. ADrives null or a number of no drive: nothing.
  static void NoteStopped(TDrives* ADrives, const std::vector<int32_t>& ANumbers, const std::string& AWhat,
                          const std::exception& e);
  static void NoteStopped(TDrives* ADrives, const std::vector<int32_t>& ANumbers, const std::string& AWhat,
                          const std::string& AWhy);
  // The registry's drives a layout reads as its members, each once.
  static std::vector<int32_t> MemberNumbers(const TRaidDisks& ADisks);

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
  // disk record itself and its volumes as sub-drives of it. The volume maker
  // is handed the registry the set is added to: a device look fills a
  // scratch one.
  std::function<int32_t(const TRaidInfo&, bool canAddToTreeView)> OnCreateRaidPhysical;
  std::function<int32_t(TDrives&, const TDriveInfo&, int32_t parent, int32_t& diskNumber, bool)>
      OnCreateRaidVolume;

  // --- Parameter search for sets without metadata ---
  // Assembles every candidate the rows allow over ADisks (members in a
  // starting order; ADisksInGroup 0 or less tries the level's group widths;
  // ADetectDisksOrder tries member orders), scores each by how many listed
  // files begin as their names promise and reports the good ones at once,
  // the best poor one of a row at the row's end. Stops when AnalyseRunning
  // is cleared.
  void FindRaids(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, int32_t ADisksInGroup,
                 bool ADetectDisksOrder, const TOnRaidsFound& OnRaidsFound,
                 const TProgressOnProgressChanged& OnProgressChanged);
  // The levels to try for a member set (rtAuto: every level the members allow).
  static TRaidTypes FindRaidsGetRaidVariants(TRaidType ARaidType, const TRaidDisks& ADisks);
  // The member orders tried for a level and group width: the identity alone,
  // or every permutation (at most MAX_DISK_ORDERS) without the ones whose
  // data members equal an earlier order's.
  static TIntegerDoubleArray GetDiskOrders(TRaidType ARaidType, int32_t ADisksInGroup,
                                           bool ADetectDisksOrder, const TRaidDisks& ADisks);
  // Drops every order whose data members equal those of an earlier one,
  // keeping the first of each kind in list order.
  static void DropEquivalentOrders(TRaidType ARaidType, int32_t ADisksInGroup, const TRaidDisks& ADisks,
                                   TIntegerDoubleArray& AOrders);
  static constexpr size_t MAX_DISK_ORDERS = 1000000;
  // The score of a candidate from its counters, 0 to 1.
  static double GetRecoverability(const TFindRaids& ACounters);
  // Fills the fields a vendor row leaves empty so that it yields candidates:
  // both sector sizes, both byte orders, the level's block orders (its none
  // entry for a level without) and, for a level without block sizes, one
  // unrecorded size.
  static void CompleteVendorRow(TRaidVendorType& ARow);
  // Reads the files of a candidate's volumes past the file starts its score
  // looked at: layouts that put every file start right but other rows
  // wrong differ here. Bounded to the first MaxFiles files and MaxBytes
  // bytes in listing order.
  TRaidContent CheckContent(TRaidFound& AFound, int32_t MaxFiles = 64, int64_t MaxBytes = int64_t{32} << 20);
  // A file of a candidate's volume as CheckContent keys it: the volume's
  // place in the set, the file's own and its folder's places, its name.
  // The same file listed through the layout once it is added keys alike.
  static std::string FileKey(const TDriveInfo& AVolume, const TFile& AFile);
  // The root folder of a candidate's volume, with icons, for showing it.
  TFileArray FindRootFiles(PDriveInfo ADriveInfo);
  // Adds the chosen candidates as RAID drives; the first index added, -1 for none.
  int32_t AddRaids(const TRaidsFound& ARaids);
  std::function<void()> OnBeforeAddRaids;
  std::function<void(int32_t AFirstDrive)> OnRaidsAdded;
  // The interface's busy cursor around AddRaids (unset: none).
  std::function<void(bool ABusy)> OnBusyCursor;
  // Candidate volumes are no drives of the registry; they get ids of their
  // own, far above the registry's, so that no reader's per-drive cache takes
  // one candidate for another.
  uint64_t FNextCandidateId = uint64_t{1} << 62;

  // While the parameter search runs, member sectors that read cleanly are
  // kept in memory (a bounded number of pieces, the least used dropped
  // first): its thousands of candidates read the same few places of each
  // member, which would otherwise go to the device again for every one.
  void BeginMemberCache();
  void EndMemberCache();

  // Set by every ReadSectors: no blocks, or a block neither read nor rebuilt.
  bool FLastDriveNil = false;
  // Members whose data on the set reaches past their own end (a copy of a
  // disk cut short), each in a person's words: where it ends, where its
  // data should, and whether the others rebuild what lies past it.
  static std::vector<std::pair<int32_t, std::string>> ShortMembers(const TRaidInfo& ARaidInfo);
  // Blocks of member sectors holding sectors that could not be read (past
  // a member's end, or bad) and that the set's other members stood in for,
  // since this service was made. Each such member's record says where.
  int64_t StoodInSectors() const { return FStoodInTotal; }
  TFindRaids FFindRaids;
  std::function<void(double)> FFindRaidsOnProgressChanged;

 private:
  void BuildGaloisTables();
  void ClearGaloisTables();
  PDriveInfo MemberDrive(PDriveInfo parent, bool isParentDrive, int32_t driveNumber) const;
  // True when every byte of the block's place in dest was written (zeros
  // for sectors that could not be read); false leaves dest untouched.
  bool ReadMemberBlock(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest,
                       int32_t bytesPerSector);
  void RebuildFromP(PDriveInfo parent, const TRaidReadBlock& block, uint8_t* dest, int32_t bps);
  void RebuildFromQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                    uint8_t* dest, int32_t bps);
  void RebuildFromPQ(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block,
                     uint8_t* dest, int32_t bps);
  int32_t GetQExponent(const TRaidInfo& info, const TRaidReadBlock& block, int32_t i) const;
  // A present member's block whose sectors it could not give: read again as
  // the set reads without that member. Fills dest and returns the sectors
  // neither could give (zeros in dest); markAny and markTotal are the
  // failure counts (TGeneral::FailedMark) before the member's read.
  int64_t StandIn(PDriveInfo parent, const TRaidInfo& info, const TRaidReadBlock& block, int64_t logical,
                  uint8_t* dest, int32_t bps, int64_t markAny, int64_t markTotal);
  // first and count: the member's sectors, in the block's sector size.
  void NoteStoodIn(PDriveInfo parent, const TRaidReadBlock& block, int64_t first, int64_t count, int32_t bps);
  // Per member drive: the runs of its sectors (its own numbering) that held
  // one it could not give, merged, at most kStoodInRanges of them.
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> FStoodIn;
  static constexpr size_t kStoodInRanges = 256;
  int64_t FStoodInTotal = 0;
  TVolumes ProbeVolumes(PDriveInfo drive);
  bool ProbeFileSystem(const uint8_t* buffer, size_t size, int32_t bps, TFileSystem& fs) const;

  struct TMemberCache;
  std::unique_ptr<TMemberCache> FMemberCache;
  // Sectors first .. first + count - 1 of a member (its own numbering, a
  // bytes each) from the member cache; false when it is off or they did
  // not all read cleanly, and the caller reads them itself.
  bool ReadCachedMember(PDriveInfo member, int64_t first, int64_t count, int64_t a, uint8_t* dest);

  std::vector<uint8_t> FGaloisLog;
  std::vector<uint8_t> FGaloisILog;
  TGeneral* FInstalledIn = nullptr;
  int FDepth = 0;  // nesting of member reads (RAID on RAID)
};

// The one RAID service of the program (tests make their own).
extern TRaid* Raid;
