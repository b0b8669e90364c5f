/*
 * Decides whether bytes are text, picks an encoding for them, and makes counts and a small picture
 * from the decoded string. GetData drives the rest: it drops a character cut off at the end of the
 * read, tests for binary, detects, decodes, and leaves the encoding in the record so that the same
 * bytes can be decoded again later. The free functions keep no state. The file list and the screen
 * scale are read through SyncCall when it is set.
 */
#include "preview/uPreviewText.h"

#include <QFont>
#include <QPainter>

#include <cmath>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/hexviewer/ATCodepages.h"

namespace {

bool HasLEMark(const std::vector<uint8_t>& d) { return d.size() >= 2 && d[0] == 0xFF && d[1] == 0xFE; }
bool HasBEMark(const std::vector<uint8_t>& d) { return d.size() >= 2 && d[0] == 0xFE && d[1] == 0xFF; }

// 1-based position of a needle, 0 when absent.
int PosOf(const QString& hay, const QString& needle) { return hay.indexOf(needle) + 1; }

}  // namespace

bool IsBinaryText(const std::vector<uint8_t>& d) {
  if (d.empty() || (d.size() == 1 && d[0] == 0)) return true;
  size_t ffRun = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    // A lone zero passes, because UTF-16 text in Latin letters is full of them: 41 00 42 00 has no
    // two side by side.
    if (i > 0 && d[i] == 0 && d[i - 1] == 0) return true;
    ffRun = d[i] == 0xFF ? ffRun + 1 : 0;
    if (ffRun >= 8) return true;
  }
  return false;
}

QString DecodeText(const std::vector<uint8_t>& d, int enc) {
  if (d.empty()) return {};
  if (enc == vEncUnicodeLE || enc == vEncUnicodeBE) {
    QString t = UTF16BytesToWide(d.data(), static_cast<int64_t>(d.size() & ~size_t{1}), enc == vEncUnicodeBE);
    // 0xFFFE is the mark read in the wrong byte order, so it also goes when the other UTF-16 row
    // is chosen.
    if (!t.isEmpty() && (t.at(0) == QChar(0xFEFF) || t.at(0) == QChar(0xFFFE))) t.remove(0, 1);
    return t;
  }
  return EncodingToWide(QByteArray(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size())), enc);
}

int DetectEncoding(const std::vector<uint8_t>& d) {
  int enc = vEncUnicode8;
  if (HasLEMark(d)) enc = vEncUnicodeLE;
  else if (HasBEMark(d)) enc = vEncUnicodeBE;
  const QString text = DecodeText(d, enc);
  // Text much shorter than its bytes skips the tests below: 30 bytes of three-byte characters give
  // 10 units, fewer than 15 - 1, and the first choice stands.
  if (text.isEmpty() || text.size() < static_cast<qsizetype>(d.size() / 2) - 1) return enc;
  if (text.contains(QChar(0xFFFD))) return vEncANSI;
  // UTF-7 opens a coded run with '+', and 'A' or 'B' follows for characters below U+0800.
  // Positions count from 1, so at least four characters must come before the needle.
  const bool plus = PosOf(text, QStringLiteral(" +A")) > 4 || PosOf(text, QStringLiteral(" +B")) > 4;
  if (plus && PosOf(text, QStringLiteral("- ")) > 4) {
    const QString seven = DecodeText(d, vEncUnicode7);
    if (seven.size() < text.size()) return vEncUnicode7;
  }
  return enc;
}

// Steps back over at most three bytes to the last lead byte and compares the length it promises
// with what is there. E2 82 at the end gives need 3 against back 2, so 2 is returned; a complete
// C3 A9 gives 0.
size_t CutUtf8Tail(const std::vector<uint8_t>& d) {
  const size_t n = d.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const uint8_t c = d[n - back];
    if ((c & 0xC0) == 0x80) continue;
    const size_t need = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    return need > back ? back : 0;
  }
  return 0;
}

QImage TextThumbnail(const QString& AText, double s) {
  const QString text = QString::fromStdString(TrimLines(AText.toStdString()));
  if (text.isEmpty()) return {};
  // Written as a negation so that NaN becomes 1 too.
  if (!(s > 0)) s = 1;
  const int px = static_cast<int>(std::trunc(120 * s));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(s);
  img.fill(QColor::fromRgba(0xFFF9F9F9));
  QPainter p(&img);
  QFont f = p.font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(QColor::fromRgba(0xFF202020));
  p.drawText(QRectF(5, 5, 110, 110), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
  return img;
}

bool TPreviewText::GetData(TPreviewData& AData, int32_t AFileIndex, TPreviewThreadTypes ATypes,
                           const TOnPreviewCanAbort& OnCanAbort) {
  QString text;
  // The file's name for the details, and its size: a text longer than the
  // bytes read was cut by the read, maybe inside a character.
  bool valid = false;
  std::string name;
  int64_t fileSize = -1;
  // Fills the locals by reference, so SyncCall has to have run it by the time it returns.
  auto readFile = [&] {
    if (const TFile* f = Files ? Files->Get(AFileIndex) : nullptr) {
      valid = true;
      name = f->FileInfo.strName;
      fileSize = f->FileInfo.aSize;
    }
  };
  if (SyncCall) SyncCall(readFile);
  else readFile();
  const size_t tail = fileSize > static_cast<int64_t>(AData.Data.size()) ? CutUtf8Tail(AData.Data) : 0;
  if (tail > 0) {
    // The cut character is no part of what the read gave: without it the
    // text is whole UTF-8, and not the replacement character that would
    // make it look like another encoding.
    std::vector<uint8_t> kept(AData.Data.begin(), AData.Data.end() - static_cast<std::ptrdiff_t>(tail));
    // The shorter copy replaces the data only if it reads as UTF-8; in other encodings the same
    // last bytes may be whole characters.
    if (!IsBinaryText(kept) && DetectEncoding(kept) == vEncUnicode8) AData.Data.swap(kept);
  }
  if (!IsBinaryText(AData.Data)) {
    AData.TextEncoding = DetectEncoding(AData.Data);
    text = DecodeText(AData.Data, AData.TextEncoding);
  }
  if (OnCanAbort && OnCanAbort()) return false;
  if (text.isEmpty()) return false;
  bool result = ATypes.Has(ptPreview);
  if (ATypes.Has(ptDetails)) {
    if (valid) {
      const size_t dot = name.rfind('.');
      if (dot != std::string::npos) name.erase(dot);
      int64_t lines = 0, words = 0, chars = 0;
      GetTextCounts(Utf8(text), lines, words, chars);
      TDetail g;
      g.Caption = Utf8(TextOf("s_PreviewDetails", 0));
      AddDetailItem(g, Utf8(TextOf("s_PreviewDetails", 4)), name);
      AddDetailItem(g, Utf8(TextOf("s_PreviewDetails", 12)), FormatNumber(lines));
      AddDetailItem(g, Utf8(TextOf("s_PreviewDetails", 30)), FormatNumber(words));
      AddDetailItem(g, Utf8(TextOf("s_PreviewDetails", 13)), FormatNumber(chars));
      AData.Details.push_back(std::move(g));
      result = true;
    }
  }
  if (ATypes.Has(ptThumbnail)) {
    // The screen belongs to the interface thread.
    double scale = 1;
    auto readScale = [&] { scale = GetScreenScale(); };
    if (SyncCall) SyncCall(readScale);
    else readScale();
    AData.Bitmap = TextThumbnail(text, scale);
    result = !AData.Bitmap.isNull();
  }
  return result;
}
