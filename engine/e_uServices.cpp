#include "engine/e_uServices.h"

#include "containers/e_uHyperV.h"
#include "containers/e_uLVM.h"
#include "containers/e_uParallels.h"
#include "containers/e_uQemu.h"
#include "containers/e_uVM.h"
#include "containers/e_uVMware.h"
#include "containers/e_uVirtualBox.h"
#include "containers/e_uWSS.h"
#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "engine/e_uSignatures.h"
#include "filesystems/special/apfs/e_uAPFS.h"
#include "filesystems/special/hfs/e_uHFS.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/reiserfs/e_uReiserFS.h"
#include "filesystems/unix/ufs/e_uUFS.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "filesystems/windows/refs/e_uReFS.h"
#include "raid/e_uRaid.h"
#include "raid/e_uXRaid.h"
#include "raid/uRaidAutodetect.h"

namespace {

}  // namespace

// A set made while another is alive (a test's clean helper) hands the
// program-wide pointers back to the other when it ends.
template <typename T>
T* TEngineServices::Make(std::unique_ptr<T>& owner, T*& global) {
  T* const before = global;
  FRestore.push_back([&global, before] { global = before; });
  owner = std::make_unique<T>();
  global = owner.get();
  return global;
}

template <typename T>
void TEngineServices::Free(std::unique_ptr<T>& owner, T*& global) {
  if (global == owner.get()) global = nullptr;
  owner.reset();
}

TEngineServices::TEngineServices() {
  Make(FGeneral, General);
  Make(FDrives, Drives);
  Make(FFiles, Files);
  // "On disk" is the reader's count of whole clusters (or the carver's).
  FFiles->OnGetSizeOnDisk = [g = FGeneral.get()](const TFile& f) { return g->GetSizeOnDisk(f); };
  Make(FFolders, Folders)->Connect(*FFiles);
  Make(FSignatures, FileSignatures);
  Make(FPartitions, PartitionsInfo);
  Make(FCarver, AllFS)->InstallHooks();
  // The file-system readers, each filling its slots of the reader table.
  Make(FFAT, FAT)->FillReaderSlot(*FDrives);
  Make(FExFAT, exFAT)->FillReaderSlot(*FDrives);
  Make(FNTFS, NTFS)->FillReaderSlot(*FDrives);
  Make(FReFS, ReFS)->FillReaderSlot(*FDrives);
  Make(FExtX, ExtX)->FillReaderSlot(*FDrives);
  Make(FXFS, XFS)->FillReaderSlot(*FDrives);
  Make(FBtrfs, Btrfs)->FillReaderSlot(*FDrives);
  Make(FHFS, HFS)->FillReaderSlot(*FDrives);
  Make(FAPFS, APFS)->FillReaderSlot(*FDrives);
  Make(FReiserFS, ReiserFS)->FillReaderSlot(*FDrives);
  Make(FUFS, UFS)->FillReaderSlot(*FDrives);
  Make(FHikvisionFS, HikvisionFS)->FillReaderSlot(*FDrives);
  Make(FVMFS, VMFS)->FillReaderSlot(*FDrives);
  Make(FZFS, ZFS)->FillReaderSlot(*FDrives);
  // The composite layers install their readers into the sector service
  // (and the virtual disks their step into the drive-list fill).
  Make(FRaid, Raid);
  Make(FXRaid, XRaid);
  Make(FVM, VM);
  Make(FVMware, VMware);
  Make(FVirtualBox, VirtualBox);
  Make(FHyperV, HyperV);
  Make(FParallels, Parallels);
  Make(FQemu, Qemu);
  // Both install their enumeration and mount seams into the registry.
  Make(FAutodetect, RaidAutodetect);
  Make(FLVM, LVM);
  Make(FWSS, WSS);
}

TEngineServices::~TEngineServices() {
  Free(FWSS, WSS);
  Free(FLVM, LVM);
  Free(FAutodetect, RaidAutodetect);
  Free(FQemu, Qemu);
  Free(FParallels, Parallels);
  Free(FHyperV, HyperV);
  Free(FVirtualBox, VirtualBox);
  Free(FVMware, VMware);
  Free(FVM, VM);
  Free(FXRaid, XRaid);
  Free(FRaid, Raid);
  // No slot may call a reader that is gone.
  for (size_t f = 1; f < FileSystemCount(); ++f) FDrives->Readers.Clear(static_cast<TFileSystem>(f));
  Free(FZFS, ZFS);
  Free(FVMFS, VMFS);
  Free(FHikvisionFS, HikvisionFS);
  Free(FAPFS, APFS);
  Free(FHFS, HFS);
  Free(FUFS, UFS);
  Free(FReiserFS, ReiserFS);
  Free(FBtrfs, Btrfs);
  Free(FXFS, XFS);
  Free(FExtX, ExtX);
  Free(FReFS, ReFS);
  Free(FNTFS, NTFS);
  Free(FExFAT, exFAT);
  Free(FFAT, FAT);
  FGeneral->DeepHooks = {};
  FGeneral->CarvedFileData = nullptr;
  FGeneral->CarvedSizeOnDisk = nullptr;
  Free(FCarver, AllFS);
  Free(FPartitions, PartitionsInfo);
  Free(FSignatures, FileSignatures);
  // The list forgets the model's seams before the model goes.
  FFiles->Folders = {};
  FFiles->OnHasDeepAnalyseNode = nullptr;
  FFiles->OnGetSizeOnDisk = nullptr;
  Free(FFolders, Folders);
  Free(FFiles, Files);
  Free(FDrives, Drives);
  Free(FGeneral, General);
  for (auto it = FRestore.rbegin(); it != FRestore.rend(); ++it) (*it)();
}
