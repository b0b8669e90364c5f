/*
 * Asks the user for a password in a modal dialog and hands the typed text back to the caller.
 * ShowPreviewPasswordDialog builds the dialog on the stack, keeps its address in OpenDialog while
 * exec() runs, and copies the text out after an accepted, non-empty answer. OpenDialog doubles as
 * the guard against a second dialog: exec() runs a nested event loop in which another request can
 * arrive, and that one gets false at once.
 */
#include "preview/uPreviewPassword.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/uLanguage.h"

namespace {

// A QPointer becomes null by itself when its object is destroyed, so PreviewPasswordDialog() does
// not return the address of a dialog that is gone.
QPointer<TfPreviewPasswordDialog> OpenDialog;

}  // namespace

TfPreviewPasswordDialog::TfPreviewPasswordDialog(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(300, 172);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 0);
  lblCaption = new QLabel(this);
  lblCaption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  lblCaption->setWordWrap(true);
  outer->addWidget(lblCaption, 1);
  edPassword = new QLineEdit(this);
  // The password is never shown, nor offered to the clipboard.
  edPassword->setEchoMode(QLineEdit::Password);
  outer->addWidget(edPassword);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setStyleSheet(QStringLiteral("color: #D0D0D0;"));
  outer->addSpacing(8);
  outer->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 6, 0, 10);
  buttons->addStretch(1);
  btnOk = new QPushButton(this);
  btnOk->setDefault(true);
  // Starts disabled because the box starts empty and textChanged fires only on a change; from then
  // on the button follows the text.
  btnOk->setEnabled(false);
  btnCancel = new QPushButton(this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  outer->addLayout(buttons);
  connect(edPassword, &QLineEdit::textChanged, this,
          [this](const QString& t) { btnOk->setEnabled(!t.isEmpty()); });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    if (!edPassword->text().isEmpty()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  setWindowTitle(TextOr("s_PreviewMain", 35, "File is password protected"));
  lblCaption->setText(TextOr("s_PreviewMain", 36, "Please enter the password to open the file:"));
  btnOk->setText(TextOr("e_Controls", 0, "OK"));
  btnCancel->setText(TextOr("e_Controls", 1, "Cancel"));
}

void TfPreviewPasswordDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Focus can move to the box once the dialog is being shown, so the user types at once without
  // clicking.
  edPassword->setFocus();
}

TfPreviewPasswordDialog* PreviewPasswordDialog() { return OpenDialog.data(); }

bool ShowPreviewPasswordDialog(QString& APassword) {
  if (OpenDialog) return false;
  // Owned by the window the user works in, so that it opens at that window's
  // centre and never behind it.
  TfPreviewPasswordDialog dlg(QApplication::activeWindow());
  OpenDialog = &dlg;
  const int result = dlg.exec();
  OpenDialog = nullptr;
  // Enter on an empty box would otherwise reach accept() through the
  // default button's auto-default path.
  if (result != QDialog::Accepted || dlg.edPassword->text().isEmpty()) return false;
  APassword = dlg.edPassword->text();
  return true;
}
