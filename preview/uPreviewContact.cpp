/*
 * Turns parsed contacts into detail rows, a small card image and an HTML page, and shows them in a
 * frame. TPreviewContactReader::GetData picks a reader by extension, fills AData.Contact and hands
 * the detail and card builders to AddDetailsAndCard. The frame's Preview copies such contacts into
 * FContacts and fills lbContacts in the same order, so a row number is also an index into
 * FContacts. ShowSelectedContact reads the current row and fills the header and the page from it.
 * FUpdating silences the row signal while the two lists are out of step.
 */
#include "preview/uPreviewContact.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uPreviewMailGeneral.h"
#include "preview/uPreviewListShared.h"
#include "preview/uSafeHtmlView.h"
#include "preview/uSystemIcons.h"
#include "views/inner/uViewKit.h"

namespace {


QString Trimmed(const std::string& s) { return Q(s).trimmed(); }

// Takes the synchronous icon source first, then the threaded one. The index comes from that
// source's own table, else from the global StandardIcons. The image is null when there is no
// source, no index or no positive size, so callers test for that.
QImage PersonIcon(int size) {
  TSystemIcons* icons = SystemIconsSync ? SystemIconsSync : SystemIconsThreaded;
  if (!icons || size <= 0) return {};
  const int32_t index = icons->Standard().Person >= 0 ? icons->Standard().Person : StandardIcons.Person;
  if (index < 0) return {};
  return icons->GetBitmap(index, static_cast<float>(size));
}

}  // namespace

// The first group counts the contacts and is added even for an empty list; the second describes
// contacts[0] alone, however many cards the file holds.
TDetails ContactDetails(const std::string& ext, const TPreviewContacts& contacts) {
  TDetails out;
  TDetail g;
  g.Caption = DetailsCaption(0);
  AddDetailItem(g, TextOf("s_Properties", 44).toStdString(), IsVCardExtension(ext) ? "VCard" : "Simple");
  AddDetailItem(g, DetailsCaption(51), FormatNumber(static_cast<int64_t>(contacts.size())));
  out.push_back(g);
  if (!contacts.empty()) {
    const TPreviewContact& c = contacts[0];
    const std::string join = TextOf("s_PreviewMain", 50).toStdString();
    TDetail d;
    d.Caption = DetailsCaption(1);
    AddDetailItem(d, TextOf("s_Properties", 42).toStdString(), c.Name);
    AddDetailItem(d, TextOf("s_PreviewMain", 20).toStdString(), c.Company);
    // The pattern joining two entries comes from the language texts; an empty one falls back to
    // "%s, %s", so the entries still get a separator.
    AddDetailItem(d, DetailsCaption(53), JoinPairwise(c.Phones, join.empty() ? "%s, %s" : join));
    AddDetailItem(d, DetailsCaption(52), JoinPairwise(c.Emails, join.empty() ? "%s, %s" : join));
    out.push_back(d);
  }
  return out;
}

QImage ContactPhoto(const TPreviewContact& c) {
  if (c.ImageData.empty()) return {};
  QImage pic;
  // loadFromData takes an int length, so the size is capped before the cast; a larger one would
  // turn negative.
  if (!pic.loadFromData(c.ImageData.data(), static_cast<int>(std::min<size_t>(c.ImageData.size(), INT32_MAX))))
    return {};
  // The square's side is the shorter edge: a 300 x 200 picture gives side 200, cut from x = (300 -
  // 200) / 2 = 50 and y = 0.
  const int side = std::min(pic.width(), pic.height());
  if (side <= 0) return {};
  // Centred, not scaled: the longer side loses its ends.
  return pic.copy((pic.width() - side) / 2, (pic.height() - side) / 2, side, side);
}

QImage ContactPhotoOrIcon(const TPreviewContact& c, int fallbackSize) {
  QImage pic = ContactPhoto(c);
  return pic.isNull() ? PersonIcon(fallbackSize) : pic;
}

// Draws on a logical square of 120 x 120 units: a band with the photo and name on top, then lines
// of text from y = 54 down until the space is used up. At scale 1.5 the image has 180 x 180
// pixels.
QImage ContactThumbnail(const TPreviewContact& c, double scale) {
  // Written as a negated test so that NaN falls back to 1 as well as zero and negative values.
  if (!(scale > 0)) scale = 1;
  const int px = static_cast<int>(std::lround(120 * scale));
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  // Must be set before the painter is opened: it lets the drawing below use the same 120-unit
  // coordinates at any scale.
  img.setDevicePixelRatio(scale);
  img.fill(QColor::fromRgba(0xFFF9F9F9));
  QPainter p(&img);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.fillRect(QRectF(0, 0, 120, 52), QColor::fromRgba(0xFFF3F4F8));
  const QImage photo = ContactPhotoOrIcon(c, 42);
  if (!photo.isNull()) p.drawImage(QRectF(5, 5, 42, 42), photo);
  QFont f = p.font();
  f.setPointSizeF(10);
  p.setFont(f);
  p.setPen(QColor::fromRgba(0xFF202020));
  p.drawText(QRectF(52, 5, 63, 42), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, Trimmed(c.Name));
  QFont small = f;
  small.setPointSizeF(8.5);
  p.setFont(small);
  // Measured against the image, not the screen, so the elided widths agree with what the painter
  // draws.
  const QFontMetricsF fm(small, &img);
  struct Block {
    std::vector<std::string> lines;
    QRgb colour;
  };
  const Block blocks[] = {{{c.Nickname, c.Company, c.JobTitle}, 0xFF505050}, {c.Phones, 0xFF505050},
                          {c.Emails, 0xFF5092D9},      {c.WorkAddress, 0xFF505050},
                          {c.HomeAddress, 0xFF505050}, {c.Urls, 0xFF5092D9}};
  double y = 54;
  bool full = false;
  for (const Block& b : blocks) {
    // A line needs 12 units, so the last one may start at y = 108. Three title lines end at 90 and
    // the gap makes it 96; one phone line ends at 108, the gap makes it 114, and the next block no
    // longer fits.
    if (full || y + 12 > 120) break;
    bool drew = false;
    p.setPen(QColor::fromRgba(b.colour));
    for (const std::string& line : b.lines) {
      const QString t = Trimmed(line);
      if (t.isEmpty()) continue;
      if (y + 12 > 120) {
        full = true;
        break;
      }
      // An entry may hold line breaks, as folded card lines are joined with them; they become
      // spaces because each entry gets one line, shortened to 110 units.
      p.drawText(QRectF(5, y, 110, 12), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                 fm.elidedText(QString(t).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, 110));
      y += 12;
      drew = true;
    }
    // Only a block that drew something is followed by a gap, so empty fields leave no holes.
    if (drew) y += 6;
  }
  const QString notes = Trimmed(c.Notes);
  // Notes wrap in whatever height is left. The test is strict, so at y = 108, with just one line's
  // height remaining, they are left out.
  if (!full && !notes.isEmpty() && y + 12 < 120) {
    p.setPen(QColor::fromRgba(0xFF505050));
    p.drawText(QRectF(5, y, 110, 120 - y), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
  }
  return img;
}

// Builds one titled block per kind of field, in the order of the table. Entries are trimmed, and
// blank ones are dropped.
QString ContactPageHtml(const TPreviewContact& c) {
  enum Kind { kPlain, kMail, kLink };
  struct Block {
    std::vector<std::string> entries;
    int title;
    Kind kind;
  };
  const Block blocks[] = {{c.Phones, 57, kPlain},      {c.Emails, 56, kMail},     {c.WorkAddress, 58, kPlain},
                          {c.HomeAddress, 59, kPlain}, {c.Urls, 60, kLink},       {{c.Notes}, 61, kPlain}};
  QString body;
  for (const Block& b : blocks) {
    QString inner;
    for (const std::string& e : b.entries) {
      const QString t = Trimmed(e);
      if (t.isEmpty()) continue;
      // Escaping comes before the line breaks are turned into tags; the other way round the <br>
      // tags would be escaped too and show as text.
      QString text = t.toHtmlEscaped();
      if (b.kind == kPlain) {
        // The CR LF pair goes first, so that it gives one <br> and leaves no stray CR behind.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
        text.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
        inner += QStringLiteral("<div>%1</div>").arg(text);
        continue;
      }
      // A link is made only of a web or mail address; anything else (a
      // script, a file of this computer) stays text.
      const QUrl url(b.kind == kMail ? QStringLiteral("mailto:") + t : t, QUrl::StrictMode);
      if (IsSafeLink(url))
        inner += QStringLiteral("<div><a href=\"%1\">%2</a></div>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text);
      else
        inner += QStringLiteral("<div>%1</div>").arg(text);
    }
    // A block without any entry is dropped whole, so no title stands alone.
    if (inner.isEmpty()) continue;
    const QString title = TextOf("s_PreviewMain", b.title).trimmed();
    if (!title.isEmpty()) inner.prepend(QStringLiteral("<div class=\"header\">%1</div>").arg(title.toHtmlEscaped()));
    body += QStringLiteral("<div class=\"block\">%1</div>").arg(inner);
  }
  return QStringLiteral(
             "<html><head><meta charset=\"utf-8\"><style type=\"text/css\">body{font-family:Tahoma,Arial,Helvetica,"
             "sans-serif;font-size:12px}.block{margin-top:18px}.block:first-child{margin-top:8px}.header{margin-bottom:"
             "4px;color:#6D6D6D}</style></head><body>%1</body></html>")
      .arg(body);
}

bool TPreviewContactReader::GetData(const std::string& AExt, TPreviewData& AData, TPreviewThreadTypes ATypes,
                                    const TOnPreviewCanAbort& OnCanAbort) {
  // A thumbnail shows just the first contact, so reading can stop there. Details need the full
  // count and the preview the full list, so either of them turns this off.
  const bool cardOnly = ATypes.Has(ptThumbnail) && !ATypes.Has(ptPreview) && !ATypes.Has(ptDetails);
  const bool ok = IsVCardExtension(AExt) ? ReadVCards(AData.Data, cardOnly, AData.Contact, OnCanAbort)
                                         : ReadContactXml(AData.Data, AData.Contact, OnCanAbort);
  if (!ok) return false;
  // The flag says whether there is a contact at all; the card builder relies on it, since front()
  // must not be called on an empty list.
  return AddDetailsAndCard(
      AData, ATypes, !AData.Contact.empty(), [&] { return ContactDetails(AExt, AData.Contact); },
      [&](double scale) { return ContactThumbnail(AData.Contact.front(), scale); }, SyncCall);
}

// Builds the contact list above the header and page in a splitter, with the info bar below. The
// closing ShowSelectedContact finds no row, so it clears the sample label texts and puts up the
// placeholder.
TfrmPreviewContact::TfrmPreviewContact(QWidget* parent) : TPreviewFrame(parent) {
  resize(500, 400);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  spContacts = new QSplitter(Qt::Vertical, this);
  spContacts->setHandleWidth(4);
  spContacts->setChildrenCollapsible(false);
  lbContacts = new TListBox(spContacts);
  lbContacts->SetBorder(false);
  lbContacts->setMinimumHeight(30);
  connect(lbContacts, &QListWidget::currentRowChanged, this, [this](int) {
    // While Preview refills the list, FContacts already holds the new contacts but the rows may
    // still be the old ones, so a row number from this signal must not be used.
    if (FUpdating) return;
    ShowSelectedContact();
    UpdateInfo();
    SetHints();
    lbContacts->viewport()->update();
  });
  auto* laContact = new QWidget(spContacts);
  auto* cl = new QVBoxLayout(laContact);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  laHeader = new QFrame(laContact);
  laHeader->setObjectName(QStringLiteral("laHeader"));
  laHeader->setFixedHeight(100);
  laHeader->setStyleSheet(QStringLiteral("#laHeader { background: #F3F4F8; }"));
  auto* hl = new QHBoxLayout(laHeader);
  hl->setContentsMargins(6, 6, 6, 6);
  hl->setSpacing(16);
  imgMain = new QLabel(laHeader);
  imgMain->setFixedSize(88, 88);
  imgMain->setAlignment(Qt::AlignCenter);
  hl->addWidget(imgMain);
  auto* labels = new QVBoxLayout;
  labels->setSpacing(0);
  auto label = [&](const char* text, int height, double points) {
    auto* l = new QLabel(QString::fromLatin1(text), laHeader);
    l->setFixedHeight(height);
    l->setWordWrap(false);
    // Card text is foreign input; without this QLabel would guess the format and might render
    // markup found in a name.
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(points);
    l->setFont(f);
    labels->addWidget(l);
    return l;
  };
  lblName = label("Name", 32, 14);
  lblNickname = label("Nickname", 19, 9);
  lblCompany = label("Company", 19, 9);
  lblJobTitle = label("Job title", 19, 9);
  labels->addStretch(1);
  hl->addLayout(labels, 1);
  cl->addWidget(laHeader);
  FHtml = new TSafeHtmlView(laContact);
  FHtml->setFrameShape(QFrame::NoFrame);
  cl->addWidget(FHtml, 1);
  spContacts->addWidget(lbContacts);
  spContacts->addWidget(laContact);
  // Extra height goes to the contact part, so the list keeps its size when the frame grows.
  spContacts->setStretchFactor(1, 1);
  spContacts->setSizes({120, 280});
  outer->addWidget(spContacts, 1);
  laInfo = NewPreviewInfoBar(this, lblInfo);
  outer->addWidget(laInfo);
  ShowSelectedContact();
}

// Null data counts as an empty list. A single contact hides the list and the info bar, yet its row
// is still added and selected, because ShowSelectedContact takes the contact from the current row.
void TfrmPreviewContact::Preview(int32_t, PPreviewData AData) {
  FContacts = AData ? AData->Contact : TPreviewContacts();
  const bool list = FContacts.size() > 1;
  lbContacts->setVisible(list);
  laInfo->setVisible(list);
  FUpdating = true;
  const ViewKit::TAtExit updated([this] { FUpdating = false; });
  lbContacts->clear();
  for (const TPreviewContact& c : FContacts) lbContacts->addItem(Q(c.Name));
  if (!FContacts.empty()) lbContacts->setCurrentRow(0);
  // The row signal was ignored during the refill, so the refresh steps it would have run follow
  // here once.
  FUpdating = false;
  ShowSelectedContact();
  UpdateInfo();
  SetHints();
  // Comes after the info bar was shown or hidden, since GetButtonsHeight depends on that.
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
  if (FFullScreen) {
    // isVisibleTo asks whether the list would show inside this frame, so the choice also holds
    // while the frame itself is not on screen yet.
    if (lbContacts->isVisibleTo(this)) lbContacts->setFocus();
    else if (FHtml->isVisibleTo(this)) FHtml->setFocus();
  }
}

void TfrmPreviewContact::ShowSelectedContact() {
  const int row = lbContacts->currentRow();
  // The row is -1 when nothing is selected. The frame then shows empty labels, no page and the
  // person icon.
  if (row < 0 || static_cast<size_t>(row) >= FContacts.size()) {
    for (QLabel* l : {lblName, lblNickname, lblCompany, lblJobTitle}) l->clear();
    FHtml->SetHtml(QString());
    FHtml->hide();
    imgMain->setPixmap(QPixmap::fromImage(PersonIcon(imgMain->width())));
    return;
  }
  const TPreviewContact& c = FContacts[static_cast<size_t>(row)];
  QImage photo = ContactPhotoOrIcon(c, imgMain->width());
  if (!photo.isNull())
    photo = photo.scaled(imgMain->size() * imgMain->devicePixelRatioF(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
  imgMain->setPixmap(QPixmap::fromImage(photo));
  lblName->setText(Q(c.Name));
  const std::pair<QLabel*, const std::string*> rows[] = {
      {lblNickname, &c.Nickname}, {lblCompany, &c.Company}, {lblJobTitle, &c.JobTitle}};
  // Empty titles are hidden so that the ones below move up.
  for (const auto& [label, text] : rows) {
    label->setText(Q(*text));
    label->setVisible(!text->empty());
  }
  FHtml->SetHtml(ContactPageHtml(c));
  // A new page opens at its top, wherever the last one was read.
  FHtml->moveCursor(QTextCursor::Start);
  FHtml->show();
}

// Rows count from 0 and the text from 1: with row 2 of 5 contacts, text 54 gets 3 and text 55 gets
// 5. With no row selected only the total is shown.
void TfrmPreviewContact::UpdateInfo() {
  const QString total = FormatText(TextOf("s_PreviewMain", 55), {Q(FormatNumber(lbContacts->count()))});
  const int row = lbContacts->currentRow();
  if (row < 0) {
    lblInfo->setText(total);
    return;
  }
  lblInfo->setText(FormatText(TextOf("s_PreviewMain", 54), {Q(FormatNumber(row + 1))}) + QStringLiteral("    ") + total);
}

// Called after ShowSelectedContact, as the hints belong to the texts the labels hold at that
// moment.
void TfrmPreviewContact::SetHints() {
  for (QLabel* l : {lblNickname, lblCompany, lblJobTitle}) SetHintIfTruncated(l, 0);
}

// A hidden bar counts as height 0, which is the case for files with fewer than two contacts.
float TfrmPreviewContact::GetButtonsHeight() const {
  return laInfo->isVisibleTo(this) ? static_cast<float>(laInfo->height()) : 0.0f;
}

void TfrmPreviewContact::ChangeLanguage() { UpdateInfo(); }
