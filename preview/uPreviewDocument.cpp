/*
 * Reads a word-processor file into text, detail groups and a card, and shows the result in a
 * frame. GetData checks the signature, parses the loaded bytes once and fills the parts of
 * TPreviewData the job asked for. The frame's Preview takes that data later and, for docx and rtf,
 * parses the raw bytes a second time for their formatting, so Data must still hold the file by
 * then. The file name and the screen scale are fetched through SyncCall when one is set.
 */
#include "preview/uPreviewDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"
#include "preview/uPasswordNotice.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewText.h"
#include "preview/uSafeHtmlView.h"

namespace {



// Cuts at the last dot only: "a.tar.gz" becomes "a.tar", and a name without a dot stays whole.
std::string NameWithoutExt(std::string name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// The found file's name and key, read on the interface thread.
bool FileNameOf(int32_t index, const TPreviewSyncCall& sync, std::string& name) {
  // Stays false when there is no list, no such file, or the call was not run; GetData then adds no
  // details. The lambda writes to locals by reference, so sync must not return before it has
  // finished.
  bool valid = false;
  auto read = [&] {
    if (const TFile* f = Files ? Files->Get(index) : nullptr) {
      valid = true;
      name = f->FileInfo.strName;
    }
  };
  if (sync) sync(read);
  else read();
  return valid;
}

}  // namespace

// Gives two groups, or three when the document has a summary. Without one, title, author and
// template are passed as empty strings.
TDetails DocumentDetails(const std::string& name, TDocKind kind, const TDocContent& c) {
  TDetails out;
  const bool sum = c.HasSummary;
  TDetail g0;
  g0.Caption = DetailsCaption(0);
  AddDetailItem(g0, DetailsCaption(4), name);
  AddDetailItem(g0, DetailsCaption(9), DocumentFormatName(kind));
  AddDetailItem(g0, DetailsCaption(5), sum ? c.Summary.Title : "");
  AddDetailItem(g0, DetailsCaption(6), sum ? c.Summary.Author : "");
  AddDetailItem(g0, DetailsCaption(10), sum ? c.Summary.Template : "");
  out.push_back(std::move(g0));
  TDetail g1;
  g1.Caption = DetailsCaption(1);
  if (sum && c.Summary.PageCount > 0) AddDetailItem(g1, DetailsCaption(11), FormatNumber(c.Summary.PageCount));
  int64_t lines = 0, words = 0, chars = 0;
  // Counted from the extracted text, not taken from the summary, so formats without a summary have
  // these rows too.
  GetTextCounts(c.Text, lines, words, chars);
  AddDetailItem(g1, DetailsCaption(12), FormatNumber(lines));
  AddDetailItem(g1, DetailsCaption(30), FormatNumber(words));
  AddDetailItem(g1, DetailsCaption(13), FormatNumber(chars));
  out.push_back(std::move(g1));
  if (sum) {
    TDetail g2;
    g2.Caption = DetailsCaption(2);
    AddDetailItem(g2, DetailsCaption(7), c.Summary.Company);
    AddDetailItem(g2, DetailsCaption(8), c.Summary.Manager);
    if (c.Summary.Created != 0) AddDetailItem(g2, DetailsCaption(14), DateTimeToText(kDateTimeFormatC, c.Summary.Created));
    if (c.Summary.LastSaved != 0) AddDetailItem(g2, DetailsCaption(15), DateTimeToText(kDateTimeFormatC, c.Summary.LastSaved));
    // A time of 0 means not set. The last-printed row depends on the other two dates: with Created
    // set and LastPrinted 0 it is added with an empty value.
    if (c.Summary.Created != 0 || c.Summary.LastSaved != 0)
      AddDetailItem(g2, DetailsCaption(16),
                    c.Summary.LastPrinted != 0 ? DateTimeToText(kDateTimeFormatC, c.Summary.LastPrinted) : "");
    if (!c.Summary.LastAuthor.empty()) AddDetailItem(g2, DetailsCaption(17), c.Summary.LastAuthor);
    out.push_back(std::move(g2));
  }
  return out;
}

bool TPreviewDocument::GetData(int32_t AFileIndex, const std::string& AExt, TPreviewData& AData,
                               TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort) {
  const TDocKind kind = DocumentKindOf(AExt);
  const std::vector<uint8_t>& d = AData.Data;
  // Comes before any parsing, so a file that merely carries the extension is turned down here and
  // the engine can still try it as text.
  if (!DocumentSignatureMatches(kind, d.data(), d.size())) return false;
  // The frame draws an RTF file itself; a bare preview needs no text.
  if (kind == dkRtf && !ATypes.Has(ptDetails) && !ATypes.Has(ptThumbnail)) return true;
  TDocContent c;
  ReadDocument(kind, d.data(), d.size(), c);
  if (kind == dkWord || kind == dkWordX) AData.PasswordProtected = c.PasswordProtected;
  if (ATypes.Has(ptDetails) && !c.Text.empty()) {
    std::string name;
    if (FileNameOf(AFileIndex, SyncCall, name)) {
      TDetails g = DocumentDetails(NameWithoutExt(name), kind, c);
      AData.Details.insert(AData.Details.end(), g.begin(), g.end());
    }
  }
  if (OnCanAbort && OnCanAbort()) return false;
  // A protected document counts as a success for a preview or a card although it has no text to
  // give; a job for details alone gets false.
  if (c.PasswordProtected) return ATypes.Has(ptPreview) || ATypes.Has(ptThumbnail);
  if (c.Text.empty()) return false;
  bool result = false;
  if (ATypes.Has(ptPreview)) {
    AData.Text = c.Text;
    result = true;
  }
  if (ATypes.Has(ptDetails)) result = true;
  if (ATypes.Has(ptThumbnail)) {
    // Stays 1 if the call that reads the real scale is not run.
    double scale = 1;
    auto readScale = [&] { scale = GetScreenScale(); };
    if (SyncCall) SyncCall(readScale);
    else readScale();
    AData.Bitmap = TextThumbnail(QString::fromStdString(c.Text), scale);
    // A card that could not be drawn does not undo a preview or details that succeeded above.
    result = !AData.Bitmap.isNull() || result;
  }
  return result;
}

void FillRichDocument(QTextDocument& doc, const TDocParagraphs& paras) {
  doc.clear();
  QTextCursor cur(&doc);
  QTextCharFormat base;
  bool first = true;
  for (const TDocParagraph& p : paras) {
    // A cleared document already holds one empty block, so a new one is needed from the second
    // paragraph on: three paragraphs make two inserts.
    if (!first) cur.insertBlock();
    first = false;
    for (const TDocRun& r : p) {
      // Each run starts from the plain format, so bold or a size never carries over from the run
      // before.
      QTextCharFormat f = base;
      f.setFontWeight(r.Bold ? QFont::Bold : QFont::Normal);
      f.setFontItalic(r.Italic);
      f.setFontUnderline(r.Underline);
      if (r.Size > 0) f.setFontPointSize(r.Size);
      QString t = QString::fromStdString(r.Text);
      // insertText would turn a line feed into a new paragraph; the line separator keeps the break
      // inside this one.
      t.replace(QLatin1Char('\n'), QChar::LineSeparator);
      cur.insertText(t, f);
    }
  }
}

TfrmPreviewDocument::TfrmPreviewDocument(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Two stacks are nested: this one switches between the document and the padlock, FStack inside
  // laMain between plain and formatted text. Preview reaches this one as the parent of laMain, so
  // laMain must stay its direct page.
  auto* body = new QStackedWidget(this);
  laMain = new QWidget(body);
  auto* mainLayout = new QVBoxLayout(laMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  FStack = new QStackedWidget(laMain);
  meText = new TMemo(FStack);
  meText->setReadOnly(true);
  meText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  FRichView = new TSafeHtmlView(FStack);
  FRichView->setFrameShape(QFrame::NoFrame);
  FRichView->document()->setDocumentMargin(2);
  FStack->addWidget(meText);
  FStack->addWidget(FRichView);
  mainLayout->addWidget(FStack);
  laPassword = new TPasswordNotice(false, body);
  body->addWidget(laMain);
  body->addWidget(laPassword);
  outer->addWidget(body, 1);

  const TFirstClusterBar firstCluster = NewFirstClusterBar(this, kPreviewBarHeight, QMargins(4, 2, 4, 4), [this] { FirstClusterClick(); });
  laButtons = firstCluster.Bar;
  actFirstCluster = firstCluster.Action;
  btnFirstCluster = firstCluster.Button;
  outer->addWidget(laButtons);
}

// isVisibleTo answers as if the frame itself were shown, so this also works before it is on
// screen. It is false while the padlock page is in front.
bool TfrmPreviewDocument::RichShown() const { return laMain->isVisibleTo(this) && FStack->currentWidget() == FRichView; }

void TfrmPreviewDocument::Preview(int32_t AFileIndex, PPreviewData AData) {
  const TFile* f = Files ? Files->Get(AFileIndex) : nullptr;
  if (!f) return;
  FFileIndex = AFileIndex;
  const std::string key = PreviewKey(f->FileInfo.strName);
  laButtons->setVisible(FShowButtons && CanChangeFirstCluster(AFileIndex));
  auto* body = static_cast<QStackedWidget*>(laMain->parentWidget());
  if (AData && AData->PasswordProtected) {
    // Both views are emptied, so no text of the previous file stays behind the padlock.
    FRichView->SetHtml(QString());
    meText->clear();
    body->setCurrentWidget(laPassword);
  } else {
    bool rich = false;
    if (AData && (key == "docx" || key == "rtf")) {
      TDocParagraphs paras;
      const std::vector<uint8_t>& d = AData->Data;
      const bool ok = key == "docx" ? ReadDocxParagraphs(d.data(), d.size(), paras)
                                    : ReadRtfParagraphs(d.data(), d.size(), paras);
      if (ok) {
        FillRichDocument(*FRichView->document(), paras);
        // The width must be set before the layout runs, or the lines would be counted for another
        // wrap width.
        FRichView->document()->setTextWidth(FRichView->viewport()->width());
        // Lays the text out now, so a long paragraph counts its wrapped lines.
        FRichView->document()->documentLayout()->documentSize();
        // One line or none adds nothing over the text box.
        int lines = 0;
        // Stops at two, which is enough to decide. Two short paragraphs give 1 + 1 = 2 and show
        // formatted; a single paragraph that wraps into three lines does as well.
        for (QTextBlock b = FRichView->document()->begin(); b.isValid() && lines < 2; b = b.next())
          lines += b.layout() ? std::max(1, b.layout()->lineCount()) : 1;
        rich = lines > 1;
      }
    }
    if (rich) {
      FStack->setCurrentWidget(FRichView);
      meText->clear();
    } else {
      FRichView->SetHtml(QString());
      meText->setPlainText(AData ? QString::fromStdString(AData->Text) : QString());
      FStack->setCurrentWidget(meText);
    }
    body->setCurrentWidget(laMain);
    if (FFullScreen) {
      if (rich) FRichView->setFocus();
      else meText->setFocus();
    }
  }
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewDocument::FirstClusterClick() {
  // The file is looked up again at each click, not kept as a pointer, because the list may move
  // its records.
  if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
}

float TfrmPreviewDocument::GetButtonsHeight() const {
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewDocument::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  // Hides the bar whatever the value; the next Preview shows it again if the setting and the file
  // allow it.
  laButtons->hide();
}

void TfrmPreviewDocument::ChangeLanguage() {
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  laPassword->lblPassword->setText(TextOf("s_PreviewMain", 34));
}
