/*
 * Lists events by having the source read its stored calendars for the listed range, expanding them
 * into occurrences under a deadline and an occurrence cap, and keeping a record of what was left
 * out for omissions(). Access questions go straight to the source.
 */
#include "calendar/expanding_calendar_store.h"

ExpandingCalendarStore::ExpandingCalendarStore(CalendarSource& source, const TimeZone& userZone,
                                               Clock::time_point runStart, ExpansionBudget::Now now,
                                               std::size_t maxOccurrences)
    : source_(source), userZone_(userZone), runStart_(runStart), now_(std::move(now)), maxOccurrences_(maxOccurrences) {}

AuthorizationStatus ExpandingCalendarStore::authorizationStatus() { return source_.authorizationStatus(); }

void ExpandingCalendarStore::requestFullAccess(std::function<void()> completion) {
  source_.requestFullAccess(std::move(completion));
}

std::vector<CalendarEvent> ExpandingCalendarStore::events(double fromSeconds, double toSeconds) {
  const QueryRange range = listedRange(fromSeconds, toSeconds);
  // Both deadlines count from the run start given to the constructor, not from this call, so a
  // late call gets less time.
  SourceReading reading = source_.read(range, runStart_ + kReadingLimit);
  Expansion expansion =
      expandCalendars(reading.calendars, range, userZone_, {runStart_ + kExpansionLimit, now_, maxOccurrences_});
  // Replaced on every listing, so omissions() only describes the latest one; a listing that left
  // nothing out clears it.
  omissions_ = std::move(reading.leftOut);
  if (expansion.cutShort) omissions_.push_back("occurrences left out: " + *expansion.cutShort);
  return std::move(expansion.occurrences);
}
