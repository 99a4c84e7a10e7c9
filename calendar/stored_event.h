// One stored VEVENT as the expansion reads it: its times in their zones,
// its length, its recurrence rules and dates, and what it overrides.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_store.h"
#include "calendar/event_details.h"
#include "calendar/ical_time_zone.h"

enum class TimeKind {
  utc,       // a DATE-TIME in UTC ("Z")
  zoned,     // a DATE-TIME with a TZID that names a known zone
  floating,  // a DATE-TIME without zone, or with a TZID nobody knows
  date,      // a DATE
};

// A DATE or DATE-TIME value as written: its wall clock reading (wall
// seconds, see civil_time.h; midnight for a date) and what it is read in.
struct EventTime {
  std::int64_t wall = 0;
  TimeKind kind = TimeKind::floating;
  const TimeZone* zone = nullptr;  // the zone of a zoned time, else null
};

// How long an occurrence lasts (RFC 5545 3.3.6, 3.8.5.3): an exact part in
// seconds, as DTEND gives it, and a nominal part in days, as DURATION's
// days and weeks give it, which counts calendar days on the wall clock and
// so lasts 23 or 25 hours across a daylight-saving change. The nominal part
// is applied first.
struct EventLength {
  std::int64_t exactSeconds = 0;
  std::int64_t nominalDays = 0;
};

// An RDATE: a start, and for a PERIOD value its own end or length.
struct RecurrenceDate {
  EventTime start;
  std::optional<EventTime> end;
  std::optional<EventLength> length;
};

struct StoredEvent {
  std::string uid;
  EventTime start;
  EventLength length;
  std::optional<EventTime> recurrenceId;  // set on an override of one occurrence
  bool thisAndFuture = false;             // RANGE=THISANDFUTURE on the RECURRENCE-ID
  std::vector<icalrecurrencetype> rules;  // UNTIL kept; RSCALE rules left out
  std::vector<RecurrenceDate> dates;      // RDATE
  std::vector<EventTime> excluded;        // EXDATE
  std::shared_ptr<const EventDetails> details;

  bool recurs() const { return !rules.empty() || !dates.empty(); }
};

// The instant of `time`; floating times and dates are read in `userZone`.
std::int64_t instantOf(const EventTime& time, const TimeZone& userZone);

// Reads the VEVENT in `text`. Nothing when it is not a VEVENT, does not
// parse or has no DTSTART. Floating times and dates are read in `userZone`
// where a length depends on it (an end given as a DATE for a timed start).
std::optional<StoredEvent> readStoredEvent(std::string_view text, TimeZoneResolver& zones, const TimeZone& userZone,
                                           const UserAddresses& user);
