// vantro-calendar: reports calendar access, or lists the events of a time
// range, as one JSON line on standard output.
#include <libical/ical.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "calendar/commands.h"
#include "calendar/eds_calendar_source.h"
#include "calendar/expanding_calendar_store.h"
#include "calendar/user_time_zone.h"

int main(int argc, char** argv) {
  const auto runStart = std::chrono::steady_clock::now();
  // A host that closes stdout early must not turn the answer into a kill.
  std::signal(SIGPIPE, SIG_IGN);
  settleUserTimeZone();
  // Bad calendar data is left out, never a reason to abort.
  icalerror_set_errors_are_fatal(0);
  EdsCalendarSource source;
  ExpandingCalendarStore store(source, userTimeZone(), runStart);
  deliver(runCommand(std::vector<std::string>(argv + 1, argv + argc), store));
}
