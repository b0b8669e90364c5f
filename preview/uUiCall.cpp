#include "preview/uUiCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {
const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

TUiCaller::TUiCaller() = default;

TUiCaller::~TUiCaller() { Close(); }

bool TUiCaller::Call(const std::function<void()>& f) {
  if (QThread::currentThread() == thread()) {
    if (Closed()) return false;
    f();
    return true;
  }
  auto call = std::make_shared<TCall>();
  call->Fn = f;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return false;
    queue_.push_back(call);
  }
  // The event carries nothing: the routine travels through the guarded queue.
  QCoreApplication::postEvent(this, new QEvent(kDrainEvent));
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return call->Done || call->Cancelled; });
  if (call->Thrown) {
    lock.unlock();
    std::rethrow_exception(call->Thrown);
  }
  return call->Done;
}

void TUiCaller::Close() {
  std::lock_guard<std::mutex> lock(m_);
  closed_ = true;
  for (auto& c : queue_) c->Cancelled = true;
  queue_.clear();
  cv_.notify_all();
}

bool TUiCaller::Closed() {
  std::lock_guard<std::mutex> lock(m_);
  return closed_;
}

void TUiCaller::customEvent(QEvent* e) {
  if (e->type() == kDrainEvent) Drain();
}

void TUiCaller::Drain() {
  for (;;) {
    std::shared_ptr<TCall> call;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (queue_.empty()) return;
      call = queue_.front();
      queue_.pop_front();
    }
    // The routine runs for another thread, which is waiting: whatever it
    // throws goes back to that thread instead of into the event loop, where
    // the waiter would never be released.
    try {
      call->Fn();
    } catch (...) {
      call->Thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(m_);
    call->Done = true;
    cv_.notify_all();
  }
}
