/*
 * Runs one job at a time in a modal window on the interface thread. RunWithProgress creates the
 * window, whose first showing starts a one-shot timer, and that timer calls the job from inside
 * the dialog's event loop. Progress reports only store a number, which a 300 ms timer later draws,
 * so the bar and the Cancel button respond only while the job pumps messages. Cancelling calls a
 * handler and leaves the job to return by itself.
 */
#include "shell/uProgress.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <exception>
#include <memory>

#include "engine/uFunctions.h"
#include "kit/uLanguage.h"
#include "kit/uUIHelpers.h"

namespace {
// Not owned: RunWithProgress holds the window. It also serves as the guard against a second run,
// which a job pumping messages could otherwise start.
TfProgress* g_progress = nullptr;
}

TfProgress::TfProgress(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName("fProgress");
  auto* outer = new QVBoxLayout(this);
  // The transparent margin leaves room for the panel's shadow, which cannot be painted outside the
  // window.
  outer->setContentsMargins(8, 8, 8, 8);
  auto* panel = new QFrame(this);
  panel->setObjectName("progressPanel");
  panel->setStyleSheet(
      "#progressPanel { background: #F0F0F0; border: 1px solid #C3CAD5; border-radius: 4px; }");
  auto* shadow = new QGraphicsDropShadowEffect(panel);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 70));
  panel->setGraphicsEffect(shadow);
  outer->addWidget(panel);

  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(14, 12, 14, 12);
  lblHeader_ = new QLabel(panel);
  QFont bold = lblHeader_->font();
  bold.setBold(true);
  lblHeader_->setFont(bold);
  lblHeader_->setWordWrap(false);
  v->addWidget(lblHeader_);
  pbMain_ = new QProgressBar(panel);
  pbMain_->setRange(0, 100);
  pbMain_->setValue(0);
  pbMain_->setFixedHeight(20);
  pbMain_->setToolTip(QStringLiteral("0%"));
  v->addWidget(pbMain_);
  auto* bottom = new QHBoxLayout();
  lblInfo_ = new QLabel(panel);
  lblInfo_->setWordWrap(true);
  // The window's size is fixed, so wrapped text is held to two lines plus two pixels.
  lblInfo_->setMaximumHeight(2 * lblInfo_->fontMetrics().lineSpacing() + 2);
  lblInfo_->setVisible(false);
  bottom->addWidget(lblInfo_, 1);
  btnCancel_ = new QPushButton(panel);
  btnCancel_->setDefault(true);
  bottom->addWidget(btnCancel_, 0, Qt::AlignRight | Qt::AlignBottom);
  v->addStretch(1);
  v->addLayout(bottom);
  setFixedSize(336, 136);

  tmrRunCode_ = new QTimer(this);
  tmrRunCode_->setSingleShot(true);
  tmrRunCode_->setInterval(1);
  tmrProgress_ = new QTimer(this);
  tmrProgress_->setInterval(300);
  tmrInfo_ = new QTimer(this);
  tmrInfo_->setInterval(300);
  connect(tmrRunCode_, &QTimer::timeout, this, &TfProgress::RunCode);
  connect(tmrProgress_, &QTimer::timeout, this, &TfProgress::UpdateProgress);
  connect(tmrInfo_, &QTimer::timeout, this, &TfProgress::UpdateInfo);
  connect(btnCancel_, &QPushButton::clicked, this, &TfProgress::CancelClick);
}

TfProgress::~TfProgress() {
  tmrInfo_->stop();
  TaskbarProgressEnd();
}

void TfProgress::SetHeader(const QString& text) { lblHeader_->setText(text); }

void TfProgress::SetHandlers(TProgressRunCode run, TProgressCancel cancel, TProgressGetInfo info) {
  onRunCode_ = std::move(run);
  onCancel_ = std::move(cancel);
  onGetInfo_ = std::move(info);
}

void TfProgress::SetProgress(double value) {
  if (!(value > 0)) return;  // the bar never goes back to empty (NaN too)
  progress_ = value > 1 ? 1.0 : value;
}

void TfProgress::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window hidden and shown again gets another show event; the job must not start twice.
  if (started_) return;
  started_ = true;
  progress_ = 0;
  UpdateProgress();
  btnCancel_->setText(TextOf("e_Controls", 1));
  TaskbarProgressBegin();
  // Started by timer, not called here, so that showing finishes and the dialog's loop is running
  // before the job takes the thread.
  tmrRunCode_->start();
}

void TfProgress::RunCode() {
  tmrRunCode_->stop();
  if (onRunCode_) {
    tmrProgress_->start();
    if (onGetInfo_) tmrInfo_->start();
    // Tells CancelClick that the job is still on the stack, so the window must stay until it
    // returns.
    running_ = true;
    try {
      onRunCode_();
    } catch (const std::exception&) {
      // The job's failure belongs to whoever asked for the job: it is
      // thrown again to RunWithProgress's caller once the window is closed,
      // so a save or an analysis that stopped half way is not taken for done.
      error_ = std::current_exception();
    }
    running_ = false;
    tmrProgress_->stop();
    tmrInfo_->stop();
  }
  // Accepted even after a failure or with no job set; the outcome is read from Error(), not from
  // the dialog's result.
  done(QDialog::Accepted);
}

void TfProgress::UpdateProgress() {
  if (!isVisible()) return;
  // Truncated to whole steps: 0.459 gives 45. The bar and the taskbar are touched only when that
  // step changes.
  const int pos = static_cast<int>(std::trunc(pbMain_->maximum() * progress_));
  if (pos == pbMain_->value()) return;
  pbMain_->setValue(pos);
  pbMain_->setToolTip(FormatText(QStringLiteral("%d%%"),
                                 {QString::number(static_cast<int>(std::trunc(progress_ * 100)))}));
  TaskbarProgressSet(progress_);
}

void TfProgress::UpdateInfo() {
  if (!onGetInfo_) return;
  const QString text = onGetInfo_();
  lblInfo_->setText(text);
  // Once shown, the label stays visible even if a later text is empty.
  if (!text.isEmpty()) lblInfo_->setVisible(true);
}

void TfProgress::CancelClick() {
  if (ShowMessage(TextOf("e_Message", 4), mtConfirmation, {mbOK, mbCancel}) != mrOK) return;
  if (onCancel_) onCancel_();
  ApplicationProcessMessages(true);
  // A running job is expected to notice its flag and return; the window
  // closes then. Without one it closes now.
  closeAsked_ = true;
  if (!running_) done(QDialog::Rejected);
}

// The base method is not called, so declining the question keeps the window open.
void TfProgress::reject() { CancelClick(); }

void RunWithProgress(QWidget* form, const QString& header, TProgressRunCode onRunCode,
                     TProgressCancel onCancel, TProgressGetInfo onGetInfo) {
  if (g_progress) return;
  // May still be null when no window is active; the centring below is then skipped.
  if (!form) form = QApplication::activeWindow();
  auto w = std::make_unique<TfProgress>(form);
  g_progress = w.get();
  // Whatever ends the run, no window is left behind that blocks the next.
  struct TClear {
    ~TClear() { g_progress = nullptr; }
  } clear;
  w->SetHeader(header);
  w->SetHandlers(std::move(onRunCode), std::move(onCancel), std::move(onGetInfo));
  if (form) {
    const QRect f = form->frameGeometry();
    // For a form 1000 wide at x 100, the 336 wide window lands at 100 + 332 = 432.
    w->move(f.left() + (f.width() - w->width()) / 2, f.top() + (f.height() - w->height()) / 2);
  }
  w->exec();
  // Copied out first because the window owns it and is destroyed before the rethrow.
  const std::exception_ptr error = w->Error();
  w.reset();
  if (error) std::rethrow_exception(error);
}

void SetProgressValue(double value) {
  // Without an open window the report is dropped, so a job's code can also run outside one.
  if (g_progress) g_progress->SetProgress(value);
}

bool IsProgressVisible() { return g_progress && g_progress->isVisible(); }

TfProgress* CurrentProgressWindow() { return g_progress; }
