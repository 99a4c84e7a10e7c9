// Turns the stored events of the user's calendars into the occurrences of a
// range: expands recurring series, applies their exceptions and overrides,
// reads every time in its zone, all within a time budget.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_store.h"
#include "calendar/event_details.h"
#include "calendar/expansion_budget.h"
#include "calendar/query_range.h"
#include "calendar/time_zone.h"

// One calendar's stored data, as a store hands it over: every VEVENT that
// can have an occurrence in the range (single events, recurring series with
// the overrides that share their UID), and the VTIMEZONEs of the TZIDs they
// name.
struct StoredCalendar {
  std::vector<std::string> events;     // iCalendar text of each VEVENT
  std::vector<std::string> timeZones;  // iCalendar text of each VTIMEZONE
  UserAddresses user;                  // the addresses under which the user appears in it
};

// At most this many occurrences are listed: the earliest by start.
inline constexpr std::size_t kMaxOccurrences = 100000;

struct ExpansionLimits {
  ExpansionBudget::Clock::time_point deadline;
  ExpansionBudget::Now now = ExpansionBudget::Clock::now;
  std::size_t maxOccurrences = kMaxOccurrences;
};

// The occurrences found, and whether a limit cut them short.
struct Expansion {
  std::vector<CalendarEvent> occurrences;
  // Which limit left occurrences out ("the listing ran out of time", "the
  // listing reached 100000 occurrences"); empty when the list is whole.
  std::optional<std::string> cutShort;
};

// Every occurrence of the calendars' events that overlaps `range` and is not
// cancelled, ordered by start, then end, then title. Floating times and
// dates are read in `userZone`. Occurrences are found in the order of their
// starts, all series at once, so when the deadline passes or the limit is
// reached, those found are every occurrence that starts before some instant
// and none that starts after it. A rule with COUNT is counted from its
// series' start, and gives up when half the time left has passed. Events
// that do not parse are left out (and do not make the list short).
Expansion expandCalendars(const std::vector<StoredCalendar>& calendars, const QueryRange& range,
                          const TimeZone& userZone, const ExpansionLimits& limits);
