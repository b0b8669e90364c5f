// LVM2 labels, metadata-area headers and the text metadata, parsed into
// volume groups.
#include "containers/e_uLVM.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <unordered_set>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"

TLVM* LVM = nullptr;

namespace {

// A physical volume's label or metadata a throw kept from being read
// (memory running out on what a hostile text asks for): the volume groups
// it holds may be missing, and its drive says so.
void NoteUnread(TDrives& ADrives, PDriveInfo d, const char* AWhat, const std::exception& e) {
  if (!d) return;
  ADrives.AddOpenNote(d->Drive,
                      std::string("the LVM ") + AWhat + " on this disk was not read: " +
                          WhyStopped(e),
                      true, TDrives::TNoteSource::Reader);
}

// The label sits in the physical volume's second sector.
constexpr int64_t kLabelSector = 1;
constexpr int64_t kLabelUnit = 512;
constexpr char kLabelId[] = "LABELONE";
constexpr int64_t kLabelUuid = 32;
constexpr int64_t kLabelUuidBytes = 32;
constexpr int64_t kLabelAreas = 72;  // offset of pair i at 72 + 32 i, size at 80 + 32 i
constexpr int64_t kLabelStride = 32;
constexpr int kLabelMaxAreas = 13;

// The metadata-area header: the first half of its magic, where the area
// starts, its size, and four raw locations of 24 bytes from offset 40.
constexpr int64_t kMdaMagic = 4;
constexpr char kMdaMagicText[] = " LVM2 x[";
constexpr int64_t kMdaStart = 24;
constexpr int64_t kMdaSize = 32;
constexpr int64_t kMdaLocations = 40;
constexpr int64_t kMdaLocationBytes = 24;
constexpr int kMdaMaxLocations = 4;
constexpr uint32_t kLocationIgnored = 1;
// The circular buffer of an area begins after the area's own header sector.
constexpr int64_t kMdaHeaderBytes = 512;

// Blocks nest a handful deep in real metadata; a hostile text must not
// recurse without end.
constexpr int kMaxBlockDepth = 32;
// Sectors the file-system test of IsDriveLVM2 reads.
constexpr int64_t kProbeSectors = 136;

bool IsBlank(char c) { return static_cast<unsigned char>(c) < 33; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}
std::string TrimRight(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return s.substr(0, e);
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  s.swap(out);
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else if (s[i] == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += s[i];
    }
  }
  return lines;
}

// Latin-1 bytes as UTF-8: every byte is one character.
std::string Latin1ToUtf8(const uint8_t* p, size_t n) {
  std::string s;
  s.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      s += static_cast<char>(p[i]);
    } else {
      s += static_cast<char>(0xC0 | (p[i] >> 6));
      s += static_cast<char>(0x80 | (p[i] & 0x3F));
    }
  }
  return s;
}

bool ParseDecimal(const std::string& text, int64_t& value) {
  const std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i >= t.size()) return false;
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    const uint64_t d = static_cast<uint64_t>(t[i] - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return false;
    v = v * 10 + d;
  }
  value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Items of a list value, one per line of the joined list.
std::vector<std::string> ListLines(std::string value) {
  std::string cleaned;
  for (char c : value) {
    if (c == '[' || c == ']' || c == '"') continue;
    cleaned += c == '|' ? '\n' : c;
  }
  std::vector<std::string> lines;
  for (const std::string& l : SplitLines(cleaned)) lines.push_back(Trim(l));
  return lines;
}

// The text as the lines the block parser reads: comments cut off and a list
// written over several lines joined into one whose items are separated by
// "|". One pass: a joined line grows at its end only, so a list of a million
// lines costs a million appends, not a copy of the line per item.
std::vector<std::string> JoinedLines(const std::string& AText) {
  std::vector<std::string> joined;
  int listDepth = 0;
  bool growing = false;  // joined.back() was trimmed when it became a list
  for (std::string line : SplitLines(AText)) {
    // Comments end a line, also inside a quoted value.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line = TrimRight(line.substr(0, hash));
    const std::string t = Trim(line);
    if (listDepth >= 1 && !joined.empty()) {
      std::string& prev = joined.back();
      if (!growing) {
        prev = Trim(prev);
        growing = true;
      }
      while (!prev.empty() && IsBlank(prev.back())) prev.pop_back();
      // Only the junction and the new part can hold the joined marks.
      const size_t keep = prev.empty() ? 0 : prev.size() - 1;
      std::string tail = prev.substr(keep) + "|" + t;
      ReplaceAll(tail, "[|", "[");
      ReplaceAll(tail, "|]", "]");
      ReplaceAll(tail, ",|", "|");
      prev.resize(keep);
      prev += tail;
    } else {
      joined.push_back(std::move(line));
      growing = false;
    }
    if (!t.empty()) {
      // A one-line list ends where it opened; the depth never goes below
      // zero, or every later multi-line list would stay in pieces.
      if (t.back() == '[') ++listDepth;
      else if (t.back() == ']' && listDepth > 0) --listDepth;
    }
  }
  return joined;
}

// Past the line that closes the block the walk is in (or to the end), with
// nothing kept: blocks deeper than anyone writes are skipped this way.
void SkipBlock(const std::vector<std::string>& lines, size_t& i) {
  int64_t open = 0;
  while (i < lines.size()) {
    const std::string l = Trim(lines[i++]);
    if (l.empty()) continue;
    if (l.back() == '{') ++open;
    else if (l.back() == '}' && --open < 0) return;
  }
}

// The values and blocks from line i up to the line that closes this block
// (the end of the text for the outermost). Each line is looked at once
// whatever the nesting, and the recursion stops at kMaxBlockDepth.
void ParseBlockLines(const std::vector<std::string>& lines, size_t& i, TLVM::TMetaBlock& ABlock, int depth) {
  std::unordered_set<std::string> names;
  for (const TLVM::TMetaValue& v : ABlock.Values) names.insert(v.Name);
  while (i < lines.size()) {
    const std::string line = Trim(lines[i++]);
    if (line.empty()) continue;
    if (line.back() == '{') {
      if (depth + 1 > kMaxBlockDepth) {
        SkipBlock(lines, i);
        continue;
      }
      TLVM::TMetaBlock child;
      child.Name = Trim(line.substr(0, line.size() - 1));
      ParseBlockLines(lines, i, child, depth + 1);
      ABlock.Blocks.push_back(std::move(child));
    } else if (depth > 0 && line.back() == '}') {
      return;
    } else if (const size_t eq = line.find('='); eq != std::string::npos) {
      TLVM::TMetaValue v;
      v.Name = Trim(line.substr(0, eq));
      v.Value = Trim(line.substr(eq + 1));
      if (!v.Value.empty() && v.Value.front() == '"') v.Value = Trim(v.Value.substr(1));
      if (!v.Value.empty() && v.Value.back() == '"') v.Value = Trim(v.Value.substr(0, v.Value.size() - 1));
      if (v.Name.empty()) continue;
      if (names.insert(v.Name).second) ABlock.Values.push_back(std::move(v));
    }
  }
}

// Bytes [AOffset, AOffset + ALength) of a drive, counted from its first
// sector; empty when the read fails.
bool ReadBytes(TDrives& ADrives, PDriveInfo d, int64_t AOffset, int64_t ALength, std::vector<uint8_t>& out) {
  out.clear();
  if (!General || !d || AOffset < 0 || ALength <= 0 || ALength > TLVM::MAX_TEXT_BYTES + 4096) return false;
  const int64_t B = ADrives.GetBytesPerSector(d);
  if (B <= 0) return false;
  const int64_t first = AOffset / B, within = AOffset % B;
  const int64_t count = (within + ALength + B - 1) / B;
  if (first > INT64_MAX - d->FirstSector) return false;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, count * B)) return false;
  if (General->ReadSectors(d, d->FirstSector + first, count, buf.data()) <= 0) return false;
  out.assign(buf.begin() + within, buf.begin() + within + ALength);
  return true;
}

}  // namespace

TLVM::TLVM() {
  if (Drives) InstallFill(Drives);
  if (General) InstallReader(General);
}

TLVM::~TLVM() {
  // Leave no seam pointing at a dead service.
  if (FFillIn && FFillIn == Drives) {
    FFillIn->CompositeFill.LVMHasServiceInfo = nullptr;
    FFillIn->CompositeFill.LVM = nullptr;
    FFillIn->Keepers.LVM = {};
  }
  if (FReaderIn && FReaderIn == General) FReaderIn->CompositeReaders.LVM = nullptr;
}

void TLVM::InstallFill(TDrives* drives) {
  if (!drives) return;
  drives->CompositeFill.LVMHasServiceInfo = [this, drives](const std::vector<int32_t>& numbers) {
    TDrives* saved = FFillIn;
    FFillIn = drives;
    const bool r = DisksHaveServiceInfo(numbers);
    FFillIn = saved;
    return r;
  };
  drives->CompositeFill.LVM = [this](TDrives& d, bool canAdd) { FillDrives(d, canAdd); };
  // The registry that loses a drive renumbers the members of its own
  // volumes; a scan in progress on it renumbers what it holds.
  drives->Keepers.LVM.DriveDeleted = [this, drives](int32_t n, std::vector<int32_t>& updated) {
    drives->LVMDriveDeleted(n, updated);
    if (FRegistry == drives) Renumber(n);
  };
  drives->Keepers.LVM.CanDriveBeDeleted = [drives](int32_t n) { return drives->LVMCanDriveBeDeleted(n); };
  FFillIn = drives;
}

void TLVM::InstallReader(TGeneral* general) {
  if (!general) return;
  general->CompositeReaders.LVM = [this](PDriveInfo info, int64_t start, int64_t count, void* buffer) {
    return ReadSectors(info, start, count, buffer);
  };
  FReaderIn = general;
}

bool TLVM::DisksHaveServiceInfo(const std::vector<int32_t>& ADriveNumbers) {
  try {
    TDrives* drives = FFillIn ? FFillIn : Drives;
    if (!drives) return false;
    for (int32_t n : ADriveNumbers) {
      TPhysicalVolumeHeaders headers;
      TVolumeGroups groups;
      if (ReadVolumeGroups(*drives, headers, n, groups)) return true;
    }
  } catch (const std::exception&) {
    // Only a probe: what a disk's metadata cost is told on it as it is read.
  }
  return false;
}

void TLVM::ReadLabel(TDrives& ADrives, PDriveInfo d, int32_t ADriveNumber, TPhysicalVolumeHeaders& AHeaders,
                     TDescriptors& AAreas) {
  try {
    if (!d || !General) return;
    // The label is the second 512-byte unit of the volume whatever the
    // device's sector size: on a disk of 4096-byte sectors it lies inside
    // sector 0, not in sector 1.
    std::vector<uint8_t> buf;
    if (!ReadBytes(ADrives, d, kLabelSector * kLabelUnit, kLabelUnit, buf)) return;
    const TBytesView v(buf);
    if (!v.Contains(0, 8) || std::memcmp(buf.data(), kLabelId, 8) != 0) return;
    const std::string id = BytesToString(TTextEncoding::Ascii, v, kLabelUuid, kLabelUuidBytes);
    // Another disk with the same label (a mirror half of a set seen first,
    // an older copy of the disk) is kept until the metadata says which of
    // them holds the group as it is now.
    for (const TPhysicalVolumeHeader& h : AHeaders)
      if (h.ID == id && h.DriveNumber == ADriveNumber) return;
    AHeaders.push_back({ADriveNumber, id});
    for (int i = 0; i < kLabelMaxAreas; ++i) {
      const int64_t at = kLabelAreas + kLabelStride * i;
      if (!v.Contains(at, 16)) break;
      const auto offset = static_cast<int64_t>(v.LE64(at) & INT64_MAX);
      const auto size = static_cast<int64_t>(v.LE64(at + 8) & INT64_MAX);
      if (offset == 0 && size == 0) break;
      const bool listed = std::any_of(AAreas.begin(), AAreas.end(), [&](const TDescriptor& x) {
        return x.DriveNumber == ADriveNumber && x.Offset == offset;
      });
      if (!listed) AAreas.push_back({ADriveNumber, offset, size, 0, 0});
    }
  } catch (const std::exception& e) {
    NoteUnread(ADrives, d, "label", e);
  }
}

void TLVM::ReadMetadataAreaHeader(TDrives& ADrives, PDriveInfo d, const TDescriptor& AArea, TDescriptors& ATexts) {
  if (!d || !General) return;
  const int64_t B = ADrives.GetBytesPerSector(d);
  if (B <= 0 || AArea.Offset < 0) return;
  std::vector<uint8_t> buf;
  if (!SetByteArrayLength(buf, 2 * B)) return;
  const int64_t sector = AArea.Offset / B;
  if (sector > INT64_MAX - d->FirstSector) return;
  if (General->ReadSectors(d, d->FirstSector + sector, 2, buf.data()) <= 0) return;
  const TBytesView h = TBytesView(buf).Sub(AArea.Offset % B, B);
  if (!h.Contains(kMdaMagic, 8) || std::memcmp(h.Data + kMdaMagic, kMdaMagicText, 8) != 0) return;
  const auto start = static_cast<int64_t>(h.LE64(kMdaStart) & INT64_MAX);
  const auto areaSize = static_cast<int64_t>(h.LE64(kMdaSize) & INT64_MAX);
  for (int j = 0; j < kMdaMaxLocations; ++j) {
    const int64_t at = kMdaLocations + kMdaLocationBytes * j;
    const auto offset = static_cast<int64_t>(h.LE64(at) & INT64_MAX);
    int64_t size = static_cast<int64_t>(h.LE64(at + 8) & INT64_MAX);
    const uint32_t flags = h.LE32(at + 20);
    if (flags == kLocationIgnored) continue;
    if (offset == 0 && size == 0) break;
    if (size == 0) size = AArea.Size - offset;
    if (offset > INT64_MAX - start) continue;
    const int64_t textOffset = offset + start;
    const bool listed = std::any_of(ATexts.begin(), ATexts.end(), [&](const TDescriptor& x) {
      return x.DriveNumber == AArea.DriveNumber && x.Offset == textOffset;
    });
    if (!listed) ATexts.push_back({AArea.DriveNumber, textOffset, size, start, areaSize > 0 ? areaSize : AArea.Size});
  }
}

std::string TLVM::ReadText(TDrives& ADrives, PDriveInfo d, const TDescriptor& AText) {
  if (AText.Size <= 0 || AText.Size > MAX_TEXT_BYTES) return {};
  std::vector<uint8_t> first, rest;
  const int64_t inArea = AText.Offset - AText.AreaStart;
  const int64_t circle = AText.AreaSize - kMdaHeaderBytes;
  // The area is a ring after its header sector: a text that runs past the
  // area's end goes on right after the header.
  if (circle > 0 && inArea >= kMdaHeaderBytes && inArea < AText.AreaSize &&
      AText.Size > AText.AreaSize - inArea) {
    const int64_t head = AText.AreaSize - inArea;
    const int64_t tail = AText.Size - head;
    if (tail > circle - head) return {};
    if (!ReadBytes(ADrives, d, AText.Offset, head, first) ||
        !ReadBytes(ADrives, d, AText.AreaStart + kMdaHeaderBytes, tail, rest))
      return {};
    first.insert(first.end(), rest.begin(), rest.end());
  } else if (!ReadBytes(ADrives, d, AText.Offset, AText.Size, first)) {
    return {};
  }
  return Latin1ToUtf8(first.data(), first.size());
}

bool TLVM::ReadMetadataText(TDrives& ADrives, PDriveInfo d, const TDescriptor& AText, TVolumeGroups& AGroups) {
  bool result = false;
  try {
    const std::string text = ReadText(ADrives, d, AText);
    if (text.empty()) return false;
    TMetaBlock root;
    ParseMetadata(text, root);
    for (const TMetaBlock& b : root.Blocks) {
      if (ParseVolumeGroup(b, AGroups)) result = true;
      if (FCopies.size() < kMaxCopies)
        FCopies.push_back({AText.DriveNumber, GetString(b, "id"), b.Name, GetInt64(b, "seqno")});
    }
  } catch (const std::exception& e) {
    // The groups this copy of the metadata describes may be missing.
    NoteUnread(ADrives, d, "metadata", e);
  }
  return result;
}

bool TLVM::ReadVolumeGroups(TDrives& ADrives, TPhysicalVolumeHeaders& AHeaders, int32_t ADriveNumber,
                            TVolumeGroups& AGroups) {
  AHeaders.clear();
  AGroups.clear();
  bool result = false;
  TDescriptors areas, texts;
  if (ADriveNumber < 0) {
    // A volume on a RAID set is seen on the set first, so its label is
    // tied to the set and not to one of the mirrored members.
    for (int pass = 0; pass < 3; ++pass)
      for (int32_t i = 0; i < ADrives.Count(); ++i) {
        PDriveInfo d = ADrives.Get(i);
        const bool physical = ADrives.IsPhysical(i), raid = ADrives.IsRaid(i);
        const bool take = pass == 0   ? physical && raid
                          : pass == 1 ? physical && !raid
                                      : !physical && d->ReceivedType != rtByUnallocatedSpace;
        if (take) ReadLabel(ADrives, d, i, AHeaders, areas);
      }
  } else if (PDriveInfo d = ADrives.Get(ADriveNumber)) {
    ReadLabel(ADrives, d, ADriveNumber, AHeaders, areas);
  }
  for (const TDescriptor& a : areas) ReadMetadataAreaHeader(ADrives, ADrives.Get(a.DriveNumber), a, texts);
  FCopies.clear();
  for (const TDescriptor& t : texts)
    if (ReadMetadataText(ADrives, ADrives.Get(t.DriveNumber), t, AGroups)) result = true;
  KeepNewestCopies(ADrives, AHeaders, AGroups);
  FCopies.clear();
  return result;
}

void TLVM::KeepNewestCopies(TDrives& ADrives, TPhysicalVolumeHeaders& AHeaders, const TVolumeGroups& AGroups) {
  // The newest copy a disk holds of any group.
  auto newestOn = [&](int32_t drive) {
    int64_t best = -1;
    for (const TMetadataCopy& c : FCopies)
      if (c.DriveNumber == drive) best = std::max(best, c.Seqno);
    return best;
  };
  auto nameOf = [&](int32_t n) {
    const PDriveInfo d = ADrives.Get(n);
    return d ? (d->Drive.empty() ? d->Caption : d->Drive) : std::to_string(n);
  };
  // Of the disks that carry one physical volume's label, the one whose
  // metadata is the newest serves it; the first of them where they agree
  // (a set seen before its mirrored members).
  TPhysicalVolumeHeaders kept;
  for (const TPhysicalVolumeHeader& h : AHeaders) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const TPhysicalVolumeHeader& k) { return k.ID == h.ID; });
    if (same == kept.end()) kept.push_back(h);
    else if (newestOn(h.DriveNumber) > newestOn(same->DriveNumber)) *same = h;
  }
  AHeaders = std::move(kept);
  // A disk whose copy of a group's metadata is older than the one the
  // group is read by holds a state the group no longer has: it is named.
  std::vector<int32_t> told;
  for (const TMetadataCopy& c : FCopies) {
    const auto g = std::find_if(AGroups.begin(), AGroups.end(), [&](const TVolumeGroup& x) { return x.ID == c.ID; });
    if (g == AGroups.end() || c.Seqno >= g->Seqno || std::find(told.begin(), told.end(), c.DriveNumber) != told.end())
      continue;
    told.push_back(c.DriveNumber);
    std::string newer;
    for (const TMetadataCopy& x : FCopies)
      if (x.ID == c.ID && x.Seqno == g->Seqno) {
        newer = nameOf(x.DriveNumber);
        break;
      }
    if (const PDriveInfo d = ADrives.Get(c.DriveNumber))
      ADrives.AddOpenNote(d->Drive,
                          "holds an older copy of the LVM metadata of volume group " + c.Name + " (seqno " +
                              std::to_string(c.Seqno) + "; " + newer + " holds seqno " + std::to_string(g->Seqno) +
                              "): the group is read as the newer copy describes it",
                          false, TDrives::TNoteSource::Reader);
  }
}

bool TLVM::IsDriveLVM2(PDriveInfo ADriveInfo) {
  try {
    if (!ADriveInfo || !Drives || !General) return false;
    TPhysicalVolumeHeaders headers;
    TDescriptors areas, texts;
    ReadLabel(*Drives, ADriveInfo, -1, headers, areas);
    for (const TDescriptor& a : areas) ReadMetadataAreaHeader(*Drives, ADriveInfo, a, texts);
    if (texts.empty() || areas.empty()) return false;
    const int64_t B = Drives->GetBytesPerSector(ADriveInfo);
    std::vector<uint8_t> buf;
    if (B <= 0 || !SetByteArrayLength(buf, kProbeSectors * B)) return false;
    const int64_t sector = areas.front().Offset / B;
    if (sector > INT64_MAX - ADriveInfo->FirstSector) return false;
    if (General->ReadSectors(ADriveInfo, ADriveInfo->FirstSector + sector, kProbeSectors, buf.data()) <= 0)
      return false;
    TFileSystem fs = fsUnknown;
    return Drives->IsPartition(TBytesView(buf), areas.front().Offset % B, static_cast<int32_t>(B), fs, true,
                               TFileSystems());
  } catch (const std::exception&) {
    // A probe of one volume: the label's own reading has told the drive.
    return false;
  }
}

void TLVM::ParseMetadata(const std::string& AText, TMetaBlock& ABlock) {
  const std::vector<std::string> lines = JoinedLines(Trim(AText));
  size_t i = 0;
  ParseBlockLines(lines, i, ABlock, 0);
}

const TLVM::TMetaValue* TLVM::FindValue(const TMetaBlock& ABlock, const std::string& AName) {
  const std::string want = Lower(AName);
  for (const TMetaValue& v : ABlock.Values)
    if (Lower(v.Name) == want) return &v;
  return nullptr;
}

std::string TLVM::GetString(const TMetaBlock& ABlock, const std::string& AName) {
  const TMetaValue* v = FindValue(ABlock, AName);
  return v ? v->Value : std::string();
}

int64_t TLVM::GetInt64(const TMetaBlock& ABlock, const std::string& AName) {
  int64_t n = 0;
  const TMetaValue* v = FindValue(ABlock, AName);
  return v && ParseDecimal(v->Value, n) ? n : 0;
}

int32_t TLVM::GetInt32(const TMetaBlock& ABlock, const std::string& AName) {
  const int64_t n = GetInt64(ABlock, AName);
  return n < INT32_MIN || n > INT32_MAX ? 0 : static_cast<int32_t>(n);
}

TLVM::TSegmentType TLVM::SegmentTypeOf(const std::string& AType, const std::string& AThinPool) {
  static const std::pair<const char*, TSegmentType> types[] = {
      {"striped", stStriped},   {"raid0", stRaid0},       {"raid1", stRaid1},       {"raid4", stRaid4},
      {"raid5", stRaid5},       {"raid5_la", stRaid5_la}, {"raid5_ra", stRaid5_ra}, {"raid5_ls", stRaid5_ls},
      {"raid5_rs", stRaid5_rs}, {"raid6", stRaid6},       {"raid6_zr", stRaid6_zr}, {"raid6_nr", stRaid6_nr},
      {"raid6_nc", stRaid6_nc}, {"raid10", stRaid10},     {"thin", stThin},         {"thin-pool", stThinPool},
      {"tier-thin-pool", stTierThinPool}};
  for (const auto& [name, type] : types)
    if (AType == name) return type;
  return AThinPool.empty() ? stOther : stThin;
}

bool TLVM::ParseVolumeGroup(const TMetaBlock& ABlock, TVolumeGroups& AGroups) {
  TVolumeGroup g;
  g.Name = ABlock.Name;
  g.ID = GetString(ABlock, "id");
  g.Seqno = GetInt64(ABlock, "seqno");
  // Of two copies of one group's metadata (the copies of its physical
  // volumes, a disk copied before a later change) the one written last
  // describes the group; the first read where they agree.
  const auto known = std::find_if(AGroups.begin(), AGroups.end(), [&](const TVolumeGroup& x) { return x.ID == g.ID; });
  if (known != AGroups.end() && known->Seqno >= g.Seqno) return false;
  g.ExtentSize = GetInt64(ABlock, "extent_size");
  for (const TMetaBlock& sub : ABlock.Blocks) {
    if (Lower(sub.Name) == "physical_volumes") {
      for (const TMetaBlock& pv : sub.Blocks) {
        TPhysicalVolume p;
        p.Name = pv.Name;
        p.ID = GetString(pv, "id");
        p.Device = GetString(pv, "device");
        p.DevSize = GetInt64(pv, "dev_size");
        p.peStart = GetInt64(pv, "pe_start");
        p.peCount = GetInt64(pv, "pe_count");
        g.PhysicalVolumes.push_back(std::move(p));
      }
    } else if (Lower(sub.Name) == "logical_volumes") {
      for (const TMetaBlock& lvb : sub.Blocks) {
        TLogicalVolume lv;
        lv.Name = lvb.Name;
        lv.ID = GetString(lvb, "id");
        lv.Visible = UpperAscii(GetString(lvb, "status")).find("VISIBLE") != std::string::npos;
        const int64_t count = GetInt64(lvb, "segment_count");
        for (const TMetaBlock& sb : lvb.Blocks) {
          if (static_cast<int64_t>(lv.Segments.size()) >= count) break;
          if (UpperAscii(sb.Name).rfind("SEGMENT", 0) != 0) continue;
          TLogicalVolumeSegment s;
          s.StartExtent = GetInt64(sb, "start_extent");
          s.ExtentCount = GetInt64(sb, "extent_count");
          s.StripeSize = GetInt32(sb, "stripe_size");
          s.SegmentTypeStr = Lower(GetString(sb, "type"));
          s.Metadata = GetString(sb, "metadata");
          s.Pool = GetString(sb, "pool");
          s.ThinPool = GetString(sb, "thin_pool");
          s.Origin = GetString(sb, "origin");
          s.CowStore = GetString(sb, "cow_store");
          if (FindValue(sb, "device_id")) s.DeviceId = GetInt64(sb, "device_id");
          s.SegmentType = SegmentTypeOf(s.SegmentTypeStr, s.ThinPool);
          const bool stripes = s.SegmentType == stStriped || s.SegmentType == stTierThinPool;
          const char* listName = s.SegmentType == stStriped        ? "stripes"
                                 : s.SegmentType == stRaid0        ? "raid0_lvs"
                                 : s.SegmentType == stTierThinPool ? "tiers"
                                                                   : "raids";
          const char* limitName = s.SegmentType == stStriped || s.SegmentType == stRaid0 ? "stripe_count"
                                  : s.SegmentType == stTierThinPool                      ? "tier_count"
                                                                                         : "device_count";
          const int64_t limit = GetInt64(sb, limitName);
          for (const std::string& line : ListLines(GetString(sb, listName))) {
            const size_t comma = line.find(',');
            if (stripes) {
              if (comma == std::string::npos) continue;
              TMetaStripe st;
              st.PhysicalVolume = Trim(line.substr(0, comma));
              if (st.PhysicalVolume.empty() || !ParseDecimal(line.substr(comma + 1), st.StartExtent)) continue;
              s.Stripes.push_back(std::move(st));
              if (static_cast<int64_t>(s.Stripes.size()) >= limit) break;
            } else {
              TMetaRaid r;
              if (comma == std::string::npos) {
                r.LogicalVolumeData = line;
              } else {
                r.LogicalVolumeMeta = Trim(line.substr(0, comma));
                r.LogicalVolumeData = Trim(line.substr(comma + 1));
              }
              if (!r.LogicalVolumeData.empty()) s.Raids.push_back(std::move(r));
              if (static_cast<int64_t>(s.Raids.size()) >= limit) break;
            }
          }
          lv.Segments.push_back(std::move(s));
        }
        g.LogicalVolumes.push_back(std::move(lv));
      }
    }
  }
  // Looked up again: nothing above changes the list, but a newer copy
  // takes the older one's place rather than standing beside it.
  const auto older = std::find_if(AGroups.begin(), AGroups.end(), [&](const TVolumeGroup& x) { return x.ID == g.ID; });
  if (older != AGroups.end()) *older = std::move(g);
  else AGroups.push_back(std::move(g));
  return true;
}
