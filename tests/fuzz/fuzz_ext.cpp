// The ext reader over an arbitrary image: recognise, list as the RAID
// parameter search does, analyse (with the
// lost-directory scan and the journal pass), read every file; and the journal's
// descriptor parser and the partition search's sector scan over the bytes as
// they are.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "filesystems/unix/ext/e_uExtX.h"
#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzEngine e("ext", data, size);
  TExtX& extx = e.services.extx();
  const int32_t n = e.drive;
  TFiles& files = e.files;
  // The listing a RAID layout is scored by, without an analysis, with each
  // file's start read from the sector before it on.
  std::vector<uint8_t> out;
  TFileArray listed;
  int32_t starts = 0;
  extx.GetFiles(e.Drive(), listed, false, [&](PDriveInfo d, const TFileArray& got, bool& stop) {
    for (const TFile& f : got) extx.GetFileData(d, out, f, 0, 1024, -1);
    stop = ++starts >= 200;
  });
  extx.AnalyseSystem(n);
  for (int32_t i = 0; i < files.Count() && i < 200; ++i) {
    const TFile& file = files.List[i];
    if (!file.FileInfo.blnFolder) {
      extx.GetFileData(e.Drive(), out, file, 0, 1 << 20, 0);
      extx.GetSizeOnDisk(file);
    }
  }
  for (int v = 0; v < 8; ++v) {
    TExtXJournal j;
    j.JBD2_FEATURE_INCOMPAT_64BIT = v & 1;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V2 = v & 2;
    j.JBD2_FEATURE_INCOMPAT_CSUM_V3 = v & 4;
    std::vector<int64_t> pending;
    TExtX::ParseDescriptorBlock(j, TBytesView(data, size), pending);
  }
  extx.PartRecDoBeforeAnalyse();
  extx.PartRecAnalyseSectors(TBytesView(data, size), n, 0);
  extx.PartRecDoAfterAnalyse(n);
  return 0;
}
