// The Hyper-V disk reader: VHD footers, dynamic headers, block tables and
// bitmaps; VHDX headers, region tables, metadata, parent locators and BATs.
#include "containers/e_uHyperV.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "containers/vm_paths.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

// Turns a VHD or VHDX file into two things: its identity (size, own and parent identifiers) and an
// ordered list of runs saying where each stretch of the virtual disk lies. GetFileInfo and
// ReadGrains branch on the file type, and both paths parse the headers afresh through the static
// readers, so no state is kept between calls. AddGrain is given a length and a place but no
// virtual position; a block without data must therefore still add a run, or all later blocks would
// shift. File access goes through the global VM service, and without it the methods return empty
// results.
THyperV* HyperV = nullptr;

namespace {

// VHD footer and dynamic header (big-endian).
constexpr int kFooterBytes = 512;
constexpr int kFtVersion = 0x0C;
constexpr int kFtDataOffset = 0x10;
constexpr int kFtTimeStamp = 0x18;
constexpr int kFtCurrentSize = 0x30;
constexpr int kFtDiskType = 0x3C;
constexpr int kFtUUID = 0x44;
// The one disk type told apart here: any other value is taken to have a dynamic header and a block
// table.
constexpr uint32_t kDiskFixed = 2;
// Read as one piece, so every kDyn field must end within it; the furthest, the 512-byte parent
// name at 0x40, ends at 0x240.
constexpr int kDynBytes = 1024;
constexpr int kDynTableOffset = 0x10;
constexpr int kDynMaxEntries = 0x1C;
constexpr int kDynBlockSize = 0x20;
constexpr int kDynParentUUID = 0x28;
constexpr int kDynParentName = 0x40;
// Marks a block this file does not hold; its sectors become a run at -1, left to the parent or
// read as zeros.
constexpr uint32_t kBlockAbsent = 0xFFFFFFFF;
// VHD time stamps count seconds from 2000-01-01 00:00 UTC.
constexpr int64_t kVHDEpoch = 946684800;

// VHDX (little-endian).
constexpr int64_t kHeader1 = 64 * 1024;
constexpr int64_t kHeader2 = 128 * 1024;
constexpr int64_t kRegion1 = 192 * 1024;
constexpr int64_t kRegion2 = 256 * 1024;
constexpr int64_t kStructBytes = 4096;
constexpr uint32_t kMaxRegionEntries = 2047;
constexpr uint32_t kMaxMetadataEntries = 2047;
// Caps the memory a metadata region can ask for. A longer region is read up to here, and items
// lying beyond are skipped by the Contains test.
constexpr int64_t kMaxMetadataBytes = 16LL << 20;
constexpr int64_t kMiB = 1LL << 20;

// These are compared as text with the result of TVM::GetUUID, so the braces and lower case must
// stay exactly as that function writes them.
const char* const kBatRegion = "{2dc27766-f623-4200-9d64-115e9bfd4a08}";
const char* const kMetadataRegion = "{8b7ca206-4790-4b9a-b8fe-575f050f886e}";
const char* const kFileParameters = "{caa16737-fa36-4d43-b3b6-33f0aa44e76b}";
const char* const kVirtualDiskSize = "{2fa54224-cd1b-4876-b211-5dbed83bf4b8}";
const char* const kVirtualDiskID = "{beca12ab-b2e6-4523-93ef-c309e000c746}";
const char* const kLogicalSectorSize = "{8141bf1d-a96f-4709-ba47-f233a8faab5f}";
const char* const kParentLocator = "{a8d35f2d-b30b-454d-abf7-d3d84834ab0c}";

// BAT entry states of a payload block.
constexpr uint64_t kStateZero = 2;
constexpr uint64_t kStateFull = 6;
// Only in this state is the sector bitmap consulted. States not listed here leave the block to the
// parent.
constexpr uint64_t kStatePartial = 7;

// Bounds on what hostile headers may ask for.
constexpr int64_t kMaxDiskBytes = 1LL << 50;
constexpr int64_t kMaxBlocks = 1LL << 26;
// Converted to the unit at hand: << 9 gives a limit of 2^59 bytes, and >> 11 gives 2^39 MiB, as
// one MiB is 2048 sectors. The VHDX region offsets are compared with the bare number, as bytes.
constexpr int64_t kMaxOffsetSector = 1LL << 50;


// Follows symbolic links and accepts regular files only; a directory, an empty path or a failing
// stat gives false.
bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A locator's text: UTF-16LE, cut at the first zero and trimmed.
std::string Utf16Text(TBytesView v, uint32_t off, uint32_t len) {
  return vmpath::Trim(BytesToString(TTextEncoding::Utf16LE, v, static_cast<int32_t>(off), static_cast<int32_t>(len)));
}

// Bit i of a VHD sector bitmap: the first sector is the most significant
// bit of the first byte.
bool VHDBit(const uint8_t* map, int64_t i) { return (map[i >> 3] & (0x80 >> (i & 7))) != 0; }

}  // namespace

// ---------------------------------------------------------------- VHD

bool THyperV::ReadVHDHeader(const TVMFileName& AFileName, TVHDHeader& h) {
  h = TVHDHeader();
  if (!VM) return false;
  const int64_t size = VM->ContainerSize(AFileName);
  std::vector<uint8_t> foot;
  // The footer is the last whole 512-byte unit, so stray bytes after it are ignored: a size of
  // 1049100 rounds down to 1049088 and the footer is sought at 1048576. A size below 512 gives 0.
  const int64_t at = size >= kFooterBytes ? (size / 512) * 512 - kFooterBytes : 0;
  bool ok = VM->ReadFileData(AFileName, at, kFooterBytes, foot) && std::memcmp(foot.data(), "conectix", 8) == 0;
  // A dynamic disk keeps a copy of its footer at its start: a file cut short
  // of its end is still read through it.
  if (!ok && at != 0) ok = VM->ReadFileData(AFileName, 0, kFooterBytes, foot) && std::memcmp(foot.data(), "conectix", 8) == 0;
  if (!ok) return false;
  const TBytesView f(foot);
  h.version = f.BE32(kFtVersion);
  h.dataOffset = static_cast<int64_t>(f.BE64(kFtDataOffset));
  h.timeStamp = UTCToLocal(UnixToDateTime(kVHDEpoch + f.BE32(kFtTimeStamp)));
  const uint64_t cur = f.BE64(kFtCurrentSize);
  // An oversized disk becomes size 0 instead of failing the header: the identifiers stay
  // available, while ReadVHDGrains refuses to map it.
  h.currentSize = cur <= static_cast<uint64_t>(kMaxDiskBytes) ? static_cast<int64_t>(cur) : 0;
  h.diskType = f.BE32(kFtDiskType);
  h.UUID = TVM::GetUUID(f, kFtUUID);
  // The cast above can make a huge offset negative, hence the test for > 0. If the dynamic header
  // is not read, tableOffset and blockSize stay 0 and ReadVHDGrains stops on them, yet the
  // footer's fields are still returned.
  if (h.diskType != kDiskFixed && h.dataOffset > 0 && h.dataOffset < (kMaxOffsetSector << 9)) {
    std::vector<uint8_t> dyn;
    if (VM->ReadFileData(AFileName, h.dataOffset, kDynBytes, dyn)) {
      const TBytesView d(dyn);
      const uint64_t t = d.BE64(kDynTableOffset);
      h.tableOffset = t < static_cast<uint64_t>(kMaxOffsetSector << 9) ? static_cast<int64_t>(t) : 0;
      h.maxTableEntries = d.BE32(kDynMaxEntries);
      h.blockSize = d.BE32(kDynBlockSize);
      h.parentUUID = TVM::GetUUID(d, kDynParentUUID);
      h.ParentName = BytesToString(TTextEncoding::Utf16BE, d, kDynParentName, 512);
    }
  }
  return true;
}

// A fixed disk becomes a single run; any other is built from the block table, piece by piece. An
// early return gives no reason and keeps the runs gathered so far, so the map may be shorter than
// SectorCount.
void THyperV::ReadVHDGrains(const TVMFileName& name, TVMFile& file) {
  TVHDHeader h;
  if (!ReadVHDHeader(name, h) || h.currentSize <= 0) return;
  file.SectorCount = h.currentSize / VM_SECTOR;
  if (h.diskType == kDiskFixed) {
    // The data of a fixed disk starts at the file's sector 0, with the footer behind it.
    TVM::AddGrain(file, file.SectorCount, 0);
    return;
  }
  // Blocks of 4 KiB to 256 MiB in whole sectors: a bitmap byte covers 8 sectors.
  if (h.tableOffset <= 0 || h.blockSize < 4096 || h.blockSize > (1u << 28) || h.blockSize % 4096 != 0) return;
  const int64_t S = h.blockSize / VM_SECTOR;
  // One bit per sector. The block size is a multiple of 4096, so S is a multiple of 8 and this
  // division is exact: a 2 MiB block has 4096 sectors and a 512-byte bitmap.
  const int64_t mapBytes = S / 8;
  // Whole sectors the bitmap takes up in front of the block's data; a 4 KiB block needs one bitmap
  // byte but still gives up a full sector.
  const int64_t b = CeilDiv(mapBytes, 512);
  // Table entries beyond the disk's size are ignored: a 10 MiB disk with 2 MiB blocks uses 5,
  // whatever the header's maximum says.
  const int64_t entries = std::min<int64_t>(h.maxTableEntries, CeilDiv(h.currentSize, h.blockSize));
  if (entries <= 0 || entries > kMaxBlocks) return;
  std::vector<uint8_t> piece, bitmap;
  int64_t left = entries;
  for (int64_t i = 0; left > 0; ++i) {
    ApplicationProcessMessages();
    // The last piece is rounded up to whole sectors, so 5 remaining entries (20 bytes) are read as
    // 512 bytes; n below then keeps the padding from being taken for entries.
    const int64_t want = std::min<int64_t>(VM_MAP_PIECE, CeilDiv(left * 4, 512) * 512);
    if (!VM->ReadFileData(name, h.tableOffset + VM_MAP_PIECE * i, want, piece)) return;
    const TBytesView v(piece);
    const int64_t n = std::min<int64_t>(left, want / 4);
    for (int64_t k = 0; k < n; ++k) {
      const uint32_t e = v.BE32(k * 4);
      if (e == kBlockAbsent) {
        TVM::AddGrain(file, S, -1);
        continue;
      }
      // The entry is the sector of the bitmap, and the data follows it: entry 100 with a
      // one-sector bitmap puts the block's first sector at 101.
      const int64_t data = static_cast<int64_t>(e) + b;
      // A bitmap that cannot be read says nothing of which sectors are here,
      // nor are they the parent's: the block is unreadable, and still takes
      // its place in the map.
      if (!SetByteArrayLength(bitmap, b * VM_SECTOR) ||
          VM->ReadFileBytes(name, static_cast<int64_t>(e) * VM_SECTOR, b * VM_SECTOR, bitmap.data()) <
              std::min<int64_t>(mapBytes, b * VM_SECTOR) ||
          static_cast<int64_t>(bitmap.size()) < mapBytes) {
        TVM::AddGrain(file, S, -3);
        continue;
      }
      const uint8_t* map = bitmap.data();
      // A fully present block becomes one run without walking its bitmap byte by byte.
      if (std::all_of(map, map + mapBytes, [](uint8_t c) { return c == 0xFF; })) {
        TVM::AddGrain(file, S, data);
        continue;
      }
      for (int64_t j = 0; j < mapBytes; ++j) {
        if (map[j] == 0) {
          TVM::AddGrain(file, 8, -1);
        } else if (map[j] == 0xFF) {
          TVM::AddGrain(file, 8, data + 8 * j);
        } else {
          // A mixed byte is split into single sectors, highest bit first: 0xC0 puts the first two
          // sectors in this file and leaves the next six at -1.
          for (int64_t bit = 0; bit < 8; ++bit)
            TVM::AddGrain(file, 1, VHDBit(map, 8 * j + bit) ? data + 8 * j + bit : -1);
        }
      }
    }
    left -= n;
    // Tested once per table piece, so the piece that reaches the limit is still mapped to its end.
    if (file.Grains.size() >= TVM::MAX_GRAINS) return;
  }
}

// ---------------------------------------------------------------- VHDX

bool THyperV::ReadVHDXHeader(const TVMFileName& AFileName, TVHDXHeader& h) {
  // False means neither header was usable. True may still come with Problem set: the header
  // identifiers are then valid, but the map cannot be built.
  h = TVHDXHeader();
  if (!VM) return false;
  std::vector<uint8_t> h1, h2;
  VM->ReadFileData(AFileName, kHeader1, kStructBytes, h1);
  VM->ReadFileData(AFileName, kHeader2, kStructBytes, h2);
  // Gives a header's sequence number, with 0 for one that is too short or lacks its signature.
  // That is why the results of the two reads above need no test of their own.
  const auto seq = [](const std::vector<uint8_t>& b) -> uint64_t {
    return b.size() >= 16 && std::memcmp(b.data(), "head", 4) == 0 ? TBytesView(b).LE64(8) : 0;
  };
  const uint64_t s1 = seq(h1), s2 = seq(h2);
  if (s1 == 0 && s2 == 0) return false;
  // The header with the higher sequence number is the current one; on a tie the first is used.
  const TBytesView hv(s2 > s1 ? h2 : h1);
  h.FileWriteGuid = TVM::GetUUID(hv, 16);
  h.DataWriteGuid = TVM::GetUUID(hv, 32);
  h.LogGuid = TVM::GetUUID(hv, 48);
  h.LogVersion = hv.LE16(64);
  h.Version = hv.LE16(66);
  h.LogLength = hv.LE32(68);
  h.LogOffset = hv.LE64(72);

  for (int64_t at : {kRegion1, kRegion2}) {
    std::vector<uint8_t> rt;
    if (!VM->ReadFileData(AFileName, at, kStructBytes, rt) || std::memcmp(rt.data(), "regi", 4) != 0) continue;
    const TBytesView rv(rt);
    const uint32_t count = std::min(rv.LE32(8), kMaxRegionEntries);
    // Declared inside the loop so that a block table found in one copy is never paired with
    // metadata found in the other.
    uint64_t bat = 0, meta = 0;
    uint32_t batLen = 0, metaLen = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int64_t e = 16 + 32 * static_cast<int64_t>(i);
      // Only 4096 bytes of the table were read, which hold (4096 - 16) / 32 = 127 whole entries; a
      // larger count ends here instead of running past the buffer.
      if (!rv.Contains(e, 32)) break;
      const std::string id = TVM::GetUUID(rv, e);
      if (id == kBatRegion) {
        bat = rv.LE64(e + 16);
        batLen = rv.LE32(e + 24);
      } else if (id == kMetadataRegion) {
        meta = rv.LE64(e + 16);
        metaLen = rv.LE32(e + 24);
      }
    }
    // The second copy is tried only when the first lacks its signature or one of these values. A
    // block table of length 0 passes here and is refused in ReadVHDXGrains.
    if (bat == 0 || meta == 0 || metaLen == 0) continue;
    h.BATOffset = bat;
    h.BATLength = batLen;
    h.MetadataOffset = meta;
    h.MetadataLength = metaLen;
    break;
  }
  if (h.MetadataOffset == 0 || h.MetadataOffset > static_cast<uint64_t>(kMaxOffsetSector)) {
    h.Problem = "no region table names its metadata and block table";
    return true;
  }

  std::vector<uint8_t> md;
  const int64_t mdBytes = std::min<int64_t>(h.MetadataLength, kMaxMetadataBytes);
  if (!VM->ReadFileData(AFileName, static_cast<int64_t>(h.MetadataOffset), mdBytes, md) ||
      std::memcmp(md.data(), "metadata", 8) != 0) {
    // The size only serves to word the message: a file ending before the 8-byte signature is told
    // apart from one with wrong or unreadable content there.
    const int64_t size = VM->ContainerSize(AFileName);
    h.Problem = "its metadata at byte " + std::to_string(h.MetadataOffset) +
                (size >= 0 && static_cast<uint64_t>(size) < h.MetadataOffset + 8
                     ? " lies past the file's end (it ends at byte " + std::to_string(size) + ")"
                     : " cannot be read or holds no metadata table");
    return true;
  }
  const TBytesView mv(md);
  const uint32_t count = std::min<uint32_t>(mv.LE16(10), kMaxMetadataEntries);
  const std::string folder = vmpath::Folder(AFileName.Path);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t e = 32 + 32 * static_cast<int64_t>(i);
    if (!mv.Contains(e, 32)) break;
    const std::string id = TVM::GetUUID(mv, e);
    const uint32_t off = mv.LE32(e + 16), len = mv.LE32(e + 20);
    // Item offsets count from the start of the metadata region. An absent or overhanging item is
    // skipped, leaving its field at the default, such as 512 for the logical sector size.
    if (off == 0 || len == 0 || !mv.Contains(off, len)) continue;
    const TBytesView val = mv.Sub(off, len);
    if (id == kFileParameters && len >= 8) {
      h.BlockSize = val.LE32(0);
      h.Fixed = (val.LE32(4) & 1) != 0;
      h.HasParent = (val.LE32(4) & 2) != 0;
    } else if (id == kVirtualDiskSize && len >= 8) {
      h.VirtualDiskSize = val.LE64(0);
    } else if (id == kVirtualDiskID && len >= 16) {
      h.VirtualDiskID = TVM::GetUUID(val, 0);
    } else if (id == kLogicalSectorSize && len >= 4) {
      h.LogicalSectorSize = val.LE32(0);
    } else if (id == kParentLocator && len >= 20) {
      const uint32_t pairs = std::min<uint32_t>(val.LE16(18), 256);
      for (uint32_t k = 0; k < pairs; ++k) {
        // Each pair takes 12 bytes after a 20-byte head: key offset, value offset, key length,
        // value length. The offsets count from the start of the locator.
        const int64_t p = 20 + 12 * static_cast<int64_t>(k);
        if (!val.Contains(p, 12)) break;
        const std::string key = vmpath::Lower(Utf16Text(val, val.LE32(p), val.LE16(p + 8)));
        const std::string value = Utf16Text(val, val.LE32(p + 4), val.LE16(p + 10));
        // The relative path is followed where it points (to a regular file
        // only); failing that, and for the Windows absolute path, the
        // parent's file name is looked for in the child's own folder.
        if (key == "parent_linkage") {
          h.ParentLinkage = vmpath::Lower(value);
        } else if (key == "parent_linkage2") {
          h.ParentLinkage2 = vmpath::Lower(value);
        } else if (key == "relative_path") {
          std::string why;
          const std::string there = vmpath::ResolveFile(folder, value, why);
          const std::string base = vmpath::FileName(vmpath::Combine("", value));
          if (!there.empty()) h.ParentFile = there;
          else if (!base.empty() && base != "." && base != "..") h.ParentFile = vmpath::Combine(folder, base);
        } else if (key == "absolute_win32_path") {
          const std::string base = vmpath::FileName(vmpath::Combine("", value));
          // The outcome depends on the order of the keys: this fills in only while ParentFile
          // names no existing file, whereas a relative_path met later replaces it.
          if (!base.empty() && base != "." && base != ".." && !FileExists(h.ParentFile))
            h.ParentFile = vmpath::Combine(folder, base);
        }
      }
    }
  }
  return true;
}

// A reason is returned only before the first run is added. Once mapping starts the result is
// empty, and parts that cannot be located are recorded as -3 runs instead.
std::string THyperV::ReadVHDXGrains(const TVMFileName& name, TVMFile& file) {
  TVHDXHeader h;
  if (!ReadVHDXHeader(name, h)) return "no VHDX header can be read";
  if (!h.Problem.empty()) return h.Problem;
  if (h.BATOffset == 0 || h.BATLength == 0 || h.BlockSize == 0 || h.VirtualDiskSize == 0)
    return "its metadata gives no block size or disk size, or its region table no block table";
  // Blocks of 1 MiB to 256 MiB, powers of two; sectors of 512 or 4096 bytes.
  if (h.BlockSize < static_cast<uint64_t>(kMiB) || h.BlockSize > (256u << 20) || (h.BlockSize & (h.BlockSize - 1)) != 0)
    return "its metadata gives a block size of " + std::to_string(h.BlockSize) + " bytes";
  if (h.LogicalSectorSize != 512 && h.LogicalSectorSize != 4096)
    return "its metadata gives a sector size of " + std::to_string(h.LogicalSectorSize) + " bytes";
  if (h.VirtualDiskSize > static_cast<uint64_t>(kMaxDiskBytes) || h.BATOffset > static_cast<uint64_t>(kMaxOffsetSector))
    return "its metadata gives a disk of " + std::to_string(h.VirtualDiskSize) + " bytes, or its block table lies at byte " +
           std::to_string(h.BATOffset);
  file.SectorCount = static_cast<int64_t>(h.VirtualDiskSize / VM_SECTOR);
  const auto blockSize = static_cast<int64_t>(h.BlockSize);
  // One sector bitmap block of 1 MiB holds 2^23 bits, one per logical sector.
  const int64_t R = (int64_t{1} << 23) * h.LogicalSectorSize / blockSize;
  const int64_t N = CeilDiv(static_cast<int64_t>(h.VirtualDiskSize), blockSize);
  if (N > kMaxBlocks) return "its disk has " + std::to_string(N) + " blocks, more than a disk is read with";
  // The table comes in groups of R payload entries followed by one bitmap entry. With 32 MiB
  // blocks and 512-byte sectors R is 128, so a 100 GiB disk has 3200 blocks in 25 groups of 129
  // entries.
  const int64_t chunks = CeilDiv(N, R);
  const int64_t S = blockSize / VM_SECTOR;
  // Virtual sectors one bitmap bit stands for.
  const int64_t perBit = h.LogicalSectorSize / VM_SECTOR;
  const int64_t bitsPerBlock = blockSize / h.LogicalSectorSize;
  const auto batOffset = static_cast<int64_t>(h.BATOffset);
  const auto batLength = static_cast<int64_t>(h.BATLength);
  std::vector<uint8_t> bat, bitmap;
  // Counts the blocks mapped over all groups, so that unknownFrom can cover exactly the rest of
  // the disk from any exit.
  int64_t mapped = 0;
  // Blocks whose entries the file does not hold (its block table cut short)
  // have no known place, here or in the parent: they are unreadable.
  const auto unknownFrom = [&](int64_t block) {
    if (block < N) TVM::AddGrain(file, (N - block) * S, -3);
    return std::string();
  };
  for (int64_t k = 0; k < chunks && mapped < N; ++k) {
    ApplicationProcessMessages();
    const int64_t at = k * (R + 1) * 8;
    if (at >= batLength) return unknownFrom(mapped);
    // Entries beyond the BAT region are not the image's: they read as 0.
    const int64_t bytes = std::min<int64_t>((R + 1) * 8, batLength - at);
    // Cleared for each group, or entries beyond the region would show those of the group before.
    bat.assign(static_cast<size_t>((R + 1) * 8), 0);
    const int64_t got = VM->ReadFileBytes(name, batOffset + at, bytes, bat.data());
    if (got <= 0) return unknownFrom(mapped);
    // Entries the file ends before.
    const int64_t held = got / 8;
    const TBytesView bv(bat);
    // The bitmap entry is the last of its group and counts only if the file really held all R + 1
    // entries.
    const uint64_t sb = held > R ? bv.LE64(R * 8) : 0;
    bool haveBitmap = false;
    if ((sb >> 20) != 0 && (sb >> 20) < static_cast<uint64_t>(kMaxOffsetSector >> 11))
      haveBitmap = SetByteArrayLength(bitmap, kMiB) &&
                   VM->ReadFileBytes(name, static_cast<int64_t>(sb >> 20) * kMiB, kMiB, bitmap.data()) == kMiB;
    for (int64_t r = 0; r < R && mapped < N; ++r, ++mapped) {
      // Tells entries lost to a cut file from entries past the region. With 800 bytes due and 400
      // read, entry 50 makes the rest unreadable; with all 800 read, entry 100 is past the region
      // and is taken as 0.
      if (r >= held && r * 8 < bytes) return unknownFrom(mapped);
      const uint64_t e = bv.LE64(r * 8);
      const uint64_t state = e & 7;
      // The low three bits hold the state, and bits 20 and up the place in MiB: 0x500006 is state
      // 6 at 5 MiB, which is sector 10240.
      const uint64_t mib = e >> 20;
      if (state == kStateZero) {
        TVM::AddGrain(file, S, -2);
      } else if (state == kStateFull && mib != 0 && mib < static_cast<uint64_t>(kMaxOffsetSector >> 11)) {
        TVM::AddGrain(file, S, static_cast<int64_t>(mib) * 2048);
      } else if (state == kStatePartial && mib != 0 && mib < static_cast<uint64_t>(kMaxOffsetSector >> 11)) {
        const int64_t base = static_cast<int64_t>(mib) * 2048;
        // Without its bitmap the block's sectors are neither known to be
        // here nor the parent's.
        if (!haveBitmap) {
          TVM::AddGrain(file, S, -3);
          continue;
        }
        // A block's bits start on a byte (a block holds at least 256
        // logical sectors); whole bytes of 0 or 0xFF make runs of their own.
        const int64_t firstByte = r * bitsPerBlock / 8;
        // R blocks share exactly 2^23 bits, so firstByte + g stays inside the 1 MiB bitmap for
        // every r below R.
        for (int64_t g = 0; g < bitsPerBlock / 8; ++g) {
          const uint8_t byte = bitmap[static_cast<size_t>(firstByte + g)];
          const int64_t sector = base + g * 8 * perBit;
          if (byte == 0) {
            TVM::AddGrain(file, 8 * perBit, -1);
          } else if (byte == 0xFF) {
            TVM::AddGrain(file, 8 * perBit, sector);
          } else {
            // Lowest bit first, the reverse of VHD: 0x03 marks the first two logical sectors as
            // present. With 4096-byte sectors each bit adds a run of 8 virtual sectors.
            for (int bit = 0; bit < 8; ++bit)
              TVM::AddGrain(file, perBit, (byte >> bit) & 1 ? sector + bit * perBit : -1);
          }
        }
      } else {
        // Also reached by a full or partial block whose place is 0 or out of range.
        TVM::AddGrain(file, S, -1);
      }
    }
    if (file.Grains.size() >= TVM::MAX_GRAINS) return {};
  }
  return {};
}

// ---------------------------------------------------------------- facade

void THyperV::GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& UUID,
                          std::string& AParentUUID, std::string& AParentPath, uint64_t& ASize,
                          TVMMountFile* AEntry) {
  // Cleared before any reading, so a failed header leaves empty values rather than the caller's
  // old ones.
  UUID.clear();
  AParentUUID.clear();
  AParentPath.clear();
  ASize = 0;
  if (AType == vftVHD) {
    TVHDHeader h;
    if (!ReadVHDHeader(AFileName, h)) return;
    UUID = h.UUID;
    AParentUUID = h.parentUUID;
    ASize = static_cast<uint64_t>(h.currentSize);
  } else if (AType == vftVHDX) {
    TVHDXHeader h;
    if (!ReadVHDXHeader(AFileName, h)) return;
    // The data write identifier stands for the file, not VirtualDiskID, because a child's parent
    // linkage is matched against it.
    UUID = h.DataWriteGuid;
    AParentUUID = h.ParentLinkage;
    AParentPath = h.ParentFile;
    ASize = h.VirtualDiskSize;
    // A child's linkage is its parent's data write identifier when the
    // child was made; the second one, where written, is also its parent.
    if (AEntry) {
      AEntry->LinkId = h.DataWriteGuid;
      AEntry->ParentLinkId = h.HasParent ? h.ParentLinkage : std::string();
      AEntry->ParentLinkAlt = h.HasParent ? h.ParentLinkage2 : std::string();
    }
  }
}

// Old runs are dropped first, so a file can be read again into the same record. Only VHDX reports
// a reason; a VHD that cannot be mapped shows it by having no runs.
std::string THyperV::ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType) {
  if (!AFile || !VM) return {};
  AFile->Grains.clear();
  if (AType == vftVHD) ReadVHDGrains(AFileName, *AFile);
  else if (AType == vftVHDX) return ReadVHDXGrains(AFileName, *AFile);
  return {};
}

TVMMountFiles THyperV::GetFiles(const std::string& APath) {
  TVMMountFiles result;
  if (!VM) return result;
  for (const std::string& p : TVM::ListFiles(APath, true)) VM->AddMountFile(p, {vftVHD, vftVHDX}, result);
  // Must follow the loop: a child can be listed before its parent, so links can only be settled on
  // the whole list.
  TVM::UpdateParentFiles(result);
  return result;
}
