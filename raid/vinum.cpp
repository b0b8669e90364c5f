// The GEOM Vinum reader: finds the drive header of every drive, reads both
// configuration copies and describes every plex as one layout over its
// subdisks in plex order.
#include "raid/vinum.h"

#include <algorithm>

#include "engine/e_uDrives.h"
#include "raid/e_uRaid.h"
#include "raid/member_read.h"
#include "raid/uRaidAutodetect.h"

namespace vinum {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

int64_t Scaled(int64_t sectors, int32_t bps) { return sectors > 0 ? MulClamp(sectors, bps) : 0; }

}  // namespace

bool DecodeHeader(TBytesView s, THeader& out) {
  out = THeader();
  if (!s.Contains(kDriveName, kDriveNameBytes) || s.BE64(0) != kMagic) return false;
  const uint64_t l = s.BE64(kConfigLength);
  out.ConfigLength = l > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(l);
  out.Name = BytesToString(TTextEncoding::Utf8, s, static_cast<int32_t>(kDriveName),
                           static_cast<int32_t>(kDriveNameBytes));
  return true;
}

std::string Value(const std::string& line, const std::string& keyword) {
  const std::string low = Lower(line), key = Lower(keyword) + " ";
  // Only a whole word: "vol " must not match the end of "myvol ".
  for (size_t at = low.find(key); at != std::string::npos; at = low.find(key, at + 1)) {
    if (at > 0 && !Blank(low[at - 1])) continue;
    size_t from = at + key.size();
    while (from < line.size() && Blank(line[from])) ++from;
    size_t to = from;
    while (to < line.size() && !Blank(line[to])) ++to;
    return line.substr(from, to - from);
  }
  return {};
}

int64_t Number(const std::string& value) {
  std::string v = value;
  if (!v.empty() && (v.back() == 's' || v.back() == 'S')) v.pop_back();
  if (v.empty() || v.size() > 18) return 0;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

void ParseConfig(const std::string& text, int32_t bps, TConfig& config) {
  size_t from = 0;
  while (from < text.size()) {
    size_t to = text.find('\n', from);
    if (to == std::string::npos) to = text.size();
    const std::string line = TrimBlanks(text.substr(from, to - from));
    from = to + 1;
    const std::string low = Lower(line.substr(0, 4));
    if (low.rfind("plex", 0) == 0) {
      TPlex p;
      p.Name = Value(line, "name");
      p.Volume = Value(line, "vol");
      const std::string org = Value(line, "org");
      const std::string o = Lower(org);
      if (o == "concat" || o == "c") {
        p.OndiskRaidType = 1;
        p.RaidType = rtJbod;
      } else if (o == "mirror" || o == "m") {
        p.OndiskRaidType = 1;
        p.RaidType = rt1;
      } else if (o == "striped" || o == "s" || o == "raid5" || o == "r5") {
        const bool r5 = o == "raid5" || o == "r5";
        p.OndiskRaidType = r5 ? 4 : 2;
        p.RaidType = r5 ? rt5 : rt0;
        p.BlockOrder = r5 ? rboLeftAsynchronous : rboNone;
        const int64_t stripe = Scaled(Number(Value(line, "org " + org)), bps);
        p.BlockSize = stripe > INT32_MAX ? 0 : static_cast<int32_t>(stripe);
      } else {
        continue;
      }
      if (p.Name.empty() || config.Plexes.size() >= kMaxPlexes || !config.PlexNames.insert(p.Name).second)
        continue;
      config.Plexes.push_back(p);
    } else if (low.rfind("sd", 0) == 0) {
      TSubDisk s;
      s.Name = Value(line, "name");
      s.Drive = Value(line, "drive");
      s.Plex = Value(line, "plex");
      s.Offset = Scaled(Number(Value(line, "driveoffset")), bps);
      s.Size = Scaled(Number(Value(line, "len")), bps);
      s.PlexOffset = Scaled(Number(Value(line, "plexoffset")), bps);
      if (s.Name.empty() || s.Drive.empty() || s.Plex.empty() || config.SubDisks.size() >= kMaxSubDisks ||
          !config.SubDiskNames.insert(s.Name).second)
        continue;
      config.SubDisks.push_back(s);
    }
  }
}

}  // namespace vinum

bool TRaidAutodetect::ReadVinum(TRaidsInfo& ARaids, int32_t ADriveNumber) {
  TDrives* drives = Registry();
  if (!drives) return false;
  struct Disk {
    int32_t DriveNumber;
    int64_t ConfigLength;
    std::string Name;
  };
  std::vector<Disk> disks;
  vinum::TConfig config;
  std::vector<uint8_t> buf;
  auto examine = [&](int32_t n) {
    ExamineDisk(n, "GEOM Vinum", [&] {
      PDriveInfo d = drives->Get(n);
      const int32_t B = memberread::BytesPerSector(drives, d);
      vinum::THeader h;
      if (!memberread::Read(d, vinum::kHeader / B, 1, B, buf) ||
          !vinum::DecodeHeader(TBytesView(buf).Sub(vinum::kHeader % B, static_cast<int64_t>(buf.size()) - vinum::kHeader % B), h))
        return;
      if (std::none_of(disks.begin(), disks.end(), [&](const Disk& x) { return x.Name == h.Name; }))
        disks.push_back({n, h.ConfigLength, h.Name});
      const int64_t L = h.ConfigLength;
      for (int64_t k = 0; k < 2; ++k) {
        // The length comes from disk: a copy that cannot lie on a drive ends
        // the reading of that copy.
        if (L <= 0 || L > (INT64_MAX - vinum::kConfig) / 2) break;
        const int64_t P = vinum::kConfig + k * L;
        const int64_t skip = P % B;
        const int64_t count = std::min<int64_t>(L / B, vinum::kMaxConfigSectors) + (skip ? 1 : 0);
        if (count <= 0 || !memberread::Read(d, P / B, count, B, buf)) continue;
        const int64_t have = static_cast<int64_t>(buf.size()) - skip;
        if (have <= 0) continue;
        const int64_t len = std::min(have, L);
        std::string text(reinterpret_cast<const char*>(buf.data() + skip), static_cast<size_t>(len));
        const size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        vinum::ParseConfig(text, B, config);
      }
    });
  };
  if (ADriveNumber >= 0) {
    if (drives->Get(ADriveNumber)) examine(ADriveNumber);
  } else {
    for (int32_t n = 0; n < drives->Count(); ++n) examine(n);
  }
  for (const vinum::TPlex& p : config.Plexes) {
    std::vector<vinum::TSubDisk> subs;
    for (const vinum::TSubDisk& s : config.SubDisks) {
      if (s.Plex != p.Name) continue;
      // Two subdisks at one place of a plex are one column twice, except
      // in a mirror, where that is what a copy is.
      if (p.RaidType != rt1 &&
          std::any_of(subs.begin(), subs.end(), [&](const vinum::TSubDisk& x) { return x.PlexOffset == s.PlexOffset; }))
        continue;
      subs.insert(std::upper_bound(subs.begin(), subs.end(), s,
                                   [](const vinum::TSubDisk& a, const vinum::TSubDisk& b) {
                                     return a.PlexOffset < b.PlexOffset;
                                   }),
                  s);
    }
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.Manufacturer = rmVinum;
    info.RaidType = p.RaidType;
    info.BlockOrder = p.BlockOrder;
    info.BlockSize = p.BlockSize;
    for (const vinum::TSubDisk& s : subs) {
      TRaidDisk disk;
      for (const Disk& d : disks)
        if (d.Name == s.Drive) {
          disk.DriveNumber = d.DriveNumber;
          disk.Offset = s.Offset;
          disk.Size = s.Size;
          break;
        }
      info.Disks.push_back(disk);
    }
    info.DisksInGroup = static_cast<int32_t>(info.Disks.size());
    // A mirror plex's subdisks at one plex offset are copies of one another,
    // however many there are: a mirror of all of them. Copies at several
    // offsets are a chain of mirrors, which no stripe unit describes: read
    // as the chain of one copy at each offset (one that is here), leaving out the other
    // copies, which hold nothing the chain lacks.
    if (info.RaidType == rt1 && !subs.empty() && subs.front().PlexOffset != subs.back().PlexOffset) {
      TRaidDisks chain;
      for (size_t i = 0; i < subs.size(); ++i) {
        if (i == 0 || subs[i].PlexOffset != subs[i - 1].PlexOffset) chain.push_back(info.Disks[i]);
        else if (chain.back().DriveNumber < 0) chain.back() = info.Disks[i];  // a copy that is here
      }
      info.Disks = std::move(chain);
      info.RaidType = rtJbod;
      info.DisksInGroup = static_cast<int32_t>(info.Disks.size());
    }
    info.Name = p.Volume.empty() ? p.Name : p.Volume;
    info.Status = TRaid::GetStatus(info);
    info.Size = TRaid::GetSize(info);
    KeepFound(ARaids, info, "GEOM Vinum", boBigEndian, std::to_string(p.OndiskRaidType));
  }
  return !config.Plexes.empty();
}
