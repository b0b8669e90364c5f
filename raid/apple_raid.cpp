// The Apple RAID reader: looks at every Apple RAID partition of every disk,
// parses the member header (and the outer header of a nested set) and
// describes each set over the member partitions found.
#include "raid/apple_raid.h"

#include <algorithm>
#include <cstring>

#include "engine/e_uDrives.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/member_read.h"
#include "raid/uRaidAutodetect.h"

namespace appleraid {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The text between the first '>' and the last '<'; a text without them is
// taken whole.
std::string Inner(const std::string& raw) {
  const size_t open = raw.find('>');
  const size_t close = raw.rfind('<');
  std::string s = raw;
  if (close != std::string::npos) s = s.substr(0, close);
  if (open != std::string::npos && open < s.size()) s = s.substr(open + 1);
  else if (open != std::string::npos) s.clear();
  return TrimBlanks(s);
}

std::vector<std::string> Lines(const std::string& text);

// A plain value: its first line that holds anything, so that what follows a
// key's value on later lines (the end of the list) is not taken into it.
std::string Plain(const std::string& raw) {
  for (const std::string& line : Lines(raw))
    if (!TrimBlanks(line).empty()) return Inner(line);
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find_first_of("\r\n", from);
    if (to == std::string::npos) to = text.size();
    out.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

std::string ReplaceAll(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

}  // namespace

bool DecodeHeader(TBytesView b, THeader& out) {
  out = THeader();
  if (!b.Contains(0, kPlist)) return false;
  const std::string magic(reinterpret_cast<const char*>(b.Data), std::strlen(kMagic));
  if (Lower(magic) != Lower(kMagic)) return false;
  out.RaidUUID = BytesToString(TTextEncoding::Ascii, b, static_cast<int32_t>(kSetId), static_cast<int32_t>(kIdBytes));
  out.MemberUUID =
      BytesToString(TTextEncoding::Ascii, b, static_cast<int32_t>(kMemberId), static_cast<int32_t>(kIdBytes));
  out.DataSize = b.BE64(kDataSize);
  const int64_t rest = static_cast<int64_t>(b.Size) - kPlist;
  out.Plist = rest > 0 ? BytesToString(TTextEncoding::Utf8, b, static_cast<int32_t>(kPlist),
                                       static_cast<int32_t>(std::min<int64_t>(rest, INT32_MAX)))
                       : std::string();
  return true;
}

bool ParseChunk(const std::string& text, int32_t& out) {
  const std::string t = TrimBlanks(text);
  if (t.empty() || t.size() > 20) return false;
  uint64_t v = 0;
  size_t i = 0;
  int base = 10;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    i = 2;
  }
  for (; i < t.size(); ++i) {
    const char c = t[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (v > static_cast<uint64_t>(INT32_MAX)) return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

TSet ParseSet(const THeader& h, bool outer) {
  TSet s;
  s.RaidUUID = h.RaidUUID;
  std::string list = TrimBlanks(h.Plist);
  if (list.rfind("<dict>", 0) == 0) list = list.substr(6);
  if (list.size() >= 7 && list.compare(list.size() - 7, 7, "</dict>") == 0) list.resize(list.size() - 7);
  list = ReplaceAll(list, "<key>", "\n");
  // A key's value may run over several lines (an array of members): each
  // key's raw value is everything up to the next key.
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : Lines(list)) {
    const size_t k = line.find("</key>");
    if (k != std::string::npos) entries.push_back({line.substr(0, k), line.substr(k + 6)});
    else if (!entries.empty()) entries.back().second += "\n" + line;
  }
  for (const auto& [key, raw] : entries) {
    if (key == "AppleRAID-SetName") {
      s.Name = Plain(raw);
    } else if (key == "AppleRAID-LevelName") {
      s.OndiskRaidType = Plain(raw);
      if (s.OndiskRaidType == "Stripe") s.RaidType = rt0;
      else if (s.OndiskRaidType == "Mirror") s.RaidType = rt1;
      else if (s.OndiskRaidType == "Concat") s.RaidType = rtJbod;
    } else if (key == "AppleRAID-ChunkSize") {
      int32_t v = 0;
      if (ParseChunk(Plain(raw), v)) s.BlockSize = v;
    } else if (key == "AppleRAID-Members" && s.Partitions.empty()) {
      const size_t a = raw.find("<array>"), z = raw.rfind("</array>");
      if (a == std::string::npos || z == std::string::npos || z < a + 7) continue;
      const std::string body = ReplaceAll(raw.substr(a + 7, z - a - 7), "<string", "\n<string");
      for (const std::string& line : Lines(body)) {
        // Blanks between the elements of a list written over several lines
        // are no member: counting them would add members the set never had.
        if (TrimBlanks(line).empty()) continue;
        if (s.Partitions.size() >= kMaxMembers) break;
        std::string m = Inner(line);
        if (m.empty()) m = h.MemberUUID;
        s.Partitions.push_back(m);
      }
      s.DisksInGroup = static_cast<int32_t>(s.Partitions.size());
    }
  }
  // The outer header of a nested set describes a mirror of the inner sets,
  // whatever level text it carries.
  if (outer) s.RaidType = rt01;
  return s;
}

}  // namespace appleraid

bool TRaidAutodetect::ReadApple(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct Disk {
    int32_t DriveNumber;
    int64_t Offset, Size;
    std::string MemberUUID;
  };
  std::vector<Disk> members;
  std::vector<appleraid::TSet> sets;
  std::vector<uint8_t> buf;
  auto parse = [&](const appleraid::THeader& h, bool outer) {
    if (std::any_of(sets.begin(), sets.end(), [&](const appleraid::TSet& s) { return s.RaidUUID == h.RaidUUID; }))
      return;
    sets.push_back(appleraid::ParseSet(h, outer));
  };
  auto examine = [&](int32_t n, const TPhysicalDrive& disk) {
    PDriveInfo d = drives->Get(n);
    const int64_t B = disk.BytesPerSector;
    if (!d || B <= 0 || B > appleraid::kBlock) return;
    const int64_t k = appleraid::kBlock / B;
    const int64_t diskSectors = disk.DiskSize / B;
    ExamineDisk(n, "Apple", [&] {
      for (const TVolume& v : disk.Volumes) {
        if (!v.PartitionType.Has(ptAppleRaid)) continue;
        if (v.StartingSector > static_cast<uint64_t>(diskSectors) ||
            v.SectorCount > static_cast<uint64_t>(diskSectors))
          continue;
        const int64_t S = static_cast<int64_t>(v.StartingSector), L = static_cast<int64_t>(v.SectorCount);
        const int64_t P = S + (L / k) * k - k;
        // The table comes from disk: a partition that runs past the disk
        // has no header to read there.
        if (L < k || P < S || P + k > diskSectors) continue;
        appleraid::THeader h;
        if (!memberread::Read(d, P, k, static_cast<int32_t>(B), buf) || !appleraid::DecodeHeader(buf, h)) continue;
        parse(h, false);
        if (!h.MemberUUID.empty())
          members.push_back({n, S * B, h.DataSize > 0 && h.DataSize <= static_cast<uint64_t>(INT64_MAX)
                                          ? static_cast<int64_t>(h.DataSize)
                                          : L * B,
                             h.MemberUUID});
        appleraid::THeader o;
        if (P - appleraid::kOuterBack >= 0 &&
            memberread::Read(d, P - appleraid::kOuterBack, k, static_cast<int32_t>(B), buf) &&
            appleraid::DecodeHeader(buf, o))
          parse(o, true);
      }
    });
  };
  if (ADriveNumber >= 0) {
    TPhysicalDrive disk;
    if (RaidMemberDiskOf(drives->Get(ADriveNumber), disk)) examine(ADriveNumber, disk);
  } else {
    for (const TPhysicalDrive& disk : drives->FPhysicalDrives)
      for (int32_t i = 0; i < drives->Count(); ++i)
        if (drives->IsPhysical(i) && drives->Get(i)->Drive == disk.Drive) {
          examine(i, disk);
          break;
        }
  }

  const size_t before = ARaids.size();
  auto addMember = [&](TRaidInfo& info, const std::string& id) {
    TRaidDisk disk;
    for (const Disk& m : members)
      if (m.MemberUUID == id) {
        disk.DriveNumber = m.DriveNumber;
        disk.Offset = m.Offset;
        disk.Size = m.Size;
        break;
      }
    info.Disks.push_back(disk);
  };
  auto build = [&](const appleraid::TSet& s) {
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmApple;
    info.RaidType = s.RaidType;
    info.BlockSize = s.BlockSize;
    info.DisksInGroup = s.DisksInGroup;
    info.Name = s.Name;
    if (s.RaidType == rt01) {
      // Each member of the outer set is an inner stripe set: its members
      // make one group, the first inner set's before the second's.
      for (const std::string& inner : s.Partitions) {
        auto it = std::find_if(sets.begin(), sets.end(), [&](const appleraid::TSet& x) {
          return x.RaidUUID == inner && x.RaidType != rt01;
        });
        if (it == sets.end()) continue;
        info.DisksInGroup = it->DisksInGroup;
        if (info.BlockSize <= 0) info.BlockSize = it->BlockSize;
        for (const std::string& id : it->Partitions) addMember(info, id);
        sets.erase(it);
      }
    } else {
      for (const std::string& id : s.Partitions) addMember(info, id);
    }
    info.Status = TRaid::GetStatus(info);
    info.Size = TRaid::GetSize(info);
    KeepFound(ARaids, info, "Apple", boBigEndian, s.OndiskRaidType);
  };
  // Nested sets first: they take their inner sets out of the list.
  for (size_t i = 0; i < sets.size();) {
    if (sets[i].RaidType != rt01) {
      ++i;
      continue;
    }
    const appleraid::TSet s = sets[i];
    sets.erase(sets.begin() + static_cast<long>(i));
    const size_t left = sets.size();
    build(s);
    // Inner sets before this one were taken out too: go back to the start
    // of what is left, bounded as every pass removes a set.
    if (sets.size() != left) i = 0;
  }
  for (const appleraid::TSet& s : sets) {
    build(s);
  }
  return ARaids.size() > before;
}
