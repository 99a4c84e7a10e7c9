// How much time the expansion of a listing may take.
#pragma once

#include <chrono>
#include <functional>

class ExpansionBudget {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  ExpansionBudget(Clock::time_point deadline, Now now = Clock::now) : deadline_(deadline), now_(std::move(now)) {}

  // Whether the deadline has passed. Reads the clock on every 256th call
  // only, so it may be asked once per step of a tight loop.
  bool spent() {
    if (spent_) return true;
    if (++calls_ % 256 == 1) spent_ = now_() >= deadline_;
    return spent_;
  }

  // Whether spent() has said so: a caller then gave something up.
  bool ranOut() const { return spent_; }

  // A budget that ends halfway between now and this one's deadline.
  ExpansionBudget firstHalf() const {
    const Clock::time_point now = now_();
    return ExpansionBudget(now + (std::max(deadline_, now) - now) / 2, now_);
  }

 private:
  Clock::time_point deadline_;
  Now now_;
  unsigned calls_ = 0;
  bool spent_ = false;
};
