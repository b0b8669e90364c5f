/*
 * Runs an analysis, or takes over files found earlier, and lists the files for checking, sorting,
 * narrowing and previewing. Each accepted file becomes an entry of FFoundItems; the list view
 * holds only tags, which are positions in that vector. During a run FileAdded appends entries and
 * a timer carries them into the list through MoveNewItems. PrepareInfo empties the earlier state,
 * so it has to come before DoActions. After the run the folder list and the filter rebuild the
 * list from FFoundItems, which keeps the check marks of files that are narrowed out.
 */
#include "shell/uMasterResult.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"
#include "preview/uPreview.h"
#include "preview/uPreviewEngine.h"
#include "preview/uSystemIcons.h"
#include "kit/uApplication.h"
#include "kit/uLanguage.h"
#include "preview/uPreviewGeneral.h"
#include "kit/uControls.h"
#include "shell/uFolderList.h"
#include "shell/uMasterDetails.h"
#include "shell/uMasterFilter.h"
#include "shell/uProgress.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uInnerView.h"
#include "views/uFileView.h"

namespace {

// All items sit in one group; the list shows no group headers.
constexpr int32_t kGroup = -1;
// The bar counts in thousandths while the label shows whole percents: a position of 0.4567 sets
// the bar to 456 and the label to 45.
constexpr int kProgressMax = 1000;
// Column widths, captions and sort entries are all indexed by column, so another count also needs
// entries in SetColumnTexts and in Settings.ResultColumns.
constexpr int kColumns = 6;

QString Thousands(int64_t n) { return QString::fromStdString(FormatThousands(n)); }

constexpr int kSplitter = 4;
constexpr int kToolbarHeight = 30;
constexpr int kButtonGap = 4;
constexpr int kPanelButton = 30;
constexpr int kAfterPanelButtons = 48;
constexpr uint32_t kBorderColor = 0xFFC3CAD5;
constexpr uint32_t kEmptyTextColor = 0xFF6D6D6D;

// The alpha byte is masked off and the rest padded to six digits, as a style sheet colour needs:
// 0xFFC3CAD5 becomes #c3cad5.
QString Hex(uint32_t argb) { return QStringLiteral("#%1").arg(argb & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

QIcon StyleIcon(QStyle::StandardPixmap p) { return QApplication::style()->standardIcon(p); }

QIcon ViewIcon(int style) {
  switch (style) {
    case vsThumbnails: return StyleIcon(QStyle::SP_FileDialogContentsView);
    case vsDetails: return StyleIcon(QStyle::SP_FileDialogDetailedView);
    case vsList: return StyleIcon(QStyle::SP_FileDialogListView);
    default: return StyleIcon(QStyle::SP_DesktopIcon);
  }
}

}  // namespace

// Builds the page in an order the later steps rely on: the context menu makes the actions that
// BuildToolbar puts into its drop-down menus, and ChangeLanguage comes last because it sets texts
// on the panels, the menus and the toolbar alike.
TfrmMasterResult::TfrmMasterResult(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterResult");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

  // Main area: left panels | centre list | preview and details.
  splitMain_ = new QSplitter(Qt::Horizontal, this);
  splitMain_->setObjectName("MainArea");
  splitMain_->setHandleWidth(kSplitter);
  splitMain_->setChildrenCollapsible(false);
  leftArea_ = new QWidget(splitMain_);
  leftArea_->setObjectName("LeftArea");
  centre_ = new QWidget(splitMain_);
  auto* cv = new QVBoxLayout(centre_);
  cv->setContentsMargins(0, 0, 0, 0);
  cv->setSpacing(0);
  fvMain_ = new TFileView(centre_);
  fvMain_->SetShowGroups(false);
  fvMain_->SetShowEmptyGroups(false);
  fvMain_->SetShowCheckboxes(true);
  fvMain_->SetMultiselect(true);
  fvMain_->AddGroup(kGroup, QString());
  for (int c = 0; c < kColumns; ++c)
    fvMain_->AddColumn(static_cast<float>(Settings.ResultColumns[static_cast<size_t>(c)]),
                       c == 2 ? Qt::AlignRight : Qt::AlignLeft, QString());
  cv->addWidget(fvMain_, 1);
  // The empty list is a white layer with a grey text in the middle.
  lblEmpty_ = new QLabel(centre_);
  lblEmpty_->setObjectName("EmptyLayer");
  lblEmpty_->setAlignment(Qt::AlignCenter);
  lblEmpty_->setWordWrap(true);
  lblEmpty_->setStyleSheet(QStringLiteral("#EmptyLayer{background:white;border:1px solid %1;color:%2;}")
                               .arg(Hex(kBorderColor), Hex(kEmptyTextColor)));
  lblEmpty_->setVisible(false);
  // Shares the centre with the list: ApplyFolderAndFilter shows one of the two and hides the
  // other.
  cv->addWidget(lblEmpty_, 1);
  rightArea_ = new QFrame(splitMain_);
  rightArea_->setObjectName("RightArea");
  rightArea_->setStyleSheet(QStringLiteral("#RightArea{background:white;border:1px solid %1;}").arg(Hex(kBorderColor)));
  splitMain_->setStretchFactor(0, 0);
  // Only the centre stretches, so a wider window gives its extra room to the list and the side
  // panels keep their widths.
  splitMain_->setStretchFactor(1, 1);
  splitMain_->setStretchFactor(2, 0);
  v->addWidget(splitMain_, 1);
  BuildPanels();

  toolbar_ = new QWidget(this);
  toolbar_->setObjectName("Toolbar");
  toolbar_->setFixedHeight(kToolbarHeight);
  v->addWidget(toolbar_);

  progressRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(progressRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  lblProgress_ = new QLabel(progressRow_);
  pbProgress_ = new QProgressBar(progressRow_);
  pbProgress_->setRange(0, kProgressMax);
  pbProgress_->setTextVisible(false);
  row->addWidget(lblProgress_);
  row->addWidget(pbProgress_, 1);
  v->addWidget(progressRow_);

  // The list's context menu: the check-mark actions and the sort.
  pmMain_ = new QMenu(this);
  actSelect_ = pmMain_->addAction(QString(), this, [this]() { ActSelect(); });
  pmMain_->addSeparator();
  actSelectAll_ = pmMain_->addAction(QString(), this, [this]() { ActSelectAll(); });
  actClearSelection_ = pmMain_->addAction(QString(), this, [this]() { ActClearSelection(); });
  actInvertSelection_ = pmMain_->addAction(QString(), this, [this]() { ActInvertSelection(); });
  pmMain_->addSeparator();
  miView_ = pmMain_->addMenu(QString());
  auto* viewGroup = new QActionGroup(this);
  for (int style = vsThumbnails; style <= vsTiles; ++style) {
    QAction* a = miView_->addAction(QString());
    a->setCheckable(true);
    a->setActionGroup(viewGroup);
    a->setData(style);
    a->setIcon(ViewIcon(style));
    // The style is captured by value, so each entry keeps its own number after the loop variable
    // has moved on.
    connect(a, &QAction::triggered, this, [this, style]() { SetViewStyle(static_cast<TViewStyle>(style)); });
    actView_.push_back(a);
  }
  miSort_ = pmMain_->addMenu(QString());
  auto* sortGroup = new QActionGroup(this);
  // The first entry stands for -1, the unsorted list, so column c sits at position c + 1: column 3
  // is actSort_[4]. SortAction does the same shift.
  for (int i = -1; i < kColumns; ++i) {
    QAction* a = miSort_->addAction(QString());
    a->setCheckable(true);
    a->setActionGroup(sortGroup);
    connect(a, &QAction::triggered, this, [this, i]() { SetSortIndex(i); });
    actSort_.push_back(a);
  }
  miSort_->addSeparator();
  auto* directionGroup = new QActionGroup(this);
  actAscending_ = miSort_->addAction(QString(), this, [this]() { SetSortReverse(1); });
  actDescending_ = miSort_->addAction(QString(), this, [this]() { SetSortReverse(-1); });
  for (QAction* a : {actAscending_, actDescending_}) {
    a->setCheckable(true);
    a->setActionGroup(directionGroup);
  }
  pmMain_->addSeparator();
  actPreview_ = pmMain_->addAction(QString());
  pmMain_->addSeparator();
  actProperties_ = pmMain_->addAction(QString(), this, [this]() {
    // Tested again on the click, since properties belong to exactly one file and a stale tag gives
    // -1 from FileNumberOf.
    if (OnProperties && fvMain_->SelCount() == 1) {
      const int32_t n = FileNumberOf(fvMain_->FirstSelectedItem());
      if (n >= 0) OnProperties(n);
    }
  });
  fvMain_->SetPopupMenu(pmMain_);
  BuildToolbar();

  tmrUpdate_ = new QTimer(this);
  tmrUpdate_->setInterval(300);
  connect(tmrUpdate_, &QTimer::timeout, this, [this]() {
    // During a run the list shows all found items, so a smaller count means new ones are waiting.
    // A tick without news leaves the list alone.
    if (fvMain_->Count() < static_cast<int32_t>(FFoundItems.size())) {
      MoveNewItems();
      UpdateActions();
    }
  });
  tmrProgress_ = new QTimer(this);
  tmrProgress_->setInterval(500);
  tmrProgress_->setSingleShot(true);
  connect(tmrProgress_, &QTimer::timeout, this, [this]() { ShowProgress(); });
  // Single shot and started afresh with every selection change: walking quickly through the list
  // decodes nothing until the selection has rested for 100 ms.
  tmrSelChanged_ = new QTimer(this);
  tmrSelChanged_->setInterval(100);
  tmrSelChanged_->setSingleShot(true);
  connect(tmrSelChanged_, &QTimer::timeout, this, [this]() {
    UpdateActions();
    PreviewSelected();
  });

  fvMain_->OnGetData = [this](int32_t tag, int32_t column, bool& bold, QString& text) {
    bold = false;
    GetData(tag, column, text);
  };
  fvMain_->OnGetImageIndex = [this](int32_t tag) { return GetImageIndex(tag); };
  fvMain_->OnGetThumbnail = [this](int32_t tag, bool& deleted, bool& password) {
    return GetThumbnail(tag, deleted, password);
  };
  // The list hands over all its tags at once. The sort key and direction are read from the fields
  // at that moment, so they must be stored before the list is asked to sort.
  fvMain_->OnCompareFast = [this](std::vector<int32_t>& tags) {
    SortFoundTags(tags, FFoundItems, FSortIndex, FSortReverse, FAllFilesDeleted, FoundFileSortTexts());
  };
  fvMain_->OnColumnClick = [this](int32_t column) {
    if (!FRunning && fvMain_->Count() > 0) SetSortIndex(column);
  };
  fvMain_->OnColumnResized = [](int32_t column, float width) {
    if (column >= 0 && column < kColumns) Settings.ResultColumns[static_cast<size_t>(column)] = width;
  };
  fvMain_->OnCheckedChanged = [this](QObject*) { CheckedChanged(); };
  fvMain_->OnSelChanged = [this](QObject*) { tmrSelChanged_->start(); };
  // Shared by the menu entry, the double click and the Enter keys, so all three obey the same
  // rule: no run going and exactly one file selected.
  auto preview = [this]() {
    if (!FRunning && OnPreview && fvMain_->SelCount() == 1) {
      const int32_t n = FileNumberOf(fvMain_->FirstSelectedItem());
      if (n >= 0) OnPreview(n);
    }
  };
  connect(actPreview_, &QAction::triggered, this, preview);
  fvMain_->OnDblClick = [preview](QObject*) { preview(); };
  fvMain_->OnKeyDown = [preview](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // Zero tells the caller that the key has been used.
      key = 0;
      preview();
    }
  };

  // The hooks stay for the page's life.
  if (Files) {
    // Remembered so that ReleaseHooks can tell whether the global still points to the object that
    // was hooked.
    hookedFiles_ = Files;
    Files->OnAdded = [this](int32_t n) { FileAdded(n); };
    // Drives that go during a run (empty found partitions) take their
    // entries out of the list, and later numbers drop: the found items
    // follow, or they would name other files.
    chainedShift_ = Files->Folders.ShiftFileNumbers;
    Files->Folders.ShiftFileNumbers = [this](int64_t from, int64_t count) {
      if (chainedShift_) chainedShift_(from, count);
      FilesRemoved(from, count);
    };
  }
  if (Preview) {
    hookedPreview_ = Preview;
    Preview->OnThumbnailImageReceived = [this](int32_t w, int32_t h) { ThumbnailImageReceived(w, h); };
  }
  OnAnalyseProgressChanged = [this](double x) { SetAnalysePosition(x); };
  ChangeLanguage();
}

TfrmMasterResult::~TfrmMasterResult() {
  ReleaseHooks();
}

// Takes the page's callbacks out of the engine objects, as they capture this and would otherwise
// outlive it. An object that has been replaced since is left alone. A second call finds the
// remembered pointers empty and skips the objects.
void TfrmMasterResult::ReleaseHooks() {
  if (hookedFiles_ && hookedFiles_ == Files) {
    Files->OnAdded = nullptr;
    // Moved, not copied: a copy may allocate, and this runs in the
    // destructor, where nothing may throw.
    Files->Folders.ShiftFileNumbers = std::move(chainedShift_);
  }
  chainedShift_ = nullptr;
  if (hookedPreview_ && hookedPreview_ == Preview) Preview->OnThumbnailImageReceived = nullptr;
  hookedFiles_ = nullptr;
  hookedPreview_ = nullptr;
  OnAnalyseProgressChanged = nullptr;
}

// Takes -1 for the unsorted entry up to the last column, and returns null outside that range.
QAction* TfrmMasterResult::SortAction(int index) const {
  const int i = index + 1;
  return i >= 0 && i < static_cast<int>(actSort_.size()) ? actSort_[static_cast<size_t>(i)] : nullptr;
}

// ---- texts and settings -------------------------------------------------------

void TfrmMasterResult::SetColumnTexts() {
  static const std::pair<const char*, int> captions[kColumns] = {
      {"e_Files", 11}, {"e_Files", 12}, {"e_Files", 13}, {"MasterResult", 21}, {"e_Files", 15}, {"e_Files", 16}};
  for (int c = 0; c < kColumns; ++c) fvMain_->RenameColumn(c, TextOf(captions[c].first, captions[c].second));
}

// Sets the texts of the page and its panels, and also runs at the start of each run through
// PrepareInfo. The progress label goes back to 0 here.
void TfrmMasterResult::ChangeLanguage() {
  SetColumnTexts();
  actSelectAll_->setText(TextOf("e_Controls", 27));
  actClearSelection_->setText(TextOf("e_Controls", 28));
  actInvertSelection_->setText(TextOf("e_Controls", 26));
  miSort_->setTitle(TextOf("MasterResult", 18));
  miView_->setTitle(TextOf("Main", 14));
  static const std::pair<const char*, int> views[6] = {{"MasterResult", 17}, {"Main", 15}, {"Main", 16},
                                                       {"Main", 17},         {"Main", 18}, {"Main", 19}};
  for (size_t i = 0; i < actView_.size() && i < 6; ++i) actView_[i]->setText(TextOf(views[i].first, views[i].second));
  btnView_->setText(TextOf("Main", 14));
  btnSort_->setText(TextOf("MasterResult", 18));
  btnSelect_->setText(TextOf("e_Controls", 24));
  actResetFolder_->setText(TextOf("MasterResult", 14));
  actResetFilter_->setText(TextOf("MasterResult", 15));
  actPreview_->setText(TextOf("MasterResult", 22));
  actPreview_->setToolTip(TextOf("MasterResult", 23));
  actProperties_->setText(TextOf("Main", 23));
  actPanelFolders_->setToolTip(TextOf("MasterResult", FPanelFolders ? 9 : 8));
  actPanelFilter_->setToolTip(TextOf("MasterResult", FPanelFilter ? 11 : 10));
  actPanelPreview_->setToolTip(TextOf("MasterResult", FPanelPreview ? 13 : 12));
  if (QAction* a = ViewAction(fvMain_->ViewStyle()))
    btnView_->setToolTip(FormatText(TextOf("MasterResult", 16), {a->text()}));
  // Comes after the button texts, because the widths are measured from them; ArrangeToolbar at the
  // end then places the buttons by those widths.
  SizeButtons();
  filter_->ChangeLanguage();
  frmPreview_->ChangeLanguage();
  details_->ChangeLanguage();
  actSort_[0]->setText(TextOf("MasterResult", 20));
  // Captions come from e_Files 11 to 16 by column, except column 3, which has its own text here as
  // it has in SetColumnTexts.
  for (int c = 0; c < kColumns; ++c)
    actSort_[static_cast<size_t>(c) + 1]->setText(c == 3 ? TextOf("MasterResult", 21)
                                                       : TextOf("e_Files", 11 + c));
  actAscending_->setText(TextOf("Main", 21));
  actDescending_->setText(TextOf("Main", 22));
  lblProgress_->setText(FormatText(TextOf("MasterResult", 4), {QString::number(0)}));
  UpdateActions();
  ArrangeToolbar();
}

// With toForm set it loads the settings into the page, otherwise it stores the page's state.
// Widths and panel choices are stored only after a first load; before that the fields would
// overwrite the user's saved values with values that were never loaded.
void TfrmMasterResult::ApplySettings(bool toForm) {
  if (toForm) {
    const int style = Settings.ResultViewStyle;
    // The disk map belongs to drives.
    SetViewStyle(style > vsDisks && style <= vsTiles ? static_cast<TViewStyle>(style) : vsThumbnails);
    for (int c = 0; c < kColumns; ++c)
      fvMain_->ResizeColumn(c, static_cast<float>(Settings.ResultColumns[static_cast<size_t>(c)]));
    // The order is not a kept setting, so loading goes back to unsorted. The fields are set
    // directly here; PrepareInfo calls SetSortIndex(-1) afterwards to mark the matching menu
    // entries.
    FSortIndex = -1;
    FSortReverse = 1;
    fvMain_->SetSortIndex(-1);
    fvMain_->SetSortReverse(1);
    // Widths from a hand-edited file are kept sane: the rules below keep
    // the centre usable, but a negative or huge width is no width at all.
    leftWidth_ = std::clamp(static_cast<int>(std::lround(Settings.LeftPanelWidth)), kMinPanelSize, 4000);
    rightWidth_ = std::clamp(static_cast<int>(std::lround(Settings.RightPanelWidth)), kMinPanelSize, 4000);
    // Both calls are needed: LimitWidths returns at once while the toolbar is hidden, and then
    // this is the only call that gives the splitter its sizes.
    ApplyWidths();
    LimitWidths();
    details_->ApplySettings(true);
    FSettingsApplied = true;
  } else {
    Settings.ResultViewStyle = fvMain_->ViewStyle();
    if (FSettingsApplied) {
      Settings.LeftPanelWidth = leftWidth_;
      Settings.RightPanelWidth = rightWidth_;
      // Only a finished run with found items has panel choices to keep.
      if (actPanelFolders_->isEnabled()) {
        Settings.ShowFolders = FPanelFolders;
        Settings.ShowFilter = FPanelFilter;
        Settings.ShowPreview = FPanelPreview;
      }
      details_->ApplySettings(false);
    }
  }
  ApplicationProcessMessages(true);
}

void TfrmMasterResult::ClearInfo() {
  // Going back keeps the list: entering the page again starts a new run,
  // and PrepareInfo empties it then. The folder tree goes, as the folder
  // model drops its nodes of the drive.
  folderList_->ClearInfo();
}

void TfrmMasterResult::RefreshIcons() {
  fvMain_->RefreshNeeded();
  folderList_->RefreshIcons();
}

// ---- the run ------------------------------------------------------------------

void TfrmMasterResult::PrepareInfo(bool fullAnalyse) {
  // Brings the page back to the state before a run. It drops the found items, the cached recovery
  // files and the counters that an earlier run left behind.
  FFullAnalyse = fullAnalyse;
  // A run hides the panels and the toolbar; the end of a run with found
  // items opens them as the settings say.
  toolbar_->setVisible(false);
  for (QAction* a : {actPanelFolders_, actPanelFilter_, actPanelPreview_}) a->setEnabled(false);
  SetPanelFolders(false);
  SetPanelFilter(false);
  SetPanelPreview(false);
  if (folderList_->topLevelItemCount() > 0) folderList_->ClearInfo();
  filter_->PrepareInfo(fullAnalyse);
  ChangeLanguage();
  ApplySettings(true);
  // A selection change still waiting in the timer would otherwise ask for a preview from a list
  // that is being emptied.
  tmrSelChanged_->stop();
  // The list is emptied before the items, so that no tag is left pointing past the end of
  // FFoundItems.
  fvMain_->ClearItems();
  FFoundItems.clear();
  FSelectedFiles.clear();
  FSelectedFilesType = stNone;
  FAllFilesDeleted = false;
  FIsFoldered = false;
  FIsFiltered = false;
  FExcluded = 0;
  FNoThumbnail = 0;
  FStopped = false;
  lblEmpty_->setVisible(false);
  fvMain_->setVisible(true);
  // ApplySettings has already set the index to -1, so this takes the branch that neither changes
  // the key nor flips the direction, and it brings the sort menu into line.
  SetSortIndex(-1);
  SetAnalysePosition(0);
  progressRow_->setVisible(true);
  ApplicationProcessMessages(true);
}

// Returns whether anything was found, also for a run that was stopped or broke off: what was
// listed until then stays usable. Only with found items do the toolbar and panels open.
bool TfrmMasterResult::DoActions(const TAnalyseChosenObject& chosen) {
  FUnreadable.clear();
  FStopReason.clear();
  FEngineNotes.clear();
  try {
    const TDriveInfo* d = Drives ? Drives->Get(Drives->Current) : nullptr;
    ChangeHeading(FormatText(TextOf("MasterResult", 0), {d ? QString::fromStdString(d->Caption) : QString()}));
    ChangeComments(TextOf("MasterResult", 1));
    // Carved files are numbered from 1 again in each run, as RenameCarvedFile counts up before it
    // uses the number.
    FLastDeepFileNumber = 0;
    if (FReAnalyse) AnalyseDrive();
    else ReuseFoundFiles();
  } catch (const std::exception& e) {
    // Memory ran out or a library gave up half way: the run ends there,
    // lists what it found until then and says why it stopped, instead of
    // reading as a run that went through.
    FStopped = true;
    // FStopped is set by hand here, because an exception leaves AnalyseDrive before the line that
    // would work it out.
    FStopReason = ErrorReason(e);
  }
  // A stopped run lists what was found until then, and says so.
  QString comment = TextOf("MasterResult", 3);
  if (FStopped) comment += QStringLiteral(" ") + TextOf("MasterResult", 31);
  if (!FStopReason.isEmpty()) comment += QStringLiteral(" ") + FormatText(TextOf("MasterResult", 32), {FStopReason});
  if (!FUnreadable.isEmpty()) comment += QStringLiteral(" ") + FUnreadable;
  for (const QString& note : FEngineNotes) comment += QStringLiteral(" ") + note;
  ChangeComments(comment);
  ChangeHeading(TextOf("MasterResult", 2));
  if (!FFoundItems.empty()) ShowPanelsAfterRun(chosen);
  return !FFoundItems.empty();
}

// An unreadable source explains everything and stands alone. Otherwise the text is put together
// from the middle outwards: engine notes, stop reason, the plain statement, then the number of
// files left out by the options, with blank lines between the parts.
QString TfrmMasterResult::NothingFoundText() const {
  if (!FUnreadable.isEmpty()) return FUnreadable;
  QString text = TextOf("MasterResult", FStopped ? 34 : 24);
  if (!FStopReason.isEmpty()) text = FormatText(TextOf("MasterResult", 32), {FStopReason}) + QStringLiteral("\n\n") + text;
  // Why nothing was found comes before the bare fact.
  if (!FEngineNotes.isEmpty()) text = FEngineNotes.join(QStringLiteral("\n")) + QStringLiteral("\n\n") + text;
  if (FExcluded > 0) text += QStringLiteral("\n\n") + FormatText(TextOf("MasterResult", 30), {QString::number(FExcluded)});
  return text;
}

void TfrmMasterResult::AnalyseDrive() {
  SetAnalysing(true);
  // The engine tells why a run found little or nothing (no file system it
  // can read on the drive, sizes or blocks of deleted files no longer
  // recorded): the page keeps each text once and shows it with the result.
  std::function<void(const std::string&)> previous;
  if (General) {
    // The earlier handler is saved and put back by the guard below, also when the analysis throws.
    // The lambda captures this, so it must not stay behind.
    previous = General->OnMessage;
    General->OnMessage = [this](const std::string& text) {
      const QString note = QString::fromStdString(text);
      if (!note.isEmpty() && !FEngineNotes.contains(note)) FEngineNotes << note;
    };
  }
  const auto ended = qScopeGuard([this, &previous] {
    if (General) General->OnMessage = previous;
    SetAnalysing(false);
  });
  // A disk taken away (or an image moved) since it was listed would only
  // give zeros: the run says so instead of reporting no files.
  if (SourceReadable() && General && Drives) General->AnalyseSystem(Drives->Current);
  // The stop button clears the running flag; a run that ends by itself
  // leaves it set.
  FStopped = !AnalyseRunning;
}

// Fills FUnreadable only when the source fails the test. With no engine, no drive list or nothing
// to complain about it returns true and leaves the text as it is.
bool TfrmMasterResult::SourceReadable() {
  std::string source;
  int error = 0;
  if (!General || !Drives || General->SourceReadable(Drives->Get(Drives->Current), source, error)) return true;
  FUnreadable = FormatText(TextOr("e_Message", 20,
                                  "The disk or disk image \"%s\" cannot be read (%s). It may have been removed: "
                                  "connect it again, or choose another drive."),
                           {QString::fromStdString(source), QString::fromLocal8Bit(std::strerror(error))});
  return false;
}

void TfrmMasterResult::ReuseFoundFiles() {
  // A loaded analysis lists its files even when its disk or image is gone
  // (they show by their icons); the page says why no picture could be made.
  SourceReadable();
  SetAnalysing(true);
  const auto ended = qScopeGuard([this] { SetAnalysing(false); });
  const int32_t count = Files ? Files->Count() : 0;
  const int32_t current = Drives ? Drives->Current : -1;
  // Feeds files already known through FileAdded, the same intake a live run uses. Messages are let
  // through between files, so the list is asked for its count and its entry anew in each round.
  for (int32_t i = 0; i < count && Files; ++i) {
    const TFile* f = Files->Get(i);
    if (!f) break;  // the list shrank under the pump
    const int32_t drive = f->FileInfo.aDriveNumber;
    // Files of drives that lie inside the chosen one belong to it as well.
    if (drive == current || (Drives && Drives->IsParentDriveForSubDrive(current, drive))) FileAdded(i);
    // Counts the file just handled: index 49 of 200 files gives 50 / 200, a position of 0.25.
    if (Files->Count() > 0) SetAnalysePosition(static_cast<double>(i + 1) / Files->Count());
    ApplicationProcessMessages(false);
    if (!AnalyseRunning) break;
  }
}

namespace {

// A picture by its name: the kind of file the result page lists. A file of
// another kind is no photo however it decodes.
bool PictureByName(const TFileInfo& fi) {
  TPreviewType kind = ptNone;
  int64_t maxSize = 0, readSize = 0;
  GetPreviewType(PreviewKey(fi.strName), 0, kind, maxSize, readSize);
  return kind == ptImage;
}

}  // namespace

// Intake for one file, called by the engine's hook and by ReuseFoundFiles. Folders, files the
// options exclude and files that are no pictures are turned away; the others get an entry in
// FFoundItems. The number is tested again after the decoding, since the list may have changed
// meanwhile.
void TfrmMasterResult::FileAdded(int32_t fileNumber) {
  if (!Files || Files->IsWrongNumber(fileNumber)) return;
  {
    // This reference is not used after the call to GetThumbnail; from there on the entry is looked
    // up again by its number.
    const TFileInfo& fi = Files->Get(fileNumber)->FileInfo;
    if (fi.blnFolder) return;
    if (OnCanFileBeAdded && !OnCanFileBeAdded(fileNumber)) {
      // Counted so that NothingFoundText can tell the user that the options left files out.
      ++FExcluded;
      return;
    }
    // Cleared first: a decoder that reports no size must not leave the
    // previous file's size on this one; a file decoded before this run (an
    // earlier run's files taken again) has no size known here either.
    FLastImageWidth = 0;
    FLastImageHeight = 0;
    bool pictured = fi.Thumbnail.Received && !fi.Thumbnail.Broken;
    if (!fi.Thumbnail.Received) {
      // While this decodes, ThumbnailImageReceived stores the picture's size in the two fields
      // cleared above.
      pictured = Preview && Preview->GetThumbnail(fileNumber, {ptImage}, Preview->OnGetData());
      if (Files->IsWrongNumber(fileNumber)) return;
    }
    if (!pictured) {
      // A photo whose picture cannot be made (a damaged start, a name that
      // lies about its contents) is listed all the same with its type's
      // icon, and the page counts it; a file of no picture kind is no photo.
      if (!PictureByName(Files->Get(fileNumber)->FileInfo)) return;
      ++FNoThumbnail;
      // Cleared again, because a decoder may have reported a size before it failed.
      FLastImageWidth = 0;
      FLastImageHeight = 0;
    }
  }
  if (Files->IsWrongNumber(fileNumber)) return;
  // Renamed before the icon is fetched below, as the icon is looked up by the file's name.
  RenameCarvedFile(fileNumber);
  // New files start out checked. The -1 means that the icon for the deleted state has not been
  // fetched yet; GetImageIndex does that on first need.
  FFoundItems.push_back({fileNumber, FLastImageWidth, FLastImageHeight, true, -1});
  TFileInfo& fi = Files->Get(fileNumber)->FileInfo;
  if (SystemIconsThreaded) fi.IconIndex = SystemIconsThreaded->GetFileIcon(fi.strName, fi.blnDeleted);
  ApplicationProcessMessages(false);
}

// Keeps the found items in step when the engine takes entries out of its list. Items in the range
// go and later ones move down: with from 10 and count 3, number 11 is dropped and 15 becomes 12.
void TfrmMasterResult::FilesRemoved(int64_t from, int64_t count) {
  if (count <= 0 || FFoundItems.empty()) return;
  bool erased = false;
  TFoundItems kept;
  kept.reserve(FFoundItems.size());
  for (TFoundItem item : FFoundItems) {
    // The distance is compared with count instead of adding count to from, so a very large count
    // cannot overflow the sum.
    if (item.FileNumber >= from && item.FileNumber - from < count) {
      erased = true;
      continue;
    }
    if (item.FileNumber >= from) item.FileNumber = static_cast<int32_t>(item.FileNumber - count);
    kept.push_back(item);
  }
  FFoundItems.swap(kept);
  // The cached recovery files were built for the old numbers, so they are dropped even when no
  // found item was erased.
  FSelectedFiles.clear();
  FSelectedFilesType = stNone;
  // With nothing erased the items keep their positions, so the tags in the list are still right
  // and only the numbers behind them have changed.
  if (!erased) return;
  // Tags are item positions: the list is built again from the items.
  if (FRunning || (!FIsFoldered && !FIsFiltered)) {
    // All items are shown in this case, so the tags are simply 0 to size - 1, and the check marks
    // are taken from the items.
    std::vector<int32_t> tags, checked;
    for (size_t i = 0; i < FFoundItems.size(); ++i) {
      tags.push_back(static_cast<int32_t>(i));
      if (FFoundItems[i].Checked) checked.push_back(static_cast<int32_t>(i));
    }
    fvMain_->ClearItems();
    fvMain_->AddItems(tags, kGroup);
    fvMain_->SortFast(false);
    fvMain_->SetCheckedItems(checked);
    fvMain_->Update();
  } else {
    ApplyFolderAndFilter();
  }
}

// Gives a file from the deep analysis a name made of a translated word, a running number and its
// old name. Other files keep their names and use up no number.
void TfrmMasterResult::RenameCarvedFile(int32_t fileNumber) {
  TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  if (!f || f->FileInfo.blnFolder || !f->FileInfo.aDeepAnalyse) return;
  ++FLastDeepFileNumber;
  f->FileInfo.strName =
      CarvedFileName(TextOf("e_General", 5).toStdString(), FLastDeepFileNumber, f->FileInfo.strName);
}

void TfrmMasterResult::ThumbnailImageReceived(int32_t width, int32_t height) {
  FLastImageWidth = width;
  FLastImageHeight = height;
}

// Maps a fraction of the current step onto the whole run: with a scale of 0.5 and an offset of
// 0.5, a fraction of 0.4 becomes 0.7. The result is held between 0 and 1.
void TfrmMasterResult::SetAnalysePosition(double fraction) {
  double p = fraction * AnalyseProgressScale + AnalyseProgressOffset;
  // NaN fails every comparison and would slip through both limits below, so it is caught by not
  // being equal to itself.
  if (!(p == p)) p = 0;  // NaN
  if (p >= 1) p = 1;
  if (p <= 0) p = 0;
  FAnalysePosition = p;
  if (p != 0) {
    // A running timer is left alone: restarting it with every call would
    // keep a busy run from ever showing its progress.
    if (!tmrProgress_->isActive()) tmrProgress_->start();
  } else {
    // Nought is drawn at once, so a new run does not start under the old run's bar.
    ShowProgress();
  }
}

void TfrmMasterResult::ShowProgress() {
  tmrProgress_->stop();
  const int v = static_cast<int>(kProgressMax * FAnalysePosition);
  // Leaves the label and the taskbar alone while the position stays within the same thousandth.
  if (v == pbProgress_->value()) return;
  pbProgress_->setValue(v);
  lblProgress_->setText(FormatText(TextOf("MasterResult", 4),
                                   {QString::number(static_cast<qint64>(std::trunc(FAnalysePosition * 100)))}));
  TaskbarProgressSet(FAnalysePosition);
}

// Opens and closes a run. Both running flags, the update timer and the taskbar change together
// here, so callers pair the calls through a scope guard that also works when the run throws.
void TfrmMasterResult::SetAnalysing(bool running) {
  // A run starts at nought; one that ends (or is stopped) keeps the bar
  // where it got to, so a stopped run does not look as if it never began.
  if (running) SetAnalysePosition(0);
  ShowProgress();
  FRunning = running;
  if (running) tmrUpdate_->start();
  else tmrUpdate_->stop();
  AnalyseRunning = running;
  if (running) {
    TaskbarProgressBegin();
    // A thumbnail engine made before this page's size hook would not report.
    if (Preview) Preview->FreeThumbnailEngine();
  } else {
    TaskbarProgressEnd();
  }
  // The last files join the list and the progress row goes: the user reads
  // on where the list was scrolled, it does not jump back to the top.
  QAbstractScrollArea* view = fvMain_->CurrentView();
  const int scrollY = view ? view->verticalScrollBar()->value() : 0;
  if (!running && !FFoundItems.empty()) {
    // Hidden only when there is something to show; a run that found nothing leaves the progress
    // row in place.
    progressRow_->setVisible(false);
    if (Preview) Preview->FreeThumbnailEngine();
  }
  MoveNewItems();
  // The old position is restored only if the same view is still in use, since the value belongs to
  // that view's own scroll range.
  if (!running && view && view == fvMain_->CurrentView()) view->verticalScrollBar()->setValue(scrollY);
  UpdateActions();
}

void TfrmMasterResult::MoveNewItems() {
  // The list's count doubles as the first new tag: with 120 shown and 150 found, tags 120 to 149
  // are added. This holds only while nothing is narrowed out, which is why ApplyFolders and
  // ApplyFilter refuse to work during a run.
  const int32_t shown = fvMain_->Count();
  const auto total = static_cast<int32_t>(FFoundItems.size());
  if (shown < total) {
    std::vector<int32_t> tags;
    tags.reserve(static_cast<size_t>(total - shown));
    for (int32_t t = shown; t < total; ++t) tags.push_back(t);
    std::vector<int32_t> checked = fvMain_->CheckedItems();
    // SetCheckedItems gets the whole set, so the marks already there are passed along with the new
    // tags.
    checked.insert(checked.end(), tags.begin(), tags.end());
    fvMain_->AddItems(tags, kGroup);
    fvMain_->SetCheckedItems(checked);
    fvMain_->Update();
  }
  int64_t deleted = 0;
  for (const TFoundItem& item : FFoundItems)
    if (const TFile* f = Files ? Files->Get(item.FileNumber) : nullptr; f && f->FileInfo.blnDeleted) ++deleted;
  QString info = FormatText(TextOf("MasterResult", 5), {Thousands(total), Thousands(deleted)});
  if (FNoThumbnail > 0) info += QStringLiteral(", ") + FormatText(TextOf("MasterResult", 33), {Thousands(FNoThumbnail)});
  ChangeInfo(info);
}

// ---- the list's data -------------------------------------------------------------

int32_t TfrmMasterResult::FileNumberOf(int32_t tag) const {
  // Turns a list tag into the engine's file number, or -1 for a tag outside the items, such as the
  // answer for no selection. Callers test for the negative number.
  return tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size() ? FFoundItems[static_cast<size_t>(tag)].FileNumber
                                                                    : -1;
}

int32_t TfrmMasterResult::TagOf(int32_t fileNumber) const { return FindFoundItem(FFoundItems, fileNumber); }

bool TfrmMasterResult::IsFileDeleted(int32_t fileNumber) const {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  // Once a folder choice has set FAllFilesDeleted, every file counts as deleted, whatever its own
  // flag says.
  return FAllFilesDeleted || (f && f->FileInfo.blnDeleted);
}

void TfrmMasterResult::GetData(int32_t tag, int32_t column, QString& text) const {
  text = FoundFileText(FileNumberOf(tag), column, FAllFilesDeleted);
}

int32_t TfrmMasterResult::GetImageIndex(int32_t tag) {
  const int32_t n = FileNumberOf(tag);
  TFile* f = Files ? Files->Get(n) : nullptr;
  if (!f) return -1;
  // A file that counts as deleted only through the folder choice needs a second icon. It is kept
  // in the found item, so the file's own IconIndex is still right when the choice is reset.
  if (FAllFilesDeleted && !f->FileInfo.blnDeleted) {
    TFoundItem& item = FFoundItems[static_cast<size_t>(tag)];
    if (item.ImageIndexDeleted < 0 && SystemIconsThreaded)
      item.ImageIndexDeleted = SystemIconsThreaded->GetFileIcon(f->FileInfo.strName, true);
    return item.ImageIndexDeleted;
  }
  return f->FileInfo.IconIndex;
}

QImage TfrmMasterResult::GetThumbnail(int32_t tag, bool& deleted, bool& password) const {
  const int32_t n = FileNumberOf(tag);
  const TFile* f = Files ? Files->Get(n) : nullptr;
  // An empty image is returned for folders and for files without a received thumbnail; the two
  // output flags are then left as the caller set them.
  if (!f || TFiles::IsRootDir(f->FileInfo) || f->FileInfo.blnFolder || !f->FileInfo.Thumbnail.Received) return {};
  deleted = FAllFilesDeleted || f->FileInfo.blnDeleted;
  password = f->FileInfo.Thumbnail.PasswordProtected;
  return ThumbnailImage(f->FileInfo);
}

// ---- sorting -----------------------------------------------------------------------

void TfrmMasterResult::SetSortIndex(int value) {
  // A new key starts ascending, and the same key again turns the order round: choosing column 2
  // twice sorts it up and then down. -1 means unsorted, has no direction and so always goes back
  // to 1.
  if (value < -1 || value >= kColumns) return;
  if (value != FSortIndex) {
    // Stored before SetSortReverse, which does the actual sorting and reads this field through the
    // list's compare hook.
    FSortIndex = value;
    fvMain_->SetSortIndex(value);
    SetSortReverse(1);
  } else if (value != -1) {
    // The same key again reverses the order.
    SetSortReverse(-FSortReverse);
  } else {
    SetSortReverse(1);
  }
  actAscending_->setEnabled(value != -1);
  actDescending_->setEnabled(value != -1);
  if (QAction* a = SortAction(value)) a->setChecked(true);
  miSort_->setToolTip(value == -1 ? TextOf("MasterResult", 20)
                                  : FormatText(TextOf("MasterResult", 19), {SortAction(value)->text()}));
}

void TfrmMasterResult::SetSortReverse(int value) {
  // Any negative value counts as descending and anything else as ascending, so the field holds
  // only -1 or 1 and can be flipped by its sign.
  FSortReverse = value < 0 ? -1 : 1;
  fvMain_->SetSortReverse(FSortReverse);
  fvMain_->SortFast(true);
  fvMain_->Update();
  (FSortReverse < 0 ? actDescending_ : actAscending_)->setChecked(true);
}

// ---- check marks -------------------------------------------------------------------

void TfrmMasterResult::CheckedChanged() {
  const std::vector<int32_t> checkedTags = fvMain_->CheckedItems();
  const std::unordered_set<int32_t> checked(checkedTags.begin(), checkedTags.end());
  // Goes only through the tags now in the list: an item that is narrowed out is absent from the
  // checked set too, and must keep the mark it had.
  for (int32_t tag : fvMain_->Items())
    if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size())
      FFoundItems[static_cast<size_t>(tag)].Checked = checked.count(tag) > 0;
  UpdateActions();
}

// The first selected file decides for the whole selection: if it is checked, all selected files
// end unchecked, otherwise all end checked, whatever marks the others had.
void TfrmMasterResult::ActSelect() {
  const std::vector<int32_t> selected = fvMain_->SelectedItems();
  if (selected.empty()) return;
  const bool value = !fvMain_->IsChecked(selected.front());
  std::vector<int32_t> checkedTags = fvMain_->CheckedItems();
  std::unordered_set<int32_t> checked(checkedTags.begin(), checkedTags.end());
  for (int32_t tag : selected) {
    if (value) checked.insert(tag);
    else checked.erase(tag);
    if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size()) FFoundItems[static_cast<size_t>(tag)].Checked = value;
  }
  fvMain_->SetCheckedItems({checked.begin(), checked.end()});
  fvMain_->Update();
  UpdateActions();
}

// Works on the files the list shows now. Those hidden by the folder or the filter keep their
// marks, and the same goes for clearing and inverting.
void TfrmMasterResult::ActSelectAll() {
  const std::vector<int32_t> shown = fvMain_->Items();
  if (fvMain_->CheckedCount() >= static_cast<int32_t>(shown.size())) return;
  for (int32_t tag : shown)
    if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size()) FFoundItems[static_cast<size_t>(tag)].Checked = true;
  fvMain_->SetCheckedItems(shown);
  UpdateActions();
}

void TfrmMasterResult::ActClearSelection() {
  if (fvMain_->CheckedCount() == 0) return;
  for (int32_t tag : fvMain_->CheckedItems())
    if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size()) FFoundItems[static_cast<size_t>(tag)].Checked = false;
  fvMain_->SetCheckedItems({});
  UpdateActions();
}

void TfrmMasterResult::ActInvertSelection() {
  const std::vector<int32_t> shown = fvMain_->Items();
  if (shown.empty()) return;
  std::vector<int32_t> now;
  for (int32_t tag : shown) {
    if (tag < 0 || static_cast<size_t>(tag) >= FFoundItems.size()) continue;
    TFoundItem& item = FFoundItems[static_cast<size_t>(tag)];
    // The item's own mark is flipped and the list's set is built from the result: with 5 files
    // shown and 2 checked, the other 3 end checked.
    item.Checked = !item.Checked;
    if (item.Checked) now.push_back(tag);
  }
  fvMain_->SetCheckedItems(now);
  UpdateActions();
}

// Brings buttons, menu entries and the wizard's next button into line with the list. Code that
// changes the selection, the marks, the narrowing or the running state calls it afterwards.
void TfrmMasterResult::UpdateActions() {
  const int32_t shown = fvMain_->Count();
  const int32_t checked = fvMain_->CheckedCount();
  const int32_t selected = fvMain_->SelCount();
  const bool canWork = !FRunning && shown > 0;
  actSelect_->setEnabled(canWork && selected > 0);
  actSelectAll_->setEnabled(canWork && checked < shown);
  actClearSelection_->setEnabled(canWork && checked > 0);
  actInvertSelection_->setEnabled(canWork);
  actPreview_->setEnabled(canWork && selected == 1);
  actProperties_->setVisible(static_cast<bool>(OnProperties));
  actProperties_->setEnabled(canWork && selected == 1);
  miView_->setEnabled(canWork);
  btnSort_->setEnabled(canWork);
  btnView_->setEnabled(canWork);
  btnSelect_->setEnabled(canWork);
  // Hidden equal to the flag means the button is in the wrong state: hidden though needed, or
  // shown though not. Only then does the toolbar have to be laid out again.
  const bool resets = btnResetFolder_->isHidden() == FIsFoldered || btnResetFilter_->isHidden() == FIsFiltered;
  btnResetFolder_->setVisible(FIsFoldered);
  btnResetFilter_->setVisible(FIsFiltered);
  if (resets) ArrangeToolbar();
  const int32_t first = fvMain_->FirstSelectedItem();
  // Follows the rule of ActSelect, so the text names what a click would do to the selection.
  actSelect_->setText(TextOf("e_Controls", selected > 0 && fvMain_->IsChecked(first) ? 25 : 24));
  miSort_->setEnabled(canWork);
  fvMain_->SetColumnClick(canWork);
  SetNextEnabled(checked > 0);
  if (!FRunning && !FFoundItems.empty())
    ChangeInfo(FormatText(TextOf("MasterResult", 6), {Thousands(checked), Thousands(shown)}));
  ApplicationProcessMessages(true);
}

// ---- chosen files ----------------------------------------------------------------

std::vector<int32_t> TfrmMasterResult::CheckedFileNumbers() const {
  std::vector<int32_t> out;
  // Asks the list and not FFoundItems, so a file that is narrowed out is not handed on for
  // recovery although its item is still marked.
  for (int32_t tag : fvMain_->CheckedItems()) {
    const int32_t n = FileNumberOf(tag);
    if (n >= 0) out.push_back(n);
  }
  return out;
}

// Builds the files to recover on demand and keeps them until UpdateInfo, PrepareInfo or
// FilesRemoved drops them. A folder tree also answers a later request for the plain list, but a
// plain list is rebuilt when the tree is wanted. The result points to the page's own member, and
// false means the tree was not completed.
bool TfrmMasterResult::GetSelectedFiles(bool fillFolderStructure, PRecoveryFiles& result) {
  if (fillFolderStructure) {
    if (FSelectedFilesType != stFolderStructure) {
      const std::vector<int32_t> numbers = CheckedFileNumbers();
      FSelectedFiles.clear();
      // This is also the cancel flag: the progress window clears it, and the callback below
      // returns it to the builder.
      FSelectedFilesProcessing = true;
      // Clears the flag when this branch is left, after the line that reads it to tell a finished
      // tree from a cancelled one.
      const auto processed = qScopeGuard([this] { FSelectedFilesProcessing = false; });
      bool built = false;
      auto build = [&](bool withWindow) {
        built = true;
        FSelectedFiles = BuildRecoveryTree(numbers, FAllFilesDeleted, [&](size_t done, size_t total) {
          if (withWindow) SetProgressValue(static_cast<double>(done) / static_cast<double>(total));
          ApplicationProcessMessages(false);
          return FSelectedFilesProcessing;
        });
      };
      // Many files are built under a progress window that can cancel; fewer only show a busy
      // cursor.
      if (numbers.size() >= kTreeInProgressWindow) {
        RunWithProgress(window(), TextOf("e_General", 20), [&]() { build(true); },
                        [this]() { FSelectedFilesProcessing = false; });
      } else {
        SetAppCursor(-11);
        const auto cursorBack = qScopeGuard([] { SetAppCursor(0); });
        build(false);
      }
      // A progress window already open runs nothing: nothing is built then.
      FSelectedFilesType = built && FSelectedFilesProcessing ? stFolderStructure : stNone;
    }
  } else if (FSelectedFilesType == stNone) {
    SetAppCursor(-11);
    const auto cursorBack = qScopeGuard([] { SetAppCursor(0); });
    FSelectedFiles = BuildRecoveryList(CheckedFileNumbers(), FAllFilesDeleted);
    FSelectedFilesType = stList;
  }
  result = &FSelectedFiles;
  return FSelectedFilesType != stNone;
}

// Called when the user comes back to the list. The cached recovery files are dropped because the
// marks may have changed. A valid number also selects that file, while a negative one only
// refreshes the actions.
void TfrmMasterResult::UpdateInfo(int32_t selectedFileNumber) {
  FSelectedFiles.clear();
  FSelectedFilesType = stNone;
  if (selectedFileNumber < 0) {
    UpdateActions();
    return;
  }
  fvMain_->Update();
  const int32_t tag = TagOf(selectedFileNumber);
  if (tag >= 0) {
    const std::vector<int32_t> shown = fvMain_->Items();
    // A file may have an item and still be narrowed out, so it is selected only if its tag is in
    // the list.
    if (std::find(shown.begin(), shown.end(), tag) != shown.end()) fvMain_->SetSelectedItems({tag});
  }
  fvMain_->SetFocus();
}

// ---- walking the list ---------------------------------------------------------------

int32_t TfrmMasterResult::GetFirstFile() const {
  const std::vector<int32_t> shown = fvMain_->Items();
  return shown.empty() ? -1 : FileNumberOf(shown.front());
}

int32_t TfrmMasterResult::GetLastFile() const {
  const std::vector<int32_t> shown = fvMain_->Items();
  return shown.empty() ? -1 : FileNumberOf(shown.back());
}

// Follows the order on screen, so sorting and narrowing count. With tags 4, 1, 7 shown, the file
// of tag 1 is followed by that of tag 7, and after that comes -1. A file that is not shown also
// gives -1.
int32_t TfrmMasterResult::GetNextFile(int32_t fileNumber) const {
  const int32_t tag = TagOf(fileNumber);
  const std::vector<int32_t> shown = fvMain_->Items();
  if (tag < 0 || shown.size() < 2) return -1;
  auto it = std::find(shown.begin(), shown.end(), tag);
  if (it == shown.end() || it + 1 == shown.end()) return -1;
  return FileNumberOf(*(it + 1));
}

int32_t TfrmMasterResult::GetPreviousFile(int32_t fileNumber) const {
  const int32_t tag = TagOf(fileNumber);
  const std::vector<int32_t> shown = fvMain_->Items();
  if (tag < 0 || shown.size() < 2) return -1;
  auto it = std::find(shown.begin(), shown.end(), tag);
  // The first shown file has no predecessor; the test also keeps the iterator from stepping before
  // the start.
  if (it == shown.end() || it == shown.begin()) return -1;
  return FileNumberOf(*(it - 1));
}

bool TfrmMasterResult::GetFilePos(int32_t fileNumber, int32_t& current, int32_t& total) const {
  const int32_t tag = TagOf(fileNumber);
  const std::vector<int32_t> shown = fvMain_->Items();
  auto it = tag < 0 ? shown.end() : std::find(shown.begin(), shown.end(), tag);
  if (it == shown.end()) return false;
  // Positions count from 1 for display: the middle one of three shown files gives 2 and 3. When
  // the file is not shown, both outputs stay untouched.
  current = static_cast<int32_t>(it - shown.begin()) + 1;
  total = static_cast<int32_t>(shown.size());
  return true;
}

bool TfrmMasterResult::GetFileChecked(int32_t fileNumber) const {
  const int32_t tag = TagOf(fileNumber);
  return tag >= 0 && FFoundItems[static_cast<size_t>(tag)].Checked;
}

void TfrmMasterResult::SetFileChecked(int32_t fileNumber, bool value) {
  const int32_t tag = TagOf(fileNumber);
  if (tag < 0) return;
  // Written to the item as well as to the list, because ApplyFolderAndFilter takes the marks from
  // the items when it rebuilds.
  FFoundItems[static_cast<size_t>(tag)].Checked = value;
  fvMain_->SetChecked(tag, value);
}

// True only says that the file has an item; the size may still be 0 by 0 when no decoder reported
// one. The filter's hook in BuildPanels turns that case into no size.
bool TfrmMasterResult::GetPictureSize(int32_t fileNumber, int32_t& width, int32_t& height) const {
  const int32_t tag = TagOf(fileNumber);
  if (tag < 0) return false;
  width = FFoundItems[static_cast<size_t>(tag)].Width;
  height = FFoundItems[static_cast<size_t>(tag)].Height;
  return true;
}

// ---- narrowing ------------------------------------------------------------------------

void TfrmMasterResult::ApplyFolders(bool allFilesDeleted) {
  // Refused during a run, since MoveNewItems works out the new tags from the list's length and
  // needs all items shown.
  if (FRunning) return;
  FIsFoldered = true;
  FAllFilesDeleted = allFilesDeleted;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ResetFolders() {
  if (!FIsFoldered) return;
  FIsFoldered = false;
  // The deleted state came with the folder choice, so it goes with it; files then show by their
  // own flags again.
  FAllFilesDeleted = false;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ApplyFilter() {
  if (FRunning) return;
  FIsFiltered = true;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ResetFilter() {
  // Done even when no filter is active, as the user may have changed its fields without applying
  // them.
  filter_->ResetToDefaults();
  if (!FIsFiltered) return;
  FIsFiltered = false;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ApplyFolderAndFilter() {
  // Read before the list is emptied, as the selection goes with the items.
  const std::vector<int32_t> selected = fvMain_->SelectedItems();
  fvMain_->ClearItems();
  auto pending = [this]() { return OnFolderChoicePending && OnFolderChoicePending(); };
  std::vector<int32_t> tags, checked;
  for (size_t i = 0; i < FFoundItems.size(); ++i) {
    const TFoundItem& item = FFoundItems[i];
    if (!Files || Files->IsWrongNumber(item.FileNumber)) continue;
    ApplicationProcessMessages(false);
    // A newer folder choice builds the list itself.
    if (pending()) return;
    bool shown = true;
    // The folder is tested first and the filter is asked only about files that pass, so both must
    // agree when both are on.
    if (FIsFoldered && OnCanFileBeFoldered) shown = OnCanFileBeFoldered(item.FileNumber);
    // The filter gets the deleted state as the page shows it, including the one that a folder
    // choice lends to all files.
    if (shown && FIsFiltered && OnCanFileBeFiltered)
      shown = OnCanFileBeFiltered(item.FileNumber, IsFileDeleted(item.FileNumber));
    ApplicationProcessMessages(false);
    if (pending()) return;
    if (!shown) continue;
    tags.push_back(static_cast<int32_t>(i));
    if (item.Checked) checked.push_back(static_cast<int32_t>(i));
  }
  fvMain_->AddItems(tags, kGroup);
  fvMain_->SortFast(false);
  if (!selected.empty()) {
    const std::vector<int32_t> shown = fvMain_->Items();
    // Only the first file of an earlier selection is selected again, and only if it is still
    // shown.
    if (std::find(shown.begin(), shown.end(), selected.front()) != shown.end())
      fvMain_->SetSelectedItems({selected.front()});
  }
  fvMain_->SetCheckedItems(checked);
  fvMain_->Update();
  const bool empty = fvMain_->Count() == 0;
  if (empty) {
    QString text = TextOf("MasterResult", 25);
    // An active filter is named first as the cause; the folder is blamed only when no filter is
    // on.
    if (FIsFiltered) text += "\n" + TextOf("MasterResult", 26);
    else if (FIsFoldered) {
      // A folder whose files the list does not take (the analysis options
      // left them out) is not an empty folder: the user is told which.
      int64_t held = 0;
      if (Files && OnCanFileBeFoldered)
        for (int32_t n = 0; n < Files->Count(); ++n)
          if (!Files->List[static_cast<size_t>(n)].FileInfo.blnFolder && OnCanFileBeFoldered(n)) ++held;
      text += "\n" + (held > 0 ? FormatText(TextOf("MasterResult", 35), {Thousands(held)})
                               : TextOf("MasterResult", 27));
    }
    lblEmpty_->setText(text);
  }
  fvMain_->setVisible(!empty);
  lblEmpty_->setVisible(empty);
  UpdateActions();
}

// ---- the rules of the layout ---------------------------------------------------------

TPanelWidths KeepCentreUsable(int mainWidth, bool leftShown, int leftWidth, int leftSplitter, bool rightShown,
                              int rightWidth, int rightSplitter) {
  // Narrows the side panels when the centre would get less than kMinPanelSize. The right one gives
  // way first, then the left, and neither goes below the minimum. If the minimum were 100, a main
  // width of 400 with panels of 250 and 200 and handles of 4 would give 200 and 100. The width of
  // a hidden panel is returned unchanged.
  TPanelWidths w{leftWidth, rightWidth};
  const int left = leftShown ? leftWidth + leftSplitter : 0;
  const int right = rightShown ? rightWidth + rightSplitter : 0;
  if (mainWidth - left - right >= kMinPanelSize) return w;
  if (rightShown) w.Right = std::max(kMinPanelSize, mainWidth - left - kMinPanelSize);
  if (leftShown) w.Left = std::max(kMinPanelSize, mainWidth - kMinPanelSize - (rightShown ? w.Right : 0));
  return w;
}

// Returns the height the details may have. If the minimum were 100, a right area of 400 with
// padding 2, splitter 4 and details of 350 would leave only 44 for the preview, so the details are
// cut to 294. A very low area gives 0, not a negative height.
int KeepPreviewUsable(int rightHeight, int padding, int splitterHeight, int detailsHeight) {
  if (rightHeight - padding - splitterHeight - detailsHeight >= kMinPanelSize) return detailsHeight;
  return std::max(0, rightHeight - padding - splitterHeight - kMinPanelSize);
}

// A button fits when it starts at least 16 pixels after the left group. With leftEnd 200,
// selectLeft 320, margins of 4, sort 80 and view 60, sort starts at 236 and fits, while view would
// start at 172 and is dropped. View also goes whenever sort does.
TToolbarFit FitToolbar(int leftEnd, int selectLeft, int sortMargin, int sortWidth, int viewMargin, int viewWidth) {
  TToolbarFit fit;
  const int sortLeft = selectLeft - sortMargin - sortWidth;
  fit.Sort = sortLeft >= leftEnd + 16;
  fit.View = fit.Sort && sortLeft - viewMargin - viewWidth >= leftEnd + 16;
  return fit;
}

// ---- panels and toolbar ---------------------------------------------------------------

void TfrmMasterResult::BuildPanels() {
  auto* stack = new QStackedLayout(leftArea_);
  stack->setContentsMargins(0, 0, 0, 0);
  // The folder list and the filter lie on the same spot, and the toggle methods decide by
  // setVisible which of them is seen.
  stack->setStackingMode(QStackedLayout::StackAll);
  folderList_ = new TFolderList(leftArea_);
  filter_ = new TfrmFilter(leftArea_);
  stack->addWidget(folderList_);
  stack->addWidget(filter_);
  folderList_->setVisible(false);
  filter_->setVisible(false);

  auto* rv = new QVBoxLayout(rightArea_);
  rv->setContentsMargins(1, 1, 1, 1);
  splitRight_ = new QSplitter(Qt::Vertical, rightArea_);
  splitRight_->setHandleWidth(kSplitter);
  splitRight_->setChildrenCollapsible(false);
  frmPreview_ = new TfrmPreviewGeneral(splitRight_);
  frmPreview_->SetShowButtons(false);
  details_ = new TfrmDetails(splitRight_, new TPreviewDetailsPanel());
  splitRight_->setStretchFactor(0, 1);
  splitRight_->setStretchFactor(1, 0);
  rv->addWidget(splitRight_);
  leftArea_->setVisible(false);
  rightArea_->setVisible(false);

  // The folder list and the filter narrow the list through the page's tests.
  folderList_->OnApplyFolders = [this](bool deleted) { ApplyFolders(deleted); };
  folderList_->OnResetFolders = [this]() { ResetFolders(); };
  folderList_->OnShowBalloon = [this](QPointF at, const QString& name, int32_t icon) {
    if (OnShowBalloon) OnShowBalloon(at, name, icon);
  };
  OnCanFileBeFoldered = [this](int32_t n) { return folderList_->CanFileBeFoldered(n); };
  OnFolderChoicePending = [this]() { return folderList_->CanBeTerminated(); };
  filter_->OnApplyFilter = [this]() { ApplyFilter(); };
  filter_->OnResetFilter = [this]() { ResetFilter(); };
  filter_->OnGetIsFiltered = [this]() { return FIsFiltered; };
  filter_->OnGetEnabledTypes = [this](bool& images, bool& raw) {
    if (OnGetEnabledTypes) OnGetEnabledTypes(images, raw);
  };
  filter_->OnGetFileGroup = [this](int32_t n) { return OnGetFileGroup ? OnGetFileGroup(n) : -1; };
  filter_->OnGetImageDimensions = [this](int32_t n, int32_t& w, int32_t& h) {
    // Files whose picture size intake did not learn have no size to test.
    return GetPictureSize(n, w, h) && (w > 0 || h > 0);
  };
  OnCanFileBeFiltered = [this](int32_t n, bool deleted) { return filter_->CanFileBeFiltered(n, deleted); };
  details_->OnGetFileLocation = [this](int32_t n) { return folderList_->GetFileLocation(n); };
  details_->OnShown = [this](bool shown) {
    // A splitter has a handle at position 1 only when it holds two widgets. It is hidden along
    // with the details, as there is then nothing to drag.
    if (splitRight_->count() > 1) splitRight_->handle(1)->setVisible(shown);
    LimitDetailsHeight();
  };
  frmPreview_->OnDetailsReceived = [this](int32_t n, const TDetails& d) {
    // Details of a file the list has meanwhile left are stale.
    if (n == previewed_) details_->PreviewFile(n, d);
  };

  // The sizes of these areas are known only when Qt resizes them, so eventFilter applies the
  // layout rules at that time.
  splitMain_->installEventFilter(this);
  rightArea_->installEventFilter(this);
  connect(splitMain_, &QSplitter::splitterMoved, this, [this]() {
    const QList<int> sizes = splitMain_->sizes();
    if (sizes.size() == 3) {
      // The user's drag is remembered only for a panel that shows; a hidden one has no width of
      // its own here and would wipe out the remembered one.
      if (!leftArea_->isHidden() && sizes[0] > 0) leftWidth_ = sizes[0];
      if (!rightArea_->isHidden() && sizes[2] > 0) rightWidth_ = sizes[2];
    }
  });
}

void TfrmMasterResult::BuildToolbar() {
  // Creates the action through the reference it is given and returns a button bound to it, so
  // tooltip, check mark and enabled state are set on the action alone.
  auto panelButton = [this](QAction*& action, QIcon icon, void (TfrmMasterResult::*toggle)()) {
    action = new QAction(this);
    action->setIcon(icon);
    // The button stays pressed while its panel shows.
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, toggle]() { (this->*toggle)(); });
    auto* b = new TSpeedButton(toolbar_);
    b->setDefaultAction(action);
    b->setFixedSize(kPanelButton, kPanelButton);
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    return b;
  };
  btnFolders_ = panelButton(actPanelFolders_, StyleIcon(QStyle::SP_DirIcon), &TfrmMasterResult::TogglePanelFolders);
  btnFilter_ = panelButton(actPanelFilter_, StyleIcon(QStyle::SP_FileDialogContentsView),
                           &TfrmMasterResult::TogglePanelFilter);
  btnPanelPreview_ = panelButton(actPanelPreview_, StyleIcon(QStyle::SP_FileDialogInfoView),
                                 &TfrmMasterResult::TogglePanelPreview);
  auto textButton = [this](QAction* action) {
    auto* b = new QToolButton(toolbar_);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFixedHeight(kToolbarHeight);
    b->setAutoRaise(true);
    return b;
  };
  actResetFolder_ = new QAction(StyleIcon(QStyle::SP_DialogResetButton), QString(), this);
  // Two things have to be reset: the folder list is told that its choice is gone, and the page
  // drops the narrowing.
  connect(actResetFolder_, &QAction::triggered, this, [this]() {
    folderList_->FoldersReseted();
    ResetFolders();
  });
  actResetFilter_ = new QAction(StyleIcon(QStyle::SP_DialogResetButton), QString(), this);
  connect(actResetFilter_, &QAction::triggered, this, [this]() { ResetFilter(); });
  btnResetFolder_ = textButton(actResetFolder_);
  btnResetFilter_ = textButton(actResetFilter_);
  btnResetFolder_->setVisible(false);
  btnResetFilter_->setVisible(false);
  actPreview_->setIcon(StyleIcon(QStyle::SP_FileDialogInfoView));
  btnPreview_ = textButton(actPreview_);

  auto dropDown = [this](TPopupMenu*& menu) {
    // Made before the lambda below captures it: the capture copies the pointer's value at that
    // moment, and an earlier one would keep a wrong menu.
    menu = new TPopupMenu(this);
    auto* b = new QToolButton(toolbar_);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setFixedHeight(kToolbarHeight);
    b->setAutoRaise(true);
    // The menu opens under the button on the press, not on the release.
    connect(b, &QToolButton::pressed, this, [menu, b]() { menu->ShowUnderControl(b, 2, 2); });
    return b;
  };
  btnView_ = dropDown(viewMenu_);
  // The same action objects serve the context menu and the drop-down, so texts, check marks and
  // enabled states need to be set only once.
  for (QAction* a : actView_) viewMenu_->addAction(a);
  btnSort_ = dropDown(sortMenu_);
  btnSort_->setIcon(StyleIcon(QStyle::SP_ArrowUp));
  for (QAction* a : actSort_) sortMenu_->addAction(a);
  sortMenu_->addSeparator();
  sortMenu_->addAction(actAscending_);
  sortMenu_->addAction(actDescending_);
  btnSelect_ = dropDown(selectMenu_);
  btnSelect_->setIcon(StyleIcon(QStyle::SP_DialogApplyButton));
  selectMenu_->addAction(actSelect_);
  selectMenu_->addSeparator();
  selectMenu_->addAction(actSelectAll_);
  selectMenu_->addAction(actClearSelection_);
  selectMenu_->addAction(actInvertSelection_);
  toolbar_->installEventFilter(this);
}

// actView_ starts at vsThumbnails and follows the order of the styles, so the offset is the
// position. A style outside the menu gives null.
QAction* TfrmMasterResult::ViewAction(int style) const {
  const int i = style - vsThumbnails;
  return i >= 0 && i < static_cast<int>(actView_.size()) ? actView_[static_cast<size_t>(i)] : nullptr;
}

// Reacts to resizes only and passes the event on, so the watched widgets still handle it
// themselves.
bool TfrmMasterResult::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    if (watched == splitMain_) LimitWidths();
    else if (watched == rightArea_) LimitDetailsHeight();
    else if (watched == toolbar_) ArrangeToolbar();
  }
  return TWizardPage::eventFilter(watched, event);
}

// Gives the centre whatever the shown panels and their handles leave: a total of 1000 with panels
// of 200 and 300 leaves 492. isHidden is asked because it reflects the panel's own setting even
// before the page is on screen.
void TfrmMasterResult::ApplyWidths() {
  const bool left = !leftArea_->isHidden();
  const bool right = !rightArea_->isHidden();
  const int total = std::max(splitMain_->width(), 1);
  const int l = left ? leftWidth_ : 0;
  const int r = right ? rightWidth_ : 0;
  const int handles = (left ? kSplitter : 0) + (right ? kSplitter : 0);
  splitMain_->setSizes({l, std::max(0, total - l - r - handles), r});
}

void TfrmMasterResult::LimitWidths() {
  // The toolbar is hidden from PrepareInfo until ShowPanelsAfterRun, and the side panels are
  // closed during that time, so there is nothing to limit.
  if (toolbar_->isHidden()) return;
  const TPanelWidths w = KeepCentreUsable(splitMain_->width(), !leftArea_->isHidden(), leftWidth_, kSplitter,
                                          !rightArea_->isHidden(), rightWidth_, kSplitter);
  leftWidth_ = w.Left;
  rightWidth_ = w.Right;
  ApplyWidths();
}

void TfrmMasterResult::LimitDetailsHeight() {
  if (rightArea_->isHidden() || !details_->Shown()) return;
  const int handle = splitRight_->handle(1) && !splitRight_->handle(1)->isHidden() ? kSplitter : 0;
  const int now = static_cast<int>(details_->FrameHeight());
  // The 2 is the top and bottom margin of 1 pixel each that BuildPanels gives the right area.
  const int h = KeepPreviewUsable(rightArea_->height(), 2, handle, now);
  if (h != now) details_->SetFrameHeight(h);
}

// Fixes each width from the text, some room around it and 16 pixels for an icon if there is one: a
// text of 40 pixels with an icon and 32 extra gives 88. It has to run again whenever a text
// changes.
void TfrmMasterResult::SizeButtons() {
  auto fit = [](QToolButton* b, int extra) {
    const int icon = b->icon().isNull() ? 0 : 16;
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(b->text()) + extra + icon);
  };
  fit(btnView_, 32);
  fit(btnSort_, 32);
  fit(btnSelect_, 32);
  fit(btnResetFolder_, 18);
  fit(btnResetFilter_, 18);
  fit(btnPreview_, 18);
}

// Places the buttons by hand, the left group from the left edge and the right group from the right
// edge, then lets FitToolbar decide whether sort and view still fit in between.
void TfrmMasterResult::ArrangeToolbar() {
  const int y = 0;
  int x = 0;
  for (QWidget* b : std::initializer_list<QWidget*>{btnFolders_, btnFilter_, btnPanelPreview_}) {
    b->move(x, y);
    x += b->width();
  }
  // Taken before the wide gap is added: with no reset button shown, the left group ends at the
  // panel buttons, at 90 pixels, and the gap may be used by the others.
  int leftEnd = x;
  x += kAfterPanelButtons;
  for (QToolButton* b : {btnResetFolder_, btnResetFilter_}) {
    if (b->isHidden()) continue;
    b->move(x, y);
    leftEnd = x + b->width();
    x = leftEnd + kButtonGap;
  }
  int right = toolbar_->width();
  btnPreview_->move(right - btnPreview_->width(), y);
  right -= btnPreview_->width() + kButtonGap;
  btnSelect_->move(right - btnSelect_->width(), y);
  const int selectLeft = right - btnSelect_->width();
  const TToolbarFit fit =
      FitToolbar(leftEnd, selectLeft, kButtonGap, btnSort_->width(), kButtonGap, btnView_->width());
  btnSort_->setVisible(fit.Sort);
  btnView_->setVisible(fit.View);
  const int sortLeft = selectLeft - kButtonGap - btnSort_->width();
  btnSort_->move(sortLeft, y);
  btnView_->move(sortLeft - kButtonGap - btnView_->width(), y);
}

void TfrmMasterResult::PanelsChanged() {
  leftArea_->setVisible(FPanelFolders || FPanelFilter);
  actPanelFolders_->setToolTip(TextOf("MasterResult", FPanelFolders ? 9 : 8));
  actPanelFilter_->setToolTip(TextOf("MasterResult", FPanelFilter ? 11 : 10));
  ApplyWidths();
  LimitWidths();
}

void TfrmMasterResult::TogglePanelFolders() {
  // The folder list and the filter share the left area.
  FPanelFilter = false;
  btnFilter_->SetIsPressed(false);
  filter_->setVisible(false);
  FPanelFolders = !FPanelFolders;
  btnFolders_->SetIsPressed(FPanelFolders);
  // Set from the flag and not left to the click, because the toggle is also called by
  // SetPanelFolders without any click.
  actPanelFolders_->setChecked(FPanelFolders);
  actPanelFilter_->setChecked(false);
  folderList_->setVisible(FPanelFolders);
  PanelsChanged();
}

void TfrmMasterResult::TogglePanelFilter() {
  FPanelFolders = false;
  btnFolders_->SetIsPressed(false);
  folderList_->setVisible(false);
  FPanelFilter = !FPanelFilter;
  btnFilter_->SetIsPressed(FPanelFilter);
  actPanelFilter_->setChecked(FPanelFilter);
  actPanelFolders_->setChecked(false);
  filter_->setVisible(FPanelFilter);
  PanelsChanged();
}

void TfrmMasterResult::TogglePanelPreview() {
  frmPreview_->ClearPreview();
  details_->ClearPreview();
  // Without this, PreviewSelected would take the file for already shown and leave a reopened panel
  // empty.
  previewed_ = -1;
  FPanelPreview = !FPanelPreview;
  btnPanelPreview_->SetIsPressed(FPanelPreview);
  actPanelPreview_->setChecked(FPanelPreview);
  rightArea_->setVisible(FPanelPreview);
  actPanelPreview_->setToolTip(TextOf("MasterResult", FPanelPreview ? 13 : 12));
  ApplyWidths();
  LimitWidths();
  LimitDetailsHeight();
  ApplicationProcessMessages(true);
  PreviewSelected();
}

// Sets the flag to the opposite and toggles it, so the panel ends as asked whatever its state was.
// The toggle closes the filter too, whether the folders are being shown or hidden.
void TfrmMasterResult::SetPanelFolders(bool show) {
  FPanelFolders = !show;
  TogglePanelFolders();
}

void TfrmMasterResult::SetPanelFilter(bool show) {
  FPanelFilter = !show;
  TogglePanelFilter();
}

void TfrmMasterResult::SetPanelPreview(bool show) {
  FPanelPreview = !show;
  TogglePanelPreview();
}

// A style outside the range falls back to thumbnails. Marking the menu entry does not call this
// method again, because setChecked emits toggled and the entries are connected to triggered.
void TfrmMasterResult::SetViewStyle(TViewStyle value) {
  if (value < vsThumbnails || value > vsTiles) value = vsThumbnails;
  fvMain_->SetViewStyle(value);
  Settings.ResultViewStyle = value;
  if (QAction* a = ViewAction(value)) {
    a->setChecked(true);
    btnView_->setToolTip(FormatText(TextOf("MasterResult", 16), {a->text()}));
    btnView_->setIcon(a->icon());
  }
}

void TfrmMasterResult::PreviewSelected() {
  if (!FPanelPreview || FRunning) return;
  int32_t n = -1;
  // Several selected files count as none, so the number stays -1 and the preview is emptied.
  if (fvMain_->SelCount() == 1) n = FileNumberOf(fvMain_->FirstSelectedItem());
  if (n == previewed_) return;
  // Set before the file is requested, since OnDetailsReceived accepts details only for this
  // number.
  previewed_ = n;
  details_->ClearPreview();
  if (n < 0) {
    frmPreview_->ClearPreview();
    return;
  }
  frmPreview_->PreviewFile(n);
  frmPreview_->GetDetails(n);
}

void TfrmMasterResult::ShowPanelsAfterRun(const TAnalyseChosenObject& chosen) {
  // Comes before the panels are opened: LimitWidths does nothing while the toolbar is hidden, and
  // the setters below rely on it.
  toolbar_->setVisible(true);
  for (QAction* a : {actPanelFolders_, actPanelFilter_, actPanelPreview_}) a->setEnabled(true);
  folderList_->PrepareInfo(chosen);
  // The two panels share the left area, so if both are set in the settings the folder list wins.
  if (Settings.ShowFolders) SetPanelFolders(true);
  else if (Settings.ShowFilter) SetPanelFilter(true);
  if (Settings.ShowPreview) SetPanelPreview(true);
  ArrangeToolbar();
}
