/*
 * Builds the FTP settings form and moves its values between the widgets, the shared Settings
 * object and the secret store. PrepareInfo readies the page by setting captions, loading the saved
 * values and then deciding whether Next may be used. ApplySettings works both ways: it fills the
 * form, or writes the form back and stores or clears the two passwords in the secret store. The
 * getters read the widgets directly, so they reflect edits not yet written to Settings.
 */
#include "output/uFTPOptions.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "kit/uLanguage.h"
#include "kit/uSettings.h"
#include "output/uFTPSecrets.h"

namespace {

// Trims both ends, so " host " and "host" name the same account in the secret store. Passwords
// must not go through here, as their outer blanks count.
std::string U8(const QString& s) { return s.trimmed().toStdString(); }

// Masking changes only what is displayed; text() still returns the typed characters. The parent
// owns the box and deletes it.
QLineEdit* Edit(QWidget* parent, bool masked = false) {
  auto* e = new QLineEdit(parent);
  if (masked) e->setEchoMode(QLineEdit::Password);
  return e;
}

// The keyring's answer for an account, or the session's value when the
// keyring has none (or no keyring answers).
QString Remembered(const char* kind, const QString& server, const QString& user, const QString& session) {
  // A non-empty session value wins without a lookup, so a stored password cannot replace one
  // already held in Settings. Without a server name there is no account to look up.
  if (!session.isEmpty() || server.trimmed().isEmpty()) return session;
  std::string found;
  if (SecretStore().Lookup(kind, U8(server), U8(user), found)) return QString::fromStdString(found);
  return session;
}

// Makes the store match the check box for this server and user. An unticked box clears the entry,
// and so does a ticked box with an empty password, so no blank password is stored. A blank server
// name leaves the store alone.
void Keep(const char* kind, const QString& server, const QString& user, const QString& password, bool remember) {
  if (server.trimmed().isEmpty()) return;
  if (remember && !password.isEmpty()) SecretStore().Store(kind, U8(server), U8(user), password.toStdString());
  else SecretStore().Clear(kind, U8(server), U8(user));
}

}  // namespace

// Creates every widget before the first signal is connected, because the handlers use the member
// pointers unchecked. Qt's parent chain owns them all, so nothing is deleted by hand.
TfrmFTPOptions::TfrmFTPOptions(QWidget* parent) : TWizardPage(parent) {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(16, 16, 16, 16);
  gbFTP = new QGroupBox(QStringLiteral(" FTP options "), this);
  auto* g = new QGridLayout(gbFTP);
  lblServerName = new QLabel(QStringLiteral("Server [:port]"), gbFTP);
  edServerName = Edit(gbFTP);
  cbPassiveMode = new QCheckBox(QStringLiteral("Passive mode"), gbFTP);
  cbPassiveMode->setChecked(true);
  lblUserName = new QLabel(QStringLiteral("User name:"), gbFTP);
  edUserName = Edit(gbFTP);
  lblPassword = new QLabel(QStringLiteral("Password:"), gbFTP);
  edPassword = Edit(gbFTP, true);
  cbRememberPassword = new QCheckBox(QStringLiteral("Remember password"), gbFTP);
  lblRemoteDir = new QLabel(QStringLiteral("Remote folder:"), gbFTP);
  edRemoteDir = Edit(gbFTP);
  g->addWidget(lblServerName, 0, 0);
  g->addWidget(edServerName, 0, 1);
  g->addWidget(cbPassiveMode, 0, 2);
  g->addWidget(lblUserName, 1, 0);
  g->addWidget(edUserName, 1, 1);
  g->addWidget(lblPassword, 2, 0);
  g->addWidget(edPassword, 2, 1);
  g->addWidget(cbRememberPassword, 2, 2);
  g->addWidget(lblRemoteDir, 3, 0);
  g->addWidget(edRemoteDir, 3, 1);
  g->setColumnStretch(1, 1);
  main->addWidget(gbFTP);

  gbProxy = new QGroupBox(QStringLiteral(" Proxy options "), this);
  auto* p = new QGridLayout(gbProxy);
  cbUseProxy = new QCheckBox(QStringLiteral("Use proxy"), gbProxy);
  lblProxyServerName = new QLabel(QStringLiteral("Server [:port]"), gbProxy);
  edProxyServerName = Edit(gbProxy);
  lblProxyUserName = new QLabel(QStringLiteral("User name:"), gbProxy);
  edProxyUserName = Edit(gbProxy);
  lblProxyPassword = new QLabel(QStringLiteral("Password:"), gbProxy);
  // Masked like the account's: a proxy login is as secret as any other.
  edProxyPassword = Edit(gbProxy, true);
  cbProxyRememberPassword = new QCheckBox(QStringLiteral("Remember password"), gbProxy);
  p->addWidget(cbUseProxy, 0, 0, 1, 3);
  p->addWidget(lblProxyServerName, 1, 0);
  p->addWidget(edProxyServerName, 1, 1);
  p->addWidget(lblProxyUserName, 2, 0);
  p->addWidget(edProxyUserName, 2, 1);
  p->addWidget(lblProxyPassword, 3, 0);
  p->addWidget(edProxyPassword, 3, 1);
  p->addWidget(cbProxyRememberPassword, 3, 2);
  p->setColumnStretch(1, 1);
  main->addWidget(gbProxy);
  main->addStretch(1);

  // Lets eventFilter see the keys of all seven boxes, so Enter works the same in each of them.
  for (QLineEdit* e : {edServerName, edUserName, edPassword, edRemoteDir, edProxyServerName, edProxyUserName,
                       edProxyPassword})
    e->installEventFilter(this);
  connect(edServerName, &QLineEdit::textChanged, this, [this] { UpdateNextEnabled(); });
  connect(cbUseProxy, &QCheckBox::toggled, this, [this] { UseProxyChanged(); });
  // The check box starts unticked and has sent no toggled signal yet, so the proxy fields are
  // greyed out by hand.
  UseProxyChanged();
}

// The last call is needed although edits update Next too: loading an empty server name into an
// already empty box emits no textChanged.
void TfrmFTPOptions::PrepareInfo() {
  ChangeLanguage();
  ApplySettings(true);
  UpdateNextEnabled();
}

void TfrmFTPOptions::ChangeLanguage() {
  // An empty translation leaves the present caption standing. A group box has a title rather than
  // a text, hence the compile-time branch; blanks puts a space on each side, as in " FTP options
  // ".
  auto set = [](auto* w, int i, bool blanks = false) {
    const QString t = TextOf("MasterFTPOptions", i);
    if (!t.isEmpty()) {
      if constexpr (std::is_same_v<decltype(w), QGroupBox*>) w->setTitle(blanks ? " " + t + " " : t);
      else w->setText(t);
    }
  };
  set(gbFTP, 2, true);
  set(lblServerName, 3);
  set(lblProxyServerName, 3);
  set(cbPassiveMode, 4);
  set(lblUserName, 5);
  set(lblProxyUserName, 5);
  set(lblPassword, 6);
  set(lblProxyPassword, 6);
  set(cbRememberPassword, 7);
  set(cbProxyRememberPassword, 7);
  set(lblRemoteDir, 8);
  set(gbProxy, 9, true);
  set(cbUseProxy, 10);
}

void TfrmFTPOptions::ApplySettings(bool toForm) {
  TSettings& s = Settings;
  if (toForm) {
    edServerName->setText(s.FTPServerName);
    edUserName->setText(s.FTPUserName);
    cbRememberPassword->setChecked(s.FTPRememberPassword);
    // The store is asked only when remembering is on; otherwise the box gets whatever Settings
    // holds.
    edPassword->setText(s.FTPRememberPassword
                            ? Remembered("ftp", s.FTPServerName, s.FTPUserName, s.FTPPassword)
                            : s.FTPPassword);
    edRemoteDir->setText(s.FTPRemoteDir);
    cbPassiveMode->setChecked(s.FTPPassiveMode);
    cbUseProxy->setChecked(s.ProxyUse);
    edProxyServerName->setText(s.ProxyServerName);
    edProxyUserName->setText(s.ProxyUserName);
    cbProxyRememberPassword->setChecked(s.ProxyRememberPassword);
    edProxyPassword->setText(s.ProxyRememberPassword
                                 ? Remembered("proxy", s.ProxyServerName, s.ProxyUserName, s.ProxyPassword)
                                 : s.ProxyPassword);
    // setChecked emits toggled only on a real change, so the enabled state is refreshed here in
    // either case.
    UseProxyChanged();
  } else {
    s.FTPServerName = edServerName->text();
    s.FTPUserName = edUserName->text();
    s.FTPRememberPassword = cbRememberPassword->isChecked();
    // Without the tick Settings gets an empty password, while the box keeps the typed one and
    // Password() still returns it.
    s.FTPPassword = s.FTPRememberPassword ? edPassword->text() : QString();
    s.FTPRemoteDir = edRemoteDir->text();
    s.FTPPassiveMode = cbPassiveMode->isChecked();
    s.ProxyUse = cbUseProxy->isChecked();
    s.ProxyServerName = edProxyServerName->text();
    s.ProxyUserName = edProxyUserName->text();
    s.ProxyRememberPassword = cbProxyRememberPassword->isChecked();
    s.ProxyPassword = s.ProxyRememberPassword ? edProxyPassword->text() : QString();
    // Runs after the fields above are written, since the server and user names that key the entry
    // are taken from Settings.
    Keep("ftp", s.FTPServerName, s.FTPUserName, edPassword->text(), s.FTPRememberPassword);
    Keep("proxy", s.ProxyServerName, s.ProxyUserName, edProxyPassword->text(), s.ProxyRememberPassword);
  }
}

void TfrmFTPOptions::UseProxyChanged() {
  const bool on = cbUseProxy->isChecked();
  // cbUseProxy is left out so that the proxy can be switched on again. The list type is spelled
  // out because labels, edits and a check box share no deducible type. Disabled boxes keep their
  // text.
  for (QWidget* w : std::initializer_list<QWidget*>{lblProxyServerName, lblProxyUserName, lblProxyPassword,
                                                    edProxyServerName, edProxyUserName, edProxyPassword,
                                                    cbProxyRememberPassword})
    w->setEnabled(on);
}

// A server name of blanks only counts as empty and keeps Next disabled.
void TfrmFTPOptions::UpdateNextEnabled() { SetNextEnabled(!edServerName->text().trimmed().isEmpty()); }

bool TfrmFTPOptions::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress && qobject_cast<QLineEdit*>(watched)) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Key_Return is the main key and Key_Enter the keypad's. With no OnNextClick set, the key goes
    // on to the base class; otherwise returning true stops the edit box from handling it as well.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && OnNextClick) {
      NextClick();
      return true;
    }
  }
  return TWizardPage::eventFilter(watched, e);
}

QString TfrmFTPOptions::ServerName() const { return edServerName->text(); }
QString TfrmFTPOptions::UserName() const { return edUserName->text(); }
QString TfrmFTPOptions::Password() const { return edPassword->text(); }
QString TfrmFTPOptions::RemoteDir() const { return edRemoteDir->text(); }
bool TfrmFTPOptions::PassiveMode() const { return cbPassiveMode->isChecked(); }
bool TfrmFTPOptions::UseProxy() const { return cbUseProxy->isChecked(); }
QString TfrmFTPOptions::ProxyServerName() const { return edProxyServerName->text(); }
QString TfrmFTPOptions::ProxyUserName() const { return edProxyUserName->text(); }
QString TfrmFTPOptions::ProxyPassword() const { return edProxyPassword->text(); }
