#include "calls/wake_budget.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Clock = WakeBudget::Clock;

TEST(WakeBudget, ABurstAtOnceThenOnePerInterval) {
  WakeBudget budget(milliseconds(50), 3);
  const Clock::time_point start = Clock::now();
  // A stream starts: three changes within a few milliseconds, each at once.
  for (const int at : {0, 2, 5}) {
    EXPECT_EQ(budget.earliest(start + milliseconds(at)), start + milliseconds(at)) << at;
    budget.spend(start + milliseconds(at));
  }
  // Changes 45 times a second: one poll every 50 ms.
  Clock::time_point now = start + milliseconds(22);
  for (int n = 1; n <= 20; ++n) {
    const Clock::time_point allowed = budget.earliest(now);
    EXPECT_EQ(allowed, start + milliseconds(50 * n)) << n;
    budget.spend(allowed);
    now = allowed + milliseconds(22);
  }
  // After a quiet second, a burst again.
  now += std::chrono::seconds(1);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(budget.earliest(now), now) << n;
    budget.spend(now);
  }
  EXPECT_EQ(budget.earliest(now), now + milliseconds(50));
}

}  // namespace
