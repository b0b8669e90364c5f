/*
 * Turns a workbook's bytes into what a file preview needs: detail lines and a thumbnail on one
 * path, a view with one tab per sheet on the other. Both paths read the bytes through ReadWorkbook
 * and draw the result of SheetToHtml, with a smaller limit for the thumbnail. They share one typed
 * password, tied to a file index. GetData hands its password read and its drawing to SyncCall when
 * that is set, because both belong to the interface thread. The frame keeps its own copy of the
 * bytes, so a newly typed password can be tried without fetching the file again.
 */
#include "preview/uPreviewSheet.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"
#include "preview/uOfficeCrypto.h"
#include "preview/uPasswordNotice.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewPassword.h"
#include "preview/uSafeHtmlView.h"
#include "views/inner/uViewKit.h"

namespace {

constexpr int kThumbView = 300;


// The limit counts bytes, not characters; a string within it comes back unchanged.
std::string Cut(std::string s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
  return s;
}

}  // namespace

// One state for the whole program, built on first use. Callers write through the reference and
// must compare FileIndex with their own file before they use Password.
TSheetPassword& SheetPassword() {
  static TSheetPassword state;
  return state;
}

// The comparison is exact, so the extension must come in lower case and without a dot. An unknown
// one gives an empty name.
std::string SpreadsheetFormatName(const std::string& ext) {
  static const char* const kNew[] = {"xla", "xlam", "xlsm", "xlsx", "xltm", "xltx"};
  for (const char* e : kNew)
    if (ext == e) return "Microsoft Excel";
  if (ext == "xls" || ext == "xlt") return "Microsoft Excel 97-2003";
  return {};
}

// Builds two groups, the workbook first and then its active sheet. A book without sheets gives an
// empty list, which callers take as nothing to report.
TDetails SpreadsheetDetails(const std::string& ext, const TWorkbook& book) {
  TDetails out;
  if (book.Sheets.empty()) return out;
  TDetail g0;
  g0.Caption = DetailsCaption(0);
  AddDetailItem(g0, DetailsCaption(9), SpreadsheetFormatName(ext));
  AddDetailItem(g0, DetailsCaption(18), FormatNumber(static_cast<int64_t>(book.Sheets.size())));
  out.push_back(std::move(g0));
  // Active counts from 1, and anything out of range falls back to the first sheet: with 5 sheets,
  // 3 gives index 2, while 0 or 7 gives index 0.
  const size_t a = book.Active >= 1 && static_cast<size_t>(book.Active) <= book.Sheets.size()
                       ? static_cast<size_t>(book.Active - 1)
                       : 0;
  const TSheet& s = book.Sheets[a];
  TDetail g1;
  g1.Caption = DetailsCaption(1);
  AddDetailItem(g1, DetailsCaption(19), s.Name);
  AddDetailItem(g1, DetailsCaption(20), FormatNumber(s.Rows));
  AddDetailItem(g1, DetailsCaption(21), FormatNumber(s.Cols));
  out.push_back(std::move(g1));
  return out;
}

std::string SpreadsheetThumbnailHtml(const TWorkbook& book) {
  if (book.Sheets.empty()) return {};
  const size_t a = book.Active >= 1 && static_cast<size_t>(book.Active) <= book.Sheets.size()
                       ? static_cast<size_t>(book.Active - 1)
                       : 0;
  // Converting a whole sheet for a card wastes time: twice the cut is
  // plenty to fill 300 units.
  std::string html = SheetToHtml(book.Sheets[a], kSheetThumbHtmlLimit);
  // When the active sheet yields too little HTML to fill a card, the sheets are tried in order
  // until one exceeds the minimum. If none does, the last sheet's HTML is kept.
  for (size_t i = 0; html.size() <= kSheetThumbMinHtml && i < book.Sheets.size(); ++i)
    html = SheetToHtml(book.Sheets[i], kSheetThumbHtmlLimit);
  return Cut(std::move(html), kSheetThumbHtmlLimit);
}

QImage SpreadsheetThumbnail(const std::string& html, double scale) {
  if (html.empty()) return {};
  // Written as a negation so that NaN is replaced too, along with zero and negative scales.
  if (!(scale > 0)) scale = 1;
  QImage img = RenderHtml(QString::fromStdString(html), kThumbView, kThumbView, 1.0, Qt::white);
  if (img.isNull()) return {};
  // With a ratio of 1 the image's size is counted in plain pixels, the unit of the box below: a
  // scale of 1.5 gives a box of 180 by 180.
  img.setDevicePixelRatio(1);
  const int box = static_cast<int>(120 * scale);
  ScaleBitmapToFit(img, box, box);
  return img;
}

// Returns true when at least one requested type can be served. A protected file that cannot be
// read also counts for a preview or a thumbnail, with PasswordProtected set, but not for details
// alone.
bool TPreviewSpreadsheet::GetData(int32_t AFileIndex, const std::string& AExt, TPreviewData& AData,
                                  TPreviewThreadTypes ATypes, const TOnPreviewCanAbort& OnCanAbort) {
  const std::vector<uint8_t>& d = AData.Data;
  if (d.empty()) return false;
  if (AExt == "xls" && !HasXlsSummaryName(d.data(), d.size())) return false;
  FPasswordProtected = false;
  FFileIndex = AFileIndex;
  // The typed password is the interface thread's; only this file's counts.
  std::string password;
  // The lambda fills a local by reference, so SyncCall has to finish running it before it returns.
  // The password stays empty if the stored one belongs to another file.
  auto readPassword = [&] {
    if (SheetPassword().FileIndex == FFileIndex) password = SheetPassword().Password;
  };
  if (SyncCall) SyncCall(readPassword);
  else readPassword();
  TWorkbook book;
  bool asked = false;
  const TWorkbookResult r = ReadWorkbook(AExt, d.data(), d.size(), password, book, &asked);
  FPasswordProtected = asked;
  if (r != wrOk) {
    if (!FPasswordProtected) return false;
    AData.PasswordProtected = true;
    return ATypes.Has(ptPreview) || ATypes.Has(ptThumbnail);
  }
  // A readable workbook is enough for a preview, since the frame reads the bytes again itself. The
  // steps below can raise the result to true but do not take it back, except on an abort.
  bool result = ATypes.Has(ptPreview);
  if (ATypes.Has(ptDetails)) {
    TDetails g = SpreadsheetDetails(AExt, book);
    result = !g.empty() || result;
    AData.Details.insert(AData.Details.end(), g.begin(), g.end());
  }
  if (ATypes.Has(ptThumbnail)) {
    const std::string html = SpreadsheetThumbnailHtml(book);
    // Asked between converting and drawing, so that a cancelled request does not occupy the
    // interface thread.
    if (OnCanAbort && OnCanAbort()) return false;
    // The rendering belongs to the interface thread.
    QImage img;
    auto draw = [&] { img = SpreadsheetThumbnail(html, GetScreenScale()); };
    if (SyncCall) SyncCall(draw);
    else draw();
    AData.Bitmap = img;
    result = !img.isNull() || result;
  }
  return result;
}

TfrmPreviewSpreadsheet::TfrmPreviewSpreadsheet(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  FBody = new QStackedWidget(this);
  laMain = new QWidget(FBody);
  auto* mainLayout = new QVBoxLayout(laMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  mainLayout->setSpacing(0);
  HtmlView = new TSafeHtmlView(laMain);
  HtmlView->setFrameShape(QFrame::NoFrame);
  HtmlView->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  mainLayout->addWidget(HtmlView, 1);
  tcMain = new QTabBar(laMain);
  tcMain->setShape(QTabBar::RoundedSouth);
  tcMain->setExpanding(false);
  tcMain->setUsesScrollButtons(true);
  mainLayout->addWidget(tcMain);
  // Rebuilding the tabs also changes the current index; FUpdating keeps those changes from
  // converting sheets nobody chose.
  connect(tcMain, &QTabBar::currentChanged, this, [this](int i) {
    if (!FUpdating) ShowSheet(i);
  });
  laPassword = new TPasswordNotice(true, FBody);
  connect(laPassword->btnPassword, &QPushButton::clicked, this, [this] { PasswordClick(); });
  FEmpty = new QWidget(FBody);
  FBody->addWidget(laMain);
  FBody->addWidget(laPassword);
  FBody->addWidget(FEmpty);
  FBody->setCurrentWidget(FEmpty);
  outer->addWidget(FBody, 1);

  const TFirstClusterBar firstCluster = NewFirstClusterBar(this, kPreviewBarHeight, QMargins(4, 2, 4, 4), [this] { FirstClusterClick(); });
  laButtons = firstCluster.Bar;
  actFirstCluster = firstCluster.Action;
  btnFirstCluster = firstCluster.Button;
  outer->addWidget(laButtons);
}

bool TfrmPreviewSpreadsheet::PasswordShown() const { return FBody->currentWidget() == laPassword; }
bool TfrmPreviewSpreadsheet::SheetsShown() const { return FBody->currentWidget() == laMain; }

// The password is matched to the file before LoadWorkbook, which uses it without checking the
// index. The height callback comes last, once the bar's visibility is settled.
void TfrmPreviewSpreadsheet::Preview(int32_t AFileIndex, PPreviewData AData) {
  FFileIndex = AFileIndex;
  FPasswordProtected = false;
  laButtons->setVisible(FShowButtons && CanChangeFirstCluster(AFileIndex));
  FStream = AData ? AData->Data : std::vector<uint8_t>{};
  FExt.clear();
  if (const TFile* f = Files ? Files->Get(AFileIndex) : nullptr) FExt = PreviewKey(f->FileInfo.strName);
  // A password belongs to one file: another file forgets it.
  if (SheetPassword().FileIndex != AFileIndex) {
    SheetPassword().FileIndex = AFileIndex;
    SheetPassword().Password.clear();
  }
  LoadWorkbook();
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

// Ends on one of three pages: the sheets, the password notice or the empty page. Runs for a new
// file and again after a password is entered.
void TfrmPreviewSpreadsheet::LoadWorkbook() {
  bool asked = false;
  const TWorkbookResult r =
      ReadWorkbook(FExt, FStream.data(), FStream.size(), SheetPassword().Password, FBook, &asked);
  FPasswordProtected = asked;
  if (r == wrOk && !FBook.Sheets.empty()) {
    HtmlView->hide();
    FUpdating = true;
    const ViewKit::TAtExit updated([this] { FUpdating = false; });
    while (tcMain->count() > 0) tcMain->removeTab(0);
    for (const TSheet& s : FBook.Sheets) tcMain->addTab(QString::fromStdString(s.Name));
    // The bar is as high as its tabs; a hidden page's layout would leave it none.
    tcMain->setFixedHeight(tcMain->sizeHint().height());
    const int sel = FBook.Active > 0 && FBook.Active <= tcMain->count() ? FBook.Active - 1 : 0;
    tcMain->setCurrentIndex(sel);
    FUpdating = false;
    // Called directly because the first tab added becomes current by itself: selecting index 0
    // again sends no signal, and FUpdating would have blocked it anyway.
    ShowSheet(sel);
    FBody->setCurrentWidget(laMain);
    if (FFullScreen) HtmlView->setFocus();
    if (OnDetailsReceived && Files && Files->Get(FFileIndex)) {
      const TDetails d = SpreadsheetDetails(FExt, FBook);
      if (!d.empty()) OnDetailsReceived(FFileIndex, d);
    }
    return;
  }
  FUpdating = false;
  if (FPasswordProtected) {
    // The notice has a different text once a password was entered for this file and did not open
    // it.
    const bool typed = SheetPassword().FileIndex == FFileIndex && !SheetPassword().Password.empty();
    laPassword->lblPassword->setText(TextOf("s_PreviewMain", typed ? 38 : 34));
    // freexl cannot open an encrypted .xls, so typing a password there
    // would only disappoint.
    laPassword->btnPassword->setVisible(IsEncryptedPackage(FStream.data(), FStream.size()));
    FBody->setCurrentWidget(laPassword);
    if (FFullScreen) laPassword->btnPassword->setFocus();
  } else {
    // Dropping the old book leaves ShowSheet nothing to show if a tab still reports a change.
    FBook = TWorkbook{};
    HtmlView->SetHtml(QString());
    HtmlView->hide();
    FBody->setCurrentWidget(FEmpty);
  }
}

// The range check matters because a tab bar without tabs reports index -1.
void TfrmPreviewSpreadsheet::ShowSheet(int i) {
  if (i < 0 || static_cast<size_t>(i) >= FBook.Sheets.size()) return;
  HtmlView->SetHtml(QString::fromStdString(SheetToHtml(FBook.Sheets[static_cast<size_t>(i)], kSheetHtmlLimit)));
  HtmlView->show();
}

// Cancelling the dialog leaves the stored password and the current page untouched. Otherwise the
// index is stored with the password, so that GetData accepts it for this file too.
void TfrmPreviewSpreadsheet::PasswordClick() {
  QString pw = QString::fromStdString(SheetPassword().FileIndex == FFileIndex ? SheetPassword().Password : "");
  if (!ShowPreviewPasswordDialog(pw)) return;
  SheetPassword().FileIndex = FFileIndex;
  SheetPassword().Password = pw.toStdString();
  LoadWorkbook();
}

void TfrmPreviewSpreadsheet::FirstClusterClick() {
  if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
}

// Visibility is asked relative to this frame, so the bar's height counts even while the frame
// itself is hidden.
float TfrmPreviewSpreadsheet::GetButtonsHeight() const {
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

// Hides the bar for either value; the next Preview decides from FShowButtons and the file whether
// it appears.
void TfrmPreviewSpreadsheet::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->hide();
}

void TfrmPreviewSpreadsheet::ChangeLanguage() {
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  laPassword->lblPassword->setText(TextOf("s_PreviewMain", 34));
  laPassword->SetButtonText(TextOf("s_PreviewMain", 37));
}
