#pragma once
// The progress runner: a small modal window that runs one job on the
// interface thread with a header, a progress bar and its percentage, an
// optional information line and a Cancel button. The job keeps the window
// alive by pumping messages and reports through SetProgressValue.
#include <QDialog>
#include <QString>
#include <exception>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

using TProgressRunCode = std::function<void()>;
using TProgressCancel = std::function<void()>;
using TProgressGetInfo = std::function<QString()>;

class TfProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TfProgress(QWidget* parent = nullptr);
  ~TfProgress() override;

  void SetHeader(const QString& text);
  void SetHandlers(TProgressRunCode run, TProgressCancel cancel, TProgressGetInfo info);
  void SetProgress(double value);  // stored; shown at the next tick
  double Progress() const { return progress_; }

  QProgressBar* Bar() const { return pbMain_; }
  QLabel* InfoLabel() const { return lblInfo_; }
  QLabel* HeaderLabel() const { return lblHeader_; }
  QPushButton* CancelButton() const { return btnCancel_; }
  // What the job threw, empty when it returned.
  std::exception_ptr Error() const { return error_; }

  // Cancel: confirmation, then the cancel handler, then the window closes.
  void CancelClick();

 protected:
  void showEvent(QShowEvent* e) override;
  void reject() override;  // Escape and the close box are the Cancel button

 private:
  void RunCode();
  void UpdateProgress();
  void UpdateInfo();

  QLabel* lblHeader_;
  QProgressBar* pbMain_;
  QLabel* lblInfo_;
  QPushButton* btnCancel_;
  QTimer* tmrRunCode_;
  QTimer* tmrProgress_;
  QTimer* tmrInfo_;
  TProgressRunCode onRunCode_;
  TProgressCancel onCancel_;
  TProgressGetInfo onGetInfo_;
  double progress_ = 0;
  bool running_ = false;
  bool closeAsked_ = false;
  bool started_ = false;
  std::exception_ptr error_;
};

// Runs the job in a modal progress window centred on form (the active main
// window when nil); returns when the job has returned, and throws again,
// after the window has closed, what the job threw. Does nothing while
// another progress window is open.
void RunWithProgress(QWidget* form, const QString& header, TProgressRunCode onRunCode,
                     TProgressCancel onCancel = {}, TProgressGetInfo onGetInfo = {});
// The open window's progress: above 1 counts as 1; 0 and below are ignored.
void SetProgressValue(double value);
bool IsProgressVisible();
// The open progress window, nil when none (tests look at it).
TfProgress* CurrentProgressWindow();
