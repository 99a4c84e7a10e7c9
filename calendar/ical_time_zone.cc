#include "calendar/ical_time_zone.h"

#include "calendar/civil_time.h"

IcalTimeZone::IcalTimeZone(icaltimezone* zone, bool owned) : zone_(zone), owned_(owned) {}

IcalTimeZone::~IcalTimeZone() {
  if (owned_) icaltimezone_free(zone_, 1);
}

int IcalTimeZone::utcOffsetAt(std::int64_t utcSeconds) const {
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
    if (tzid == nullptr || zones_.count(tzid) > 0) {
      icaltimezone_free(zone, 1);
      continue;
    }
    zones_.emplace(tzid, std::make_unique<IcalTimeZone>(zone, true));
  }
}

const TimeZone* TimeZoneResolver::find(const std::string& tzid) {
  const auto known = zones_.find(tzid);
  if (known != zones_.end()) return known->second.get();
  icaltimezone* builtin = icaltimezone_get_builtin_timezone_from_tzid(tzid.c_str());
  // Older producers prefix the Olson name with a path of their own
  // ("/softwarestudio.org/Olson_20011030_5/America/New_York").
  for (std::size_t from = 0; builtin == nullptr && from != std::string::npos;) {
    builtin = icaltimezone_get_builtin_timezone(tzid.c_str() + from);
    from = tzid.find('/', from);
    if (from != std::string::npos) ++from;
  }
  auto& slot = zones_[tzid];
  if (builtin != nullptr) slot = std::make_unique<IcalTimeZone>(builtin, false);
  return slot.get();
}
