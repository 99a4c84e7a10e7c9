// The occurrences of one stored event and the overrides of its occurrences
// (RFC 5545 3.8.5): DTSTART, RRULE and RDATE make the recurrence set,
// EXDATE takes from it, and a component with a RECURRENCE-ID replaces one
// occurrence, or with RANGE=THISANDFUTURE that and every later one.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "calendar/calendar_store.h"
#include "calendar/expansion_budget.h"
#include "calendar/query_range.h"
#include "calendar/stored_event.h"

// Hands out occurrences one at a time, in the order of their starts (but
// for readings that fall into a daylight-saving gap, which may come a little
// late), each overlapping the range it was made for.
class OccurrenceSource {
 public:
  virtual ~OccurrenceSource() = default;
  // The next occurrence, or false when there is none (or the budget that
  // the source was made with ran out before it found one).
  virtual bool next(CalendarEvent& occurrence) = 0;
};

// A stored event with the overrides that share its UID, in one calendar.
struct Series {
  const StoredEvent* master;
  std::vector<const StoredEvent*> overrides;
};

// A source of every occurrence of `series` that overlaps `range` and is
// not cancelled, or null when it has none for sure; not the overrides' own
// occurrences, which are stored events of their own. Its work is
// proportional to the occurrences it hands out, except for a rule with
// COUNT, which is counted from the series' start (and a rule of hours,
// minutes or seconds with both an INTERVAL and BYHOUR, BYMINUTE or BYSECOND,
// whose grid libical keeps only from there): such a rule stops giving
// occurrences when `countingBudget` runs out. Floating times and dates are
// read in `userZone`. The series, the zones and the budget must outlive the
// source.
std::unique_ptr<OccurrenceSource> seriesOccurrences(const Series& series, const QueryRange& range,
                                                    const TimeZone& userZone, ExpansionBudget& countingBudget);

// The occurrence of one override (or of an event without recurrence and
// without a master), if it overlaps `range` and is not cancelled.
std::optional<CalendarEvent> singleOccurrence(const StoredEvent& event, const QueryRange& range,
                                              const TimeZone& userZone);
