// The calendar platform as the listing reaches it: the access status, the
// access request, and the stored events of the user's calendars. One real
// implementation on Evolution Data Server (eds_calendar_source.cc); tests
// script their own (scripted_calendar_source.h) to reach every path.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "calendar/calendar_expansion.h"
#include "calendar/calendar_store.h"
#include "calendar/query_range.h"

// What a source hands over: the calendars it read whole, and a line of text
// for each one it left out, naming it and saying why.
struct SourceReading {
  std::vector<StoredCalendar> calendars;
  std::vector<std::string> leftOut;
};

class CalendarSource {
 public:
  CalendarSource() = default;
  CalendarSource(const CalendarSource&) = delete;
  CalendarSource& operator=(const CalendarSource&) = delete;
  virtual ~CalendarSource() = default;

  // As CalendarStore's: asked afresh on every call, main thread only.
  virtual AuthorizationStatus authorizationStatus() = 0;
  virtual void requestFullAccess(std::function<void()> completion) = 0;

  // The stored events of every calendar that could be read by `deadline`
  // (a steady-clock instant): for each, every event that may have an
  // occurrence overlapping `range` (single events near it, every recurring
  // series with all the overrides that share its UID), with the time zones
  // they name. A calendar is handed over whole or not at all; one that
  // cannot be read in time, or fails, is left out and named in `leftOut`.
  // Returns by `deadline`, give or take the platform's reaction to a
  // cancellation. Main thread only.
  virtual SourceReading read(const QueryRange& range, std::chrono::steady_clock::time_point deadline) = 0;
};
