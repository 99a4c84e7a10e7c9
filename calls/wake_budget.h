// How often changes that the audio system reports may cut the pause between
// polls short. A stream that starts comes with a few changes in quick
// succession (PipeWire reports it before it runs), and each gets its poll
// at once; a stream whose volume an application adjusts many times a
// second sends a change each time, and those polls are spread out.
#pragma once

#include <algorithm>
#include <chrono>

class WakeBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // `burst` wakes at once, then one every `interval` (a generic cell rate:
  // in any span, n wakes take at least (n - burst) intervals).
  WakeBudget(Clock::duration interval, int burst) : interval_(interval), tolerance_(interval * (burst - 1)) {}

  // The earliest moment, `now` or later, at which a wake may end a pause.
  Clock::time_point earliest(Clock::time_point now) const {
    return std::max(now, spentUntil_ - tolerance_);
  }

  // Spends the wake that ended a pause at `at`.
  void spend(Clock::time_point at) { spentUntil_ = std::max(spentUntil_, at) + interval_; }

 private:
  const Clock::duration interval_;
  const Clock::duration tolerance_;
  Clock::time_point spentUntil_{};  // the budget is spent up to here
};
