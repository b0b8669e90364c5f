#pragma once
// The services the md tests run: a registry, the sector entry, partition
// tables, the RAID service, the autodetection and LVM, pointed at by the
// globals for the length of one test.
#include <gtest/gtest.h>

#include <memory>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

class MdServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Drives = &drives;
    General = &general;
    PartitionsInfo = &parts;
    raid = std::make_unique<TRaid>();
    Raid = raid.get();
    autodetect = std::make_unique<TRaidAutodetect>();
    RaidAutodetect = autodetect.get();
    lvm = std::make_unique<TLVM>();
    LVM = lvm.get();
  }
  void TearDown() override {
    LVM = nullptr;
    lvm.reset();
    RaidAutodetect = nullptr;
    autodetect.reset();
    Raid = nullptr;
    raid.reset();
    PartitionsInfo = nullptr;
    General = nullptr;
    Drives = nullptr;
  }

  // The drives the autodetection added, in order.
  std::vector<int32_t> Autodetected() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.Get(i)->ReceivedType == rtAutodetected) out.push_back(i);
    return out;
  }

  TDrives drives;
  TGeneral general;
  TPartitionsInfo parts;
  std::unique_ptr<TRaid> raid;
  std::unique_ptr<TRaidAutodetect> autodetect;
  std::unique_ptr<TLVM> lvm;
};
