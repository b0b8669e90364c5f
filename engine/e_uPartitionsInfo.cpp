#include "engine/e_uPartitionsInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <set>
#include <utility>

#include "engine/e_uAnalyseStart.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

TPartitionsInfo* PartitionsInfo = nullptr;

namespace {

// MBR and extended boot record.
constexpr int MBR_ENTRIES = 446;
constexpr int MBR_ENTRY_SIZE = 16;
constexpr int MBR_SIGNATURE = 510;
// Extended-chain bound: nothing real nests deeper or holds more tables.
constexpr int MAX_EBR_TABLES = 1024;

// GPT header fields.
constexpr int GPT_HEADER_SIZE = 12;
constexpr int GPT_RESERVED = 20;
constexpr int GPT_ALTERNATE_LBA = 32;
constexpr int GPT_ENTRIES_LBA = 72;
constexpr int GPT_ENTRY_COUNT = 80;
constexpr int GPT_ENTRY_SIZE = 84;
constexpr int GPT_ENTRY_BYTES = 128;
constexpr uint64_t GPT_SEARCH_LAST_LBA = 1024;
constexpr int64_t GPT_SEARCH_MS = 2000;

// Apple partition map (big-endian).
constexpr uint16_t APM_DDM_SIGNATURE = 0x4552;  // "ER"
constexpr uint16_t APM_ENTRY_SIGNATURE = 0x504D;  // "PM"
constexpr int APM_MAP_ENTRIES = 4;
constexpr int APM_START_BLOCK = 8;
constexpr int APM_BLOCK_COUNT = 12;
constexpr int APM_TYPE = 48;
constexpr int APM_TYPE_LENGTH = 32;
constexpr uint32_t APM_MAX_ENTRIES = 64;

constexpr int IPSTOR_MARK = 512;
constexpr int IPSTOR_TEXT = 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TMBRStructure DecodeMBREntry(TBytesView sector, int offset) {
  TMBRStructure e;
  e.BootIndicator = sector.U8(offset + 0);
  e.StartingHead = sector.U8(offset + 1);
  e.StartingCylAndSect = sector.LE16(offset + 2);
  e.SystemIndicator = sector.U8(offset + 4);
  e.EndingHead = sector.U8(offset + 5);
  e.EndingCylAndSect = sector.LE16(offset + 6);
  e.StartingSector = sector.LE32(offset + 8);
  e.NumberOfSects = sector.LE32(offset + 12);
  return e;
}

TGPTRecord DecodeGPTEntry(TBytesView entry) {
  TGPTRecord r;
  for (int i = 0; i < 16; ++i) {
    r.PartitionType[i] = entry.U8(i);
    r.PartitionId[i] = entry.U8(16 + i);
  }
  r.StartingLBA = entry.LE64(32);
  r.EndingLBA = entry.LE64(40);
  r.Attributes = entry.LE64(48);
  for (int i = 0; i < 36; ++i) r.Name[i] = entry.LE16(56 + 2 * i);
  return r;
}

TPartitionTypes GPTPartitionType(const std::array<uint8_t, 16>& type) {
  const std::string t = GuidText(type);
  if (t == "{C12A7328-F81F-11D2-BA4B-00A0C93EC93B}") return {ptEFI};
  if (t == "{E3C9E316-0B5C-4DB8-817D-F92DF00215AE}") return {ptReserved};
  if (t == "{5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}") return {ptLdmMetadata};
  if (t == "{AF9B60A0-1431-4F62-BC68-3311714A69AD}") return {ptPrimary, ptLdmData};
  if (t == "{DE94BBA4-06D1-4D40-A16A-BFD50179D6AC}") return {ptRecovery};
  if (t == "{52414944-0000-11AA-AA11-00306543ECAC}" || t == "{52414944-5F4F-11AA-AA11-00306543ECAC}")
    return {ptPrimary, ptAppleRaid};
  return {ptPrimary};
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && UpperAscii(text.substr(0, prefix.size())) == UpperAscii(prefix);
}

bool HasVolume(const TVolumes& list, uint64_t start, uint64_t count) {
  for (const TVolume& v : list)
    if (v.StartingSector == start && v.SectorCount == count) return true;
  return false;
}

// An attribute of one IPStor XML line: name="value".
std::string IPStorAttribute(const std::string& line, const std::string& name) {
  const std::string upperLine = UpperAscii(line);
  const size_t at = upperLine.find(UpperAscii(name) + "=\"");
  if (at == std::string::npos) return {};
  std::string rest = TrimBlanks(line.substr(at + name.size() + 2));
  const size_t quote = rest.find('"');
  if (quote != std::string::npos) rest.resize(quote);
  return rest;
}

bool ParseInt64(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  size_t i = 0;
  const bool negative = text[0] == '-';
  if (negative) i = 1;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

}  // namespace

std::string GuidText(const std::array<uint8_t, 16>& g) {
  char s[40];
  std::snprintf(s, sizeof s, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g[3], g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12],
                g[13], g[14], g[15]);
  return s;
}

int TPartitionsInfo::Read(PDriveInfo info, uint64_t sector, int64_t count, std::vector<uint8_t>& buf) {
  const int32_t bps = SectorSizeOf(info);
  if (count <= 0 || count > MAX_READ_BYTES / bps) return 0;
  if (sector > static_cast<uint64_t>(INT64_MAX / bps) - static_cast<uint64_t>(std::max<int64_t>(info->FirstSector, 0)))
    return 0;
  if (!SetByteArrayLength(buf, count * bps)) return 0;
  std::fill(buf.begin(), buf.end(), 0);
  if (!General) return 0;
  return General->ReadSectors(info, info->FirstSector + static_cast<int64_t>(sector), count, buf.data(), true);
}

TPartitionsInfo::TStyleInfo TPartitionsInfo::GetPartitionStyle(PDriveInfo info) {
  TStyleInfo r;
  try {
    if (!info) return r;
    std::vector<uint8_t> buf;
    if (Read(info, 0, 16, buf) <= 0) return r;
    const TBytesView v(buf);

    if (v.BE16(0) == APM_DDM_SIGNATURE) {
      const uint32_t bs = std::max<uint32_t>(v.BE16(2), 512);
      const bool entry = v.BE16(bs) == APM_ENTRY_SIGNATURE ||
                         BytesToString(TTextEncoding::Ascii, v, static_cast<int32_t>(bs + APM_TYPE), 5) == "Apple";
      if (entry) {
        r.Style = PARTITION_STYLE_APM;
        r.APMBlockSize = bs;
        r.APMEntryCount = std::min(v.BE32(bs + APM_MAP_ENTRIES), APM_MAX_ENTRIES);
        return r;
      }
    }
    if (v.Contains(IPSTOR_MARK, 16) &&
        UpperAscii(std::string(reinterpret_cast<const char*>(v.Data + IPSTOR_MARK), 16)) == "<IPSTORPARTITION") {
      r.Style = PARTITION_STYLE_IPSTOR;
      return r;
    }
    if (v.U8(MBR_ENTRIES + 4) == 0xEE) {
      r.Style = PARTITION_STYLE_GPT;
      r.GPTHeaderLBA = v.LE32(MBR_ENTRIES + 8);
      return r;
    }
    for (int i = 0; i < 4; ++i) {
      const int e = MBR_ENTRIES + i * MBR_ENTRY_SIZE;
      if (v.LE32(e + 8) != 0 && v.LE32(e + 12) != 0) {
        r.Style = PARTITION_STYLE_MBR;
        return r;
      }
    }
  } catch (const std::exception&) {
  }
  return r;
}

void TPartitionsInfo::ReadMBR(PDriveInfo info, uint32_t table, uint32_t base, TVolumes& out,
                              std::vector<uint32_t>& visited, int depth) {
  // A chain whose link points back to a table already read would never end.
  if (depth > MAX_EBR_TABLES || visited.size() >= static_cast<size_t>(MAX_EBR_TABLES)) return;
  if (std::find(visited.begin(), visited.end(), table) != visited.end()) return;
  visited.push_back(table);

  std::vector<uint8_t> buf;
  if (Read(info, table, 1, buf) <= 0) return;
  const TBytesView sector(buf);
  for (int i = 0; i < 4 && out.size() < MAX_TABLE_VOLUMES; ++i) {
    const TMBRStructure e = DecodeMBREntry(sector, MBR_ENTRIES + i * MBR_ENTRY_SIZE);
    if (e.SystemIndicator == 0) continue;
    // 0x85 is the extended partition Linux tools write; it chains like 0x05.
    if (e.SystemIndicator == 0x05 || e.SystemIndicator == 0x0F || e.SystemIndicator == 0x85) {
      if (base == 0)
        ReadMBR(info, e.StartingSector, e.StartingSector, out, visited, depth + 1);
      else
        ReadMBR(info, base + e.StartingSector, base, out, visited, depth + 1);
      continue;
    }
    TVolume vol;
    vol.StartingSector = static_cast<uint32_t>(table + e.StartingSector);
    vol.SectorCount = e.NumberOfSects;
    vol.MBRRecord.RelativeSector = table;
    vol.MBRRecord.Structure = e;
    if (e.BootIndicator == 0x80) vol.PartitionType.Include(ptBoot);
    vol.PartitionType.Include(table == 0 ? ptPrimary : ptLogical);

    const int64_t sectors = info->SectorsCount;
    if (sectors < 0 || static_cast<uint64_t>(sectors) < vol.StartingSector) {
      // A start past the disk's end is believed only from a signed table that
      // is not itself a file system's boot sector.
      if (sector.LE16(MBR_SIGNATURE) != 0xAA55) continue;
      TFileSystem fs = fsUnknown;
      if (Drives && Drives->IsPartition(sector, 0, SectorSizeOf(info), fs, false, {})) continue;
    }
    if (HasVolume(out, vol.StartingSector, vol.SectorCount)) continue;
    out.push_back(vol);
  }
}

bool TPartitionsInfo::ReadGPT(PDriveInfo info, uint64_t header, TVolumes& out) {
  std::vector<uint8_t> buf;
  if (Read(info, header, 1, buf) <= 0) return false;
  return ReadGPT(info, header, TBytesView(buf), out);
}

bool TPartitionsInfo::ReadGPT(PDriveInfo info, uint64_t header, TBytesView sector, TVolumes& out) {
  const TBytesView h = sector.Sub(0, 92);
  const uint32_t headerSize = h.LE32(GPT_HEADER_SIZE);
  const uint64_t entriesLBA = h.LE64(GPT_ENTRIES_LBA);
  const uint32_t count = h.LE32(GPT_ENTRY_COUNT);
  const uint32_t entrySize = h.LE32(GPT_ENTRY_SIZE);
  const int64_t sectors = info->SectorsCount;
  if (headerSize < 1 || headerSize > 4096 || entriesLBA == 0 || count == 0 || entrySize < 1 || entrySize > 4096)
    return false;
  if (headerSize != 92 &&
      (h.LE32(GPT_RESERVED) != 0 || sectors < 0 || static_cast<uint64_t>(sectors) < entriesLBA))
    return false;

  const int32_t bps = SectorSizeOf(info);
  const uint32_t bytes = count * entrySize;  // a 32-bit product, as the header's fields are
  const uint64_t arraySectors = (static_cast<uint64_t>(bytes) + bps - 1) / bps;
  if (arraySectors < 1 || arraySectors > static_cast<uint64_t>(bps)) return false;

  const uint64_t places[3] = {entriesLBA, header + 1, h.LE64(GPT_ALTERNATE_LBA) + 1};
  std::vector<TGPTRecord> entries;
  for (int p = 0; p < 3 && entries.empty(); ++p) {
    if (p > 0 && places[p] == entriesLBA) continue;
    std::vector<uint8_t> arr;
    const int got = Read(info, places[p], static_cast<int64_t>(arraySectors), arr);
    if (got <= 0) continue;
    const TBytesView a(arr);
    for (uint64_t i = 0; i < count && entries.size() < MAX_TABLE_VOLUMES; ++i) {
      const uint64_t off = i * entrySize;
      if (!a.Contains(static_cast<int64_t>(off), GPT_ENTRY_BYTES)) break;
      const TGPTRecord r = DecodeGPTEntry(a.Sub(static_cast<int64_t>(off), GPT_ENTRY_BYTES));
      if (sectors >= 0 && r.StartingLBA > static_cast<uint64_t>(sectors)) break;
      if (r.StartingLBA == 0 || r.EndingLBA == 0) continue;
      entries.push_back(r);
    }
  }

  bool added = false;
  for (const TGPTRecord& r : entries) {
    TVolume vol;
    vol.StartingSector = r.StartingLBA;
    vol.SectorCount = r.EndingLBA - r.StartingLBA + 1;
    if (HasVolume(out, vol.StartingSector, vol.SectorCount)) continue;
    vol.GPTRecord = r;
    vol.PartitionType = GPTPartitionType(r.PartitionType);
    out.push_back(vol);
    added = true;
  }
  return added;
}

void TPartitionsInfo::ReadAPM(PDriveInfo info, uint32_t blockSize, uint32_t count, TVolumes& out) {
  const int32_t bps = SectorSizeOf(info);
  const uint32_t perBlock = std::max<uint32_t>(blockSize / static_cast<uint32_t>(bps), 1);
  std::vector<uint8_t> buf;
  if (Read(info, 0, static_cast<int64_t>(perBlock) * (count + 1), buf) <= 0) return;
  const TBytesView v(buf);
  for (uint32_t i = 1; i <= count; ++i) {
    const TBytesView e = v.Sub(static_cast<int64_t>(i) * blockSize, 512);
    const std::string type = BytesToString(TTextEncoding::Ascii, e, APM_TYPE, APM_TYPE_LENGTH);
    if (e.BE16(0) != APM_ENTRY_SIGNATURE && type.rfind("Apple", 0) != 0) continue;
    TVolume vol;
    // Blocks of the map to sectors of the drive; exact also when the map's
    // block is smaller than the sector.
    vol.StartingSector = static_cast<uint64_t>(e.BE32(APM_START_BLOCK)) * blockSize / static_cast<uint64_t>(bps);
    vol.SectorCount = static_cast<uint64_t>(e.BE32(APM_BLOCK_COUNT)) * blockSize / static_cast<uint64_t>(bps);
    const std::string t = UpperAscii(type);
    if (t == "APPLE_BOOT") vol.PartitionType = {ptBoot};
    else if (t == "APPLE_BOOT_RAID") vol.PartitionType = {ptBoot, ptAppleRaid};
    else if (t == "APPLE_RAID") vol.PartitionType = {ptAppleRaid};
    out.push_back(vol);
  }
}

void TPartitionsInfo::ReadIPStor(PDriveInfo info, TVolumes& out) {
  std::vector<uint8_t> buf;
  if (Read(info, 0, 4, buf) <= 0 || buf.size() <= static_cast<size_t>(IPSTOR_TEXT)) return;
  const std::string text(buf.begin() + IPSTOR_TEXT, buf.end());
  size_t pos = 0;
  while (pos < text.size() && out.size() < MAX_TABLE_VOLUMES) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    line = TrimBlanks(line);
    if (!StartsWithNoCase(line, "<DynamicDiskSegment")) continue;
    int64_t first = 0, last = 0;
    if (!ParseInt64(IPStorAttribute(line, "firstSector"), first) ||
        !ParseInt64(IPStorAttribute(line, "lastSector"), last) || last <= first || first < 0)
      continue;
    TVolume vol;
    vol.StartingSector = static_cast<uint64_t>(first);
    vol.SectorCount = static_cast<uint64_t>(last - first);
    vol.Caption = IPStorAttribute(line, "deviceName");
    out.push_back(vol);
  }
}

TVolumes TPartitionsInfo::GetVolumes(PDriveInfo info) {
  TVolumes out;
  try {
    if (!info) return out;
    const TStyleInfo style = GetPartitionStyle(info);
    switch (style.Style) {
      case PARTITION_STYLE_MBR: {
        std::vector<uint32_t> visited;
        ReadMBR(info, 0, 0, out, visited, 0);
        return out;
      }
      case PARTITION_STYLE_APM:
        ReadAPM(info, style.APMBlockSize, style.APMEntryCount, out);
        return out;
      case PARTITION_STYLE_IPSTOR:
        ReadIPStor(info, out);
        return out;
      default:
        break;
    }
    // GPT, or nothing recognised: look for a GPT header from the protective
    // entry's LBA (or 0) on, then at the backup place in the last sector.
    const auto clock = Clock ? Clock : std::function<int64_t()>(NowMs);
    const int64_t began = clock();
    // The candidate headers are read a run of sectors at a time: one read
    // per sector made this search the slowest step of opening an image.
    constexpr uint64_t kRun = 128;
    std::vector<uint8_t> run;
    uint64_t runFirst = 0, runCount = 0;
    const int32_t bps = SectorSizeOf(info);
    for (uint64_t lba = style.Style == PARTITION_STYLE_GPT ? style.GPTHeaderLBA : 0; lba <= GPT_SEARCH_LAST_LBA;
         ++lba) {
      if (lba < runFirst || lba >= runFirst + runCount) {
        runFirst = lba;
        runCount = std::min<uint64_t>(kRun, GPT_SEARCH_LAST_LBA + 1 - lba);
        if (Read(info, runFirst, static_cast<int64_t>(runCount), run) <= 0) runCount = 0;
      }
      TVolumes found;
      const bool read = runCount > 0;
      const TBytesView sector = read ? TBytesView(run).Sub(static_cast<int64_t>((lba - runFirst) * bps), bps) : TBytesView();
      if (read ? ReadGPT(info, lba, sector, found) : ReadGPT(info, lba, found)) {
        // An entry's size past 8 EiB stays, for the disk's record to name;
        // a start there is no table's.
        bool negative = false;
        for (const TVolume& v : found)
          if (static_cast<int64_t>(v.StartingSector) < 0) negative = true;
        if (!negative) {
          out = std::move(found);
          break;
        }
      }
      // The message pump and the clock are asked every 16 sectors: asked for
      // each, they cost as much as looking at the sector.
      if ((lba & 15) == 15) {
        ApplicationProcessMessages();
        if (clock() - began > GPT_SEARCH_MS) break;
      }
    }
    if (out.empty() && info->SectorsCount > 0) {
      TVolumes found;
      if (ReadGPT(info, static_cast<uint64_t>(info->SectorsCount - 1), found)) {
        bool negative = false;
        for (const TVolume& v : found)
          if (static_cast<int64_t>(v.StartingSector) < 0) negative = true;
        if (!negative) out = std::move(found);
      }
    }
  } catch (const std::exception& e) {
    // The partitions read before the throw are kept; the rest of the table
    // is missing, and the disk's record says so.
    if (Drives && info)
      Drives->AddOpenNote(info->Drive, "the partition table was not read whole: " + WhyStopped(e), true);
  }
  return out;
}

bool TPartitionsInfo::GetPhysicalDriveInfo(PDriveInfo info, int64_t size, int32_t bps, bool removable,
                                           TPhysicalDrive& drive) {
  try {
    if (!info) return false;
    drive = TPhysicalDrive();
    info->BytesPerSector = bps;
    if (bps > 0) info->SectorsCount = size / bps;
    drive.Removable = removable;
    drive.BytesPerSector = bps;
    drive.DiskSize = size;
    drive.Volumes = GetVolumes(info);
    drive.PartitionStyle = GetPartitionStyle(info).Style;
    if (drive.PartitionStyle == PARTITION_STYLE_RAW && !drive.Volumes.empty())
      drive.PartitionStyle = PARTITION_STYLE_GPT;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TPartitionsInfo::GetPhysicalDrive(PDriveInfo info, TPhysicalDrive& result) {
  try {
    if (!info) return false;
    // A private copy from the record's defaults, as a derived drive starts.
    TDriveInfo copy = *info;
    if (copy.DefaultBytesPerSector > 0) {
      copy.FileSystem = copy.DefaultSystem;
      copy.FirstSector = copy.DefaultFirstSector;
      copy.BytesPerSector = static_cast<int32_t>(copy.DefaultBytesPerSector);
      copy.SectorsCount = copy.DefaultSectorsCount;
    }
    copy.DriveTypes.Exclude(dtVolume);
    copy.DriveTypes.Include(dtPhysical);
    const int32_t bps = copy.BytesPerSector > 0 ? copy.BytesPerSector : SectorSizeOf(&copy);
    copy.BytesPerSector = bps;
    if (!GetPhysicalDriveInfo(&copy, copy.SectorsCount * bps, bps, copy.DriveTypes.Has(dtRemovable), result))
      return false;
    result.Drive = info->Drive.empty() ? info->Caption : info->Drive;
    result.DriveNumber = -1;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TPhysicalDrives TPartitionsInfo::GetPhysicalDrives() {
  TPhysicalDrives out;
  try {
    for (const TLinuxDisk& disk : Linux.EnumerateDisks()) {
      TPhysicalDrive d;
      TDriveInfo scratch;
      scratch.Drive = std::to_string(disk.Number);
      scratch.DriveTypes = {dtPhysical};
      if (disk.NeedsAccess) {
        // Nothing of it can be read: it shows with its size and waits for rights.
        d.BytesPerSector = disk.BytesPerSector;
        d.DiskSize = disk.Size;
        d.Removable = disk.Removable;
        d.NeedsAccess = true;
      } else if (!GetPhysicalDriveInfo(&scratch, disk.Size, disk.BytesPerSector, disk.Removable, d)) {
        continue;
      }
      d.Drive = scratch.Drive;
      d.DriveNumber = disk.Number;
      d.Model = disk.Model;
      d.Serial = disk.Serial;
      out.push_back(std::move(d));
      ApplicationProcessMessages();
    }
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}
