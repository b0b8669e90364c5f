#pragma once
// What every wizard page offers the main window. A page fills itself when it
// is entered forward (the preparation the window calls with the page's own
// arguments), writes back when it is left forward (PostInfo), copies settings
// in either direction (ApplySettings), empties itself when left backwards
// (ClearInfo) and renews hosted texts (ChangeLanguage). It reports to the
// window only through the events below, each raised only when assigned; the
// window accepts an event only from the page showing.
#include <QString>
#include <QWidget>

#include <functional>

class TWizardPage : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;

  virtual void PostInfo() {}
  virtual void ApplySettings(bool /*toForm*/) {}
  virtual void ClearInfo() {}
  virtual void ChangeLanguage() {}

  std::function<void(QObject* sender, bool enabled)> OnSetNextEnabled;
  std::function<void(QObject* sender, const QString& text)> OnChangeHeading;
  std::function<void(QObject* sender, const QString& text)> OnChangeComments;
  std::function<void(QObject* sender, const QString& text)> OnChangeInfo;
  // The user asked for Next on the page itself (double click, Enter).
  std::function<void(QObject* sender)> OnNextClick;

 protected:
  void SetNextEnabled(bool enabled) {
    if (OnSetNextEnabled) OnSetNextEnabled(this, enabled);
  }
  void ChangeHeading(const QString& text) {
    if (OnChangeHeading) OnChangeHeading(this, text);
  }
  void ChangeComments(const QString& text) {
    if (OnChangeComments) OnChangeComments(this, text);
  }
  void ChangeInfo(const QString& text) {
    if (OnChangeInfo) OnChangeInfo(this, text);
  }
  void NextClick() {
    if (OnNextClick) OnNextClick(this);
  }
};
