#pragma once
// Drives a modal window from inside its own event loop: the action runs once
// the window is the active modal one (or after a time limit, so a window
// that never opens fails the test instead of hanging it).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace dialogkit {

template <class W>
inline void WhenShown(const std::function<W*()>& find, std::function<void(W*)> act, int ms = 5000) {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  auto tick = std::make_shared<std::function<void()>>();
  // The stored tick holds itself to be scheduled again; once it is done it
  // lets go of itself (the timer runs a copy), or the pair would leak.
  *tick = [find, act, started, tick, ms] {
    W* w = find();
    if (w && w->isVisible()) {
      *tick = nullptr;
      act(w);
      return;
    }
    if (started->elapsed() > ms) {
      *tick = nullptr;
      if (QWidget* m = QApplication::activeModalWidget()) m->close();
      return;
    }
    QTimer::singleShot(5, *tick);
  };
  QTimer::singleShot(0, *tick);
}

}  // namespace dialogkit
