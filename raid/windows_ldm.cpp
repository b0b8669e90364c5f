// The Windows dynamic disk reader: finds the PRIVHEAD of every MBR and GPT
// disk, follows its TOCBLOCK to the VMDB, decodes the VBLK records and
// describes every dynamic volume as one RAID layout over its partitions.
#include "raid/windows_ldm.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/uRaidAutodetect.h"

namespace ldm {

namespace {

// The range is tested before the compare, so a signature cut off by the end of the buffer counts
// as absent.
bool HasMagic(TBytesView b, int64_t at, const char* magic) {
  const size_t n = std::strlen(magic);
  return b.Contains(at, static_cast<int64_t>(n)) && std::memcmp(b.Data + at, magic, n) == 0;
}

// Reads the fields of one entry one after another. Any field that would run
// past the buffer marks the entry bad: a damaged database must neither be
// read outside what was read from disk nor yield half-decoded records.
class Cursor {
 public:
  Cursor(TBytesView b, int64_t pos) : b_(b), pos_(pos) {}
  bool Ok() const { return ok_; }

  uint8_t Byte() {
    if (!Need(1)) return 0;
    return b_.Data[pos_++];
  }
  void Skip(int64_t n) {
    if (Need(n)) pos_ += n;
  }
  uint64_t Fixed64() {
    if (!Need(8)) return 0;
    const uint64_t v = b_.BE64(pos_);
    pos_ += 8;
    return v;
  }
  // A length byte and that many bytes of a big-endian number; more than eight
  // bytes give 0 but are passed over all the same.
  uint64_t Number() {
    // A length of 0 is a valid field with the value 0. The bytes 02 01 00 give 256 and move the
    // position by three.
    const int64_t l = Byte();
    if (!ok_ || !Need(l)) return 0;
    const uint64_t v = l >= 1 && l <= 8 ? BytesToInt(b_, boBigEndian, pos_, l) : 0;
    pos_ += l;
    return v;
  }
  std::string Text() {
    const int64_t l = Byte();
    if (!ok_ || !Need(l)) return {};
    std::string s = l ? BytesToString(TTextEncoding::Ascii, b_, static_cast<int32_t>(pos_), static_cast<int32_t>(l))
                      : std::string();
    pos_ += l;
    return s;
  }
  std::string Guid() {
    if (!Need(16)) return {};
    std::string s = TRaidAutodetect::FormatUUID(b_, pos_, boBigEndian);
    pos_ += 16;
    return s;
  }

 private:
  // Failure is sticky: after one field does not fit, later reads return 0 or an empty string and
  // the position stays put. That lets ParseEntry read a whole entry and ask Ok() once, before it
  // stores anything.
  bool Need(int64_t n) {
    if (ok_ && b_.Contains(pos_, n)) return true;
    ok_ = false;
    return false;
  }
  TBytesView b_;
  int64_t pos_;
  bool ok_ = true;
};

// A product that would overflow gives 0 instead of a wrapped, plausible-looking size. 2048 sectors
// of 512 bytes give 1048576.
uint64_t Scaled(uint64_t sectors, int32_t bps) {
  if (bps <= 0 || sectors > UINT64_MAX / static_cast<uint64_t>(bps)) return 0;
  return sectors * static_cast<uint64_t>(bps);
}

// The first record with an object id wins. Ids are compared only within one list, so a disk and a
// volume may share a number.
template <typename T>
void AddNew(std::vector<T>& list, const T& r) {
  if (std::none_of(list.begin(), list.end(), [&](const T& x) { return x.ObjectId == r.ObjectId; }))
    list.push_back(r);
}

// Here e is the entry's start in the buffer: the type byte is at e + 3, the length at e + 4 and
// the fields begin at e + 8. Most fields vary in width, so unused ones must still be read or
// skipped in stored order, or those after them would be decoded from the wrong bytes.
void ParseEntry(TBytesView b, int64_t e, int32_t bps, TDatabase& db) {
  const uint8_t type = b.U8(e + 3);
  Cursor c(b, e + 8);
  switch (type) {
    case '2': {
      TComponent r;
      r.ObjectId = c.Number();
      c.Text();  // name
      c.Text();  // state
      r.PartitionLayout = c.Byte();
      c.Skip(4);
      r.NumberOfPartitions = static_cast<int32_t>(c.Number());
      c.Skip(16);
      r.VolumeId = static_cast<int32_t>(c.Number());
      c.Number();
      r.StripeSize = StripeBytes(c.Number(), bps);
      r.NumberOfColumns = static_cast<int32_t>(c.Number());
      if (c.Ok()) AddNew(db.Components, r);
      break;
    }
    case '3': {
      TPartition r;
      r.ObjectId = c.Number();
      c.Text();  // name
      c.Skip(12);
      // Both offsets are plain 8-byte numbers, while the size after them carries a length byte;
      // the two kinds of read are not interchangeable.
      r.Offset = Scaled(c.Fixed64(), bps);
      r.PartitionOffsetInColumn = Scaled(c.Fixed64(), bps);
      r.Size = Scaled(c.Number(), bps);
      r.ComponentId = c.Number();
      r.DiskId = c.Number();
      r.ColumnIndex = static_cast<uint32_t>(c.Number());
      if (c.Ok()) AddNew(db.Partitions, r);
      break;
    }
    case '4': {
      TDisk r;
      r.ObjectId = c.Number();
      c.Text();  // name
      // The disk GUID is stored as text, unlike the 16 raw bytes of a volume's GUID. It is later
      // compared with the text from the PRIVHEAD to find the physical drive.
      r.GUID = c.Text();
      if (c.Ok()) AddNew(db.Disks, r);
      break;
    }
    case 'Q': {
      TVolume r;
      r.ObjectId = c.Number();
      r.Name = c.Text();
      r.VolumeType = c.Text();
      c.Text();
      c.Skip(15);
      c.Number();
      c.Skip(4);
      r.NumberOfComponents = static_cast<int32_t>(c.Number());
      c.Skip(16);
      r.Size = Scaled(c.Number(), bps);
      c.Skip(5);
      r.GUID = c.Guid();
      if (c.Ok()) AddNew(db.Volumes, r);
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool DecodePrivHead(TBytesView s, TPrivHead& out) {
  out = TPrivHead();
  // The second TOC position is the field that lies furthest in, ending at byte 331, so this one
  // range test covers the fields read below.
  if (!HasMagic(s, 0, "PRIVHEAD") || !s.Contains(kPrivToc2, 8)) return false;
  out.DiskGUID = BytesToString(TTextEncoding::Ascii, s, static_cast<int32_t>(kPrivDiskGuid),
                               static_cast<int32_t>(kPrivDiskGuidBytes));
  out.LogicalDiskStart = s.BE64(kPrivLogicalStart);
  out.Toc[0] = s.BE64(kPrivToc1);
  out.Toc[1] = s.BE64(kPrivToc2);
  return true;
}

// A position of 0 is refused too, so the caller goes on to the other TOC copy.
bool IsTocBlock(TBytesView s, uint64_t& databasePosition) {
  databasePosition = 0;
  if (!HasMagic(s, 0, "TOCBLOCK") || !s.Contains(kTocDatabase, 8)) return false;
  databasePosition = s.BE64(kTocDatabase);
  // Stored unsigned; a value with the top bit set is no position.
  return databasePosition > 0 && databasePosition <= static_cast<uint64_t>(INT64_MAX);
}

int32_t StripeBytes(uint64_t stored, int32_t bps) {
  // The upper limit is tested before the cast, which keeps the value positive for the power-of-two
  // test. 128 sectors of 512 bytes give 65536; 2^21 sectors of 1024 bytes would be 2^31, one more
  // than the field holds, and give 0.
  if (stored == 0 || stored > (uint64_t{1} << 21) || !IsPowerOfTwo(static_cast<int64_t>(stored))) return 0;
  const uint64_t bytes = Scaled(stored, bps);
  return bytes > static_cast<uint64_t>(INT32_MAX) ? 0 : static_cast<int32_t>(bytes);
}

bool DecodeDatabase(TBytesView b, int32_t bps, TDatabase& db) {
  if (!HasMagic(b, 0, "VMDB") || !b.Contains(kVmdbFirstRecord, 4)) return false;
  const int64_t size = b.BE32(kVmdbRecordSize);
  const int64_t first = b.BE32(kVmdbFirstRecord);
  if (size <= 0 || first <= 0) return false;
  const int64_t end = static_cast<int64_t>(b.Size);
  // Each step moves on by a positive record size, so the walk ends within
  // the buffer.
  for (int64_t p = first; p <= end - size; p += size) {
    if (!HasMagic(b, p, "VBLK")) break;
    const int64_t n = b.BE16(p + kVblkEntryCount);
    // Counted from the start of the record, not of the buffer.
    int64_t g = kVblkFirstEntry;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t e = p + g;
      if (!b.Contains(e + 4, 4)) break;
      // The signed cast turns a length with the top bit set negative, so the next test stops on it
      // as it does on 0, which would otherwise parse the same entry again.
      const int64_t len = static_cast<int32_t>(b.BE32(e + 4));
      if (len <= 0) break;
      g += len;
      // An entry that runs past its record ends the record.
      if (g > size) break;
      ParseEntry(b, e, bps, db);
    }
  }
  return true;
}

}  // namespace ldm

// ASector counts from the drive's own first sector and B is the sector size in bytes. The buffer
// is emptied before the arguments are tested, so a refused call leaves no data of an earlier read
// behind.
bool TRaidAutodetect::ReadWindowsSector(PDriveInfo ADrive, int64_t ASector, int64_t ACount, int32_t B,
                                        std::vector<uint8_t>& ABuffer) {
  ABuffer.clear();
  if (!ADrive || !General || ASector < 0 || ACount <= 0 || B <= 0 || !SetByteArrayLength(ABuffer, ACount * B))
    return false;
  // Any positive result below counts as success, so bytes the read did not write must be zero,
  // which matches none of the signatures.
  std::fill(ABuffer.begin(), ABuffer.end(), 0);
  const bool ok = General->ReadSectors(ADrive, ADrive->FirstSector + ASector, ACount, ABuffer.data()) > 0;
  ApplicationProcessMessages();
  return ok;
}

// Turns each volume into one raid by joining the lists on their ids: volume to components,
// component to partitions, partition to disk. The disks of a group hold copies of the same
// database, so a volume whose GUID is already listed is skipped and the first copy read wins.
void TRaidAutodetect::ReadWindowsDatabase(TWindowsInfo& AInfo, PDriveInfo ADrive, int64_t ASector, int32_t B) {
  std::vector<uint8_t> buf;
  if (!ReadWindowsSector(ADrive, ASector, ldm::kDatabaseSectors, B, buf)) return;
  ldm::TDatabase db;
  if (!ldm::DecodeDatabase(buf, B, db)) return;

  for (const ldm::TVolume& v : db.Volumes) {
    if (std::any_of(AInfo.Raids.begin(), AInfo.Raids.end(),
                    [&](const TWindowsRaid& r) { return r.VolumeGUID == v.GUID; }))
      continue;
    TWindowsRaid raid;
    raid.RaidSize = static_cast<int64_t>(std::min<uint64_t>(v.Size, INT64_MAX));
    raid.VolumeGUID = v.GUID;
    raid.Name = v.Name;
    int components = 0;
    for (const ldm::TComponent& c : db.Components) {
      // A negative id must be refused before the cast, which would turn it into a huge unsigned
      // number.
      if (c.VolumeId < 0 || static_cast<uint64_t>(c.VolumeId) != v.ObjectId) continue;
      ++components;
      // The layout comes from the first component with a known one. An unknown layout leaves the
      // type at rtAuto, so the next component sets these fields again.
      if (raid.RaidType == rtAuto) {
        raid.OndiskRaidType = c.PartitionLayout;
        if (c.PartitionLayout == 1) raid.RaidType = rt0;
        else if (c.PartitionLayout == 2) raid.RaidType = rtJbod;
        else if (c.PartitionLayout == 3) {
          raid.RaidType = rt5;
          raid.BlockOrder = rboLeftSynchronous;
        }
        raid.BlockSize = c.StripeSize;
        raid.DisksInGroup = c.NumberOfPartitions;
      }
      std::vector<ldm::TPartition> list;
      for (const ldm::TPartition& p : db.Partitions) {
        // Partitions beyond the count the component declares are ignored, in database order; a
        // count of 0 takes none.
        if (static_cast<int64_t>(list.size()) >= c.NumberOfPartitions) break;
        if (p.ComponentId != c.ObjectId) continue;
        // Keeps the list sorted by column, then by offset within the column. With (0,0) and
        // (1,500) present, (1,0) goes between them. An equal pair is found as well, which the test
        // below uses to drop a second partition for the same place.
        auto at = std::find_if(list.begin(), list.end(), [&](const ldm::TPartition& x) {
          return x.ColumnIndex > p.ColumnIndex ||
                 (x.ColumnIndex == p.ColumnIndex && x.PartitionOffsetInColumn >= p.PartitionOffsetInColumn);
        });
        if (at != list.end() && at->ColumnIndex == p.ColumnIndex &&
            at->PartitionOffsetInColumn == p.PartitionOffsetInColumn)
          continue;
        // The GUID is set on a copy. A partition whose disk is not in the database keeps its place
        // in the order, without a GUID.
        ldm::TPartition q = p;
        for (const ldm::TDisk& d : db.Disks)
          if (d.ObjectId == p.DiskId) {
            q.GUID = d.GUID;
            break;
          }
        list.insert(at, q);
      }
      // Components follow one another whole, so the copies of a mirror stay apart: two components
      // of two columns give four members, the first two being one copy, with DisksInGroup 2.
      raid.Partitions.insert(raid.Partitions.end(), list.begin(), list.end());
    }
    // Several components of one volume are mirrors of each other. Striped ones become rt01, others
    // rt1, and rt5 is left as it is.
    if (components > 1 && raid.RaidType != rt5) raid.RaidType = raid.RaidType == rt0 ? rt01 : rt1;
    AInfo.Raids.push_back(std::move(raid));
  }
}

// Records the drive and reads its database. On GPT the PRIVHEAD is the last sector of the metadata
// partition and positions count from that partition's start. On MBR it is looked for at the end of
// the disk, then in the first sectors, and TOC positions count back from the last sector.
void TRaidAutodetect::ReadWindowsDisk(TWindowsInfo& AInfo, int32_t ADriveNumber, const TPhysicalDrive& ADisk) {
  TDrives* drives = Registry();
  PDriveInfo drive = drives ? drives->Get(ADriveNumber) : nullptr;
  const int32_t B = ADisk.BytesPerSector;
  if (!drive || B <= 0) return;
  std::vector<uint8_t> buf;
  ldm::TPrivHead ph;
  // Uses whatever ph holds at the moment, so it is called right after a successful decode. A
  // second drive with the same disk GUID is not added.
  auto accept = [&]() {
    if (ADriveNumber < 0 ||
        std::any_of(AInfo.Drives.begin(), AInfo.Drives.end(),
                    [&](const TWindowsDrive& d) { return d.DiskGUID == ph.DiskGUID; }))
      return;
    TWindowsDrive d;
    d.DriveNumber = ADriveNumber;
    d.Offset = static_cast<uint64_t>(MulClamp(static_cast<int64_t>(std::min<uint64_t>(ph.LogicalDiskStart, INT64_MAX)), B));
    d.DiskGUID = ph.DiskGUID;
    AInfo.Drives.push_back(d);
  };
  // A position from disk steers the next read: keep it inside the disk.
  auto inside = [](uint64_t base, uint64_t add, int64_t limit, int64_t& out) {
    if (add > static_cast<uint64_t>(INT64_MAX) - base) return false;
    out = static_cast<int64_t>(base + add);
    return out >= 0 && out < limit;
  };

  if (ADisk.PartitionStyle == PARTITION_STYLE_GPT) {
    const int64_t diskSectors = ADisk.DiskSize / B;
    for (const TVolume& v : ADisk.Volumes) {
      // An empty partition is passed over because SectorCount - 1 would wrap around.
      if (!v.PartitionType.Has(ptLdmMetadata) || v.SectorCount == 0) continue;
      int64_t last = 0;
      // A partition starting at sector 34 with 2048 sectors ends at sector 2081.
      if (!inside(v.StartingSector, v.SectorCount - 1, diskSectors, last)) continue;
      if (!ReadWindowsSector(drive, last, 1, B, buf) || !ldm::DecodePrivHead(buf, ph)) continue;
      // The drive is recorded before its database is looked for: even if that cannot be read, a
      // database on another disk may name this one as a member.
      accept();
      for (uint64_t t : ph.Toc) {
        int64_t at = 0;
        uint64_t db = 0;
        if (!inside(v.StartingSector, t, diskSectors, at) || !ReadWindowsSector(drive, at, 1, B, buf) ||
            !ldm::IsTocBlock(buf, db))
          continue;
        int64_t dbAt = 0;
        if (inside(v.StartingSector, db, diskSectors, dbAt)) ReadWindowsDatabase(AInfo, drive, dbAt, B);
        // The second TOC position is tried only when the first gives no valid block.
        break;
      }
    }
    return;
  }

  const int64_t sectors = ADisk.DiskSize / B;
  if (sectors <= 0) return;
  bool found = ReadWindowsSector(drive, sectors - 1, 1, B, buf) && ldm::DecodePrivHead(buf, ph);
  if (!found && ReadWindowsSector(drive, 0, std::min<int64_t>(ldm::kFirstSectors, sectors), B, buf)) {
    for (int64_t i = 0; i < ldm::kFirstSectors && !found; ++i)
      found = ldm::DecodePrivHead(TBytesView(buf).Sub(i * B, B), ph);
  }
  if (!found) return;
  accept();
  for (uint64_t t : ph.Toc) {
    // A larger value would put the sector before the start of the disk. With 1000000 sectors, t =
    // 2 reads sector 999997.
    if (t > static_cast<uint64_t>(sectors - 1)) continue;
    uint64_t db = 0;
    if (!ReadWindowsSector(drive, sectors - 1 - static_cast<int64_t>(t), 1, B, buf) || !ldm::IsTocBlock(buf, db))
      continue;
    // The database position counts from the end of the last volume, so without volumes there is
    // nothing to count from. A volume at 63 with 1000 sectors ends at 1063, and a position of 17
    // leads to sector 1080.
    if (!ADisk.Volumes.empty()) {
      const TVolume& lastVolume = ADisk.Volumes.back();
      int64_t end = 0, dbAt = 0;
      if (inside(lastVolume.StartingSector, lastVolume.SectorCount, INT64_MAX, end) &&
          inside(static_cast<uint64_t>(end), db, sectors, dbAt))
        ReadWindowsDatabase(AInfo, drive, dbAt, B);
    }
    break;
  }
}

void TRaidAutodetect::BuildWindowsSet(const TWindowsInfo& AInfo, const TWindowsRaid& r, TRaidsInfo& ARaids) {
  TRaidInfo info;
  TRaid::ClearInfo(info);
  info.Manufacturer = rmWindows;
  info.RaidType = r.RaidType;
  info.BlockOrder = r.BlockOrder;
  info.BlockSize = r.BlockSize;
  info.DisksInGroup = r.DisksInGroup;
  info.Name = r.Name;
  info.Size = r.RaidSize;
  // Marks the block size as unknown for a type that needs one, as when StripeBytes refused the
  // stored value.
  if (info.BlockSize <= 0 && TRaid::HasBlockSizes(info.RaidType)) info.BlockSize = -1;
  for (const ldm::TPartition& p : r.Partitions) {
    TRaidDisk disk;
    // Stays -1 when no examined drive has the member's disk GUID. The member is still added, so
    // the order of the others holds.
    disk.DriveNumber = -1;
    disk.Offset = static_cast<int64_t>(std::min<uint64_t>(p.Offset, INT64_MAX));
    disk.Size = static_cast<int64_t>(std::min<uint64_t>(p.Size, INT64_MAX));
    for (const TWindowsDrive& d : AInfo.Drives)
      if (d.DiskGUID == p.GUID) {
        disk.DriveNumber = d.DriveNumber;
        // Partition offsets count from the disk's data area, so its start is added: 32256 +
        // 1048576 gives 1080832. A sum that wraps or exceeds the signed range becomes 0.
        const uint64_t sum = d.Offset + p.Offset;
        disk.Offset = sum < d.Offset || sum > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(sum);
        break;
      }
    info.Disks.push_back(disk);
  }
  // Both values are worked out from the member list, so they come after the loop that fills it.
  info.BytesPerSector = TRaid::GetMaximumBytesPerSector(info);
  info.Status = TRaid::GetStatus(info);
  KeepFound(ARaids, info, "Windows", boBigEndian, std::to_string(r.OndiskRaidType));
}

// Works in two passes: all drives are read into info first, and only then are sets built, because
// a volume may have members on a drive examined after the one that supplied its database. With a
// single drive, members on other disks remain without a drive number.
bool TRaidAutodetect::ReadWindows(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  TWindowsInfo info;
  // A disk of the disk list comes with its partition table already read; a
  // drive examined alone, or an image mounted as a volume, has it read now.
  auto examine = [&](int32_t number, const TPhysicalDrive* known) {
    ExamineDisk(number, "Windows dynamic disk", [&] {
      TPhysicalDrive disk;
      if (known) ReadWindowsDisk(info, number, *known);
      else if (RaidMemberDiskOf(drives->Get(number), disk)) ReadWindowsDisk(info, number, disk);
    });
  };
  if (ADriveNumber >= 0) {
    examine(ADriveNumber, nullptr);
  } else {
    ForEachMemberCandidate(*drives, examine);
  }
  size_t before = ARaids.size();
  for (const TWindowsRaid& r : info.Raids) {
    BuildWindowsSet(info, r, ARaids);
  }
  return ARaids.size() > before;
}
