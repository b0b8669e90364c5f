// The VMware disk reader: descriptors, hosted sparse, server sparse and
// SESparse extents, and the listing of a VMware machine's folder.
#include "containers/e_uVMware.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "containers/vm_paths.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

TVMware* VMware = nullptr;

namespace {

// Hosted sparse header ("KDMV"), little-endian.
constexpr int kHostedFlags = 8;
constexpr int kHostedCapacity = 12;
constexpr int kHostedGrainSize = 20;
constexpr int kHostedDescOffset = 28;
constexpr int kHostedDescSize = 36;
constexpr int kHostedGTEsPerGT = 44;
constexpr int kHostedGDOffset = 56;
constexpr uint32_t kHostedSig = 0x564D444B;
// Flags of a hosted extent: grain-table entry 1 means a zeroed grain; grains
// are stored compressed.
constexpr uint32_t kFlagZeroedGrainGTE = 1u << 2;
constexpr uint32_t kFlagCompressed = 1u << 16;
// A stream-optimised extent is written front to back and keeps its real
// directory offset in a footer: a copy of the header in the second-to-last
// sector of the file, its header saying "directory at the end".
constexpr uint64_t kGDAtEnd = 0xFFFFFFFFFFFFFFFFULL;

// Server sparse header ("COWD").
constexpr int kServerHeaderBytes = 2048;
constexpr int64_t kServerGTEntries = 4096;

// SESparse constant header.
constexpr int kSeCapacity = 16;
constexpr int kSeGrainSize = 24;
constexpr int kSeGTSize = 32;
constexpr int kSeGDOffset = 128;
constexpr int kSeGTOffset = 144;
constexpr int kSeGrainsOffset = 192;

// Bounds for maps read from hostile headers. A hosted or server extent is at
// most 2 TiB; an SESparse disk at most 64 TiB.
constexpr int64_t kMaxSectors = 1LL << 40;
constexpr int64_t kMaxGrainSize = 1LL << 24;
constexpr int64_t kMaxGrains = 1LL << 28;
constexpr int64_t kMaxTables = 1LL << 20;
constexpr uint32_t kMaxGTEsPerGT = 1u << 20;
constexpr int64_t kMaxOffsetSector = 1LL << 50;


// Reads a descriptor's text: the whole file, at most the bound.
std::string LoadText(const TVMFileName& name) {
  if (!VM) return {};
  const int64_t size = VM->ContainerSize(name);
  if (size <= 0) return {};
  std::vector<uint8_t> buf;
  if (!VM->ReadFileData(name, 0, std::min<int64_t>(size, TVMware::MAX_DESCRIPTOR_BYTES), buf)) return {};
  std::string text(buf.begin(), buf.end());
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

// An identifier made only of "0" and "-" says "none".
std::string Identifier(const std::string& v) {
  return v.find_first_not_of("0-") == std::string::npos ? std::string() : v;
}

// A content id is a 32-bit number written in hex, by VMware with eight
// digits and by qemu-img without leading zeros (00ac9080 and ac9080 are one
// id): it is kept as eight lower-case digits, so that a parent made by one
// tool and a child made by the other still match. Text that is no such
// number is kept as it is, lower-cased.
std::string ContentId(const std::string& v) {
  std::string id = vmpath::Lower(v);
  if (id.empty() || id.size() > 8 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return id;
  id.insert(0, 8 - id.size(), '0');
  return id;
}

// A number of more digits than an int64_t holds is kept as INT64_MAX: the
// size it claims is refused by its caller with the reason, not dropped.
bool ParseSize(const std::string& word, int64_t& out) {
  if (word.empty() || word.size() > 64 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t v = 0;
  for (const char c : word)
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) {
      v = INT64_MAX;
      break;
    }
  out = v;
  return true;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> w;
  std::istringstream in(s);
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

struct THosted {
  uint32_t flags = 0;
  int64_t capacity = 0, grainSize = 0, descOffset = 0, descSize = 0, gdOffset = 0;
  uint32_t gtesPerGT = 0;
  uint64_t gdRaw = 0;
};

THosted DecodeHosted(TBytesView v) {
  THosted h;
  h.flags = v.LE32(kHostedFlags);
  h.capacity = static_cast<int64_t>(v.LE64(kHostedCapacity));
  h.grainSize = static_cast<int64_t>(v.LE64(kHostedGrainSize));
  h.descOffset = static_cast<int64_t>(v.LE64(kHostedDescOffset));
  h.descSize = static_cast<int64_t>(v.LE64(kHostedDescSize));
  h.gtesPerGT = v.LE32(kHostedGTEsPerGT);
  h.gdRaw = v.LE64(kHostedGDOffset);
  h.gdOffset = static_cast<int64_t>(h.gdRaw);
  return h;
}

}  // namespace

// ---------------------------------------------------------------- text

bool TVMware::SplitKeyValue(const std::string& line, std::string& key, std::string& value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = vmpath::Lower(vmpath::Trim(line.substr(0, eq)));
  value = vmpath::Trim(line.substr(eq + 1));
  if (!value.empty() && value[0] == '"') {
    const size_t last = value.find_last_of('"');
    value = vmpath::Trim(last > 0 ? value.substr(1, last - 1) : value.substr(1));
  }
  return true;
}

TVMware::TDescriptor TVMware::ParseDescriptor(const std::string& text) {
  TDescriptor d;
  // An extent line is known by its first word, the access mode: a
  // descriptor written by another tool may have no "# Extent description"
  // comment before its extents. The disk database that follows them holds
  // none.
  bool database = false;
  for (const std::string& raw : vmpath::SplitLines(text)) {
    const std::string line = vmpath::Trim(raw);
    if (line.empty()) continue;
    if (line[0] == '#') {
      database = database || vmpath::ContainsNoCase(line, "DDB") || vmpath::ContainsNoCase(line, "Disk Data Base");
      continue;
    }
    const size_t q = line.find('"');
    const std::vector<std::string> w = Words(q == std::string::npos ? line : line.substr(0, q));
    const std::string access = w.empty() ? std::string() : UpperAscii(w[0]);
    if (!database && (access == "RW" || access == "RDONLY" || access == "NOACCESS")) {
      if (vmpath::ContainsNoCase(line, "\\\\.\\PhysicalDrive")) {
        d.PhysicalDevice = true;
        continue;
      }
      if (d.Extents.size() >= MAX_EXTENTS) continue;
      TExtent e;
      if (w.size() < 2 || !ParseSize(w[1], e.Size)) continue;
      e.Access = w[0];
      if (w.size() >= 3) e.Kind = UpperAscii(w[2]);
      if (q != std::string::npos) {
        const size_t q2 = line.find('"', q + 1);
        e.FileName = vmpath::Trim(line.substr(q + 1, q2 == std::string::npos ? std::string::npos : q2 - q - 1));
        e.HasFile = !e.FileName.empty();
        if (q2 != std::string::npos) {
          const std::vector<std::string> after = Words(line.substr(q2 + 1));
          if (!after.empty()) ParseSize(after[0], e.Offset);
        }
      }
      d.Extents.push_back(e);
      continue;
    }
    std::string key, value;
    if (!SplitKeyValue(line, key, value) || key.empty() || value.empty()) continue;
    if (key == "ddb.uuid.image") d.UUID = Identifier(value);
    else if (key == "ddb.uuid.parent") d.ParentUUID = Identifier(value);
    else if (key == "parentfilenamehint") d.ParentHint = value;
    else if (key == "cid") d.CID = ContentId(value);
    // ffffffff: the disk has no parent.
    else if (key == "parentcid" && ContentId(value) != "ffffffff") d.ParentCID = ContentId(value);
  }
  return d;
}

bool TVMware::ReadServerHeader(TBytesView v, TVMDKHeaderServer& h) {
  h = TVMDKHeaderServer();
  if (!v.Contains(0, 32)) return false;
  h.version = static_cast<int32_t>(v.LE32(4));
  h.flags = static_cast<int32_t>(v.LE32(8));
  h.numSectors = v.LE32(12);
  h.grainSize = v.LE32(16);
  h.gdOffset = v.LE32(20);
  h.numGDEntries = v.LE32(24);
  h.freeSector = v.LE32(28);
  // A delta disk keeps its parent's file name where a base disk keeps its
  // geometry; geometry values are small.
  if (v.LE32(32) > 0xFFFFFF || v.LE32(36) > 0xFFFF || v.LE32(40) > 0xFFFF)
    h.parentFileName = BytesToString(TTextEncoding::Ascii, v, 32, static_cast<int32_t>(std::min<size_t>(1024, v.Size - 32)));
  return true;
}

// ---------------------------------------------------------------- facts for the mount list

bool TVMware::GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& UUID,
                          std::string& AParentUUID, std::string& AParentPath, uint64_t& ASize, bool& ASimpleDSK,
                          TVMMountFile* AEntry) {
  UUID.clear();
  AParentUUID.clear();
  AParentPath.clear();
  ASize = 0;
  ASimpleDSK = false;
  if (!VM) return true;
  const std::string folder = vmpath::Folder(AFileName.Path);
  // A parent's name is followed wherever it points, to a regular file only.
  const auto takeParent = [&](const std::string& name) {
    std::string why;
    AParentPath = vmpath::ResolveFile(folder, name, why);
    if (AEntry) {
      AEntry->ParentName = name;
      AEntry->ParentProblem = why;
    }
  };
  const auto takeDescriptor = [&](const TDescriptor& d) {
    for (const TExtent& e : d.Extents)
      if (e.Size <= static_cast<int64_t>((UINT64_MAX - ASize) / 512)) ASize += static_cast<uint64_t>(e.Size) * 512;
    UUID = d.UUID;
    AParentUUID = d.ParentUUID;
    if (AEntry) AEntry->LinkId = d.CID;
    if (!d.ParentHint.empty()) {
      takeParent(d.ParentHint);
      if (AEntry) AEntry->ParentLinkId = d.ParentCID;
    }
  };
  switch (AType) {
    case vftVMDK_Split: {
      const TDescriptor d = ParseDescriptor(LoadText(AFileName));
      // A disk mapped onto a raw device is not offered.
      if (d.PhysicalDevice) return false;
      takeDescriptor(d);
      return true;
    }
    case vftVMDK_Hosted: {
      std::vector<uint8_t> head;
      if (!VM->ReadFileData(AFileName, 0, 512, head)) return true;
      const THosted h = DecodeHosted(head);
      if (h.descOffset > 0 && h.descOffset < kMaxOffsetSector && h.descSize >= 1 && h.descSize <= 0x8000) {
        std::vector<uint8_t> text;
        if (VM->ReadFileData(AFileName, h.descOffset * 512, h.descSize * 512, text)) {
          std::string s(text.begin(), text.end());
          const size_t nul = s.find('\0');
          if (nul != std::string::npos) s.resize(nul);
          takeDescriptor(ParseDescriptor(s));
        } else if (AEntry) {
          // Without its descriptor the disk's parent is not known: what the
          // disk does not hold itself is unreadable, never zeros.
          AEntry->ParentName = "(unknown)";
          AEntry->ParentProblem = "the disk's descriptor could not be read, so whether it has a parent is not known";
        }
      }
      return true;
    }
    case vftVMDK_Server: {
      std::vector<uint8_t> head;
      if (!VM->ReadFileData(AFileName, 0, kServerHeaderBytes, head)) return true;
      TVMDKHeaderServer h;
      ReadServerHeader(head, h);
      // The parent's name is relative to the delta disk's own folder.
      if (!h.parentFileName.empty()) takeParent(h.parentFileName);
      ASize = static_cast<uint64_t>(h.numSectors) * 512;
      return true;
    }
    default: {
      const int64_t size = VM->ContainerSize(AFileName);
      ASize = size > 0 ? static_cast<uint64_t>(size) : 0;
      ASimpleDSK = true;
      return true;
    }
  }
}

// ---------------------------------------------------------------- folder listing

void TVMware::DeleteSubFiles(std::vector<std::string>& AFiles) {
  if (AFiles.size() < 2) return;
  const auto stem = [](const std::string& path, size_t n) {
    const std::string name = vmpath::Lower(vmpath::FileName(path));
    return name.size() >= n ? name.substr(0, name.size() - n) : std::string();
  };
  const auto isSub = [&](const std::string& a, const std::string& b) {
    const size_t n = vmpath::Extension(vmpath::FileName(a)).size();
    const std::string sa = stem(a, n), sb = stem(b, n) + "-";
    if (sa.size() <= sb.size() || sa.compare(0, sb.size(), sb) != 0) return false;
    const std::string rest = sa.substr(sb.size());
    if (rest == "flat" || rest == "delta" || rest == "sesparse") return true;
    return !rest.empty() && !(rest[0] >= '0' && rest[0] <= '9') && vmpath::IsInteger(rest.substr(1)) &&
           rest[1] != '-' && rest[1] != '+';
  };
  for (size_t i = AFiles.size(); i-- > 0;) {
    bool sub = false;
    for (size_t j = 0; j < AFiles.size() && !sub; ++j)
      if (j != i && isSub(AFiles[i], AFiles[j])) sub = true;
    if (sub) AFiles.erase(AFiles.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TVMware::TSnapshots TVMware::ReadSnapshotFile(const std::string& path) {
  TSnapshots result;
  // Only the bound is read: a snapshot file is a few lines, and one of any
  // size must not be loaded whole.
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(MAX_DESCRIPTOR_BYTES), '\0');
  in.read(text.data(), MAX_DESCRIPTOR_BYTES);
  text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  // Snapshot files are written in UTF-8 (the ".encoding" line says so).
  for (const std::string& raw : vmpath::SplitLines(text)) {
    const std::string line = vmpath::Trim(raw);
    const std::string low = vmpath::Lower(line);
    if (low.rfind("snapshot", 0) != 0 || low.rfind("snapshot.", 0) == 0) continue;
    const size_t dot = low.find('.');
    if (dot == std::string::npos) continue;
    const std::string num = low.substr(8, dot - 8);
    // A number too large for its field is no snapshot of this file.
    int32_t n = 0;
    if (!vmpath::IsInteger(num) ||
        std::from_chars(num.data(), num.data() + num.size(), n).ec != std::errc())
      continue;
    auto it = std::find_if(result.begin(), result.end(), [n](const TSnapshot& s) { return s.number == n; });
    if (it == result.end()) {
      if (result.size() >= 4096) continue;
      result.push_back(TSnapshot{n, {}, {}, {}});
      it = result.end() - 1;
    }
    std::string key, value;
    if (!SplitKeyValue(line, key, value) || key.empty() || value.empty()) continue;
    const size_t kd = key.find('.');
    key = kd == std::string::npos ? std::string() : key.substr(kd + 1);
    if (key.rfind("disk", 0) == 0 && key.size() >= 9 && key.compare(key.size() - 9, 9, ".filename") == 0)
      key = "disk.filename";
    if (key == "displayname") it->displayName = value;
    else if (key == "description") it->description = value;
    else if (key == "disk.filename" && std::find(it->diskFileNames.begin(), it->diskFileNames.end(), value) == it->diskFileNames.end() &&
             it->diskFileNames.size() < 256)
      it->diskFileNames.push_back(value);
  }
  return result;
}

TVMMountFiles TVMware::GetFiles(const std::string& APath) {
  TVMMountFiles result;
  namespace fs = std::filesystem;
  std::vector<std::string> disks, snapshots;
  std::error_code ec;
  fs::recursive_directory_iterator it(APath, fs::directory_options::skip_permission_denied, ec), end;
  // A folder tree is walked to a bound: a machine's folder holds few files.
  for (int steps = 0; !ec && it != end && steps < 100000; it.increment(ec), ++steps) {
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    const std::string p = it->path().lexically_normal().string();
    const std::string ext = vmpath::Lower(vmpath::Extension(p));
    if (ext == ".vmdk") disks.push_back(p);
    else if (ext == ".vmsd") snapshots.push_back(p);
  }
  std::sort(disks.begin(), disks.end());
  std::sort(snapshots.begin(), snapshots.end());
  DeleteSubFiles(disks);
  for (const std::string& p : disks) {
    TVMMountFile e;
    e.Path = p;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) e.Date = UTCToLocal(UnixToDateTime(st.st_mtime));
    e.ParentNumber = -1;
    const TVMFileName name{true, p, nullptr};
    const TVMFileType t = VM ? VM->GetFileType(name) : vftNone;
    // A file named .vmdk whose first bytes are another maker's container
    // is no VMware disk, nor a flat extent: it is typed by those bytes when
    // it is opened, as a file of any other name is.
    if (t != vftNone && t != vftVMDK_Split && t != vftVMDK_Hosted && t != vftVMDK_Server && t != vftVMDK_SeSparse)
      continue;
    if (GetFileInfo(name, t, e.UUID, e.ParentUUID, e.ParentPath, e.Size, e.IsSimpleDSK, &e)) {
      if (!e.ParentPath.empty()) e.ParentPath = fs::path(e.ParentPath).lexically_normal().string();
      result.push_back(std::move(e));
    }
  }
  for (const std::string& s : snapshots)
    for (const TSnapshot& snap : ReadSnapshotFile(s))
      for (const std::string& disk : snap.diskFileNames)
        for (TVMMountFile& e : result)
          if (vmpath::Lower(vmpath::FileName(e.Path)) == vmpath::Lower(vmpath::FileName(disk))) {
            if (!vmpath::Trim(snap.displayName).empty()) e.SnapshotName = snap.displayName;
            if (!vmpath::Trim(snap.description).empty()) e.SnapshotDesc = snap.description;
          }
  TVM::UpdateParentFiles(result);
  return result;
}

// ---------------------------------------------------------------- grain maps

std::string TVMware::ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType) {
  if (!AFile || !VM) return {};
  AFile->Grains.clear();
  if (AType == vftVMDK_Hosted) return ReadHostedGrains(AFileName, *AFile);
  if (AType == vftVMDK_Server) return ReadServerGrains(AFileName, *AFile);
  if (AType == vftVMDK_SeSparse) return ReadSeSparseGrains(AFileName, *AFile);
  return {};
}

namespace {

// Why a sparse extent's header sizes map nothing, or empty when they hold:
// a size no disk has is the damage it is; one inside that but past what
// this reader maps is out of its range. Sizes in sectors.
std::string SparseSizesRefusal(uint64_t capacity, uint64_t grainSize, int64_t maxSectors) {
  if (IsHugeSizeClaim(capacity, 512)) return HugeSizeWhy("its header");
  if (IsHugeSizeClaim(grainSize, 512)) return HugeSizeWhy("its grain size");
  if (capacity == 0 || capacity > static_cast<uint64_t>(maxSectors))
    return "its capacity of " + std::to_string(capacity) + " sectors is out of range";
  if (grainSize == 0 || grainSize > static_cast<uint64_t>(kMaxGrainSize))
    return "its grain size of " + std::to_string(grainSize) + " sectors is out of range";
  if (CeilDiv(static_cast<int64_t>(capacity), static_cast<int64_t>(grainSize)) > kMaxGrains)
    return "its capacity needs more than " + std::to_string(kMaxGrains) + " grains";
  return {};
}

// Walks a grain directory of 32-bit table sectors: T entries read in pieces
// of 128 KiB from dirByte, each table of G entries read at its sector.
// Shared by hosted and server sparse extents.
void WalkDirectory32(const TVMFileName& name, TVMFile& file, int64_t dirByte, int64_t grains, int64_t G,
                     int64_t grainSize, bool compressed, bool zeroedGTE) {
  const int64_t tables = CeilDiv(grains, G);
  if (tables <= 0 || tables > kMaxTables) return;
  const int64_t tableBytes = CeilDiv(4 * G, 512) * 512;
  std::vector<uint8_t> dir, table;
  int64_t left = grains;
  uint32_t lastTable = 0;
  bool haveLast = false, tableWhole = false;
  for (int64_t piece = 0, t = 0; t < tables; ++piece) {
    const int64_t want = std::min<int64_t>(VM_MAP_PIECE, CeilDiv((tables - t) * 4, 512) * 512);
    if (!VM->ReadFileData(name, dirByte + piece * VM_MAP_PIECE, want, dir)) return;
    const TBytesView dv(dir);
    const int64_t entries = std::min<int64_t>(tables - t, want / 4);
    for (int64_t k = 0; k < entries; ++k, ++t) {
      const int64_t m = std::min<int64_t>(G, left);
      const uint32_t sector = dv.LE32(k * 4);
      if (sector == 0) {
        TVM::AddGrain(file, m * grainSize, -1);
      } else {
        // Directories may point many entries at one table; it is read once.
        if (!haveLast || sector != lastTable) {
          tableWhole = SetByteArrayLength(table, tableBytes) &&
                       VM->ReadFileBytes(name, static_cast<int64_t>(sector) * 512, tableBytes, table.data()) ==
                           tableBytes;
          lastTable = sector;
          haveLast = true;
        }
        // A table the extent's end cuts off maps grains that are not there
        // to be read, not the parent's.
        if (!tableWhole) {
          TVM::AddGrain(file, m * grainSize, -3);
          left -= m;
          continue;
        }
        const TBytesView tv(table);
        for (int64_t g = 0; g < m; ++g) {
          const uint32_t e = tv.LE32(g * 4);
          if (e == 0) TVM::AddGrain(file, grainSize, -1);
          else if (e == 1 && zeroedGTE) TVM::AddGrain(file, grainSize, -2);
          else TVM::AddGrain(file, grainSize, e, compressed);
        }
      }
      left -= m;
      ApplicationProcessMessages();
      if (file.Grains.size() >= TVM::MAX_GRAINS) return;
    }
    if (entries <= 0) return;
  }
}

}  // namespace

std::string TVMware::ReadHostedGrains(const TVMFileName& name, TVMFile& file) {
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(name, 0, 512, head)) return {};
  THosted h = DecodeHosted(head);
  if (h.gdRaw == kGDAtEnd) {
    // Stream-optimised: the footer holds the directory's place.
    const int64_t size = VM->ContainerSize(name);
    std::vector<uint8_t> foot;
    if (size < 1536 || !VM->ReadFileData(name, (size / 512 - 2) * 512, 512, foot)) return {};
    if (TBytesView(foot).LE32(0) != kHostedSig) return {};
    const THosted f = DecodeHosted(foot);
    if (f.gdRaw == kGDAtEnd) return {};
    h.gdOffset = f.gdOffset;
    h.gdRaw = f.gdRaw;
    if (h.capacity == 0) h.capacity = f.capacity;
    if (h.grainSize == 0) h.grainSize = f.grainSize;
    if (h.gtesPerGT == 0) h.gtesPerGT = f.gtesPerGT;
  }
  // A descriptor's extent size, where there is one, sizes the extent.
  const uint64_t sectors = file.SectorCount > 0 ? static_cast<uint64_t>(file.SectorCount)
                                                : static_cast<uint64_t>(h.capacity);
  std::string why = SparseSizesRefusal(sectors, static_cast<uint64_t>(h.grainSize), kMaxSectors);
  if (why.empty() && (h.gtesPerGT == 0 || h.gtesPerGT > kMaxGTEsPerGT))
    why = "its grain table size of " + std::to_string(h.gtesPerGT) + " entries is out of range";
  if (why.empty() && (h.gdOffset <= 0 || h.gdOffset >= kMaxOffsetSector)) why = "its grain directory lies out of range";
  if (!why.empty()) return why;
  file.SectorCount = static_cast<int64_t>(sectors);
  const int64_t grains = CeilDiv(file.SectorCount, h.grainSize);
  WalkDirectory32(name, file, h.gdOffset * 512, grains, h.gtesPerGT, h.grainSize, (h.flags & kFlagCompressed) != 0,
                  (h.flags & kFlagZeroedGrainGTE) != 0);
  return {};
}

std::string TVMware::ReadServerGrains(const TVMFileName& name, TVMFile& file) {
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(name, 0, kServerHeaderBytes, head)) return {};
  TVMDKHeaderServer h;
  ReadServerHeader(head, h);
  if (file.SectorCount <= 0) file.SectorCount = h.numSectors;
  std::string why = SparseSizesRefusal(static_cast<uint64_t>(std::max<int64_t>(file.SectorCount, 0)), h.grainSize,
                                       kMaxSectors);
  if (why.empty() && (h.gdOffset == 0 || h.numGDEntries == 0)) why = "its header names no grain directory";
  if (!why.empty()) return why;
  const int64_t grains = CeilDiv(file.SectorCount, h.grainSize);
  WalkDirectory32(name, file, static_cast<int64_t>(h.gdOffset) * 512, grains, kServerGTEntries, h.grainSize, false,
                  false);
  return {};
}

std::string TVMware::ReadSeSparseGrains(const TVMFileName& name, TVMFile& file) {
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(name, 0, 512, head)) return {};
  const TBytesView hv(head);
  const uint64_t capacity = hv.LE64(kSeCapacity);
  const uint64_t rawGrainSize = hv.LE64(kSeGrainSize);
  const auto gtSize = static_cast<int64_t>(hv.LE64(kSeGTSize));
  const auto gdOffset = static_cast<int64_t>(hv.LE64(kSeGDOffset));
  const auto gtOffset = static_cast<int64_t>(hv.LE64(kSeGTOffset));
  const auto grainsOffset = static_cast<int64_t>(hv.LE64(kSeGrainsOffset));
  const uint64_t sectors = file.SectorCount > 0 ? static_cast<uint64_t>(file.SectorCount) : capacity;
  std::string why = SparseSizesRefusal(sectors, rawGrainSize, kMaxSectors * 32);
  if (why.empty() && (gtSize <= 0 || gtSize > 4096))
    why = "its grain table size of " + std::to_string(gtSize) + " sectors is out of range";
  if (why.empty() && (gdOffset <= 0 || gdOffset >= kMaxOffsetSector || gtOffset <= 0 ||
                      gtOffset >= kMaxOffsetSector || grainsOffset <= 0 || grainsOffset >= kMaxOffsetSector))
    why = "its grain directory, tables or grains lie out of range";
  if (!why.empty()) return why;
  file.SectorCount = static_cast<int64_t>(sectors);
  const auto grainSize = static_cast<int64_t>(rawGrainSize);
  const int64_t E = gtSize * 512 / 8;
  const int64_t grains = CeilDiv(file.SectorCount, grainSize);
  const int64_t D = CeilDiv(grains, E);
  if (D > kMaxTables) return "its capacity needs more than " + std::to_string(kMaxTables) + " grain tables";
  const int64_t pieces = CeilDiv(8 * D, VM_MAP_PIECE);
  int64_t left = grains;
  std::vector<uint8_t> dir, table;
  for (int64_t i = 0; i < pieces && left > 0; ++i) {
    if (!VM->ReadFileData(name, (gdOffset + 256 * i) * 512, VM_MAP_PIECE, dir)) return {};
    const TBytesView dv(dir);
    for (int64_t k = 0; k + 8 <= static_cast<int64_t>(dir.size()) && left > 0; k += 8) {
      const int64_t m = std::min(left, E);
      const auto entry = static_cast<int64_t>(dv.LE64(k));
      if (entry <= 0) {
        TVM::AddGrain(file, m * grainSize, -1);
      } else {
        const int64_t tn = entry & 0x00FFFFFFFFFFFFFFLL;
        if (tn > (kMaxOffsetSector - gtOffset) / gtSize) {
          TVM::AddGrain(file, m * grainSize, -1);
        } else {
          const int64_t tableSector = gtOffset + tn * gtSize;
          for (int64_t done = 0, j = 0; done < m; ++j) {
            const int64_t bytes = std::min<int64_t>((m - done) * 8, VM_MAP_PIECE);
            if (!VM->ReadFileData(name, (tableSector + 256 * j) * 512, bytes, table))
              table.assign(static_cast<size_t>(bytes), 0);
            const TBytesView tv(table);
            for (int64_t g = 0; g * 8 < bytes; ++g) {
              const uint64_t te = tv.LE64(g * 8);
              const uint64_t kind = te >> 60;
              if (kind == 3) {
                const auto gn = static_cast<int64_t>(((te & 0x0000FFFFFFFFFFFFULL) << 12) | ((te >> 48) & 0xFFF));
                if (gn <= (kMaxOffsetSector - grainsOffset) / grainSize)
                  TVM::AddGrain(file, grainSize, grainsOffset + gn * grainSize);
                else
                  TVM::AddGrain(file, grainSize, -2);
              } else if (kind == 1 || kind == 2) {
                // Unmapped and zeroed grains were cleared in this layer: zeros,
                // not the parent's older data.
                TVM::AddGrain(file, grainSize, -2);
              } else {
                TVM::AddGrain(file, grainSize, -1);
              }
            }
            done += bytes / 8;
          }
        }
      }
      left -= m;
      ApplicationProcessMessages();
      if (file.Grains.size() >= TVM::MAX_GRAINS) return {};
    }
  }
  return {};
}

// ---------------------------------------------------------------- a descriptor as a snapshot

int32_t TVMware::ReadSnapshotVMDKSplit(const TVMFileName& AFileName, PDriveInfo ADriveInfo) {
  if (!AFileName.IsMounted || !ADriveInfo || !VM) return -1;
  try {
    const TDescriptor d = ParseDescriptor(LoadText(AFileName));
    const std::string folder = vmpath::Folder(AFileName.Path);
    TVMSnapshot snap;
    int64_t first = 0;
    bool hasFile = false;
    for (const TExtent& e : d.Extents) {
      if (e.Size <= 0 || e.Size > kMaxSectors || first > kMaxSectors * 64) {
        // The extents after a size that cannot be placed have no place either.
        const std::string why = IsHugeSizeClaim(static_cast<uint64_t>(e.Size), 512)
                                    ? HugeSizeWhy("its line in the descriptor")
                                    : "its size of " + std::to_string(e.Size) + " sectors is out of range";
        TVM::Note(ADriveInfo, AFileName.Path + ": extent " + e.FileName + " and those after it refused: " + why, true);
        break;
      }
      TVMFile f;
      f.FirstSector = first;
      f.SectorCount = e.Size;
      if (!e.HasFile) {
        // An extent without a file (a zero extent) still takes its place on
        // the disk: the extents after it start where it ends.
        TVM::AddGrain(f, e.Size, -2);
      } else {
        hasFile = true;
        // An extent named outside the descriptor's folder, or naming no
        // regular file, is not read, nor one that is gone: it holds nothing,
        // so no read or sweep runs over the size it claims.
        f.Path = vmpath::ResolveInside(folder, e.FileName);
        if (f.Path.empty()) {
          std::string why;
          const std::string at = vmpath::ResolveFile(folder, e.FileName, why);
          if (!at.empty()) why = "outside the descriptor's folder";
          TVM::Note(ADriveInfo, AFileName.Path + ": extent " + e.FileName + " refused: " + why, true);
          f.SectorCount = 0;
          first += e.Size;
          snap.Files.push_back(std::move(f));
          continue;
        }
        const bool flat = e.Kind == "FLAT" || e.Kind == "VMFS";
        if (flat) {
          // A flat extent starts at the offset written after its name, and
          // holds no more than its file does past that: a size claimed beyond
          // it is clamped, so no read runs on over sectors that are not there.
          if (e.Offset < 0 || e.Offset >= kMaxOffsetSector) continue;
          const int64_t bytes = f.Path.empty() ? 0 : VM->ContainerSize({true, f.Path, nullptr});
          const int64_t held = (std::max<int64_t>(bytes, 0) + 511) / 512 - e.Offset;
          if (!f.Path.empty()) f.SectorCount = std::clamp<int64_t>(held, 0, e.Size);
          if (!f.Path.empty() && f.SectorCount > 0) TVM::AddGrain(f, f.SectorCount, e.Offset);
          if (!f.Path.empty() && f.SectorCount < e.Size)
            TVM::Note(ADriveInfo, AFileName.Path + ": extent " + e.FileName + " cut short, it holds " +
                                      std::to_string(f.SectorCount) + " of its " + std::to_string(e.Size) +
                                      " sectors: the rest is unreadable", true);
        } else if (!f.Path.empty()) {
          const std::string why = VM->ReadGrains({true, f.Path, nullptr}, &f);
          if (!why.empty()) {
            TVM::Note(ADriveInfo, AFileName.Path + ": extent " + e.FileName + " refused: " + why, true);
            f.SectorCount = 0;
          } else {
            VM->NoteCut({true, f.Path, nullptr}, f, ADriveInfo);
          }
        }
      }
      first += e.Size;
      snap.Files.push_back(std::move(f));
    }
    if (!hasFile || TVM::IsFileExists(ADriveInfo, &snap)) return -1;
    auto& chain = ADriveInfo->VMInfo.Snapshots;
    chain.push_back(std::move(snap));
    const auto index = static_cast<int32_t>(chain.size() - 1);
    VM->FollowParent(AFileName.Path, index, ADriveInfo);
    return index;
  } catch (const std::bad_alloc&) {
    TVM::Note(ADriveInfo, AFileName.Path + ": not read, out of memory", true);
  } catch (const std::exception& e) {
    TVM::Note(ADriveInfo, AFileName.Path + ": not read, " + e.what(), true);
  }
  return -1;
}
