// libFuzzer target of the video-recorder reader: the input is a disk image
// read through the virtual-disk seam. Its master sector is recognised and
// the disk analysed, every recording's bytes are read back, the listing for
// other callers is made, and the partition-search hooks run over the whole
// input as a full analysis offers it (master sectors, index pages, the
// geometry an index alone gives).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uServices.h"
#include "filesystems/special/hikvision/e_uHikvisionFS.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TEngineServices services;
  TDrives& drives = services.drives();
  THikvisionFS& hik = services.hikvision();
  AnalyseRunning = true;
  const int32_t n = testkit::AddMemoryDrive(drives, services.general(), data, size, {dtVM, dtVolume});
  if (THikvisionFS::IsPartition(TBytesView(data, size), 512)) {
    drives.Get(n)->FileSystem = fsHikvisionFS;
    hik.AnalyseSystem(n);
    std::vector<uint8_t> out;
    TFiles& files = services.files();
    for (size_t i = 0; i < files.List.size() && i < 200; ++i) {
      const TFile f = files.List[i];
      if (f.FileInfo.blnFolder) continue;
      const int64_t asked = std::min<int64_t>(f.FileInfo.aSize, 1 << 16);
      hik.GetFileData(drives.Get(n), out, f, 0, asked, 0);
      if (static_cast<int64_t>(out.size()) > asked) __builtin_trap();
      hik.GetFileData(drives.Get(n), out, f, f.FileInfo.aSize - 100, 4096, 0);
      if (out.size() > 100) __builtin_trap();
      hik.GetSizeOnDisk(f);
    }
    TFileArray listed;
    hik.GetFiles(drives.Get(n), listed, false, nullptr);
  }
  // The search's view: chunks of 256 sectors, the master sector checks and
  // the index pages of each.
  drives.PartRecClearInfo(n);
  hik.PartRecDoBeforeAnalyse();
  constexpr size_t chunk = 256 * 512;
  for (size_t at = 0; at < size; at += chunk) {
    std::vector<uint8_t> buf(chunk, 0);
    std::copy(data + at, data + std::min(size, at + chunk), buf.begin());
    hik.PartRecAnalyseSectors(TBytesView(buf), n, static_cast<int64_t>(at / 512));
  }
  hik.PartRecDoAfterAnalyse(n);
  AnalyseRunning = false;
  return 0;
}
