// The preview password window: only a typed password confirms, one window
// at a time, and Cancel never touches the caller's text.
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "preview/uPreviewPassword.h"
#include "tests/preview/dialog_testkit.h"

namespace qmt_password_dialog_test {

namespace {

// WhenShown must be set up first, because ShowPreviewPasswordDialog returns only after the window
// has closed; act runs on the open dialog in the meantime. The result is true for a confirmed
// password and false for a cancelled one, so each act has to close the window itself.
bool Open(QString& password, std::function<void(TfPreviewPasswordDialog*)> act) {
  dialogkit::WhenShown<TfPreviewPasswordDialog>([] { return PreviewPasswordDialog(); }, std::move(act));
  return ShowPreviewPasswordDialog(password);
}

TEST(PasswordDialog, EmptyNeverConfirms) {
  QString password = QStringLiteral("old");
  std::vector<bool> okEnabled;
  bool stillOpen = false;
  EXPECT_FALSE(Open(password, [&](TfPreviewPasswordDialog* d) {
    okEnabled.push_back(d->btnOk->isEnabled());
    QTest::keyClicks(d->edPassword, "s");
    okEnabled.push_back(d->btnOk->isEnabled());
    QTest::keyClick(d->edPassword, Qt::Key_Backspace);
    okEnabled.push_back(d->btnOk->isEnabled());
    // Enter on the empty box is no confirmation either.
    QTest::keyClick(d->edPassword, Qt::Key_Return);
    // Read before the Cancel click, so it shows whether Return on the empty box had already closed
    // the window.
    stillOpen = d->isVisible();
    d->btnCancel->click();
  }));
  EXPECT_EQ(okEnabled, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(password, QStringLiteral("old"));
}

// The window opens over the window the user works in, at its centre.
TEST(PasswordDialog, OpensAtTheCentreOfTheMainWindow) {
  QMainWindow main;
  main.setGeometry(120, 90, 560, 420);  // within the test screen, which holds the dialog inside it
  main.show();
  main.activateWindow();
  // The dialog is expected to take the active window as its parent, so main has to be active
  // before it opens.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  QString password;
  QWidget* owner = nullptr;
  QPoint centre;
  QRect shown;
  EXPECT_FALSE(Open(password, [&](TfPreviewPasswordDialog* d) {
    // Parent and geometry are copied out here because the dialog can be reached only while it is
    // open.
    owner = d->parentWidget();
    centre = d->geometry().center();
    shown = d->frameGeometry();
    d->btnCancel->click();
  }));
  EXPECT_EQ(owner, &main);
  // Allows four pixels across and down together, for example two each way.
  EXPECT_LE((centre - main.geometry().center()).manhattanLength(), 4)
      << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
}

TEST(PasswordDialog, OkHandsOverTheMaskedText) {
  QString password;
  bool masked = false;
  EXPECT_TRUE(Open(password, [&](TfPreviewPasswordDialog* d) {
    masked = d->edPassword->echoMode() == QLineEdit::Password;
    QTest::keyClicks(d->edPassword, "s3cret");
    QTest::keyClick(d->edPassword, Qt::Key_Return);
  }));
  EXPECT_TRUE(masked);
  EXPECT_EQ(password, QStringLiteral("s3cret"));
}

TEST(PasswordDialog, SecondCallIsRefusedAndCancelKeepsTheOldText) {
  QString password = QStringLiteral("before");
  bool second = true;
  QString inner = QStringLiteral("inner");
  EXPECT_FALSE(Open(password, [&](TfPreviewPasswordDialog* d) {
    // This call runs while the first window is open. It must come back at once with false and
    // leave inner alone; second starts as true so that an act that never ran fails the test.
    second = ShowPreviewPasswordDialog(inner);
    QTest::keyClicks(d->edPassword, "typed");
    QTest::keyClick(d->edPassword, Qt::Key_Escape);
  }));
  EXPECT_FALSE(second);
  EXPECT_EQ(inner, QStringLiteral("inner"));
  EXPECT_EQ(password, QStringLiteral("before"));
  // No dialog may be left registered after closing, or the next lookup would find the old one.
  EXPECT_EQ(PreviewPasswordDialog(), nullptr);
}

}  // namespace

}  // namespace qmt_password_dialog_test
