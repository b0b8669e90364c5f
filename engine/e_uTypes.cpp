#include "engine/e_uTypes.h"

#include <iterator>

TAnalyseSettings AnalyseSettings;
bool AnalyseRunning = false;
bool RecoveryRunning = false;
double AnalyseProgressOffset = 0.0;
double AnalyseProgressScale = 1.0;
TProgressOnProgressChanged OnAnalyseProgressChanged;
TSizeEvent OnRecoveryProgressChanged;
TSizeEvent OnRecoveryProgressAdded;

namespace {

// One row per TFileSystem, in its order.
constexpr TFileSystemFacts kFacts[] = {
    {"", "", fsUnknown, -1, false, false},
    {"FAT12", "FAT", fsFAT12, stFAT, false, true},
    {"FAT16", "FAT", fsFAT12, stFAT, false, true},
    {"FAT32", "FAT", fsFAT12, stFAT, false, true},
    {"exFAT", "exFAT", fsExFAT, stExFAT, false, true},
    {"NTFS", "NTFS", fsNTFS, stNTFS, false, true},
    {"ReFS", "ReFS", fsReFS, stReFS, false, true},
    {"APFS", "APFS", fsAPFS, stAPFS, true, false},
    {"HFS+", "HFS+", fsHFS, stHFS, true, false},
    {"Ext2", "Ext", fsExt2, stExt, true, false},
    {"Ext3", "Ext", fsExt2, stExt, true, false},
    {"Ext4", "Ext", fsExt2, stExt, true, false},
    {"XFS", "XFS", fsXFS, stXFS, true, false},
    {"Btrfs", "Btrfs", fsBtrfs, stBtrfs, false, true},
    {"ReiserFS", "ReiserFS", fsReiserFS, stReiserFS, true, false},
    {"ZFS", "ZFS", fsZFS, stZFS, false, true},
    {"UFS1", "UFS", fsUFS1, stUFS, true, false},
    {"UFS2", "UFS", fsUFS1, stUFS, true, false},
    {"VMFS", "VMFS", fsVMFS, stVMFS, false, false},
    {"HikvisionFS", "HikvisionFS", fsHikvisionFS, stHikvision, false, false},
};
static_assert(std::size(kFacts) == FILE_SYSTEM_COUNT, "one row per file system");

}  // namespace

const TFileSystemFacts& FileSystemFacts(TFileSystem f) {
  const size_t i = static_cast<size_t>(f);
  return kFacts[i < FILE_SYSTEM_COUNT ? i : 0];
}
