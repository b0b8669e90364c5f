// What may be chosen for a layout, the captions of it all, the logical and
// member sizes and the status of a set with missing members. Nothing here
// reads member data.
#include <algorithm>
#include <exception>

#include "engine/e_uDrives.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "raid/e_uRaid.h"

namespace {

// Two tables indexed by enum value supply level captions, minimum member counts and block order
// names, while switches over the RAID level supply the choices and size formulas. The Has...
// checks for block orders and block sizes ask the matching list builder whether it comes back
// empty, so a level's lists also decide what counts as undetected. GetSize and GetDiskSize are
// counterparts: one goes from member sizes to the logical size, the other back, and both take the
// group count from GetGroupCount. GetStatus weighs the missing members against what the level can
// lose, group by group for nested levels. The functions work on the TRaidInfo passed in and leave
// it unchanged; the global Drives is consulted only for sector sizes.
struct LevelRow {
  const char* caption;
  const char* description;  // nullptr: none
  // GetMinimumDisks hands this out, and the search skips a level whose minimum exceeds the number
  // of members.
  int32_t minimum;
};

// Indexed by TRaidType.
const LevelRow kLevels[] = {
    {nullptr, nullptr, 2},                      // rtAuto (language text)
    {"RAID 0", "Stripe", 2},                    // rt0
    {"RAID 1", "Mirror", 2},                    // rt1
    {"RAID 4", nullptr, 3},                     // rt4
    {"RAID 5", "Parity", 3},                    // rt5
    {"RAID 6", "Dual parity", 4},               // rt6
    {"RAID 1E", nullptr, 3},                    // rt1e
    {"RAID 5E", nullptr, 4},                    // rt5e
    {"RAID 5EE", nullptr, 4},                   // rt5ee
    {"RAID 01", "Mirror of stripes", 4},        // rt01
    {"RAID 10", "Stripe of mirrors", 4},        // rt10
    {"RAID 50", "Stripe of RAID 5", 6},         // rt50
    {"RAID 60", "Stripe of RAID 6", 8},         // rt60
    {"RAIDZ", "ZFS RAID", 3},                   // rtRaidz
    {"RAIDZ2", "ZFS RAID", 4},                  // rtRaidz2
    {"RAIDZ3", "ZFS RAID", 5},                  // rtRaidz3
    {"Unraid", "Single parity", 2},             // rtUnraid
    {"Unraid", "Dual parity", 4},               // rtUnraidDP
    {"JBOD", "Spanned volume", 1},              // rtJbod
};
// Bounds the lookups by level. A new TRaidType value needs its row at the same position in the
// table, or the rows after it describe the wrong levels.
constexpr int kLevelCount = sizeof(kLevels) / sizeof(kLevels[0]);

// Indexed by TRaidBlockOrder; rboNone is a language text.
const char* const kOrderCaptions[] = {
    nullptr, "Near", "Interleaved", "Far", "Left Parity", "Right Parity", "Left Synchronous",
    "Left Asynchronous", "Right Synchronous", "Right Asynchronous", "Left Synchronous QP",
    "Left Asynchronous QP", "Right Synchronous QP", "Right Asynchronous QP",
    "Left Synchronous P+Q", "Left Asynchronous P+Q", "Left Synchronous Q-Right",
    "Left Asynchronous Q-Right", "Right Synchronous Q-Right", "Right Asynchronous Q-Right",
    "P-Left Q-Right", "Hewlett Packard", "Areca"};
// Bounds both the caption lookup and the loop in FillBlockOrders, so an order without a caption
// here is not listed.
constexpr int kOrderCount = sizeof(kOrderCaptions) / sizeof(kOrderCaptions[0]);

bool Present(const TRaidDisk& d) { return TRaid::IsPresent(d); }

}  // namespace

// ---------------------------------------------------------------- levels

TRaidTypes TRaid::GetTypes(TRaidType ARaidType) {
  TRaidTypes out;
  // The three RAIDZ levels are left out of the general choice. One of them appears only when it is
  // the level passed in, and then at the end of the list: rtRaidz2 gives the 16 ordinary entries
  // followed by RAIDZ2.
  for (int t = rtAuto; t <= rtJbod; ++t)
    if (t != rtRaidz && t != rtRaidz2 && t != rtRaidz3) out.push_back(static_cast<TRaidType>(t));
  if (std::find(out.begin(), out.end(), ARaidType) == out.end()) out.push_back(ARaidType);
  return out;
}

std::string TRaid::GetType(TRaidType ARaidType, bool AUseUnknown, bool AWithInfo) {
  // Must come before the table lookup: the rtAuto row has a null caption, and building a
  // std::string from a null pointer is undefined.
  if (ARaidType == rtAuto) return LanguageText(e_Raid, AUseUnknown ? 9 : 10);
  if (ARaidType >= kLevelCount) return {};
  const LevelRow& row = kLevels[ARaidType];
  if (AWithInfo && row.description) return FormatText("%s (%s)", {row.caption, row.description});
  return row.caption;
}

int32_t TRaid::GetMinimumDisks(TRaidType ARaidType) {
  // A value beyond the table gets 2, the same minimum as rtAuto.
  return ARaidType < kLevelCount ? kLevels[ARaidType].minimum : 2;
}

bool TRaid::HasDisksInGroup(TRaidType t) { return t == rt01 || t == rt10 || t == rt50 || t == rt60; }
bool TRaid::HasParityGroupOffset(TRaidType t) { return t == rt50 || t == rt60; }
bool TRaid::HasRotateParity(TRaidType t) {
  return t == rt5 || t == rt6 || t == rt5e || t == rt5ee || t == rt50 || t == rt60;
}

// ---------------------------------------------------------------- block orders

TRaidBlockOrders TRaid::GetBlockOrders(TRaidType ARaidType, TRaidBlockOrder AddItem,
                                       bool AddNone) {
  // Collected as a set, so adding an order that is already there changes nothing. Levels not named
  // in the switch, such as RAID 0, 1, 10 and JBOD, leave it empty.
  TRaidBlockOrders s;
  const TRaidBlockOrders four = {rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous,
                                 rboRightAsynchronous};
  switch (ARaidType) {
    case rt4:
      s = {rboLeftParity, rboRightParity};
      break;
    case rt5:
    case rt50:
      s = four;
      s.Include(rboHP);
      break;
    case rt6:
      s = four + TRaidBlockOrders{rboLeftSynchronousQP, rboLeftAsynchronousQP,
                                  rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q,
                                  rboLeftSynchronous_QRight, rboLeftAsynchronous_QRight,
                                  rboRightSynchronous_QRight, rboRightAsynchronous_QRight,
                                  rboPLeft_QRight, rboHP, rboAreca};
      break;
    case rt1e:
      s = {rboNear, rboInterleaved, rboFar};
      break;
    case rt5e:
    case rt5ee:
      s = four;
      break;
    case rt60:
      s = four + TRaidBlockOrders{rboLeftAsynchronousQP, rboHP};
      break;
    default:
      break;
  }
  // rboNone stands for "this level has no orders" and goes in only when the set is still empty. It
  // has to be tested before AddItem is included, since AddItem would make the set non-empty.
  if (s.Empty() && AddNone) s.Include(rboNone);
  // Keeps a value that is already set selectable even when the level does not normally offer it;
  // rboNone means there is nothing to add.
  if (AddItem != rboNone) s.Include(AddItem);
  return s;
}

bool TRaid::HasBlockOrders(TRaidType ARaidType) {
  // AddNone must be false here: with it the set would hold rboNone for levels without orders and
  // the answer would be true for all of them.
  return !GetBlockOrders(ARaidType, rboNone, false).Empty();
}

std::string TRaid::GetBlockOrder(TRaidBlockOrder ABlockOrder) {
  if (ABlockOrder == rboNone) return LanguageText(e_Raid, 8);
  return ABlockOrder < kOrderCount ? kOrderCaptions[ABlockOrder] : std::string();
}

std::string TRaid::GetBlockOrderForProperties(TRaidType ARaidType, TRaidBlockOrder ABlockOrder) {
  // rboNone has two meanings. On a level that has orders it means the order is not known yet; on
  // the others it means there is none, which GetBlockOrder words differently.
  if (ABlockOrder == rboNone && HasBlockOrders(ARaidType)) return LanguageText(e_Raid, 9);
  return GetBlockOrder(ABlockOrder);
}

TRaid::TComboItems TRaid::FillBlockOrders(TRaidBlockOrders ABlockOrders,
                                          TRaidBlockOrder ASelectValue, bool AddUnknown,
                                          bool AddDetectAutomatically) {
  TComboItems out;
  // Separators are ordinary items with value -1 that cannot be selected; a caller has to check
  // Selectable before using a value.
  const std::string separator(20, '-');
  auto add = [&](const std::string& caption, int32_t value, bool selectable = true) {
    out.Items.push_back({caption, value, selectable});
  };
  const bool empty = ABlockOrders.Empty();
  if (AddUnknown) {
    add(LanguageText(e_Raid, 9), rboNone);
    if (!empty) add(separator, -1, false);
  }
  if (!empty) {
    // The unknown entry and the automatic entry both carry rboNone, so only one of them is added
    // and AddUnknown wins.
    if (AddDetectAutomatically && !AddUnknown) {
      add(LanguageText(e_Raid, 10), rboNone);
      add(separator, -1, false);
    }
    // Items follow the numeric order of the enum, not the order in which GetBlockOrders included
    // them.
    for (int o = 0; o < kOrderCount; ++o) {
      const auto order = static_cast<TRaidBlockOrder>(o);
      if (!ABlockOrders.Has(order)) continue;
      // These three orders each open a new section. The separator depends on that order being in
      // the set: RAID 60 lists Left Asynchronous QP directly after the four plain orders because
      // Left Synchronous QP is absent, then a separator, then Hewlett Packard.
      if (order == rboLeftSynchronousQP || order == rboLeftSynchronous_QRight || order == rboHP)
        add(separator, -1, false);
      add(GetBlockOrder(order), order);
    }
  } else if (!AddUnknown) {
    add(GetBlockOrder(rboNone), rboNone);
  }
  // Index 0 stands when no selectable item has the wanted value; otherwise the first match
  // replaces it.
  out.Selected = out.Items.empty() ? -1 : 0;
  for (size_t i = 0; i < out.Items.size(); ++i)
    if (out.Items[i].Selectable && out.Items[i].Value == ASelectValue) {
      out.Selected = static_cast<int32_t>(i);
      break;
    }
  return out;
}

// ---------------------------------------------------------------- block sizes

std::vector<int32_t> TRaid::GetAllBlockSizes(TRaidType ARaidType, bool IncludeRare,
                                             int32_t AddSize) {
  std::vector<int32_t> out;
  // Returns before AddSize is looked at, so these levels stay without sizes whatever the caller
  // adds. HasBlockSizes relies on that. The comparison with rtRaidz also covers Unraid and JBOD,
  // which follow it in the enum.
  if (ARaidType == rtAuto || ARaidType == rt1 || ARaidType >= rtRaidz) return out;
  const bool large = ARaidType == rt5e || ARaidType == rt5ee || ARaidType == rt50 ||
                     ARaidType == rt60;
  if (large) {
    if (IncludeRare) out.push_back(8192);
  } else {
    out.push_back(512);
    if (IncludeRare) out.insert(out.end(), {2048, 4096, 8192});
  }
  // Seven doublings from 16 KiB to 1 MiB, common to all levels that get this far.
  for (int32_t s = 16384; s <= 1048576; s *= 2) out.push_back(s);
  if (IncludeRare) out.push_back(2097152);
  // An extra size goes to the front if it is smaller than the first entry, otherwise to the end,
  // so the list need not be ascending: 4096 added to the common RAID 5 sizes lands after 1048576,
  // because the list starts at 512.
  if (AddSize >= 1 && !out.empty() && std::find(out.begin(), out.end(), AddSize) == out.end()) {
    if (AddSize < out.front()) out.insert(out.begin(), AddSize);
    else out.push_back(AddSize);
  }
  return out;
}

bool TRaid::HasBlockSizes(TRaidType ARaidType) {
  return !GetAllBlockSizes(ARaidType, true, 0).empty();
}

std::string TRaid::GetBlockSize(const TRaidInfo& ARaidInfo, bool AUseUnknown) {
  if (ARaidInfo.BlockSize > 0) return SizeToText(ARaidInfo.BlockSize);
  return LanguageText(e_Raid, AUseUnknown ? 9 : 8);
}

// ---------------------------------------------------------------- groups, sectors, orders

std::vector<int32_t> TRaid::GetDisksInGroup(TRaidType ARaidType, int32_t ADisksCount) {
  int32_t low;
  switch (ARaidType) {
    case rt01:
    case rt10:
      low = 2;
      break;
    case rt50:
      low = 3;
      break;
    case rt60:
      low = 4;
      break;
    default:
      return {ADisksCount};
  }
  // Half the members, rounded up, is the widest group tried, but never less than the level's own
  // minimum. For RAID 50 over 12 members the range is 3 to 6, and the divisors kept are 3, 4 and
  // 6.
  const int32_t high = std::max(low, (ADisksCount + 1) / 2);
  std::vector<int32_t> out;
  for (int32_t d = low; d <= high; ++d)
    if (ADisksCount > 0 && ADisksCount % d == 0) out.push_back(d);
  // The result is never empty, so callers can loop over it. Seven members in RAID 10 have no
  // divisor between 2 and 4, which leaves the single entry 4.
  if (out.empty()) out.push_back(high);
  return out;
}

int32_t TRaid::GetDisksInGroup(const TRaidInfo& ARaidInfo) {
  // Only RAID 50 and 60 answer with the recorded width; RAID 01 and 10 give the full member count
  // here, although they have groups as well.
  if (ARaidInfo.RaidType == rt50 || ARaidInfo.RaidType == rt60) return ARaidInfo.DisksInGroup;
  return static_cast<int32_t>(ARaidInfo.Disks.size());
}

int32_t TRaid::GetGroupCount(int32_t ADisksCount, int32_t ADisksInGroup) {
  // Guards the division; without a group size each member counts as its own group.
  if (ADisksInGroup == 0) return ADisksCount;
  // Rounds up, so a partly filled last group counts: 7 members in groups of 3 make 3 groups.
  return ADisksCount / ADisksInGroup + (ADisksCount % ADisksInGroup != 0 ? 1 : 0);
}

std::vector<bool> TRaid::GetAllParityGroupOffsets(TRaidType ARaidType) {
  if (HasParityGroupOffset(ARaidType)) return {false, true};
  return {false};
}

std::vector<int32_t> TRaid::GetBytesPerSector(int32_t ABytesPerSector) {
  // An unknown sector size becomes both common sizes, and the search multiplies its variants by
  // them.
  if (ABytesPerSector <= 0) return {512, 4096};
  return {ABytesPerSector};
}

int32_t TRaid::GetMaximumBytesPerSector(const TRaidInfo& ARaidInfo) {
  int32_t best = 512;
  if (!Drives) return best;
  // Members that Drives does not resolve are passed over, and the result does not drop below 512.
  for (const TRaidDisk& d : ARaidInfo.Disks)
    if (PDriveInfo m = Drives->Get(d.DriveNumber)) best = std::max(best, m->BytesPerSector);
  return best;
}

std::vector<int32_t> TRaid::GetDiskOffsets(TRaidType ARaidType) {
  // Counted in sectors: the search multiplies them by the sector size, so 64 becomes 32768 bytes
  // at 512 bytes per sector. It ignores them when a member already has an offset of its own.
  if (ARaidType == rtUnraid || ARaidType == rtUnraidDP) return {64, 2048};
  return {0};
}

TRaidByteOrders TRaid::GetByteOrders(TRaidByteOrder AByteOrder) {
  if (AByteOrder == rboAuto) return {rboStandard, rbo4ByteReverse};
  return {AByteOrder};
}

std::string TRaid::GetByteOrder(TRaidByteOrder AByteOrder) {
  switch (AByteOrder) {
    case rboAuto:
      return LanguageText(e_Raid, 10);
    case rboStandard:
      return LanguageText(e_Raid, 32);
    case rbo4ByteReverse:
      return LanguageText(e_Raid, 33);
  }
  return {};
}

// ---------------------------------------------------------------- sizes

namespace {

// The smallest recorded member size, skipping members known not to exist.
int64_t MinimumDiskSize(const TRaidInfo& info) {
  // Zero means no size found yet, and it is also the result when no member has a recorded size.
  int64_t m = 0;
  for (const TRaidDisk& d : info.Disks) {
    // A negative number marks an absent member unless it refers to a parent drive; the size noted
    // for such a placeholder must not limit the set.
    if (!d.IsParentDrive && d.DriveNumber < 0) continue;
    if (d.Size > 0 && (m == 0 || d.Size < m)) m = d.Size;
  }
  return m;
}

int64_t MemberSize(const TRaidInfo& info, int64_t i) {
  if (i < 0 || i >= static_cast<int64_t>(info.Disks.size())) return 0;
  return info.Disks[static_cast<size_t>(i)].Size;
}

}  // namespace

int64_t TRaid::GetSize(const TRaidInfo& ARaidInfo) {
  const int64_t m = MinimumDiskSize(ARaidInfo);
  const int64_t N = static_cast<int64_t>(ARaidInfo.Disks.size());
  const int64_t G = ARaidInfo.DisksInGroup;
  // What a group is depends on the level: a mirror in RAID 10, a stripe in RAID 01, a parity set
  // in RAID 50 and 60.
  const int64_t C = GetGroupCount(static_cast<int32_t>(N), static_cast<int32_t>(G));
  int64_t r = 0;
  switch (ARaidInfo.RaidType) {
    case rt0:
      r = m * N;
      break;
    case rt1:
      // The smallest size is only the fallback; the first present member decides, even if another
      // mirror is shorter.
      r = m;
      for (const TRaidDisk& d : ARaidInfo.Disks)
        if (Present(d)) {
          r = d.Size;
          break;
        }
      break;
    case rt4:
    case rt5:
      r = m * (N - 1);
      break;
    case rt6:
    case rt5ee:
      r = m * (N - 2);
      break;
    case rt1e:
      // Multiplies before halving, so an odd member count works: three members of 100 give 150.
      r = (m * N) / 2;
      break;
    case rt01:
      r = m * G;
      break;
    case rt10:
      r = m * C;
      break;
    case rt50:
      // One member's worth of parity is lost per group: 6 members of 100 in groups of 3 make 2
      // groups and 100 * (6 - 2) = 400. RAID 60 loses two per group.
      r = m * (N - C);
      break;
    case rt60:
      r = m * (N - 2 * C);
      break;
    case rtUnraid:
    case rtUnraidDP: {
      // An Unraid volume is a single data disk, so the size is that disk's, not a sum. If none was
      // recorded, the parity disks at the first places stand in: position 0, and for dual parity
      // position 1 too.
      const int64_t u = ARaidInfo.UnraidDiskNumber;
      if (u < 0 || u >= N) return 0;
      r = MemberSize(ARaidInfo, u);
      if (r <= 0) r = MemberSize(ARaidInfo, 0);
      if (r <= 0 && ARaidInfo.RaidType == rtUnraidDP) r = MemberSize(ARaidInfo, 1);
      break;
    }
    case rtJbod:
      // A span adds up whatever sizes are recorded, absent members included; an unrecorded one
      // adds nothing.
      for (const TRaidDisk& d : ARaidInfo.Disks)
        if (d.Size > 0) r += d.Size;
      break;
    default:
      r = 0;
  }
  // Too few members make a factor negative, such as RAID 6 with one member; that is reported as 0.
  return std::max<int64_t>(r, 0);
}

int64_t TRaid::GetDiskSize(const TRaidInfo& ARaidInfo) {
  const int64_t S = ARaidInfo.Size;
  const int64_t N = static_cast<int64_t>(ARaidInfo.Disks.size());
  if (S <= 0 || N == 0) return 0;
  const int64_t G = ARaidInfo.DisksInGroup;
  const int64_t C = GetGroupCount(static_cast<int32_t>(N), static_cast<int32_t>(G));
  // Divides only by a positive count of data members, so RAID 5 with one member gives 0 instead of
  // a division by zero. The quotient is rounded down.
  auto div = [&](int64_t d) { return d > 0 ? S / d : 0; };
  int64_t r = 0;
  switch (ARaidInfo.RaidType) {
    case rt0:
      r = div(N);
      break;
    case rt1:
    case rtUnraid:
    case rtUnraidDP:
      r = S;
      break;
    case rt4:
    case rt5:
      r = div(N - 1);
      break;
    case rt6:
    case rt5ee:
      r = div(N - 2);
      break;
    case rt1e:
      // The reverse of half of all members: 150 over three members gives 50 * 2 = 100 each.
      r = div(N) * 2;
      break;
    case rt01:
      r = div(G);
      break;
    case rt10:
      r = div(C);
      break;
    case rt50:
      r = div(N - C);
      break;
    case rt60:
      r = div(N - 2 * C);
      break;
    default:
      r = 0;
  }
  return std::max<int64_t>(r, 0);
}

// ---------------------------------------------------------------- status

TRaidStatus TRaid::GetStatus(const TRaidInfo& ARaidInfo) {
  const auto& disks = ARaidInfo.Disks;
  const int64_t N = static_cast<int64_t>(disks.size());
  int64_t missing = 0;
  // An empty set has to leave here, or with no member missing it would be reported as good.
  if (N == 0) return rsUnknown;
  for (const TRaidDisk& d : disks)
    if (!Present(d)) ++missing;
  if (missing == 0) return rsGood;
  int64_t G = ARaidInfo.DisksInGroup;
  // The single-group parity levels are one group of every member, also when
  // the layout did not record it.
  const TRaidType t = ARaidInfo.RaidType;
  // Without this worstGroup would see no groups, return 0 and call any number of losses
  // recoverable.
  if (G <= 0 && (t == rt4 || t == rt5 || t == rt5e || t == rt5ee || t == rt6)) G = N;
  // A nested level without its group size could have every missing member
  // in one group: only as many losses as the smallest group survives are
  // certain to leave it readable.
  if (G <= 0 && (t == rt50 || t == rt60 || t == rt10))
    return missing <= (t == rt60 ? 2 : 1) ? rsRecoverable : rsBroken;
  auto missingAt = [&](int64_t i) { return i >= N || !Present(disks[size_t(i)]); };
  // The most members missing in any one group.
  auto worstGroup = [&]() {
    if (G <= 0) return int64_t(0);
    int64_t worst = 0;
    for (int64_t k = 0; k < N / G; ++k) {
      int64_t m = 0;
      for (int64_t i = k * G; i < k * G + G; ++i)
        if (missingAt(i)) ++m;
      worst = std::max(worst, m);
    }
    return worst;
  };
  bool ok = false;
  switch (ARaidInfo.RaidType) {
    case rt1:
      // One surviving mirror is enough.
      ok = missing < N;
      break;
    case rt4:
    case rt5:
    case rt5e:
    case rt5ee:
    case rt50:
      // Losses count per group, not in total: six members in groups of three survive losing 0 and
      // 3, but not 0 and 1.
      ok = worstGroup() <= 1;
      break;
    case rt6:
    case rt60:
      ok = worstGroup() <= 2;
      break;
    case rt10:
      // Each mirror group needs one member left, so the worst group may lose all but one.
      ok = worstGroup() < G;
      break;
    case rt01: {
      // Column i of the stripe is repeated at i + G, i + 2G and so on, and each column needs one
      // present copy. With four members and G = 2, losing 0 and 3 is survivable, losing 0 and 2 is
      // not. Without a group size the set counts as broken.
      ok = G >= 1;
      for (int64_t i = 0; ok && i < G; ++i) {
        bool any = false;
        for (int64_t j = i; j < N; j += G)
          if (Present(disks[size_t(j)])) any = true;
        ok = any;
      }
      break;
    }
    case rt1e: {
      const int64_t bps = ARaidInfo.BytesPerSector > 0 ? ARaidInfo.BytesPerSector : 512;
      // Without a block size the placement of the copies cannot be worked out, and the set is
      // given the benefit of the doubt.
      if (ARaidInfo.BlockSize < 1) {
        ok = true;
        break;
      }
      ok = true;
      // Asks the read mapping itself where the first sector of each of the first N blocks would be
      // read; with 64 KiB blocks and 512-byte sectors these are sectors 0, 128, 256 and so on. One
      // block that maps to nothing or to an absent member makes the set broken.
      for (int64_t c = 0; ok && c < N; ++c) {
        const auto blocks = GetReadBlocks(ARaidInfo, c * ARaidInfo.BlockSize / bps, 1,
                                          static_cast<int32_t>(bps));
        ok = !blocks.empty() && IsPresent(blocks[0].IsParentDrive, blocks[0].DriveNumber);
      }
      break;
    }
    case rtRaidz:
      ok = missing <= 1;
      break;
    case rtRaidz2:
      ok = missing <= 2;
      break;
    case rtRaidz3:
      ok = missing <= 3;
      break;
    case rtUnraid:
    case rtUnraidDP: {
      const int64_t u = ARaidInfo.UnraidDiskNumber;
      // A present data disk is readable on its own, however many others are gone. Only when it is
      // absent does the parity limit count: one missing member, or two with dual parity.
      ok = (u >= 0 && u < N && Present(disks[size_t(u)])) ||
           missing <= (ARaidInfo.RaidType == rtUnraid ? 1 : 2);
      break;
    }
    default:
      // Levels without redundancy, such as RAID 0 and JBOD, end here: one missing member is enough
      // to break them.
      ok = false;
  }
  return ok ? rsRecoverable : rsBroken;
}

std::string TRaid::GetStatus(TRaidStatus AStatus) {
  switch (AStatus) {
    case rsGood:
      return LanguageText(e_Raid, 12);
    case rsRecoverable:
      return LanguageText(e_Raid, 13);
    case rsBroken:
      return LanguageText(e_Raid, 14);
    default:
      return {};
  }
}

bool TRaid::IsRaidBroken(const TRaidInfo& ARaidInfo) {
  // rsUnknown counts as broken too. The search uses this to hold a candidate back as the row's
  // best poor one instead of reporting it at once.
  return ARaidInfo.Status != rsGood && ARaidInfo.Status != rsRecoverable;
}

bool TRaid::HasUndetectedFields(const TRaidInfo& ARaidInfo) {
  if (ARaidInfo.Manufacturer == rmZFS) return false;
  if (ARaidInfo.RaidType == rtAuto) return true;
  // rboNone is a gap only on a level that has orders; RAID 0 with rboNone is complete in this
  // respect.
  if (ARaidInfo.BlockOrder == rboNone && HasBlockOrders(ARaidInfo.RaidType)) return true;
  if (ARaidInfo.BlockSize > 0) return false;
  // A missing block size matters only where the level uses one, so a mirror without it has nothing
  // undetected.
  return HasBlockSizes(ARaidInfo.RaidType);
}

std::string TRaid::GetDriveCaption(const TDriveInfo& ADriveInfo, int32_t AFilesInRoot) {
  try {
    std::string caption = ADriveInfo.Caption;
    if (ADriveInfo.FileSystem != fsUnknown)
      caption = TrimBlanks(FormatText("%s %s", {caption, FileSystemFacts(ADriveInfo.FileSystem).Name}));
    const std::string size = SizeToText(ADriveInfo.SectorsCount * ADriveInfo.BytesPerSector);
    std::string detail;
    // A negative AFilesInRoot means the files were not counted, and the text then shows the size
    // alone.
    if (ADriveInfo.FileSystem == fsUnknown || AFilesInRoot < 0)
      detail = FormatText(LanguageText(e_Drives, 43), {size});
    else
      detail = FormatText(LanguageText(e_Raid, 15), {size, FormatNumber(AFilesInRoot)});
    return FormatText("%s (%s)", {caption, detail});
  } catch (const std::exception&) {
    // Only words for a list: a drive without them is still listed.
    return {};
  }
}
