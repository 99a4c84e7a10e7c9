// What vantro-calendar reads of one stored event: its title, status,
// attendees and the texts the online rule looks at.
#pragma once

#include <libical/ical.h>

#include <set>
#include <string>
#include <string_view>

#include "calendar/calendar_store.h"

// The addresses under which the user appears in one calendar's invitations.
// Compared without "mailto:" and without regard to case.
class UserAddresses {
 public:
  void add(std::string_view address);
  bool contains(std::string_view address) const;

 private:
  std::set<std::string> folded_;
};

// The details of the VEVENT `event`, whose iCalendar text is `text`. An
// attendee is the user when its address, or the address in its EMAIL
// parameter (as written for attendees identified by a URN), is one of
// `user`'s. The title is the SUMMARY exactly as written, blanks included,
// which libical's parser would strip.
EventDetails eventDetails(icalcomponent* event, std::string_view text, const UserAddresses& user);
