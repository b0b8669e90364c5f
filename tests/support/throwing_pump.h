#pragma once
// Memory running out in the middle of reading a disk, made to happen where
// every metadata read lets the interface breathe: while one of these lives,
// each call of the message pump throws std::bad_alloc (the pump's clock
// moves on a second per call, so no call is skipped as too soon).
#include <cstdint>
#include <new>

#include "engine/uFunctions.h"

namespace testkit {

class TThrowingPump {
 public:
  TThrowingPump() {
    SetPumpClock([this] { return now_ += 1000; });
    SetProcessMessagesHook([] { throw std::bad_alloc(); });
    SetPumpSwitch(true);
  }
  ~TThrowingPump() {
    SetProcessMessagesHook(nullptr);
    SetPumpClock(nullptr);
    SetPumpSwitch(was_);
  }
  TThrowingPump(const TThrowingPump&) = delete;
  TThrowingPump& operator=(const TThrowingPump&) = delete;

 private:
  int64_t now_ = 0;
  bool was_ = GetPumpSwitch();
};

}  // namespace testkit
