/*
 * Holds the program's list of drives and answers what the rest asks about them. A drive is named
 * by its position in List, so removing one shifts all later numbers; DeleteOne therefore corrects
 * each stored number, in partition lists, composite members and the pending work, before the
 * record is erased. Knowledge of single file systems is reached through the callbacks in Readers,
 * which may be unset and are tested before use. Beside the list stand an index from parent cluster
 * to files for each drive, a small cache of sectors read in advance, and the captions shown for
 * drives. Many methods catch exceptions and return an empty or neutral answer.
 */
#include "engine/e_uDrives.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"

// May be null: SectorSizeOf and the static methods that need the readers test it first.
TDrives* Drives = nullptr;

// The record's own size wins; failing that the registry works it out, and 512 is used when there
// is no registry.
int32_t SectorSizeOf(const TDriveInfo* d) {
  if (d && d->BytesPerSector > 0) return d->BytesPerSector;
  return Drives ? Drives->GetBytesPerSector(d) : 512;
}

namespace {

// Drops references equal to n from a list of drive numbers and lowers the
// ones above it: the list as it reads after drive n has gone.
void RenumberList(std::vector<int32_t>& numbers, int32_t n) {
  // Compacts in place, with out trailing the read position: {1, 3, 5} after the removal of 3
  // becomes {1, 4}.
  size_t out = 0;
  for (int32_t v : numbers) {
    if (v == n) continue;
    numbers[out++] = v > n ? v - 1 : v;
  }
  numbers.resize(out);
}

// A member reference for the removal of drive n; true when it named n.
bool RenumberMember(int32_t& member, int32_t n) {
  // -1 marks a member whose drive is gone. It stays -1 in later removals, because drive numbers
  // start at 0 and -1 is never above one.
  if (member == n) {
    member = -1;
    return true;
  }
  if (member > n) --member;
  return false;
}

bool RenumberDisks(TRaidDisks& disks, int32_t n) {
  bool hit = false;
  // |= evaluates its right side even when hit is already true, so the disks after the first match
  // are renumbered too.
  for (TRaidDisk& d : disks) hit |= RenumberMember(d.DriveNumber, n);
  return hit;
}

// True for an empty list as well, so a set that lists no disks counts as having none left.
bool NoMembers(const TRaidDisks& disks) {
  return std::all_of(disks.begin(), disks.end(),
                     [](const TRaidDisk& d) { return d.DriveNumber == -1; });
}

void AddOnce(std::vector<int32_t>& list, int32_t v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// The list

int32_t TDrives::Add(const TDriveInfo& ADrive, bool CanAddToTreeView) {
  // The list takes its own copy and the new drive goes to the end, so existing numbers do not
  // move. Returns the new number, or -1 when the record could not be stored.
  int32_t n = -1;
  try {
    auto rec = std::make_unique<TDriveInfo>(ADrive);
    rec->Id = FNextId++;
    // A record that names no picture has 0, the "up" picture of the icon
    // list: it gets the standard one of its kind.
    if (rec->DriveIcon == 0) {
      // Removable is tested before mounted, so a drive with both types gets the removable picture.
      // When the icon list has no such picture the record keeps 0.
      const TDriveTypes t = rec->DriveTypes;
      const int32_t kind = t.Has(dtRemovable) ? StandardIcons.DiskRemovable
                           : t.Has(dtMounted) ? StandardIcons.DiskMounted
                                              : StandardIcons.DiskNormal;
      if (kind > 0) rec->DriveIcon = kind;
    }
    List.push_back(std::move(rec));
    n = Count() - 1;
  } catch (const std::exception&) {
    return -1;
  }
  // Guarded apart from the insertion: by now the drive is in the list, and a handler that throws
  // must not turn its number into -1.
  try {
    ApplicationProcessMessages(false);
    if (CanAddToTreeView && OnAdded) OnAdded(n);
  } catch (const std::exception&) {
  }
  return n;
}

// Compares addresses, not contents, so a copy of a listed record gives -1.
int32_t TDrives::IndexOf(const TDriveInfo* info) const {
  if (!info) return -1;
  for (size_t i = 0; i < List.size(); ++i)
    if (List[i].get() == info) return static_cast<int32_t>(i);
  return -1;
}

void TDrives::ClearInfo(TDriveInfo& aDrive) {
  // Id names the record for caches; a reset record is still the same record.
  const uint64_t id = aDrive.Id;
  aDrive = TDriveInfo{};
  aDrive.Id = id;
  // -1 says the free space is unknown, which differs from a volume with none.
  aDrive.aFreeSize = -1;
  aDrive.CanBeAnalysed = true;
}

// Makes a fresh, unanalysed drive from Source, built on its Default fields rather than the current
// ones, so changes made to the current values since the defaults were stored are not carried over.
void TDrives::CopyInfo(const TDriveInfo& Source, TDriveInfo& Dest) const {
  try {
    Dest = Source;
    Dest.Id = 0;  // a new drive: the registry gives it its own identity
    Dest.Analysed = aiNone;
    Dest.FullAnalysed = aiNone;
    Dest.FileSystem = Source.DefaultSystem;
    Dest.FirstSector = Source.DefaultFirstSector;
    Dest.BytesPerSector = static_cast<int32_t>(Source.DefaultBytesPerSector);
    Dest.SectorsCount = Source.DefaultSectorsCount;
    const TFileSystemReader& r = Readers[Dest.DefaultSystem];
    // Comes after BytesPerSector has been reset, because that value is passed along with the
    // cluster size.
    if (r.SetSectorsPerCluster) r.SetSectorsPerCluster(Dest, Source.DefaultSectorsPerCluster, Dest.BytesPerSector);
    // These lists refer to the files and drive numbers of the source and mean nothing for the
    // copy.
    Dest.ParentClusters.clear();
    Dest.FileFirstClusters.clear();
    Dest.SubDrives.clear();
  } catch (const std::exception&) {
  }
}

void TDrives::CopySystemsInfo(const TDriveInfo& Source, TDriveInfo& Dest) {
  // Copied aside first: running out of memory half way leaves Dest whole as
  // it was (the caller hears of the throw) instead of half one volume's and
  // half another's.
  TDriveInfo copied;
  // Each file system's record type brings its own Copy and Move, so a new one needs no change
  // here. Every copy must have succeeded before the first Move touches Dest.
  for (const TFileSystemRecord* f : FileSystemRecords()) f->Copy(Source, copied);
  for (const TFileSystemRecord* f : FileSystemRecords()) f->Move(copied, Dest);
}

// Copies only the records of file systems that can span devices, straight into Dest; its other
// records stay as they are.
void TDrives::CopyDeviceRecords(const TDriveInfo& Source, TDriveInfo& Dest) {
  for (const TFileSystemRecord* f : FileSystemRecords())
    if (f->SpansDevices) f->Copy(Source, Dest);
}

// Empties the list in one go, without the notices and renumbering of Delete. FNextId is not reset,
// so the identities given before are not handed out again.
void TDrives::Clear() {
  List.clear();
  UnallocatedCount = 0;
  VirtualPartitionsCount = 0;
  PhysicalRaidsCount = 0;
  PhysicalJbodsCount = 0;
  if (General) General->CloseReadSectorInfo();
  FAllPhysicalDrivesByVolume.clear();
}

void TDrives::Delete(int32_t Number) { Delete(std::vector<int32_t>{Number}); }

// Numbers are meant as they stand before the call. For {2, 5}, removing 2 turns the waiting 5 into
// 4, which is then the same drive. A number given twice is dropped from the work once its drive
// has gone.
void TDrives::Delete(const std::vector<int32_t>& Numbers) {
  try {
    std::vector<int32_t> work = Numbers;
    // Composites that lost a member during this call and wait for the question whether they should
    // go too; it is shared by all passes.
    std::vector<int32_t> updated;
    // Each pass removes at least the drive it takes out of the work list or
    // drops a wrong number, so the loop ends.
    while (!work.empty()) {
      const int32_t n = work.front();
      work.erase(work.begin());
      DeleteOne(n, work, updated);
    }
  } catch (const std::exception&) {
  }
}

// Removes one drive in a fixed order: queue what goes with it, correct the stored numbers, notify
// while the record still exists, erase, then look for composites left without members. Everything
// before the erase uses old positions for the drives in List.
void TDrives::DeleteOne(int32_t N, std::vector<int32_t>& work, std::vector<int32_t>& updated) {
  if (IsWrongNumber(N)) return;
  TDriveInfo& d = *List[static_cast<size_t>(N)];
  // Kept aside because the record is cleared and destroyed before the question is asked below.
  const bool wasSubDrive = d.IsSubDrive;

  // What goes with it: a disk's partitions, then the found partitions that
  // have none of their own, all ahead of the rest of the work.
  std::vector<int32_t> front;
  // Walking backwards and inserting at the front keeps the original order: {4, 6, 7} is built as
  // 7, then 6 7, then 4 6 7. A partition with partitions of its own is left out and stays in the
  // list.
  for (auto it = d.SubDrives.rbegin(); it != d.SubDrives.rend(); ++it)
    if (!IsWrongNumber(*it) && *it != N && !HasSubDrives(*it)) front.insert(front.begin(), *it);
  if (d.DriveTypes.Has(dtPhysical))
    for (int32_t v : d.Volumes) front.push_back(v);
  work.insert(work.begin(), front.begin(), front.end());

  // Must follow the insertion above, so the numbers just queued are shifted as well. Removing disk
  // 0 with volumes 1 and 2 leaves 0 and 1 to do.
  RenumberList(work, N);
  RenumberList(updated, N);
  // Recorded as the number was at the moment of its removal; CloseDisks replays the list in the
  // same order.
  if (FRemoved) FRemoved->push_back(N);

  if (Files) Files->Clear(N, true);

  // The group is worked out here because the predicates need the record to be in the list still.
  if (OnDeleteRootGroupNode) {
    int32_t node = 0;
    if (IsFound(N)) node = -6;
    else if (IsMounted(N)) node = -7;
    else if (IsRaidVolume(N)) node = -8;
    else if (IsRaidPhysical(N)) node = -5;
    if (node != 0) OnDeleteRootGroupNode(node);
  }
  if (OnBeforeDeleted) OnBeforeDeleted(N);

  // Record N is skipped since its own lists vanish with it, and its partitions are already queued.
  for (int32_t i = 0; i < Count(); ++i) {
    if (i == N) continue;
    RenumberList(List[static_cast<size_t>(i)]->Volumes, N);
    RenumberList(List[static_cast<size_t>(i)]->SubDrives, N);
  }
  if (PartRecInfo.MainDrive == N) PartRecInfo.MainDrive = -1;
  else if (PartRecInfo.MainDrive > N) --PartRecInfo.MainDrive;
  RenumberList(PartRecInfo.Volumes, N);
  if (Current == N) Current = -1;
  else if (Current > N) --Current;

  // Runs before the erase but after updated was renumbered. A keeper therefore sees old positions
  // in List yet must add numbers as they will read after the removal: with N = 2, the composite at
  // 5 is added as 4.
  NotifyKeepers(N, updated);

  ClearInfo(d);
  // Destroys the record, so d must not be used from here on.
  List.erase(List.begin() + N);
  if (General) General->CloseReadSectorInfo();

  // Partitions found on another drive go without this notice; OnBeforeDeleted has been called for
  // them all the same.
  if (!wasSubDrive && OnDeleted) OnDeleted(N);

  // Deletes the first waiting composite that may go. One is enough, because the recursive call
  // ends with the same search under the new numbers. Its entry is taken out first so it is not met
  // again, and composites that must stay remain in updated for later passes.
  for (int32_t i = 0; i < Count(); ++i) {
    auto it = std::find(updated.begin(), updated.end(), i);
    if (it == updated.end() || !KeeperAllows(i)) continue;
    updated.erase(it);
    DeleteOne(i, work, updated);
    break;
  }
}

// Lets each owner of composite layouts correct the drive numbers it stores. An installed hook
// replaces the built-in method, and each call is guarded alone, so one that throws does not keep
// the others from renumbering.
void TDrives::NotifyKeepers(int32_t N, std::vector<int32_t>& updated) {
  auto call = [&](const TDriveNumberKeeper& k, void (TDrives::*own)(int32_t, std::vector<int32_t>&)) {
    try {
      if (k.DriveDeleted) k.DriveDeleted(N, updated);
      else if (own) (this->*own)(N, updated);
    } catch (const std::exception&) {
    }
  };
  call(Keepers.WSS, &TDrives::WSSDriveDeleted);
  call(Keepers.LVM, &TDrives::LVMDriveDeleted);
  call(Keepers.Raid, &TDrives::RaidDriveDeleted);
  for (size_t i = 1; i < FileSystemCount(); ++i) {
    const TFileSystem f = static_cast<TFileSystem>(i);
    // Only the kind that heads its family is called, so kinds of one family, such as FAT12/16/32,
    // do not renumber the same data several times.
    if (FileSystemFacts(f).Family == f) call({Readers[f].DriveDeleted, nullptr}, nullptr);
  }
}

// One owner saying yes is enough. The built-in answers are yes once no member is left.
bool TDrives::KeeperAllows(int32_t D) {
  const TDriveInfo* d = Get(D);
  if (!d) return false;
  auto ask = [&](const TDriveNumberKeeper& k, bool (TDrives::*own)(int32_t) const) {
    try {
      if (k.CanDriveBeDeleted) return k.CanDriveBeDeleted(D);
      return own ? (this->*own)(D) : false;
    } catch (const std::exception&) {
      // A failed question counts as a refusal, so the drive is kept.
      return false;
    }
  };
  if (IsWSS(d) && ask(Keepers.WSS, &TDrives::WSSCanDriveBeDeleted)) return true;
  if (IsLVM(d) && ask(Keepers.LVM, &TDrives::LVMCanDriveBeDeleted)) return true;
  if (IsRaid(d) && ask(Keepers.Raid, &TDrives::RaidCanDriveBeDeleted)) return true;
  // There is no built-in method behind this one: a file system without the callback refuses.
  if (ask({nullptr, Readers[d->FileSystem].CanDriveBeDeleted}, nullptr)) return true;
  return false;
}

// The numbers are gathered first because Delete changes the very SubDrives list being walked.
// Partitions that have partitions of their own are not removed.
void TDrives::DeleteSubdrives(int32_t ADriveNumber) {
  const TDriveInfo* d = Get(ADriveNumber);
  if (!d) return;
  std::vector<int32_t> numbers;
  for (auto it = d->SubDrives.rbegin(); it != d->SubDrives.rend(); ++it)
    if (!IsWrongNumber(*it) && !HasSubDrives(*it)) numbers.push_back(*it);
  if (!numbers.empty()) Delete(numbers);
}

// Closes the drives from the last entry to the first and rewrites the entries still waiting as
// numbers shift, so DriveNumbers is changed for the caller too.
void TDrives::CloseDisks(std::vector<int32_t>& DriveNumbers) {
  if (DriveNumbers.empty()) return;
  try {
    std::string text;
    if (DriveNumbers.size() == 1) {
      const TDriveInfo* d = Get(DriveNumbers[0]);
      text = FormatLanguageText(LanguageText(e_Message, 11), d ? d->Caption : std::string());
    } else {
      text = LanguageText(e_Message, 12);
    }
    // Without a handler the closing goes ahead; a refusal or an exception while asking leaves
    // every drive open.
    if (OnConfirm && !OnConfirm(text)) return;
  } catch (const std::exception&) {
    return;
  }
  IsUpdating = true;
  try {
    for (size_t i = DriveNumbers.size(); i-- > 0;) {
      const int32_t n = DriveNumbers[i];
      const TDriveInfo* d = Get(n);
      if (!d) continue;
      // The probed disk is dropped from FPhysicalDrives before Delete, which destroys the record
      // whose name is needed to find it.
      if (IsMounted(d) && IsPhysical(d)) {
        for (size_t p = FPhysicalDrives.size(); p-- > 0;)
          if (FPhysicalDrives[p].Drive == d->Drive) {
            FPhysicalDrives.erase(FPhysicalDrives.begin() + static_cast<std::ptrdiff_t>(p));
            break;
          }
      }
      // A disk takes its partitions with it, so the earlier numbers are
      // renumbered for every drive that went, not only for n.
      std::vector<int32_t> removed;
      // FRemoved points at a local list, so it must be null again before that list goes out of
      // scope; the catch below does the same for a throw.
      FRemoved = &removed;
      Delete(n);
      FRemoved = nullptr;
      // Closing disk 4 with partition 5 records 4 and 4, because the partition had moved down by
      // then. A waiting 6 goes to 5 and then to 4; a waiting 5 goes to 4 and then to -1, and is
      // skipped.
      for (int32_t gone : removed)
        for (size_t j = 0; j < i; ++j) {
          int32_t& v = DriveNumbers[j];
          if (v == gone) v = -1;
          else if (v > gone) --v;
        }
    }
  } catch (const std::exception&) {
    FRemoved = nullptr;
  }
  IsUpdating = false;
  try {
    // Sent after IsUpdating is off again, so a handler that holds back during the closing can
    // catch up. The first number may be -1 if that drive went along with another.
    if (OnDeleted) OnDeleted(DriveNumbers[0]);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Built-in renumbering of composite members

void TDrives::RaidDriveDeleted(int32_t N, std::vector<int32_t>& updated) {
  for (int32_t i = 0; i < Count(); ++i) {
    if (i == N) continue;
    TDriveInfo& d = *List[static_cast<size_t>(i)];
    const bool hit = RenumberDisks(d.RaidInfo.Disks, N);
    // The stored layout the properties window restores must not name a
    // drive that moved.
    RenumberDisks(d.DefaultRaidInfo.Disks, N);
    // Only a hit in the current layout counts. The result is written as it reads after the
    // removal, since the record is still in the list now.
    if (hit) AddOnce(updated, i > N ? i - 1 : i);
  }
}

// As in RaidDriveDeleted, but each segment carries a member list of its own. The drive is reported
// once, however many segments named N.
void TDrives::WSSDriveDeleted(int32_t N, std::vector<int32_t>& updated) {
  for (int32_t i = 0; i < Count(); ++i) {
    if (i == N) continue;
    bool hit = false;
    for (TWSSSegment& s : List[static_cast<size_t>(i)]->WSSInfo.Segments)
      hit |= RenumberDisks(s.Raid.Disks, N);
    if (hit) AddOnce(updated, i > N ? i - 1 : i);
  }
}

void TDrives::LVMDriveDeleted(int32_t N, std::vector<int32_t>& updated) {
  for (int32_t i = 0; i < Count(); ++i) {
    if (i == N) continue;
    bool hit = false;
    // A segment can name drives in three places, its stripe, its RAID members and its thin pool,
    // and all three must be renumbered even when the first already matched.
    for (TLVMSegment& s : List[static_cast<size_t>(i)]->LVMInfo.Segments) {
      hit |= RenumberMember(s.Stripe.DriveNumber, N);
      hit |= RenumberDisks(s.Raid.Disks, N);
      hit |= RenumberMember(s.Thin.DriveNumber, N);
    }
    if (hit) AddOnce(updated, i > N ? i - 1 : i);
  }
}

// A set that still has one member is kept, so it can be shown incomplete; it may go only when
// every entry is -1.
bool TDrives::RaidCanDriveBeDeleted(int32_t n) const {
  const TDriveInfo* d = Get(n);
  return d && NoMembers(d->RaidInfo.Disks);
}

bool TDrives::WSSCanDriveBeDeleted(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d) return false;
  for (const TWSSSegment& s : d->WSSInfo.Segments)
    if (!NoMembers(s.Raid.Disks)) return false;
  return true;
}

// Each segment must have lost all three kinds of reference. A volume without segments passes.
bool TDrives::LVMCanDriveBeDeleted(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d) return false;
  for (const TLVMSegment& s : d->LVMInfo.Segments)
    if (s.Stripe.DriveNumber != -1 || !NoMembers(s.Raid.Disks) || s.Thin.DriveNumber != -1)
      return false;
  return true;
}

// Disks are compared position by position: the same members in another order make another layout.
// The sector size is not compared.
bool TDrives::RaidInfoSame(const TRaidInfo& a, const TRaidInfo& b) {
  if (a.Manufacturer != b.Manufacturer || a.RaidType != b.RaidType ||
      a.BlockOrder != b.BlockOrder || a.BlockSize != b.BlockSize ||
      a.DisksInGroup != b.DisksInGroup || a.Name != b.Name || a.Size != b.Size ||
      a.Disks.size() != b.Disks.size())
    return false;
  for (size_t i = 0; i < a.Disks.size(); ++i)
    if (a.Disks[i].DriveNumber != b.Disks[i].DriveNumber ||
        a.Disks[i].Offset != b.Disks[i].Offset || a.Disks[i].Size != b.Disks[i].Size)
      return false;
  return true;
}

std::string TDrives::RaidTypeName(TRaidType t) {
  switch (t) {
    case rt0: return "RAID 0";
    case rt1: return "RAID 1";
    case rt4: return "RAID 4";
    case rt5: return "RAID 5";
    case rt6: return "RAID 6";
    case rt1e: return "RAID 1E";
    case rt5e: return "RAID 5E";
    case rt5ee: return "RAID 5EE";
    case rt01: return "RAID 0+1";
    case rt10: return "RAID 10";
    case rt50: return "RAID 50";
    case rt60: return "RAID 60";
    case rtRaidz: return "RAID-Z";
    case rtRaidz2: return "RAID-Z2";
    case rtRaidz3: return "RAID-Z3";
    case rtUnraid: return "Unraid";
    case rtUnraidDP: return "Unraid DP";
    case rtJbod: return "JBOD";
    // The same text that GetSystemNameBySystem gives for an unknown file system.
    default: return LanguageText(s_Properties, 4);
  }
}

// ---------------------------------------------------------------------------
// The parent-cluster index

int64_t TDrives::FindParentCluster(const TParentClusters& idx, int64_t Number, size_t& insertPos) {
  // The index is sorted by Number with one entry for each. The result is the entry's position, or
  // -1, and only then is insertPos meaningful: it is where a new entry keeps the order.
  insertPos = 0;
  if (idx.empty()) return -1;
  // The first and last entries first: readers add in rising cluster order,
  // so most new parents land at the end without a bisection.
  if (idx.front().Number == Number) return 0;
  if (Number < idx.front().Number) return -1;
  if (idx.back().Number == Number) return static_cast<int64_t>(idx.size() - 1);
  if (Number > idx.back().Number) {
    insertPos = idx.size();
    return -1;
  }
  // With entries 10, 20 and 30, looking for 25 stops at 30 and gives -1 with insertPos 2.
  auto it = std::lower_bound(idx.begin(), idx.end(), Number,
                             [](const TParentClusterInfo& e, int64_t v) { return e.Number < v; });
  insertPos = static_cast<size_t>(it - idx.begin());
  return (it != idx.end() && it->Number == Number) ? static_cast<int64_t>(insertPos) : -1;
}

// Finds or creates the entry in its sorted place and appends the file. Duplicates are not filtered
// here, so the caller adds a file once.
void TDrives::AddParentCluster(PDriveInfo ADriveInfo, int64_t Number, int64_t FileIndex) {
  if (!ADriveInfo) return;
  auto& idx = ADriveInfo->ParentClusters;
  size_t pos = 0;
  int64_t at = FindParentCluster(idx, Number, pos);
  if (at < 0) {
    idx.insert(idx.begin() + static_cast<std::ptrdiff_t>(pos), TParentClusterInfo{Number, {}});
    at = static_cast<int64_t>(pos);
  }
  idx[static_cast<size_t>(at)].Files.push_back(FileIndex);
}

// Removes the first mention of the file and leaves the entry in place even when its list becomes
// empty; readers of the index skip such entries.
void TDrives::DeleteParentCluster(PDriveInfo ADriveInfo, int64_t Number, int64_t FileIndex) {
  if (!ADriveInfo) return;
  size_t pos = 0;
  const int64_t at = FindParentCluster(ADriveInfo->ParentClusters, Number, pos);
  if (at < 0) return;
  auto& files = ADriveInfo->ParentClusters[static_cast<size_t>(at)].Files;
  auto it = std::find(files.begin(), files.end(), FileIndex);
  if (it != files.end()) files.erase(it);
}

void TDrives::ClearParentClusters(PDriveInfo ADriveInfo) {
  // Swapping with an empty list gives the memory back, which clear() alone would not do.
  if (ADriveInfo) TParentClusters().swap(ADriveInfo->ParentClusters);
}

// Returns a copy, so the caller may change the index while going through it. An empty result
// stands for an unknown cluster as well as for one without files.
std::vector<int64_t> TDrives::GetParentClusters(const TDriveInfo* ADriveInfo, int64_t ANumber) {
  try {
    if (!ADriveInfo) return {};
    size_t pos = 0;
    const int64_t at = FindParentCluster(ADriveInfo->ParentClusters, ANumber, pos);
    if (at < 0) return {};
    return ADriveInfo->ParentClusters[static_cast<size_t>(at)].Files;
  } catch (const std::exception&) {
    return {};
  }
}

// Lists the clusters that still have files, in rising order because the index is sorted.
std::vector<int64_t> TDrives::GetFoundPosParentClusters(const TDriveInfo* ADriveInfo) {
  std::vector<int64_t> out;
  try {
    if (!ADriveInfo) return out;
    for (const TParentClusterInfo& e : ADriveInfo->ParentClusters)
      if (!e.Files.empty()) out.push_back(e.Number);
  } catch (const std::exception&) {
  }
  return out;
}

// Closes the gap in file numbering after a run of files was removed, over the indexes of all
// drives. With aFileNumber 10 and Count 3, last is 12: file 13 becomes 10 and file 9 stays.
// Entries naming 10 to 12 are not touched, so they have to be taken out separately.
void TDrives::MoveParentClusters(int64_t aFileNumber, int32_t Count) {
  if (Count <= 0) return;
  const int64_t last = aFileNumber + Count - 1;
  for (auto& d : List)
    for (TParentClusterInfo& e : d->ParentClusters)
      for (int64_t& f : e.Files)
        if (f > last) f -= Count;
}

// Adds the source's parents and files to the destination and leaves the source as it is. Merging a
// drive with itself is refused, as inserting would invalidate the list being walked.
void TDrives::MergeParentClusters(int32_t SourceNumber, int32_t DestNumber) {
  PDriveInfo src = Get(SourceNumber);
  PDriveInfo dst = Get(DestNumber);
  if (!src || !dst || src == dst) return;
  try {
    for (const TParentClusterInfo& e : src->ParentClusters) {
      if (e.Files.empty()) continue;
      size_t pos = 0;
      int64_t at = FindParentCluster(dst->ParentClusters, e.Number, pos);
      if (at < 0) {
        dst->ParentClusters.insert(dst->ParentClusters.begin() + static_cast<std::ptrdiff_t>(pos),
                                   TParentClusterInfo{e.Number, {}});
        at = static_cast<int64_t>(pos);
      }
      auto& files = dst->ParentClusters[static_cast<size_t>(at)].Files;
      // A file already listed under the parent is not added again, so merging the same source
      // twice changes nothing the second time.
      for (int64_t f : e.Files)
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
    }
  } catch (const std::exception& e) {
    // Files whose parent did not reach the drive's index are not shown
    // under it: the drive's record says the list is short.
    NoteListingStopped(this, dst, e);
  }
}

// ---------------------------------------------------------------------------
// The sector cache

bool TDrives::GetDriveRAM(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                          void* buffer, uint32_t bytesPerSector) const {
  for (const TDriveRAM& r : FDriveRAMs) {
    if (r.Drive != drive) continue;
    // The whole request must lie inside one cached block; pieces are not joined. For a block of
    // sectors 0 to 15, a request for 2 sectors at 15 fails, since 17 > 16.
    if (r.StartingSector > startingSector ||
        startingSector + sectorCount > r.StartingSector + r.SectorCount)
      continue;
    // The offset is counted in the caller's sector size, which must be the one the block was read
    // with.
    const uint64_t off = static_cast<uint64_t>(startingSector - r.StartingSector) * bytesPerSector;
    const uint64_t len = static_cast<uint64_t>(sectorCount) * bytesPerSector;
    if (r.Data.size() < off + len) continue;
    std::memcpy(buffer, r.Data.data() + off, len);
    return true;
  }
  return false;
}

void TDrives::AddDriveRAM(const std::string& drive, int32_t bytesPerSector, int64_t sectorCount,
                          int64_t startingSector) {
  if (bytesPerSector <= 0 || sectorCount <= 0) return;
  for (const TDriveRAM& r : FDriveRAMs)
    if (r.Drive == drive && startingSector >= r.StartingSector &&
        startingSector <= r.StartingSector + r.SectorCount)
      return;
  const int64_t bytes = sectorCount * bytesPerSector;
  // A block of more than 1 GiB is not cached.
  if (bytes > 0x40000000) return;
  try {
    TDriveRAM r;
    r.Drive = drive;
    r.StartingSector = startingSector;
    r.SectorCount = sectorCount;
    r.Data.resize(static_cast<size_t>(bytes));
    if (!General) return;
    // The raw read: the cache must not answer its own filling.
    const int got = General->ReadDeviceSectors(drive, startingSector, sectorCount, r.Data.data(),
                                               bytesPerSector);
    // A short read is thrown away, so a cached block holds its full length.
    if (got != bytes) return;
    FDriveRAMs.push_back(std::move(r));
  } catch (const std::exception&) {
  }
}

// Caches both ends of the disk and of each of its partitions. A disk of 1000 sectors gets 0 to 15
// and 744 to 999; areas of 16 sectors or fewer are not cached, and those of up to 256 only at the
// start.
void TDrives::AddPhysicalDriveRAMs(const TPhysicalDrive& disk) {
  if (disk.BytesPerSector <= 0) return;
  const int64_t n = disk.DiskSize / disk.BytesPerSector;
  if (n > 16) AddDriveRAM(disk.Drive, disk.BytesPerSector, 16, 0);
  if (n > 256) AddDriveRAM(disk.Drive, disk.BytesPerSector, 256, n - 256);
  for (const TVolume& v : disk.Volumes) {
    const auto start = static_cast<int64_t>(v.StartingSector);
    const auto count = static_cast<int64_t>(v.SectorCount);
    if (count > 16) AddDriveRAM(disk.Drive, disk.BytesPerSector, 16, start);
    if (count > 256) AddDriveRAM(disk.Drive, disk.BytesPerSector, 256, start + count - 256);
  }
}

// The same two ends for one drive record, shifted by FirstSector because the cache counts sectors
// from the start of the device.
void TDrives::AddDriveInfoRAMs(const TDriveInfo& info) {
  const int32_t bps = GetBytesPerSector(&info);
  if (info.SectorsCount > 16) AddDriveRAM(info.Drive, bps, 16, info.FirstSector);
  if (info.SectorsCount > 256)
    AddDriveRAM(info.Drive, bps, 256, info.FirstSector + info.SectorsCount - 256);
}

// ---------------------------------------------------------------------------
// Predicates and sizes

bool TDrives::IsReally(const TDriveInfo* d) {
  // True only for a drive the machine itself has: partitions found by a search, composites,
  // mounted images and virtual drives are ruled out.
  if (!d || d->IsSubDrive) return false;
  for (TDriveType t : {dtRaid, dtXRaid, dtRaidZ, dtFound, dtMounted, dtVirtual})
    if (d->DriveTypes.Has(t)) return false;
  return true;
}

bool TDrives::IsEmpty(int32_t n) const {
  const TDriveInfo* d = Get(n);
  // Answers two cases at once: a drive that does not exist is empty, one with entries in its
  // parent index is not.
  if (!d || !d->ParentClusters.empty()) return !d;
  const TFileSystemReader& r = Readers[d->FileSystem];
  // Files can also wait in the reader, not yet in the index; without such a callback the drive is
  // empty.
  return !(r.HoldsWaitingFiles && r.HoldsWaitingFiles(*d));
}

bool TDrives::HasSubDrives(int32_t n) const {
  const TDriveInfo* d = Get(n);
  return d && !d->SubDrives.empty();
}

bool TDrives::IsParentDriveForSubDrive(int32_t ParentDrive, int32_t SubDrive) const {
  const TDriveInfo* p = Get(ParentDrive);
  if (!p || IsWrongNumber(SubDrive)) return false;
  return std::find(p->SubDrives.begin(), p->SubDrives.end(), SubDrive) != p->SubDrives.end();
}

bool TDrives::NeedsFullDiskAccess(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d || !d->DriveTypes.Has(dtNeedsAccess)) return false;
  try {
    // Opens the device afresh at each call, so access granted since the drive was listed is
    // noticed although its type still carries the mark.
    return IsFullDiskAccessDenied(General ? General->DeviceMap.PathOf(d->Drive) : std::string());
  } catch (const std::exception&) {
    return false;
  }
}

bool TDrives::HaveBlocks(TFileSystem f) { return FileSystemFacts(f).HasBlocks; }

bool TDrives::HasRaidInfo(const TDriveInfo* ADriveInfo, bool& ACanEdit) {
  if (!ADriveInfo) return false;
  if (ADriveInfo->DriveTypes.Has(dtRaid)) {
    // A RAID-Z pool's layout comes from the pool and is not the user's to edit.
    ACanEdit = ADriveInfo->RaidInfo.Manufacturer != rmZFS;
    return true;
  }
  // A volume over several devices (Btrfs): its layout comes from the file
  // system and is not the user's to edit; the reader writes it into the record.
  if (!Drives) return false;
  const TFileSystemReader& r = Drives->Readers[ADriveInfo->FileSystem];
  if (r.HasRaidInfo) {
    ACanEdit = false;
    // The cast is needed because the reader writes the layout into the record it is asked about.
    return r.HasRaidInfo(const_cast<PDriveInfo>(ADriveInfo));
  }
  return false;
}

int64_t TDrives::GetSize(const TDriveInfo* d) const {
  if (!d) return 0;
  int64_t size = 0;
  // Hostile sector counts must not wrap into a plausible size.
  if (d->SectorsCount <= 0 ||
      __builtin_mul_overflow(d->SectorsCount, static_cast<int64_t>(GetBytesPerSector(d)), &size))
    return 0;
  return size;
}

// AResult is written only when the answer is True, so callers must test the result before using
// it.
bool TDrives::GetSectorsPerCluster(const TDriveInfo* d, int32_t& AResult) const {
  if (!d) return false;
  if (d->DriveTypes.Has(dtLVM) && d->FileSystem == fsUnknown) return false;
  if (!HaveClustersOrBlocks(d->FileSystem)) return false;
  const int64_t bps = GetBytesPerSector(d);
  // fsUnknown has clusters but no size for them.
  const TFileSystemReader& r = Readers[d->FileSystem];
  if (!r.GetSectorsPerCluster) return false;
  AResult = static_cast<int32_t>(r.GetSectorsPerCluster(*d, bps));
  return true;
}

// Widens a byte range to whole sectors. For byte 1000, 100 bytes and 512-byte sectors: first
// sector 1, offset 488, span 588, so 2 sectors. A sector size of zero or less leaves the outputs
// unchanged.
void TDrives::GetSectorsToRead(int64_t AStartingByte, int64_t ABytesCount, int32_t ABytesPerSector,
                               int64_t& AFirstSector, int64_t& ASectorsCount, int32_t& AOffset) {
  if (ABytesPerSector <= 0) return;
  AFirstSector = AStartingByte / ABytesPerSector;
  AOffset = static_cast<int32_t>(AStartingByte % ABytesPerSector);
  const int64_t span = ABytesCount + AOffset;
  ASectorsCount = span / ABytesPerSector + (span % ABytesPerSector > 0 ? 1 : 0);
}

std::string TDrives::GetSystemNameBySystem(TFileSystem f, bool CanGetUnknown) {
  // The range test keeps a value outside the table from reaching FileSystemFacts.
  if (f == fsUnknown || static_cast<size_t>(f) >= FileSystemCount())
    return CanGetUnknown ? LanguageText(s_Properties, 4) : std::string();
  return FileSystemFacts(f).Name;
}

std::string TDrives::GetSystemNameBySystem(const TDriveInfo* d, bool CanGetUnknown) {
  return d ? GetSystemNameBySystem(d->FileSystem, CanGetUnknown) : std::string();
}

std::string TDrives::GetSystemNameBySystem(int32_t n, bool CanGetUnknown) const {
  return GetSystemNameBySystem(Get(n), CanGetUnknown);
}

std::string TDrives::GetVolumeName(const TDriveInfo* d) {
  if (!d) return {};
  return d->VolumeName.empty() ? d->Caption : d->VolumeName;
}

// The first matching test decides, so their order matters: a RAID volume that is also mounted
// lands in the RAID group. A number that names no drive gets 4, the group of system volumes.
int32_t TDrives::GetViewGroup(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d) return 4;
  if (IsRaidPhysical(n)) return 1;
  if (IsRaidVolume(n)) return 2;
  if (IsFound(n)) return 6;
  if (IsMounted(n)) return 8;
  if (!IsVolume(n)) return 7;
  if (IsRemovable(n)) return 5;
  if (d->ReceivedType == rtBySystem || d->ReceivedType == rtBySystemAndMBR) return 4;
  return 6;
}

// Stores the current values as the ones CopyInfo starts from and, for the RAID layout, the ones
// Same compares. DefaultSectorsPerCluster is not set here.
void TDrives::SetDefaultInfo(TDriveInfo& d) {
  d.DefaultSystem = d.FileSystem;
  d.DefaultFirstSector = d.FirstSector;
  d.DefaultBytesPerSector = d.BytesPerSector;
  d.DefaultSectorsCount = d.SectorsCount;
  try {
    d.DefaultRaidInfo = d.RaidInfo;
  } catch (const std::exception&) {
  }
}

// Clears the plain values only; DefaultRaidInfo stays as it is.
void TDrives::ResetDefaultInfo(TDriveInfo& d) {
  d.DefaultSystem = fsUnknown;
  d.DefaultFirstSector = 0;
  d.DefaultBytesPerSector = 0;
  d.DefaultSectorsCount = 0;
  d.DefaultSectorsPerCluster = 0;
}

bool TDrives::Same(const TDriveInfo& a, const TDriveInfo& b) const {
  try {
    const bool ra = a.DriveTypes.Has(dtRaid), rb = b.DriveTypes.Has(dtRaid);
    if (ra != rb) return false;
    // A set's disk and each of its volumes are read through one layout: the
    // kind and the place tell them apart.
    if (ra)
      return (Keepers.RaidSame ? Keepers.RaidSame(a.DefaultRaidInfo, b.DefaultRaidInfo)
                               : RaidInfoSame(a.DefaultRaidInfo, b.DefaultRaidInfo)) &&
             a.DriveTypes == b.DriveTypes && a.FirstSector == b.FirstSector && a.SectorsCount == b.SectorsCount;
    // Outside RAID two records are the same by device, letter, types and extent; file system,
    // label and caption may differ.
    return a.Drive == b.Drive && a.DriveLetter == b.DriveLetter && a.DriveTypes == b.DriveTypes &&
           a.FirstSector == b.FirstSector && a.SectorsCount == b.SectorsCount;
  } catch (const std::exception&) {
    return false;
  }
}

// Works in two passes over the found partitions: the first counts each family, the second names
// them, because the wording for a single partition differs from that for several.
void TDrives::UpdateSubDrivesCaptions(int32_t ADriveNumber) {
  const TDriveInfo* p = Get(ADriveNumber);
  if (!p || p->SubDrives.empty()) return;
  try {
    struct TCaption {
      // Count is the family's total from the first pass, Number the running number of the second,
      // starting at 0.
      int32_t Count = 0;
      int32_t Number = 0;
    };
    constexpr int kGroups = static_cast<int>(MAX_FILE_SYSTEMS);
    TCaption captions[kGroups];
    // Kinds that share a name share one running number: FAT12/16/32 are
    // all "FAT partition n".
    auto groupOf = [](TFileSystem f, std::string& name) -> int {
      if (f == fsUnknown) return -1;
      name = FileSystemFacts(f).FamilyName;
      return static_cast<int>(FileSystemFacts(f).Family);
    };
    const std::vector<int32_t> subs = p->SubDrives;  // the events below may not change it
    std::string name;
    for (int32_t s : subs) {
      const TDriveInfo* d = Get(s);
      if (!d) continue;
      const int g = groupOf(d->FileSystem, name);
      if (g >= 0 && g < kGroups) ++captions[g].Count;
    }
    for (int32_t s : subs) {
      PDriveInfo d = Get(s);
      if (!d) continue;
      std::string text;
      const int g = groupOf(d->FileSystem, name);
      if (g >= 0 && g < kGroups) {
        TCaption& c = captions[g];
        const TFileSystemReader& r = Readers[d->FileSystem];
        if (r.GetPartitionCaption) text = r.GetPartitionCaption(c.Count, c.Number);
        // The reader's wording comes first. Otherwise a lone FAT partition gets the text without a
        // number, while three of them are numbered 0, 1 and 2.
        if (text.empty())
          text = c.Count == 1 ? FormatLanguageText(LanguageText(e_Drives, 14), name)
                              : FormatLanguageText(LanguageText(e_Drives, 15), name, c.Number);
        ++c.Number;
      }
      // The letter field takes the name without the label, so for an unknown file system it
      // becomes empty. The caption is then replaced only if there is a label.
      d->DriveLetter = text;
      if (!d->VolumeName.empty())
        text = text.empty() ? d->VolumeName : text + " (" + d->VolumeName + ")";
      if (!text.empty()) {
        d->Caption = text;
        if (OnCaptionChanged) OnCaptionChanged(s, text);
      }
    }
  } catch (const std::exception&) {
  }
}

void TDrives::UpdateCaptionForFileSystem(int32_t n) {
  PDriveInfo d = Get(n);
  // Only an entry named for the lack of a file system (an unallocated area)
  // is renamed: any other caption names the volume, not what it holds.
  if (!d || d->ReceivedType != rtByUnallocatedSpace) return;
  try {
    std::string text;
    if (d->FileSystem == fsUnknown) {
      // Each pass through here takes the next number, so the count rises even for an entry that
      // was named before.
      text = FormatLanguageText(LanguageText(e_Drives, 23), UnallocatedCount++);
    } else {
      // The label is read on a copy: the reader would also set the record's
      // cluster size and extent, which the user may just have corrected.
      if (d->VolumeName.empty() && Readers[d->FileSystem].GetDriveInfo) {
        TDriveInfo probe = *d;
        // The label is taken only if the header is of the same kind the record states.
        if (Readers[d->FileSystem].GetDriveInfo(&probe, false, nullptr) && probe.FileSystem == d->FileSystem)
          d->VolumeName = probe.VolumeName;
      }
      text = FormatLanguageText(LanguageText(e_Drives, 14), FileSystemFacts(d->FileSystem).FamilyName);
      if (!d->VolumeName.empty()) text += " (" + d->VolumeName + ")";
    }
    // An unchanged caption raises no event.
    if (text == d->Caption) return;
    d->Caption = text;
    if (OnCaptionChanged) OnCaptionChanged(n, text);
  } catch (const std::exception&) {
  }
}

// Completes a record the user has set up with what the volume's header says, without overriding
// the values the user gave.
void TDrives::FitToVolumeHeader(int32_t n) {
  PDriveInfo d = Get(n);
  if (!d || d->FileSystem == fsUnknown) return;
  const TFileSystemReader& r = Readers[d->FileSystem];
  if (!r.GetDriveInfo) return;
  try {
    // The header is read on a copy: a reader sets every field it knows, and
    // only what the user did not give is taken from it.
    TDriveInfo probe = *d;
    // Cleared first, so that a reader that finds no free space figure does not hand back the old
    // one.
    probe.aFreeSize = -1;
    if (!r.GetDriveInfo(&probe, false, nullptr) || probe.FileSystem != d->FileSystem) return;
    // A set length past the volume's end reads whatever follows it as the
    // volume's own; a shorter one is the user's to keep.
    if (probe.SectorsCount > 0 && (d->SectorsCount <= 0 || probe.SectorsCount < d->SectorsCount))
      d->SectorsCount = probe.SectorsCount;
    // Cluster size is counted in sectors, so it carries over only between equal sector sizes: 8
    // sectors are 4096 bytes at 512 but 32768 at 4096.
    if (r.GetSectorsPerCluster && r.SetSectorsPerCluster && d->BytesPerSector == probe.BytesPerSector) {
      const int64_t bps = GetBytesPerSector(d);
      const int64_t found = r.GetSectorsPerCluster(probe, bps);
      if (r.GetSectorsPerCluster(*d, bps) <= 0 && found > 0) r.SetSectorsPerCluster(*d, found, bps);
    }
    d->aFreeSize = probe.aFreeSize;
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// Captions and queries

std::string TDrives::GetDriveTypeCaption(const TDriveInfo* d) const {
  // The first matching type names the drive, so a RAID set is called that even if it is also
  // removable or mounted.
  if (!d) return {};
  try {
    const TDriveTypes t = d->DriveTypes;
    const bool jbod = d->RaidInfo.RaidType == rtJbod;
    if (t.Has(dtPhysical)) {
      if (t.Has(dtRaid)) return LanguageText(e_Raid, jbod ? 5 : 2);
      if (t.Has(dtRemovable)) return LanguageText(e_Drives, 10);
      if (t.Has(dtMounted)) return LanguageText(e_Drives, 11);
      return LanguageText(e_Drives, 9);
    }
    if (!t.Has(dtVolume)) return LanguageText(e_Drives, 12);
    if (d->Drive == "A") return LanguageText(e_Drives, 5);
    if (t.Has(dtRaid)) return LanguageText(e_Raid, jbod ? 7 : 4);
    if (t.Has(dtVirtual)) return LanguageText(e_Drives, 13);
    if (t.Has(dtRemovable)) return LanguageText(e_Drives, 7);
    if (t.Has(dtMounted)) return LanguageText(e_Drives, 8);
    return LanguageText(e_Drives, 6);
  } catch (const std::exception&) {
    return {};
  }
}

std::string TDrives::GetPartitionTypeCaption(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d) return {};
  try {
    std::string out;
    auto append = [&](int index) {
      const std::string t = LanguageText(e_Drives, index);
      out = out.empty() ? t : out + ", " + t;
    };
    const TPartitionTypes p = d->PartitionType;
    if (p.Has(ptBoot)) append(33);
    // At most one of these three is shown: a dynamic disk's data partition is named as such even
    // when it is also primary or logical.
    if (p.Has(ptLdmData)) append(24);
    else if (p.Has(ptPrimary)) append(34);
    else if (p.Has(ptLogical)) append(35);
    if (p.Has(ptEFI)) append(36);
    if (p.Has(ptRecovery)) append(37);
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

std::string TDrives::GetPhysicalPartitionStyle(const TDriveInfo* d) const {
  if (!d) return {};
  try {
    // A RAID set shows its level here in place of a partition table, since it is not looked up
    // among the probed disks.
    if (d->DriveTypes.Has(dtRaid))
      return Keepers.RaidTypeText ? Keepers.RaidTypeText(d->RaidInfo.RaidType)
                                  : RaidTypeName(d->RaidInfo.RaidType);
    for (const TPhysicalDrive& p : FPhysicalDrives) {
      if (p.Drive != d->Drive) continue;
      switch (p.PartitionStyle) {
        case PARTITION_STYLE_MBR: return "MBR";
        case PARTITION_STYLE_GPT: return "GPT";
        case PARTITION_STYLE_APM: return "APM";
        case PARTITION_STYLE_RAW: return "RAW";
        default: return {};
      }
    }
  } catch (const std::exception&) {
  }
  return {};
}

// Tries the record's own size, then the RAID layout's, then that of the disk listing the drive as
// a volume. The fallback is 512, so the result is above zero and callers can divide by it.
int32_t TDrives::GetBytesPerSector(const TDriveInfo* info) const {
  if (!info) return 512;
  if (info->BytesPerSector > 0) return info->BytesPerSector;
  if (info->DriveTypes.Has(dtRaid))
    return info->RaidInfo.BytesPerSector > 0 ? info->RaidInfo.BytesPerSector : 512;
  if (info->DriveTypes.Has(dtPhysical)) return 512;
  // A found partition without its own size reads with its disk's.
  const int32_t self = IndexOf(info);
  // The disk is found by the drive's number, so a copy that is not in the list gets 512 even if
  // its original's disk has larger sectors.
  if (self < 0) return 512;
  for (const auto& d : List)
    if (d->DriveTypes.Has(dtPhysical) &&
        std::find(d->Volumes.begin(), d->Volumes.end(), self) != d->Volumes.end())
      return d->BytesPerSector > 0 ? d->BytesPerSector : 512;
  return 512;
}

int32_t TDrives::GetBytesPerSector(int32_t number) const {
  return GetBytesPerSector(Get(number));
}

std::vector<uint8_t> TDrives::GetDriveData(const TDriveInfo* d, int64_t iStart, int64_t iSize) const {
  std::vector<uint8_t> out;
  if (!d || !General || iStart < 0 || iSize <= 0 || iSize > MAX_READ_BYTES) return out;
  // GetSize is 0 for a drive without a valid extent, so such a drive ends here.
  if (iStart >= GetSize(d)) return out;
  try {
    const int64_t bps = GetBytesPerSector(d);
    const int64_t first = iStart / bps;
    const int64_t offset = iStart % bps;
    // Allows one extra sector for a start inside a sector and one for a partial length: 100 bytes
    // from byte 500 at 512 give 0 + 1 + 1 = 2. This may read one sector too many but never too
    // few.
    int64_t count = iSize / bps + (offset != 0 ? 1 : 0) + (iSize % bps != 0 ? 1 : 0);
    count = std::min(count, d->SectorsCount - first);
    out.assign(static_cast<size_t>(iSize), 0);
    if (count <= 0) return out;
    std::vector<uint8_t> buf(static_cast<size_t>(count * bps));
    // Positions inside the drive become device sectors by adding FirstSector.
    General->ReadSectors(const_cast<PDriveInfo>(d), d->FirstSector + first, count, buf.data());
    // Past the drive's end the result stays zeros: the buffer holds only
    // what lies inside the drive.
    const size_t avail = buf.size() - static_cast<size_t>(offset);
    std::memcpy(out.data(), buf.data() + offset, std::min(avail, out.size()));
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

int32_t TDrives::GetParentDriveForSubDrive(int32_t SubDrive) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (IsParentDriveForSubDrive(i, SubDrive)) return i;
  return -1;
}

// Looks only at the Volumes lists of disks; partitions found by a search stand in SubDrives and
// are not matched here.
std::vector<int32_t> TDrives::GetParentPhysicalDrives(int32_t n) const {
  std::vector<int32_t> out;
  if (IsWrongNumber(n)) return out;
  try {
    for (int32_t i = 0; i < Count(); ++i) {
      const TDriveInfo& d = *List[static_cast<size_t>(i)];
      if (d.DriveTypes.Has(dtPhysical) &&
          std::find(d.Volumes.begin(), d.Volumes.end(), n) != d.Volumes.end())
        out.push_back(i);
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// A record not in the list gives number -1 and so an empty result. The pointers belong to List and
// are good until the drive is removed.
PDrivesInfo TDrives::GetParentPhysicalDrives(const TDriveInfo* VolumeInfo) const {
  PDrivesInfo out;
  try {
    for (int32_t i : GetParentPhysicalDrives(IndexOf(VolumeInfo)))
      out.push_back(List[static_cast<size_t>(i)].get());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

std::vector<int32_t> TDrives::GetPhysicalDriveVolumes(const TDriveInfo* d, bool CanGetSubDrives) const {
  std::vector<int32_t> out;
  if (!d || !d->DriveTypes.Has(dtPhysical)) return out;
  try {
    out = d->Volumes;
    if (CanGetSubDrives) out.insert(out.end(), d->SubDrives.begin(), d->SubDrives.end());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// Never less than 1, even for a missing drive, so it can serve as a divisor or a number of steps.
int32_t TDrives::GetFoundSubDrivesCount(int32_t ADriveNumber) const {
  const TDriveInfo* d = Get(ADriveNumber);
  if (!d) return 1;
  auto own = [this](const TDriveInfo& x) -> int32_t {
    // Some readers find several volumes in one drive; without the callback a drive counts as one.
    const TFileSystemReader& r = Readers[x.FileSystem];
    return r.FoundVolumeCount ? std::max(1, r.FoundVolumeCount(x)) : 1;
  };
  int32_t result = 0;
  if (IsFullAnalyse()) {
    if (d->SubDrives.empty()) {
      result = own(*d);
    } else {
      // In a full analysis empty partitions are left out: one holding 2 volumes, one empty and one
      // plain give 2 + 0 + 1 = 3.
      for (int32_t s : d->SubDrives)
        if (!IsWrongNumber(s) && !IsEmpty(s)) result += own(*Get(s));
    }
  } else {
    result = static_cast<int32_t>(d->SubDrives.size());
  }
  return std::max(result, 1);
}

bool TDrives::CanBeAnalysed(int32_t n) const {
  const TDriveInfo* d = Get(n);
  return d && d->FileSystem != fsUnknown;
}

bool TDrives::CanBeSaved(int32_t n) const {
  const TDriveInfo* d = Get(n);
  return d && !IsRaidZ(d) && d->SectorsCount > 0;
}

bool TDrives::CanCloseDisk(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d) return false;
  // A mounted volume can be closed alone only if no disk lists it; otherwise its disk is closed
  // and takes it along.
  if (IsMounted(d)) return IsPhysical(d) || GetParentPhysicalDrives(n).empty();
  if (d->DriveTypes.Has(dtVirtual) || d->DriveTypes.Has(dtFound)) return true;
  return IsRaidPhysical(n);
}

bool TDrives::CanFindPartitions(int32_t n) const {
  const TDriveInfo* d = Get(n);
  if (!d || IsLVM(d)) return false;
  if (IsPhysical(d)) return true;
  // Besides whole disks, a volume qualifies when a disk in the list holds it.
  return !GetParentPhysicalDrives(n).empty();
}

bool TDrives::FilesHaveAttributes(TFileSystem f) { return FileSystemFacts(f).HasAttributes; }

std::string TDrives::GetMountPath(const TDriveInfo* d) {
  if (!d) return {};
  try {
    // The file system's own record names where it was last mounted.
    if (Drives) {
      const TFileSystemReader& r = Drives->Readers[d->FileSystem];
      if (r.MountPath) {
        const std::string path = r.MountPath(*d);
        // A path of blanks alone counts as none and falls through to the LVM path; any other is
        // returned untrimmed.
        if (!TrimBlanks(path).empty()) return path;
      }
    }
    if (d->DriveTypes.Has(dtLVM) && !d->LVMInfo.Path.empty()) return d->LVMInfo.Path;
  } catch (const std::exception&) {
  }
  return {};
}
