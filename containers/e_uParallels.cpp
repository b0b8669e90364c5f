// The Parallels disk reader: image header and block table, DiskDescriptor.xml
// and Snapshots.xml.
#include "containers/e_uParallels.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "containers/vm_paths.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

// Turns Parallels disk images into what the virtual-disk service needs: a size, a grain map and a
// folder listing. Image bytes are read through the global VM, so without it the listing, sizes and
// maps come back empty; the XML files are loaded directly. ReadHeader checks the signature for
// both the size and the map. The listing first gathers disk files, then lays over them the
// identifiers and parents from the descriptors, and last the snapshot names, which are matched by
// those identifiers.
TParallels* Parallels = nullptr;

namespace {

// Image header (little-endian).
constexpr int kSectorsPerCluster = 28;
constexpr int kEntries = 32;
constexpr int kDiskSectors = 36;
constexpr int64_t kTable = 64;

// Bounds on what a hostile header may ask for.
constexpr uint32_t kMaxSectorsPerCluster = 1u << 16;
constexpr int64_t kMaxDiskSectors = 1LL << 41;
// At 4 bytes an entry this lets a table take up to 1 GiB, read piece by piece.
constexpr int64_t kMaxEntries = 1LL << 28;


struct THeader {
  bool ext = false;  // table entries count clusters, not sectors
  uint32_t sectorsPerCluster = 0;
  uint32_t entries = 0;
  int64_t sectors = 0;
};

// Returns true once the signature matches, even if the fields are unusable: a file shorter than
// 512 bytes gives zeros for what it lacks, and a disk size above the bound becomes 0. Callers must
// check the fields they use.
bool ReadHeader(const TVMFileName& name, THeader& h) {
  std::vector<uint8_t> head;
  if (!VM || !VM->ReadFileData(name, 0, 512, head)) return false;
  const TBytesView v(head);
  const std::string sig = vmpath::Lower(BytesToString(TTextEncoding::Ascii, v, 0, 16));
  if (sig != "withoutfreespace" && sig != "withoufrespacext") return false;
  h.ext = sig == "withoufrespacext";
  h.sectorsPerCluster = v.LE32(kSectorsPerCluster);
  h.entries = v.LE32(kEntries);
  const uint64_t n = v.LE64(kDiskSectors);
  h.sectors = n <= static_cast<uint64_t>(kMaxDiskSectors) ? static_cast<int64_t>(n) : 0;
  return true;
}

// An identifier made only of zeros, dashes and braces says "none".
std::string Identifier(const std::string& v) {
  const std::string t = vmpath::Trim(v);
  return t.find_first_not_of("0-{}") == std::string::npos ? std::string() : t;
}

// Collects one record per GUID from Image and Shot elements at any depth down to the bound. Either
// element may come first: the first one creates the record and the other fills in its half, the
// path or the parent.
void WalkDescriptor(const pugi::xml_node& node, const std::string& folder, TParallels::TSnapshotFiles& r, int depth) {
  if (depth > 256) return;
  for (const pugi::xml_node& n : node.children()) {
    if (n.type() != pugi::node_element) continue;
    const std::string name = n.name();
    if (name == "Image" || name == "Shot") {
      const std::string guid = Identifier(n.child("GUID").text().get());
      if (!guid.empty() && r.size() < 4096) {
        auto it = std::find_if(r.begin(), r.end(), [&](const TParallels::TSnapshotFile& f) { return f.GUID == guid; });
        if (name == "Image" && n.child("File")) {
          // An image's file is named relative to the descriptor's folder and
          // is taken only inside it.
          const std::string path = vmpath::ResolveInside(folder, vmpath::Trim(n.child("File").text().get()));
          if (it == r.end()) r.push_back({guid, path, {}, {}});
          else it->Path = path;
        } else if (name == "Shot" && n.child("ParentGUID")) {
          const std::string parent = Identifier(n.child("ParentGUID").text().get());
          if (it == r.end()) r.push_back({guid, {}, parent, {}});
          else it->ParentGUID = parent;
        }
      }
    }
    WalkDescriptor(n, folder, r, depth + 1);
  }
}

// Saved states nest inside one another, so the walk goes into each element's children even when
// the element itself was dropped. The first item with a given guid wins.
void WalkSnapshots(const pugi::xml_node& node, TParallels::TSnapshots& r, int depth) {
  if (depth > 256) return;
  for (const pugi::xml_node& n : node.children()) {
    if (n.type() != pugi::node_element) continue;
    if (std::string(n.name()) == "SavedStateItem") {
      const std::string guid = n.attribute("guid").value();
      const bool known =
          std::any_of(r.begin(), r.end(), [&](const TParallels::TSnapshot& s) { return s.GUID == guid; });
      if (!guid.empty() && !known && r.size() < 4096) {
        TParallels::TSnapshot s;
        s.GUID = guid;
        s.Name = n.child("Name").text().get();
        s.Description = n.child("Description").text().get();
        const std::string date = vmpath::Trim(n.child("DateTime").text().get());
        s.DateTime = date.empty() ? 0 : TParallels::ParseDateTime(date);
        // A time that cannot be read drops the snapshot.
        if (date.empty() || s.DateTime != 0) r.push_back(std::move(s));
      }
    }
    WalkSnapshots(n, r, depth + 1);
  }
}

}  // namespace

TDateTime TParallels::ParseDateTime(const std::string& AText) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // The first %n records the length up to the minutes, the second overwrites it if seconds follow.
  // "2020-01-02 03:04" gives 5 fields and used 16, its whole length. With a lone ":" added, used
  // stays 16 against a length of 17, and the text is refused.
  const int got = std::sscanf(AText.c_str(), "%4d-%2d-%2d %2d:%2d%n:%2d%n", &y, &mo, &d, &h, &mi, &used, &s, &used);
  if (got < 5 || static_cast<size_t>(used) != AText.size()) return 0;
  if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return 0;
  return EncodeDateTime(y, mo, d, h, mi, s);
}

TParallels::TSnapshotFiles TParallels::ReadDiskDescriptor(const std::string& APath) {
  TSnapshotFiles r;
  pugi::xml_document doc;
  if (!vmpath::IsSmallFile(APath) || !doc.load_file(APath.c_str())) return r;
  WalkDescriptor(doc.document_element(), vmpath::Folder(APath), r, 0);
  // Parents are resolved only after the whole walk, since a Shot may stand before the Image that
  // gives its parent's path.
  for (TSnapshotFile& f : r)
    for (const TSnapshotFile& o : r)
      if (!f.ParentGUID.empty() && o.GUID == f.ParentGUID) f.ParentPath = o.Path;
  return r;
}

TParallels::TSnapshots TParallels::ReadSnapshots(const std::string& APath) {
  TSnapshots r;
  pugi::xml_document doc;
  if (!vmpath::IsSmallFile(APath) || !doc.load_file(APath.c_str())) return r;
  WalkSnapshots(doc.document_element(), r, 0);
  return r;
}

void TParallels::GetFileInfo(const TVMFileName& AFileName, uint64_t& ASize) {
  THeader h;
  ASize = ReadHeader(AFileName, h) && h.sectors > 0 ? static_cast<uint64_t>(h.sectors) * 512 : 0;
}

// Fills the map in disk order, one table entry per cluster. AddGrain places each run right after
// the last, so unallocated clusters must be added too, or later ones would shift.
void TParallels::ReadGrains(const TVMFileName& AFileName, PVMFile AFile) {
  if (!AFile || !VM) return;
  AFile->Grains.clear();
  THeader h;
  if (!ReadHeader(AFileName, h)) return;
  // CeilDiv below divides by the cluster size, so zero must be refused first.
  if (h.sectorsPerCluster == 0 || h.entries == 0 || h.sectors <= 0) return;
  // With at most 2^16 sectors per cluster, a 32-bit entry times the unit stays below 2^48 sectors,
  // or 2^57 bytes, which fits in int64_t.
  if (h.sectorsPerCluster > kMaxSectorsPerCluster) return;
  // The map covers whole clusters and may run past the disk; this count is what ends a read. For
  // 1000 sectors in clusters of 63, 16 entries map 1008 sectors.
  AFile->SectorCount = h.sectors;
  const int64_t spc = h.sectorsPerCluster;
  const int64_t unit = h.ext ? spc : 1;
  const int64_t entries = std::min<int64_t>(h.entries, CeilDiv(h.sectors, spc));
  if (entries > kMaxEntries) return;
  std::vector<uint8_t> piece;
  int64_t left = entries;
  for (int64_t i = 0; left > 0; ++i) {
    ApplicationProcessMessages();
    // Reads are rounded up to whole sectors: 100 entries left need 400 bytes, so 512 are read, and
    // n below keeps the 28 surplus entries out of the map.
    const int64_t want = std::min<int64_t>(VM_MAP_PIECE, CeilDiv(left * 4, 512) * 512);
    if (!VM->ReadFileData(AFileName, kTable + VM_MAP_PIECE * i, want, piece)) return;
    const TBytesView v(piece);
    const int64_t n = std::min<int64_t>(left, want / 4);
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t e = v.LE32(k * 4);
      // Entry 0 means not stored here: -1 sends the read to the parent, or gives zeros if the disk
      // names none. Otherwise the result is a sector in the file: with 2048-sector clusters, entry
      // 3 becomes sector 6144 in the ext form and stays sector 3 in the other.
      TVM::AddGrain(*AFile, spc, e == 0 ? -1 : static_cast<int64_t>(e) * unit);
    }
    left -= n;
    if (AFile->Grains.size() >= TVM::MAX_GRAINS) return;
  }
}

TVMMountFiles TParallels::GetFiles(const std::string& APath) {
  TVMMountFiles result;
  if (!VM) return result;
  const std::string root = std::filesystem::path(APath).lexically_normal().string();
  const std::vector<std::string> all = TVM::ListFiles(root, true);
  for (const std::string& p : all) VM->AddMountFile(p, {vftHDD}, result);
  for (const std::string& p : all) {
    if (vmpath::FileName(p) != "DiskDescriptor.xml") continue;
    for (const TSnapshotFile& f : ReadDiskDescriptor(p)) {
      if (f.Path.empty()) continue;
      const std::string low = vmpath::Lower(f.Path);
      for (TVMMountFile& e : result)
        if (vmpath::Lower(e.Path) == low) {
          e.UUID = f.GUID;
          e.ParentPath = f.ParentPath;
          break;
        }
    }
  }
  for (const std::string& p : all) {
    if (vmpath::FileName(p) != "Snapshots.xml") continue;
    // There is no break in the inner loop, so a snapshot labels every image that carries its GUID.
    // A state without a date leaves the file's own date in place.
    for (const TSnapshot& s : ReadSnapshots(p))
      for (TVMMountFile& e : result)
        if (e.UUID == s.GUID) {
          e.SnapshotName = s.Name;
          e.SnapshotDesc = s.Description;
          if (s.DateTime != 0) e.Date = s.DateTime;
        }
  }
  // Comes last because it turns the ParentPath values set above into indexes within this list.
  TVM::UpdateParentFiles(result);
  return result;
}
