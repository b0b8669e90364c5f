#pragma once
// RAID layout records carried inside drive records, LVM and Storage Spaces
// segments and Btrfs chunks. Sizes and offsets are bytes; rows, block starts
// and counts are sectors of the layout's own sector size.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/e_uSets.h"

enum TRaidManufacturer : uint8_t {
  rmUnknown, rm3Ware, rmAdaptec, rmApple, rmAreca, rmDawicontrol, rmDDF, rmDell, rmFujitsu,
  rmHP, rmIBM, rmIntel, rmLinux, rmLSILogic, rmNEC, rmNvidia, rmOracle, rmPanasonic,
  rmPromise, rmSilicon, rmUnraid, rmVia, rmVinum, rmVMware, rmWindows, rmZFS
};
enum TRaidStatus : uint8_t { rsUnknown, rsGood, rsRecoverable, rsBroken };
enum TRaidType : uint8_t {
  rtAuto, rt0, rt1, rt4, rt5, rt6, rt1e, rt5e, rt5ee, rt01, rt10, rt50, rt60,
  rtRaidz, rtRaidz2, rtRaidz3, rtUnraid, rtUnraidDP, rtJbod
};
enum TRaidBlockOrder : uint8_t {
  rboNone, rboNear, rboInterleaved, rboFar, rboLeftParity, rboRightParity,
  rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous,
  rboLeftSynchronousQP, rboLeftAsynchronousQP, rboRightSynchronousQP, rboRightAsynchronousQP,
  rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q, rboLeftSynchronous_QRight,
  rboLeftAsynchronous_QRight, rboRightSynchronous_QRight, rboRightAsynchronous_QRight,
  rboPLeft_QRight, rboHP, rboAreca
};
// rboAuto: not decided yet, read as standard.
enum TRaidByteOrder : uint8_t { rboAuto, rboStandard, rbo4ByteReverse };

using TRaidTypes = std::vector<TRaidType>;
using TRaidBlockOrders = TEnumSet<TRaidBlockOrder, 3>;
using TRaidByteOrders = TEnumSet<TRaidByteOrder, 1>;
using TRaidManufacturers = TEnumSet<TRaidManufacturer, 4>;

// One member position. A member is present when it is the reading drive
// itself (IsParentDrive) or DriveNumber is a valid index of the registry.
struct TRaidDisk {
  bool IsParentDrive = false;
  int32_t DriveNumber = -1;  // -1: the member was not found
  int64_t Offset = 0;        // bytes from the member drive's start to its data area
  int64_t Size = 0;          // bytes of the data area; 0 = not recorded
};
using TRaidDisks = std::vector<TRaidDisk>;

struct TRaidInfo {
  TRaidManufacturer Manufacturer = rmUnknown;
  TRaidStatus Status = rsUnknown;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;          // stripe unit in bytes; 0 or less = not recorded
  int32_t DisksInGroup = 0;       // group width (01, 10, 50, 60); member count for 4/5/5E/5EE/6
  bool ParityGroupOffset = false; // RAID 50/60: each group's parity rotation shifted by the group
  int32_t RotateParity = 0;       // rows that keep one parity position; 1 or less = every row
  int32_t RotateFirstParity = 0;  // rows before the first move; 0 or less = RotateParity
  bool ParityQAbsoluteDiskNumbers = false;
  int32_t UnraidDiskNumber = 0;
  int32_t BytesPerSector = 0;     // 512 after TRaid::ClearInfo
  TRaidByteOrder ByteOrder = rboAuto;
  std::string Name;
  int64_t Size = 0;               // logical bytes; 0 = derive with TRaid::GetSize
  TRaidDisks Disks;               // members in stripe order, owned by the record
  // Disks that carry the set's metadata but were left out of it (older than
  // the set, or marked faulty or replaced by its newest metadata), each with
  // the reason in a person's words. They belong to the set all the same:
  // what they hold alone is a state the set no longer has.
  std::vector<std::pair<int32_t, std::string>> LeftOut;
};
using TRaidsInfo = std::vector<TRaidInfo>;

struct TRaidDiskNumber {
  bool IsParentDrive = false;
  int32_t DriveNumber = -1;
  bool operator==(const TRaidDiskNumber&) const = default;
};
using TRaidDiskNumbers = std::vector<TRaidDiskNumber>;

// A candidate set of the parameter search, without the volumes found on it.
struct TRaidFoundInfo {
  double Recoverability = 0;
  int32_t FilesFound = 0;
  bool CanShow = false;
  TRaidInfo Info;
};
