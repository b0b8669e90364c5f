#pragma once
// The FAT32 photo volume the RAID tests stripe into members: made once per
// build tree with mkfs.vfat and mcopy, 24 JPEG-shaped photos in /DCIM.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/support/testkit.h"

namespace raidsrc {

inline constexpr int64_t kVolumeMiB = 34;  // just above FAT32's smallest cluster count

// The FAT32 source image, made once per build tree with mkfs.vfat and mcopy.
inline const std::string& SourceImage() {
  static const std::string path = [] {
    // The photos go to a folder of this process; the image is made once under
    // the fixture lock, so parallel test programs never share a half-made one.
    const std::string dir = std::string(QM_FIXTURE_CACHE) + "/raid_fat32-photos-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // Small JPEG-shaped photos of varied sizes: SOI, a JFIF header, data, EOI.
    for (int i = 0; i < 24; ++i) {
      std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
      const size_t body = 3000 + static_cast<size_t>(i) * 9173;
      for (size_t k = 0; k < body; ++k) jpg.push_back(static_cast<uint8_t>((k * 131 + i * 17) ^ (k >> 7)));
      jpg.push_back(0xFF);
      jpg.push_back(0xD9);
      testkit::WriteFile(dir + "/IMG_" + std::to_string(1000 + i) + ".JPG", jpg.data(), jpg.size());
    }
    const std::string img = testkit::Fixture(
        "raid_fat32/source.img",
        "mkfs.vfat -F 32 -s 1 -n PHOTOS -C \"$OUT\" " + std::to_string(kVolumeMiB * 1024) +
            " >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i \"$OUT\" ::/DCIM && MTOOLS_SKIP_CHECK=1 mcopy -i \"$OUT\" '" +
            dir + "'/*.JPG ::/DCIM/");
    std::filesystem::remove_all(dir);
    return img;
  }();
  return path;
}

// The SHA-256 of the first ABytes of a drive, read in 256-sector pieces of
// 512 bytes as a volume on it would be; "short read at S" where a piece
// comes back short.
inline std::string DriveSha256(TGeneral& AGeneral, PDriveInfo ADrive, int64_t ABytes) {
  std::vector<uint8_t> out(static_cast<size_t>(ABytes));
  const int64_t sectors = ABytes / 512;
  for (int64_t s = 0; s < sectors; s += 256) {
    const int64_t n = std::min<int64_t>(256, sectors - s);
    if (AGeneral.ReadSectors(ADrive, s, n, &out[static_cast<size_t>(s * 512)]) != n * 512)
      return "short read at " + std::to_string(s);
  }
  return testkit::Sha256(out.data(), out.size());
}

}  // namespace raidsrc
