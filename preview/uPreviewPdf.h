#pragma once
// The reader of PDF documents through Poppler: the document's details (its
// information entries, page count, version and dates) and a thumbnail of
// its first page. Documents are always read from the bytes the preview
// engine loaded; nothing is written anywhere. A protected document asks for
// its password in the frame (uPreviewPdfFrame.h); the password last given
// is remembered for that one file only.
#include <QByteArray>
#include <QDateTime>
#include <QRectF>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "preview/uPreviewEngine.h"

namespace Poppler {
class Document;
class Page;
}

// The file whose password was asked last, and that password. The frame
// sets them on the interface thread; the reader reads them from the preview
// thread, so both go through a lock.
int32_t PdfPasswordFile();
QString PdfPassword();
void SetPdfPasswordFile(int32_t AFileIndex);  // a different file forgets the password
void SetPdfPassword(const QString& APassword);

// The document in the bytes, unlocked with the password when it needs one.
// Null when the bytes are no PDF Poppler can open, or hold no page; then
// AProtected tells whether a password was what was missing.
std::unique_ptr<Poppler::Document> LoadPdf(const QByteArray& ABytes, const QString& APassword,
                                           bool& AProtected);

// "PDF 1.n" for versions 1.0 to 1.7 and 2.0; the language's "unknown" else.
QString PdfVersionText(int AMajor, int AMinor);
// A PDF date string ("D:YYYYMMDDHHmmSS+HH'mm'") as universal time; false
// when it holds no valid date.
bool ParsePdfDate(const QString& AText, QDateTime& AUtc);
// The date in local time as the interface writes it, or "unknown".
QString PdfDateText(const QString& AText);
// The two detail groups of an opened document.
TDetails PdfDetails(Poppler::Document& ADocument);

// Zoom and page arithmetic of the frame.
constexpr double PDF_ZOOM_MIN = 0.1;
constexpr double PDF_ZOOM_MAX = 4.0;
extern const std::vector<double> PdfZoomSteps;
double PdfClampZoom(double AZoom);
// The next step above (or below) the zoom; the zoom itself when none.
double PdfZoomIn(double AZoom);
double PdfZoomOut(double AZoom);
// Zoom that fits a page (points) into a box (pixels) at a screen density.
double PdfFitWidth(double ABoxWidth, double APageWidth, double APixelsPerInch);
double PdfFitPage(double ABoxWidth, double ABoxHeight, double APageWidth, double APageHeight,
                  double APixelsPerInch);
int PdfClampPage(int64_t APage, int APageCount);
// The page typed in the page box, clamped; -1 when the text is no number.
int PdfTypedPage(const QString& AText, int APageCount);

// Only addresses a browser or a mail program opens are followed; anything
// else (a program, a file, another document) opens nothing.
bool PdfLinkAllowed(const QString& AUrl);

// The characters of a page, in reading order, each with its box in points;
// a space between words has an empty box.
struct TPdfChar {
  QChar Char;
  QRectF Box;
};
std::vector<TPdfChar> PdfPageChars(Poppler::Page& APage);
// The word (letters and digits) around a character: first and last index.
bool PdfWordAt(const std::vector<TPdfChar>& AChars, int AIndex, int& AStart, int& AEnd);
// The text of characters from one end to the other, both included.
QString PdfCharsText(const std::vector<TPdfChar>& AChars, int AFrom, int ATo);

class TPreviewPdf {
 public:
  bool GetData(int32_t AFileIndex, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
};
