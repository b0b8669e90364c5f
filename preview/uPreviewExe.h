#pragma once
// The executable reader: the program's own icon and version strings, read
// from the found file in 64 KiB windows, for the preview, the details panel
// and a drawn card.
#include <QImage>
#include <QString>

#include <cstdint>

#include "preview/uExeScan.h"
#include "preview/uPreviewEngine.h"

class TPreviewExe {
 public:
  // Thumbnails alone skip resource sections larger than this.
  static constexpr int64_t kThumbnailSectionLimit = 16 * 1024 * 1024;
  bool GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  // The found-file list and the sector service live on the interface thread.
  TPreviewSyncCall SyncCall;
};

// Decodes one in-memory icon file; null when Qt's reader refuses it.
QImage DecodeIconFile(const std::vector<uint8_t>& ABytes);
// The labels of the twelve rows (language texts).
QString ExeRowLabel(int ARow);
// The card: the icon (or the file-type icon when AIcon is null), name and
// type on the band, then as many rows of label and value as fit.
QImage ExeCard(const QString& AName, const QString& AType, const QImage& AIcon,
               const TPreviewExeValues& AValues, double AScale);
