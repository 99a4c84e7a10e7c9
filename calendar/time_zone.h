// Time zones as the expansion of events needs them: the offset from UTC at
// an instant, and the RFC 5545 reading of a wall clock in a zone.
#pragma once

#include <cstdint>

class TimeZone {
 public:
  TimeZone() = default;
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;
  virtual ~TimeZone() = default;

  // Seconds to add to UTC to read the zone's wall clock at `utcSeconds`
  // (seconds since 1970-01-01 00:00 UTC, any year 1 to 9999).
  virtual int utcOffsetAt(std::int64_t utcSeconds) const = 0;
};

// The zone that is UTC at every instant.
const TimeZone& utcZone();

// The instant at which the zone's wall clock reads `wall` (wall seconds,
// see civil_time.h), as RFC 5545 (3.3.5) reads local times: a reading that
// occurs twice (when clocks go back) is its first occurrence; a reading that
// never occurs (when clocks go forward) is read with the offset in effect
// before the change, so 02:30 on a day clocks jump from 02:00 to 03:00 is
// 03:30.
std::int64_t instantOf(std::int64_t wall, const TimeZone& zone);

// The zone's wall clock at `instant`, in wall seconds.
std::int64_t wallAt(std::int64_t instant, const TimeZone& zone);
