#pragma once
// The services the md tests run (the whole engine service set: registry,
// sector entry, partition tables, readers, RAID service, autodetection and
// LVM), pointed at by the globals for the length of one test.
#include <gtest/gtest.h>

#include <memory>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uServices.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

class MdServicesTest : public ::testing::Test {
 protected:
  // The drives the autodetection added, in order.
  std::vector<int32_t> Autodetected() const {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < drives.Count(); ++i)
      if (drives.Get(i)->ReceivedType == rtAutodetected) out.push_back(i);
    return out;
  }

  // Every service, so the volumes of a detected set are recognised by
  // their readers as in the program.
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TPartitionsInfo& parts = services.partitions();
  TRaid* raid = &services.raid();
  TRaidAutodetect* autodetect = &services.autodetect();
  TLVM* lvm = &services.lvm();
};
