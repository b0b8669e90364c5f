#pragma once
// Synchronous calls from a worker thread into the interface thread. The
// worker hands a routine over and waits until the interface thread has run
// it. Closing the caller (on the interface thread, when its owner goes)
// releases every waiting worker with "not run", so a worker blocked on a
// call can never hold up the shutdown that waits for it.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

class TUiCaller : public QObject {
 public:
  // Made on the interface thread; its routines run there.
  TUiCaller();
  ~TUiCaller() override;

  // Runs f on the interface thread and waits for it. On the interface
  // thread itself f runs at once. False when f did not run (closed).
  bool Call(const std::function<void()>& f);
  // Refuses further calls and releases the waiting ones. Interface thread.
  void Close();
  bool Closed();

 protected:
  void customEvent(QEvent* e) override;

 private:
  struct TCall {
    std::function<void()> Fn;
    bool Done = false;
    bool Cancelled = false;
    // What the routine threw, handed back to the thread that waits for it.
    std::exception_ptr Thrown;
  };
  void Drain();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<TCall>> queue_;
  bool closed_ = false;
};
