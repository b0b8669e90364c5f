// The RAID tab of the properties window: the geometry of a RAID set or of the
// striped segments of a Storage Spaces or LVM volume, and the member order.
#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>

#include "engine/e_uDrives.h"
#include "kit/uUIHelpers.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "raid/e_uRaid.h"
#include "views/uFileView.h"
#include "views/uProperties.h"
#include "views/uPropertiesLayout.h"
#include "views/inner/uViewKit.h"

namespace {


// Loads the geometry of a drive into editors with read-only twins, offers only what the chosen
// level allows, and lets the user change and reorder the members. FillRaid sets the level first,
// because the other boxes are built from SelectedRaidType. Box items carry their value as 64-bit
// data, with -1 for entries that stand for no value. FFilling marks changes made by the code, so
// that only the user's set FPropertiesChanged. Members live in FRaidDisks, whose order is the row
// order, and row tags index it.
void AddItem(QComboBox* box, const QString& text, int64_t value) {
  box->addItem(text, QVariant::fromValue<qlonglong>(value));
}

// A value that is not offered leaves the current choice alone, so callers set a default index
// first: with 65536 and 131072 offered, 4096 keeps the default. The value is wrapped in the same
// type as in AddItem so that findData can match it.
void SelectValue(QComboBox* box, int64_t value) {
  const int i = box->findData(QVariant::fromValue<qlonglong>(value));
  if (i >= 0) box->setCurrentIndex(i);
}

}  // namespace

// Each geometry row holds an editor and its read-only twin in one cell, and FillRaid shows one of
// the two. The signals are connected last, so setting up the widgets does not run the handlers.
void TfProperties::BuildRaidTab() {
  auto* g = new QGridLayout(tiRaid);
  int row = 0;
  cmbRaidType = new QComboBox();
  edRaidType = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 17), {cmbRaidType, edRaidType});
  cmbRaidBlockOrder = new QComboBox();
  edRaidBlockOrder = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 18), {cmbRaidBlockOrder, edRaidBlockOrder});
  cmbRaidBlockSize = new QComboBox();
  edRaidBlockSize = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 19), {cmbRaidBlockSize, edRaidBlockSize});
  cmbRaidDisksInGroup = new QComboBox();
  edRaidDisksInGroup = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 20), {cmbRaidDisksInGroup, edRaidDisksInGroup});
  cmbRaidParityGroupOffset = new QComboBox();
  edRaidParityGroupOffset = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 21), {cmbRaidParityGroupOffset, edRaidParityGroupOffset});
  sbRaidRotateParity = new QSpinBox();
  sbRaidRotateParity->setRange(0, 1 << 20);
  // Qt shows this text in place of the number at the minimum, here 0, so 0 reads as "no value".
  sbRaidRotateParity->setSpecialValueText(TextOf("e_Raid", 8));
  edRaidRotateParity = propsui::MakeText(nullptr);
  propsui::AddControls(g, row, TextOf("e_Raid", 22), {sbRaidRotateParity, edRaidRotateParity});
  lblRaidStatusValue = new QLabel();
  QLabel* statusCaption = propsui::AddControls(g, row, TextOf("e_Raid", 23), {lblRaidStatusValue});
  // AddControls made this box, so its parent is known only after that call. The caption lies
  // outside the box and would stay visible when the box is hidden, hence the property that leads
  // FillRaid back to it.
  laRaidStatus = lblRaidStatusValue->parentWidget();
  // The caption hides with its row.
  laRaidStatus->setProperty("caption", QVariant::fromValue<QObject*>(statusCaption));
  auto* disksLabel = new QLabel(TextOf("e_Raid", 24), tiRaid);
  g->addWidget(disksLabel, row++, 0, 1, 2);
  fvRaidDrives = new TFileView(tiRaid);
  g->addWidget(fvRaidDrives, row, 0, 1, 2);
  // row was not advanced for the list, so the stretch goes to the list's own row.
  g->setRowStretch(row, 1);
  g->setColumnStretch(1, 1);
  propsui::SetupDetailsList(
      fvRaidDrives,
      {{200, Qt::AlignLeft, TextOf("s_Properties", 42)},
       {100, Qt::AlignLeft, TextOf("e_Raid", 25)},
       {100, Qt::AlignRight, FormatText(QStringLiteral("%s (%s)"), {TextOf("e_Raid", 26), TextOf("e_General", 0)})},
       {100, Qt::AlignRight, TextOf("s_Properties", 43)}});
  // The rows stand in member order, which is part of the geometry, so a header click must not sort
  // them.
  fvRaidDrives->SetColumnClick(false);
  fvRaidDrives->SetShowIcons(true);
  fvRaidDrives->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    if (tag < 0 || static_cast<size_t>(tag) >= FRaidDisks.size()) return;
    const TRaidDisk& m = FRaidDisks[static_cast<size_t>(tag)];
    // A member is either the drive of this window or one looked up by number. The result is null
    // when that drive is not there, and the row then shows a placeholder name and the icon of a
    // deleted disk.
    const TDriveInfo* d = m.IsParentDrive ? FPropertiesInfo.DriveInfo : (Drives ? Drives->Get(m.DriveNumber) : nullptr);
    switch (column) {
      case 0:
        // A member is named as the drive page names it: its caption and
        // device. The drive string is the registry's own (a volume's
        // letter, a disk's enumeration number), which names nothing a
        // person can find.
        text = d ? DriveCaptionWithDevice(*d) : TextOf("e_Raid", 16);
        break;
      case 1: text = d ? Q(d->Serial) : QString(); break;
      // An offset of 0 is left blank.
      case 2: text = d && m.Offset != 0 ? Q(FormatNumber(m.Offset)) : QString(); break;
      // A size of 0 shows as "0" for a drive that was found and stays blank for one that was not.
      case 3: text = m.Size > 0 ? Q(UnsignedSizeToText(m.Size)) : d ? QStringLiteral("0") : QString(); break;
      default: break;
    }
  };
  fvRaidDrives->OnGetImageIndex = [this](int32_t tag) {
    if (tag < 0 || static_cast<size_t>(tag) >= FRaidDisks.size()) return StandardIcons.DiskDeleted;
    const TRaidDisk& m = FRaidDisks[static_cast<size_t>(tag)];
    const TDriveInfo* d = m.IsParentDrive ? FPropertiesInfo.DriveInfo : (Drives ? Drives->Get(m.DriveNumber) : nullptr);
    return d ? d->DriveIcon : StandardIcons.DiskDeleted;
  };
  fvRaidDrives->OnSelChanged = [this](QObject*) { UpdateRaidActions(); };

  actRaidEdit = new QAction(TextOf("e_Raid", 27), this);
  actRaidUp = new QAction(TextOf("e_Raid", 28), this);
  actRaidDown = new QAction(TextOf("e_Raid", 29), this);
  actRaidUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  actRaidDown->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
  for (QAction* a : {actRaidEdit, actRaidUp, actRaidDown}) {
    // With this context the shortcuts work only while the list or a child of it has the focus, and
    // only because the actions are added to the list itself. Alt+Up elsewhere in the window moves
    // nothing.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    fvRaidDrives->addAction(a);
  }
  pmRaid = new QMenu(this);
  pmRaid->addActions({actRaidEdit, actRaidUp, actRaidDown});
  connect(actRaidEdit, &QAction::triggered, this, [this] { actRaidEditExecute(); });
  connect(actRaidUp, &QAction::triggered, this, [this] { actRaidUpExecute(); });
  connect(actRaidDown, &QAction::triggered, this, [this] { actRaidDownExecute(); });

  connect(cmbRaidType, &QComboBox::currentIndexChanged, this, [this](int) { cmbRaidTypeChange(); });
  connect(cmbRaidBlockOrder, &QComboBox::currentIndexChanged, this, [this](int) { cmbRaidBlockOrderChange(); });
  // These boxes have nothing depending on them, so one handler serves all three. The twins are
  // refreshed even during a fill; only the changed flag is held back.
  for (QComboBox* b : {cmbRaidBlockSize, cmbRaidDisksInGroup, cmbRaidParityGroupOffset})
    connect(b, &QComboBox::currentIndexChanged, this, [this](int) {
      if (!FFilling) FPropertiesChanged = true;
      UpdateRaidTwins();
    });
  connect(sbRaidRotateParity, &QSpinBox::valueChanged, this, [this](int) {
    if (!FFilling) FPropertiesChanged = true;
    UpdateRaidTwins();
  });
}

// An empty box and a chosen rtAuto both return rtAuto; any tells them apart, so callers must test
// it first.
TRaidType TfProperties::SelectedRaidType(bool& any) const {
  any = cmbRaidType->currentIndex() >= 0;
  return any ? static_cast<TRaidType>(cmbRaidType->currentData().toInt()) : rtAuto;
}

void TfProperties::FillRaid(bool ADefault) {
  PDriveInfo r = FPropertiesInfo.DriveInfo;
  if (!r) return;
  // The former value is kept and put back on leaving, so a fill started inside another one does
  // not end the outer one's protection early.
  const bool wasFilling = FFilling;
  FFilling = true;
  const ViewKit::TAtExit filled([this, wasFilling] { FFilling = wasFilling; });
  const TRaidInfo& D = r->DefaultRaidInfo;
  // D decides what the boxes offer and P what is selected in them. A reset uses the defaults for
  // both, while otherwise the user's values are picked from the choices the defaults allow.
  const TRaidInfo& P = ADefault ? r->DefaultRaidInfo : r->RaidInfo;
  btnReset->setVisible(FCanEdit);
  for (QWidget* w : {static_cast<QWidget*>(cmbRaidType), static_cast<QWidget*>(cmbRaidBlockOrder),
                     static_cast<QWidget*>(cmbRaidBlockSize), static_cast<QWidget*>(cmbRaidDisksInGroup),
                     static_cast<QWidget*>(cmbRaidParityGroupOffset), static_cast<QWidget*>(sbRaidRotateParity)})
    w->setVisible(FRaidCanEdit);
  for (QWidget* w : {edRaidType, edRaidBlockOrder, edRaidBlockSize, edRaidDisksInGroup, edRaidParityGroupOffset,
                     edRaidRotateParity})
    w->setVisible(!FRaidCanEdit);
  AddCaption(tiRaid, FormatText(TextOf("s_Properties", 62), {Q(r->Caption)}));
  // Has to come before FillRaidDisksInGroup, which counts these members.
  FRaidDisks = P.Disks;

  {
    QSignalBlocker block(cmbRaidType);
    cmbRaidType->clear();
    // The automatic level is offered, as the first entry, only when the drive's default is
    // automatic. The loop skips it so that it cannot appear twice.
    if (D.RaidType == rtAuto) AddItem(cmbRaidType, Q(TRaid::GetType(rtAuto, true, true)), rtAuto);
    for (TRaidType t : TRaid::GetTypes(D.RaidType))
      if (t != rtAuto) AddItem(cmbRaidType, Q(TRaid::GetType(t, true, true)), t);
    // Index 0 is the fallback for a level that SelectValue does not find.
    cmbRaidType->setCurrentIndex(cmbRaidType->count() > 0 ? 0 : -1);
    SelectValue(cmbRaidType, P.RaidType);
  }
  // Reads the level back from the box, so the level must be selected by now. The same holds for
  // the calls below.
  FillRaidBlockOrders(D);
  {
    QSignalBlocker block(cmbRaidBlockOrder);
    SelectValue(cmbRaidBlockOrder, P.BlockOrder);
    // The signal is blocked, so the handler cannot note the new index and it is stored here.
    FRaidBlockOrderItemIndex = cmbRaidBlockOrder->currentIndex();
  }
  FillRaidBlockSizes(D);
  // A size below 1 keeps entry 0, which FillRaidBlockSizes has already selected.
  if (P.BlockSize > 0) SelectValue(cmbRaidBlockSize, P.BlockSize);
  FillRaidDisksInGroup();
  // A disabled box holds just its placeholder, so there is nothing to select. The parity-group
  // offset follows the same rule.
  if (cmbRaidDisksInGroup->isEnabled() && P.DisksInGroup > 0) SelectValue(cmbRaidDisksInGroup, P.DisksInGroup);
  FillRaidParityGroupOffset();
  if (cmbRaidParityGroupOffset->isEnabled()) SelectValue(cmbRaidParityGroupOffset, P.ParityGroupOffset ? 1 : 0);
  UpdateRaidRotateParity();
  // Negative values become 0, so -1 shows the special text. This change does send its signal, and
  // FFilling keeps it from counting as the user's.
  sbRaidRotateParity->setValue(P.RotateParity < 0 ? 0 : P.RotateParity);

  const QString status = Q(TRaid::GetStatus(P.Status));
  lblRaidStatusValue->setText(status);
  laRaidStatus->setVisible(!status.isEmpty());
  if (auto* c = qobject_cast<QWidget*>(laRaidStatus->property("caption").value<QObject*>()))
    c->setVisible(!status.isEmpty());

  fvRaidDrives->DeleteGroups();
  fvRaidDrives->AddGroup(0, QString());
  std::vector<int32_t> tags;
  for (size_t i = 0; i < FRaidDisks.size(); ++i) tags.push_back(static_cast<int32_t>(i));
  fvRaidDrives->AddItems(tags, 0);
  fvRaidDrives->Update();
  // The boxes were filled with their signals blocked, so the twins are still out of date at this
  // point.
  UpdateRaidTwins();
  UpdateRaidActions();
}

// Offers the block orders of the selected level and selects the entry that TRaid proposes. Without
// a level the set stays empty and the box is disabled.
void TfProperties::FillRaidBlockOrders(const TRaidInfo& D) {
  QSignalBlocker block(cmbRaidBlockOrder);
  bool any = false;
  const TRaidType t = SelectedRaidType(any);
  TRaidBlockOrders set;
  if (any) set = TRaid::GetBlockOrders(t, D.BlockOrder, false);
  // An extra entry for an unknown order is asked for when the default has none although its level
  // needs one.
  const bool addUnknown = D.BlockOrder == rboNone && TRaid::HasBlockOrders(D.RaidType);
  const TRaid::TComboItems items = TRaid::FillBlockOrders(set, rboNone, addUnknown, false);
  cmbRaidBlockOrder->clear();
  for (const auto& it : items.Items) {
    // Entries that cannot be selected get -1, which cmbRaidBlockOrderChange recognises and
    // refuses. A separator follows each of them.
    AddItem(cmbRaidBlockOrder, Q(it.Caption), it.Selectable ? it.Value : -1);
    if (!it.Selectable) cmbRaidBlockOrder->insertSeparator(cmbRaidBlockOrder->count());
  }
  cmbRaidBlockOrder->setCurrentIndex(items.Selected);
  FRaidBlockOrderItemIndex = cmbRaidBlockOrder->currentIndex();
  cmbRaidBlockOrder->setEnabled(any && TRaid::HasBlockOrders(t));
}

// Leaves the box with at least one entry, so index 0 is valid at the end. An entry for an unknown
// size comes first when the default has no size but its level uses one.
void TfProperties::FillRaidBlockSizes(const TRaidInfo& D) {
  QSignalBlocker block(cmbRaidBlockSize);
  cmbRaidBlockSize->clear();
  if (D.BlockSize < 1 && TRaid::HasBlockSizes(D.RaidType)) AddItem(cmbRaidBlockSize, TextOf("e_Raid", 9), -1);
  bool any = false;
  const TRaidType t = SelectedRaidType(any);
  const std::vector<int32_t> sizes = any ? TRaid::GetAllBlockSizes(t, true, D.BlockSize) : std::vector<int32_t>{};
  for (int32_t s : sizes) AddItem(cmbRaidBlockSize, Q(SizeToText(s)), s);
  if (sizes.empty()) {
    // Takes out the unknown entry that may have been added above, so the disabled box shows only
    // the placeholder.
    cmbRaidBlockSize->clear();
    AddItem(cmbRaidBlockSize, TextOf("e_Raid", 8), -1);
  }
  cmbRaidBlockSize->setCurrentIndex(0);
  cmbRaidBlockSize->setEnabled(!sizes.empty());
}

// The choices depend on the level and on the number of members. With none to offer, a single entry
// of -1 is shown and the box is disabled.
void TfProperties::FillRaidDisksInGroup() {
  QSignalBlocker block(cmbRaidDisksInGroup);
  cmbRaidDisksInGroup->clear();
  bool any = false;
  const TRaidType t = SelectedRaidType(any);
  std::vector<int32_t> values;
  if (any && TRaid::HasDisksInGroup(t)) values = TRaid::GetDisksInGroup(t, static_cast<int32_t>(FRaidDisks.size()));
  for (int32_t v : values) AddItem(cmbRaidDisksInGroup, Q(FormatNumber(v)), v);
  if (values.empty()) AddItem(cmbRaidDisksInGroup, TextOf("e_Raid", 8), -1);
  cmbRaidDisksInGroup->setCurrentIndex(0);
  cmbRaidDisksInGroup->setEnabled(!values.empty());
}

void TfProperties::FillRaidParityGroupOffset() {
  QSignalBlocker block(cmbRaidParityGroupOffset);
  cmbRaidParityGroupOffset->clear();
  bool any = false;
  const TRaidType t = SelectedRaidType(any);
  const bool on = any && TRaid::HasParityGroupOffset(t);
  // The data values 0 and 1 match the numbers FillRaid makes of the yes-or-no setting.
  if (on) {
    AddItem(cmbRaidParityGroupOffset, TextOf("e_General", 22), 0);
    AddItem(cmbRaidParityGroupOffset, TextOf("e_General", 21), 1);
  } else {
    AddItem(cmbRaidParityGroupOffset, TextOf("e_Raid", 8), -1);
  }
  cmbRaidParityGroupOffset->setCurrentIndex(0);
  cmbRaidParityGroupOffset->setEnabled(on);
}

// A level without rotation gets 0 with the signal blocked, so the clearing does not count as a
// change in its own right.
void TfProperties::UpdateRaidRotateParity() {
  bool any = false;
  const TRaidType t = SelectedRaidType(any);
  const bool on = any && TRaid::HasRotateParity(t);
  sbRaidRotateParity->setEnabled(on);
  edRaidRotateParity->setEnabled(on);
  if (!on) {
    QSignalBlocker block(sbRaidRotateParity);
    sbRaidRotateParity->setValue(0);
  }
}

// Copies the displayed text of each editor, so it has to be called after any change made with
// signals blocked. It runs in both modes, whether the twins are visible or not.
void TfProperties::UpdateRaidTwins() {
  edRaidType->setText(cmbRaidType->currentText());
  edRaidBlockOrder->setText(cmbRaidBlockOrder->currentText());
  edRaidBlockSize->setText(cmbRaidBlockSize->currentText());
  edRaidDisksInGroup->setText(cmbRaidDisksInGroup->currentText());
  edRaidParityGroupOffset->setText(cmbRaidParityGroupOffset->currentText());
  edRaidRotateParity->setText(sbRaidRotateParity->text());
}

// During a fill FillRaid does these steps itself, in the same order. A new level discards the
// dependent picks: the boxes are built again and return to their default entries.
void TfProperties::cmbRaidTypeChange() {
  if (FFilling) return;
  // Without a drive an empty geometry stands in for the defaults.
  const TRaidInfo D = FPropertiesInfo.DriveInfo ? FPropertiesInfo.DriveInfo->DefaultRaidInfo : TRaidInfo{};
  FillRaidBlockOrders(D);
  FillRaidBlockSizes(D);
  FillRaidDisksInGroup();
  // The parity-group offset belongs to the level as much as the block
  // orders do: a level without it must not keep offering it.
  FillRaidParityGroupOffset();
  UpdateRaidRotateParity();
  UpdateRaidTwins();
  FPropertiesChanged = true;
}

// An entry with -1 is refused by going back to the last accepted one: with index 1 accepted,
// picking such an entry at index 4 returns to 1. The blocked signal keeps that step from running
// this handler again, and the changed flag stays as it was.
void TfProperties::cmbRaidBlockOrderChange() {
  if (FFilling) return;
  const int i = cmbRaidBlockOrder->currentIndex();
  if (i < 0 || cmbRaidBlockOrder->itemData(i).toLongLong() == -1) {
    QSignalBlocker block(cmbRaidBlockOrder);
    cmbRaidBlockOrder->setCurrentIndex(FRaidBlockOrderItemIndex);
    return;
  }
  FRaidBlockOrderItemIndex = i;
  FPropertiesChanged = true;
  UpdateRaidTwins();
}

void TfProperties::UpdateRaidActions() {
  // Where IsWSS holds, the members stay fixed even though the geometry fields may be open for
  // editing.
  const bool on = FRaidCanEdit && !TDrives::IsWSS(FPropertiesInfo.DriveInfo);
  const std::vector<int32_t> sel = fvRaidDrives->SelectedItems();
  const int32_t n = static_cast<int32_t>(FRaidDisks.size());
  fvRaidDrives->SetPopupMenu(on ? pmRaid : nullptr);
  // first and last become the outermost selected rows. With four members and rows 1 and 3
  // selected, Up is on because 1 > 0, and Down is off because 3 < 3 fails.
  int32_t first = n, last = -1;
  for (int32_t s : sel) first = std::min(first, s), last = std::max(last, s);
  actRaidEdit->setEnabled(on && sel.size() == 1 && static_cast<bool>(PropertiesHooks().RaidDiskOptions));
  actRaidUp->setEnabled(on && !sel.empty() && first > 0);
  actRaidDown->setEnabled(on && !sel.empty() && last < n - 1);
}

// The actions are refreshed first, so the test below goes by the current selection.
void TfProperties::actRaidEditExecute() {
  UpdateRaidActions();
  if (!actRaidEdit->isEnabled()) return;
  const std::vector<int32_t> sel = fvRaidDrives->SelectedItems();
  if (sel.size() != 1 || sel[0] < 0 || static_cast<size_t>(sel[0]) >= FRaidDisks.size()) return;
  TRaidDisk& m = FRaidDisks[static_cast<size_t>(sel[0])];
  // The hook works on copies, so a cancelled or unchanged edit touches neither the member nor the
  // changed flag.
  int64_t offset = m.Offset, size = m.Size;
  if (!PropertiesHooks().RaidDiskOptions(m.DriveNumber, offset, size)) return;
  if (offset == m.Offset && size == m.Size) return;
  m.Offset = offset;
  m.Size = size;
  FPropertiesChanged = true;
  fvRaidDrives->Update();
}

namespace {

// Tags are positions, so after a move the same tags stand for other members. MoveMembers returns
// the new positions, and selecting these keeps the selection on the moved members, ready for
// another step. An empty result means that nothing moved, and the changed flag is left alone.
void MoveSelected(TFileView* view, TRaidDisks& disks, bool up, bool& changed) {
  const std::vector<int32_t> moved = props::MoveMembers(disks, view->SelectedItems(), up);
  if (moved.empty()) return;
  view->Update();
  view->SetSelectedItems(moved);
  changed = true;
}

}  // namespace

// The first refresh makes the enabled state current; the second switches Up off once the selection
// has reached row 0.
void TfProperties::actRaidUpExecute() {
  UpdateRaidActions();
  if (actRaidUp->isEnabled()) MoveSelected(fvRaidDrives, FRaidDisks, true, FPropertiesChanged);
  UpdateRaidActions();
}

// As with Up, the second refresh matters at the edge: of three members, one moved from row 1 to
// row 2 makes last 2, and 2 < 2 fails, so Down goes off.
void TfProperties::actRaidDownExecute() {
  UpdateRaidActions();
  if (actRaidDown->isEnabled()) MoveSelected(fvRaidDrives, FRaidDisks, false, FPropertiesChanged);
  UpdateRaidActions();
}
