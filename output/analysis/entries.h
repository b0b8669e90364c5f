#pragma once
// A drive entry (the drive's number in the writer's list and its record) and
// a file entry (a found-file record with its thumbnail) of the analysis
// file. Every field of TDriveInfo, TFile and TFileInfo that the file holds
// is listed once, here; the readers' records are listed beside them.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/e_uTypes.h"
#include "engine/e_uValueCodec.h"

namespace analysis {

// wholePaths: the entry ends in the whole Drive and DriveLetter
// (kHoldsWholeDrivePaths).
// older: the entry ends in the drive numbers of the volumes whose older
// format d holds, as FAT and as exFAT (kHoldsOlderGeometry).
struct TOlderOf {
  int32_t FAT = -1;
  int32_t ExFAT = -1;
};
// The number older refers to that names no drive of the writer's list.
inline constexpr int32_t kOlderOfAbsent = -2;
// guessedStarts: the entry ends in the byte of the starts its reader
// guessed (kHoldsGuessedStarts).
bool WriteDriveEntry(TValueWriter& w, int32_t number, const TDriveInfo& d, bool wholePaths = false,
                     const TOlderOf* older = nullptr, bool guessedStarts = false);
// d must start as a cleared record (TDrives::ClearInfo).
bool ReadDriveEntry(TValueReader& r, int32_t& number, TDriveInfo& d, bool wholePaths = false,
                    TOlderOf* older = nullptr, bool guessedStarts = false);
// True when a reader read d from a start nothing on the disk confirms.
bool HoldsGuessedStart(const TDriveInfo& d);
// True when d holds the folders of an older format of another volume.
bool HoldsOlderGeometry(const TDriveInfo& d);
// True when the Drive or DriveLetter of d is longer than its 1-byte-length
// field holds.
bool NeedsWholeDrivePaths(const TDriveInfo& d);

// The thumbnail bitmap belongs to the interface: it installs how one is
// turned into a PNG stream and back. Without Encode no image is stored;
// without Decode stored images are read past.
struct TThumbnailCodec {
  std::function<bool(const std::shared_ptr<void>& image, std::vector<uint8_t>& png)> Encode;
  std::function<std::shared_ptr<void>(const uint8_t* png, size_t size)> Decode;
};

// The entry ends in the reason a file has no data (kHoldsDataGone).
bool WriteFileEntry(TValueWriter& w, const TFile& f, bool withImages, const TThumbnailCodec& codec);
// f must start as a cleared record (TFiles::ClearInfo with drive 0).
// withDataGone: the entry ends in the reason, as WriteFileEntry writes it;
// without it (a file whose header does not announce it) the reason stays
// dgNone.
bool ReadFileEntry(TValueReader& r, TFile& f, const TThumbnailCodec& codec, bool withDataGone = true);

}  // namespace analysis
