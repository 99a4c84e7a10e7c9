// The pause between two polls, and the real one, which a change reported by
// the audio system cuts short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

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
  // Returns after `duration`, or as soon as wake() has been called since the
  // last return (also when that call came before this one), and consumes the
  // wake-up.
  void sleep(std::chrono::milliseconds duration) override;

  // Cuts the current or the next sleep short. Any thread; never blocks for
  // longer than the sleeper holds the lock to check its flag.
  void wake();

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool pending_ = false;  // under mutex_
};
