#pragma once
// Listing an archive through libarchive, from any byte source that can read
// and seek (a found file's stream, or memory in the fuzz target), and
// turning the listing into the preview's items: flat, in archive order,
// with links to their folders. No window and no Qt here.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "preview/uPreviewValues.h"

struct TArchiveSource {
  // Up to ACount bytes into ABuffer; the count delivered, 0 at the end,
  // -1 on failure (an abort).
  std::function<int64_t(void* ABuffer, int64_t ACount)> Read;
  // As lseek: the new position, or -1 when refused.
  std::function<int64_t(int64_t AOffset, int AWhence)> Seek;
};

struct TArchiveEntry {
  std::string Path;  // as stored; empty when the archive names nothing
  bool SizeKnown = false;
  int64_t Size = 0;
  bool TimeKnown = false;
  int64_t MTime = 0;  // Unix seconds
  bool IsDir = false;
  bool Encrypted = false;
};

enum TArchiveListResult : uint8_t {
  alListed,     // entries read to the end (possibly none)
  alProtected,  // encrypted and no (or a wrong) password
  alDamaged,    // not an archive libarchive reads, or broken
  alAborted
};

struct TArchiveListing {
  std::string FormatName;
  std::vector<TArchiveEntry> Entries;
};

// No archive holds more entries than this in a preview; a hostile header
// that claims millions of them ends the listing here.
constexpr size_t kArchiveMaxEntries = 1000000;

// Lists every entry. With a password, the first encrypted entry's data is
// read a little so that a wrong password shows as alProtected instead of a
// listing the user could not open.
TArchiveListResult ListArchive(const TArchiveSource& ASource, const std::string& APassword,
                               TArchiveListing& AOut, const TOnPreviewCanAbort& OnCanAbort);

// Counts of the details panel.
struct TArchiveTotals {
  int64_t Folders = 0;
  int64_t Files = 0;
  int64_t Unpacked = 0;
};

// The preview's items of a listing: "." entries skipped, unnamed entries
// called "File N", folders (the library's directory type, or a name without
// extension and size 0), parent links by full folder path, then names cut
// to their last component. False when no entry had a name of its own.
// AFolderText is the type text of folders and of entries of unknown size.
bool MakeArchiveItems(const TArchiveListing& AListing, TPreviewArchiveItems& AItems,
                      TArchiveTotals& ATotals, const std::string& AFolderText);

// The compression ratio in per cent, rounded half to even, "0%" when the
// unpacked total is 0.
std::string CompressionText(int64_t APacked, int64_t AUnpacked);
