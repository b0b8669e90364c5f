#pragma once
// Per-drive state of the XFS reader, kept inside TDriveInfo.
#include <array>
#include <cstdint>

struct TXFSInfo {
  // Sector of the superblock that describes the drive, relative to the
  // drive's first sector; 0 for the primary superblock.
  int64_t SuperBlockSector = 0;
  uint8_t Version = 0;
  int64_t TotalBlockCount = 0;
  int64_t FreeBlockCount = 0;
  int64_t AllocatedInodes = 0;
  uint32_t BlockSize = 0;
  uint32_t AGSize = 0;   // blocks per allocation group
  uint32_t AGCount = 0;
  uint16_t InodeSize = 0;
  uint16_t InodesPerBlock = 0;
  int64_t RootInode = 0;
  uint32_t DirectoryBlocks = 0;  // file-system blocks per directory block
  // Low bits of an encoded block number that give the block inside its group.
  uint8_t BlockRelativePart = 0;
  // Low bits of an inode number that give the inode inside its group.
  uint8_t InodeRelativePart = 0;
  int64_t JournalBlock = 0;  // encoded; 0 when the log is on another device
  uint32_t JournalSize = 0;  // blocks
  std::array<uint8_t, 16> MetaUUID{};
  bool FlagInodeTypeInDir = false;  // directory entries carry a type byte
};
