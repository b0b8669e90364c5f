#pragma once
// Linux md superblocks (md(4)): the 0.90 format, kept in the last 64 KiB
// aligned block of a member and written in the byte order of the host that
// made it, and the 1.x format (1.0 at the end, 1.1 at the start, 1.2 4 KiB
// from the start of the member). Only what assembling a set needs is decoded.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/uFunctions.h"

namespace md {

constexpr uint32_t kMagic = 0xA92B4EFC;

// 0.90 (byte offsets from the superblock's start, 32-bit words).
constexpr int64_t k090Bytes = 4096;
constexpr int64_t k090Major = 4;
constexpr int64_t k090Minor = 8;
constexpr int64_t k090Uuid0 = 20;
constexpr int64_t k090Level = 28;
constexpr int64_t k090Size = 32;        // KiB of each member's data
constexpr int64_t k090RaidDisks = 40;
constexpr int64_t k090Uuid1 = 52;       // then 56 and 60
// The update count: low word first in a little-endian superblock, high word
// first in a big-endian one, so one 64-bit read in the superblock's order.
constexpr int64_t k090Events = 156;
constexpr int64_t k090Layout = 256;
constexpr int64_t k090Chunk = 260;      // bytes
constexpr int64_t k090ThisDisk = 3968;  // the descriptor of the disk that holds this copy
constexpr int64_t k090DiskRaidDisk = 12;  // its role in the set, inside the descriptor
constexpr int64_t k090Disks = 512;        // the descriptor table, one per device number
constexpr int64_t k090DiskBytes = 128;
constexpr int64_t k090DiskState = 16;
constexpr uint32_t k090StateFaulty = 1u << 0;
constexpr uint32_t k090StateActive = 1u << 1;
constexpr uint32_t k090StateSync = 1u << 2;
constexpr uint32_t k090StateRemoved = 1u << 3;
// The 0.90 superblock lives 64 KiB below the member's size rounded down to 64 KiB.
constexpr int64_t k090Reserved = 65536;
// A 0.90 set has room for 27 member descriptors.
constexpr int32_t k090MaxDisks = 27;

// 1.x.
constexpr int64_t k1Uuid = 16;
constexpr int64_t k1Name = 32;
constexpr int64_t k1NameBytes = 32;
constexpr int64_t k1Level = 72;
constexpr int64_t k1Layout = 76;
constexpr int64_t k1Size = 80;        // 64-bit, sectors of each member in use
constexpr int64_t k1Chunk = 88;       // sectors
constexpr int64_t k1RaidDisks = 92;
constexpr int64_t k1DataOffset = 128; // 64-bit, sectors
constexpr int64_t k1DataSize = 136;   // 64-bit, sectors
constexpr int64_t k1DevNumber = 160;
constexpr int64_t k1Events = 200;     // 64-bit update count
constexpr int64_t k1MaxDev = 220;     // entries of the role table
constexpr int64_t k1Roles = 256;      // 16-bit role per device number
constexpr uint16_t k1RoleSpare = 0xFFFF;
constexpr uint16_t k1RoleFaulty = 0xFFFE;
// The 1.x format counts in 512-byte sectors whatever the device's sector size.
constexpr int64_t k1Sector = 512;
// Device numbers beyond this cannot have a role in a superblock of 4 KiB.
constexpr int64_t k1MaxDevices = 1920;

// One superblock as stored, in plain units.
struct TSuperblock {
  TByteOrder ByteOrder = boLittleEndian;
  int32_t MajorVersion = 0;
  int32_t MinorVersion = 0;
  int32_t Level = 0;
  uint32_t Layout = 0;
  int64_t Chunk = 0;          // as stored: bytes (0.90) or sectors (1.x)
  int32_t ChunkBigEndian = 0; // the chunk word read big-endian, unconverted
  int32_t RaidDisks = 0;
  std::string UUID;
  std::string Name;
  int64_t UsedSize = 0;       // bytes
  int64_t DataSize = 0;       // bytes (1.x)
  int64_t DataOffset = 0;     // bytes from the superblock's region start (1.x)
  int64_t DevNumber = -1;     // the slot in the role table (0.90: this disk's descriptor number)
  int32_t Role = -1;          // position in the set; -1 spare, faulty or unknown
  uint64_t Events = 0;        // how many times the set's superblocks were written
  // The role this superblock gives each device number (-1: spare, faulty
  // or removed; kRoleUnknown: no entry). The freshest member's table says
  // which of the others still serve: a disk that dropped out keeps its own
  // old role.
  std::vector<int32_t> Roles;
};

// Whether the signature of a superblock is at pos in the byte order.
bool HasMagic(TBytesView buf, int64_t pos, TByteOrder order);
// Decodes the superblock at pos. A 1.x role outside the buffer leaves Role
// -1 and sets DevNumber, so the caller may read further and ask RoleOf.
bool Decode(TBytesView buf, int64_t pos, TByteOrder order, TSuperblock& out);
// The 1.x role of DevNumber from a buffer starting at the superblock.
int32_t RoleOf(TBytesView sb, TByteOrder order, int64_t devNumber);
// A device number the table has no entry for.
constexpr int32_t kRoleUnknown = -2;
// The role table as far as the buffer from the superblock's start holds it.
std::vector<int32_t> RolesOf(TBytesView sb, const TSuperblock& s);

}  // namespace md
