#pragma once
// FAT images made by tests/fixtures/make_fat.sh with mkfs.vfat and mtools,
// cached in the build tree, and the engine services a FAT test needs.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uSignatures.h"
#include "filesystems/windows/fat/e_uFAT.h"

namespace testkit {

struct TManifestLine {
  char State = 'L';
  int64_t Size = 0;
  std::string Sha256;
  std::string Path;
  int64_t MTime = 0;
};

// Makes (or reuses) the image of a FAT variant; returns its path.
std::string FatImage(int bits, int sectorSize);
std::vector<TManifestLine> FatManifest(int bits, int sectorSize);

// The engine's services for one test, pointed at by the globals.
struct TEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  TFAT& fat = services.fat();
  TFileSignatures& signatures = services.signatures();
  TEngine();
  ~TEngine();
  // The image as one volume, FAT recognised on it; -1 when not FAT.
  int32_t AddImage(const std::string& path);
  // Folder path and name of a found entry ("dir/sub/name").
  std::string PathOf(const TFile& f) const;
  // The whole file as GetFileData returns it, read in 128 KiB pieces.
  std::vector<uint8_t> ReadAll(TFile& f);
};

}  // namespace testkit
