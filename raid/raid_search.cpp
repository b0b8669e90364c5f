// The parameter search for RAID sets whose metadata is lost: every layout a
// vendor row allows is assembled over the member disks, the volumes it shows
// are listed, and the layout is scored by how many files begin the way their
// names promise.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_map>

#include "engine/e_uCarvedEnds.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uIcons.h"
#include "engine/e_uJpegCheck.h"
#include "engine/e_uLanguage.h"
#include "engine/e_uSignatures.h"
#include "engine/uFunctions.h"
#include "raid/e_uRaid.h"
#include "raid/linux_md.h"

namespace {

// A candidate's good score: from here on it is reported at once.
constexpr double GOOD_RECOVERABILITY = 0.65;
// Files checked per volume of a candidate, spread over its volumes.
constexpr int32_t FILES_PER_CANDIDATE = 200;

// The data members of an order's member list: equal lists read equal data.
// RAID 1+0 keeps mirror groups of DisksInGroup members and RAID 0+1 stripe
// groups of that width; the data of a group comes from its first present
// member. The other levels are what TRaid::GetDataDiskNumbers says.
TRaidDiskNumbers DataMembers(TRaidType t, int32_t g, const TRaidDisks& disks) {
  const auto n = static_cast<int64_t>(disks.size());
  auto numberOf = [&](int64_t i) {
    const TRaidDisk& d = disks[static_cast<size_t>(i)];
    return TRaidDiskNumber{d.IsParentDrive, d.DriveNumber};
  };
  if ((t == rt10 || t == rt01) && g > 0) {
    TRaidDiskNumbers out;
    // rt10: group k holds members k*g .. k*g+g-1. rt01: data column i is
    // mirrored at i, i+g, i+2g, ...
    const int64_t columns = t == rt10 ? n / g : g;
    const int64_t step = t == rt10 ? 1 : g;
    const int64_t span = t == rt10 ? g : (n + g - 1) / g;
    for (int64_t k = 0; k < columns; ++k) {
      TRaidDiskNumber chosen{false, -1};
      const int64_t first = t == rt10 ? k * g : k;
      for (int64_t j = 0; j < span; ++j) {
        const int64_t i = first + j * step;
        if (i < n && TRaid::IsPresent(disks[static_cast<size_t>(i)])) {
          chosen = numberOf(i);
          break;
        }
      }
      out.push_back(chosen);
    }
    return out;
  }
  return TRaid::GetDataDiskNumbers(t, g, disks);
}

TRaidDisks DisksInOrder(const TRaidDisks& disks, const std::vector<int32_t>& order) {
  TRaidDisks out;
  out.reserve(order.size());
  for (int32_t i : order)
    if (i >= 0 && static_cast<size_t>(i) < disks.size()) out.push_back(disks[static_cast<size_t>(i)]);
  return out;
}

uint64_t HashOf(const TRaidDiskNumbers& key) {
  uint64_t h = 1469598103934665603ull;
  for (const TRaidDiskNumber& k : key) {
    const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(k.DriveNumber)) << 1) | (k.IsParentDrive ? 1 : 0);
    h = (h ^ v) * 1099511628211ull;
    h ^= h >> 29;
  }
  return h;
}

std::string LowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool AllZero(const std::vector<uint8_t>& buf, int64_t from, int64_t count) {
  if (from < 0 || count <= 0 || from + count > static_cast<int64_t>(buf.size())) return false;
  return std::all_of(buf.begin() + from, buf.begin() + from + count, [](uint8_t b) { return b == 0; });
}

// Permutations of the indexes left, the last one taken first, appended to
// out until the cap or a cleared flag ends the walk.
void Permute(std::vector<int32_t>& prefix, std::vector<int32_t>& rest, TIntegerDoubleArray& out) {
  if (out.size() >= TRaid::MAX_DISK_ORDERS || !AnalyseRunning) return;
  if (rest.empty()) {
    out.push_back(prefix);
    return;
  }
  for (size_t k = rest.size(); k-- > 0;) {
    const int32_t v = rest[k];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
    prefix.push_back(v);
    Permute(prefix, rest, out);
    prefix.pop_back();
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(k), v);
    if (out.size() >= TRaid::MAX_DISK_ORDERS || !AnalyseRunning) return;
  }
}

}  // namespace

// ---------------------------------------------------------------- orders

void TRaid::DropEquivalentOrders(TRaidType ARaidType, int32_t ADisksInGroup, const TRaidDisks& ADisks,
                                 TIntegerDoubleArray& AOrders) {
  // The first order of each kind stays, as a compare of every later order
  // with every kept one would decide, but by a hash of the data members
  // instead of the quadratic compare. Equal hashes are compared whole.
  std::unordered_multimap<uint64_t, size_t> seen;
  seen.reserve(AOrders.size());
  TIntegerDoubleArray kept;
  kept.reserve(AOrders.size());
  size_t i = 0;
  for (; i < AOrders.size(); ++i) {
    const TRaidDiskNumbers key = DataMembers(ARaidType, ADisksInGroup, DisksInOrder(ADisks, AOrders[i]));
    const uint64_t h = HashOf(key);
    bool same = false;
    const auto range = seen.equal_range(h);
    for (auto it = range.first; it != range.second && !same; ++it)
      same = DataMembers(ARaidType, ADisksInGroup, DisksInOrder(ADisks, kept[it->second])) == key;
    if (!same) {
      seen.emplace(h, kept.size());
      kept.push_back(std::move(AOrders[i]));
    }
    if ((i & 1023) == 0) {
      ApplicationProcessMessages();
      if (!AnalyseRunning) {
        ++i;
        break;
      }
    }
  }
  // A stopped pass keeps the orders it did not reach.
  for (; i < AOrders.size(); ++i) kept.push_back(std::move(AOrders[i]));
  AOrders.swap(kept);
}

TIntegerDoubleArray TRaid::GetDiskOrders(TRaidType ARaidType, int32_t ADisksInGroup, bool ADetectDisksOrder,
                                         const TRaidDisks& ADisks) {
  const auto n = static_cast<int32_t>(ADisks.size());
  std::vector<int32_t> identity(static_cast<size_t>(std::max(n, 0)));
  for (int32_t i = 0; i < n; ++i) identity[static_cast<size_t>(i)] = i;
  if (!ADetectDisksOrder || n <= 1) return {identity};
  TIntegerDoubleArray out;
  std::vector<int32_t> prefix, rest = identity;
  prefix.reserve(rest.size());
  Permute(prefix, rest, out);
  DropEquivalentOrders(ARaidType, ADisksInGroup, ADisks, out);
  // A search stopped before the first order is complete still has one.
  if (out.empty()) out.push_back(identity);
  return out;
}

TRaidTypes TRaid::FindRaidsGetRaidVariants(TRaidType ARaidType, const TRaidDisks& ADisks) {
  if (ARaidType != rtAuto) return {ARaidType};
  const auto n = static_cast<int64_t>(ADisks.size());
  TRaidTypes out;
  for (TRaidType t : {rt5, rt1, rt0, rt10, rt50, rt6, rt1e, rt5ee, rtJbod, rt01, rt60, rt4, rt5e, rtUnraid,
                      rtUnraidDP}) {
    if (GetMinimumDisks(t) > n) continue;
    if (t == rt1 && n >= 4) continue;
    out.push_back(t);
  }
  return out;
}

// ---------------------------------------------------------------- scoring

double TRaid::GetRecoverability(const TFindRaids& c) {
  // Files whose type has a signature decide when they are more than a fifth
  // of the files checked; otherwise the weaker look at zeros around the
  // file's start does, with a little credit for having anything at all.
  if (static_cast<int64_t>(c.FilesSignaturesTotal) * 5 > c.FilesGeneralTotal) {
    if (c.FilesSignaturesTotal > 0)
      return 1.0 - static_cast<double>(c.FilesSignaturesFailed) / c.FilesSignaturesTotal;
    return 0;
  }
  if (c.FilesGeneralTotal > 0)
    return std::min(1.0, 1.0 - static_cast<double>(c.FilesGeneralFailed) / c.FilesGeneralTotal + 0.1);
  return 0;
}

void TRaid::CompleteVendorRow(TRaidVendorType& ARow) {
  if (ARow.BytesPerSector.empty()) ARow.BytesPerSector = GetBytesPerSector(0);
  if (ARow.ByteOrders.Empty()) ARow.ByteOrders = GetByteOrders(rboAuto);
  if (ARow.BlockOrders.Empty()) ARow.BlockOrders = GetBlockOrders(ARow.RaidType, rboNone, true);
  // Mirrors, spans and Unraid read whole members: the unit is not looked at.
  if (ARow.BlockSizes.empty() && !HasBlockSizes(ARow.RaidType)) ARow.BlockSizes = {0};
}

namespace {

// One run of FindRaids: the caller's members and callback, the candidate
// being built and the best poor one of the row.
struct TSearchRun {
  TRaid& raid;
  const TRaidDisks& disks;
  const TOnRaidsFound& onFound;
  bool cancelled = false;

  struct TCandidate {
    TRaidFoundInfo info;
    TRaidsFound found;
  };

  TRaidDisks BuildCandidateDisks(const std::vector<int32_t>& order, int64_t offset, int64_t bps) const {
    const TRaidDisks ordered = DisksInOrder(disks, order);
    // Members that already name where their data starts keep it.
    for (const TRaidDisk& d : ordered)
      if (offset > 0 && d.Offset > 0) offset = 0;
    TRaidDisks out = ordered;
    if (offset > 0)
      for (TRaidDisk& d : out) {
        d.Offset = offset * bps;
        if (d.Size > 0) d.Size = std::max<int64_t>(0, d.Size - offset * bps);
      }
    return out;
  }

  TRaidsFound FindCandidateDrives(const TRaidInfo& info) {
    TRaidsFound list;
    const auto n = static_cast<int32_t>(info.Disks.size());
    std::vector<int32_t> unraid;
    if (info.RaidType == rtUnraid) {
      if (n >= 2)
        for (int32_t u = 1; u < n; ++u) unraid.push_back(u);
      if (unraid.empty()) return list;
    } else if (info.RaidType == rtUnraidDP) {
      if (n >= 3)
        for (int32_t u = 2; u < n; ++u) unraid.push_back(u);
      if (unraid.empty()) return list;
    } else {
      unraid.push_back(info.UnraidDiskNumber);
    }
    for (int32_t u : unraid) {
      TRaidFound f;
      f.Info = info;
      f.Info.UnraidDiskNumber = u;
      f.Drives = raid.FindDrives(f.Info, false);
      for (TDriveInfo& d : f.Drives) d.Id = raid.FNextCandidateId++;
      list.push_back(std::move(f));
    }
    return list;
  }

  // A candidate a throw kept from being scored, counted: a note per
  // candidate would bury the members' records.
  void Failed(const std::exception& e) {
    ++raid.FFindRaids.VariantsFailed;
    raid.FFindRaids.FailedWhy = WhyStopped(e);
  }

  void CheckListedFiles(PDriveInfo d, const TFileArray& files, bool& CanBreak) {
    TFindRaids& c = raid.FFindRaids;
    const int64_t b = d && d->BytesPerSector > 0 ? d->BytesPerSector : 512;
    c.FilesTotal += static_cast<int32_t>(std::min<size_t>(files.size(), INT32_MAX - c.FilesTotal));
    const TFileSystemReader* reader = d && Drives ? &Drives->Readers[d->FileSystem] : nullptr;
    std::vector<uint8_t> buf;
    for (const TFile& f : files) {
      const TFileInfo& fi = f.FileInfo;
      if (fi.blnFolder || fi.blnDeleted || fi.aSize < 2 * b) continue;
      if (!fi.strName.empty() && fi.strName[0] == '$') continue;
      const std::string lower = LowerCase(fi.strName);
      if (lower == "hiberfil.sys" || lower == "swapfile.sys") continue;
      // The sector before the file's first one, then its first one.
      buf.clear();
      raid.FLastDriveNil = false;
      if (reader && reader->GetShiftedFileData) {
        TFile copy = f;
        try {
          reader->GetShiftedFileData(d, buf, copy, 0, 2 * b, -1);
        } catch (const std::exception&) {
          // A candidate's file whose start a throw kept from being read says
          // nothing of the layout, as an unreadable start does.
          buf.clear();
        }
      }
      // Unreadable starts (a member missing without parity, a short read)
      // say nothing about the layout.
      if (raid.FLastDriveNil || static_cast<int64_t>(buf.size()) < 2 * b) continue;
      ++c.FilesGeneralTotal;
      bool found = false, same = false;
      TFileSignatures::CheckFileSignature(fi.strName, TBytesView(buf), b, found, same);
      if (found) {
        ++c.FilesSignaturesTotal;
        if (!same) {
          ++c.FilesSignaturesFailed;
          ++c.FilesGeneralFailed;
        }
      } else if (AllZero(buf, b, 10) || !AllZero(buf, b - 10, 10)) {
        // A file that starts with zeros, or whose sector before ends in data
        // running on into it, most likely sits where the layout put another
        // block. The look is at the sector boundary, whatever its size.
        ++c.FilesGeneralFailed;
      }
      if (raid.FFindRaidsOnProgressChanged && c.TotalVariants > 0)
        raid.FFindRaidsOnProgressChanged(std::clamp(
            (c.FilesGeneralTotal / double(FILES_PER_CANDIDATE) + double(c.CurrentVariant)) / double(c.TotalVariants),
            0.0, 1.0));
      ApplicationProcessMessages();
      if (!AnalyseRunning) {
        cancelled = true;
        CanBreak = true;
        return;
      }
      const int64_t budget = c.DrivesTotal > 0
                                 ? (int64_t{c.DriveCurrent} + 1) * FILES_PER_CANDIDATE / c.DrivesTotal
                                 : FILES_PER_CANDIDATE;
      if (c.FilesSignaturesTotal >= budget || c.FilesGeneralTotal >= budget) {
        CanBreak = true;
        return;
      }
    }
  }

  // Recoverability and files found of a candidate's volumes; false when it
  // scored nothing or the search was stopped.
  bool ScoreCandidate(TRaidsFound& list, double& rec, int32_t& filesFound) {
    TFindRaids& c = raid.FFindRaids;
    rec = 0;
    filesFound = 0;
    c.DrivesTotal = c.DriveCurrent = c.FilesTotal = 0;
    c.FilesSignaturesTotal = c.FilesSignaturesFailed = c.FilesGeneralTotal = c.FilesGeneralFailed = 0;
    std::vector<PDriveInfo> parts;
    for (TRaidFound& f : list)
      for (TDriveInfo& d : f.Drives)
        if (d.FileSystem != fsUnknown) parts.push_back(&d);
    c.DrivesTotal = static_cast<int32_t>(parts.size());
    if (!General) return false;
    for (PDriveInfo d : parts) {
      ++c.DriveCurrent;
      TFileArray listed;
      // The listing runs the check inside the reader, which keeps what is
      // thrown there to itself: the check stops the listing and the
      // candidate counts as not scored.
      bool failed = false;
      General->GetFiles(d, listed, false, [&](PDriveInfo drive, const TFileArray& files, bool& stop) {
        try {
          CheckListedFiles(drive, files, stop);
        } catch (const std::exception& e) {
          stop = failed = true;
          Failed(e);
        }
      });
      if (failed) return false;
      // A listing restores the flag it found on entry; a stop asked for
      // while it ran stands.
      if (cancelled) AnalyseRunning = false;
      ApplicationProcessMessages();
      if (!AnalyseRunning) {
        cancelled = true;
        return false;
      }
    }
    rec = TRaid::GetRecoverability(c);
    filesFound = c.FilesTotal;
    return rec > 0;
  }

  void Report(TCandidate& cand) {
    if (!onFound) return;
    for (TRaidFound& f : cand.found) {
      f.Recoverability = cand.info.Recoverability;
      f.FilesFound = cand.info.FilesFound;
      f.CanShow = cand.info.CanShow;
      f.Info.Status = cand.info.Info.Status;
    }
    onFound(cand.found);
  }

  // Whether the present members of a mirror hold the same bytes: disks
  // that share nothing are no RAID 1, however well the first one's files
  // read. Spread samples are compared where any member holds data; most of
  // them must agree (a member that missed a few late writes still does).
  bool MirrorsAgree(const TRaidInfo& info) const {
    if (info.RaidType != rt1 || !General || !Drives) return true;
    std::vector<const TRaidDisk*> present;
    int64_t size = 0;
    for (const TRaidDisk& d : info.Disks)
      if (TRaid::IsPresent(d) && !d.IsParentDrive) {
        present.push_back(&d);
        if (d.Size > 0 && (size == 0 || d.Size < size)) size = d.Size;
      }
    if (present.size() < 2 || size <= 0) return true;
    constexpr int64_t kSamples = 32, kBytes = 4096;
    std::vector<uint8_t> first(kBytes), other(kBytes);
    int32_t withData = 0, differ = 0;
    for (int64_t k = 0; k < kSamples; ++k) {
      const int64_t at = (size - kBytes) / kSamples * k / kBytes * kBytes;
      if (at < 0) break;
      auto read = [&](const TRaidDisk& d, std::vector<uint8_t>& buf) {
        std::fill(buf.begin(), buf.end(), 0);
        const PDriveInfo drive = Drives->Get(d.DriveNumber);
        const int64_t bps = drive ? Drives->GetBytesPerSector(drive) : 0;
        if (bps <= 0 || kBytes % bps != 0 || d.Offset % bps != 0) return false;
        return General->ReadSectors(drive, (d.Offset + at) / bps, kBytes / bps, buf.data()) > 0;
      };
      if (!read(*present[0], first)) continue;
      bool data = !AllZero(first, 0, kBytes), same = true;
      for (size_t i = 1; i < present.size(); ++i) {
        if (!read(*present[i], other)) continue;
        data = data || !AllZero(other, 0, kBytes);
        same = same && first == other;
      }
      if (!data) continue;
      ++withData;
      if (!same) ++differ;
    }
    return differ * 2 <= withData;
  }

  // Scores the current candidate; a good one is reported, a poor one may
  // become the row's best.
  void EvaluateCandidate(TCandidate& cur, TCandidate& best, bool& nothingGood) {
    try {
      if (!MirrorsAgree(cur.info.Info)) return;
      TRaidsFound list = FindCandidateDrives(cur.info.Info);
      if (list.empty()) return;
      double rec = 0;
      int32_t files = 0;
      if (!ScoreCandidate(list, rec, files)) return;
      cur.info.Recoverability = rec;
      cur.info.FilesFound = files;
      cur.info.CanShow = true;
      if (rec < GOOD_RECOVERABILITY) {
        cur.info.Info.Status = rsBroken;
      } else {
        // Files that read right say nothing of the members that are gone:
        // more missing than the level can lose leaves the set broken, however
        // well the files on the members left begin.
        const TRaidStatus s = TRaid::GetStatus(cur.info.Info);
        cur.info.Info.Status = s == rsGood || s == rsBroken ? s : rsRecoverable;
      }
      cur.found = std::move(list);
      if (TRaid::IsRaidBroken(cur.info.Info)) {
        if (rec > best.info.Recoverability) {
          if (best.info.Recoverability > 0) {
            // Replaced: the caller may keep it, but not show it.
            best.info.CanShow = false;
            Report(best);
          }
          best = cur;
        }
      } else {
        Report(cur);
        nothingGood = false;
      }
      cur.found.clear();
    } catch (const std::exception& e) {
      cur.found.clear();
      Failed(e);
    }
  }
};

void ResetCandidate(TRaidFoundInfo& c) {
  c = TRaidFoundInfo();
  TRaid::ClearInfo(c.Info);
}

int64_t SaturatingMul(int64_t a, int64_t b) {
  if (a <= 0 || b <= 0) return 0;
  return a > INT64_MAX / b ? INT64_MAX : a * b;
}

std::vector<int32_t> GroupsOf(TRaidType t, int32_t ADisksInGroup, int32_t n) {
  if (ADisksInGroup > 0) return {ADisksInGroup};
  return TRaid::GetDisksInGroup(t, n);
}

std::vector<bool> ParityGroupOffsetsOf(const TRaidVendorType& row) {
  if (TRaid::HasParityGroupOffset(row.RaidType) && !row.ParityGroupOffsets.empty()) return row.ParityGroupOffsets;
  return {false};
}

// A parity set stands in for a member that is gone: a dead disk the user
// cannot hand over leaves RAID 5 or RAID 6 of one more member. Those sets
// are candidates too, the absent member a placeholder of the others' size;
// a set handed over with a "-" already has its own. RAID 6 stands in for
// two: where the given members keep their order, the two absent ones may
// stand at any two of the places, (n + 2)(n + 1) / 2 placements, no more
// than one absent member's orders cost once the order is searched; with the
// order search each absent member multiplies the orders by the members'
// count, so there one absent member only (two are found when the user hands
// over a "-" for each).
std::vector<int32_t> AbsentCountsOf(TRaidType t, const TRaidDisks& disks, bool searchOrders) {
  if (std::any_of(disks.begin(), disks.end(), [](const TRaidDisk& d) { return !TRaid::IsPresent(d); }) ||
      disks.size() < 2)
    return {0};
  if (t == rt6 && !searchOrders) return {0, 1, 2};
  if (t == rt5 || t == rt6) return {0, 1};
  return {0};
}

TRaidDisks WithAbsent(const TRaidDisks& disks, int32_t absent) {
  TRaidDisks out = disks;
  int64_t size = 0;
  for (const TRaidDisk& d : disks)
    if (d.Size > 0 && (size == 0 || d.Size < size)) size = d.Size;
  for (int32_t i = 0; i < absent; ++i) {
    TRaidDisk d;
    d.DriveNumber = -1;
    d.Size = size;
    out.push_back(d);
  }
  return out;
}

// Without the order search the members keep the order they were given; the
// absent ones may have stood anywhere among them.
TIntegerDoubleArray AbsentPlacements(int32_t given, int32_t absent) {
  TIntegerDoubleArray out;
  const int32_t n = given + absent;
  if (n > 24) return out;
  // Each choice of the absent positions, the given members in order between.
  for (uint32_t mask = 0; mask < (1u << n); ++mask) {
    if (std::popcount(mask) != absent) continue;
    std::vector<int32_t> order;
    int32_t nextGiven = 0, nextAbsent = given;
    for (int32_t p = 0; p < n; ++p) order.push_back((mask >> p) & 1 ? nextAbsent++ : nextGiven++);
    out.push_back(std::move(order));
  }
  return out;
}

// A Linux md member of the 1.1 or 1.2 format keeps its superblock before
// its data and says where the data starts (1 MiB or more in): a member
// searched from its first sector would show every layout the set's
// stripes shifted. Where the member's superblock still reads, the search
// starts at its data; a member whose offset is given keeps it.
void StartAtLinuxData(TRaidDisk& d) {
  if (d.Offset > 0 || d.IsParentDrive || !Drives || !General || Drives->IsWrongNumber(d.DriveNumber)) return;
  const PDriveInfo drive = Drives->Get(d.DriveNumber);
  const int64_t bps = drive ? Drives->GetBytesPerSector(drive) : 0;
  if (bps <= 0 || 8192 % bps != 0) return;
  std::vector<uint8_t> buf(8192, 0);
  if (General->ReadSectors(drive, 0, 8192 / bps, buf.data()) <= 0) return;
  const int64_t size = Drives->GetSize(d.DriveNumber);
  for (int64_t at : {int64_t{0}, int64_t{4096}}) {
    md::TSuperblock sb;
    if (!md::Decode(TBytesView(buf), at, boLittleEndian, sb) || sb.MajorVersion != 1) continue;
    // The data lies past the superblock and inside the member.
    if (sb.DataOffset <= at || sb.DataOffset % bps != 0 || (size > 0 && sb.DataOffset >= size)) continue;
    d.Offset = sb.DataOffset;
    if (d.Size > 0) d.Size = std::max<int64_t>(0, d.Size - sb.DataOffset);
    return;
  }
}

}  // namespace

void TRaid::FindRaids(const TRaidVendorTypes& ARaids, const TRaidDisks& ADisks, int32_t ADisksInGroup,
                      bool ADetectDisksOrder, const TOnRaidsFound& OnRaidsFound,
                      const TProgressOnProgressChanged& OnProgressChanged) {
  FFindRaidsOnProgressChanged = OnProgressChanged;
  BeginMemberCache();
  struct TClear {
    TRaid& r;
    ~TClear() {
      r.FFindRaidsOnProgressChanged = nullptr;
      r.EndMemberCache();
    }
  } clear{*this};
  auto search = [&] {
    FFindRaids = TFindRaids();
    // A member without a recorded size offers what its drive holds past its
    // offset: without a size no layout has any sectors to show.
    // Members that have only their length hold as much as the longest of
    // them: one shorter is a copy cut short, and what lies past its end is
    // that member's missing sectors, which the set reads as it would
    // without it, not the end of the set.
    TRaidDisks disks = ADisks;
    for (TRaidDisk& d : disks) StartAtLinuxData(d);
    std::vector<size_t> unrecorded;
    int64_t longest = 0;
    for (size_t i = 0; i < disks.size(); ++i) {
      TRaidDisk& d = disks[i];
      if (d.Size <= 0 && !d.IsParentDrive && Drives && !Drives->IsWrongNumber(d.DriveNumber)) {
        d.Size = std::max<int64_t>(0, Drives->GetSize(d.DriveNumber) - std::max<int64_t>(0, d.Offset));
        longest = std::max(longest, d.Size);
        unrecorded.push_back(i);
      }
    }
    for (size_t i : unrecorded) disks[i].Size = longest;
    // A member handed over as absent held as much as the others: the parity
    // rebuild needs its extent to know which rows it covered.
    int64_t smallest = 0;
    for (const TRaidDisk& d : disks)
      if (TRaid::IsPresent(d) && d.Size > 0 && (smallest == 0 || d.Size < smallest)) smallest = d.Size;
    for (TRaidDisk& d : disks)
      if (!TRaid::IsPresent(d) && d.Size <= 0) d.Size = smallest;
    const auto given = static_cast<int32_t>(disks.size());

    // The progress denominator.
    int64_t total = 0;
    for (const TRaidVendorType& row : ARaids) {
      const int64_t pgo = static_cast<int64_t>(ParityGroupOffsetsOf(row).size());
      const int64_t offsets = static_cast<int64_t>(GetDiskOffsets(row.RaidType).size());
      for (int32_t g : GroupsOf(row.RaidType, ADisksInGroup, given)) {
        const int64_t orders = static_cast<int64_t>(GetDiskOrders(row.RaidType, g, ADetectDisksOrder, disks).size());
        int64_t v = SaturatingMul(static_cast<int64_t>(std::popcount(row.BlockOrders.Bits())), static_cast<int64_t>(row.BlockSizes.size()));
        v = SaturatingMul(v, static_cast<int64_t>(row.BytesPerSector.size()));
        v = SaturatingMul(v, static_cast<int64_t>(std::popcount(row.ByteOrders.Bits())));
        v = SaturatingMul(v, orders);
        v = SaturatingMul(v, offsets);
        v = SaturatingMul(v, pgo);
        total = total > INT64_MAX - v ? INT64_MAX : total + v;
      }
    }
    FFindRaids.TotalVariants = total;
    FFindRaids.CurrentVariant = 0;
    if (!AnalyseRunning) return;

    for (const TRaidVendorType& row : ARaids) {
      for (int32_t absent : AbsentCountsOf(row.RaidType, disks, ADetectDisksOrder)) {
        const TRaidDisks members = WithAbsent(disks, absent);
        const auto n = static_cast<int32_t>(members.size());
        TSearchRun run{*this, members, OnRaidsFound};
        TSearchRun::TCandidate cur, best;
        ResetCandidate(cur.info);
        ResetCandidate(best.info);
        cur.info.CanShow = true;
        bool nothingGood = true;
        cur.info.Info.RaidType = row.RaidType;
        cur.info.Info.RotateFirstParity = row.RotateFirstParity;
        const std::vector<int32_t> offsets = GetDiskOffsets(row.RaidType);
        const std::vector<bool> pgos = ParityGroupOffsetsOf(row);
        TRaidBlockOrders others = row.BlockOrders;
        others.Exclude(rboHP);
        for (int32_t g : GroupsOf(row.RaidType, ADisksInGroup, n)) {
          cur.info.Info.DisksInGroup = g;
          const TIntegerDoubleArray orders = absent > 0 && !ADetectDisksOrder
                                                 ? AbsentPlacements(n - absent, absent)
                                                 : GetDiskOrders(row.RaidType, g, ADetectDisksOrder, members);
          for (int bo = 0; bo <= static_cast<int>(rboAreca); ++bo) {
            const auto blockOrder = static_cast<TRaidBlockOrder>(bo);
            if (!row.BlockOrders.Has(blockOrder)) continue;
            cur.info.Info.BlockOrder = blockOrder;
            // HP rotates its parity every 16 rows; where the row offers it among
            // other orders it has no rotation of its own.
            cur.info.Info.RotateParity = blockOrder == rboHP && !others.Empty() ? 16 : row.RotateParity;
            for (int32_t blockSize : row.BlockSizes) {
              cur.info.Info.BlockSize = blockSize;
              for (int32_t bps : row.BytesPerSector) {
                cur.info.Info.BytesPerSector = bps;
                for (int byo = 0; byo <= static_cast<int>(rbo4ByteReverse); ++byo) {
                  if (!row.ByteOrders.Has(static_cast<TRaidByteOrder>(byo))) continue;
                  cur.info.Info.ByteOrder = static_cast<TRaidByteOrder>(byo);
                  for (const std::vector<int32_t>& order : orders) {
                    for (int32_t offset : offsets) {
                      cur.info.Info.Disks = run.BuildCandidateDisks(order, offset, bps > 0 ? bps : 512);
                      UpdateDisksCount(cur.info.Info);
                      for (bool pgo : pgos) {
                        cur.info.Info.ParityGroupOffset = pgo;
                        run.EvaluateCandidate(cur, best, nothingGood);
                        ++FFindRaids.CurrentVariant;
                        if (OnProgressChanged && FFindRaids.TotalVariants > 0)
                          OnProgressChanged(std::min(1.0, double(FFindRaids.CurrentVariant) / double(FFindRaids.TotalVariants)));
                        ApplicationProcessMessages();
                        if (!AnalyseRunning || run.cancelled) return;
                      }
                    }
                  }
                }
              }
            }
          }
        }
        if (nothingGood && best.info.Recoverability > 0) run.Report(best);
      }
    }
  };
  // What the search could not do is told on the members' records: the
  // layouts it reported so far stand, and the ones it did not reach or
  // could not score may include the right one.
  try {
    search();
  } catch (const std::exception& e) {
    NoteStopped(Drives, MemberNumbers(ADisks), "the search for a RAID layout over this disk stopped", e);
  }
  if (FFindRaids.VariantsFailed > 0)
    NoteStopped(Drives, MemberNumbers(ADisks),
                "the search for a RAID layout over this disk could not score " +
                    std::to_string(FFindRaids.VariantsFailed) + " of its candidates",
                FFindRaids.FailedWhy);
}

// ---------------------------------------------------------------- content

std::string TRaid::FileKey(const TDriveInfo& AVolume, const TFile& AFile) {
  return std::to_string(AVolume.FirstSector) + ":" + std::to_string(AFile.ParentCluster) + ":" +
         std::to_string(AFile.FileInfo.FirstCluster) + ":" + AFile.FileInfo.strName;
}

TRaidContent TRaid::CheckContent(TRaidFound& AFound, int32_t MaxFiles, int64_t MaxBytes) {
  TRaidContent out;
  if (!General || !Drives) return out;
  uint64_t digest = 1469598103934665603ull;
  const auto finish = [&] {
    out.Digest = digest;
    return out;
  };
  int64_t budget = std::max<int64_t>(MaxBytes, 0);
  int32_t files = 0;
  std::vector<uint8_t> buf;
  for (TDriveInfo& v : AFound.Drives) {
    if (v.FileSystem == fsUnknown) continue;
    const TFileSystemReader& reader = Drives->Readers[v.FileSystem];
    if (!reader.GetFileData) continue;
    TFileArray listed;
    try {
      General->GetFiles(&v, listed, false, nullptr);
    } catch (const std::exception&) {
      // A volume whose files could not be listed is content that did not
      // read: the candidate is not the sounder for it.
      ++out.Unreadable;
      continue;
    }
    for (const TFile& f : listed) {
      const TFileInfo& fi = f.FileInfo;
      if (fi.blnFolder || fi.blnDeleted || fi.aSize <= 0) continue;
      if (files >= MaxFiles || budget <= 0) return finish();
      std::string ext = LowerCase(fi.strName);
      const size_t dot = ext.rfind('.');
      ext = dot == std::string::npos ? std::string() : ext.substr(dot);
      if (ext == ".jpeg" || ext == ".jpe") ext = ".jpg";
      // A format whose end is only suggested says nothing of the bytes.
      std::unique_ptr<TEndWalker> walker = MakeEndWalker(ext);
      if (walker && !walker->Vouches()) walker.reset();
      if (fi.aSize > budget) continue;
      ++files;
      ++out.Read;
      if (walker) ++out.Checked;
      budget -= fi.aSize;
      TFile copy = f;
      bool unreadable = false, zeros = true;
      int64_t done = 0;
      uint64_t own = 1469598103934665603ull;
      // A photo's markers may all stand where they belong while its scan
      // data comes from another member: only a decode tells.
      const bool decode = walker && ext == ".jpg";
      std::vector<uint8_t> whole;
      if (decode && !SetByteArrayLength(whole, fi.aSize)) whole.clear();
      while (done < fi.aSize) {
        const int64_t piece = std::min<int64_t>(fi.aSize - done, 0x20000);
        buf.clear();
        const int64_t failed = General->FailedSectorTotal;
        FLastDriveNil = false;
        try {
          reader.GetFileData(&v, buf, copy, done, piece, -1);
        } catch (const std::exception&) {
          buf.clear();  // counted below as a file that did not read
        }
        if (FLastDriveNil || General->FailedSectorTotal != failed || static_cast<int64_t>(buf.size()) < piece) {
          unreadable = true;
          break;
        }
        for (int64_t i = 0; i < piece; ++i) {
          digest = (digest ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
          own = (own ^ buf[static_cast<size_t>(i)]) * 1099511628211ull;
        }
        if (!whole.empty()) std::memcpy(whole.data() + done, buf.data(), static_cast<size_t>(piece));
        // Past its end the walker takes no more, but the bytes after an end
        // mark must still be slack: zeros or fill, as a writer pads.
        if (walker && walker->State() == TWalk::More) {
          walker->Feed(buf.data(), piece);
          if (walker->State() == TWalk::End) {
            const int64_t from = std::clamp<int64_t>(walker->EndAt() - done, 0, piece);
            for (int64_t i = from; i < piece; ++i)
              if (buf[static_cast<size_t>(i)] != 0 && buf[static_cast<size_t>(i)] != 0xFF) zeros = false;
          }
        } else if (walker) {
          for (int64_t i = 0; i < piece; ++i)
            if (buf[static_cast<size_t>(i)] != 0 && buf[static_cast<size_t>(i)] != 0xFF) zeros = false;
        }
        done += piece;
        ApplicationProcessMessages();
        if (!AnalyseRunning) return finish();
      }
      if (unreadable) {
        ++out.Unreadable;
        continue;
      }
      out.Files[FileKey(v, f)] = own;
      bool sound = false;
      if (walker && walker->State() == TWalk::End && walker->EndAt() <= fi.aSize && zeros && !walker->Flawed()) {
        if (whole.empty() || CheckJpegDecodes(whole.data(), static_cast<size_t>(walker->EndAt())) != TJpegCheck::Corrupt) {
          sound = true;
          ++out.Sound;
        } else {
          ++out.Corrupt;
        }
      }
      if (decode && walker->Confirmed() && !sound) ++out.NotWhole;
    }
  }
  return finish();
}

// ---------------------------------------------------------------- showing and adding

TFileArray TRaid::FindRootFiles(PDriveInfo ADriveInfo) {
  TFileArray files;
  if (!ADriveInfo || !General) return files;
  General->GetFiles(ADriveInfo, files, true, nullptr);
  for (TFile& f : files) {
    TFileInfo& fi = f.FileInfo;
    if (TFiles::IsRecycleBin(f, f.ParentCluster)) {
      fi.IconIndex = StandardIcons.RecycleBin;
    } else if (fi.blnFolder) {
      const int32_t i = fi.IconIndex;
      if (i < 0 || (i != StandardIcons.RecycleBin && i != StandardIcons.DiskNormal && i != StandardIcons.DiskDeleted))
        fi.IconIndex = GetStandardIcon(itFolder, fi.blnDeleted);
    } else {
      try {
        fi.IconIndex = SystemIcons.GetFileIcon ? SystemIcons.GetFileIcon(fi.strName, fi.blnDeleted) : -1;
      } catch (const std::exception&) {
        // The system's icon lookup is the interface's: a file without its
        // icon is shown all the same.
        fi.IconIndex = -1;
      }
    }
  }
  const std::string& label = ADriveInfo->VolumeName;
  if (!TrimBlanks(label).empty() && ADriveInfo->Caption.find(label) == std::string::npos)
    ADriveInfo->Caption = FormatText("%s (%s)", {ADriveInfo->Caption, label});
  return files;
}

int32_t TRaid::AddRaids(const TRaidsFound& ARaids) {
  // The hooks are the interface's (its busy cursor, its tree): one that
  // throws leaves the registry as the sets made it.
  const auto hook = [](const auto& AHook, auto... AArgs) {
    try {
      if (AHook) AHook(AArgs...);
    } catch (const std::exception&) {
    }
  };
  int32_t result = -1;
  hook(OnBeforeAddRaids);
  if (Drives) Drives->IsUpdating = true;
  hook(OnBusyCursor, true);
  for (const TRaidFound& r : ARaids) {
    // A chosen set a throw kept out is told on its members; the others are
    // added all the same.
    try {
      const int32_t n = AddRaid(r);
      if (result < 0 && n >= 0) result = n;
    } catch (const std::exception& e) {
      NoteStopped(Drives, MemberNumbers(r.Info.Disks), "the RAID set chosen over this disk was not added", e);
    }
  }
  if (Drives) Drives->IsUpdating = false;
  hook(OnBusyCursor, false);
  hook(OnRaidsAdded, result);
  return result;
}
