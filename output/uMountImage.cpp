/*
 * Lets the user pick disk images in one of two ways and collects their paths in FResult. On page 0
 * the checked radio button sends NextClick either to OpenImages, which ends the dialog with the
 * picked files, or to ListVMFiles, which scans a folder and has FillList build page 1. There the
 * position of a file in FFiles is its tag in the view, its index in FSnapshots and the number
 * parent links refer to, so these must stay in step. UpdateButtons enables Next only when
 * something is checked, and NextClick then gathers the checked paths. ShowMountImageDialog runs it
 * modally, one at a time.
 */
#include "output/uMountImage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "engine/e_uIcons.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/uFileView.h"

namespace {

// Set only while ShowMountImageDialog runs, which makes it both the guard against a second dialog
// and the way to reach the open one.
QPointer<TfMountImage> g_open;
TMountImageChoosers g_choosers;
std::function<QStringList()> g_dialogHook;

QString Text(int index) { return TextOf("s_MountDisk", index); }

// An empty text means there is no translation, and the button keeps the caption it has.
void SetText(QAbstractButton* b, const QString& text) {
  if (!text.isEmpty()) b->setText(text);
}

// The file name without its folders.
QString FileNameOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }

// Where both choosers start: the folder of the last images, else home.
QString StartFolder() {
  // The remembered folder may be gone by now, so it is used only if it still is a directory.
  const QString p = Settings.DiskImagePath;
  return !p.isEmpty() && QFileInfo(p).isDir() ? p : QDir::homePath();
}

}  // namespace

void SetMountImageChoosers(TMountImageChoosers choosers) { g_choosers = std::move(choosers); }

TfMountImage::TfMountImage(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("fMountImage"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Mount Image"));
  setFixedSize(704, 516);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* pnTop = new QWidget(this);
  pnTop->setObjectName(QStringLiteral("pnTop"));
  pnTop->setAutoFillBackground(true);
  pnTop->setStyleSheet(QStringLiteral("#pnTop { background: #FFFFFF; border-bottom: 1px solid #EBECF0; }"));
  pnTop->setFixedHeight(72);
  auto* top = new QHBoxLayout(pnTop);
  top->setContentsMargins(20, 10, 20, 10);
  auto* texts = new QVBoxLayout;
  lblHeading = new QLabel(pnTop);
  QFont bold = lblHeading->font();
  bold.setBold(true);
  lblHeading->setFont(bold);
  lblComments = new QLabel(pnTop);
  lblComments->setWordWrap(true);
  texts->addWidget(lblHeading);
  texts->addWidget(lblComments, 1);
  top->addLayout(texts, 1);
  imgLogo = new QLabel(pnTop);
  imgLogo->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(48, 48));
  top->addWidget(imgLogo);
  column->addWidget(pnTop);

  tcMain = new QStackedWidget(this);
  auto* tiMain = new QWidget(tcMain);
  auto* kinds = new QVBoxLayout(tiMain);
  kinds->setContentsMargins(28, 20, 28, 12);
  kinds->setSpacing(8);
  // Every button gets tiMain as its parent. Radio buttons with the same parent exclude each other,
  // so the choices above and below the virtual machine label form one group and one is checked at
  // a time.
  auto radio = [tiMain, kinds](const char* name) {
    auto* r = new QRadioButton(tiMain);
    r->setObjectName(QLatin1String(name));
    kinds->addWidget(r);
    return r;
  };
  rbRAW = radio("rbRAW");
  rbvSphere = radio("rbvSphere");
  rbXenServer = radio("rbXenServer");
  rbProxmox = radio("rbProxmox");
  kinds->addSpacing(10);
  lblVirtualMachines = new QLabel(tiMain);
  lblVirtualMachines->setFont(bold);
  kinds->addWidget(lblVirtualMachines);
  rbVMware = radio("rbVMware");
  rbVirtualBox = radio("rbVirtualBox");
  rbHyperV = radio("rbHyperV");
  rbParallels = radio("rbParallels");
  rbQemu = radio("rbQemu");
  rbKVM = radio("rbKVM");
  kinds->addStretch(1);
  rbRAW->setChecked(true);
  // The kinds of virtual machines keep their names in every language.
  rbVMware->setText(QStringLiteral("VMware Workstation / vSphere (*.vmdk)"));
  rbVirtualBox->setText(QStringLiteral("VirtualBox (*.vdi)"));
  rbHyperV->setText(QStringLiteral("Hyper-V (*.vhd, *.vhdx)"));
  rbParallels->setText(QStringLiteral("Parallels (*.hdd, *.hds)"));
  rbQemu->setText(QStringLiteral("QEMU (*.qcow, *.qcow2, *.img, *.cow, *.qed)"));
  rbKVM->setText(QStringLiteral("Linux KVM (*.qcow, *.qcow2)"));
  tcMain->addWidget(tiMain);

  auto* tiVM = new QWidget(tcMain);
  auto* list = new QVBoxLayout(tiVM);
  list->setContentsMargins(16, 12, 16, 8);
  FFileView = new TFileView(tiVM);
  FFileView->SetMultiselect(false);
  FFileView->SetShowCheckboxes(true);
  FFileView->SetShowGroups(true);
  FFileView->SetShowEmptyGroups(true);
  FFileView->SetShowIcons(true);
  FFileView->SetViewStyle(vsDetails);
  // The titles stay empty until ChangeLanguage fills them from texts 12 to 16. The order of these
  // five columns is also the column numbering used in OnGetData and Compare, so a change here must
  // be made there too.
  for (float w : {240.f, 100.f, 70.f, 140.f, 100.f}) FFileView->AddColumn(w, Qt::AlignLeft, QString());
  list->addWidget(FFileView, 1);
  auto* laVMButtons = new QWidget(tiVM);
  auto* vmRow = new QHBoxLayout(laVMButtons);
  vmRow->setContentsMargins(0, 4, 0, 0);
  btnVMSelectAll = new QToolButton(laVMButtons);
  btnVMClearSelection = new QToolButton(laVMButtons);
  vmRow->addWidget(btnVMSelectAll);
  vmRow->addWidget(btnVMClearSelection);
  vmRow->addStretch(1);
  list->addWidget(laVMButtons);
  tcMain->addWidget(tiVM);
  column->addWidget(tcMain, 1);

  pmVM = new QMenu(this);
  actVMSelect = new QAction(QStringLiteral("Select"), this);
  actVMSelectAll = new QAction(QStringLiteral("Select All"), this);
  actVMClearSelection = new QAction(QStringLiteral("Clear Selection"), this);
  pmVM->addAction(actVMSelect);
  pmVM->addSeparator();
  pmVM->addAction(actVMSelectAll);
  pmVM->addAction(actVMClearSelection);
  FFileView->SetPopupMenu(pmVM);
  // The tool buttons share their actions with the popup menu, so the captions and enabled states
  // set on an action show in both places.
  btnVMSelectAll->setDefaultAction(actVMSelectAll);
  btnVMClearSelection->setDefaultAction(actVMClearSelection);

  QHBoxLayout* row = AddDialogFoot(this, column);
  QWidget* laButtons = row->parentWidget();
  row->addStretch(1);
  btnBack = new QPushButton(QStringLiteral("< Back"), laButtons);
  btnNext = new QPushButton(QStringLiteral("Next >"), laButtons);
  btnNext->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), laButtons);
  for (QPushButton* b : {btnBack, btnNext, btnCancel}) {
    b->setMinimumWidth(80);
    row->addWidget(b);
  }

  FFileView->OnGetData = [this](int32_t tag, int32_t col, bool&, QString& text) {
    // A tag stays with its file when the rows are sorted, so it can index FFiles and FSnapshots
    // directly.
    if (tag < 0 || tag >= static_cast<int32_t>(FFiles.size())) return;
    const TVMMountFile& f = FFiles[static_cast<size_t>(tag)];
    switch (col) {
      case 0: text = FileNameOf(f.Path); break;
      case 1: text = FSnapshots[static_cast<size_t>(tag)]; break;
      // The size is unsigned, and a value above INT64_MAX would turn negative in the cast; it is
      // capped first.
      case 2: text = QString::fromStdString(SizeToText(static_cast<int64_t>(std::min<uint64_t>(f.Size, INT64_MAX)))); break;
      case 3: text = QString::fromStdString(DateTimeToText(kDateTimeFormatC, f.Date)); break;
      case 4: text = QString::fromStdString(f.SnapshotDesc); break;
      default: break;
    }
  };
  FFileView->OnGetImageIndex = [](int32_t) { return StandardIcons.DiskNormal; };
  FFileView->OnCompare = [this](int32_t a, int32_t b, bool) { return Compare(a, b); };
  FFileView->OnColumnClick = [this](int32_t c) { ColumnClick(c); };
  FFileView->OnCheckedChanged = [this](QObject*) { UpdateButtons(); };
  FFileView->OnSelChanged = [this](QObject*) { UpdateButtons(); };
  FFileView->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers) {
    // Enter in the list acts as Next. NextClick checks the button's state itself, so with nothing
    // checked the key does nothing.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      key = 0;
      NextClick();
    }
  };
  connect(actVMSelect, &QAction::triggered, this, [this]() {
    // The check is toggled only when exactly one row is selected; otherwise there is no single row
    // to act on.
    if (FFileView->SelCount() == 1) {
      const int32_t t = FFileView->FirstSelectedItem();
      FFileView->SetChecked(t, !FFileView->IsChecked(t));
    }
    UpdateButtons();
  });
  connect(actVMSelectAll, &QAction::triggered, this, [this]() {
    FFileView->SetCheckedItems(FFileView->Items());
    UpdateButtons();
  });
  connect(actVMClearSelection, &QAction::triggered, this, [this]() {
    FFileView->SetCheckedItems({});
    UpdateButtons();
  });
  connect(btnNext, &QPushButton::clicked, this, [this]() { NextClick(); });
  connect(btnBack, &QPushButton::clicked, this, [this]() { BackClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this]() { reject(); });

  // The texts and column titles come first, while FActivePage is still 0; SetPage then fills the
  // heading and sets the buttons for the first page.
  ChangeLanguage();
  SetPage(0);
}

void TfMountImage::ChangeLanguage() {
  const QString caption = Text(0);
  if (!caption.isEmpty()) setWindowTitle(caption);
  rbRAW->setText(Text(3));
  lblVirtualMachines->setText(Text(4));
  const struct {
    QRadioButton* r;
    const char* kind;
  } stores[] = {{rbvSphere, "vSphere ESXi VMFS"}, {rbXenServer, "XenServer"}, {rbProxmox, "Proxmox"}};
  // The three stores share one sentence with a gap for the name, so translators write it once and
  // the product names stay as they are.
  for (const auto& s : stores) s.r->setText(FormatText(Text(5), {QLatin1String(s.kind)}));
  for (int i = 0; i < 5; ++i) FFileView->RenameColumn(i, Text(12 + i));
  SetText(btnCancel, TextOf("e_Controls", 1));
  // The translated words come without arrows, which are added here: "Back" becomes "< Back". If a
  // word is missing, the English caption from the constructor stays.
  const QString back = TextOf("e_Controls", 17), next = TextOf("e_Controls", 18);
  if (!back.isEmpty()) btnBack->setText(QStringLiteral("< ") + back);
  if (!next.isEmpty()) btnNext->setText(next + QStringLiteral(" >"));
  if (!TextOf("e_Controls", 27).isEmpty()) actVMSelectAll->setText(TextOf("e_Controls", 27));
  if (!TextOf("e_Controls", 28).isEmpty()) actVMClearSelection->setText(TextOf("e_Controls", 28));
  if (FActivePage == 1) SetPage(1);
}

void TfMountImage::SetPage(int page) {
  lblHeading->setText(Text(page == 0 ? 1 : 9));
  lblComments->setText(Text(page == 0 ? 2 : 10));
  if (page >= 0 && page < tcMain->count()) tcMain->setCurrentIndex(page);
  // This must be set before UpdateButtons, which chooses its rules by the active page.
  FActivePage = page;
  UpdateButtons();
}

void TfMountImage::UpdateButtons() {
  if (FActivePage == 0) {
    btnBack->setEnabled(false);
    btnNext->setEnabled(true);
    return;
  }
  btnBack->setEnabled(true);
  const int32_t checked = FFileView->CheckedCount(), count = FFileView->Count();
  // This is more than looks: NextClick refuses to run while the button is disabled, so the second
  // page cannot end with an empty choice through it.
  btnNext->setEnabled(checked > 0);
  actVMSelectAll->setEnabled(checked < count);
  actVMClearSelection->setEnabled(checked > 0);
  // The menu entry names what a click would do to the one selected row: text 25 if it is checked,
  // else 24. The selection count is tested first, so the selected row is asked for only when there
  // is exactly one.
  const bool oneChecked = FFileView->SelCount() == 1 && FFileView->IsChecked(FFileView->FirstSelectedItem());
  const QString select = TextOf("e_Controls", oneChecked ? 25 : 24);
  actVMSelect->setText(select.isEmpty() ? QStringLiteral("Select") : select);
}

void TfMountImage::NextClick() {
  // The Enter key in the list calls this directly, without going through the button, so the
  // button's state has to be tested here.
  if (!btnNext->isEnabled()) return;
  if (FActivePage == 1) {
    // Cleared first, so the result holds only the rows checked now.
    FResult.clear();
    for (int32_t t : FFileView->CheckedItems())
      if (t >= 0 && t < static_cast<int32_t>(FFiles.size())) FResult << QString::fromStdString(FFiles[static_cast<size_t>(t)].Path);
    accept();
    return;
  }
  // Linux KVM keeps its disks as QEMU does; the datastore kinds are raw
  // images and only help the user find the right choice.
  if (rbVMware->isChecked()) ListVMFiles(vtVMware);
  else if (rbVirtualBox->isChecked()) ListVMFiles(vtVirtualBox);
  else if (rbHyperV->isChecked()) ListVMFiles(vtHyperV);
  else if (rbParallels->isChecked()) ListVMFiles(vtParallels);
  else if (rbQemu->isChecked() || rbKVM->isChecked()) ListVMFiles(vtQemu);
  else OpenImages();
}

void TfMountImage::BackClick() {
  if (FActivePage == 1) SetPage(0);
}

void TfMountImage::OpenImages() {
  const QString start = StartFolder();
  const QString filter = Text(7) + QStringLiteral(" (*.dsk *.img *.raw);;") + Text(8) + QStringLiteral(" (*)");
  QStringList files;
  if (g_choosers.OpenFiles) {
    files = g_choosers.OpenFiles(start, filter);
  } else {
    QFileDialog dlg(this, Text(0), start, filter);
    dlg.setFileMode(QFileDialog::ExistingFiles);
    if (dlg.exec() == QDialog::Accepted) files = dlg.selectedFiles();
  }
  // Empty names are dropped before the test, so an answer made only of them counts as cancelled
  // and leaves the dialog open.
  files.removeAll(QString());
  if (files.isEmpty()) return;
  // The first file stands for the whole selection: D:/img/a.raw stores D:/img/. A root such as D:/
  // already ends in a slash and gets no second one.
  QString folder = QFileInfo(files.first()).absolutePath();
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  Settings.DiskImagePath = folder;
  FResult = files;
  accept();
}

// Goes from the folder choice through the scan to the second page. Cancelling the choice returns
// before anything is changed, so the first page and the remembered folder stay as they were. When
// the scan lists nothing, the dialog also stays on the page it is on and shows a message.
void TfMountImage::ListVMFiles(TVMType kind) {
  QString folder;
  if (g_choosers.ChooseFolder) {
    folder = g_choosers.ChooseFolder(Text(6), StartFolder());
  } else {
    folder = StartFolder();
    if (!SelectFolder(Text(6), QString(), folder, false)) folder.clear();
  }
  if (folder.isEmpty()) return;
  Settings.DiskImagePath = folder;
  bool listed = false;
  QString reason;
  // The busy cursor is set before the try block and reset after it, so a scan that throws a
  // standard exception still gets the normal cursor back before the message appears.
  SetAppCursor(-11);
  // The machines' settings files are read and parsed here: one that asks for
  // more than memory holds lists nothing, and the message says why.
  try {
    // Without a VM object the list is empty, which ends in the same message as a folder with no
    // disks.
    const TVMMountFiles files = VM ? VM->GetFiles(folder.toStdString(), kind) : TVMMountFiles{};
    listed = FillList(files);
    // Why the listing stopped, or which disks of the folder are of a
    // format not read here.
    if (VM && !VM->ListProblem().empty()) reason = QString::fromStdString(VM->ListProblem());
  } catch (const std::exception& e) {
    reason = QString::fromLocal8Bit(e.what());
  }
  SetAppCursor(0);
  if (listed) SetPage(1);
  else ShowMessage(reason.isEmpty() ? Text(11) : Text(11) + QStringLiteral("\n") + reason, mtWarning, {mbOK});
}

// A file that another one names as its parent is an older state with changes stacked on it; one
// without children is a current state. AddRow relies on this for captions and checks.
bool TfMountImage::HasChildren(int32_t index) const {
  // A file naming itself as its parent is no snapshot of itself.
  for (size_t j = 0; j < FFiles.size(); ++j)
    if (FFiles[j].ParentNumber == index && static_cast<int32_t>(j) != index) return true;
  return false;
}

QString TfMountImage::SnapshotCaption(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(FSnapshots.size()) ? FSnapshots[static_cast<size_t>(index)]
                                                                       : QString();
}

// Adds the file at index and everything based on it to one group. For file 0 without a parent, 1
// based on 0 and 2 based on 1, the rows come as 0, 1, 2: unnamed snapshots 0 and 1 are captioned
// with the numbers 1 and 2, while 2 gets the current state's caption and is the only one checked.
// If two files are based on the same one and have no children themselves, both count as current
// states.
void TfMountImage::AddRow(int32_t index, int32_t group, int& counter, std::vector<bool>& added) {
  // Depth first through the chain; each file once, whatever its parent
  // links say, so a looping chain cannot run away.
  std::vector<int32_t> stack{index};
  while (!stack.empty()) {
    const int32_t i = stack.back();
    stack.pop_back();
    // A file that is its own parent is pushed again by the loop below; the added flag drops it
    // here on its second visit.
    if (i < 0 || i >= static_cast<int32_t>(FFiles.size()) || added[static_cast<size_t>(i)]) continue;
    added[static_cast<size_t>(i)] = true;
    FFileView->AddItem(i, group);
    const TVMMountFile& f = FFiles[static_cast<size_t>(i)];
    QString caption;
    const bool parent = HasChildren(i);
    if (parent) {
      // Named snapshots are counted too, so a number tells the place in the disk's listing: an
      // unnamed one after a named first is number 2.
      ++counter;
      const QString name = QString::fromStdString(f.SnapshotName);
      caption = name.trimmed().isEmpty() ? FormatText(Text(17), {QString::number(counter)}) : name;
    } else {
      caption = Text(18);
    }
    FSnapshots[static_cast<size_t>(i)] = caption;
    // Only files without children start out checked, so pressing Next straight away takes the
    // current states and leaves the older ones out.
    FFileView->SetChecked(i, !parent);
    // Children in list order: pushed in reverse so the first comes out first.
    for (int32_t j = static_cast<int32_t>(FFiles.size()) - 1; j >= 0; --j)
      if (FFiles[static_cast<size_t>(j)].ParentNumber == i) stack.push_back(j);
  }
}

bool TfMountImage::FillList(const TVMMountFiles& files) {
  bool result = false;
  // Each scan replaces the former list completely. FSnapshots gets the same length at once,
  // because AddRow writes into it by file index and the view reads it the same way.
  FFiles = files;
  FSnapshots.assign(FFiles.size(), QString());
  FFileView->DeleteGroups();
  if (!FFiles.empty()) {
    std::vector<bool> added(FFiles.size(), false);
    const int32_t n = static_cast<int32_t>(FFiles.size());
    int32_t group = 0;
    for (int32_t j = 0; j < n; ++j) {
      // The loop looks for the first file of each disk; the others are reached from there by
      // AddRow. With 3 files, parent -1 or 7 starts a new group, while parent 1 on file 2 is
      // passed over here.
      const int32_t parent = FFiles[static_cast<size_t>(j)].ParentNumber;
      // A parent link that names no listed file makes the file a disk of
      // its own rather than hiding it.
      if (parent >= 0 && parent < n && parent != j) continue;
      FFileView->AddGroup(group, QString::fromStdString(VM ? VM->GetDiskName(&FFiles[static_cast<size_t>(j)]) : std::string()));
      // Started afresh for each disk, so the snapshot numbers begin at 1 in each group.
      int counter = 0;
      AddRow(j, group, counter, added);
      ++group;
    }
    // The order chosen by an earlier column click is kept for the new list.
    FFileView->SetSortIndex(FSortIndex);
    FFileView->SetSortReverse(FSortReverse);
    // The view keeps its checks by row: a sort that does not carry them
    // over leaves the current state's check on whatever row comes there,
    // and the oldest snapshot would be mounted in its place.
    FFileView->Sort(true);
    FFileView->SelectFirstItem();
    // Files whose links only loop among themselves have no disk to hang
    // from: a list of nothing but those is no list.
    result = FFileView->Count() > 0;
  }
  FFileView->Update();
  return result;
}

int32_t TfMountImage::Compare(int32_t a, int32_t b) const {
  const int32_t n = static_cast<int32_t>(FFiles.size());
  // Tags outside the list compare as equal, which keeps the lookups below within FFiles.
  if (a < 0 || b < 0 || a >= n || b >= n) return 0;
  const TVMMountFile& x = FFiles[static_cast<size_t>(a)];
  const TVMMountFile& y = FFiles[static_cast<size_t>(b)];
  int r = 0;
  switch (FSortIndex) {
    case 1: r = CompareNatural(SnapshotCaption(a).toStdString(), SnapshotCaption(b).toStdString()); break;
    case 2: r = x.Size < y.Size ? -1 : x.Size > y.Size ? 1 : 0; break;
    case 3: r = x.Date < y.Date ? -1 : x.Date > y.Date ? 1 : 0; break;
    case 4: r = CompareNatural(x.SnapshotDesc, y.SnapshotDesc); break;
    default: break;
  }
  // Equal values, and column 0 itself, are decided by the file name, so rows of the same size or
  // date still get a defined order.
  if (r == 0) r = CompareNatural(FileNameOf(x.Path).toStdString(), FileNameOf(y.Path).toStdString());
  // The direction is applied last, to the name comparison as well: sizes 5 and 9 give -1, and with
  // FSortReverse at -1 that becomes 1, putting the larger first.
  return r * FSortReverse;
}

void TfMountImage::ColumnClick(int32_t column) {
  // A second click on the same column turns the order round; a new column starts ascending.
  if (column == FSortIndex) {
    FSortReverse = -FSortReverse;
  } else {
    FSortIndex = column;
    FSortReverse = 1;
  }
  FFileView->SetSortIndex(FSortIndex);
  FFileView->SetSortReverse(FSortReverse);
  FFileView->Sort(true);
}

void ShowMountImageDialog(QStringList& fileNames, QWidget* owner) {
  // Cleared before the guard, so a refused second call hands back an empty list and not the
  // caller's old names.
  fileNames.clear();
  if (g_open) return;
  TfMountImage d(owner);
  g_open = &d;
  // The names are copied while the dialog still exists; it lives on this stack frame and is gone
  // on return.
  if (d.exec() == QDialog::Accepted) fileNames = d.Result();
  g_open = nullptr;
}

TfMountImage* OpenMountImageDialog() { return g_open.data(); }

void SetMountImageDialogHook(std::function<QStringList()> hook) { g_dialogHook = std::move(hook); }

QStringList ShowMountImageDialog(QWidget* owner) {
  // The hook replaces the whole dialog, so neither g_open nor the choosers come into play.
  if (g_dialogHook) return g_dialogHook();
  QStringList names;
  ShowMountImageDialog(names, owner);
  return names;
}
