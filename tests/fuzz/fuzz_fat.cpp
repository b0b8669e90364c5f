// libFuzzer target of the FAT reader: the input is a volume image, read
// through the virtual-disk seam; it is recognised, analysed, listed and every
// found file's first bytes are read back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "filesystems/windows/fat/e_uFAT.h"
#include "tests/support/memory_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TFAT& fat = services.fat();
  AnalyseRunning = true;
  RecoveryRunning = true;

  general.CompositeReaders.VM = testkit::MemoryDisk(data, size, testkit::TPastEnd::Short);
  TDriveInfo d;
  d.Drive = "fuzz";
  d.SectorsCount = std::max<int64_t>(1, static_cast<int64_t>(size) / 512);
  d.DriveTypes.Include(dtVM);
  const int32_t n = drives.Add(d);
  if (fat.RecogniseVolume(drives.Get(n))) {
    general.AnalyseSystem(n);
    std::vector<uint8_t> out;
    for (size_t i = 0; i < files.List.size() && i < 2000; ++i) {
      TFile f = files.List[i];
      general.GetFileData(out, f, 0, 65536);
      general.GetFileData(out, f, f.FileInfo.aSize / 2, 4096);
    }
    TFileArray listed;
    general.GetFiles(drives.Get(n), listed, true, nullptr);
  }
  return 0;
}
