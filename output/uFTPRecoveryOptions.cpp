/*
 * Builds an options page with two check boxes and a small replacement box, and carries their state
 * to and from the shared Settings. PrepareInfo sets the captions and then loads the settings;
 * ApplySettings(false) writes the widgets back. In between, the second check box switches the
 * replacement box on and off, and an event filter takes over typing in it.
 */
#include "output/uFTPRecoveryOptions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "engine/e_uFiles.h"
#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "kit/uUIHelpers.h"

namespace {

// The ZIP page's captions say the same; the save page's stand in while a
// language file has none.
QString Caption(int zipIndex, int saveIndex) {
  // With both texts empty the result is empty too, and ChangeLanguage then keeps the caption
  // already shown.
  const QString t = TextOf("MasterZIPOptions", zipIndex);
  return t.isEmpty() ? TextOf("MasterSaveOptions", saveIndex) : t;
}

}  // namespace

TfrmFTPRecoveryOptions::TfrmFTPRecoveryOptions(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(24, 16, 24, 16);
  cbRestoreFolders = new QCheckBox(QStringLiteral("Restore folders structure"), this);
  cbReplaceSymbols = new QCheckBox(QStringLiteral("Replace all unknown symbols in filename with"), this);
  edUnknownSymbols = new QLineEdit(QStringLiteral("_"), this);
  edUnknownSymbols->setFixedWidth(32);
  edUnknownSymbols->setEnabled(false);
  edUnknownSymbols->installEventFilter(this);
  auto* replace = new QHBoxLayout();
  replace->addWidget(cbReplaceSymbols);
  replace->addSpacing(8);
  replace->addWidget(edUnknownSymbols);
  replace->addStretch(1);
  main->addWidget(cbRestoreFolders);
  main->addLayout(replace);
  main->addStretch(1);
  connect(cbReplaceSymbols, &QCheckBox::toggled, this, [this](bool on) {
    edUnknownSymbols->setEnabled(on);
    // ApplySettings can tick the box while the page is hidden, so focus is asked for only when the
    // page is on screen.
    if (isVisible() && on) edUnknownSymbols->setFocus();
  });
}

void TfrmFTPRecoveryOptions::PrepareInfo() {
  ChangeLanguage();
  ApplySettings(true);
}

void TfrmFTPRecoveryOptions::ChangeLanguage() {
  const QString folders = Caption(3, 4), replace = Caption(4, 6);
  if (!folders.isEmpty()) cbRestoreFolders->setText(folders);
  if (!replace.isEmpty()) cbReplaceSymbols->setText(replace);
  FitWidthToText(cbRestoreFolders, 14);
  FitWidthToText(cbReplaceSymbols, 14);
}

void TfrmFTPRecoveryOptions::ApplySettings(bool toForm) {
  if (toForm) {
    cbRestoreFolders->setChecked(Settings.RecoveryFolders);
    cbReplaceSymbols->setChecked(Settings.ReplaceSymbols);
    // setChecked emits toggled only on a change, so a check box already in the loaded state would
    // not update the edit; it is set here directly.
    edUnknownSymbols->setEnabled(Settings.ReplaceSymbols);
    // An empty setting leaves the box as it was.
    if (!Settings.UnknownSymbols.isEmpty()) edUnknownSymbols->setText(Settings.UnknownSymbols.left(1));
  } else {
    Settings.RecoveryFolders = cbRestoreFolders->isChecked();
    Settings.ReplaceSymbols = cbReplaceSymbols->isChecked();
    Settings.UnknownSymbols = edUnknownSymbols->text();
  }
}

bool TfrmFTPRecoveryOptions::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edUnknownSymbols && e->type() == QEvent::KeyPress) {
    // A printable key replaces the whole content: "-" typed over "_" leaves "-". A character
    // RightName refuses is swallowed and the box keeps what it had. Backspace and arrows have no
    // printable text and reach the edit as usual.
    const QString text = static_cast<QKeyEvent*>(e)->text();
    if (!text.isEmpty() && text.at(0).isPrint()) {
      // The box holds at most one character, never one a name may not hold.
      if (TFiles::RightName(text.left(1).toStdString()) == 0) edUnknownSymbols->setText(text.left(1));
      return true;
    }
  }
  return TWizardPage::eventFilter(watched, e);
}
