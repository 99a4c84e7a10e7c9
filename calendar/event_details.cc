#include "calendar/event_details.h"

#include <glib.h>

#include "calendar/ical_text.h"

namespace {

// The prefix is compared without regard to case and over 7 bytes. Data and size are passed on
// together, so a string_view without a terminating NUL still works.
std::string folded(std::string_view address) {
  if (address.size() >= 7 && g_ascii_strncasecmp(address.data(), "mailto:", 7) == 0) address.remove_prefix(7);
  // Case folding needs valid UTF-8; a calendar file may hold anything.
  g_autofree gchar* valid = g_utf8_make_valid(address.data(), static_cast<gssize>(address.size()));
  g_autofree gchar* fold = g_utf8_casefold(valid, -1);
  // The folded text is copied into the std::string before g_autofree releases both buffers.
  return fold;
}

// A missing property gives nullopt, which stays distinct from a property whose text is empty.
std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

EventStatus eventStatus(icalcomponent* event) {
  switch (icalcomponent_get_status(event)) {
    case ICAL_STATUS_CONFIRMED: return EventStatus::confirmed;
    case ICAL_STATUS_TENTATIVE: return EventStatus::tentative;
    case ICAL_STATUS_CANCELLED: return EventStatus::cancelled;
    // Any other status value, including no STATUS at all, counts as none.
    default: return EventStatus::none;
  }
}

// An attendee without PARTSTAT has not answered yet (iCalendar's default is
// NEEDS-ACTION).
ParticipantStatus participantStatus(icalproperty* attendee) {
  icalparameter* parameter = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
  if (parameter == nullptr) return ParticipantStatus::pending;
  switch (icalparameter_get_partstat(parameter)) {
    case ICAL_PARTSTAT_NEEDSACTION: return ParticipantStatus::pending;
    case ICAL_PARTSTAT_ACCEPTED: return ParticipantStatus::accepted;
    case ICAL_PARTSTAT_DECLINED: return ParticipantStatus::declined;
    case ICAL_PARTSTAT_TENTATIVE: return ParticipantStatus::tentative;
    case ICAL_PARTSTAT_DELEGATED: return ParticipantStatus::delegated;
    case ICAL_PARTSTAT_COMPLETED: return ParticipantStatus::completed;
    case ICAL_PARTSTAT_INPROCESS: return ParticipantStatus::inProcess;
    // Values outside the listed ones, such as extension values, come out as unknown.
    default: return ParticipantStatus::unknown;
  }
}

// The attendee's own value is tried first; the EMAIL parameter matters only when that value is
// absent or is not one of the user's.
bool isUser(icalproperty* attendee, const UserAddresses& user) {
  const char* address = icalproperty_get_attendee(attendee);
  if (address != nullptr && user.contains(address)) return true;
  const char* email = icalproperty_get_parameter_as_string(attendee, "EMAIL");
  return email != nullptr && user.contains(email);
}

std::vector<Participant> attendees(icalcomponent* event, const UserAddresses& user) {
  std::vector<Participant> found;
  for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); property != nullptr;
       property = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    // Attendees keep their order in the component, and isListed relies on that order: the first
    // one that is the user decides.
    found.push_back({isUser(property, user), participantStatus(property)});
  }
  return found;
}

// An empty URL property is no link.
std::optional<std::string> link(icalcomponent* event) {
  icalproperty* property = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY);
  if (property == nullptr) return std::nullopt;
  const char* url = icalproperty_get_url(property);
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

}  // namespace

// Empty input is ignored before folding, so an empty address is never added.
void UserAddresses::add(std::string_view address) {
  if (!address.empty()) folded_.insert(folded(address));
}

// The query is folded in the same way as the stored addresses, so prefix and case do not affect
// the match.
bool UserAddresses::contains(std::string_view address) const { return folded_.count(folded(address)) > 0; }

EventDetails eventDetails(icalcomponent* event, std::string_view componentText, const UserAddresses& user) {
  EventDetails details;
  details.title = textProperty(componentText, "SUMMARY");
  details.status = eventStatus(event);
  details.attendees = attendees(event, user);
  // Derived from the list here, so it always agrees with attendees.
  details.hasAttendees = !details.attendees.empty();
  details.link = link(event);
  details.location = text(icalcomponent_get_location(event));
  details.notes = text(icalcomponent_get_description(event));
  return details;
}
