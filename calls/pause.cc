#include "calls/pause.h"

void WakeablePause::sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  woken_.wait_for(lock, duration, [this] { return pending_; });
  pending_ = false;
}

void WakeablePause::wake() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  woken_.notify_one();
}
