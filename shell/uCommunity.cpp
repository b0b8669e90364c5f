#include "shell/uCommunity.h"

#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "kit/uLanguage.h"
#include "kit/uResources.h"
#include "kit/uShellFunctions.h"
#include "kit/uControls.h"
#include "shell/uLinks.h"

namespace {
QPointer<TfCommunity> g_open;
constexpr int kButtonWidth = 63, kButtonHeight = 70, kButtonGap = 16;
}  // namespace

TfCommunity::TfCommunity(QWidget* owner) : QDialog(owner) {
  setObjectName("fCommunity");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(16);
  imgMain = new QLabel(this);
  imgMain->setAlignment(Qt::AlignCenter);
  const QPixmap picture = TdmResources::GetBitmap(TdmResources::bnCommunity);
  imgMain->setPixmap(picture);
  v->addWidget(imgMain);
  laSocialButtons = new QWidget(this);
  laSocialButtons->setFixedHeight(kButtonHeight);
  v->addWidget(laSocialButtons);
  lblInfo = new QLabel(this);
  lblInfo->setAlignment(Qt::AlignCenter);
  lblInfo->setWordWrap(true);
  v->addWidget(lblInfo);
  v->addStretch(1);
  laButtons = NewOkButtonBar(this, btnOk);
  v->addWidget(laButtons);

  static const char* const kIcons[4] = {"user-available", "system-users", "mail-send", "video-x-generic"};
  for (int kind = 0; kind < 4; ++kind) {
    const QString link = GetCommunityURL(kind);
    if (link.isEmpty()) continue;
    auto* b = new QToolButton(laSocialButtons);
    b->setObjectName(QStringLiteral("community_button%1").arg(kind));
    b->setCursor(Qt::PointingHandCursor);
    b->setFixedSize(kButtonWidth, kButtonHeight);
    b->setIcon(QIcon::fromTheme(QLatin1String(kIcons[kind]), QIcon::fromTheme(QStringLiteral("applications-internet"))));
    b->setIconSize(QSize(40, 40));
    b->setAutoRaise(true);
    b->setToolTip(GetCommunityHint(kind));
    b->setProperty("link", link);
    connect(b, &QToolButton::clicked, this, [link]() { OpenLink(link); });
    FButtons.push_back(b);
  }

  const QString maker = MakerLinks().Maker.trimmed();
  setWindowTitle(FormatText(TextOf("s_Community", 2), {maker.isEmpty() ? QStringLiteral("Quenmark") : maker}));
  btnOk->setText(TextOf("e_Controls", 0));
  lblInfo->setText(TextOf("s_Community", 3));
  // Without a network page the row would be an empty gap.
  laSocialButtons->setVisible(!FButtons.empty());
  const int titleWidth = fontMetrics().horizontalAdvance(windowTitle()) + 120;
  setFixedWidth(std::max({picture.width(), 372, titleWidth}));
  setFixedHeight(sizeHint().height());
  PlaceButtons();
}

TfCommunity::~TfCommunity() {
  while (!FButtons.empty()) {
    delete FButtons.back();
    FButtons.pop_back();
  }
}

int TfCommunity::FirstButtonLeft(int rowWidth, int n) {
  if (n <= 0) return 0;
  return (rowWidth - kButtonWidth * n - kButtonGap * (n - 1)) / 2;
}

void TfCommunity::PlaceButtons() {
  const int n = static_cast<int>(FButtons.size());
  // The row spans the window (no side margins).
  const int left = FirstButtonLeft(width(), n);
  for (int i = 0; i < n; ++i) FButtons[static_cast<size_t>(i)]->move(left + i * (kButtonWidth + kButtonGap), 0);
}

void TfCommunity::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  PlaceButtons();
}

void ShowCommunity(QWidget* owner) {
  if (g_open) return;
  TfCommunity d(owner);
  // A guarded pointer: empty again once the dialog is gone, however it ends.
  g_open = &d;
  d.exec();
}

TfCommunity* OpenCommunity() { return g_open.data(); }
