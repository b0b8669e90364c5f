#pragma once
// The caption a drive's reader builds from its own record. Most file systems
// leave captions to the engine (a place name, then the volume label in
// brackets); an APFS container is named after its volume, or counts its
// volumes, and a label bracketed after that would only repeat its name.
#include <exception>
#include <string>
#include <utility>

#include "engine/e_uReaders.h"

// Gives the drive its reader's caption when the reader builds one; false
// (the caption untouched) when it builds none, so the engine's own rule
// stands.
inline bool TakeReaderCaption(const TReaderTable& ATable, TDriveInfo& ADrive) {
  const TFileSystemReader& r = ATable[ADrive.FileSystem];
  if (!r.GetCaption) return false;
  std::string c;
  try {
    c = r.GetCaption(ADrive);
  } catch (const std::exception&) {
    return false;
  }
  if (c.empty()) return false;
  ADrive.Caption = std::move(c);
  return true;
}
