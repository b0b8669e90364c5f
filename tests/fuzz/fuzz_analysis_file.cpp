// Analysis files from the input: the bytes are walked as drive and file
// entries straight from memory, then loaded as a file into a registry that
// holds one mounted image and one disk with a sub-drive (so drives are both
// replaced and added), and what loaded whole is saved again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uServices.h"
#include "output/analysis/entries.h"
#include "output/uSaveAnalysisInfo.h"
#include "tests/fuzz/fuzz_engine.h"

namespace {

std::string TempPath(const char* what) { return FuzzTempDir() + "/analysis" + what; }

void WalkInMemory(const uint8_t* data, size_t size) {
  using namespace analysis;
  TValueReader r(data, size);
  analysis::TThumbnailCodec codec;
  codec.Decode = [](const uint8_t*, size_t n) -> std::shared_ptr<void> {
    return n > 4 ? std::make_shared<int>(1) : nullptr;
  };
  // Signature, version and thumbnails flag; then what the entries hold.
  if (!r.Skip(sizeof kSignature + 2)) return;
  const auto extensions = static_cast<uint8_t>(r.Int(1));
  const bool withDataGone = (extensions & kHoldsDataGone) != 0;
  const bool wholePaths = (extensions & kHoldsWholeDrivePaths) != 0;
  const bool olderGeometry = (extensions & kHoldsOlderGeometry) != 0;
  const bool guessedStarts = (extensions & kHoldsGuessedStarts) != 0;
  if (!r.Skip(kReservedBytes - 1 + sizeof kSectionMarker)) return;
  const int64_t drives = r.Int(4);
  for (int64_t i = 0; i < drives && r.Ok(); ++i) {
    TDriveInfo d;
    TDrives::ClearInfo(d);
    int32_t n = 0;
    TOlderOf older;
    if (!ReadDriveEntry(r, n, d, wholePaths, olderGeometry ? &older : nullptr, guessedStarts)) return;
  }
  if (!r.Skip(4)) return;
  const int64_t files = r.Int(4);
  for (int64_t i = 0; i < files && r.Ok(); ++i) {
    TFile f;
    TFiles::ClearInfo(f.FileInfo, 0);
    if (!ReadFileEntry(r, f, codec, withDataGone)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WalkInMemory(data, size);

  const std::string in = TempPath("-in.dai");
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TDriveInfo image;
  TDrives::ClearInfo(image);
  image.Caption = image.VolumeName = "card";
  image.DriveTypes = {dtMounted, dtVolume};
  image.SectorsCount = image.DefaultSectorsCount = 2048;
  drives.Add(image);
  TDriveInfo disk = image;
  disk.Caption = disk.VolumeName = "disk";
  disk.DriveTypes = {dtPhysical};
  disk.SubDrives = {2};
  drives.Add(disk);
  TDriveInfo part = image;
  part.IsSubDrive = true;
  drives.Add(part);

  TSaveAnalysisInfo info;
  // Saving syncs its file, which would dominate every run: only what loaded
  // whole is written again.
  if (info.Load(in, false)) info.Save(TempPath("-out.dai"), false);
  AnalyseSettings.FullAnalyse = false;
  return 0;
}
