#include "calendar/event_listing.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "calendar/access.h"
#include "calendar/lower_case.h"

namespace {

// Left out: cancelled events, and events whose first attendee that is the
// user has declined. Only that first attendee decides.
bool isListed(const EventDetails& event) {
  if (event.status == EventStatus::cancelled) return false;
  for (const Participant& attendee : event.attendees) {
    if (attendee.isCurrentUser) return attendee.status != ParticipantStatus::declined;
  }
  return true;
}

json::Object eventObject(const CalendarEvent& event, bool online) {
  return {{"title", event.details->title.value_or("")},
          {"start", toMilliseconds(event.start)},
          {"end", toMilliseconds(event.end)},
          {"allDay", event.allDay},
          {"online", online}};
}

}  // namespace

json::Object listEvents(CalendarStore& store, double fromMs, double toMs) {
  const std::string access = accessValue(store.authorizationStatus());
  if (access != "granted") return {{"access", access}, {"events", json::Array{}}};
  json::Array listed;
  // The occurrences of one series share their details: each is judged once.
  struct Verdict {
    bool listed = false;
    bool online = false;
  };
  std::unordered_map<const EventDetails*, Verdict> verdicts;
  for (const CalendarEvent& event : store.events(fromMs / 1000.0, toMs / 1000.0)) {
    const auto [found, fresh] = verdicts.try_emplace(event.details.get());
    Verdict& verdict = found->second;
    if (fresh) {
      verdict.listed = isListed(*event.details);
      verdict.online = verdict.listed && isOnline(*event.details);
    }
    if (verdict.listed) listed.emplace_back(eventObject(event, verdict.online));
  }
  return {{"access", access}, {"events", std::move(listed)}};
}

bool isOnline(const EventDetails& event) {
  if (event.hasAttendees || event.link) return true;
  // One blank between the two, so no prefix is matched across them.
  const std::string text = toLowerCase(event.location.value_or("") + " " + event.notes.value_or(""));
  for (const std::string_view host : meetingHosts) {
    if (text.find(host) != std::string::npos) return true;
  }
  return false;
}

std::int64_t toMilliseconds(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  // 2^63 is exact as a double; a store never gives such times, but the
  // conversion must stay defined for any input.
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(ms)) return 0;
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}
