#pragma once
// The photo volumes the RAID tests stripe into members, made once per build
// tree: 24 JPEG-shaped photos in /DCIM on FAT32 (mkfs.vfat and mcopy), ext4
// (mke2fs -d) or UFS2 (makefs).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "tests/support/testkit.h"

namespace raidsrc {

inline constexpr int64_t kVolumeMiB = 34;  // just above FAT32's smallest cluster count

// 24 small JPEG-shaped photos of varied sizes (SOI, a JFIF header, data,
// EOI) written to a new folder of this process, whose path is returned: the
// image is made once under the fixture lock, so parallel test programs never
// share a half-made one.
inline std::string WritePhotos(const std::string& AName) {
  const std::string dir = std::string(QM_FIXTURE_CACHE) + "/" + AName + "-photos-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir + "/DCIM");
  for (int i = 0; i < 24; ++i) {
    std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    const size_t body = 3000 + static_cast<size_t>(i) * 9173;
    for (size_t k = 0; k < body; ++k) jpg.push_back(static_cast<uint8_t>((k * 131 + i * 17) ^ (k >> 7)));
    jpg.push_back(0xFF);
    jpg.push_back(0xD9);
    testkit::WriteFile(dir + "/DCIM/IMG_" + std::to_string(1000 + i) + ".JPG", jpg.data(), jpg.size());
  }
  return dir;
}

// The FAT32 source image, made once per build tree with mkfs.vfat and mcopy.
inline const std::string& SourceImage() {
  static const std::string path = [] {
    const std::string dir = WritePhotos("raid_fat32");
    const std::string img = testkit::Fixture(
        "raid_fat32/source.img",
        "mkfs.vfat -F 32 -s 1 -n PHOTOS -C \"$OUT\" " + std::to_string(kVolumeMiB * 1024) +
            " >/dev/null && MTOOLS_SKIP_CHECK=1 mmd -i \"$OUT\" ::/DCIM && MTOOLS_SKIP_CHECK=1 mcopy -i \"$OUT\" '" +
            dir + "'/DCIM/*.JPG ::/DCIM/");
    std::filesystem::remove_all(dir);
    return img;
  }();
  return path;
}

// The same photos on an 8 MiB ext4 volume of 4 KiB blocks (mke2fs -d), or
// on an 8 MiB UFS2 volume (makefs): AKind "ext4" or "ufs2".
inline std::string PhotoVolumeImage(const std::string& AKind) {
  static std::map<std::string, std::string> made;
  if (const auto it = made.find(AKind); it != made.end()) return it->second;
  const std::string dir = WritePhotos("raid_" + AKind);
  const std::string make =
      AKind == "ext4" ? "E2FSPROGS_FAKE_TIME=1600000000 mke2fs -q -F -t ext4 -b 4096 -L PHOTOS -E root_owner=0:0 -d '" +
                            dir + "' \"$OUT\" 8M >/dev/null"
                      : "makefs -t ffs -o version=2 -s 8m -T 1600000000 \"$OUT\" '" + dir + "' >/dev/null";
  const std::string img = testkit::Fixture("raid_" + AKind + "/source.img", make);
  std::filesystem::remove_all(dir);
  return made[AKind] = img;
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
