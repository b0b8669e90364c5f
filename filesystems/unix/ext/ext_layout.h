#pragma once
// Where the fields of the ext2/3/4 on-disk structures lie: the superblock,
// the group descriptor, the inode and its block map, the extent tree and
// the directory entry. Every reader file takes its offsets from here.
#include <cstdint>

namespace ext {

// The superblock, 1024 bytes long, 1024 bytes into the volume.
namespace sb {
constexpr int64_t SIZE = 1024;
constexpr int64_t INODES_COUNT = 0;
constexpr int64_t BLOCKS_COUNT_LO = 4;
constexpr int64_t FREE_BLOCKS_COUNT_LO = 12;
constexpr int64_t FIRST_DATA_BLOCK = 20;
constexpr int64_t LOG_BLOCK_SIZE = 24;
constexpr int64_t BLOCKS_PER_GROUP = 32;
constexpr int64_t CLUSTERS_PER_GROUP = 36;  // fragments per group before bigalloc
constexpr int64_t INODES_PER_GROUP = 40;
constexpr int64_t MOUNT_TIME = 44;
constexpr int64_t MAGIC = 56;
constexpr int64_t REVISION = 76;
constexpr int64_t INODE_SIZE = 88;
constexpr int64_t BLOCK_GROUP_NR = 90;  // the group a backup copy lies in
constexpr int64_t FEATURE_COMPAT = 92;
constexpr int64_t FEATURE_INCOMPAT = 96;
constexpr int64_t FEATURE_RO_COMPAT = 100;
constexpr int64_t UUID = 104;  // 16 bytes
constexpr int64_t LAST_MOUNTED = 136;  // 64 bytes
constexpr int64_t RESERVED_GDT_BLOCKS = 206;  // 16 bits: room left after the descriptors to grow
constexpr int64_t JOURNAL_INODE = 224;
constexpr int64_t DESC_SIZE = 254;
constexpr int64_t FIRST_META_BG = 260;  // the first meta group whose descriptors lie in it
constexpr int64_t BLOCKS_COUNT_HI = 336;
constexpr int64_t FREE_BLOCKS_COUNT_HI = 344;
constexpr int64_t LOG_GROUPS_PER_FLEX = 372;
constexpr int64_t BACKUP_BGS = 588;  // two 32-bit group numbers (sparse_super2)
}  // namespace sb

// The group descriptor: 32 bytes, 64 with the 64bit feature (the high
// halves in the second 32).
namespace gd {
constexpr int64_t BLOCK_BITMAP_LO = 0;
constexpr int64_t INODE_BITMAP_LO = 4;
constexpr int64_t INODE_TABLE_LO = 8;
constexpr int64_t FREE_BLOCKS_COUNT_LO = 12;
constexpr int64_t USED_DIRS_COUNT_LO = 16;
constexpr int64_t FLAGS = 18;
constexpr uint16_t FLAG_INODE_UNINIT = 0x1;
constexpr uint16_t FLAG_BLOCK_UNINIT = 0x2;
constexpr int64_t BLOCK_BITMAP_HI = 32;
constexpr int64_t INODE_BITMAP_HI = 36;
constexpr int64_t INODE_TABLE_HI = 40;
constexpr int64_t USED_DIRS_COUNT_HI = 48;
}  // namespace gd

// The inode.
namespace inode {
constexpr int64_t MODE = 0;
constexpr int64_t SIZE_LO = 4;
constexpr int64_t ATIME = 8;
constexpr int64_t CTIME = 12;
constexpr int64_t MTIME = 16;
constexpr int64_t DTIME = 20;  // set when the inode is freed
constexpr int64_t LINKS_COUNT = 26;
constexpr int64_t FLAGS = 32;
constexpr int64_t BLOCK = 40;  // 60 bytes: the block map or the extent tree's root
constexpr int64_t BLOCK_BYTES = 60;
constexpr int64_t DIRECT_BLOCKS = 12;
constexpr int64_t SINGLE_INDIRECT = 88;
constexpr int64_t DOUBLE_INDIRECT = 92;
constexpr int64_t TRIPLE_INDIRECT = 96;
constexpr int64_t GENERATION = 100;  // drawn anew each time the number is given to a file
constexpr int64_t SIZE_HIGH = 108;
constexpr int64_t EXTRA_ISIZE = 128;  // 16 bits: the fixed part past 128 bytes
}  // namespace inode

// Extended attributes kept in the inode, past its fixed part: a 4-byte
// magic, then entries up to four zero bytes; values lie at offsets from the
// first entry.
namespace xattr {
constexpr uint32_t MAGIC = 0xEA020000;
constexpr int64_t HEADER = 4;
constexpr int64_t ENTRY_FIXED = 16;
constexpr int64_t NAME_LEN = 0;
constexpr int64_t NAME_INDEX = 1;
constexpr int64_t VALUE_OFFS = 2;
constexpr int64_t VALUE_INUM = 4;
constexpr int64_t VALUE_SIZE = 8;
constexpr int64_t NAME = 16;
constexpr uint8_t INDEX_SYSTEM = 7;  // "system." names
}  // namespace xattr

// The extent tree: a 12-byte header, then 12-byte entries.
namespace extent {
constexpr int64_t HEADER_SIZE = 12;
constexpr int64_t ENTRY_SIZE = 12;
constexpr int64_t ENTRIES = 2;
constexpr int64_t DEPTH = 6;
// A leaf entry.
constexpr int64_t LEAF_BLOCK = 0;
constexpr int64_t LEAF_LEN = 4;
constexpr int64_t LEAF_START_HI = 6;
constexpr int64_t LEAF_START_LO = 8;
// An index entry.
constexpr int64_t INDEX_LEAF_LO = 4;
constexpr int64_t INDEX_LEAF_HI = 8;
}  // namespace extent

// The directory entry.
namespace dir_entry {
constexpr int64_t INODE = 0;
constexpr int64_t REC_LEN = 4;
constexpr int64_t NAME_LEN = 6;  // 8 bits with the filetype feature, else 16
constexpr int64_t FILE_TYPE = 7;
constexpr int64_t NAME = 8;
}  // namespace dir_entry

}  // namespace ext
