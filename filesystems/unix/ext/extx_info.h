#pragma once
// Per-drive state of the ext2/3/4 reader, kept inside TDriveInfo.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TExtXJournal {
  uint32_t Inode = 0;
  int64_t Size = 0;
  uint32_t BlockSize = 0;
  uint32_t BlocksCount = 0;
  bool JBD2_FEATURE_INCOMPAT_64BIT = false;
  bool JBD2_FEATURE_INCOMPAT_CSUM_V2 = false;
  bool JBD2_FEATURE_INCOMPAT_CSUM_V3 = false;
};

struct TExtXGroup {
  bool HasSuperBlockCopy = false;
  int64_t BlockBitmapLocation = 0;
  int64_t InodeBitmapLocation = 0;
  int64_t InodesLocation = 0;
  int64_t DataLocation = 0;
  // This group's own block bitmap (BlockBitmapLocation is kept for the first
  // group of a flexible group only), and whether the volume left it
  // unwritten because no block of the group was ever taken.
  int64_t OwnBlockBitmapLocation = 0;
  // This group's own inode table. The tables of a flexible group mostly lie
  // one after the other from its first group's (InodesLocation), but not
  // always: where they would run over a backup superblock, the volume puts
  // the rest after it.
  int64_t OwnInodesLocation = 0;
  bool BlockBitmapUnwritten = false;
  // This group's own inode bitmap: each group's fills a block of its own
  // (the bits past its inodes set), also where a flexible group keeps them
  // side by side; and whether the volume left it unwritten (every inode of
  // the group free).
  int64_t OwnInodeBitmapLocation = 0;
  bool InodeBitmapUnwritten = false;
  // The bitmap's block could not be read whole: no inode of the group is
  // known free or in use (InodeBitmap stays empty and is not read again).
  bool InodeBitmapLost = false;
  // The bits of this group's inodes (of the whole flexible group, packed,
  // in an analysis stored before groups kept their own).
  std::vector<uint8_t> InodeBitmap;
  std::vector<uint8_t> DataBitmap;
};
using TExtXGroups = std::vector<TExtXGroup>;

struct TExtXInfo {
  int64_t SuperBlockSector = 0;
  uint32_t TotalInodeCount = 0;
  int64_t TotalBlockCount = 0;
  int64_t FreeBlockCount = 0;
  uint32_t BlockSize = 0;
  uint32_t BlocksPerGroup = 0;
  // Bits of a group's block bitmap: one a block, or one a cluster of
  // blocks on a volume of clusters (bigalloc). 0: not known (an analysis
  // stored without it), taken as one a block.
  uint32_t ClustersPerGroup = 0;
  uint32_t InodesPerGroup = 0;
  double LastMountTime = 0;
  std::string LastMountPath;
  uint16_t InodeSize = 0;
  uint32_t FlexibleBlockGroupsSize = 0;
  uint16_t GroupDescriptorsRecordSize = 0;
  bool InodesExtendedAttributes = false;
  // Directory records carry a type code only with the filetype feature;
  // without it the type comes from the inode.
  bool HasFileTypeInDirs = true;
  // Where the superblock copies and the group descriptors lie. Without
  // sparse_super every group holds a copy; sparse_super2 keeps two, in the
  // groups it names. With meta_bg the descriptors of each meta group (as
  // many groups as one block holds descriptors of), from FirstMetaBg on,
  // lie in its first group, copies in its second and last; those before
  // follow the superblock as one table, with ReservedGdtBlocks after it.
  bool SparseSuper = true;
  bool SparseSuper2 = false;
  std::array<uint32_t, 2> BackupGroups{};
  bool MetaBg = false;
  uint32_t FirstMetaBg = 0;
  uint32_t ReservedGdtBlocks = 0;
  // The volume's identifier; the copies of the superblock the journal logs
  // carry it too. All zeros: not known.
  std::array<uint8_t, 16> UUID{};
  TExtXJournal Journal;
  TExtXGroups Groups;
};
