// Left out of a build without Poppler's Qt binding.
#ifdef QM_HAVE_POPPLER
#include "preview/uPreviewPdf.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "preview/uPreviewImage.h"

namespace {

// Guards both variables below, which the interface thread writes and the preview thread reads. A
// file index of -1 means that no file has been set yet.
std::mutex g_passwordLock;
int32_t g_passwordFile = -1;
QString g_password;


QString Unknown() { return QString::fromStdString(TextOr("s_Properties", 4, "Unknown").toStdString()); }

// Pages larger than this many points a side (about 5 m) are not rendered:
// a crafted media box must not make the thumbnail a huge allocation.
constexpr double kMaxPagePoints = 14400;

// Clears the password when the program ends, not only when another file
// comes.
struct TPasswordWiper {
  ~TPasswordWiper() {
    std::lock_guard<std::mutex> lock(g_passwordLock);
    g_password.fill(QChar(0));
    g_password.clear();
  }
} g_wiper;

}  // namespace

int32_t PdfPasswordFile() {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  return g_passwordFile;
}

QString PdfPassword() {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  return g_password;
}

void SetPdfPasswordFile(int32_t AFileIndex) {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  // The same file keeps its password, so showing it again opens it without asking. For a different
  // index the password is dropped under the same lock that changes the index.
  if (AFileIndex == g_passwordFile) return;
  g_passwordFile = AFileIndex;
  g_password.clear();
}

void SetPdfPassword(const QString& APassword) {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  g_password = APassword;
}

// Poppler returns a document object even when the password is missing or wrong, and only
// isLocked() tells the two cases apart. AProtected is therefore set in that branch alone; broken
// bytes, an empty array and a document without pages return null with it false.
std::unique_ptr<Poppler::Document> LoadPdf(const QByteArray& ABytes, const QString& APassword,
                                           bool& AProtected) {
  AProtected = false;
  try {
    if (ABytes.isEmpty()) return nullptr;
    // Passwords of PDF 1.7 and older are Latin-1; AES-256 ones are UTF-8.
    // Both are tried, so a password typed with accents opens either kind.
    const QByteArray latin = APassword.toLatin1();
    const QByteArray utf8 = APassword.toUtf8();
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::loadFromData(ABytes, latin, latin);
    if (!doc) return nullptr;
    // For a plain ASCII password both encodings give the same bytes, so a second try would be
    // pointless. With "é" they differ (E9 against C3 A9), and the UTF-8 form is tried on the
    // document already loaded. The result is read from isLocked() below.
    if (doc->isLocked() && !APassword.isEmpty() && utf8 != latin) doc->unlock(utf8, utf8);
    if (doc->isLocked()) {
      AProtected = true;
      return nullptr;
    }
    if (doc->numPages() <= 0) return nullptr;
    return doc;
  } catch (const std::exception&) {
    return nullptr;
  }
}

QString PdfVersionText(int AMajor, int AMinor) {
  if ((AMajor == 1 && AMinor >= 0 && AMinor <= 7) || (AMajor == 2 && AMinor == 0))
    return QString("PDF %1.%2").arg(AMajor).arg(AMinor);
  return Unknown();
}

// Splits the text into digits and zone, then reads the digits by position.
// "D:20240131120000+02'00'" gives the digits 20240131120000 and the zone +02'00'; the offset
// becomes -7200 seconds and the result is 10:00 universal time. AUtc is reset first, so it is an
// invalid date whenever false is returned.
bool ParsePdfDate(const QString& AText, QDateTime& AUtc) {
  AUtc = QDateTime();
  QString t = AText.toLower().trimmed();
  if (t.startsWith("d:")) t = t.mid(2);
  QString zone;
  const qsizetype sign = t.indexOf(QRegularExpression("[+-]"));
  if (sign >= 0) {
    zone = t.mid(sign);
    t = t.left(sign);
  }
  if (t.endsWith('z')) t.chop(1);
  int zoneSeconds = 0;
  bool zoneValid = false;
  // The shortest form read here is a sign, two hour digits, a separator and two minute digits, as
  // in +05'30. The separator at index 3 is skipped without being checked.
  if (zone.size() >= 6) {
    bool okH = false, okM = false;
    const int h = zone.mid(1, 2).toInt(&okH);
    const int m = zone.mid(4, 2).toInt(&okM);
    if (okH && okM && h >= 0 && h <= 14 && m >= 0 && m <= 59) {
      zoneValid = true;
      // A local time ahead of universal time is brought back by its offset.
      zoneSeconds = (h * 60 + m) * 60 * (zone[0] == '+' ? -1 : 1);
    }
  }
  // Year, month and day must all be present; the time may be missing.
  if (t.size() < 8) return false;
  bool ok[3] = {};
  const int year = t.mid(0, 4).toInt(&ok[0]);
  const int month = t.mid(4, 2).toInt(&ok[1]);
  const int day = t.mid(6, 2).toInt(&ok[2]);
  if (!ok[0] || !ok[1] || !ok[2] || year < 1800 || year > 2200) return false;
  const QDate date(year, month, day);
  if (!date.isValid()) return false;
  QTime time(0, 0, 0);
  // An incomplete or impossible time does not reject the date: it stays at midnight, so "20240131"
  // and "20240131996000" both give 00:00:00 of that day.
  if (t.size() >= 14) {
    bool okT[3] = {};
    const int hh = t.mid(8, 2).toInt(&okT[0]);
    const int mm = t.mid(10, 2).toInt(&okT[1]);
    const int ss = t.mid(12, 2).toInt(&okT[2]);
    const QTime given(hh, mm, ss);
    if (okT[0] && okT[1] && okT[2] && given.isValid()) time = given;
  }
  QDateTime dt(date, time, Qt::UTC);
  if (zoneValid) dt = dt.addSecs(zoneSeconds);
  AUtc = dt;
  return true;
}

QString PdfDateText(const QString& AText) {
  QDateTime utc;
  if (!ParsePdfDate(AText, utc)) return Unknown();
  return utc.toLocalTime().toString(QString(kDateFormat) + " HH:mm:ss");
}

TDetails PdfDetails(Poppler::Document& ADocument) {
  TDetails out;
  const auto info = [&](const char* key) { return ADocument.info(key).toStdString(); };
  TDetail general;
  general.Caption = TextOr("s_PreviewDetails", 0, "General").toStdString();
  AddDetailItem(general, TextOr("s_PreviewDetails", 5, "Title").toStdString(), info("Title"));
  AddDetailItem(general, TextOr("s_PreviewDetails", 6, "Author").toStdString(), info("Author"));
  AddDetailItem(general, TextOr("s_PreviewMain", 45, "Subject").toStdString(), info("Subject"));
  AddDetailItem(general, TextOr("s_PreviewDetails", 24, "Keywords").toStdString(), info("Keywords"));
  AddDetailItem(general, TextOr("s_PreviewDetails", 11, "Pages").toStdString(), FormatNumber(ADocument.numPages()));
  out.push_back(general);
  TDetail origin;
  origin.Caption = TextOr("s_PreviewDetails", 2, "Origin").toStdString();
  AddDetailItem(origin, TextOr("s_PreviewDetails", 9, "Program").toStdString(), info("Creator"));
  AddDetailItem(origin, TextOr("s_PreviewDetails", 29, "Producer").toStdString(), info("Producer"));
  const Poppler::Document::PdfVersion v = ADocument.getPdfVersion();
  AddDetailItem(origin, TextOr("s_PreviewMain", 22, "Version").toStdString(), PdfVersionText(v.major, v.minor).toStdString());
  AddDetailItem(origin, TextOr("s_Properties", 57, "Created").toStdString(), PdfDateText(ADocument.info("CreationDate")).toStdString());
  AddDetailItem(origin, TextOr("s_Properties", 58, "Modified").toStdString(), PdfDateText(ADocument.info("ModDate")).toStdString());
  out.push_back(origin);
  return out;
}

const std::vector<double> PdfZoomSteps = {0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

double PdfClampZoom(double AZoom) {
  // std::clamp would let a NaN through, since comparisons with NaN are false; infinities also
  // become 100 % here instead of a limit.
  if (!std::isfinite(AZoom)) return 1.0;
  return std::clamp(AZoom, PDF_ZOOM_MIN, PDF_ZOOM_MAX);
}

double PdfZoomIn(double AZoom) {
  // The margin of 1e-9 keeps a zoom that equals a step, apart from rounding, from being answered
  // with that same step. From 0.98 the next step is 1.0, and from 1.0 it is 1.25.
  for (double s : PdfZoomSteps)
    if (s > AZoom + 1e-9) return s;
  return AZoom;
}

double PdfZoomOut(double AZoom) {
  // Walks the steps from the largest down, so the first one below the zoom is the nearest: 0.98
  // gives 0.75.
  for (auto it = PdfZoomSteps.rbegin(); it != PdfZoomSteps.rend(); ++it)
    if (*it < AZoom - 1e-9) return *it;
  return AZoom;
}

double PdfFitWidth(double ABoxWidth, double APageWidth, double APixelsPerInch) {
  // A point is 1/72 inch, so this is the page's width in pixels at 100 %. A 612-point page at 96
  // pixels per inch is 816 pixels wide; in a box of 834 the zoom is 800 / 816, about 0.98.
  const double px = APageWidth * APixelsPerInch / 72;
  return px > 0 ? PdfClampZoom((ABoxWidth - 34) / px) : 1.0;
}

double PdfFitPage(double ABoxWidth, double ABoxHeight, double APageWidth, double APageHeight,
                  double APixelsPerInch) {
  if (APageWidth <= 0 || APageHeight <= 0) return 1.0;
  // The side with the smaller box-to-page ratio limits the zoom. For a 1000 x 824 box and a 612 x
  // 792 page the ratios are about 1.63 and 1.04, so the height decides: 800 / 1056 is about 0.76
  // at 96 pixels per inch.
  if (ABoxWidth / APageWidth > ABoxHeight / APageHeight)
    return PdfClampZoom((ABoxHeight - 24) / (APageHeight * APixelsPerInch / 72));
  return PdfFitWidth(ABoxWidth, APageWidth, APixelsPerInch);
}

int PdfClampPage(int64_t APage, int APageCount) {
  // std::clamp is undefined when the upper limit is below the lower one, so a count of 0 is
  // answered before it.
  if (APageCount < 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(APage, 1, APageCount));
}

int PdfTypedPage(const QString& AText, int APageCount) {
  bool ok = false;
  const qlonglong n = AText.trimmed().toLongLong(&ok);
  if (!ok) return -1;
  return PdfClampPage(n, APageCount);
}

bool PdfLinkAllowed(const QString& AUrl) {
  // Lower case is used for the comparison only; the caller still opens the address as the document
  // wrote it.
  const QString u = AUrl.trimmed().toLower();
  return u.startsWith("http://") || u.startsWith("https://") || u.startsWith("mailto:");
}

// Selections are index ranges into this list, so the spaces and line breaks added here count as
// characters too. Their empty boxes keep them out of hit tests and painting, while copied text
// still gets them.
std::vector<TPdfChar> PdfPageChars(Poppler::Page& APage) {
  std::vector<TPdfChar> out;
  try {
    const auto boxes = APage.textList();
    for (size_t b = 0; b < boxes.size(); ++b) {
      const auto& box = boxes[b];
      const QString text = box->text();
      for (int i = 0; i < text.size(); ++i) out.push_back({text[i], box->charBoundingBox(i)});
      if (box->hasSpaceAfter()) {
        out.push_back({QChar(' '), QRectF()});
      } else if (b + 1 < boxes.size() &&
                 boxes[b + 1]->boundingBox().top() >= box->boundingBox().bottom()) {
        // A word that ends its line runs into the next line's first word
        // unless the copied text keeps the line break.
        out.push_back({QChar('\n'), QRectF()});
      }
    }
  } catch (const std::exception&) {
    // A list cut short by an exception is dropped, so a page has either its full text or none.
    out.clear();
  }
  return out;
}

bool PdfWordAt(const std::vector<TPdfChar>& AChars, int AIndex, int& AStart, int& AEnd) {
  // Only ASCII letters and digits belong to a word: in "don't" a start on the "d" gives the
  // indexes 0 to 2.
  const auto word = [&](int i) {
    const QChar c = AChars[static_cast<size_t>(i)].Char;
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  if (AIndex < 0 || AIndex >= static_cast<int>(AChars.size()) || !word(AIndex)) return false;
  AStart = AEnd = AIndex;
  while (AStart > 0 && word(AStart - 1)) --AStart;
  while (AEnd + 1 < static_cast<int>(AChars.size()) && word(AEnd + 1)) ++AEnd;
  return true;
}

QString PdfCharsText(const std::vector<TPdfChar>& AChars, int AFrom, int ATo) {
  // A selection dragged backwards arrives with its ends reversed. The limits below then trim an
  // end past the list: with 5 characters, 0 to 5 becomes 0 to 4, and an empty list gives an empty
  // text.
  if (AFrom > ATo) std::swap(AFrom, ATo);
  AFrom = std::max(AFrom, 0);
  ATo = std::min(ATo, static_cast<int>(AChars.size()) - 1);
  QString s;
  for (int i = AFrom; i <= ATo; ++i) s += AChars[static_cast<size_t>(i)].Char;
  return s;
}

bool TPreviewPdf::GetData(int32_t AFileIndex, TPreviewData& AData, TPreviewThreadTypes ATypes,
                          const TOnPreviewCanAbort& OnCanAbort) {
  const bool thumbnail = ATypes.Has(ptThumbnail);
  AData.PasswordProtected = false;
  QString password;
  // Thumbnails are made without the remembered password, so a protected document yields none even
  // after the user has unlocked it.
  if (!thumbnail && AFileIndex == PdfPasswordFile()) password = PdfPassword();
  const QByteArray bytes(reinterpret_cast<const char*>(AData.Data.data()),
                         static_cast<qsizetype>(AData.Data.size()));
  bool isProtected = false;
  std::unique_ptr<Poppler::Document> doc = LoadPdf(bytes, password, isProtected);
  AData.PasswordProtected = isProtected;
  if (!doc && !isProtected) return false;
  if (OnCanAbort && OnCanAbort()) return false;
  // A preview request succeeds even for a locked document, because the frame then shows its
  // password panel. A request for details or a thumbnail alone needs an opened document to
  // succeed.
  bool result = ATypes.Has(ptPreview);
  if (ATypes.Has(ptDetails) && doc) {
    const TDetails d = PdfDetails(*doc);
    AData.Details.insert(AData.Details.end(), d.begin(), d.end());
    result = true;
  }
  if (thumbnail && doc) {
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    if (page) {
      const QSizeF size = page->pageSizeF();
      if (size.width() > 0 && size.height() > 0 && size.width() <= kMaxPagePoints &&
          size.height() <= kMaxPagePoints) {
        doc->setRenderHint(Poppler::Document::Antialiasing);
        doc->setRenderHint(Poppler::Document::TextAntialiasing);
        // Rendering at 72 dots per inch gives one pixel per point, so 72 * scale makes the longer
        // side THUMBNAIL_SIZE pixels and keeps the proportions.
        const double scale = THUMBNAIL_SIZE / std::max(size.width(), size.height());
        QImage img = page->renderToImage(72 * scale, 72 * scale);
        if (!img.isNull()) {
          AData.Bitmap = img.convertToFormat(QImage::Format_ARGB32);
          result = true;
        }
      }
    }
  }
  return result;
}

#endif  // QM_HAVE_POPPLER
