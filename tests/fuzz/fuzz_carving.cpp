// The carving pass over arbitrary sectors: it must stay inside the buffer.
#include <cstdint>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"

// Feeds the input to the carver one 512-byte sector at a time, between the before and after calls
// that frame the pass over one registered drive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TEngineServices services;
  TDrives& drives = services.drives();
  AnalyseRunning = true;
  TDriveInfo d;
  d.Drive = "/nonexistent-fuzz-drive";
  d.BytesPerSector = 512;
  d.SectorsCount = 1 << 20;
  const int32_t n = drives.Add(d);
  TAllFS& carver = services.carver();
  carver.DoBeforeDeepAnalyse(n);
  std::vector<uint8_t> buf(data, data + size);
  // Zeros fill the last sector, so a short tail is scanned too: 1000 bytes become 1024, passed as
  // sectors 1 and 2.
  buf.resize((size + 511) / 512 * 512);
  int64_t sector = 1;
  for (size_t at = 0; at + 512 <= buf.size(); at += 512) carver.DeepAnalyseSystem(buf, static_cast<int64_t>(at), sector++);
  carver.DoAfterDeepAnalyse(n, sector - 1);
  return 0;
}
