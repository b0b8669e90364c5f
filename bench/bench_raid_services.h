#pragma once
// The engine services a RAID detection run needs, installed as the globals
// the readers reach for and taken down in the reverse order.
#include <memory>

#include "containers/e_uLVM.h"
#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uPartitionsInfo.h"
#include "raid/e_uRaid.h"
#include "raid/uRaidAutodetect.h"

struct TRaidBenchServices {
  TDrives drives;
  TGeneral general;
  TPartitionsInfo parts;
  std::unique_ptr<TRaid> raid;
  std::unique_ptr<TRaidAutodetect> autodetect;
  std::unique_ptr<TLVM> lvm;
  TRaidBenchServices() {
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
  ~TRaidBenchServices() {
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
  TRaidBenchServices(const TRaidBenchServices&) = delete;
  TRaidBenchServices& operator=(const TRaidBenchServices&) = delete;
};
