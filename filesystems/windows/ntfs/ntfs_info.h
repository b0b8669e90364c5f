#pragma once
// Per-drive state of the NTFS reader, kept inside TDriveInfo.
#include <cstdint>
#include <string>
#include <vector>


// Where one MFT record lies: the volume-relative sector holding its start and
// the byte offset inside that sector. A Sector of 0 means "not located".
struct TMFTRecord {
  int64_t Sector = 0;
  int32_t Offset = 0;
};
using TMFTRecords = std::vector<TMFTRecord>;

// A record number learnt while the partition search walks loose sectors.
struct TPartRecMFT {
  int64_t MFTNumber = 0;
  int64_t SectorNumber = 0;
};
using TPartRecMFTStructure = std::vector<TPartRecMFT>;

// The part of a found entry kept until its record number is known.
struct TUnknownFirstClusterFile {
  bool blnFolder = false;
  bool blnDeleted = false;
  int32_t aDriveNumber = -1;
  int64_t ParentCluster = 0;
  int64_t FirstCluster = 0;
  int64_t FirstSector = -1;
  int32_t OffsetInSector = 0;
  int64_t aSize = 0;
  int64_t DataStartingSector = -1;
  std::string strName;
  bool ReadOnly = false, Hidden = false, System = false, Archive = false, Compressed = false,
       Encrypted = false;
  uint8_t FirstClusterInfo = 0;
  double dtCreated = 0, dtModified = 0, dtAccessed = 0, dtMetadataModified = 0;
};

// The $LogFile's geometry, from its restart area; these defaults hold until
// one is read.
struct TNTFSLogInfo {
  int64_t FileSize = 0x4000000;
  int64_t PageSize = 4096;
  int64_t LogPageDataOffset = 64;  // header bytes at the start of each record page
};

struct TNTFSInfo {
  int32_t SectorsPerCluster = 0;  // 0 or less: not yet known
  int32_t MFTRecordSize = 1024;
  int64_t MFTFirstSector = 0;     // volume-relative sector of MFT record 0
  int64_t MFTMirrorSector = 0;    // volume-relative sector of $MFTMirr (0: not known)
  // Records 0-3 were read but did not hold together, and $MFTMirr's copy
  // of them served.
  bool MirrorServed = false;
  // The volume's sectors as its boot sector counts them (0: not known); an
  // image cut short holds fewer, but the clusters past its end are still
  // the volume's and its files' runs may name them.
  int64_t VolumeSectors = 0;
  TMFTRecords MFTStructure;       // indexed by record number
  TPartRecMFTStructure PartRecMFTStructure;
  std::vector<uint8_t> MFTUsage;  // the MFT's in-use bitmap
  bool IsMFTStructureFilled = false;
  bool IsClustersUsageFilled = false;
  std::vector<TUnknownFirstClusterFile> UnknownFirstClusterFiles;
  bool SystemDataFolderAdded = false;
  bool CanBeTruncated = true;
  int64_t LastMFTNumber = -1;
  // Records of the listing torn by a write cut short: their count, and the
  // numbers of the first ones for the drive's record.
  int64_t TornRecordCount = 0;
  std::vector<int64_t> TornRecords;
  TNTFSLogInfo LogInfo;
  std::vector<std::vector<uint8_t>> LogMFTs;  // record images taken from $LogFile
};
