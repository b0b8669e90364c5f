#include "preview/uSafeHtmlView.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QUrl>

#include "kit/uShellFunctions.h"

namespace {
// A stand-in for every picture a page may not load: one transparent pixel.
QImage Blank() {
  QImage img(1, 1, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  return img;
}
// Pages that ask for thousands of pictures are remembered only this far.
constexpr qsizetype kRefusedLimit = 256;
}  // namespace

QVariant TSafeTextDocument::loadResource(int type, const QUrl& name) {
  const QString key = name.toString();
  const auto it = FResources.constFind(key);
  if (it != FResources.constEnd()) {
    if (type == QTextDocument::ImageResource) {
      QImage img;
      if (img.loadFromData(it.value())) return img;
      return Blank();
    }
    if (type == QTextDocument::StyleSheetResource) return QString::fromUtf8(it.value());
    return it.value();
  }
  if (FRefused.size() < kRefusedLimit) FRefused.append(key);
  // Never a null answer: that would send Qt to its own file loader.
  if (type == QTextDocument::ImageResource) return Blank();
  if (type == QTextDocument::StyleSheetResource) return QString();
  return QByteArray(" ");
}

TSafeHtmlView::TSafeHtmlView(QWidget* parent) : QTextBrowser(parent) {
  FDoc = new TSafeTextDocument(this);
  setDocument(FDoc);
  setReadOnly(true);
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setSearchPaths({});
  setUndoRedoEnabled(false);
  connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (!IsSafeLink(url)) return;
    if (OnLinkClicked) OnLinkClicked(url);
    else OpenLink(url.toString());
  });
}

void TSafeHtmlView::SetHtml(const QString& AHtml) {
  // A new page starts with no cached pictures of the last one.
  FDoc->clear();
  FDoc->setHtml(AHtml);
}

void TSafeHtmlView::SetResource(const QString& AName, const QByteArray& ABytes) { FDoc->SetResource(AName, ABytes); }

void TSafeHtmlView::ClearResources() { FDoc->ClearResources(); }

QVariant TSafeHtmlView::loadResource(int type, const QUrl& name) { return FDoc->loadResource(type, name); }

bool IsSafeLink(const QUrl& AUrl) {
  if (!AUrl.isValid()) return false;
  const QString s = AUrl.scheme().toLower();
  return s == QLatin1String("http") || s == QLatin1String("https") || s == QLatin1String("mailto");
}

QImage RenderHtml(const QString& AHtml, int AWidth, int AHeight, double AScale, QColor ABackground) {
  if (!(AScale > 0)) AScale = 1;
  const int w = static_cast<int>(AWidth * AScale), h = static_cast<int>(AHeight * AScale);
  if (w <= 0 || h <= 0) return {};
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(AScale);
  img.fill(ABackground);
  TSafeTextDocument doc;
  doc.setHtml(AHtml);
  doc.setTextWidth(AWidth);
  QPainter p(&img);
  doc.drawContents(&p, QRectF(0, 0, AWidth, AHeight));
  return img;
}
