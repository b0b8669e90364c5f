#pragma once
// A one-shot delay that every Restart pushes back: a burst of restarts fires
// once, one interval after the last. The clock is a member so that tests
// move time by hand and call Check instead of sleeping; the Qt timer only
// wakes Check up.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class TRestartTimer : public QObject {
 public:
  TRestartTimer(int intervalMs, QObject* parent) : QObject(parent), interval_(intervalMs) {
    clock_.start();
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this]() { Check(); });
  }
  void Restart() {
    deadline_ = Now() + interval_;
    active_ = true;
    timer_.start(interval_);
  }
  void Stop() {
    active_ = false;
    timer_.stop();
  }
  bool IsActive() const { return active_; }
  int Interval() const { return interval_; }
  // Fires when the deadline has passed; otherwise waits for the rest.
  void Check() {
    if (!active_) return;
    const int64_t left = deadline_ - Now();
    if (left > 0) {
      timer_.start(static_cast<int>(left));
      return;
    }
    active_ = false;
    timer_.stop();
    if (OnTimer) OnTimer();
  }

  std::function<void()> OnTimer;
  // Milliseconds from any fixed start.
  std::function<int64_t()> Now = [this]() { return static_cast<int64_t>(clock_.elapsed()); };

 private:
  int interval_;
  bool active_ = false;
  int64_t deadline_ = 0;
  QElapsedTimer clock_;
  QTimer timer_;
};
