#pragma once
// The engine's services as one set: each is created in its order, the
// program-wide pointer set to it, the reader table filled, and everything
// undone in reverse at the end. The program, the scan harness, the tests,
// the benchmarks and the fuzz targets all start the engine through it.
#include <functional>
#include <memory>
#include <vector>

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
class THFS;
class TReiserFS;
class TUFS;
class THikvisionFS;
class TZFS;
class TRaid;
class TXRaid;
class TVM;
class TVMware;
class TVirtualBox;
class THyperV;
class TParallels;
class TQemu;
class TRaidAutodetect;
class TLVM;
class TWSS;

class TEngineServices {
 public:
  TEngineServices();
  ~TEngineServices();
  TEngineServices(const TEngineServices&) = delete;
  TEngineServices& operator=(const TEngineServices&) = delete;

  TGeneral& general() { return *FGeneral; }
  TDrives& drives() { return *FDrives; }
  TFiles& files() { return *FFiles; }
  TFolders& folders() { return *FFolders; }
  TFileSignatures& signatures() { return *FSignatures; }
  TPartitionsInfo& partitions() { return *FPartitions; }
  TAllFS& carver() { return *FCarver; }
  TFAT& fat() { return *FFAT; }
  TexFAT& exfat() { return *FExFAT; }
  TNTFS& ntfs() { return *FNTFS; }
  TReFS& refs() { return *FReFS; }
  TExtX& extx() { return *FExtX; }
  TXFS& xfs() { return *FXFS; }
  TBtrfs& btrfs() { return *FBtrfs; }
  THFS& hfs() { return *FHFS; }
  TReiserFS& reiserfs() { return *FReiserFS; }
  TUFS& ufs() { return *FUFS; }
  THikvisionFS& hikvision() { return *FHikvisionFS; }
  TZFS& zfs() { return *FZFS; }
  TRaid& raid() { return *FRaid; }
  TXRaid& xraid() { return *FXRaid; }
  TVM& vm() { return *FVM; }
  TVMware& vmware() { return *FVMware; }
  TRaidAutodetect& autodetect() { return *FAutodetect; }
  TLVM& lvm() { return *FLVM; }
  TWSS& wss() { return *FWSS; }

 private:
  template <typename T>
  T* Make(std::unique_ptr<T>& owner, T*& global);
  template <typename T>
  void Free(std::unique_ptr<T>& owner, T*& global);

  std::vector<std::function<void()>> FRestore;
  std::unique_ptr<TGeneral> FGeneral;
  std::unique_ptr<TDrives> FDrives;
  std::unique_ptr<TFiles> FFiles;
  std::unique_ptr<TFolders> FFolders;
  std::unique_ptr<TFileSignatures> FSignatures;
  std::unique_ptr<TPartitionsInfo> FPartitions;
  std::unique_ptr<TAllFS> FCarver;
  std::unique_ptr<TFAT> FFAT;
  std::unique_ptr<TexFAT> FExFAT;
  std::unique_ptr<TNTFS> FNTFS;
  std::unique_ptr<TReFS> FReFS;
  std::unique_ptr<TExtX> FExtX;
  std::unique_ptr<TXFS> FXFS;
  std::unique_ptr<TBtrfs> FBtrfs;
  std::unique_ptr<THFS> FHFS;
  std::unique_ptr<TReiserFS> FReiserFS;
  std::unique_ptr<TUFS> FUFS;
  std::unique_ptr<THikvisionFS> FHikvisionFS;
  std::unique_ptr<TZFS> FZFS;
  std::unique_ptr<TRaid> FRaid;
  std::unique_ptr<TXRaid> FXRaid;
  std::unique_ptr<TVM> FVM;
  std::unique_ptr<TVMware> FVMware;
  std::unique_ptr<TVirtualBox> FVirtualBox;
  std::unique_ptr<THyperV> FHyperV;
  std::unique_ptr<TParallels> FParallels;
  std::unique_ptr<TQemu> FQemu;
  std::unique_ptr<TRaidAutodetect> FAutodetect;
  std::unique_ptr<TLVM> FLVM;
  std::unique_ptr<TWSS> FWSS;
};
