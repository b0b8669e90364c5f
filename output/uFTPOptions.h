#pragma once
// The FTP options page: the server with an optional port, the account, the
// folder the browser starts in, passive mode, and an FTP proxy with its own
// login. Passwords are kept for the session; one the user asks to remember
// goes to the desktop keyring (output/uFTPSecrets.h), never to the settings
// file. Both password boxes are masked.
#include "kit/uWizardPage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;

class TfrmFTPOptions : public TWizardPage {
  Q_OBJECT
 public:
  explicit TfrmFTPOptions(QWidget* parent = nullptr);

  void PrepareInfo();
  void ApplySettings(bool toForm) override;
  void ChangeLanguage() override;
  void UpdateNextEnabled();

  // The values the hosts hand to the browser and upload pages, as typed.
  QString ServerName() const;
  QString UserName() const;
  QString Password() const;
  QString RemoteDir() const;
  bool PassiveMode() const;
  bool UseProxy() const;
  QString ProxyServerName() const;
  QString ProxyUserName() const;
  QString ProxyPassword() const;

  QGroupBox* gbFTP;
  QGroupBox* gbProxy;
  QLabel *lblServerName, *lblUserName, *lblPassword, *lblRemoteDir;
  QLabel *lblProxyServerName, *lblProxyUserName, *lblProxyPassword;
  QLineEdit *edServerName, *edUserName, *edPassword, *edRemoteDir;
  QLineEdit *edProxyServerName, *edProxyUserName, *edProxyPassword;
  QCheckBox *cbPassiveMode, *cbRememberPassword, *cbUseProxy, *cbProxyRememberPassword;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void UseProxyChanged();
};
