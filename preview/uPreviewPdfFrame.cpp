// Left out of a build without Poppler's Qt binding.
#ifdef QM_HAVE_POPPLER
#include "preview/uPreviewPdfFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>

#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "kit/uShellFunctions.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewPassword.h"

namespace {


// A rendered page is held to this many pixels a side: the zoom steps stop at
// 400 %, but a crafted page size must not make one huge picture.
constexpr double kMaxRenderSide = 12000;
// Half transparent, because the selection is painted over the finished page picture and the text
// must stay readable beneath it.
const QColor kSelection(0x80, 0xC0, 0xF0, 0x80);

}  // namespace

// --- the page view ---

TPdfView::TPdfView(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends mouse moves only while a button is held, and the cursor could not
  // change over links and text.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

// AScale is in pixels per point and APage counts from 1. The old picture, characters, links and
// selection are cleared first, so each early exit leaves an empty page rather than parts of the
// previous one.
void TPdfView::SetPage(Poppler::Document* ADocument, int APage, double AScale) {
  FPicture = QImage();
  FChars.clear();
  FLinks.clear();
  FPage = APage;
  FScale = AScale;
  FSelStart = FSelEnd = -1;
  try {
    if (!ADocument || APage < 1 || APage > ADocument->numPages()) return;
    std::unique_ptr<Poppler::Page> page = ADocument->page(APage - 1);
    if (!page) return;
    const QSizeF size = page->pageSizeF();
    if (size.width() <= 0 || size.height() <= 0) return;
    // The limit is applied to the scale, not to the picture, and the result is kept in FScale. Hit
    // tests and selection painting divide and multiply by FScale, so they stay aligned with the
    // picture. A side of 14400 points is held to a scale of about 0.83, while 792 points at 400 %
    // and 96 pixels per inch gives 4224 pixels and is not touched.
    FScale = std::min(AScale, kMaxRenderSide / std::max(size.width(), size.height()));
    ADocument->setRenderHint(Poppler::Document::Antialiasing);
    ADocument->setRenderHint(Poppler::Document::TextAntialiasing);
    FPicture = page->renderToImage(72 * FScale, 72 * FScale);
    FChars = PdfPageChars(*page);
    for (const auto& link : page->links()) {
      TPdfLink l;
      // Poppler gives link areas as fractions of the page. They are turned into points here, the
      // unit the character boxes use, so one conversion of the mouse position serves both.
      const QRectF a = link->linkArea().normalized();
      l.Area = QRectF(a.left() * size.width(), a.top() * size.height(), a.width() * size.width(),
                      a.height() * size.height());
      switch (link->linkType()) {
        case Poppler::Link::Browse:
          l.Url = static_cast<Poppler::LinkBrowse*>(link.get())->url();
          break;
        case Poppler::Link::Goto: {
          auto* g = static_cast<Poppler::LinkGoto*>(link.get());
          // A go-to into another document opens nothing.
          if (!g->isExternal()) l.Page = g->destination().pageNumber();
          break;
        }
        default:
          break;  // programs to launch and the other kinds open nothing
      }
      // Links that lead nowhere are stored as well: a click on one is then taken as a link click
      // and does not start a selection.
      FLinks.push_back(l);
    }
  } catch (const std::exception&) {
    FPicture = QImage();
    FChars.clear();
    FLinks.clear();
  }
  update();
}

// Returns the character whose box, widened by the tolerance, holds the point, or -1. ATolerance is
// in points, so its reach on the screen grows with the zoom. Widened boxes of neighbouring letters
// overlap, so the one with the nearest centre wins.
int TPdfView::CharacterIndexAtPos(const QPointF& APos, double ATolerance) const {
  if (FScale <= 0) return -1;
  const QPointF pt(APos.x() / FScale, APos.y() / FScale);
  int best = -1;
  double bestDist = 1e300;
  for (size_t i = 0; i < FChars.size(); ++i) {
    const QRectF& b = FChars[i].Box;
    if (b.isEmpty()) continue;
    const QRectF grown = b.adjusted(-ATolerance, -ATolerance, ATolerance, ATolerance);
    if (!grown.contains(pt)) continue;
    const double d = std::hypot(b.center().x() - pt.x(), b.center().y() - pt.y());
    if (d < bestDist) {
      bestDist = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// The pointer leads into FLinks and is valid only until the next SetPage, which clears that list.
const TPdfLink* TPdfView::LinkAtPos(const QPointF& APos) const {
  if (FScale <= 0) return nullptr;
  const QPointF pt(APos.x() / FScale, APos.y() / FScale);
  for (const TPdfLink& l : FLinks)
    if (l.Area.contains(pt)) return &l;
  return nullptr;
}

void TPdfView::SetSelection(int AStart, int AEnd) {
  FSelStart = AStart;
  FSelEnd = AEnd;
  update();
}

void TPdfView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  if (FPicture.isNull()) return;
  p.drawImage(0, 0, FPicture);
  if (!isEnabled() || FSelStart < 0 || FSelEnd < 0) return;
  const int from = std::min(FSelStart, FSelEnd);
  // The end may lie past the list, as after Ctrl+A, which passes the number of characters as the
  // last index.
  const int to = std::min(std::max(FSelStart, FSelEnd), static_cast<int>(FChars.size()) - 1);
  for (int i = from; i <= to; ++i) {
    const QRectF& b = FChars[static_cast<size_t>(i)].Box;
    if (b.isEmpty()) continue;
    p.fillRect(QRectF(b.x() * FScale, b.y() * FScale, b.width() * FScale, b.height() * FScale),
               kSelection);
  }
}

// --- the frame ---

TfrmPreviewPdf::TfrmPreviewPdf(QWidget* parent) : TPreviewFrame(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  sbMain = new QScrollArea(this);
  sbMain->setAlignment(Qt::AlignCenter);
  // The scroll area must not resize its content: ApplyZoom sets the size of reMain from the
  // rendered page.
  sbMain->setWidgetResizable(false);
  sbMain->setStyleSheet("QScrollArea { background: #F3F4F8; border: none; }");
  reMain = new QWidget();
  reMain->setObjectName("reMain");
  reMain->setStyleSheet("#reMain { background: #F3F4F8; }");
  auto* reLayout = new QVBoxLayout(reMain);
  // This one-pixel border on each side is the 2 that ApplyZoom adds to the picture's size; the two
  // must change together.
  reLayout->setContentsMargins(1, 1, 1, 1);
  FPdfView = new TPdfView(reMain);
  reLayout->addWidget(FPdfView);
  sbMain->setWidget(reMain);
  main->addWidget(sbMain, 1);

  laPassword = new QWidget(this);
  auto* pw = new QVBoxLayout(laPassword);
  pw->addStretch(1);
  imgPassword = new QLabel(laPassword);
  imgPassword->setAlignment(Qt::AlignCenter);
  {
    // The padlock, faded: the theme's where it has one, else drawn here.
    const QIcon lock = QIcon::fromTheme("changes-prevent", QIcon::fromTheme("dialog-password"));
    QImage faded(64, 64, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter fp(&faded);
    fp.setOpacity(0.4);
    fp.setRenderHint(QPainter::Antialiasing);
    if (!lock.isNull()) {
      fp.drawPixmap(0, 0, lock.pixmap(64, 64));
    } else {
      fp.setPen(QPen(QColor(0x20, 0x20, 0x20), 6));
      fp.setBrush(Qt::NoBrush);
      fp.drawRoundedRect(QRectF(20, 6, 24, 34), 12, 12);
      fp.setPen(Qt::NoPen);
      fp.setBrush(QColor(0x20, 0x20, 0x20));
      fp.drawRoundedRect(QRectF(12, 28, 40, 30), 4, 4);
    }
    // The painter has to finish before the image it draws on is used to make the pixmap.
    fp.end();
    imgPassword->setPixmap(QPixmap::fromImage(faded));
  }
  pw->addWidget(imgPassword);
  lblPassword = new QLabel(laPassword);
  lblPassword->setAlignment(Qt::AlignCenter);
  pw->addWidget(lblPassword);
  btnPassword = new QPushButton(laPassword);
  auto* pwRow = new QHBoxLayout();
  pwRow->addStretch(1);
  pwRow->addWidget(btnPassword);
  pwRow->addStretch(1);
  pw->addLayout(pwRow);
  pw->addStretch(1);
  main->addWidget(laPassword, 1);
  laPassword->hide();
  connect(btnPassword, &QPushButton::clicked, this, [this] { PasswordClick(); });

  laButtons = new QFrame(this);
  laButtons->setObjectName("laButtons");
  laButtons->setStyleSheet("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }");
  auto* row = new QHBoxLayout(laButtons);
  row->setContentsMargins(4, 4, 4, 4);
  laButtonsInner = new QWidget(laButtons);
  auto* inner = new QHBoxLayout(laButtonsInner);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(2);
  // Each button takes its picture and enabled state from its action, so RefreshActions deals with
  // the actions alone. The buttons refuse the focus, which leaves the keys with the page after a
  // click.
  const auto action = [&](QAction*& act, QStyle::StandardPixmap pic, const char* text) {
    act = new QAction(style()->standardIcon(pic), QString::fromUtf8(text), this);
    auto* b = new QToolButton(laButtonsInner);
    b->setDefaultAction(act);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    inner->addWidget(b);
  };
  // A button and its hidden editor share one holder and take turns: EditPage or EditZoom shows the
  // editor, and the event filter installed here brings the button back when the editor loses the
  // focus.
  const auto box = [&](QToolButton*& btn, QLineEdit*& edit, const char* text) {
    auto* holder = new QWidget(laButtonsInner);
    auto* l = new QHBoxLayout(holder);
    l->setContentsMargins(0, 0, 0, 0);
    btn = new QToolButton(holder);
    btn->setText(QString::fromUtf8(text));
    btn->setAutoRaise(true);
    btn->setFocusPolicy(Qt::NoFocus);
    edit = new QLineEdit(holder);
    edit->hide();
    edit->installEventFilter(this);
    l->addWidget(btn);
    l->addWidget(edit);
    inner->addWidget(holder);
  };
  action(actFirstCluster, QStyle::SP_FileDialogDetailedView, "Change first cluster");
  action(actFirst, QStyle::SP_MediaSkipBackward, "First page");
  action(actPrevious, QStyle::SP_ArrowLeft, "Previous page");
  box(btnPage, edPage, "1 / 1");
  action(actNext, QStyle::SP_ArrowRight, "Next page");
  action(actLast, QStyle::SP_MediaSkipForward, "Last page");
  action(actZoomOut, QStyle::SP_ArrowDown, "Zoom out");
  box(btnZoom, edZoom, "100%");
  action(actZoomIn, QStyle::SP_ArrowUp, "Zoom in");
  action(actFitWidth, QStyle::SP_TitleBarMaxButton, "Fit width");
  action(actFitPage, QStyle::SP_TitleBarNormalButton, "Fit page");
  row->addWidget(laButtonsInner);
  row->addStretch(1);
  // The row may be cut off in a narrow panel; it must not make the preview
  // (and the page around it) wider than the user laid it out.
  laButtons->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  laPassword->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  main->addWidget(laButtons);
  laButtons->hide();

  connect(actFirstCluster, &QAction::triggered, this, [this] {
    // The file is looked up again by its index at the moment of the click, and nothing happens
    // when the list or the file is gone.
    if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
  });
  connect(actFirst, &QAction::triggered, this, [this] { FirstPage(); });
  connect(actPrevious, &QAction::triggered, this, [this] { PreviousPage(); });
  connect(actNext, &QAction::triggered, this, [this] { NextPage(); });
  connect(actLast, &QAction::triggered, this, [this] { LastPage(); });
  connect(actZoomIn, &QAction::triggered, this, [this] { ZoomIn(); });
  connect(actZoomOut, &QAction::triggered, this, [this] { ZoomOut(); });
  connect(actFitWidth, &QAction::triggered, this, [this] { FitWidth(); });
  connect(actFitPage, &QAction::triggered, this, [this] { FitPage(); });
  connect(btnPage, &QToolButton::clicked, this, [this] { EditPage(); });
  connect(btnZoom, &QToolButton::clicked, this, [this] { EditZoom(); });
  FPdfView->installEventFilter(this);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    // FPixelsPerInch keeps its initial value when the screen reports a density that is zero,
    // negative or not finite, since all zoom arithmetic is built on it.
    const double dpi = s->logicalDotsPerInch();
    if (dpi > 0 && std::isfinite(dpi)) FPixelsPerInch = dpi;
  }
  // The default way of opening a link; ViewMouse calls it only for addresses that PdfLinkAllowed
  // accepts.
  OnOpenLink = [](const QString& url) { OpenLink(url); };
  // These two calls write to the labels, buttons, actions and editors, so they must follow the
  // creation of all of them.
  ChangeLanguage();
  RefreshActions();
}

// Defined here and not in the class, because deleting the document needs its full type from
// poppler-qt6.h.
TfrmPreviewPdf::~TfrmPreviewPdf() = default;

int TfrmPreviewPdf::PageCount() const { return FDoc ? FDoc->numPages() : 0; }

int TfrmPreviewPdf::PageNumber() const { return FDoc ? FPage : 0; }

QSizeF TfrmPreviewPdf::PageSize() const {
  if (!FDoc) return {};
  // The frame counts pages from 1, Poppler from 0.
  std::unique_ptr<Poppler::Page> p = FDoc->page(FPage - 1);
  return p ? p->pageSizeF() : QSizeF();
}

// isHidden() reports the panel's own state; isVisible() would also be false whenever the frame or
// its window is not shown.
bool TfrmPreviewPdf::PasswordPanelShown() const { return !laPassword->isHidden(); }

QString TfrmPreviewPdf::PasswordLabel() const { return lblPassword->text(); }

// Drops the previous document and tries the new bytes. There are three outcomes: the page opens,
// the password panel appears, or the bytes cannot be opened and an empty document state remains
// with its actions disabled.
void TfrmPreviewPdf::Preview(int32_t AFileIndex, PPreviewData AData) {
  FFileIndex = AFileIndex;
  FPasswordProtected = false;
  FSelecting = false;
  FSelectionStart = FSelectionEnd = -1;
  actFirstCluster->setVisible(CanChangeFirstCluster(AFileIndex));
  FPdfView->setEnabled(false);
  FDoc.reset();
  FPage = 1;
  FData.clear();
  // Must come before Open, which reads the remembered password: a different file has to start
  // without the old one.
  SetPdfPasswordFile(AFileIndex);
  const QByteArray bytes = AData ? QByteArray(reinterpret_cast<const char*>(AData->Data.data()),
                                              static_cast<qsizetype>(AData->Data.size()))
                                 : QByteArray();
  if (Open(bytes)) {
    ShowPanel(false);
  } else if (FPasswordProtected) {
    SetPasswordLabel();
    ShowPanel(true);
    RefreshActions();
    // The bytes are kept only while a password is awaited, so that PasswordClick can try again
    // without the engine loading the file a second time.
    FData = bytes;
  } else {
    ShowPanel(false);
    RefreshActions();
  }
}

// Loads the document with the remembered password and shows its first page. On failure
// FPasswordProtected tells the caller whether a password would help. Both Preview and
// PasswordClick come through here, and they switch the panels themselves.
bool TfrmPreviewPdf::Open(const QByteArray& AData) {
  bool isProtected = false;
  FDoc = LoadPdf(AData, PdfPassword(), isProtected);
  FPasswordProtected = isProtected;
  if (!FDoc) return false;
  FPage = 1;
  FPdfView->setEnabled(true);
  const QFontMetrics fm(btnPage->font());
  const int count = PageCount();
  // The holder is fixed to the widest text it will need, such as "128 / 128", so the row does not
  // shift as pages turn or when the button and editor change places.
  btnPage->parentWidget()->setFixedWidth(fm.horizontalAdvance(QString("%1 / %2").arg(count).arg(count)) + 16);
  btnZoom->parentWidget()->setFixedWidth(fm.horizontalAdvance("400%") + 16);
  // The scroll box has its size only once shown; a hidden frame fits later.
  FitPage();
  PageChanged();
  // The engine reads no details from a locked document, so they are sent from here once the
  // document is open.
  if (OnDetailsReceived) {
    const TDetails d = PdfDetails(*FDoc);
    OnDetailsReceived(FFileIndex, d);
  }
  return true;
}

void TfrmPreviewPdf::ShowPanel(bool APassword) {
  laPassword->setVisible(APassword);
  sbMain->setVisible(!APassword);
  laButtons->setVisible(FShowButtons && !APassword);
  // Reported after the visibility has changed, because GetButtonsHeight looks at whether the row
  // is hidden.
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
  if (FFullScreen) {
    if (APassword) btnPassword->setFocus();
    else FPdfView->setFocus();
  }
}

void TfrmPreviewPdf::SetPasswordLabel() {
  // An empty remembered password means that none has been tried for this file; any other one has
  // just failed when the panel is showing.
  lblPassword->setText(PdfPassword().isEmpty()
                           ? TextOr("s_PreviewMain", 34, "The document is password protected")
                           : TextOr("s_PreviewMain", 38, "The password is wrong."));
}

void TfrmPreviewPdf::PasswordClick() {
  QString password = PdfPassword();
  if (!ShowPreviewPasswordDialog(password)) return;
  // Stored before the attempt, because Open takes the password from there. A wrong one stays
  // stored, which is what makes SetPasswordLabel say so; a correct one also lets the preview
  // engine read the document later.
  SetPdfPassword(password);
  if (Open(FData)) {
    FData.clear();
    ShowPanel(false);
  } else {
    SetPasswordLabel();
  }
}

// Any number is accepted and brought into range, so callers may simply add or subtract. On the
// current page nothing is rendered again, but RefreshActions still runs and closes an open page
// editor.
void TfrmPreviewPdf::GoToPage(int64_t APage) {
  if (!FDoc) return;
  const int to = PdfClampPage(APage, PageCount());
  if (to != FPage) {
    FPage = to;
    PageChanged();
  }
  RefreshActions();
}

void TfrmPreviewPdf::PageChanged() {
  if (!FDoc) return;
  FSelecting = false;
  // The selection holds indexes into the characters of the page being left, which mean nothing on
  // the new one.
  FSelectionStart = FSelectionEnd = -1;
  btnPage->setText(QString("%1 / %2").arg(FPage).arg(PageCount()));
  ApplyZoom();
  RefreshActions();
}

// Renders the current page at FZoom and fits the surrounding widget to it. A zoom of 1.5 at 96
// pixels per inch is 2 pixels per point, so a 612 x 792 page becomes 1224 x 1584 and reMain 1226 x
// 1586.
void TfrmPreviewPdf::ApplyZoom() {
  FZoom = PdfClampZoom(FZoom);
  if (!FDoc) return;
  const QSizeF s = PageSize();
  const double scale = FZoom * FPixelsPerInch / 72;
  FPdfView->SetPage(FDoc.get(), FPage, scale);
  const QImage& pic = FPdfView->Picture();
  // The picture's real size is preferred because SetPage may have lowered the scale; the computed
  // size stands in when nothing could be rendered.
  const QSize px = pic.isNull() ? QSize(static_cast<int>(s.width() * scale), static_cast<int>(s.height() * scale))
                                : pic.size();
  reMain->setFixedSize(px.width() + 2, px.height() + 2);
  btnZoom->setText(QString("%1%").arg(std::lround(FZoom * 100)));
}

void TfrmPreviewPdf::SetZoom(double AZoom) {
  if (!FDoc) return;
  FZoom = PdfClampZoom(AZoom);
  ApplyZoom();
  RefreshActions();
}

void TfrmPreviewPdf::ZoomIn() {
  if (FDoc) SetZoom(PdfZoomIn(FZoom));
}

void TfrmPreviewPdf::ZoomOut() {
  if (FDoc) SetZoom(PdfZoomOut(FZoom));
}

void TfrmPreviewPdf::FitWidth() {
  if (!FDoc) return;
  SetZoom(PdfFitWidth(sbMain->width(), PageSize().width(), FPixelsPerInch));
}

void TfrmPreviewPdf::FitPage() {
  if (!FDoc) return;
  const QSizeF s = PageSize();
  SetZoom(PdfFitPage(sbMain->width(), sbMain->height(), s.width(), s.height(), FPixelsPerInch));
}

// Brings the actions in line with the document, page and zoom. It must run after a change to any
// of these, as nothing else enables or disables them.
void TfrmPreviewPdf::RefreshActions() {
  const bool active = FDoc != nullptr;
  const int page = PageNumber(), count = PageCount();
  actFirst->setEnabled(active && page > 1);
  actPrevious->setEnabled(active && page > 1);
  actNext->setEnabled(active && page < count);
  actLast->setEnabled(active && page < count);
  // The margin makes a zoom that reaches the limit, apart from rounding, count as being at the
  // limit.
  actZoomIn->setEnabled(active && FZoom < PDF_ZOOM_MAX - 1e-9);
  actZoomOut->setEnabled(active && FZoom > PDF_ZOOM_MIN + 1e-9);
  actFitWidth->setEnabled(active);
  actFitPage->setEnabled(active);
  // Taking the focus away is what closes an editor, through the FocusOut branch of eventFilter. A
  // page view inside a hidden scroll area cannot take the focus, so the editor then just gives it
  // up.
  for (QLineEdit* e : {edPage, edZoom}) {
    if (!e->hasFocus()) continue;
    if (sbMain->isVisible()) FPdfView->setFocus();
    else e->clearFocus();
  }
}

// The range is held twice: here for SelectedText and in the view for painting. Changing it through
// this method keeps the two equal; -1 means no selection, and the start may be greater than the
// end.
void TfrmPreviewPdf::SetSelection(int AStart, int AEnd) {
  FSelectionStart = AStart;
  FSelectionEnd = AEnd;
  FPdfView->SetSelection(AStart, AEnd);
}

QString TfrmPreviewPdf::SelectedText() const {
  if (FSelectionStart < 0 || FSelectionEnd < 0) return {};
  return PdfCharsText(FPdfView->Chars(), FSelectionStart, FSelectionEnd);
}

void TfrmPreviewPdf::Copy() {
  const QString text = SelectedText();
  if (text.isEmpty()) return;
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
}

// Puts the editor in the button's place with the text selected, so the first digit typed replaces
// the old number. The editor is shown before it gets the focus, since a hidden widget cannot hold
// it.
void TfrmPreviewPdf::EditPage() {
  if (!FDoc) return;
  btnPage->hide();
  edPage->setText(QString::number(FPage));
  edPage->show();
  edPage->setFocus();
  edPage->selectAll();
}

void TfrmPreviewPdf::EditZoom() {
  if (!FDoc) return;
  btnZoom->hide();
  edZoom->setText(QString::number(std::lround(FZoom * 100)));
  edZoom->show();
  edZoom->setFocus();
  edZoom->selectAll();
}

// AHandled starts as true, so each early return keeps the key from the editor; only the last line
// lets it through.
void TfrmPreviewPdf::EditKey(QLineEdit* AEdit, QKeyEvent* AKey, bool& AHandled) {
  AHandled = true;
  if (AKey->key() == Qt::Key_Return || AKey->key() == Qt::Key_Enter) {
    if (AEdit == edPage) {
      const int page = PdfTypedPage(AEdit->text(), PageCount());
      // A text that is no number gives -1 and leaves the page alone, while 0 or a number past the
      // end goes to the first or last page.
      if (page > 0) GoToPage(page);
    } else {
      bool ok = false;
      const qlonglong z = AEdit->text().trimmed().toLongLong(&ok);
      // The editor holds whole percents: 150 becomes 1.5, and 5000 becomes 50, which SetZoom
      // limits to 4.0.
      if (ok) SetZoom(static_cast<double>(z) / 100);
    }
    // Moving the focus to the page ends the editing: the editor gets FocusOut, hides and shows its
    // button again.
    FPdfView->setFocus();
    return;
  }
  if (AKey->key() == Qt::Key_Escape) {
    FPdfView->setFocus();
    return;
  }
  const QString t = AKey->text();
  // Only digits are typed; editing keys (no text) pass.
  if (!t.isEmpty() && t[0].isPrint() && !t[0].isDigit()) return;
  AHandled = false;
}

// Returns true when the key is used up. Home, End and the arrows are handled before the Ctrl test,
// so they work with and without it; Ctrl makes an arrow step 10 pages, and GoToPage stops it at
// the ends.
bool TfrmPreviewPdf::ViewKey(QKeyEvent* k) {
  const bool ctrl = k->modifiers() & Qt::ControlModifier;
  switch (k->key()) {
    case Qt::Key_Home: FirstPage(); return true;
    case Qt::Key_End: LastPage(); return true;
    case Qt::Key_Left: GoToPage(static_cast<int64_t>(PageNumber()) - (ctrl ? 10 : 1)); return true;
    case Qt::Key_Right: GoToPage(static_cast<int64_t>(PageNumber()) + (ctrl ? 10 : 1)); return true;
    default: break;
  }
  if (!ctrl) return false;
  switch (k->key()) {
    case Qt::Key_C:
    case Qt::Key_Insert: Copy(); return true;
    case Qt::Key_0: FitPage(); return true;
    case Qt::Key_1:
      // At 100 % already, nothing is rendered again.
      if (std::abs(FZoom - 1.0) > 1e-9) SetZoom(1.0);
      return true;
    case Qt::Key_A:
      // The end is one past the last character; painting and PdfCharsText both trim it.
      if (FDoc) SetSelection(0, static_cast<int>(FPdfView->Chars().size()));
      return true;
    case Qt::Key_D: SetSelection(0, 0); return true;
    // On many keyboards plus shares its key with the equals sign, so Ctrl with that key zooms in
    // without Shift.
    case Qt::Key_Plus:
    case Qt::Key_Equal: ZoomIn(); return true;
    case Qt::Key_Minus: ZoomOut(); return true;
    default: return false;
  }
}

// The cast below relies on eventFilter passing mouse events only. Positions are in the view's
// pixels, which the view converts to page points.
void TfrmPreviewPdf::ViewMouse(QEvent* e) {
  if (!FDoc) return;
  auto* m = static_cast<QMouseEvent*>(e);
  const QPointF pos = m->position();
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (m->button() != Qt::LeftButton) return;
      FPdfView->setFocus();
      if (const TPdfLink* link = FPdfView->LinkAtPos(pos)) {
        if (!link->Url.isEmpty()) {
          if (PdfLinkAllowed(link->Url) && OnOpenLink) OnOpenLink(link->Url);
        } else if (link->Page >= 1 && link->Page <= PageCount()) {
          GoToPage(link->Page);
        }
        // A press on a link ends here, whether or not it led anywhere, so it does not touch the
        // selection.
        return;
      }
      if (e->type() == QEvent::MouseButtonDblClick) {
        int s = 0, t = 0;
        // The press that came before the double click has already cleared the selection; off any
        // word it stays cleared, as PdfWordAt then returns false.
        if (PdfWordAt(FPdfView->Chars(), FPdfView->CharacterIndexAtPos(pos, 2), s, t)) SetSelection(s, t);
        FSelecting = false;
        return;
      }
      FSelecting = true;
      // A press sets no anchor yet. The first character the pointer meets while moving becomes the
      // start, so a drag may begin in a blank area.
      SetSelection(-1, -1);
      return;
    }
    case QEvent::MouseMove: {
      const int c = FPdfView->CharacterIndexAtPos(pos, 2);
      // During a drag the hand is not shown over a link, since releasing there does not follow it.
      if (!FSelecting && FPdfView->LinkAtPos(pos)) FPdfView->setCursor(Qt::PointingHandCursor);
      else if (c >= 0) FPdfView->setCursor(Qt::IBeamCursor);
      else FPdfView->setCursor(Qt::ArrowCursor);
      if (FSelecting && c >= 0) {
        // With no start yet, the character under the pointer is both ends. Moving from 14 back to
        // 9 then gives the range 14 to 9, which is put in order where it is painted or copied.
        const int start = FSelectionStart < 0 ? c : FSelectionStart;
        if (start != FSelectionStart || c != FSelectionEnd) SetSelection(start, c);
      }
      return;
    }
    case QEvent::MouseButtonRelease: FSelecting = false; return;
    default: return;
  }
}

bool TfrmPreviewPdf::eventFilter(QObject* o, QEvent* e) {
  if (o == edPage || o == edZoom) {
    auto* edit = static_cast<QLineEdit*>(o);
    if (e->type() == QEvent::KeyPress) {
      bool handled = false;
      EditKey(edit, static_cast<QKeyEvent*>(e), handled);
      // Returning true keeps the key from the line edit; otherwise the edit processes it as usual.
      if (handled) return true;
    } else if (e->type() == QEvent::FocusOut) {
      edit->hide();
      (edit == edPage ? btnPage : btnZoom)->show();
    }
  } else if (o == FPdfView) {
    switch (e->type()) {
      case QEvent::KeyPress:
        if (ViewKey(static_cast<QKeyEvent*>(e))) return true;
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::MouseButtonRelease:
        // Mouse events are looked at and then passed on, unlike the keys used by ViewKey and the
        // wheel, which stop here.
        ViewMouse(e);
        break;
      case QEvent::Wheel:
        if (static_cast<QWheelEvent*>(e)->angleDelta().y() <= 0) NextPage();
        else PreviousPage();
        // Used up here, so the scroll area around the page does not scroll as well when the wheel
        // turns the page.
        return true;
      default:
        break;
    }
  }
  return TPreviewFrame::eventFilter(o, e);
}

float TfrmPreviewPdf::GetButtonsHeight() const {
  // The size hint is known before the row has been laid out, when its actual height may not be
  // valid yet.
  return laButtons->isHidden() ? 0.f : static_cast<float>(laButtons->sizeHint().height());
}

void TfrmPreviewPdf::SetFullScreen(bool AValue) {
  FFullScreen = AValue;
  auto* row = static_cast<QHBoxLayout*>(laButtons->layout());
  row->setAlignment(laButtonsInner, AValue ? Qt::AlignHCenter : Qt::AlignLeft);
}

void TfrmPreviewPdf::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->hide();
  // The wish for buttons is remembered in FShowButtons, but the row appears only with an open
  // document and no password panel; ShowPanel applies the remembered wish later.
  if (AValue && FDoc && !PasswordPanelShown()) laButtons->show();
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewPdf::ChangeLanguage() {
  actFirstCluster->setToolTip(TextOr("s_ChangeFirstCluster", 4, "Change first cluster"));
  const auto set = [](QAction* a, const QString& t) {
    a->setText(t);
    a->setToolTip(t);
  };
  set(actFirst, TextOr("s_PreviewMain", 10, "First page"));
  set(actLast, TextOr("s_PreviewMain", 11, "Last page"));
  set(actPrevious, TextOr("s_PreviewMain", 12, "Previous page"));
  set(actNext, TextOr("s_PreviewMain", 13, "Next page"));
  set(actZoomIn, TextOr("s_PreviewMain", 14, "Zoom in"));
  set(actZoomOut, TextOr("s_PreviewMain", 15, "Zoom out"));
  set(actFitWidth, TextOr("s_PreviewMain", 16, "Fit width"));
  set(actFitPage, TextOr("s_PreviewMain", 17, "Fit page"));
  btnPage->setToolTip(TextOr("s_PreviewMain", 18, "Go to page"));
  btnZoom->setToolTip(TextOr("s_PreviewMain", 19, "Zoom"));
  btnPassword->setText(TextOr("s_PreviewMain", 37, "Enter password"));
  // The width follows the translated text with 16 pixels to spare, but never falls below 100.
  btnPassword->setMinimumWidth(std::max(100, btnPassword->fontMetrics().horizontalAdvance(btnPassword->text()) + 16));
  // The label depends on the password state as well as the language, so it is built again instead
  // of being translated in place.
  SetPasswordLabel();
}

#endif  // QM_HAVE_POPPLER
