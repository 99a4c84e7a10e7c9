#include "calendar/event_listing.h"

#include <gtest/gtest.h>

#include "calendar/scripted_calendar_store.h"

namespace {

CalendarEvent timed(std::string title, double start = 1699952400, double end = 1699956000) {
  CalendarEvent event;
  event.title = std::move(title);
  event.start = start;
  event.end = end;
  return event;
}

CalendarEvent invitation(std::string title, std::vector<Participant> attendees) {
  CalendarEvent event = timed(std::move(title));
  event.hasAttendees = !attendees.empty();
  event.attendees = std::move(attendees);
  return event;
}

Participant me(ParticipantStatus status) { return {true, status}; }
Participant other(ParticipantStatus status) { return {false, status}; }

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
  for (const json::Value& event : std::get<json::Array>(answer.members().at("events").variant())) {
    titles.push_back(std::get<std::string>(std::get<json::Object>(event.variant()).members().at("title").variant()));
  }
  return titles;
}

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

TEST(ListEvents, WritesEachEventWithItsFiveMembersInStoreOrder) {
  CalendarEvent untitled = timed("", 1699956000, 1699959600);
  untitled.title.reset();
  CalendarEvent allDay = timed("Holiday", 1699920000, 1700006400);
  allDay.allDay = true;
  EXPECT_EQ(listedLine({timed("Standup"), untitled, allDay}),
            "{\"access\":\"granted\",\"events\":["
            "{\"allDay\":false,\"end\":1699956000000,\"online\":false,\"start\":1699952400000,\"title\":\"Standup\"},"
            "{\"allDay\":false,\"end\":1699959600000,\"online\":false,\"start\":1699956000000,\"title\":\"\"},"
            "{\"allDay\":true,\"end\":1700006400000,\"online\":false,\"start\":1699920000000,\"title\":\"Holiday\"}]}\n");
  EXPECT_EQ(listedLine({}), "{\"access\":\"granted\",\"events\":[]}\n");
}

TEST(ListEvents, LeavesOutCancelledEventsAndThoseTheUserDeclinedFirst) {
  CalendarEvent cancelled = timed("cancelled");
  cancelled.status = EventStatus::cancelled;
  CalendarEvent tentativeStatus = timed("tentative status");
  tentativeStatus.status = EventStatus::tentative;
  const std::vector<CalendarEvent> events = {
      cancelled,
      tentativeStatus,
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

struct OnlineCase {
  const char* name;
  bool hasAttendees;
  std::optional<std::string> link, location, notes;
  bool online;
};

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
    CalendarEvent event = timed("https://meet.google.com/ in the title is never read");
    event.hasAttendees = c.hasAttendees;
    event.link = c.link;
    event.location = c.location;
    event.notes = c.notes;
    EXPECT_EQ(isOnline(event), c.online) << c.name;
  }
}

}  // namespace
