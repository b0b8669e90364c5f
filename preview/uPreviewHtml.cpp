/*
 * Turns the bytes of a found HTML page into text, details and a thumbnail card, and shows the text
 * in a frame. TPreviewHtml::GetData decodes the bytes once and fills the parts of TPreviewData it
 * was asked for. TfrmPreviewHtml::Preview takes only Text from that data, carried as UTF-8, and
 * gives it to the HTML view. The frame keeps the index it last showed, because the first-cluster
 * button needs it to find the file again.
 */
#include "preview/uPreviewHtml.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QStringDecoder>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"
#include "preview/uHtmlHead.h"
#include "preview/uPreviewHex.h"
#include "preview/uSafeHtmlView.h"

namespace {
}  // namespace

QString DecodeHtmlBytes(const std::vector<uint8_t>& d) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(d.data()), static_cast<qsizetype>(d.size()));
  QStringDecoder dec = QStringDecoder::decoderForHtml(bytes);
  if (dec.isValid()) {
    QString s = dec.decode(bytes);
    // One bad sequence rejects the whole decoding, and the page is read again as Latin-1, where
    // every byte is a character. So 0xE9 before a space, in a page that declares no charset, still
    // comes out as an accented e.
    if (!dec.hasError()) return s;
  }
  return QString::fromLatin1(bytes);
}

TDetails HtmlDetails(const std::string& html) {
  const THtmlHead head = ScanHtmlHead(html);
  TDetail g;
  g.Caption = DetailsCaption(0);
  AddDetailItem(g, DetailsCaption(5), head.Title);
  AddDetailItem(g, DetailsCaption(23), HtmlMetaValue(head, "description"));
  AddDetailItem(g, DetailsCaption(24), HtmlMetaValue(head, "keywords"));
  AddDetailItem(g, DetailsCaption(6), HtmlMetaValue(head, "author"));
  AddDetailItem(g, DetailsCaption(22), QString::fromStdString(HtmlMetaValue(head, "charset")).toUpper().toStdString());
  return {g};
}

QImage HtmlThumbnail(const QString& html, double scale) {
  if (html.isEmpty()) return {};
  if (!(scale > 0)) scale = 1;
  QImage shot = RenderHtml(html, 200, 200, scale, QColor::fromRgba(0xFFF9F9F9));
  if (shot.isNull()) return {};
  // With a ratio of 1, the sizes and positions below are plain pixels. At scale 1.5 a square shot
  // is fitted into 165 and drawn at offset 7 on a card of 180, which the ratio set at the end
  // makes 120 units again.
  shot.setDevicePixelRatio(1);
  const int fit = static_cast<int>(110 * scale), box = static_cast<int>(120 * scale);
  ScaleBitmapToFit(shot, fit, fit);
  QImage card(box, box, QImage::Format_ARGB32_Premultiplied);
  card.fill(QColor::fromRgba(0xFFF9F9F9));
  {
    QPainter p(&card);
    p.drawImage(QPoint((box - shot.width()) / 2, (box - shot.height()) / 2), shot);
  }
  card.setDevicePixelRatio(scale);
  return card;
}

bool TPreviewHtml::GetData(TPreviewData& AData, TPreviewThreadTypes ATypes, const TOnPreviewCanAbort&) {
  const QString html = DecodeHtmlBytes(AData.Data);
  bool result = false;
  if (ATypes.Has(ptPreview) && !html.isEmpty()) {
    AData.Text = html.toStdString();
    result = !html.trimmed().isEmpty();
  }
  if (ATypes.Has(ptDetails)) {
    TDetails g = HtmlDetails(html.toStdString());
    AData.Details.insert(AData.Details.end(), g.begin(), g.end());
    result = true;
  }
  if (ATypes.Has(ptThumbnail)) {
    // Drawing a page belongs to the interface thread.
    QImage img;
    // The lambda writes to the local img, which is read right after the call, so SyncCall must
    // have run it before returning.
    auto draw = [&] { img = HtmlThumbnail(html, GetScreenScale()); };
    if (SyncCall) SyncCall(draw);
    else draw();
    AData.Bitmap = img;
    result = !img.isNull() || result;
  }
  return result;
}

TfrmPreviewHtml::TfrmPreviewHtml(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  FHtml = new TSafeHtmlView(this);
  FHtml->setFrameShape(QFrame::NoFrame);
  outer->addWidget(FHtml, 1);
  const TFirstClusterBar firstCluster = NewFirstClusterBar(this, kPreviewBarHeight, QMargins(4, 2, 4, 4), [this] { FirstClusterClick(); });
  laButtons = firstCluster.Bar;
  actFirstCluster = firstCluster.Action;
  btnFirstCluster = firstCluster.Button;
  outer->addWidget(laButtons);
}

void TfrmPreviewHtml::Preview(int32_t AFileIndex, PPreviewData AData) {
  FFileIndex = AFileIndex;
  laButtons->setVisible(FShowButtons && CanChangeFirstCluster(AFileIndex));
  FHtml->SetHtml(AData ? QString::fromStdString(AData->Text) : QString());
  if (FFullScreen) FHtml->setFocus();
  // Called last, when the bar's visibility is settled, so that GetButtonsHeight already gives the
  // new height.
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewHtml::FirstClusterClick() {
  if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
}

float TfrmPreviewHtml::GetButtonsHeight() const {
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

// The bar is hidden for either value; the next Preview shows it again if AValue and the file allow
// it.
void TfrmPreviewHtml::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->hide();
}

void TfrmPreviewHtml::ChangeLanguage() { actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4)); }
