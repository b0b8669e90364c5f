/*
 * Shows the folder model as a tree and turns the user's choice in it into a filter for the page's
 * list. PrepareInfo asks the model for group and drive nodes, and the model works on the items
 * through the handle methods here. A selection change restarts a timer, and its tick reads the
 * item's tag: a negative one resets the filter, any other is a file number whose drive and first
 * cluster CanFileBeFoldered then compares with. FLoading is raised around changes the program
 * makes, so that they do not start that timer.
 */
#include "shell/uFolderList.h"

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "engine/uFunctionsPaths.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "preview/uSystemIcons.h"
#include "shell/uRestartTimer.h"

namespace {

// The icon number is kept beside the drawn icon, so ImageIndex can report it and RefreshIcons can
// draw it again.
constexpr int kImageRole = Qt::UserRole + 10;

// Null comes through as null and nothing else is checked: callers test the handle first and must
// pass a live item.
TTreeViewItem* ItemOf(TTreeItemHandle h) { return static_cast<TTreeViewItem*>(static_cast<QTreeWidgetItem*>(h)); }

// A negative number, no icon service or a null picture all give an empty icon.
QIcon IconOf(int32_t index) {
  if (index < 0 || !SystemIconsThreaded) return {};
  const QImage img = SystemIconsThreaded->GetBitmap(index, 16);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

}  // namespace

TFolderList::TFolderList(QWidget* parent) : TTreeView(parent) {
  setObjectName("FolderList");
  ExpandOnSelection = true;
  setCursor(Qt::PointingHandCursor);
  setIconSize(QSize(16, 16));
  FChangeTimer = new TRestartTimer(50, this);
  FChangeTimer->OnTimer = [this]() { ApplySelected(); };
  FBalloonTimer = new TRestartTimer(1000, this);
  FBalloonTimer->OnTimer = [this]() { ShowBalloon(); };
  // User choices only restart the timer; the list is filtered from its tick, not inside the
  // selection change.
  OnChange = [this](TTreeViewItem*) {
    if (FLoading) return;
    FChangeTimer->Restart();
    // Raised before messages are processed, so code run from there already sees it; ApplySelected
    // and PrepareInfo lower it.
    FCanBeTerminated = true;
    ApplicationProcessMessages(true);
  };
  OnExpanding = [this](TTreeViewItem* item, bool&) {
    // A top-level node is filled on opening only while the program itself loads the tree; deeper
    // nodes are filled whenever they open.
    if (Folders && item && (FLoading || item->parent())) Folders->FillNodes(item);
  };
  if (Folders) {
    // Kept so that the destructor can tell whether the global model is still the one this tree was
    // given to.
    FModel = Folders;
    Folders->AssignTreeView(this);
  }
}

TFolderList::~TFolderList() {
  // All three must hold: a model that was replaced, or that has since been given another tree,
  // holds handles that are not this tree's to clear.
  if (FModel && FModel == Folders && Folders->FolderTreeView == this) {
    // The model keeps handles of this tree's items: they die with it.
    for (TFolder& node : Folders->List) node.Item = nullptr;
    for (TCustomFolder& c : Folders->CustomFolders) c.Item = nullptr;
    Folders->AssignTreeView(nullptr);
  }
}

// ---- the model's view ------------------------------------------------------------

QTreeWidgetItem* TFolderList::Parent(TTreeItemHandle h) const {
  // Null stands for the invisible root, so top-level items are handled like the children of any
  // other item.
  return h ? static_cast<QTreeWidgetItem*>(h) : invisibleRootItem();
}

TTreeItemHandle TFolderList::AddItem(TTreeItemHandle parent, const std::string& text) {
  return TTreeView::AddItem(parent ? ItemOf(parent) : nullptr, QString::fromStdString(text));
}

int32_t TFolderList::ChildCount(TTreeItemHandle parent) const { return Parent(parent)->childCount(); }

TTreeItemHandle TFolderList::ChildByIndex(TTreeItemHandle parent, int32_t index) const {
  QTreeWidgetItem* p = Parent(parent);
  return index >= 0 && index < p->childCount() ? p->child(index) : nullptr;
}

TTreeItemHandle TFolderList::Selected() const { return TTreeView::Selected(); }

void TFolderList::AlphaSort(TTreeItemHandle item) {
  if (item) ItemOf(item)->AlphaSort(false);
  else TTreeView::AlphaSort(false);
}

void TFolderList::Delete(TTreeItemHandle item) {
  if (!item) return;
  ItemOf(item)->DeleteChildren();
  // Deleting a tree item also takes it out of its parent; the handle must not be used afterwards.
  delete ItemOf(item);
}

void TFolderList::DeleteChildren(TTreeItemHandle item) {
  if (item) {
    ItemOf(item)->DeleteChildren();
    return;
  }
  // A null handle means the whole tree.
  clear();
}

TTreeItemHandle TFolderList::ParentItem(TTreeItemHandle item) const { return item ? ItemOf(item)->parent() : nullptr; }

TTreeItemHandle TFolderList::NextSibling(TTreeItemHandle item) const {
  if (!item) return nullptr;
  QTreeWidgetItem* i = ItemOf(item);
  // Qt reports no parent for a top-level item, so the invisible root stands in for it.
  QTreeWidgetItem* p = i->parent() ? i->parent() : invisibleRootItem();
  const int at = p->indexOfChild(i);
  // The last of three children is at 2, and 3 < 3 fails, so it has no next sibling and gives null.
  return at >= 0 && at + 1 < p->childCount() ? p->child(at + 1) : nullptr;
}

// A null handle reads as -1, which lies in the negative range that ApplySelected takes for a
// group.
int32_t TFolderList::Tag(TTreeItemHandle item) const { return item ? ItemOf(item)->Tag() : -1; }
void TFolderList::SetTag(TTreeItemHandle item, int32_t tag) {
  if (item) ItemOf(item)->SetTag(tag);
}
std::string TFolderList::Text(TTreeItemHandle item) const {
  return item ? ItemOf(item)->text(0).toStdString() : std::string();
}
void TFolderList::SetText(TTreeItemHandle item, const std::string& text) {
  if (item) ItemOf(item)->setText(0, QString::fromStdString(text));
}

int32_t TFolderList::ImageIndex(TTreeItemHandle item) const {
  if (!item) return -1;
  const QVariant v = ItemOf(item)->data(0, kImageRole);
  // An item that was never given a number reads as -1; toInt alone would give 0, a usable icon
  // number.
  return v.isValid() ? v.toInt() : -1;
}

void TFolderList::SetImageIndex(TTreeItemHandle item, int32_t index) {
  if (!item) return;
  // Stored even if no picture can be had yet: RefreshIcons uses the number once pictures arrive.
  ItemOf(item)->setData(0, kImageRole, index);
  ItemOf(item)->setIcon(0, IconOf(index));
}

int32_t TFolderList::Index(TTreeItemHandle item) const {
  if (!item) return -1;
  QTreeWidgetItem* i = ItemOf(item);
  return (i->parent() ? i->parent() : invisibleRootItem())->indexOfChild(i);
}

void TFolderList::SetIndex(TTreeItemHandle item, int32_t index) {
  if (!item) return;
  QTreeWidgetItem* i = ItemOf(item);
  QTreeWidgetItem* p = i->parent() ? i->parent() : invisibleRootItem();
  const int at = p->indexOfChild(i);
  if (at < 0) return;
  // An item taken out of the tree loses its expanded state, so it is read before and set again
  // after the move.
  const bool expanded = i->isExpanded();
  p->takeChild(at);
  // The count is taken after the removal: with four children three are left, so index 9 becomes 3
  // and the item goes to the end.
  p->insertChild(std::clamp(index, 0, p->childCount()), i);
  i->setExpanded(expanded);
}

void TFolderList::Collapse(TTreeItemHandle item) {
  if (item) ItemOf(item)->setExpanded(false);
}

void TFolderList::SetBold(TTreeItemHandle item, bool bold) {
  if (!item) return;
  QFont f = ItemOf(item)->font(0);
  f.setBold(bold);
  ItemOf(item)->setFont(0, f);
}

void TFolderList::RefreshIcons() {
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* p) {
    for (int i = 0; i < p->childCount(); ++i) {
      QTreeWidgetItem* c = p->child(i);
      const QVariant v = c->data(0, kImageRole);
      if (v.isValid()) c->setIcon(0, IconOf(v.toInt()));
      walk(c);
    }
  };
  walk(invisibleRootItem());
}

// Searches depth first from the top and returns the first match; once found is set, the loops at
// all levels end.
TTreeViewItem* TFolderList::FindByTag(int32_t tag) const {
  TTreeViewItem* found = nullptr;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* p) {
    for (int i = 0; i < p->childCount() && !found; ++i) {
      auto* c = static_cast<TTreeViewItem*>(p->child(i));
      if (c->Tag() == tag) found = c;
      else walk(c);
    }
  };
  walk(invisibleRootItem());
  return found;
}

// ---- filling ------------------------------------------------------------------------

TTreeItemHandle TFolderList::AddDriveNode(int32_t drive) {
  if (!Folders || !Drives) return nullptr;
  const TDriveInfo* d = Drives->Get(drive);
  if (!d) return nullptr;
  TTreeItemHandle parent = nullptr;
  // The first case that fits decides the group, so the order matters: a sub-drive goes under its
  // own drive even if a later test would also hold for it.
  if (Drives->IsSubDrive(drive)) {
    parent = Folders->GetSubDriveParentNode(drive);
    // Without its parent's node a sub-drive is not shown, which is why PrepareInfo adds the chosen
    // drive first.
    if (!parent) return nullptr;
    Folders->DeleteNil(parent);
  } else if (Drives->IsMounted(drive)) {
    parent = Folders->AddMountedPartitions();
  } else if (Drives->IsFound(drive) ||
             (Drives->IsVolume(drive) && d->ReceivedType != rtBySystem && d->ReceivedType != rtBySystemAndMBR)) {
    // A volume the system did not report was found by the search, even on
    // the chosen disk.
    parent = Folders->AddFoundPartitions();
  } else if (Drives->IsVolume(drive)) {
    parent = Folders->AddMyComputer();
  } else if (Drives->IsPhysical(drive)) {
    parent = Folders->AddPhysicalDrives();
  } else {
    return nullptr;
  }
  if (!parent) return nullptr;
  TTreeItemHandle node = Folders->AddParent(d->Caption, drive, FC_ROOT, d->DriveIcon, parent);
  if (!node) return nullptr;
  // The model fills a node's children one level ahead of what shows: the
  // drive's own folders now, their folders when the drive opens. A group
  // that is open already raises no expansion for a drive added to it.
  Folders->FillFolderNode(node);
  ItemOf(parent)->setExpanded(true);
  return node;
}

void TFolderList::PrepareInfo(const TAnalyseChosenObject& chosen) {
  // ClearInfo and ShowBalloon run later and take the drive and the custom folder number from this
  // copy.
  FChosenObject = chosen;
  FCanBeTerminated = false;
  {
    // The selection the filling makes is the program's, not the user's.
    const QScopedValueRollback<bool> loading(FLoading, true);
    BeginUpdate();
    // Declared after the FLoading guard, so it is undone first: whatever EndUpdate raises still
    // counts as loading.
    const auto updated = qScopeGuard([this] { EndUpdate(); });
    if (Folders) {
      const int32_t drive = chosen.DriveNumber;
      if (Folders->CustomFoldersInDrive(drive) > 0) {
        TTreeItemHandle group = Folders->AddCustomFoldersRoot();
        Folders->UpdateCustomFolders(group, drive);
        if (group) ItemOf(group)->setExpanded(true);
      }
      if (TTreeItemHandle node = AddDriveNode(drive)) {
        // The loop runs over a copy of the sub-drive numbers, so it does not depend on the
        // registry's list staying unchanged while nodes are added.
        if (const TDriveInfo* d = Drives->Get(drive))
          for (int32_t sub : std::vector<int32_t>(d->SubDrives)) AddDriveNode(sub);
        ItemOf(node)->setExpanded(true);
        SelectDefaultNode();
      }
    }
  }
  // The balloon waits for its own timer, and ShowBalloon gives up if the tree is not visible by
  // then.
  if (chosen.aType == actCustomFolder && Settings.FoldersBalloon) FBalloonTimer->Restart();
}

void TFolderList::ClearInfo() {
  const QScopedValueRollback<bool> loading(FLoading, true);
  // Both timers stop first, so that no pending tick acts on a tree that is being emptied.
  FChangeTimer->Stop();
  FBalloonTimer->Stop();
  // The drive this tree was filled for; the current one only when none was.
  if (Folders && Drives)
    Folders->FolderListCleared(Drives->IsWrongNumber(FChosenObject.DriveNumber) ? Drives->Current
                                                                                 : FChosenObject.DriveNumber);
  // Comes after the model was told, while the items behind its handles still existed.
  clear();
}

void TFolderList::SelectDefaultNode() {
  TTreeViewItem* sel = TTreeView::Selected();
  // A selected group is kept; a selected folder, whose tag is 0 or more, gives way to the default
  // node.
  if (sel && sel->Tag() < 0) return;
  TTreeViewItem* pick = nullptr;
  for (int i = 0; i < topLevelItemCount() && !pick; ++i) {
    auto* t = static_cast<TTreeViewItem*>(topLevelItem(i));
    if (t->Tag() == TAG_MY_COMPUTER) pick = t;
  }
  // Without a My Computer node, the first selectable top-level group is taken. If there is none
  // either, the selection stays as it was.
  for (int i = 0; i < topLevelItemCount() && !pick; ++i) {
    auto* t = static_cast<TTreeViewItem*>(topLevelItem(i));
    if (t->Tag() < 0 && TTreeView::IsSelectableItem(t)) pick = t;
  }
  if (pick) SetSelected(pick);
}

void TFolderList::FoldersReseted() {
  const QScopedValueRollback<bool> loading(FLoading, true);
  // Only an update begun here is ended here; one the caller has open stays open.
  const bool wasUpdating = IsUpdating();
  if (!wasUpdating) BeginUpdate();
  const auto updated = qScopeGuard([this, wasUpdating] {
    if (!wasUpdating) EndUpdate();
  });
  SelectDefaultNode();
}

void TFolderList::ApplySelected() {
  FCanBeTerminated = false;
  TTreeViewItem* node = TTreeView::Selected();
  if (!node) return;
  const int32_t tag = node->Tag();
  // A group was chosen. The last folder's drive and cluster are left in place, so
  // CanFileBeFoldered still answers for that folder.
  if (tag < 0) {
    if (OnResetFolders) OnResetFolders();
    return;
  }
  const TFile* f = Files ? Files->Get(tag) : nullptr;
  if (!OnApplyFolders || !f) return;
  // Set before OnApplyFolders is called, because its handler may ask CanFileBeFoldered straight
  // away.
  FSelectedDrive = f->FileInfo.aDriveNumber;
  FSelectedCluster = f->FileInfo.FirstCluster;
  // Without the icon service both standard folders are -1: nothing then
  // counts as deleted.
  const int32_t image = ImageIndex(node);
  // Whether the folder is deleted is read from the item's icon number, not from the file record.
  OnApplyFolders(StandardIcons.FolderDeleted >= 0 && image == StandardIcons.FolderDeleted);
}

bool TFolderList::CanFileBeFoldered(int32_t fileNumber) const {
  const TFile* f = Files ? Files->Get(fileNumber) : nullptr;
  // Both must match, as cluster numbers repeat between drives. With a folder at cluster 120 on
  // drive 2 chosen, a file with parent cluster 120 on drive 3 is refused, and so is one in a
  // sub-folder at cluster 340.
  return f && f->ParentCluster == FSelectedCluster && f->FileInfo.aDriveNumber == FSelectedDrive;
}

std::string TFolderList::GetFileLocation(int32_t fileNumber) const {
  return GetFolderPathByNumber(this, fileNumber);
}

void TFolderList::ShowBalloon() {
  if (!isVisible() || !OnShowBalloon || !Folders) return;
  const int32_t n = FChosenObject.CustomFolderNumber;
  // The number was stored when the tree was filled, so it is checked against the list as it is
  // now.
  if (n < 0 || static_cast<size_t>(n) >= Folders->CustomFolders.size()) return;
  const TTreeItemHandle handle = Folders->CustomFolders[static_cast<size_t>(n)].Item;
  if (!handle) return;
  // The handle may be stale: it is compared with the nodes of this tree
  // before it is touched.
  bool present = false;
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* p) {
    for (int i = 0; i < p->childCount() && !present; ++i) {
      if (static_cast<TTreeItemHandle>(p->child(i)) == handle) present = true;
      else walk(p->child(i));
    }
  };
  walk(invisibleRootItem());
  if (!present) return;
  auto* item = ItemOf(handle);
  // Scrolling comes first, because the item's rectangle below depends on the scroll position.
  scrollToItem(item);
  const QRect r = visualItemRect(item);
  const QPoint at = viewport()->mapToGlobal(QPoint(r.left(), r.bottom() + 4));
  // NoUpdate makes the item current but leaves the selection as it is.
  setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
  OnShowBalloon(QPointF(at), item->text(0), ImageIndex(item));
}
