#pragma once
// The reader of audio and video files: their details (tags, duration,
// picture size, rates) and their thumbnails (a card for sound, the first
// picture for video), read from the found file through a TAVStream. The
// player frame (uPreviewMediaFrame.h) plays them itself.
//
// The state every multimedia frame shares for the program run lives here:
// the volume and mute, the position of the last pause, and the two flags
// that keep the reader and the frames out of each other's way.
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "preview/uPreviewEngine.h"

struct TMediaInfo;

struct TMediaShared {
  double Volume = 1.0;  // 0..1
  bool Mute = false;
  double PausedPosition = 0;  // bar value of the last DoPause
  // The reader has a file open; a frame waits before it opens one.
  bool ReaderBusy = false;
  // A frame shows a media file; the reader makes no thumbnails meanwhile.
  bool FrameOpening = false;
};
// Written and read on the interface thread only (the reader reaches it
// through its synchronous calls).
TMediaShared& MediaShared();

// Whole seconds as "mm:ss", or "hh:mm:ss" when hours are asked for or the
// time reaches an hour; the parts joined by the locale's time separator.
QString MediaTimeText(double ASeconds, bool AHours);
// The value of the first "key=value" line whose key is AKey (compared
// without regard to case); empty when none.
std::string MediaTag(const std::vector<std::string>& ALines, const std::string& AKey);
// The detail groups of an opened file: tags, then video and audio.
TDetails MediaDetails(const TMediaInfo& AInfo);
// The 120 x 120 card of a sound file.
QImage AudioCard(double ADuration);
// The picture of sound at a size: the theme's, else a note drawn here.
QImage AudioPicture(int ASize);

class TPreviewMultimedia {
 public:
  bool GetData(int32_t AFileIndex, const std::string& AExt, TPreviewData& AData,
               TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort);
  // How work reaches the interface thread (the engine's); unset: the caller
  // is the interface thread.
  TPreviewSyncCall SyncCall;

 private:
  bool RunSync(const std::function<void()>& f);
};
