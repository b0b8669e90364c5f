#pragma once
// XRaid composite drives: disk sets whose content is the byte-wise XOR of
// their members at the same byte position. Members are recognised by a
// signature at the start of their second-to-last sector; the set becomes
// one hidden composite disk with the volumes of its partition table.
#include <cstdint>
#include <vector>

#include "engine/e_uTypes.h"

class TDrives;
class TGeneral;

class TXRaid {
 public:
  struct TXRaidDisk {
    int32_t DriveNumber = -1;
    TVolumes Volumes;
  };
  using TXRaidDisks = std::vector<TXRaidDisk>;

  TXRaid();
  ~TXRaid();
  TXRaid(const TXRaid&) = delete;
  TXRaid& operator=(const TXRaid&) = delete;

  // Point the registry's enumeration step and the sector entry's XRaid
  // seam at this service (the constructor does it for those that exist).
  void InstallFill(TDrives* drives);
  void InstallReader(TGeneral* general);

  void FillDrives(TDrives& ADrives, bool CanAddToTreeView);
  // Whether drive i is a physical drive carrying the member signature.
  static bool IsMember(TDrives& ADrives, int32_t i);
  // SectorCount sectors of the composite (its sector size) from
  // StartingSector: the XOR of every member's bytes there. Bytes that a
  // missing or unreadable member covers are zeros. Returns the bytes placed.
  int ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer);
  // Whether the members' bytes at sector S look like a set already
  // consistent there (all zero, or the last member the XOR of the others),
  // which is a mirror or a parity set, not an XRaid.
  bool ParityTest(TDrives& ADrives, const TXRaidDisks& AMembers, int64_t S);

  // 57 47 61 6D at the start of the member's second-to-last sector.
  static constexpr uint32_t SIGNATURE = 0x5747616D;
  static constexpr const char* DRIVE = "_XRAID_LOST_DRIVE_";

 private:
  TDrives* Registry() const;

  TDrives* FFillIn = nullptr;
  TGeneral* FReaderIn = nullptr;
  TDrives* FRegistry = nullptr;
};

// The one XRaid service of the program (tests make their own).
extern TXRaid* XRaid;
