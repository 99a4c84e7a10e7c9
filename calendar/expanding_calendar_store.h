// The calendar store vantro-calendar lists from: a platform's stored events,
// expanded here into the occurrences of a range.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "calendar/calendar_expansion.h"
#include "calendar/calendar_source.h"
#include "calendar/calendar_store.h"

// How long a listing may take in all, from the start of the run: the store
// answers within it whatever the platform or the data do.
inline constexpr std::chrono::milliseconds kListingLimit = std::chrono::seconds(10);
// The part of it the platform gets to hand over the stored events; the rest
// is for their expansion and the answer.
inline constexpr std::chrono::milliseconds kReadingLimit = std::chrono::seconds(8);
inline constexpr std::chrono::milliseconds kExpansionLimit = std::chrono::milliseconds(9500);

class ExpandingCalendarStore final : public CalendarStore {
 public:
  using Clock = ExpansionBudget::Clock;

  // `runStart`: when the run began, from which the limits count. The source
  // and the zone must outlive the store.
  ExpandingCalendarStore(CalendarSource& source, const TimeZone& userZone, Clock::time_point runStart,
                         ExpansionBudget::Now now = Clock::now, std::size_t maxOccurrences = kMaxOccurrences);

  AuthorizationStatus authorizationStatus() override;
  void requestFullAccess(std::function<void()> completion) override;
  // The listed range (listedRange) of the source's stored events, expanded.
  std::vector<CalendarEvent> events(double fromSeconds, double toSeconds) override;
  // The source's lines for calendars it left out, then one for occurrences
  // the expansion's limits cut off.
  std::vector<std::string> omissions() const override { return omissions_; }

 private:
  CalendarSource& source_;
  const TimeZone& userZone_;
  Clock::time_point runStart_;
  ExpansionBudget::Now now_;
  std::size_t maxOccurrences_;
  std::vector<std::string> omissions_;
};
