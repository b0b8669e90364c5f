#pragma once
// A read-only stream over a found file, the way the media player and the
// still previewer read it. The file is never copied: every read goes to the
// sector service (TGeneral::GetFileData). The sector service belongs to the
// interface thread, so a stream used on another thread hands each read over
// through its SyncCall; a stream without one must only be used on the
// interface thread.
//
// The player finds a stream by its address, "stream:" + a number + "." +
// the extension. The number is a key of a table of live streams, never a
// memory address: an address from elsewhere can name nothing but a stream
// that exists.
#include <cstdint>
#include <string>

#include "preview/uFfmpegImage.h"
#include "preview/uPreviewEngine.h"

class TAVStream {
 public:
  TAVStream();
  ~TAVStream();
  TAVStream(const TAVStream&) = delete;
  TAVStream& operator=(const TAVStream&) = delete;

  int32_t FileIndex() const { return FFileIndex; }
  // The position goes to 0; for a valid index the size becomes the found
  // file's size, else 0.
  void SetFileIndex(int32_t AIndex);
  // Bytes delivered into ABuffer: none when the file index is not valid, the
  // position or the count is negative, or the position is at or past the end.
  int64_t Read(uint8_t* ABuffer, int64_t ACount);
  // origin: SEEK_SET, SEEK_CUR or SEEK_END; the new position, unclamped.
  int64_t Seek(int64_t AOffset, int AOrigin);
  int64_t Position() const { return FPosition; }
  int64_t Size() const { return FSize; }

  // "stream:<number>.<ext>"; the extension is taken as given.
  std::string Address(const std::string& AExt) const;
  // The source FFmpeg reads through (reads and seeks of this stream).
  TFfmpegSource Source();

  // Set while reads must be handed to the interface thread.
  TPreviewSyncCall SyncCall;

 private:
  int32_t FId = 0;
  int32_t FFileIndex = -1;
  int64_t FPosition = 0;
  int64_t FSize = 0;
};

// The stream an address names, or nullptr; the extension after the number
// is handed back for the format probe.
TAVStream* FindAVStream(const std::string& AAddress, std::string* AExt = nullptr);
