#include "shell/uMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "shell/uControls.h"
#include "shell/uLanguage.h"
#include "shell/uResources.h"
#include "shell/uSettings.h"
#include "shell/uShellFunctions.h"
#include "shell/uSplash.h"
#include "shell/uSystemInfo.h"
#include "shell/uUIHelpers.h"

namespace {
TCloseDialogHook g_closeHook;
constexpr char PRODUCT_CAPTION[] = "Quenmark 6.8";
}  // namespace

void SetCloseDialogHook(TCloseDialogHook hook) { g_closeHook = std::move(hook); }

int ShowCloseDialog(QWidget* owner, const QString& question, const QString& checkCaption,
                    bool& checked) {
  try {
    if (g_closeHook) return g_closeHook(question, checkCaption, checked);
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLatin1(PRODUCT_CAPTION));
    box.setIcon(QMessageBox::Question);
    box.setText(question);
    auto* check = new QCheckBox(checkCaption, &box);
    check->setChecked(checked);
    box.setCheckBox(check);
    QPushButton* ok = box.addButton(TextOf("e_Controls", 0), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(TextOf("e_Controls", 1), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(cancel);
    box.exec();
    checked = check->isChecked();
    return box.clickedButton() == ok ? mrOK : mrCancel;
  } catch (...) {
    return mrNone;
  }
}

TfMain::TfMain(const QString& languageFolder, QWidget* parent)
    : QMainWindow(parent),
      languageFolder_(languageFolder.isEmpty() ? GetLanguageFolder() : languageFolder) {
  setObjectName("fMain");
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  header_ = new QFrame(central);
  header_->setObjectName("header");
  header_->setFixedHeight(76);
  auto* hh = new QHBoxLayout(header_);
  hh->setContentsMargins(16, 8, 16, 8);
  imgLogo_ = new QLabel(header_);
  imgLogo_->setPixmap(TdmResources::GetBitmap(TdmResources::bnIcon).scaled(
      56, 56, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* texts = new QVBoxLayout();
  lblHeading_ = new QLabel(header_);
  lblHeading_->setObjectName("heading");
  lblComment_ = new QLabel(header_);
  lblComment_->setWordWrap(true);
  texts->addWidget(lblHeading_);
  texts->addWidget(lblComment_);
  hh->addLayout(texts, 1);
  hh->addWidget(imgLogo_);
  v->addWidget(header_);

  tcMain_ = new TTabControl(central);
  tcMain_->setContentsMargins(12, 11, 12, 14);
  auto* welcome = new QWidget(tcMain_);
  auto* wl = new QHBoxLayout(welcome);
  wl->setContentsMargins(24, 24, 24, 24);
  imgWelcome_ = new QLabel(welcome);
  imgWelcome_->setPixmap(TdmResources::GetBitmap(TdmResources::bnWelcome));
  lblWelcome_ = new QLabel(welcome);
  lblWelcome_->setWordWrap(true);
  lblWelcome_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  wl->addWidget(imgWelcome_, 0, Qt::AlignVCenter);
  wl->addSpacing(24);
  wl->addWidget(lblWelcome_, 1);
  tcMain_->addTab(welcome, QString());
  v->addWidget(tcMain_, 1);

  auto* bottom = new QFrame(central);
  auto* bl = new QHBoxLayout(bottom);
  bl->setContentsMargins(12, 8, 12, 12);
  btnOptions_ = new TSpeedButton(bottom);
  pmOptions_ = new TPopupMenu(this);
  miLanguage_ = pmOptions_->addMenu(QString());
  connect(btnOptions_, &QToolButton::clicked, this,
          [this]() { pmOptions_->ShowUnderControl(btnOptions_, 2, 2); });
  btnBack_ = new QPushButton(bottom);
  btnNext_ = new QPushButton(bottom);
  btnClose_ = new QPushButton(bottom);
  // The pages behind the welcome page arrive with the wizard; until then
  // there is nowhere to go.
  btnBack_->setEnabled(false);
  btnNext_->setEnabled(false);
  btnNext_->setDefault(true);
  connect(btnClose_, &QPushButton::clicked, this, &QWidget::close);
  bl->addWidget(btnOptions_);
  bl->addStretch(1);
  bl->addWidget(btnBack_);
  bl->addWidget(btnNext_);
  bl->addSpacing(12);
  bl->addWidget(btnClose_);
  v->addWidget(bottom);
  setCentralWidget(central);

  tmrBounds_ = new QTimer(this);
  tmrBounds_->setInterval(2000);
  connect(tmrBounds_, &QTimer::timeout, this, [this]() {
    tmrBounds_->stop();
    ApplyFormBounds(false);
    tmrBounds_->start();
  });
  language_ = new TLanguage(this);

  FormCreate(languageFolder_);
}

TfMain::~TfMain() {
  try {
    if (language_) language_->DestroyItems();
  } catch (...) {
  }
}

void TfMain::FormCreate(const QString& languageFolder) {
  loading_ = true;
  closing_ = false;
  canUpdateDrives_ = false;
  try {
    FullAnalyseEnabled = true;
    AnalyseSettings.SearchTargets = DEFAULT_SEARCH_TARGETS;
    language_->CreateItems(
        miLanguage_, [this](const QString& name) { return LanguageChanged(name); }, languageFolder);
    ApplicationProcessMessages(true);
    GetSystemInfo(SystemInfo);
    // Enumerated while the splash shows, so a slow enumeration lengthens the
    // splash instead of adding to it.
    if (Drives) Drives->Fill();
    tcMain_->SetHiddenTabs();
    ApplyFormBounds(true);
    ShowPage(0);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) autoplayLetter_ = args.at(1);
  } catch (...) {
  }
  loading_ = false;
  CloseSplash(this);
}

bool TfMain::LanguageChanged(const QString& languageName) {
  try {
    if (!LoadFormTexts(languageFolder_, languageName)) return false;
    setWindowTitle(QString::fromLatin1(PRODUCT_CAPTION));
    QApplication::setApplicationDisplayName(QString::fromLatin1(PRODUCT_CAPTION));
    SetTexts();
    ShowPage(ActivePage());
    ApplicationProcessMessages(true);
    return true;
  } catch (...) {
    return false;
  }
}

void TfMain::SetTexts() {
  btnOptions_->setText(TextOf("Main", 0));
  btnBack_->setText("< " + TextOf("e_Controls", 17));
  btnClose_->setText(TextOf("e_Controls", 11));
  miLanguage_->setTitle(TextOf("Main", 10));
}

int TfMain::ActivePage() const { return tcMain_->currentIndex() < 0 ? 0 : tcMain_->currentIndex(); }

void TfMain::ShowPage(int index) {
  try {
    if (index < 0 || index >= tcMain_->count()) return;
    tcMain_->setCurrentIndex(index);
    btnNext_->setText(TextOf("e_Controls", 18) + " >");
    if (index == 0) {
      lblHeading_->setText(TextOf("MasterWelcome", 0));
      lblComment_->setText(TextOf("MasterWelcome", 1));
      lblWelcome_->setText(FormatText(TextOf("MasterWelcome", 2), {TextOf("e_Controls", 18)}));
    }
    // The language menu belongs to the drive page; the welcome page keeps
    // only what is always there.
    miLanguage_->menuAction()->setVisible(true);
  } catch (...) {
  }
}

void TfMain::ApplyFormBounds(bool toForm) {
  if (toForm) {
    SetFormBounds(this, Settings.Maximize, Settings.Left, Settings.Top, Settings.Width,
                  Settings.Height);
  } else {
    GetFormBounds(this, Settings.Left, Settings.Top, Settings.Maximize, Settings.Height,
                  Settings.Width);
  }
}

bool TfMain::FormCloseQuery() {
  if (closing_ || Settings.DontAskOnClose) return true;
  bool checked = Settings.DontAskOnClose;
  const int r = ShowCloseDialog(this, TextOf("e_Message", 16), TextOf("e_Message", 17), checked);
  if (r != mrOK) return false;
  Settings.DontAskOnClose = checked;
  return true;
}

void TfMain::FormClose() {
  closing_ = true;
  tmrBounds_->stop();
  try {
    // Any running analysis or recovery loop stops at its next check.
    AnalyseRunning = false;
    RecoveryRunning = false;
    ApplicationProcessMessages(true);
    ApplyFormBounds(false);
    SaveSettings();
  } catch (...) {
  }
}

void TfMain::closeEvent(QCloseEvent* e) {
  bool canClose = false;
  try {
    canClose = FormCloseQuery();
  } catch (...) {
    canClose = false;
  }
  if (!canClose) {
    e->ignore();
    return;
  }
  FormClose();
  e->accept();
}

void TfMain::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() == QEvent::ActivationChange && !closing_) {
    if (isActiveWindow()) tmrBounds_->start();
    else tmrBounds_->stop();
  }
}

void TfMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  btnNext_->setFocus();
}
