#pragma once
// MFT records and their attributes: the update-sequence fixups, the attribute
// header fields and the bounded walk over a record's attributes. Everything
// here works on a bounds-checked view of bytes read from the disk.
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"

namespace ntfs {

// Limits of the format: larger clusters or records make no NTFS volume.
constexpr int64_t MAX_CLUSTER_BYTES = 2 * 1024 * 1024;
constexpr int32_t MAX_RECORD_SIZE = 65536;

// Record header.
constexpr int64_t REC_USA_OFFSET = 4;
constexpr int64_t REC_USA_COUNT = 6;
constexpr int64_t REC_FIRST_ATTR = 20;
constexpr int64_t REC_FLAGS = 22;
constexpr int64_t REC_BASE_REF = 32;
constexpr uint16_t REC_FLAG_IN_USE = 0x0001;
constexpr uint16_t REC_FLAG_DIRECTORY = 0x0002;
// Fixups protect the last two bytes of every 512-byte stride, whatever the
// sector size of the device.
constexpr int64_t FIXUP_STRIDE = 512;

// Attribute header.
constexpr int64_t ATTR_TYPE = 0;
constexpr int64_t ATTR_LENGTH = 4;
constexpr int64_t ATTR_NONRESIDENT = 8;
constexpr int64_t ATTR_NAME_LENGTH = 9;
constexpr int64_t ATTR_NAME_OFFSET = 10;
constexpr int64_t ATTR_FLAGS = 12;
constexpr int64_t ATTR_VALUE_LENGTH = 16;
constexpr int64_t ATTR_VALUE_OFFSET = 20;
constexpr int64_t ATTR_FIRST_VCN = 16;
constexpr int64_t ATTR_LAST_VCN = 24;
constexpr int64_t ATTR_RUNLIST_OFFSET = 32;
constexpr int64_t ATTR_COMPRESSION_UNIT = 34;
constexpr int64_t ATTR_ALLOCATED_SIZE = 40;
constexpr int64_t ATTR_DATA_SIZE = 48;
constexpr int64_t ATTR_INITIALIZED_SIZE = 56;
constexpr uint16_t ATTR_FLAG_COMPRESSED = 0x0001;
constexpr uint16_t ATTR_FLAG_ENCRYPTED = 0x4000;
// The smallest attribute header there is: a resident one.
constexpr int64_t ATTR_MIN_LENGTH = 24;
constexpr int64_t ATTR_NONRESIDENT_MIN_LENGTH = 64;

constexpr uint32_t AT_STANDARD_INFORMATION = 0x10;
constexpr uint32_t AT_ATTRIBUTE_LIST = 0x20;
constexpr uint32_t AT_FILE_NAME = 0x30;
constexpr uint32_t AT_VOLUME_NAME = 0x60;
constexpr uint32_t AT_DATA = 0x80;
constexpr uint32_t AT_INDEX_ROOT = 0x90;
constexpr uint32_t AT_INDEX_ALLOCATION = 0xA0;
constexpr uint32_t AT_BITMAP = 0xB0;
constexpr uint32_t AT_END = 0xFFFFFFFF;

// Bounds on every walk over linked structures.
constexpr int MAX_ATTRIBUTES = 257;
constexpr int MAX_RECORD_PASSES = 257;
constexpr int MAX_LIST_ENTRIES = 257;

// Lower 48 bits of a file reference: the record number.
inline int64_t RefNumber(uint64_t ref) { return static_cast<int64_t>(ref & 0xFFFFFFFFFFFFull); }

// The file attribute bits of $STANDARD_INFORMATION and of index entries.
inline TAtributes AtributesFromFlags(uint32_t at) {
  TAtributes a;
  a.blnReadOnly = at & 0x1;
  a.blnHidden = at & 0x2;
  a.blnSystem = at & 0x4;
  a.blnArchive = at & 0x20;
  a.blnCompressed = at & 0x800;
  a.blnEncrypted = at & 0x4000;
  return a;
}

// "FILE" or "BAAD" (a record the file system marked bad) at offset.
bool IsMFT(TBytesView buf, int64_t offset);
bool IsIndexRecord(TBytesView buf, int64_t offset);

// The 512-byte strides of a record whose bytes cannot be trusted: bit i
// covers the record's bytes [512 i, 512 (i + 1)). A stride whose last two
// bytes do not hold the sequence number belongs to another write than the
// record's first sector (a write cut short, "torn") or is damaged; one past
// what was read was never there.
using TTornStrides = std::bitset<MAX_RECORD_SIZE / FIXUP_STRIDE>;

// Applies the update-sequence fixups of the record at offset, in place. A
// stride whose last two bytes do not hold the sequence number is left as it
// is. Returns false when the update-sequence array does not fit the record or
// a stride did not match: the record was torn or damaged. torn gets the
// strides that failed; all of them when the array itself is not usable.
bool ApplyFixups(std::vector<uint8_t>& buf, int64_t offset, int64_t recordSize, TTornStrides* torn = nullptr);

// A decoded attribute header. The view covers exactly the attribute's bytes.
struct TAttr {
  int64_t Offset = 0;  // in the record buffer
  uint32_t Type = 0;
  uint32_t Length = 0;
  bool NonResident = false;
  uint16_t Flags = 0;
  TBytesView View;
  // Set when some of the attribute's bytes lie in a torn stride of its
  // record (only a resident data stream is visited so).
  const TTornStrides* Torn = nullptr;
  int64_t RecordOffset = 0;  // of the record in the buffer

  std::u16string Name() const;
  std::string NameUtf8() const;
  // Resident value; empty when it does not lie inside the attribute.
  TBytesView Value() const;
  int64_t FirstVCN() const { return static_cast<int64_t>(View.LE64(ATTR_FIRST_VCN)); }
  int64_t LastVCN() const { return static_cast<int64_t>(View.LE64(ATTR_LAST_VCN)); }
  int64_t AllocatedSize() const { return static_cast<int64_t>(View.LE64(ATTR_ALLOCATED_SIZE)); }
  int64_t DataSize() const { return static_cast<int64_t>(View.LE64(ATTR_DATA_SIZE)); }
  int64_t InitializedSize() const { return static_cast<int64_t>(View.LE64(ATTR_INITIALIZED_SIZE)); }
  int CompressionUnitShift() const { return View.LE16(ATTR_COMPRESSION_UNIT); }
  bool Compressed() const { return Flags & ATTR_FLAG_COMPRESSED; }
  // Counts as the start of a stream: resident, or the extent at VCN 0.
  bool StartsStream() const { return !NonResident || FirstVCN() == 0; }
  // The unnamed data stream (a name of "$DATA" counts as unnamed too).
  bool IsMainData() const;
  // The byte ranges [from, to) of the resident value that lie in torn
  // strides: bytes of another write or of none, unreadable as the value's.
  std::vector<std::pair<int64_t, int64_t>> TornValueRanges() const;
};

// Walks the attributes of the record at recOffset. Ends at the end marker, a
// length below the smallest header, an attribute reaching past the record or
// the buffer, or after MAX_ATTRIBUTES. The visitor returns false to stop.
// With torn strides the walk takes what the record's own write holds: it
// ends at a header that lies in a torn stride (its length is not the
// record's), and skips an attribute that reaches into one, except a
// resident data stream whose header is whole: that one is visited with Torn
// set, so that its bytes in the torn strides are read as lost.
void ForEachAttribute(TBytesView buf, int64_t recOffset, int64_t recordSize,
                      const std::function<bool(const TAttr&)>& visit, const TTornStrides* torn = nullptr);

// The to-analyse and analysed lists of the walk over a file's base and
// extension records.
struct TRecordWalk {
  std::vector<int64_t> ToAnalyse;
  std::vector<int64_t> Analysed;
  void Start(int64_t baseNumber) {
    ToAnalyse.assign(1, baseNumber);
    Analysed.clear();
  }
  void Add(int64_t number);
  // Moves the first to-analyse number to the analysed list.
  void Next();
};

// The record numbers named by the entries of a resident attribute-list value.
void AnalyseResidentAttributeList(TBytesView value, TRecordWalk& walk);
// Entries of one cluster of a non-resident attribute list; remaining is the
// list's byte count still unread. canLocate filters the numbers.
void AnalyseAttributeListBlock(TBytesView block, int64_t remaining, TRecordWalk& walk,
                               const std::function<bool(int64_t)>& canLocate);

}  // namespace ntfs
