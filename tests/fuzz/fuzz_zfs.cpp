// libFuzzer target of the ZFS object and dataset layers. The input is a
// list of 4 KiB records, each a 16-bit block number (little-endian) and
// 4096 bytes, written into a sparse 16 MiB member image read from memory,
// so a seed made from a generated pool keeps its labels, uberblocks and
// blocks where they belong. The reader analyses the volume (dataset tree of
// every uberblock, dnodes, ZAP objects, directory walk) and reads every
// found file back. The raw input is also taken as blocks addressed by their
// offset and walked as an object set without the pool layer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/special/zfs/e_uZFS.h"
#include "filesystems/special/zfs/zfs_datasets.h"
#include "filesystems/special/zfs/zfs_filedata.h"
#include "tests/support/memory_disk.h"

namespace {
constexpr size_t kImageSize = 16u << 20;
constexpr size_t kRecord = 2 + 4096;

// Blocks straight from the input: DVA 0's offset in 512-byte units, the
// physical size as the pointer gives it, cut at the input's end.
zfs::TBlockIO RawIO(const uint8_t* data, size_t size) {
  zfs::TBlockIO io;
  io.ParseBlkPtr = [](TBytesView buf, int64_t pos, TByteOrder order, TZFSBlkPtr& out) {
    if (!buf.Contains(pos, 128)) return false;
    TZFS::ParseBlkPtr(buf, pos, out, order);
    return true;
  };
  io.ReadBlock = [data, size](const TZFSBlkPtr& bp, int copy, std::vector<uint8_t>& out) {
    out.clear();
    if (bp.IsEmbeded) {
      out = bp.EmbededData;
      return true;
    }
    if (copy < 0 || copy > 2) return false;
    const uint64_t at = static_cast<uint64_t>(bp.DVA[static_cast<size_t>(copy)].Offset) % (size + 1);
    const uint64_t n = std::min<uint64_t>((static_cast<uint64_t>(bp.LSize) + 1) * 512, size - at);
    out.assign(data + at, data + at + n);
    return !out.empty();
  };
  return io;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The object layer alone, over the raw input.
  {
    zfs::TBlockIO io = RawIO(data, size);
    TBytesView v(data, size);
    zfs::TDnode dn;
    zfs::ParseDnode(io, v, 0, dn, boLittleEndian);
    zfs::TZapItems items;
    zfs::ReadZap(io, dn.BlkPtrs, items, dn.BonusByteOrder, TBytesView(dn.Bonus));
    TZFSBlkPtr root;
    if (size >= 128) TZFS::ParseBlkPtr(v, 0, root, boLittleEndian);
    TZFSInfo info;
    zfs::TListingSink sink;
    std::vector<TFileInfo> found;
    sink.Add = [&found](const TFileInfo& fi, int64_t) {
      found.push_back(fi);
      return static_cast<int32_t>(found.size() - 1);
    };
    sink.Get = [&found](int32_t n) { return n >= 0 && n < static_cast<int32_t>(found.size()) ? &found[n] : nullptr; };
    zfs::AnalyseDataSets(io, {root}, info, sink, false);
    zfs::TFileData fd;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < found.size() && i < 200; ++i) {
      const TFileInfo& f = found[i];
      const uint64_t idx = zfs::FirstClusterIndex(f.FirstCluster);
      if (f.blnFolder || idx >= info.DataSets.size()) continue;
      if (!fd.Prepare(io, 1, f.FirstCluster, info.DataSets[idx].BlkPtrs, zfs::FirstClusterObject(f.FirstCluster)))
        continue;
      const int64_t asked = std::min<int64_t>(f.aSize, 1 << 20);
      fd.Read(io, f.aSize, 0, asked, out);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      fd.SizeOnDisk();
      TFileFragments fr;
      fd.Fragments(f.aSize, 512, fr);
    }
  }

  // The whole reader over a member image.
  static std::vector<uint8_t> image;
  image.assign(kImageSize, 0);
  for (size_t at = 0; at + kRecord <= size; at += kRecord) {
    const size_t block = static_cast<size_t>(data[at] | (data[at + 1] << 8));
    if ((block + 1) * 4096 <= kImageSize) std::memcpy(image.data() + block * 4096, data + at + 2, 4096);
  }
  TDrives drives;
  TGeneral general;
  TFiles files;
  Drives = &drives;
  General = &general;
  Files = &files;
  AnalyseRunning = true;
  {
    TZFS zfsReader;
    ZFS = &zfsReader;
    zfsReader.FillReaderSlot(drives);
    const int32_t n = testkit::AddMemoryDrive(drives, general, image.data(), image.size());
    drives.Get(n)->FileSystem = fsZFS;
    TFileSystemReader& r = drives.Readers[fsZFS];
    r.AnalyseSystem(n);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < files.List.size() && i < 200; ++i) {
      TFile f = files.List[i];
      if (f.FileInfo.blnFolder) continue;
      const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 20);
      r.GetFileData(drives.Get(n), out, f, 0, asked, 0);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      r.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize / 2, 4096, 0);
      if (out.size() > 4096) __builtin_trap();
      r.GetSizeOnDisk(f);
    }
    TFileArray listed;
    r.GetFiles(drives.Get(n), listed, false, nullptr);
    ZFS = nullptr;
  }
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  return 0;
}
