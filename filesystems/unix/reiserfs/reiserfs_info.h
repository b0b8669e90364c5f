#pragma once
// Per-drive state of the ReiserFS reader, kept inside TDriveInfo.
#include <cstdint>

struct TReiserFSInfo {
  // Sector of the superblock that describes the drive, relative to the
  // drive's first sector; 0: not known yet, the one 64 KiB in.
  int64_t SuperBlockSector = 0;
  uint32_t TotalBlockCount = 0;
  uint32_t FreeBlockCount = 0;
  uint32_t RootBlock = 0;
  uint32_t JournalBlock = 0;
  uint32_t JournalSize = 0;  // blocks
  uint16_t BlockSize = 0;    // 16 bits on disk
  uint16_t TreeHeight = 0;
  uint16_t BitmapNumber = 0;
  uint16_t Version = 0;
  // The 3.5 format: its signature is "ReIsErFs" and its version field 0.
  bool OldFormat = false;
};
