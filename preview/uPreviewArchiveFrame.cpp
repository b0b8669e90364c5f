/*
 * Shows an archive's listing as folders the user can walk through, or a password panel when the
 * listing needs one. Preview stores the items and shows the top level; ShowFolder fills the view
 * with tags, which are indexes into FItems, with -1 for the ".." row. The view asks back through
 * its callbacks for texts, icons and order. Sort column, direction, view style and column widths
 * are shared by the frames while the program runs. A typed password goes through
 * RetryWithPassword, which lists again and feeds the result back to Preview.
 */
#include "preview/uPreviewArchiveFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uFiles.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "preview/uFirstCluster.h"
#include "preview/uPreviewArchive.h"
#include "preview/uPreviewHex.h"
#include "preview/uPreviewPassword.h"
#include "preview/uSystemIcons.h"
#include "views/uFileView.h"

namespace {

constexpr int kColumns = 4;


// What every archive frame shares while the program runs.
struct TArchiveFrames {
  TViewStyle Style = vsDetails;
  int SortColumn = 0;
  int Direction = 1;
  float Widths[kColumns] = {200, 160, 90, 130};
  // Raw pointers the list does not own: the constructor adds a frame and the destructor removes
  // it, or a column resize would reach a deleted frame.
  std::vector<TfrmPreviewArchive*> Live;
};
TArchiveFrames& Shared() {
  static TArchiveFrames s;
  return s;
}

// The ".." tag -1 fails this test, so code that treats that row specially has to check for it
// first.
bool Valid(const TPreviewArchiveItems& items, int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < items.size();
}

int Sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int CompareText(const std::string& a, const std::string& b) {
  return Sign(QString::localeAwareCompare(Q(a).toLower(), Q(b).toLower()));
}

}  // namespace

// Tags are indexes into AItems, so the items must not be reordered while a view shows them. If
// items 1 and 3 have folder 0 as parent, folder 0 gives {-1, 1, 3}; the sorting comes later.
std::vector<int32_t> ArchiveFolderTags(const TPreviewArchiveItems& AItems, int32_t AFolder) {
  std::vector<int32_t> tags;
  if (AFolder != -1) tags.push_back(-1);
  for (size_t i = 0; i < AItems.size(); ++i)
    if (AItems[i].ParentIndex == AFolder) tags.push_back(static_cast<int32_t>(i));
  return tags;
}

// The result is built for ascending order and its sign is flipped at the end, so descending order
// also puts files before folders and ".." after both. By size, files of 100 and 300 bytes give
// Sign(-200) = -1, and 1 when ADirection is -1.
int32_t ArchiveCompare(const TPreviewArchiveItems& AItems, int32_t A, int32_t B, int ASortColumn,
                       int ADirection) {
  int r = 0;
  if (A == -1 && B == -1) r = 0;
  else if (A == -1) r = -1;
  else if (B == -1) r = 1;
  else if (!Valid(AItems, A) || !Valid(AItems, B)) r = 0;
  else {
    const TPreviewArchiveItem& a = AItems[static_cast<size_t>(A)];
    const TPreviewArchiveItem& b = AItems[static_cast<size_t>(B)];
    if (a.IsFolder != b.IsFolder) r = a.IsFolder ? -1 : 1;
    else {
      switch (ASortColumn) {
        case 1: r = a.IsFolder ? 0 : CompareText(a.FileType, b.FileType); break;
        case 2: r = Sign(a.Size - b.Size); break;
        case 3: r = a.Modified < b.Modified ? -1 : (a.Modified > b.Modified ? 1 : 0); break;
        default: break;
      }
      // Also does the whole work for column 0, for which the switch leaves r at 0.
      if (r == 0) r = CompareText(a.Name, b.Name);
    }
  }
  return r * (ADirection < 0 ? -1 : 1);
}

// Counts the entries and adds up the file sizes, but shows the sum only when no folder is among
// them, as a folder's contents are not summed. Two files of 100 and 50 bytes give a count of 2 and
// 150 bytes; with a folder added, the line gives only a count of 3.
QString ArchiveInfoText(const TPreviewArchiveItems& AItems, const std::vector<int32_t>& ASelected,
                        const std::vector<int32_t>& AShown) {
  const bool onlyUp = ASelected.size() == 1 && ASelected[0] == -1;
  const std::vector<int32_t>& taken = ASelected.empty() || onlyUp ? AShown : ASelected;
  int64_t count = 0, size = 0;
  bool folder = false;
  for (int32_t t : taken) {
    if (t == -1 || !Valid(AItems, t)) continue;
    ++count;
    const TPreviewArchiveItem& it = AItems[static_cast<size_t>(t)];
    if (it.IsFolder) folder = true;
    else if (it.Size > 0) size += it.Size;
  }
  QString text = FormatText(TextOf("s_PreviewMain", 39), {Q(FormatNumber(count))});
  // The test is on taken, not on count: an empty subfolder still shows its ".." row and reports a
  // size of 0, while an empty top level gives the count alone.
  if (!taken.empty() && !folder) text += FormatText(TextOf("s_PreviewMain", 40), {Q(SizeToText(size))});
  return text;
}

QString ArchiveCellText(const TPreviewArchiveItems& AItems, int32_t ATag, int32_t AColumn) {
  if (ATag == -1) return AColumn == 0 ? QStringLiteral("..") : QString();
  if (!Valid(AItems, ATag)) return {};
  const TPreviewArchiveItem& it = AItems[static_cast<size_t>(ATag)];
  switch (AColumn) {
    case 0: return Q(it.Name);
    case 1: return Q(it.FileType);
    case 2: return it.IsFolder ? QString() : Q(FormatNumber(it.Size));
    case 3: return Q(DateTimeToText(kDateTimeFormatC, it.Modified));
    default: return {};
  }
}

TfrmPreviewArchive::TfrmPreviewArchive(QWidget* parent) : TPreviewFrame(parent) {
  resize(400, 300);
  TArchiveFrames& shared = Shared();
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  laPassword = new QFrame(this);
  auto* pl = new QVBoxLayout(laPassword);
  pl->addStretch(1);
  imgPassword = new QLabel(laPassword);
  QIcon lock = QIcon::fromTheme(QStringLiteral("dialog-password"));
  if (lock.isNull()) lock = style()->standardIcon(QStyle::SP_MessageBoxWarning);
  imgPassword->setPixmap(lock.pixmap(48, 48));
  imgPassword->setAlignment(Qt::AlignCenter);
  pl->addWidget(imgPassword);
  lblPassword = new QLabel(laPassword);
  lblPassword->setAlignment(Qt::AlignCenter);
  lblPassword->setWordWrap(true);
  pl->addWidget(lblPassword);
  btnPassword = new QPushButton(laPassword);
  auto* bl = new QHBoxLayout;
  bl->addStretch(1);
  bl->addWidget(btnPassword);
  bl->addStretch(1);
  pl->addLayout(bl);
  pl->addStretch(1);
  connect(btnPassword, &QPushButton::clicked, this, [this] { PasswordClick(); });
  laPassword->hide();
  outer->addWidget(laPassword, 1);

  fvMain = new TFileView(this);
  fvMain->SetBorder(false);
  fvMain->SetShowGroups(false);
  fvMain->SetShowCheckboxes(false);
  fvMain->SetMultiselect(true);
  // ShowFolder adds its rows to group 0, so the group has to exist although groups are not shown.
  fvMain->AddGroup(0, QString());
  fvMain->AddColumn(shared.Widths[0], Qt::AlignLeft, QStringLiteral("Name"));
  fvMain->AddColumn(shared.Widths[1], Qt::AlignLeft, QStringLiteral("Type"));
  fvMain->AddColumn(shared.Widths[2], Qt::AlignRight, QStringLiteral("Size"));
  fvMain->AddColumn(shared.Widths[3], Qt::AlignLeft, QStringLiteral("Modified"));
  fvMain->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    text = ArchiveCellText(FItems, tag, column);
  };
  fvMain->OnGetImageIndex = [this](int32_t tag) -> int32_t {
    TSystemIcons* icons = SystemIconsThreaded;
    if (!icons) return -1;
    if (tag == -1) return icons->GetStandardIcon(itFolder, false);
    if (!Valid(FItems, tag)) return -1;
    const TPreviewArchiveItem& it = FItems[static_cast<size_t>(tag)];
    return it.IsFolder ? icons->GetStandardIcon(itFolder, false) : icons->GetFileIcon(it.Name, false);
  };
  fvMain->OnCompare = [this](int32_t a, int32_t b, bool) {
    return ArchiveCompare(FItems, a, b, Shared().SortColumn, Shared().Direction);
  };
  // Folders of archives hold tens of thousands of entries: one stable sort,
  // not the view's pairwise exchange.
  fvMain->OnCompareFast = [this](std::vector<int32_t>& tags) {
    const int column = Shared().SortColumn, direction = Shared().Direction;
    std::stable_sort(tags.begin(), tags.end(), [&](int32_t a, int32_t b) {
      return ArchiveCompare(FItems, a, b, column, direction) < 0;
    });
  };
  fvMain->OnDblClick = [this](QObject*) { OpenSelected(); };
  fvMain->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      OpenSelected();
      key = 0;
    } else if (key == Qt::Key_Backspace) {
      GoUp();
      key = 0;
    }
  };
  fvMain->OnSelChanged = [this](QObject*) { UpdateInfo(); };
  fvMain->OnColumnClick = [this](int32_t column) {
    if (column < 0 || column >= kColumns) return;
    if (column == Shared().SortColumn) SetSortDirection(-Shared().Direction);
    else SetSortColumn(column);
  };
  // Keeps the width for frames created later and passes it to the other live ones; this frame's
  // view already has it.
  fvMain->OnColumnResized = [this](int32_t column, float width) {
    if (column < 0 || column >= kColumns) return;
    Shared().Widths[column] = width;
    for (TfrmPreviewArchive* f : Shared().Live)
      if (f != this && f->fvMain) f->fvMain->ResizeColumn(column, width);
  };
  outer->addWidget(fvMain, 1);

  laButtons = new QFrame(this);
  laButtons->setObjectName(QStringLiteral("laButtons"));
  laButtons->setFixedHeight(kPreviewBarHeight);
  laButtons->setStyleSheet(QStringLiteral("#laButtons { background: #F3F4F8; border-top: 1px solid #EBECF0; }"));
  auto* bar = new QHBoxLayout(laButtons);
  bar->setContentsMargins(6, 0, 6, 0);
  bar->setSpacing(4);
  pmView = new QMenu(this);
  auto* viewGroup = new QActionGroup(this);
  // The order matters: ChangeLanguage gives the actions their texts by position, while
  // ApplyViewChecks finds the current one by the style stored as its data.
  for (TViewStyle s : {vsLargeIcons, vsIcons, vsList, vsDetails, vsTiles}) {
    QAction* a = pmView->addAction(QString());
    a->setCheckable(true);
    a->setData(static_cast<int>(s));
    viewGroup->addAction(a);
    connect(a, &QAction::triggered, this, [this, s] { SetViewStyle(s); });
    FViewActions.push_back(a);
  }
  btnView = new QToolButton(laButtons);
  btnView->setAutoRaise(true);
  btnView->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  connect(btnView, &QToolButton::clicked, this,
          [this] { pmView->popup(btnView->mapToGlobal(QPoint(2, btnView->height() + 4))); });
  bar->addWidget(btnView);
  pmSort = new QMenu(this);
  auto* sortGroup = new QActionGroup(this);
  auto* dirGroup = new QActionGroup(this);
  // Actions 0 to 3 choose the sort column, 4 is ascending and 5 descending. Two exclusive groups
  // let one column and one direction be checked at the same time.
  for (int c = 0; c < 6; ++c) {
    if (c == 4) pmSort->addSeparator();
    QAction* a = pmSort->addAction(QString());
    a->setCheckable(true);
    (c < 4 ? sortGroup : dirGroup)->addAction(a);
    // Choosing the current column sorts again and keeps the direction, whereas SetSortColumn would
    // put it back to ascending.
    if (c < 4) connect(a, &QAction::triggered, this, [this, c] {
        if (c == Shared().SortColumn) SortKeep();
        else SetSortColumn(c);
      });
    else connect(a, &QAction::triggered, this, [this, c] { SetSortDirection(c == 4 ? 1 : -1); });
    FSortActions.push_back(a);
  }
  btnSort = new QToolButton(laButtons);
  btnSort->setAutoRaise(true);
  btnSort->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  connect(btnSort, &QToolButton::clicked, this,
          [this] { pmSort->popup(btnSort->mapToGlobal(QPoint(2, btnSort->height() + 4))); });
  bar->addWidget(btnSort);
  lblInfo = new QLabel(laButtons);
  // Lets the label become narrower than its text, so a long line does not force the frame to stay
  // wide; UpdateInfo deals with text that is cut off.
  lblInfo->setMinimumWidth(10);
  lblInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bar->addWidget(lblInfo, 1);
  actFirstCluster = new QAction(FirstClusterIcon(), QStringLiteral("Change first cluster"), this);
  actFirstCluster->setVisible(false);
  connect(actFirstCluster, &QAction::triggered, this, [this] {
    if (TFile* f = Files ? Files->Get(FFileIndex) : nullptr) ShowChangeFirstCluster(*f, false, true);
  });
  btnFirstCluster = new QToolButton(laButtons);
  btnFirstCluster->setDefaultAction(actFirstCluster);
  btnFirstCluster->setAutoRaise(true);
  btnFirstCluster->setFixedSize(24, 24);
  btnFirstCluster->setVisible(false);
  connect(actFirstCluster, &QAction::changed, btnFirstCluster,
          [this] { btnFirstCluster->setVisible(actFirstCluster->isVisible()); });
  bar->addWidget(btnFirstCluster);
  outer->addWidget(laButtons);

  fvMain->SetSortIndex(shared.SortColumn);
  fvMain->SetSortReverse(shared.Direction);
  fvMain->SetViewStyle(shared.Style);
  shared.Live.push_back(this);
  // Comes last because it sets texts on the menu actions, columns and buttons made above and
  // indexes FSortActions without a check.
  ChangeLanguage();
}

TfrmPreviewArchive::~TfrmPreviewArchive() {
  auto& live = Shared().Live;
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

// Switching to another file forgets the typed password, while the same file keeps it, so the call
// from RetryWithPassword leaves the password just stored in place. For a protected archive the
// items of the previous listing stay in FItems, behind the password panel.
void TfrmPreviewArchive::Preview(int32_t AFileIndex, PPreviewData AData) {
  FFileIndex = AFileIndex;
  actFirstCluster->setVisible(CanChangeFirstCluster(AFileIndex));
  TArchivePreviewShared& pw = ArchivePreviewShared();
  {
    std::lock_guard<std::mutex> lock(pw.Lock);
    if (pw.PasswordFile != AFileIndex) {
      pw.PasswordFile = AFileIndex;
      pw.Password.clear();
    }
  }
  FProtected = AData && AData->PasswordProtected;
  if (!FProtected) {
    FItems = AData ? AData->Archive : TPreviewArchiveItems{};
    ShowFolder(-1);
  }
  ShowPassword(FProtected);
}

void TfrmPreviewArchive::ShowFolder(int32_t AFolder) {
  if (AFolder != -1 && !(Valid(FItems, AFolder) && FItems[static_cast<size_t>(AFolder)].IsFolder)) return;
  FShownFolder = AFolder;
  fvMain->ClearItems();
  fvMain->AddItems(ArchiveFolderTags(FItems, AFolder), 0);
  fvMain->SortFast(false);
  UpdateInfo();
}

void TfrmPreviewArchive::OpenSelected() {
  const std::vector<int32_t> sel = fvMain->SelectedItems();
  if (sel.size() != 1) return;
  if (sel[0] == -1) GoUp();
  else if (Valid(FItems, sel[0]) && FItems[static_cast<size_t>(sel[0])].IsFolder) ShowFolder(sel[0]);
}

void TfrmPreviewArchive::GoUp() {
  if (FShownFolder == -1 || !Valid(FItems, FShownFolder)) return;
  // Kept because ShowFolder overwrites FShownFolder; the tag is a row of the parent folder, so it
  // can be selected there.
  const int32_t from = FShownFolder;
  ShowFolder(FItems[static_cast<size_t>(FShownFolder)].ParentIndex);
  // Coming back up, the folder just left stays in sight.
  fvMain->SetSelectedItems({from});
  fvMain->ScrollToItem(from);
}

void TfrmPreviewArchive::UpdateInfo() {
  const QString text = ArchiveInfoText(FItems, fvMain->SelectedItems(), fvMain->Items());
  lblInfo->setText(text);
  // A line wider than the label is set to the left, so its start stays readable and the tooltip
  // carries the whole; a line that fits sits at the right with no tooltip.
  const bool wide = lblInfo->fontMetrics().horizontalAdvance(text) > lblInfo->width();
  lblInfo->setAlignment((wide ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
  lblInfo->setToolTip(wide ? text : QString());
}

void TfrmPreviewArchive::SortKeep() {
  fvMain->SetSortIndex(Shared().SortColumn);
  fvMain->SetSortReverse(Shared().Direction);
  fvMain->SortFast(true);
  UpdateInfo();
}

void TfrmPreviewArchive::SetSortColumn(int AColumn) {
  if (AColumn < 0 || AColumn >= kColumns) return;
  Shared().SortColumn = AColumn;
  Shared().Direction = 1;
  ApplySortChecks();
  SortKeep();
}

void TfrmPreviewArchive::SetSortDirection(int ADirection) {
  Shared().Direction = ADirection < 0 ? -1 : 1;
  ApplySortChecks();
  SortKeep();
}

void TfrmPreviewArchive::ApplySortChecks() {
  const int c = Shared().SortColumn;
  if (FSortActions.size() == 6) {
    // setChecked does not emit triggered, so this does not run the handlers that call
    // SetSortColumn and SetSortDirection again.
    FSortActions[static_cast<size_t>(c)]->setChecked(true);
    FSortActions[Shared().Direction > 0 ? 4 : 5]->setChecked(true);
    btnSort->setToolTip(FormatText(TextOf("e_General", 34), {FSortActions[static_cast<size_t>(c)]->text()}));
  }
}

void TfrmPreviewArchive::SetViewStyle(TViewStyle AStyle) {
  Shared().Style = AStyle;
  fvMain->SetViewStyle(AStyle);
  ApplyViewChecks();
}

void TfrmPreviewArchive::ApplyViewChecks() {
  const TViewStyle s = Shared().Style;
  for (QAction* a : FViewActions)
    if (a->data().toInt() == static_cast<int>(s)) a->setChecked(true);
  btnView->setToolTip(FormatText(TextOf("e_General", 25), {TextOf("e_General", 26 + static_cast<int>(s))}));
}

bool TfrmPreviewArchive::PasswordShown() const { return laPassword->isVisibleTo(this); }

// When the panel is shown, a remembered password means one was already tried for this file, so the
// panel carries text 38 instead of 34. The lock is released before the callback below runs.
void TfrmPreviewArchive::ShowPassword(bool AProtected) {
  bool remembered = false;
  {
    TArchivePreviewShared& pw = ArchivePreviewShared();
    std::lock_guard<std::mutex> lock(pw.Lock);
    remembered = !pw.Password.empty();
  }
  lblPassword->setText(TextOf("s_PreviewMain", remembered ? 38 : 34));
  laPassword->setVisible(AProtected);
  fvMain->setVisible(!AProtected);
  laButtons->setVisible(FShowButtons && !AProtected);
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
  if (FFullScreen) {
    if (AProtected) btnPassword->setFocus();
    else fvMain->SetFocus();
  }
}

void TfrmPreviewArchive::PasswordClick() {
  QString password;
  if (!ShowPreviewPasswordDialog(password)) return;
  RetryWithPassword(password);
}

void TfrmPreviewArchive::RetryWithPassword(const QString& APassword) {
  // Copied because GetData may handle events while it waits for another listing, and a handler
  // could change FFileIndex; everything below stays with the file the password was typed for.
  const int32_t index = FFileIndex;
  {
    TArchivePreviewShared& pw = ArchivePreviewShared();
    std::lock_guard<std::mutex> lock(pw.Lock);
    // Stored before the listing so that Preview finds the file already remembered and keeps the
    // password, and so that a further failure brings up the text for a password already tried.
    pw.Password = APassword.toStdString();
    pw.PasswordFile = index;
  }
  TPreviewData got;
  TPreviewThreadTypes types;
  types.Include(ptPreview);
  types.Include(ptDetails);
  TPreviewArchiveOS os;
  // A wrong password still returns true with PasswordProtected set, and Preview then shows the
  // panel again; false means the archive could not be listed.
  if (os.GetData(index, got, types, APassword.toStdString(), nullptr)) {
    Preview(index, &got);
    if (OnDetailsReceived) OnDetailsReceived(index, got.Details);
  } else {
    ShowPassword(true);
  }
}

float TfrmPreviewArchive::GetButtonsHeight() const {
  // isVisibleTo asks whether the bar would show along with the frame, so the height is right even
  // before the frame itself is visible.
  return laButtons->isVisibleTo(this) ? static_cast<float>(laButtons->height()) : 0.0f;
}

void TfrmPreviewArchive::SetShowButtons(bool AValue) {
  FShowButtons = AValue;
  laButtons->setVisible(false);
  if (OnButtonsHeightChanged) OnButtonsHeightChanged();
}

void TfrmPreviewArchive::ChangeLanguage() {
  lblPassword->setText(TextOf("s_PreviewMain", 34));
  btnPassword->setText(TextOf("s_PreviewMain", 37));
  // The button fits its text with 16 to spare but is at least 100 wide: a 70-wide text gives 86
  // and so 100, a 120-wide one gives 136.
  const int w = btnPassword->fontMetrics().horizontalAdvance(btnPassword->text()) + 16;
  btnPassword->setFixedWidth(std::max(100, w));
  actFirstCluster->setToolTip(TextOf("s_ChangeFirstCluster", 4));
  for (size_t i = 0; i < FViewActions.size(); ++i)
    FViewActions[i]->setText(TextOf("e_General", 28 + static_cast<int>(i)));
  const int sortTexts[] = {11, 12, 13, 15};
  for (int c = 0; c < 4; ++c) FSortActions[static_cast<size_t>(c)]->setText(TextOf("e_Files", sortTexts[c]));
  FSortActions[4]->setText(TextOf("e_General", 35));
  FSortActions[5]->setText(TextOf("e_General", 36));
  for (int c = 0; c < 4; ++c) fvMain->RenameColumn(c, TextOf("e_Files", sortTexts[c]));
  ApplyViewChecks();
  // Has to follow the new action texts, because the tooltip of btnSort is built from them.
  ApplySortChecks();
}
