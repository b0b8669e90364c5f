#pragma once
// A fake /sys/block and /dev for the drive registry to enumerate, so that
// tests can attach and detach disks without hardware.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/e_uPartitionsInfo.h"
#include "tests/support/testkit.h"

namespace fake_devices_fs = std::filesystem;

// A fake /sys/block and /dev the drive registry enumerates: a disk of 64 MiB
// with one partition, its device files plain files.
struct FakeDevices {
  std::string root;
  bool own = false;
  FakeDevices() {
    // An unprivileged run may not write in the build tree, which root made:
    // it takes a folder of its own in the temporary folder and removes it.
    if (geteuid() == 0) {
      root = testkit::TempDir("fake-devices");
    } else {
      std::string tmpl = (fake_devices_fs::temp_directory_path() / "qm-fake-devices-XXXXXX").string();
      if (mkdtemp(tmpl.data())) root = tmpl;
      own = true;
    }
    fake_devices_fs::create_directories(root + "/sys/block");
    fake_devices_fs::create_directories(root + "/dev");
    fake_devices_fs::create_directories(root + "/udev");
    Write(root + "/mountinfo", "");
  }
  ~FakeDevices() {
    std::error_code ec;
    if (own && !root.empty()) fake_devices_fs::remove_all(root, ec);
  }
  static void Write(const std::string& path, const std::string& text) {
    fake_devices_fs::create_directories(fake_devices_fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // A disk whose model is empty reports none, as many card readers do. mark,
  // when given, is written at the start of the disk (another card in the same
  // reader differs there).
  void AddDisk(const std::string& name, const std::string& model = "Card", int64_t mib = 64,
               const std::string& mark = {}) {
    const std::string sys = root + "/sys/block/" + name;
    Write(sys + "/size", std::to_string((mib << 20) / 512) + "\n");
    Write(sys + "/removable", "1\n");
    // sda is 8:0, sdb 8:16, ...: each disk its own device number, as the
    // registry tells devices apart by it.
    const int minor = (name.back() - 'a') * 16;
    Write(sys + "/dev", "8:" + std::to_string(minor) + "\n");
    Write(sys + "/queue/logical_block_size", "512\n");
    if (!model.empty()) Write(sys + "/device/model", model + "\n");
    const std::string part = sys + "/" + name + "1";
    Write(part + "/partition", "1\n");
    Write(part + "/start", "2048\n");
    Write(part + "/size", "40960\n");
    Write(part + "/dev", "8:" + std::to_string(minor + 1) + "\n");
    Write(root + "/dev/" + name, mark);
    fake_devices_fs::resize_file(root + "/dev/" + name, static_cast<uintmax_t>(mib) << 20);
    Write(root + "/dev/" + name + "1", "");
  }
  // The disk is taken away: its sysfs folder and device files go, as the
  // kernel and udev remove them.
  void RemoveDisk(const std::string& name) {
    std::error_code ec;
    fake_devices_fs::remove_all(root + "/sys/block/" + name, ec);
    fake_devices_fs::remove(root + "/dev/" + name, ec);
    fake_devices_fs::remove(root + "/dev/" + name + "1", ec);
  }
  void Use(TPartitionsInfo& parts) const {
    parts.Linux.Roots.SysBlock = root + "/sys/block";
    parts.Linux.Roots.Dev = root + "/dev";
    parts.Linux.Roots.UdevData = root + "/udev";
    parts.Linux.Roots.MountInfo = root + "/mountinfo";
  }
};

