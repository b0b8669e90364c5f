#include "shell/uMasterResult.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uLanguage.h"
#include "engine/uFunctions.h"
#include "preview/uPreview.h"
#include "preview/uSystemIcons.h"
#include "kit/uLanguage.h"
#include "shell/uProgress.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/uFileView.h"

namespace {

// All items sit in one group; the list shows no group headers.
constexpr int32_t kGroup = -1;
constexpr int kProgressMax = 1000;
constexpr int kColumns = 6;

QString Thousands(int64_t n) { return QString::fromStdString(FormatThousands(n)); }

}  // namespace

TfrmMasterResult::TfrmMasterResult(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterResult");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);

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

  fvMain_ = new TFileView(this);
  fvMain_->SetShowGroups(false);
  fvMain_->SetShowEmptyGroups(false);
  fvMain_->SetShowCheckboxes(true);
  fvMain_->SetMultiselect(true);
  fvMain_->AddGroup(kGroup, QString());
  for (int c = 0; c < kColumns; ++c)
    fvMain_->AddColumn(static_cast<float>(Settings.ResultColumns[static_cast<size_t>(c)]),
                       c == 2 ? Qt::AlignRight : Qt::AlignLeft, QString());
  v->addWidget(fvMain_, 1);
  lblEmpty_ = new QLabel(this);
  lblEmpty_->setAlignment(Qt::AlignCenter);
  lblEmpty_->setWordWrap(true);
  lblEmpty_->setVisible(false);
  v->addWidget(lblEmpty_, 1);

  // The list's context menu: the check-mark actions and the sort.
  pmMain_ = new QMenu(this);
  actSelect_ = pmMain_->addAction(QString(), this, [this]() { ActSelect(); });
  pmMain_->addSeparator();
  actSelectAll_ = pmMain_->addAction(QString(), this, [this]() { ActSelectAll(); });
  actClearSelection_ = pmMain_->addAction(QString(), this, [this]() { ActClearSelection(); });
  actInvertSelection_ = pmMain_->addAction(QString(), this, [this]() { ActInvertSelection(); });
  pmMain_->addSeparator();
  miSort_ = pmMain_->addMenu(QString());
  auto* sortGroup = new QActionGroup(this);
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
  fvMain_->SetPopupMenu(pmMain_);

  tmrUpdate_ = new QTimer(this);
  tmrUpdate_->setInterval(300);
  connect(tmrUpdate_, &QTimer::timeout, this, [this]() {
    try {
      if (fvMain_->Count() < static_cast<int32_t>(FFoundItems.size())) {
        MoveNewItems();
        UpdateActions();
      }
    } catch (...) {
    }
  });
  tmrProgress_ = new QTimer(this);
  tmrProgress_->setInterval(500);
  tmrProgress_->setSingleShot(true);
  connect(tmrProgress_, &QTimer::timeout, this, [this]() { ShowProgress(); });
  tmrSelChanged_ = new QTimer(this);
  tmrSelChanged_->setInterval(100);
  tmrSelChanged_->setSingleShot(true);
  connect(tmrSelChanged_, &QTimer::timeout, this, [this]() { UpdateActions(); });

  fvMain_->OnGetData = [this](int32_t tag, int32_t column, bool& bold, QString& text) {
    bold = false;
    GetData(tag, column, text);
  };
  fvMain_->OnGetImageIndex = [this](int32_t tag) { return GetImageIndex(tag); };
  fvMain_->OnGetThumbnail = [this](int32_t tag, bool& deleted, bool& password) {
    return GetThumbnail(tag, deleted, password);
  };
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
  auto preview = [this]() {
    if (!FRunning && OnPreview && fvMain_->SelCount() == 1) {
      const int32_t n = FileNumberOf(fvMain_->FirstSelectedItem());
      if (n >= 0) OnPreview(n);
    }
  };
  fvMain_->OnDblClick = [preview](QObject*) { preview(); };
  fvMain_->OnKeyDown = [preview](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      key = 0;
      preview();
    }
  };

  // The hooks stay for the page's life.
  if (Files) {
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
  try {
    ReleaseHooks();
  } catch (...) {
  }
}

void TfrmMasterResult::ReleaseHooks() {
  if (hookedFiles_ && hookedFiles_ == Files) {
    Files->OnAdded = nullptr;
    Files->Folders.ShiftFileNumbers = chainedShift_;
  }
  chainedShift_ = nullptr;
  if (hookedPreview_ && hookedPreview_ == Preview) Preview->OnThumbnailImageReceived = nullptr;
  hookedFiles_ = nullptr;
  hookedPreview_ = nullptr;
  OnAnalyseProgressChanged = nullptr;
}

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

void TfrmMasterResult::ChangeLanguage() {
  try {
    SetColumnTexts();
    actSelectAll_->setText(TextOf("e_Controls", 27));
    actClearSelection_->setText(TextOf("e_Controls", 28));
    actInvertSelection_->setText(TextOf("e_Controls", 26));
    miSort_->setTitle(TextOf("MasterResult", 18));
    actSort_[0]->setText(TextOf("MasterResult", 20));
    for (int c = 0; c < kColumns; ++c)
      actSort_[static_cast<size_t>(c) + 1]->setText(c == 3 ? TextOf("MasterResult", 21)
                                                         : TextOf("e_Files", 11 + c));
    actAscending_->setText(TextOf("e_General", 35));
    actDescending_->setText(TextOf("e_General", 36));
    lblProgress_->setText(FormatText(TextOf("MasterResult", 4), {QString::number(0)}));
    UpdateActions();
  } catch (...) {
  }
}

void TfrmMasterResult::ApplySettings(bool toForm) {
  try {
    if (toForm) {
      const int style = Settings.ResultViewStyle;
      // The disk map belongs to drives.
      fvMain_->SetViewStyle(style > vsDisks && style <= vsTiles ? static_cast<TViewStyle>(style) : vsThumbnails);
      for (int c = 0; c < kColumns; ++c)
        fvMain_->ResizeColumn(c, static_cast<float>(Settings.ResultColumns[static_cast<size_t>(c)]));
      FSortIndex = -1;
      FSortReverse = 1;
      fvMain_->SetSortIndex(-1);
      fvMain_->SetSortReverse(1);
    } else {
      Settings.ResultViewStyle = fvMain_->ViewStyle();
    }
  } catch (...) {
  }
  ApplicationProcessMessages(true);
}

void TfrmMasterResult::ClearInfo() {
  // Going back keeps the list: entering the page again starts a new run,
  // and PrepareInfo empties it then.
}

void TfrmMasterResult::RefreshIcons() { fvMain_->RefreshNeeded(); }

// ---- the run ------------------------------------------------------------------

void TfrmMasterResult::PrepareInfo(bool fullAnalyse) {
  (void)fullAnalyse;  // the filter panel's choice of criteria
  try {
    ChangeLanguage();
    ApplySettings(true);
    tmrSelChanged_->stop();
    fvMain_->ClearItems();
    FFoundItems.clear();
    FSelectedFiles.clear();
    FSelectedFilesType = stNone;
    FAllFilesDeleted = false;
    FIsFoldered = false;
    FIsFiltered = false;
    FExcluded = 0;
    FStopped = false;
    lblEmpty_->setVisible(false);
    fvMain_->setVisible(true);
    SetSortIndex(-1);
    SetAnalysePosition(0);
    progressRow_->setVisible(true);
  } catch (...) {
  }
  ApplicationProcessMessages(true);
}

bool TfrmMasterResult::DoActions(const TAnalyseChosenObject& chosen) {
  (void)chosen;  // the folder list starts from it
  try {
    const TDriveInfo* d = Drives ? Drives->Get(Drives->Current) : nullptr;
    ChangeHeading(FormatText(TextOf("MasterResult", 0), {d ? QString::fromStdString(d->Caption) : QString()}));
    ChangeComments(TextOf("MasterResult", 1));
    FLastDeepFileNumber = 0;
    if (FReAnalyse) AnalyseDrive();
    else ReuseFoundFiles();
  } catch (...) {
    if (FRunning) SetAnalysing(false);
  }
  // A stopped run lists what was found until then, and says so.
  ChangeComments(FStopped ? TextOf("MasterResult", 3) + QStringLiteral(" ") + TextOf("MasterResult", 31)
                          : TextOf("MasterResult", 3));
  ChangeHeading(TextOf("MasterResult", 2));
  return !FFoundItems.empty();
}

QString TfrmMasterResult::NothingFoundText() const {
  QString text = TextOf("MasterResult", 24);
  if (FExcluded > 0) text += QStringLiteral("\n\n") + FormatText(TextOf("MasterResult", 30), {QString::number(FExcluded)});
  return text;
}

void TfrmMasterResult::AnalyseDrive() {
  SetAnalysing(true);
  try {
    if (General && Drives) General->AnalyseSystem(Drives->Current);
    // The stop button clears the running flag; a run that ends by itself
    // leaves it set.
    FStopped = !AnalyseRunning;
  } catch (...) {
  }
  SetAnalysing(false);
}

void TfrmMasterResult::ReuseFoundFiles() {
  SetAnalysing(true);
  try {
    const int32_t count = Files ? Files->Count() : 0;
    const int32_t current = Drives ? Drives->Current : -1;
    for (int32_t i = 0; i < count && Files; ++i) {
      const TFile* f = Files->Get(i);
      if (!f) break;  // the list shrank under the pump
      const int32_t drive = f->FileInfo.aDriveNumber;
      if (drive == current || (Drives && Drives->IsParentDriveForSubDrive(current, drive))) FileAdded(i);
      if (Files->Count() > 0) SetAnalysePosition(static_cast<double>(i + 1) / Files->Count());
      ApplicationProcessMessages(false);
      if (!AnalyseRunning) break;
    }
  } catch (...) {
  }
  SetAnalysing(false);
}

void TfrmMasterResult::FileAdded(int32_t fileNumber) {
  try {
    if (!Files || Files->IsWrongNumber(fileNumber)) return;
    {
      const TFileInfo& fi = Files->Get(fileNumber)->FileInfo;
      if (fi.blnFolder) return;
      if (OnCanFileBeAdded && !OnCanFileBeAdded(fileNumber)) {
        ++FExcluded;
        return;
      }
      if (fi.Thumbnail.Broken) return;
      if (fi.Thumbnail.Received) {
        // Decoded before this run (an earlier run's files taken again): the
        // size that decode reported is not known here, and the last one
        // reported belongs to another file.
        FLastImageWidth = 0;
        FLastImageHeight = 0;
      } else {
        // Cleared first: a decoder that reports no size must not leave the
        // previous file's size on this one.
        FLastImageWidth = 0;
        FLastImageHeight = 0;
        if (!Preview || !Preview->GetThumbnail(fileNumber, {ptImage}, Preview->OnGetData())) return;
      }
    }
    if (Files->IsWrongNumber(fileNumber)) return;
    RenameCarvedFile(fileNumber);
    FFoundItems.push_back({fileNumber, FLastImageWidth, FLastImageHeight, true, -1});
    TFileInfo& fi = Files->Get(fileNumber)->FileInfo;
    if (SystemIconsThreaded) fi.IconIndex = SystemIconsThreaded->GetFileIcon(fi.strName, fi.blnDeleted);
  } catch (...) {
    return;
  }
  ApplicationProcessMessages(false);
}

void TfrmMasterResult::FilesRemoved(int64_t from, int64_t count) {
  try {
    if (count <= 0 || FFoundItems.empty()) return;
    bool erased = false;
    TFoundItems kept;
    kept.reserve(FFoundItems.size());
    for (TFoundItem item : FFoundItems) {
      if (item.FileNumber >= from && item.FileNumber - from < count) {
        erased = true;
        continue;
      }
      if (item.FileNumber >= from) item.FileNumber = static_cast<int32_t>(item.FileNumber - count);
      kept.push_back(item);
    }
    FFoundItems.swap(kept);
    FSelectedFiles.clear();
    FSelectedFilesType = stNone;
    if (!erased) return;
    // Tags are item positions: the list is built again from the items.
    if (FRunning || (!FIsFoldered && !FIsFiltered)) {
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
  } catch (...) {
  }
}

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

void TfrmMasterResult::SetAnalysePosition(double fraction) {
  double p = fraction * AnalyseProgressScale + AnalyseProgressOffset;
  if (!(p == p)) p = 0;  // NaN
  if (p >= 1) p = 1;
  if (p <= 0) p = 0;
  FAnalysePosition = p;
  if (p != 0) {
    // A running timer is left alone: restarting it with every call would
    // keep a busy run from ever showing its progress.
    if (!tmrProgress_->isActive()) tmrProgress_->start();
  } else {
    ShowProgress();
  }
}

void TfrmMasterResult::ShowProgress() {
  try {
    tmrProgress_->stop();
    const int v = static_cast<int>(kProgressMax * FAnalysePosition);
    if (v == pbProgress_->value()) return;
    pbProgress_->setValue(v);
    lblProgress_->setText(FormatText(TextOf("MasterResult", 4),
                                     {QString::number(static_cast<qint64>(std::trunc(FAnalysePosition * 100)))}));
    TaskbarProgressSet(FAnalysePosition);
  } catch (...) {
  }
}

void TfrmMasterResult::SetAnalysing(bool running) {
  SetAnalysePosition(0);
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
  if (!running && !FFoundItems.empty()) {
    progressRow_->setVisible(false);
    if (Preview) Preview->FreeThumbnailEngine();
  }
  MoveNewItems();
  UpdateActions();
}

void TfrmMasterResult::MoveNewItems() {
  try {
    const int32_t shown = fvMain_->Count();
    const auto total = static_cast<int32_t>(FFoundItems.size());
    if (shown < total) {
      std::vector<int32_t> tags;
      tags.reserve(static_cast<size_t>(total - shown));
      for (int32_t t = shown; t < total; ++t) tags.push_back(t);
      std::vector<int32_t> checked = fvMain_->CheckedItems();
      checked.insert(checked.end(), tags.begin(), tags.end());
      fvMain_->AddItems(tags, kGroup);
      fvMain_->SetCheckedItems(checked);
      fvMain_->Update();
    }
    int64_t deleted = 0;
    for (const TFoundItem& item : FFoundItems)
      if (const TFile* f = Files ? Files->Get(item.FileNumber) : nullptr; f && f->FileInfo.blnDeleted) ++deleted;
    ChangeInfo(FormatText(TextOf("MasterResult", 5), {Thousands(total), Thousands(deleted)}));
  } catch (...) {
  }
}

// ---- the list's data -------------------------------------------------------------

int32_t TfrmMasterResult::FileNumberOf(int32_t tag) const {
  return tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size() ? FFoundItems[static_cast<size_t>(tag)].FileNumber
                                                                    : -1;
}

int32_t TfrmMasterResult::TagOf(int32_t fileNumber) const { return FindFoundItem(FFoundItems, fileNumber); }

bool TfrmMasterResult::IsFileDeleted(int32_t fileNumber) const {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  return FAllFilesDeleted || (f && f->FileInfo.blnDeleted);
}

void TfrmMasterResult::GetData(int32_t tag, int32_t column, QString& text) const {
  text = FoundFileText(FileNumberOf(tag), column, FAllFilesDeleted);
}

int32_t TfrmMasterResult::GetImageIndex(int32_t tag) {
  try {
    const int32_t n = FileNumberOf(tag);
    TFile* f = Files ? Files->Get(n) : nullptr;
    if (!f) return -1;
    if (FAllFilesDeleted && !f->FileInfo.blnDeleted) {
      TFoundItem& item = FFoundItems[static_cast<size_t>(tag)];
      if (item.ImageIndexDeleted < 0 && SystemIconsThreaded)
        item.ImageIndexDeleted = SystemIconsThreaded->GetFileIcon(f->FileInfo.strName, true);
      return item.ImageIndexDeleted;
    }
    return f->FileInfo.IconIndex;
  } catch (...) {
    return -1;
  }
}

QImage TfrmMasterResult::GetThumbnail(int32_t tag, bool& deleted, bool& password) const {
  const int32_t n = FileNumberOf(tag);
  const TFile* f = Files ? Files->Get(n) : nullptr;
  if (!f || TFiles::IsRootDir(f->FileInfo) || f->FileInfo.blnFolder || !f->FileInfo.Thumbnail.Received) return {};
  deleted = FAllFilesDeleted || f->FileInfo.blnDeleted;
  password = f->FileInfo.Thumbnail.PasswordProtected;
  return ThumbnailImage(f->FileInfo);
}

// ---- sorting -----------------------------------------------------------------------

void TfrmMasterResult::SetSortIndex(int value) {
  if (value < -1 || value >= kColumns) return;
  if (value != FSortIndex) {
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
  FSortReverse = value < 0 ? -1 : 1;
  fvMain_->SetSortReverse(FSortReverse);
  fvMain_->SortFast(true);
  fvMain_->Update();
  (FSortReverse < 0 ? actDescending_ : actAscending_)->setChecked(true);
}

// ---- check marks -------------------------------------------------------------------

void TfrmMasterResult::CheckedChanged() {
  try {
    const std::vector<int32_t> checkedTags = fvMain_->CheckedItems();
    const std::unordered_set<int32_t> checked(checkedTags.begin(), checkedTags.end());
    for (int32_t tag : fvMain_->Items())
      if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size())
        FFoundItems[static_cast<size_t>(tag)].Checked = checked.count(tag) > 0;
  } catch (...) {
  }
  UpdateActions();
}

void TfrmMasterResult::ActSelect() {
  try {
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
  } catch (...) {
  }
  UpdateActions();
}

void TfrmMasterResult::ActSelectAll() {
  try {
    const std::vector<int32_t> shown = fvMain_->Items();
    if (fvMain_->CheckedCount() >= static_cast<int32_t>(shown.size())) return;
    for (int32_t tag : shown)
      if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size()) FFoundItems[static_cast<size_t>(tag)].Checked = true;
    fvMain_->SetCheckedItems(shown);
  } catch (...) {
  }
  UpdateActions();
}

void TfrmMasterResult::ActClearSelection() {
  try {
    if (fvMain_->CheckedCount() == 0) return;
    for (int32_t tag : fvMain_->CheckedItems())
      if (tag >= 0 && static_cast<size_t>(tag) < FFoundItems.size()) FFoundItems[static_cast<size_t>(tag)].Checked = false;
    fvMain_->SetCheckedItems({});
  } catch (...) {
  }
  UpdateActions();
}

void TfrmMasterResult::ActInvertSelection() {
  try {
    const std::vector<int32_t> shown = fvMain_->Items();
    if (shown.empty()) return;
    std::vector<int32_t> now;
    for (int32_t tag : shown) {
      if (tag < 0 || static_cast<size_t>(tag) >= FFoundItems.size()) continue;
      TFoundItem& item = FFoundItems[static_cast<size_t>(tag)];
      item.Checked = !item.Checked;
      if (item.Checked) now.push_back(tag);
    }
    fvMain_->SetCheckedItems(now);
  } catch (...) {
  }
  UpdateActions();
}

void TfrmMasterResult::UpdateActions() {
  try {
    const int32_t shown = fvMain_->Count();
    const int32_t checked = fvMain_->CheckedCount();
    const int32_t selected = fvMain_->SelCount();
    const bool canWork = !FRunning && shown > 0;
    actSelect_->setEnabled(canWork && selected > 0);
    actSelectAll_->setEnabled(canWork && checked < shown);
    actClearSelection_->setEnabled(canWork && checked > 0);
    actInvertSelection_->setEnabled(canWork);
    const int32_t first = fvMain_->FirstSelectedItem();
    actSelect_->setText(TextOf("e_Controls", selected > 0 && fvMain_->IsChecked(first) ? 25 : 24));
    miSort_->setEnabled(canWork);
    fvMain_->SetColumnClick(canWork);
    SetNextEnabled(checked > 0);
    if (!FRunning && !FFoundItems.empty())
      ChangeInfo(FormatText(TextOf("MasterResult", 6), {Thousands(checked), Thousands(shown)}));
  } catch (...) {
  }
  ApplicationProcessMessages(true);
}

// ---- chosen files ----------------------------------------------------------------

std::vector<int32_t> TfrmMasterResult::CheckedFileNumbers() const {
  std::vector<int32_t> out;
  for (int32_t tag : fvMain_->CheckedItems()) {
    const int32_t n = FileNumberOf(tag);
    if (n >= 0) out.push_back(n);
  }
  return out;
}

bool TfrmMasterResult::GetSelectedFiles(bool fillFolderStructure, PRecoveryFiles& result) {
  try {
    if (fillFolderStructure) {
      if (FSelectedFilesType != stFolderStructure) {
        const std::vector<int32_t> numbers = CheckedFileNumbers();
        FSelectedFiles.clear();
        FSelectedFilesProcessing = true;
        bool built = false;
        auto build = [&](bool withWindow) {
          built = true;
          FSelectedFiles = BuildRecoveryTree(numbers, FAllFilesDeleted, [&](size_t done, size_t total) {
            if (withWindow) SetProgressValue(static_cast<double>(done) / static_cast<double>(total));
            ApplicationProcessMessages(false);
            return FSelectedFilesProcessing;
          });
        };
        if (numbers.size() >= kTreeInProgressWindow) {
          RunWithProgress(window(), TextOf("e_General", 20), [&]() { build(true); },
                          [this]() { FSelectedFilesProcessing = false; });
        } else {
          SetAppCursor(-11);
          build(false);
          SetAppCursor(0);
        }
        // A progress window already open runs nothing: nothing is built then.
        FSelectedFilesType = built && FSelectedFilesProcessing ? stFolderStructure : stNone;
        FSelectedFilesProcessing = false;
      }
    } else if (FSelectedFilesType == stNone) {
      SetAppCursor(-11);
      FSelectedFiles = BuildRecoveryList(CheckedFileNumbers(), FAllFilesDeleted);
      SetAppCursor(0);
      FSelectedFilesType = stList;
    }
  } catch (...) {
    SetAppCursor(0);
  }
  result = &FSelectedFiles;
  return FSelectedFilesType != stNone;
}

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
  if (it == shown.end() || it == shown.begin()) return -1;
  return FileNumberOf(*(it - 1));
}

bool TfrmMasterResult::GetFilePos(int32_t fileNumber, int32_t& current, int32_t& total) const {
  const int32_t tag = TagOf(fileNumber);
  const std::vector<int32_t> shown = fvMain_->Items();
  auto it = tag < 0 ? shown.end() : std::find(shown.begin(), shown.end(), tag);
  if (it == shown.end()) return false;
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
  FFoundItems[static_cast<size_t>(tag)].Checked = value;
  fvMain_->SetChecked(tag, value);
}

bool TfrmMasterResult::GetPictureSize(int32_t fileNumber, int32_t& width, int32_t& height) const {
  const int32_t tag = TagOf(fileNumber);
  if (tag < 0) return false;
  width = FFoundItems[static_cast<size_t>(tag)].Width;
  height = FFoundItems[static_cast<size_t>(tag)].Height;
  return true;
}

// ---- narrowing ------------------------------------------------------------------------

void TfrmMasterResult::ApplyFolders(bool allFilesDeleted) {
  if (FRunning) return;
  FIsFoldered = true;
  FAllFilesDeleted = allFilesDeleted;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ResetFolders() {
  if (!FIsFoldered) return;
  FIsFoldered = false;
  FAllFilesDeleted = false;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ApplyFilter() {
  if (FRunning) return;
  FIsFiltered = true;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ResetFilter() {
  if (!FIsFiltered) return;
  FIsFiltered = false;
  ApplyFolderAndFilter();
}

void TfrmMasterResult::ApplyFolderAndFilter() {
  try {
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
      if (FIsFoldered && OnCanFileBeFoldered) shown = OnCanFileBeFoldered(item.FileNumber);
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
      if (std::find(shown.begin(), shown.end(), selected.front()) != shown.end())
        fvMain_->SetSelectedItems({selected.front()});
    }
    fvMain_->SetCheckedItems(checked);
    fvMain_->Update();
    const bool empty = fvMain_->Count() == 0;
    if (empty) {
      QString text = TextOf("MasterResult", 25);
      if (FIsFiltered) text += "\n" + TextOf("MasterResult", 26);
      else if (FIsFoldered) text += "\n" + TextOf("MasterResult", 27);
      lblEmpty_->setText(text);
    }
    fvMain_->setVisible(!empty);
    lblEmpty_->setVisible(empty);
  } catch (...) {
  }
  UpdateActions();
}
