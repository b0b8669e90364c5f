// VMFS volume header, file-system descriptors (the datastore's extents),
// extent names and the text form of VMFS UUIDs.
#include <algorithm>
#include <cstdio>
#include <set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/vmfs/e_uVMFS.h"

TVMFS* VMFS = nullptr;

namespace {
// Volume header fields.
constexpr int64_t kVhVersion = 4;
constexpr int64_t kVhName = 18, kVhNameLen = 28;
constexpr int64_t kVhIdent = 46, kVhIdentLen = 49;
constexpr int64_t kVhUUID = 130;
constexpr int64_t kVhLvmUUIDAfterSize = 84;
// The header area read: 9 sectors of 512 bytes reach the VMFS6 fields at 4096..4195.
constexpr int64_t kVhAreaBytes = 4608;
// File-system descriptor fields.
constexpr int64_t kFsUUID = 9, kFsLabel = 29, kFsLabelLen = 128, kFsDevBlockSize = 157, kFsBlockSize = 161,
                  kFsCTime = 169, kFsLvmUUID = 177, kFsFDCHeaderSize = 209, kFsFDCBitmapCount = 213,
                  kFsSubblockSize = 217;
// Descriptors are looked for on the MiB boundaries of the drive's first 32 MiB.
constexpr int kExtentSearchMiB = 32;

TVMFSUUID UUIDAt(TBytesView v, int64_t at) {
  TVMFSUUID u{};
  if (v.Contains(at, 16)) std::copy(v.Data + at, v.Data + at + 16, u.begin());
  return u;
}
}  // namespace

bool TVMFS::IsPartition(TBytesView buf, int64_t AStart) const {
  if (!buf.Contains(AStart, 8) || buf.LE32(AStart) != kVolumeMagic) return false;
  const int32_t version = static_cast<int32_t>(buf.LE32(AStart + kVhVersion));
  const int64_t l = ByVersion(version, 512, 4096);
  if (!buf.Contains(AStart + l, 8)) return false;
  return static_cast<int64_t>(buf.LE64(AStart + l)) > 0;
}

bool TVMFS::ReadBytes(PDriveInfo d, int64_t AByte, int64_t ACount, std::vector<uint8_t>& AResult) {
  AResult.clear();
  if (!d || !Drives || !General || AByte < 0 || ACount <= 0) return false;
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (bps <= 0) return false;
  const int64_t first = AByte / bps, skip = AByte % bps;
  const int64_t sectors = (skip + ACount + bps - 1) / bps;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, sectors * bps)) return false;
  const int got = General->ReadSectors(d, d->FirstSector + first, sectors, buf.data(), true);
  if (got <= 0) return false;
  AResult.assign(buf.begin() + skip, buf.begin() + skip + ACount);
  return true;
}

bool TVMFS::GetDriveInfo(PDriveInfo d, TVolumeAccount* a) {
  try {
    if (!d || !Drives) return false;
    if (d->BytesPerSector < 1) {
      d->BytesPerSector = Drives->GetBytesPerSector(d);
      d->DefaultBytesPerSector = d->BytesPerSector;
    }
    std::vector<uint8_t> buf;
    if (!ReadBytes(d, kVolumeHeaderOffset, kVhAreaBytes, buf)) return false;
    return GetDriveInfo(d, buf, 0);
  } catch (const std::exception& e) {
    return Refuse(a, e);
  }
}

bool TVMFS::GetDriveInfo(PDriveInfo d, TBytesView buf, int64_t AStart) {
  if (!d || !Drives || !buf.Contains(AStart, 8) || buf.LE32(AStart) != kVolumeMagic) return false;
  if (d->BytesPerSector <= 0) {
    d->BytesPerSector = Drives->GetBytesPerSector(d);
    d->DefaultBytesPerSector = d->BytesPerSector;
  }
  const int32_t version = static_cast<int32_t>(buf.LE32(AStart + kVhVersion));
  const int64_t l = ByVersion(version, 512, 4096);
  if (version <= 0 || !buf.Contains(AStart + l, 8)) return false;
  const int64_t size = static_cast<int64_t>(buf.LE64(AStart + l));
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (size <= 0 || bps <= 0) return false;
  FAnalysedSectors.clear();
  d->SectorsCount = size / bps;
  d->DefaultSectorsCount = d->SectorsCount;
  d->VMFSInfo.Version = version;
  d->VMFSInfo.VolUUID = UUIDAt(buf, AStart + kVhUUID);
  d->VMFSInfo.LvmUUID = UUIDAt(buf, AStart + l + kVhLvmUUIDAfterSize);
  std::string name = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(AStart + kVhIdent), kVhIdentLen);
  if (name.empty()) name = BytesToString(TTextEncoding::Utf8, buf, static_cast<int32_t>(AStart + kVhName), kVhNameLen);
  d->VolumeName = name;
  ReadExtents(d);
  return true;
}

bool TVMFS::ParseFSDescriptor(TBytesView buf, TVMFSExtent& e) {
  if (!buf.Contains(0, kFsSubblockSize + 4)) return false;
  const uint32_t magic = buf.LE32(0);
  if (magic != kFSDescriptorMagic1 && magic != kFSDescriptorMagic2) return false;
  e = TVMFSExtent{};
  e.UUID = UUIDAt(buf, kFsUUID);
  e.Name = BytesToString(TTextEncoding::Utf8, buf, kFsLabel, kFsLabelLen);
  e.DevBlockSize = static_cast<int32_t>(buf.LE32(kFsDevBlockSize));
  e.BlockSize = static_cast<int64_t>(buf.LE64(kFsBlockSize));
  e.CTime = UnixToDateTime(buf.LE32(kFsCTime));
  e.LvmUUID = UUIDAt(buf, kFsLvmUUID);
  e.FDCHeaderSize = static_cast<int32_t>(buf.LE32(kFsFDCHeaderSize));
  e.FDCBitmapCount = static_cast<int32_t>(buf.LE32(kFsFDCBitmapCount));
  e.SubblockSize = static_cast<int32_t>(buf.LE32(kFsSubblockSize));
  return e.BlockSize > 0;
}

void TVMFS::ReadExtents(PDriveInfo d) {
  // Every cached pointer block and located file of before may name an extent
  // or descriptor this rebuild drops.
  ++FEpoch;
  FLastFileData.Valid = false;
  d->VMFSInfo.Extents.clear();
  const int64_t bps = Drives->GetBytesPerSector(d);
  if (bps <= 0) return;
  for (int i = 1; i <= kExtentSearchMiB; ++i) {
    std::vector<uint8_t> sector;
    const int64_t at = static_cast<int64_t>(i) * 0x100000;
    if (!ReadBytes(d, at / bps * bps, bps, sector)) break;
    TVMFSExtent e;
    if (!ParseFSDescriptor(sector, e)) continue;
    const bool seen = std::any_of(d->VMFSInfo.Extents.begin(), d->VMFSInfo.Extents.end(),
                                  [&](const TVMFSExtent& x) { return x.UUID == e.UUID; });
    if (seen) continue;
    e.VMFSBaseSector = at / bps;
    d->VMFSInfo.Extents.push_back(std::move(e));
    const size_t x = d->VMFSInfo.Extents.size() - 1;
    if (LoadDescriptorArea(d, x) && !d->VMFSInfo.Extents[x].Inodes.empty()) {
      TVMFSExtent& ext = d->VMFSInfo.Extents[x];
      TFileRecords root;
      const TVMFSInode first = ext.Inodes.front();
      ReadDirectory(d, x, root, first);
      // The root directory is read again by the walk.
      FAnalysedSectors.clear();
      LoadDescriptorTable(d, x, root);
      if (!ext.Inodes.empty()) ext.Inodes.front().Added = true;
    }
  }
}

void TVMFS::UpdateFirstSector(PDriveInfo d, int64_t AVolumeInfoSector) {
  if (!d || !Drives) return;
  const int64_t b = Drives->GetBytesPerSector(d);
  if (b <= 0) return;
  const int64_t shift = d->FirstSector + kVolumeHeaderOffset / b - AVolumeInfoSector;
  d->FirstSector -= shift;
  for (TVMFSExtent& e : d->VMFSInfo.Extents) {
    e.VMFSBaseSector += shift;
    e.DataBaseSector += shift;
  }
}

std::string TVMFS::UUIDToString(const TVMFSUUID& u, bool AForVolume) {
  if (std::all_of(u.begin(), u.end(), [](uint8_t b) { return b == 0; })) return {};
  std::string s = AForVolume ? "/vmfs/volumes/" : "/vmfs/";
  char h[3];
  auto put = [&](int i) {
    std::snprintf(h, sizeof h, "%02x", u[static_cast<size_t>(i)]);
    s += h;
  };
  for (int i : {3, 2, 1, 0}) put(i);
  s += '-';
  for (int i : {7, 6, 5, 4}) put(i);
  s += '-';
  for (int i : {9, 8}) put(i);
  s += '-';
  for (int i = 10; i < 16; ++i) put(i);
  return s;
}

std::string TVMFS::GetDatastoreUUID(const TFile& AFile) const {
  if (!Drives || Drives->IsWrongNumber(AFile.FileInfo.aDriveNumber)) return {};
  const TDriveInfo* d = Drives->Get(AFile.FileInfo.aDriveNumber);
  for (const TVMFSExtent& e : d->VMFSInfo.Extents)
    if (e.RootId.NewID == AFile.FileInfo.FirstCluster) return UUIDToString(e.UUID, true);
  return {};
}

void TVMFS::NameExtents(PDriveInfo d, bool ARenameEntries) {
  if (!d) return;
  try {
    TVMFSExtents& xs = d->VMFSInfo.Extents;
    std::set<std::string> taken;
    for (const TVMFSExtent& e : xs) taken.insert(e.Name);
    int counter = 1;
    const int32_t drive = Drives ? Drives->IndexOf(d) : -1;
    for (TVMFSExtent& e : xs) {
      if (!TrimBlanks(e.Name).empty()) continue;
      std::string name;
      // At most one number per extent is skipped for each name taken, so
      // the search ends.
      for (;; ++counter) {
        name = "datastore" + std::to_string(counter);
        if (!taken.count(name)) break;
      }
      ++counter;
      e.Name = name;
      taken.insert(name);
      if (!ARenameEntries || !Files || drive < 0) continue;
      for (int64_t n : Drives->GetParentClusters(d, FC_ROOT)) {
        if (n < 0 || static_cast<size_t>(n) >= Files->List.size()) continue;
        TFile& f = Files->List[static_cast<size_t>(n)];
        if (f.FileInfo.aDriveNumber == drive && f.FileInfo.FirstCluster == e.RootId.NewID && e.RootId.NewID != 0) {
          f.FileInfo.strName = name;
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // The extents keep the names they have: a folder's label, not its
    // files, is what is lost.
  }
}

void TVMFS::FillStructure(PDriveInfo d, TVMFSStructure& AValue) {
  AValue = TVMFSStructure{};
  if (!d || !Drives) return;
  try {
    const int64_t bps = Drives->GetBytesPerSector(d);
    if (bps <= 0) return;
    // The logical-volume header follows the volume header's first 512
    // bytes on VMFS 3 and 5, its first 4 KiB from VMFS6 on.
    AValue.VolumeInfo = kVolumeHeaderOffset / bps;
    AValue.LVMInfo = (kVolumeHeaderOffset + ByVersion(d->VMFSInfo.Version, 512, 4096)) / bps;
    static const char* const kSystemFiles[] = {".fbb.sf", ".fdc.sf", ".pbc.sf", ".sbc.sf",
                                               ".vh.sf",  ".pb2.sf", ".sdd.sf", ".jbc.sf"};
    DoBeforeAnalyse(d);
    for (size_t x = 0; x < d->VMFSInfo.Extents.size(); ++x) {
      TVMFSExtent& e = d->VMFSInfo.Extents[x];
      TVMFSStructureExtent& out = AValue.Extents.emplace_back();
      out.Name = e.Name;
      out.Address = e.VMFSBaseSector;
      if (e.Inodes.empty()) continue;
      TFileRecords root;
      const TVMFSInode rootInode = e.Inodes.front();
      ReadDirectory(d, x, root, rootInode);
      for (const char* name : kSystemFiles) {
        TVMFSInode n;
        if (!FindRecordInode(e, root, n, false, name)) continue;
        // Where the file's first byte is read from; its block list decides,
        // whatever the address mode.
        std::vector<uint8_t> first;
        int64_t at = 0;
        ReadData(d, x, first, 0, at, 1, 0, n);
        if (at > 0) out.Files.push_back({name, at / bps});
      }
    }
    DoAfterAnalyse(d);
  } catch (const std::exception&) {
    FAnalysedSectors.clear();
  }
}
