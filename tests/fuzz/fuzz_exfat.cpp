// The exFAT reader over an arbitrary image: recognise, analyse, read every file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/windows/exfat/e_uexFAT.h"
#include "tests/fuzz/fuzz_engine.h"

// Analyses the image that the engine wrote to disk, then takes the files among the first 200
// listed entries and asks for their data, size on disk and fragments.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzEngine e("exfat", data, size);
  TexFAT& reader = e.services.exfat();
  const int32_t n = e.drive;
  TFiles& files = e.files;
  reader.AnalyseSystem(n);
  std::vector<uint8_t> out;
  for (int32_t i = 0; i < files.Count() && i < 200; ++i) {
    const TFile& file = files.List[i];
    if (!file.FileInfo.blnFolder) {
      // The request is a fixed 1 MiB, whatever size the entry claims.
      reader.GetFileData(e.Drive(), out, file, 0, 1 << 20, 0);
      reader.GetSizeOnDisk(file);
      TFileFragments frags;
      reader.GetFileFragments(file, frags);
    }
  }
  return 0;
}
