// One occurrence from Evolution Data Server turned into a CalendarEvent.
#pragma once

#include <libecal/libecal.h>  // with libical-glib

#include <set>
#include <string>
#include <string_view>

#include "calendar/calendar_store.h"

// The addresses under which the user appears in one calendar's invitations:
// the calendar's own address and the address and aliases of every mail
// identity. Compared without "mailto:" and without regard to case.
class UserAddresses {
 public:
  void add(std::string_view address);
  bool contains(std::string_view attendee) const;

 private:
  std::set<std::string> folded_;
};

// The occurrence `instance` (a copy of its event moved to this occurrence,
// as generate_instances hands it out) running from `start` to `end`. A time
// with a zone is read in that zone; all-day dates and floating times are
// read in `userZone`, so an all-day event runs from local midnight of its
// first day to local midnight after its last.
CalendarEvent eventFromInstance(ICalComponent* instance, ICalTime* start, ICalTime* end, ICalTimezone* userZone,
                                const UserAddresses& user);
