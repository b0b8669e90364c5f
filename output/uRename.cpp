/*
 * Asks for a new name when a file or folder name holds characters its target refuses. The
 * constructor builds the controls, showEvent fills them from the settings and the old name, and
 * eventFilter stops refused characters as they are typed. RenameClick checks the whole name again,
 * repairs it if the box is ticked, and stores the choice for later names. RunRenameDialog shows
 * one dialog at a time and turns its result into a code for the caller, and InstallRenameDialog
 * registers that as the callback.
 */
#include "output/uRename.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/e_uFiles.h"
#include "output/uSaveWalk.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"
#include "views/inner/uViewKit.h"

namespace {

// True while a dialog is open; a call that arrives meanwhile is answered with a skip.
bool renameOpen = false;

}  // namespace

// Positions in UTF-16 units, as the edit counts them.
int TfRename::InvalidCharIndex(const QString& name) const {
  for (int i = 0; i < name.size(); ++i)
    if (IsRefused(name.at(i))) return i;
  return -1;
}

TfRename::TfRename(bool isFolder, const QString& oldFileName, const QString& refused, QWidget* parent)
    : QDialog(parent), FIsFolder(isFolder), FOldFileName(oldFileName), FRefused(refused) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  resize(400, 200);
  auto* main = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  lblOldFileName = new QLabel(this);
  edOldFileName = new QLineEdit(this);
  edOldFileName->setReadOnly(true);
  lblNewFileName = new QLabel(this);
  edNewFileName = new QLineEdit(this);
  grid->addWidget(lblOldFileName, 0, 0);
  grid->addWidget(edOldFileName, 0, 1);
  grid->addWidget(lblNewFileName, 1, 0);
  grid->addWidget(edNewFileName, 1, 1);
  main->addLayout(grid);
  auto* replace = new QHBoxLayout();
  cbReplaceSymbols = new QCheckBox(this);
  edUnknownSymbols = new QLineEdit("_", this);
  edUnknownSymbols->setFixedWidth(32);
  edUnknownSymbols->setEnabled(false);
  replace->addWidget(cbReplaceSymbols);
  replace->addWidget(edUnknownSymbols);
  replace->addStretch(1);
  main->addLayout(replace);
  main->addStretch(1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnSkip = new QPushButton(this);
  btnSkipAll = new QPushButton(this);
  btnRename = new QPushButton(this);
  // Without this, a skip button that has the focus would take the Enter key from Rename.
  btnSkip->setAutoDefault(false);
  btnSkipAll->setAutoDefault(false);
  btnRename->setDefault(true);
  buttons->addWidget(btnSkip);
  buttons->addWidget(btnSkipAll);
  buttons->addWidget(btnRename);
  main->addLayout(buttons);
  edNewFileName->installEventFilter(this);
  edUnknownSymbols->installEventFilter(this);

  // The result codes go out through done(), so exec() returns them directly; 0 is left for a
  // dialog that was just closed.
  connect(btnSkip, &QPushButton::clicked, this, [this] { done(mrRenameSkip); });
  connect(btnSkipAll, &QPushButton::clicked, this, [this] { done(mrRenameSkipAll); });
  connect(btnRename, &QPushButton::clicked, this, [this] { RenameClick(); });
  connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
    edUnknownSymbols->setEnabled(on);
    if (isVisible() && on) edUnknownSymbols->setFocus();
  });
}

void TfRename::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  setWindowTitle(TextOf("s_Rename", FIsFolder ? 1 : 0));
  lblOldFileName->setText(TextOf("s_Rename", FIsFolder ? 4 : 2));
  lblNewFileName->setText(TextOf("s_Rename", FIsFolder ? 5 : 3));
  cbReplaceSymbols->setText(TextOf("s_Rename", 6));
  btnSkip->setText(TextOf("e_Controls", 7));
  btnSkipAll->setText(TextOf("e_Controls", 8));
  btnRename->setText(TextOf("e_Controls", 9));
  EqualizeWidths({btnSkip, btnSkipAll, btnRename}, false, 8);
  cbReplaceSymbols->setChecked(Settings.ReplaceSymbols);
  // Set directly, since toggled is emitted only when the check state changes and may not fire
  // above.
  edUnknownSymbols->setEnabled(Settings.ReplaceSymbols);
  edUnknownSymbols->setText(Settings.UnknownSymbols.left(1));
  edOldFileName->setText(FOldFileName);
  edNewFileName->setText(FOldFileName.trimmed());
  // Comes after the check box is set, because its toggled handler can move the focus to the
  // replacement box.
  edNewFileName->setFocus();
  SelectFirstInvalid();
}

void TfRename::SelectFirstInvalid() {
  const int at = InvalidCharIndex(edNewFileName->text());
  if (at >= 0) edNewFileName->setSelection(at, 1);
}

void TfRename::RenameClick() {
  // Outer spaces go first, so the check and the final name concern the same text.
  edNewFileName->setText(edNewFileName->text().trimmed());
  // A name the target takes goes on as it stands, even with the box ticked:
  // the box repairs only what the target refuses.
  if (InvalidCharIndex(edNewFileName->text()) >= 0) {
    if (!cbReplaceSymbols->isChecked()) {
      ShowInvalidNameCharsMessage(FRefused);
      edNewFileName->setFocus();
      SelectFirstInvalid();
      return;
    }
    const QString with = edUnknownSymbols->text().left(1);
    QString name = edNewFileName->text();
    // Characters are swapped one for one, so the length stays: if only ':' is refused, "a:b"
    // becomes "a_b" with "_" in the box. An empty box also gives an underscore.
    for (int i = 0; i < name.size(); ++i)
      if (IsRefused(name.at(i))) name[i] = with.isEmpty() ? QChar('_') : with.at(0);
    edNewFileName->setText(name);
  }
  // Kept for the rest of the run and saved with the settings: later names
  // are repaired without asking.
  Settings.ReplaceSymbols = cbReplaceSymbols->isChecked();
  // Only this path writes the settings; skipping leaves them as they were.
  Settings.UnknownSymbols = edUnknownSymbols->text();
  SetNameCheck(Settings.ReplaceSymbols, Settings.UnknownSymbols.toStdString());
  done(mrRenameGoOn);
}

// Returning true swallows the key press before the edit sees it. Backspace, arrows and other keys
// without printable text pass through. Text pasted with the mouse brings no key press, which is
// why RenameClick tests the name again.
bool TfRename::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, e);
  auto* key = static_cast<QKeyEvent*>(e);
  const QString text = key->text();
  const bool printable = !text.isEmpty() && text.at(0).isPrint();
  if (watched == edNewFileName) {
    if (printable && InvalidCharIndex(text) >= 0) return true;
  } else if (watched == edUnknownSymbols) {
    // The box holds at most one character: the last allowed one typed.
    if (printable) {
      // The typed character replaces the old one instead of being inserted beside it; a refused
      // one leaves the box unchanged.
      if (InvalidCharIndex(text.left(1)) < 0) edUnknownSymbols->setText(text.left(1));
      btnRename->setEnabled(!edNewFileName->text().trimmed().isEmpty());
      return true;
    }
    btnRename->setEnabled(!edNewFileName->text().trimmed().isEmpty());
  }
  return QDialog::eventFilter(watched, e);
}

int RunRenameDialog(bool isFolder, QString& fileName, const QString& refused) {
  if (renameOpen) return mrRenameSkip;
  renameOpen = true;
  // Lowers the flag when the function is left, after the dialog, declared later, has been
  // destroyed.
  const ViewKit::TAtExit closed([] { renameOpen = false; });
  TfRename dialog(isFolder, fileName, refused);
  const int result = dialog.exec();
  // Written back whatever the result, so callers must go by the returned code to know whether the
  // name was accepted.
  fileName = dialog.edNewFileName->text();
  // Escape or the close button gives 0, which counts as skipping this one name.
  return result == 0 ? mrRenameSkip : result;
}

void InstallRenameDialog() {
  // Bridges the callback's UTF-8 strings and the dialog's QString; the edited name goes back
  // through the reference.
  SetRenameDialog([](bool isFolder, std::string& name, const std::string& refused) {
    QString q = QString::fromStdString(name);
    const int r = RunRenameDialog(isFolder, q, QString::fromStdString(refused));
    name = q.toStdString();
    return r;
  });
}
