/*
 * Reads a mail file into the preview record and builds the property groups and the small card from
 * it. GetData picks one container reader by extension, lets it fill AData.Mail, and only then
 * passes two callbacks to AddDetailsAndCard, which runs those the job asks for. Both callbacks
 * read the filled messages and take headers and text from the first one, so reading has to succeed
 * before either runs.
 */
#include "preview/uPreviewMail.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QTextDocument>

#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uPreviewListShared.h"

namespace {

std::string MainText(int i) { return TextOf("s_PreviewMain", i).toStdString(); }

// A text cut at the last whole character that fits the width.
QString Elide(const QFontMetricsF& fm, const QString& s, qreal width) {
  if (fm.horizontalAdvance(s) <= width) return s;
  // Drops one code unit at a time and measures again, adding no dots; when not even the first one
  // fits, the result is empty.
  int n = static_cast<int>(s.size());
  while (n > 0 && fm.horizontalAdvance(s.left(n)) > width) --n;
  return s.left(n);
}

}  // namespace

QString CollapseMailText(const QString& text) {
  QString s = text;
  // Line ends become \n first, so that mixed runs collapse too: a\r\n\r\nb ends as a, one break,
  // b. A space between two breaks keeps both, since it interrupts the run.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  static const QRegularExpression breaks(QStringLiteral("\n{2,}"));
  static const QRegularExpression spaces(QStringLiteral(" {2,}"));
  s.replace(breaks, QStringLiteral("\n"));
  s.replace(spaces, QStringLiteral(" "));
  return s;
}

TDetails MailDetails(TPreviewMailType kind, const TPreviewMails& mails) {
  TDetails out;
  TDetail g;
  g.Caption = DetailsCaption(0);
  std::string program;
  if (kind == pmTheBatTBN || kind == pmTheBatTBB) program = "The Bat!";
  else if (kind == pmThunderbird) program = "Mozilla Thunderbird";
  else program = TextOf("s_Properties", 4).toStdString();
  AddDetailItem(g, DetailsCaption(9), program);
  AddDetailItem(g, DetailsCaption(50), FormatNumber(static_cast<int64_t>(mails.size())));
  out.push_back(g);
  if (!mails.empty()) {
    TDetail c;
    c.Caption = DetailsCaption(1);
    AddDetailItem(c, MainText(43), mails[0].Header.SendFrom);
    AddDetailItem(c, MainText(44), mails[0].Header.SendTo);
    AddDetailItem(c, MainText(45), mails[0].Header.Theme);
    out.push_back(c);
  }
  return out;
}

QImage MailThumbnail(const TPreviewMail& m, double scale) {
  if (!(scale > 0)) scale = 1;
  // At scale 1.5 the image has 180 pixels a side, yet the pixel ratio set below keeps the drawing
  // in units of 120.
  const int px = static_cast<int>(std::lround(120 * scale));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(scale);
  img.fill(QColor::fromRgba(0xFFF9F9F9));
  QPainter p(&img);
  p.fillRect(QRectF(0, 0, 120, 48), QColor::fromRgba(0xFFF3F4F8));
  QFont f = p.font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(QColor::fromRgba(0xFF202020));
  const QFontMetricsF fm(f, &img);
  const QString lines[3] = {
      TextOf("s_PreviewMain", 46) + ' ' + QString::fromStdString(m.Header.SendFrom),
      TextOf("s_PreviewMain", 47) + ' ' + QString::fromStdString(m.Header.SendTo),
      TextOf("s_PreviewMain", 48) + ' ' + QString::fromStdString(m.Header.Theme)};
  for (int i = 0; i < 3; ++i) {
    QString line = lines[i];
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The rows start at 1.5, 16.5 and 31.5, so the last ends at 46.5, inside the 48-unit band.
    p.drawText(QRectF(5, 1.5 + 15 * i, 110, 15), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               Elide(fm, line, 110));
  }
  QString body = QString::fromStdString(m.Text.Body);
  if (m.Text.IsHtml) {
    // The page's text as a document reads it; nothing the page links loads.
    QTextDocument doc;
    doc.setHtml(body);
    const QString plain = doc.toPlainText().trimmed();
    // When the document yields no text, the trimmed source is drawn instead.
    body = plain.isEmpty() ? body.trimmed() : plain;
  }
  body = CollapseMailText(body);
  QFont small = f;
  small.setPointSizeF(8.5);
  p.setFont(small);
  p.setPen(QColor::fromRgba(0xFF505050));
  p.drawText(QRectF(5, 50, 110, 70), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, body);
  return img;
}

TPreviewMailReader::TPreviewMailReader() {
  FGeneral.JoinFormat = MainText(50);
  if (FGeneral.JoinFormat.empty()) FGeneral.JoinFormat = "%s, %s";
  FTheBatTBN.HeadersOnlyNote = MainText(53);
}

bool TPreviewMailReader::GetData(const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
                                 const TOnPreviewCanAbort& OnCanAbort) {
  const TPreviewMailType kind = PreviewMailTypeOf(AExt);
  TPreviewMailJob job;
  // A job for the card alone sets only ThumbnailOnly; once a preview or details are wanted too,
  // only Messages is set.
  job.Messages = ATypes.Has(ptPreview) || ATypes.Has(ptDetails);
  job.ThumbnailOnly = !job.Messages && ATypes.Has(ptThumbnail);
  bool ok = false;
  switch (kind) {
    case pmSingleMail: ok = FSingle.GetData(FGeneral, AData.Data, AData.Mail, job, OnCanAbort); break;
    case pmTheBatTBN: ok = FTheBatTBN.GetData(FGeneral, AData.Data, AData.Mail, job, OnCanAbort); break;
    case pmTheBatTBB: ok = FTheBatTBB.GetData(FGeneral, AData.Data, AData.Mail, job, OnCanAbort); break;
    case pmThunderbird: ok = FThunderbird.GetData(FGeneral, AData.Data, AData.Mail, job, OnCanAbort); break;
    default: return false;
  }
  if (!ok) return false;
  // SyncCall has to finish the drawing before it returns, because the callbacks hold references to
  // locals. An empty mailbox never reaches front(): the third argument keeps the card from being
  // asked for.
  return AddDetailsAndCard(
      AData, ATypes, !AData.Mail.empty(), [&] { return MailDetails(kind, AData.Mail); },
      [&](double scale) { return MailThumbnail(AData.Mail.front(), scale); }, SyncCall);
}
