// The window as a whole: creation, which tabs an object gets, the caption,
// the system tab, OK, Reset and Cancel. The tabs of a drive, of a RAID set and
// of a file are filled in uPropertiesDrive.cpp, uPropertiesRaid.cpp and
// uPropertiesFile.cpp.
#include "views/uProperties.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/hexviewer/ATBinHex.h"
#include "views/inner/uViewKit.h"
#include "views/uFileView.h"
#include "views/uPropertiesLayout.h"

namespace {

// Points at the dialog on the stack of ShowPropertiesWindow while that function runs, so it has to
// be null again before the function returns. While it is set, a second call opens nothing.
TfProperties* openWindow = nullptr;
// The system list's sort column and direction live as long as the program.
int32_t systemSortColumn = 0;
// Multiplies the comparison result: 1 keeps the order of CompareDrives, and -1 would turn a result
// of 1 into -1 and so reverse the list.
int32_t systemSortDirection = 1;


}  // namespace

// The hooks live in a function-local static, built on the first call, so a caller that runs during
// program start finds them ready.
TPropertiesHooks& PropertiesHooks() {
  static TPropertiesHooks hooks;
  return hooks;
}

void SetPropertiesGoToHook(std::function<bool(int64_t&, int&, int&)> hook) {
  PropertiesHooks().GoTo = std::move(hook);
}

void SetPropertiesRaidDiskHook(std::function<bool(int32_t, int64_t&, int64_t&)> hook) {
  PropertiesHooks().RaidDiskOptions = std::move(hook);
}

TfProperties* OpenPropertiesWindow() { return openWindow; }

// ---- creation -------------------------------------------------------------------

TfProperties::TfProperties(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("Properties"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(392, 520);
  // The same number as in resize above. UpdateFormWidth takes it as the smallest width, so change
  // the two together.
  FDefaultFormWidth = 392;

  auto* root = new QVBoxLayout(this);
  tcMain = new QTabWidget(this);
  root->addWidget(tcMain, 1);
  auto* buttons = new QHBoxLayout();
  btnHelp = new QPushButton(QStringLiteral("Help"), this);
  btnReset = new QPushButton(QStringLiteral("Reset"), this);
  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Enter pressed in a field triggers the default button. That is why NumberKeyFilter keeps Enter
  // in the file size editor to itself.
  btnOk->setDefault(true);
  buttons->addWidget(btnHelp);
  buttons->addWidget(btnReset);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  root->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { actOkExecute(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { actCancelExecute(); });
  connect(btnReset, &QPushButton::clicked, this, [this] { actResetExecute(); });
  connect(btnHelp, &QPushButton::clicked, this, [] {
    if (PropertiesHooks().OpenHelp) PropertiesHooks().OpenHelp(QStringLiteral("ad_properties.htm"));
  });
  // Decided once here, so the OpenHelp hook must be set before the window is created for the
  // button to show.
  btnHelp->setVisible(static_cast<bool>(PropertiesHooks().OpenHelp));

  // All pages exist from the start, whatever object is shown later; ShowTabs picks among them. The
  // parent set below makes the window delete pages that never reach the tab control, and hide
  // keeps them from being drawn over it.
  tiHardDrive = new QWidget();
  tiPhysicalDrive = new QWidget();
  tiFile = new QWidget();
  tiSystem = new QWidget();
  tiRaid = new QWidget();
  tiDetails = new QWidget();
  tiAds = new QWidget();
  for (QWidget* t : {tiHardDrive, tiPhysicalDrive, tiFile, tiSystem, tiRaid, tiDetails, tiAds})
    t->setParent(this), t->hide();
  BuildSystemTab();
  BuildHardTab();
  BuildPhysicalTab();
  BuildRaidTab();
  BuildFileTab();
  BuildDetailsTab();
  BuildAdsTab();
  // Has to come after the pages are created, because the title table is keyed by their pointers.
  ChangeLanguage();
  // Removing and adding tabs also emits currentChanged. Those signals are ignored during a fill,
  // and FillProperties updates the caption and the Reset button itself at its end.
  connect(tcMain, &QTabWidget::currentChanged, this, [this](int) {
    if (!FFilling) tcMainChange();
  });
}

TfProperties::~TfProperties() {
  if (openWindow == this) openWindow = nullptr;
  // Whatever the stream viewer read stays in the readers' caches until
  // told; nothing else will use them.
  if (Drives) Drives->Readers.ClearMemory();
  // Pages not shown in the tab control are still children of the window.
}

// A text missing from the language leaves the button with what it showed before, at first the
// English word from the constructor.
void TfProperties::ChangeLanguage() {
  const auto set = [](QPushButton* b, const QString& t) {
    if (!t.isEmpty()) b->setText(t);
  };
  set(btnOk, TextOf("e_Controls", 0));
  set(btnCancel, TextOf("e_Controls", 1));
  set(btnHelp, TextOf("e_Controls", 2));
  set(btnReset, TextOf("e_Controls", 14));
  const QString general = TextOf("s_Properties", 1);
  // Replaces the whole table, including titles that FillProperties has set for the current object.
  // Tabs already on screen keep their text until they are filled again.
  FTabTitles = {{tiHardDrive, general}, {tiPhysicalDrive, general}, {tiFile, general},
                {tiSystem, general},    {tiRaid, QStringLiteral("RAID")},
                {tiDetails, TextOf("s_Properties", 50)}, {tiAds, TextOf("s_Properties", 35)}};
  for (auto& t : FTabTitles)
    if (t.second.isEmpty()) t.second = t.first == tiDetails ? QStringLiteral("Details")
                                     : t.first == tiAds     ? QStringLiteral("Data Streams")
                                                            : QStringLiteral("General");
}

QString TfProperties::TabTitle(QWidget* tab) const {
  for (const auto& t : FTabTitles)
    if (t.first == tab) return t.second;
  return {};
}

// Only stores the request; nothing on screen changes until FillProperties runs.
void TfProperties::SetPropertiesInfo(const TPropertiesInfo& info) { FPropertiesInfo = info; }

// ---- tabs ------------------------------------------------------------------------

void TfProperties::ShowTabs(const std::vector<QWidget*>& tabs) {
  while (tcMain->count() > 0) tcMain->removeTab(0);
  // removeTab does not delete a page, so the same widgets return here on every refill, with the
  // titles FTabTitles holds at that moment.
  for (QWidget* t : tabs) tcMain->addTab(t, TabTitle(t));
  if (tcMain->count() > 0) tcMain->setCurrentIndex(0);
}

void TfProperties::AddTab(QWidget* tab) {
  // A page that is already shown keeps its place and title.
  if (tcMain->indexOf(tab) < 0) tcMain->addTab(tab, TabTitle(tab));
}

std::vector<QWidget*> TfProperties::ShownTabs() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < tcMain->count(); ++i) out.push_back(tcMain->widget(i));
  return out;
}

// The first caption given for a tab wins and later ones are dropped, until FillProperties clears
// the list.
void TfProperties::AddCaption(QWidget* tab, const QString& caption) {
  for (const auto& c : FCaptions)
    if (c.first == tab) return;
  FCaptions.emplace_back(tab, caption);
}

// A tab without a caption of its own leaves the window title as it was.
void TfProperties::UpdateCaption() {
  QWidget* active = tcMain->currentWidget();
  for (const auto& c : FCaptions)
    if (c.first == active) {
      setWindowTitle(c.second);
      FitWidthToTitle(this);
      return;
    }
}

void TfProperties::UpdateFormWidth() {
  // The window takes the width its widest tab and its longest caption need
  // once, when it is filled: resized on every tab change, it moved under
  // the pointer, and a window manager shifts a window that grows past the
  // screen's edge.
  int w = tcMain->indexOf(tiAds) >= 0 ? 700 : FDefaultFormWidth;
  // Captions of all tabs count, not just the current one. With a base of 392 and captions needing
  // 350 and 450, the window gets 450; with the streams tab the base is 700 and stays.
  for (const auto& c : FCaptions) w = std::max(w, TitleFitWidth(this, c.second));
  // A field that asks for more (the notes, wide enough for the longest path
  // they name) widens the window with it.
  w = std::max(w, minimumSizeHint().width());
  // Only the width is set, so a height chosen by the user survives a refill. The width can also
  // shrink back here.
  if (width() != w) resize(w, height());
}

void TfProperties::UpdateResetAction() {
  // Reset works on the tab in front. The system, details and streams tabs have nothing to reset,
  // and a file tab has it for poFile but not for poFileByBuffer.
  QWidget* a = tcMain->currentWidget();
  bool on = a == tiHardDrive || a == tiPhysicalDrive || a == tiRaid;
  if (a == tiFile) on = FPropertiesInfo.PropertiesObject == poFile;
  btnReset->setEnabled(on);
}

void TfProperties::tcMainChange() {
  UpdateCaption();
  UpdateResetAction();
}

void TfProperties::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QWidget* w = tcMain->currentWidget()) w->setFocus();
}

// Rebuilds the window from FPropertiesInfo: choose the tabs, set their titles, show them, then
// fill each one. ShowPropertiesWindow calls it with false, and actResetExecute with true while the
// records hold their default values. It can run repeatedly on one window.
void TfProperties::FillProperties(bool ADefault) {
  FFilling = true;
  // The edits' change signals stay quiet while the tabs are filled, and the
  // form starts unchanged, whatever ends the filling.
  const ViewKit::TAtExit filled([this] {
    FFilling = false;
    FPropertiesChanged = false;
  });
  // Needed on a refill, since AddCaption would otherwise keep the old captions.
  FCaptions.clear();
  btnReset->setVisible(false);
  const TPropertiesObject o = FPropertiesInfo.PropertiesObject;
  PDriveInfo d = FPropertiesInfo.DriveInfo;
  // Changes the title table, not the tab itself, so it is called before ShowTabs reads the table.
  // An empty text keeps the earlier title.
  const auto setTitle = [this](QWidget* tab, int text) {
    for (auto& t : FTabTitles)
      if (t.first == tab && !TextOf("s_Properties", text).isEmpty()) t.second = TextOf("s_Properties", text);
  };
  if (o == poSystem) {
    setTitle(tiSystem, 1);
    ShowTabs({tiSystem});
    FillSystem();
  } else if (o == poDrive && d) {
    bool raidEdit = false;
    const bool hasRaid = TDrives::HasRaidInfo(d, raidEdit);
    // All three must hold: the drive has RAID data, that data can be edited, and the window was
    // opened for editing. CollectEdits leaves the RAID part out otherwise.
    FRaidCanEdit = hasRaid && raidEdit && FCanEdit;
    setTitle(tiSystem, 47);
    if (TDrives::IsPhysical(d)) {
      // A physical drive is its own only entry. CollectEdits and actResetExecute use the index of
      // cmbPhysicalName as an index into this vector, so the two must keep the same order.
      FPhysicalDrives = {d};
      setTitle(tiPhysicalDrive, 1);
      ShowTabs(hasRaid ? std::vector<QWidget*>{tiPhysicalDrive, tiRaid, tiSystem}
                       : std::vector<QWidget*>{tiPhysicalDrive, tiSystem});
      FillPhysicalDrives();
      if (hasRaid) FillRaid(ADefault);
    } else {
      // The disks a volume lies on; an LVM volume is shown without them.
      FPhysicalDrives.clear();
      if (!TDrives::IsLVM(d) && Drives) {
        const int32_t self = Drives->IndexOf(d);
        for (int32_t n : Drives->GetParentPhysicalDrives(self)) {
          PDriveInfo p = Drives->Get(n);
          if (p && !TDrives::IsHidden(p)) FPhysicalDrives.push_back(p);
        }
      }
      setTitle(tiPhysicalDrive, 48);
      // Tab order for a volume: the volume itself, RAID if it has any, the disks below it if some
      // were found, and the system last.
      std::vector<QWidget*> tabs{tiHardDrive};
      if (hasRaid) tabs.push_back(tiRaid);
      if (!FPhysicalDrives.empty()) tabs.push_back(tiPhysicalDrive);
      tabs.push_back(tiSystem);
      ShowTabs(tabs);
      FillHardDrive(ADefault);
      if (hasRaid) FillRaid(ADefault);
      if (!FPhysicalDrives.empty()) FillPhysicalDrives();
    }
    FillSystem();
  } else if ((o == poFile && Files && !Files->IsWrongNumber(FPropertiesInfo.FileNumber)) ||
             o == poFileByBuffer) {
    ShowTabs({tiFile});
    FillFile(ADefault);
  } else {
    // No usable object: the empty tab list together with the Rejected result tells
    // ShowPropertiesWindow to give up without showing the dialog.
    ShowTabs({});
    setResult(QDialog::Rejected);
  }
  // Runs for every object, so a Reset also brings the list back from physical disks to volumes.
  FillSystemDrives(0);
  // indexOf gives -1 for a page that is not shown, and QTabWidget ignores that index.
  tcMain->setTabText(tcMain->indexOf(tiSystem), TabTitle(tiSystem));
  tcMain->setTabText(tcMain->indexOf(tiPhysicalDrive), TabTitle(tiPhysicalDrive));
  // The signals were muted during the fill, so this is done by hand. The width comes after the
  // pages are filled, because it depends on their captions and on the minimum size of their
  // contents.
  UpdateCaption();
  UpdateFormWidth();
  UpdateResetAction();
  // Comes after the width is settled, as that decides which labels are cut off. Labels that wrap
  // are left out.
  for (QLabel* l : findChildren<QLabel*>())
    if (!l->wordWrap() && !l->text().isEmpty()) SetHintIfTruncated(l, 0);
}

// ---- system tab ----------------------------------------------------------------------

void TfProperties::BuildSystemTab() {
  auto* g = new QGridLayout(tiSystem);
  imgSystem = new QLabel(tiSystem);
  lblSystemValue = new QLabel(tiSystem);
  lblSystemValue->setWordWrap(true);
  g->addWidget(imgSystem, 0, 0);
  g->addWidget(lblSystemValue, 0, 1);
  int row = 1;
  edSystemComputer = propsui::AddRow(g, row, TextOf("s_Properties", 27));
  edSystemUser = propsui::AddRow(g, row, TextOf("s_Properties", 28));
  auto* links = new QHBoxLayout();
  lblSystemVolumes = new QLabel(tiSystem);
  lblSystemPhysicalDrives = new QLabel(tiSystem);
  for (QLabel* l : {lblSystemVolumes, lblSystemPhysicalDrives}) {
    l->setCursor(Qt::PointingHandCursor);
    l->setStyleSheet(QStringLiteral("color: #0066cc; text-decoration: underline;"));
    // A QLabel has no clicked signal, so eventFilter turns a mouse release on these two into a
    // change of list.
    l->installEventFilter(this);
    links->addWidget(l);
  }
  links->addStretch(1);
  lblSystemVolumes->setText(TextOf("s_Properties", 31));
  lblSystemPhysicalDrives->setText(TextOf("s_Properties", 32));
  g->addLayout(links, row++, 0, 1, 2);
  lblSystemDrives = new QLabel(TextOf("s_Properties", 29), tiSystem);
  g->addWidget(lblSystemDrives, row++, 0, 1, 2);
  fvSystemDrives = new TFileView(tiSystem);
  g->addWidget(fvSystemDrives, row, 0, 1, 2);
  g->setRowStretch(row, 1);
  propsui::SetupDetailsList(fvSystemDrives, {{210, Qt::AlignLeft, TextOf("s_Properties", 33)},
                                             {100, Qt::AlignRight, TextOf("s_Properties", 22)}});
  fvSystemDrives->SetShowIcons(true);
  // The list holds only tags, and here a tag is the drive's index in Drives. The text is looked up
  // on each request, and a tag without a record leaves it untouched.
  fvSystemDrives->OnGetData = [](int32_t tag, int32_t column, bool&, QString& text) {
    const TDriveInfo* d = Drives ? Drives->Get(tag) : nullptr;
    if (!d) return;
    text = column == 0 ? Q(d->Caption) : Q(SizeToText(Drives->GetSize(d)));
  };
  fvSystemDrives->OnGetImageIndex = [](int32_t tag) {
    const TDriveInfo* d = Drives ? Drives->Get(tag) : nullptr;
    return d ? d->DriveIcon : StandardIcons.DiskDeleted;
  };
  fvSystemDrives->OnCompare = [](int32_t a, int32_t b, bool) {
    return propsui::CompareDrives(a, b, systemSortColumn) * systemSortDirection;
  };
  fvSystemDrives->OnColumnClick = [this](int32_t column) {
    // The column and direction must change before Sort, because OnCompare reads them during the
    // sort.
    propsui::ClickSortColumn(systemSortColumn, systemSortDirection, column);
    fvSystemDrives->Sort(true);
  };
}

// Without the SystemInfo hook the three strings stay empty, which clears the fields.
void TfProperties::FillSystem() {
  AddCaption(tiSystem, TextOf("s_Properties", 25));
  QString computer, user, os;
  if (PropertiesHooks().SystemInfo) PropertiesHooks().SystemInfo(computer, user, os);
  lblSystemValue->setText(os);
  edSystemComputer->setText(computer);
  edSystemUser->setText(user);
  const QImage pic = ViewKit::IconBitmap(StandardIcons.MyComputer, 48);
  if (!pic.isNull()) imgSystem->setPixmap(QPixmap::fromImage(pic));
}

// kind 0 lists volumes; any other value lists physical disks. The label above the list changes
// with it.
void TfProperties::FillSystemDrives(int kind) {
  fvSystemDrives->DeleteGroups();
  // AddItems below puts every drive into this one unnamed group, tag 0.
  fvSystemDrives->AddGroup(0, QString());
  lblSystemDrives->setText(TextOf("s_Properties", kind == 0 ? 29 : 30));
  // The list is still updated, so that rows from an earlier fill disappear.
  if (!Drives) {
    fvSystemDrives->Update();
    return;
  }
  std::vector<int32_t> tags;
  for (int32_t n = 0; n < Drives->Count(); ++n) {
    const TDriveInfo* d = Drives->Get(n);
    if (!d || TDrives::IsHidden(d) || !TDrives::IsReally(d) || d->ReceivedType == rtByUnallocatedSpace)
      continue;
    // For volumes IsVolume decides. For disks the drive must be physical and not mounted, so a
    // mounted one is missing from that list.
    if (kind == 0 ? !Drives->IsVolume(n) : (!TDrives::IsPhysical(d) || TDrives::IsMounted(d))) continue;
    // The index itself is the tag, not a position among the filtered drives: if drives 0 and 2
    // pass, the tags are 0 and 2.
    tags.push_back(n);
  }
  fvSystemDrives->AddItems(tags, 0);
  fvSystemDrives->Sort(true);
  fvSystemDrives->Update();
}

// Clicks on the two link labels are acted on and then passed on; only a key press that
// NumberKeyFilter claims is stopped here.
bool TfProperties::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == lblSystemVolumes) FillSystemDrives(0);
    if (watched == lblSystemPhysicalDrives) FillSystemDrives(1);
  }
  if (event->type() == QEvent::KeyPress && NumberKeyFilter(watched, event)) return true;
  return QDialog::eventFilter(watched, event);
}

// Returns true to swallow the key and false to let the edit have it. The cast relies on
// eventFilter passing key presses only.
bool TfProperties::NumberKeyFilter(QObject* watched, QEvent* event) {
  auto* k = static_cast<QKeyEvent*>(event);
  const bool sizeEditor = watched == edFileSizeEdit;
  if (watched != edHardFirstSector && watched != edHardSectorsCount && watched != edPhysicalSectorsCount &&
      !sizeEditor)
    return false;
  if (sizeEditor && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
    btnFileSizeClick();
    return true;
  }
  // Handled here because Escape would otherwise reach the dialog and close the whole window.
  if (sizeEditor && k->key() == Qt::Key_Escape) {
    edFileSizeEdit->hide();
    edFileSize->show();
    return true;
  }
  const QString t = k->text();
  if (t.isEmpty() || !t.at(0).isPrint()) return false;  // arrows, Backspace, Delete pass
  if ((k->modifiers() & Qt::ControlModifier) != 0) return false;  // copy, paste, select all
  if (props::IsNumberEditChar(t.at(0).unicode(), props::ThousandsSeparator())) {
    // The character still goes to the edit. The flag makes OK refuse while an analysis runs, and
    // it is handed on with the RAID edit.
    FPropertiesChanged = true;
    return false;
  }
  return true;  // any other character is swallowed
}

// ---- OK, Reset, Cancel --------------------------------------------------------------------

props::TPropertiesEdit TfProperties::CollectEdits() const {
  // Reads the controls without writing to any record. Each part is filled only when its tab is
  // shown, so a tab the object lacks contributes no edit.
  props::TPropertiesEdit e;
  e.Separator = props::ThousandsSeparator();
  const auto shown = [this](QWidget* t) { return tcMain->indexOf(t) >= 0; };
  // No selection, or an entry without data, gives nullopt, so most callers below leave the default
  // of the edit structure in place.
  const auto value = [](const QComboBox* b) -> std::optional<int64_t> {
    if (b->currentIndex() < 0) return std::nullopt;
    const QVariant v = b->currentData();
    if (!v.isValid()) return std::nullopt;
    return v.toLongLong();
  };
  if (shown(tiHardDrive) && FPropertiesInfo.DriveInfo) {
    props::TVolumeEdit v;
    // The range is tested before the cast, so a value such as -1 never becomes a TFileSystem.
    if (auto fs = value(cmbHardFileSystem); fs && *fs >= 0 && *fs < static_cast<int64_t>(FileSystemCount()))
      v.FileSystem = static_cast<TFileSystem>(*fs);
    // Sector numbers travel as typed, together with the separator set above. They are not parsed
    // here, and a refused value comes back in the result of ApplyEdits.
    v.FirstSector = edHardFirstSector->text().toStdString();
    v.SectorsCount = edHardSectorsCount->text().toStdString();
    // isHidden rather than isVisible: a control on a tab in the background is not visible either,
    // and its value would be lost.
    if (!cmbHardSectorsPerCluster->isHidden() || !edHardSectorsPerClusterReadOnly->isHidden())
      if (auto spc = value(cmbHardSectorsPerCluster)) v.SectorsPerCluster = *spc;
    if (auto bps = value(cmbHardBytesPerSector)) v.BytesPerSector = static_cast<int32_t>(*bps);
    e.Volume = FPropertiesInfo.DriveInfo;
    e.VolumeEdit = v;
  }
  if (shown(tiPhysicalDrive) && cmbPhysicalName->currentIndex() >= 0 &&
      cmbPhysicalName->currentIndex() < static_cast<int>(FPhysicalDrives.size())) {
    props::TPhysicalEdit p;
    if (auto bps = value(cmbPhysicalBytesPerSector)) p.BytesPerSector = static_cast<int32_t>(*bps);
    p.SectorsCount = edPhysicalSectorsCount->text().toStdString();
    // Only the disk selected in the combo box is edited, even when the volume lies on several.
    e.PhysicalDisk = FPhysicalDrives[static_cast<size_t>(cmbPhysicalName->currentIndex())];
    e.PhysicalEdit = p;
  }
  if (shown(tiRaid) && FRaidCanEdit && FPropertiesInfo.DriveInfo) {
    props::TRaidEdit r;
    bool any = false;
    r.RaidType = SelectedRaidType(any);
    if (auto o = value(cmbRaidBlockOrder); o && *o >= 0) r.BlockOrder = static_cast<TRaidBlockOrder>(*o);
    // No selection is passed on as -1 here, but as 0 for the disks in a group below.
    r.BlockSize = static_cast<int32_t>(value(cmbRaidBlockSize).value_or(-1));
    // A disabled control does not apply to the chosen layout, so its field keeps the default.
    if (cmbRaidDisksInGroup->isEnabled()) r.DisksInGroup = static_cast<int32_t>(value(cmbRaidDisksInGroup).value_or(0));
    if (cmbRaidParityGroupOffset->isEnabled())
      r.ParityGroupOffset = value(cmbRaidParityGroupOffset).value_or(0) == 1;
    if (sbRaidRotateParity->isEnabled()) r.RotateParity = sbRaidRotateParity->value();
    r.Disks = FRaidDisks;
    r.Changed = FPropertiesChanged;
    r.StatusShown = !laRaidStatus->isHidden();
    // With both tabs shown, the sector size chosen on the disk tab goes into the RAID edit as
    // well.
    if (shown(tiPhysicalDrive))
      if (auto bps = value(cmbPhysicalBytesPerSector)) r.PhysicalBytesPerSector = static_cast<int32_t>(*bps);
    e.RaidDrive = FPropertiesInfo.DriveInfo;
    e.RaidEdit = r;
  }
  if (shown(tiFile) && FPropertiesInfo.PropertiesObject == poFile) {
    props::TFileSizeEdit f;
    f.FileNumber = FPropertiesInfo.FileNumber;
    f.Size = edFileSizeEdit->text().toStdString();
    e.FileSize = f;
  }
  return e;
}

void TfProperties::actOkExecute() {
  // In a read-only window OK only closes, and with reject, so ShowPropertiesWindow returns false.
  if (!FCanEdit) {
    reject();
    return;
  }
  // An unchanged form may pass during an analysis; the check is for changed values only.
  if (FPropertiesChanged && AnalyseRunning) {
    ShowMessage(TextOf("s_Properties", 49), mtWarning, {mbOK});
    return;
  }
  PDriveInfo volume = tcMain->indexOf(tiHardDrive) >= 0 ? FPropertiesInfo.DriveInfo : nullptr;
  // Copied before ApplyEdits writes to the record, because the comparisons below need the old
  // values.
  const TFileSystem systemBefore = volume ? volume->FileSystem : fsUnknown;
  const int64_t firstBefore = volume ? volume->FirstSector : 0, lengthBefore = volume ? volume->SectorsCount : 0;
  const props::TEditResult res = props::ApplyEdits(CollectEdits(), Files ? &Files->List : nullptr);
  // Runs only when the volume's file system, start or length really changed. Moving the first
  // sector from 2048 to 4096 is enough; the caption below follows the file system alone.
  if (res.Ok() && volume && Drives &&
      (volume->FileSystem != systemBefore || volume->FirstSector != firstBefore ||
       volume->SectorsCount != lengthBefore))
    Drives->FitToVolumeHeader(Drives->IndexOf(volume));
  // The caption follows the file system the user chose.
  if (res.Ok() && volume && volume->FileSystem != systemBefore && Drives)
    Drives->UpdateCaptionForFileSystem(Drives->IndexOf(volume));
  if (!res.Ok()) {
    // Nothing was written: the user corrects the value and tries again.
    const int text = res.Error == props::TEditError::BlockSize   ? 1
                     : res.Error == props::TEditError::RaidMembers ? 2
                                                                   : 0;
    // FormatText puts the refused value into the message. The window stays open, since accept is
    // not reached.
    FLastRefusal = FormatText(TextOf("s_PropertiesCheck", text), {Q(res.Value)});
    ShowMessage(FLastRefusal, mtWarning, {mbOK});
    return;
  }
  accept();
}

void TfProperties::actCancelExecute() { reject(); }

void TfProperties::actResetExecute() {
  // Refused even for an unchanged form, unlike OK, because the steps below briefly write default
  // values into the records.
  if (AnalyseRunning) {
    ShowMessage(TextOf("s_Properties", 49), mtWarning, {mbOK});
    return;
  }
  const auto shown = [this](QWidget* t) { return tcMain->indexOf(t) >= 0; };
  PDriveInfo volume = shown(tiHardDrive) ? FPropertiesInfo.DriveInfo : nullptr;
  PDriveInfo disk = nullptr;
  if (shown(tiPhysicalDrive) && cmbPhysicalName->currentIndex() >= 0 &&
      cmbPhysicalName->currentIndex() < static_cast<int>(FPhysicalDrives.size()))
    disk = FPhysicalDrives[static_cast<size_t>(cmbPhysicalName->currentIndex())];
  props::TVolumeSnapshot volumeKept;
  int32_t diskBps = 0;
  int64_t diskSectors = 0;
  // The tabs fill from the records: the defaults go in for the refill and
  // the user's values come back at once, so only OK changes a record.
  if (volume) {
    // The copy must be taken before the defaults overwrite the record.
    volumeKept = props::TakeVolume(*volume);
    props::PutVolumeDefaults(*volume);
  }
  if (disk) {
    // These two fields are put back by hand after the refill. Whatever else PutPhysicalDefaults
    // may come to change has to be saved and restored here too.
    diskBps = disk->BytesPerSector;
    diskSectors = disk->SectorsCount;
    props::PutPhysicalDefaults(*disk);
  }
  if (shown(tiFile) && FPropertiesInfo.PropertiesObject == poFile) {
    edFileSizeEdit->hide();
    edFileSize->show();
    if (TFile* f = GetFile()) {
      edFileSizeEdit->setText(Q(FormatNumber(f->FileInfo.DefaultSize)));
      edFileSize->setText(Q(SizeToTextWithBytes(f->FileInfo.DefaultSize)));
    }
  }
  // The refill returns to the first tab, so the current index is remembered. Restoring it happens
  // after FFilling is cleared, so tcMainChange then updates the caption and the Reset button.
  const int active = tcMain->currentIndex();
  setUpdatesEnabled(false);
  FillProperties(true);
  if (active >= 0 && active < tcMain->count()) tcMain->setCurrentIndex(active);
  setUpdatesEnabled(true);
  // From here the fields show defaults while the record has its former values. If the first sector
  // is 4096 and its default 2048, the edit reads 2048 and the record 4096 until OK.
  if (volume) props::RestoreVolume(*volume, volumeKept);
  if (disk) {
    disk->BytesPerSector = diskBps;
    disk->SectorsCount = diskSectors;
  }
}

// ---- the launcher -----------------------------------------------------------------------------

bool ShowPropertiesWindow(const TPropertiesInfo& AInfo, bool ACanEdit, QWidget* owner) {
  if (openWindow) return false;
  TfProperties w(owner ? owner : QApplication::activeWindow());
  openWindow = &w;
  w.SetPropertiesInfo(AInfo);
  w.SetCanEdit(ACanEdit);
  w.FillProperties(false);
  // A new QDialog already has the result Rejected, so it is the empty tab list that tells a failed
  // fill from a good one.
  if (w.result() == QDialog::Rejected && w.ShownTabs().empty()) {
    openWindow = nullptr;
    return false;
  }
  if (PropertiesHooks().OnShown) {
    // Queued, so the hook runs from the event loop that exec starts and not before it. With the
    // window as context, the call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(
        &w, [&w] { PropertiesHooks().OnShown(&w); }, Qt::QueuedConnection);
  }
  // Blocks until the dialog closes, which keeps the stack object alive for everything that uses
  // openWindow.
  const int rc = w.exec();
  openWindow = nullptr;
  return rc == QDialog::Accepted;
}
