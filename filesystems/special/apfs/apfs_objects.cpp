// APFS object headers, B-tree nodes, object maps and the visited-block lists.
#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/apfs/e_uAPFS.h"

namespace {

// Object header (every object's first 32 bytes).
constexpr int64_t kObjID = 8, kObjXID = 16, kObjType = 24, kObjFlags = 26, kObjSubtype = 28;
// Node header, behind the object header.
constexpr int64_t kNodeFlags = 32, kNodeLevel = 34, kNodeKeys = 36, kNodeTableOffset = 40, kNodeTableLength = 42;
constexpr int64_t kNodeHeaderEnd = 56;
// The tree information fills the last 40 bytes of a root node.
constexpr int64_t kInfoSize = 40;
constexpr int64_t kObjectMapTree = 48;
// Object-map leaf record: key (id, xid), value (flags, size, address).
constexpr int64_t kMapKeySize = 16, kMapValueSize = 16;

}  // namespace

TAPFS* APFS = nullptr;

uint8_t TAPFS::GetStorageTypes(uint16_t f) {
  uint8_t s = 0;
  if (f & 0x8000) s = stEphemeral;
  else if (f & 0x4000) s = stPhysical;
  else s = stVirtual;
  if (f & 0x2000) s |= stNoHeader;
  if (f & 0x1000) s |= stEncrypted;
  if (f & 0x0800) s |= stNonPersistent;
  return s;
}

void TAPFS::ReadObjectHeader(TBytesView b, int64_t o, TObjectHeader& h) {
  h.ObjectID = static_cast<int64_t>(b.LE64(o + kObjID));
  h.TransactionID = static_cast<int64_t>(b.LE64(o + kObjXID));
  h.ObjectType = static_cast<uint8_t>(b.LE16(o + kObjType));
  h.Storage = GetStorageTypes(b.LE16(o + kObjFlags));
  h.ObjectSubtype = static_cast<uint8_t>(b.LE16(o + kObjSubtype));
}

void TAPFS::ReadBtreeNodeHeader(TBytesView b, int64_t o, TNodeHeader& h) {
  // o is the node start + 32.
  const uint16_t f = b.LE16(o + kNodeFlags - 32);
  h.Flags = static_cast<uint8_t>((f & 1 ? nfRoot : 0) | (f & 2 ? nfLeaf : 0) | (f & 4 ? nfFixed : 0) |
                                 (f & 0x8000 ? nfNoHeader : 0));
  h.Level = b.LE16(o + kNodeLevel - 32);
  h.KeyCount = b.LE32(o + kNodeKeys - 32);
  h.TableOffset = b.LE16(o + kNodeTableOffset - 32);
  h.TableLength = b.LE16(o + kNodeTableLength - 32);
}

void TAPFS::ReadBtreeInfo(TBytesView b, int64_t o, TBtreeInfo& i) {
  i.Flags = static_cast<uint8_t>(b.LE32(o) & 0x7E);
  i.KeySize = b.LE32(o + 8);
  i.ValueSize = b.LE32(o + 12);
}

void TAPFS::ReadNodeTOC(TBytesView b, int64_t o, TBtreeTOCElements& toc, const TBtreeInfo& info,
                        const TNodeHeader& h) {
  toc.clear();
  const bool fixed = h.Flags & nfFixed;
  const int64_t entry = fixed ? 4 : 8;
  // The table's own length bounds the count: a key count of four billion
  // must not become four billion entries.
  for (int64_t i = 0; i < h.KeyCount; ++i) {
    if ((i + 1) * entry > h.TableLength || !b.Contains(o + i * entry, entry)) break;
    const int64_t at = o + i * entry;
    TBtreeTOCElement e;
    if (fixed) {
      e.KeyOffset = b.LE16(at);
      e.ValOffset = b.LE16(at + 2);
      e.KeyLength = info.KeySize;
      // Index nodes of a fixed-size tree hold child identifiers, not values
      // of the tree's value size.
      e.ValLength = h.Level > 0 ? 8 : info.ValueSize;
    } else {
      e.KeyOffset = b.LE16(at);
      e.KeyLength = b.LE16(at + 2);
      e.ValOffset = b.LE16(at + 4);
      e.ValLength = b.LE16(at + 6);
    }
    toc.push_back(e);
  }
}

bool TAPFS::DecodeNode(TBytesView b, TBtreeInfo& info, TNode& n) {
  n.Records.clear();
  ReadObjectHeader(b, 0, n.Object);
  if (n.Object.ObjectType != 2 && n.Object.ObjectType != 3) return false;
  ReadBtreeNodeHeader(b, 32, n.Header);
  const int64_t size = static_cast<int64_t>(b.Size);
  int64_t valueEnd = size;
  if (n.Header.Flags & nfRoot) {
    if (size < kNodeHeaderEnd + kInfoSize) return false;
    valueEnd = size - kInfoSize;
    ReadBtreeInfo(b, valueEnd, info);
  }
  const int64_t tocStart = kNodeHeaderEnd + n.Header.TableOffset;
  const int64_t keyStart = tocStart + n.Header.TableLength;
  if (keyStart > valueEnd) return false;
  TBtreeTOCElements toc;
  ReadNodeTOC(b, tocStart, toc, info, n.Header);
  n.Records.reserve(toc.size());
  for (const TBtreeTOCElement& e : toc) {
    // Keys lie in the key area, values count back from the value area's
    // end; an entry reaching outside either (a deleted record's 0xFFFF
    // offset among them) is left out.
    const int64_t key = keyStart + e.KeyOffset;
    const int64_t value = valueEnd - e.ValOffset;
    if (key + e.KeyLength > valueEnd || value < keyStart || value + e.ValLength > valueEnd) continue;
    n.Records.push_back({key, e.KeyLength, value, e.ValLength});
  }
  return true;
}

int64_t TAPFS::BlockToSector(const TDriveInfo* d, int64_t ABlock) {
  if (!d || d->BytesPerSector <= 0 || ABlock < 0) return 0;
  const int64_t bytes = MulClamp(ABlock, d->APFSInfo.BlockSize);
  if (bytes >= INT64_MAX / 2) return 0;
  return bytes / d->BytesPerSector;
}

bool TAPFS::ReadBlock(PDriveInfo d, int64_t ABlock, std::vector<uint8_t>& buf) {
  buf.clear();
  if (!d || !General || d->BytesPerSector <= 0) return false;
  const uint32_t bs = d->APFSInfo.BlockSize;
  if (bs == 0 || bs > kMaxBlockSize || bs % d->BytesPerSector || ABlock < 0) return false;
  if (ABlock > 0 && BlockToSector(d, ABlock) == 0) return false;
  const int64_t sector = BlockToSector(d, ABlock);
  const int64_t count = bs / d->BytesPerSector;
  // A block past the end of a drive whose size is known is not there.
  if (d->SectorsCount > 0 && sector + count > d->SectorsCount) return false;
  if (!SetByteArrayLength(buf, bs)) return false;
  return General->ReadSectors(d, d->FirstSector + sector, count, buf.data()) > 0;
}

int64_t TAPFS::GetObjectMapTree(PDriveInfo d, int64_t AMapBlock) {
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, AMapBlock, buf)) return -1;
  TObjectHeader h;
  ReadObjectHeader(buf, 0, h);
  if (h.ObjectType != 11) return -1;
  return static_cast<int64_t>(TBytesView(buf).LE64(kObjectMapTree));
}

void TAPFS::ReadObjectMapNode(PDriveInfo d, int ALevelBound, TMap& AMap, TBtreeInfo& info, int64_t ABlock) {
  if (CheckAnalysedBlock(true, ABlock)) return;
  std::vector<uint8_t> buf;
  if (!ReadBlock(d, ABlock, buf)) return;
  TNode n;
  if (!DecodeNode(buf, info, n) || n.Header.Level >= ALevelBound) return;
  const TBytesView b(buf);
  for (const TNodeRecord& r : n.Records) {
    ApplicationProcessMessages(false);
    if (n.Header.Level > 0) {
      if (r.ValueLength < 8) continue;
      ReadObjectMapNode(d, n.Header.Level, AMap, info, static_cast<int64_t>(b.LE64(r.Value)));
    } else {
      if (r.KeyLength < kMapKeySize || r.ValueLength < kMapValueSize) continue;
      TMapElement e;
      e.ObjectID = static_cast<int64_t>(b.LE64(r.Key));
      e.TransactionID = static_cast<int64_t>(b.LE64(r.Key + 8));
      e.Size = b.LE32(r.Value + 4);
      e.Address = static_cast<int64_t>(b.LE64(r.Value + 8));
      AMap.push_back(e);
    }
  }
}

void TAPFS::ReadObjectMap(PDriveInfo d, TMap& AMap, int64_t AMapBlock) {
  AMap.clear();
  const int64_t root = GetObjectMapTree(d, AMapBlock);
  if (!d || root < 0 || (d->APFSInfo.TotalBlockCount > 0 && root >= d->APFSInfo.TotalBlockCount)) return;
  TBtreeInfo info;
  ReadObjectMapNode(d, kLevelBound, AMap, info, root);
  // A sound tree yields its records sorted already; a damaged one must not
  // break the halving searches that look identifiers up.
  std::stable_sort(AMap.begin(), AMap.end(), [](const TMapElement& a, const TMapElement& b) {
    return a.ObjectID != b.ObjectID ? a.ObjectID < b.ObjectID : a.TransactionID < b.TransactionID;
  });
}

void TAPFS::GetObjectVersions(const TMap& AMap, int64_t AObjectID, TMap& AVersions) {
  AVersions.clear();
  auto it = std::lower_bound(AMap.begin(), AMap.end(), AObjectID,
                             [](const TMapElement& e, int64_t id) { return e.ObjectID < id; });
  for (; it != AMap.end() && it->ObjectID == AObjectID; ++it) AVersions.push_back(*it);
}

bool TAPFS::CheckAnalysedBlock(bool AAdd, int64_t ABlock) {
  if (FAnalysedBlocks.empty()) return false;
  std::vector<int64_t>& l = FAnalysedBlocks.back();
  auto it = std::lower_bound(l.begin(), l.end(), ABlock);
  if (it != l.end() && *it == ABlock) return true;
  if (AAdd) l.insert(it, ABlock);
  return false;
}
