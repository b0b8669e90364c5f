// Recognising the file system of a drive: which sectors are read, in which
// order the backup places are tried, and the test of a sector buffer against
// every reader's boot-sector or superblock check.
#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "filesystems/windows/exfat/e_uexFAT.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "filesystems/windows/refs/e_uReFS.h"

namespace {

bool Magic(TBytesView v, int64_t off, const char* text) {
  const size_t n = std::strlen(text);
  return v.Contains(off, static_cast<int64_t>(n)) && std::memcmp(v.Data + off, text, n) == 0;
}

// Boot-sector and superblock checks by their magic numbers. Each looks only
// at bytes inside the view; a reader's own, stricter check takes its place
// once the reader exists.

bool LooksLikeAPFS(TBytesView v, int64_t o) { return Magic(v, o + 32, "NXSB"); }

// The HFS+ volume header lies 1024 bytes into the volume.
bool LooksLikeHFS(TBytesView v, int64_t o) {
  const uint16_t sig = v.BE16(o + 1024);
  const uint16_t version = v.BE16(o + 1026);
  return (sig == 0x482B && version == 4) || (sig == 0x4858 && version == 5);
}

// o points at the superblock itself.
TFileSystem ExtVariant(TBytesView v, int64_t o) {
  if (!v.Contains(o, 1024) || v.LE16(o + 56) != 0xEF53) return fsUnknown;
  const uint32_t logBlock = v.LE32(o + 24);
  if (logBlock > 6) return fsUnknown;  // blocks of 1 KiB to 64 KiB
  const uint32_t compat = v.LE32(o + 92);
  const uint32_t incompat = v.LE32(o + 96);
  if (incompat & (0x40 | 0x80 | 0x200)) return fsExt4;  // extents, 64bit, flex_bg
  if (compat & 0x4) return fsExt3;                      // has_journal
  return fsExt2;
}

bool LooksLikeReiserFS(TBytesView v, int64_t o) {
  return Magic(v, o + 52, "ReIsErFs") || Magic(v, o + 52, "ReIsEr2Fs") || Magic(v, o + 52, "ReIsEr3Fs");
}
bool LooksLikeUFS1(TBytesView v, int64_t o) {
  return v.LE32(o + 1372) == 0x00011954 || v.BE32(o + 1372) == 0x00011954;
}
bool LooksLikeUFS2(TBytesView v, int64_t o) {
  return v.LE32(o + 1372) == 0x19540119 || v.BE32(o + 1372) == 0x19540119;
}
bool LooksLikeVMFS(TBytesView v, int64_t o) { return v.LE32(o) == 0xC001D00D; }

// A FAT boot sector and its variant by the cluster count.
TFileSystem FATVariant(TBytesView v, int64_t o) {
  if (!v.Contains(o, 512) || v.LE16(o + 510) != 0xAA55) return fsUnknown;
  const uint8_t jump = v.U8(o);
  if (jump != 0xEB && jump != 0xE9) return fsUnknown;
  const uint32_t bps = v.LE16(o + 11);
  const uint32_t spc = v.U8(o + 13);
  const uint32_t reserved = v.LE16(o + 14);
  const uint32_t fats = v.U8(o + 16);
  const uint32_t rootEntries = v.LE16(o + 17);
  uint32_t total = v.LE16(o + 19);
  if (total == 0) total = v.LE32(o + 32);
  uint32_t fatSize = v.LE16(o + 22);
  if (fatSize == 0) fatSize = v.LE32(o + 36);
  if (bps < 512 || bps > 4096 || !IsPowerOfTwo(bps) || spc == 0 || !IsPowerOfTwo(spc) || reserved == 0 ||
      fats == 0 || fats > 2 || total == 0 || fatSize == 0)
    return fsUnknown;
  const uint64_t rootSectors = (static_cast<uint64_t>(rootEntries) * 32 + bps - 1) / bps;
  const uint64_t meta = reserved + static_cast<uint64_t>(fats) * fatSize + rootSectors;
  if (meta >= total) return fsUnknown;
  const uint64_t clusters = (total - meta) / spc;
  if (v.LE16(o + 22) == 0) return fsFAT32;
  return clusters < 4085 ? fsFAT12 : fsFAT16;
}

bool AnyOf(TFileSystems set, std::initializer_list<TFileSystem> list) {
  if (set.Empty()) return true;
  for (TFileSystem f : list)
    if (set.Has(f)) return true;
  return false;
}

}  // namespace

bool TDrives::IsPartition(TBytesView buf, int64_t o, int32_t bps, TFileSystem& fs, bool w,
                          TFileSystems set) const {
  try {
    if (bps <= 0) bps = 512;
    const auto at = [&](int64_t offset) { return w ? o + offset : o; };
    if (AnyOf(set, {fsAPFS}) && LooksLikeAPFS(buf, o)) return fs = fsAPFS, true;
    if (AnyOf(set, {fsHFS}) && LooksLikeHFS(buf, o)) return fs = fsHFS, true;
    if (AnyOf(set, {fsExt2, fsExt3, fsExt4})) {
      const int64_t p = w ? o + 1024 : o + (1024 % bps);
      if (ExtX) {
        if (ExtX->IsPartition(buf, p)) return fs = ExtX->GetFileSystem(buf, p), true;
      } else {
        const TFileSystem f = ExtVariant(buf, p);
        if (f != fsUnknown) return fs = f, true;
      }
    }
    if (AnyOf(set, {fsXFS}) && XFS && XFS->IsPartition(buf, o)) return fs = fsXFS, true;
    if (AnyOf(set, {fsBtrfs}) && TBtrfs::IsPartition(buf, at(65536))) return fs = fsBtrfs, true;
    if (AnyOf(set, {fsReiserFS}) && LooksLikeReiserFS(buf, at(65536))) return fs = fsReiserFS, true;
    if (AnyOf(set, {fsUFS1}) && LooksLikeUFS1(buf, at(8192))) return fs = fsUFS1, true;
    if (AnyOf(set, {fsUFS2}) && LooksLikeUFS2(buf, at(65536))) return fs = fsUFS2, true;
    if (AnyOf(set, {fsVMFS}) && LooksLikeVMFS(buf, o)) return fs = fsVMFS, true;
    if (AnyOf(set, {fsReFS}) && TReFS::IsPartition(buf, o)) return fs = fsReFS, true;
    if (AnyOf(set, {fsExFAT}) && TexFAT::IsPartition(buf, o)) return fs = fsExFAT, true;
    if (AnyOf(set, {fsNTFS}) && TNTFS::IsPartition(buf, o)) return fs = fsNTFS, true;
    if (AnyOf(set, {fsFAT12, fsFAT16, fsFAT32})) {
      const TFileSystem f = FATVariant(buf, o);
      if (f != fsUnknown) return fs = f, true;
    }
  } catch (...) {
    return true;
  }
  return false;
}

bool TDrives::RecogniseFileSystem(PDriveInfo info, bool superblocks, TFileSystems allowed, int64_t offset) {
  const int32_t bps = GetBytesPerSector(info);
  constexpr int64_t SECTORS = 136;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, SECTORS * bps) || !General) return false;
  General->ReadSectors(info, info->FirstSector + offset, SECTORS, buf.data());
  const TBytesView v(buf);

  TFileSystem found = fsUnknown;
  bool hit = IsPartition(v, 0, bps, found, superblocks && offset == 0, {});
  if (!hit && offset == 0) {
    // The backup places, each believed only for the file systems that keep one there.
    TFileSystem f = fsUnknown;
    if (IsPartition(v, 6LL * bps, bps, f, false, {}) && (f == fsFAT12 || f == fsFAT16 || f == fsFAT32)) {
      hit = true, found = f;
    }
    f = fsUnknown;
    if (!hit && IsPartition(v, 12LL * bps, bps, f, false, {}) && f == fsExFAT) hit = true, found = f;
    if (!hit && info->SectorsCount >= 4) {
      std::vector<uint8_t> tail(static_cast<size_t>(4 * bps));
      General->ReadSectors(info, info->FirstSector + info->SectorsCount - 4, 4, tail.data());
      const TBytesView t(tail);
      f = fsUnknown;
      if (IsPartition(t, 3LL * bps, bps, f, false, {}) && (f == fsNTFS || f == fsReFS)) hit = true, found = f;
      // The HFS+ alternate header sits 1024 bytes before the end; the check
      // looks 1024 bytes past the position it is given.
      if (!hit && LooksLikeHFS(t, 4LL * bps - 2048)) hit = true, found = fsHFS;
    }
    if (!hit && Btrfs && Btrfs->IsPartition(info, false)) hit = true, found = fsBtrfs;
    // The other ZFS labels need their reader.
  }
  if (!hit) return false;
  if (allowed.Empty() || allowed.Has(found)) info->FileSystem = found;
  return true;
}

bool TDrives::GetInfo(PDriveInfo info, bool CanGetIfAnalyzed, bool CanFillClustersUsage) {
  try {
    if (!info) return false;
    if (!CanGetIfAnalyzed && info->BytesPerSector != 0) return true;
    bool hit = RecogniseFileSystem(info, true, {}, 0);
    // A superblock an earlier reading found elsewhere (a backup copy).
    if (!hit && info->ExtXInfo.SuperBlockSector > 0)
      hit = RecogniseFileSystem(info, false, {fsExt2, fsExt3, fsExt4}, info->ExtXInfo.SuperBlockSector);
    if (!hit) {
      // A VMFS datastore keeps nothing at its start; its header is 1 MiB in.
      const int64_t off = 1048576 / GetBytesPerSector(info);
      TDriveInfo probe = *info;
      probe.FileSystem = fsUnknown;
      if (RecogniseFileSystem(&probe, false, {fsVMFS}, off) && probe.FileSystem == fsVMFS) {
        info->FileSystem = fsVMFS;
        hit = true;
      }
    }
    if (info->BytesPerSector <= 0 && info->SectorsCount > 0) info->BytesPerSector = GetBytesPerSector(info);
    if (!hit) return false;
    // The reader of the file system describes the drive (size, label, its own
    // record); a file system whose reader is not there is answered by
    // recognition alone.
    switch (info->FileSystem) {
      case fsNTFS:
        return NTFS ? NTFS->GetDriveInfo(info, true, false) : true;
      case fsExt2:
      case fsExt3:
      case fsExt4:
        return ExtX ? ExtX->GetDriveInfo(info, CanFillClustersUsage, false) : true;
      case fsXFS:
        return XFS ? XFS->GetDriveInfo(info) : true;
      case fsBtrfs:
        return Btrfs ? Btrfs->GetDriveInfo(info) : true;
      case fsExFAT:
        return exFAT ? exFAT->GetDriveInfo(info) : true;
      case fsReFS:
        return ReFS ? ReFS->GetDriveInfo(info) : true;
      case fsFAT12:
      case fsFAT16:
      case fsFAT32:
        return FAT ? FAT->GetDriveInfo(info, false) : true;
      default:
        return true;
    }
  } catch (...) {
    return false;
  }
}
