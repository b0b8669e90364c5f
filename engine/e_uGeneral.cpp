#include "engine/e_uGeneral.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uReadAhead.h"
#include "engine/e_uFiles.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"

TGeneral* General = nullptr;

TGeneral::TGeneral() = default;

TGeneral::~TGeneral() {
  CloseReadSectorInfo();
  CloseWriteSectorInfo();
}

void TGeneral::NoteFailed(int64_t first, int64_t count) {
  if (count <= 0) return;
  FFailedAnyDepth += count;
  // Only the outermost read speaks in its caller's sector numbers.
  if (FReadDepth > 1) return;
  FailedSectorTotal += count;
  if (FListingFailed) {
    std::vector<TSectorRange>& l = *FListingFailed;
    if (!l.empty() && l.back().First + l.back().Count == first) l.back().Count += count;
    else if (l.size() < kMaxListingRanges) l.push_back({first, count});
    FListingFailedTotal += count;
  }
  if (!FFailed.empty() && FFailed.back().First + FFailed.back().Count == first) FFailed.back().Count += count;
  else if (FFailed.size() < kMaxFailedRanges) FFailed.push_back({first, count});
}

void TGeneral::NoteServedByCopy(int64_t first, int64_t count, const std::string& copy) {
  if (count <= 0 || FListingDrive.empty()) return;
  TServed& s = FServed[FListingDrive];
  if (!s.Ranges.empty() && s.Ranges.back().First + s.Ranges.back().Count == first) s.Ranges.back().Count += count;
  else if (s.Ranges.size() < kMaxListingRanges) s.Ranges.push_back({first, count});
  if (std::find(s.Copies.begin(), s.Copies.end(), copy) == s.Copies.end() && s.Copies.size() < 8)
    s.Copies.push_back(copy);
}

void TGeneral::NoteInSlack(int64_t first, int64_t count) {
  if (count <= 0 || FListingDrive.empty()) return;
  std::vector<TSectorRange>& r = FInSlack[FListingDrive];
  if (r.size() < kMaxListingRanges) r.push_back({first, count});
}

namespace {

// Sorted, merged ranges.
std::vector<TSectorRange> MergedRanges(std::vector<TSectorRange> r) {
  std::sort(r.begin(), r.end(), [](const TSectorRange& a, const TSectorRange& b) { return a.First < b.First; });
  std::vector<TSectorRange> merged;
  for (const TSectorRange& x : r) {
    if (!merged.empty() && x.First <= merged.back().First + merged.back().Count) {
      TSectorRange& m = merged.back();
      m.Count = std::max(m.Count, x.First + x.Count - m.First);
    } else {
      merged.push_back(x);
    }
  }
  return merged;
}

// What of ranges (merged) lies outside cut (merged).
std::vector<TSectorRange> RangesWithout(const std::vector<TSectorRange>& ranges, const std::vector<TSectorRange>& cut) {
  std::vector<TSectorRange> out;
  for (TSectorRange r : ranges) {
    for (const TSectorRange& c : cut) {
      if (r.Count <= 0) break;
      if (c.First + c.Count <= r.First || c.First >= r.First + r.Count) continue;
      if (c.First > r.First) out.push_back({r.First, c.First - r.First});
      const int64_t end = r.First + r.Count;
      r.First = std::min(end, c.First + c.Count);
      r.Count = end - r.First;
    }
    if (r.Count > 0) out.push_back(r);
  }
  return out;
}

std::string RangesText(const std::vector<TSectorRange>& ranges, size_t shownMax) {
  std::string where;
  size_t shown = 0;
  for (const TSectorRange& r : ranges) {
    if (++shown > shownMax) {
      where += ", ...";
      break;
    }
    where += (where.empty() ? "" : ", ") + std::to_string(r.First) +
             (r.Count > 1 ? "-" + std::to_string(r.First + r.Count - 1) : std::string());
  }
  return where;
}

}  // namespace

void TGeneral::ListVolume(int32_t n, const std::function<void()>& list, bool search) {
  std::vector<TSectorRange> failed;
  std::vector<TSectorRange>* outer = FListingFailed;
  const int64_t outerTotal = FListingFailedTotal;
  const std::string outerDrive = FListingDrive;
  FListingFailed = &failed;
  FListingFailedTotal = 0;
  {
    const TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
    FListingDrive = d ? d->Drive : std::string();
  }
  struct TRestore {
    TGeneral& g;
    std::vector<TSectorRange>* outer;
    int64_t total;
    std::string drive;
    ~TRestore() {
      g.FListingFailed = outer;
      g.FListingFailedTotal = total;
      g.FListingDrive = drive;
    }
  } restore{*this, outer, outerTotal, outerDrive};
  list();
  const TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
  if (FListingFailedTotal <= 0 || !d) return;
  // Sectors whose spare copy served are no loss: they are told as the sign
  // of a failing card they are, without calling anything incomplete.
  const auto served = FServed.find(d->Drive);
  if (served != FServed.end() && !served->second.Ranges.empty()) {
    const std::vector<TSectorRange> spare = MergedRanges(served->second.Ranges);
    int64_t count = 0;
    for (const TSectorRange& r : spare) count += r.Count;
    std::string copies;
    for (const std::string& c : served->second.Copies) copies += (copies.empty() ? "" : ", ") + c;
    Drives->AddOpenNote(d->Drive,
                        std::to_string(count) + " sector" + (count == 1 ? "" : "s") + " could not be read (" +
                            RangesText(spare, kShownRanges) + "); " + copies + " served in " +
                            (count == 1 ? "its" : "their") +
                            " place, so nothing was lost, but the disk or card is failing: copy what you need "
                            "from it soon",
                        false, TDrives::TNoteSource::Reader);
    failed = RangesWithout(MergedRanges(failed), spare);
  }
  const auto slack = FInSlack.find(d->Drive);
  if (slack != FInSlack.end() && !slack->second.empty()) {
    const std::vector<TSectorRange> inSlack = MergedRanges(slack->second);
    int64_t count = 0;
    for (const TSectorRange& r : inSlack) count += r.Count;
    Drives->AddOpenNote(d->Drive,
                        std::to_string(count) + " sector" + (count == 1 ? "" : "s") + " could not be read (" +
                            RangesText(inSlack, kShownRanges) + "); " +
                            (count == 1 ? "it lies in a file's slack, past its last byte"
                                        : "they lie in files' slack, past their last bytes") +
                            ", so nothing was lost, but the disk or card is failing: copy what you need from it soon",
                        false, TDrives::TNoteSource::Reader);
    failed = RangesWithout(MergedRanges(failed), inSlack);
  }
  // A sector read twice (a retry, a second pass over the same table) is one
  // lost sector: the ranges are merged before they are counted and named.
  std::vector<TSectorRange> merged = MergedRanges(std::move(failed));
  // The search asks for what volumes it meets claim, also past the drive's
  // end: what lies there is no sector of this drive, missing rather than
  // unreadable, and a volume cut there says so itself.
  if (search && d->SectorsCount > 0) {
    const int64_t end = d->FirstSector + d->SectorsCount;
    std::vector<TSectorRange> inside;
    for (const TSectorRange& r : merged)
      if (r.First < end) inside.push_back({r.First, std::min(r.Count, end - r.First)});
    merged = std::move(inside);
  }
  failed = std::move(merged);
  int64_t lost = 0;
  for (const TSectorRange& r : failed) lost += r.Count;
  if (lost <= 0) return;
  // The sectors of folders, tables and records a reader could not read:
  // what they held (files, folders, their places) is missing from the list
  // or may be wrong, and the drive's record says where.
  const std::string where = RangesText(failed, kShownRanges);
  // A drive whose start could not be read when its file system was looked
  // for may hold one all the same.
  const bool unknown = !search && d->FileSystem == fsUnknown;
  const std::string what = search    ? " of the drive could not be read while it was searched ("
                           : unknown ? " of the drive could not be read while its file system was looked for ("
                                     : " of the " + TDrives::GetSystemNameBySystem(d) + " volume at sector " +
                                           std::to_string(d->FirstSector) + " could not be read while it was listed (";
  // A volume of a set or a group has no device path of its own: its
  // caption names it.
  Drives->AddOpenNote(d->Drive.empty() ? d->Caption : d->Drive,
                      std::to_string(lost) + " sector" + (lost == 1 ? "" : "s") + what + where +
                          (unknown ? "): a file system there cannot be recognised; the full analysis searches the drive"
                                   : "): files and folders recorded there are missing or incomplete"),
                      true, TDrives::TNoteSource::Reader);
}

bool TGeneral::RefuseGivenUp(const std::string& device, int64_t first, int64_t count, uint8_t* out, int64_t bps) {
  if (device.empty()) return false;
  const auto it = FDeviceFailures.find(device);
  if (it == FDeviceFailures.end() || !it->second.GivenUp) return false;
  // A device that went away reads nothing more; one that fails from a place
  // on is still read before it (the volumes found there are listed).
  if (!it->second.Gone && first < it->second.GivenUpAt) return false;
  std::memset(out, 0, static_cast<size_t>(count * bps));
  it->second.NotRead += count;
  NoteFailed(first, count);
  return true;
}

void TGeneral::CountFailedRun(const std::string& device, int64_t sector, int64_t count, int64_t bps, bool gone) {
  if (device.empty()) return;  // nothing to give up: see ReadSectors
  TDeviceFailures& f = FDeviceFailures[device];
  if (f.GivenUp) return;
  if (f.Run == 0 || sector < f.RunFirst) f.RunFirst = sector;
  f.RunLast = std::max(f.RunLast, sector + count - 1);
  f.Run += count;
  if (!gone && f.Run < kGiveUpBytes / std::max<int64_t>(bps, 1)) return;
  f.GivenUp = true;
  f.Gone = gone;
  // A device that went away is refused wholly (Gone), but the place it went
  // away at is the one told, on its record and in the count of what was
  // not read.
  f.GivenUpAt = gone ? sector : f.RunFirst;
  const std::string text =
      gone ? "reading stopped at sector " + std::to_string(sector) + ": the device is gone (" +
                 std::string(std::strerror(FLastErrno)) + "); nothing more is read from it"
           : "reading stopped at sector " + std::to_string(f.RunFirst) + ": " + std::to_string(f.Run) +
                 " sectors failed in a row, none of them read, up to sector " + std::to_string(f.RunLast) +
                 "; nothing from there on is read, and what was not read is lost";
  if (Drives) Drives->AddOpenNote(device, text, true, TDrives::TNoteSource::Reader);
}

void TGeneral::GoodRead(const std::string& device) {
  const auto it = FDeviceFailures.find(device);
  if (it != FDeviceFailures.end() && !it->second.GivenUp) FDeviceFailures.erase(it);
}

std::vector<TGeneral::TGivenUp> TGeneral::GivenUpDevices() const {
  std::vector<TGivenUp> out;
  for (const auto& [device, f] : FDeviceFailures)
    if (f.GivenUp) out.push_back({device, f.GivenUpAt, f.NotRead});
  return out;
}

void TGeneral::CountNotRead(const std::string& device, int64_t sectors) {
  const auto it = FDeviceFailures.find(device);
  if (it != FDeviceFailures.end() && it->second.GivenUp && sectors > 0) it->second.NotRead += sectors;
}

bool TGeneral::IsGivenUp(const std::string& device, int64_t sector) const {
  const auto it = FDeviceFailures.find(device);
  return it != FDeviceFailures.end() && it->second.GivenUp && (it->second.Gone || sector >= it->second.GivenUpAt);
}

int TGeneral::FailedTries(const std::string& device, int64_t sector) const {
  if (device.empty()) return 0;
  const auto d = FFailedRecord.find(device);
  if (d == FFailedRecord.end()) return 0;
  const auto s = d->second.find(sector);
  return s == d->second.end() ? 0 : s->second;
}

void TGeneral::RecordFailedTry(const std::string& device, int64_t sector, int tries) {
  if (device.empty() || tries <= 0) return;
  std::map<int64_t, uint8_t>& m = FFailedRecord[device];
  const auto it = m.find(sector);
  if (it == m.end()) {
    if (FFailedRecordSize >= kMaxFailedRecord) return;
    ++FFailedRecordSize;
    ++FFailedRecordAdds;
    m.emplace(sector, static_cast<uint8_t>(std::min(tries, kMaxTries)));
    return;
  }
  it->second = static_cast<uint8_t>(std::min(int{it->second} + tries, kMaxTries));
}

void TGeneral::ForgetFailedSector(const std::string& device, int64_t sector) {
  const auto d = FFailedRecord.find(device);
  if (d == FFailedRecord.end()) return;
  if (d->second.erase(sector) > 0) --FFailedRecordSize;
}

void TGeneral::ForgetDevice(const std::string& path) {
  if (path.empty()) return;
  FDeviceFailures.erase(path);
  const auto d = FFailedRecord.find(path);
  if (d != FFailedRecord.end()) {
    FFailedRecordSize -= d->second.size();
    FFailedRecord.erase(d);
  }
  if (FAheadFailedDevice == path) FAheadFailedDevice.clear();
}

std::vector<int64_t> TGeneral::FailedOnceSectors(const std::string& device, int64_t first, int64_t end) const {
  std::vector<int64_t> out;
  const auto d = FFailedRecord.find(device);
  if (d == FFailedRecord.end()) return out;
  for (auto it = d->second.lower_bound(first); it != d->second.end() && it->first < end; ++it) out.push_back(it->first);
  return out;
}

int64_t TGeneral::NextDeadSector(const std::string& device, int64_t first, int64_t end) const {
  const auto d = FFailedRecord.find(device);
  if (d == FFailedRecord.end()) return end;
  for (auto it = d->second.lower_bound(first); it != d->second.end() && it->first < end; ++it)
    if (it->second >= kMaxTries) return it->first;
  return end;
}

std::vector<int64_t> TGeneral::DeadSectors(const std::string& device, int64_t first, int64_t end) const {
  std::vector<int64_t> out;
  const auto d = FFailedRecord.find(device);
  if (d == FFailedRecord.end()) return out;
  for (auto it = d->second.lower_bound(first); it != d->second.end() && it->first < end; ++it)
    if (it->second >= kMaxTries) out.push_back(it->first);
  return out;
}

int64_t TGeneral::SalvageRead(const TPieceRead& read, int64_t first, int64_t count, int64_t bps, int64_t limit,
                              uint8_t* out, const std::string& device) {
  FLastErrno = 0;
  bool clean = true, atEnd = false;
  // A piece the read-ahead could not read whole is not asked for whole
  // again: that failed read was the first try of each of its sectors.
  const bool aheadFailed = !device.empty() && device == FAheadFailedDevice && first >= FAheadFailed.First &&
                           first + count <= FAheadFailed.First + FAheadFailed.Count;
  int64_t got = 0;
  if (aheadFailed) {
    clean = false;
    std::memset(out, 0, static_cast<size_t>(count * bps));
  } else {
    got = std::clamp<int64_t>(read(first, count, out, clean, atEnd), 0, count * bps);
  }
  if (got == count * bps && clean) {
    GoodRead(device);
    return got;
  }
  // A reader that answered in full (a composite drive whose member failed,
  // zeros in its place) keeps its count: the sectors asked for one by one
  // below only say which of them were lost.
  const bool answeredWhole = got == count * bps;
  // A prefix that came back whole is good; past it (or everywhere, when a
  // lower layer lost sectors inside) each sector is asked for alone, up to
  // the end of what holds them.
  const int64_t from = clean ? got / bps : 0;
  const int64_t inside = atEnd ? from : std::clamp<int64_t>(limit - first, from, count);
  if (from > 0) GoodRead(device);
  // An image whose length is not whole sectors keeps the bytes of its last
  // part sector; the sector still counts as lost.
  int64_t total = atEnd ? got : from * bps;
  int64_t s = from;
  // Deep inside a run of failures (a disk that died, a card pulled out) the
  // sectors of a failed read are not asked for one by one: each would fail
  // as slowly as the read did. The loss is bounded by one read's sectors.
  const auto failing = FDeviceFailures.find(device);
  const bool longRun = failing != FDeviceFailures.end() && failing->second.Run >= kLongRunSectors;
  // Sectors failed in a row in this read: a drive read through other layers
  // has no device run of its own, and a long run here tells the same.
  int64_t runHere = 0;
  if (longRun && !atEnd && inside > from) {
    // The failed read was a try of each of them; whether each is bad only
    // a read of it alone tells, so that try counts once and leaves one read
    // of each alone to a later read.
    // Sectors that failed before are no new failure: only the fresh ones
    // bring the device nearer to being given up.
    // Each failed read that held a sector counts as a try of it, so a
    // stretch of a dying disk read again and again is asked for three
    // times, then answered from the record.
    int64_t fresh = 0;
    for (int64_t k = from; k < inside; ++k) {
      if (FailedTries(device, first + k) == 0) ++fresh;
      RecordFailedTry(device, first + k, 1);
    }
    NoteFailed(first + from, inside - from);
    if (fresh > 0 || device.empty() || IsDeviceGone(FLastErrno))
      CountFailedRun(device, first + from, device.empty() ? inside - from : fresh, bps, IsDeviceGone(FLastErrno));
    s = inside;
  }
  for (; s < inside; ++s) {
    uint8_t* dest = out + s * bps;
    bool ok = true, end = false;
    // A sector that fails once may read the next time (a weak card, a
    // cable): it is asked for again before it counts as lost, unless the
    // device is gone or has been failing for long.
    // The failed read of the whole piece (or the read-ahead's) was one try
    // of the sector already; those of earlier reads count as well.
    const int earlier = FailedTries(device, first + s);
    // A sector not yet known bad is read alone once at least: failed reads
    // of larger pieces may have failed for its neighbours. One that failed
    // before spends a try on every failed read that holds it, this piece's
    // too: the third is its last, whatever read it was.
    const int left = std::min(kMaxTries - earlier - 1, kRetries);
    const int budget = device.empty() ? kRetries + 1 : (earlier > 0 ? std::max(left, 0) : std::max(left, 1));
    int64_t one = 0;
    int tried = 0;
    ok = false;
    for (int attempt = 0; attempt < budget; ++attempt) {
      ok = true;
      end = false;
      FLastErrno = 0;
      ++tried;
      one = read(first + s, 1, dest, ok, end);
      if ((one == bps && ok) || end || IsDeviceGone(FLastErrno) || runHere >= kRetryRunSectors) break;
      const auto f = FDeviceFailures.find(device);
      if (f != FDeviceFailures.end() && f->second.Run >= kRetryRunSectors) break;
    }
    if (one == bps && ok) {
      GoodRead(device);
      if (earlier > 0) ForgetFailedSector(device, first + s);
      total += bps;
      runHere = 0;
      continue;
    }
    ++runHere;
    std::memset(dest, 0, static_cast<size_t>(bps));
    // The image ends here: what lies past it is missing, not unreadable, and
    // asking for it sector by sector would only repeat the answer.
    if (end) break;
    RecordFailedTry(device, first + s, tried + 1);
    NoteFailed(first + s, 1);
    if (earlier == 0 || IsDeviceGone(FLastErrno)) CountFailedRun(device, first + s, 1, bps, IsDeviceGone(FLastErrno));
    if (IsGivenUp(device, first + s)) {
      ++s;
      // The rest of this read is not asked for.
      CountNotRead(device, inside - s);
      break;
    }
  }
  if (s < count) {
    const int64_t keep = atEnd ? got : s * bps;
    std::memset(out + keep, 0, static_cast<size_t>(count * bps - keep));
    NoteFailed(first + s, count - s);
  }
  return answeredWhole ? got : total;
}

int TGeneral::ReadSectorsHolding(PDriveInfo info, int64_t startingSector, int64_t bytesPerSector, int64_t from,
                                 int64_t bytes, uint8_t* buffer) {
  if (!buffer || bytesPerSector <= 0 || from < 0 || bytes <= 0) return 0;
  const int64_t first = from / bytesPerSector;
  const int64_t end = (from + bytes + bytesPerSector - 1) / bytesPerSector;
  return ReadSectors(info, startingSector + first, end - first, buffer + first * bytesPerSector);
}

int TGeneral::ReadSectors(PDriveInfo info, int64_t startingSector, int64_t sectorCount,
                          void* buffer, bool checkSystem) {
  if (!info || !buffer || sectorCount <= 0) return 0;
  TReadScope scope(*this);
  const int64_t bps = Drives ? Drives->GetBytesPerSector(info) : (info->BytesPerSector > 0 ? info->BytesPerSector : 512);
  if (bps <= 0 || sectorCount > MAX_READ_BYTES / bps || startingSector > INT64_MAX / bps) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  const int64_t last = info->FirstSector + info->SectorsCount - 1;
  // A scan running past the end pays for one failing device read, not one per sector.
  if (info->SectorsCount > 0 && (startingSector < 0 || startingSector > last) &&
      info->Id == FLastReadDriveError && FLastReadSector <= startingSector) {
    std::memset(out, 0, static_cast<size_t>(sectorCount * bps));
    NoteFailed(startingSector, sectorCount);
    return 0;
  }

  int64_t result = 0;
  try {
    const TDriveTypes t = info->DriveTypes;
    const TCompositeRead* composite = nullptr;
    if (checkSystem && t.Has(dtXRaid)) composite = &CompositeReaders.XRaid;
    else if (checkSystem && t.Has(dtWSS)) composite = &CompositeReaders.WSS;
    else if (checkSystem && t.Has(dtLVM) && !info->LVMInfo.IsVMOnLVM) composite = &CompositeReaders.LVM;
    else if (checkSystem && t.Has(dtRaid)) composite = &CompositeReaders.Raid;
    else if (t.Has(dtVM)) composite = &CompositeReaders.VM;

    if (composite) {
      if (!*composite) {
        std::memset(out, 0, static_cast<size_t>(sectorCount * bps));
        NoteFailed(startingSector, sectorCount);
      } else {
        // A composite drive ends where its own size says; the reads it makes
        // of its members only tell that something inside went missing.
        const int64_t limit =
            info->SectorsCount > 0 ? info->FirstSector + info->SectorsCount : startingSector + sectorCount;
        result = SalvageRead(
            [&](int64_t first, int64_t count, uint8_t* dest, bool& clean, bool&) -> int64_t {
              const int64_t before = FFailedAnyDepth;
              const int got = (*composite)(info, first, count, dest);
              clean = FFailedAnyDepth == before;
              return got;
            },
            // A composite is never given up as a whole: the files and
            // devices under it are, where they are read, and an extent no
            // member backs reads as zeros on purpose.
            startingSector, sectorCount, bps, limit, out, std::string());
      }
    } else {
      result = ReadDrive(info->Drive, startingSector, sectorCount, buffer, bps);
    }
  } catch (const std::exception&) {
    // A composite's read that threw read nothing: the caller gets zeros and
    // the failure every unread sector gives, and a save counts the damage.
    std::memset(out, 0, static_cast<size_t>(sectorCount * bps));
    NoteFailed(startingSector, sectorCount);
    result = 0;
  }
  if (result <= 0) {
    FLastReadDriveError = info->Id;
    FLastReadSector = startingSector;
  }
  return static_cast<int>(result);
}

int TGeneral::ReadSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                          void* buffer, int bytesPerSector) {
  TReadScope scope(*this);
  return ReadDrive(drive, startingSector, sectorCount, buffer, bytesPerSector < 1 ? 512 : bytesPerSector);
}

int TGeneral::ReadDeviceSectors(const std::string& drive, int64_t startingSector, int64_t sectorCount,
                                void* buffer, int bytesPerSector) {
  TReadScope scope(*this);
  return DeviceRead(drive, startingSector, sectorCount, buffer, bytesPerSector < 1 ? 512 : bytesPerSector);
}

int TGeneral::ReadDrive(const std::string& drive, int64_t startingSector, int64_t sectorCount, void* buffer,
                        int64_t bps) {
  if (sectorCount <= 0 || startingSector < 0 || !buffer) return 0;
  if (sectorCount > MAX_READ_BYTES / bps) return 0;
  if (Drives && !Drives->DriveRAMs().empty() &&
      Drives->GetDriveRAM(drive, startingSector, sectorCount, buffer, static_cast<uint32_t>(bps)))
    return static_cast<int>(sectorCount * bps);
  return DeviceRead(drive, startingSector, sectorCount, buffer, bps);
}

// ---------------------------------------------------------------- analysis dispatch

namespace {

// Entries of a drive from an earlier analysis are dropped before a new one;
// the drive's root entry stays. The parent-cluster index of every drive is
// rebuilt, since numbers above the removed entries move down. The new
// indexes are built before anything is moved: memory running out half way
// then leaves the list and its indexes as they were, and the throw goes on
// to the analysis, which says so on the drive's record.
void ClearDriveFiles(int32_t n) {
  if (!Files || !Drives) return;
  PDriveInfo d = Drives->Get(n);
  if (!d || d->ParentClusters.empty()) return;
  const auto gone = [n](const TFile& f) { return f.FileInfo.aDriveNumber == n && f.FileInfo.FirstCluster != FC_ROOT; };
  std::vector<TParentClusters> fresh(static_cast<size_t>(Drives->Count()));
  size_t kept = 0;
  for (const TFile& f : Files->List) {
    if (gone(f)) continue;
    if (Drives->Get(f.FileInfo.aDriveNumber)) {
      auto& idx = fresh[static_cast<size_t>(f.FileInfo.aDriveNumber)];
      auto it = std::lower_bound(idx.begin(), idx.end(), f.ParentCluster,
                                 [](const TParentClusterInfo& e, int64_t v) { return e.Number < v; });
      if (it == idx.end() || it->Number != f.ParentCluster) it = idx.insert(it, TParentClusterInfo{f.ParentCluster, {}});
      it->Files.push_back(static_cast<int64_t>(kept));
    }
    ++kept;
  }
  // From here nothing allocates: the entries move down in place.
  size_t w = 0;
  for (size_t i = 0; i < Files->List.size(); ++i) {
    if (gone(Files->List[i])) continue;
    if (w != i) Files->List[w] = std::move(Files->List[i]);
    ++w;
  }
  while (Files->List.size() > w) Files->List.pop_back();
  for (size_t i = 0; i < fresh.size(); ++i) Drives->List[i]->ParentClusters.swap(fresh[i]);
}

// The reader of a file system analyses one drive; false when none is built
// for it.
bool AnalyseByReader(PDriveInfo d, int32_t n) {
  const TFileSystemReader& r = Drives->Readers[d->FileSystem];
  if (!r.AnalyseSystem) return false;
  General->ListVolume(n, [&] { r.AnalyseSystem(n); });
  return true;
}

}  // namespace

void TGeneral::AnalyseSystem(int32_t ADriveNumber) {
  TDeviceWork work(this);
  try {
    PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (d) {
      const bool physical = d->DriveTypes.Has(dtPhysical);
      if (physical || IsFullAnalyse() || (d->CanBeAnalysed && d->FileSystem != fsUnknown)) {
        ClearDriveFiles(ADriveNumber);
        // The search reads every sector, and the volumes it places are
        // walked on the way: what could not be read is told as for a listing.
        if (IsFullAnalyse()) ListVolume(ADriveNumber, [&] { AnalyseFull(ADriveNumber); }, true);
        else if (physical) AnalyseDiskVolumes(ADriveNumber);
        else AnalyseVolume(ADriveNumber);
      } else {
        d->Analysed = aiFull;
        // Its start is read again as a listing's reads are, so what could
        // not be read there is told: a volume may lie behind it.
        if (Drives) {
          TDriveInfo probe = *d;
          ListVolume(ADriveNumber, [&] { Drives->GetInfo(&probe, true, false); });
        }
        if (OnMessage) OnMessage(TextNoFileSystem());
      }
    }
  } catch (const std::exception& e) {
    // The drive stays partly analysed with what was listed; its record
    // says why there is no more.
    NoteAnalysisStopped(Drives, ADriveNumber, WhyStopped(e));
  }
  if (Files && Files->FoundCount == 0 && !IsAdministrator() && OnMessage) OnMessage(TextNeedsAdministrator());
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0.0);
  AnalyseProgressOffset = 0.0;
  AnalyseProgressScale = 1.0;
}

void TGeneral::AnalyseVolume(int32_t n) {
  // What a reader let through (its own steps note theirs) is told on the
  // drive's record as well; the files listed so far are still kept.
  RunAnalysisStep(Drives, n, [&] {
    if (Files) Files->DoBeforeAnalyse(n);
    PDriveInfo d = Drives->Get(n);
    if (d) AnalyseByReader(d, n);
    ApplicationProcessMessages(true);
  });
  RunAnalysisStep(Drives, n, [&] {
    if (Files) Files->DoAfterAnalyse(n, true);
  });
}

int32_t TGeneral::AddVolumeCopy(int32_t disk, int32_t v) {
  PDriveInfo vi = Drives->Get(v);
  PDriveInfo d = Drives->Get(disk);
  if (!vi || !d) return -1;
  // A sub-drive is a copy of the volume read through the disk's composite layer.
  TDriveInfo copy = *vi;
  copy.Analysed = aiNone;
  copy.FullAnalysed = aiNone;
  copy.ParentClusters.clear();
  copy.SubDrives.clear();
  copy.Volumes.clear();
  if (copy.DefaultSystem != fsUnknown) copy.FileSystem = copy.DefaultSystem;
  copy.WSSInfo = d->WSSInfo;
  copy.RaidInfo = d->RaidInfo;
  copy.DefaultRaidInfo = d->DefaultRaidInfo;
  copy.IsSubDrive = true;
  const int32_t s = Drives->Add(copy);
  if (s >= 0) Drives->Get(disk)->SubDrives.push_back(s);
  return s;
}

void TGeneral::AnalyseDiskVolumes(int32_t disk) {
  PDriveInfo d = Drives->Get(disk);
  if (!d) return;
  d->FullAnalysed = aiPartial;
  const std::vector<int32_t> volumes = d->Volumes;
  int64_t total = 0;
  for (int32_t v : volumes)
    if (PDriveInfo vi = Drives->Get(v)) total += vi->SectorsCount;
  for (int32_t v : volumes) {
    const int32_t s = AddVolumeCopy(disk, v);
    if (s < 0) continue;
    PDriveInfo si = Drives->Get(s);
    if (Files) Files->DoBeforeAnalyse(s);
    AnalyseProgressScale = (si->SectorsCount > 0 && total > 0)
                               ? static_cast<double>(si->SectorsCount) / static_cast<double>(total)
                               : 0.0;
    if (!AnalyseByReader(si, s)) si->Analysed = aiFull;
    AnalyseProgressOffset += AnalyseProgressScale;
    if (Files) Files->DoAfterAnalyse(s, false);
    ApplicationProcessMessages();
    if (!AnalyseRunning) break;
  }
  if (AnalyseRunning) Drives->Get(disk)->FullAnalysed = aiFull;
}

std::string NotSearchable(const TDriveInfo* d) {
  if (!d || !Drives) return {};
  const TFileSystem f = d->FileSystem != fsUnknown ? d->FileSystem : d->DefaultSystem;
  if (f == fsUnknown) return {};
  const TFileSystemReader& r = Drives->Readers[f];
  return r.AnalyseSystem && r.PartRec.NotSearchable ? r.PartRec.NotSearchable(*d) : std::string();
}

namespace {

// The partition search places only the volumes whose reader has a part in
// it and whose file system is among the search targets; any other would be
// left to carving alone in a full analysis, its whole tree unlisted.
bool SearchCannotPlace(const TDriveInfo* d) {
  if (!d || !Drives) return false;
  const TFileSystem f = d->FileSystem != fsUnknown ? d->FileSystem : d->DefaultSystem;
  if (f == fsUnknown) return false;
  const TFileSystemReader& r = Drives->Readers[f];
  if (!r.AnalyseSystem) return false;
  if (!NotSearchable(d).empty()) return true;
  if (!r.PartRec.GetCandidate) return true;
  const int bit = SearchBit(f);
  return bit >= 0 && !AnalyseSettings.Has(static_cast<TSearchTarget>(bit));
}

}  // namespace

void TGeneral::AnalyseUnsearchedVolumes(int32_t n) {
  PDriveInfo d = Drives->Get(n);
  if (!d) return;
  if (!d->DriveTypes.Has(dtPhysical)) {
    if (!SearchCannotPlace(d)) return;
    // The volume itself: its reader lists it as the fast analysis does.
    if (Files) Files->DoBeforeAnalyse(n);
    AnalyseByReader(d, n);
    if (AnalyseRunning && Files) Files->DoAfterAnalyse(n, false);
    return;
  }
  // A disk's volumes of such file systems become sub-drives analysed by
  // their readers; the end of the partition search finishes their folders.
  const std::vector<int32_t> volumes = d->Volumes;
  for (int32_t v : volumes) {
    if (!AnalyseRunning) break;
    if (!SearchCannotPlace(Drives->Get(v))) continue;
    const int32_t s = AddVolumeCopy(n, v);
    if (s < 0) continue;
    if (Files) Files->DoBeforeAnalyse(s);
    AnalyseByReader(Drives->Get(s), s);
  }
}

void TGeneral::AnalyseFull(int32_t n) {
  PDriveInfo d = Drives->Get(n);
  if (!d) return;
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(0.0);
  Drives->PartRecClearInfo(n);
  d->FullAnalysed = aiPartial;
  TFileSystems search;
  Drives->PartRecDoBeforeAnalyse(n, search);
  if (AnalyseRunning) AnalyseUnsearchedVolumes(n);
  d = Drives->Get(n);
  // Sectors that are no one address space would be searched and carved as
  // another layout's bytes: the reader's listing is all the analysis gives.
  const std::string unsearchable = NotSearchable(d);
  if (d && !unsearchable.empty()) {
    Drives->AddOpenNote(d->Drive.empty() ? d->Caption : d->Drive,
                        "the full analysis listed the volume through its own structures and searched no sectors of "
                        "it: " + unsearchable,
                        false, TDrives::TNoteSource::Reader);
    if (AnalyseRunning) d->FullAnalysed = aiFull;
  } else if (AnalyseRunning && d) {
    int64_t done = 0;
    const int64_t total = d->SectorsCount;
    DeepAnalyseDrive(d, done, total, &search);
    ApplicationProcessMessages();
    if (AnalyseRunning) Drives->Get(n)->FullAnalysed = aiFull;
  }
  if (OnAnalyseProgressChanged) OnAnalyseProgressChanged(1.0);
  Drives->PartRecDoAfterAnalyse(n);
  Drives->UpdateSubDrivesCaptions(n);
}

void TGeneral::DeepAnalyseSystem(int32_t ADriveNumber) {
  TDeviceWork work(this);
  try {
    PDriveInfo d = Drives ? Drives->Get(ADriveNumber) : nullptr;
    if (!d) return;
    int64_t done = 0;
    DeepAnalyseDrive(d, done, d->SectorsCount);
  } catch (const std::exception& e) {
    NoteAnalysisStopped(Drives, ADriveNumber, WhyStopped(e));
  }
}

std::string TGeneral::PlainReadPath(const TDriveInfo* D) const {
  if (!D) return {};
  // Drives assembled from members, virtual disks and drives held in memory
  // are read through their own layers; only a plain image or device is a
  // file whose bytes are the drive's.
  const TDriveTypes t = D->DriveTypes;
  if (t.Has(dtXRaid) || t.Has(dtWSS) || t.Has(dtLVM) || t.Has(dtRaid) || t.Has(dtVM)) return {};
  if (Drives && !Drives->DriveRAMs().empty()) return {};
  return DeviceMap.PathOf(D->Drive);
}

void TGeneral::DeepAnalyseDrive(PDriveInfo D, int64_t& done, int64_t total, const TFileSystems* search) {
  constexpr int64_t kChunk = 256;
  if (!D || D->SectorsCount <= 0) return;
  const int32_t bps = Drives->GetBytesPerSector(D);
  const int64_t first = D->FirstSector;
  if (DeepHooks.Before) DeepHooks.Before(D);
  int32_t number = Drives->IndexOf(D);
  // The chunks are read ahead on a thread of their own where the drive is a
  // plain file; elsewhere (and when that cannot start) one buffer is read
  // and examined in turn.
  TReadAhead ahead;
  const bool reading =
      ReadAheadSlots > 1 && bps > 0 &&
      ahead.Start(PlainReadPath(D), first, D->SectorsCount, bps, kChunk, ReadAheadSlots,
                  FailedOnceSectors(PlainReadPath(D), first, first + D->SectorsCount));
  std::vector<uint8_t> own;
  if (!reading && !SetByteArrayLength(own, kChunk * bps)) return;
  const std::string plain = PlainReadPath(D);
  uint64_t avoidAdds = FFailedRecordAdds;
  const std::string failureKey = plain.empty() ? D->Drive : plain;
  int64_t last = -1;
  // Every sector is examined, the tail shorter than a whole chunk included.
  for (int64_t at = 0; at < D->SectorsCount && AnalyseRunning; at += kChunk) {
    const int64_t count = std::min(kChunk, D->SectorsCount - at);
    TReadAhead::TPiece piece;
    if (reading && !ahead.Next(piece)) break;
    std::vector<uint8_t>& buf = reading ? *piece.Buf : own;
    // A device given up (it died half way, or was pulled out) is not read
    // to its end: what is left is counted as not read, and the drive's
    // record says where reading stopped.
    if (IsGivenUp(failureKey, first + at)) {
      CountNotRead(failureKey, D->SectorsCount - at);
      break;
    }
    // A chunk the read-ahead could not read whole (a bad sector, an image
    // shorter than the drive) is read again the ordinary way, which knows
    // how to salvage it. A chunk that cannot be read is offered as zeros,
    // never as the bytes of the chunk before it; past the drive's last
    // sector the buffer holds zeros too.
    if (reading && piece.Whole) {
      // A chunk read whole on the read-ahead's own descriptor ends a run
      // of failures as a good read here would.
      GoodRead(failureKey);
    }
    if (!reading || !piece.Whole) {
      // A chunk left unread for a sector that failed before spent no try.
      if (reading && !piece.Skipped) NoteReadAheadFailed(failureKey, first + at, count);
      const int got = ReadSectors(D, first + at, count, buf.data());
      NoteReadAheadFailed(std::string(), 0, 0);
      if (got <= 0) std::fill(buf.begin(), buf.end(), 0);
      else if (count < kChunk) std::fill(buf.begin() + count * bps, buf.end(), 0);
    }
    if (DeepHooks.Chunk) DeepHooks.Chunk(buf, D, first + at);
    // A reader that drops a drive during the scan moves the numbers above it.
    if (search) number = Drives->IndexOf(D);
    if (search) Drives->PartRecAnalyseChunk(buf, number, first + at);
    // The window is pumped once per read: at 50 ms a turn, asking the clock
    // for every sector costs more than the examination of most of them.
    // The partition search's sector calls go only to the sectors they
    // could act on: on most disks almost none.
    int64_t busy = search ? Drives->PartRecNextBusySector(buf, number, at, 0, count, *search) : count;
    for (int64_t i = 0; i < count; ++i) {
      last = at + i;
      const bool steps = i == busy;
      if (steps) Drives->PartRecAnalyseSector(buf, i * bps, number, at + i, *search);
      if (DeepHooks.Sector) DeepHooks.Sector(buf, i * bps, D, at + i);
      if (steps) {
        Drives->PartRecAnalyseSubDrives(buf, i * bps, number, at + i);
        busy = Drives->PartRecNextBusySector(buf, number, at, i + 1, count, *search);
      }
      if (!AnalyseRunning) break;
    }
    if (reading) ahead.Release();
    // A volume the search found is listed while the scan goes on: the
    // sectors its reads could not get are not asked for again by the
    // read-ahead, whose list of them dates from its start.
    if (reading && avoidAdds != FFailedRecordAdds) {
      avoidAdds = FFailedRecordAdds;
      ahead.Avoid(FailedOnceSectors(plain, first, first + D->SectorsCount));
    }
    done += count;
    if (OnAnalyseProgressChanged && total > 0)
      OnAnalyseProgressChanged(static_cast<double>(done) / static_cast<double>(total));
    ApplicationProcessMessages();
  }
  ahead.Stop();
  if (DeepHooks.After) DeepHooks.After(D, last);
}

void TGeneral::GetFileData(std::vector<uint8_t>& AResult, TFile& AFile, int64_t AStart, int64_t ASize,
                           int32_t ADSNumber) {
  LastUnreadBytes = 0;
  LastGuessedBytes = 0;
  const int64_t failedBefore = FailedSectorTotal;
  // Whatever way the reader leaves, the sectors it could not get are counted.
  struct TCount {
    TGeneral& g;
    const TFile& f;
    int64_t before, size;
    ~TCount() {
      // A reader may have counted bytes it knows are lost without a read (a
      // stretch no extent maps); the sectors that failed are added to those.
      const int64_t lost = g.FailedSectorTotal - before;
      if (size <= 0) return;
      int64_t bytes = std::clamp<int64_t>(g.LastUnreadBytes, 0, size);
      if (lost > 0) {
        PDriveInfo d = Drives ? Drives->Get(f.FileInfo.aDriveNumber) : nullptr;
        const int64_t bps = d && Drives ? Drives->GetBytesPerSector(d) : 512;
        bytes += lost > size / std::max<int64_t>(bps, 1) ? size : lost * bps;
      }
      g.LastUnreadBytes = std::min(bytes, size);
      g.LastGuessedBytes = std::clamp<int64_t>(g.LastGuessedBytes, 0, g.LastUnreadBytes);
    }
  } count{*this, AFile, failedBefore, ASize};
  try {
    if (AFile.FileInfo.aDeepAnalyse) {
      if (CarvedFileData) CarvedFileData(AResult, AFile, AStart, ASize);
      return;
    }
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (!d) return;
    const TFileSystemReader& r = Drives->Readers[d->FileSystem];
    if (r.GetFileData) r.GetFileData(d, AResult, AFile, AStart, ASize, ADSNumber);
  } catch (const std::exception&) {
    // What a reader left in the buffer when it threw may not be the
    // file's bytes: none are given, and a save marks the file short.
    AResult.clear();
  }
}

void TGeneral::GetFiles(PDriveInfo ADriveInfo, TFileArray& AResult, bool ARootDirOnly,
                        const TOnFilesGotten& OnFilesGotten) {
  AResult.clear();
  if (!ADriveInfo) return;
  try {
    if (!Drives) return;
    const TFileSystemReader& r = Drives->Readers[ADriveInfo->FileSystem];
    if (r.GetFiles) r.GetFiles(ADriveInfo, AResult, ARootDirOnly, OnFilesGotten);
  } catch (const std::exception& e) {
    // The files given so far stay; the drive's record says the list is short.
    NoteListingStopped(Drives, ADriveInfo, e);
  }
}

int64_t TGeneral::GetSizeOnDisk(const TFile& AFile) {
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    if (AFile.FileInfo.aDeepAnalyse && CarvedSizeOnDisk) return CarvedSizeOnDisk(AFile);
    if (d && Drives->Readers[d->FileSystem].GetSizeOnDisk) return Drives->Readers[d->FileSystem].GetSizeOnDisk(AFile);
  } catch (const std::exception&) {
  }
  return AFile.FileInfo.aSize;
}

bool TGeneral::RecoveryAllADS(TFile& AFile, const std::string& AFileName) {
  LastRecoveryDamage = 0;
  try {
    PDriveInfo d = Drives ? Drives->Get(AFile.FileInfo.aDriveNumber) : nullptr;
    const TFileSystemReader* r = d ? &Drives->Readers[d->FileSystem] : nullptr;
    if (!r || !r->FillADS || AFile.FileInfo.aDeepAnalyse) return true;
    TADSDynArray streams;
    r->FillADS(AFile, streams);
    const size_t slash = AFileName.rfind('/');
    if (slash == std::string::npos) return streams.empty();
    const std::string folder = AFileName.substr(0, slash == 0 ? 1 : slash);
    const std::string name = AFileName.substr(slash + 1);
    bool ok = true;
    int64_t damage = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
      const TADS& s = streams[i];
      if (s.Name.empty() || s.IsSystem) continue;
      // The stream's name comes from the disk: "file:stream" is one more name
      // in the file's own folder, made safe and kept inside it.
      const std::string target = SafeJoinPath(folder, {name + ":" + SafeFileName(s.Name)});
      if (target.empty() || !Recovery(AFile, target, static_cast<int32_t>(i), s.aSize)) ok = false;
      damage += LastRecoveryDamage;
      LastRecoveryDamage = damage;
      if (!RecoveryRunning) return false;
    }
    return ok;
  } catch (const std::exception&) {
    return false;
  }
}
