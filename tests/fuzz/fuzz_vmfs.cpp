// libFuzzer target of the VMFS reader. A datastore is tens of MiB long but
// holds little, so the input is a list of pieces: a 4-byte little-endian
// disk offset, a 4-byte length and that many bytes, laid on a 64 MiB disk
// of zeros read through the virtual-disk seam. The volume header is
// recognised, the drive analysed (tree walk, sub-block scan, lost folders
// and descriptors), every found file's bytes read back in pieces and its
// size on disk asked, the listing for other callers made and the layout
// report filled.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/special/vmfs/e_uVMFS.h"
#include "tests/support/memory_disk.h"

namespace {
constexpr size_t kDisk = 64u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> disk(kDisk);
  std::fill(disk.begin(), disk.end(), 0);
  for (size_t at = 0; at + 8 <= size;) {
    uint32_t off, len;
    std::memcpy(&off, data + at, 4);
    std::memcpy(&len, data + at + 4, 4);
    at += 8;
    const size_t n = std::min<size_t>(len, size - at);
    if (off < kDisk) std::memcpy(disk.data() + off, data + at, std::min<size_t>(n, kDisk - off));
    at += n;
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TVMFS& vmfs = services.vmfs();
  AnalyseRunning = true;
  const int32_t n = testkit::AddMemoryDrive(drives, services.general(), disk.data(), disk.size(), {dtVM, dtVolume});
  PDriveInfo d = drives.Get(n);
  d->FileSystem = fsVMFS;
  vmfs.IsPartition(TBytesView(disk.data() + (1 << 20), 8192), 0);
  TFiles& files = services.files();
  files.DoBeforeAnalyse(n);
  vmfs.AnalyseSystem(n);
  std::vector<uint8_t> out;
  // The folders for parent numbers no entry stands for are named by the
  // reader from whatever extents the records gave.
  files.DoAfterAnalyse(n, false);
  files.UpdateLanguage();
  for (size_t i = 0; i < files.List.size() && i < 200; ++i) {
    const TFile f = files.List[i];
    if (f.FileInfo.blnFolder) continue;
    const int64_t fileSize = f.FileInfo.aSize;
    for (int64_t start : {int64_t{0}, fileSize / 2, fileSize - 100}) {
      const int64_t asked = 1 << 16;
      vmfs.GetFileData(d, out, f, start, asked, 0);
      // Exactly the bytes asked for that the file has, never more.
      const int64_t want = start < 0 || start >= fileSize ? 0 : std::min(asked, fileSize - start);
      if (static_cast<int64_t>(out.size()) > want) __builtin_trap();
    }
    vmfs.GetSizeOnDisk(f);
    TFileFragments frags;
    vmfs.GetFileFragments(f, frags);
  }
  TFileArray listed;
  vmfs.GetFiles(d, listed, false, nullptr);
  TVMFSStructure layout;
  vmfs.FillStructure(d, layout);
  AnalyseRunning = false;
  return 0;
}
