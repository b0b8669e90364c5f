/*
 * Asks the user what to do when a target file already exists, or passes the question to an
 * installed hook. ShowFileExistsDialog is the way in: it builds the dialog, lets PrepareInfo fill
 * it with the caller's current answer and proposed name, runs it modally and copies the answer and
 * the name box back. The buttons end in Answer, Rename after a check of the name, and
 * FRenameResult carries the choice out. PrepareInfo must run before the dialog is shown, since the
 * captions and visible pairs it sets decide the window's size.
 */
#include "output/uFileExists.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/e_uFiles.h"
#include "engine/e_uIcons.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"

namespace {

// A static inside the function is built at the first call, so the hook can be set before this
// file's own globals would be ready.
TFileExistsHook& Hook() {
  static TFileExistsHook hook;
  return hook;
}

// The extension as the free-name rule sees it: from the last point on.
int ExtensionLength(const QString& name) {
  // The point counts as part of the extension: "photo.tar.gz" has 12 characters and its last point
  // at 9, which gives 3. A name without a point gives 0.
  const int dot = name.lastIndexOf('.');
  return dot < 0 ? 0 : static_cast<int>(name.size()) - dot;
}

QWidget* ButtonPair(QWidget* parent, QPushButton*& first, QPushButton*& second) {
  auto* w = new QWidget(parent);
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  first = new QPushButton(w);
  second = new QPushButton(w);
  // Without this a focused button would become the default one and take Enter away from Rename.
  first->setAutoDefault(false);
  second->setAutoDefault(false);
  l->addWidget(first);
  l->addWidget(second);
  return w;
}

}  // namespace

TfFileExists::TfFileExists(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* main = new QVBoxLayout(this);
  auto* top = new QHBoxLayout();
  imgLogo = new QLabel(this);
  imgLogo->setFixedSize(48, 48);
  auto* texts = new QVBoxLayout();
  lblHeading = new QLabel(this);
  QFont f = lblHeading->font();
  f.setBold(true);
  lblHeading->setFont(f);
  lblComments = new QLabel(this);
  texts->addWidget(lblHeading);
  texts->addWidget(lblComments);
  top->addWidget(imgLogo);
  top->addLayout(texts, 1);
  main->addLayout(top);
  edNewFileName = new QLineEdit(this);
  // The filter sees each key before the name box does, so a refused character does not reach the
  // text.
  edNewFileName->installEventFilter(this);
  main->addWidget(edNewFileName);
  auto* groups = new QHBoxLayout();
  laReplace = ButtonPair(this, btnReplace, btnReplaceAll);
  laSkip = ButtonPair(this, btnSkip, btnSkipAll);
  laResume = ButtonPair(this, btnResume, btnResumeAll);
  laRename = ButtonPair(this, btnRename, btnRenameAll);
  for (QWidget* g : {laReplace, laSkip, laResume, laRename}) {
    auto* col = new QVBoxLayout();
    col->addWidget(g);
    groups->addLayout(col);
    // The pair stands one above the other, as a group of its own.
    static_cast<QHBoxLayout*>(g->layout())->setDirection(QBoxLayout::TopToBottom);
  }
  main->addLayout(groups);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  btnCancel = new QPushButton(this);
  btnCancel->setAutoDefault(false);
  bottom->addWidget(btnCancel);
  main->addLayout(bottom);
  // Enter in the name box presses Rename, and so goes through the check for an empty name.
  btnRename->setDefault(true);

  // Cancel also closes through Answer, so callers tell it by rrCancel and not by the dialog's
  // return code. Rename alone has its own handler, because it may keep the dialog open.
  connect(btnReplace, &QPushButton::clicked, this, [this] { Answer(rrReplace); });
  connect(btnReplaceAll, &QPushButton::clicked, this, [this] { Answer(rrReplaceAll); });
  connect(btnSkip, &QPushButton::clicked, this, [this] { Answer(rrSkip); });
  connect(btnSkipAll, &QPushButton::clicked, this, [this] { Answer(rrSkipAll); });
  connect(btnResume, &QPushButton::clicked, this, [this] { Answer(rrResume); });
  connect(btnResumeAll, &QPushButton::clicked, this, [this] { Answer(rrResumeAll); });
  connect(btnRenameAll, &QPushButton::clicked, this, [this] { Answer(rrRenameAll); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { Answer(rrCancel); });
  connect(btnRename, &QPushButton::clicked, this, [this] { RenameClick(); });
}

void TfFileExists::PrepareInfo(const QString& fileName, const QString& path,
                               const QString& replaceFileName, bool showReplace, bool showResume,
                               TRenameResult renameResult) {
  // Kept first as the answer that stands if the window is closed without a button.
  FRenameResult = renameResult;
  lblHeading->setText(fileName);
  SetHintIfTruncated(lblHeading, 0);
  // Trailing slashes are cut for display, "/pub/files//" to "/pub/files"; the size test keeps the
  // root "/" from becoming empty.
  QString folder = path;
  while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
  lblComments->setText(folder);
  SetHintIfTruncated(lblComments, 0);
  edNewFileName->setText(replaceFileName);
  laReplace->setVisible(showReplace);
  laResume->setVisible(showResume);
  // The icon lookup may be unset; -1 is then passed on, and a null picture leaves the logo label
  // as it was.
  int32_t icon = -1;
  if (SystemIcons.GetFileIcon) icon = SystemIcons.GetFileIcon(fileName.toStdString(), false);
  const QImage picture = ViewKit::IconBitmap(icon, 48);
  if (!picture.isNull()) imgLogo->setPixmap(QPixmap::fromImage(picture));
  setWindowTitle(TextOf("s_FileExists", 0));
  btnReplace->setText(TextOf("e_Controls", 5));
  btnReplaceAll->setText(TextOf("e_Controls", 6));
  btnSkip->setText(TextOf("e_Controls", 7));
  btnSkipAll->setText(TextOf("e_Controls", 8));
  btnRename->setText(TextOf("e_Controls", 9));
  btnRenameAll->setText(TextOf("e_Controls", 10));
  btnResume->setText(TextOf("e_Controls", 37));
  btnResumeAll->setText(TextOf("e_Controls", 38));
  btnCancel->setText(TextOf("e_Controls", 1));
  // Has to come last, because the widths depend on the captions and on which pairs are visible.
  ArrangeButtons();
}

void TfFileExists::ArrangeButtons() {
  // Every visible option button as wide as the widest caption; the window
  // follows the groups, so hidden groups make it narrower.
  std::vector<QWidget*> shown;
  // The dialog is not on screen yet, so isVisible would be false for each button. isVisibleTo asks
  // whether the pair would show once the dialog does.
  for (QPushButton* b : {btnReplace, btnReplaceAll, btnSkip, btnSkipAll, btnResume, btnResumeAll,
                         btnRename, btnRenameAll})
    if (b->parentWidget()->isVisibleTo(this)) shown.push_back(b);
  EqualizeWidths(shown, false, 16);
  // The shown buttons share one width by now, so the first can stand for them; an empty list
  // leaves Cancel as it is.
  btnCancel->setFixedWidth(shown.empty() ? btnCancel->width() : shown.front()->width());
  adjustSize();
  setFixedSize(sizeHint());
}

// May be empty when the answer is not rrRename, as the check for an empty box sits in RenameClick.
QString TfFileExists::NewFileName() const { return edNewFileName->text().trimmed(); }

// The result is stored before accept ends the modal loop, after which ShowFileExistsDialog reads
// it.
void TfFileExists::Answer(TRenameResult r) {
  FRenameResult = r;
  accept();
}

// Trims the box before testing it: " a.txt " is answered as "a.txt", while blanks alone bring the
// warning and leave the dialog open with the focus back in the box.
void TfFileExists::RenameClick() {
  edNewFileName->setText(edNewFileName->text().trimmed());
  if (!edNewFileName->text().isEmpty()) {
    Answer(rrRename);
    return;
  }
  ShowMessage(TextOf("s_FileExists", 1), mtWarning, {mbOK});
  edNewFileName->setFocus();
}

// QDialog itself would reject on Escape and leave the incoming answer standing, so the key is
// caught here. Other keys go on to QDialog, which handles Enter for the default button.
void TfFileExists::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    Answer(rrSkip);
    return;
  }
  QDialog::keyPressEvent(e);
}

void TfFileExists::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edNewFileName->setFocus();
  const QString name = edNewFileName->text();
  // Selects the name without its extension, so typing replaces just that part: "report (2).txt"
  // has 14 characters, less 4 for ".txt", so 10 are selected. For ".profile" the whole name counts
  // as extension and nothing is selected.
  edNewFileName->setSelection(0, static_cast<int>(name.size()) - ExtensionLength(name));
}

bool TfFileExists::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edNewFileName && e->type() == QEvent::KeyPress) {
    // Backspace, Enter and shortcuts carry no printable text and pass through. Returning true
    // swallows the key.
    const QString text = static_cast<QKeyEvent*>(e)->text();
    // A character a file name may not hold is never typed in.
    if (!text.isEmpty() && text.at(0).isPrint() && TFiles::RightName(text.toStdString()) >= 1)
      return true;
  }
  return QDialog::eventFilter(watched, e);
}

void SetFileExistsHook(TFileExistsHook hook) { Hook() = std::move(hook); }

void ShowFileExistsDialog(const QString& fileName, const QString& path,
                          const QString& replaceFileName, bool showReplace, bool showResume,
                          TRenameResult& renameResult, QString& newName) {
  // The hook gets the caller's own references, so what it writes to them is the answer; no dialog
  // is created.
  if (Hook()) {
    Hook()(fileName, path, replaceFileName, showReplace, showResume, renameResult, newName);
    return;
  }
  TfFileExists dialog;
  dialog.PrepareInfo(fileName, path, replaceFileName, showReplace, showResume, renameResult);
  // The return code is not needed: after the close box RenameResult still holds the answer passed
  // in by PrepareInfo.
  dialog.exec();
  renameResult = dialog.RenameResult();
  newName = dialog.NewFileName();
}
