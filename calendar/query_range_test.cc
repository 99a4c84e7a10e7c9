/*
 * Checks the range helpers against worked cases: overlap at shared edges and for zero-length
 * intervals, how listedRange keeps, cuts and clamps ranges, and how widenedQuery rounds outward to
 * whole seconds.
 */
#include "calendar/query_range.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kDay = 86400;

TEST(Overlaps, SharesAnInstantWithTheRange) {
  const QueryRange week{0, 7 * kDay};
  const QueryRange instant{100, 100};
  struct Case {
    const char* name;
    double start, end;
    // A reference member, bound to week or instant, which outlive the loop.
    const QueryRange& range;
    bool overlaps;
  } const cases[] = {
      {"inside", 10, 20, week, true},
      {"across the start", -10, 10, week, true},
      {"across the end", 7 * kDay - 10, 7 * kDay + 10, week, true},
      {"ends where the range starts", -10, 0, week, false},
      {"starts where the range ends", 7 * kDay, 7 * kDay + 10, week, false},
      {"no duration, at the start", 0, 0, week, true},
      {"no duration, at the end", 7 * kDay, 7 * kDay, week, false},
      {"runs across an instant", 50, 150, instant, true},
      {"starts at the instant", 100, 150, instant, true},
      {"ends at the instant", 50, 100, instant, false},
      {"no duration, at the instant", 100, 100, instant, true},
      {"no duration, elsewhere", 101, 101, instant, false},
  };
  // The case name labels any failing expectation.
  for (const Case& c : cases) EXPECT_EQ(overlaps(c.start, c.end, c.range), c.overlaps) << c.name;
}

TEST(ListedRange, KeepsOrdinaryRangesAndCutsHugeOnes) {
  const QueryRange week = listedRange(1796601600.5, 1797206400.25);
  EXPECT_EQ(week.from, 1796601600.5);
  EXPECT_EQ(week.to, 1797206400.25);

  const QueryRange decade = listedRange(0, 3650 * kDay);
  // 1461 days is four years with one leap day, so a decade from 0 is cut to 126230400 seconds.
  EXPECT_EQ(decade.to, 1461 * kDay);

  // Both ends clamp a day inside the bounds, so from lands after 0001-01-01 and to is then cut to
  // four years later.
  const QueryRange everything = listedRange(-INFINITY, INFINITY);
  EXPECT_GT(everything.from, -62135596800.0);  // after 0001-01-01
  EXPECT_EQ(everything.to, everything.from + 1461 * kDay);
  // from clamps to a day before the last instant, and to clamps to the same value, giving a
  // zero-length range below 10000-01-01.
  const QueryRange farFuture = listedRange(1e300, INFINITY);
  EXPECT_LT(farFuture.to, 253402300800.0);  // before 10000-01-01
  EXPECT_LE(farFuture.from, farFuture.to);
}

TEST(WidenedQuery, AddsADayOnEachSideInWholeSeconds) {
  const auto [from, to] = widenedQuery({1000.5, 2000.25});
  // floor(1000.5 - 86400) is -85400, and ceil(2000.25 + 86400) is 88401.
  EXPECT_EQ(from, 1000 - 86400);
  EXPECT_EQ(to, 2001 + 86400);
}

}  // namespace
