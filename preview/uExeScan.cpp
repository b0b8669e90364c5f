#include "preview/uExeScan.h"

#include <algorithm>
#include <cstring>

#include "engine/uFunctions.h"

const std::array<const char*, 12> kExeVersionNames = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",
    "LegalCopyright",  "LegalTrademarks",  "OriginalFileName", "ProductName",
    "ProductVersion",  "Comments",         "PrivateBuild", "SpecialBuild"};

namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The DOS header as the linker writes it: "MZ", zero high bytes of the
// first counts, 4 paragraphs of header, a 0xFFFF stack limit.
constexpr int kMagicLength = 16;
constexpr int16_t kMagic[kMagicLength] = {0x4D, 0x5A, -1, -1, -1, 0x00, 0x00, 0x00,
                                          0x04, 0x00, -1, -1, 0xFF, 0xFF, -1, 0x00};
constexpr int64_t kNewHeaderField = 60;
constexpr int64_t kSectionEntry = 40;
// A section table longer than this is not a linker's.
constexpr int64_t kMaxSections = 96;

// The scan buffer keeps this many bytes of the previous chunk, so that a
// structure across a chunk border is seen whole (the version test needs 34
// bytes, the icon test 16).
constexpr size_t kCarry = 48;
constexpr int64_t kChunk = 65536;

struct TIconKind {
  uint8_t Width, Height, Colors, Reserved;
  uint32_t ImageBytes;
  uint32_t HeaderWidth, HeaderHeight;
  uint16_t Bits;
  int Size, Depth;
};
// The four shapes looked for, best first: the 32-bit 48 x 48 image ends the
// search. The image byte counts are those of a BITMAPINFOHEADER, its
// palette, the pixels and the AND mask.
constexpr TIconKind kIconKinds[] = {
    {48, 48, 0, 0, 9640, 48, 96, 32, 48, 2},
    {32, 32, 0, 0, 4264, 32, 64, 32, 32, 2},
    {32, 32, 0, 1, 2216, 32, 64, 8, 32, 1},
    {32, 32, 16, 0, 744, 32, 64, 4, 32, 0},
};

// 34 00 00 00 then "VS_VERSION_INFO" in UTF-16LE: the value length (52),
// type 0 and key of a version block, which begins 2 bytes earlier.
constexpr size_t kVersionTestLength = 34;
constexpr uint8_t kVersionSignature[kVersionTestLength] = {
    0x34, 0, 0, 0, 'V', 0, 'S', 0, '_', 0, 'V', 0, 'E', 0, 'R', 0, 'S', 0,
    'I',  0, 'O', 0, 'N', 0, '_', 0, 'I', 0, 'N', 0, 'F', 0, 'O', 0};

bool IconHeaderMatches(const uint8_t* p, const TIconKind& k) {
  return U32(p) == 40 && U32(p + 4) == k.HeaderWidth && U32(p + 8) == k.HeaderHeight &&
         U16(p + 12) == 1 && U16(p + 14) == k.Bits;
}

std::vector<uint8_t> IconFileHeader(const TIconKind& k) {
  std::vector<uint8_t> h(22, 0);
  h[2] = 1;  // type: icon
  h[4] = 1;  // one image
  h[6] = k.Width;
  h[7] = k.Height;
  h[8] = k.Colors;
  h[9] = k.Reserved;
  h[10] = 1;  // planes
  for (int i = 0; i < 4; ++i) h[14 + i] = static_cast<uint8_t>(k.ImageBytes >> (8 * i));
  h[18] = 22;  // the image follows the header
  return h;
}

// --- the version block ---

constexpr int kMaxVersionDepth = 6;
constexpr int kMaxVersionChildren = 4096;

struct TNode {
  size_t Start = 0, End = 0;  // the node's bytes
  std::u16string Key;
  size_t ValueStart = 0, ValueEnd = 0;
  size_t ChildrenStart = 0;
  uint16_t Type = 0;
};

size_t Align4(size_t base, size_t off) { return base + ((off - base + 3) & ~static_cast<size_t>(3)); }

// One node of the block at off; false when it does not fit inside limit.
bool ReadNode(const uint8_t* d, size_t base, size_t off, size_t limit, TNode& n) {
  if (off + 6 > limit) return false;
  const uint16_t length = U16(d + off);
  if (length < 6) return false;
  n.Start = off;
  n.End = std::min(limit, off + length);
  const uint16_t valueLength = U16(d + off + 2);
  n.Type = U16(d + off + 4);
  n.Key.clear();
  size_t p = off + 6;
  while (p + 2 <= n.End) {
    const char16_t c = static_cast<char16_t>(U16(d + p));
    p += 2;
    if (c == 0) break;
    n.Key.push_back(c);
  }
  n.ValueStart = std::min(n.End, Align4(base, p));
  // Text values count characters, binary ones bytes; either way the value
  // never reaches past the node.
  const size_t valueBytes = n.Type == 1 ? static_cast<size_t>(valueLength) * 2 : valueLength;
  n.ValueEnd = std::min(n.End, n.ValueStart + valueBytes);
  n.ChildrenStart = std::min(n.End, Align4(base, n.ValueEnd));
  return true;
}

bool KeyEquals(const std::u16string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != static_cast<char16_t>(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

bool FindChild(const uint8_t* d, size_t base, const TNode& parent, const std::string& key, TNode& out) {
  size_t p = parent.ChildrenStart;
  for (int i = 0; i < kMaxVersionChildren && p < parent.End; ++i) {
    TNode c;
    if (!ReadNode(d, base, p, parent.End, c)) return false;
    if (KeyEquals(c.Key, key)) {
      out = c;
      return true;
    }
    const size_t next = Align4(base, c.End);
    if (next <= p) return false;
    p = next;
  }
  return false;
}

// The node at a path of keys below the root.
bool Query(const uint8_t* d, size_t size, const std::vector<std::string>& path, TNode& out) {
  TNode n;
  if (!ReadNode(d, 0, 0, size, n)) return false;
  if (path.size() > static_cast<size_t>(kMaxVersionDepth)) return false;
  for (const std::string& key : path)
    if (!FindChild(d, 0, n, key, n)) return false;
  out = n;
  return true;
}

std::string TextValue(const uint8_t* d, const TNode& n) {
  // The value runs to its terminating zero or the node's end, whatever the
  // length field says (compilers disagree on its unit).
  std::vector<uint16_t> units;
  for (size_t p = n.ValueStart; p + 2 <= n.End; p += 2) {
    const uint16_t c = U16(d + p);
    if (c == 0) break;
    units.push_back(c);
  }
  return Utf16ToUtf8(units.data(), units.size());
}

}  // namespace

bool TExeWindow::Read(int64_t AStart, int64_t ASize, std::vector<uint8_t>& AOut) {
  AOut.clear();
  if (AStart < 0 || ASize < 0) return false;
  if (FStart >= 0 && AStart >= FStart &&
      AStart + ASize <= FStart + static_cast<int64_t>(FBuffer.size())) {
    const size_t at = static_cast<size_t>(AStart - FStart);
    AOut.assign(FBuffer.begin() + static_cast<ptrdiff_t>(at),
                FBuffer.begin() + static_cast<ptrdiff_t>(at + static_cast<size_t>(ASize)));
    return true;
  }
  std::vector<uint8_t> fresh;
  ++FReads;
  if (!FRead || !FRead(AStart, std::max(ASize, kSize), fresh)) {
    FStart = -1;
    FBuffer.clear();
    return false;
  }
  FBuffer = std::move(fresh);
  FStart = AStart;
  const size_t n = std::min(FBuffer.size(), static_cast<size_t>(ASize));
  AOut.assign(FBuffer.begin(), FBuffer.begin() + static_cast<ptrdiff_t>(n));
  return true;
}

bool FindResourceSection(TExeWindow& AWindow, const TOnPreviewCanAbort& OnCanAbort,
                         int64_t& ARawOffset, int64_t& ARawSize) {
  auto stop = [&] { return OnCanAbort && OnCanAbort(); };
  std::vector<uint8_t> b;
  if (!AWindow.Read(0, 64, b) || b.size() < 64) return false;
  for (int i = 0; i < kMagicLength; ++i)
    if (kMagic[i] >= 0 && b[static_cast<size_t>(i)] != kMagic[i]) return false;
  const int64_t newHeader = U32(b.data() + kNewHeaderField);
  if (stop()) return false;
  if (!AWindow.Read(newHeader, 24, b) || b.size() < 24) return false;
  const int64_t sections = U16(b.data() + 6);
  const int64_t optional = U16(b.data() + 20);
  if (sections <= 0 || sections > kMaxSections) return false;
  if (stop()) return false;
  const int64_t table = newHeader + 24 + optional;
  if (!AWindow.Read(table, sections * kSectionEntry, b)) return false;
  const int64_t whole = static_cast<int64_t>(b.size()) / kSectionEntry;
  for (int64_t i = 0; i < whole; ++i) {
    const uint8_t* e = b.data() + i * kSectionEntry;
    // Exactly ".rsrc" and three zero bytes: ".rsrcx" is another section.
    if (std::memcmp(e, ".rsrc\0\0\0", 8) != 0) continue;
    ARawSize = U32(e + 16);
    ARawOffset = U32(e + 20);
    return true;
  }
  return false;
}

bool ScanResourceSection(TExeWindow& AWindow, int64_t ARawOffset, int64_t ARawSize,
                         const TOnPreviewCanAbort& OnCanAbort, TExeScan& AOut,
                         const std::function<bool(const TExeIconFile&)>& AIconDecodes) {
  auto stop = [&] { return OnCanAbort && OnCanAbort(); };
  const int64_t end = ARawOffset + ARawSize;
  std::vector<uint8_t> buf(static_cast<size_t>(kChunk) + kCarry, 0);
  bool version = false, bestIcon = false;
  std::vector<uint8_t> chunk, fresh;
  for (int64_t start = ARawOffset; start < end && !(version && bestIcon);) {
    const int64_t len = std::min(kChunk, end - start);
    // The chunk goes round the window: a 64 KiB read of its own.
    if (!AWindow.Read(start, len, chunk) || static_cast<int64_t>(chunk.size()) < len || stop()) {
      AOut.Icons.clear();
      return !stop();
    }
    // Position p of the buffer is file offset start - kCarry + p.
    std::memmove(buf.data(), buf.data() + (buf.size() - kCarry), kCarry);
    buf.resize(kCarry + static_cast<size_t>(len));
    std::memcpy(buf.data() + kCarry, chunk.data(), static_cast<size_t>(len));
    for (int64_t p = 0; p < len && !(version && bestIcon); ++p) {
      const uint8_t* at = buf.data() + p;
      const int64_t offset = start - static_cast<int64_t>(kCarry) + p;
      if (!version && std::memcmp(at, kVersionSignature, kVersionTestLength) == 0) {
        version = true;
        AOut.VersionFound = true;
        if (AWindow.Read(offset - 2, TExeWindow::kSize, fresh) && !stop())
          ParseVersionBlock(fresh.data(), fresh.size(), AOut.Strings);
      }
      if (!bestIcon && U32(at) == 40) {
        for (const TIconKind& k : kIconKinds) {
          if (!IconHeaderMatches(at, k)) {
            if (stop()) return false;
            continue;
          }
          TExeIconFile icon;
          icon.Size = k.Size;
          icon.Depth = k.Depth;
          icon.Offset = offset;
          icon.Bytes = IconFileHeader(k);
          if (AWindow.Read(offset, k.ImageBytes, fresh))
            icon.Bytes.insert(icon.Bytes.end(), fresh.begin(), fresh.end());
          const bool decodes = !AIconDecodes || AIconDecodes(icon);
          if (&k == &kIconKinds[0] && decodes) bestIcon = true;
          if (decodes) AOut.Icons.push_back(std::move(icon));
          break;
        }
      }
    }
    // The last bytes of the section are looked at only from the next chunk.
    start += len;
    if (start > end - static_cast<int64_t>(kCarry)) break;
    buf.resize(static_cast<size_t>(kChunk) + kCarry);
    // Keep the tail of this chunk at the end of the full-size buffer.
    if (len < kChunk) break;
  }
  return !stop();
}

bool ScanExecutable(const TExeReadData& ARead, const TOnPreviewCanAbort& OnCanAbort, TExeScan& AOut,
                    const std::function<bool(const TExeIconFile&)>& AIconDecodes) {
  AOut = TExeScan();
  TExeWindow window(ARead);
  if (!FindResourceSection(window, OnCanAbort, AOut.RawOffset, AOut.RawSize)) return false;
  AOut.SectionFound = true;
  return ScanResourceSection(window, AOut.RawOffset, AOut.RawSize, OnCanAbort, AOut, AIconDecodes);
}

std::string VersionTranslation(const uint8_t* AData, size_t ASize) {
  TNode n;
  if (!AData || !Query(AData, ASize, {"VarFileInfo", "Translation"}, n)) return {};
  if (n.ValueStart + 4 > n.End) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.4x%.4x", U16(AData + n.ValueStart), U16(AData + n.ValueStart + 2));
  return buf;
}

bool ParseVersionBlock(const uint8_t* AData, size_t ASize, TPreviewExeValues& AOut) {
  const std::string pair = VersionTranslation(AData, ASize);
  if (pair.empty()) return false;
  for (size_t i = 0; i < kExeVersionNames.size(); ++i) {
    TNode n;
    if (Query(AData, ASize, {"StringFileInfo", pair, kExeVersionNames[i]}, n))
      AOut[i] = TextValue(AData, n);
  }
  return true;
}

int BestExeIcon(const std::vector<TExeIconFile>& AIcons, const std::vector<bool>& ADecoded) {
  int best = -1;
  for (size_t i = 0; i < AIcons.size(); ++i) {
    if (i < ADecoded.size() && !ADecoded[i]) continue;
    if (best < 0 || AIcons[i].Size > AIcons[static_cast<size_t>(best)].Size ||
        (AIcons[i].Size == AIcons[static_cast<size_t>(best)].Size &&
         AIcons[i].Depth > AIcons[static_cast<size_t>(best)].Depth))
      best = static_cast<int>(i);
  }
  return best;
}
