/*
 * Clamps a requested span to the years 1 to 9999 and at most four years, widens it by a day for
 * the store query, and tests overlap on half-open intervals, where a zero-length interval stands
 * for its one instant.
 */
#include "calendar/query_range.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDay = 86400;
constexpr double kFourYears = (4 * 365 + 1) * kDay;
constexpr double kFirstInstant = -62135596800;  // 0001-01-01 00:00 UTC
constexpr double kLastInstant = 253402300799;   // 9999-12-31 23:59:59 UTC

// The day of margin keeps the range that widenedQuery makes, a day wider on each side, inside the
// years 1 to 9999 as well.
double withinYears(double seconds) { return std::clamp(seconds, kFirstInstant + kDay, kLastInstant - kDay); }

bool contains(double from, double to, double instant) {
  return from == to ? instant == from : (from <= instant && instant < to);
}

}  // namespace

QueryRange listedRange(double fromSeconds, double toSeconds) {
  const double from = withinYears(fromSeconds);
  return {from, std::min(withinYears(toSeconds), from + kFourYears)};
}

std::pair<std::time_t, std::time_t> widenedQuery(const QueryRange& range) {
  return {static_cast<std::time_t>(std::floor(range.from - kDay)),
          static_cast<std::time_t>(std::ceil(range.to + kDay))};
}

bool overlaps(double start, double end, const QueryRange& range) {
  const double latestStart = std::max(start, range.from);
  if (latestStart < std::min(end, range.to)) return true;
  // Reached only on touching or zero-length intervals: [0, 0] against a week gives latestStart 0,
  // which both contain, so it overlaps.
  return contains(start, end, latestStart) && contains(range.from, range.to, latestStart);
}
