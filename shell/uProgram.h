#pragma once
// The program's outer frame: the engine's services made in their order and
// freed in reverse, and the start-up and shut-down sequence.
#include <memory>

class TGeneral;
class TDrives;
class TFiles;
class TFolders;
class TFileSignatures;
class TPartitionsInfo;
class TAllFS;
class TFAT;
class TexFAT;
class TNTFS;
class TReFS;
class TExtX;
class TXFS;
class TBtrfs;
class TRaid;
class TRaidAutodetect;
class TLVM;

// Creates the engine's service objects (the sector service, the drive
// registry, the found-file list, the signature table, the partition-table
// reader, the carving pass, the file-system readers and the RAID service)
// and points the program-wide references at them; frees them in reverse order.
class TProgramServices {
 public:
  TProgramServices();
  ~TProgramServices();
  TProgramServices(const TProgramServices&) = delete;
  TProgramServices& operator=(const TProgramServices&) = delete;

 private:
  std::unique_ptr<TGeneral> general_;
  std::unique_ptr<TDrives> drives_;
  std::unique_ptr<TFiles> files_;
  std::unique_ptr<TFolders> folders_;
  std::unique_ptr<TFileSignatures> signatures_;
  std::unique_ptr<TPartitionsInfo> partitions_;
  std::unique_ptr<TAllFS> carver_;
  std::unique_ptr<TFAT> fat_;
  std::unique_ptr<TexFAT> exfat_;
  std::unique_ptr<TNTFS> ntfs_;
  std::unique_ptr<TReFS> refs_;
  std::unique_ptr<TExtX> extx_;
  std::unique_ptr<TXFS> xfs_;
  std::unique_ptr<TBtrfs> btrfs_;
  std::unique_ptr<TRaid> raid_;
  std::unique_ptr<TRaidAutodetect> autodetect_;
  std::unique_ptr<TLVM> lvm_;
};

// The whole program; the exit code.
int RunProgram(int argc, char** argv);
