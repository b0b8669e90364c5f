#pragma once
// The text reader: refuses data that looks binary, guesses the character
// encoding, counts lines, words and characters for the details and draws
// the beginning of the text as a thumbnail. Decoding works on bytes alone,
// so the frame and the tests call it without a window.
#include <QString>

#include <cstdint>
#include <vector>

#include "preview/uPreviewEngine.h"

// Empty data, one zero byte, two neighbouring zero bytes anywhere, or eight
// 0xFF bytes in a row: not text.
bool IsBinaryText(const std::vector<uint8_t>& AData);
// The bytes read in an encoding of the hex viewer's table; the UTF-16 rows
// drop an odd last byte and a leading byte-order mark.
QString DecodeText(const std::vector<uint8_t>& AData, int AEncoding);
// The encoding a text most likely uses: a UTF-16 mark, UTF-8 unless that
// gives replacement characters (then ANSI), UTF-7 when it looks like it and
// decodes shorter.
int DetectEncoding(const std::vector<uint8_t>& AData);
// The bytes at the end of the data that begin a UTF-8 character without
// ending it (0 to 3): what a read that stopped inside the character left.
size_t CutUtf8Tail(const std::vector<uint8_t>& AData);

class TPreviewText {
 public:
  // The reader contract: ptPreview leaves the guessed encoding in the
  // record, ptDetails appends the counts, ptThumbnail draws the card.
  bool GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  // The found-file list lives on the interface thread; the name for the
  // details is read through this.
  TPreviewSyncCall SyncCall;
};

// The text card of a thumbnail: 120 units square at the screen scale, the
// trimmed text wrapped into it; null when the text trims to nothing.
QImage TextThumbnail(const QString& AText, double AScale);
