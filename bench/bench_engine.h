#pragma once
// A bare engine over one image for the reader benchmarks: the drive list,
// the general service, the found-file list and one reader, each published
// through its global pointer for the life of the object and taken back
// after, so a benchmark times the reader and nothing the program adds.
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"

template <class TReader>
struct TBenchEngine {
  TDrives drives;
  TGeneral general;
  TFiles files;
  TReader reader;
  int32_t drive = -1;

  // The image is added as one drive of 512-byte sectors; AFileSystem is
  // what the reader is told the volume holds.
  TBenchEngine(TReader*& AGlobal, const std::string& AImage, TFileSystem AFileSystem) : FGlobal(AGlobal) {
    Drives = &drives;
    General = &general;
    Files = &files;
    FGlobal = &reader;
    AnalyseRunning = true;
    TDriveInfo d;
    d.Drive = AImage;
    d.BytesPerSector = 512;
    d.SectorsCount = static_cast<int64_t>(std::filesystem::file_size(AImage)) / 512;
    d.FileSystem = AFileSystem;
    drive = drives.Add(d);
  }
  ~TBenchEngine() {
    FGlobal = nullptr;
    Drives = nullptr;
    General = nullptr;
    Files = nullptr;
  }
  TBenchEngine(const TBenchEngine&) = delete;
  TBenchEngine& operator=(const TBenchEngine&) = delete;

 private:
  TReader*& FGlobal;
};
