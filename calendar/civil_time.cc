/*
 * Converts between dates or wall-clock readings and counts of days or seconds since 1970-01-01,
 * with no time zone. Each division floors, so readings before 1970 fall on the right day.
 */
#include "calendar/civil_time.h"

namespace {

// C++ division truncates toward zero, so one is taken off when a remainder exists and the signs
// differ: for -7 and 2, -7/2 is -3 with remainder -1, giving -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Howard Hinnant's days_from_civil, valid for every year an int holds.
std::int64_t daysFromCivil(int year, int month, int day) {
  // Years are counted from March so a leap day falls last; 1970-01-01 becomes year 1969, day 306
  // of its March-based year, and sums back to 0.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = floorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

std::int64_t wallSeconds(const CivilTime& time) {
  return daysFromCivil(time.year, time.month, time.day) * kSecondsPerDay + time.hour * 3600 + time.minute * 60 +
         time.second;
}

CivilTime civilFromWallSeconds(std::int64_t seconds) {
  // For -1 the floored day is -1 and inDay is 86399, giving 1969-12-31 23:59:59 rather than a
  // negative hour.
  const std::int64_t days = floorDiv(seconds, kSecondsPerDay);
  const std::int64_t inDay = seconds - days * kSecondsPerDay;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floorDiv(z, 146097);
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  CivilTime time;
  time.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  time.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
  time.hour = static_cast<int>(inDay / 3600);
  time.minute = static_cast<int>(inDay / 60 % 60);
  time.second = static_cast<int>(inDay % 60);
  return time;
}

std::int64_t startOfDay(std::int64_t seconds) { return floorDiv(seconds, kSecondsPerDay) * kSecondsPerDay; }
