#pragma once
// Finding a Windows executable's own icon and version strings without
// walking its resource directory: the resource section is found through the
// headers, and its raw bytes are scanned for the version block and for icon
// images of four fixed shapes. No window and no Qt here: the icon images
// come out as whole icon files for the caller's decoder.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview/uPreviewValues.h"

// Reads ASize bytes at AStart of the file; the answer may be shorter near
// the end. False when the file cannot be read at all.
using TExeReadData = std::function<bool(int64_t AStart, int64_t ASize, std::vector<uint8_t>& AOut)>;

// One buffer of at least 64 KiB: header reads are served from it.
class TExeWindow {
 public:
  explicit TExeWindow(TExeReadData ARead) : FRead(std::move(ARead)) {}
  static constexpr int64_t kSize = 65536;
  // The bytes of [AStart, AStart + ASize) that the file has; false when the
  // read failed. AOut may be shorter than asked near the end of the file.
  bool Read(int64_t AStart, int64_t ASize, std::vector<uint8_t>& AOut);
  int64_t Reads() const { return FReads; }

 private:
  TExeReadData FRead;
  std::vector<uint8_t> FBuffer;
  int64_t FStart = -1;
  int64_t FReads = 0;
};

// The version strings, in the order of the preview's rows.
extern const std::array<const char*, 12> kExeVersionNames;

struct TExeIconFile {
  std::vector<uint8_t> Bytes;  // a whole .ico file of one image
  int Size = 0;                // rank: 48 or 32
  int Depth = 0;               // rank: 2 (32 bits), 1 (8 bits), 0 (4 bits)
  int64_t Offset = 0;          // where the image was found
};

struct TExeScan {
  bool SectionFound = false;
  int64_t RawOffset = 0;
  int64_t RawSize = 0;
  bool VersionFound = false;
  TPreviewExeValues Strings;
  std::vector<TExeIconFile> Icons;
};

// The ".rsrc" section's raw offset and size; false when the file is not an
// executable of the expected shape or has no such section.
bool FindResourceSection(TExeWindow& AWindow, const TOnPreviewCanAbort& OnCanAbort,
                         int64_t& ARawOffset, int64_t& ARawSize);
// Scans the section for the version block and the icons. Returns false when
// aborted. AIconDecodes tells whether a found kind-0 icon decodes (the scan
// stops early only on one that does); unset, every one counts.
bool ScanResourceSection(TExeWindow& AWindow, int64_t ARawOffset, int64_t ARawSize,
                         const TOnPreviewCanAbort& OnCanAbort, TExeScan& AOut,
                         const std::function<bool(const TExeIconFile&)>& AIconDecodes = nullptr);
// The whole road: section, then scan.
bool ScanExecutable(const TExeReadData& ARead, const TOnPreviewCanAbort& OnCanAbort, TExeScan& AOut,
                    const std::function<bool(const TExeIconFile&)>& AIconDecodes = nullptr);

// A version block (from its first byte) queried as the platform's version
// query does: the first translation, then the twelve strings of that
// language. False when the block has no translation.
bool ParseVersionBlock(const uint8_t* AData, size_t ASize, TPreviewExeValues& AOut);
// "%.4x%.4x" of the first translation pair, empty when there is none.
std::string VersionTranslation(const uint8_t* AData, size_t ASize);
// The index of the icon the preview shows: the largest size rank, then the
// largest depth rank, the first found on a tie; -1 for none.
int BestExeIcon(const std::vector<TExeIconFile>& AIcons, const std::vector<bool>& ADecoded);
