// Mounting disk images and virtual-machine disks as drives: a file that holds
// a usable partition table (or nothing recognisable) becomes a disk with its
// partitions, one that holds a file system directly becomes a volume.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uDrivesCaption.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/member_read.h"

namespace {

// The path a mounted drive keeps as its device string: absolute and without
// "." or ".." steps, so that the same file named two ways is still one drive.
// Links are not resolved: the user's own name of the file stays the caption.
std::string FullPath(const std::string& path) {
  try {
    return std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string();
  } catch (const std::exception&) {
    return path;
  }
}

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A RAID disk found before the composites are looked for again, with what
// the user added to it: the partitions a search found on it and the virtual
// partitions made on it. The search rebuilds every set; a set found again
// over the same members in the same shape is the same disk and keeps them.
struct TKeptSet {
  std::vector<std::pair<std::string, int64_t>> Members;  // each member's device and offset
  TRaidInfo Shape;
  std::vector<TDriveInfo> Added;
};

std::vector<std::pair<std::string, int64_t>> MembersOf(const TDrives& drives, const TRaidInfo& r) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const TRaidDisk& m : r.Disks) {
    const TDriveInfo* d = m.IsParentDrive ? nullptr : drives.Get(m.DriveNumber);
    out.emplace_back(d ? d->Drive : std::string(), m.Offset);
  }
  return out;
}

bool SameShape(const TRaidInfo& a, const TRaidInfo& b) {
  return a.Manufacturer == b.Manufacturer && a.RaidType == b.RaidType && a.BlockOrder == b.BlockOrder &&
         a.BlockSize == b.BlockSize && a.DisksInGroup == b.DisksInGroup && a.Name == b.Name && a.Size == b.Size;
}

// Gives each set found again what the user had added to it before.
void KeepAddedVolumes(TDrives& drives, std::vector<TKeptSet>& AKept, bool CanAddToTreeView) {
  // Only the sets: the loop below adds their volumes to the list it walks.
  const int32_t sets = drives.Count();
  for (int32_t n = 0; n < sets && !AKept.empty(); ++n) {
    const TDriveInfo& d = *drives.Get(n);
    if (d.ReceivedType != rtAutodetected || !drives.IsRaidPhysical(n)) continue;
    const auto members = MembersOf(drives, d.DefaultRaidInfo);
    const auto k = std::find_if(AKept.begin(), AKept.end(), [&](const TKeptSet& x) {
      return x.Members == members && SameShape(x.Shape, d.DefaultRaidInfo);
    });
    if (k == AKept.end()) continue;
    for (const TDriveInfo& was : k->Added) {
      // Read through the set as it stands now: its members' numbers may
      // have moved. What was found in it before was cleared with it.
      TDriveInfo v = was;
      v.Drive = d.Drive;
      v.RaidInfo = d.RaidInfo;
      v.DefaultRaidInfo = d.RaidInfo;
      v.Analysed = v.FullAnalysed = aiNone;
      v.ParentClusters.clear();
      v.FileFirstClusters.clear();
      v.SubDrives.clear();
      v.Volumes.clear();
      bool listed = false;
      for (int32_t x : d.Volumes)
        if (const TDriveInfo* e = drives.Get(x))
          listed = listed || (e->FirstSector == v.FirstSector && e->SectorsCount == v.SectorsCount &&
                              e->FileSystem == v.FileSystem);
      if (listed) continue;
      const int32_t at = drives.Count();
      drives.Get(n)->Volumes.push_back(at);
      if (drives.Add(v, CanAddToTreeView) != at) {
        drives.Get(n)->Volumes.pop_back();
        NoteVolumeNotAdded(drives, n, v.FirstSector, std::bad_alloc());
      }
    }
    AKept.erase(k);
  }
}

// The note of a search for composites that a throw ended.
std::string CompositeSearchStopped(const std::exception& e) {
  return "the search for RAID sets, pools and volume groups stopped: " + WhyStopped(e);
}

}  // namespace

namespace {

// A block device (a card in its reader, a loop disk) is read as its image
// is; its size and sector size are the kernel's, a stat of the node has
// neither. Bytes -1 when the path is neither a regular file nor such a device.
void MountGeometry(const std::string& FileName, int64_t& bytes, int32_t& bps) {
  bytes = -1;
  bps = 512;
  struct stat st {};
  if (FileName.empty() || ::stat(FileName.c_str(), &st) != 0) return;
  if (S_ISREG(st.st_mode)) {
    bytes = static_cast<int64_t>(st.st_size);
    return;
  }
#ifdef __linux__
  if (!S_ISBLK(st.st_mode)) return;
  int fd;
  do {
    fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // sources are opened read-only, always
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  uint64_t size = 0;
  int ss = 0;
  if (::ioctl(fd, BLKGETSIZE64, &size) == 0 && size <= static_cast<uint64_t>(INT64_MAX))
    bytes = static_cast<int64_t>(size);
  if (::ioctl(fd, BLKSSZGET, &ss) == 0 && ss >= 512 && ss <= 65536 && (ss & (ss - 1)) == 0) bps = ss;
  ::close(fd);
#endif
}

}  // namespace

std::string TDrives::UnreadFormatOf(const std::string& FileName) {
  unsigned char head[4] = {};
  // Non-blocking: a pipe or a terminal given a disk's name must not stop
  // the caller (a folder listing) waiting for a writer.
  const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  // The image's first sector may be a bad one the reads so far tried
  // often enough: it is not asked for again.
  const int64_t got = TGeneral::ReadFileBytes(General, fd, FileName, 0, sizeof head, head);
  ::close(fd);
  if (got == static_cast<int64_t>(sizeof head) && std::memcmp(head, "QED\0", sizeof head) == 0)
    return "a QEMU QED disk image, a format this program does not read (qemu-img convert -O qcow2 makes a copy "
           "that it reads)";
  return {};
}

int64_t TDrives::MountFileSize(const std::string& FileName) {
  int64_t bytes;
  int32_t bps;
  MountGeometry(FileName, bytes, bps);
  return bytes;
}

int32_t TDrives::MountSectorSize(const std::string& FileName) {
  int64_t bytes;
  int32_t bps;
  MountGeometry(FileName, bytes, bps);
  return bps;
}

bool TDrives::IsMountRefused(const std::string& AFileName) {
  try {
    struct stat st {};
    if (AFileName.empty() || ::stat(AFileName.c_str(), &st) != 0) return true;
    const std::string name = FileNameOf(AFileName);
    if (MountFileSize(AFileName) <= 0) {
      AddOpenNote(AFileName, MountFileSize(AFileName) == 0 ? "the file is empty" : "not a disk image or a block device", true);
      if (OnMessage) OnMessage(TDrivesMessage::Warning, FormatLanguageText(LanguageText(e_Message, 8), name));
      return true;
    }
    for (int32_t i = 0; i < Count(); ++i) {
      if (List[static_cast<size_t>(i)]->Drive != AFileName) continue;
      if (OnMessage)
        OnMessage(TDrivesMessage::Information, FormatLanguageText(LanguageText(e_Message, 15), name));
      if (OnShowMounted) OnShowMounted(i);
      return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

int32_t TDrives::Mount(const std::string& AFileName, bool CanAddToTreeView) {
  TGeneral::TDeviceWork work(General);
  int32_t m = -1;
  try {
    const std::string path = FullPath(AFileName);
    if (IsMountRefused(path)) return -1;

    TDriveInfo r;
    ClearInfo(r);
    r.Drive = path;
    std::string name = FileNameOf(path);
    // Only the program's own image extension, exactly as it writes it, is
    // dropped from the caption.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dsk") == 0) name.resize(name.size() - 4);
    r.DriveLetter = name;
    r.Caption = name;
    r.DriveIcon = StandardIcons.DiskMounted;
    // A device of 4 KiB sectors keeps them: its table and volumes count in them.
    if (const int32_t bps = MountSectorSize(path); bps != 512) r.BytesPerSector = bps;
    r.SectorsCount = MountFileSize(path) / GetBytesPerSector(&r);
    r.DriveTypes = {dtMounted};
    if (CompositeFill.VMCheckDrive) CompositeFill.VMCheckDrive(path, &r);
    r.DriveTypes.Include(CheckIsPhysical(&r, true) ? dtPhysical : dtVolume);
    if (!TakeReaderCaption(Readers, r)) {
      if (!r.VolumeName.empty() && r.Caption.find(r.VolumeName) == std::string::npos)
        r.Caption += " (" + r.VolumeName + ")";
      else if (r.VolumeName.empty())
        r.VolumeName = name;
    }
    if (r.BytesPerSector < 1) r.BytesPerSector = 512;
    SetDefaultInfo(r);
    m = Add(r, false);
    if (m < 0) return -1;

    PDriveInfo rec = Get(m);
    TPhysicalDrive disk;
    bool table = false;
    if (rec->DriveTypes.Has(dtPhysical) && PartitionsInfo && PartitionsInfo->GetPhysicalDrive(rec, disk)) {
      ListDiskPartitions(rec, disk, false);
      table = disk.PartitionStyle != PARTITION_STYLE_RAW && !disk.Volumes.empty();
    }
    // A file in which nothing was recognised is kept (the full analysis still
    // reads every sector) but says so, rather than listing nothing silently.
    bool known = rec->FileSystem != fsUnknown;
    for (int32_t n = m + 1; n < Count() && !known; ++n) known = List[static_cast<size_t>(n)]->FileSystem != fsUnknown;
    if (!known) {
      const std::string unread = UnreadFormatOf(path);
      // A table found whose partitions hold nothing known (blank, or of a
      // file system no reader knows) is not the same as no table at all.
      const std::string n = std::to_string(disk.Volumes.size());
      const std::string none =
          table ? std::string(disk.PartitionStyle == PARTITION_STYLE_GPT ? "a GPT" : "a partition table") +
                      " was found, but " +
                      (disk.Volumes.size() == 1 ? "its one partition holds no" : "none of its " + n + " partitions holds a") +
                      " file system that was recognised"
                : "no partition table or file system was recognised";
      // A format known but not read is told as it is whatever a search finds.
      if (unread.empty()) AddOpenNote(path, none, true, TNoteSource::Unrecognised);
      else AddOpenNote(path, unread, true);
    }
    if (CanAddToTreeView && OnAdded) {
      for (int32_t n = m + 1; n < Count(); ++n) OnAdded(n);
      OnAdded(m);
    }
  } catch (const std::exception& e) {
    // The drive may be listed already: what was not looked at is told.
    AddOpenNote(FullPath(AFileName), "opening stopped: " + WhyStopped(e), true);
  }
  return m;
}

bool TDrives::Mount(const std::vector<std::string>& AFileNames) {
  TGeneral::TDeviceWork work(General);
  bool result = false;
  try {
    const int32_t before = Count();
    for (const std::string& f : AFileNames)
      if (Mount(f, true) >= 0) result = true;
    std::vector<int32_t> added;
    for (int32_t n = before; n < Count(); ++n) added.push_back(n);
    if (!added.empty()) DetectComposites(added, true);
  } catch (const std::exception& e) {
    // Each file's own opening told its own; what is left is the search
    // across them.
    for (const std::string& f : AFileNames) AddOpenNote(FullPath(f), CompositeSearchStopped(e), true);
  }
  return result;
}

bool TDrives::DetectComposites(const std::vector<int32_t>& AAdded, bool CanAddToTreeView) {
  try {
    if (AAdded.empty()) return false;
    const TCompositeFill& c = CompositeFill;
    bool found = false;
    for (const TCompositeProbe* probe : {&c.XRaidHasServiceInfo, &c.WSSHasServiceInfo, &c.LVMHasServiceInfo,
                                         &c.ZFSHasServiceInfo, &c.RaidHasServiceInfo})
      if (!found && *probe && (*probe)(AAdded)) found = true;
    if (!found) return false;

    IsUpdating = true;
    try {
      std::vector<TKeptSet> kept;
      for (int32_t i = 0; i < Count(); ++i) {
        const TDriveInfo& d = *List[static_cast<size_t>(i)];
        if (d.ReceivedType != rtAutodetected || !IsRaidPhysical(i)) continue;
        TKeptSet k{MembersOf(*this, d.DefaultRaidInfo), d.DefaultRaidInfo, {}};
        for (int32_t v : d.Volumes)
          if (const TDriveInfo* x = Get(v); x && (IsFound(v) || IsVirtual(v))) k.Added.push_back(*x);
        if (!k.Added.empty()) kept.push_back(std::move(k));
      }
      if (c.RaidAutodetectClear) c.RaidAutodetectClear(*this, true);
      if (c.RaidAutodetectClearDrives) c.RaidAutodetectClearDrives(*this, true);
      CacheDriveSectors(*this);
      for (const TCompositeFillStep* step : {&c.XRaid, &c.WSS, &c.ZFS, &c.RaidAutodetect, &c.LVM, &c.VM})
        if (*step) (*step)(*this, CanAddToTreeView);
      KeepAddedVolumes(*this, kept, CanAddToTreeView);
    } catch (const std::exception& e) {
      // The sets, pools and groups found so far stay; the files the search
      // started from say that it did not finish.
      NoteCompositeSearchStopped(AAdded, e);
    }
    ClearDriveRAMs();
    IsUpdating = false;
    NoteComposites();
    return true;
  } catch (const std::exception& e) {
    IsUpdating = false;
    ClearDriveRAMs();
    NoteCompositeSearchStopped(AAdded, e);
  }
  return false;
}

void TDrives::NoteCompositeSearchStopped(const std::vector<int32_t>& AAdded, const std::exception& e) {
  for (int32_t n : AAdded)
    if (const PDriveInfo d = Get(n))
      AddOpenNote(d->Drive, CompositeSearchStopped(e), true);
}

std::vector<int32_t> TDrives::CompositeMembers() const {
  std::vector<int32_t> out;
  try {
    std::vector<bool> member(static_cast<size_t>(Count()), false);
    auto mark = [&](int32_t n) {
      if (n >= 0 && n < Count()) member[static_cast<size_t>(n)] = true;
    };
    // A member found on a disk at an offset inside one of the disk's
    // volumes (an md superblock in a partition) is that volume: the disk's
    // other volumes are not the set's.
    auto markDisks = [&](const TRaidDisks& disks) {
      for (const TRaidDisk& d : disks) {
        if (d.IsParentDrive) continue;
        int32_t n = d.DriveNumber;
        if (const TDriveInfo* disk = Get(n); disk && d.Offset > 0) {
          const int64_t bps = std::max<int64_t>(disk->BytesPerSector, 1);
          for (int32_t v : disk->Volumes)
            if (const TDriveInfo* vol = Get(v);
                vol && vol->SectorsCount > 0 && d.Offset / bps >= vol->FirstSector - disk->FirstSector &&
                d.Offset / bps < vol->FirstSector - disk->FirstSector + vol->SectorsCount) {
              n = v;
              break;
            }
        }
        mark(n);
      }
    };
    for (int32_t i = 0; i < Count(); ++i) {
      const TDriveInfo& d = *List[static_cast<size_t>(i)];
      if (d.ReceivedType != rtAutodetected) continue;
      markDisks(d.RaidInfo.Disks);
      for (const auto& [n, why] : d.RaidInfo.LeftOut) mark(n);
      for (const TWSSSegment& s : d.WSSInfo.Segments) markDisks(s.Raid.Disks);
      for (const TLVMSegment& s : d.LVMInfo.Segments) {
        mark(s.Stripe.DriveNumber);
        markDisks(s.Raid.Disks);
        for (const auto& [n, why] : s.Raid.LeftOut) mark(n);
      }
      if (const auto& members = Readers[d.FileSystem].MemberDrives)
        for (int32_t n : members(d)) mark(n);
    }
    // A disk whose volumes are members, or hold nothing recognised (a BIOS
    // boot or swap partition beside them), is one too: its other sectors are
    // its table and the sets' metadata. A disk with a file system of its own
    // beside a member (a /boot beside a physical volume) is not: that volume
    // is listed from the disk, the member's through its composite.
    for (int32_t i = 0; i < Count(); ++i) {
      if (member[static_cast<size_t>(i)]) continue;
      bool any = false, own = false;
      for (int32_t v : List[static_cast<size_t>(i)]->Volumes) {
        if (v < 0 || v >= Count()) continue;
        // The sets a disk's members make are listed among its volumes too;
        // they are the set's, not the disk's own.
        const TDriveInfo& vol = *List[static_cast<size_t>(v)];
        if (member[static_cast<size_t>(v)]) any = true;
        else if (vol.ReceivedType != rtAutodetected && vol.FileSystem != fsUnknown) own = true;
      }
      if (any && !own) member[static_cast<size_t>(i)] = true;
    }
    for (int32_t i = 0; i < Count(); ++i)
      if (member[static_cast<size_t>(i)]) out.push_back(i);
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

void TDrives::NoteComposites() {
  try {
    // The composites of an earlier detection may have been replaced.
    OpenNotes.erase(std::remove_if(OpenNotes.begin(), OpenNotes.end(),
                                   [](const TOpenNote& x) { return x.Source == TNoteSource::Composite; }),
                    OpenNotes.end());
    // A member was recognised after all: as part of its set. What its own
    // first sectors seemed to hold alone (a set's volume that reaches past
    // the member's end) was never a volume of its own.
    for (int32_t n : CompositeMembers()) {
      const std::string& drive = List[static_cast<size_t>(n)]->Drive;
      OpenNotes.erase(std::remove_if(OpenNotes.begin(), OpenNotes.end(),
                                     [&](const TOpenNote& x) {
                                       return x.Drive == drive &&
                                              (x.Source == TNoteSource::Mount || x.Source == TNoteSource::Reader ||
                                               x.Source == TNoteSource::Unrecognised);
                                     }),
                      OpenNotes.end());
    }
    auto holdsFileSystem = [&](const TDriveInfo& d) {
      if (d.FileSystem != fsUnknown) return true;
      for (const std::vector<int32_t>* list : {&d.Volumes, &d.SubDrives})
        for (int32_t v : *list)
          if (const TDriveInfo* x = Get(v); x && x->FileSystem != fsUnknown) return true;
      return false;
    };
    for (int32_t i = 0; i < Count(); ++i) {
      const TDriveInfo& d = *List[static_cast<size_t>(i)];
      if (d.ReceivedType != rtAutodetected) continue;
      if (d.DriveTypes.Has(dtLVM)) {
        for (const TLVMSegment& s : d.LVMInfo.Segments)
          for (const auto& [n, why] : s.Raid.LeftOut)
            AddOpenNote(d.Drive, why, s.Raid.Status == rsBroken, TNoteSource::Composite);
        // A striped segment is RAID 0 over its physical volumes: one of them
        // absent leaves holes in every row, as a linear piece absent does.
        auto stripeMissing = [&](const TLVMSegment& s) {
          return s.Raid.RaidType == rt0 && std::any_of(s.Raid.Disks.begin(), s.Raid.Disks.end(), [&](const TRaidDisk& m) {
                   return m.DriveNumber < 0 || m.DriveNumber >= Count();
                 });
        };
        // A physical volume shorter than the extents the group gives this
        // logical volume on it (a copy cut short): what lies past its end
        // is unreadable, and the member is named with where it ends.
        std::vector<int32_t> told;
        for (const TLVMSegment& s : d.LVMInfo.Segments) {
          if (!s.Raid.Disks.empty()) {
            for (const auto& [n, why] : TRaid::ShortMembers(s.Raid))
              if (std::find(told.begin(), told.end(), n) == told.end()) {
                told.push_back(n);
                AddOpenNote(d.Drive, why, true, TNoteSource::Composite);
              }
            continue;
          }
          const int32_t n = s.Stripe.DriveNumber;
          if (n < 0 || n >= Count() || s.Size <= 0 || s.Stripe.StartingSector < 0 ||
              s.Stripe.StartingSector > INT64_MAX / 1024 - s.Size || std::find(told.begin(), told.end(), n) != told.end())
            continue;
          const PDriveInfo m = Get(n);
          const int32_t bps = memberread::BytesPerSector(this, m);
          const int64_t has = memberread::DiskSectors(m, bps);
          const int64_t needs = ((s.Stripe.StartingSector + s.Size) * 512 + bps - 1) / bps;
          if (has <= 0 || has >= needs) continue;
          told.push_back(n);
          AddOpenNote(d.Drive,
                      (m->Drive.empty() ? m->Caption : m->Drive) + " ends at sector " + std::to_string(has) +
                          ", where this logical volume's extents on it reach sector " + std::to_string(needs) +
                          ": what lies past its end is unreadable",
                      true, TNoteSource::Composite);
        }
        for (const TLVMSegment& s : d.LVMInfo.Segments)
          if ((s.Stripe.DriveNumber < 0 && s.Raid.Disks.empty() && s.Thin.DriveNumber < 0) || stripeMissing(s)) {
            AddOpenNote(d.Drive,
                        "a physical volume this logical volume lies on is missing: what lies there is unreadable",
                        true, TNoteSource::Composite);
            break;
          }
      } else if (d.DriveTypes.Has(dtRaidZ)) {
        if (const auto& missing = Readers[d.FileSystem].MissingMembers)
          for (const std::string& text : missing(d))
            AddOpenNote(d.Drive.empty() ? d.Caption : d.Drive, text, true, TNoteSource::Composite);
      } else if (d.DriveTypes.Has(dtXRaid) && d.RaidInfo.Disks.size() == 1 && !holdsFileSystem(d)) {
        // An XRaid set reads as the XOR of its members: one member alone
        // is read as it is, and holds no volume unless the set had one
        // member only. The others are not among the drives.
        AddOpenNote(d.Drive.empty() ? d.Caption : d.Drive,
                    "one XRaid member alone: the set's bytes are the XOR of all its members, the others are not "
                    "here, and no file system was recognised in this one",
                    true, TNoteSource::Composite);
      } else if (d.DriveTypes.Has(dtRaid) || d.DriveTypes.Has(dtXRaid)) {
        for (const auto& [n, why] : d.RaidInfo.LeftOut) AddOpenNote(d.Drive, why, true, TNoteSource::Composite);
        for (const auto& [n, why] : TRaid::ShortMembers(d.RaidInfo)) AddOpenNote(d.Drive, why, true, TNoteSource::Composite);
        int64_t missing = 0;
        for (const TRaidDisk& m : d.RaidInfo.Disks)
          if (!m.IsParentDrive && (m.DriveNumber < 0 || m.DriveNumber >= Count())) ++missing;
        if (missing > 0)
          AddOpenNote(d.Drive, std::to_string(missing) + " of " + std::to_string(d.RaidInfo.Disks.size()) +
                                   " members are missing" +
                                   (d.RaidInfo.Status == rsBroken ? ": the set cannot be rebuilt, what they held "
                                                                    "is unreadable"
                                                                  : ""),
                      true, TNoteSource::Composite);
      }
    }
  } catch (const std::exception&) {
  }
}

void TDrives::AddOpenNote(const std::string& ADrive, const std::string& AText, bool AProblem, TNoteSource ASource) {
  try {
    for (const TOpenNote& n : OpenNotes)
      if (n.Drive == ADrive && n.Text == AText) return;
    if (OpenNotes.size() < kMaxOpenNotes) OpenNotes.push_back({ADrive, AText, AProblem, ASource});
  } catch (const std::exception&) {
  }
}

void TDrives::DropOpenNotes(const std::string& ADrive, TNoteSource ASource) {
  OpenNotes.erase(std::remove_if(OpenNotes.begin(), OpenNotes.end(),
                                 [&](const TOpenNote& x) { return x.Drive == ADrive && x.Source == ASource; }),
                  OpenNotes.end());
}

std::vector<std::string> TDrives::OpenNotesOf(const std::string& ADrive) const {
  std::vector<std::string> out;
  for (const TOpenNote& n : OpenNotes)
    if (n.Drive == ADrive) out.push_back(n.Text);
  return out;
}
