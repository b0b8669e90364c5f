// Pools over several member drives shown as drives of their own.
#include <algorithm>
#include <cstdio>

#include "engine/e_uDrives.h"
#include "engine/e_uIcons.h"
#include "filesystems/special/zfs/e_uZFS.h"

// While FillRaid runs, the registry it was given takes the place of the global one, so the helpers
// it calls look up the drives being enumerated.
TDrives* TZFS::Reg() const { return FRegistry ? FRegistry : Drives; }

namespace {

// What a pool's assembly could not do goes on a drive's record: the user
// opened that drive, and a pool that lacks it, or is not shown at all,
// says why there.
void NoteOnDrive(TDrives& ADrives, int32_t ADriveNumber, const std::string& AWhat, const std::exception& e) {
  // A number without a drive drops the note; a drive with an empty Drive string gets it under its
  // caption.
  const TDriveInfo* d = ADrives.Get(ADriveNumber);
  if (!d) return;
  ADrives.AddOpenNote(d->Drive.empty() ? d->Caption : d->Drive,
                      AWhat + ": " + WhyStopped(e), true);
}

}  // namespace

// True for more than one top-level vdev or for a first vdev with children. A pool with
// VdevChildren 1 and a childless vdev gives false: it lives on one disk and needs no assembling.
bool TZFS::IsMultiDisk(const TZFSPool& APool) {
  return APool.VdevChildren > 1 || (!APool.Vdevs.empty() && !APool.Vdevs.front().Children.empty());
}

// Fills APool only when it returns true, with this drive's number set in the vdev tree its own
// label describes. The numbers of the other members are still unknown then; MergeVdevs brings them
// together.
bool TZFS::IsPoolMember(int32_t ADriveNumber, TZFSPool& APool) {
  TDrives* reg = Reg();
  if (!reg) return false;
  PDriveInfo d = reg->Get(ADriveNumber);
  // A pool drive carries the merged pool; it is no member of itself.
  if (!d || TDrives::IsRaidZ(d)) return false;
  TZFSPool pool;
  bool found = false;
  if (d->FileSystem == fsZFS) {
    pool = d->ZFSInfo.Pool;
    found = true;
  } else {
    std::vector<uint8_t> buf;
    // A drive not recognised as ZFS may still carry labels, so the label places are tried in order
    // and the first list that decodes ends the search.
    for (int64_t off : GetVdevLabelOffsets(d))
      if (ReadLabelList(d, off, buf) && ReadVdevLabel(buf, 0, pool)) {
        found = true;
        break;
      }
  }
  if (!found || !IsMultiDisk(pool) || pool.Vdevs.empty()) return false;
  TZFSVdev& v = pool.Vdevs.front();
  // A childless vdev is the drive itself. Otherwise the drive is the child whose Guid equals the
  // one the label gives for its own device.
  if (v.Children.empty()) {
    v.DriveNumber = ADriveNumber;
  } else {
    for (TZFSVdevChild& c : v.Children)
      if (c.Guid == pool.Guid) {
        c.DriveNumber = ADriveNumber;
        break;
      }
  }
  APool = std::move(pool);
  return true;
}

// Joins the vdevs one label describes into the pool, keeping Vdevs and each Children list in
// rising Id order, which the binary searches rely on. If the pool has child 0 on drive 4 and the
// new label knows only child 1, on drive 5, the result names both drives.
void TZFS::MergeVdevs(TZFSPool& APool, const TZFSVdevs& AVdevs) {
  for (const TZFSVdev& v : AVdevs) {
    auto at = std::lower_bound(APool.Vdevs.begin(), APool.Vdevs.end(), v.Id,
                               [](const TZFSVdev& a, uint32_t id) { return a.Id < id; });
    if (at == APool.Vdevs.end() || at->Id != v.Id) {
      TZFSVdev copy = v;
      // Children come in the label's order; they must be sorted before later merges search them by
      // Id.
      std::stable_sort(copy.Children.begin(), copy.Children.end(),
                       [](const TZFSVdevChild& a, const TZFSVdevChild& b) { return a.Id < b.Id; });
      APool.Vdevs.insert(at, std::move(copy));
      continue;
    }
    // A drive number already known is kept, and only a negative one is filled in, so with two
    // drives claiming one place the first merged stays.
    if (at->DriveNumber < 0) at->DriveNumber = v.DriveNumber;
    for (const TZFSVdevChild& c : v.Children) {
      auto ct = std::lower_bound(at->Children.begin(), at->Children.end(), c.Id,
                                 [](const TZFSVdevChild& a, int32_t id) { return a.Id < id; });
      if (ct == at->Children.end() || ct->Id != c.Id)
        at->Children.insert(ct, c);
      else if (ct->DriveNumber < 0)
        ct->DriveNumber = c.DriveNumber;
    }
  }
}

// Bytes of the largest top-level vdev plus the label overhead, not the sum of the vdevs: sizes of
// 100 and 300 GiB give 300 GiB plus kLabelsOverhead. Without a drive or vdevs the overhead alone
// is returned.
int64_t TZFS::GetPoolSize(const TDriveInfo* ADriveInfo) {
  if (!ADriveInfo || ADriveInfo->ZFSInfo.Pool.Vdevs.empty()) return kLabelsOverhead;
  uint64_t largest = 0;
  for (const TZFSVdev& v : ADriveInfo->ZFSInfo.Pool.Vdevs) largest = std::max(largest, v.Size);
  // A size no disk has is a damaged label; it must not wrap the count.
  largest = std::min<uint64_t>(largest, uint64_t{INT64_MAX} - kLabelsOverhead);
  return static_cast<int64_t>(largest) + kLabelsOverhead;
}

// Member numbers in vdev order, then child order. With ExistsOnly false the numbers of absent
// members stay in the list, so a position still tells the place in the pool; with it true, a
// missing registry gives an empty list.
std::vector<int32_t> TZFS::GetRaidAllDrives(const TDriveInfo* ADriveInfo, bool ExistsOnly) const {
  std::vector<int32_t> r;
  if (!ADriveInfo) return r;
  TDrives* reg = Reg();
  auto add = [&](int32_t n) {
    if (!ExistsOnly || (reg && !reg->IsWrongNumber(n))) r.push_back(n);
  };
  for (const TZFSVdev& v : ADriveInfo->ZFSInfo.Pool.Vdevs) {
    if (v.Children.empty())
      add(v.DriveNumber);
    else
      for (const TZFSVdevChild& c : v.Children) add(c.DriveNumber);
  }
  return r;
}

// A drive whose pool still names a member may not be deleted; one without vdevs, or an unknown
// number, may.
bool TZFS::CanDriveBeDeleted(int32_t ADriveNumber) const {
  TDrives* reg = Reg();
  const TDriveInfo* d = reg ? reg->Get(ADriveNumber) : nullptr;
  if (!d) return true;
  for (const TZFSVdev& v : d->ZFSInfo.Pool.Vdevs) {
    if (v.DriveNumber != -1) return false;
    for (const TZFSVdevChild& c : v.Children)
      if (c.DriveNumber != -1) return false;
  }
  return true;
}

// Repairs the member numbers held by the other drives. It expects the deleted drive to be still in
// the registry, since it skips that index and works out the later numbers itself.
void TZFS::DriveDeleted(int32_t ADriveNumber, std::vector<int32_t>& AUpdatedNumbers) {
  TDrives* reg = Reg();
  if (!reg) return;
  for (int32_t i = 0; i < reg->Count(); ++i) {
    if (i == ADriveNumber) continue;
    PDriveInfo d = reg->Get(i);
    if (!d) continue;
    // The number drive i will have after the deletion. Deleting drive 2 turns a member number 2
    // into -1 and 3 into 2, and a pool drive 5 that lost a member is reported as 4. Drives whose
    // references merely shifted are not reported.
    const int32_t after = i > ADriveNumber ? i - 1 : i;
    auto fix = [&](int32_t& n) {
      if (n == ADriveNumber) {
        n = -1;
        if (std::find(AUpdatedNumbers.begin(), AUpdatedNumbers.end(), after) == AUpdatedNumbers.end())
          AUpdatedNumbers.push_back(after);
      } else if (n > ADriveNumber) {
        --n;
      }
    };
    for (TZFSVdev& v : d->ZFSInfo.Pool.Vdevs) {
      fix(v.DriveNumber);
      for (TZFSVdevChild& c : v.Children) fix(c.DriveNumber);
    }
  }
}

// Works in stages: collect each drive that carries a multi-disk label, group them by PoolGuid, add
// placeholders for absent vdevs, then add one drive per pool. A failure on one drive or pool is
// noted and the rest go on.
void TZFS::FillRaid(TDrives& ADrives, bool CanAddToTreeView) {
  TDrives* saved = FRegistry;
  FRegistry = &ADrives;
  TRaidDrives members;
  try {
    for (int32_t n = 0; n < ADrives.Count(); ++n) {
      TRaidDrive m;
      try {
        if (!IsPoolMember(n, m.Pool)) continue;
      } catch (const std::exception& e) {
        NoteOnDrive(ADrives, n, "the ZFS labels of this drive could not be read as a pool member", e);
        continue;
      }
      m.DriveNumber = n;
      members.push_back(std::move(m));
    }
    TZFSPools pools;
    for (const TRaidDrive& m : members) {
      auto it = std::find_if(pools.begin(), pools.end(),
                             [&](const TZFSPool& p) { return p.PoolGuid == m.Pool.PoolGuid; });
      if (it == pools.end()) {
        // The first member supplies the name and other pool-wide fields. Its vdevs are dropped
        // here and come back through MergeVdevs, which puts them in Id order.
        TZFSPool p = m.Pool;
        p.Vdevs.clear();
        pools.push_back(std::move(p));
        it = pools.end() - 1;
      }
      try {
        MergeVdevs(*it, m.Pool.Vdevs);
      } catch (const std::exception& e) {
        NoteOnDrive(ADrives, m.DriveNumber, "this drive was not taken into the ZFS pool " + it->Name, e);
      }
    }
    for (TZFSPool& p : pools) {
      // A label may claim any number of top-level vdevs; more than a pool
      // can hold is damage, and placeholders for it would fill memory.
      constexpr int64_t kMaxSlots = 65536;
      // Placeholders take the child count of the first known vdev. With VdevChildren 3 and only
      // vdev 1 known, having 4 children, three holders of 4 children are made (12 slots), and
      // merging inserts those for vdevs 0 and 2.
      const size_t k = p.Vdevs.empty() ? 0 : p.Vdevs.front().Children.size();
      if (static_cast<int32_t>(p.Vdevs.size()) != p.VdevChildren && p.VdevChildren > 0 &&
          int64_t{p.VdevChildren} * static_cast<int64_t>(std::max<size_t>(k, 1)) <= kMaxSlots) {
        TZFSVdevs holders;
        for (int32_t id = 0; id < p.VdevChildren; ++id) {
          TZFSVdev v;
          v.DriveNumber = -1;
          v.Id = static_cast<uint32_t>(id);
          v.BlockSize = 0;
          for (size_t c = 0; c < k; ++c) {
            TZFSVdevChild ch;
            ch.Id = static_cast<int32_t>(c);
            v.Children.push_back(ch);
          }
          holders.push_back(std::move(v));
        }
        MergeVdevs(p, holders);
      }
      // A pool already shown (an enumeration run again) is not added twice.
      bool shown = false;
      for (int32_t n = 0; n < ADrives.Count() && !shown; ++n) {
        const TDriveInfo* d = ADrives.Get(n);
        shown = d && TDrives::IsRaidZ(d) && d->ZFSInfo.Pool.PoolGuid == p.PoolGuid;
      }
      if (shown) continue;
      try {
        TDriveInfo r;
        TDrives::ClearInfo(r);
        r.VolumeName = p.Name;
        r.Caption = p.Name;
        char serial[17];
        // Sixteen hex digits and the terminating zero fill the 17 characters exactly.
        std::snprintf(serial, sizeof serial, "%016llX", static_cast<unsigned long long>(p.PoolGuid));
        r.Serial = serial;
        r.DriveTypes.Include(dtVolume);
        r.DriveTypes.Include(dtRaid);
        r.DriveTypes.Include(dtRaidZ);
        r.ReceivedType = rtAutodetected;
        r.FileSystem = fsZFS;
        r.DriveIcon = GetStandardIcon(itDrive, false);
        // The pool must be in r before the member list, size and free space are worked out below,
        // as they are taken from r.
        r.ZFSInfo.Pool = p;
        r.BytesPerSector = 512;
        r.RaidInfo.Manufacturer = rmZFS;
        r.RaidInfo.BytesPerSector = 512;
        r.RaidInfo.Name = p.Name;
        if (!p.Vdevs.empty()) {
          const TZFSVdev& first = p.Vdevs.front();
          // The first vdev alone decides the RAID kind shown. For zvDisk, several top-level vdevs
          // count as a stripe, of groups when the first has children and of single disks
          // otherwise.
          switch (first.aType) {
            case zvRaidz: r.RaidInfo.RaidType = rtRaidz; break;
            case zvRaidz2: r.RaidInfo.RaidType = rtRaidz2; break;
            case zvRaidz3: r.RaidInfo.RaidType = rtRaidz3; break;
            case zvMirror: break;
            case zvDisk:
              if (p.VdevChildren > 1) {
                if (!first.Children.empty()) {
                  r.RaidInfo.RaidType = rt10;
                  r.RaidInfo.DisksInGroup = static_cast<int32_t>(first.Children.size());
                } else {
                  r.RaidInfo.RaidType = rt0;
                }
              } else {
                r.RaidInfo.RaidType = rt1;
              }
              break;
          }
        }
        // Absent members are included with their negative numbers, so each disk keeps its slot.
        for (int32_t n : GetRaidAllDrives(&r, false)) {
          TRaidDisk disk;
          disk.IsParentDrive = false;
          disk.DriveNumber = n;
          r.RaidInfo.Disks.push_back(disk);
        }
        const int64_t size = GetPoolSize(&r);
        r.SectorsCount = size / 512;
        r.RaidInfo.Size = size;
        r.aFreeSize = GetFreeSize(&r);
        TDrives::SetDefaultInfo(r);
        ADrives.Add(r, CanAddToTreeView);
      } catch (const std::exception& e) {
        // One note is enough for a pool, so the loop ends at its first member.
        for (const TRaidDrive& m : members)
          if (m.Pool.PoolGuid == p.PoolGuid) {
            NoteOnDrive(ADrives, m.DriveNumber, "the ZFS pool " + p.Name + " was not added", e);
            break;
          }
      }
    }
  } catch (const std::exception& e) {
    // The pools after the one being made are not shown; the drives that
    // hold their labels say so.
    for (const TRaidDrive& m : members) NoteOnDrive(ADrives, m.DriveNumber, "the search for ZFS pools stopped", e);
  }
  // The handlers above keep standard exceptions from skipping this; otherwise Reg would go on
  // answering with the caller's registry.
  FRegistry = saved;
}
