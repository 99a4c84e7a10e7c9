/*
 * Adapts libical zones to the TimeZone interface and resolves TZIDs. The resolver parses a
 * calendar's VTIMEZONE texts up front into owned zones keyed by TZID. find tries a built-in zone
 * first, then those zones, and caches every answer, misses included.
 */
#include "calendar/ical_time_zone.h"

#include "calendar/civil_time.h"

IcalTimeZone::IcalTimeZone(icaltimezone* zone, bool owned) : zone_(zone), owned_(owned) {}

IcalTimeZone::~IcalTimeZone() {
  // The second argument 1 frees the zone structure itself, along with its data.
  if (owned_) icaltimezone_free(zone_, 1);
}

int IcalTimeZone::utcOffsetAt(std::int64_t utcSeconds) const {
  // libical wants a broken-down time, so the UTC instant is split into calendar fields and tagged
  // as UTC.
  const CivilTime utc = civilFromWallSeconds(utcSeconds);
  icaltimetype time = icaltime_null_time();
  time.year = utc.year;
  time.month = utc.month;
  time.day = utc.day;
  time.hour = utc.hour;
  time.minute = utc.minute;
  time.second = utc.second;
  time.zone = icaltimezone_get_utc_timezone();
  int isDaylight = 0;
  return icaltimezone_get_utc_offset_of_utc_time(zone_, &time, &isDaylight);
}

TimeZoneResolver::TimeZoneResolver(const std::vector<std::string>& definitions) {
  for (const std::string& text : definitions) {
    icalcomponent* component = icalparser_parse_string(text.c_str());
    if (component == nullptr) continue;
    if (icalcomponent_isa(component) != ICAL_VTIMEZONE_COMPONENT) {
      icalcomponent_free(component);
      continue;
    }
    icaltimezone* zone = icaltimezone_new();
    // On success the zone owns the component.
    if (icaltimezone_set_component(zone, component) == 0) {
      icalcomponent_free(component);
      icaltimezone_free(zone, 1);
      continue;
    }
    const char* tzid = icaltimezone_get_tzid(zone);
    // The first definition of a TZID wins; a later duplicate is freed, together with its
    // component.
    if (tzid == nullptr || defined_.count(tzid) > 0) {
      icaltimezone_free(zone, 1);
      continue;
    }
    defined_.emplace(tzid, std::make_unique<IcalTimeZone>(zone, true));
  }
}

icaltimezone* builtinTimeZone(const std::string& tzid) {
  icaltimezone* builtin = icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str());
  // Tries the whole name, then the rest after each '/'. For
  // "/freeassociation.sourceforge.net/Europe/Berlin" it tries the whole, then
  // "freeassociation.sourceforge.net/Europe/Berlin", then "Europe/Berlin", which matches.
  for (std::size_t from = 0; builtin == nullptr && from != std::string::npos;) {
    builtin = icaltimezone_get_builtin_timezone(tzid.c_str() + from);
    from = tzid.find('/', from);
    if (from != std::string::npos) ++from;
  }
  return builtin;
}

const TimeZone* TimeZoneResolver::find(const std::string& tzid) {
  const auto known = found_.find(tzid);
  if (known != found_.end()) return known->second;
  // The entry is created before the lookup, so a miss stays cached as null and is not searched
  // again.
  const TimeZone*& zone = found_[tzid];
  if (icaltimezone* builtin = builtinTimeZone(tzid)) {
    // A built-in zone is wrapped without ownership, and the wrapper lives in builtins_ for as long
    // as the resolver.
    builtins_.push_back(std::make_unique<IcalTimeZone>(builtin, false));
    zone = builtins_.back().get();
  } else if (const auto defined = defined_.find(tzid); defined != defined_.end()) {
    zone = defined->second.get();
  }
  return zone;
}
