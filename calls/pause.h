// The pause between two polls, and the real one, which a change reported by
// the audio system cuts short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "calls/wake_budget.h"

// Changes cut pauses short six at once (a PipeWire client that starts
// recording brings four), then once every 50 ms: a flood of changes costs
// at most 20 polls a second, and a change waits at most 50 ms for its poll.
inline constexpr std::chrono::milliseconds kWakeInterval{50};
inline constexpr int kWakeBurst = 6;

class Pause {
 public:
  Pause() = default;
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  virtual ~Pause() = default;

  // Returns after `duration`, or earlier when the pause is cut short. Call
  // from one thread at a time.
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class WakeablePause final : public Pause {
 public:
  // Returns after `duration`, or once wake() has been called since the last
  // return (also when that call came before this one): at once while the
  // wake budget lasts, else when it allows; every wake-up until then counts
  // as that one and is consumed.
  void sleep(std::chrono::milliseconds duration) override;

  // Cuts the current or the next sleep short. Any thread; never blocks for
  // longer than the sleeper holds the lock to check its flag.
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;                                 // under mutex_
  WakeBudget budget_{kWakeInterval, kWakeBurst};  // used by the sleeping thread only
};
