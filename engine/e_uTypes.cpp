#include "engine/e_uTypes.h"

#include <iterator>

#include "filesystems/special/special_records.h"
#include "filesystems/unix/unix_records.h"
#include "filesystems/windows/windows_records.h"

TAnalyseSettings AnalyseSettings;
bool AnalyseRunning = false;
bool RecoveryRunning = false;
double AnalyseProgressOffset = 0.0;
double AnalyseProgressScale = 1.0;
TProgressOnProgressChanged OnAnalyseProgressChanged;
TSizeEvent OnRecoveryProgressChanged;
TSizeEvent OnRecoveryProgressAdded;

namespace {

// A record row from the record's place in TDriveInfo and its two codecs.
template <auto Field, auto Write, auto Read, bool SpansDevices = false>
constexpr TFileSystemRecord kRecord = {
    [](const TDriveInfo& s, TDriveInfo& d) { d.*Field = s.*Field; },
    [](analysis::TValueWriter& w, const TDriveInfo& d) { return Write(w, d.*Field); },
    [](analysis::TValueReader& r, TDriveInfo& d) { return Read(r, d.*Field); },
    SpansDevices,
};

using namespace analysis;

// One row per TFileSystem, in its order.
constexpr TFileSystemFacts kFacts[] = {
    {"", "", "", fsUnknown, -1, false, false, 0xFFFF0000, nullptr},
    {"FAT12", "FAT", "FAT", fsFAT12, stFAT, false, true, 0xFF579D1C,
     &kRecord<&TDriveInfo::FATInfo, WriteFATInfo, ReadFATInfo>},
    {"FAT16", "FAT", "FAT", fsFAT12, stFAT, false, true, 0xFF579D1C, nullptr},
    {"FAT32", "FAT", "FAT", fsFAT12, stFAT, false, true, 0xFF579D1C, nullptr},
    {"exFAT", "exFAT", "exFAT", fsExFAT, stExFAT, false, true, 0xFFAECF00,
     &kRecord<&TDriveInfo::exFATInfo, WriteExFATInfo, ReadExFATInfo>},
    {"NTFS", "NTFS", "NTFS", fsNTFS, stNTFS, false, true, 0xFF0083FF,
     &kRecord<&TDriveInfo::NTFSInfo, WriteNTFSInfo, ReadNTFSInfo>},
    {"ReFS", "ReFS", "ReFS", fsReFS, stReFS, false, true, 0xFF63B3FF,
     &kRecord<&TDriveInfo::ReFSInfo, WriteReFSInfo, ReadReFSInfo>},
    {"APFS", "APFS", "APFS", fsAPFS, stAPFS, true, false, 0xFF305610,
     &kRecord<&TDriveInfo::APFSInfo, WriteAPFSInfo, ReadAPFSInfo>},
    {"HFS+", "HFS+", "HFS+", fsHFS, stHFS, true, false, 0xFFFF7800,
     &kRecord<&TDriveInfo::HFSInfo, WriteHFSInfo, ReadHFSInfo>},
    {"Ext2", "Ext", "Ext2/3/4", fsExt2, stExt, true, false, 0xFF7C3CB0,
     &kRecord<&TDriveInfo::ExtXInfo, WriteExtXInfo, ReadExtXInfo>},
    {"Ext3", "Ext", "Ext2/3/4", fsExt2, stExt, true, false, 0xFF7C3CB0, nullptr},
    {"Ext4", "Ext", "Ext2/3/4", fsExt2, stExt, true, false, 0xFF7C3CB0, nullptr},
    {"XFS", "XFS", "XFS", fsXFS, stXFS, true, false, 0xFFFF00FF,
     &kRecord<&TDriveInfo::XFSInfo, WriteXFSInfo, ReadXFSInfo>},
    {"Btrfs", "Btrfs", "Btrfs", fsBtrfs, stBtrfs, false, true, 0xFF9F9FE7,
     &kRecord<&TDriveInfo::BtrfsInfo, WriteBtrfsInfo, ReadBtrfsInfo>},
    {"ReiserFS", "ReiserFS", "ReiserFS", fsReiserFS, stReiserFS, true, false, 0xFF0014AD,
     &kRecord<&TDriveInfo::ReiserFSInfo, WriteReiserFSInfo, ReadReiserFSInfo>},
    {"ZFS", "ZFS", "ZFS", fsZFS, stZFS, false, true, 0xFFF2CD00,
     &kRecord<&TDriveInfo::ZFSInfo, WriteZFSInfo, ReadZFSInfo, true>},
    {"UFS1", "UFS", "UFS", fsUFS1, stUFS, true, false, 0xFF87049A,
     &kRecord<&TDriveInfo::UFSInfo, WriteUFSInfo, ReadUFSInfo>},
    {"UFS2", "UFS", "UFS", fsUFS1, stUFS, true, false, 0xFF87049A, nullptr},
    {"VMFS", "VMFS", "VMFS", fsVMFS, stVMFS, false, false, 0xFF8B0000,
     &kRecord<&TDriveInfo::VMFSInfo, WriteVMFSInfo, ReadVMFSInfo, true>},
    {"HikvisionFS", "HikvisionFS", "HikvisionFS", fsHikvisionFS, stHikvision, false, false, 0xFFE79F9F,
     &kRecord<&TDriveInfo::HikvisionInfo, WriteHikvisionInfo, ReadHikvisionInfo>},
};
static_assert(std::size(kFacts) == FILE_SYSTEM_COUNT, "one row per file system");

}  // namespace

const TFileSystemFacts& FileSystemFacts(TFileSystem f) {
  const size_t i = static_cast<size_t>(f);
  return kFacts[i < FILE_SYSTEM_COUNT ? i : 0];
}

const std::vector<const TFileSystemRecord*>& FileSystemRecords() {
  static const std::vector<const TFileSystemRecord*> records = [] {
    std::vector<const TFileSystemRecord*> r;
    for (const TFileSystemFacts& f : kFacts)
      if (f.Record) r.push_back(f.Record);
    return r;
  }();
  return records;
}
