// The virtual-disk service: container recognition, reads of container bytes,
// snapshot chains and the sector reads of virtual-disk drives.
#include "containers/e_uVM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "containers/e_uHyperV.h"
#include "containers/e_uParallels.h"
#include "containers/e_uQemu.h"
#include "containers/e_uVMware.h"
#include "containers/e_uVirtualBox.h"
#include "containers/vm_paths.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"

TVM* VM = nullptr;

namespace {

constexpr uint32_t kSigHosted = 0x564D444B;    // "KDMV"
constexpr uint32_t kSigServer = 0x44574F43;    // "COWD"
constexpr uint32_t kSigSeSparse = 0xCAFEBABE;
constexpr uint32_t kSigDescriptor = 0x69442023;  // "# Di"
constexpr uint32_t kSigVDI = 0xBEDA107F;
constexpr uint32_t kSigQCOW = 0xFB494651;  // "QFI" 0xFB
// Nested virtual disks (a container on a drive that is itself read through
// a container) are followed this deep.
constexpr int kMaxReadDepth = 8;
// An inflated grain is held whole; a larger grain is not inflated.
constexpr int64_t kMaxCompressedGrainSectors = 0x10000;

bool IsVMDKType(TVMFileType t) {
  return t == vftVMDK_Split || t == vftVMDK_Hosted || t == vftVMDK_Server || t == vftVMDK_SeSparse;
}

// A file of a descriptor's zero extent: no container behind it.
bool IsZeroExtent(const TVMFile& f) {
  return f.Path.empty() && f.Grains.size() == 1 && f.Grains[0].OffsetSector == -2;
}

std::string Normal(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

TDateTime FileDate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return UTCToLocal(UnixToDateTime(st.st_mtime));
}

}  // namespace

TVM::TVM() {
  PrepareInfo();
  if (General) InstallReader(General);
  if (Drives) InstallFill(Drives);
}

TVM::~TVM() {
  CloseInfo();
  // Leave no seam pointing at a dead service.
  if (FInstalledIn && FInstalledIn == General) FInstalledIn->CompositeReaders.VM = nullptr;
  if (FFillIn && FFillIn == Drives) {
    FFillIn->CompositeFill.VM = nullptr;
    FFillIn->CompositeFill.VMCheckDrive = nullptr;
  }
}

void TVM::InstallReader(TGeneral* general) {
  if (!general) return;
  general->CompositeReaders.VM = [this](PDriveInfo info, int64_t start, int64_t count, void* buffer) {
    return ReadSectors(info, start, count, buffer);
  };
  FInstalledIn = general;
}

void TVM::InstallFill(TDrives* drives) {
  if (!drives) return;
  drives->CompositeFill.VM = [this](TDrives& d, bool canAdd) { CheckDrives(d, canAdd); };
  drives->CompositeFill.VMCheckDrive = [this](const std::string& path, PDriveInfo r) { CheckDrive(path, r); };
  FFillIn = drives;
}

void TVM::PrepareInfo() { CloseInfo(); }

void TVM::CloseInfo() {
  if (FLastHandle >= 0) ::close(FLastHandle);
  FLastHandle = -1;
  FLastFileName.clear();
}

// ---------------------------------------------------------------- container bytes

bool TVM::OpenFile(const std::string& path) {
  // A failed open clears the name, so a matching name has its descriptor.
  if (!path.empty() && path == FLastFileName) return true;
  CloseInfo();
  // Names of extents and parents come from inside the containers: only a
  // regular file is ever read, so a name can never lead to a device, or to a
  // pipe whose open or read would never return.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  FLastHandle = fd;
  FLastFileName = path;
  return true;
}

int64_t TVM::ReadFileBytes(const TVMFileName& AFile, int64_t AOffset, int64_t ASize, uint8_t* dest) {
  if (!dest || ASize <= 0 || ASize > MAX_READ_BYTES || AOffset < 0) return 0;
  std::memset(dest, 0, static_cast<size_t>(ASize));
  if (AFile.IsMounted) {
    if (!OpenFile(AFile.Path)) return 0;
    return TGeneral::ReadFileBytes(General, FLastHandle, AFile.Path, AOffset, ASize, dest);
  }
  PDriveInfo d = AFile.DriveInfo;
  if (!d || !General) return 0;
  const int64_t bps = Drives ? Drives->GetBytesPerSector(d) : (d->BytesPerSector > 0 ? d->BytesPerSector : 512);
  const int64_t first = AOffset / bps;
  const int64_t last = (AOffset + ASize - 1) / bps;
  const int64_t count = last - first + 1;
  if (count * bps > MAX_READ_BYTES) return 0;
  // The drive's own storage, never the virtual disk it shows.
  TDriveInfo raw;
  raw.Drive = d->Drive;
  raw.DriveTypes = d->DriveTypes;
  raw.DriveTypes.Exclude(dtVM);
  raw.BytesPerSector = d->BytesPerSector;
  raw.FirstSector = d->DriveTypes.Has(dtVM) ? d->VMInfo.ContentFirstSector : d->FirstSector;
  raw.SectorsCount = d->SectorsCount;
  raw.RaidInfo = d->RaidInfo;
  raw.WSSInfo = d->WSSInfo;
  raw.LVMInfo = d->LVMInfo;
  raw.LVMInfo.IsVMOnLVM = false;
  raw.Id = d->Id;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, count * bps)) return 0;
  if (++FReadDepth > kMaxReadDepth) {
    --FReadDepth;
    return 0;
  }
  const int got = General->ReadSectors(&raw, raw.FirstSector + first, count, buf.data(), true);
  --FReadDepth;
  if (got <= 0) return 0;
  const int64_t skip = AOffset - first * bps;
  const int64_t avail = std::min<int64_t>(ASize, static_cast<int64_t>(got) - skip);
  if (avail <= 0) return 0;
  std::memcpy(dest, buf.data() + skip, static_cast<size_t>(avail));
  return avail;
}

bool TVM::ReadFileData(const TVMFileName& AFile, int64_t AOffset, int64_t ASize, std::vector<uint8_t>& AResult) {
  AResult.clear();
  if (ASize <= 0 || !SetByteArrayLength(AResult, ASize) || ASize > MAX_READ_BYTES) {
    AResult.clear();
    return false;
  }
  return ReadFileBytes(AFile, AOffset, ASize, AResult.data()) > 0;
}

int64_t TVM::ContainerSize(const TVMFileName& AFile) {
  if (AFile.IsMounted) {
    if (!OpenFile(AFile.Path)) return -1;
    struct stat st {};
    if (::fstat(FLastHandle, &st) != 0) return -1;
    return st.st_size;
  }
  if (!AFile.DriveInfo) return -1;
  const int64_t bps = Drives ? Drives->GetBytesPerSector(AFile.DriveInfo) : 512;
  return MulClamp(AFile.DriveInfo->SectorsCount, bps);
}

// ---------------------------------------------------------------- recognition

TVMFileType TVM::GetFileType(const TVMFileName& AFileName) {
  // Known by the signature alone: a disk named .img may be a container
  // (`qemu-img create -f qcow2 disk.img`), and a .vhd or .vdi without its
  // header is a raw image.
  std::vector<uint8_t> buf;
  if (!ReadFileData(AFileName, 0, 512, buf)) return vftNone;
  const TBytesView v(buf);
  const uint32_t sig = v.LE32(0);
  if (sig == kSigHosted) return vftVMDK_Hosted;
  if (sig == kSigServer) return vftVMDK_Server;
  if (sig == kSigSeSparse) return vftVMDK_SeSparse;
  if (sig == kSigDescriptor &&
      vmpath::Lower(BytesToString(TTextEncoding::Ascii, v, 0, 21)) == "# disk descriptorfile")
    return vftVMDK_Split;
  if (v.LE32(0x40) == kSigVDI) return vftVDI;
  if (std::memcmp(buf.data(), "conectix", 8) == 0) return vftVHD;
  if (std::memcmp(buf.data(), "vhdxfile", 8) == 0) return vftVHDX;
  if (sig == kSigQCOW) return v.BE32(4) > 1 ? vftQCOW2 : vftQCOW;
  const std::string head = vmpath::Lower(BytesToString(TTextEncoding::Ascii, v, 0, 16));
  if (head == "withoutfreespace" || head == "withoufrespacext") return vftHDD;
  // A fixed VHD is the raw disk with its footer in the last sector; only
  // a file opened by name is taken as one (a partition's last sector is
  // no footer of it).
  if (AFileName.IsMounted) {
    const int64_t size = ContainerSize(AFileName);
    if (size >= 1024 && ReadFileData(AFileName, (size / 512) * 512 - 512, 512, buf) &&
        std::memcmp(buf.data(), "conectix", 8) == 0)
      return vftVHD;
  }
  return vftNone;
}

std::string TVM::GetUUID(TBytesView buf, int64_t AStart) {
  if (!buf.Contains(AStart, 16)) return {};
  if (buf.LE64(AStart) == 0 && buf.LE64(AStart + 8) == 0) return {};
  char text[64];
  const uint64_t tail = buf.BE64(AStart + 8);
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%012llx}", buf.LE32(AStart), buf.LE16(AStart + 4),
                buf.LE16(AStart + 6), static_cast<unsigned>(tail >> 48),
                static_cast<unsigned long long>(tail & 0xFFFFFFFFFFFFULL));
  return text;
}

// ---------------------------------------------------------------- grain maps

void TVM::AddGrain(TVMFile& AFile, int64_t ACount, int64_t AOffset, bool ACompressed) {
  if (ACount <= 0) return;
  auto& g = AFile.Grains;
  if (!g.empty() && !ACompressed && !g.back().Compressed) {
    TVMGrain& last = g.back();
    if (AOffset >= 0 && last.OffsetSector > 0 && AOffset == last.OffsetSector + last.SectorCount) {
      last.SectorCount += ACount;
      return;
    }
    if (AOffset < 0 && AOffset == last.OffsetSector) {
      last.SectorCount += ACount;
      return;
    }
  }
  if (g.size() >= MAX_GRAINS) return;
  TVMGrain n;
  n.FirstSector = g.empty() ? 0 : g.back().FirstSector + g.back().SectorCount;
  n.OffsetSector = AOffset;
  n.SectorCount = ACount;
  n.Compressed = ACompressed;
  g.push_back(n);
}

void TVM::AddCompressedGrain(TVMFile& AFile, int64_t ACount, int64_t AByteOffset, int64_t ABytes, TVMCodec ACodec) {
  if (ACount <= 0) return;
  // A cluster whose stored form cannot be where its entry says still takes
  // its place in the map, or every later run would start too early.
  if (AByteOffset < 0 || ABytes <= 0 || ABytes > 0xFFFFFFFFLL) {
    AddGrain(AFile, ACount, -2);
    return;
  }
  auto& g = AFile.Grains;
  if (g.size() >= MAX_GRAINS) return;
  TVMGrain n;
  n.FirstSector = g.empty() ? 0 : g.back().FirstSector + g.back().SectorCount;
  n.OffsetSector = AByteOffset / VM_SECTOR;
  n.SectorCount = ACount;
  n.Compressed = true;
  n.Codec = ACodec;
  n.StoredOffset = AByteOffset;
  n.StoredBytes = static_cast<uint32_t>(ABytes);
  g.push_back(n);
}

// What a format's table reader throws reaches the chain's read, which
// refuses the file with the reason instead of reading a half-filled table.
std::string TVM::ReadGrains(const TVMFileName& AFileName, PVMFile AFile) {
  if (!AFile) return {};
  AFile->Grains.clear();
  if (FLastVMFile == AFile) FLastVMFile = nullptr;
  const TVMFileType t = GetFileType(AFileName);
  if (IsVMDKType(t) && VMware) return VMware->ReadGrains(AFileName, AFile, t);
  if (t == vftVDI && VirtualBox) VirtualBox->ReadGrains(AFileName, AFile);
  else if ((t == vftVHD || t == vftVHDX) && HyperV) return HyperV->ReadGrains(AFileName, AFile, t);
  else if (t == vftHDD && Parallels) Parallels->ReadGrains(AFileName, AFile);
  else if ((t == vftQCOW || t == vftQCOW2) && Qemu) Qemu->ReadGrains(AFileName, AFile, t);
  return {};
}

// ---------------------------------------------------------------- snapshot chains

bool TVM::IsFileExists(const TDriveInfo* ADriveInfo, const TVMSnapshot* ASnapshot) {
  if (!ADriveInfo || !ASnapshot) return false;
  for (const TVMFile& f : ASnapshot->Files) {
    if (IsZeroExtent(f)) continue;
    const std::string a = vmpath::Lower(f.Path);
    for (const TVMSnapshot& s : ADriveInfo->VMInfo.Snapshots)
      for (const TVMFile& g : s.Files)
        if (!IsZeroExtent(g) && vmpath::Lower(g.Path) == a) return true;
  }
  return false;
}

std::string TVM::GetParentFile(const std::string& AFile) const {
  for (const TVMMountFile& e : FMountFiles)
    if (e.Path == AFile) {
      if (e.ParentNumber >= 0 && static_cast<size_t>(e.ParentNumber) < FMountFiles.size())
        return FMountFiles[static_cast<size_t>(e.ParentNumber)].Path;
      return {};
    }
  return {};
}

void TVM::Note(PDriveInfo ADriveInfo, const std::string& AText, bool AProblem) {
  if (ADriveInfo && Drives) Drives->AddOpenNote(ADriveInfo->Drive, AText, AProblem, TDrives::TNoteSource::Chain);
}

int32_t TVM::ReadSnapshot(const TVMFileName& AFileName, PDriveInfo ADriveInfo) {
  return ReadSnapshotAs(AFileName, ADriveInfo, false);
}

int32_t TVM::ReadSnapshotAs(const TVMFileName& AFileName, PDriveInfo ADriveInfo, bool ARaw) {
  if (!ADriveInfo) return -1;
  try {
    // Every step of a chain appends a snapshot before it follows the parent,
    // so this bound ends any chain, also one whose names loop.
    if (ADriveInfo->VMInfo.Snapshots.size() >= static_cast<size_t>(MAX_CHAIN)) {
      Note(ADriveInfo, AFileName.Path + ": not read, the chain is longer than " + std::to_string(MAX_CHAIN) + " files",
           true);
      return -1;
    }
    const TVMFileType type = ARaw ? vftNone : GetFileType(AFileName);
    if (type == vftVMDK_Split) return VMware ? VMware->ReadSnapshotVMDKSplit(AFileName, ADriveInfo) : -1;
    TVMSnapshot snap;
    TVMFile file;
    file.Path = AFileName.IsMounted ? Normal(AFileName.Path) : std::string();
    if (type == vftNone) {
      // Only a parent named by its child reads as a raw image: its bytes
      // are the disk's, from its first.
      if (!AFileName.IsMounted) return -1;
      const int64_t size = ContainerSize(AFileName);
      if (size < 0) {
        Note(ADriveInfo, AFileName.Path + ": could not be opened", true);
        return -1;
      }
      file.SectorCount = (size + VM_SECTOR - 1) / VM_SECTOR;
      AddGrain(file, file.SectorCount, 0);
    } else {
      const std::string refused = ReadGrains(AFileName, &file);
      if (!refused.empty()) {
        Note(ADriveInfo, AFileName.Path + ": not read, " + refused, true);
        return -1;
      }
      NoteCut(AFileName, file, ADriveInfo);
      const std::string why = (type == vftQCOW || type == vftQCOW2) && Qemu ? Qemu->Unsupported(AFileName, type) : "";
      if (!why.empty()) Note(ADriveInfo, (AFileName.IsMounted ? AFileName.Path : std::string("the disk")) +
                                             ": not supported (" + why + "), nothing of it is read",
                             true);
      // The states saved inside the image are older states of the disk: the
      // current one is listed, and they are named as not read, not passed
      // over in silence.
      if (const int64_t kept = why.empty() && type == vftQCOW2 && Qemu ? Qemu->InternalSnapshots(AFileName, type) : 0;
          kept > 0)
        Note(ADriveInfo,
             (AFileName.IsMounted ? AFileName.Path : std::string("the disk")) + ": " + std::to_string(kept) +
                 (kept == 1 ? " internal snapshot is" : " internal snapshots are") +
                 " kept in the image and not read: only the disk's current state is listed",
             false);
    }
    snap.Files.push_back(std::move(file));
    if (IsFileExists(ADriveInfo, &snap)) {
      Note(ADriveInfo, AFileName.Path + ": already in the chain, not read again", true);
      return -1;
    }
    auto& chain = ADriveInfo->VMInfo.Snapshots;
    chain.push_back(std::move(snap));
    const auto index = static_cast<int32_t>(chain.size() - 1);
    if (AFileName.IsMounted && type != vftNone) FollowParent(AFileName.Path, index, ADriveInfo);
    return index;
  } catch (const std::bad_alloc&) {
    Note(ADriveInfo, AFileName.Path + ": not read, out of memory", true);
  } catch (const std::exception& e) {
    Note(ADriveInfo, AFileName.Path + ": not read, " + e.what(), true);
  }
  return -1;
}

void TVM::NoteCut(const TVMFileName& AFileName, const TVMFile& AFile, PDriveInfo ADriveInfo) {
  const int64_t size = ContainerSize(AFileName);
  if (size < 0) return;
  int64_t past = 0;
  for (const TVMGrain& g : AFile.Grains) {
    if (g.OffsetSector == -3) {
      past += g.SectorCount;
    } else if (g.OffsetSector >= 0) {
      // A compressed grain's stored form starts at its offset; a plain run
      // must be there whole.
      const int64_t from = g.Compressed ? (g.Codec == vcVMDK ? g.OffsetSector * VM_SECTOR : g.StoredOffset)
                                        : g.OffsetSector * VM_SECTOR;
      const int64_t end = g.Compressed ? from + 1 : from + g.SectorCount * VM_SECTOR;
      if (end > size) past += g.Compressed || from >= size ? g.SectorCount : CeilDiv(end - size, VM_SECTOR);
    }
  }
  if (past > 0)
    Note(ADriveInfo,
         (AFileName.IsMounted ? AFileName.Path : std::string("the disk")) + ": cut short, it ends at byte " +
             std::to_string(size) + " and " + std::to_string(past) +
             " sectors of the disk it maps lie past that: they are unreadable",
         true);
}

bool TVM::FindEntry(const std::string& APath, TVMMountFile& AEntry) {
  const std::string normal = Normal(APath);
  auto find = [&]() -> bool {
    for (const TVMMountFile& e : FMountFiles)
      if (e.Path == APath || e.Path == normal) {
        AEntry = e;
        if (e.ParentNumber >= 0 && static_cast<size_t>(e.ParentNumber) < FMountFiles.size())
          AEntry.ParentPath = FMountFiles[static_cast<size_t>(e.ParentNumber)].Path;
        return true;
      }
    return false;
  };
  if (find()) return true;
  static const TVMFileTypes kAll = {vftVMDK_Split, vftVMDK_Hosted, vftVMDK_Server, vftVMDK_SeSparse, vftVDI,
                                    vftVHD,        vftVHDX,        vftHDD,         vftQCOW,          vftQCOW2};
  const size_t before = FMountFiles.size();
  AddMountFile(normal, kAll, FMountFiles, true);
  if (FMountFiles.size() == before) return false;
  UpdateParentFiles(FMountFiles);
  return find();
}

void TVM::FollowParent(const std::string& APath, int32_t AIndex, PDriveInfo ADriveInfo) {
  TVMMountFile e;
  if (!FindEntry(APath, e)) return;
  // From here on a parent the container names but that is not read leaves
  // the sectors the container does not hold unreadable, never zeros.
  const auto lacking = [&] {
    ADriveInfo->VMInfo.Snapshots[static_cast<size_t>(AIndex)].ParentSnapshot = VM_PARENT_LACKING;
  };
  std::string parent = e.ParentPath;
  if (parent.empty()) {
    if (!e.ParentName.empty()) {
      Note(ADriveInfo, APath + ": parent " + e.ParentName + " refused: " + e.ParentProblem, true);
      lacking();
    } else if (!e.ParentUUID.empty()) {
      // A VirtualBox or Hyper-V disk names its parent by identifier (a
      // Hyper-V one also by a file name that was not there).
      const TVMFileType t = GetFileType({true, APath, nullptr});
      if (t == vftVDI || t == vftVHD || t == vftVHDX) {
        Note(ADriveInfo, APath + ": parent " + e.ParentUUID + " not found among the disks of its folder", true);
        lacking();
      }
    }
    return;
  }
  // Whoever named it, only a regular file is read as a parent.
  std::string why;
  if (vmpath::ResolveFile({}, parent, why).empty()) {
    Note(ADriveInfo, APath + ": parent " + parent + " refused: " + why, true);
    lacking();
    return;
  }
  // A child records which state of its parent it was made over (a VHDX its
  // parent's data write identifier, a VMDK its parent's content id, a VDI its
  // parent's modification id): a file
  // of that name in another state (written since, or another disk copied
  // there) would show its bytes where the child's older ones were.
  if (!e.ParentLinkId.empty() && !e.ParentRaw) {
    TVMMountFile p;
    if (FindEntry(parent, p) && !p.LinkId.empty() && vmpath::Lower(p.LinkId) != vmpath::Lower(e.ParentLinkId) &&
        (e.ParentLinkAlt.empty() || vmpath::Lower(p.LinkId) != vmpath::Lower(e.ParentLinkAlt))) {
      Note(ADriveInfo, APath + ": parent " + parent + " refused: not this disk's parent (it names " + e.ParentLinkId +
                           ", the file is " + p.LinkId + ")",
           true);
      lacking();
      return;
    }
  }
  Note(ADriveInfo, APath + ": parent " + parent, false);
  const size_t notes = Drives ? Drives->OpenNotes.size() : 0;
  const int32_t p = ReadSnapshotAs({true, parent, nullptr}, ADriveInfo, e.ParentRaw);
  if (p < 0 && (Drives ? Drives->OpenNotes.size() : 0) == notes)
    Note(ADriveInfo, APath + ": parent " + parent + " could not be read", true);
  // A parent that ends before its child (a raw image cut short, a copy
  // interrupted) cannot give the child's sectors past its end.
  if (p >= 0) {
    const auto span = [&](int32_t k) {
      int64_t end = 0;
      for (const TVMFile& f : ADriveInfo->VMInfo.Snapshots[static_cast<size_t>(k)].Files)
        if (f.SectorCount > 0) end = std::max(end, f.FirstSector + f.SectorCount);
      return end;
    };
    const int64_t own = span(AIndex), theirs = span(p);
    if (theirs < own)
      Note(ADriveInfo,
           APath + ": parent " + parent + " ends at sector " + std::to_string(theirs) + " of " + std::to_string(own) +
               ": what the disk leaves to it past that is unreadable",
           true);
  }
  ADriveInfo->VMInfo.Snapshots[static_cast<size_t>(AIndex)].ParentSnapshot = p < 0 ? VM_PARENT_LACKING : p;
}

void TVM::CheckDrive(const std::string& AFileName, PDriveInfo ADriveInfo) {
  if (!ADriveInfo) return;
  try {
    // A file the last listing offered, or any file whose first bytes are a
    // container's.
    TVMMountFile e;
    if (!FindEntry(AFileName, e) || e.IsSimpleDSK) return;
    // The chain is read afresh: what an earlier read of it said may no
    // longer hold (a parent put back).
    if (Drives) Drives->DropOpenNotes(ADriveInfo->Drive, TDrives::TNoteSource::Chain);
    const int32_t idx = ReadSnapshot({true, AFileName, nullptr}, ADriveInfo);
    const auto& chain = ADriveInfo->VMInfo.Snapshots;
    if (idx < 0 || static_cast<size_t>(idx) >= chain.size()) return;
    ADriveInfo->DriveTypes.Include(dtVM);
    // The disk ends where its last extent's data does: an extent holding less
    // than its descriptor claims does not make the disk longer.
    int64_t total = 0;
    for (const TVMFile& f : chain[static_cast<size_t>(idx)].Files)
      if (f.SectorCount > 0) total = std::max(total, f.FirstSector + f.SectorCount);
    ADriveInfo->SectorsCount = total;
  } catch (const std::bad_alloc&) {
    Note(ADriveInfo, AFileName + ": not read as a virtual disk, out of memory", true);
  } catch (const std::exception& e) {
    Note(ADriveInfo, AFileName + ": not read as a virtual disk, " + e.what(), true);
  }
}

void TVM::CheckDrives(TDrives& ADrives, bool CanAddToTreeView) {
  const int32_t count = ADrives.Count();
  for (int32_t i = 0; i < count; ++i) {
    PDriveInfo d = ADrives.Get(i);
    // A throw (memory running out on what a hostile container asks for)
    // ends this drive alone, which says that it was not read whole.
    try {
      if (!d || TDrives::IsPhysical(d) || TDrives::IsVM(d)) continue;
      const TVMFileName name{false, std::string(), d};
      if (GetFileType(name) == vftNone) continue;
      ADrives.DropOpenNotes(d->Drive, TDrives::TNoteSource::Chain);
      if (ReadSnapshot(name, d) < 0) continue;
      // The drive now shows the virtual disk, whose sector 0 is where the
      // container starts on the drive's storage.
      d->VMInfo.ContentFirstSector = d->FirstSector;
      d->FirstSector = 0;
      d->DriveTypes.Include(dtVM);
      if (TDrives::IsLVM(d)) d->LVMInfo.IsVMOnLVM = true;
      int64_t total = 0;
      for (const TVMFile& f : d->VMInfo.Snapshots[0].Files) total += std::max<int64_t>(0, f.SectorCount);
      // Partitions of the virtual disk may lie beyond the container's own
      // size (a sparse container is smaller than its disk).
      if (total > 0) d->SectorsCount = total;
      d->BytesPerSector = static_cast<int32_t>(VM_SECTOR);
      d->FileSystem = fsUnknown;
      TDrives::SetDefaultInfo(*d);
      // A virtual disk that holds a partition table, or nothing yet, is a
      // disk whose partitions become drives of their own.
      if (!ADrives.UpdateLogicalDriveToPhysical(i, CanAddToTreeView, true)) {
        ADrives.GetInfo(d, true, false);
        TDrives::SetDefaultInfo(*d);
      }
    } catch (const std::exception& e) {
      if (d)
        ADrives.AddOpenNote(d->Drive,
                            std::string("the virtual disk in this volume was not read whole: ") +
                                WhyStopped(e),
                            true, TDrives::TNoteSource::Chain);
    }
  }
}

// ---------------------------------------------------------------- reading sectors

const TVMGrain* TVM::FindGrain(const TVMFile& file, int64_t sector) {
  const auto& g = file.Grains;
  if (FLastVMFile == &file && FLastGrainNumber >= 0 && static_cast<size_t>(FLastGrainNumber) < g.size()) {
    const TVMGrain& c = g[static_cast<size_t>(FLastGrainNumber)];
    if (sector >= c.FirstSector && sector < c.FirstSector + c.SectorCount) return &c;
  }
  int64_t lo = 0, hi = static_cast<int64_t>(g.size()) - 1;
  while (lo <= hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const TVMGrain& m = g[static_cast<size_t>(mid)];
    if (sector < m.FirstSector + m.SectorCount) {
      if (sector >= m.FirstSector) {
        FLastVMFile = &file;
        FLastGrainNumber = static_cast<int32_t>(mid);
        return &m;
      }
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

int64_t TVM::ReadCompressedGrain(const TVMFileName& name, const TVMGrain& grain, int64_t pos, int64_t n,
                                 uint8_t* dest) {
  std::memset(dest, 0, static_cast<size_t>(n * VM_SECTOR));
  if (grain.SectorCount <= 0 || grain.SectorCount > kMaxCompressedGrainSectors) return 0;
  const uint64_t driveId = name.DriveInfo ? name.DriveInfo->Id : 0;
  // Packed clusters may share a sector: they are told apart by byte offset.
  const int64_t key = grain.Codec == vcVMDK ? grain.OffsetSector * VM_SECTOR : grain.StoredOffset;
  const bool cached = FInflatedOffset == key && FInflatedPath == name.Path &&
                      (name.IsMounted || FInflatedDrive == driveId);
  if (!cached) {
    FInflatedOffset = -1;
    const int64_t grainBytes = grain.SectorCount * VM_SECTOR;
    if (!SetByteArrayLength(FInflated, grainBytes)) return 0;
    std::fill(FInflated.begin(), FInflated.end(), 0);
    if (grain.Codec != vcVMDK) {
      if (!InflatePacked(name, grain, grainBytes)) return 0;
      FInflatedOffset = key;
      FInflatedPath = name.Path;
      FInflatedDrive = driveId;
      const int64_t from = pos * VM_SECTOR;
      const int64_t len = std::min<int64_t>(n * VM_SECTOR, static_cast<int64_t>(FInflated.size()) - from);
      if (len > 0) std::memcpy(dest, FInflated.data() + from, static_cast<size_t>(len));
      return n;
    }
    // A stored grain either starts with a marker (its sector number, 8 bytes,
    // and the length of the compressed data, 4 bytes) or is the bare zlib
    // stream. Deflate may grow incompressible data a little, never twice over.
    std::vector<uint8_t> head(12);
    const int64_t base = grain.OffsetSector * VM_SECTOR;
    if (ReadFileBytes(name, base, 12, head.data()) != 12) return 0;
    const TBytesView hv(head);
    int64_t dataOff = base, dataLen = grainBytes * 2;
    bool marked = false;
    if (static_cast<int64_t>(hv.LE64(0)) == grain.FirstSector && hv.LE32(8) > 0 && hv.LE32(8) <= grainBytes * 2) {
      dataOff = base + 12;
      dataLen = hv.LE32(8);
      marked = true;
    }
    std::vector<uint8_t> packed;
    if (!SetByteArrayLength(packed, dataLen)) return 0;
    const int64_t got = ReadFileBytes(name, dataOff, dataLen, packed.data());
    // A marker tells the stored length: a container that ends before it
    // was cut inside this grain.
    if (got <= 0 || (marked && got < dataLen)) return 0;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return 0;
    zs.next_in = packed.data();
    zs.avail_in = static_cast<uInt>(got);
    zs.next_out = FInflated.data();
    zs.avail_out = static_cast<uInt>(grainBytes);
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    // What inflated before a damaged spot is kept; the rest of the grain stays zero.
    FInflatedOffset = key;
    FInflatedPath = name.Path;
    FInflatedDrive = driveId;
  }
  const int64_t from = pos * VM_SECTOR;
  const int64_t len = std::min<int64_t>(n * VM_SECTOR, static_cast<int64_t>(FInflated.size()) - from);
  if (len > 0) std::memcpy(dest, FInflated.data() + from, static_cast<size_t>(len));
  return n;
}

bool TVM::InflatePacked(const TVMFileName& name, const TVMGrain& grain, int64_t grainBytes) {
  std::vector<uint8_t> packed;
  const int64_t want = grain.StoredBytes;
  if (want <= 0 || !SetByteArrayLength(packed, want)) return false;
  const int64_t got = ReadFileBytes(name, grain.StoredOffset, want, packed.data());
  if (got <= 0) return false;
  if (grain.Codec == vcDeflate) {
    // A bare deflate stream (no zlib header). The stored length is rounded up
    // to whole sectors, so bytes after the stream's end are not an error.
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    zs.next_in = packed.data();
    zs.avail_in = static_cast<uInt>(got);
    zs.next_out = FInflated.data();
    zs.avail_out = static_cast<uInt>(grainBytes);
    inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    return true;
  }
  if (grain.Codec == vcZstd) {
    // One frame, followed by padding to the sector: decoded as a stream
    // until the cluster is full or the frame ends.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (!dctx) return false;
    ZSTD_inBuffer in{packed.data(), static_cast<size_t>(got), 0};
    ZSTD_outBuffer out{FInflated.data(), static_cast<size_t>(grainBytes), 0};
    for (int guard = 0; guard < 4096 && out.pos < out.size && in.pos < in.size; ++guard) {
      const size_t r = ZSTD_decompressStream(dctx, &out, &in);
      if (ZSTD_isError(r) || r == 0) break;
    }
    ZSTD_freeDCtx(dctx);
    return true;
  }
  return false;
}

int64_t TVM::ReadSnapshotSectors(PDriveInfo drive, int32_t snapshot, uint8_t* buffer, int64_t count,
                                 int64_t start, int depth) {
  const auto& chain = drive->VMInfo.Snapshots;
  if (count <= 0 || snapshot < 0 || static_cast<size_t>(snapshot) >= chain.size() || depth > MAX_CHAIN) return 0;
  const TVMSnapshot& snap = chain[static_cast<size_t>(snapshot)];
  // Sectors this layer answers for but cannot give (a parent that is gone
  // or cut, a container cut short, a map that could not be read) come back
  // as zeros counted as unreadable, as a missing member's do: the read that
  // asked for them then finds which sectors they were.
  const auto lost = [](uint8_t* dest, int64_t n) {
    std::memset(dest, 0, static_cast<size_t>(n * VM_SECTOR));
    if (General) General->NoteMemberMissing(n);
  };
  int64_t done = 0;
  for (const TVMFile& f : snap.Files) {
    if (done >= count) break;
    const int64_t s = start + done;
    if (s < f.FirstSector || s >= f.FirstSector + f.SectorCount) continue;
    const TVMGrain* g = FindGrain(f, s - f.FirstSector);
    if (!g) continue;
    size_t gi = static_cast<size_t>(g - f.Grains.data());
    const TVMFileName name{!f.Path.empty(), f.Path, drive};
    while (done < count && gi < f.Grains.size()) {
      const TVMGrain& grain = f.Grains[gi];
      const int64_t inFile = start + done - f.FirstSector;
      const int64_t pos = inFile - grain.FirstSector;
      if (pos < 0 || pos >= grain.SectorCount) break;
      // A map covers whole grains; the file's range ends the read in it.
      const int64_t n = std::min({count - done, grain.SectorCount - pos, f.SectorCount - inFile});
      if (n <= 0) break;
      uint8_t* dest = buffer + done * VM_SECTOR;
      if (grain.OffsetSector == -2) {
        std::memset(dest, 0, static_cast<size_t>(n * VM_SECTOR));
      } else if (grain.OffsetSector == -1) {
        // Parents always come after their child, which also ends a chain
        // that loops. What the parent does not reach (a parent smaller than
        // its child, or cut short) is not there to be read.
        if (snap.ParentSnapshot > snapshot) {
          const int64_t got = ReadSnapshotSectors(drive, snap.ParentSnapshot, dest, n, start + done, depth + 1);
          if (got < n) lost(dest + std::max<int64_t>(got, 0) * VM_SECTOR, n - std::max<int64_t>(got, 0));
        } else if (snap.ParentSnapshot == VM_PARENT_LACKING) {
          lost(dest, n);
        } else {
          std::memset(dest, 0, static_cast<size_t>(n * VM_SECTOR));
        }
      } else if (grain.OffsetSector < 0) {
        lost(dest, n);
      } else if (grain.Compressed) {
        if (ReadCompressedGrain(name, grain, pos, n, dest) < n) lost(dest, n);
      } else {
        const int64_t got = ReadFileBytes(name, (grain.OffsetSector + pos) * VM_SECTOR, n * VM_SECTOR, dest);
        // A container cut short ends inside this run: the sectors past its
        // end are not in the file. A part sector keeps the bytes it has (the
        // rest are zeros) and counts as lost all the same.
        const int64_t whole = std::max<int64_t>(got, 0) / VM_SECTOR;
        if (whole < n && General) General->NoteMemberMissing(n - whole);
      }
      done += n;
      ++gi;
      ApplicationProcessMessages();
    }
  }
  return done;
}

int TVM::ReadSectors(PDriveInfo DriveInfo, int64_t StartingSector, int64_t SectorCount, void* Buffer) {
  if (!DriveInfo || !Buffer || SectorCount <= 0 || StartingSector < 0) return 0;
  if (SectorCount > MAX_READ_BYTES / VM_SECTOR) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  try {
    if (++FReadDepth <= kMaxReadDepth) done = ReadSnapshotSectors(DriveInfo, 0, out, SectorCount, StartingSector, 0);
  } catch (const std::exception&) {
    // Memory for a grain or a table ran out: the sectors read as failed,
    // zeros the caller counts as unread.
    done = 0;
  }
  --FReadDepth;
  if (done < SectorCount) std::memset(out + done * VM_SECTOR, 0, static_cast<size_t>((SectorCount - done) * VM_SECTOR));
  return static_cast<int>(done * VM_SECTOR);
}

// ---------------------------------------------------------------- listing a machine's folder

namespace {

// The QED disks of a folder, each named with what the drive list tells of
// such a file; a folder of very many files is looked at in part.
std::string UnreadDisksIn(const std::string& APath) {
  std::string out;
  std::error_code ec;
  std::filesystem::directory_iterator it(APath, ec), end;
  for (int seen = 0; !ec && it != end && seen < 10000; it.increment(ec), ++seen) {
    const std::string name = it->path().filename().string();
    if (vmpath::Lower(vmpath::Extension(name)) != ".qed") continue;
    const std::string why = TDrives::UnreadFormatOf(it->path().string());
    if (!why.empty()) out += (out.empty() ? "" : "\n") + name + ": " + why;
  }
  return out;
}

}  // namespace

TVMMountFiles TVM::GetFiles(const std::string& APath, TVMType AVirtualMachine) {
  FListProblem.clear();
  try {
    FMountFiles.clear();
    FMountVM = AVirtualMachine;
    if (AVirtualMachine == vtVMware && VMware) FMountFiles = VMware->GetFiles(APath);
    else if (AVirtualMachine == vtVirtualBox && VirtualBox) FMountFiles = VirtualBox->GetFiles(APath);
    else if (AVirtualMachine == vtHyperV && HyperV) FMountFiles = HyperV->GetFiles(APath);
    else if (AVirtualMachine == vtParallels && Parallels) FMountFiles = Parallels->GetFiles(APath);
    else if (AVirtualMachine == vtQemu && Qemu) FMountFiles = Qemu->GetFiles(APath);
    // A QEMU folder that holds only disks of a format not read here says
    // which, rather than that it holds none.
    if (FMountFiles.empty() && AVirtualMachine == vtQemu) FListProblem = UnreadDisksIn(APath);
    return FMountFiles;
  } catch (const std::exception& e) {
    // The listing is the interface's to show: it gets none rather than a
    // part that looks whole, and ListProblem tells why.
    FMountFiles.clear();
    FListProblem = WhyStopped(e);
    return {};
  }
}

void TVM::AddMountFile(const std::string& AFile, const TVMFileTypes& ATypes, TVMMountFiles& AResult,
                       bool AAnyName) {
  static const char* const kExts[] = {".avhdx", ".cow", ".hdd", ".hds", ".img", ".qcow",
                                      ".qcow2", ".qed", ".vdi", ".vhd", ".vhdx", ".vmdk"};
  const std::string ext = vmpath::Lower(vmpath::Extension(AFile));
  if (!AAnyName && std::none_of(std::begin(kExts), std::end(kExts), [&](const char* e) { return ext == e; }))
    return;
  const TVMFileType t = GetFileType({true, AFile, nullptr});
  if (std::find(ATypes.begin(), ATypes.end(), t) == ATypes.end()) return;
  const std::string low = vmpath::Lower(AFile);
  for (const TVMMountFile& e : AResult)
    if (vmpath::Lower(e.Path) == low) return;
  TVMMountFile e;
  e.Path = AFile;
  e.Date = FileDate(AFile);
  e.ParentNumber = -1;
  const TVMFileName name{true, AFile, nullptr};
  if (IsVMDKType(t) && VMware)
    VMware->GetFileInfo(name, t, e.UUID, e.ParentUUID, e.ParentPath, e.Size, e.IsSimpleDSK, &e);
  else if (t == vftVDI && VirtualBox)
    VirtualBox->GetFileInfo(name, e.UUID, e.ParentUUID, e.Size, &e);
  else if ((t == vftVHD || t == vftVHDX) && HyperV)
    HyperV->GetFileInfo(name, t, e.UUID, e.ParentUUID, e.ParentPath, e.Size, &e);
  else if (t == vftHDD && Parallels)
    Parallels->GetFileInfo(name, e.Size);
  else if ((t == vftQCOW || t == vftQCOW2) && Qemu)
    Qemu->GetFileInfo(name, t, e.ParentPath, e.Size, &e);
  AResult.push_back(std::move(e));
}

void TVM::UpdateParentFiles(TVMMountFiles& AFiles) {
  for (size_t i = 0; i < AFiles.size(); ++i) {
    TVMMountFile& e = AFiles[i];
    for (size_t j = 0; j < AFiles.size(); ++j) {
      if (j == i) continue;
      const bool match = !e.ParentPath.empty() ? AFiles[j].Path == e.ParentPath
                                               : (!e.ParentUUID.empty() && AFiles[j].UUID == e.ParentUUID);
      if (match) {
        e.ParentNumber = static_cast<int32_t>(j);
        break;
      }
    }
  }
}

std::vector<std::string> TVM::ListFiles(const std::string& APath, bool ARecursive) {
  namespace fs = std::filesystem;
  std::vector<std::string> out;
  std::error_code ec;
  // A machine's folder holds few files; a tree walk stops at this bound.
  constexpr int kMaxEntries = 100000;
  int steps = 0;
  const auto take = [&](const fs::directory_entry& de) {
    std::error_code e2;
    if (de.is_regular_file(e2)) out.push_back(de.path().lexically_normal().string());
  };
  if (ARecursive) {
    fs::recursive_directory_iterator it(APath, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && steps < kMaxEntries; it.increment(ec), ++steps) take(*it);
  } else {
    fs::directory_iterator it(APath, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && steps < kMaxEntries; it.increment(ec), ++steps) take(*it);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string TVM::GetDiskName(const TVMMountFile* AFile) const {
  if (!AFile) return {};
  std::string result;
  const std::string name = vmpath::FileName(AFile->Path);
  const std::string ext = vmpath::Extension(name);
  result = name.substr(0, name.size() - ext.size());
  if (vmpath::Lower(ext) == ".hds") {
    // harddisk.hdd.0.{GUID}.hds shows as harddisk.hdd.
    if (!AFile->UUID.empty()) {
      const std::string tail = "." + AFile->UUID;
      const size_t p = result.find(tail);
      if (p != std::string::npos && p > 0 && p + tail.size() == result.size()) result.resize(p);
    }
    const size_t dot = result.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && vmpath::IsInteger(result.substr(dot + 1))) result.resize(dot);
  }
  return result;
}
