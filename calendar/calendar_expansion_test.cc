/*
 * Checks expandCalendars against iCalendar texts shaped as clients export them. Helpers convert
 * between compact UTC readings and seconds, split an iCalendar text into the per-component strings
 * a StoredCalendar holds, and cache libical's built-in zones to serve as the user zone. The tests
 * cover zone changes, overrides and exceptions, extreme years, the occurrence limit, a clock that
 * runs out, and a randomized comparison of starting at the range with walking from the series'
 * start.
 */
#include "calendar/calendar_expansion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "calendar/civil_time.h"
#include "calendar/ical_time_zone.h"

namespace {

using Clock = ExpansionBudget::Clock;

// "20260308T030000Z" as seconds since the epoch.
double utc(const std::string& text) {
  // Fields are read by position: four digits of year, then two each of month, day, hour, minute
  // and second; the T is matched literally and a trailing Z is left unread, so 20260308T030000Z
  // gives 2026-03-08 03:00:00.
  CivilTime time;
  std::sscanf(text.c_str(), "%4d%2d%2dT%2d%2d%2d", &time.year, &time.month, &time.day, &time.hour, &time.minute,
              &time.second);
  return static_cast<double>(wallSeconds(time));
}

std::string iso(double seconds) {
  // Drops any fraction of a second and prints in the shape utc reads, so
  // iso(utc("20260105T100000Z")) gives the same text back.
  const CivilTime time = civilFromWallSeconds(static_cast<std::int64_t>(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", time.year, time.month, time.day, time.hour,
                time.minute, time.second);
  return text;
}

// The VEVENTs and VTIMEZONEs of an iCalendar text, as a store hands them over.
StoredCalendar calendarOf(const std::string& ics) {
  StoredCalendar calendar;
  std::string component;
  // Counts open components other than VCALENDAR; lines are collected with CRLF ends while it is
  // positive, BEGIN and END lines included. In kNewYork, DAYLIGHT and STANDARD take it to 2 and
  // back, so only END:VTIMEZONE closes the component.
  int depth = 0;
  std::size_t at = 0;
  while (at < ics.size()) {
    std::size_t end = ics.find('\n', at);
    if (end == std::string::npos) end = ics.size();
    const std::string line = ics.substr(at, end - at);
    at = end + 1;
    if (line.rfind("BEGIN:", 0) == 0 && line != "BEGIN:VCALENDAR") ++depth;
    if (depth > 0) component += line + "\r\n";
    // A closed top-level component goes to timeZones when it starts with BEGIN:VTIMEZONE, to
    // events otherwise.
    if (line.rfind("END:", 0) == 0 && line != "END:VCALENDAR" && --depth == 0) {
      (component.rfind("BEGIN:VTIMEZONE", 0) == 0 ? calendar.timeZones : calendar.events).push_back(component);
      component.clear();
    }
  }
  calendar.user.add("me@example.com");
  return calendar;
}

const TimeZone& builtinZone(const char* name) {
  // Lives for the whole run, so each zone is built once per name and references returned earlier
  // stay valid after later calls.
  static std::map<std::string, std::unique_ptr<IcalTimeZone>> zones;
  auto& zone = zones[name];
  if (!zone) zone = std::make_unique<IcalTimeZone>(icaltimezone_get_builtin_timezone(name), false);
  return *zone;
}

// Only the deadline is set, an hour ahead; the clock and the occurrence limit keep their defaults.
ExpansionLimits unlimited() { return {Clock::now() + std::chrono::hours(1)}; }

// Occurrences as "title start end" lines (and " all-day").
std::vector<std::string> listed(const std::vector<StoredCalendar>& calendars, const std::string& from,
                                const std::string& to, const char* userZone,
                                const ExpansionLimits& limits = unlimited()) {
  // Lines come in the expansion's order: start, then end, then title.
  std::vector<std::string> lines;
  for (const CalendarEvent& event :
       expandCalendars(calendars, {utc(from), utc(to)}, builtinZone(userZone), limits).occurrences) {
    lines.push_back(event.details->title.value_or("(none)") + " " + iso(event.start) + " " + iso(event.end) +
                    (event.allDay ? " all-day" : ""));
  }
  return lines;
}

std::vector<std::string> listed(const std::string& ics, const std::string& from, const std::string& to,
                                const char* userZone = "UTC") {
  return listed(std::vector<StoredCalendar>{calendarOf(ics)}, from, to, userZone);
}

using Lines = std::vector<std::string>;

// New York's rules from 2007 on: daylight from the second Sunday of March, standard from the first
// Sunday of November.
const char kNewYork[] = R"(BEGIN:VTIMEZONE
TZID:America/New_York
BEGIN:DAYLIGHT
TZOFFSETFROM:-0500
TZOFFSETTO:-0400
DTSTART:20070311T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU
TZNAME:EDT
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:-0400
TZOFFSETTO:-0500
DTSTART:20071104T020000
RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU
TZNAME:EST
END:STANDARD
END:VTIMEZONE
)";

// As Outlook exports it: a Windows zone name with the rules alone.
const char kWesternEurope[] = R"(BEGIN:VTIMEZONE
TZID:W. Europe Standard Time
BEGIN:STANDARD
DTSTART:16010101T030000
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:16010101T020000
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3
END:DAYLIGHT
END:VTIMEZONE
)";

// One table row: the iCalendar text, the UTC range, the user zone's name and the lines expected.
struct Case {
  const char* name;
  std::string ics;
  const char* from;
  const char* to;
  const char* userZone;
  Lines expected;
};

// In the Chatham case the floating 18:30 of 2 March is 20260302T044500Z, an offset of +13:45; the
// EXDATE drops 9 March, the RDATE period of 07:00 on 11 March for two hours becomes
// 20260310T171500Z to 191500Z, and UNTIL, a date, still lets 23 March through.
TEST(ExpandCalendars, RealWorldCases) {
  // First case: the night of 7 March runs from 22:00 EST, 20260308T030000Z, to 04:00 EDT, 080000Z,
  // five hours. The next night starts at 22:00 EDT, 20260309T020000Z, and keeps five hours, ending
  // at 070000Z rather than at the 04:00 wall reading, which would be 080000Z.
  const Case cases[] = {
      {"a night across the March change ends at its exact length (DTEND), every night",
       std::string(kNewYork) + R"(BEGIN:VEVENT
UID:night@example.com
DTSTART;TZID=America/New_York:20260307T220000
DTEND;TZID=America/New_York:20260308T040000
RRULE:FREQ=DAILY;COUNT=2
SUMMARY:Night shift
END:VEVENT
)",
       "20260307T000000Z", "20260310T000000Z", "UTC",
       {"Night shift 20260308T030000Z 20260308T080000Z", "Night shift 20260309T020000Z 20260309T070000Z"}},
      {"a flight between two zones keeps its exact length on every date",
       R"(BEGIN:VEVENT
UID:flight@example.com
DTSTART;TZID=America/New_York:20260309T180000
DTEND;TZID=Europe/London:20260310T070000
RRULE:FREQ=WEEKLY;COUNT=4
SUMMARY:JFK-LHR
END:VEVENT
)",
       "20260309T000000Z", "20260401T000000Z", "UTC",
       {"JFK-LHR 20260309T220000Z 20260310T070000Z", "JFK-LHR 20260316T220000Z 20260317T070000Z",
        "JFK-LHR 20260323T220000Z 20260324T070000Z", "JFK-LHR 20260330T220000Z 20260331T070000Z"}},
      {"a DURATION in days is nominal: a day across the change lasts 23 hours",
       std::string(kNewYork) + R"(BEGIN:VEVENT
UID:conference@example.com
DTSTART;TZID=America/New_York:20260307T120000
DURATION:P1DT1H
SUMMARY:Conference
END:VEVENT
)",
       "20260301T000000Z", "20260320T000000Z", "UTC", {"Conference 20260307T170000Z 20260308T170000Z"}},
      {"a reading in the spring gap is read with the offset before it; a repeated one is its first",
       std::string(kNewYork) + R"(BEGIN:VEVENT
UID:gap@example.com
DTSTART;TZID=America/New_York:20260307T023000
DTEND;TZID=America/New_York:20260307T033000
RRULE:FREQ=DAILY;COUNT=2
SUMMARY:Early
END:VEVENT
BEGIN:VEVENT
UID:twice@example.com
DTSTART;TZID=America/New_York:20261101T013000
DTEND;TZID=America/New_York:20261101T014500
SUMMARY:Twice
END:VEVENT
)",
       "20260301T000000Z", "20261201T000000Z", "UTC",
       {"Early 20260307T073000Z 20260307T083000Z", "Early 20260308T073000Z 20260308T083000Z",
        "Twice 20261101T053000Z 20261101T054500Z"}},
      {"an occurrence moved far outside the range is listed at its new time only",
       R"(BEGIN:VEVENT
UID:weekly@example.com
DTSTART:20260105T100000Z
DTEND:20260105T110000Z
RRULE:FREQ=WEEKLY
SUMMARY:Review
END:VEVENT
BEGIN:VEVENT
UID:weekly@example.com
RECURRENCE-ID:20260112T100000Z
DTSTART:20260302T150000Z
DTEND:20260302T160000Z
SUMMARY:Review (moved to March)
END:VEVENT
)",
       "20260110T000000Z", "20260120T000000Z", "UTC", {"Review 20260119T100000Z 20260119T110000Z"}},
      {"RANGE=THISANDFUTURE moves and renames that occurrence and every later one",
       R"(BEGIN:VEVENT
UID:daily@example.com
DTSTART:20260105T090000Z
DTEND:20260105T093000Z
RRULE:FREQ=DAILY;COUNT=6
SUMMARY:Standup
END:VEVENT
BEGIN:VEVENT
UID:daily@example.com
RECURRENCE-ID;RANGE=THISANDFUTURE:20260107T090000Z
DTSTART:20260107T100000Z
DTEND:20260107T101500Z
SUMMARY:Standup (new time)
END:VEVENT
)",
       "20260101T000000Z", "20260201T000000Z", "UTC",
       {"Standup 20260105T090000Z 20260105T093000Z", "Standup 20260106T090000Z 20260106T093000Z",
        "Standup (new time) 20260107T100000Z 20260107T101500Z", "Standup (new time) 20260108T100000Z 20260108T101500Z",
        "Standup (new time) 20260109T100000Z 20260109T101500Z", "Standup (new time) 20260110T100000Z 20260110T101500Z"}},
      {"Exchange's all-day exceptions, written at midnight in its own zone, match in every user zone",
       std::string(kWesternEurope) + R"(BEGIN:VEVENT
UID:040000008200E00074C5B7101A82E008@example.com
DTSTART;VALUE=DATE:20260105
DTEND;VALUE=DATE:20260106
RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=MO
EXDATE;TZID=W. Europe Standard Time:20260112T000000
SUMMARY:Office day
END:VEVENT
BEGIN:VEVENT
UID:040000008200E00074C5B7101A82E008@example.com
RECURRENCE-ID;TZID=W. Europe Standard Time:20260119T000000
DTSTART;VALUE=DATE:20260120
DTEND;VALUE=DATE:20260121
SUMMARY:Office day (Tuesday)
END:VEVENT
)",
       "20260101T000000Z", "20260201T000000Z", "Asia/Kolkata",
       {"Office day 20260104T183000Z 20260105T183000Z all-day",
        "Office day (Tuesday) 20260119T183000Z 20260120T183000Z all-day"}},
      {"a series before 1970, and one that never ends, listed far beyond 2038",
       R"(BEGIN:VEVENT
UID:anniversary@example.com
DTSTART;VALUE=DATE:19600704
RRULE:FREQ=YEARLY
SUMMARY:Anniversary
END:VEVENT
BEGIN:VEVENT
UID:moon@example.com
DTSTART:19690720T201700Z
DTEND:19690720T210000Z
SUMMARY:Landing
END:VEVENT
)",
       "19650101T000000Z", "19700101T000000Z", "UTC",
       {"Anniversary 19650704T000000Z 19650705T000000Z all-day",
        "Anniversary 19660704T000000Z 19660705T000000Z all-day", "Anniversary 19670704T000000Z 19670705T000000Z all-day",
        "Anniversary 19680704T000000Z 19680705T000000Z all-day",
        "Anniversary 19690704T000000Z 19690705T000000Z all-day", "Landing 19690720T201700Z 19690720T210000Z"}},
      {"a series that never ends goes on past 2038, and times reach the year 9999",
       R"(BEGIN:VEVENT
UID:forever@example.com
DTSTART:20200101T090000Z
DTEND:20200101T100000Z
RRULE:FREQ=MONTHLY;BYMONTHDAY=-1
SUMMARY:Month end
END:VEVENT
BEGIN:VEVENT
UID:far@example.com
DTSTART:99991231T120000Z
DTEND:99991231T130000Z
SUMMARY:Far
END:VEVENT
)",
       "25000101T000000Z", "25000301T000000Z", "UTC",
       {"Month end 25000131T090000Z 25000131T100000Z", "Month end 25000228T090000Z 25000228T100000Z"}},
      {"floating times follow the user's zone; EXDATE and RDATE as Google and Apple write them",
       R"(BEGIN:VEVENT
UID:yoga@example.com
DTSTART:20260302T183000
DTEND:20260302T193000
RRULE:FREQ=WEEKLY;UNTIL=20260323;BYDAY=MO
EXDATE:20260309T183000
RDATE;VALUE=PERIOD:20260311T070000/PT2H
SUMMARY:Yoga
END:VEVENT
)",
       "20260301T000000Z", "20260401T000000Z", "Pacific/Chatham",
       {"Yoga 20260302T044500Z 20260302T054500Z", "Yoga 20260310T171500Z 20260310T191500Z",
        "Yoga 20260316T044500Z 20260316T054500Z", "Yoga 20260323T044500Z 20260323T054500Z"}},
      {"cancelled occurrences and cancelled series are left out; a declined one is the listing's to drop",
       R"(BEGIN:VEVENT
UID:sync@example.com
DTSTART:20260105T100000Z
DTEND:20260105T103000Z
RRULE:FREQ=DAILY;COUNT=3
SUMMARY:Sync
END:VEVENT
BEGIN:VEVENT
UID:sync@example.com
RECURRENCE-ID:20260106T100000Z
DTSTART:20260106T100000Z
DTEND:20260106T103000Z
STATUS:CANCELLED
SUMMARY:Sync
END:VEVENT
BEGIN:VEVENT
UID:gone@example.com
DTSTART:20260105T120000Z
RRULE:FREQ=DAILY
STATUS:CANCELLED
SUMMARY:Gone
END:VEVENT
)",
       "20260101T000000Z", "20260201T000000Z", "UTC",
       {"Sync 20260105T100000Z 20260105T103000Z", "Sync 20260107T100000Z 20260107T103000Z"}},
      {"titles keep their blanks",
       R"(BEGIN:VEVENT
UID:blank@example.com
DTSTART:20260105T100000Z
SUMMARY:  Budget\, Q1 
END:VEVENT
)",
       "20260105T000000Z", "20260106T000000Z", "UTC", {"  Budget, Q1  20260105T100000Z 20260105T100000Z"}},
  };
  // The conference starts at 12:00 EST, 170000Z; P1D moves the wall clock to 12:00 EDT on 8 March,
  // 160000Z, and PT1H adds an hour, giving 170000Z. In the gap case, 02:30 on 8 March does not
  // exist in New York and is read at -05:00, 073000Z; 01:30 on 1 November happens twice, and the
  // EDT one, 053000Z, is taken. Each failure prints the case's name.
  for (const Case& c : cases) EXPECT_EQ(listed(c.ics, c.from, c.to, c.userZone), c.expected) << c.name;
}

// The table's Kolkata case traced: the date 20260105 read at +05:30 starts at 20260104T183000Z,
// while the EXDATE, midnight of 12 January in Western Europe at +01:00, is 20260111T230000Z, yet
// it removes the 12 January occurrence.
TEST(ExpandCalendars, ExchangeAllDayExceptionsMatchInEveryUserZone) {
  // The first override names 6 January by midnight in Western Europe, 20260105T230000Z; the second
  // names 7 January by the same kind of instant written in UTC. Each must replace its own day,
  // whatever the user zone.
  const std::string ics = std::string(kWesternEurope) + R"(BEGIN:VEVENT
UID:holiday-roster@example.com
DTSTART;VALUE=DATE:20260105
DTEND;VALUE=DATE:20260106
RRULE:FREQ=DAILY;COUNT=3
SUMMARY:Roster
END:VEVENT
BEGIN:VEVENT
UID:holiday-roster@example.com
RECURRENCE-ID;TZID=W. Europe Standard Time:20260106T000000
DTSTART;VALUE=DATE:20260106
DTEND;VALUE=DATE:20260107
SUMMARY:Roster (changed)
END:VEVENT
BEGIN:VEVENT
UID:holiday-roster@example.com
RECURRENCE-ID:20260106T230000Z
DTSTART;VALUE=DATE:20260107
DTEND;VALUE=DATE:20260108
SUMMARY:Roster (written in UTC)
END:VEVENT
)";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Chatham"}) {
    std::vector<std::string> titles;
    for (const std::string& line : listed(ics, "20251201T000000Z", "20260201T000000Z", zone)) {
      // Start and end differ from zone to zone, so only the text before the first 2026 reading,
      // the title, is compared.
      titles.push_back(line.substr(0, line.find(" 2026")));
    }
    EXPECT_EQ(titles, (Lines{"Roster", "Roster (changed)", "Roster (written in UTC)"})) << zone;
  }
}

TEST(ExpandCalendars, LaterOverridesOfAMovedSeriesStillApply) {
  // Mondays at 09:00Z from 5 January to 2 February. The THISANDFUTURE override moves 12 January to
  // Tuesday 14:00 for an hour, and every later occurrence with it: 26 January would become 27
  // January, but its EXDATE, written at the original time, still removes it, and 2 February
  // becomes 3 February. The 19 January override keeps its own Wednesday time, not the Tuesday
  // shift.
  const std::string ics = R"(BEGIN:VEVENT
UID:one-on-one@example.com
DTSTART:20260105T090000Z
DTEND:20260105T093000Z
RRULE:FREQ=WEEKLY;UNTIL=20260202T090000Z
EXDATE:20260126T090000Z
SUMMARY:1:1
END:VEVENT
BEGIN:VEVENT
UID:one-on-one@example.com
RECURRENCE-ID;RANGE=THISANDFUTURE:20260112T090000Z
DTSTART:20260113T140000Z
DTEND:20260113T150000Z
SUMMARY:1:1 (Tuesdays)
END:VEVENT
BEGIN:VEVENT
UID:one-on-one@example.com
RECURRENCE-ID:20260119T090000Z
DTSTART:20260121T080000Z
DTEND:20260121T083000Z
SUMMARY:1:1 (one Wednesday)
END:VEVENT
)";
  EXPECT_EQ(listed(ics, "20260101T000000Z", "20260301T000000Z"),
            (Lines{"1:1 20260105T090000Z 20260105T093000Z", "1:1 (Tuesdays) 20260113T140000Z 20260113T150000Z",
                   "1:1 (one Wednesday) 20260121T080000Z 20260121T083000Z",
                   "1:1 (Tuesdays) 20260203T140000Z 20260203T150000Z"}));
}

TEST(ExpandCalendars, TimesOfTheLastYearsAreListed) {
  const std::string ics = R"(BEGIN:VEVENT
UID:far@example.com
DTSTART:99991231T120000Z
DTEND:99991231T130000Z
SUMMARY:Far
END:VEVENT
)";
  EXPECT_EQ(listed(ics, "99991201T000000Z", "99991231T235959Z"), (Lines{"Far 99991231T120000Z 99991231T130000Z"}));
}

// A ping every second from 06:00Z, and an ordinary half-hour meeting at 10:00Z that falls inside
// the ranges queried below.
const char kDenseInvitation[] = R"(BEGIN:VEVENT
UID:every-second@example.com
DTSTART:20260105T060000Z
RRULE:FREQ=SECONDLY
SUMMARY:Ping
END:VEVENT
BEGIN:VEVENT
UID:meeting@example.com
DTSTART:20260105T100000Z
DTEND:20260105T103000Z
SUMMARY:Meeting
END:VEVENT
)";

TEST(ExpandCalendars, ADenseSeriesCostsOnlyWhatItPutsInTheRange) {
  const std::vector<StoredCalendar> calendars{calendarOf(kDenseInvitation)};
  // Counts occurrences per title, with cutShort shown as whole when absent.
  const auto listedTitles = [&](const ExpansionLimits& limits) {
    const Expansion expansion =
        expandCalendars(calendars, {utc("20260105T093000Z"), utc("20260105T103000Z")}, builtinZone("UTC"), limits);
    std::map<std::string, int> count;
    for (const CalendarEvent& event : expansion.occurrences) ++count[*event.details->title];
    return std::pair(count, expansion.cutShort.value_or("whole"));
  };
  // An hour's range from 09:30Z holds 3600 ping starts and the meeting.
  EXPECT_EQ(listedTitles(unlimited()), std::pair(std::map<std::string, int>{{"Meeting", 1}, {"Ping", 3600}},
                                                 std::string("whole")));
  // At the limit, the earliest occurrences are kept, whichever series, and
  // the list says it is short.
  ExpansionLimits limited = unlimited();
  // With 1800 the earliest pings, 09:30:00 to 09:59:59, fill the list before the meeting at 10:00
  // is reached, so Meeting is absent.
  limited.maxOccurrences = 1800;
  EXPECT_EQ(listedTitles(limited), std::pair(std::map<std::string, int>{{"Ping", 1800}},
                                             std::string("the listing reached 1800 occurrences")));
}

// A clock that moves on by a millisecond whenever it is read.
ExpansionLimits slowClock(int deadlineMilliseconds) {
  const auto start = Clock::now();
  // The counter is shared, so every copy of the limits and of the function inside them advances
  // one clock; with slowClock(5) the fifth read returns exactly the deadline.
  auto reads = std::make_shared<int>(0);
  return {start + std::chrono::milliseconds(deadlineMilliseconds),
          [start, reads] { return start + std::chrono::milliseconds(++*reads); }};
}

TEST(ExpandCalendars, WhenTimeRunsOutTheEarliestOccurrencesAreListed) {
  const std::vector<StoredCalendar> calendars{calendarOf(kDenseInvitation)};
  const QueryRange range{utc("20260105T093000Z"), utc("20260105T103000Z")};
  const Expansion whole = expandCalendars(calendars, range, builtinZone("UTC"), unlimited());
  // The same query on the slow clock must stop partway, and what it lists must be a prefix, by
  // start, of the whole list.
  const Expansion cutShort = expandCalendars(calendars, range, builtinZone("UTC"), slowClock(5));
  EXPECT_EQ(whole.cutShort, std::nullopt);
  EXPECT_EQ(cutShort.cutShort, "the listing ran out of time");
  const auto& all = whole.occurrences;
  const auto& cut = cutShort.occurrences;
  ASSERT_GT(cut.size(), 0u);
  ASSERT_LT(cut.size(), all.size());
  for (std::size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[i].start, all[i].start) << i;
}

TEST(ExpandCalendars, ASeriesCountedFromLongAgoGivesUpAndTheOthersAreListed) {
  // Counted from 2016, a secondly series needs hundreds of millions of steps to reach 2026; on a
  // 20 ms slow clock it runs through its half of the budget and gives up.
  const std::string ics = std::string(R"(BEGIN:VEVENT
UID:counted@example.com
DTSTART:20160105T060000Z
RRULE:FREQ=SECONDLY;COUNT=2000000000
SUMMARY:Counted
END:VEVENT
)") + kDenseInvitation;
  const Expansion listed = expandCalendars({calendarOf(ics)}, {utc("20260105T095959Z"), utc("20260105T100001Z")},
                                           builtinZone("UTC"), slowClock(20));
  std::vector<std::string> titles;
  for (const CalendarEvent& event : listed.occurrences) titles.push_back(*event.details->title);
  // The two-second range holds pings at 09:59:59 and 10:00:00 and the meeting at 10:00; the ping
  // at 10:00 ends first, so it sorts ahead of Meeting.
  EXPECT_EQ(titles, (std::vector<std::string>{"Ping", "Ping", "Meeting"}));
  // The COUNT series giving up, not the merge, is what makes the list short here.
  EXPECT_EQ(listed.cutShort, "the listing ran out of time");
}

// Starting the iteration at the range (libical's set_start, or the grid of
// an hourly rule) gives what iterating from the series' start gives.
TEST(ExpandCalendars, StartingAtTheRangeMissesNothing) {
  const char* rules[] = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;INTERVAL=3;BYDAY=SU,SA;WKST=SU",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;INTERVAL=2;BYDAY=-1FR",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;INTERVAL=2;BYWEEKNO=20;BYDAY=TH",
      "FREQ=HOURLY;INTERVAL=5",
      "FREQ=HOURLY;INTERVAL=3;BYDAY=MO",
      "FREQ=MINUTELY;INTERVAL=7;BYHOUR=9,10",
      "FREQ=SECONDLY;INTERVAL=1000;BYMINUTE=0,30",
      "FREQ=MINUTELY;BYHOUR=9;BYMINUTE=0,15,30,45",
      "FREQ=HOURLY;BYHOUR=9,17;BYDAY=TU,TH",
      "FREQ=MINUTELY;INTERVAL=20;BYDAY=SA",
  };
  // A month's last day and a leap day; the fixed seed below makes every run draw the same ranges.
  const char* starts[] = {"20230131T093000", "20240229T231500"};
  std::mt19937 random(20260308);
  for (const char* rule : rules) {
    for (const char* start : starts) {
      const std::string ics = std::string(kNewYork) +
                              "BEGIN:VEVENT\nUID:rule@example.com\nDTSTART;TZID=America/New_York:" + start +
                              "\nDURATION:PT45M\nRRULE:" + rule + "\nSUMMARY:x\nEND:VEVENT\n";
      const StoredCalendar calendar = calendarOf(ics);
      // Rules of hours or less are walked from their start for reference,
      // one reading at a time: within months of it.
      const std::string frequency = std::string(rule).substr(0, std::string(rule).find(';'));
      const bool subDaily = frequency == "FREQ=HOURLY" || frequency == "FREQ=MINUTELY" || frequency == "FREQ=SECONDLY";
      // Ranges begin up to 90 days after the start for rules of hours or less, and up to three
      // years otherwise; they last from one hour up to 2 days or 40 days.
      const int reach = subDaily ? 90 * 86400 : 3 * 365 * 86400;
      const int span = subDaily ? 2 * 86400 : 40 * 86400;
      for (int trial = 0; trial < 4; ++trial) {
        const double from = utc(start) + std::uniform_int_distribution<int>(0, reach)(random);
        const double to = from + std::uniform_int_distribution<int>(3600, span)(random);
        const QueryRange range{from, to};
        // utc(start) reads the New York reading as UTC, which is earlier than its true instant;
        // going a day further back keeps the series' first occurrence inside the walk.
        const QueryRange fromStart{utc(start) - 86400, to};
        std::vector<std::string> direct;
        for (const CalendarEvent& e : expandCalendars({calendar}, range, builtinZone("UTC"), unlimited()).occurrences) {
          direct.push_back(iso(e.start));
        }
        std::vector<std::string> walked;
        for (const CalendarEvent& e : expandCalendars({calendar}, fromStart, builtinZone("UTC"), unlimited()).occurrences) {
          // The walk covers more than the range, so only occurrences overlapping it are kept.
          if (overlaps(e.start, e.end, range)) walked.push_back(iso(e.start));
        }
        // Both lists come out ordered by start, so they compare element by element; a failure
        // names the rule, the start and the range.
        EXPECT_EQ(direct, walked) << rule << " from " << start << ", range " << iso(from) << " to " << iso(to);
      }
    }
  }
}

}  // namespace
