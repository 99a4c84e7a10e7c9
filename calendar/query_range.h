// The time range the calendar store lists, and the wider one it asks
// Evolution Data Server for.
#pragma once

#include <ctime>
#include <utility>

struct QueryRange {
  double from;  // seconds since 1970-01-01 00:00 UTC
  double to;
};

// The requested range (from <= to) as listed: at most its first four years,
// as EventKit does, so that a huge range of an unbounded recurring series
// cannot run for ever; and within the years 1 to 9999, which iCalendar
// times can hold.
QueryRange listedRange(double fromSeconds, double toSeconds);

// `range` widened by a day on each side, in whole seconds: the store cuts
// all-day events at UTC day boundaries whatever the user's zone, so the
// events found are filtered again with overlaps() on their real times.
std::pair<std::time_t, std::time_t> widenedQuery(const QueryRange& range);

// Whether the occurrence [start, end) shares an instant with `range`, read
// as [from, to). An interval of zero length stands for its one instant: an
// event of no duration at `from` is in the range, and so is an event that
// runs across a range of no length.
bool overlaps(double start, double end, const QueryRange& range);
