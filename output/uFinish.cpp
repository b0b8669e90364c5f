/*
 * Lays out the closing page of a wizard: result texts, share buttons, a picture and a check box on
 * the bottom bar. PrepareInfo clears the texts of the last run, so it has to come before
 * SetSaveResult, SetFailedCount and AddFailedLine. SetFailedCount rewrites the failure label while
 * AddFailedLine appends to it, so extra lines go in after the counts. Changes to the result texts
 * end in MainResized, which measures the centre block again and places it and the buttons.
 */
#include "output/uFinish.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "kit/uLanguage.h"
#include "kit/uResources.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"

namespace {
constexpr int kButtonWidth = 63;
constexpr int kButtonHeight = 70;
constexpr int kButtonGap = 16;
// Height of the strip kept free at the bottom for the check boxes; the centre block is placed
// against its upper edge.
constexpr int kBottomBar = 48;

// The maker's web site the share links recommend; none is set for this build.
QString WebSiteURL() { return QString(); }
}  // namespace

// Centres a row of n buttons in the width w and gives the left edge of button i. With n = 2 and w
// = 400 the row takes 142, so button 0 starts at 129 and button 1 at 208, leaving 129 on the
// right.
double TfrmFinish::ShareButtonLeft(int n, double w, int i) {
  return (w - kButtonWidth * n - kButtonGap * (n - 1)) / 2 + i * (kButtonWidth + kButtonGap);
}

// The kinds are those the constructor loops over, 0 and 2; another kind, or no site, gives an
// empty link, which hides the button.
QString TfrmFinish::ShareLink(int kind) {
  const QString site = WebSiteURL();
  if (site.isEmpty()) return {};
  if (kind == 0) {
    QUrl u("https://www.facebook.com/sharer/sharer.php");
    QUrlQuery q;
    q.addQueryItem("u", site);
    u.setQuery(q);
    return u.toString(QUrl::FullyEncoded);
  }
  if (kind == 2) {
    // bounded(3) yields 0 to 2, so one of the entries 5 to 7 is picked. The constructor stores the
    // link, so the sentence stays the same for the life of the page.
    const QString sentence =
        FormatText(TextOf("s_Community", 5 + QRandomGenerator::global()->bounded(3)), {"Quenmark"});
    QUrl u("https://twitter.com/share");
    QUrlQuery q;
    q.addQueryItem("text", sentence + " " + QUrl(site).host());
    u.setQuery(q);
    return u.toString(QUrl::FullyEncoded);
  }
  return {};
}

TfrmFinish::TfrmFinish(QWidget* parent) : TWizardPage(parent) {
  // A child widget does not paint its own background by default; without this the white palette
  // would not show.
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  laCenter = new QWidget(this);
  auto* center = new QHBoxLayout(laCenter);
  auto* texts = new QVBoxLayout();
  lblMain = new QLabel("Like the result? Tell your friends about us", laCenter);
  lblMain->setAlignment(Qt::AlignCenter);
  lblMain->setWordWrap(true);
  lblSaved = new QLabel(laCenter);
  lblSaved->setAlignment(Qt::AlignCenter);
  lblSaved->setWordWrap(true);
  // The text holds a folder name, which must be shown as it is and not read as markup.
  lblSaved->setTextFormat(Qt::PlainText);
  lblSaved->hide();
  lblFailed = new QLabel(laCenter);
  lblFailed->setAlignment(Qt::AlignCenter);
  lblFailed->setWordWrap(true);
  lblFailed->setStyleSheet("color: #C42B1C; font-weight: bold;");
  lblFailed->hide();
  laSocialButtons = new QWidget(laCenter);
  laSocialButtons->setFixedHeight(kButtonHeight);
  texts->addWidget(lblSaved);
  texts->addWidget(lblFailed);
  texts->addWidget(lblMain);
  texts->addWidget(laSocialButtons);
  imgMain = new QLabel(laCenter);
  const QPixmap picture = TdmResources::GetBitmap(TdmResources::bnRecovery);
  if (!picture.isNull()) {
    imgMain->setPixmap(picture);
    imgMain->setFixedWidth(picture.width());
  }
  center->addLayout(texts, 1);
  center->addWidget(imgMain);
  for (int kind : {0, 2}) {
    auto* b = new QPushButton(laSocialButtons);
    b->setFixedSize(kButtonWidth, kButtonHeight);
    b->setToolTip(kind == 0 ? "Facebook" : "Twitter");
    b->setText(kind == 0 ? "f" : "t");
    b->setCursor(Qt::PointingHandCursor);
    b->setProperty("styleLookup", "community_button");
    const QString link = ShareLink(kind);
    // The link is kept on the button for two readers: the click handler, and PrepareInfo, which
    // hides the whole share row when no button has one.
    b->setProperty("link", link);
    b->setVisible(!link.isEmpty());
    connect(b, &QPushButton::clicked, this, [b] { OpenLink(b->property("link").toString()); });
    FButtons.push_back(b);
  }
  cbAutoClose = new QCheckBox(this);
  cbOpenFolder = new QCheckBox(this);
  // The visibility test separates the user's click from a value set by code: PrepareInfo hides
  // both boxes while it loads them from Settings.
  connect(cbAutoClose, &QCheckBox::toggled, this, [this](bool on) {
    if (cbAutoClose->isVisibleTo(this)) Settings.AutoClose = on;
  });
  connect(cbOpenFolder, &QCheckBox::toggled, this, [this](bool on) {
    if (cbOpenFolder->isVisibleTo(this)) Settings.OpenFolder = on;
  });
}

void TfrmFinish::PrepareInfo(bool vCentered, bool showAutoClose, bool showOpenFolder) {
  // Each run tells its own result.
  FComment.clear();
  lblSaved->clear();
  lblSaved->hide();
  lblFailed->clear();
  lblFailed->hide();
  const QString main = TextOf("s_Community", 4);
  if (!main.isEmpty()) lblMain->setText(main);
  cbAutoClose->setText(TextOf("MasterFinish", 2));
  cbOpenFolder->setText(TextOf("MasterFinish", 3));
  cbAutoClose->adjustSize();
  cbOpenFolder->adjustSize();
  FVCentered = vCentered;
  cbAutoClose->setVisible(showAutoClose);
  // Both boxes are placed at the same spot by MainResized, so at most one may be visible;
  // auto-close wins when both are asked for.
  cbOpenFolder->setVisible(showOpenFolder && !showAutoClose);
  // Set while hidden, so the settings are not written back by the change.
  {
    // The visibility just chosen is set aside here and put back once the values are loaded.
    const bool a = cbAutoClose->isVisibleTo(this), o = cbOpenFolder->isVisibleTo(this);
    cbAutoClose->setVisible(false);
    cbOpenFolder->setVisible(false);
    cbAutoClose->setChecked(Settings.AutoClose);
    cbOpenFolder->setChecked(Settings.OpenFolder);
    cbAutoClose->setVisible(a);
    cbOpenFolder->setVisible(o);
  }
  bool anyShare = false;
  for (QPushButton* b : FButtons) anyShare = anyShare || !b->property("link").toString().isEmpty();
  lblMain->setVisible(anyShare);
  laSocialButtons->setVisible(anyShare);
  // The centred form goes without the picture; the other form shows it and stands on the bottom
  // bar.
  imgMain->setVisible(!vCentered);
  MainResized();
}

// Writes one line for each count above zero, so 2 failed and 1 damaged give two lines. With both
// at zero the label is emptied and hidden.
void TfrmFinish::SetFailedCount(int64_t failed, int64_t damaged) {
  lblFailed->setVisible(failed > 0 || damaged > 0);
  QStringList lines;
  if (failed > 0) lines << FormatText(TextOf("MasterSaveProgress", 5), {QString::number(failed)});
  if (damaged > 0) lines << FormatText(TextOf("MasterSaveProgress", 6), {QString::number(damaged)});
  lblFailed->setText(lines.join('\n'));
  MainResized();
}

void TfrmFinish::SetSaveResult(int64_t saved, int64_t failed, int64_t damaged, bool stopped, const QString& folder) {
  QString text = TextOf("MasterFinish", 6);
  // The built-in sentence stands in when the language has no such entry; its two %s are for the
  // count and the folder.
  if (text.isEmpty()) text = "Files saved whole: %s, in %s";
  lblSaved->setText(FormatText(text, {QString::number(saved), folder}));
  lblSaved->setVisible(true);
  SetFailedCount(failed, damaged);
  // After a whole save FComment stays empty, as PrepareInfo left it.
  if (stopped || failed > 0 || damaged > 0) SetIncomplete(stopped);
  MainResized();
}

// A stop takes precedence over failures in the choice of text. The %s is left unfilled in
// FComment, so it has to be replaced before the text is shown.
void TfrmFinish::SetIncomplete(bool stopped) {
  FComment = TextOf("MasterFinish", stopped ? 5 : 4);
  if (FComment.isEmpty())
    FComment = stopped ? "The save was stopped. Click %s to choose other files, or close the window to leave the program."
                       : "Not every file could be saved whole. Click %s to choose other files, or close the window "
                         "to leave the program.";
}

// Appends below what SetFailedCount wrote, or starts the text when there is none; an empty line is
// ignored, so it cannot bring up a blank label.
void TfrmFinish::AddFailedLine(const QString& line) {
  if (line.isEmpty()) return;
  lblFailed->setText(lblFailed->text().isEmpty() ? line : lblFailed->text() + '\n' + line);
  lblFailed->setVisible(true);
  MainResized();
}

void TfrmFinish::resizeEvent(QResizeEvent* e) {
  TWizardPage::resizeEvent(e);
  MainResized();
}

void TfrmFinish::MainResized() {
  const int barTop = height() - kBottomBar;
  for (QCheckBox* c : {cbAutoClose, cbOpenFolder})
    c->move(16, barTop + (kBottomBar - c->sizeHint().height()) / 2);
  // Keeps 16 at each side and stops growing at 560: a page 800 wide gives 560 starting at 120, one
  // 400 wide gives 368 starting at 16. The width never goes below 100.
  const int w = std::min(width() - 32, 560);
  // The width must be fixed before the height is read, because the wrapped labels grow taller as
  // they get narrower.
  laCenter->setFixedWidth(std::max(w, 100));
  laCenter->adjustSize();
  const int h = laCenter->sizeHint().height();
  const int left = (width() - laCenter->width()) / 2;
  // With a page 500 high the bar starts at 452; a block of 300 then sits at 76 when centred, or at
  // 152 so that it ends on the bar. A block too tall for the space starts at 0.
  const int top = FVCentered ? (barTop - h) / 2 : barTop - h;
  laCenter->setGeometry(left, std::max(top, 0), laCenter->width(), h);
  ArrangeButtons();
}

// Counts the visible buttons only, so a single one is centred by itself: in a width of 400 it
// lands at 168, the half pixel being cut off.
void TfrmFinish::ArrangeButtons() {
  std::vector<QPushButton*> shown;
  for (QPushButton* b : FButtons)
    if (b->isVisibleTo(laSocialButtons)) shown.push_back(b);
  const int n = static_cast<int>(shown.size());
  for (int i = 0; i < n; ++i)
    shown[static_cast<size_t>(i)]->move(static_cast<int>(ShareButtonLeft(n, laSocialButtons->width(), i)), 0);
}
