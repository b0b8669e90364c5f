/*
 * Shows the folders of an FTP server as a list and lets the user walk, rename, create, delete and
 * download entries, logging the steps. FFiles holds the current listing and the view knows its
 * rows by their index into it, so RefreshList rebuilds both together. UpdateControls derives what
 * is offered from FControlsEnabled, FFolderMissing and the selection, and has to run after these
 * change. Window messages are handled while the client works, so downloads and deletions switch
 * the controls off first and stop through FAborted. The recursive walks change the server's
 * current folder and must return to the parent before the next relative name is used.
 */
#include "output/uFTPBrowser.h"
#include "output/uSaveLimits.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QStyle>
#include <QTableWidget>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/uFunctions.h"
#include "engine/uFunctionsUser.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"
#include "views/uFileView.h"

namespace fs = std::filesystem;

namespace {

// Remote trees deeper than this are not walked: a server can nest folders
// (or links that look like folders) without end.
constexpr int kMaxBrowseDepth = 64;
// A user who keeps typing taken names is asked again, but not forever.

QString Text(int entry, const char* fallback) {
  // A language without this entry falls back to the English words handed in.
  const QString t = TextOf("MasterFTPClient", entry);
  return t.isEmpty() ? QString::fromUtf8(fallback) : t;
}

bool LocalFileExists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // taken name. A path that cannot be examined counts as not there.
  return !path.empty() && fs::exists(fs::symlink_status(path, ec));
}

std::string WithSlash(const std::string& dir) {
  // An empty folder stays empty; a slash added to it would turn "unknown" into the root.
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

}  // namespace

TfrmFTPClient::TfrmFTPClient(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(16, 8, 16, 8);
  FFileView = new TFileView(this);
  FFileView->SetMultiselect(true);
  FFileView->SetShowGroups(false);
  FFileView->SetViewStyle(vsDetails);
  FFileView->SetShowIcons(true);
  FFileView->AddColumn(300, Qt::AlignLeft, Text(7, "Name"));
  FFileView->AddColumn(100, Qt::AlignRight, Text(8, "Size"));
  FFileView->AddColumn(130, Qt::AlignLeft, Text(9, "Date"));
  main->addWidget(FFileView, 1);

  sgHistory = new QTableWidget(0, 2, this);
  sgHistory->horizontalHeader()->hide();
  sgHistory->verticalHeader()->hide();
  sgHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgHistory->setFocusPolicy(Qt::NoFocus);
  sgHistory->setShowGrid(false);
  sgHistory->setStyleSheet(QStringLiteral("color: #6D6D6D"));
  sgHistory->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  sgHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  sgHistory->verticalHeader()->setDefaultSectionSize(sgHistory->fontMetrics().height() + 4);
  // The log shows two rows at a time, and AddHistoryLine scrolls to the newest.
  sgHistory->setFixedHeight(2 * sgHistory->verticalHeader()->defaultSectionSize() + 3);
  main->addWidget(sgHistory);

  auto* buttons = new QHBoxLayout();
  lblDestPath = new QLabel(Text(11, "Destination path:"), this);
  edDestPath = new QLineEdit(this);
  edDestPath->setReadOnly(true);
  edDestPath->setFrame(false);
  buttons->addWidget(lblDestPath);
  buttons->addWidget(edDestPath, 1);
  auto make = [this](const QString& caption, QStyle::StandardPixmap icon) {
    auto* a = new QAction(style()->standardIcon(icon), caption, this);
    return a;
  };
  actOpen = make(Text(60, "Open"), QStyle::SP_DirOpenIcon);
  actRefresh = make(Text(2, "Refresh"), QStyle::SP_BrowserReload);
  actSave = make(Text(3, "Save"), QStyle::SP_DialogSaveButton);
  actNewDir = make(Text(4, "New folder"), QStyle::SP_FileDialogNewFolder);
  actDelete = make(Text(5, "Delete"), QStyle::SP_TrashIcon);
  actRename = make(Text(6, "Rename"), QStyle::SP_FileDialogDetailedView);
  for (QAction* a : {actRename, actRefresh, actSave, actNewDir, actDelete}) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setAutoRaise(true);
    buttons->addWidget(b);
  }
  main->addLayout(buttons);
  pmMain = new QMenu(this);
  pmMain->addAction(actOpen);
  pmMain->addAction(actRefresh);
  pmMain->addSeparator();
  pmMain->addAction(actSave);
  pmMain->addAction(actNewDir);
  pmMain->addAction(actDelete);
  pmMain->addSeparator();
  pmMain->addAction(actRename);
  FFileView->SetPopupMenu(pmMain);

  connect(actOpen, &QAction::triggered, this, [this] { actOpenExecute(); });
  connect(actRefresh, &QAction::triggered, this, [this] { actRefreshExecute(); });
  connect(actSave, &QAction::triggered, this, [this] { actSaveExecute(); });
  connect(actDelete, &QAction::triggered, this, [this] { actDeleteExecute(); });
  connect(actRename, &QAction::triggered, this, [this] { actRenameExecute(); });
  connect(actNewDir, &QAction::triggered, this, [this] { actNewDirExecute(); });

  // The tag of a row is its index into FFiles. It is checked because the view may ask for a row
  // while the listing is being replaced. Folders show no size, and a date of 0 leaves the cell
  // blank.
  FFileView->OnGetData = [this](int32_t tag, int32_t column, bool&, QString& text) {
    if (!ValidIndex(tag)) return;
    const TFTPFile& f = FFiles[static_cast<size_t>(tag)];
    if (column == 0) text = QString::fromStdString(f.Name);
    else if (column == 1 && f.FileType == ftFile) text = SizeText(f.Size);
    else if (column == 2 && f.Date != 0) text = QString::fromStdString(DateTimeToText(kDateTimeFormatC, f.Date));
  };
  FFileView->OnGetImageIndex = [this](int32_t tag) { return ValidIndex(tag) ? FFiles[static_cast<size_t>(tag)].ImageIndex : -1; };
  FFileView->OnCompare = [this](int32_t a, int32_t b, bool) {
    if (!ValidIndex(a) || !ValidIndex(b)) return 0;
    return Compare(FFiles[static_cast<size_t>(a)], FFiles[static_cast<size_t>(b)], FSortIndex, FSortReverse);
  };
  FFileView->OnColumnClick = [this](int32_t c) {
    // A second click on the same column turns the order round; another column starts in ascending
    // order.
    if (c == FSortIndex) FSortReverse = -FSortReverse;
    else {
      FSortIndex = c;
      FSortReverse = 1;
    }
    FFileView->SetSortIndex(FSortIndex);
    FFileView->SetSortReverse(FSortReverse);
    FFileView->Sort(true);
  };
  FFileView->OnDblClick = [this](QObject*) {
    // UpdateControls hides actOpen where it disables the other actions, so visibility is what
    // tells whether opening is allowed.
    if (actOpen->isVisible()) actOpenExecute();
  };
  FFileView->OnSelChanged = [this](QObject*) {
    UpdateDestPath();
    UpdateControls();
  };
  FFileView->OnEditClick = [this](int32_t column, int32_t) {
    if (column == 0 && actRename->isEnabled()) actRenameExecute();
  };
  FFileView->OnEditingDone = [this](int32_t, int32_t, const QString& text) { RenameDone(text); };
  FFileView->OnKeyDown = [this](QObject*, int& key, const QString&, Qt::KeyboardModifiers mods) { KeyDown(key, mods); };

  // The messages handled here let Disconnect set FAborted in the middle of an operation, and the
  // return value passes that state on to the client.
  FClient.OnIdle = [this] {
    ApplicationProcessMessages();
    return !FAborted;
  };
  FClient.OnDisconnected = [this] {
    // An empty current folder also hides the destination path, see UpdateDestPath.
    FCurrentDir.clear();
    UpdateDestPath();
    UpdateControls();
  };
  UpdateControls();
}

// The caller deletes the dialog, although the owner would do so at the latest when it is destroyed
// itself.
QInputDialog* TfrmFTPClient::MakeFolderNameDialog(QWidget* owner, const QString& title, const QString& label,
                                                 const QString& text) {
  auto* dlg = new QInputDialog(owner);
  dlg->setWindowTitle(title);
  dlg->setLabelText(label);
  dlg->setTextValue(text);
  dlg->setInputMode(QInputDialog::TextInput);
  // A window manager draws the title in the frame beside its own buttons
  // (about six title heights with the icon and margins); a dialog only as
  // wide as its edit box shows "New fo...".
  // The dialog's layout fixes its size from its contents, so the room goes
  // to the edit box.
  const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
  // With a title 80 pixels wide and a font height of 16, this asks for 80 + 96 + 40 = 216 pixels;
  // at a layout margin of 9, the edit box then gets at least 198.
  const int wanted = fm.horizontalAdvance(title) + 6 * fm.height() + 40;
  if (auto* edit = dlg->findChild<QLineEdit*>()) edit->setMinimumWidth(wanted - 2 * dlg->style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
  dlg->setMinimumWidth(wanted);
  return dlg;
}

void TfrmFTPClient::ChangeLanguage() {
  actRefresh->setText(Text(2, "Refresh"));
  actSave->setText(Text(3, "Save"));
  actNewDir->setText(Text(4, "New folder"));
  actDelete->setText(Text(5, "Delete"));
  actRename->setText(Text(6, "Rename"));
  actOpen->setText(Text(60, "Open"));
  for (QAction* a : {actRefresh, actSave, actNewDir, actDelete, actRename}) a->setToolTip(a->text());
  lblDestPath->setText(Text(11, "Destination path:"));
}

void TfrmFTPClient::PrepareInfo() {
  ChangeLanguage();
  FAborted = false;
  FControlsEnabled = false;
  FSortIndex = 0;
  FSortReverse = 1;
  FCurrentDir.clear();
  FFileView->ClearItems();
  sgHistory->setRowCount(0);
  History.clear();
  FFiles.clear();
  UpdateDestPath();
  // Called after the log is cleared, so when a connection is open, its two lines are the first in
  // the new log. It also sets FAborted, which Connect clears again.
  Disconnect();
  UpdateControls();
}

void TfrmFTPClient::SystemIconsRefresh() { FFileView->update(); }

// Logs the failed step and, on a line of its own, the reason the client gave. To be called before
// another client call can replace LastError.
void TfrmFTPClient::FailLine(int entry, const std::string& arg) {
  AddHistoryLine(entry, arg);
  // A stop by the user is its own line already.
  if (!FClient.LastError.empty() && FClient.LastError != "stopped")
    AddHistoryLine(kFTPReasonEntry, FClient.LastError);
}

void TfrmFTPClient::AddHistoryLine(int entry, const std::string& arg) {
  // The list of entries stops growing at this size, while the table on the page still gets its
  // row.
  if (History.size() < 100000) History.emplace_back(entry, arg);
  QString format = TextOf("MasterFTPClient", entry);
  // Without a text for the entry the number itself is shown: entry 15 gives "15", and entry 62
  // with "pub" gives "62: pub".
  if (format.isEmpty()) format = QString::number(entry) + (arg.empty() ? "" : ": %s");
  const int row = sgHistory->rowCount();
  sgHistory->insertRow(row);
  sgHistory->setItem(row, 0, new QTableWidgetItem(QLocale().toString(QTime::currentTime(), QLocale::ShortFormat)));
  sgHistory->setItem(row, 1, new QTableWidgetItem(FormatText(format, {QString::fromStdString(arg)})));
  sgHistory->resizeColumnToContents(0);
  sgHistory->scrollToBottom();
  // Handling messages here lets the line be drawn before a lengthy step goes on.
  ApplicationProcessMessages(true);
}

// Ends in one of three states: not connected with the controls as they were, connected with a
// listing shown, or connected with FFolderMissing set, which keeps the Next button off until a
// change of folder succeeds.
void TfrmFTPClient::Connect() {
  FFolderMissing = false;
  UpdateControls();
  AddHistoryLine(13, FClient.Host);
  ApplicationProcessMessages(true);
  AddHistoryLine(17);
  // An earlier Disconnect leaves the flag set, and OnIdle would then report a stop during the new
  // connection.
  FAborted = false;
  if (!FClient.Connect()) {
    FailLine(15);
    UpdateControls();
    return;
  }
  FControlsEnabled = true;
  UpdateControls();
  AddHistoryLine(14);
  if (!FRemoteDir.empty()) {
    // A typed folder that is not there is named; the root is not offered
    // in its place.
    if (!ChangeDirectory(FRemoteDir, {})) {
      AddHistoryLine(59, FRemoteDir);
      FFolderMissing = true;
      UpdateControls();
    }
  } else {
    // Set before the listing, because RefreshList builds the destination path and the controls
    // from it.
    FCurrentDir = "/";
    FClient.ChangeDir("/");
    RefreshList({});
  }
}

void TfrmFTPClient::Disconnect() {
  if (!FClient.Connected()) return;
  AddHistoryLine(57);
  // Set before messages are handled and the client is told to stop, so that a download or delete
  // walk still under way sees it and unwinds instead of going on to its next entry.
  FAborted = true;
  ApplicationProcessMessages(true);
  FClient.Abort();
  FClient.Disconnect();
  AddHistoryLine(58);
}

// Looks for the last part of the path in the listing of its parent: for "/pub/new" it enters
// "/pub" and searches for "new". A relative name is first joined to the current folder. The result
// is true just when the listing succeeded without the name; false also covers cases that cannot be
// decided, such as the root, "." and "..", a refused parent or a failed listing, and the caller
// then logs the ordinary error.
bool TfrmFTPClient::FolderMissing(const std::string& folder) {
  // A server answers 550 ("access denied" to libcurl) both for a folder
  // that is not there and for one it refuses: the parent's listing tells
  // which.
  const std::string back = FClient.RetrieveCurrentDir();
  std::string path = !folder.empty() && folder[0] == '/' ? folder : WithSlash(back) + folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  if (!FClient.ChangeDir(slash == 0 ? "/" : path.substr(0, slash))) return false;
  std::vector<std::string> names;
  const bool listed = FClient.ListNames(names);
  // Goes back to where the server stood, because later calls use names relative to that folder.
  FClient.ChangeDir(back.empty() ? "/" : back);
  return listed && std::find(names.begin(), names.end(), name) == names.end();
}

// Enters the folder, lists it and selects the entry named by select. On failure the list and
// FCurrentDir stay as they are, so the page keeps showing the folder it had.
bool TfrmFTPClient::ChangeDirectory(const std::string& folder, const std::string& select) {
  AddHistoryLine(18);
  if (!FClient.ChangeDir(folder)) {
    if (FolderMissing(folder)) AddHistoryLine(62, folder);
    else FailLine(19);
    return false;
  }
  FFolderMissing = false;
  // The server is asked for the path instead of joining it here, so relative names and ".." come
  // back resolved: going up from "/pub/docs/" gives "/pub/".
  FCurrentDir = WithSlash(FClient.RetrieveCurrentDir());
  RefreshList(select);
  AddHistoryLine(20);
  return true;
}

// Hands over the name of the folder being left, so that it is selected in the parent: "/pub/docs/"
// loses its slash and yields "docs". At the root the name is empty and nothing is selected.
void TfrmFTPClient::GoUp() {
  std::string dir = FCurrentDir;
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  ChangeDirectory("..", name);
}

bool TfrmFTPClient::ListCurrent(TFTPFiles& out) {
  out.clear();
  std::vector<TFTPListItem> items;
  if (!FClient.List(items)) return false;
  // The root gets no entry for going up.
  const bool top = WithSlash(FClient.RetrieveCurrentDir()) == "/";
  if (!top) {
    TFTPFile up;
    up.FileType = ftUp;
    up.Name = "..";
    up.ImageIndex = OnGetIcon ? OnGetIcon(0, "..") : -1;
    out.push_back(up);
  }
  for (const TFTPListItem& i : items) {
    // Some servers list these themselves. Kept, ".." would count as an ordinary folder, and the
    // delete and download walks would climb out of the folder they were given.
    if (i.Name == "." || i.Name == "..") continue;
    TFTPFile f;
    // A link is a file here: following it could lead anywhere, also back up.
    f.FileType = i.Folder && !i.Link ? ftFolder : ftFile;
    f.Name = i.Name;
    f.Link = i.Link;
    // Folders keep the default size and date, so among themselves they fall back to the order of
    // names.
    if (f.FileType == ftFile) {
      f.Size = i.Size;
      f.Date = i.Date;
    }
    // The first argument tells the kinds apart: 0 for the way up, 1 for a folder and 2 for a file.
    // Without a callback the entry has no icon.
    f.ImageIndex = OnGetIcon ? OnGetIcon(f.FileType == ftFolder ? 1 : 2, f.Name) : -1;
    out.push_back(f);
  }
  return true;
}

bool TfrmFTPClient::RefreshList(const std::string& select) {
  // Rows and entries go together, as a row left over would point into the new listing by its old
  // index. A failed listing leaves both empty and returns false, while an empty root folder
  // returns true.
  FFiles.clear();
  FFileView->ClearItems();
  const bool ok = ListCurrent(FFiles);
  if (!FFiles.empty()) {
    std::vector<int32_t> tags;
    for (size_t i = 0; i < FFiles.size(); ++i) tags.push_back(static_cast<int32_t>(i));
    FFileView->AddItems(tags, 0);
    FFileView->SetSortIndex(FSortIndex);
    FFileView->SetSortReverse(FSortReverse);
    FFileView->Sort(false);
    FFileView->ScrollToTop();
    if (!select.empty())
      for (size_t i = 0; i < FFiles.size(); ++i)
        if (FFiles[i].FileType != ftFile && FFiles[i].Name == select) {
          FFileView->SetSelectedItems({static_cast<int32_t>(i)});
          FFileView->ScrollToItem(static_cast<int32_t>(i));
          break;
        }
  }
  UpdateDestPath();
  UpdateControls();
  return ok;
}

// The way up comes first, then folders, then files. These cases return before the direction is
// applied, so turning the order round leaves the groups in place. Within a group equal sizes or
// dates are decided by name: 10 against 20 bytes gives -1, or 1 when reversed.
int TfrmFTPClient::Compare(const TFTPFile& a, const TFTPFile& b, int sortIndex, int sortReverse) {
  if (a.FileType == ftUp && b.FileType != ftUp) return -1;
  if (b.FileType == ftUp && a.FileType != ftUp) return 1;
  if (a.FileType == ftFolder && b.FileType == ftFile) return -1;
  if (a.FileType == ftFile && b.FileType == ftFolder) return 1;
  int r = 0;
  if (sortIndex == 1) r = a.Size < b.Size ? -1 : a.Size > b.Size ? 1 : 0;
  else if (sortIndex == 2) r = a.Date < b.Date ? -1 : a.Date > b.Date ? 1 : 0;
  if (r == 0) r = CompareNatural(a.Name, b.Name);
  return r * (sortReverse < 0 ? -1 : 1);
}

// Shows the size in units of 1024 bytes with at most two decimals, here with a point as separator:
// 1536 gives "1.50" and then "1.5", 2048 gives "2.00" and then "2". At most two zeros are cut, so
// the zero of "10.00" before the separator stays and "10" remains.
QString TfrmFTPClient::SizeText(int64_t size) {
  QString s = QLocale().toString(static_cast<double>(size) / 1024.0, 'f', 2);
  const QString dec = QLocale().decimalPoint();
  if (s.endsWith('0')) {
    s.chop(1);
    if (s.endsWith('0')) {
      s.chop(1);
      if (s.endsWith(dec)) s.chop(dec.size());
    }
  }
  QString unit = TextOf("e_General", 1);
  if (unit.isEmpty()) unit = QStringLiteral("KB");
  return s.trimmed() + " " + unit;
}

// Drops indexes that do not fit FFiles, so callers may use the result as an index without a check
// of their own.
std::vector<int32_t> TfrmFTPClient::Selected() const {
  std::vector<int32_t> out;
  for (int32_t t : FFileView->SelectedItems())
    if (ValidIndex(t)) out.push_back(t);
  return out;
}

void TfrmFTPClient::Select(const std::vector<int32_t>& indexes) {
  FFileView->SetSelectedItems(indexes);
  UpdateDestPath();
  UpdateControls();
}

void TfrmFTPClient::UpdateDestPath() {
  std::string path = FCurrentDir;
  const std::vector<int32_t> sel = Selected();
  // The first selected entry decides: in "/pub/" a selected folder "docs" gives "/pub/docs/",
  // while a file or the entry for going up leaves the current folder as the destination.
  if (!path.empty() && !sel.empty() && FFiles[static_cast<size_t>(sel[0])].FileType == ftFolder)
    path = WithSlash(path) + FFiles[static_cast<size_t>(sel[0])].Name + "/";
  FDestPath = path;
  edDestPath->setText(QString::fromStdString(path));
  edDestPath->setVisible(!path.empty());
}

void TfrmFTPClient::UpdateControls() {
  const std::vector<int32_t> sel = Selected();
  bool up = false;
  for (int32_t i : sel) up |= FFiles[static_cast<size_t>(i)].FileType == ftUp;
  const int n = static_cast<int>(sel.size());
  actOpen->setVisible(FControlsEnabled && n == 1 && (!up || FCurrentDir != "/"));
  actRefresh->setEnabled(FControlsEnabled);
  // A selection that contains the entry for going up cannot be saved, deleted or renamed; opening
  // it is offered except at the root.
  actSave->setEnabled(FControlsEnabled && !up && n >= 1);
  actDelete->setEnabled(FControlsEnabled && !up && n >= 1);
  actRename->setEnabled(FControlsEnabled && !up && n == 1);
  actNewDir->setEnabled(FControlsEnabled && FClient.Connected());
  FFileView->setEnabled(FControlsEnabled);
  // Next depends on the connection and on a folder that exists, not on the selection.
  SetNextEnabled(FControlsEnabled && !FFolderMissing);
}

// The shortcuts test the same action states as the buttons, so a key cannot start what the toolbar
// refuses; going up with Backspace needs just the enabled controls. A key used here is set to 0
// for the caller.
void TfrmFTPClient::KeyDown(int& key, Qt::KeyboardModifiers mods) {
  if (!FControlsEnabled) return;
  if (key == Qt::Key_Backspace) {
    SetAppCursor(-11);
    GoUp();
    SetAppCursor(0);
    key = 0;
  } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && actOpen->isVisible()) {
    actOpenExecute();
    key = 0;
  } else if (key == Qt::Key_Delete && actDelete->isEnabled()) {
    actDeleteExecute();
    key = 0;
  } else if (key == Qt::Key_S && (mods & Qt::ControlModifier) && actSave->isEnabled()) {
    actSaveExecute();
    key = 0;
  } else if (key == Qt::Key_F2 && actRename->isEnabled()) {
    actRenameExecute();
    key = 0;
  }
}

void TfrmFTPClient::actOpenExecute() {
  const std::vector<int32_t> sel = Selected();
  if (!FControlsEnabled || sel.size() != 1) return;
  // A copy, because GoUp and ChangeDirectory rebuild FFiles and a reference into it would be left
  // dangling.
  const TFTPFile f = FFiles[static_cast<size_t>(sel[0])];
  SetAppCursor(-11);
  const ViewKit::TAtExit normal([] { SetAppCursor(0); });
  if (f.FileType == ftFile) {
    if (actSave->isEnabled()) actSaveExecute();
  } else if (f.FileType == ftUp) {
    GoUp();
  } else {
    ChangeDirectory(f.Name, {});
  }
}

void TfrmFTPClient::actRefreshExecute() {
  SetAppCursor(-11);
  const ViewKit::TAtExit normal([] { SetAppCursor(0); });
  // When the connection was lost in the meantime, refreshing connects again and Connect does the
  // listing.
  if (!FClient.Connected()) {
    Connect();
  } else {
    AddHistoryLine(18);
    if (RefreshList({})) AddHistoryLine(20);
    else FailLine(19);
  }
}

void TfrmFTPClient::actRenameExecute() {
  const std::vector<int32_t> sel = Selected();
  if (sel.size() != 1 || FFiles[static_cast<size_t>(sel[0])].FileType == ftUp) return;
  // Just opens the cell for editing; the new name arrives in RenameDone through OnEditingDone.
  FFileView->EditCell(0);
}

void TfrmFTPClient::RenameDone(const QString& text) {
  const std::vector<int32_t> sel = Selected();
  if (sel.empty()) return;
  TFTPFile& f = FFiles[static_cast<size_t>(sel[0])];
  if (f.FileType == ftUp) return;
  const std::string fresh = text.trimmed().toStdString();
  // Closing the editor without a change sends nothing to the server.
  if (fresh == f.Name) return;
  // Kind and old name are kept in locals, since RefreshList clears FFiles and f no longer refers
  // to an entry after that.
  const bool file = f.FileType == ftFile;
  SetAppCursor(-11);
  const std::string old = f.Name;
  AddHistoryLine(file ? 26 : 27, old);
  // The new name must stay one name in this folder.
  if (fresh.empty() || fresh.find('/') != std::string::npos || !IsSafeRemoteName(fresh) || fresh == "." ||
      fresh == "..") {
    AddHistoryLine(file ? 30 : 31);
  } else if (FClient.Rename(old, fresh)) {
    RefreshList(fresh);
    AddHistoryLine(file ? 28 : 29);
  } else {
    AddHistoryLine(file ? 30 : 31);
  }
  // A refused name leaves FFiles unchanged, so the repaint fetches the old name again.
  FFileView->update();
  SetAppCursor(0);
}

void TfrmFTPClient::actNewDirExecute() {
  // Considers folders and the entry for going up; a file with the same name is left for the server
  // to judge.
  auto taken = [this](const std::string& n) {
    for (const TFTPFile& f : FFiles)
      if (f.FileType != ftFile && f.Name == n) return true;
    return false;
  };
  const QString base = Text(42, "New folder");
  std::string name = base.toStdString();
  // Proposes the first free name: with "New folder" and "New folder (2)" taken, n reaches 3 and
  // "New folder (3)" is offered.
  for (int n = 2; taken(name) && n < 100000; ++n) name = QStringLiteral("%1 (%2)").arg(base).arg(n).toStdString();
  QString typed = QString::fromStdString(name);
  bool ok = false;
  if (AskFolderName) ok = AskFolderName(typed);
  else {
    std::unique_ptr<QInputDialog> dlg(MakeFolderNameDialog(this, Text(42, "New folder"), Text(43, "Folder name:"), typed));
    ok = dlg->exec() == QDialog::Accepted;
    typed = dlg->textValue();
  }
  if (!ok) return;
  const std::string chosen = typed.trimmed().toStdString();
  if (chosen.empty() || chosen.find('/') != std::string::npos || !IsSafeRemoteName(chosen) || chosen == "." ||
      chosen == "..") {
    AddHistoryLine(25);
    return;
  }
  // The user may have typed a name of their own, so the check is repeated; the existing folder is
  // then selected instead of asking the server.
  if (taken(chosen)) {
    AddHistoryLine(25);
    for (size_t i = 0; i < FFiles.size(); ++i)
      if (FFiles[i].FileType != ftFile && FFiles[i].Name == chosen) Select({static_cast<int32_t>(i)});
    return;
  }
  SetAppCursor(-11);
  const ViewKit::TAtExit normal([] { SetAppCursor(0); });
  AddHistoryLine(23, chosen);
  if (FClient.MakeDir(chosen)) {
    AddHistoryLine(24);
    RefreshList(chosen);
  } else {
    FailLine(25);
  }
}

void TfrmFTPClient::actDeleteExecute() {
  const std::vector<int32_t> sel = Selected();
  // Copies, so that the loop below depends neither on FFiles nor on the selection while messages
  // are handled.
  std::vector<TFTPFile> items;
  for (int32_t i : sel)
    if (FFiles[static_cast<size_t>(i)].FileType != ftUp) items.push_back(FFiles[static_cast<size_t>(i)]);
  QString question;
  // The log entry used for a failure follows the kind of selection: 37 for several items, 41 for
  // one folder and 35 for one file.
  int failure = 37;
  if (items.size() >= 2) {
    question = Text(36, "Delete the selected items?");
  } else if (items.size() == 1 && items[0].FileType == ftFolder) {
    question = FormatText(Text(38, "Delete the folder %s with everything in it?"), {QString::fromStdString(items[0].Name)});
    failure = 41;
  } else if (items.size() == 1) {
    question = FormatText(Text(32, "Delete the file %s?"), {QString::fromStdString(items[0].Name)});
    failure = 35;
  }
  // No question means nothing deletable was selected, for instance just the entry for going up.
  if (question.isEmpty()) {
    AddHistoryLine(failure);
    return;
  }
  if (ShowMessage(question, mtConfirmation, {mbOK, mbCancel}) != mrOK) return;
  SetAppCursor(-11);
  // Messages are handled during the walk. Another action started meanwhile would change the
  // server's current folder, and the relative names used here would then mean other entries.
  FControlsEnabled = false;
  UpdateControls();
  for (const TFTPFile& f : items) {
    if (f.FileType == ftFolder) {
      FAborted = false;
      AddHistoryLine(39, f.Name);
      std::set<std::string> visited;
      AddHistoryLine(DeleteFolder(f.Name, 0, visited) ? 40 : 41);
    } else {
      AddHistoryLine(33, f.Name);
      // A file that cannot be deleted ends the loop, whereas a failed folder is logged and the
      // next item is tried.
      if (!FClient.Delete(f.Name)) {
        AddHistoryLine(failure);
        break;
      }
      AddHistoryLine(34);
    }
  }
  // The controls stay off if the connection broke during the deletion.
  FControlsEnabled = FClient.Connected();
  UpdateControls();
  RefreshList({});
  SetAppCursor(0);
}

// Empties the folder depth first and then removes it. The name is relative to the server's current
// folder, and visited holds the full paths entered so far, so a folder that turns up again under
// the same path is refused instead of walked without end. A stop, too great a depth or a failed
// listing returns false without removing the folder.
bool TfrmFTPClient::DeleteFolder(const std::string& name, int depth, std::set<std::string>& visited) {
  ApplicationProcessMessages();
  if (FAborted || depth > kMaxBrowseDepth) return false;
  const std::string abs = FClient.Resolve(name);
  if (!visited.insert(abs).second) return false;
  if (!FClient.ChangeDir(name)) return false;
  TFTPFiles list;
  bool ok = ListCurrent(list);
  // Counts down with an unsigned index: the test compares before it decrements, so 3 entries are
  // visited as 2, 1, 0 and the loop ends without using a wrapped value.
  for (size_t i = list.size(); ok && i-- > 0;) {
    if (FAborted) {
      ok = false;
      break;
    }
    const TFTPFile& f = list[i];
    if (f.FileType == ftUp) continue;
    // The results for the contents are not gathered; whether the folder went is decided by
    // RemoveDir at the end.
    if (f.FileType == ftFolder) DeleteFolder(f.Name, depth + 1, visited);
    else FClient.Delete(f.Name);
  }
  // Steps out before the removal, and by the full path, so that the caller finds itself in the
  // parent and can go on with its own relative names.
  const bool up = FClient.ChangeDir(abs + "/..");
  return ok && up && FClient.RemoveDir(abs);
}

// A single file gets a save dialog with a free choice of name. Other selections ask for a target
// folder and keep the server's names as far as they are allowed locally. Cancelling either dialog
// downloads nothing.
void TfrmFTPClient::actSaveExecute() {
  // The controls a download disables come back on every way out.
  const ViewKit::TAtExit restore([this] {
    FControlsEnabled = FClient.Connected();
    UpdateControls();
  });
  FAborted = false;
  const std::vector<int32_t> sel = Selected();
  if (sel.size() == 1 && FFiles[static_cast<size_t>(sel[0])].FileType == ftFile) {
    const TFTPFile f = FFiles[static_cast<size_t>(sel[0])];
    QString file;
    const QString suggested = QString::fromStdString(SafeFileName(f.Name));
    bool ok = false;
    if (AskSaveFile) {
      ok = AskSaveFile(suggested, file);
    } else {
      file = QFileDialog::getSaveFileName(this, QString(), suggested,
                                          FormatText(QStringLiteral("%s (*.*)|*.*"), {Text(10, "All files")}).section('|', 0, 0),
                                          nullptr, QFileDialog::DontConfirmOverwrite);
      ok = !file.isEmpty();
    }
    if (!ok || file.isEmpty()) return;
    TRenameResult answer = rrReplaceAll;
    FControlsEnabled = false;
    UpdateControls();
    const fs::path p(file.toStdString());
    // Splits the chosen path again: "/home/u/a.txt" becomes the name "a.txt" and the folder
    // "/home/u/".
    DownloadFile(f.Name, p.filename().string(), answer, WithSlash(p.parent_path().string()));
    FControlsEnabled = FClient.Connected();
    UpdateControls();
    AddHistoryLine(50);
    return;
  }
  if (sel.empty()) return;
  QString folder;
  bool ok = false;
  if (AskTargetFolder) ok = AskTargetFolder(folder);
  else ok = SelectFolder(Text(45, "Choose the folder to download into"), QString(), folder, false);
  if (!ok || folder.isEmpty()) return;
  // Shared by the items below and passed by reference, so an answer meant for all files, or a
  // cancel, holds for the rest of the run and inside subfolders too.
  TRenameResult answer = rrSkip;
  FControlsEnabled = false;
  UpdateControls();
  std::vector<TFTPFile> items;
  for (int32_t i : sel) items.push_back(FFiles[static_cast<size_t>(i)]);
  for (const TFTPFile& f : items) {
    if (f.FileType == ftUp) continue;
    if (f.FileType == ftFolder) {
      // Starts empty for each selected folder, since it guards against loops within one walk.
      std::set<std::string> visited;
      DownloadFolder(f.Name, folder.toStdString(), answer, 0, visited);
    } else {
      DownloadFile(f.Name, f.Name, answer, folder.toStdString());
    }
  }
  FControlsEnabled = FClient.Connected();
  UpdateControls();
  AddHistoryLine(50);
}

// The remote name goes to the server unchanged, while localName is made fit for the local file
// system. A stop or an earlier cancel makes the call do nothing, so callers can run through their
// lists without a check.
void TfrmFTPClient::DownloadFile(const std::string& remote, const std::string& localName, TRenameResult& answer,
                                 const std::string& folder) {
  ApplicationProcessMessages();
  if (FAborted || answer == rrCancel) return;
  // The name comes from the server: one safe component inside the folder.
  std::string name = SafeFileName(localName);
  AddHistoryLine(44, name);
  std::string target = SafeJoinPath(folder, {name});
  // An empty result means that no acceptable path inside the folder could be formed.
  if (target.empty()) {
    AddHistoryLine(51);
    return;
  }
  if (LocalFileExists(target)) {
    const std::string original = name;
    // An earlier "skip all" is honoured without asking. Otherwise the call may change both name
    // and answer.
    const bool go = answer == rrSkipAll ? false : ResolveLocalConflict(folder, name, answer);
    if (!go) {
      AddHistoryLine(48);
      return;
    }
    // Joined again because the name may be a different one now.
    target = SafeJoinPath(folder, {name});
    if (target.empty()) {
      AddHistoryLine(51);
      return;
    }
    // An unchanged name stands for replacing the file, a changed one for saving beside it.
    if (name == original) {
      AddHistoryLine(46);
      std::error_code ec;
      fs::remove(target, ec);
    } else {
      AddHistoryLine(47, name);
    }
  }
  if (!FClient.Download(remote, target)) FailLine(51);
}

// Settles what to do about a taken local name. True means go on with name, which is either the
// original to be replaced or a free one; false means leave this file out, after a skip, a cancel,
// a stop or too many attempts. The answer is kept by the caller, so rrRenameAll given once settles
// later files without a dialog.
bool TfrmFTPClient::ResolveLocalConflict(const std::string& folder, std::string& name, TRenameResult& answer) {
  const std::string original = name;
  for (int asks = 0; asks < kMaxNameAsks; ++asks) {
    const size_t dot = name.rfind('.');
    // "a.txt" splits into "a" and ".txt", "a.tar.gz" into "a.tar" and ".gz". A point at the very
    // start belongs to the name, so ".profile" has no extension.
    const std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    const std::string base = name.substr(0, name.size() - ext.size());
    std::string candidate;
    // Numbers go before the extension: with "a.txt" and "a (2).txt" present, "a (3).txt" is
    // proposed.
    for (int n = 2; n < 1000000; ++n) {
      candidate = base + " (" + std::to_string(n) + ")" + ext;
      if (!LocalFileExists(SafeJoinPath(folder, {candidate}))) break;
    }
    if (FAborted) return false;
    if (answer == rrRenameAll) {
      name = candidate;
    } else {
      QString typed;
      ShowFileExistsDialog(QString::fromStdString(base + ext), QString::fromStdString(folder),
                           QString::fromStdString(candidate), true, false, answer, typed);
      switch (answer) {
        case rrCancel: return false;
        case rrReplace:
        case rrReplaceAll: name = original; return true;
        case rrRename: name = SafeFileName(typed.trimmed().toStdString()); break;
        case rrRenameAll: name = candidate; break;
        default: return false;
      }
    }
    const std::string target = SafeJoinPath(folder, {name});
    // A typed name may be taken or unusable as well; the loop then asks again, starting from that
    // name.
    if (!target.empty() && !LocalFileExists(target)) return true;
  }
  return false;
}

// Mirrors the remote folder below localFolder, and goes on into subfolders with the same answer
// and visited set. As in DeleteFolder, a path already entered is not walked twice, and the depth
// is limited.
void TfrmFTPClient::DownloadFolder(const std::string& name, const std::string& localFolder, TRenameResult& answer,
                                   int depth, std::set<std::string>& visited) {
  ApplicationProcessMessages();
  if (FAborted || answer == rrCancel || depth > kMaxBrowseDepth) return;
  // Resolved before the folder is entered, because the name is relative to the current one.
  const std::string abs = FClient.Resolve(name);
  if (!visited.insert(abs).second) return;
  // The folder name comes from the server too, so it is joined by the same checked way as file
  // names; an empty result skips the whole subtree.
  const std::string local = SafeJoinPath(localFolder, {name});
  if (local.empty()) return;
  std::error_code ec;
  fs::create_directories(local, ec);
  if (!FClient.ChangeDir(name)) {
    FailLine(19);
    return;
  }
  TFTPFiles list;
  ListCurrent(list);
  for (size_t i = list.size(); i-- > 0;) {
    // Leaves the loop instead of returning, so that the step back to the parent below is still
    // made.
    if (FAborted || answer == rrCancel) break;
    const TFTPFile& f = list[i];
    if (f.FileType == ftUp) continue;
    if (f.FileType == ftFolder) DownloadFolder(f.Name, local, answer, depth + 1, visited);
    else DownloadFile(f.Name, f.Name, answer, local);
  }
  // The caller's next names are relative to the parent, and the full path leads there wherever the
  // walk below ended.
  FClient.ChangeDir(abs + "/..");
}
