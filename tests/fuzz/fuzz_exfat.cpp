// The exFAT reader over an arbitrary image: recognise, analyse, read every file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "filesystems/windows/exfat/e_uexFAT.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/qm-fuzz-exfat-" + std::to_string(getpid()) + ".img";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  TDrives drives;
  TGeneral general;
  TFiles files;
  TexFAT reader;
  Drives = &drives;
  General = &general;
  Files = &files;
  AnalyseRunning = true;
  TDriveInfo d;
  d.Drive = path;
  d.BytesPerSector = 512;
  d.SectorsCount = static_cast<int64_t>(size) / 512;
  const int32_t n = drives.Add(d);
  reader.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < files.Count() && i < 200; ++i) {
    const TFile& file = files.List[i];
    if (!file.FileInfo.blnFolder) {
      reader.GetFileData(drives.Get(n), out, file, 0, 1 << 20, 0);
      reader.GetSizeOnDisk(file);
      TFileFragments frags;
      reader.GetFileFragments(file, frags);
    }
  }
  Drives = nullptr;
  General = nullptr;
  Files = nullptr;
  return 0;
}
