/*
 * Expands stored calendars into a range's occurrences by merging sorted streams. readCalendars
 * parses every VEVENT, keeping each calendar's zone resolver and the parsed events alive in owning
 * vectors, and sorts them into series (a master with its overrides) and standalone events.
 * expandCalendars turns each series into an OccurrenceSource and gathers every standalone
 * occurrence into one listed source. It then repeatedly takes the earliest head across all sources
 * until they run dry, the count limit is hit or the budget is spent, and finally reorders and
 * labels the result.
 */
#include "calendar/calendar_expansion.h"

#include <algorithm>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <tuple>

#include "calendar/ical_time_zone.h"
#include "calendar/series_expansion.h"
#include "calendar/stored_event.h"

namespace {

// Occurrences known in advance, in order of their starts.
class ListedOccurrences final : public OccurrenceSource {
 public:
  // Sorting here lets next hand out starts in order; being stable, occurrences with equal starts
  // keep the order they were listed in.
  explicit ListedOccurrences(std::vector<CalendarEvent> occurrences) : occurrences_(std::move(occurrences)) {
    std::stable_sort(occurrences_.begin(), occurrences_.end(),
                     [](const CalendarEvent& a, const CalendarEvent& b) { return a.start < b.start; });
  }

  bool next(CalendarEvent& occurrence) override {
    if (next_ == occurrences_.size()) return false;
    occurrence = occurrences_[next_++];
    return true;
  }

 private:
  std::vector<CalendarEvent> occurrences_;
  std::size_t next_ = 0;
};

// The stored events of all calendars, and what they point into.
struct StoredEvents {
  // Held through unique_ptr so the addresses handed out (the resolver an event was read with, the
  // event pointers in series and singles) stay put while the vectors grow.
  std::vector<std::unique_ptr<TimeZoneResolver>> zones;
  std::vector<std::unique_ptr<StoredEvent>> events;
  std::vector<Series> series;
  std::vector<const StoredEvent*> singles;  // without recurrence or master
};

StoredEvents readCalendars(const std::vector<StoredCalendar>& calendars, const TimeZone& userZone) {
  StoredEvents stored;
  for (const StoredCalendar& calendar : calendars) {
    stored.zones.push_back(std::make_unique<TimeZoneResolver>(calendar.timeZones));
    // Scoped to one calendar, so one UID in two calendars makes two separate series.
    std::map<std::string, std::size_t> seriesByUid;  // within one calendar
    std::vector<const StoredEvent*> overrides;
    for (const std::string& text : calendar.events) {
      auto event = readStoredEvent(text, *stored.zones.back(), userZone, calendar.user);
      if (!event) continue;
      stored.events.push_back(std::make_unique<StoredEvent>(std::move(*event)));
      const StoredEvent* read = stored.events.back().get();
      if (read->recurrenceId) {
        overrides.push_back(read);
      } else if (seriesByUid.emplace(read->uid, stored.series.size()).second) {
        stored.series.push_back({read, {}});
      } else {
        stored.singles.push_back(read);  // a second event under one UID stands alone
      }
    }
    // Overrides are matched only after the whole calendar is read, so one stored before its master
    // still finds it; one whose master is absent from this calendar is still listed as a single.
    for (const StoredEvent* override : overrides) {
      const auto master = seriesByUid.find(override->uid);
      if (master != seriesByUid.end()) stored.series[master->second].overrides.push_back(override);
      stored.singles.push_back(override);  // an override is an occurrence of its own
    }
  }
  return stored;
}

struct Head {
  CalendarEvent occurrence;
  std::size_t source;
};

struct LaterStart {
  bool operator()(const Head& a, const Head& b) const {
    // priority_queue keeps the greatest on top, so comparing with > puts the earliest start there;
    // at equal starts the lower source index wins, which puts series ahead of the listed singles.
    return std::tie(a.occurrence.start, a.source) > std::tie(b.occurrence.start, b.source);
  }
};

}  // namespace

Expansion expandCalendars(const std::vector<StoredCalendar>& calendars, const QueryRange& range,
                          const TimeZone& userZone, const ExpansionLimits& limits) {
  ExpansionBudget budget(limits.deadline, limits.now);
  // Series sources get only countingBudget, the first half; the merge below checks the whole
  // budget.
  ExpansionBudget countingBudget = budget.firstHalf();
  StoredEvents stored = readCalendars(calendars, userZone);

  std::vector<std::unique_ptr<OccurrenceSource>> sources;
  std::vector<CalendarEvent> singles;
  for (const Series& series : stored.series) {
    if (!series.master->recurs() && series.overrides.empty()) {
      stored.singles.push_back(series.master);
    } else if (auto source = seriesOccurrences(series, range, userZone, countingBudget)) {
      sources.push_back(std::move(source));
    }
  }
  for (const StoredEvent* single : stored.singles) {
    if (auto occurrence = singleOccurrence(*single, range, userZone)) singles.push_back(std::move(*occurrence));
  }
  sources.push_back(std::make_unique<ListedOccurrences>(std::move(singles)));

  // All sources at once, earliest start first.
  std::priority_queue<Head, std::vector<Head>, LaterStart> heads;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    Head head{{}, i};
    if (sources[i]->next(head.occurrence)) heads.push(std::move(head));
  }
  std::vector<CalendarEvent> found;
  // With maxOccurrences 2 and three sources holding one occurrence each, two are taken and one
  // head stays queued, which the check below reads as a count stop.
  while (!heads.empty() && found.size() < limits.maxOccurrences && !budget.spent()) {
    Head head = heads.top();
    heads.pop();
    found.push_back(head.occurrence);
    if (sources[head.source]->next(head.occurrence)) heads.push(std::move(head));
  }
  const auto title = [](const CalendarEvent& event) {
    return event.details->title ? std::string_view(*event.details->title) : std::string_view();
  };
  // The merge orders by start only; this adds end, then title (absent sorts as empty) as
  // tie-breakers, keeping merge order for full ties.
  std::stable_sort(found.begin(), found.end(), [&](const CalendarEvent& a, const CalendarEvent& b) {
    return std::tuple(a.start, a.end, title(a)) < std::tuple(b.start, b.end, title(b));
  });
  // Occurrences left waiting, or a counted series that gave up, make the
  // list short; time is the reason unless the count limit stopped it.
  Expansion expansion{std::move(found), std::nullopt};
  // Reaching the count just as every source runs dry leaves the queue empty, so the list counts as
  // whole.
  if (!heads.empty() && !budget.ranOut()) {
    expansion.cutShort = "the listing reached " + std::to_string(limits.maxOccurrences) + " occurrences";
  } else if (!heads.empty() || countingBudget.ranOut()) {
    expansion.cutShort = "the listing ran out of time";
  }
  return expansion;
}
