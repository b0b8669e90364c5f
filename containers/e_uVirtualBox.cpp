// The VirtualBox disk reader: VDI headers and block maps, machine files.
#include "containers/e_uVirtualBox.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "containers/e_uVMware.h"
#include "containers/vm_paths.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

TVirtualBox* VirtualBox = nullptr;

namespace {

// VDI header (little-endian).
constexpr int kSignature = 0x40;
constexpr int kVersion = 0x44;
constexpr int kImageType = 0x4C;
constexpr int kImageFlags = 0x50;
constexpr int kDescription = 0x54;
constexpr int kOffsetBlocks = 0x154;
constexpr int kOffsetData = 0x158;
constexpr int kCylinders = 0x15C;
constexpr int kHeads = 0x160;
constexpr int kSectors = 0x164;
constexpr int kSectorSize = 0x168;
constexpr int kDiskSize = 0x170;
constexpr int kBlockSize = 0x178;
constexpr int kBlockExtra = 0x17C;
constexpr int kBlocksInHDD = 0x180;
constexpr int kBlocksAllocated = 0x184;
constexpr int kUUID = 0x188;
constexpr int kModifyUUID = 0x198;
constexpr int kLinkUUID = 0x1A8;
constexpr int kParentModifyUUID = 0x1B8;
// The identifiers above are those of the 1.x header; a 0.x header has none.
constexpr uint32_t kVersionMajorOne = 0x00010000;
constexpr uint32_t kSigVDI = 0xBEDA107F;

// Block map entries that name no slot in this image: a block never written
// (its data is the parent's) and a block written as zeros.
constexpr uint32_t kBlockFree = 0xFFFFFFFF;
constexpr uint32_t kBlockZero = 0xFFFFFFFE;

// Bounds on what a hostile header may ask for.
constexpr uint64_t kMaxDiskBytes = 1ULL << 50;
constexpr uint32_t kMaxBlockBytes = 1u << 28;
constexpr int64_t kMaxBlocks = 1LL << 28;


// Machine files name their folders and disks relative to their own folder;
// only what stays inside that folder is taken.
std::string Resolve(const std::string& machineFolder, const std::string& value, bool folder) {
  return folder ? vmpath::ResolveFolderInside(machineFolder, value) : vmpath::ResolveInside(machineFolder, value);
}

void WalkHardDisks(const pugi::xml_node& node, const std::string& folder, std::vector<std::string>& disks, int depth) {
  // Differencing disks nest inside their parents; a real chain is short.
  if (depth > TVM::MAX_CHAIN) return;
  for (const pugi::xml_node& hd : node.children("HardDisk")) {
    const pugi::xml_attribute loc = hd.attribute("location");
    if (loc) {
      const std::string p = Resolve(folder, loc.value(), false);
      if (!p.empty() && std::find(disks.begin(), disks.end(), p) == disks.end() && disks.size() < 4096)
        disks.push_back(p);
    }
    WalkHardDisks(hd, folder, disks, depth + 1);
  }
}

void WalkMachine(const pugi::xml_node& node, const std::string& folder, TVirtualBox::TMachineFiles& r, int depth) {
  if (depth > 256) return;
  for (const pugi::xml_node& n : node.children()) {
    if (n.type() != pugi::node_element) continue;
    const std::string name = n.name();
    if (name == "Machine") {
      const pugi::xml_attribute sf = n.attribute("snapshotFolder");
      if (r.SnapshotFolder.empty() && sf) r.SnapshotFolder = Resolve(folder, sf.value(), true);
      if (const pugi::xml_node hds = n.child("MediaRegistry").child("HardDisks")) WalkHardDisks(hds, folder, r.Disks, 0);
    } else if (name == "Snapshot") {
      TVirtualBox::TSnapshot s;
      s.UUID = vmpath::Lower(n.attribute("uuid").value());
      const bool known = !s.UUID.empty() && std::any_of(r.Snapshots.begin(), r.Snapshots.end(),
                                                         [&](const TVirtualBox::TSnapshot& o) { return o.UUID == s.UUID; });
      if (!known && r.Snapshots.size() < 4096) {
        s.name = n.attribute("name").value();
        s.timeStamp = TVirtualBox::ParseXmlDateTime(n.attribute("timeStamp").value());
        s.description = n.child("Description").text().get();
        for (const pugi::xml_node& ctl : n.child("StorageControllers").children()) {
          if (!ctl.first_child()) continue;
          for (const pugi::xml_node& dev : ctl.children()) {
            const std::string id = vmpath::Lower(dev.child("Image").attribute("uuid").value());
            if (!id.empty() && std::find(s.imageUUIDs.begin(), s.imageUUIDs.end(), id) == s.imageUUIDs.end())
              s.imageUUIDs.push_back(id);
          }
        }
        r.Snapshots.push_back(std::move(s));
      }
    }
    WalkMachine(n, folder, r, depth + 1);
  }
}

}  // namespace

TVirtualBox::TVDIHeader TVirtualBox::DecodeHeader(TBytesView v) {
  TVDIHeader h;
  if (!v.Contains(0, 512)) return h;
  h.signature = v.LE32(kSignature);
  h.version = v.LE32(kVersion);
  h.ImageType = v.LE32(kImageType);
  h.ImageFlags = v.LE32(kImageFlags);
  h.ImageDescription = BytesToString(TTextEncoding::Ascii, v, kDescription, 256);
  h.offsetBlocks = v.LE32(kOffsetBlocks);
  h.offsetData = v.LE32(kOffsetData);
  h.Cylinders = v.LE32(kCylinders);
  h.Heads = v.LE32(kHeads);
  h.Sectors = v.LE32(kSectors);
  h.SectorSize = v.LE32(kSectorSize);
  h.DiskSize = v.LE64(kDiskSize);
  h.BlockSize = v.LE32(kBlockSize);
  h.BlockExtraData = v.LE32(kBlockExtra);
  h.BlocksInHDD = v.LE32(kBlocksInHDD);
  h.BlocksAllocated = v.LE32(kBlocksAllocated);
  h.UUID = TVM::GetUUID(v, kUUID);
  h.LinkUUID = TVM::GetUUID(v, kLinkUUID);
  if ((h.version & 0xFFFF0000u) == kVersionMajorOne) {
    h.ModifyUUID = TVM::GetUUID(v, kModifyUUID);
    h.ParentModifyUUID = TVM::GetUUID(v, kParentModifyUUID);
  }
  return h;
}

TDateTime TVirtualBox::ParseXmlDateTime(const std::string& AText) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (std::sscanf(AText.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6) return 0;
  if (y < 1900 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return 0;
  const char* rest = AText.c_str() + used;
  while (*rest == '.' || (*rest >= '0' && *rest <= '9')) ++rest;  // fractions of a second
  int64_t shift = 0;  // seconds east of UTC
  if (*rest == '+' || *rest == '-') {
    int oh = 0, om = 0;
    if (std::sscanf(rest + 1, "%2d:%2d", &oh, &om) != 2) return 0;
    shift = (rest[0] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  }
  const TDateTime utc = EncodeDateTime(y, mo, d, h, mi, std::min(s, 59)) - static_cast<double>(shift) / 86400.0;
  return UTCToLocal(utc);
}

bool TVirtualBox::ReadMachineFile(const std::string& APath, TMachineFiles& AResult) {
  pugi::xml_document doc;
  if (!vmpath::IsSmallFile(APath) || !doc.load_file(APath.c_str())) return false;
  WalkMachine(doc.document_element(), vmpath::Folder(APath), AResult, 0);
  return true;
}

void TVirtualBox::GetFileInfo(const TVMFileName& AFileName, std::string& UUID, std::string& AParentUUID,
                              uint64_t& ASize, TVMMountFile* AEntry) {
  std::vector<uint8_t> head;
  if (!VM || !VM->ReadFileData(AFileName, 0, 512, head)) return;
  const TVDIHeader h = DecodeHeader(head);
  if (h.signature != kSigVDI) return;
  UUID = h.UUID;
  AParentUUID = h.LinkUUID;
  ASize = h.DiskSize;
  // A differencing disk records the parent's modification id at its making;
  // the parent written since (its id changed) holds newer bytes where the
  // child leaves the older ones to it.
  if (AEntry) {
    AEntry->LinkId = h.ModifyUUID;
    AEntry->ParentLinkId = h.LinkUUID.empty() ? std::string() : h.ParentModifyUUID;
  }
}

void TVirtualBox::ReadGrains(const TVMFileName& AFileName, PVMFile AFile) {
  if (!AFile || !VM) return;
  AFile->Grains.clear();
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(AFileName, 0, 512, head)) return;
  const TVDIHeader h = DecodeHeader(head);
  if (h.signature != kSigVDI) return;
  if (h.offsetBlocks == 0 || h.offsetData == 0 || h.SectorSize == 0 || h.DiskSize == 0 || h.BlockSize == 0) return;
  // Offsets of such an image are in its own sector unit and its blocks
  // cover other spans: refused rather than read at wrong places.
  if (h.SectorSize != VM_SECTOR) return;
  if (h.DiskSize > kMaxDiskBytes || h.BlockSize > kMaxBlockBytes || h.BlockSize % VM_SECTOR != 0) return;
  // Each slot holds the block's extra data before its sectors; both must
  // keep slots on whole sectors.
  const int64_t extra = h.BlockExtraData;
  if (extra % VM_SECTOR != 0 || extra > kMaxBlockBytes || h.offsetData % VM_SECTOR != 0) return;
  AFile->SectorCount = static_cast<int64_t>(h.DiskSize / VM_SECTOR);
  const int64_t blocks = CeilDiv(static_cast<int64_t>(h.DiskSize), h.BlockSize);
  if (blocks > kMaxBlocks) return;
  const int64_t S = h.BlockSize / VM_SECTOR;
  const int64_t slotSectors = (h.BlockSize + extra) / VM_SECTOR;
  const int64_t dataSector = (h.offsetData + extra) / VM_SECTOR;
  std::vector<uint8_t> piece;
  int64_t left = blocks;
  for (int64_t i = 0; left > 0; ++i) {
    ApplicationProcessMessages();
    const int64_t want = std::min<int64_t>(VM_MAP_PIECE, CeilDiv(left * 4, 512) * 512);
    if (!VM->ReadFileData(AFileName, static_cast<int64_t>(h.offsetBlocks) + VM_MAP_PIECE * i, want, piece)) return;
    const TBytesView v(piece);
    const int64_t n = std::min<int64_t>(left, want / 4);
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t e = v.LE32(k * 4);
      if (e == kBlockFree) TVM::AddGrain(*AFile, S, -1);
      // A block written as zeros reads as zeros, also over a parent.
      else if (e == kBlockZero) TVM::AddGrain(*AFile, S, -2);
      else TVM::AddGrain(*AFile, S, dataSector + static_cast<int64_t>(e) * slotSectors);
    }
    left -= n;
    if (AFile->Grains.size() >= TVM::MAX_GRAINS) return;
  }
}

TVMMountFiles TVirtualBox::GetFiles(const std::string& APath) {
  TVMMountFiles result;
  if (!VM) return result;
  const std::string root = std::filesystem::path(APath).lexically_normal().string();
  const std::vector<std::string> all = TVM::ListFiles(root, true);
  TMachineFiles machine;
  for (const std::string& p : all)
    if (vmpath::Lower(vmpath::Extension(p)) == ".vbox") ReadMachineFile(p, machine);
  std::vector<std::string> files = machine.Disks;
  const auto addUnlisted = [&files](const std::string& p) {
    const std::string low = vmpath::Lower(p);
    if (std::none_of(files.begin(), files.end(), [&](const std::string& f) { return vmpath::Lower(f) == low; }))
      files.push_back(p);
  };
  for (const std::string& p : all) addUnlisted(p);
  std::string snapFolder = machine.SnapshotFolder;
  if (snapFolder.empty()) snapFolder = vmpath::ResolveFolderInside(root, "Snapshots");
  if (!snapFolder.empty())
    for (const std::string& p : TVM::ListFiles(snapFolder, false)) addUnlisted(p);
  TVMware::DeleteSubFiles(files);
  static const TVMFileTypes kTypes = {vftVMDK_Split, vftVMDK_Hosted, vftVMDK_Server, vftVDI, vftVHD,
                                      vftVHDX,       vftHDD,         vftQCOW,        vftQCOW2};
  for (const std::string& p : files) VM->AddMountFile(p, kTypes, result);
  for (const TSnapshot& s : machine.Snapshots)
    for (const std::string& id : s.imageUUIDs)
      for (TVMMountFile& e : result)
        if (e.UUID == id) {
          if (!vmpath::Trim(s.name).empty()) e.SnapshotName = s.name;
          if (!vmpath::Trim(s.description).empty()) e.SnapshotDesc = s.description;
          if (s.timeStamp > 0) e.Date = s.timeStamp;
        }
  TVM::UpdateParentFiles(result);
  return result;
}
