#pragma once
// Member disks held in memory for the metadata readers: each a physical
// disk of the registry, read through the virtual-disk seam, with every read
// (first sector and count) written down.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/raid/md_fixture.h"

class MemDisksTest : public MdServicesTest {
 protected:
  struct Read {
    int64_t sector, count;
  };
  void SetUp() override {
    MdServicesTest::SetUp();
    general.CompositeReaders.VM = [this](PDriveInfo info, int64_t first, int64_t count, void* buf) {
      const std::vector<uint8_t>& img = images[info->Drive];
      reads[info->Drive].push_back({first, count});
      std::memset(buf, 0, size_t(count * 512));
      if (first < 0 || first * 512 >= int64_t(img.size())) return 0;
      const int64_t n = std::min<int64_t>(count * 512, int64_t(img.size()) - first * 512);
      std::memcpy(buf, img.data() + first * 512, size_t(n));
      return int(count * 512);
    };
  }

  // A whole disk, with the partitions given (start, length, flags) as its
  // table lists them.
  int32_t AddDisk(const std::vector<uint8_t>& img, const TVolumes& volumes = {}) {
    const std::string name = "mem" + std::to_string(images.size());
    images[name] = img;
    TDriveInfo d;
    d.Drive = name;
    d.Caption = name;
    d.DriveTypes = {dtPhysical, dtVM};
    d.BytesPerSector = 512;
    d.SectorsCount = int64_t(img.size()) / 512;
    TPhysicalDrive p;
    p.Drive = name;
    p.BytesPerSector = 512;
    p.DiskSize = int64_t(img.size());
    p.Volumes = volumes;
    drives.FPhysicalDrives.push_back(p);
    return drives.Add(d);
  }
  static TVolume Partition(uint64_t start, uint64_t count, TPartitionTypes types) {
    TVolume v;
    v.StartingSector = start;
    v.SectorCount = count;
    v.PartitionType = types;
    return v;
  }
  void Reset() {
    images.clear();
    reads.clear();
    drives.Clear();
    drives.FPhysicalDrives.clear();
  }
  static void Put(std::vector<uint8_t>& img, int64_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(&img[size_t(at)], bytes.data(), bytes.size());
  }

  std::map<std::string, std::vector<uint8_t>> images;
  std::map<std::string, std::vector<Read>> reads;
};
