// The calendar platform as vantro-calendar reaches it: the access status, the
// access request and the events of a time range. One real implementation on
// Evolution Data Server (eds_calendar_store.cc); tests script their own to
// reach every path.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The platform's authorization for reading events. A platform may report a
// value outside this list; such values mean no access.
enum class AuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  fullAccess = 3,
  writeOnly = 4,
};

enum class EventStatus : int { none = 0, confirmed = 1, tentative = 2, cancelled = 3 };

// An attendee's answer to an invitation.
enum class ParticipantStatus : int {
  unknown = 0,
  pending = 1,
  accepted = 2,
  declined = 3,
  tentative = 4,
  delegated = 5,
  completed = 6,
  inProcess = 7,
};

struct Participant {
  bool isCurrentUser = false;  // this attendee is the user whose calendar it is
  ParticipantStatus status = ParticipantStatus::unknown;
};

// What every occurrence of one stored event shares. Held once per stored
// event however many occurrences it has, so the memory of a listing does not
// grow with an event's attendees or notes times its occurrences.
struct EventDetails {
  std::optional<std::string> title;
  EventStatus status = EventStatus::none;
  bool hasAttendees = false;
  std::vector<Participant> attendees;  // in the event's own order
  std::optional<std::string> link;     // the event's URL
  std::optional<std::string> location;
  std::optional<std::string> notes;
};

// One occurrence of an event, as the store describes it.
struct CalendarEvent {
  double start = 0;  // seconds since 1970-01-01 00:00 UTC
  double end = 0;    // seconds since 1970-01-01 00:00 UTC
  bool allDay = false;
  std::shared_ptr<const EventDetails> details;  // never null
};

class CalendarStore {
 public:
  CalendarStore() = default;
  CalendarStore(const CalendarStore&) = delete;
  CalendarStore& operator=(const CalendarStore&) = delete;
  virtual ~CalendarStore() = default;

  // The authorization for events as it stands now, asked afresh on every
  // call (nothing is cached). May block for a bounded time while the
  // platform answers. Call from the main thread only.
  virtual AuthorizationStatus authorizationStatus() = 0;

  // Asks the platform for full access to events. `completion` is called at
  // most once, on a thread of the store's choosing, possibly before this
  // returns; it may never be called at all. The outcome is read back with
  // authorizationStatus(). Call from the main thread only.
  virtual void requestFullAccess(std::function<void()> completion) = 0;

  // The events that overlap [fromSeconds, toSeconds] (seconds since
  // 1970-01-01 00:00 UTC, fromSeconds <= toSeconds, fractions allowed), in
  // the store's own order. Calendars the store cannot read are left out, and
  // so may be cancelled occurrences. Meant for callers that hold full access.
  // Call from the main thread only.
  virtual std::vector<CalendarEvent> events(double fromSeconds, double toSeconds) = 0;

  // What the last events() call could not include, one line of text each
  // (a calendar left out and why, occurrences cut off by a limit); empty
  // when its answer was whole. Call from the main thread only.
  virtual std::vector<std::string> omissions() const = 0;
};
