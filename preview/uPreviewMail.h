#pragma once
// The mail preview's reader: picks the container by the extension, reads
// its messages into the preview record, and adds the details and a card of
// the first message.
#include <QImage>

#include <memory>
#include <string>

#include "preview/uPreviewEngine.h"
#include "preview/uPreviewMailGeneral.h"
#include "preview/uPreviewMailKinds.h"

// Two detail groups: the mail program and the number of messages, then the
// first message's sender, recipients and subject.
TDetails MailDetails(TPreviewMailType AKind, const TPreviewMails& AMails);
// The card of a message: a band with its three header lines over its body
// (an HTML body as its plain text), 120 units square at AScale.
QImage MailThumbnail(const TPreviewMail& AMail, double AScale);
// Runs of line breaks and of spaces collapsed to one each.
QString CollapseMailText(const QString& AText);

// The mail reader of one preview engine.
class TPreviewMailReader {
 public:
  TPreviewMailReader();
  bool GetData(const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
               const TOnPreviewCanAbort& OnCanAbort);
  TPreviewSyncCall SyncCall;

 private:
  TPreviewMailGeneral FGeneral;
  TPreviewMailSingle FSingle;
  TPreviewMailTheBatTBN FTheBatTBN;
  TPreviewMailTheBatTBB FTheBatTBB;
  TPreviewMailThunderbird FThunderbird;
};
