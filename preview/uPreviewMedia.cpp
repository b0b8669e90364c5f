/*
 * Turns a found audio or video file into detail groups and a thumbnail, reading it through a
 * TAVStream with a player or a still decoder. TPreviewMultimedia::GetData takes the requested job
 * types in turn, details before the thumbnail, and fills AData. MediaDetails formats the info of
 * the opened file, while AudioCard and AudioPicture draw what stands for sound. The flags of
 * MediaShared are reached through RunSync, and TBusy keeps ReaderBusy raised until the player or
 * decoder it covers is gone.
 */
#include "preview/uPreviewMedia.h"
#include "preview/uPreviewValues.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uAVStream.h"
#include "preview/uMediaPlayer.h"
#include "preview/uPreview.h"
#include "preview/uPreviewImage.h"
#include "preview/uSystemIcons.h"

namespace {


// Falls back to the built-in text when TextOf gives nothing, so a value still appears with its
// unit.
QString Fmt(const char* section, int index, const char* fallback, const QString& arg) {
  QString f = TextOf(section, index);
  if (f.isEmpty()) f = QString::fromUtf8(fallback);
  return FormatText(f, {arg});
}

// Holds the reader-busy flag for as long as the reader has a file open.
struct TBusy {
  // The flag is changed through run because the reader may be on another thread. Create this
  // object before the player it covers: the player is then destroyed first, and a waiting frame
  // sees the flag drop only after the file is closed.
  explicit TBusy(const std::function<bool(const std::function<void()>&)>& run) : Run(run) {
    Run([] { MediaShared().ReaderBusy = true; });
  }
  ~TBusy() { Run([] { MediaShared().ReaderBusy = false; }); }
  std::function<bool(const std::function<void()>&)> Run;
};

}  // namespace

TMediaShared& MediaShared() {
  static TMediaShared shared;
  return shared;
}

QString MediaTimeText(double ASeconds, bool AHours) {
  // NaN, infinite and negative durations show as zero, and the cap at 1e12 keeps llround within
  // int64_t.
  if (!std::isfinite(ASeconds) || ASeconds < 0) ASeconds = 0;
  const int64_t s = std::llround(std::min(ASeconds, 1e12));
  const int64_t h = s / 3600;
  // Minutes left after the full hours: 3725 s gives h = 1, m = 62 - 60 = 2 and sec = 5, so
  // "01:02:05".
  const int64_t m = s / 60 - 60 * h;
  const int64_t sec = s % 60;
  // Only a dot in the locale's short time format is honoured; anything else becomes a colon.
  QString sep = QLocale().timeFormat(QLocale::ShortFormat).contains('.') ? "." : ":";
  auto two = [](int64_t v) { return (v < 10 ? QStringLiteral("0") : QString()) + QString::number(v); };
  if (AHours || h > 0) return two(h) + sep + two(m) + sep + two(sec);
  return two(m) + sep + two(sec);
}

std::string MediaTag(const std::vector<std::string>& ALines, const std::string& AKey) {
  // The equals sign belongs to the compared prefix, so "title" does not match a line
  // "titlesort=x". The value is cut from the line as it stands and keeps its case.
  const std::string key = QString::fromStdString(AKey).toLower().toStdString() + "=";
  for (const std::string& line : ALines) {
    if (line.size() < key.size()) continue;
    if (QString::fromStdString(line.substr(0, key.size())).toLower().toStdString() == key)
      return line.substr(key.size());
  }
  return {};
}

TDetails MediaDetails(const TMediaInfo& AInfo) {
  TDetails out;
  TDetail tags;
  tags.Caption = TextOr("s_PreviewDetails", 0, "General").toStdString();
  AddDetailItem(tags, TextOr("s_PreviewDetails", 5, "Title").toStdString(), MediaTag(AInfo.Metadata, "title"));
  AddDetailItem(tags, TextOr("s_PreviewDetails", 33, "Artist").toStdString(), MediaTag(AInfo.Metadata, "artist"));
  AddDetailItem(tags, TextOr("s_PreviewDetails", 34, "Album").toStdString(), MediaTag(AInfo.Metadata, "album"));
  AddDetailItem(tags, TextOr("s_PreviewDetails", 35, "Genre").toStdString(), MediaTag(AInfo.Metadata, "genre"));
  AddDetailItem(tags, TextOr("s_PreviewMain", 29, "Comment").toStdString(), MediaTag(AInfo.Metadata, "comment"));
  out.push_back(tags);
  const auto kbits = [](int64_t bps) {
    return Fmt("s_PreviewDetails", 41, "%s kbit/s",
               QString::fromStdString(FormatNumber(std::llround(static_cast<double>(bps) / 1000))))
        .toStdString();
  };
  // A kind of stream the file lacks gets no group, so a sound file shows no zero width or frame
  // rate.
  if (AInfo.VideoStreams > 0) {
    TDetail v;
    v.Caption = TextOr("s_PreviewDetails", 32, "Video").toStdString();
    // Hours are forced here: 75 seconds read "00:01:15".
    AddDetailItem(v, TextOr("s_PreviewDetails", 36, "Duration").toStdString(),
                  MediaTimeText(AInfo.Duration, true).toStdString());
    AddDetailItem(v, TextOr("s_PreviewDetails", 26, "Width").toStdString(),
                  Fmt("s_PreviewDetails", 28, "%s pixels", QString::number(AInfo.Width)).toStdString());
    AddDetailItem(v, TextOr("s_PreviewDetails", 27, "Height").toStdString(),
                  Fmt("s_PreviewDetails", 28, "%s pixels", QString::number(AInfo.Height)).toStdString());
    AddDetailItem(v, TextOr("s_PreviewDetails", 37, "Bit rate").toStdString(), kbits(AInfo.VideoBitRate));
    AddDetailItem(v, TextOr("s_PreviewDetails", 38, "Frame rate").toStdString(),
                  Fmt("s_PreviewDetails", 42, "%s fps", QString::number(AInfo.FrameRate, 'g', 6))
                      .toStdString());
    out.push_back(v);
  }
  if (AInfo.AudioStreams > 0) {
    TDetail a;
    a.Caption = TextOr("s_PreviewDetails", 31, "Audio").toStdString();
    AddDetailItem(a, TextOr("s_PreviewDetails", 37, "Bit rate").toStdString(), kbits(AInfo.AudioBitRate));
    AddDetailItem(a, TextOr("s_PreviewDetails", 39, "Sample rate").toStdString(),
                  Fmt("s_PreviewDetails", 43, "%s Hz",
                      QString::fromStdString(FormatNumber(AInfo.SampleRate)))
                      .toStdString());
    out.push_back(a);
  }
  return out;
}

QImage AudioPicture(int ASize) {
  QImage icon;
  if (SystemIconsSync) {
    const int32_t i = SystemIconsSync->GetThemeIcon({"audio-x-generic", "audio-x-generic-symbolic"});
    icon = SystemIconsSync->GetBitmap(i, static_cast<float>(ASize));
  }
  if (!icon.isNull()) return icon;
  // A note drawn by hand where the theme has no sound picture.
  QImage note(ASize, ASize, QImage::Format_ARGB32_Premultiplied);
  note.fill(Qt::transparent);
  QPainter p(&note);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x50, 0x50, 0x50));
  // The note is laid out on a square of 48 units; at ASize 96 u is 2 and every measure doubles.
  const double u = ASize / 48.0;
  p.drawEllipse(QRectF(10 * u, 30 * u, 16 * u, 12 * u));
  p.drawRect(QRectF(22 * u, 6 * u, 4 * u, 30 * u));
  p.drawRect(QRectF(22 * u, 6 * u, 16 * u, 5 * u));
  return note;
}

QImage AudioCard(double ADuration) {
  QImage card(THUMBNAIL_SIZE, THUMBNAIL_SIZE, QImage::Format_ARGB32);
  card.fill(QColor(0xF9, 0xF9, 0xF9));
  QPainter p(&card);
  p.setRenderHint(QPainter::Antialiasing);
  const QImage icon = AudioPicture(48);
  p.drawImage((THUMBNAIL_SIZE - icon.width()) / 2, (THUMBNAIL_SIZE - icon.height()) / 2, icon);
  QFont f = p.font();
  f.setPixelSize(11);
  p.setFont(f);
  p.setPen(QColor(0x50, 0x50, 0x50));
  // With a 48 pixel icon on the 120 pixel card the icon covers rows 36 to 83, so a time drawn from
  // row 94 stays clear of it.
  p.drawText(QRect(12, 94, THUMBNAIL_SIZE - 12, THUMBNAIL_SIZE - 94),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, MediaTimeText(ADuration, false));
  return card;
}

// Runs f directly or hands it to SyncCall and passes on its answer. GetData ignores that answer
// and presets what f writes, so work that did not run counts as not made.
bool TPreviewMultimedia::RunSync(const std::function<void()>& f) {
  if (!SyncCall) {
    f();
    return true;
  }
  return SyncCall(f);
}

bool TPreviewMultimedia::GetData(int32_t AFileIndex, const std::string& AExt,
                                 TPreviewData& AData, TPreviewThreadTypes ATypes,
                                 const TOnPreviewCanAbort& OnCanAbort) {
  bool result = ATypes.Has(ptPreview);  // the frame plays the file itself
  const auto run = [this](const std::function<void()>& f) { return RunSync(f); };
  if (ATypes.Has(ptDetails)) {
    // Opened where the engine lives, so every read of it happens there.
    TDetails details;
    bool made = false;
    TBusy busy(run);
    RunSync([&] {
      TAVStream stream;
      stream.SetFileIndex(AFileIndex);
      TAVPlayer player;
      // A file that opens but holds neither picture nor sound yields no details.
      if (player.Open(stream.Address(AExt)) &&
          (player.Info().VideoStreams > 0 || player.Info().AudioStreams > 0)) {
        details = MediaDetails(player.Info());
        made = true;
      }
    });
    if (made) {
      AData.Details.insert(AData.Details.end(), details.begin(), details.end());
      result = true;
    }
  }
  if (ATypes.Has(ptThumbnail)) {
    bool opening = false;
    // The flag is tested and the thumbnails are paused within one synchronous call, so no frame
    // can change the flag between the two steps. The frame resumes the thumbnails once it lets its
    // file go.
    RunSync([&] {
      opening = MediaShared().FrameOpening;
      if (opening && Preview) Preview->PauseThumbnails();
    });
    if (opening) return result;
    // The decode runs on this thread; the stream hands each read to the
    // interface thread.
    TAVStream stream;
    stream.SyncCall = SyncCall;
    stream.SetFileIndex(AFileIndex);
    TBusy busy(run);
    bool made = false;
    const auto card = [&] {
      TAVPlayer player;
      if (player.Open(stream.Address(AExt)) && player.Info().AudioStreams > 0) {
        AData.Bitmap = AudioCard(player.Info().Duration);
        made = true;
      }
    };
    // Known sound extensions go straight to the card without a try at decoding a picture.
    if (InList(AudioExtensions, AExt)) {
      card();
    } else {
      TAVPreview still;
      if (still.Open(stream.Address(AExt)) && still.Active()) {
        AData.Bitmap = still.Bitmap();
        ScaleBitmapToFit(AData.Bitmap, THUMBNAIL_SIZE, THUMBNAIL_SIZE);
        made = !AData.Bitmap.isNull();
      } else {
        // Sound under a video's name gets the card the player would show.
        card();
      }
    }
    // A picture finished after an abort was asked for does not turn the result to True; a preview
    // or details result from above still stands.
    if (made && !(OnCanAbort && OnCanAbort())) result = true;
  }
  return result;
}
