/*
 * Tests listEvents, toMilliseconds and isOnline against ScriptedCalendarStore, whose status and
 * storedEvents are set by hand and whose queriedRanges records each events() call. The helpers
 * build occurrences, and every helper call wraps its details in a new shared pointer. Details are
 * therefore shared only where a test passes the same pointer twice, as the series test does to
 * exercise the verdict cache.
 */
#include "calendar/event_listing.h"

#include <gtest/gtest.h>

#include "calendar/scripted_calendar_store.h"

namespace {

// The default times span one hour, from 1699952400 to 1699956000 seconds.
CalendarEvent occurrence(EventDetails details, double start = 1699952400, double end = 1699956000) {
  return {start, end, false, std::make_shared<const EventDetails>(std::move(details))};
}

EventDetails titled(std::string title) {
  EventDetails details;
  details.title = std::move(title);
  return details;
}

// A plain titled event with no attendees, link, location or notes, so it is listed and not online.
CalendarEvent timed(std::string title, double start = 1699952400, double end = 1699956000) {
  return occurrence(titled(std::move(title)), start, end);
}

// hasAttendees is set from the list, mirroring what eventDetails does.
CalendarEvent invitation(std::string title, std::vector<Participant> attendees) {
  EventDetails details = titled(std::move(title));
  details.hasAttendees = !attendees.empty();
  details.attendees = std::move(attendees);
  return occurrence(std::move(details));
}

Participant me(ParticipantStatus status) { return {true, status}; }
Participant other(ParticipantStatus status) { return {false, status}; }

// The range of 0 to 1 ms is only passed along; the events these tests expect show that the
// scripted store returns storedEvents all the same.
std::string listedLine(const std::vector<CalendarEvent>& events) {
  ScriptedCalendarStore store;
  store.storedEvents = events;
  return json::line(listEvents(store, 0, 1));
}

std::vector<std::string> listedTitles(const std::vector<CalendarEvent>& events) {
  ScriptedCalendarStore store;
  store.storedEvents = events;
  std::vector<std::string> titles;
  const json::Object answer = listEvents(store, 0, 1);
  // Walks the answer's variants down to each event's title string, throwing if the shape differs.
  for (const json::Value& event : std::get<json::Array>(answer.members().at("events").variant())) {
    titles.push_back(std::get<std::string>(std::get<json::Object>(event.variant()).members().at("title").variant()));
  }
  return titles;
}

// Besides the access value, the test checks that queriedRanges stays empty, which proves events()
// was never called; writeOnly maps to denied just as denied does.
TEST(ListEvents, WithoutFullAccessTheStoreIsNotAskedForEvents) {
  const std::pair<AuthorizationStatus, std::string> cases[] = {
      {AuthorizationStatus::notDetermined, "{\"access\":\"not_asked\",\"events\":[]}\n"},
      {AuthorizationStatus::denied, "{\"access\":\"denied\",\"events\":[]}\n"},
      {AuthorizationStatus::writeOnly, "{\"access\":\"denied\",\"events\":[]}\n"},
  };
  for (const auto& [status, line] : cases) {
    ScriptedCalendarStore store;
    store.status = status;
    store.storedEvents = {timed("hidden")};
    EXPECT_EQ(json::line(listEvents(store, 0, 1)), line);
    EXPECT_TRUE(store.queriedRanges.empty());
  }
}

// The expected line lists members in key order. The untitled event shows that a missing title is
// written as "". The all-day event spans 86400 seconds, from 1699920000 to 1700006400.
TEST(ListEvents, WritesEachEventWithItsFiveMembersInStoreOrder) {
  CalendarEvent untitled = occurrence(EventDetails{}, 1699956000, 1699959600);
  CalendarEvent allDay = timed("Holiday", 1699920000, 1700006400);
  allDay.allDay = true;
  EXPECT_EQ(listedLine({timed("Standup"), untitled, allDay}),
            "{\"access\":\"granted\",\"events\":["
            "{\"allDay\":false,\"end\":1699956000000,\"online\":false,\"start\":1699952400000,\"title\":\"Standup\"},"
            "{\"allDay\":false,\"end\":1699959600000,\"online\":false,\"start\":1699956000000,\"title\":\"\"},"
            "{\"allDay\":true,\"end\":1700006400000,\"online\":false,\"start\":1699920000000,\"title\":\"Holiday\"}]}\n");
  EXPECT_EQ(listedLine({}), "{\"access\":\"granted\",\"events\":[]}\n");
}

// Only the first attendee that is the user counts. "declined" is dropped because its second
// attendee is the user and declined, while "accepted then declined" is kept because the user's
// first entry accepted. "someone else declined" is kept because no attendee is the user. A
// tentative STATUS is kept, since only cancelled drops an event.
TEST(ListEvents, LeavesOutCancelledEventsAndThoseTheUserDeclinedFirst) {
  EventDetails cancelled = titled("cancelled");
  cancelled.status = EventStatus::cancelled;
  EventDetails tentativeStatus = titled("tentative status");
  tentativeStatus.status = EventStatus::tentative;
  const std::vector<CalendarEvent> events = {
      occurrence(cancelled),
      occurrence(tentativeStatus),
      invitation("declined", {other(ParticipantStatus::accepted), me(ParticipantStatus::declined)}),
      invitation("tentative", {me(ParticipantStatus::tentative)}),
      invitation("accepted then declined", {me(ParticipantStatus::accepted), me(ParticipantStatus::declined)}),
      invitation("declined then accepted", {me(ParticipantStatus::declined), me(ParticipantStatus::accepted)}),
      invitation("someone else declined", {other(ParticipantStatus::declined)}),
      invitation("pending", {me(ParticipantStatus::pending)}),
  };
  EXPECT_EQ(listedTitles(events), (std::vector<std::string>{"tentative status", "tentative", "accepted then declined",
                                                            "someone else declined", "pending"}));
}

// The third occurrence reuses the verdict cached for the first through the same pointer. The Teams
// link in the location makes both online, and the declined series in between is dropped. Times of
// 0 and 1 seconds come out as 0 and 1000 ms.
TEST(ListEvents, ListsEveryOccurrenceOfASeriesThatSharesItsDetails) {
  EventDetails teams = titled("Teams weekly");
  teams.location = "https://teams.microsoft.com/l/meetup-join/1";
  const auto shared = std::make_shared<const EventDetails>(teams);
  EventDetails declined = titled("Declined weekly");
  declined.attendees = {me(ParticipantStatus::declined)};
  declined.hasAttendees = true;
  const auto sharedDeclined = std::make_shared<const EventDetails>(declined);
  EXPECT_EQ(listedLine({{0, 1, false, shared}, {2, 3, false, sharedDeclined}, {4, 5, false, shared}}),
            "{\"access\":\"granted\",\"events\":["
            "{\"allDay\":false,\"end\":1000,\"online\":true,\"start\":0,\"title\":\"Teams weekly\"},"
            "{\"allDay\":false,\"end\":5000,\"online\":true,\"start\":4000,\"title\":\"Teams weekly\"}]}\n");
}

// The range of -1.5 and 2.5 ms reaches the store as -0.0015 and 0.0025 seconds. The start of
// -0.0019 seconds is -1.9 ms, which truncates to -1.
TEST(ListEvents, PassesTheRangeInSecondsAndTruncatesTimesTowardZero) {
  ScriptedCalendarStore store;
  store.storedEvents = {timed("around the epoch", -0.0019, 0.0019)};
  EXPECT_EQ(json::line(listEvents(store, -1.5, 2.5)),
            "{\"access\":\"granted\",\"events\":[{\"allDay\":false,\"end\":1,\"online\":false,\"start\":-1,"
            "\"title\":\"around the epoch\"}]}\n");
  ASSERT_EQ(store.queriedRanges.size(), 1u);
  EXPECT_DOUBLE_EQ(store.queriedRanges[0].first, -0.0015);
  EXPECT_DOUBLE_EQ(store.queriedRanges[0].second, 0.0025);
}

// -0.0005 seconds is -0.5 ms, which truncates to 0. ±1e300 saturates to the 64-bit limits.
TEST(ToMilliseconds, TruncatesTowardZeroAndSaturates) {
  const std::pair<double, std::int64_t> cases[] = {
      {0.0019, 1},
      {-0.0019, -1},
      {1699952400.0, 1699952400000},
      {-0.0005, 0},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
  };
  for (const auto& [seconds, ms] : cases) EXPECT_EQ(toMilliseconds(seconds), ms) << seconds;
}

// One isOnline case: the four inputs isOnline reads, with the expected result.
struct OnlineCase {
  const char* name;
  bool hasAttendees;
  std::optional<std::string> link, location, notes;
  bool online;
};

// Attendees are checked first, then any link, then the lower-cased location and notes joined by
// one blank. The split-prefix case shows that this blank stops a host from matching across the two
// fields.
TEST(IsOnline, FirstRuleThatHoldsDecides) {
  const OnlineCase cases[] = {
      {"attendees, no link anywhere", true, {}, {}, {}, true},
      {"any link", false, "https://example.com/agenda", {}, {}, true},
      {"Teams link in upper case", false, {}, "HTTPS://TEAMS.MICROSOFT.COM/L/MEETUP-JOIN/19", {}, true},
      {"Teams link, dotted capital I (two characters in lower case)", false, {}, "TEAMS.M\xC4\xB0" "CROSOFT.COM/l/x", {}, false},
      {"service named without its host", false, {}, "Microsoft Teams Meeting", {}, false},
      {"host without the slash", false, {}, "teams.microsoft.com", {}, false},
      {"Meet link in the notes", false, {}, {}, "Join at https://meet.google.com/abc-defg-hij", true},
      {"FaceTime link", false, {}, "Room 4", "https://facetime.apple.com/join#v=1", true},
      {"prefix split between location and notes", false, {}, "meet.google.com", "/abc", false},
      {"other service", false, {}, "https://zoom.us/j/123", "dial in", false},
      {"nothing at all", false, {}, {}, {}, false},
  };
  for (const OnlineCase& c : cases) {
    // The title contains a meeting host on purpose, so a case would fail if isOnline read the
    // title.
    EventDetails event = titled("https://meet.google.com/ in the title is never read");
    event.hasAttendees = c.hasAttendees;
    event.link = c.link;
    event.location = c.location;
    event.notes = c.notes;
    EXPECT_EQ(isOnline(event), c.online) << c.name;
  }
}

}  // namespace
