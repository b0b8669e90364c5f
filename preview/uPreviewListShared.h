#pragma once
// What the mail and contact previews share: both read a list of items, give
// details and a card of the first one, and show an item count under the
// list.
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>

#include <functional>

#include "kit/uUIHelpers.h"
#include "preview/uPreviewEngine.h"

// Adds the details and the card the job asks for to a record whose items
// were read. True when the record has something to show.
inline bool AddDetailsAndCard(TPreviewData& AData, TPreviewThreadTypes ATypes, bool AHasItem,
                              const std::function<TDetails()>& ADetails, const std::function<QImage(double)>& ACard,
                              const TPreviewSyncCall& ASyncCall) {
  bool result = ATypes.Has(ptPreview);
  if (ATypes.Has(ptDetails)) {
    TDetails g = ADetails();
    AData.Details.insert(AData.Details.end(), g.begin(), g.end());
    result = true;
  }
  if (ATypes.Has(ptThumbnail) && AHasItem) {
    // The card is drawn with the interface's fonts, on its thread.
    QImage img;
    auto draw = [&] { img = ACard(GetScreenScale()); };
    if (ASyncCall) ASyncCall(draw);
    else draw();
    AData.Bitmap = img;
    result = !img.isNull() || result;
  }
  return result;
}

// The bar under the list with its right-aligned "Items: N" label.
inline QFrame* NewPreviewInfoBar(QWidget* AParent, QLabel*& ALabel) {
  auto* bar = new QFrame(AParent);
  bar->setObjectName(QStringLiteral("laInfo"));
  bar->setFixedHeight(24);
  bar->setStyleSheet(QStringLiteral("#laInfo { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  auto* il = new QHBoxLayout(bar);
  il->setContentsMargins(6, 2, 6, 0);
  ALabel = new QLabel(QStringLiteral("Items: 0"), bar);
  ALabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ALabel->setStyleSheet(QStringLiteral("color: #5A6779;"));
  il->addWidget(ALabel);
  return bar;
}
