/*
 * Tests the store against a scripted source. The first test checks that a listing reads the listed
 * range once, with the reading deadline, and merges the occurrences of every calendar. The second
 * checks that the omission lines combine the source's left-out calendars with the cap's cut-off
 * line, and that the next listing resets them.
 */
#include "calendar/expanding_calendar_store.h"

#include <gtest/gtest.h>

#include "calendar/event_listing.h"
#include "calendar/scripted_calendar_source.h"

namespace {

StoredCalendar calendarWith(std::vector<std::string> events, const char* user) {
  StoredCalendar calendar;
  calendar.events = std::move(events);
  calendar.user.add(user);
  return calendar;
}

std::string event(const char* uid, const char* start, const char* title, const char* extra = "") {
  return std::string("BEGIN:VEVENT\r\nUID:") + uid + "\r\nDTSTART:" + start + "\r\nDURATION:PT1H\r\nSUMMARY:" +
         title + "\r\n" + extra + "END:VEVENT\r\n";
}

TEST(ExpandingCalendarStore, ReadsTheListedRangeByItsDeadlineAndMergesTheCalendars) {
  ScriptedCalendarSource source;
  // Each calendar knows the user under its own address.
  source.calendars = {
      calendarWith({event("a", "20261208T100000Z", "Work review", "ATTENDEE;PARTSTAT=DECLINED:mailto:me@work.example\r\n"),
                    event("b", "20261208T090000Z", "Work standup")},
                   "me@work.example"),
      calendarWith({event("c", "20261208T093000Z", "Dentist",
                          "ATTENDEE;PARTSTAT=DECLINED:mailto:me@work.example\r\n"),
                    "not an event"},
                   "me@home.example"),
  };
  const auto start = std::chrono::steady_clock::now();
  ExpandingCalendarStore store(source, utcZone(), start);
  // Work review is dropped because that calendar's user declined it. Dentist stays because the
  // decline came from the work address, which is not the home calendar's user. The "not an event"
  // entry yields nothing. The output lists events in start order: 09:00, then 09:30.
  EXPECT_EQ(json::line(listEvents(store, 1796601600000, 1797206400000 * 10.0)),
            "{\"access\":\"granted\",\"events\":["
            "{\"allDay\":false,\"end\":1796724000000,\"online\":false,\"start\":1796720400000,\"title\":\"Work standup\"},"
            "{\"allDay\":false,\"end\":1796725800000,\"online\":true,\"start\":1796722200000,\"title\":\"Dentist\"}]}\n");
  ASSERT_EQ(source.reads.size(), 1u);
  EXPECT_EQ(source.reads[0].first.from, 1796601600);
  // listEvents takes milliseconds, so the far end of 1797206400000 * 10.0 ms reaches the store as
  // 17972064000 s. The source then reads whatever end listedRange makes of that.
  EXPECT_EQ(source.reads[0].first.to, listedRange(1796601600, 17972064000).to);
  // The source's deadline is the run start plus kReadingLimit, the same instant for every read.
  EXPECT_EQ(source.reads[0].second, start + kReadingLimit);
  EXPECT_EQ(store.omissions(), std::vector<std::string>{});
}

TEST(ExpandingCalendarStore, NamesTheCalendarsLeftOutAndOccurrencesCutOff) {
  ScriptedCalendarSource source;
  // The range 1796720400 to 1796760000 spans eleven hours from 09:00, so an hourly rule has far
  // more occurrences than the cap of 2 allows.
  source.calendars = {calendarWith({event("a", "20261208T090000Z", "First", "RRULE:FREQ=HOURLY\r\n")}, "me@example.com")};
  source.leftOut = {"calendar \"Slow\" left out: not read in time"};
  ExpandingCalendarStore store(source, utcZone(), std::chrono::steady_clock::now(), std::chrono::steady_clock::now, 2);
  EXPECT_EQ(store.events(1796720400, 1796760000).size(), 2u);
  EXPECT_EQ(store.omissions(), (std::vector<std::string>{"calendar \"Slow\" left out: not read in time",
                                                         "occurrences left out: the listing reached 2 occurrences"}));
  // Each listing says what it left out; the next whole one says nothing.
  source.leftOut.clear();
  // The range 09:00 to 10:00 holds a single occurrence, under the cap. Nothing is cut off, and the
  // source now leaves nothing out.
  EXPECT_EQ(store.events(1796720400, 1796724000).size(), 1u);
  EXPECT_EQ(store.omissions(), std::vector<std::string>{});
}

}  // namespace
