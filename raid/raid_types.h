#pragma once
// RAID layout records carried inside drive records, LVM and Storage Spaces
// segments.
#include <cstdint>
#include <string>
#include <vector>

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
enum TRaidByteOrder : uint8_t { rboAuto, rboStandard, rbo4ByteReverse };

struct TRaidDisk {
  bool IsParentDrive = false;
  int32_t DriveNumber = -1;  // -1: the member was not found
  int64_t Offset = 0;        // bytes
  int64_t Size = 0;          // bytes
};
using TRaidDisks = std::vector<TRaidDisk>;

struct TRaidInfo {
  TRaidManufacturer Manufacturer = rmUnknown;
  TRaidStatus Status = rsUnknown;
  TRaidType RaidType = rtAuto;
  TRaidBlockOrder BlockOrder = rboNone;
  int32_t BlockSize = 0;
  int32_t DisksInGroup = 0;
  bool ParityGroupOffset = false;
  int32_t RotateParity = 0;
  int32_t RotateFirstParity = 0;
  bool ParityQAbsoluteDiskNumbers = false;
  int32_t UnraidDiskNumber = 0;
  int32_t BytesPerSector = 0;
  TRaidByteOrder ByteOrder = rboAuto;
  std::string Name;
  int64_t Size = 0;
  TRaidDisks Disks;
};
using TRaidsInfo = std::vector<TRaidInfo>;
