#include "shell/uMasterChooseDrive.h"

#include <optional>

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QVBoxLayout>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uFolders.h"
#include "engine/e_uGeneral.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "preview/uSystemIcons.h"
#include "views/inner/uDetailView.h"
#include "views/uFileView.h"

// engine/uFunctionsUser.h cannot sit beside kit/uSettings.h (each names
// a settings-file routine of its own); these two are all the page needs.
std::string SizeToText(int64_t size, int mode);
int CompareNatural(const std::string& a, const std::string& b);

namespace {


// The device a drive is read from, as the system names it (sdb, sdb1,
// mmcblk0p1); empty for an image file or a drive the program made up.
QString DeviceName(const TDriveInfo& d) {
  if (!General) return {};
  const QString path = Q(General->DeviceMap.PathOf(d.Drive));
  return path.startsWith(QStringLiteral("/dev/")) ? QFileInfo(path).fileName() : QString();
}

// The disk map's view item came last: it keeps the last slot, so the older
// slots keep their numbers.
constexpr int kSlots = 20;

// Rank of a drive in the list: local volumes first, then removable ones,
// disks and composites, found partitions, mounted images.
int Rank(const TDrives& drives, int32_t n) {
  if (drives.IsFound(n)) return 2;
  if (drives.IsMounted(n)) return 1;
  if (drives.IsVolume(n)) return drives.IsRemovable(n) ? 4 : 5;
  return 3;
}

}  // namespace

TfrmMasterChooseDrive::TfrmMasterChooseDrive(QWidget* parent) : TWizardPage(parent) {
  setObjectName("frmMasterChooseDrive");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  fvMain_ = new TFileView(this);
  fvMain_->SetMultiselect(false);
  fvMain_->SetShowGroups(true);
  fvMain_->SetShowEmptyGroups(false);
  fvMain_->SetViewStyle(vsDetails);
  v->addWidget(fvMain_, 1);

  auto* strip = new QFrame(this);
  strip->setObjectName("cardReaderStrip");
  strip->setFixedHeight(64);
  strip->setStyleSheet("#cardReaderStrip { border: 1px solid #C3CAD5; }");
  auto* h = new QHBoxLayout(strip);
  auto* help = new QLabel(strip);
  help->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  lblCardReader_ = new QLabel(strip);
  lblCardReader_->setWordWrap(true);
  lblCardReader_->setStyleSheet("border: none;");
  // The note promises a button that looks for drives again (a card put in
  // while the program runs); the maker's help page it could also link to
  // has no address here.
  btnRefresh_ = new QPushButton(QStringLiteral("Refresh drives"), strip);
  btnRefresh_->setIcon(QIcon::fromTheme(QStringLiteral("view-refresh")));
  connect(btnRefresh_, &QPushButton::clicked, this, [this]() { RefreshItems(); });
  h->addWidget(help);
  h->addWidget(lblCardReader_, 1);
  h->addWidget(btnRefresh_);
  v->addWidget(strip);

  pmMain_ = new QMenu(this);
  for (int i = 0; i < kSlots; ++i) {
    auto* placeholder = new QAction(this);
    placeholder->setVisible(false);
    slots_.push_back(placeholder);
  }
  auto add = [&](QMenu* m, int slot) { m->addAction(slots_[static_cast<size_t>(slot)]); };
  add(pmMain_, 0);
  add(pmMain_, 1);
  pmMain_->addSeparator();
  add(pmMain_, 2);
  add(pmMain_, 3);
  pmMain_->addSeparator();
  add(pmMain_, 4);
  add(pmMain_, 5);
  add(pmMain_, 6);
  pmMain_->addSeparator();
  miView_ = pmMain_->addMenu(QString());
  add(miView_, 19);
  for (int s = 8; s <= 11; ++s) add(miView_, s);
  miSort_ = pmMain_->addMenu(QString());
  for (int s = 12; s <= 16; ++s) add(miSort_, s);
  miSort_->addSeparator();
  add(miSort_, 17);
  add(miSort_, 18);
  pmMain_->addSeparator();
  add(pmMain_, 7);
  fvMain_->SetPopupMenu(pmMain_);

  tmrSelectCurrentDrive_ = new QTimer(this);
  tmrSelectCurrentDrive_->setSingleShot(true);
  tmrSelectCurrentDrive_->setInterval(1);
  connect(tmrSelectCurrentDrive_, &QTimer::timeout, this, [this]() {
    if (Drives) SelectDrive(Drives->Current);
  });

  fvMain_->OnGetData = [this](int32_t tag, int32_t column, bool& bold, QString& text) {
    GetData(tag, column, bold, text);
  };
  fvMain_->OnGetImageIndex = [this](int32_t tag) { return GetImageIndex(tag); };
  // Every rebuild numbers the entries anew; a press aimed at a row drawn
  // before one finds its entry by what it is.
  fvMain_->SetOnGetItemKey([this](int32_t tag) { return KeyOf(tag); });
  fvMain_->OnGetInfo = [this](int32_t tag, QString& l2, QString& l3, float& f) { GetInfo(tag, l2, l3, f); };
  fvMain_->OnCompare = [this](int32_t a, int32_t b, bool) { return Compare(a, b); };
  fvMain_->OnColumnClick = [this](int32_t column) { SetSortIndex(column); };
  fvMain_->OnColumnResized = [](int32_t column, float width) {
    if (column >= 0 && column < static_cast<int32_t>(Settings.DrivesColumns.size()))
      Settings.DrivesColumns[static_cast<size_t>(column)] = width;
  };
  fvMain_->OnSelChanged = [this](QObject*) {
    if (!restoring_) KeepChoice();
    if (!updating_ && OnDriveChanged) OnDriveChanged();
  };
  fvMain_->OnDblClick = [this](QObject*) {
    if (GetIsSelected()) NextClick();
  };
  fvMain_->OnKeyDown = [this](QObject*, int& key, const QString& text, Qt::KeyboardModifiers) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && GetIsSelected()) {
      key = 0;
      NextClick();
    } else if (text == QStringLiteral(".") && !fvMain_->TypingAhead()) {
      QAction* close = slots_[6];
      if (close && close->parent() != this && close->isEnabled()) close->trigger();
    }
  };

  const auto& widths = Settings.DrivesColumns;
  fvMain_->AddColumn(static_cast<float>(widths[0]), Qt::AlignLeft, QString());
  fvMain_->AddColumn(static_cast<float>(widths[1]), Qt::AlignLeft, QString());
  fvMain_->AddColumn(static_cast<float>(widths[2]), Qt::AlignRight, QString());
  fvMain_->AddColumn(static_cast<float>(widths[3]), Qt::AlignRight, QString());
  fvMain_->AddColumn(static_cast<float>(widths[4]), Qt::AlignLeft, QString());
}

void TfrmMasterChooseDrive::SetMenuItem(int slot, QAction* action) {
  if (slot < 0 || slot >= kSlots || !action) return;
  QAction* old = slots_[static_cast<size_t>(slot)];
  for (QMenu* m : {pmMain_, miView_, miSort_})
    if (m->actions().contains(old)) {
      m->insertAction(old, action);
      m->removeAction(old);
    }
  slots_[static_cast<size_t>(slot)] = action;
}

// ---- filling ----------------------------------------------------------------------

void TfrmMasterChooseDrive::PrepareInfo() {
  FillDriveGroups([this]() { fvMain_->DeleteGroups(); },
                  [this](int id, const QString& caption) { fvMain_->AddGroup(id, caption); },
                  [this](int id, const QString& caption) { fvMain_->AddDiskGroup(id, caption); });
  const int style = Settings.DrivesViewStyle;
  fvMain_->SetViewStyle(style >= vsDisks && style <= vsTiles ? static_cast<TViewStyle>(style) : vsDetails);
  fvMain_->SetSortIndex(Settings.DrivesSortIndex);
  fvMain_->SetSortReverse(Settings.DrivesSortReverse);
  {
    const QScopedValueRollback<bool> updating(updating_, true);
    ChangeLanguage();
    UpdateItems();
  }
  if (OnViewStyleChanged) OnViewStyleChanged(fvMain_->ViewStyle());
  if (OnSortChanged) OnSortChanged(Settings.DrivesSortIndex, Settings.DrivesSortReverse);
  tmrSelectCurrentDrive_->start();
}

void TfrmMasterChooseDrive::ChangeLanguage() {
  miView_->setTitle(TextOf("Main", 14));
  miSort_->setTitle(TextOf("Main", 20));
  fvMain_->RenameColumn(0, TextOf("e_Files", 11));
  fvMain_->RenameColumn(1, TextOf("e_Files", 12));
  fvMain_->RenameColumn(2, TextOf("e_Files", 13));
  fvMain_->RenameColumn(3, TextOf("e_Drives", 28));
  fvMain_->RenameColumn(4, TextOf("e_Drives", 29));
  lblCardReader_->setText(FormatText(TextOf("MasterCardReader", 0), {QStringLiteral("Quenmark")}) + " " +
                          FormatText(TextOf("MasterCardReader", 1), {"\u201C" + TextOf("MasterCardReader", 2) + "\u201D"}));
  btnRefresh_->setText(TextOf("MasterCardReader", 2));
  // The group headings are drawn from the captions the view keeps, so a
  // language switch renews them here; the drive list is left as it stands.
  std::vector<int32_t> tags;
  for (const auto& g : fvMain_->Groups()) tags.push_back(g.Tag);
  for (int32_t tag : tags) fvMain_->RenameGroup(tag, DriveGroupCaption(tag));
  tags.clear();
  for (const auto& g : fvMain_->DiskGroups()) tags.push_back(g.Tag);
  for (int32_t tag : tags) fvMain_->RenameDiskGroup(tag, DriveGroupCaption(tag));
}

void TfrmMasterChooseDrive::FillItems() {
  // The user's special folders (Desktop, Documents, Pictures, ...) head the
  // list as a group of their own once the volume that holds them is listed;
  // a folder listed already is not added twice.
  if (Folders && CustomFolders == &Folders->CustomFolders) Folders->AddCustomFolders();
  fvMain_->ClearItems();
  items_.clear();
  if (CustomFolders) {
    for (size_t i = 0; i < CustomFolders->size(); ++i) {
      TAnalyseChosenObject o;
      o.aType = actCustomFolder;
      o.CustomFolderNumber = static_cast<int32_t>(i);
      const int32_t fileIndex = (*CustomFolders)[i].FileIndex;
      const TFile* f = Files && !Files->IsWrongNumber(fileIndex) ? &Files->List[static_cast<size_t>(fileIndex)]
                                                                 : nullptr;
      o.DriveNumber = f ? f->FileInfo.aDriveNumber : 0;
      items_.push_back(o);
      fvMain_->AddItem(static_cast<int32_t>(items_.size() - 1), 3);
    }
  }
  if (Drives)
    for (int32_t n = 0; n < Drives->Count(); ++n) {
      if (Drives->IsSubDrive(n) || Drives->IsHidden(n)) continue;
      TAnalyseChosenObject o;
      o.aType = actDrive;
      o.DriveNumber = n;
      items_.push_back(o);
      fvMain_->AddItem(static_cast<int32_t>(items_.size() - 1), Drives->GetViewGroup(n));
    }
  FillDiskMap();
}

void TfrmMasterChooseDrive::FillDiskMap() {
  if (!Drives) return;
  // The map shows each disk of the list as a bar holding its volumes that
  // the list shows too; a drive's tag is its row in the list.
  std::vector<int32_t> tagOf(static_cast<size_t>(std::max(Drives->Count(), 0)), -1);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].aType == actDrive && items_[i].DriveNumber >= 0 && items_[i].DriveNumber < Drives->Count())
      tagOf[static_cast<size_t>(items_[i].DriveNumber)] = static_cast<int32_t>(i);
  std::vector<bool> onADisk(tagOf.size(), false);
  for (int32_t n = 0; n < Drives->Count(); ++n)
    if (const TDriveInfo* d = Drives->Get(n); d && Drives->IsPhysical(n))
      for (int32_t v : d->Volumes)
        if (v >= 0 && v < Drives->Count()) onADisk[static_cast<size_t>(v)] = true;
  for (int32_t n = 0; n < Drives->Count(); ++n) {
    const TDriveInfo* d = Drives->Get(n);
    const int32_t tag = tagOf[static_cast<size_t>(n)];
    if (!d || tag < 0) continue;
    // An image that holds a bare volume (no partition table) is a disk of
    // its own on the map, the volume filling its bar.
    if (!Drives->IsPhysical(n)) {
      if (Drives->IsMounted(n) && !onADisk[static_cast<size_t>(n)]) {
        fvMain_->AddDiskItem(tag, n, QString::fromStdString(d->Caption), Drives->GetViewGroup(n));
        fvMain_->AddDiskVolume(tag, tag, n);
      }
      continue;
    }
    fvMain_->AddDiskItem(tag, n, QString::fromStdString(d->Caption), Drives->GetViewGroup(n));
    for (int32_t v : d->Volumes)
      if (v >= 0 && v < Drives->Count() && tagOf[static_cast<size_t>(v)] >= 0)
        fvMain_->AddDiskVolume(tagOf[static_cast<size_t>(v)], tag, v);
  }
}

uint64_t TfrmMasterChooseDrive::KeyOf(int32_t tag) const {
  // The registry's record identity for a drive; the folder's place for a
  // custom folder, in a range no record number reaches.
  constexpr uint64_t kFolder = uint64_t{1} << 63;
  if (tag < 0 || tag >= static_cast<int32_t>(items_.size())) return ~uint64_t{0};
  const TAnalyseChosenObject& o = items_[static_cast<size_t>(tag)];
  if (o.aType == actCustomFolder) return kFolder | static_cast<uint32_t>(o.CustomFolderNumber);
  const TDriveInfo* d = Drives ? Drives->Get(o.DriveNumber) : nullptr;
  return d ? d->Id : ~uint64_t{0};
}

void TfrmMasterChooseDrive::KeepChoice() {
  keptDrive_.reset();
  keptFolder_ = -1;
  if (!GetIsSelected()) return;
  const TAnalyseChosenObject o = GetChosenObject();
  if (o.aType == actCustomFolder) keptFolder_ = o.CustomFolderNumber;
  else if (const TDriveInfo* d = Drives ? Drives->Get(o.DriveNumber) : nullptr) keptDrive_ = *d;
}

void TfrmMasterChooseDrive::ChooseKeptEntry() {
  // A tag carried over a rebuild would name whatever entry took the place:
  // a drive that went leaves nothing chosen, never its successor.
  fvMain_->ClearSelection();
  if (keptFolder_ >= 0) {
    SelectCustomFolder(keptFolder_);
  } else if (keptDrive_ && Drives) {
    for (int32_t n = 0; n < Drives->Count(); ++n)
      if (const TDriveInfo* d = Drives->Get(n); d && Drives->Same(*d, *keptDrive_)) {
        SelectDrive(n);
        break;
      }
  }
}

void TfrmMasterChooseDrive::UpdateItems() {
  {
    setUpdatesEnabled(false);
    const auto drawAgain = qScopeGuard([this] { setUpdatesEnabled(true); });
    const QScopedValueRollback<bool> restoring(restoring_, true);
    FillItems();
    fvMain_->Sort(false);
    ChooseKeptEntry();
  }
  KeepChoice();
  if (OnDriveChanged) OnDriveChanged();
}

void TfrmMasterChooseDrive::RefreshItems() {
  SetAppCursor(-11);
  const auto cursorBack = qScopeGuard([] { SetAppCursor(0); });
  // The scroll place goes back where it was: the user reads on while the
  // list is merged.
  QAbstractScrollArea* view = fvMain_->CurrentView();
  const int scrollY = view ? view->verticalScrollBar()->value() : 0;
  const int scrollX = view ? view->horizontalScrollBar()->value() : 0;
  // The probe of the devices takes a while and lets the window's events
  // through: a click on the list meanwhile is the user's choice, kept like
  // any other, and the merge below chooses it again. (The list's own
  // rebuilds in between keep it in step with the registry.)
  if (Drives) Drives->DeviceInserted();
  {
    setUpdatesEnabled(false);
    const auto drawAgain = qScopeGuard([this] { setUpdatesEnabled(true); });
    const QScopedValueRollback<bool> restoring(restoring_, true);
    FillItems();
    fvMain_->Sort(false);
    ChooseKeptEntry();
    if (view && view == fvMain_->CurrentView()) {
      view->verticalScrollBar()->setValue(scrollY);
      view->horizontalScrollBar()->setValue(scrollX);
    }
  }
  KeepChoice();
  if (OnDriveChanged) OnDriveChanged();
}

void TfrmMasterChooseDrive::DriveAdded(int32_t number) {
  if (!Drives || Drives->IsWrongNumber(number) || Drives->IsHidden(number) || updating_) return;
  UpdateItems();
}

void TfrmMasterChooseDrive::DriveDeleted(int32_t) { UpdateItems(); }

void TfrmMasterChooseDrive::SelectEntry(const std::function<bool(const TAnalyseChosenObject&)>& match) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (match(items_[i])) {
      fvMain_->SetSelectedItems({static_cast<int32_t>(i)});
      return;
    }
}

void TfrmMasterChooseDrive::SelectDrive(int32_t driveNumber) {
  if (Drives && Drives->IsSubDrive(driveNumber)) driveNumber = Drives->GetParentDriveForSubDrive(driveNumber);
  SelectEntry([&](const TAnalyseChosenObject& o) { return o.aType == actDrive && o.DriveNumber == driveNumber; });
}

void TfrmMasterChooseDrive::SelectCustomFolder(int32_t customFolderNumber) {
  SelectEntry([&](const TAnalyseChosenObject& o) {
    return o.aType == actCustomFolder && o.CustomFolderNumber == customFolderNumber;
  });
}

TAnalyseChosenObject TfrmMasterChooseDrive::GetChosenObject() const {
  TAnalyseChosenObject none;
  none.aType = actDrive;
  none.DriveNumber = -1;
  none.CustomFolderNumber = 0;
  const int32_t tag = fvMain_->FirstSelectedItem();
  if (tag < 0 || tag >= static_cast<int32_t>(items_.size())) return none;
  return items_[static_cast<size_t>(tag)];
}

bool TfrmMasterChooseDrive::GetIsSelected() const { return fvMain_->SelCount() > 0; }

// ---- view and sort ------------------------------------------------------------------

void TfrmMasterChooseDrive::SetViewStyle(TViewStyle value) {
  Settings.DrivesViewStyle = value;
  fvMain_->SetViewStyle(value);
  if (OnViewStyleChanged) OnViewStyleChanged(value);
}

void TfrmMasterChooseDrive::SetSortIndex(int32_t value) {
  if (value == Settings.DrivesSortIndex) {
    SetSortReverse(-Settings.DrivesSortReverse);
    return;
  }
  Settings.DrivesSortIndex = value;
  fvMain_->SetSortIndex(value);
  SetSortReverse(1);
}

void TfrmMasterChooseDrive::SetSortReverse(int32_t value) {
  Settings.DrivesSortReverse = value < 0 ? -1 : 1;
  if (OnSortChanged) OnSortChanged(Settings.DrivesSortIndex, Settings.DrivesSortReverse);
  fvMain_->SetSortReverse(Settings.DrivesSortReverse);
  fvMain_->Sort(true);
}

void TfrmMasterChooseDrive::RefreshIcons() { fvMain_->RefreshNeeded(); }

void TfrmMasterChooseDrive::SetFocusToFileView() { fvMain_->SetFocus(); }

const TCustomFolder* TfrmMasterChooseDrive::Folder(int32_t number) const {
  if (!CustomFolders || number < 0 || number >= static_cast<int32_t>(CustomFolders->size())) return nullptr;
  return &(*CustomFolders)[static_cast<size_t>(number)];
}

int32_t TfrmMasterChooseDrive::Compare(int32_t tagA, int32_t tagB) const {
  if (tagA < 0 || tagB < 0 || tagA >= static_cast<int32_t>(items_.size()) ||
      tagB >= static_cast<int32_t>(items_.size()))
    return 0;
  const TAnalyseChosenObject& a = items_[static_cast<size_t>(tagA)];
  const TAnalyseChosenObject& b = items_[static_cast<size_t>(tagB)];
  if (a.aType != b.aType) return 0;
  if (a.aType == actCustomFolder) {
    const TCustomFolder* fa = Folder(a.CustomFolderNumber);
    const TCustomFolder* fb = Folder(b.CustomFolderNumber);
    if (!fa || !fb) return 0;
    return CompareNatural(fa->Caption, fb->Caption) * Settings.DrivesSortReverse;
  }
  return CompareDrives(a.DriveNumber, b.DriveNumber) * Settings.DrivesSortReverse;
}

int32_t TfrmMasterChooseDrive::CompareDrives(int32_t a, int32_t b) const {
  if (!Drives) return 0;
  const TDriveInfo* da = Drives->Get(a);
  const TDriveInfo* db = Drives->Get(b);
  if (!da || !db) return 0;
  int32_t r = Rank(*Drives, b) - Rank(*Drives, a);
  if (r == 0) {
    switch (Settings.DrivesSortIndex) {
      case 1: r = CompareNatural(Drives->GetDriveTypeCaption(da), Drives->GetDriveTypeCaption(db)); break;
      case 2: {
        const int64_t sa = Drives->GetSize(da), sb = Drives->GetSize(db);
        r = sa > sb ? 1 : sa < sb ? -1 : 0;
        break;
      }
      case 3: r = da->aFreeSize > db->aFreeSize ? 1 : da->aFreeSize < db->aFreeSize ? -1 : 0; break;
      case 4:
        r = Q(TDrives::GetSystemNameBySystem(da, true))
                .toLower()
                .localeAwareCompare(Q(TDrives::GetSystemNameBySystem(db, true)).toLower());
        r = r > 0 ? 1 : r < 0 ? -1 : 0;
        break;
      default: break;
    }
  }
  if (r == 0) {
    if (Drives->IsVolume(a) && (!da->DriveLetter.empty() || !db->DriveLetter.empty())) {
      // Volumes with a letter come before those without; letters in order.
      if (da->DriveLetter.empty()) r = 1;
      else if (db->DriveLetter.empty()) r = -1;
      else r = QString::compare(Q(da->DriveLetter), Q(db->DriveLetter), Qt::CaseInsensitive);
      r = r > 0 ? 1 : r < 0 ? -1 : 0;
    } else {
      r = CompareNatural(da->Caption, db->Caption);
    }
  }
  if (r == 0) r = a - b;
  return r;
}

// ---- what the view shows ---------------------------------------------------------

void TfrmMasterChooseDrive::GetData(int32_t tag, int32_t column, bool&, QString& text) const {
  if (tag < 0 || tag >= static_cast<int32_t>(items_.size())) return;
  const TAnalyseChosenObject& o = items_[static_cast<size_t>(tag)];
  if (o.aType == actCustomFolder) {
    const TCustomFolder* f = Folder(o.CustomFolderNumber);
    if (!f) return;
    if (column == 0) text = Q(f->Caption);
    else if (column == 1) text = TextOf("e_General", 6);
    return;
  }
  if (!Drives) return;
  const TDriveInfo* d = Drives->Get(o.DriveNumber);
  if (!d) return;
  switch (column) {
    case 0: text = CaptionOf(*d); break;
    case 1: text = TypeCaptionOf(o.DriveNumber, *d); break;
    case 2: {
      const int64_t size = Drives->GetSize(d);
      if (size > 0) text = Q(SizeToText(size, 0));
      break;
    }
    case 3:
      if (Drives->IsVolume(o.DriveNumber) && d->aFreeSize >= 0) text = Q(SizeToText(d->aFreeSize, 0));
      break;
    case 4:
      // Nothing was read from a disk the program may not open: "RAW" or
      // a partition style there would be a guess. The type column says
      // what it needs instead.
      if (Drives->NeedsFullDiskAccess(o.DriveNumber)) break;
      text = Drives->IsPhysical(o.DriveNumber) ? Q(Drives->GetPhysicalPartitionStyle(d))
                                               : Q(TDrives::GetSystemNameBySystem(d, false));
      break;
    default: break;
  }
}

QString TfrmMasterChooseDrive::CaptionOf(const TDriveInfo& d) const { return DriveCaptionWithDevice(d); }

QString TfrmMasterChooseDrive::TypeCaptionOf(int32_t n, const TDriveInfo& d) const {
  QString type = Q(Drives->GetDriveTypeCaption(&d));
  if (Drives->NeedsFullDiskAccess(n)) type += QStringLiteral(", ") + TextOf("MasterChooseDrive", 3);
  // Kept only for the found files still listed from it.
  if (d.DeviceGone) type += QStringLiteral(", ") + TextOf("MasterChooseDrive", 5);
  return type;
}

QString TfrmMasterChooseDrive::NeedsAccessMessage(int32_t n) const {
  const TDriveInfo* d = Drives ? Drives->Get(n) : nullptr;
  if (!d) return {};
  QString device = General ? Q(General->DeviceMap.PathOf(d->Drive)) : QString();
  if (device.isEmpty()) device = Q(d->Caption);
  return FormatText(TextOf("MasterChooseDrive", 4), {device});
}

namespace {

// The picture of a drive's kind from the icon theme: an image file, an
// optical disc, a memory card, a USB drive, another removable drive, or a
// hard disk, told apart by the device the drive is read from.
QStringList DriveIconNames(const TDrives& drives, int32_t n, const TDriveInfo& d) {
  if (d.DriveTypes.Has(dtMounted) || drives.IsMounted(n))
    return {QStringLiteral("application-x-raw-disk-image"), QStringLiteral("media-optical")};
  QString device = DeviceName(d);
  // A partition's kind is its disk's: sdb1 -> sdb, mmcblk0p1 -> mmcblk0.
  if (device.startsWith(QStringLiteral("sr"))) return {QStringLiteral("drive-optical"), QStringLiteral("media-optical")};
  if (device.startsWith(QStringLiteral("mmcblk")))
    return {QStringLiteral("media-flash"), QStringLiteral("media-removable")};
  if (d.DriveTypes.Has(dtRemovable)) {
    while (!device.isEmpty() && device.back().isDigit()) device.chop(1);
    const QString sys = QFileInfo(QStringLiteral("/sys/block/") + device).canonicalFilePath();
    if (!device.isEmpty() && sys.contains(QStringLiteral("/usb")))
      return {QStringLiteral("drive-removable-media-usb"), QStringLiteral("drive-removable-media")};
    return {QStringLiteral("drive-removable-media")};
  }
  return {QStringLiteral("drive-harddisk")};
}

}  // namespace

int32_t TfrmMasterChooseDrive::GetImageIndex(int32_t tag) const {
  if (tag < 0 || tag >= static_cast<int32_t>(items_.size())) return -1;
  const TAnalyseChosenObject& o = items_[static_cast<size_t>(tag)];
  if (o.aType == actCustomFolder) {
    const TCustomFolder* f = Folder(o.CustomFolderNumber);
    return f ? f->IconIndex : -1;
  }
  const TDriveInfo* d = Drives ? Drives->Get(o.DriveNumber) : nullptr;
  if (!d) return -1;
  if (SystemIconsThreaded) return SystemIconsThreaded->GetThemeIcon(DriveIconNames(*Drives, o.DriveNumber, *d));
  return d->DriveIcon;
}

void TfrmMasterChooseDrive::GetInfo(int32_t tag, QString& line2, QString& line3, float& fraction) const {
  if (tag < 0 || tag >= static_cast<int32_t>(items_.size())) return;
  const TAnalyseChosenObject& o = items_[static_cast<size_t>(tag)];
  if (o.aType == actCustomFolder) {
    line2 = TextOf("e_General", 6);
    return;
  }
  const TDriveInfo* d = Drives ? Drives->Get(o.DriveNumber) : nullptr;
  if (!d) return;
  const int64_t size = Drives->GetSize(d);
  line2 = TypeCaptionOf(o.DriveNumber, *d);
  if (size > 0) line3 = Q(SizeToText(size, 0));
  if (Drives->IsVolume(o.DriveNumber) && d->aFreeSize >= 0 && size > 0)
    fraction = static_cast<float>(static_cast<double>(d->aFreeSize) / static_cast<double>(size));
}
