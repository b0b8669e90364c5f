#pragma once
// What every reader's fuzz target needs: the input written to an image file
// of its own, and the engine's services pointed at by the globals for the
// length of one run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

struct TFuzzEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  int32_t drive = -1;

  // name tells the targets' image files apart; sectors 0 means the size of
  // the input.
  TFuzzEngine(const char* name, const uint8_t* data, size_t size, int64_t sectors = 0) {
    static const std::string path =
        std::string("/tmp/qm-fuzz-") + name + "-" + std::to_string(getpid()) + ".img";
    // The image file goes when the fuzzer ends.
    static const bool removeAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removeAtExit;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = path;
    d.BytesPerSector = 512;
    d.SectorsCount = sectors > 0 ? sectors : static_cast<int64_t>(size) / 512;
    drive = drives.Add(d);
  }
  ~TFuzzEngine() {
  }
  PDriveInfo Drive() { return drives.Get(drive); }
};
