#pragma once
// The HTML preview: a found page shown in the safe HTML view (nothing from
// the network or this computer's files), its title and four meta values as
// details, and a card of the rendered page.
#include <QImage>
#include <QString>

#include <cstdint>
#include <string>

#include "preview/uPreviewEngine.h"
#include "preview/uPreviewFrame.h"

class QAction;
class QFrame;
class QToolButton;
class TSafeHtmlView;

// The page's bytes as text: a byte-order mark or the charset the page
// declares decides, else UTF-8 (Latin-1 where that fails).
QString DecodeHtmlBytes(const std::vector<uint8_t>& AData);
TDetails HtmlDetails(const std::string& AHtml);
// The card: the page rendered 200 units square, fitted into 110 and centred
// on a 120-unit square; null for an empty page.
QImage HtmlThumbnail(const QString& AHtml, double AScale);

class TPreviewHtml {
 public:
  bool GetData(TPreviewData& AData, TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort);
  TPreviewSyncCall SyncCall;
};

class TfrmPreviewHtml : public TPreviewFrame {
 public:
  explicit TfrmPreviewHtml(QWidget* parent = nullptr);
  void Preview(int32_t AFileIndex, PPreviewData AData) override;
  float GetButtonsHeight() const override;
  void ChangeLanguage() override;
  void SetShowButtons(bool AValue) override;

  TSafeHtmlView* FHtml = nullptr;
  QFrame* laButtons = nullptr;
  QAction* actFirstCluster = nullptr;

 private:
  void FirstClusterClick();
  QToolButton* btnFirstCluster = nullptr;
  bool FShowButtons = true;
  int32_t FFileIndex = -1;
};
