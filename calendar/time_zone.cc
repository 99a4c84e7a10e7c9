#include "calendar/time_zone.h"

#include <algorithm>

#include "calendar/civil_time.h"

namespace {

class Utc final : public TimeZone {
 public:
  int utcOffsetAt(std::int64_t) const override { return 0; }
};

}  // namespace

const TimeZone& utcZone() {
  static const Utc utc;
  return utc;
}

std::int64_t instantOf(std::int64_t wall, const TimeZone& zone) {
  // The offsets a day either side are those before and after any change
  // near this reading (zones change at most once within two days).
  const int before = zone.utcOffsetAt(wall - kSecondsPerDay);
  const int after = zone.utcOffsetAt(wall + kSecondsPerDay);
  const bool beforeHolds = zone.utcOffsetAt(wall - before) == before;
  const bool afterHolds = zone.utcOffsetAt(wall - after) == after;
  if (beforeHolds && afterHolds) return std::min(wall - before, wall - after);
  if (afterHolds) return wall - after;
  return wall - before;  // holds, or the reading falls in a gap
}

std::int64_t wallAt(std::int64_t instant, const TimeZone& zone) { return instant + zone.utcOffsetAt(instant); }
