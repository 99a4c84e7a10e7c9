/*
 * Parses one iCalendar text with libical into a StoredEvent: its start and length, its recurrence
 * id with any THISANDFUTURE range, and, only when it has no recurrence id, its RRULEs, RDATEs and
 * EXDATEs, plus the details from eventDetails. Every time is kept as wall seconds with a kind:
 * date, UTC, zoned through the resolver, or floating when the resolver does not know the TZID. A
 * value that is not a real date in the years 1 to 9999 is left out rather than failing the event,
 * except DTSTART, without which nothing is returned. The parsed component is freed when
 * readStoredEvent returns.
 */
#include "calendar/stored_event.h"

#include <cstring>

#include "calendar/civil_time.h"

namespace {

// Lets unique_ptr release a parsed component through libical.
struct ComponentDeleter {
  void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using ComponentRef = std::unique_ptr<icalcomponent, ComponentDeleter>;

// For a date, libical's hour, minute and second are not read.
std::int64_t wallOf(const icaltimetype& time) {
  CivilTime civil;
  civil.year = time.year;
  civil.month = time.month;
  civil.day = time.day;
  if (!time.is_date) {
    civil.hour = time.hour;
    civil.minute = time.minute;
    civil.second = time.second;
  }
  return wallSeconds(civil);
}

// `time` as written in `property`, its TZID resolved.
EventTime eventTime(const icaltimetype& time, icalproperty* property, TimeZoneResolver& zones) {
  // The checks run date, then UTC, then TZID, so a date value stays a date whatever parameters it
  // carries.
  EventTime read;
  read.wall = wallOf(time);
  if (time.is_date) {
    read.kind = TimeKind::date;
  } else if (icaltime_is_utc(time)) {
    read.kind = TimeKind::utc;
  } else if (const char* tzid = icalproperty_get_parameter_as_string(property, "TZID")) {
    read.zone = zones.find(tzid);
    read.kind = read.zone != nullptr ? TimeKind::zoned : TimeKind::floating;
  }
  return read;
}

// Rejects a null time or impossible fields before wallSeconds sees them: 2023-02-29 fails because
// February 2023 has 28 days.
bool usable(const icaltimetype& time) {
  return !icaltime_is_null_time(time) && time.year >= 1 && time.year <= 9999 && time.month >= 1 && time.month <= 12 &&
         time.day >= 1 && time.day <= icaltime_days_in_month(time.month, time.year);
}

std::optional<EventTime> timeProperty(icalcomponent* event, icalproperty_kind kind, TimeZoneResolver& zones) {
  icalproperty* property = icalcomponent_get_first_property(event, kind);
  if (property == nullptr) return std::nullopt;
  const icalvalue* value = icalproperty_get_value(property);
  if (value == nullptr) return std::nullopt;
  const icalvalue_kind valueKind = icalvalue_isa(value);
  // A DTSTART or DTEND of another value type, such as a PERIOD, counts as absent.
  if (valueKind != ICAL_DATETIME_VALUE && valueKind != ICAL_DATE_VALUE) return std::nullopt;
  const icaltimetype time = icalvalue_get_datetime(value);
  if (!usable(time)) return std::nullopt;
  return eventTime(time, property, zones);
}

EventLength lengthOf(const icaldurationtype& duration) {
  EventLength length;
  // Weeks and days are nominal and the rest is exact: P1W2DT3H gives 9 days and 10800 seconds.
  length.nominalDays = static_cast<std::int64_t>(duration.weeks) * 7 + duration.days;
  length.exactSeconds = static_cast<std::int64_t>(duration.hours) * 3600 + duration.minutes * 60 + duration.seconds;
  // An event cannot end before it starts.
  if (duration.is_neg) length = {};
  return length;
}

// RFC 5545 3.6.1: DTEND (an exact length; for dates a number of days),
// else DURATION, else one day for a date and no time for a date-time.
EventLength eventLength(icalcomponent* event, const EventTime& start, TimeZoneResolver& zones,
                        const TimeZone& userZone) {
  if (const auto end = timeProperty(event, ICAL_DTEND_PROPERTY, zones)) {
    EventLength length;
    // Two dates count whole days: 2024-03-01 to 2024-03-04 gives 3; integer division drops any
    // part of a day.
    if (start.kind == TimeKind::date && end->kind == TimeKind::date) {
      length.nominalDays = (end->wall - start.wall) / kSecondsPerDay;
      if (length.nominalDays <= 0) length.nominalDays = 1;  // an end not after the start: one day, as Evolution does
    } else {
      // Mixed kinds or two date-times take the exact difference of their instants, floating ones
      // read in userZone, and never less than zero.
      length.exactSeconds = std::max<std::int64_t>(0, instantOf(*end, userZone) - instantOf(start, userZone));
    }
    return length;
  }
  if (icalproperty* property = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
    EventLength length = lengthOf(icalproperty_get_duration(property));
    if (start.kind == TimeKind::date) {
      length.exactSeconds = 0;  // a date lasts whole days
      if (length.nominalDays <= 0) length.nominalDays = 1;
    }
    return length;
  }
  EventLength length;
  // A date-time with neither DTEND nor DURATION lasts no time.
  if (start.kind == TimeKind::date) length.nominalDays = 1;
  return length;
}

// What `read` makes of every `kind` property of `event`, leaving out what
// it cannot read.
template <typename T, typename Read>
std::vector<T> eachProperty(icalcomponent* event, icalproperty_kind kind, Read read) {
  std::vector<T> found;
  for (icalproperty* property = icalcomponent_get_first_property(event, kind); property != nullptr;
       property = icalcomponent_get_next_property(event, kind)) {
    // A property that read cannot use is skipped and the walk goes on to the next one.
    if (std::optional<T> value = read(property)) found.push_back(std::move(*value));
  }
  return found;
}

std::vector<icalrecurrencetype> rules(icalcomponent* event) {
  return eachProperty<icalrecurrencetype>(event, ICAL_RRULE_PROPERTY,
                                          [](icalproperty* property) -> std::optional<icalrecurrencetype> {
    icalrecurrencetype rule = icalproperty_get_rrule(property);
    if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
    // Only the Gregorian calendar; the pointer belongs to the property.
    if (rule.rscale != nullptr && strcasecmp(rule.rscale, "GREGORIAN") != 0) return std::nullopt;
    // Cleared so that the kept rule holds no pointer into the property, which is freed along with
    // the component.
    rule.rscale = nullptr;
    return rule;
  });
}

std::vector<RecurrenceDate> dates(icalcomponent* event, TimeZoneResolver& zones) {
  return eachProperty<RecurrenceDate>(event, ICAL_RDATE_PROPERTY,
                                      [&](icalproperty* property) -> std::optional<RecurrenceDate> {
    const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
    RecurrenceDate date;
    // A plain date or date-time takes precedence; otherwise a PERIOD gives the start, and its end
    // or else its duration.
    if (usable(value.time)) {
      date.start = eventTime(value.time, property, zones);
    } else if (usable(value.period.start)) {
      date.start = eventTime(value.period.start, property, zones);
      if (usable(value.period.end)) {
        date.end = eventTime(value.period.end, property, zones);
      } else {
        date.length = lengthOf(value.period.duration);
      }
    } else {
      return std::nullopt;
    }
    return date;
  });
}

std::vector<EventTime> excluded(icalcomponent* event, TimeZoneResolver& zones) {
  return eachProperty<EventTime>(event, ICAL_EXDATE_PROPERTY, [&](icalproperty* property) -> std::optional<EventTime> {
    const icaltimetype time = icalproperty_get_exdate(property);
    if (!usable(time)) return std::nullopt;
    return eventTime(time, property, zones);
  });
}

}  // namespace

// Floating times and dates are read in the user's zone.
std::int64_t instantOf(const EventTime& time, const TimeZone& userZone) {
  switch (time.kind) {
    case TimeKind::utc: return time.wall;
    case TimeKind::zoned: return instantOf(time.wall, *time.zone);
    default: return instantOf(time.wall, userZone);
  }
}

std::optional<StoredEvent> readStoredEvent(std::string_view text, TimeZoneResolver& zones, const TimeZone& userZone,
                                           const UserAddresses& user) {
  // Copied so that libical gets a NUL-terminated C string.
  const std::string terminated(text);
  const ComponentRef component(icalparser_parse_string(terminated.c_str()));
  // Only a component that is itself a VEVENT is read; any other top-level component gives nothing.
  if (!component || icalcomponent_isa(component.get()) != ICAL_VEVENT_COMPONENT) return std::nullopt;
  icalcomponent* event = component.get();
  const auto start = timeProperty(event, ICAL_DTSTART_PROPERTY, zones);
  if (!start) return std::nullopt;
  StoredEvent stored;
  if (const char* uid = icalcomponent_get_uid(event)) stored.uid = uid;
  stored.start = *start;
  stored.length = eventLength(event, *start, zones, userZone);
  if (icalproperty* property = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
    const icaltimetype id = icalproperty_get_recurrenceid(property);
    // An unusable RECURRENCE-ID leaves the event a master, so its own rules, dates and exclusions
    // are read.
    if (usable(id)) {
      stored.recurrenceId = eventTime(id, property, zones);
      const icalparameter* range = icalproperty_get_first_parameter(property, ICAL_RANGE_PARAMETER);
      stored.thisAndFuture = range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
    }
  }
  // The rules of an override are its master's; its own are ignored.
  if (!stored.recurrenceId) {
    stored.rules = rules(event);
    stored.dates = dates(event, zones);
    stored.excluded = excluded(event, zones);
  }
  // The details are built from the original text as well as from the component.
  stored.details = std::make_shared<const EventDetails>(eventDetails(event, text, user));
  return stored;
}
