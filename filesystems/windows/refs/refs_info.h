#pragma once
// Per-drive state of the ReFS reader, kept inside TDriveInfo.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Cluster numbers of the system tables a checkpoint names (0: none). Slot 0
// is the object table in both generations; the others differ (see TReFS).
struct TReFSCheckpoint {
  std::array<int64_t, 13> Pointers{};
};

// One band of the newer generation's container table: virtual clusters of
// the band start at the real cluster Offset.
struct TReFSContainerValue {
  int64_t BandID = 0;
  int64_t Offset = 0;
};
struct TReFSContainerTable {
  int64_t BandSize = 0;  // clusters per band
  std::vector<TReFSContainerValue> Values;  // sorted by BandID, unique
};

// A table the object table names: its identifier and the cluster of its root.
struct TReFSObjectIDValue {
  bool Deleted = false;
  int64_t ID = 0;
  int64_t Block = 0;
};

struct TReFSInfo {
  bool IsVolumeHeaderCopy = false;
  int32_t SectorsPerCluster = 0;
  // 1 or below: the older page and row layouts; 2 and above: the newer ones.
  uint8_t FSMajorVersion = 0;
  uint8_t FSMinorVersion = 0;
  TReFSCheckpoint Checkpoint;
  TReFSContainerTable ContainerTable;
  std::vector<TReFSObjectIDValue> ObjectIDTable;  // sorted by ID, the live entry first
  std::vector<TReFSObjectIDValue> ObjectIDTableDeleted;
};
