#pragma once
// A test fixture owning the engine services the drive list needs, pointed to
// by the program-wide globals for the test's length.
#include <gtest/gtest.h>

#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "filesystems/unix/btrfs/e_uBtrfs.h"
#include "filesystems/unix/ext/e_uExtX.h"
#include "filesystems/unix/xfs/e_uXFS.h"
#include "filesystems/windows/ntfs/e_uNTFS.h"
#include "tests/support/testkit.h"

class EngineServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testkit::TempDir("t");
  }
  void TearDown() override {
  }
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TPartitionsInfo& parts = services.partitions();
  TNTFS& ntfs = services.ntfs();
  TExtX& ext = services.extx();
  std::string dir;  // a fresh folder of the test
};
