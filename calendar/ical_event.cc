/*
 * Turns one libical-glib occurrence into a CalendarEvent. Summary, location and description are
 * copied as text, start and end become epoch seconds, and status and each attendee's participation
 * map onto the store's enums. The first URL becomes the link. UserAddresses keeps the user's
 * addresses folded, so an attendee matches whatever its "mailto:" prefix or case.
 */
#include "calendar/ical_event.h"

#include <glib.h>

#include "calendar/g_object_ref.h"

namespace {

// A leading "mailto:" is stripped in any ASCII case, so "MAILTO:Me@Example" and "me@example" give
// the same key.
std::string folded(std::string_view address) {
  if (address.size() >= 7 && g_ascii_strncasecmp(address.data(), "mailto:", 7) == 0) address.remove_prefix(7);
  // Case folding needs valid UTF-8; a calendar file may hold anything.
  g_autofree gchar* valid = g_utf8_make_valid(address.data(), static_cast<gssize>(address.size()));
  g_autofree gchar* fold = g_utf8_casefold(valid, -1);
  return fold;
}

std::optional<std::string> text(const gchar* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

double epochSeconds(ICalTime* time, ICalTimezone* userZone) {
  ICalTimezone* zone = i_cal_time_get_timezone(time);
  // A date or a floating time carries no zone of its own, so the user's zone supplies one. An
  // all-day date then starts at local midnight.
  if (i_cal_time_is_date(time) || zone == nullptr) zone = userZone;
  return static_cast<double>(i_cal_time_as_timet_with_zone(time, zone));
}

EventStatus eventStatus(ICalComponent* instance) {
  // Every status other than these three, including no STATUS at all, becomes EventStatus::none.
  switch (i_cal_component_get_status(instance)) {
    case I_CAL_STATUS_CONFIRMED: return EventStatus::confirmed;
    case I_CAL_STATUS_TENTATIVE: return EventStatus::tentative;
    case I_CAL_STATUS_CANCELLED: return EventStatus::cancelled;
    default: return EventStatus::none;
  }
}

// An attendee without PARTSTAT has not answered yet (iCalendar's default is
// NEEDS-ACTION).
ParticipantStatus participantStatus(ICalProperty* attendee) {
  // The parameter reference belongs to the caller; adoptRef releases it on every return below.
  const auto parameter = adoptRef(i_cal_property_get_first_parameter(attendee, I_CAL_PARTSTAT_PARAMETER));
  if (!parameter) return ParticipantStatus::pending;
  switch (i_cal_parameter_get_partstat(parameter.get())) {
    case I_CAL_PARTSTAT_NEEDSACTION: return ParticipantStatus::pending;
    case I_CAL_PARTSTAT_ACCEPTED: return ParticipantStatus::accepted;
    case I_CAL_PARTSTAT_DECLINED: return ParticipantStatus::declined;
    case I_CAL_PARTSTAT_TENTATIVE: return ParticipantStatus::tentative;
    case I_CAL_PARTSTAT_DELEGATED: return ParticipantStatus::delegated;
    case I_CAL_PARTSTAT_COMPLETED: return ParticipantStatus::completed;
    case I_CAL_PARTSTAT_INPROCESS: return ParticipantStatus::inProcess;
    default: return ParticipantStatus::unknown;
  }
}

std::vector<Participant> attendees(ICalComponent* instance, const UserAddresses& user) {
  std::vector<Participant> found;
  // Iterates with the component's own property cursor, so the walk must begin with
  // get_first_property. Each property's reference is released when the next one replaces it.
  for (auto property = adoptRef(i_cal_component_get_first_property(instance, I_CAL_ATTENDEE_PROPERTY)); property;
       property = adoptRef(i_cal_component_get_next_property(instance, I_CAL_ATTENDEE_PROPERTY))) {
    const gchar* address = i_cal_property_get_attendee(property.get());
    // An attendee without an address is still counted but never taken for the user.
    found.push_back({address != nullptr && user.contains(address), participantStatus(property.get())});
  }
  return found;
}

// An empty URL property is no link.
std::optional<std::string> link(ICalComponent* instance) {
  // Only the first URL property is looked at; later ones are ignored.
  const auto property = adoptRef(i_cal_component_get_first_property(instance, I_CAL_URL_PROPERTY));
  if (!property) return std::nullopt;
  const gchar* url = i_cal_property_get_url(property.get());
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

}  // namespace

void UserAddresses::add(std::string_view address) {
  // Empty addresses are skipped. contains() folds its argument the same way, so both sides compare
  // identical keys.
  if (!address.empty()) folded_.insert(folded(address));
}

bool UserAddresses::contains(std::string_view attendee) const { return folded_.count(folded(attendee)) > 0; }

CalendarEvent eventFromInstance(ICalComponent* instance, ICalTime* start, ICalTime* end, ICalTimezone* userZone,
                                const UserAddresses& user) {
  CalendarEvent event;
  event.title = text(i_cal_component_get_summary(instance));
  event.start = epochSeconds(start, userZone);
  event.end = epochSeconds(end, userZone);
  event.allDay = i_cal_time_is_date(start);
  event.status = eventStatus(instance);
  event.attendees = attendees(instance, user);
  // Derived from the list rather than read separately, so it is false exactly when no ATTENDEE
  // property exists.
  event.hasAttendees = !event.attendees.empty();
  event.link = link(instance);
  event.location = text(i_cal_component_get_location(instance));
  event.notes = text(i_cal_component_get_description(instance));
  return event;
}
