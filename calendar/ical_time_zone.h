// Time zones from iCalendar data, read with libical: the VTIMEZONE
// definitions a calendar carries, and libical's built-in zones (the system's
// time zone database) for Olson names.
#pragma once

#include <libical/ical.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calendar/time_zone.h"

// A libical zone. Built-in zones belong to libical and live as long as the
// process; a zone made from a VTIMEZONE is owned and freed with this object.
class IcalTimeZone final : public TimeZone {
 public:
  // Takes `zone`; frees it on destruction when `owned`.
  IcalTimeZone(icaltimezone* zone, bool owned);
  ~IcalTimeZone() override;

  int utcOffsetAt(std::int64_t utcSeconds) const override;

 private:
  icaltimezone* zone_;
  bool owned_;
};

// The zone of libical's built-in table (the system's time zone database)
// that `tzid` names: an Olson name, or one behind a path of a producer's own
// ("/freeassociation.sourceforge.net/Europe/Berlin",
// "/softwarestudio.org/Olson_20011030_5/America/New_York"); else null.
icaltimezone* builtinTimeZone(const std::string& tzid);

// Finds the zone a TZID names in one calendar: a zone of the system's time
// zone database by that name first, whose rules are complete and current
// where an exported VTIMEZONE often holds only those of the year it was
// written in; else the calendar's own VTIMEZONE of that TZID (RFC 5545
// 3.2.19). Names that are neither, such as Windows zone names without a
// VTIMEZONE, find nothing. Not thread-safe.
class TimeZoneResolver {
 public:
  // `definitions`: VTIMEZONE texts; ones that do not parse are ignored.
  explicit TimeZoneResolver(const std::vector<std::string>& definitions);

  // The zone of `tzid`, or null. Valid as long as the resolver.
  const TimeZone* find(const std::string& tzid);

 private:
  std::map<std::string, std::unique_ptr<IcalTimeZone>> defined_;  // by the calendar's VTIMEZONEs
  std::vector<std::unique_ptr<IcalTimeZone>> builtins_;
  std::map<std::string, const TimeZone*> found_;  // null: not found
};
