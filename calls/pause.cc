#include "calls/pause.h"

#include <algorithm>

void WakeablePause::sleep(std::chrono::milliseconds duration) {
  using Clock = WakeBudget::Clock;
  std::unique_lock lock(mutex_);
  const Clock::time_point deadline = Clock::now() + duration;
  if (woken_.wait_until(lock, deadline, [this] { return pending_; })) {
    // Wake-ups until the budget allows this one are folded into it.
    const Clock::time_point allowed = std::min(budget_.earliest(Clock::now()), deadline);
    while (Clock::now() < allowed) woken_.wait_until(lock, allowed);
    budget_.spend(Clock::now());
  }
  pending_ = false;
}

void WakeablePause::wake() {
  {
    std::lock_guard lock(mutex_);
    if (pending_) return;  // the sleeper knows, or is held by the budget
    pending_ = true;
  }
  woken_.notify_one();
}
