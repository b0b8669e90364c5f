// The ReFS reader over arbitrary volume bytes: description, analysis (with
// the lost-page scan), stream lists and data reads must stay inside their
// buffers, end, and never allocate without bound. The input is the start of
// a volume of 4096 sectors; the rest reads as zeros.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filesystems/windows/refs/e_uReFS.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzEngine e("refs", data, size, 4096);
  TReFS& refs = e.services.refs();
  const int32_t d = e.drive;
  // The older generation's strict page test applies in a full analysis only.
  AnalyseSettings.FullAnalyse = size > 0 && (data[0] & 1);
  refs.AnalyseSystem(d);
  // The partition search's page scan over the same bytes as one block.
  refs.PartRecDoBeforeAnalyse();
  refs.PartRecAnalyseSectors(TBytesView(data, size), d, 0);
  refs.PartRecDoAfterAnalyse(d);
  AnalyseSettings.FullAnalyse = false;
  std::vector<uint8_t> out;
  TADSDynArray ads;
  TFileFragments frags;
  for (int64_t i = 0; i < e.files.Count() && i < 64; ++i) {
    const TFile& file = e.files.List[static_cast<size_t>(i)];
    refs.GetFileData(e.drives.Get(d), out, file, 0, 65536, -1, 0);
    if (out.size() > 65536) __builtin_trap();
    refs.FillADS(file, ads);
    for (size_t k = 0; k < ads.size() && k < 8; ++k) {
      refs.GetFileData(e.drives.Get(d), out, file, 100, 4096, static_cast<int32_t>(k), 0);
      if (out.size() > 4096) __builtin_trap();
    }
    refs.GetSizeOnDisk(file);
    refs.GetFileFragments(file, frags);
  }
  return 0;
}
