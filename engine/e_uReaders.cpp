#include "engine/e_uReaders.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

TReaderTable::TReaderTable() {
  for (TFileSystem f : {fsAPFS, fsHFS, fsXFS, fsBtrfs, fsReiserFS, fsUFS1, fsVMFS}) FillHeaderOnlySlot(*this, f);
}

void TReaderTable::SetFamily(TFileSystem f, const TFileSystemReader& AReader) {
  const TFileSystem family = FileSystemFacts(f).Family;
  for (size_t i = 1; i < FILE_SYSTEM_COUNT; ++i)
    if (FileSystemFacts(static_cast<TFileSystem>(i)).Family == family) FSlots[i] = AReader;
}

void TReaderTable::Clear(TFileSystem f) {
  SetFamily(f, TFileSystemReader{});
  FillHeaderOnlySlot(*this, f);
}

const std::vector<TFileSystem>& TReaderTable::RecognitionOrder() {
  static const std::vector<TFileSystem> order = [] {
    // The stronger magic numbers first; file systems added later join
    // before FAT.
    std::vector<TFileSystem> o = {fsAPFS, fsHFS, fsExt2, fsXFS, fsBtrfs, fsReiserFS, fsUFS1, fsVMFS,
                                  fsReFS, fsExFAT, fsNTFS};
    for (size_t i = 1; i < FILE_SYSTEM_COUNT; ++i) {
      const TFileSystem f = static_cast<TFileSystem>(i);
      if (FileSystemFacts(f).Family != f || FileSystemFacts(f).Family == fsFAT12) continue;
      if (std::find(o.begin(), o.end(), f) == o.end()) o.push_back(f);
    }
    o.push_back(fsFAT12);
    return o;
  }();
  return order;
}

// ---------------------------------------------------------------- header-only file systems

namespace {

bool Magic(TBytesView v, int64_t off, const char* text) {
  const size_t n = std::strlen(text);
  return v.Contains(off, static_cast<int64_t>(n)) && std::memcmp(v.Data + off, text, n) == 0;
}

bool LooksLikeAPFS(TBytesView v, int64_t o) { return Magic(v, o + 32, "NXSB"); }

// The HFS+ volume header lies 1024 bytes into the volume.
bool LooksLikeHFS(TBytesView v, int64_t o) {
  const uint16_t sig = v.BE16(o + 1024);
  const uint16_t version = v.BE16(o + 1026);
  return (sig == 0x482B && version == 4) || (sig == 0x4858 && version == 5);
}

bool LooksLikeXFS(TBytesView v, int64_t o) { return Magic(v, o, "XFSB"); }
bool LooksLikeBtrfs(TBytesView v, int64_t o) { return Magic(v, o + 64, "_BHRfS_M"); }
bool LooksLikeReiserFS(TBytesView v, int64_t o) {
  return Magic(v, o + 52, "ReIsErFs") || Magic(v, o + 52, "ReIsEr2Fs") || Magic(v, o + 52, "ReIsEr3Fs");
}
bool LooksLikeUFS1(TBytesView v, int64_t o) {
  return v.LE32(o + 1372) == 0x00011954 || v.BE32(o + 1372) == 0x00011954;
}
bool LooksLikeUFS2(TBytesView v, int64_t o) {
  return v.LE32(o + 1372) == 0x19540119 || v.BE32(o + 1372) == 0x19540119;
}
bool LooksLikeVMFS(TBytesView v, int64_t o) { return v.LE32(o) == 0xC001D00D; }

// A header that lies this far into the volume is looked for there only when
// the buffer starts at the volume's first sector.
int64_t At(int64_t o, bool whole, int64_t offset) { return whole ? o + offset : o; }

template <typename TField>
void BlockSlots(TFileSystemReader& r, TField field) {
  r.GetSectorsPerCluster = [field](const TDriveInfo& d, int64_t bps) {
    return bps > 0 ? static_cast<int64_t>(field(d)) / bps : 0;
  };
  r.SetSectorsPerCluster = [field](TDriveInfo& d, int64_t spc, int64_t bps) {
    auto& size = field(d);
    size = static_cast<std::remove_reference_t<decltype(size)>>(spc * bps);
  };
}

}  // namespace

void FillHeaderOnlySlot(TReaderTable& ATable, TFileSystem f) {
  TFileSystemReader r;
  switch (FileSystemFacts(f).Family) {
    case fsAPFS:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool) { return LooksLikeAPFS(v, o) ? fsAPFS : fsUnknown; };
      r.PartRec.HeaderAtStart = true;
      r.PartRec.DescribedByCandidate = true;
      BlockSlots(r, [](auto& d) -> auto& { return d.APFSInfo.BlockSize; });
      break;
    case fsHFS:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool) { return LooksLikeHFS(v, o) ? fsHFS : fsUnknown; };
      // The alternate header sits 1024 bytes before the end; the check looks
      // 1024 bytes past the position it is given.
      r.RecogniseCopy = [](TBytesView, TBytesView t, int32_t bps) {
        return LooksLikeHFS(t, 4LL * bps - 2048) ? fsHFS : fsUnknown;
      };
      BlockSlots(r, [](auto& d) -> auto& { return d.HFSInfo.BlockSize; });
      break;
    case fsXFS:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool) { return LooksLikeXFS(v, o) ? fsXFS : fsUnknown; };
      r.PartRec.HeaderAtStart = true;
      BlockSlots(r, [](auto& d) -> auto& { return d.XFSInfo.BlockSize; });
      break;
    case fsBtrfs:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool w) {
        return LooksLikeBtrfs(v, At(o, w, 65536)) ? fsBtrfs : fsUnknown;
      };
      break;
    case fsReiserFS:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool w) {
        return LooksLikeReiserFS(v, At(o, w, 65536)) ? fsReiserFS : fsUnknown;
      };
      BlockSlots(r, [](auto& d) -> auto& { return d.ReiserFSInfo.BlockSize; });
      break;
    case fsUFS1:
      r.MountPath = [](const TDriveInfo& d) { return d.UFSInfo.Path; };
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool w) {
        if (LooksLikeUFS1(v, At(o, w, 8192))) return fsUFS1;
        return LooksLikeUFS2(v, At(o, w, 65536)) ? fsUFS2 : fsUnknown;
      };
      r.PartRec.HeaderAtStart = true;
      BlockSlots(r, [](auto& d) -> auto& { return d.UFSInfo.BlockSize; });
      break;
    case fsVMFS:
      r.Recognise = [](TBytesView v, int64_t o, int32_t, bool) { return LooksLikeVMFS(v, o) ? fsVMFS : fsUnknown; };
      // A datastore keeps nothing at its start; its header is 1 MiB in.
      r.HeaderSector = [](const TDriveInfo&, int32_t bps) { return bps > 0 ? 1048576 / bps : 0; };
      break;
    default:
      return;
  }
  ATable.SetFamily(f, r);
}
