#include "calendar/user_time_zone.h"


ICalTimezone* userTimeZone() {
  const char* tz = g_getenv("TZ");
  if (tz != nullptr && *tz == ':') ++tz;
  if (tz != nullptr && *tz != '\0') {
    if (ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(tz)) return zone;
  }
  if (ICalTimezone* zone = e_cal_util_get_system_timezone()) return zone;
  return i_cal_timezone_get_utc_timezone();
}
