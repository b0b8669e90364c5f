#include "shell/uMain.h"

#include "output/uFTPUpload.h"
#include "output/uFinish.h"
#include "shell/uPropertiesLinks.h"

#include "output/uSaveAnalysisInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "engine/e_uAllFS.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uTypes.h"
#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "raid/e_uRaid.h"
#include "preview/uSystemIcons.h"
#include "shell/uCloseDialog.h"
#include "kit/uControls.h"
#include "kit/uApplication.h"
#include "kit/uLanguage.h"
#include "kit/uResources.h"
#include "kit/uSettings.h"
#include "kit/uShellFunctions.h"
#include "shell/uSplash.h"
#include "shell/uSystemInfo.h"
#include "kit/uUIHelpers.h"
#include "shell/uCheckRecoverType.h"
#include "shell/uMasterChooseDrive.h"
#include "shell/uMasterResult.h"
#include "shell/uMasterWelcome.h"
#include "shell/uRecoveryImage.h"
#include "kit/uWizardPage.h"

namespace {
TCloseDialogHook g_closeHook;
constexpr char PRODUCT_CAPTION[] = "Quenmark 6.8";
}  // namespace

void SetCloseDialogHook(TCloseDialogHook hook) { g_closeHook = std::move(hook); }

int ShowCloseDialog(QWidget* owner, const QString& question, const QString& checkCaption,
                    bool& checked) {
  if (g_closeHook) return g_closeHook(question, checkCaption, checked);
  return ShowCloseDialog(owner, mtConfirmation, {mbOK, mbCancel}, checked, checkCaption, question);
}

TfMain::TfMain(const QString& languageFolder, QWidget* parent)
    : QMainWindow(parent),
      languageFolder_(languageFolder.isEmpty() ? QString::fromStdString(GetLanguageFolder()) : languageFolder) {
  setObjectName("fMain");
  setMinimumSize(800, 600);
  auto* central = new QWidget(this);
  auto* v = new QVBoxLayout(central);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  header_ = new QFrame(central);
  header_->setObjectName("header");
  header_->setFixedHeight(67);
  auto* hh = new QHBoxLayout(header_);
  hh->setContentsMargins(16, 6, 16, 6);
  auto* texts = new QVBoxLayout();
  lblHeading_ = new QLabel(header_);
  lblHeading_->setObjectName("heading");
  QFont bold = lblHeading_->font();
  bold.setBold(true);
  lblHeading_->setFont(bold);
  lblComment_ = new QLabel(header_);
  lblComment_->setWordWrap(true);
  lblComment_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  texts->addWidget(lblHeading_);
  texts->addWidget(lblComment_, 1);
  hh->addLayout(texts, 1);
  recoveryImage_ = new TRecoveryImage(header_);
  recoveryImage_->SetBitmap(TdmResources::GetBitmap(TdmResources::bnIcon), false);
  hh->addWidget(recoveryImage_);
  v->addWidget(header_);

  tcMain_ = new TTabControl(central);
  tcMain_->setContentsMargins(12, 11, 12, 14);
  for (int i = 0; i < wpCount; ++i) {
    auto* item = new QWidget(tcMain_);
    item->setObjectName(QString("ti%1").arg(i));
    auto* l = new QVBoxLayout(item);
    l->setContentsMargins(12, 11, 12, 14);
    tcMain_->addTab(item, QString());
  }
  v->addWidget(tcMain_, 1);

  auto* bottom = new QFrame(central);
  bottom->setFixedHeight(62);
  auto* bv = new QVBoxLayout(bottom);
  bv->setContentsMargins(12, 0, 12, 10);
  bv->setSpacing(4);
  lblInfo_ = new QLabel(bottom);
  lblInfo_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblInfo_->setStyleSheet("color: #A3AAB5;");
  auto* line = new QFrame(bottom);
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet("color: #C3CAD5;");
  bv->addWidget(lblInfo_);
  bv->addWidget(line);
  auto* bl = new QHBoxLayout();
  btnOptions_ = new TSpeedButton(bottom);
  pmOptions_ = new TPopupMenu(this);
  miLanguage_ = new QMenu(this);
  CreateActions();
  BuildOptionsMenu();
  connect(btnOptions_, &QToolButton::clicked, this,
          [this]() { pmOptions_->ShowUnderControl(btnOptions_, 2, 2); });
  btnBack_ = new QPushButton(bottom);
  btnNext_ = new QPushButton(bottom);
  btnClose_ = new QPushButton(bottom);
  btnNext_->setDefault(true);
  connect(btnNext_, &QPushButton::clicked, this, &TfMain::NextClick);
  connect(btnBack_, &QPushButton::clicked, this, &TfMain::BackClick);
  connect(btnClose_, &QPushButton::clicked, this, &QWidget::close);
  // While busy, Esc is the Next button's: it asks to stop the running job.
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, [this]() { btnNext_->click(); });
  bl->addWidget(btnOptions_);
  bl->addStretch(1);
  bl->addWidget(btnBack_);
  bl->addWidget(btnNext_);
  bl->addSpacing(12);
  bl->addWidget(btnClose_);
  bv->addLayout(bl);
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
    // The frames go with the window; the engine's hooks into them go first.
    closing_ = true;
    if (SystemIconsThreaded) SystemIconsThreaded->OnRefreshNeeded = nullptr;
    if (Raid) Raid->OnCreateRaidVolume = nullptr;
    for (size_t i = 0; i < roads_.size(); ++i)
      if (roads_[i].Release && frames_[i]) roads_[i].Release(*this, *frames_[i]);
    // Freed while the window is still whole: a page being torn down may
    // still report to it.
    for (TWizardPage*& f : frames_) {
      TWizardPage* doomed = f;
      f = nullptr;
      delete doomed;
    }
    for (TWizardRoad& r : roads_) r = TWizardRoad{};
    OnRunAnalysis = nullptr;
    OnResultUpdateInfo = nullptr;
    OnGetSelectedFiles = nullptr;
  } catch (const std::exception& e) {
    // Nothing may leave a destructor; what stopped the teardown is told.
    TellStopped(windowTitle(), e);
  }
}

void TfMain::FormCreate(const QString& languageFolder) {
  loading_ = true;
  closing_ = false;
  canUpdateDrives_ = false;
  FullAnalyseEnabled = true;
  AnalyseSettings.SearchTargets = DefaultSearchTargets();
  language_->CreateItems(
      miLanguage_, [this](const QString& name) { return LanguageChanged(name); }, languageFolder);
  ApplicationProcessMessages(true);
  GetSystemInfo(SystemInfo);
  InstallPropertiesHooks(this);
  // A set's volumes are volumes of its RAID disk, listed under it and
  // analysed as a disk's partitions are. Left to the engine they are its
  // sub-drives, which only a full analysis of the set shows, and the one
  // analysis the set itself is offered read a file system at its start as
  // lost records.
  if (Raid)
    Raid->OnCreateRaidVolume = [](TDrives& registry, const TDriveInfo& v, int32_t disk, int32_t& number, bool add) {
      return registry.CreateRaidVolume(v, disk, number, add);
    };
  // Enumerated while the splash shows, so a slow enumeration lengthens the
  // splash instead of adding to it.
  if (Drives) Drives->Fill();
  tcMain_->SetHiddenTabs();
  InstallWizardRoads(*this);
  if (SystemIconsThreaded) SystemIconsThreaded->OnRefreshNeeded = [this]() { RefreshIcons(); };
  for (int i = 0; i < wpCount; ++i)
    if (roads_[static_cast<size_t>(i)].AtStart) PreparePage(i);
  ApplyFormBounds(true);
  ShowPage(wpWelcome);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) {
    autoplayLetter_ = args.at(1);
    tmrAutoPlay_->start();
  }
  loading_ = false;
  CloseSplash(this);
}

bool TfMain::LanguageChanged(const QString& languageName) {
  if (!LoadFormTexts(languageFolder_, languageName)) return false;
  setWindowTitle(QString::fromLatin1(PRODUCT_CAPTION));
  QApplication::setApplicationDisplayName(QString::fromLatin1(PRODUCT_CAPTION));
  SetTexts();
  // The names the engine gives in the user's language (the system-data,
  // lost-and-found and deep-analysis folders, the special folders, the
  // file types, the captions of the drives) are made again in the new one before the pages redraw.
  ClearFileTypes();
  if (Files) Files->UpdateLanguage();
  if (Folders) Folders->UpdateLanguage();
  if (Drives) Drives->UpdateLanguage();
  for (TWizardPage* f : frames_)
    if (f) f->ChangeLanguage();
  ShowPage(ActivePage());
  ApplicationProcessMessages(true);
  return true;
}

void TfMain::SetTexts() {
  btnOptions_->setText(TextOf("Main", 0));
  btnBack_->setText("< " + TextOf("e_Controls", 17));
  btnClose_->setText(TextOf("e_Controls", 11));
  miLanguage_->setTitle(TextOf("Main", 10));
  SetActionTexts();
}

void TfMain::RefreshIcons() {
  if (activePage_ == wpChooseDrive) {
    if (auto* drives = FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)) drives->RefreshIcons();
  } else if (activePage_ == wpResult || activePage_ == wpPreview) {
    if (auto* result = FrameAs<TfrmMasterResult>(wpResult)) result->RefreshIcons();
  }
}

QLabel* TfMain::WelcomeText() const {
  auto* w = FrameAs<TfrmMasterWelcome>(wpWelcome);
  return w ? w->WelcomeText() : nullptr;
}

// ---- pages -------------------------------------------------------------------

void TfMain::SetRoad(int index, TWizardRoad road) {
  if (index >= 0 && index < wpCount) roads_[static_cast<size_t>(index)] = std::move(road);
}

bool TfMain::HasRoad(int index) const {
  return index >= 0 && index < wpCount && roads_[static_cast<size_t>(index)].Create != nullptr;
}

TWizardPage* TfMain::Frame(int index) const {
  return index >= 0 && index < wpCount ? frames_[static_cast<size_t>(index)] : nullptr;
}

void TfMain::PlaceFrame(QWidget* frame, int index) {
  if (!frame || index < 0 || index >= tcMain_->count()) return;
  QWidget* item = tcMain_->widget(index);
  if (frame->parentWidget() == item) return;
  frame->setParent(item);
  item->layout()->addWidget(frame);
  frame->show();
}

bool TfMain::FromShowing(QObject* sender, std::initializer_list<int> pages) const {
  for (int p : pages)
    if (p == activePage_ && sender && sender == Frame(p)) return true;
  return false;
}

void TfMain::WireFrame(int index, TWizardPage* page) {
  // Every page gets the same handlers; each accepts only the pages the flow
  // lets change that part of the window, and only while that page shows.
  page->OnSetNextEnabled = [this](QObject* sender, bool enabled) {
    if (FromShowing(sender, {wpAnalyseOptions, wpSaveOptions, wpZIPOptions, wpFTPOptions, wpFTPClient}))
      SetNextEnabled(enabled);
    else if (FromShowing(sender, {wpResult}))
      // Next stays usable as the cancel button while the analysis runs.
      SetNextEnabled(AnalyseRunning || enabled);
  };
  page->OnChangeHeading = [this](QObject* sender, const QString& text) {
    if (FromShowing(sender, {wpResult, wpPreview})) lblHeading_->setText(text);
  };
  page->OnChangeComments = [this](QObject* sender, const QString& text) {
    if (FromShowing(sender, {wpResult, wpZIPProgress})) lblComment_->setText(text);
  };
  page->OnChangeInfo = [this](QObject* sender, const QString& text) {
    if (FromShowing(sender, {wpResult, wpPreview})) {
      lblInfo_->setStyleSheet("color: #5A6779;");
      lblInfo_->setText(text);
    }
  };
  page->OnNextClick = [this](QObject* sender) {
    if (FromShowing(sender, {wpChooseDrive, wpAnalyseType, wpFTPOptions})) NextClick();
  };
  (void)index;
}

TWizardPage* TfMain::PreparePage(int index) {
  if (index < 0 || index >= wpCount) return nullptr;
  TWizardRoad& road = roads_[static_cast<size_t>(index)];
  TWizardPage*& frame = frames_[static_cast<size_t>(index)];
  if (!frame && road.Create) {
    frame = road.Create(*this);
    if (frame) {
      PlaceFrame(frame, index);
      WireFrame(index, frame);
      if (road.Connect) road.Connect(*this, *frame);
    }
  }
  if (frame && road.Prepare) road.Prepare(*this, *frame);
  return frame;
}

void TfMain::GoTo(int index) {
  // A page without a road would be empty, with Next and Back doing nothing:
  // the user stays where a road goes on.
  if (!HasRoad(index)) return;
  PreparePage(index);
  ShowPage(index);
}

void TfMain::SetNextEnabled(bool enabled) { btnNext_->setEnabled(enabled); }

QString TfMain::NextCaption() const {
  switch (activePage_) {
    case wpSaveOptions:
    case wpZIPOptions: return TextOf("e_Controls", 21);
    case wpFTPClient: return TextOf("e_Controls", 23);
    default: return TextOf("e_Controls", 18) + " >";
  }
}

void TfMain::ShowPage(int index) {
  helpPage_ = "rec.htm";
  bool optionsEnabled = true, backVisible = true, backEnabled = true, nextEnabled = true;
  if (index >= 0 && index < tcMain_->count()) tcMain_->setCurrentIndex(index);
  activePage_ = tcMain_->currentIndex() < 0 ? 0 : tcMain_->currentIndex();
  // The finish page fills the whole page area.
  const bool finish = activePage_ == wpFinish;
  tcMain_->widget(activePage_)->layout()->setContentsMargins(finish ? 0 : 12, finish ? 0 : 11,
                                                               finish ? 0 : 12, finish ? 0 : 14);
  static const char* const topics[wpCount] = {
      "master.htm", "master_choose_drive.htm", "master_analyse_type.htm", "master_options.htm",
      "master_reanalyse.htm", "master_result.htm", "master_preview.htm", "rec.htm", "rec.htm",
      "rec_hard_disk.htm", "rec.htm", "rec_zip.htm", "rec.htm", "rec_ftp_rec_options.htm",
      "rec_ftp_options.htm", "rec_ftp_client.htm", "rec.htm"};
  helpPage_ = QString::fromLatin1(topics[activePage_]);
  switch (activePage_) {
    case wpWelcome:
      optionsEnabled = false;
      backVisible = false;
      break;
    case wpChooseDrive: {
      backEnabled = false;
      auto* drives = FrameAs<TfrmMasterChooseDrive>(wpChooseDrive);
      nextEnabled = drives && drives->GetIsSelected();
      if (canUpdateDrives_ && Drives) {
        if (drives) drives->RefreshItems();
        else Drives->DeviceInserted();
        canUpdateDrives_ = false;
      }
      if (!pendingFileCommands_.isEmpty()) tmrAutoPlay_->start();
      break;
    }
    case wpPreview:
    case wpFinish: nextEnabled = false; break;
    default: break;
  }
  if (activePage_ != wpPreview) {
    // The maker's web-site text; empty where none is set.
    lblInfo_->setStyleSheet("color: #A3AAB5;");
    lblInfo_->setText(QString());
  }
  btnOptions_->setVisible(activePage_ != wpWelcome);
  btnOptions_->setEnabled(optionsEnabled && !Busy());
  btnBack_->setVisible(backVisible);
  btnBack_->setEnabled(backEnabled && !Busy());
  btnNext_->setEnabled(nextEnabled || Busy());
  btnNext_->setText(Busy() ? TextOf("e_Controls", 1) : NextCaption());
  // The drive commands, view, sort and language belong to the drive page.
  UpdateDriveCommands();
  UpdateHeaderTexts();
}

void TfMain::UpdateHeaderTexts() {
  struct THeader {
    const char* section;
    int heading, comment;
  };
  static const THeader headers[wpCount] = {
      {"MasterWelcome", 0, 1},          {"MasterChooseDrive", 0, 1},    {"MasterAnalyseType", 0, 1},
      {"MasterFileOptions", 0, 1},      {"MasterReAnalyse", 0, 1},      {"MasterResult", 2, 3},
      {"MasterPreview", -1, 1},         {"MasterRecoverType", 0, 1},    {"MasterFinish", 0, 1},
      {"MasterSaveOptions", 0, 1},      {"MasterSaveProgress", 0, 1},   {"MasterZIPOptions", 0, 1},
      {"MasterZIPProgress", 0, 1},      {"MasterFTPRecoveryOptions", 0, 1},
      {"MasterFTPOptions", 0, 1},       {"MasterFTPClient", 0, 1},      {"MasterFTPFinalAction", 0, 1}};
  const THeader& h = headers[activePage_];
  // The preview page sends its own heading.
  if (h.heading >= 0) lblHeading_->setText(TextOf(h.section, h.heading));
  QString comment = TextOf(h.section, h.comment);
  if (activePage_ == wpPreview) comment = FormatText(comment, {TextOf("e_Controls", 17)});
  // The finish page has no Finish button (Next stays off there): the text
  // names only the Back button, which is there.
  if (activePage_ == wpFinish) {
    // A run that did not save everything never reads as saved.
    const auto* finish = qobject_cast<TfrmFinish*>(Frame(wpFinish));
    if (finish && !finish->Comment().isEmpty()) comment = finish->Comment();
    comment = FormatText(comment, {TextOf("e_Controls", 17)});
  }
  // An upload that has ended keeps its log on screen: the comment says how
  // to go on.
  if (activePage_ == wpFTPUpload && !Busy()) {
    const auto* upload = qobject_cast<TfrmFTPUpload*>(Frame(wpFTPUpload));
    if (upload && upload->Ended())
      comment = FormatText(TextOf("MasterFTPFinalAction", 8), {TextOf("e_Controls", 18), TextOf("e_Controls", 17)});
  }
  lblComment_->setText(comment);
  lblHeading_->setToolTip(lblHeading_->text());
}

bool TfMain::CanGoNext() {
  TWizardPage* page = Frame(activePage_);
  const TWizardRoad& road = roads_[static_cast<size_t>(activePage_)];
  if (!road.CanGoNext) return true;
  if (!page) return false;
  return road.CanGoNext(*this, *page);
}

void TfMain::NextClick() {
  if (!CanGoNext()) return;
  const int page = activePage_;
  TWizardRoad road = roads_[static_cast<size_t>(page)];
  TWizardPage* frame = Frame(page);
  if (road.Next && frame) road.Next(*this, *frame);
  UpdateSaveAnalysisEnabled();
}

void TfMain::BackClick() {
  if (Busy()) return;
  const int page = activePage_;
  TWizardRoad road = roads_[static_cast<size_t>(page)];
  TWizardPage* frame = Frame(page);
  if (road.Back && frame) road.Back(*this, *frame);
  // Back to the results: the header shows the program's picture again.
  if (activePage_ == wpResult && page != wpResult)
    recoveryImage_->SetBitmap(TdmResources::GetBitmap(TdmResources::bnIcon), true);
}

void TfMain::SetBusy(bool on) {
  busy_ = on ? busy_ + 1 : std::max(0, busy_ - 1);
  const bool busy = Busy();
  btnOptions_->setEnabled(!busy && activePage_ != wpWelcome);
  btnBack_->setEnabled(!busy && activePage_ != wpChooseDrive);
  btnClose_->setEnabled(!busy);
  escape_->setEnabled(busy);
  if (busy) {
    btnNext_->setEnabled(true);
    btnNext_->setText(TextOf("e_Controls", 1));
  } else {
    // The page's own caption comes back: "Save" or "Upload" where the
    // page has one, never a bare "Next>" beside the other pages' "Next >".
    btnNext_->setText(NextCaption());
  }
  ApplicationProcessMessages(true);
  btnBack_->repaint();
  btnNext_->repaint();
  btnClose_->repaint();
  if (!on && !Busy() && closeAfterJob_) {
    // The window was closed while the job ran: it goes now that the job
    // has returned, never under it.
    closeAfterJob_ = false;
    closing_ = true;
    QTimer::singleShot(0, this, [this]() { close(); });
  }
}

bool TfMain::ConfirmStop() {
  return ShowMessage(TextOf("e_Message", 4), mtConfirmation, {mbOK, mbCancel}) == mrOK;
}

void TfMain::RunAnalysis(bool reAnalyse) {
  SetBusy(true);
  // An analysis that stopped on a throw leaves the window free again; what
  // stopped it reaches the user from the event handler's edge.
  const auto notBusy = qScopeGuard([this] { SetBusy(false); });
  TAnalyseChosenObject chosen;
  if (auto* drives = FrameAs<TfrmMasterChooseDrive>(wpChooseDrive)) chosen = drives->GetChosenObject();
  const bool ok = OnRunAnalysis ? OnRunAnalysis(chosen, reAnalyse) : false;
  if (!ok && !closing_ && !closeAfterJob_) {
    auto* result = FrameAs<TfrmMasterResult>(wpResult);
    ShowMessage(result ? result->NothingFoundText() : TextOf("MasterResult", 24), mtWarning, {mbOK});
    ShowPage(wpAnalyseType);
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
  // Any running analysis or recovery loop stops at its next check.
  AnalyseRunning = false;
  RecoveryRunning = false;
  ApplicationProcessMessages(true);
  if (TWizardPage* result = Frame(wpResult)) result->ApplySettings(false);
  ApplyFormBounds(false);
  // The choices of this session are lost at the next start unless they
  // reach the file: a folder that cannot be written says so.
  const QString file = QString::fromStdString(GetSettingsFileName());
  if (!SaveSettings(file)) ShowMessage(FormatText(TextOf("e_Message", 21), {file}), mtWarning, {mbOK});
  if (activePage_ == wpFinish && Settings.OpenFolder) OpenOutputFolder();
}

// The folder a save or ZIP run wrote to, shown to the user as the program
// closes on the finish page; an upload leaves nothing in a local folder.
void TfMain::OpenOutputFolder() {
  const auto* page = FrameAs<TfrmCheckRecoverType>(wpRecoverType);
  const int type = page ? page->RecoveryType() : Settings.RecoveryType;
  if (type == rtSave) {
    OpenFolder(Settings.RecoveryPath);
  } else if (type == rtCreateZIP) {
    const QString file = Settings.ZIPFile.trimmed();
    const qsizetype cut = file.lastIndexOf(QLatin1Char('/'));
    if (cut >= 0) OpenFolder(file.left(cut + 1));
  }
}

void TfMain::keyPressEvent(QKeyEvent* e) {
  // Next is the default button, but a main window has no dialog's default
  // button handling: Enter that no control of the page took (a check box,
  // a one-line edit, a tree) presses it here, and only while it may be
  // pressed.
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if (enter && mods == Qt::NoModifier && btnNext_->isVisibleTo(this) && btnNext_->isEnabled()) {
    e->accept();
    btnNext_->click();
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TfMain::closeEvent(QCloseEvent* e) {
  if (!FormCloseQuery()) {
    e->ignore();
    return;
  }
  if (Busy()) {
    // A job runs inside a Next handler further down this very stack:
    // tearing the window down now would free the pages it works on. Stop
    // it and close once it has returned (SetBusy).
    AnalyseRunning = false;
    RecoveryRunning = false;
    closeAfterJob_ = true;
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
