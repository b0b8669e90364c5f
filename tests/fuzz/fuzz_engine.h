#pragma once
// What every reader's fuzz target needs: the input written to an image file
// of its own, and the engine's services pointed at by the globals for the
// length of one run.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/e_uServices.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

// The folder every file of this process lives in: made afresh under $TMPDIR
// (so two targets, or two runs of one, never share a name) and removed when
// the process ends. A crash ends it without that; scripts/fuzz.sh points
// TMPDIR at a folder it empties before and after the run, so nothing stays.
inline const std::string& FuzzTempDir() {
  // On the heap and never freed: the exit handler below runs after the
  // static objects are gone.
  static const std::string* dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qm-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("qm-fuzz: cannot make a temporary folder");
      std::abort();
    }
    auto* d = new std::string(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(FuzzTempDir(), ec);
    });
    return d;
  }();
  return *dir;
}

struct TFuzzEngine {
  TEngineServices services;
  TDrives& drives = services.drives();
  TGeneral& general = services.general();
  TFiles& files = services.files();
  int32_t drive = -1;

  // name tells the targets' image files apart; sectors 0 means the size of
  // the input.
  TFuzzEngine(const char* name, const uint8_t* data, size_t size, int64_t sectors = 0) {
    const std::string path = FuzzTempDir() + "/" + name + ".img";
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
