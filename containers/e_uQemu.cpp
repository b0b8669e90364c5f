// The QEMU disk reader: QCOW and QCOW2 headers, cluster tables and the
// listing of a QEMU host's disk folder.
#include "containers/e_uQemu.h"

#include <algorithm>

#include "containers/vm_paths.h"
#include "engine/e_uGeneral.h"
#include "engine/uFunctions.h"

TQemu* Qemu = nullptr;

namespace {

constexpr uint32_t kMagic = 0x514649FB;  // "QFI" 0xFB, read big-endian
constexpr int64_t kHeaderBytes = 1024;

// Both versions.
constexpr int kBackingOffset = 8;
constexpr int kBackingLength = 16;
// QCOW (version 1).
constexpr int kV1Size = 24;
constexpr int kV1ClusterBits = 32;
constexpr int kV1L2Bits = 33;
constexpr int kV1Crypt = 36;
constexpr int kV1L1Offset = 40;
// QCOW2.
constexpr int kV2ClusterBits = 20;
constexpr int kV2Size = 24;
constexpr int kV2Crypt = 32;
constexpr int kV2L1Size = 36;
constexpr int kV2L1Offset = 40;
constexpr int kV2RefcountOffset = 48;
constexpr int kV2RefcountClusters = 56;
constexpr int kV2Snapshots = 60;
constexpr int kV2SnapshotsOffset = 64;
constexpr int kV3Incompatible = 72;
constexpr int kV3HeaderLength = 100;
constexpr int kV3CompressionType = 104;

// Incompatible feature bits of version 3. A dirty or corrupt mark only says
// the reference counts may be stale: the cluster tables still hold the data.
constexpr uint64_t kFeatureDirty = 1u << 0;
constexpr uint64_t kFeatureCorrupt = 1u << 1;
constexpr uint64_t kFeatureCompressionType = 1u << 3;
// External data file (bit 2) and extended L2 entries (bit 4), and any bit
// this reader does not know, change where or how data lies: refused.
constexpr uint64_t kFeaturesKnown = kFeatureDirty | kFeatureCorrupt | kFeatureCompressionType;

// QCOW2 table entries: bits 9-55 hold a cluster's host offset; bit 62 marks
// a compressed cluster, bit 0 of an L2 entry a cluster that reads as zeros.
constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ULL;
constexpr uint64_t kCompressed2 = 1ULL << 62;
constexpr uint64_t kZeroFlag = 1ULL;
// QCOW: bit 63 marks a compressed cluster.
constexpr uint64_t kCompressed1 = 1ULL << 63;

// Bounds on what a hostile header may ask for.
constexpr int64_t kMaxDiskBytes = 1LL << 50;
constexpr int64_t kMaxL1Entries = 1LL << 22;
constexpr int64_t kMaxHostOffset = 1LL << 56;
// Clusters a map may cover (16 TiB of 16 KiB clusters): each is one step of
// the walk, so a hostile size with tiny clusters cannot make it endless.
constexpr int64_t kMaxClusters = 1LL << 30;


// The backing file's name: inside the header, or at its own offset beyond it.
std::string BackingName(const TVMFileName& name, TBytesView head) {
  const uint64_t off = head.BE64(kBackingOffset);
  const uint32_t len = head.BE32(kBackingLength);
  if (off == 0 || len == 0 || len > 4096 || off > static_cast<uint64_t>(kMaxHostOffset)) return {};
  std::vector<uint8_t> buf;
  TBytesView v;
  if (off + len <= static_cast<uint64_t>(head.Size)) {
    v = head.Sub(static_cast<int64_t>(off), len);
  } else {
    if (!VM->ReadFileData(name, static_cast<int64_t>(off), len, buf)) return {};
    v = TBytesView(buf);
  }
  return BytesToString(TTextEncoding::Utf8, v, 0, static_cast<int32_t>(len));
}

// A backing name is followed wherever it points, relative to the image's
// folder, but only to a regular file.
std::string BackingPath(const TVMFileName& name, TBytesView head, std::string& written, std::string& why) {
  why.clear();
  written = name.IsMounted ? BackingName(name, head) : std::string();
  if (written.empty()) return {};
  return vmpath::ResolveFile(vmpath::Folder(name.Path), written, why);
}

// The backing file's format from the header extensions that follow the
// header within its first cluster: type 0xE2792ACA. "" when none says.
std::string BackingFormat(TBytesView head, int64_t start) {
  constexpr uint32_t kBackingFormatExt = 0xE2792ACA;
  int64_t at = start;
  for (int guard = 0; guard < 64 && head.Contains(at, 8); ++guard) {
    const uint32_t type = head.BE32(at), len = head.BE32(at + 4);
    if (type == 0) break;
    if (len > head.Size || !head.Contains(at + 8, len)) break;
    if (type == kBackingFormatExt)
      return vmpath::Lower(
          BytesToString(TTextEncoding::Ascii, head, static_cast<int32_t>(at + 8), static_cast<int32_t>(len)));
    at += 8 + ((int64_t{len} + 7) & ~int64_t{7});
  }
  return {};
}

// Reads the L1 table in 128 KiB pieces; entries a failed piece would have
// given, or that lie past the end of a container cut short, are missing from
// the result (their clusters are not mapped, so they read as not there).
std::vector<uint64_t> ReadL1(const TVMFileName& name, int64_t offset, int64_t entries) {
  std::vector<uint64_t> l1;
  std::vector<uint8_t> piece;
  l1.reserve(static_cast<size_t>(entries));
  for (int64_t i = 0; static_cast<int64_t>(l1.size()) < entries; ++i) {
    ApplicationProcessMessages();
    const int64_t want = std::min<int64_t>(VM_MAP_PIECE, CeilDiv((entries - static_cast<int64_t>(l1.size())) * 8, 512) * 512);
    if (!SetByteArrayLength(piece, want)) break;
    const int64_t got = VM->ReadFileBytes(name, offset + VM_MAP_PIECE * i, want, piece.data());
    if (got <= 0) break;
    const TBytesView v(piece.data(), static_cast<size_t>(got));
    const int64_t n = std::min<int64_t>(entries - static_cast<int64_t>(l1.size()), got / 8);
    for (int64_t k = 0; k < n; ++k) l1.push_back(v.BE64(k * 8));
    if (got < want) break;
  }
  return l1;
}

// An L2 table is taken whole or not at all: one the container's end cuts
// short maps clusters that are not there to be read, not the parent's.
bool ReadTable(const TVMFileName& name, int64_t offset, int64_t bytes, std::vector<uint8_t>& out) {
  if (bytes <= 0 || !SetByteArrayLength(out, bytes)) return false;
  return VM->ReadFileBytes(name, offset, bytes, out.data()) == bytes;
}

}  // namespace

bool TQemu::ReadQCOWHeader(const TVMFileName& AFileName, TQCOWHeader& h) {
  h = TQCOWHeader();
  if (!VM) return false;
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(AFileName, 0, kHeaderBytes, head)) return false;
  const TBytesView v(head);
  if (v.BE32(0) != kMagic) return false;
  h.version = static_cast<int32_t>(v.BE32(4));
  const uint64_t size = v.BE64(kV1Size);
  const uint8_t clusterBits = v.U8(kV1ClusterBits), l2Bits = v.U8(kV1L2Bits);
  h.size = size <= static_cast<uint64_t>(kMaxDiskBytes) ? static_cast<int64_t>(size) : 0;
  // Clusters of 512 bytes to 2 MiB; an L2 table of at most 2^20 entries.
  h.cluster = clusterBits >= 9 && clusterBits <= 21 ? int64_t{1} << clusterBits : 0;
  h.l2_table_items = l2Bits >= 1 && l2Bits <= 20 ? int32_t{1} << l2Bits : 0;
  h.crypt_method = static_cast<int32_t>(v.BE32(kV1Crypt));
  const uint64_t l1 = v.BE64(kV1L1Offset);
  h.l1_table_offset = l1 < static_cast<uint64_t>(kMaxHostOffset) ? static_cast<int64_t>(l1) : 0;
  h.backing_file = BackingPath(AFileName, v, h.backing_name, h.backing_problem);
  return true;
}

bool TQemu::ReadQCOW2Header(const TVMFileName& AFileName, TQCOW2Header& h) {
  h = TQCOW2Header();
  if (!VM) return false;
  std::vector<uint8_t> head;
  if (!VM->ReadFileData(AFileName, 0, kHeaderBytes, head)) return false;
  const TBytesView v(head);
  if (v.BE32(0) != kMagic) return false;
  h.version = static_cast<int32_t>(v.BE32(4));
  const uint32_t bits = v.BE32(kV2ClusterBits);
  h.cluster_bits = bits >= 9 && bits <= 21 ? static_cast<int32_t>(bits) : 0;
  h.cluster = h.cluster_bits ? int64_t{1} << h.cluster_bits : 0;
  const uint64_t size = v.BE64(kV2Size);
  h.size = size <= static_cast<uint64_t>(kMaxDiskBytes) ? static_cast<int64_t>(size) : 0;
  h.crypt_method = static_cast<int32_t>(v.BE32(kV2Crypt));
  const uint32_t l1Size = v.BE32(kV2L1Size);
  h.l1_size = l1Size <= static_cast<uint32_t>(kMaxL1Entries) ? static_cast<int32_t>(l1Size) : 0;
  const uint64_t l1 = v.BE64(kV2L1Offset);
  h.l1_table_offset = l1 < static_cast<uint64_t>(kMaxHostOffset) ? static_cast<int64_t>(l1) : 0;
  h.refcount_table_offset = static_cast<int64_t>(v.BE64(kV2RefcountOffset) & 0x7FFFFFFFFFFFFFFFULL);
  h.refcount_table_clusters = static_cast<int32_t>(v.BE32(kV2RefcountClusters));
  h.nb_snapshots = static_cast<int32_t>(v.BE32(kV2Snapshots));
  h.snapshots_offset = static_cast<int64_t>(v.BE64(kV2SnapshotsOffset) & 0x7FFFFFFFFFFFFFFFULL);
  if (h.version >= 3) {
    h.incompatible_features = v.BE64(kV3Incompatible);
    if (v.BE32(kV3HeaderLength) > static_cast<uint32_t>(kV3CompressionType))
      h.compression_type = v.U8(kV3CompressionType);
  }
  h.backing_file = BackingPath(AFileName, v, h.backing_name, h.backing_problem);
  const uint32_t headerLength = h.version >= 3 ? v.BE32(kV3HeaderLength) : 72;
  if (headerLength >= 72 && headerLength < kHeaderBytes) h.backing_format = BackingFormat(v, headerLength);
  return true;
}

bool TQemu::CanRead(const TQCOW2Header& h) {
  if (h.crypt_method != 0) return false;
  if (h.version < 2 || h.version > 3) return false;
  if ((h.incompatible_features & ~kFeaturesKnown) != 0) return false;
  // Without the compression-type bit the codec is deflate whatever the field says.
  if ((h.incompatible_features & kFeatureCompressionType) != 0 && h.compression_type > 1) return false;
  return true;
}

void TQemu::GetFileInfo(const TVMFileName& AFileName, TVMFileType AType, std::string& AParentPath, uint64_t& ASize,
                        TVMMountFile* AEntry) {
  if (AType == vftQCOW) {
    TQCOWHeader h;
    if (!ReadQCOWHeader(AFileName, h)) return;
    AParentPath = h.backing_file;
    ASize = static_cast<uint64_t>(h.size);
    if (AEntry) {
      AEntry->ParentName = h.backing_name;
      AEntry->ParentProblem = h.backing_problem;
    }
  } else if (AType == vftQCOW2) {
    TQCOW2Header h;
    if (!ReadQCOW2Header(AFileName, h)) return;
    AParentPath = h.backing_file;
    ASize = static_cast<uint64_t>(h.size);
    if (AEntry) {
      AEntry->ParentName = h.backing_name;
      AEntry->ParentProblem = h.backing_problem;
      // A raw backing file is read as it is, even where its first bytes
      // look like a container's.
      AEntry->ParentRaw = h.backing_format == "raw";
    }
  }
}

std::string TQemu::Unsupported(const TVMFileName& AFileName, TVMFileType AType) {
  if (AType == vftQCOW) {
    TQCOWHeader h;
    if (!ReadQCOWHeader(AFileName, h)) return "the header cannot be read";
    return h.crypt_method != 0 ? "encrypted" : "";
  }
  if (AType != vftQCOW2) return {};
  TQCOW2Header h;
  if (!ReadQCOW2Header(AFileName, h)) return "the header cannot be read";
  if (h.crypt_method == 1) return "AES encryption";
  if (h.crypt_method == 2) return "LUKS encryption";
  if (h.crypt_method != 0) return "encryption method " + std::to_string(h.crypt_method);
  if (h.version < 2 || h.version > 3) return "version " + std::to_string(h.version);
  if (h.incompatible_features & (1u << 4)) return "extended L2 entries";
  if (h.incompatible_features & (1u << 2)) return "an external data file";
  if ((h.incompatible_features & ~kFeaturesKnown) != 0) return "incompatible features it does not know";
  if (!CanRead(h)) return "compression type " + std::to_string(h.compression_type);
  if (h.cluster <= 0) return "cluster size";
  return {};
}

int64_t TQemu::InternalSnapshots(const TVMFileName& AFileName, TVMFileType AType) {
  TQCOW2Header h;
  if (AType != vftQCOW2 || !ReadQCOW2Header(AFileName, h)) return 0;
  return std::max<int32_t>(h.nb_snapshots, 0);
}

TVMMountFiles TQemu::GetFiles(const std::string& APath) {
  TVMMountFiles result;
  if (!VM) return result;
  static const TVMFileTypes kTypes = {vftVMDK_Split, vftVMDK_Hosted, vftVMDK_Server, vftVDI, vftVHD,
                                      vftVHDX,       vftHDD,         vftQCOW,        vftQCOW2};
  for (const std::string& p : TVM::ListFiles(APath, true)) VM->AddMountFile(p, kTypes, result);
  TVM::UpdateParentFiles(result);
  return result;
}

void TQemu::ReadGrains(const TVMFileName& AFileName, PVMFile AFile, TVMFileType AType) {
  if (!AFile || !VM) return;
  AFile->Grains.clear();
  std::vector<uint8_t> table;
  if (AType == vftQCOW) {
    TQCOWHeader h;
    if (!ReadQCOWHeader(AFileName, h)) return;
    if (h.size <= 0 || h.cluster <= 0 || h.l2_table_items <= 0 || h.l1_table_offset <= 0) return;
    // An encrypted image's clusters are not plain data.
    if (h.crypt_method != 0) return;
    AFile->SectorCount = h.size / VM_SECTOR;
    const int64_t S = h.cluster / VM_SECTOR;
    const int64_t items = h.l2_table_items;
    const int64_t clusters = CeilDiv(h.size, h.cluster);
    const int64_t entries = CeilDiv(clusters, items);
    if (clusters > kMaxClusters || entries > kMaxL1Entries) return;
    const int clusterBits = __builtin_ctzll(static_cast<uint64_t>(h.cluster));
    // A compressed entry keeps its stored length above its offset.
    const int lengthShift = 63 - clusterBits;
    const uint64_t offsetMask1 = (1ULL << lengthShift) - 1;
    for (uint64_t e : ReadL1(AFileName, h.l1_table_offset, entries)) {
      const uint64_t l2 = e & ~kCompressed1;
      if (l2 == 0) {
        TVM::AddGrain(*AFile, items * S, -1);
      } else if (l2 >= static_cast<uint64_t>(kMaxHostOffset) ||
                 !ReadTable(AFileName, static_cast<int64_t>(l2), items * 8, table)) {
        TVM::AddGrain(*AFile, items * S, -3);
      } else {
        const TBytesView tv(table);
        for (int64_t k = 0; k < items; ++k) {
          const uint64_t c = tv.BE64(k * 8);
          if (c & kCompressed1) {
            const uint64_t off = c & offsetMask1;
            const uint64_t len = (c >> lengthShift) & (static_cast<uint64_t>(h.cluster) - 1);
            TVM::AddCompressedGrain(*AFile, S, static_cast<int64_t>(off), static_cast<int64_t>(len), vcDeflate);
          } else if (c == 0 || c >= static_cast<uint64_t>(kMaxHostOffset) || c % VM_SECTOR != 0) {
            TVM::AddGrain(*AFile, S, -1);
          } else {
            TVM::AddGrain(*AFile, S, static_cast<int64_t>(c / VM_SECTOR));
          }
        }
      }
      ApplicationProcessMessages();
      if (AFile->Grains.size() >= TVM::MAX_GRAINS) return;
    }
    return;
  }
  if (AType != vftQCOW2) return;
  TQCOW2Header h;
  if (!ReadQCOW2Header(AFileName, h)) return;
  if (h.cluster <= 0 || h.l1_size <= 0 || h.l1_table_offset <= 0) return;
  if (!CanRead(h)) return;
  AFile->SectorCount = h.size / VM_SECTOR;
  const int64_t S = h.cluster / VM_SECTOR;
  const int64_t items = h.cluster / 8;
  // Entries past the disk's end map nothing a read can reach.
  if (CeilDiv(h.size, h.cluster) > kMaxClusters) return;
  const int64_t needed = CeilDiv(CeilDiv(h.size, h.cluster), items);
  const int64_t entries = std::min<int64_t>(h.l1_size, std::max<int64_t>(needed, 1));
  const TVMCodec codec =
      (h.incompatible_features & kFeatureCompressionType) != 0 && h.compression_type == 1 ? vcZstd : vcDeflate;
  // A compressed descriptor: the offset in its low x bits, above them the
  // count of 512-byte sectors the stored form takes beyond its first.
  const int x = 62 - (h.cluster_bits - 8);
  const uint64_t offsetMaskC = (1ULL << x) - 1;
  const uint64_t sectorsMaskC = (1ULL << (h.cluster_bits - 8)) - 1;
  for (uint64_t e : ReadL1(AFileName, h.l1_table_offset, entries)) {
    const uint64_t l2 = e & kOffsetMask;
    if (l2 == 0) {
      TVM::AddGrain(*AFile, items * S, -1);
    } else if (!ReadTable(AFileName, static_cast<int64_t>(l2), h.cluster, table)) {
      TVM::AddGrain(*AFile, items * S, -3);
    } else {
      const TBytesView tv(table);
      for (int64_t k = 0; k < items; ++k) {
        const uint64_t c = tv.BE64(k * 8);
        if (c & kCompressed2) {
          const uint64_t off = c & offsetMaskC;
          const uint64_t sectors = (c >> x) & sectorsMaskC;
          const int64_t len = static_cast<int64_t>((sectors + 1) * 512 - (off & 511));
          TVM::AddCompressedGrain(*AFile, S, static_cast<int64_t>(off), len, codec);
        } else if (c & kZeroFlag) {
          // Zeroed in this layer: the backing file's older data is gone.
          TVM::AddGrain(*AFile, S, -2);
        } else if ((c & kOffsetMask) == 0) {
          TVM::AddGrain(*AFile, S, -1);
        } else {
          TVM::AddGrain(*AFile, S, static_cast<int64_t>((c & kOffsetMask) / VM_SECTOR));
        }
      }
    }
    ApplicationProcessMessages();
    if (AFile->Grains.size() >= TVM::MAX_GRAINS) return;
  }
}
