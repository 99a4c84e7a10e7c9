#include "calls/pause.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Each pause below would last an hour unless woken.
constexpr auto kLong = std::chrono::hours(1);

TEST(WakeablePause, AWakeBeforeTheSleepEndsItAtOnce) {
  WakeablePause pause;
  pause.wake();
  pause.sleep(kLong);
}

TEST(WakeablePause, AWakeFromAnotherThreadEndsASleepInProgress) {
  WakeablePause pause;
  for (int round = 0; round < 3; ++round) {
    std::thread waker([&pause] { pause.wake(); });
    pause.sleep(kLong);
    waker.join();
  }
}

}  // namespace
